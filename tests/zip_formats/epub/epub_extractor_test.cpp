// extract_epub on small packages built in memory: the container and package
// document, the spine and manifest rules, joining and the cap; and the two
// helpers with rules of their own, find_entry_name and
// decode_content_document.
#include "zip_formats/epub/epub_extractor.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "docsift/extract.h"
#include "support/test_support.h"
#include "support/zip_builder.h"

namespace docsift {
namespace {

using test::bytes_of;
using test::ZipBuilder;

// Inserts the rootfiles markup unescaped between the fixed tags, so a caller can pass an element
// without attributes or a bad entity and reach the failure paths.
std::string container(std::string_view rootfiles) {
    return "<?xml version=\"1.0\"?>\n"
           "<container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">"
           "<rootfiles>" +
           std::string(rootfiles) + "</rootfiles></container>";
}

std::string rootfile(std::string_view full_path) {
    return "<rootfile full-path=\"" + std::string(full_path) +
           "\" media-type=\"application/oebps-package+xml\"/>";
}

// The media type defaults to the XHTML one, so a call names a type only when the type is what
// matters. Values go in unescaped.
std::string item(std::string_view id, std::string_view href,
                 std::string_view media_type = "application/xhtml+xml") {
    return "<item id=\"" + std::string(id) + "\" href=\"" + std::string(href) + "\" media-type=\"" +
           std::string(media_type) + "\"/>";
}

// extra is raw attribute text placed straight after the closing quote of idref, so it has to bring
// its own leading space, as in " linear=\"no\"".
std::string itemref(std::string_view idref, std::string_view extra = {}) {
    return "<itemref idref=\"" + std::string(idref) + "\"" + std::string(extra) + "/>";
}

// The title "Book" in the metadata appears in no expected text, so the exact comparisons would
// also notice metadata leaking into the output.
std::string opf(std::string_view manifest, std::string_view spine) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\">"
           "<metadata><dc:title xmlns:dc=\"http://purl.org/dc/elements/1.1/\">Book</dc:title>"
           "</metadata><manifest>" +
           std::string(manifest) + "</manifest><spine>" + std::string(spine) +
           "</spine></package>";
}

// Gives each document a head title that no expected text contains. A converter that let the head
// through would therefore break the exact comparisons. The body goes in as raw markup, so
// whitespace and unusual nesting reach the converter untouched.
std::string xhtml(std::string_view body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\">"
           "<head><title>Chapter title</title></head><body>" +
           std::string(body) + "</body></html>";
}

using Entries = std::vector<std::pair<std::string, std::string>>;

// Takes a list of pairs rather than a map, so the entries go to the builder in the order written.
// That order matters where a lookup picks the first of several matching names.
std::string package(const Entries& entries) {
    ZipBuilder zip;
    // EPUB asks for the mimetype entry to come first and uncompressed, hence the explicit method
    // here and the position before the loop.
    zip.add("mimetype", "application/epub+zip", ZipBuilder::Method::Stored);
    for (const auto& [name, data] : entries) zip.add(name, data);
    return zip.build();
}

// A publication with the package document at OEBPS/content.opf.
std::string book(std::string_view manifest, std::string_view spine, const Entries& documents) {
    // The package document sits in OEBPS, so a manifest href such as a.xhtml stands for the entry
    // OEBPS/a.xhtml. Callers must name their documents to match.
    Entries entries = {{"META-INF/container.xml", container(rootfile("OEBPS/content.opf"))},
                       {"OEBPS/content.opf", opf(manifest, spine)}};
    entries.insert(entries.end(), documents.begin(), documents.end());
    return package(entries);
}

ExtractResult extract(const std::string& pkg, const ExtractLimits& limits = ExtractLimits::defaults()) {
    return extract_epub(bytes_of(pkg), limits);
}

// Returns the text of a successful extraction. On failure the non-fatal check records the error
// message and the placeholder "<failed>" is returned, so the caller's comparison still runs and
// fails as well.
std::string text_of(const std::string& pkg, const ExtractLimits& limits = ExtractLimits::defaults()) {
    const ExtractResult result = extract(pkg, limits);
    // The streamed operand is evaluated only when the check fails, so error() is not called on a
    // result that holds text.
    EXPECT_TRUE(result.has_value()) << result.error().message;
    return result.value_or("<failed>");
}

// Mirror of text_of for packages that must fail. An unexpected success prints the extracted text
// and returns "<succeeded>", which matches no expected message.
std::string error_of(const std::string& pkg, const ExtractLimits& limits = ExtractLimits::defaults()) {
    const ExtractResult result = extract(pkg, limits);
    EXPECT_FALSE(result.has_value()) << *result;
    return result ? std::string("<succeeded>") : result.error().message;
}

// Two chapters, "A" and "B", under OEBPS/.
std::string two_chapters(std::string_view container_name, std::string_view container_text,
                         std::string_view opf_name = "OEBPS/content.opf") {
    // Only the container's name and text and the package document's name vary. The chapters stay
    // under OEBPS, so "A\n\nB" proves that the container was found, the package document was read
    // and its directory was applied to both hrefs.
    return package({{std::string(container_name), std::string(container_text)},
                    {std::string(opf_name),
                     opf(item("c1", "c1.xhtml") + item("c2", "c2.xhtml"), itemref("c1") + itemref("c2"))},
                    {"OEBPS/c1.xhtml", xhtml("<p>A</p>")},
                    {"OEBPS/c2.xhtml", xhtml("<p>B</p>")}});
}

TEST(EpubExtractor, ChaptersInSpineOrderSeparatedByOneEmptyLine) {
    // The manifest lists one before two while the spine names them the other way round, so the
    // output shows which order counts. The stylesheet is in the manifest but not in the spine and
    // must leave no trace.
    const std::string pkg = book(item("c1", "Text/one.xhtml") + item("c2", "Text/two.xhtml") +
                                     item("css", "style.css", "text/css"),
                                 itemref("c2") + itemref("c1"),
                                 {{"OEBPS/Text/one.xhtml", xhtml("<h1>One</h1><p>first <b>bold</b></p>")},
                                  {"OEBPS/Text/two.xhtml", xhtml("<p>second</p>\n\n\n")},
                                  {"OEBPS/style.css", "p { color: red }"}});
    // The three line feeds after the second chapter's paragraph must not widen the gap: one empty
    // line separates the chapters whatever whitespace a document ends with.
    EXPECT_EQ(text_of(pkg), "second\n\n# One\n\nfirst **bold**");
}

TEST(EpubExtractor, ContainerFoundByNormalisedOrFileName) {
    // Neither of the first two names equals META-INF/container.xml byte for byte. They match once
    // case is ignored and a leading "./" is dropped.
    EXPECT_EQ(text_of(two_chapters("meta-inf/CONTAINER.XML", container(rootfile("OEBPS/content.opf")))),
              "A\n\nB");
    EXPECT_EQ(text_of(two_chapters("./META-INF/container.xml", container(rootfile("OEBPS/content.opf")))),
              "A\n\nB");
    // The directory differs here, so only the last segment can match. That is accepted because a
    // single entry has that file name.
    EXPECT_EQ(text_of(two_chapters("elsewhere/Container.xml", container(rootfile("OEBPS/content.opf")))),
              "A\n\nB");
}

TEST(EpubExtractor, AmbiguousContainerIsNotFound) {
    // Neither path matches in full and two entries share the file name, so the lookup refuses to
    // choose. The error names the path that was wanted, not the candidates.
    const std::string pkg = package({{"a/container.xml", container(rootfile("content.opf"))},
                                     {"b/container.xml", container(rootfile("content.opf"))},
                                     {"content.opf", opf("", "")}});
    EXPECT_EQ(error_of(pkg),
              "zip: entry 'META-INF/container.xml' not found: specified file not found in archive");
}

TEST(EpubExtractor, PackageDocumentPathIsNormalised) {
    // Covers a leading slash, "." and ".." segments, a doubled slash and different case. Each
    // spelling must end at the stored OEBPS/content.opf. With a wrong directory the chapters would
    // be missing and the text empty, not an error.
    for (const char* path : {"/OEBPS/content.opf", "./OEBPS/content.opf", "oebps/CONTENT.opf",
                             "OEBPS/../OEBPS/./content.opf", "/./OEBPS//content.opf"}) {
        EXPECT_EQ(text_of(two_chapters("META-INF/container.xml", container(rootfile(path)))), "A\n\nB")
            << path;
    }
}

TEST(EpubExtractor, PackageDirectoryComesFromTheStoredName) {
    // The package document is stored as "Book/Content.opf"; its chapters are
    // looked up under "Book", not under the case the container wrote.
    const std::string pkg = package(
        {{"META-INF/container.xml", container(rootfile("book/content.OPF"))},
         {"Book/Content.opf", opf(item("c1", "c1.xhtml"), itemref("c1"))},
         {"Book/c1.xhtml", xhtml("<p>found</p>")}});
    // Chapter lookup is case-sensitive, so joining the href to "book" would ask for book/c1.xhtml,
    // pass the chapter over and return empty text.
    EXPECT_EQ(text_of(pkg), "found");
}

TEST(EpubExtractor, PackageDocumentAtTheRoot) {
    // The stored name has no directory part, so the href text/c1.xhtml is already the complete
    // entry name.
    const std::string pkg = package({{"META-INF/container.xml", container(rootfile("content.opf"))},
                                     {"content.opf", opf(item("c1", "text/c1.xhtml"), itemref("c1"))},
                                     {"text/c1.xhtml", xhtml("<p>root</p>")}});
    EXPECT_EQ(text_of(pkg), "root");
}

TEST(EpubExtractor, RootfileChoice) {
    // Both the element names and the full-path attribute carry a prefix, so matching has to go by
    // the local name.
    const std::string prefixed =
        "<c:container xmlns:c=\"urn:oasis:names:tc:opendocument:xmlns:container\"><c:rootfiles>"
        "<c:rootfile c:full-path=\"OEBPS/content.opf\"/></c:rootfiles></c:container>";
    EXPECT_EQ(text_of(two_chapters("META-INF/container.xml", prefixed)), "A\n\nB");

    // The first rootfile has no full-path and is skipped; the second is taken. The third names an
    // entry that does not exist and would cause a not-found error if it were chosen.
    const std::string second = container("<rootfile media-type=\"x\"/>" + rootfile("OEBPS/content.opf") +
                                         rootfile("missing.opf"));
    EXPECT_EQ(text_of(two_chapters("META-INF/container.xml", second)), "A\n\nB");

    // Parsing stops at the rootfile: what follows it is never looked at.
    const std::string broken_after = container(rootfile("OEBPS/content.opf")) + "</broken>";
    EXPECT_EQ(text_of(two_chapters("META-INF/container.xml", broken_after)), "A\n\nB");

    // A rootfile written as a start tag with a separate end tag must count just like a self-closed
    // one.
    const std::string start_element =
        container("<rootfile full-path=\"OEBPS/content.opf\"></rootfile>");
    EXPECT_EQ(text_of(two_chapters("META-INF/container.xml", start_element)), "A\n\nB");
}

TEST(EpubExtractor, ContainerFailures) {
    EXPECT_EQ(error_of(two_chapters("META-INF/container.xml", container("<rootfile/>"))),
              "epub: no <rootfile full-path> in container.xml");
    // Empty container text is not a parse error: the reader reaches the end without meeting a
    // rootfile and gives the same message as for one without full-path.
    EXPECT_EQ(error_of(two_chapters("META-INF/container.xml", "")),
              "epub: no <rootfile full-path> in container.xml");
    // A full-path that cannot be unescaped counts as absent.
    EXPECT_EQ(error_of(two_chapters("META-INF/container.xml",
                                    container("<rootfile full-path=\"a&nbsp;b\"/>"))),
              "epub: no <rootfile full-path> in container.xml");

    // The container end tag arrives while rootfiles is still open, and no rootfile comes first to
    // end the parsing early.
    const std::string parse_error = error_of(
        two_chapters("META-INF/container.xml", "<container><rootfiles></container>"));
    // The wording after the prefix is left open. The checks ask only that some detail follows and
    // that the message stays on one line.
    EXPECT_TRUE(parse_error.starts_with("epub: container.xml parse error: ")) << parse_error;
    EXPECT_GT(parse_error.size(), std::string_view("epub: container.xml parse error: ").size());
    EXPECT_EQ(parse_error.find('\n'), std::string::npos);

    EXPECT_EQ(error_of(two_chapters("META-INF/manifest.xml", container(rootfile("OEBPS/content.opf")))),
              "zip: entry 'META-INF/container.xml' not found: specified file not found in archive");
    // "<container>" takes bytes 0 to 10, so the bad byte is at index 11. 0xFF can never start a
    // UTF-8 sequence, hence the length of 1.
    EXPECT_EQ(error_of(two_chapters("META-INF/container.xml", "<container>\xFF</container>")),
              "zip: entry 'META-INF/container.xml' is not valid UTF-8: invalid utf-8 sequence of 1 "
              "bytes from index 11");
    // The input starts with a PDF signature, which the message reports as detected=pdf. The
    // archive fails to open before any entry is looked up.
    EXPECT_EQ(error_of("%PDF-1.4 not a zip"),
              "zip: failed to open archive: invalid Zip archive: Could not find central directory "
              "end (has_local_header=false, detected=pdf)");
}

TEST(EpubExtractor, ContainerOverTheEntryCap) {
    // The argument is the decompression cap for a single entry. The XML declaration of the
    // container alone has 21 bytes, so the container cannot fit in 20. Here that fails the book,
    // whereas a chapter over the cap is passed over.
    ExtractLimits limits = ExtractLimits::defaults(20);
    const std::string message =
        error_of(two_chapters("META-INF/container.xml", container(rootfile("OEBPS/content.opf"))), limits);
    EXPECT_TRUE(message.starts_with("zip: entry 'META-INF/container.xml' exceeds 20 byte decompression cap"))
        << message;
}

TEST(EpubExtractor, PackageDocumentFailures) {
    // No entry is called book.opf, so neither the path nor the file name matches, and the error
    // shows the path taken from the container.
    EXPECT_EQ(error_of(two_chapters("META-INF/container.xml", container(rootfile("OEBPS/book.opf")))),
              "zip: entry 'OEBPS/book.opf' not found: specified file not found in archive");

    // The spine end tag has no matching start tag: the manifest is still open when it arrives.
    const std::string mismatched = package(
        {{"META-INF/container.xml", container(rootfile("content.opf"))},
         {"content.opf", "<package><manifest>" + item("c1", "c1.xhtml") +
                             "</spine></package>"},
         {"c1.xhtml", xhtml("<p>A</p>")}});
    const std::string message = error_of(mismatched);
    EXPECT_TRUE(message.starts_with("epub: OPF parse error: ")) << message;
    EXPECT_EQ(message.find('\n'), std::string::npos);

    // An error after a complete spine still fails the whole publication.
    const std::string late_error = package(
        {{"META-INF/container.xml", container(rootfile("content.opf"))},
         {"content.opf", opf(item("c1", "c1.xhtml"), itemref("c1")) + "<guide>&bad</guide>"},
         {"c1.xhtml", xhtml("<p>A</p>")}});
    // The package document is read to its end, unlike the container, where reading stops at the
    // chosen rootfile. An error behind the last itemref therefore still counts.
    EXPECT_TRUE(error_of(late_error).starts_with("epub: OPF parse error: "));
}

TEST(EpubExtractor, SpineRules) {
    const Entries chapters = {{"OEBPS/a.xhtml", xhtml("<p>A</p>")},
                              {"OEBPS/b.xhtml", xhtml("<p>B</p>")},
                              {"OEBPS/c.xhtml", xhtml("<p>C</p>")}};
    const std::string manifest = item("a", "a.xhtml") + item("b", "b.xhtml") + item("c", "c.xhtml");
    struct Case {
        const char* name;
        std::string spine;
        const char* expected;
    };
    // Only the exact value "no" leaves an itemref out; "No", "yes" and an empty value keep it. Ids
    // are compared with case, so "A" does not find item "a". An unknown or absent idref is passed
    // over without an error, a repeated one repeats the chapter, and an empty spine succeeds with
    // empty text.
    const Case cases[] = {
        {"linear no left out", itemref("a") + itemref("b", " linear=\"no\"") + itemref("c"), "A\n\nC"},
        {"linear No and yes kept",
         itemref("a", " linear=\"No\"") + itemref("b", " linear=\"yes\"") + itemref("c", " linear=\"\""),
         "A\n\nB\n\nC"},
        {"idref twice", itemref("a") + itemref("b") + itemref("a"), "A\n\nB\n\nA"},
        {"unknown idref", itemref("a") + itemref("zzz") + itemref("c"), "A\n\nC"},
        {"idref compared exactly", itemref("A") + itemref("b"), "B"},
        {"itemref without idref", "<itemref/>" + itemref("c"), "C"},
        {"prefixed itemref", "<opf:itemref xmlns:opf=\"x\" opf:idref=\"b\"/>", "B"},
        {"empty spine", "", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(text_of(book(manifest, c.spine, chapters)), c.expected) << c.name;

    // Elements are found wherever they stand: an itemref outside the spine
    // counts, in document order.
    const std::string anywhere = package(
        {{"META-INF/container.xml", container(rootfile("p.opf"))},
         {"p.opf", "<package>" + itemref("b") + "<manifest><item id=\"a\" href=\"a.xhtml\" "
                   "media-type=\"text/html\">" + itemref("a") + "</item>" + item("b", "b.xhtml") +
                   "</manifest></package>"},
         {"a.xhtml", xhtml("<p>A</p>")},
         {"b.xhtml", xhtml("<p>B</p>")}});
    // The itemref for b stands before the item it names, so ids can be resolved only after the
    // whole package document has been read. The itemref for a is nested inside an item and still
    // counts.
    EXPECT_EQ(text_of(anywhere), "B\n\nA");
}

TEST(EpubExtractor, ManifestRules) {
    const Entries chapters = {{"OEBPS/a.xhtml", xhtml("<p>A</p>")},
                              {"OEBPS/b.xhtml", xhtml("<p>B</p>")}};
    struct Case {
        const char* name;
        std::string manifest;
        const char* expected;
    };
    // Media types are compared byte for byte, so a charset parameter or different case shuts an
    // item out. An item lacking href or media type is dropped before it can take its id, which is
    // why the last case still gives A where a complete second item gives B.
    const Case cases[] = {
        {"later item replaces earlier", item("x", "a.xhtml") + item("x", "b.xhtml"), "B"},
        {"text/html accepted", item("x", "a.xhtml", "text/html"), "A"},
        {"media type with parameters", item("x", "a.xhtml", "application/xhtml+xml; charset=utf-8"), ""},
        {"svg", item("x", "a.xhtml", "image/svg+xml"), ""},
        {"dtbook", item("x", "a.xhtml", "application/x-dtbook+xml"), ""},
        {"media type case", item("x", "a.xhtml", "Application/XHTML+XML"), ""},
        {"item without media type", "<item id=\"x\" href=\"a.xhtml\"/>", ""},
        {"item without href", "<item id=\"x\" media-type=\"text/html\"/>", ""},
        {"incomplete item does not replace", item("x", "a.xhtml") + "<item id=\"x\" href=\"b.xhtml\"/>",
         "A"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text_of(book(c.manifest, itemref("x"), chapters)), c.expected) << c.name;
    }
}

TEST(EpubExtractor, HrefsAreEntryNamesAsWritten) {
    const Entries chapters = {{"OEBPS/Text/ch 1.xhtml", xhtml("<p>space</p>")},
                              {"OEBPS/ch1.xhtml", xhtml("<p>one</p>")},
                              {"shared.xhtml", xhtml("<p>up</p>")},
                              {"OEBPS/Upper.xhtml", xhtml("<p>upper</p>")}};
    struct Case {
        const char* href;
        const char* expected;
    };
    // Only path segments are resolved: "../shared.xhtml" climbs out of OEBPS and a leading slash
    // means the archive root. Percent escapes and fragments stay part of the name, so "ch%201" and
    // "#start" find nothing. The fallbacks used for the container do not apply: "upper.xhtml" does
    // not reach Upper.xhtml.
    const Case cases[] = {
        {"Text/ch%201.xhtml", ""}, {"Text/ch 1.xhtml", "space"}, {"ch1.xhtml#start", ""},
        {"ch1.xhtml", "one"},      {"./ch1.xhtml", "one"},        {"../shared.xhtml", "up"},
        {"/shared.xhtml", "up"},   {"upper.xhtml", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text_of(book(item("x", c.href), itemref("x"), chapters)), c.expected) << c.href;
    }
}

TEST(EpubExtractor, DocumentsThatGiveNothingLeaveOneSeparator) {
    // Three spine entries in a row give nothing, for different reasons: one has only a nav, one
    // cannot be decoded and one has no entry in the archive. None of them fails the book, and
    // their separators must not pile up between A and B.
    const std::string pkg = book(
        item("a", "a.xhtml") + item("empty", "empty.xhtml") + item("bad", "bad.xhtml") +
            item("missing", "missing.xhtml") + item("b", "b.xhtml"),
        itemref("a") + itemref("empty") + itemref("bad") + itemref("missing") + itemref("b"),
        {{"OEBPS/a.xhtml", xhtml("<p>A</p>")},
         {"OEBPS/empty.xhtml", xhtml("<nav><p>toc</p></nav>")},
         {"OEBPS/bad.xhtml", "<p>caf\xE9</p>"},  // not UTF-8, no declaration
         {"OEBPS/b.xhtml", xhtml("<p>B</p>")}});
    EXPECT_EQ(text_of(pkg), "A\n\nB");
}

TEST(EpubExtractor, BrokenDocumentKeepsItsTextSoFar) {
    // The end tag of the second paragraph meets an open br, which is an XML error. What was
    // collected up to there is kept, "lost" is never reached, and the next chapter is still read.
    // A parse error in the package document would fail the book instead.
    const std::string pkg = book(item("a", "a.xhtml") + item("b", "b.xhtml"), itemref("a") + itemref("b"),
                                 {{"OEBPS/a.xhtml", "<html><body><p>kept</p><p>cut<br></p><p>lost</p>"},
                                  {"OEBPS/b.xhtml", xhtml("<p>B</p>")}});
    EXPECT_EQ(text_of(pkg), "kept\n\ncut\n\nB");
}

TEST(EpubExtractor, NothingCarriesOverBetweenDocuments) {
    // The first document ends inside an open bold, link and table cell. Its text sits in the
    // unfinished cell and is dropped.
    const std::string pkg = book(
        item("a", "a.xhtml") + item("b", "b.xhtml"), itemref("a") + itemref("b"),
        {{"OEBPS/a.xhtml", "<html><body><b><a href=\"x\"><table><tr><td>held"},
         {"OEBPS/b.xhtml", xhtml("<p>plain</p>")}});
    // Any state left from the first document would show here as bold marks, a link or table markup
    // around "plain".
    EXPECT_EQ(text_of(pkg), "plain");
}

TEST(EpubExtractor, ContentDocumentsAreDecoded) {
    // In windows-1252 the bytes 0x93 and 0x94 are curly quotes and 0x80 is the euro sign.
    const std::string cp1252 =
        "<?xml version=\"1.0\" encoding=\"windows-1252\"?><html><body><p>\x93quoted\x94 \x80</p></body></html>";
    // The same bytes 0x93 and 0x94 under an ISO-8859-1 label must stay the control characters
    // U+0093 and U+0094, so this label is not treated as windows-1252.
    const std::string latin1 =
        "<?xml version='1.0' encoding='ISO-8859-1'?><html><body><p>\x93x\x94 caf\xE9</p></body></html>";
    std::string utf16 = "\xFF\xFE";
    for (const char c : std::string_view("<html><body><p>sixteen</p></body></html>")) {
        // Low byte first, to agree with the FF FE mark. A zero high byte is right only because the
        // text is pure ASCII.
        utf16.push_back(c);
        utf16.push_back('\0');
    }
    const std::string pkg = book(item("a", "a.xhtml") + item("b", "b.xhtml") + item("c", "c.xhtml"),
                                 itemref("a") + itemref("b") + itemref("c"),
                                 {{"OEBPS/a.xhtml", cp1252}, {"OEBPS/b.xhtml", latin1}, {"OEBPS/c.xhtml", utf16}});
    EXPECT_EQ(text_of(pkg),
              "\u201Cquoted\u201D \u20AC\n\n\u0093x\u0094 caf\u00E9\n\nsixteen");
}

TEST(EpubExtractor, CapStopsAfterTheDocumentThatCrossedIt) {
    const std::string pkg = book(item("a", "a.xhtml") + item("b", "b.xhtml") + item("c", "c.xhtml"),
                                 itemref("a") + itemref("b") + itemref("c"),
                                 {{"OEBPS/a.xhtml", xhtml("<p>aaaaaaaaaa</p>")},
                                  {"OEBPS/b.xhtml", xhtml("<p>bbbbbbbbbb</p>")},
                                  {"OEBPS/c.xhtml", xhtml("<p>cccccccccc</p>")}});
    ExtractLimits limits = ExtractLimits::defaults();
    // After a: 12 bytes with its separator; after b: 24.
    limits.max_output_bytes = 15;
    // The count is 12 after a, which is within 15, so b is read whole. It is 24 after b, so c is
    // left out. The cap thus decides whether another document starts and does not trim the one
    // that crossed it.
    EXPECT_EQ(text_of(pkg, limits), "aaaaaaaaaa\n\nbbbbbbbbbb");
    // A count equal to the cap goes on: 24 is not more than 24, so c is still added.
    limits.max_output_bytes = 24;
    EXPECT_EQ(text_of(pkg, limits), "aaaaaaaaaa\n\nbbbbbbbbbb\n\ncccccccccc");
    // The separator counts: a has 10 letters, but 12 bytes with it, which is over 11.
    limits.max_output_bytes = 11;
    EXPECT_EQ(text_of(pkg, limits), "aaaaaaaaaa");
    // Without a value there is no output cap.
    limits.max_output_bytes.reset();
    EXPECT_EQ(text_of(pkg, limits), "aaaaaaaaaa\n\nbbbbbbbbbb\n\ncccccccccc");
}

// A document that gives no text still counts its separator towards the
// cap, the first time and when the spine names it again, wherever it
// stands; the text has no blank lines of its own.
TEST(EpubExtractor, DocumentsWithoutTextCountTheirSeparatorTowardsTheCap) {
    // Document e holds only a nav and trailing whitespace, so it adds nothing visible but 2 bytes
    // to the count.
    const Entries documents = {{"OEBPS/a.xhtml", xhtml("<p>aaaaaaaaaa</p>")},
                               {"OEBPS/e.xhtml", xhtml("<nav><p>toc</p></nav> \n")},
                               {"OEBPS/b.xhtml", xhtml("<p>bbbbbbbbbb</p>")}};
    const std::string manifest = item("a", "a.xhtml") + item("e", "e.xhtml") + item("b", "b.xhtml");
    // In the third case the count runs 2, 4, 16, so a is the last document under a cap of 15. With
    // e, b, b it runs 2, 14, 26: a cap of 25 lets the second b in, a cap of 13 stops after the
    // first. Separators of empty documents are counted yet never show at the start, middle or end
    // of the text.
    const struct {
        std::string spine;
        std::optional<std::uint64_t> cap;
        std::string_view expected;
    } cases[] = {
        // 12 bytes after a, 14 and 16 after the empty document twice.
        {itemref("a") + itemref("e") + itemref("e") + itemref("b"), 15, "aaaaaaaaaa"},
        {itemref("a") + itemref("e") + itemref("e") + itemref("b"), 16, "aaaaaaaaaa\n\nbbbbbbbbbb"},
        {itemref("e") + itemref("e") + itemref("a") + itemref("b"), 15, "aaaaaaaaaa"},
        {itemref("e") + itemref("a") + itemref("e") + itemref("b") + itemref("e"), std::nullopt,
         "aaaaaaaaaa\n\nbbbbbbbbbb"},
        {itemref("e") + itemref("e"), std::nullopt, ""},
        {itemref("e") + itemref("b") + itemref("b"), 25, "bbbbbbbbbb\n\nbbbbbbbbbb"},
        {itemref("e") + itemref("b") + itemref("b"), 13, "bbbbbbbbbb"},
    };
    for (const auto& c : cases) {
        ExtractLimits limits = ExtractLimits::defaults();
        limits.max_output_bytes = c.cap;
        // A case without a cap is printed as cap 0 in the failure message.
        EXPECT_EQ(text_of(book(manifest, c.spine, documents), limits), c.expected)
            << c.spine << " cap " << c.cap.value_or(0);
    }
}

TEST(EpubExtractor, CapAlsoCutsInsideADocument) {
    const std::string pkg = book(item("a", "a.xhtml"), itemref("a"),
                                 {{"OEBPS/a.xhtml", xhtml("<p>one</p><p>two</p><p>three</p>")}});
    ExtractLimits limits = ExtractLimits::defaults();
    // "one" with its blank line takes 5 bytes, which is over 4, so the remaining paragraphs are
    // dropped although they belong to the same document.
    limits.max_output_bytes = 4;
    EXPECT_EQ(text_of(pkg, limits), "one");
}

TEST(EpubExtractor, ContentDocumentOverTheEntryCapIsPassedOver) {
    // The 700 letters alone exceed the cap used below, whatever the markup around them adds. If
    // the package document built here ever grew past 650 bytes, the extraction would fail instead
    // of returning "small".
    const std::string pkg = book(item("a", "a.xhtml") + item("b", "b.xhtml"), itemref("a") + itemref("b"),
                                 {{"OEBPS/a.xhtml", xhtml("<p>" + std::string(700, 'x') + "</p>")},
                                  {"OEBPS/b.xhtml", xhtml("<p>small</p>")}});
    // The container and package document fit under 650 bytes; chapter a does not.
    EXPECT_EQ(text_of(pkg, ExtractLimits::defaults(650)), "small");
}

TEST(EpubExtractor, FindEntryName) {
    // The first two names are equal once case and "./" are ignored, Unique.txt occurs once, and
    // twice.txt occurs in two directories with different case. The order of the add calls matters,
    // as the first normalised match wins.
    const std::string pkg = ZipBuilder()
                                .add("./Dir/File.XML", "1")
                                .add("dir/file.xml", "2")
                                .add("a/Unique.txt", "3")
                                .add("a/twice.txt", "4")
                                .add("b/TWICE.txt", "5")
                                .add("META-INF/", "")
                                .build();
    struct Case {
        const char* wanted;
        std::optional<std::string> expected;
    };
    // The steps run from strict to loose. An exact name wins even over an earlier entry that
    // matches after normalising. Several normalised matches give the first one, while several
    // matches by file name alone give none.
    const Case cases[] = {
        {"dir/file.xml", "dir/file.xml"},      // exact
        {"DIR/FILE.xml", "./Dir/File.XML"},    // first in directory order
        {"././dir/FILE.XML", "./Dir/File.XML"},
        {"x/y/unique.TXT", "a/Unique.txt"},    // the one file of that name
        {"unique.txt", "a/Unique.txt"},
        {"c/twice.txt", std::nullopt},         // two files of that name
        {"nothing.txt", std::nullopt},
        // The empty name's last segment is empty, like that of the one
        // directory entry.
        {"", "META-INF/"},
    };
    for (const Case& c : cases) EXPECT_EQ(find_entry_name(bytes_of(pkg), c.wanted), c.expected) << c.wanted;
    // An archive that cannot be read looks the same to the caller as a name that was not found.
    EXPECT_EQ(find_entry_name(bytes_of("not a zip"), "dir/file.xml"), std::nullopt);
}

// Writes the units as bytes without a byte order mark and without checking surrogates, so callers
// can add a mark themselves or build broken pairs.
std::string utf16(std::u16string_view text, bool big_endian) {
    std::string out;
    for (const char16_t unit : text) {
        // For the unit 0xD83D the high byte is D8 and the low byte 3D; the flag only decides which
        // is written first.
        const char high = static_cast<char>(unit >> 8);
        const char low = static_cast<char>(unit & 0xFF);
        out.push_back(big_endian ? high : low);
        out.push_back(big_endian ? low : high);
    }
    return out;
}

TEST(EpubExtractor, DecodeContentDocument) {
    // The last character lies above U+FFFF and becomes a surrogate pair, D83D DE00, so the sample
    // also checks that pairs are joined.
    const std::u16string sample = u"<p>caf\u00E9 \U0001F600</p>";
    const std::string decoded = "<p>caf\u00E9 \U0001F600</p>";
    struct Case {
        const char* name;
        std::string bytes;
        // No value means that the bytes could not be decoded, which is different from an empty
        // string: a lone UTF-16 mark or empty input decodes to empty text.
        std::optional<std::string> expected;
    };
    // A UTF-16 mark is binding, so odd length or a broken pair fails; without one, an odd last
    // byte is dropped. The surrogate case has 2 zeros in 6 bytes, but its last unit, DC80, is
    // unpaired; DC 80 is valid UTF-8, so the bytes come back unchanged. A label helps only if it
    // is known and near the start, and undeclared bytes are not guessed. The last case decodes the
    // whole buffer, label included: "en" is 65 6E and becomes U+656E.
    const Case cases[] = {
        {"utf-16le mark", "\xFF\xFE" + utf16(sample, false), decoded},
        {"utf-16be mark", "\xFE\xFF" + utf16(sample, true), decoded},
        {"mark with odd length", "\xFF\xFE" + utf16(sample, false) + "x", std::nullopt},
        {"mark with unpaired surrogate", "\xFF\xFE" + utf16(u"a\xD800" "b", false), std::nullopt},
        {"mark with reversed pair", "\xFE\xFF" + utf16(u"\xDC00\xD800", true), std::nullopt},
        {"mark alone", "\xFF\xFE", ""},
        {"utf-16le without mark", utf16(sample, false), decoded},
        {"utf-16be without mark", utf16(sample, true), decoded},
        {"odd length without mark drops the last byte", utf16(u"<p>x</p>", false) + "!", "<p>x</p>"},
        // 30 percent zeros and not UTF-16: on to the UTF-8 step.
        {"zeros but unpaired surrogate", std::string("\0a\0b\xDC\x80", 6), std::string("\0a\0b\xDC\x80", 6)},
        {"utf-8 unchanged", "<p>\u00E9</p>", "<p>\u00E9</p>"},
        {"utf-8 mark stays", "\xEF\xBB\xBF<p/>", "\xEF\xBB\xBF<p/>"},
        {"empty", "", ""},
        {"one invalid byte", "\xFF", std::nullopt},
        {"windows-1252", "<?xml encoding=\"windows-1252\"?>\x93q\x94\x80\x81\x9F\xE9",
         "<?xml encoding=\"windows-1252\"?>\u201Cq\u201D\u20AC\u0081\u0178\u00E9"},
        {"cp1252 label", "<meta charset=cp1252>\x85", "<meta charset=cp1252>\u2026"},
        {"iso-8859-1", "<?xml encoding=\"ISO-8859-1\"?>\x93\x94\xE9",
         "<?xml encoding=\"ISO-8859-1\"?>\u0093\u0094\u00E9"},
        {"latin1 with spaces and equals", "encoding = ' latin1'\xFF", "encoding = ' latin1'\u00FF"},
        {"line feed not skipped", "encoding=\n\"latin1\"\xFF", std::nullopt},
        {"declared utf-8 but invalid", "<meta charset=\"utf-8\">\xE9", std::nullopt},
        {"unknown label", "<?xml encoding=\"koi8-r\"?>\xE9", std::nullopt},
        {"no declaration", "<p>\x93quoted\x94</p>", std::nullopt},
        {"keyword at the end", "<p>\xE9</p> encoding", std::nullopt},
        {"first keyword position wins", "charset=latin1 encoding=cp1252 \x80", "charset=latin1 encoding=cp1252 \u0080"},
        {"zero bytes left out of the head", std::string("e\0ncoding=latin1 \xE9", 18),
         std::string("e\0ncoding=latin1 \u00E9", 19)},
        {"declaration beyond the head", std::string(250, ' ') + "encoding=\"latin1\"\xE9", std::nullopt},
        {"utf-16 label on odd bytes", "<?xml encoding=\"utf-16\" ?>\xE9", std::nullopt},
        {"utf-16be label", "encoding=utf-16be \xE9\xE9",
         "\u656E\u636F\u6469\u6E67\u3D75\u7466\u2D31\u3662\u6520\uE9E9"},
    };
    // The case name is streamed because the byte strings themselves may be unprintable.
    for (const Case& c : cases) EXPECT_EQ(decode_content_document(c.bytes), c.expected) << c.name;
}

}  // namespace
}  // namespace docsift
