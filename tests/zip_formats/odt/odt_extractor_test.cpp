// extract_odt on small packages built in memory: the body, the element
// table, footnotes, tables, the early end, the messages and the cap over
// every buffer.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "docsift/extract.h"
#include "support/test_support.h"
#include "support/zip_builder.h"
#include "zip_formats/xml/xml_reader.h"

namespace docsift {
namespace {

using test::bytes_of;
using test::ZipBuilder;

// Checks the text extracted from ODT packages that are built in memory. Small helpers nest into
// one another to write the XML of paragraphs, lists, tables, links and footnotes; content wraps
// the result in a document, odt packs it into a zip, and extract runs extract_odt on the bytes.
// Most tests go through text_of, which expects success, while those about size caps use error_of,
// which expects failure. Expected strings are the finished text, so blank lines at the ends are
// already gone.
constexpr std::string_view NAMESPACES =
    "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
    "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
    "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
    "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
    "xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\" "
    "xmlns:form=\"urn:oasis:names:tc:opendocument:xmlns:form:1.0\" "
    "xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
    "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"";

// A content part whose office:text holds `body`, after the parts that come
// before the body in real documents.
std::string content(std::string_view body) {
    // The font and style declarations give the walk elements to pass before office:text. They
    // carry names in attributes but no text, so nothing from them may show up in a result.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document-content " +
           std::string(NAMESPACES) +
           " office:version=\"1.3\"><office:font-face-decls><style:font-face style:name=\"Liberation "
           "Serif\"/></office:font-face-decls><office:automatic-styles><style:style "
           "style:name=\"P1\" style:family=\"paragraph\"/></office:automatic-styles><office:body>"
           "<office:text>" +
           std::string(body) + "</office:text></office:body></office:document-content>";
}

std::string p(std::string_view inner) { return "<text:p>" + std::string(inner) + "</text:p>"; }

std::string h(std::string_view attributes, std::string_view inner) {
    // The attributes are pasted directly behind the tag name, so a non-empty argument has to begin
    // with a space.
    return "<text:h" + std::string(attributes) + ">" + std::string(inner) + "</text:h>";
}

std::string link(std::string_view href, std::string_view inner) {
    return "<text:a xlink:type=\"simple\" xlink:href=\"" + std::string(href) + "\">" +
           std::string(inner) + "</text:a>";
}

// A footnote whose citation label is `label` and whose body is `body`.
std::string footnote(std::string_view body, std::string_view label = "1",
                     std::string_view note_class = "footnote") {
    // The label and the body are separate elements. For a footnote the label is left out of the
    // text, and for an endnote it appears, so tests can choose a label that would be noticed.
    return "<text:note text:id=\"ftn\" text:note-class=\"" + std::string(note_class) +
           "\"><text:note-citation>" + std::string(label) + "</text:note-citation><text:note-body>" +
           std::string(body) + "</text:note-body></text:note>";
}

std::string list_item(std::string_view inner) {
    return "<text:list-item>" + std::string(inner) + "</text:list-item>";
}
std::string list(std::string_view items) { return "<text:list>" + std::string(items) + "</text:list>"; }

std::string cell(std::string_view inner) {
    return "<table:table-cell office:value-type=\"string\">" + std::string(inner) + "</table:table-cell>";
}
std::string row(std::string_view cells) {
    return "<table:table-row>" + std::string(cells) + "</table:table-row>";
}
std::string table(std::string_view rows) {
    // The column element announces two columns whatever the rows contain. The expected tables
    // follow the actual cells, so this count must have no effect on the output.
    return "<table:table table:name=\"T\"><table:table-column table:number-columns-repeated=\"2\"/>" +
           std::string(rows) + "</table:table>";
}

// styles.xml holds a complete document with its own paragraph. Since the tests compare whole
// texts, "page header text" would break them if that part were ever read as content.
std::string odt(std::string_view content_xml) {
    return ZipBuilder()
        .add("mimetype", "application/vnd.oasis.opendocument.text", ZipBuilder::Method::Stored)
        .add("content.xml", content_xml)
        .add("styles.xml", content(p("page header text")))
        .add("META-INF/manifest.xml", "<manifest:manifest/>")
        .build();
}

ExtractResult extract(std::string_view content_xml, const ExtractLimits& limits = ExtractLimits::defaults()) {
    return extract_odt(bytes_of(odt(content_xml)), limits);
}

std::string text_of(std::string_view body, const ExtractLimits& limits = ExtractLimits::defaults()) {
    const ExtractResult result = extract(content(body), limits);
    EXPECT_TRUE(result.has_value()) << result.error().message;
    // A failure has already been reported by the line above. The placeholder lets the caller's
    // comparison go on without reading a value that is not there.
    return result.value_or("<failed>");
}

ExtractLimits output_cap(std::uint64_t bytes) {
    ExtractLimits limits = ExtractLimits::defaults();
    limits.max_output_bytes = bytes;
    return limits;
}

struct Case {
    const char* name;
    std::string body;
    const char* expected;  // after finalize_text
};

// EXPECT_EQ keeps going after a mismatch, so one run shows all the failing rows of a table by
// name.
void expect_cases(std::initializer_list<Case> cases) {
    for (const Case& c : cases) EXPECT_EQ(text_of(c.body), c.expected) << c.name;
}

TEST(OdtExtractor, HeadingLinkFootnoteAndNestedList) {
    const std::string body =
        h(" text:outline-level=\"2\"", "Intro") +
        p("See " + link("#intro", "site") + footnote(p("Note"))) +
        list(list_item(p("one") + list(list_item(p("two")))));
    // The heading takes two marks from its level. The footnote leaves "[^1]" where it stood, and
    // its body moves behind the last list item. The inner item is at depth two and is indented by
    // two spaces.
    EXPECT_EQ(text_of(body), "## Intro\n\nSee [site](#intro)[^1]\n\n- one\n\n  - two\n\n[^1]: Note");
}

TEST(OdtExtractor, HeadingLevels) {
    struct Level {
        const char* attribute;
        const char* marks;
    };
    // A missing or unreadable level, and 0, count as 1, while levels above 6 are cut to 6. The two
    // long numbers fall on different sides of this: 18446744073709551615 is the largest unsigned
    // 64-bit value, so it is read and cut to 6, whereas twenty nines do not fit and fall back to
    // 1. A plus sign and leading zeros are accepted, a leading space is not.
    const Level levels[] = {
        {"", "# "},
        {" text:outline-level=\"0\"", "# "},
        {" text:outline-level=\"abc\"", "# "},
        {" text:outline-level=\"\"", "# "},
        {" text:outline-level=\"+\"", "# "},
        {" text:outline-level=\"-1\"", "# "},
        {" text:outline-level=\" 3\"", "# "},
        {" text:outline-level=\"99999999999999999999\"", "# "},  // overflows
        {" text:outline-level=\"3\"", "### "},
        {" text:outline-level=\"+3\"", "### "},
        {" text:outline-level=\"003\"", "### "},
        {" text:outline-level=\"9\"", "###### "},
        {" text:outline-level=\"18446744073709551615\"", "###### "},
    };
    for (const Level& level : levels) {
        // The second paragraph shows that the marks belong to the heading alone and do not run on
        // into the text after it.
        EXPECT_EQ(text_of(h(level.attribute, "T") + p("x")), std::string(level.marks) + "T\n\nx")
            << level.attribute;
    }
}

TEST(OdtExtractor, ListsAndParagraphs) {
    // The indent is two spaces for each level above the first, so depth three gives four. The mark
    // goes before each paragraph of an item, not once per item. Inside a heading, a cell or a
    // footnote no list mark is written. Unlike the self-closing form, an empty paragraph with an
    // end tag does end a paragraph, yet the finished text shows a single blank line between "a"
    // and "b".
    expect_cases({
        {"depth three", p("x") + list(list_item(list(list_item(list(list_item(p("deep"))))))),
         "x\n\n    - deep"},
        {"every paragraph of an item", list(list_item(p("a") + p("b"))), "- a\n\n- b"},
        {"heading in a list has only its marks",
         list(list_item(h(" text:outline-level=\"1\"", "H"))), "# H"},
        {"list in a table cell gets no mark", table(row(cell(list(list_item(p("item")))))),
         "| item |\n| --- |"},
        {"list in a footnote gets no mark", p("x" + footnote(list(list_item(p("item"))))),
         "x[^1]\n\n[^1]: item"},
        {"after the list no mark", list(list_item(p("in"))) + p("out"), "- in\n\nout"},
        {"empty paragraphs write nothing", "<text:p/><text:h/>" + p("x"), "x"},
        {"paragraph without text ends a paragraph", p("a") + p("") + p("") + p("b"), "a\n\nb"},
        {"spans and other elements pass text",
         p("<text:span text:style-name=\"T1\">styled</text:span> <text:bookmark text:name=\"b\"/>end"),
         "styled end"},
        {"references", p("&lt;a&gt; &amp; &#x263A; &nbsp; &bogus;"), "<a> & \u263A"},
        {"cdata and comments ignored", p("<![CDATA[hidden]]><!-- c -->shown"), "shown"},
        {"line ends kept", p("a\r\nb"), "a\r\nb"},
    });
}

TEST(OdtExtractor, SpacesTabsAndLineBreaks) {
    // A count of 0 gives no space, but a negative, unreadable or missing count gives one. A tab
    // turns into a space in a cell and stays a tab in a footnote, while a line break becomes a
    // space in both, because rows and notes take one line each. The tab acts in its self-closing
    // form alone; text:s works in both forms.
    expect_cases({
        {"c 3", p("a<text:s text:c=\"3\"/>b"), "a   b"},
        {"c 0", p("a<text:s text:c=\"0\"/>b"), "ab"},
        {"c -2", p("a<text:s text:c=\"-2\"/>b"), "a b"},
        {"c x", p("a<text:s text:c=\"x\"/>b"), "a b"},
        {"c absent", p("a<text:s/>b"), "a b"},
        {"start form", p("a<text:s text:c=\"2\"></text:s>b"), "a  b"},
        {"tab", p("a<text:tab/>b"), "a\tb"},
        {"tab in a cell", table(row(cell(p("a<text:tab/>b")))), "| a b |\n| --- |"},
        {"tab in a footnote", p("x" + footnote(p("a<text:tab/>b"))), "x[^1]\n\n[^1]: a\tb"},
        {"tab as start element does nothing", p("a<text:tab></text:tab>b"), "ab"},
        {"line break", p("a<text:line-break/>b"), "a\nb"},
        {"line break in a cell", table(row(cell(p("a<text:line-break/>b")))), "| a b |\n| --- |"},
        {"line break in a footnote", p("x" + footnote(p("a<text:line-break/>b"))), "x[^1]\n\n[^1]: a b"},
    });
    const std::string text = text_of(p("a<text:s text:c=\"5000\"/>b"));
    // The count is limited to 1000 for one element, so a few bytes of XML cannot ask for an
    // enormous run of spaces.
    EXPECT_EQ(text, "a" + std::string(1000, ' ') + "b");
}

TEST(OdtExtractor, Tables) {
    // Self-closing cells add no column, so "a" and "b" end up next to each other, and a repeat
    // count still gives one cell. In the nested case the inner rows are not written as rows: their
    // texts join the enclosing cell, and the paragraph ends between them become the spaces in "out
    // in1 in2". An empty first row does not use up the separator, which follows the first row that
    // has cells.
    expect_cases({
        {"header row and separator",
         table(row(cell(p("Name")) + cell(p("Value"))) + row(cell(p("a|b")) + cell(p("1")) + cell(p("x")))),
         "| Name | Value |\n| --- | --- |\n| a\u2502b | 1 | x |"},
        {"paragraphs joined in a cell", table(row(cell(p("first") + p("second")))),
         "| first second |\n| --- |"},
        {"self-closing cell is not a cell",
         table(row(cell(p("a")) + "<table:table-cell/><table:covered-table-cell/>" + cell(p("b")))),
         "| a | b |\n| --- | --- |"},
        {"repeat counts not expanded",
         table(row("<table:table-cell table:number-columns-repeated=\"3\"><text:p>r</text:p>"
                   "</table:table-cell>")),
         "| r |\n| --- |"},
        {"nested table text goes to the enclosing cell",
         table(row(cell(p("out") + table(row(cell(p("in1")) + cell(p("in2"))))) + cell(p("z")))),
         "| out in1 in2 | z |\n| --- | --- |"},
        {"empty rows write nothing", table(row("") + row(cell(p("x")))), "| x |\n| --- |"},
        {"text around a table", p("before") + table(row(cell(p("x")))) + p("after"),
         "before\n\n| x |\n| --- |\n\nafter"},
        {"link in a cell", table(row(cell(p(link("http://e.org", "e"))))), "| [e](http://e.org) |\n| --- |"},
        {"footnote in a cell", table(row(cell(p("c" + footnote(p("n")))))), "| c[^1] |\n| --- |\n\n[^1]: n"},
    });
}

TEST(OdtExtractor, RowOfMoreThan10000CellsKeepsTheFirst10000) {
    std::string cells;
    for (int i = 0; i < 10001; ++i) cells += "<table:table-cell><text:p>c</text:p></table:table-cell>";
    // The row has 10002 cells in all: 10001 with "c" and one with "last", so both the first cell
    // past the limit and a later one are tried.
    const std::string text = text_of(table(row(cells + cell(p("last")))));
    std::string expected = "|";
    for (int i = 0; i < 10000; ++i) expected += " c |";
    // Just the first line is compared, since the separator line below it is as wide again. The
    // search for "last" then covers the whole text, so surplus cells may not turn up elsewhere
    // either.
    EXPECT_EQ(text.substr(0, text.find('\n')), expected);
    EXPECT_EQ(text.find("last"), std::string::npos);
}

TEST(OdtExtractor, Links) {
    // An open link holds its text until its end tag, and a footnote inside it has to put that text
    // aside: in "a", note, "b" the marker joins the link's text, the note's body goes to the
    // notes, and "b" continues the link. A nested link is different, as it replaces the outer one:
    // "x" is lost and "z" is plain. Paragraph ends inside a link go straight to the output, so "a"
    // and "b" meet as "[ab](u)".
    expect_cases({
        {"link", p(link("http://e.org/x", "site")), "[site](http://e.org/x)"},
        {"empty href is plain", p(link("", "plain")), "plain"},
        {"no href is plain", p("<text:a>plain</text:a>"), "plain"},
        {"empty text gives the target", p("a " + link("http://e.org", "")), "a http://e.org"},
        {"white-space text is kept", p(link("u", " x ")), "[ x ](u)"},
        {"draw:a counts", p("<draw:a xlink:href=\"u\">pic</draw:a>"), "[pic](u)"},
        {"link in a footnote", p("x" + footnote(p(link("u", "l")))), "x[^1]\n\n[^1]: [l](u)"},
        // A footnote inside a link takes its own text, and the link's text
        // goes on after it.
        {"footnote in a link",
         p("See " + link("http://x.org/", "the site" + footnote(p("Note body."))) + " now."),
         "See [the site[^1]](http://x.org/) now.\n\n[^1]: Note body."},
        {"link text after a footnote", p(link("u", "a" + footnote(p("n")) + "b")), "[a[^1]b](u)\n\n[^1]: n"},
        {"link in a footnote in a link", p(link("o", "a" + footnote(p("n " + link("i", "l"))) + "b")),
         "[a[^1]b](o)\n\n[^1]: n [l](i)"},
        {"footnote in a link in a cell", table(row(cell(p(link("u", "t" + footnote(p("n"))))))),
         "| [t[^1]](u) |\n| --- |\n\n[^1]: n"},
        {"two footnotes in a link", p(link("u", footnote(p("a")) + footnote(p("b")))),
         "[[^1][^2]](u)\n\n[^1]: a\n[^2]: b"},
        {"paragraph end inside a link goes to the output", link("u", p("a") + p("b")),
         "[ab](u)"},
        {"nested link replaces the outer", p(link("o", "x" + link("i", "y") + "z")), "[y](i)z"},
    });
}

TEST(OdtExtractor, Footnotes) {
    // Numbers come from the order of the footnotes; the labels "*", "7" and "ii" are ignored. An
    // endnote takes no number, so the footnotes around it are 1 and 2. Its label and body stay in
    // the line, and the end of its paragraph breaks the surrounding text: "ie", then a blank line.
    // A note without a class counts as a footnote.
    expect_cases({
        {"numbered in order whatever the labels",
         p("a" + footnote(p("one"), "*") + "b" + footnote(p("two"), "7") + "c" + footnote(p("three"), "ii")),
         "a[^1]b[^2]c[^3]\n\n[^1]: one\n[^2]: two\n[^3]: three"},
        {"paragraphs joined and trimmed", p("x" + footnote(p("  a") + p("b  "))), "x[^1]\n\n[^1]: a b"},
        {"endnote stays inline", p("x" + footnote(p("end body"), "i", "endnote") + "y"), "xiend body\n\ny"},
        {"note without class is a footnote",
         p("x<text:note><text:note-citation>1</text:note-citation><text:note-body><text:p>n</text:p>"
           "</text:note-body></text:note>"),
         "x[^1]\n\n[^1]: n"},
        {"empty footnote", p("x" + footnote("")), "x[^1]\n\n[^1]:"},
        {"endnote between footnotes",
         p(footnote(p("f1")) + footnote(p("e"), "i", "endnote") + footnote(p("f2"))),
         "[^1]ie\n\n[^2]\n\n[^1]: f1\n[^2]: f2"},
        {"citation outside a footnote is text", p("<text:note-citation>c</text:note-citation>"), "c"},
    });
}

TEST(OdtExtractor, MoreThan10000FootnotesKeepTheirMarkers) {
    std::string body;
    for (int i = 0; i < 10001; ++i) body += footnote(p("n"));
    const std::string text = text_of(p(body));
    // The marker of note 10001 is still written, and the list of notes starts right after it. The
    // limit therefore applies to the stored bodies and not to the numbering.
    EXPECT_NE(text.find("[^10001]\n\n[^1]: n\n"), std::string::npos);
    // The list ends with note 10000, so the body of the last footnote was dropped.
    EXPECT_TRUE(text.ends_with("[^10000]: n")) << text.substr(text.size() - 40);
}

TEST(OdtExtractor, OtherBodyText) {
    // The parts of an annotation have no separators of their own, so author, date and remark run
    // together. The end of the remark's paragraph then puts a blank line before "b", although both
    // letters stand in one paragraph.
    expect_cases({
        {"annotation with author and date",
         p("a<office:annotation><dc:creator>Ann</dc:creator><dc:date>2024-01-01</dc:date>"
           "<text:p>remark</text:p></office:annotation>b"),
         "aAnn2024-01-01remark\n\nb"},
        {"frame and text box",
         p("<draw:frame><draw:text-box>" + p("boxed") + "</draw:text-box></draw:frame>"),
         "boxed"},
        {"white space between elements kept", p("a") + "\n  " + p("b"), "a\n\n  b"},
    });
}

// The change log of a document with tracked changes, as LibreOffice writes
// it: a deletion with its text and an insertion, each with author and date.
std::string change_log(std::string_view deleted) {
    // The author and date stand inside the log as ordinary text elements, so "Bob" would appear in
    // the result if any part of the log were let through.
    const std::string info =
        "<office:change-info><dc:creator>Bob</dc:creator><dc:date>2024-01-01T10:00:00</dc:date>"
        "</office:change-info>";
    return "<text:tracked-changes text:track-changes=\"true\"><text:changed-region xml:id=\"c1\" "
           "text:id=\"c1\"><text:deletion>" +
           info + std::string(deleted) +
           "</text:deletion></text:changed-region><text:changed-region text:id=\"c2\"><text:insertion>" + info +
           "</text:insertion></text:changed-region></text:tracked-changes>";
}

TEST(OdtExtractor, TrackedChanges) {
    // Leaving out the log has to cover its side effects too. A footnote in deleted text must not
    // take a number, or "new" would become note 2. An element named text inside the log must not
    // end the body, although its end tag does so outside the log.
    expect_cases({
        {"the change log is left out", change_log(p("gone")) + p("kept"), "kept"},
        {"change marks stay as they are",
         change_log(p("gone")) + p("a <text:change text:change-id=\"c1\"/>and <text:change-start "
                                   "text:change-id=\"c2\"/>new<text:change-end text:change-id=\"c2\"/> b"),
         "a and new b"},
        {"a footnote in a deletion is not counted",
         change_log(p("gone" + footnote(p("old")))) + p("kept" + footnote(p("new"))),
         "kept[^1]\n\n[^1]: new"},
        {"deleted tables, lists and headings",
         change_log(table(row(cell(p("c")))) + list(list_item(p("i"))) + h("", "H")) + p("kept"), "kept"},
        {"an element named text inside does not end the body",
         "<text:tracked-changes><form:text>t</form:text></text:tracked-changes>" + p("kept"), "kept"},
        {"empty log", "<text:tracked-changes/>" + p("kept"), "kept"},
        {"a log further down", p("a") + change_log(p("gone")) + p("b"), "a\n\nb"},
    });
}

TEST(OdtExtractor, BodyBoundaries) {
    // Takes a complete content.xml, unlike text_of, which wraps a body. The cases here need
    // control over what stands around the text element.
    const auto extract_text = [](const std::string& xml) {
        const ExtractResult result = extract(xml);
        EXPECT_TRUE(result.has_value()) << result.error().message;
        return result.value_or("<failed>");
    };
    // A spreadsheet's content has no text element.
    EXPECT_EQ(extract_text("<office:document-content " + std::string(NAMESPACES) +
                           "><office:body><office:spreadsheet><table:table><table:table-row>" +
                           cell(p("cell")) + "</table:table-row></table:table></office:spreadsheet>"
                           "</office:body></office:document-content>"),
              "");
    // Text before the body is ignored, and an empty text element is no body.
    EXPECT_EQ(extract_text("<office:document-content>before<office:text/>" + p("p1") +
                           "<office:text>" + p("p2") + "</office:text>" + p("after") +
                           "</office:document-content>"),
              "p2");
    // The end of any text element ends the walk; the notes so far are kept.
    EXPECT_EQ(text_of(p("before" + footnote(p("n"))) + p("<form:text>field</form:text>") + p("after")),
              "before[^1]\n\nfield\n\n[^1]: n");
    // Everything after the body's end is not read, not even a parse error.
    EXPECT_EQ(extract_text(content(p("x")) + "</broken>"), "x");
    // An empty content.xml is a document without a body and gives empty text. It does not count as
    // an XML error.
    EXPECT_EQ(extract_text(""), "");
}

TEST(OdtExtractor, Failures) {
    const std::string no_content = ZipBuilder().add("mimetype", "application/vnd.oasis.opendocument.text").build();
    const ExtractResult missing = extract_odt(bytes_of(no_content), ExtractLimits::defaults());
    // ASSERT is needed here, because the next statement reads the error, which exists only when
    // there is no value.
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message,
              "zip: entry 'content.xml' not found: specified file not found in archive");

