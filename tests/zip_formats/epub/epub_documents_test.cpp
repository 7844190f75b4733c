// extract_epub on publications written by real producers: the committed
// fixtures of tests/data/epub (pandoc, LibreOffice and Python's zipfile; see
// scripts/make_epub_odt_fixtures.py) against their checked texts, they and
// every .epub of the public corpus for robustness, an EPUB 2 publication of
// the usual shape built here, and publications of hostile size.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "docsift/extract.h"
#include "support/test_support.h"
#include "support/zip_builder.h"

namespace docsift {
namespace {

namespace fs = std::filesystem;
using test::bytes_of;
using test::read_file;
using test::ZipBuilder;

// Fixture names carry their extension, so one helper reaches both the publication and its expected
// text.
fs::path fixture(const std::string& name) { return test::test_data() / "epub" / name; }

// Holds the library call to an exact match: a change of one space or line break in the output
// fails here. When the format changes on purpose, the .expected.txt files have to change with it.
TEST(EpubDocuments, FixturesFromRealProducers) {
    // The list holds plain C strings, and each is turned into a std::string because name + ".epub"
    // below would not compile on two char pointers.
    for (const std::string name : {"pandoc_features", "libreoffice_features", "zipfile_encodings"}) {
        const std::string package = read_file(fixture(name + ".epub"));
        const std::string expected = read_file(fixture(name + ".expected.txt"));
        const ExtractResult result = extract_epub(bytes_of(package), ExtractLimits::defaults());
        // The message is streamed only when the check fails, so error() is not called on a result
        // that holds text. ASSERT also leaves the test at once, which keeps *result below from
        // being read on a failure; the remaining fixtures are then not tried.
        ASSERT_TRUE(result.has_value()) << name << ": " << result.error().message;
        EXPECT_EQ(*result, expected) << name;
    }
}

// Runs the program on a fixture and compares its standard output with the same expected file the
// library test uses, so even one extra newline at the end would show.
TEST(EpubDocuments, CommandLineWritesTheTextByteForByte) {
    const test::RunResult run = test::run_docsift({fixture("pandoc_features.epub").string()});
    EXPECT_EQ(run.status, 0) << run.err;
    // A successful run has to be silent on the error stream: a mere warning fails the test too.
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, read_file(fixture("pandoc_features.expected.txt")));
}

// The archive itself is well formed and container.xml is present, but its rootfiles element is
// empty. The failure therefore comes from looking for the package document, not from reading the
// ZIP.
TEST(EpubDocuments, CommandLineReportsABrokenContainer) {
    const test::TempDir dir;
    const std::string path = dir.write(
        "broken.epub", ZipBuilder().add("META-INF/container.xml", "<container><rootfiles/></container>").build());
    const test::RunResult run = test::run_docsift({path});
    EXPECT_EQ(run.status, 1);
    // Nothing may reach standard output on failure, so a caller that pipes the text on never
    // receives a partial document.
    EXPECT_EQ(run.out, "");
    // The whole line is compared: the program's own lead-in, then the library's message with its
    // "epub: " prefix, then a single newline.
    EXPECT_EQ(run.err, "error: extraction failed: epub: no <rootfile full-path> in container.xml\n");
}

// Under every set of limits, a tiny output cap included, each publication
// gives text or one clean error.
void expect_text_or_clean_error_under_every_limit(const std::vector<fs::path>& documents) {
    // Only the output cap differs from the defaults, so any difference from the first run comes
    // from that cap.
    ExtractLimits tiny = ExtractLimits::defaults();
    tiny.max_output_bytes = 64;
    for (const fs::path& path : documents) {
        const std::string package = read_file(path);
        // Keeps the first text that is not empty, as the reference for the prefix check after the
        // loop.
        std::string whole;
        // The order matters: the defaults run first and tiny last, so the reference is normally
        // the full text. With tiny in front, the prefix check would compare the shortened text
        // with itself.
        for (const ExtractLimits& limits : {ExtractLimits::defaults(), ExtractLimits::service(), tiny}) {
            const ExtractResult result = extract_epub(bytes_of(package), limits);
            // An error is accepted here if it passes the helper's check with the prefixes "zip: "
            // and "epub: ", the layers named in the messages this extractor gives.
            test::expect_text_or_clean_error(result, path, {"zip: ", "epub: "});
            if (result && whole.empty()) whole = *result;
        }
        // Under the small cap the text stops after the document that
        // crossed it, so it is the start of the whole text.
        const ExtractResult capped = extract_epub(bytes_of(package), tiny);
        // An error under the small cap was already checked in the loop, so only a text is compared
        // here. It may be longer than 64 bytes, since the document that crosses the cap is kept
        // whole.
        if (capped) {
            EXPECT_TRUE(whole.starts_with(*capped)) << path;
        }
    }
}

TEST(EpubDocuments, FixturesGiveTextOrOneCleanError) {
    const std::vector<fs::path> documents = test::files_under(test::test_data() / "epub", {".epub"});
    // Without this check a wrong directory would give an empty list, and the loop over it would
    // pass without testing anything.
    ASSERT_FALSE(documents.empty()) << test::test_data();
    expect_text_or_clean_error_under_every_limit(documents);
}

TEST(EpubDocuments, PublicCorpusGivesTextOrOneCleanError) {
    // Has to stand before the corpus is listed: a checkout without it skips the test instead of
    // failing on the empty list below.
    SKIP_WITHOUT_PUBLIC_CORPUS();
    const std::vector<fs::path> documents = test::public_corpus_files({".epub"});
    ASSERT_FALSE(documents.empty()) << test::public_corpus();
    expect_text_or_clean_error_under_every_limit(documents);
}

TEST(EpubDocuments, PublicCorpusSamples) {
    SKIP_WITHOUT_PUBLIC_CORPUS();
    // One publication, with its path relative to the corpus root, and the exact text expected from
    // it.
    struct Sample {
        const char* file;
        const char* expected;
    };
    const Sample samples[] = {
        {"jgm+pandoc/tiny.epub", "*EPUB*"},
        // A cover page left out of the reading order (linear="no"), a table
        // of contents whose links become Markdown links, style and script
        // inside head, text directly in the body.
        {"apache+tika/testEPUB.epub",
         "### Table of Contents\n\n[Chapter 1](chapters/chapter1.html)\n\n"
         "[Chapter 2](chapters/chapter2.html)\n\n# Chapter 1\n\nThis is the text for chapter One\n\n"
         "It also contains a list\n\n- First item\n- Second item\nPlus a simple div, \n\nand a span\n\n"
         "# Chapter 2\n\nThis is the text for chapter Two\n\n## Subchapter 2.1\n\n## Subchapter 2.2\n\n"
         "The previous headings were **subchapters** of course.\nNot to be confused with "
         "*superchapters* \n| Table header | Table data |\n| --- | --- |"},
    };
    for (const Sample& sample : samples) {
        const std::string package = read_file(test::public_corpus() / sample.file);
        const ExtractResult result = extract_epub(bytes_of(package), ExtractLimits::defaults());
        ASSERT_TRUE(result.has_value()) << sample.file << ": " << result.error().message;
        EXPECT_EQ(*result, sample.expected) << sample.file;
    }
}

// Names OEBPS/content.opf as the package document. Paths in its manifest are relative to that
// folder, so the href "chapters/one.html" needs a ZIP entry called "OEBPS/chapters/one.html".
std::string container() {
    return "<container><rootfiles><rootfile full-path=\"OEBPS/content.opf\"/></rootfiles></container>";
}

// An XHTML 1.1 document as EPUB 2 tools write it, with `head` and `body` as
// given.
std::string xhtml_document(std::string_view head, std::string_view body) {
    // Both arguments go in unescaped, so they must already be well-formed markup. They are copied
    // into std::string because operator+ does not join a string and a string_view.
    return "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.1//EN\" "
           "\"http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd\">\n<html xmlns=\"http://www.w3.org/1999/xhtml\" "
           "xml:lang=\"en\">\n<head>\n" +
           std::string(head) + "\n</head>\n<body>\n" + std::string(body) + "\n</body>\n</html>\n";
}

TEST(EpubDocuments, PublicationWithCoverContentsAndChapters) {
    // A cover page outside the reading order, a contents page whose links
    // become Markdown links, style and script in the head, and text
    // standing directly in the body beside lists, headings and a table.
    const std::string opf =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<package xmlns=\"http://www.idpf.org/2007/opf\" "
        "unique-identifier=\"id\" version=\"2.0\"><metadata><dc:title "
        "xmlns:dc=\"http://purl.org/dc/elements/1.1/\">Walks</dc:title><meta name=\"cover\" content=\"image\"/>"
        "</metadata><manifest>"
        "<item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>"
        "<item id=\"image\" href=\"cover.jpg\" media-type=\"image/jpeg\"/>"
        "<item id=\"cover\" href=\"cover.html\" media-type=\"application/xhtml+xml\"/>"
        "<item id=\"contents\" href=\"contents.html\" media-type=\"application/xhtml+xml\"/>"
        "<item id=\"css\" href=\"style.css\" media-type=\"text/css\"/>"
        "<item id=\"one\" href=\"chapters/one.html\" media-type=\"application/xhtml+xml\"/>"
        "<item id=\"two\" href=\"chapters/two.html\" media-type=\"application/xhtml+xml\"/>"
        "</manifest><spine toc=\"ncx\"><itemref idref=\"cover\" linear=\"no\"/><itemref idref=\"contents\"/>"
        "<itemref idref=\"one\"/><itemref idref=\"two\"/></spine>"
        "<guide><reference type=\"cover\" title=\"Cover\" href=\"cover.html\"/></guide></package>";
    // The mimetype entry comes first and uncompressed, as the EPUB container format asks. The
    // other entries include ones that must leave no trace in the text: the NCX, the image, the
    // style sheet and the cover page.
    const std::string package =
        ZipBuilder()
            .add("mimetype", "application/epub+zip", ZipBuilder::Method::Stored)
            .add("META-INF/container.xml", container())
            .add("OEBPS/content.opf", opf)
            .add("OEBPS/toc.ncx", "<ncx><navMap><navPoint><navLabel><text>One</text></navLabel>"
                                  "<content src=\"chapters/one.html\"/></navPoint></navMap></ncx>")
            .add("OEBPS/cover.jpg", "\xFF\xD8\xFF\xE0 image data", ZipBuilder::Method::Stored)
            .add("OEBPS/cover.html",
                 xhtml_document("<title>Cover</title>",
                                "<p><a href=\"http://example.org/\"><img src=\"cover.jpg\" alt=\"Cover\"/></a></p>"))
            .add("OEBPS/contents.html",
                 xhtml_document("<link rel=\"stylesheet\" type=\"text/css\" href=\"style.css\"/><title>Contents</title>",
                                "<h3>Contents</h3>\n<p><a href=\"chapters/one.html\">Hills</a></p>\n"
                                "<p><a href=\"chapters/two.html\">Coast</a></p>"))
            .add("OEBPS/style.css", "p { margin: 0 }")
            .add("OEBPS/chapters/one.html",
                 xhtml_document("<style>/*<![CDATA[*/\n  p { text-align: justify }\n/*]]>*/\nnot shown</style>\n"
                                "<script>also not shown</script>\n<title>Hills</title>",
                                "<h1>Hills</h1>\n<p>Three walks over the hills.</p>\n<p>Bring</p>\n<ul>\n"
                                "<li>boots</li>\n<li>water</li>\n</ul>\n<div>\nand a map,\n</div>\n<span>\n"
                                "in a bag\n</span>"))
            .add("OEBPS/chapters/two.html",
                 xhtml_document("<title>Coast</title>",
                                "<h1>Coast</h1>\n<p>Two walks by the sea.</p>\n<h2>North</h2>\n<h2>South</h2>\n"
                                "Both are <strong>short</strong> ones.<br/>\nTake the <em>early</em> bus\n"
                                "<table>\n<tr><th>Walk</th><td>Hours</td></tr>\n</table>"))
            .build();
    const ExtractResult result = extract_epub(bytes_of(package), ExtractLimits::defaults());
    ASSERT_TRUE(result.has_value()) << result.error().message;
    // Links keep the href as written, without the OEBPS folder, and the head titles do not appear.
    // Line breaks in the source turn into a space, as after "and a map,", except right after the
    // br, where the break is already made. The first table row becomes the header, with the
    // separator row under it.
    EXPECT_EQ(*result,
              "### Contents\n\n[Hills](chapters/one.html)\n\n[Coast](chapters/two.html)\n\n# Hills\n\n"
              "Three walks over the hills.\n\nBring\n\n- boots\n- water\nand a map, \n\nin a bag\n\n# Coast\n\n"
              "Two walks by the sea.\n\n## North\n\n## South\n\nBoth are **short** ones.\nTake the *early* bus \n"
              "| Walk | Hours |\n| --- | --- |");
}

// A small archive that would unfold to about 1 GB of text, 10000 copies of some 100 kB, if the
// output cap did not end the reading early.
TEST(EpubDocuments, HugeSpineNamingOneBigDocumentStopsAtTheCap) {
    std::string chapter = "<html><body><p>";
    for (int i = 0; i < 20000; ++i) chapter += "word ";
    chapter += "</p></body></html>";
    std::string opf =
        "<package><manifest><item id=\"big\" href=\"big.xhtml\" media-type=\"application/xhtml+xml\"/>"
        "</manifest><spine>";
    // Every itemref names the same manifest item, so the repetition costs only a few bytes in the
    // package document for each copy.
    for (int i = 0; i < 10000; ++i) opf += "<itemref idref=\"big\"/>";
    opf += "</spine></package>";
    const std::string package = ZipBuilder()
                                    .add("META-INF/container.xml", container())
                                    .add("OEBPS/content.opf", opf)
                                    .add("OEBPS/big.xhtml", chapter)
                                    .build();
    ExtractLimits limits = ExtractLimits::service();
    // Lowers only the output cap, so the other service limits still apply to this input.
    limits.max_output_bytes = 1000000;
    const ExtractResult result = extract_epub(bytes_of(package), limits);
    // Reaching the cap is not an error: the text gathered so far is returned.
    ASSERT_TRUE(result.has_value()) << result.error().message;
    // Each copy is 99999 bytes of text and a 2-byte separator: the tenth
    // copy crosses the cap and is the last one read.
    const std::size_t copy = 20000 * 5 - 1;
    // Nine copies with eight separators make 900007 bytes, still under the cap, so a tenth is
    // read. It brings the total to 1000008, 8 bytes over, because the last document is not cut.
    EXPECT_EQ(result->size(), 10 * copy + 9 * 2);
}

// "c7" for ("c", 7), without the temporaries that trip g++ 12's -Wrestrict.
std::string numbered(std::string_view prefix, int i) {
    std::string s(prefix);
    s += std::to_string(i);
    return s;
}

// Uses the service limits unchanged, so they have to admit an archive of 2003 entries: the
// chapters, the mimetype, the container and the package document.
TEST(EpubDocuments, ThousandsOfChaptersAreAllRead) {
    constexpr int CHAPTERS = 2000;
    std::string manifest;
    std::string spine;
    ZipBuilder zip;
    zip.add("mimetype", "application/epub+zip", ZipBuilder::Method::Stored);
    zip.add("META-INF/container.xml", container());
    // Manifest, spine and archive are filled from the same id so that they agree. For i = 7 the
    // item c7 points to Text/c7.xhtml, stored as OEBPS/Text/c7.xhtml, with the text "chapter 7".
    for (int i = 0; i < CHAPTERS; ++i) {
        const std::string id = numbered("c", i);
        manifest += "<item id=\"" + id + "\" href=\"Text/" + id +
                    ".xhtml\" media-type=\"application/xhtml+xml\"/>";
        spine += "<itemref idref=\"" + id + "\"/>";
        zip.add("OEBPS/Text/" + id + ".xhtml",
                "<html><body><p>" + numbered("chapter ", i) + "</p></body></html>");
    }
    // Added last because the manifest and spine are complete only after the loop. The package
    // document thus sits behind all the chapters in the archive, and must still be found by name.
    zip.add("OEBPS/content.opf",
            "<package><manifest>" + manifest + "</manifest><spine>" + spine + "</spine></package>");
    const std::string package = zip.build();
    const ExtractResult result = extract_epub(bytes_of(package), ExtractLimits::service());
    ASSERT_TRUE(result.has_value()) << result.error().message;
    std::string expected;
    // Chapters are expected in spine order, where 2 comes before 10; sorting the entries by name
    // would put c10 ahead of c2 and fail. The blank line stands between chapters, with none at the
    // start or end.
    for (int i = 0; i < CHAPTERS; ++i) {
        if (i > 0) expected += "\n\n";
        expected += numbered("chapter ", i);
    }
    EXPECT_EQ(*result, expected);
}

}  // namespace
}  // namespace docsift
