// extract_docx on small packages built in memory: which parts are read, how
// relationships, headers, footers and notes combine with the body, and what
// fails.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "docsift/extract.h"
#include "support/test_support.h"
#include "support/zip_builder.h"
#include "zip_formats/package/zip_entry_reader.h"

namespace docsift {
namespace {

using test::bytes_of;
using test::ZipBuilder;

// Builds small DOCX packages in memory from XML string helpers, extracts them and checks the text
// or the error that comes back. The helpers nest: paragraphs, links and notes go into parts, named
// parts go into a zip, and the zip's bytes go through extraction under chosen limits. Together the
// expectations fix the order of the result as headers, body, footers, footnotes and endnotes. They
// also separate the main document, where trouble is an error, from the other parts, where trouble
// just costs text.
constexpr std::string_view NAMESPACES =
    "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";

// Declares both namespace prefixes on the root, so fragments can use w: and r: names freely.
// Nothing is escaped or checked, and the tests on malformed parts depend on broken fragments
// passing through unchanged.
std::string part(std::string_view root, std::string_view inner) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:" + std::string(root) +
           " " + std::string(NAMESPACES) + ">" + std::string(inner) + "</w:" +
           std::string(root) + ">";
}

std::string body(std::string_view inner) {
    return part("document", "<w:body>" + std::string(inner) + "</w:body>");
}

// The text is inserted raw: a reference such as &amp; works, while a bare angle bracket would
// become markup.
std::string p(std::string_view text) { return "<w:p><w:r><w:t>" + std::string(text) + "</w:t></w:r></w:p>"; }

std::string footnote_ref(std::string_view id) {
    return "<w:r><w:footnoteReference w:id=\"" + std::string(id) + "\"/></w:r>";
}
std::string endnote_ref(std::string_view id) {
    return "<w:r><w:endnoteReference w:id=\"" + std::string(id) + "\"/></w:r>";
}
// The link carries a relationship id and no address. The address has to come from an entry with
// that id in word/_rels/document.xml.rels.
std::string link(std::string_view id, std::string_view text) {
    return "<w:hyperlink r:id=\"" + std::string(id) + "\"><w:r><w:t>" + std::string(text) +
           "</w:t></w:r></w:hyperlink>";
}

std::string rels(std::string_view relationships) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
           "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
           std::string(relationships) + "</Relationships>";
}

// The type is given by its last segment, such as header, and gets the office prefix here. The
// extra text lands inside the tag directly after the Target attribute, so it must begin with a
// blank.
std::string rel(std::string_view id, std::string_view type, std::string_view target,
                std::string_view extra = {}) {
    return "<Relationship Id=\"" + std::string(id) +
           "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/" +
           std::string(type) + "\" Target=\"" + std::string(target) + "\"" + std::string(extra) +
           "/>";
}

// <w:footnote w:id="id"> with one paragraph per text.
std::string note(std::string_view kind, std::string_view id, const std::vector<std::string>& texts,
                 std::string_view type = {}) {
    std::string xml = "<w:" + std::string(kind) + " w:id=\"" + std::string(id) + "\"";
    // Without a type the attribute is left out altogether, which is the form of an ordinary note;
    // an explicit type is what marks the separators.
    if (!type.empty()) xml += " w:type=\"" + std::string(type) + "\"";
    xml += ">";
    // An empty string still makes a paragraph, so a list holding one empty string differs from an
    // element with no content. The Notes test expects different results for the two.
    for (const std::string& text : texts) xml += p(text);
    xml += "</w:" + std::string(kind) + ">";
    return xml;
}

std::string footnotes(std::string_view notes) { return part("footnotes", notes); }
std::string endnotes(std::string_view notes) { return part("endnotes", notes); }

// The separator notes Word writes at the top of every notes part.
std::string word_separators(std::string_view kind) {
    // The ids -1 and 0 can be referenced like others, but the Notes test expects no definition for
    // them because of these types.
    return note(kind, "-1", {""}, "separator") + note(kind, "0", {""}, "continuationSeparator");
}

using Parts = std::vector<std::pair<std::string, std::string>>;

