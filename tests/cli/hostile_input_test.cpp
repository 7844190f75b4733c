// Hostile inputs run through the real binary under a hard address-space
// limit: each must end cleanly within it, with the text (status 0) or one
// "error: " line (status 1), never a crash, a kill or an allocation failure.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/utf8.h"
#include "support/test_support.h"
#include "support/zip_builder.h"

namespace docsift {
namespace {

using test::RunResult;
using test::TempDir;
using test::ZipBuilder;

constexpr const char* BODY_OPEN =
    "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>";
constexpr const char* BODY_CLOSE = "</w:body></w:document>";

// Runs docsift on `path` with at most `address_space` bytes of virtual memory.
RunResult run_limited(std::uint64_t address_space, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"prlimit", "--as=" + std::to_string(address_space), DOCSIFT_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return test::run_program(argv);
}

// The outcome every hostile input must have: text, or exactly one error line.
void expect_clean(const RunResult& r, const std::string& what) {
    ASSERT_TRUE(r.status == 0 || r.status == 1) << what << ": status " << r.status << "\n" << r.err;
    if (r.status == 0) {
        EXPECT_EQ(r.err, "") << what;
        EXPECT_TRUE(is_valid_utf8(r.out)) << what;
    } else {
        EXPECT_EQ(r.out, "") << what;
        ASSERT_TRUE(r.err.starts_with("error: ")) << what << ": " << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << what << ": " << r.err;
    }
}

class HostileInput : public ::testing::Test {
protected:
    void SetUp() override {
#if defined(__SANITIZE_ADDRESS__)
        GTEST_SKIP() << "AddressSanitizer reserves more address space than these limits allow";
#endif
        if (test::run_program({"prlimit", "--version"}).status != 0) GTEST_SKIP() << "no prlimit";
    }
    TempDir dir;
};

constexpr std::uint64_t MiB = 1 << 20;

TEST_F(HostileInput, DeclaredSizesBeyondTheCapsAreRefusedBeforeDecompressing) {
    const std::string xml = std::string(BODY_OPEN) + "<w:p><w:r><w:t>x</w:t></w:r></w:p>" + BODY_CLOSE;
    for (const std::uint64_t declared : {std::uint64_t{1} << 63, std::uint64_t{10} << 30, ~std::uint64_t{0}}) {
        ZipBuilder::EntryOptions lie;
        lie.declared_size = declared;
        lie.zip64 = true;
        const auto path = dir.write("huge.docx", ZipBuilder().add("word/document.xml", xml,
                                                                  ZipBuilder::Method::Deflated, lie).build());
        const auto plain = run_limited(256 * MiB, {path});
        expect_clean(plain, "declared " + std::to_string(declared));
        EXPECT_NE(plain.err.find("byte decompression cap"), std::string::npos) << plain.err;
        EXPECT_NE(plain.err.find("; pass --max-entry-bytes N to raise the cap"), std::string::npos);

        const auto service = run_limited(256 * MiB, {"--service-limits", path});
        expect_clean(service, "service, declared " + std::to_string(declared));
        EXPECT_NE(service.err.find("bomb threshold"), std::string::npos) << service.err;
    }
}

TEST_F(HostileInput, BombsStopAtTheEntryCap) {
    // 64 MiB of markup that deflates about 1000 to 1, declared as tiny: the
    // read stops at the cap without an error, and the walk then reports the
    // cut-off markup or extracts what is there.
    std::string xml = BODY_OPEN;
    while (xml.size() < 64 * MiB) xml += "<w:p><w:r><w:t>aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa</w:t></w:r></w:p>";
    ZipBuilder::EntryOptions lie;
    lie.declared_size = 1000;
    const auto path =
        dir.write("bomb.docx", ZipBuilder().add("word/document.xml", xml, ZipBuilder::Method::Deflated, lie).build());
    for (const char* cap : {"1000", "4000000", "16777216"}) {
        const auto r = run_limited(512 * MiB, {"--max-entry-bytes", cap, path});
        expect_clean(r, std::string("cap ") + cap);
    }
}

TEST_F(HostileInput, OverlappingEntriesShareOneBombButEachReadIsCapped) {
    // Every sheet of the workbook is a central-directory record pointing at
    // the same local header, whose data inflates to 4 MiB.
    std::string sheet = "<worksheet><sheetData>";
    while (sheet.size() < 4 * MiB) sheet += "<row><c t=\"inlineStr\"><is><t>cell text</t></is></c></row>";
    sheet += "</sheetData></worksheet>";
    std::string workbook = "<workbook><sheets>";
    std::string rels = "<Relationships>";
    for (int i = 0; i < 120; ++i) {
        const std::string n = std::to_string(i);
        workbook += "<sheet name=\"S" + n + "\" sheetId=\"" + n + "\" r:id=\"r" + n + "\"/>";
        rels += "<Relationship Id=\"r" + n + "\" Target=\"worksheets/s" + n + ".xml\"/>";
    }
    workbook += "</sheets></workbook>";
    rels += "</Relationships>";

    ZipBuilder zip;
    zip.add("xl/worksheets/s0.xml", sheet);
    ZipBuilder::EntryOptions alias;
    alias.local_header_offset = 0;
    for (int i = 1; i < 120; ++i) {
        zip.add_raw("xl/worksheets/s" + std::to_string(i) + ".xml", ZipBuilder::deflate(sheet), 8,
                    ZipBuilder::crc32_of(sheet), sheet.size(), alias);
    }
    zip.add("xl/workbook.xml", workbook).add("xl/_rels/workbook.xml.rels", rels);
    const auto path = dir.write("overlap.xlsx", zip.build());
    const auto r = run_limited(512 * MiB, {"--service-limits", path});
    expect_clean(r, "overlapping entries");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("## Sheet: S119"), std::string::npos);
}

TEST_F(HostileInput, LyingZip64RecordsFailToOpen) {
    ZipBuilder::EntryOptions lie;
    lie.zip64 = true;
    lie.local_header_offset = std::uint64_t{1} << 62;
    const auto outside = dir.write("outside.docx", ZipBuilder().add("word/document.xml", "<a/>",
                                                                    ZipBuilder::Method::Stored, lie).build());
    expect_clean(run_limited(256 * MiB, {outside}), "offset outside the file");

    std::string package = ZipBuilder().zip64_end().add("word/document.xml", "<a/>").build();
    // The end record defers to the ZIP64 record, which claims 2^60 entries in
    // a directory of 2^62 bytes.
    const auto record = package.rfind(std::string("PK\x06\x06", 4));
    const auto end_record = package.rfind(std::string("PK\x05\x06", 4));
    ASSERT_NE(record, std::string::npos);
    ASSERT_NE(end_record, std::string::npos);
    for (int i = 0; i < 4; ++i) package[end_record + 16 + i] = static_cast<char>(0xFF);
    package[record + 24 + 7] = 0x10;
    package[record + 32 + 7] = 0x10;
    package[record + 40 + 7] = 0x40;
    const auto r = run_limited(256 * MiB, {dir.write("locator.docx", package)});
    expect_clean(r, "lying locator");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("zip: failed to open archive: "), std::string::npos) << r.err;
}

