// Workbooks written by real producers: the fixtures made by
// scripts/make_xlsx_pptx_fixtures.py (expected texts checked by hand) and the
// public test documents.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "docsift/extract.h"
#include "support/test_support.h"

namespace docsift {
namespace {

using test::bytes_of;

TEST(XlsxRealFiles, ProducerFixturesGiveTheirCheckedText) {
    for (const std::string name : {"openpyxl_mixed", "libreoffice_calc"}) {
        const auto dir = test::test_data() / "xlsx";
        const std::string package = test::read_file(dir / (name + ".xlsx"));
        const std::string expected = test::read_file(dir / (name + ".txt"));
        // Both limit sets must give the same text, so a limit that cut or refused either workbook
        // would fail here.
        for (const ExtractLimits& limits : {ExtractLimits::defaults(), ExtractLimits::service()}) {
            const auto text = extract_xlsx(bytes_of(package), limits);
            ASSERT_TRUE(text.has_value()) << name << ": " << text.error().message;
            EXPECT_EQ(*text, expected) << name;
        }
    }
}

TEST(XlsxRealFiles, CommandLineWritesTheTextUnchanged) {
    const auto path = test::test_data() / "xlsx" / "libreoffice_calc.xlsx";
    const auto run = test::run_docsift({path.string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, test::read_file(test::test_data() / "xlsx" / "libreoffice_calc.txt"));

    // With a cap of 1000 bytes the same workbook must fail: exit status 1, and a message that
    // names the entry and the cap. The name and number are searched for inside stderr because
    // "error: " comes first.
    const auto capped = test::run_docsift({"--max-entry-bytes", "1000", path.string()});
    EXPECT_EQ(capped.status, 1);
    EXPECT_TRUE(capped.err.starts_with("error: ")) << capped.err;
    EXPECT_NE(capped.err.find("zip: entry 'xl/workbook.xml' exceeds 1000 byte decompression cap"), std::string::npos)
        << capped.err;
}

TEST(XlsxRealFiles, PublicDocumentsGiveTextOrOneCleanError) {
    SKIP_WITHOUT_PUBLIC_CORPUS();
    const auto files = test::public_corpus_files({".xlsx"});
    // An empty list would run the loop zero times and pass, so it has to stop the test.
    ASSERT_FALSE(files.empty()) << "no .xlsx under " << test::public_corpus();
    for (const auto& path : files) {
        const std::string package = test::read_file(path);
        for (const ExtractLimits& limits : {ExtractLimits::defaults(), ExtractLimits::service()}) {
            const auto result = extract_xlsx(bytes_of(package), limits);
            test::expect_text_or_clean_error(result, path, {"zip: ", "xlsx: "});
            if (result) {
                // Three newlines in a row would be two blank lines; extracted text may hold at
                // most one between blocks.
                EXPECT_EQ(result->find("\n\n\n"), std::string::npos) << path;
            }
        }
    }
}

TEST(XlsxRealFiles, PublicDocumentsSpotChecks) {
    SKIP_WITHOUT_PUBLIC_CORPUS();
    const auto tika = test::public_corpus() / "apache+tika";
    // Folds a failure into the returned string, so a file that stops extracting shows its message
    // in the failed comparison, and the encrypted workbook can be checked through the same helper.
    const auto text_of = [&](const char* name) {
        const auto result = extract_xlsx(bytes_of(test::read_file(tika / name)), ExtractLimits::defaults());
        return result ? *result : "error: " + result.error().message;
    };
    // Strict OOXML: other namespaces, same local names.
    EXPECT_TRUE(text_of("testEXCEL.strict.xlsx")
                    .starts_with("## Sheet: First Sheet\n\nTest spreadsheet\n2nd row\t2nd row 2nd column\n"));
    // Phonetic readings are left out of shared strings.
    const std::string phonetic = text_of("testEXCEL_phonetic.xlsx");
    // The leading newline and "2" tie the match to a row's start, and the tab right after the name
    // shows that no reading was appended to the cell.
    EXPECT_NE(phonetic.find("\n2\t\xE6\x97\xA5\xE6\x9C\xAC\xE3\x82\xAA\xE3\x83\xA9\xE3\x82\xAF\xE3\x83\xAB\t"),
              std::string::npos);  // 2, 日本オラクル
    // An error string would pass this check too; the one above proves that text was really read.
    EXPECT_EQ(phonetic.find("\xE3\x83\x88\xE3\x83\xA8\t"), std::string::npos);  // no "トヨ" reading
    // An encrypted workbook is an OLE container, not a zip.
    EXPECT_TRUE(text_of("testEXCEL_protected_passtika.xlsx").ends_with("(has_local_header=false, detected=ole2)"));
}

}  // namespace
}  // namespace docsift
