// Workbooks written by real producers: the fixtures made by
// scripts/make_xlsx_pptx_fixtures.py (expected texts checked by hand), the
// forms only Office writes (Strict OOXML, encrypted workbooks) built here,
// and the public test documents.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "docsift/extract.h"
#include "support/test_support.h"
#include "support/zip_builder.h"

namespace docsift {
namespace {

using test::bytes_of;

// Each fixture is a pair with one base name, the .xlsx to read and the .txt it must give. The
// comparison is exact, so a changed tab, line break or final newline fails it. Both limit presets
// have to give the same text, which shows that the service limits leave these workbooks whole.
TEST(XlsxRealFiles, ProducerFixturesGiveTheirCheckedText) {
    // The list holds C string literals, and naming the type std::string converts each one, which
    // is what lets name + ".xlsx" compile.
    for (const std::string name : {"openpyxl_mixed", "libreoffice_calc"}) {
        const auto dir = test::test_data() / "xlsx";
        const std::string package = test::read_file(dir / (name + ".xlsx"));
        const std::string expected = test::read_file(dir / (name + ".txt"));
        for (const ExtractLimits& limits : {ExtractLimits::defaults(), ExtractLimits::service()}) {
            const auto text = extract_xlsx(bytes_of(package), limits);
            // ASSERT leaves the test here because reading *text needs a value. The streamed part
            // runs only on failure, so error() is not touched when there is text.
            ASSERT_TRUE(text.has_value()) << name << ": " << text.error().message;
            EXPECT_EQ(*text, expected) << name;
        }
    }
}

TEST(XlsxRealFiles, CommandLineWritesTheTextUnchanged) {
    const auto path = test::test_data() / "xlsx" / "libreoffice_calc.xlsx";
    // Status, error stream and output are all checked, so a warning on stderr or a newline added
    // after the text would fail even with exit status 0.
    const auto run = test::run_docsift({path.string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, test::read_file(test::test_data() / "xlsx" / "libreoffice_calc.txt"));

    // The same workbook now has to fail. The expected message names xl/workbook.xml, so the
    // fixture must keep that part above 1000 bytes unpacked, and it must be the entry that gets
    // reported. A regenerated fixture can break this without any change to the extractor.
    const auto capped = test::run_docsift({"--max-entry-bytes", "1000", path.string()});
    EXPECT_EQ(capped.status, 1);
    EXPECT_TRUE(capped.err.starts_with("error: ")) << capped.err;
    EXPECT_NE(capped.err.find("zip: entry 'xl/workbook.xml' exceeds 1000 byte decompression cap"), std::string::npos)
        << capped.err;
}

// A two-sheet workbook whose parts use the namespace `main` for SpreadsheetML,
// `relationships` for r:id, and relationship types under `types`.
std::string workbook(std::string_view main, std::string_view relationships, std::string_view types) {
    // The views are copied into strings because the joins below use operator+, which takes no
    // std::string_view before C++26.
    const std::string m(main);
    const std::string r(relationships);
    const std::string t(types);
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
    // The relationships list rId2 before rId1, so a reader that took sheets in that order would
    // put Notes before Plan; the order has to come from the sheets element. The package
    // relationships namespace and conformance="strict" are the same for every caller, so only the
    // three arguments vary. The content types part is empty, so no part's type can be learned from
    // it.
    return test::ZipBuilder()
        .add("[Content_Types].xml", declaration + "<Types/>")
        .add("_rels/.rels",
             declaration + "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                           "<Relationship Id=\"rId1\" Type=\"" + t + "/officeDocument\" Target=\"xl/workbook.xml\"/>"
                           "</Relationships>")
        .add("xl/workbook.xml",
             declaration + "<workbook xmlns=\"" + m + "\" xmlns:r=\"" + r + "\" conformance=\"strict\"><sheets>"
                           "<sheet name=\"Plan\" sheetId=\"1\" r:id=\"rId1\"/><sheet name=\"Notes\" sheetId=\"2\" "
                           "r:id=\"rId2\"/></sheets></workbook>")
        .add("xl/_rels/workbook.xml.rels",
             declaration + "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                           "<Relationship Id=\"rId2\" Type=\"" + t + "/worksheet\" Target=\"worksheets/sheet2.xml\"/>"
                           "<Relationship Id=\"rId1\" Type=\"" + t + "/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
                           "<Relationship Id=\"rId3\" Type=\"" + t + "/sharedStrings\" Target=\"sharedStrings.xml\"/>"
                           "</Relationships>")
        .add("xl/sharedStrings.xml", declaration + "<sst xmlns=\"" + m + "\" count=\"3\" uniqueCount=\"3\">"
                                                   "<si><t>Budget</t></si><si><t>rent</t></si><si><t>food</t></si></sst>")
        .add("xl/worksheets/sheet1.xml",
             declaration + "<worksheet xmlns=\"" + m + "\" xmlns:r=\"" + r + "\"><dimension ref=\"A1:B3\"/>"
                           "<sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row><row r=\"2\">"
                           "<c r=\"A2\" t=\"s\"><v>1</v></c><c r=\"B2\"><v>700</v></c></row><row r=\"3\">"
                           "<c r=\"A3\" t=\"s\"><v>2</v></c><c r=\"B3\"><f>B2/2</f><v>350</v></c></row>"
                           "</sheetData></worksheet>")
        .add("xl/worksheets/sheet2.xml",
             declaration + "<worksheet xmlns=\"" + m + "\"><sheetData><row r=\"1\"><c r=\"B1\" t=\"inlineStr\">"
                           "<is><t>checked</t></is></c></row></sheetData></worksheet>")
        .build();
}

TEST(XlsxRealFiles, StrictWorkbookReadsLikeATransitionalOne) {
    // Strict OOXML changes every namespace and relationship type, none of
    // the local names.
    const std::string strict = workbook("http://purl.oclc.org/ooxml/spreadsheetml/main",
                                        "http://purl.oclc.org/ooxml/officeDocument/relationships",
                                        "http://purl.oclc.org/ooxml/officeDocument/relationships");
    const std::string transitional =
        workbook("http://schemas.openxmlformats.org/spreadsheetml/2006/main",
                 "http://schemas.openxmlformats.org/officeDocument/2006/relationships",
                 "http://schemas.openxmlformats.org/officeDocument/2006/relationships");
    // In Plan, t="s" cells index the shared strings: 0 is Budget, 1 is rent, 2 is food. B3 holds
    // the formula B2/2 and the stored value 350, and the stored value is what appears. Notes has
    // only B1, so its line starts with a tab for the empty column A. Nothing follows the last
    // cell, not even a newline.
    const std::string expected = "## Sheet: Plan\n\nBudget\nrent\t700\nfood\t350\n\n## Sheet: Notes\n\n\tchecked";
    for (const std::string* package : {&strict, &transitional}) {
        const auto text = extract_xlsx(bytes_of(*package), ExtractLimits::defaults());
        ASSERT_TRUE(text.has_value()) << text.error().message;
        EXPECT_EQ(*text, expected);
    }
}

TEST(XlsxRealFiles, EncryptedWorkbookIsReportedAsAnOleContainer) {
    // Office writes a password-protected workbook as an OLE compound file:
    // its signature, then 512-byte sectors.
    std::string ole = test::read_file(test::test_data() / "zip" / "not-zip" / "ole2.bin");
    // This gives 4096 bytes, eight sectors of 512, with zeros after the fixture's own bytes. A
    // fixture longer than that would be cut.
    ole.resize(4096, '\0');
    const auto result = extract_xlsx(bytes_of(ole), ExtractLimits::defaults());
    ASSERT_FALSE(result.has_value());
    // The whole message is compared, so rewording any part of it means changing this test too.
    EXPECT_EQ(result.error().message,
              "zip: failed to open archive: invalid Zip archive: Could not find central directory end "
              "(has_local_header=false, detected=ole2)");
}

TEST(XlsxRealFiles, PublicDocumentsGiveTextOrOneCleanError) {
    SKIP_WITHOUT_PUBLIC_CORPUS();
    const auto files = test::public_corpus_files({".xlsx"});
    // Without this check, a corpus holding no .xlsx files would run the loop zero times and pass.
    ASSERT_FALSE(files.empty()) << "no .xlsx under " << test::public_corpus();
    for (const auto& path : files) {
        const std::string package = test::read_file(path);
        for (const ExtractLimits& limits : {ExtractLimits::defaults(), ExtractLimits::service()}) {
            const auto result = extract_xlsx(bytes_of(package), limits);
            test::expect_text_or_clean_error(result, path, {"zip: ", "xlsx: "});
            // A failed extraction is acceptable here if its error passes the helper's check; only
            // extracted text goes on to the next one.
            if (result) {
                // Two newlines make one blank line, as between a sheet heading and its rows. Three
                // in a row would mean a second blank line.
                EXPECT_EQ(result->find("\n\n\n"), std::string::npos) << path;
            }
        }
    }
}

TEST(XlsxRealFiles, PublicDocumentsSpotChecks) {
    SKIP_WITHOUT_PUBLIC_CORPUS();
    const auto tika = test::public_corpus() / "apache+tika";
    // Failure comes back as a string too, so one comparison style serves both the documents that
    // must give text and the encrypted one that must not.
    const auto text_of = [&](const char* name) {
        const auto result = extract_xlsx(bytes_of(test::read_file(tika / name)), ExtractLimits::defaults());
        return result ? *result : "error: " + result.error().message;
    };
    // Strict OOXML: other namespaces, same local names.
    EXPECT_TRUE(text_of("testEXCEL.strict.xlsx")
                    .starts_with("## Sheet: First Sheet\n\nTest spreadsheet\n2nd row\t2nd row 2nd column\n"));
    // Phonetic readings are left out of shared strings.
    const std::string phonetic = text_of("testEXCEL_phonetic.xlsx");
    // The newline and tabs around the value pin the whole cell in the row that starts with 2, so a
    // reading added before or after the name would break the match.
    EXPECT_NE(phonetic.find("\n2\t\xE6\x97\xA5\xE6\x9C\xAC\xE3\x82\xAA\xE3\x83\xA9\xE3\x82\xAF\xE3\x83\xAB\t"),
              std::string::npos);  // 2, 日本オラクル
    EXPECT_EQ(phonetic.find("\xE3\x83\x88\xE3\x83\xA8\t"), std::string::npos);  // no "トヨ" reading
    // An encrypted workbook is an OLE container, not a zip.
    EXPECT_TRUE(text_of("testEXCEL_protected_passtika.xlsx").ends_with("(has_local_header=false, detected=ole2)"));
}

}  // namespace
}  // namespace docsift