std::string package(const Parts& parts) {
    ZipBuilder zip;
    // A bare stub that declares no content types, so extraction has to find its parts by entry
    // name and by relationship.
    zip.add("[Content_Types].xml", "<Types/>");
    // Entries keep the order given. The tests put the document before or after its relationships
    // and headers, and the order of the extracted text does not follow it.
    for (const auto& [name, data] : parts) zip.add(name, data);
    return zip.build();
}

ExtractResult extract(const std::string& pkg, const ExtractLimits& limits = ExtractLimits::defaults()) {
    return extract_docx(bytes_of(pkg), limits);
}

std::string text_of(const Parts& parts, const ExtractLimits& limits = ExtractLimits::defaults()) {
    const ExtractResult result = extract(package(parts), limits);
    // EXPECT is used because ASSERT needs a function returning void. The error is read only when
    // the check fails, and the fallback text below gives the caller something to compare even
    // then.
    EXPECT_TRUE(result.has_value()) << result.error().message;
    return result.value_or("<failed>");
}

// "l7" for ("l", 7), without the temporaries that trip g++ 12's -Wrestrict.
std::string numbered(std::string_view prefix, int i) {
    std::string s(prefix);
    s += std::to_string(i);
    return s;
}

ExtractLimits output_cap(std::uint64_t bytes) {
    // Starts from a default-constructed value and not from defaults(), so the output cap is the
    // one limit this helper sets.
    ExtractLimits limits;
    limits.max_output_bytes = bytes;
    return limits;
}

TEST(DocxExtractor, ExampleDocument) {
    const std::string document = body(
        "<w:p><w:pPr><w:pStyle w:val=\"Heading1\"/></w:pPr><w:r><w:t>Title</w:t></w:r></w:p>"
        "<w:p><w:r><w:t xml:space=\"preserve\">Hello </w:t></w:r>"
        "<w:r><w:rPr><w:b/></w:rPr><w:t>world</w:t></w:r>" +
        footnote_ref("1") +
        "</w:p>"
        "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>A</w:t></w:r></w:p></w:tc>"
        "<w:tc><w:p><w:r><w:t>B</w:t></w:r></w:p></w:tc></w:tr>"
        "<w:tr><w:tc><w:p><w:r><w:t>1</w:t></w:r></w:p></w:tc>"
        "<w:tc><w:p><w:r><w:t>2</w:t></w:r></w:p></w:tc></w:tr></w:tbl>"
        "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"1\"/></w:numPr></w:pPr>"
        "<w:r><w:t>item</w:t></w:r></w:p>");
    // The walker's own test of this content shows three line feeds in front of the table and a
    // blank line at the end. Here the table follows after two line feeds, and the single blank
    // line after the list item leads to the notes.
    EXPECT_EQ(text_of({{"word/document.xml", document},
                       {"word/footnotes.xml",
                        footnotes(word_separators("footnote") + note("footnote", "1", {"Note"}))}}),
              "# Title\n\nHello **world**[^1]\n\n| A | B |\n| --- | --- |\n| 1 | 2 |\n\n- item\n\n"
              "[^1]: Note");
}

TEST(DocxExtractor, UnreadableMainDocumentFailsWithTheReadersError) {
    const ExtractLimits limits = ExtractLimits::defaults();
    const std::vector<std::pair<std::string, std::string>> cases = {
        // The package relationships name another main part; only
        // word/document.xml is ever read.
        {"no document.xml beside the other parts",
         package({{"_rels/.rels", rels(rel("rId1", "officeDocument", "/word/document2.xml"))},
                  {"word/_rels/document.xml.rels", rels("")},
                  {"word/footnotes.xml", footnotes("")},
                  {"word/document2.xml", body(p("x"))}})},
        {"document.xml not UTF-8", package({{"word/document.xml", "<w:document>\xC3(</w:document>"}})},
        {"not a zip", "%PDF-1.7 not a package"},
        {"empty input", ""},
    };
    for (const auto& [name, pkg] : cases) {
        // The expected message comes from the entry reader itself, so the test demands that its
        // error passes through unaltered without pinning the wording.
        const auto expected = read_entry_text(bytes_of(pkg), "word/document.xml", limits);
        ASSERT_FALSE(expected.has_value()) << name;
        const ExtractResult result = extract(pkg, limits);
        ASSERT_FALSE(result.has_value()) << name;
        EXPECT_EQ(result.error().message, expected.error().message) << name;
    }

    // Over the per-entry cap: the zip reader's cap message.
    ExtractLimits small = limits;
    // Ten bytes are fewer than the XML declaration alone takes, so the main document is certain to
    // exceed the entry cap.
    small.max_entry_bytes = 10;
    const std::string pkg = package({{"word/document.xml", body(p("x"))}});
    const ExtractResult result = extract(pkg, small);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message,
              read_entry_text(bytes_of(pkg), "word/document.xml", small).error().message);
    // The comparison above would also hold if both calls failed for some other shared reason; this
    // makes sure the cap was the cause.
    EXPECT_NE(result.error().message.find("decompression cap"), std::string::npos);
}

