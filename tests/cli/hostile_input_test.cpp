// Hostile inputs run through the real binary under a hard address-space
// limit and a CPU-time limit: each must end cleanly within both, with the
// text (status 0) or one "error: " line (status 1), never a crash, a kill or
// an allocation failure. The CPU limit is far above what any of these
// inputs takes (a fraction of a second each), and far below what work
// growing faster than the input would take on them.
#include <gtest/gtest.h>

#include <csignal>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/utf8.h"
#include "support/colliding_names.h"
#include "support/test_support.h"
#include "support/zip_builder.h"

namespace docsift {
namespace {

using test::RunResult;
using test::TempDir;
using test::ZipBuilder;

// The two halves wrap paragraphs into a complete document part. Tests that want markup cut off
// leave BODY_CLOSE out. Both are plain pointers, so one side of a "+" has to be made a std::string
// first.
constexpr const char* BODY_OPEN =
    "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>";
constexpr const char* BODY_CLOSE = "</w:body></w:document>";

constexpr int CPU_SECONDS = 10;

// Runs docsift with `args`, with at most `address_space` bytes of virtual
// memory and CPU_SECONDS of CPU time.
RunResult run_limited(std::uint64_t address_space, const std::vector<std::string>& args,
                      const std::string& stdout_path = {}) {
    // The hard limit (a kill) comes later than the soft one (SIGXCPU), so
    // that running out of time is told apart from other kills.
    std::vector<std::string> argv = {"prlimit", "--as=" + std::to_string(address_space),
                                     "--cpu=" + std::to_string(CPU_SECONDS) + ":" + std::to_string(2 * CPU_SECONDS),
                                     DOCSIFT_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return test::run_program(argv, stdout_path);
}

// The outcome every hostile input must have: text, or exactly one error line.
void expect_clean(const RunResult& r, const std::string& what) {
    ASSERT_NE(r.status, 128 + SIGXCPU) << what << ": more than " << CPU_SECONDS << " s of CPU time";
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
    // A skip raised in SetUp keeps the test body from running, so no test in this fixture has to
    // repeat these checks.
    void SetUp() override {
#if defined(__SANITIZE_ADDRESS__)
        GTEST_SKIP() << "AddressSanitizer reserves more address space than these limits allow";
#endif
        // All limited runs start through prlimit, so without it they would fail for reasons that
        // have nothing to do with docsift.
        if (test::run_program({"prlimit", "--version"}).status != 0) GTEST_SKIP() << "no prlimit";
    }
    // googletest builds a new fixture object for each test, so tests do not see each other's
    // files.
    TempDir dir;
};

constexpr std::uint64_t MiB = 1 << 20;

TEST_F(HostileInput, DeclaredSizesBeyondTheCapsAreRefusedBeforeDecompressing) {
    const std::string xml = std::string(BODY_OPEN) + "<w:p><w:r><w:t>x</w:t></w:r></w:p>" + BODY_CLOSE;
    // The sizes are 2^63, 10 GiB and 2^64 - 1. All are above the default cap of 1 GiB and too
    // large for a 32-bit size field, hence the ZIP64 option. The real content is one short
    // paragraph, so the declaration alone must cause the refusal.
    for (const std::uint64_t declared : {std::uint64_t{1} << 63, std::uint64_t{10} << 30, ~std::uint64_t{0}}) {
        ZipBuilder::EntryOptions lie;
        lie.declared_size = declared;
        lie.zip64 = true;
        const auto path = dir.write("huge.docx", ZipBuilder().add("word/document.xml", xml,
                                                                  ZipBuilder::Method::Deflated, lie).build());
        const auto plain = run_limited(256 * MiB, {path});
        expect_clean(plain, "declared " + std::to_string(declared));
        // Finding text on stderr also proves status 1, since expect_clean requires stderr to be
        // empty on status 0.
        EXPECT_NE(plain.err.find("byte decompression cap"), std::string::npos) << plain.err;
        EXPECT_NE(plain.err.find("; pass --max-entry-bytes N to raise the cap"), std::string::npos);

        const auto service = run_limited(256 * MiB, {"--service-limits", path});
        expect_clean(service, "service, declared " + std::to_string(declared));
        // With the service limits the same package must be refused with a different message, so
        // both sets of caps are exercised.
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
    // The declared 1000 bytes exceed none of these caps, so the declaration gives no ground for
    // refusal and the cap has to act on the bytes really inflated. The largest, 16777216, is 16
    // MiB, still well short of the 64 MiB entry. Where the cut falls in the markup decides between
    // text and error, so just a clean end is required.
    for (const char* cap : {"1000", "4000000", "16777216"}) {
        const auto r = run_limited(512 * MiB, {"--max-entry-bytes", cap, path});
        expect_clean(r, std::string("cap ") + cap);
    }
}

TEST_F(HostileInput, OverlappingEntriesShareOneBombButEachReadIsCapped) {
    // Every sheet of the workbook is a central-directory record pointing at
    // the same local header, whose data inflates to 48 MiB: read once, not
    // once per sheet.
    constexpr int sheets = 1000;
    std::string sheet = "<worksheet><sheetData>";
    while (sheet.size() < 48 * MiB) sheet += "<row><c t=\"inlineStr\"><is><t>cell text</t></is></c></row>";
    sheet += "</sheetData></worksheet>";
    const std::string deflated = ZipBuilder::deflate(sheet);
    const std::uint32_t crc = ZipBuilder::crc32_of(sheet);
    std::string workbook = "<workbook><sheets>";
    std::string rels = "<Relationships>";
    for (int i = 0; i < sheets; ++i) {
        const std::string n = std::to_string(i);
        workbook += "<sheet name=\"S" + n + "\" sheetId=\"" + n + "\" r:id=\"r" + n + "\"/>";
        rels += "<Relationship Id=\"r" + n + "\" Target=\"worksheets/s" + n + ".xml\"/>";
    }
    workbook += "</sheets></workbook>";
    rels += "</Relationships>";

    ZipBuilder zip;
    zip.add_raw("xl/worksheets/s0.xml", deflated, 8, crc, sheet.size());
    ZipBuilder::EntryOptions alias;
    alias.local_header_offset = 0;
    for (int i = 1; i < sheets; ++i) {
        zip.add_raw("xl/worksheets/s" + std::to_string(i) + ".xml", deflated, 8, crc, sheet.size(), alias);
    }
    zip.add("xl/workbook.xml", workbook).add("xl/_rels/workbook.xml.rels", rels);
    const auto path = dir.write("overlap.xlsx", zip.build());
    const auto r = run_limited(512 * MiB, {"--service-limits", path});
    expect_clean(r, "overlapping entries");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("## Sheet: S999"), std::string::npos);
}

TEST_F(HostileInput, LyingZip64RecordsFailToOpen) {
    ZipBuilder::EntryOptions lie;
    lie.zip64 = true;
    // 2^62 is far past the end of this tiny file. This first case asks just for a clean end, while
    // the second below also fixes the status and message.
    lie.local_header_offset = std::uint64_t{1} << 62;
    const auto outside = dir.write("outside.docx", ZipBuilder().add("word/document.xml", "<a/>",
                                                                    ZipBuilder::Method::Stored, lie).build());
    expect_clean(run_limited(256 * MiB, {outside}), "offset outside the file");

    std::string package = ZipBuilder().zip64_end().add("word/document.xml", "<a/>").build();
    // The end record defers to the ZIP64 record, which claims 2^60 entries in
    // a directory of 2^62 bytes.
    const auto record = package.rfind(std::string("PK\x06\x06", 4));
    const auto end_record = package.rfind(std::string("PK\x05\x06", 4));
    // The positions are used as indexes for writing below, so npos must stop the test here.
    ASSERT_NE(record, std::string::npos);
    ASSERT_NE(end_record, std::string::npos);
    // Bytes 16 to 19 of the end record hold the directory offset, and all ones there means "see
    // the ZIP64 record". In that record the entry counts are 8-byte fields at 24 and 32 and the
    // directory size is at 40, all little-endian, so +7 is the top byte: 0x10 there is 16 * 2^56 =
    // 2^60, and 0x40 is 2^62.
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
    // 100000 entries are more than the 65535 that the 16-bit count of the classic end record can
    // express.
    for (int i = 0; i < 100000; ++i) zip.add("junk/" + std::to_string(i), "", ZipBuilder::Method::Stored);
    // The wanted part comes last, so a search in directory order has to pass all the junk entries
    // first.
    zip.add("word/document.xml", std::string(BODY_OPEN) + "<w:p><w:r><w:t>found</w:t></w:r></w:p>" + BODY_CLOSE);
    const auto r = run_limited(512 * MiB, {dir.write("many.docx", zip.build())});
    expect_clean(r, "100000 entries");
    EXPECT_EQ(r.out, "found");
}

TEST_F(HostileInput, EntryNamesCraftedToCollideAreCheap) {
    // Names that all share one value of the standard library's string hash,
    // the choice that made a hashed entry index probe every entry.
    const std::vector<std::string> names = test::colliding_names("junk/abc", 100000);
    ASSERT_EQ(std::hash<std::string_view>{}(names.front()), std::hash<std::string_view>{}(names.back()));
    ZipBuilder zip;
    for (const std::string& name : names) zip.add(name, "", ZipBuilder::Method::Stored);
    zip.add("word/document.xml", std::string(BODY_OPEN) + "<w:p><w:r><w:t>found</w:t></w:r></w:p>" + BODY_CLOSE);
    const auto r = run_limited(512 * MiB, {dir.write("colliding.docx", zip.build())});
    expect_clean(r, "100000 colliding names");
    EXPECT_EQ(r.out, "found");
}

// Counts the occurrences of `word` in `text`.
std::size_t count_of(std::string_view text, std::string_view word) {
    std::size_t count = 0;
    for (std::size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) ++count;
    return count;
}

// `size` bytes of an element that carries no text, repeated.
std::string filler(std::size_t size, std::string_view element) {
    std::string out;
    out.reserve(size + element.size());
    while (out.size() < size) out.append(element);
    return out;
}

TEST_F(HostileInput, APartNamedManyTimesIsReadOnce) {
    // One part of many megabytes of markup and one word of text, named by
    // every entry of the spine, the sheet list, the slide list or the header
    // and footer relationships: every mention still gives the word.
    constexpr const char* REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
    struct Case {
        std::string file;
        std::vector<std::pair<std::string, std::string>> parts;
        std::size_t mentions;
    };
    std::vector<Case> cases;
    {
        std::string opf = "<package><manifest><item id=\"c\" href=\"c.xhtml\" media-type=\"application/xhtml+xml\"/>"
                          "</manifest><spine>";
        for (int i = 0; i < 1000; ++i) opf += "<itemref idref=\"c\"/>";
        cases.push_back({"spine.epub",
                         {{"META-INF/container.xml",
                           "<container><rootfiles><rootfile full-path=\"OEBPS/content.opf\"/></rootfiles></container>"},
                          {"OEBPS/content.opf", opf + "</spine></package>"},
                          {"OEBPS/c.xhtml", "<html><body>" + filler(8 * MiB, "<i></i>") + "<p>end</p></body></html>"}},
                         1000});
    }
    {
        std::string workbook = "<workbook><sheets>";
        for (int i = 0; i < 1000; ++i) workbook += "<sheet name=\"S" + std::to_string(i) + "\" r:id=\"r1\"/>";
        cases.push_back({"sheets.xlsx",
                         {{"xl/workbook.xml", workbook + "</sheets></workbook>"},
                          {"xl/_rels/workbook.xml.rels",
                           "<Relationships><Relationship Id=\"r1\" Target=\"worksheets/s.xml\"/></Relationships>"},
                          {"xl/worksheets/s.xml", "<worksheet><sheetData>" + filler(8 * MiB, "<x/>") +
                                                      "<row><c t=\"inlineStr\"><is><t>end</t></is></c></row>"
                                                      "</sheetData></worksheet>"}},
                         1000});
    }
    {
        std::string presentation = "<p:presentation><p:sldIdLst>";
        for (int i = 0; i < 1000; ++i) presentation += "<p:sldId id=\"" + std::to_string(256 + i) + "\" r:id=\"r1\"/>";
        cases.push_back({"slides.pptx",
                         {{"ppt/presentation.xml", presentation + "</p:sldIdLst></p:presentation>"},
                          {"ppt/_rels/presentation.xml.rels",
                           "<Relationships><Relationship Id=\"r1\" Target=\"slides/s.xml\"/></Relationships>"},
                          {"ppt/slides/s.xml", "<p:sld><p:cSld><p:spTree>" + filler(8 * MiB, "<x/>") +
                                                   "<p:sp><p:txBody><a:p><a:r><a:t>end</a:t></a:r></a:p></p:txBody>"
                                                   "</p:sp></p:spTree></p:cSld></p:sld>"}},
                         1000});
    }
    {
        // At most 100 headers and 100 footers are read, so the part is larger.
        std::string rels = "<Relationships>";
        for (int i = 0; i < 100; ++i) {
            for (const char* kind : {"header", "footer"}) {
                rels.append("<Relationship Id=\"").append(kind).append(std::to_string(i)).append("\" Type=\"");
                rels.append(REL).append(kind).append("\" Target=\"h.xml\"/>");
            }
        }
        cases.push_back({"headers.docx",
                         {{"word/_rels/document.xml.rels", rels + "</Relationships>"},
                          {"word/document.xml", std::string(BODY_OPEN) + BODY_CLOSE},
                          {"word/h.xml", "<w:hdr>" + filler(64 * MiB, "<w:x/>") +
                                             "<w:p><w:r><w:t>end</w:t></w:r></w:p></w:hdr>"}},
                         200});
    }
    for (const Case& c : cases) {
        ZipBuilder zip;
        for (const auto& [name, data] : c.parts) zip.add(name, data);
        const auto r = run_limited(1024 * MiB, {dir.write(c.file, zip.build())});
        expect_clean(r, c.file);
        EXPECT_EQ(r.status, 0) << c.file << ": " << r.err;
        EXPECT_EQ(count_of(r.out, "end"), c.mentions) << c.file;
    }
}

TEST_F(HostileInput, IdsCraftedToCollideAreLookedUpQuickly) {
    // Relationship ids, manifest ids, hyperlink ids and note ids that share
    // one value of the standard library's string hash, and many look-ups
    // of ids that share it too but are not there: a hashed map would
    // compare each look-up with every id it holds.
    constexpr const char* REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
    const std::vector<std::string> ids = test::colliding_names("rIdabcde", 20000);
    const std::vector<std::string> held(ids.begin(), ids.begin() + 10000);
    const std::vector<std::string> missing(ids.begin() + 10000, ids.end());
    const auto each = [](const std::vector<std::string>& values, int times, std::string_view before,
                         std::string_view after) {
        std::string out;
        for (int t = 0; t < times; ++t) {
            for (const std::string& value : values) out.append(before).append(value).append(after);
        }
        return out;
    };
    const std::string rels = "<Relationships>" + each(held, 1, "<Relationship Id=\"", "\" Target=\"none.xml\"/>") +
                             "</Relationships>";
    const std::vector<std::string> manifest_ids = test::colliding_names("itemabcd", 60000);

    const std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> cases = {
        {"rels.xlsx",
         {{"xl/workbook.xml", "<workbook><sheets>" + each(missing, 1, "<sheet name=\"S\" r:id=\"", "\"/>") +
                                  "</sheets></workbook>"},
          {"xl/_rels/workbook.xml.rels", rels}}},
        {"rels.pptx",
         {{"ppt/presentation.xml", "<p:presentation><p:sldIdLst>" +
                                       each(missing, 1, "<p:sldId id=\"256\" r:id=\"", "\"/>") +
                                       "</p:sldIdLst></p:presentation>"},
          {"ppt/_rels/presentation.xml.rels", rels}}},
        {"manifest.epub",
         {{"META-INF/container.xml",
           "<container><rootfiles><rootfile full-path=\"content.opf\"/></rootfiles></container>"},
          {"content.opf", "<package><manifest>" +
                              each(manifest_ids, 1, "<item href=\"none.png\" media-type=\"image/png\" id=\"", "\"/>") +
                              "</manifest><spine>" + each(manifest_ids, 1, "<itemref idref=\"", "\"/>") +
                              "</spine></package>"}}},
        {"hyperlinks.docx",
         {{"word/_rels/document.xml.rels",
           "<Relationships>" +
               each(held, 1, "<Relationship Type=\"" + std::string(REL) + "hyperlink\" Target=\"u\" Id=\"", "\"/>") +
               "</Relationships>"},
          {"word/document.xml", std::string(BODY_OPEN) + "<w:p>" +
                                    each(missing, 10, "<w:hyperlink r:id=\"", "\"></w:hyperlink>") + "</w:p>" +
                                    BODY_CLOSE}}},
        {"notes.docx",
         {{"word/footnotes.xml",
           "<w:footnotes>" + each(held, 1, "<w:footnote w:id=\"", "\"><w:p><w:r><w:t>n</w:t></w:r></w:p></w:footnote>") +
               "</w:footnotes>"},
          {"word/document.xml", std::string(BODY_OPEN) + "<w:p>" +
                                    each(missing, 10, "<w:footnoteReference w:id=\"", "\"/>") + "</w:p>" +
                                    BODY_CLOSE}}},
    };
    for (const auto& [file, parts] : cases) {
        ZipBuilder zip;
        for (const auto& [name, data] : parts) zip.add(name, data);
        const auto r = run_limited(1024 * MiB, {dir.write(file, zip.build())}, dir.path() / "out.txt");
        expect_clean(r, file);
        EXPECT_EQ(r.status, 0) << file << ": " << r.err;
    }
}

TEST_F(HostileInput, AWideTableRowCostsItsText) {
    // One row of four million empty cells: 52 MB of markup that deflates
    // to a hundred kilobytes, and 36 MB of text. Memory follows the part
    // and the text, not the number of cells.
    constexpr std::size_t cells = 4000000;
    std::string xml = std::string(BODY_OPEN) + "<w:tbl><w:tr>";
    xml += filler(cells * std::string_view("<w:tc></w:tc>").size(), "<w:tc></w:tc>");
    xml += std::string("</w:tr></w:tbl>") + BODY_CLOSE;
    const auto path = dir.write("wide.docx", ZipBuilder().add("word/document.xml", xml).build());
    const auto r = run_limited(256 * MiB, {path}, dir.path() / "wide.txt");
    expect_clean(r, "4000000 cells");
    EXPECT_EQ(r.status, 0) << r.err;
    // "|  " per cell and "| ---" per separator cell, each " |" closed.
    EXPECT_EQ(std::filesystem::file_size(dir.path() / "wide.txt"), 9 * cells + 3);
}

TEST_F(HostileInput, DeepNestingAndEntityTricksStayBounded) {
    std::string nested = BODY_OPEN;
    // The elements are never closed, so either text or an error is acceptable. A walk that used a
    // stack frame per open element would be at risk of overflowing the stack at this depth.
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
    // The reference to lol9 must add nothing while the text after it survives. This also proves
    // status 0, because expect_clean requires empty output on status 1.
    EXPECT_EQ(r.out, "!");
}

TEST_F(HostileInput, SingleFileFormatsResistNestingAttacks) {
    // The file alone takes 100 MiB of the 512, which leaves roughly four bytes for each open
    // group. Groups that are never closed are not an error here: the result is empty text with
    // status 0.
    const auto braces = run_limited(512 * MiB, {dir.write("braces.rtf", std::string(100 * MiB, '{'))});
    expect_clean(braces, "100 MB of braces");
    EXPECT_EQ(braces.status, 0);
    EXPECT_EQ(braces.out, "");

    const auto json = run_limited(256 * MiB, {dir.write("deep.ipynb", std::string(1000000, '['))});
    expect_clean(json, "10^6 brackets");
    EXPECT_EQ(json.status, 1);
    // The full prefix is checked so that the failure is known to come from the JSON parser and not
    // from some other limit.
    EXPECT_TRUE(json.err.starts_with("error: extraction failed: ipynb: invalid json: ")) << json.err;

    std::string nested_cells = "{\"cells\":";
    // Each round opens an array and an object, so the input ends about 400 levels deep in the
    // middle of a value.
    for (int i = 0; i < 200; ++i) nested_cells += "[{\"source\":";
    expect_clean(run_limited(256 * MiB, {dir.write("cells.ipynb", nested_cells)}), "nested cells");
}

TEST_F(HostileInput, RunningOutOfMemoryIsAnErrorLineNotACrash) {
    std::string page;
    while (page.size() < 48 * MiB) page += "<p>text that takes room</p>\n";
    const auto path = dir.write("big.html", page);
    // 40 MiB cannot hold even the 48 MiB page. 96 MiB has room for the page, but is expected to
    // fall short of what extraction needs on top of it, so memory can run out at different stages.
    for (const std::uint64_t limit : {40 * MiB, 96 * MiB}) {
        const auto r = run_limited(limit, {path});
        expect_clean(r, "address space " + std::to_string(limit));
        EXPECT_EQ(r.status, 1);
        // Status 1 alone would fit other failures too; the message ties it to memory.
        EXPECT_NE(r.err.find("out of memory"), std::string::npos) << r.err;
    }
}

}  // namespace
}  // namespace docsift