TEST_F(HostileInput, ManyEntriesAreCheap) {
    ZipBuilder zip;
    for (int i = 0; i < 100000; ++i) zip.add("junk/" + std::to_string(i), "", ZipBuilder::Method::Stored);
    zip.add("word/document.xml", std::string(BODY_OPEN) + "<w:p><w:r><w:t>found</w:t></w:r></w:p>" + BODY_CLOSE);
    const auto r = run_limited(512 * MiB, {dir.write("many.docx", zip.build())});
    expect_clean(r, "100000 entries");
    EXPECT_EQ(r.out, "found");
}

TEST_F(HostileInput, DeepNestingAndEntityTricksStayBounded) {
    std::string nested = BODY_OPEN;
    for (int i = 0; i < 1000000; ++i) nested += "<w:x>";
    nested += "<w:p><w:r><w:t>deep</w:t></w:r></w:p>";
    expect_clean(run_limited(512 * MiB, {dir.write("deep.docx", ZipBuilder().add("word/document.xml", nested).build())}),
                 "10^6 nested elements");

    std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">";
    for (int i = 1; i < 10; ++i) {
        laughs += "<!ENTITY lol" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k) laughs += "&lol" + std::to_string(i - 1) + ";";
        laughs += "\">";
    }
    laughs += "]>" + std::string(BODY_OPEN) + "<w:p><w:r><w:t>&lol9;!</w:t></w:r></w:p>" + BODY_CLOSE;
    const auto r = run_limited(256 * MiB, {dir.write("laughs.docx", ZipBuilder().add("word/document.xml", laughs).build())});
    expect_clean(r, "billion laughs");
    EXPECT_EQ(r.out, "!");
}

TEST_F(HostileInput, SingleFileFormatsResistNestingAttacks) {
    const auto braces = run_limited(512 * MiB, {dir.write("braces.rtf", std::string(100 * MiB, '{'))});
    expect_clean(braces, "100 MB of braces");
    EXPECT_EQ(braces.status, 0);
    EXPECT_EQ(braces.out, "");

    const auto json = run_limited(256 * MiB, {dir.write("deep.ipynb", std::string(1000000, '['))});
    expect_clean(json, "10^6 brackets");
    EXPECT_EQ(json.status, 1);
    EXPECT_TRUE(json.err.starts_with("error: extraction failed: ipynb: invalid json: ")) << json.err;

    std::string nested_cells = "{\"cells\":";
    for (int i = 0; i < 200; ++i) nested_cells += "[{\"source\":";
    expect_clean(run_limited(256 * MiB, {dir.write("cells.ipynb", nested_cells)}), "nested cells");
}

TEST_F(HostileInput, RunningOutOfMemoryIsAnErrorLineNotACrash) {
    std::string page;
    while (page.size() < 48 * MiB) page += "<p>text that takes room</p>\n";
    const auto path = dir.write("big.html", page);
    for (const std::uint64_t limit : {40 * MiB, 96 * MiB}) {
        const auto r = run_limited(limit, {path});
        expect_clean(r, "address space " + std::to_string(limit));
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("out of memory"), std::string::npos) << r.err;
    }
}

}  // namespace
}  // namespace docsift