TEST(DocxExtractor, MalformedBodyFailsWithTheXmlError) {
    // The end tag of the run arrives while w:t is still open. The letter a was read before that
    // point, yet a broken main document gives an error and no partial text.
    const ExtractResult result =
        extract(package({{"word/document.xml", body("<w:p><w:r><w:t>a</w:r></w:p>")}}));
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().message.starts_with("docx: xml error at ")) << result.error().message;
    // The message has to stay on one line.
    EXPECT_EQ(result.error().message.find('\n'), std::string::npos);
}

TEST(DocxExtractor, Hyperlinks) {
    // Four paragraphs with one link each, so the result shows for every id separately whether it
    // was resolved.
    const std::string document =
        body("<w:p>" + link("rId1", "one") + "</w:p><w:p>" + link("rId2", "two") + "</w:p><w:p>" +
             link("rId3", "three") + "</w:p><w:p>" + link("rId4", "four") + "</w:p>");
    EXPECT_EQ(text_of({{"word/document.xml", document}}), "one\n\ntwo\n\nthree\n\nfour")
        << "without relationships links are plain text";

    // rId1 is defined twice and the later address wins. rId2 exists but is an image, so its link
    // stays plain. rId3 keeps its blank and dot segments, so hyperlink targets are not normalised.
    // rId4 shows that namespace prefixes on the element and on its Id attribute make no
    // difference.
    const std::string relationships = rels(
        rel("rId1", "hyperlink", "http://first/") +
        rel("rId1", "hyperlink", "http://later/", " TargetMode=\"External\"") +
        rel("rId2", "image", "media/image1.png") +
        rel("rId3", "hyperlink", "../a b/./c#frag") +
        "<r:Relationship xmlns:r=\"x\" r:Id=\"rId4\" Type=\"t/hyperlink\" Target=\"http://four/\"/>");
    EXPECT_EQ(text_of({{"word/document.xml", document},
                       {"word/_rels/document.xml.rels", relationships}}),
              "[one](http://later/)\n\ntwo\n\n[three](../a b/./c#frag)\n\n[four](http://four/)");

    // A parse error ends the relationship passes with what they have.
    const std::string broken = rels(rel("rId1", "hyperlink", "http://kept/") + "</x>" +
                                    rel("rId3", "hyperlink", "http://lost/"));
    // rId2 and rId4 have no entry in this version of the part. rId3 has one, but it stands behind
    // the stray end tag, so its link comes out as plain as theirs.
    EXPECT_EQ(text_of({{"word/document.xml", document}, {"word/_rels/document.xml.rels", broken}}),
              "[one](http://kept/)\n\ntwo\n\nthree\n\nfour");
}

