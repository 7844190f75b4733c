// The DOCX part walker on small WordprocessingML parts, one rule at a time.
#include "zip_formats/docx/docx_walker.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "zip_formats/xml/xml_reader.h"

namespace docsift {
namespace {

// A document part cut off after `body`, its elements left open.
std::string open_document(std::string_view body) {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><w:body>";
    // The body is followed by no end tags. Elements still open at the end of the input are not an
    // error for the walker, so a test can stop in the middle of a cell or a run and look at the
    // state there.
    xml.append(body);
    return xml;
}

// Supplies the two end tags that the open form leaves off, in the order the nesting needs.
std::string document(std::string_view body) {
    return open_document(body) + "</w:body></w:document>";
}

// Takes XML and not text, so content is normally passed through run() first; a bare string would
// stand outside w:t and be ignored.
std::string p(std::string_view inner) { return "<w:p>" + std::string(inner) + "</w:p>"; }

// A run with optional run properties, e.g. run("x", "<w:b/>").
std::string run(std::string_view text, std::string_view props = {}) {
    std::string xml = "<w:r>";
    // Without properties no w:rPr is written at all, so a plain run carries no trace of one.
    if (!props.empty()) xml += "<w:rPr>" + std::string(props) + "</w:rPr>";
    xml += "<w:t>" + std::string(text) + "</w:t></w:r>";
    return xml;
}

// Places the style in the paragraph properties ahead of the content, so the walker knows the
// prefix before it meets the first text.
std::string styled(std::string_view style, std::string_view inner) {
    return "<w:p><w:pPr><w:pStyle w:val=\"" + std::string(style) + "\"/></w:pPr>" +
           std::string(inner) + "</w:p>";
}

// The three table builders take ready XML, so a nested table is made by passing the result of
// table() to cell().
std::string cell(std::string_view inner) { return "<w:tc>" + std::string(inner) + "</w:tc>"; }
std::string row(std::string_view inner) { return "<w:tr>" + std::string(inner) + "</w:tr>"; }
std::string table(std::string_view inner) { return "<w:tbl>" + std::string(inner) + "</w:tbl>"; }

// Keeps the state next to the result, so a test can examine the output and the part's fields after
// a failed walk as well.
struct Walk {
    DocxWalkState state;
    Expected<void, ExtractError> result;
};

Walk walk_xml(const std::string& xml, DocxHyperlinkMap hyperlinks = {}, ExtractLimits limits = {}) {
    Walk w;
    // The map has to be in place before the walk, because link ids are looked up in it while the
    // events are read. An id without an entry is no error and gives plain text.
    w.state.hyperlinks = std::move(hyperlinks);
    w.result = walk_docx_part(w.state, xml, limits);
    return w;
}

Walk walk(std::string_view body, DocxHyperlinkMap hyperlinks = {}, ExtractLimits limits = {}) {
    return walk_xml(document(body), std::move(hyperlinks), limits);
}

// The output of a walk that must succeed.
std::string text_of(std::string_view body, DocxHyperlinkMap hyperlinks = {}) {
    const Walk w = walk(body, std::move(hyperlinks));
    // A failure is recorded without stopping, and the output so far is still returned, so the
    // caller's comparison shows how far the walk came.
    EXPECT_TRUE(w.result.has_value()) << w.result.error().message;
    return w.state.output;
}

// The name serves only as the failure message; the body is what goes inside w:body, and the
// expected text includes the trailing blank line of each paragraph.
struct Case {
    std::string name;
    std::string body;
    std::string expected;
};

void expect_cases(const std::vector<Case>& cases, const DocxHyperlinkMap& hyperlinks = {}) {
    for (const Case& c : cases) {
        // Each case is walked with a state of its own, so cases can be added, removed or reordered
        // without affecting one another.
        EXPECT_EQ(text_of(c.body, hyperlinks), c.expected) << c.name;
    }
}

TEST(DocxWalker, ExampleDocument) {
    const std::string body =
        styled("Heading1", run("Title")) +
        p(run("Hello ") + run("world", "<w:b/>") +
          "<w:r><w:rPr><w:rStyle w:val=\"FootnoteReference\"/></w:rPr>"
          "<w:footnoteReference w:id=\"1\"/></w:r>") +
        table(row(cell(p(run("A"))) + cell(p(run("B")))) +
              row(cell(p(run("1"))) + cell(p(run("2"))))) +
        "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"1\"/></w:numPr></w:pPr>" +
        run("item") + "</w:p>";
    const Walk w = walk(body);
    ASSERT_TRUE(w.result.has_value()) << w.result.error().message;
    // This is raw walker output. The table opens with a line feed of its own, which after the
    // blank line of the paragraph makes three in a row, and the blank line after the last item
    // stays.
    EXPECT_EQ(w.state.output,
              "# Title\n\nHello **world**[^1]\n\n\n| A | B |\n| --- | --- |\n| 1 | 2 |\n\n- item\n\n");
    EXPECT_EQ(w.state.footnote_refs, std::vector<std::string>{"1"});
    EXPECT_TRUE(w.state.endnote_refs.empty());
}

TEST(DocxWalker, Paragraphs) {
    // The start and end tags of a paragraph are enough for a blank line, even without text, while
    // the self-closing form writes nothing. Text counts only inside t. An unknown entity or a NUL
    // reference is dropped without ending the walk, so its neighbours close up to abc. The math
    // case shows that elements are recognised by local name: m:r and m:t act like w:r and w:t.
    expect_cases({
        {"self-closing p writes nothing", "<w:p/>", ""},
        {"p without text still ends with a blank line", "<w:p></w:p>", "\n\n"},
        {"p with properties only", "<w:p><w:pPr><w:jc w:val=\"center\"/></w:pPr></w:p>", "\n\n"},
        {"text outside t is ignored", "<w:p><w:r>loose<w:t>kept</w:t></w:r></w:p>", "kept\n\n"},
        {"blanks at the ends of t stay", p(run(" a ")), " a \n\n"},
        {"preserve attribute changes nothing",
         p("<w:r><w:t xml:space=\"preserve\">  b  </w:t></w:r>"), "  b  \n\n"},
        {"blank-only bold t is wrapped", p(run("  ", "<w:b/>")), "**  **\n\n"},
        {"references resolve", p(run("&lt;a&amp;b&gt; &#65;&#x42;&quot;&apos;")),
         "<a&b> AB\"'\n\n"},
        {"unknown entity and NUL reference add nothing", p(run("a&nbsp;b&#0;c")), "abc\n\n"},
        {"CDATA and comments add nothing",
         p("<w:r><w:t>a<![CDATA[zz]]><!-- c -->b</w:t></w:r>"), "ab\n\n"},
        {"cr sym and noBreakHyphen add nothing",
         p("<w:r><w:t>a</w:t><w:cr/><w:sym w:char=\"F0E0\"/><w:noBreakHyphen/><w:t>b</w:t></w:r>"),
         "ab\n\n"},
        {"math runs are run text",
         p("<m:oMath xmlns:m=\"m\"><m:r><m:t>x=1</m:t></m:r></m:oMath>"), "x=1\n\n"},
    });
}

TEST(DocxWalker, HeadingAndListPrefixes) {
    // Only the presence of this element makes a list paragraph; the cases below also use it empty,
    // with the same prefix as result.
    const std::string numpr = "<w:numPr><w:numId w:val=\"3\"/></w:numPr>";
    // A heading style is the word heading in any letter case, then optional blanks, then one digit
    // from 1 to 6 and nothing more. Heading10 has a second digit and Heading1 with a trailing
    // blank has a character too many, so both stay plain. A heading beats a list in either order
    // of the properties. The prefix is held back until the first non-empty text, so a leading
    // break comes out in front of it.
    expect_cases({
        {"Heading1", styled("Heading1", run("x")), "# x\n\n"},
        {"heading 3", styled("heading 3", run("x")), "### x\n\n"},
        {"HEADING6", styled("HEADING6", run("x")), "###### x\n\n"},
        {"Heading 2 with blank", styled("Heading 2", run("x")), "## x\n\n"},
        {"no-break space before digit", styled("Heading\xC2\xA0" "4", run("x")), "#### x\n\n"},
        {"several blanks and a tab", styled("heading \t 5", run("x")), "##### x\n\n"},
        {"Heading7", styled("Heading7", run("x")), "x\n\n"},
        {"Heading0", styled("Heading0", run("x")), "x\n\n"},
        {"Heading10", styled("Heading10", run("x")), "x\n\n"},
        {"trailing blank", styled("Heading1 ", run("x")), "x\n\n"},
        {"Title", styled("Title", run("x")), "x\n\n"},
        {"Heading alone", styled("Heading", run("x")), "x\n\n"},
        {"Subheading1", styled("Subheading1", run("x")), "x\n\n"},
        {"list", "<w:p><w:pPr>" + numpr + "</w:pPr>" + run("x") + "</w:p>", "- x\n\n"},
        {"empty numPr element", "<w:p><w:pPr><w:numPr/></w:pPr>" + run("x") + "</w:p>",
         "- x\n\n"},
        {"heading style after numPr replaces the list prefix",
         "<w:p><w:pPr>" + numpr + "<w:pStyle w:val=\"Heading2\"/></w:pPr>" + run("x") + "</w:p>",
         "## x\n\n"},
        {"numPr after heading style keeps the heading",
         "<w:p><w:pPr><w:pStyle w:val=\"Heading2\"/>" + numpr + "</w:pPr>" + run("x") + "</w:p>",
         "## x\n\n"},
        {"non-heading style keeps the list prefix",
         "<w:p><w:pPr>" + numpr + "<w:pStyle w:val=\"Heading7\"/></w:pPr>" + run("x") + "</w:p>",
         "- x\n\n"},
        {"prefix waits for the first non-empty text",
         "<w:p><w:pPr>" + numpr + "</w:pPr><w:r><w:t></w:t><w:br/></w:r>" + run("x") + "</w:p>",
         "\n- x\n\n"},
        {"prefix is written once",
         "<w:p><w:pPr>" + numpr + "</w:pPr>" + run("a") + run("b") + "</w:p>", "- ab\n\n"},
        {"prefix of a paragraph without text is never written",
         "<w:p><w:pPr>" + numpr + "</w:pPr></w:p>" + p(run("x")), "\n\nx\n\n"},
        {"prefix is never written in a table",
         table(row(cell(styled("Heading1", run("x"))))), "\n| x |\n| --- |\n\n"},
    });
}

TEST(DocxWalker, BoldAndItalic) {
    // The values that switch a flag off are exactly 0, off and false; False with a capital leaves
    // it on. The markers enclose each piece of text as the reader delivers it and not the run as a
    // whole: A&amp;B arrives as A, & and B, so bold gives **A****&****B**. Flags belong to the run
    // and are gone at its end.
    expect_cases({
        {"b without val", p(run("x", "<w:b/>")), "**x**\n\n"},
        {"i without val", p(run("x", "<w:i/>")), "*x*\n\n"},
        {"bold and italic", p(run("x", "<w:b/><w:i/>")), "***x***\n\n"},
        {"b val 0", p(run("x", "<w:b w:val=\"0\"/>")), "x\n\n"},
        {"b val off", p(run("x", "<w:b w:val=\"off\"/>")), "x\n\n"},
        {"b val false", p(run("x", "<w:b w:val=\"false\"/>")), "x\n\n"},
        {"b val False is on", p(run("x", "<w:b w:val=\"False\"/>")), "**x**\n\n"},
        {"b val 1", p(run("x", "<w:b w:val=\"1\"/>")), "**x**\n\n"},
        {"b val true", p(run("x", "<w:b w:val=\"true\"/>")), "**x**\n\n"},
        {"i val on", p(run("x", "<w:i w:val=\"on\"/>")), "*x*\n\n"},
        {"b written as start and end tags", p(run("x", "<w:b></w:b>")), "**x**\n\n"},
        {"later b off wins", p(run("x", "<w:b/><w:b w:val=\"0\"/>")), "x\n\n"},
        {"b outside rPr does nothing", p("<w:r><w:b/><w:t>x</w:t></w:r>"), "x\n\n"},
        {"bCs and iCs are other elements", p(run("x", "<w:bCs/><w:iCs/>")), "x\n\n"},
        {"every chunk is wrapped", p(run("A&amp;B", "<w:b/>")), "**A****&****B**\n\n"},
        {"adjacent bold runs", p(run("A", "<w:b/>") + run("B", "<w:b/>")), "**A****B**\n\n"},
        {"paragraph mark properties do not carry over",
         "<w:p><w:pPr><w:rPr><w:b/><w:i/></w:rPr></w:pPr>" + run("x") + "</w:p>", "x\n\n"},
        {"run end clears the flags",
         p(run("a", "<w:b/>") + "<w:r><w:t>b</w:t></w:r>"), "**a**b\n\n"},
    });
}

TEST(DocxWalker, SkippedContent) {
    // Skipping is counted by depth. In the nested case the end of moveFrom leaves the outer del
    // open, so b is dropped too and c is the first text kept. A deleted paragraph writes no blank
    // line, but a deleted table still writes its rows with empty cells. The end of a run is
    // handled even while skipping, which is why the last case loses its bold.
    expect_cases({
        {"deleted text",
         p(run("a") + "<w:del w:id=\"1\"><w:r><w:delText>gone</w:delText><w:t>gone</w:t></w:r></w:del>" +
           run("b")),
         "ab\n\n"},
        {"inserted text is kept", p("<w:ins w:id=\"2\">" + run("new") + "</w:ins>"), "new\n\n"},
        {"moveFrom", p("<w:moveFrom>" + run("old") + "</w:moveFrom>" + run("x")), "x\n\n"},
        {"moveTo is kept, move ranges mark nothing",
         p("<w:moveToRangeStart w:id=\"0\" w:name=\"move1\"/><w:moveTo w:id=\"1\">" + run("moved") +
           "</w:moveTo><w:moveToRangeEnd w:id=\"0\"/>"),
         "moved\n\n"},
        {"Choice skipped, Fallback kept",
         p("<mc:AlternateContent xmlns:mc=\"mc\"><mc:Choice Requires=\"wps\">" + run("c") +
           "</mc:Choice><mc:Fallback>" + run("f") + "</mc:Fallback></mc:AlternateContent>"),
         "f\n\n"},
        {"nested skips",
         p("<w:del><w:moveFrom>" + run("a") + "</w:moveFrom>" + run("b") + "</w:del>" + run("c")),
         "c\n\n"},
        {"field instruction skipped, result kept",
         p("<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r>"
           "<w:r><w:instrText xml:space=\"preserve\"> HYPERLINK \"http://x\" </w:instrText></w:r>"
           "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r>" +
           run("shown") + "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>"),
         "shown\n\n"},
        {"fldSimple runs are extracted",
         p("<w:fldSimple w:instr=\" PAGE \">" + run("7") + "</w:fldSimple>"), "7\n\n"},
        {"formatting changes are skipped",
         p("<w:r><w:rPr><w:b/><w:rPrChange><w:rPr><w:i/></w:rPr></w:rPrChange></w:rPr>"
           "<w:t>x</w:t></w:r>"),
         "**x**\n\n"},
        {"a deleted paragraph writes no blank line", "<w:del><w:p>" + run("x") + "</w:p></w:del>",
         ""},
        {"a deleted paragraph mark still ends the paragraph",
         "<w:p>" + run("a") + "<w:del></w:del></w:p>", "a\n\n"},
        {"earlier paragraph properties give no prefix",
         "<w:p><w:pPr><w:pPrChange><w:pPr><w:pStyle w:val=\"Heading1\"/><w:numPr/></w:pPr>"
         "</w:pPrChange></w:pPr>" +
             run("x") + "</w:p>",
         "x\n\n"},
        {"breaks tabs and italics in deleted runs add nothing",
         p(run("a") + "<w:del><w:r><w:rPr><w:i/></w:rPr><w:br/><w:tab/></w:r></w:del>" + run("b")),
         "ab\n\n"},
        {"a table keeps its structure while skipping, not its text",
         "<w:del>" + table(row(cell(p(run("x"))) + cell(p(run("y"))))) + "</w:del>",
         "\n|  |  |\n| --- | --- |\n\n"},
        {"a run opened while skipping still clears the flags",
         p("<w:r><w:rPr><w:b/></w:rPr><w:del><w:r></w:r></w:del><w:t>x</w:t></w:r>"), "x\n\n"},
    });
}

TEST(DocxWalker, ElementFormsThatDoNothing) {
    // Each element acts only in the forms its rule names; the other forms of
    // the same name must leave the state alone.
    const DocxHyperlinkMap links = {{"rId1", "http://a.example/"}};
    // The reader tells a self-closing tag from a start tag, and the rules differ by element. The
    // containers here, such as tbl, tr, r, rPr, t, hyperlink and del, act on a start tag. A note
    // reference acts only when self-closing, while pStyle and i act in both forms. The id rId1 is
    // in the map, so the empty link cannot pass merely for being unknown.
    expect_cases(
        {
            {"empty tbl writes no line feed", p(run("a")) + "<w:tbl/>" + p(run("b")),
             "a\n\nb\n\n"},
            {"empty tr does not start a new row",
             table("<w:tr>" + cell(p(run("a"))) + "<w:tr/>" + cell(p(run("b"))) + "</w:tr>"),
             "\n| a | b |\n| --- | --- |\n\n"},
            {"empty t opens no text", p("<w:r><w:t/>loose</w:r>"), "\n\n"},
            {"empty rPr opens no run properties", p("<w:r><w:rPr/><w:b/><w:t>x</w:t></w:r>"),
             "x\n\n"},
            {"empty r keeps the run's flags",
             p("<w:r><w:rPr><w:b/></w:rPr><w:r/><w:t>x</w:t></w:r>"), "**x**\n\n"},
            {"empty hyperlink resolves nothing",
             p("<w:hyperlink r:id=\"rId1\"/>" + run("x")), "x\n\n"},
            {"empty del skips nothing", p("<w:del/>" + run("x")), "x\n\n"},
            {"empty Choice skips nothing", p("<mc:Choice xmlns:mc=\"mc\"/>" + run("x")),
             "x\n\n"},
            {"pStyle as start and end tag",
             "<w:p><w:pPr><w:pStyle w:val=\"Heading1\"></w:pStyle></w:pPr>" + run("x") + "</w:p>",
             "# x\n\n"},
            {"i as start and end tag", p(run("x", "<w:i></w:i>")), "*x*\n\n"},
            {"endnoteReference as start and end tag",
             p(run("x") + "<w:r><w:endnoteReference w:id=\"1\"></w:endnoteReference></w:r>"),
             "x\n\n"},
        },
        links);
}

TEST(DocxWalker, BreaksAndTabs) {
    // In a paragraph a break is a line feed and a tab is a tab; in a cell both become blanks. They
    // skip the prefix and the bold markers, so a bold list item that begins with a break gives a
    // line feed and then - **x**. Tab stops in the paragraph properties use the same element name
    // and are written as tabs, hence two tabs in front of # T; in a cell the trimming removes
    // them.
    expect_cases({
        {"br in a paragraph", p(run("a") + "<w:r><w:br/></w:r>" + run("b")), "a\nb\n\n"},
        {"br as start and end tag", p(run("a") + "<w:r><w:br></w:br></w:r>" + run("b")),
         "ab\n\n"},
        {"br outside paragraph and table", "<w:br/>" + p(run("a")), "a\n\n"},
        {"br has no prefix or markers",
         "<w:p><w:pPr><w:numPr/></w:pPr><w:r><w:rPr><w:b/></w:rPr><w:br/><w:t>x</w:t></w:r></w:p>",
         "\n- **x**\n\n"},
        {"tab in a paragraph", p(run("a") + "<w:r><w:tab/></w:r>" + run("b")), "a\tb\n\n"},
        {"tab as start and end tag", p(run("a") + "<w:r><w:tab></w:tab></w:r>"), "a\n\n"},
        {"tab outside a paragraph", "<w:tab/>" + p(run("a")), "a\n\n"},
        {"tab stops come before the prefix",
         "<w:p><w:pPr><w:pStyle w:val=\"Heading1\"/><w:tabs><w:tab w:val=\"left\" w:pos=\"720\"/>"
         "<w:tab w:val=\"right\" w:pos=\"9000\"/></w:tabs></w:pPr>" +
             run("T") + "</w:p>",
         "\t\t# T\n\n"},
        {"br and tab in a cell become spaces",
         table(row(cell(p(run("a") + "<w:r><w:br/><w:tab/></w:r>" + run("b"))))),
         "\n| a  b |\n| --- |\n\n"},
        {"tab stops in a cell are trimmed away",
         table(row(cell("<w:p><w:pPr><w:tabs><w:tab w:pos=\"1\"/></w:tabs></w:pPr>" + run("a") +
                        "</w:p>"))),
         "\n| a |\n| --- |\n\n"},
        {"br in a cell outside a paragraph still counts",
         table(row(cell(p(run("a")) + "<w:br/>" + p(run("b"))))), "\n| a  b |\n| --- |\n\n"},
    });
}

TEST(DocxWalker, TextBoxInsideARunEndsTheOuterParagraph) {
    const std::string body =
        p(run("A") +
          "<w:r><w:pict><v:shape xmlns:v=\"v\"><v:textbox><w:txbxContent>" + p(run("B")) +
          p(run("C")) + "</w:txbxContent></v:textbox></v:shape></w:pict></w:r>" + run("D")) +
        p(run("E"));
    // The nested paragraph start writes nothing, so A and B share a line. The end of C closes the
    // paragraph state. D is then written outside a paragraph, and the outer end tag adds no blank
    // line, so E follows directly after D.
    EXPECT_EQ(text_of(body), "AB\n\nC\n\nDE\n\n");
}

// A resolved link opens a separate buffer that collects the marked text, and the whole link is
// written at its end tag. Breaks, tabs and the paragraph prefix go straight to the output in the
// meantime, so they land in front of the link wherever they stood inside it.
TEST(DocxWalker, Hyperlinks) {
    const DocxHyperlinkMap links = {{"rId1", "http://a.example/"}, {"rId2", "mailto:x@y"}};
    // There is one link at a time. An inner link replaces the outer target and discards the a
    // collected so far; after the inner end no link is open, so c is plain. In the last case the
    // start inside w:del is ignored but its end tag still closes the outer link, which leaves b
    // outside. A link that collected no text gives its bare address.
    expect_cases(
        {
            {"resolved", p("<w:hyperlink r:id=\"rId1\">" + run("site") + "</w:hyperlink>"),
             "[site](http://a.example/)\n\n"},
            {"bold link text keeps its markers",
             p("<w:hyperlink r:id=\"rId2\">" + run("mail", "<w:b/>") + "</w:hyperlink>"),
             "[**mail**](mailto:x@y)\n\n"},
            {"plain and bold runs, spaces, bookmarks and proofing marks in one link",
             p("<w:hyperlink r:id=\"rId1\"><w:proofErr w:type=\"gramStart\"/>" + run("we") +
               "<w:bookmarkStart w:id=\"0\" w:name=\"_GoBack\"/><w:bookmarkEnd w:id=\"0\"/>" + run("b") +
               "<w:r><w:t xml:space=\"preserve\">  </w:t></w:r>" + run("site", "<w:b/>") +
               "<w:proofErr w:type=\"gramEnd\"/></w:hyperlink>" + run(";") +
               "<w:hyperlink r:id=\"rId1\">" + run("home", "<w:b/>") +
               "<w:r><w:t xml:space=\"preserve\">  page</w:t></w:r></w:hyperlink>"),
             "[web  **site**](http://a.example/);[**home**  page](http://a.example/)\n\n"},
            {"unknown id gives plain text",
             p("<w:hyperlink r:id=\"rId9\">" + run("plain") + "</w:hyperlink>"), "plain\n\n"},
            {"anchor without id gives plain text",
             p("<w:hyperlink w:anchor=\"top\">" + run("plain") + "</w:hyperlink>"), "plain\n\n"},
            {"no text gives the bare target",
             p(run("see ") + "<w:hyperlink r:id=\"rId1\"><w:r><w:t></w:t></w:r></w:hyperlink>"),
             "see http://a.example/\n\n"},
            {"break inside a link lands before it",
             p("<w:hyperlink r:id=\"rId1\">" + run("a") + "<w:r><w:br/><w:tab/></w:r>" + run("b") +
               "</w:hyperlink>"),
             "\n\t[ab](http://a.example/)\n\n"},
            {"prefix goes to the output before the link",
             "<w:p><w:pPr><w:numPr/></w:pPr><w:hyperlink r:id=\"rId1\">" + run("x") +
                 "</w:hyperlink></w:p>",
             "- [x](http://a.example/)\n\n"},
            {"note marker inside a link is link text",
             p("<w:hyperlink r:id=\"rId1\">" + run("x") +
               "<w:r><w:footnoteReference w:id=\"3\"/></w:r></w:hyperlink>"),
             "[x[^3]](http://a.example/)\n\n"},
            {"in a cell", table(row(cell(p("<w:hyperlink r:id=\"rId1\">" + run("a|b") +
                                           "</w:hyperlink>")))),
             "\n| [a│b](http://a.example/) |\n| --- |\n\n"},
            {"inner link replaces the outer one",
             p("<w:hyperlink r:id=\"rId1\">" + run("a") + "<w:hyperlink r:id=\"rId2\">" + run("b") +
               "</w:hyperlink>" + run("c") + "</w:hyperlink>"),
             "[b](mailto:x@y)c\n\n"},
            {"link start inside a skip is ignored, its end is not",
             p("<w:hyperlink r:id=\"rId1\">" + run("a") + "<w:del><w:hyperlink r:id=\"rId2\">" +
               "</w:hyperlink></w:del>" + run("b") + "</w:hyperlink>"),
             "[a](http://a.example/)b\n\n"},
        },
        links);
}

// A row is written when it ends, and the first row with cells is followed by a separator with one
// column per cell. Later rows are not padded: a single cell under three columns gives | 1 | alone.
TEST(DocxWalker, Tables) {
    // A row without cells writes nothing and does not use up the separator. A pipe in the text is
    // replaced by a box-drawing bar so that it cannot split the column, line feeds become blanks,
    // and the ends are trimmed. A nested table writes no rows or separator of its own; its texts
    // join the enclosing cell with a blank for each paragraph end, giving a n1 n2 n3.
    expect_cases({
        {"separator has the first row's cell count",
         table(row(cell(p(run("a"))) + cell(p(run("b"))) + cell(p(run("c")))) +
               row(cell(p(run("1"))))),
         "\n| a | b | c |\n| --- | --- | --- |\n| 1 |\n\n"},
        {"rows without cells write nothing and are not the first row",
         table("<w:tr><w:trPr/></w:tr>" + row(cell(p(run("a")))) + row(cell(p(run("b"))))),
         "\n| a |\n| --- |\n| b |\n\n"},
        {"self-closing cells add no cell", table(row("<w:tc/>" + cell(p(run("a"))))),
         "\n| a |\n| --- |\n\n"},
        {"empty cells stay", table(row(cell(p("")) + cell(p(run("b"))))),
         "\n|  | b |\n| --- | --- |\n\n"},
        {"paragraphs of a cell are joined", table(row(cell(p(run("a")) + p(run("b"))))),
         "\n| a b |\n| --- |\n\n"},
        {"pipes and line feeds in cells", table(row(cell(p(run(" x|y\nz "))))),
         "\n| x│y z |\n| --- |\n\n"},
        {"nested table text goes to the enclosing cell",
         table(row(cell(p(run("a")) +
                        table(row(cell(p(run("n1"))) + cell(p(run("n2")))) +
                              row(cell(p(run("n3")))))) +
                   cell(p(run("b"))))),
         "\n| a n1 n2 n3 | b |\n| --- | --- |\n\n"},
        {"bold in cells", table(row(cell(p(run("x", "<w:b/>"))))), "\n| **x** |\n| --- |\n\n"},
        {"notes in cells",
         table(row(cell(p(run("x") + "<w:r><w:endnoteReference w:id=\"4\"/></w:r>")))),
         "\n| x[^e4] |\n| --- |\n\n"},
        {"second table gets its own separator",
         table(row(cell(p(run("a"))))) + table(row(cell(p(run("b"))))),
         "\n| a |\n| --- |\n\n\n| b |\n| --- |\n\n"},
        {"text after a table", table(row(cell(p(run("a"))))) + p(run("z")),
         "\n| a |\n| --- |\n\nz\n\n"},
    });
}

TEST(DocxWalker, NoteReferences) {
    // Three of the six references count: 2, 5 and 2 again. The one without an id, the one written
    // as start and end tag, and the one inside w:del leave neither a marker nor an entry in the
    // lists.
    const Walk w = walk(p(run("a") + "<w:r><w:footnoteReference w:id=\"2\"/></w:r>" +
                          "<w:r><w:endnoteReference w:id=\"5\"/></w:r>" +
                          "<w:r><w:footnoteReference w:id=\"2\"/></w:r>" +
                          "<w:r><w:footnoteReference/></w:r>" +
                          "<w:r><w:footnoteReference w:id=\"7\"></w:footnoteReference></w:r>" +
                          "<w:del><w:r><w:footnoteReference w:id=\"8\"/></w:r></w:del>"));
    ASSERT_TRUE(w.result.has_value());
    EXPECT_EQ(w.state.output, "a[^2][^e5][^2]\n\n");
    // Repeated ids are kept in order of appearance. The extractor's notes section repeats a
    // definition for each reference, so removing duplicates here would change its output.
    EXPECT_EQ(w.state.footnote_refs, (std::vector<std::string>{"2", "2"}));
    EXPECT_EQ(w.state.endnote_refs, std::vector<std::string>{"5"});

    // A marker alone never writes the paragraph prefix.
    EXPECT_EQ(text_of("<w:p><w:pPr><w:numPr/></w:pPr><w:r><w:footnoteReference w:id=\"1\"/></w:r>" +
                      run("x") + "</w:p>"),
              "[^1]- x\n\n");
}

TEST(DocxWalker, InvalidUtf8ChunkIsDropped) {
    // The bytes FF and FE cannot occur in UTF-8. The walker drops that piece of text and goes on,
    // with no error and no effect on the runs around it.
    EXPECT_EQ(text_of(p(run("a") + run("\xFF\xFE") + run("b"))), "ab\n\n");
}

TEST(DocxWalker, MalformedPartReportsReaderPositionAndDescription) {
    const std::vector<std::string> bodies = {
        p(run("a") + "</w:r>"),              // end tag that does not match
        p("<w:r><w:t>a & b</w:t></w:r>"),     // bare ampersand
        p(run("a")) + "</w:body></w:body>",  // end tag with nothing open
        p("<w:r><w:t x=\"1\" <</w:t></w:r>"),
    };
    for (const std::string& body : bodies) {
        const std::string xml = document(body);
        // Runs the reader alone over the same input up to its first error. The walker's message is
        // then compared with the position and description found here, so a change in the reader's
        // wording needs no change in this test.
        XmlReader reader(xml);
        XmlEvent event;
        do {
            event = reader.next();
        } while (event.kind != XmlEventKind::Error && event.kind != XmlEventKind::Eof);
        // Reaching the end of input would mean that the body is well formed and tests nothing. The
        // assert also comes before the position and description are used.
        ASSERT_EQ(event.kind, XmlEventKind::Error) << body;
        const std::string expected = "docx: xml error at " + std::to_string(reader.error_position()) +
                                     ": " + std::string(reader.error_description());

        DocxWalkState state;
        // Passing empty limits sets no cap, so the XML error is the only failure that can be
        // reported.
        const auto result = walk_docx_part(state, xml, {});
        ASSERT_FALSE(result.has_value()) << body;
        EXPECT_EQ(result.error().message, expected);
    }
}

TEST(DocxWalker, TruncatedPartsEitherFailCleanlyOrKeepTheirText) {
    // Every prefix of a small part: an open element at the end is no error,
    // a cut inside markup is; never anything else.
    const std::string xml = document(
        styled("Heading1", run("T&amp;t", "<w:b/>")) +
        table(row(cell(p("<w:hyperlink r:id=\"rId1\">" + run("a") + "</w:hyperlink>")))));
    const DocxHyperlinkMap links = {{"rId1", "u"}};
    // The bound is inclusive: n = 0 walks an empty part and the last round walks the complete one.
    for (std::size_t n = 0; n <= xml.size(); ++n) {
        DocxWalkState state;
        state.hyperlinks = links;
        // The prefix is a view into xml, so nothing is copied for each length; xml has to outlive
        // the loop.
        const auto result = walk_docx_part(state, std::string_view(xml).substr(0, n), {});
        // Success is accepted at every length. The claim is that a cut gives either a normal
        // result or an error of this one form.
        if (!result) {
            EXPECT_TRUE(result.error().message.starts_with("docx: xml error at ")) << n;
        }
    }
}

TEST(DocxWalker, OutputCap) {
    std::string body;
    for (int i = 0; i < 1000; ++i) body += p(run("0123456789"));  // 12 bytes each
    const std::string xml = document(body);

    ExtractLimits limits;
    limits.max_output_bytes = 12 * 1000;
    DocxWalkState exact;
    // The cap is inclusive: 1000 paragraphs of 12 bytes fill it exactly and pass.
    EXPECT_TRUE(walk_docx_part(exact, xml, limits).has_value()) << "exactly at the cap passes";
    EXPECT_EQ(exact.output.size(), 12000u);

    // One byte less is enough to make the same document fail, which pins the comparison as greater
    // than the cap.
    limits.max_output_bytes = 12 * 1000 - 1;
    DocxWalkState over;
    const auto failed = walk_docx_part(over, xml, limits);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message, "docx: extracted text exceeds size cap");