    // The byte E9 would open a three-byte sequence in UTF-8, but the "<" of the end tag follows
    // it. The content is refused as a whole, in contrast to the tests of single XML errors below.
    const ExtractResult not_utf8 = extract(content(p("caf\xE9")));
    ASSERT_FALSE(not_utf8.has_value());
    EXPECT_TRUE(not_utf8.error().message.starts_with("zip: entry 'content.xml' is not valid UTF-8: "))
        << not_utf8.error().message;

    const ExtractResult not_zip = extract_odt(bytes_of("plain text"), ExtractLimits::defaults());
    ASSERT_FALSE(not_zip.has_value());
    EXPECT_EQ(not_zip.error().message,
              "zip: failed to open archive: invalid Zip archive: Could not find central directory end "
              "(has_local_header=false, detected=unknown)");
}

TEST(OdtExtractor, ParseErrorsGiveTheReaderPositionAndDescription) {
    // The samples cover an end tag that does not match, a bare ampersand, a text element left
    // open, and an end tag with nothing open.
    for (const std::string& xml : {content(p("a</text:span>")), content(p("a & b")),
                                  std::string("<office:document-content><office:text><text:p>x")
                                      + "</office:document-content>",
                                  std::string("</unopened>")}) {
        // A second reader walks the same XML to find the expected position and description, so the
        // test does not depend on fixed numbers or wording.
        XmlReader reader(xml);
        XmlEvent event;
        // Stopping at Eof as well as at Error keeps the loop finite. The assertion after it then
        // makes sure that the sample really is malformed.
        do event = reader.next();
        while (event.kind != XmlEventKind::Error && event.kind != XmlEventKind::Eof);
        ASSERT_EQ(event.kind, XmlEventKind::Error) << xml;
        const ExtractResult result = extract(xml);
        ASSERT_FALSE(result.has_value()) << xml;
        EXPECT_EQ(result.error().message, "odt: xml error at " + std::to_string(reader.error_position()) +
                                              ": " + std::string(reader.error_description()));
    }
    // Before the body, errors count too.
    const ExtractResult early = extract("<office:document-content><office:meta></office:met>");
    // The error stands in office:meta, before any text element was seen, and still fails the
    // extraction. This differs from an error after the body's end, which is never reached.
    ASSERT_FALSE(early.has_value());
    EXPECT_TRUE(early.error().message.starts_with("odt: xml error at ")) << early.error().message;
}

std::string error_of(std::string_view body, std::uint64_t cap) {
    const ExtractResult result = extract(content(body), output_cap(cap));
    // The message prints the unexpected text. Reading *result is allowed here because the message
    // is evaluated only when the check fails, and then there is a value.
    EXPECT_FALSE(result.has_value()) << *result;
    return result ? std::string("<succeeded>") : result.error().message;
}

TEST(OdtExtractor, CapCountsEveryBuffer) {
    constexpr std::string_view CAP_ERROR = "odt: extracted text exceeds size cap";
    // The output after the paragraph is "abcde\n\n", 7 bytes.
    EXPECT_EQ(text_of(p("abcde"), output_cap(7)), "abcde");
    // One byte less than the 7 that are needed. Together with the line above it shows that a cap
    // may be reached but not exceeded, and that the two line feeds count although the finished
    // text drops them.
    EXPECT_EQ(error_of(p("abcde"), 6), CAP_ERROR);
    const std::string big(100, 'x');
    // Text still held in a cell, a link, a footnote, a row or the notes.
    EXPECT_EQ(error_of(table(row(cell(p(big)))), 50), CAP_ERROR);
    // Finished cells of a row that the walk never writes out.
    const std::string forty(40, 'x');
    // Each cell is under the cap of 60 by itself, but together they hold 80 bytes. The form:text
    // element ends the walk before the row ends, so the error has to come from counting finished
    // cells, not from writing the row.
    EXPECT_EQ(error_of(table(row(cell(forty) + cell(forty) + "<form:text></form:text>")), 60), CAP_ERROR);
    EXPECT_EQ(error_of(p(link("u", big)), 50), CAP_ERROR);
    EXPECT_EQ(error_of(p(footnote(p(big))), 50), CAP_ERROR);
    // A link's text set aside while a footnote inside it is open.
    EXPECT_EQ(error_of(p(link("u", forty + footnote(p(forty) + "<form:text></form:text>"))), 60), CAP_ERROR);
    // The two bodies have 30 bytes each and pass alone; their sum of 60 exceeds 50, so finished
    // notes have to stay in the count.
    EXPECT_EQ(error_of(p(footnote(p(big.substr(0, 30))) + footnote(p(big.substr(0, 30)))), 50), CAP_ERROR);
    // Without a cap nothing fires.
    ExtractLimits none = ExtractLimits::defaults();
    // An empty optional means no limit at all, which is not the same as a cap of 0.
    none.max_output_bytes.reset();
    EXPECT_EQ(text_of(p(big), none), big);
}

TEST(OdtExtractor, NotesStopAtTheCapWithoutAnError) {
    // Before the notes: "x[^1][^2]\n\n" (11 bytes) and the bodies "n1" and
    // "n2" (4 bytes), so 15 bytes pass every test during the walk.
    const std::string body = p("x" + footnote(p("n1")) + footnote(p("n2")));
    // The first note brings the output past 15 bytes, so the second is left out. The result is a
    // success with a shorter list, while its marker stays in the text.
    EXPECT_EQ(text_of(body, output_cap(15)), "x[^1][^2]\n\n[^1]: n1");
    // The text and the first note with its line feed make 11 + 9 = 20 bytes, still within 22, so
    // the second note is begun and written whole. The result has 28 bytes: a note is not cut in
    // the middle, and the last one may go over the cap.
    EXPECT_EQ(text_of(body, output_cap(22)), "x[^1][^2]\n\n[^1]: n1\n[^2]: n2");
    // At 14 the same 15 bytes already exceed the cap during the walk, and there it is an error.
    EXPECT_EQ(error_of(body, 14), "odt: extracted text exceeds size cap");
}

TEST(OdtExtractor, HugeFootnoteFailsSoonAfterTheCap) {
    std::string huge;
    // A span adds 14 bytes, 280000 in all. The text is spread over many elements so that the total
    // passes 4096 after roughly 293 of them, long before the footnote ends and its body is stored
    // as a note.
    for (int i = 0; i < 20000; ++i) huge += "<text:span>footnote text </text:span>";
    const ExtractResult result = extract(content(p("x" + footnote(p(huge)))), output_cap(4096));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "odt: extracted text exceeds size cap");
}

}  // namespace
}  // namespace docsift