TEST(DocxExtractor, RelationshipTypesAreMatchedByTheirLastSegment) {
    // Type must end with "/hyperlink", "/header" or "/footer", exactly and
    // case-sensitively; an absent Type or Target makes the relationship
    // unusable.
    const std::string relationships = rels(
        "<Relationship Id=\"a\" Type=\"hyperlink\" Target=\"http://a/\"/>"
        "<Relationship Id=\"b\" Type=\"x/Hyperlink\" Target=\"http://b/\"/>"
        "<Relationship Id=\"c\" Target=\"http://c/\"/>"
        "<Relationship Id=\"d\" Type=\"x/hyperlink\"/>"
        "<Relationship Id=\"e\" Type=\"x/hyperlink\" Target=\"http://e/\"/>"
        "<Relationship Id=\"h1\" Target=\"h1.xml\"/>"
        "<Relationship Id=\"h2\" Type=\"x/headers\" Target=\"h2.xml\"/>"
        "<Relationship Id=\"h3\" Type=\"header\" Target=\"h3.xml\"/>"
        "<Relationship Id=\"h4\" Type=\"x/header\"/>"
        "<Relationship Id=\"h5\" Type=\"x/footer\" Target=\"h5.xml\"/>"
        "<Relationship Id=\"h6\" Type=\"x/header\" Target=\"h6.xml\"/>");
    Parts parts = {
        {"word/_rels/document.xml.rels", relationships},
        {"word/document.xml", body("<w:p>" + link("a", "A") + link("b", "B") + link("c", "C") +
                                   link("d", "D") + link("e", "E") + "</w:p>")},
    };
    // A part is created for all six ids, so an absent text cannot be blamed on an absent entry. Of
    // the six, h6 alone has both a target and a type ending in /header, and h5 alone is a footer.
    for (int i = 1; i <= 6; ++i) {
        parts.emplace_back(numbered("word/h", i) + ".xml", part("hdr", p(numbered("part", i))));
    }
    // The link texts A to D run together because they share a paragraph and lost their addresses;
    // e meets both conditions and becomes a link.
    EXPECT_EQ(text_of(parts), "part6\n\nABCD[E](http://e/)\n\npart5");
}

TEST(DocxExtractor, HeadersAndFootersSurroundTheBody) {
    // The footer is listed first and still comes out last, while the headers keep their listed
    // order. Targets are written from the package root, relative to word/, and with dot segments,
    // and all three forms must reach a part in word/. The target header9.xml does not exist and is
    // passed over without an error.
    const std::string relationships = rels(
        rel("rIdF", "footer", "/word/footer1.xml") + rel("rIdH1", "header", "header1.xml") +
        rel("rIdL", "hyperlink", "http://x/") + rel("rIdH2", "header", "../word/./header2.xml") +
        rel("rIdMissing", "header", "header9.xml"));
    const std::string document = body("<w:p><w:r><w:t>body</w:t></w:r>" + footnote_ref("2") +
                                      "</w:p>");
    // rIdL has an address in the document's relationships, yet head and foot are expected as plain
    // text: links in headers and footers must not be resolved through the body's link map.
    const std::string header1 = part("hdr", "<w:p>" + link("rIdL", "head") + footnote_ref("1") +
                                                "</w:p>");
    const std::string header2 = part("hdr", p("second"));
    const std::string footer = part("ftr", "<w:p>" + link("rIdL", "foot") + footnote_ref("3") +
                                               "</w:p>");
    const std::string notes = footnotes(note("footnote", "1", {"n1"}) +
                                        note("footnote", "2", {"n2"}) +
                                        note("footnote", "3", {"n3"}));
    // Header, body and footer share one notes section. Their references are made in the order 1,
    // 2, 3, and the definitions follow after the last footer.
    EXPECT_EQ(text_of({{"word/document.xml", document},
                       {"word/_rels/document.xml.rels", relationships},
                       {"word/header1.xml", header1},
                       {"word/header2.xml", header2},
                       {"word/footer1.xml", footer},
                       {"word/footnotes.xml", notes}}),
              "head[^1]\n\nsecond\n\nbody[^2]\n\nfoot[^3]\n\n[^1]: n1\n[^2]: n2\n[^3]: n3");
}