    // The walk stops as soon as the cap is passed, not at the end.
    limits.max_output_bytes = 100;
    DocxWalkState early;
    ASSERT_FALSE(walk_docx_part(early, xml, limits).has_value());
    EXPECT_GT(early.output.size(), 100u);
    // Eight paragraphs give 96 bytes, and the ninth passes 100 with its text or its blank line.
    // Stopping within one paragraph of the cap keeps the output at 112 bytes or less, against
    // 12000 for a full walk.
    EXPECT_LE(early.output.size(), 112u);

    // Tested before the first event: text from earlier parts counts.
    DocxWalkState full;
    full.output.assign(101, 'x');
    // The part itself is empty, so the 101 bytes already present are the sole reason for failing.
    const auto before = walk_docx_part(full, "", limits);
    ASSERT_FALSE(before.has_value());
    EXPECT_EQ(before.error().message, "docx: extracted text exceeds size cap");

    // Without a cap nothing fires.
    DocxWalkState uncapped;
    uncapped.output.assign(101, 'x');
    EXPECT_TRUE(walk_docx_part(uncapped, xml, ExtractLimits{}).has_value());
}

TEST(DocxWalker, TextHeldInACellIsCountedOnlyWhenTheRowIsWritten) {
    ExtractLimits limits;
    limits.max_output_bytes = 20;
    // Fifteen bytes wait in the cell while the output holds one line feed;
    // the document ends with the table still open, so they are never written.
    const Walk open = walk_xml(
        open_document("<w:tbl><w:tr><w:tc><w:p><w:r><w:t>abcdefghijklmno</w:t></w:r></w:p>"), {},
        limits);
    ASSERT_TRUE(open.result.has_value()) << open.result.error().message;
    // The line feed comes from the start of the table. The fifteen letters are still held in the
    // cell and stay below the cap of 20 on their own.
    EXPECT_EQ(open.state.output, "\n");

    // Written out as a row they pass the cap.
    const Walk closed = walk(table(row(cell(p(run("abcdefghijklmno"))))), {}, limits);
    // With the leading line feed, bars, blanks and line end, the row takes 21 bytes for its 15
    // letters, one more than the cap, even before the separator is added.
    ASSERT_FALSE(closed.result.has_value());
    EXPECT_EQ(closed.result.error().message, "docx: extracted text exceeds size cap");
}

TEST(DocxWalker, HyperlinkTargetsRepeatedInACellCannotGrowWithoutBound) {
    // Each 50-byte link element would add a 100000-byte target to a cell
    // that is never closed; the held text is capped like the output.
    const DocxHyperlinkMap links = {{"a", std::string(100000, 'u')}};
    std::string body = "<w:tbl><w:tr><w:tc><w:p>";
    // A link without text yields its bare target, so each round adds 100000 bytes to the cell
    // while the output itself does not grow. A check of the output size alone would therefore
    // never fire.
    for (int i = 0; i < 2000; ++i) body += "<w:hyperlink r:id=\"a\"></w:hyperlink>";
    ExtractLimits limits;
    limits.max_output_bytes = 1000000;
    const Walk w = walk_xml(open_document(body), links, limits);
    ASSERT_FALSE(w.result.has_value());
    EXPECT_EQ(w.result.error().message, "docx: extracted text exceeds size cap");
    // Ten targets fill the cap exactly and the eleventh passes it, which gives the bound of
    // 1100000 bytes. All 2000 links would have come to 200 million.
    EXPECT_LE(w.state.part.table.cell_text().size(), 1100000u);
}

TEST(DocxWalker, ResetPartStateKeepsOnlyPackageFields) {
    // The input stops inside the text of a formatted run, in a link, in a list paragraph, in a
    // cell, so one walk leaves many part fields set at once.
    Walk w = walk_xml(open_document("<w:tbl><w:tr><w:tc><w:p><w:pPr><w:numPr/></w:pPr>"
                                    "<w:hyperlink r:id=\"a\"><w:r><w:rPr><w:b/><w:i/></w:rPr>"
                                    "<w:footnoteReference w:id=\"1\"/><w:t>x"),
                      {{"a", "t"}});
    ASSERT_TRUE(w.result.has_value());
    DocxWalkState& s = w.state;
    DocxPartState& part = s.part;
    // Confirms that there is something to clear; otherwise the checks after the reset could pass
    // on fields that were never set.
    ASSERT_TRUE(part.in_text && part.bold && part.italic && part.in_paragraph && part.link_target != nullptr);
    ASSERT_EQ(part.table.depth(), 1u);
    // A finished cell whose row was written elsewhere (so the separator is
    // written too), and an open cell.
    std::string elsewhere;
    part.table.cell_text() = "c";
    part.table.end_cell(s.output);
    // The row goes to another string so that the package output keeps just its single line feed,
    // which the check after the reset relies on.
    part.table.end_row(elsewhere);
    ASSERT_TRUE(part.table.separator_written());
    part.table.cell_text() = "c";
    // The input has nothing skipped and closes its run properties, so these fields are set by hand
    // to make the reset's effect on them visible.
    part.skip_depth = 2;
    part.in_run_props = true;
    part.prefix_written = true;

    reset_part_state(s);
    EXPECT_TRUE(part.pending_prefix.empty());
    EXPECT_TRUE(part.link_text.empty());
    EXPECT_EQ(part.table.cell_count(), 0u);
    EXPECT_TRUE(part.table.cell_text().empty());
    EXPECT_EQ(part.link_target, nullptr);
    EXPECT_EQ(part.table.depth(), 0u);
    EXPECT_EQ(part.skip_depth, 0u);
    EXPECT_FALSE(part.in_paragraph || part.prefix_written || part.in_text || part.in_run_props || part.bold ||
                 part.italic || part.table.separator_written());
    // The output, the note references and the link map belong to the whole package. They must
    // survive the reset, because later parts append to the output and the notes section needs the
    // references at the end.
    EXPECT_EQ(s.output, "\n");
    EXPECT_EQ(s.footnote_refs, std::vector<std::string>{"1"});
    EXPECT_EQ(s.hyperlinks.size(), 1u);

    // The next part starts from a clean paragraph state.
    const std::string next = document(p(run("y")));
    // Walks a second part on the same state. A leftover table, list prefix or bold flag would show
    // up around the y.
    ASSERT_TRUE(walk_docx_part(s, next, {}).has_value());
    EXPECT_EQ(s.output, "\ny\n\n");
}

TEST(DocxWalker, AppendRunTextDestinations) {
    DocxWalkState s;
    DocxPartState& part = s.part;
    // The function is called directly on a hand-made state, so the destination of a piece of text
    // is decided by the fields set here and not by XML.
    part.pending_prefix = "## ";
    append_run_text(s, "");
    EXPECT_EQ(s.output, "") << "an empty chunk does nothing, not even the prefix";

    const std::string target = "t";
    part.link_target = &target;
    part.italic = true;
    append_run_text(s, "a");
    // With a link open the call splits its work: the prefix goes to the output at once, while the
    // marked text waits in the link buffer.
    EXPECT_EQ(s.output, "## ");
    EXPECT_EQ(part.link_text, "*a*");

    part.link_target = nullptr;
    std::string elsewhere;
    // Opening the table writes its line feed to another string, so the output can still be
    // compared with the bare prefix.
    part.table.start_table(elsewhere);
    // Arms the prefix again. Without this the check below would pass merely because the earlier
    // prefix had been written, and not because a table suppresses it.
    part.prefix_written = false;
    part.pending_prefix = "- ";
    part.bold = true;
    append_run_text(s, "b");
    EXPECT_EQ(s.output, "## ");
    // The italic flag is still set from the previous step and bold was added, hence three
    // asterisks on either side.
    EXPECT_EQ(part.table.cell_text(), "***b***");
}

}  // namespace
}  // namespace docsift