TEST(DocxExtractor, FailedHeaderOrFooterIsCutBackOut) {
    const std::string relationships =
        rels(rel("h1", "header", "header1.xml") + rel("h2", "header", "header2.xml") +
             rel("f1", "footer", "footer1.xml") + rel("f2", "footer", "footer2.xml"));
    // header1 breaks at a stray end tag after it has already produced text and a reference, and
    // footer1 breaks with a table cell still open. A good part follows each of them, which shows
    // that walking goes on and that no open table or paragraph leaks into the next part.
    const Parts parts = {
        {"word/_rels/document.xml.rels", relationships},
        {"word/header1.xml", part("hdr", "<w:p><w:r><w:t>bad</w:t></w:r>" + footnote_ref("1") +
                                             "</w:r></w:p>")},
        {"word/header2.xml", part("hdr", p("good head"))},
        {"word/document.xml", body("<w:p><w:r><w:t>body</w:t></w:r>" + footnote_ref("2") + "</w:p>")},
        {"word/footer1.xml", part("ftr", "<w:tbl><w:tr><w:tc>" + p("bad foot") + "</w:tr>")},
        {"word/footer2.xml", part("ftr", p("good foot"))},
        {"word/footnotes.xml",
         footnotes(note("footnote", "1", {"one"}) + note("footnote", "2", {"two"}))},
    };
    // Note 1 exists in the footnotes part but is not listed, because the reference made by header1
    // was taken back together with its text.
    EXPECT_EQ(text_of(parts), "good head\n\nbody[^2]\n\ngood foot\n\n[^2]: two");
}

TEST(DocxExtractor, Notes) {
    // Footnote 1 is referenced twice in a row on purpose. Each reference leaves a marker and,
    // where the note has a definition, a line in the notes section, so that line is repeated.
    const std::string document = body(
        "<w:p><w:r><w:t>a</w:t></w:r>" + footnote_ref("1") + footnote_ref("1") + footnote_ref("0") +
        footnote_ref("-1") + footnote_ref("5") + footnote_ref("6") + footnote_ref("7") +
        footnote_ref("8") + footnote_ref("9") + footnote_ref("10") + endnote_ref("2") + "</w:p>");
    // Paragraphs of note 1 are joined by a blank. Note 5 is dropped for its separator type, while
    // the type normal keeps note 9. Of the two notes with id 7 the later wins. Note 8 holds an
    // empty paragraph and gives an empty definition, but the self-closing note 10 gives none.
    const std::string notes = footnotes(
        word_separators("footnote") +
        note("footnote", "1", {"first", "second"}) +
        note("footnote", "5", {"sep"}, "separator") +
        // Run formatting, tabs, breaks and text outside t leave no trace;
        // references resolve.
        "<w:footnote w:id=\"6\"><w:p><w:r><w:rPr><w:b/></w:rPr><w:t>x</w:t><w:tab/><w:br/>"
        "<w:t>y&amp;z</w:t>loose</w:r></w:p><w:p></w:p><w:p><w:r><w:t>  end  </w:t></w:r></w:p>"
        "</w:footnote>" +
        note("footnote", "7", {"old"}) + note("footnote", "7", {"new"}) +
        note("footnote", "8", {""}) + note("footnote", "9", {"normal"}, "normal") +
        "<w:footnote w:id=\"10\"/>");
    const std::string notes_of_the_end = endnotes(word_separators("endnote") +
                                                  note("endnote", "2", {"x"}));
    // Four blanks stand between xy&z and end: one for each of the two paragraph ends passed, and
    // two from the text itself. The blanks at the end of the note are trimmed away.
    EXPECT_EQ(text_of({{"word/document.xml", document},
                       {"word/footnotes.xml", notes},
                       {"word/endnotes.xml", notes_of_the_end}}),
              "a[^1][^1][^0][^-1][^5][^6][^7][^8][^9][^10][^e2]\n\n"
              "[^1]: first second\n[^1]: first second\n[^6]: xy&z    end\n[^7]: new\n[^8]: \n"
              "[^9]: normal\n\n[^e2]: x");
}

TEST(DocxExtractor, NotesWithoutTheirPartOrReferences) {
    const std::string document = body("<w:p><w:r><w:t>a</w:t></w:r>" + footnote_ref("1") + "</w:p>");
    EXPECT_EQ(text_of({{"word/document.xml", document}}), "a[^1]")
        << "markers stay, nothing is appended";
    // A note that nothing refers to is not listed, so the notes part alone adds no section.
    EXPECT_EQ(text_of({{"word/document.xml", body(p("plain"))},
                       {"word/footnotes.xml", footnotes(note("footnote", "1", {"n"}))}}),
              "plain");
    // Notes are only text: a footnote part's own references and links add nothing.
    const std::string nested = footnotes(
        "<w:footnote w:id=\"1\"><w:p><w:r><w:footnoteRef/></w:r><w:hyperlink r:id=\"h\">"
        "<w:r><w:t>site</w:t></w:r></w:hyperlink></w:p></w:footnote>");
    EXPECT_EQ(text_of({{"word/document.xml", document}, {"word/footnotes.xml", nested}}),
              "a[^1]\n\n[^1]: site");
}

TEST(DocxExtractor, MalformedNotesPartKeepsTheNotesBeforeTheError) {
    const std::string document =
        body("<w:p><w:r><w:t>a</w:t></w:r>" + footnote_ref("1") + footnote_ref("2") + "</w:p>");
    // The paragraph's end tag arrives while the run and its text are open, so the parse fails
    // inside note 2. Note 1 was already closed and is kept; note 2 never ended, so its text is
    // dropped while its marker stays in the body.
    const std::string notes = part("footnotes", note("footnote", "1", {"kept"}) +
                                                    "<w:footnote w:id=\"2\"><w:p><w:r><w:t>lost" +
                                                    "</w:p></w:footnote>");
    EXPECT_EQ(text_of({{"word/document.xml", document}, {"word/footnotes.xml", notes}}),
              "a[^1][^2]\n\n[^1]: kept");
}

TEST(DocxExtractor, OptionalPartsOverTheEntryCapAreLeftOut) {
    const std::string big_note(4000, 'n');
    ExtractLimits limits = ExtractLimits::defaults();
    // The note text alone is four times this cap, while the main document stays well below it.
    // That difference matters: a main document over the cap would fail the whole extraction.
    limits.max_entry_bytes = 1000;
    const std::string document = body("<w:p><w:r><w:t>a</w:t></w:r>" + footnote_ref("1") + "</w:p>");
    EXPECT_EQ(text_of({{"word/document.xml", document},
                       {"word/footnotes.xml", footnotes(note("footnote", "1", {big_note}))}},
                      limits),
              "a[^1]");
}

TEST(DocxExtractor, LongBodyFailsTheCap) {
    std::string paragraphs;
    // Each paragraph gives ten characters and two line feeds, so the full text would be 2400 bytes
    // against a cap of 500. For the body, passing the cap is an error and not a cut.
    for (int i = 0; i < 200; ++i) paragraphs += p("0123456789");
    const ExtractResult result =
        extract(package({{"word/document.xml", body(paragraphs)}}), output_cap(500));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "docx: extracted text exceeds size cap");
}

TEST(DocxExtractor, LongHeaderIsDroppedAndStopsTheHeaderList) {
    std::string long_text;
    // Twenty paragraphs of twelve bytes make 240 bytes, well over the cap of 100 used below.
    for (int i = 0; i < 20; ++i) long_text += p("0123456789");
    const Parts parts = {
        {"word/_rels/document.xml.rels",
         rels(rel("h1", "header", "header1.xml") + rel("h2", "header", "header2.xml") +
              rel("f1", "footer", "footer1.xml") + rel("f2", "footer", "footer2.xml") +
              rel("f3", "footer", "footer3.xml"))},
        {"word/header1.xml", part("hdr", long_text)},
        {"word/header2.xml", part("hdr", p("h2"))},
        {"word/document.xml", body(p("body"))},
        {"word/footer1.xml", part("ftr", p("f1"))},
        {"word/footer2.xml", part("ftr", long_text)},
        {"word/footer3.xml", part("ftr", p("f3"))},
    };
    // header1 passes the cap and is removed, and header2 is not tried although it would fit. The
    // body then starts from empty output. The footers act alike: f1 fits and stays, footer2 is
    // removed, and footer3 is not reached.
    EXPECT_EQ(text_of(parts, output_cap(100)), "body\n\nf1");
    std::string long_plain;
    for (int i = 0; i < 20; ++i) long_plain += "0123456789\n\n";
    // The same package under the default limits yields every part, so the losses above come from
    // the cap alone.
    EXPECT_EQ(text_of(parts), long_plain + "h2\n\nbody\n\nf1\n\n" + long_plain + "f3");
}

TEST(DocxExtractor, LongNotesAreCutShortSilently) {
    // Parsing stops once the collected note text and the open note's buffer
    // pass the cap: nine ten-byte notes make 90 bytes, and the tenth passes
    // 100 with the space its paragraph end adds, before the note ends.
    std::string notes;
    for (int i = 1; i <= 20; ++i) notes += note("footnote", std::to_string(i), {"aaaaaaaaaa"});
    const std::string document =
        body("<w:p><w:r><w:t>x</w:t></w:r>" + footnote_ref("9") + footnote_ref("10") + "</w:p>");
    // Notes 9 and 10 lie on either side of the cut. The lost note leaves its marker in the body,
    // and the extraction still succeeds.
    EXPECT_EQ(text_of({{"word/document.xml", document}, {"word/footnotes.xml", footnotes(notes)}},
                      output_cap(100)),
              "x[^9][^10]\n\n[^9]: aaaaaaaaaa");

    // The notes section checks the cap before each line, so the text may end
    // one line past it.
    std::string refs;
    std::string five;
    // Five notes of ten bytes, with one blank for the paragraph being closed, stay below the cap
    // of 60 used here. All five are therefore collected, and the cut comes from the listing and
    // not from the parse.
    for (int i = 1; i <= 5; ++i) {
        refs += footnote_ref(std::to_string(i));
        five += note("footnote", std::to_string(i), {"bbbbbbbbbb"});
    }
    const std::string listed = body("<w:p><w:r><w:t>x</w:t></w:r>" + refs + "</w:p>");
    // 23 bytes of body, "\n\n", then 17 bytes per line: 42, 59, 76 > 60.
    EXPECT_EQ(text_of({{"word/document.xml", listed}, {"word/footnotes.xml", footnotes(five)}},
                      output_cap(60)),
              "x[^1][^2][^3][^4][^5]\n\n[^1]: bbbbbbbbbb\n[^2]: bbbbbbbbbb\n[^3]: bbbbbbbbbb");
}

TEST(DocxExtractor, RelationshipAndNoteBounds) {
    // 10001 hyperlink relationships: the first 10000 are kept.
    std::string links;
    for (int i = 1; i <= 10001; ++i) {
        // Address u followed by the same number as the id lets the final check prove that l10000
        // got its own target.
        links += rel(numbered("l", i), "hyperlink", numbered("u", i));
    }
    // 101 headers and one footer: 100 headers are walked, the footer too.
    std::string parts_rels;
    Parts parts;
    for (int i = 1; i <= 101; ++i) {
        // The longest name, header101.xml, takes 14 of the 32 bytes with its terminator.
        char name[32];
        std::snprintf(name, sizeof name, "header%03d.xml", i);
        parts_rels += rel(numbered("h", i), "header", name);
        // The full stop keeps the later searches exact: h10. does not occur in h100., whereas h10
        // would.
        parts.emplace_back(std::string("word/") + name,
                           part("hdr", p(numbered("h", i) + ".")));
    }
    parts_rels += rel("f", "footer", "footer.xml");
    parts.emplace_back("word/footer.xml", part("ftr", p("foot")));
    // 10001 footnotes: the first 10000 are kept.
    std::string notes;
    for (int i = 1; i <= 10001; ++i) notes += note("footnote", std::to_string(i), {"n"});

    // The header and footer entries stand behind all 10001 hyperlinks and must still be found, so
    // the bound on links must not end the reading of the other kinds.
    parts.emplace_back("word/_rels/document.xml.rels", rels(links + parts_rels));
    parts.emplace_back("word/footnotes.xml", footnotes(notes));
    parts.emplace_back("word/document.xml",
                       body("<w:p>" + link("l10000", "a") + link("l10001", "b") +
                            footnote_ref("10000") + footnote_ref("10001") + "</w:p>"));
    const std::string text = text_of(parts);
    // One search string runs from the last kept header to the first definition, so it also shows
    // that nothing stands between them. The link l10001 is past its bound and leaves a plain b.
    EXPECT_NE(text.find("h100.\n\n[a](u10000)b[^10000][^10001]\n\nfoot\n\n[^10000]: n"),
              std::string::npos);
    EXPECT_EQ(text.find("h101."), std::string::npos);
    // The colon tells a definition from the marker, which stays in the body even though its note
    // was not kept.
    EXPECT_EQ(text.find("[^10001]: "), std::string::npos);
}

}  // namespace
}  // namespace docsift
