// xhtml_to_text and append_xhtml_text: element rules, white space and
// emphasis, links, tables, skipped elements, early ends and the cap.
#include "zip_formats/epub/xhtml_converter.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "common/text_output.h"
#include "common/utf8.h"
#include "support/test_support.h"

namespace docsift {
namespace {

// Checks the conversion of XHTML to plain text at three depths. Whole documents go through
// xhtml_to_text in tables of input and expected text, which pin the exact bytes before
// finalize_text. Below that, a walk state set up by hand receives single chunks through
// append_xhtml_text, and the result is compared with a slow per-character model of the white-space
// and marker rules. Last, append_xhtml_code_point is held to the result of the chunk append.
// Destination, state_for and written let the same checks run against the output, a table cell and
// a link's text.
std::string convert(std::string_view document, std::optional<std::uint64_t> cap = std::nullopt) {
    return xhtml_to_text(document, cap);
}

TEST(XhtmlConverter, ChapterExample) {
    const std::string document =
        "<html><head><title>T</title></head><body><h2>Chapter</h2><p>Hello <b>bold</b> and "
        "<a href=\"n.xhtml\">link</a>.</p><ul><li>one</li></ul><table><tr><th>A</th><th>B</th>"
        "</tr><tr><td>1</td><td>2|3</td></tr></table></body></html>";
    // The list item ends with one line feed and the table opens with another, which gives the
    // blank line between them. The pipe inside the last cell comes out as U+2502, so it cannot be
    // read as a column border.
    const std::string expected =
        "## Chapter\n\nHello **bold** and [link](n.xhtml).\n\n- one\n\n| A | B |\n| --- | --- |\n"
        "| 1 | 2\u2502""3 |\n\n";
    EXPECT_EQ(convert(document), expected);
    // The text ends in two line feeds, one from the last row and one from the end of the table.
    // finalize_text takes both off, hence size minus 2.
    EXPECT_EQ(finalize_text(convert(document)), expected.substr(0, expected.size() - 2));
}

struct Case {
    const char* name;
    const char* document;
    const char* expected;  // before finalize_text
};

// EXPECT_EQ lets the remaining rows run after a mismatch, and the name tells which row failed. The
// documents are C strings, so one with a NUL byte inside would be cut at that byte.
void expect_cases(std::initializer_list<Case> cases) {
    for (const Case& c : cases) EXPECT_EQ(convert(c.document), c.expected) << c.name;
}

TEST(XhtmlConverter, ParagraphsHeadingsAndLists) {
    // Breaks come from end tags and are not merged: in the div case the p and the div each write
    // two line feeds, so "a" is followed by four. A self-closing p has no such end and writes
    // nothing. An unclosed br writes its line feed at once but stays open, so the next end tag
    // does not match it and the walk stops: "a\nb" without the paragraph's break and without "c".
    expect_cases({
        {"paragraphs", "<p>a</p><p>b</p>", "a\n\nb\n\n"},
        {"div around p", "<div><p>a</p></div>", "a\n\n\n\n"},
        {"empty paragraph still ends", "<p></p><p>x</p>", "\n\nx\n\n"},
        {"self-closing p does nothing", "<p/><p>x</p>", "x\n\n"},
        {"heading", "<h3>Title</h3>", "### Title\n\n"},
        {"heading levels", "<h1>a</h1><h6>f</h6>", "# a\n\n###### f\n\n"},
        {"h7 and h0 are not headings", "<h7>a</h7><h0>b</h0>", "ab"},
        {"list items", "<ul><li>one</li><li>two</li></ul>", "- one\n- two\n"},
        {"capitals are not recognised", "<P>a</P><H1>b</H1><BR/>", "ab"},
        {"prefixed names match", "<x:p xmlns:x=\"u\">a</x:p>", "a\n\n"},
        {"br written self-closing", "<p>a<br/>b</p>", "a\nb\n\n"},
        {"br written as html ends at next end tag", "<p>a<br>b</p><p>c</p>", "a\nb"},
        {"unknown elements pass their text", "<p><span>a</span><sup>2</sup></p>", "a2\n\n"},
    });
}

TEST(XhtmlConverter, WhiteSpaceAndEmphasis) {
    // Markers go around each chunk, not around the whole element. "A &amp;B" arrives as "A ", "&"
    // and "B", so bold gives "**A **", "**&**" and "**B**" in a row. A chunk that comes down to a
    // lone space gets no markers, and white space at the start of the output or after a space or
    // line feed disappears. The refused references include 1114112, which is 0x110000, one past
    // the last code point, and an upper-case X, which XML does not allow.
    expect_cases({
        {"space inside markers", "<p>Hello<b> bold</b></p>", "Hello** bold**\n\n"},
        {"adjacent bold", "<p><b>a</b><b>b</b></p>", "**a****b**\n\n"},
        {"bold italic", "<p><b><i>x</i></b></p>", "***x***\n\n"},
        {"strong and em", "<p><strong>s</strong> <em>e</em></p>", "**s** *e*\n\n"},
        {"every chunk wrapped", "<p><b>A &amp;B</b></p>", "**A ****&****B**\n\n"},
        {"runs collapse", "<p>  a \n\t b  </p>", "a b \n\n"},
        {"unicode white space collapses", "<p>a\u00A0\u3000\u2028b</p>", "a b\n\n"},
        {"white space after a line feed dropped", "<p>a<br/>  b</p>", "a\nb\n\n"},
        {"lone space gets no markers", "<p>a<b> </b>c</p>", "a c\n\n"},
        {"bold white space after space dropped", "<p>a <b> </b>c</p>", "a c\n\n"},
        {"nbsp entities merge", "<p>a&nbsp;&nbsp;b</p>", "a b\n\n"},
        {"unknown entity gives nothing", "<p>&eacute;</p>", "\n\n"},
        {"character reference", "<p>&#233;&#x263A;</p>", "\u00E9\u263A\n\n"},
        {"white-space references fold", "<p>a&#32;&#x9;&#12288; b&#160;</p>", "a b \n\n"},
        {"leading white-space reference dropped", "<p>&#x20;a</p>", "a\n\n"},
        {"references in emphasis", "<p><i>&#8220;a&#8221;&#32;</i></p>", "*\u201C**a**\u201D* \n\n"},
        {"refused character references", "<p>&#0;&#X41;&#xD800;&#1114112;x</p>", "x\n\n"},
        {"xhtml entities", "<p>&mdash;&hellip;&trade;</p>", "\u2014\u2026\u2122\n\n"},
        {"cdata never reaches the text", "<p><![CDATA[hidden]]>shown</p>", "shown\n\n"},
        {"comments and instructions ignored", "<?xml version=\"1.0\"?><!DOCTYPE html><p><!-- c -->a<?pi x?></p>",
         "a\n\n"},
    });
}

TEST(XhtmlConverter, Links) {
    // A link's text is collected apart and written at the end of the element. Opening an inner
    // link throws away what the outer one held ("out "), and once the inner link has closed, "
    // tail" goes to the output as plain text. A paragraph end does not wait for the link: its two
    // line feeds reach the output first, so they stand before "[a](u)". A fragment, an empty or a
    // missing href leaves the plain text.
    expect_cases({
        {"link", "<p><a href=\"u.html\">text</a></p>", "[text](u.html)\n\n"},
        {"fragment link is plain", "<p><a href=\"#note1\">1</a></p>", "1\n\n"},
        {"empty href is plain", "<p><a href=\"\">x</a></p>", "x\n\n"},
        {"no href is plain", "<p><a id=\"x\">x</a></p>", "x\n\n"},
        {"white-space text gives bare target", "<p><a href=\"u.html\"> </a></p>", "u.html\n\n"},
        {"text trimmed", "<p>see <a href=\"u\"> the  site </a>.</p>", "see [the site](u).\n\n"},
        {"bold inside link", "<p><a href=\"u\"><b>b</b></a></p>", "[**b**](u)\n\n"},
        {"nested keeps inner only", "<p><a href=\"o\">out <a href=\"i\">in</a> tail</a></p>",
         "[in](i) tail\n\n"},
        {"target kept as written", "<p><a href=\"../Text/ch%201.xhtml#s\">x</a></p>",
         "[x](../Text/ch%201.xhtml#s)\n\n"},
        {"paragraph end goes to output", "<a href=\"u\"><p>a</p></a>", "\n\n[a](u)"},
        {"br in link", "<p><a href=\"u\">a<br/>b</a></p>", "[a\nb](u)\n\n"},
        {"open link at the end dropped", "<p>a</p><a href=\"u\">lost", "a\n\n"},
        {"escaped href", "<p><a href=\"a?x=1&amp;y=2\">q</a></p>", "[q](a?x=1&y=2)\n\n"},
        {"unescapable href treated as absent", "<p><a href=\"a&nbsp;b\">q</a></p>", "q\n\n"},
    });
}

TEST(XhtmlConverter, Tables) {
    // The table start and the table end write one line feed each, which explains the outer line
    // feeds in these results. The separator takes its width from the first row: two columns,
    // although the next row has three cells. Rows are written when they end, so a walk that stops
    // inside a cell leaves just the opening line feed. Line feeds from br and paragraph ends
    // become single spaces inside a cell, since a row has to stay on one line.
    expect_cases({
        {"separator after the first row only",
         "<table><tr><th>A</th><th>B</th></tr><tr><td>1</td><td>2</td><td>3</td></tr>"
         "<tr></tr></table>",
         "\n| A | B |\n| --- | --- |\n| 1 | 2 | 3 |\n\n"},
        {"pipe and paragraphs in a cell",
         "<table><tr><td><p>first</p><p>second</p></td><td>a|b</td></tr></table>",
         "\n| first second | a\u2502b |\n| --- | --- |\n\n"},
        {"br in a cell", "<table><tr><td>a<br/>b</td><td>c</td></tr></table>",
         "\n| a b | c |\n| --- | --- |\n\n"},
        {"html br in a cell ends the walk before the row",
         "<table><tr><td>a</td><td>c<br>d</td></tr></table>", "\n"},
        {"heading in a cell", "<table><tr><td><h3>T</h3></td></tr></table>",
         "\n| ### T |\n| --- |\n\n"},
        {"link in a cell", "<table><tr><td><a href=\"u\">x</a> y</td></tr></table>",
         "\n| [x](u) y |\n| --- |\n\n"},
        {"nested table text goes to the enclosing cell",
         "<table><tr><td>out<table><tr><td>in1</td><td>in2</td></tr></table></td><td>z</td></tr>"
         "</table>",
         "\n| outin1in2 | z |\n| --- | --- |\n\n"},
        {"two tables get their own separators",
         "<table><tr><td>a</td></tr></table><table><tr><td>b</td></tr></table>",
         "\n| a |\n| --- |\n\n\n| b |\n| --- |\n\n"},
        {"empty cell element is not a cell", "<table><tr><td/><td>x</td></tr></table>",
         "\n| x |\n| --- |\n\n"},
        {"unclosed table dropped", "<p>a</p><table><tr><td>x</td>", "a\n\n\n"},
    });
}

TEST(XhtmlConverter, SkippedElements) {
    // Skipped elements nest: after the inner nav ends, "b" is still inside the outer one and is
    // dropped. End tags met while skipping must not act on what was open before, or the inner </a>
    // would close the link early and "z" would fall outside it. A self-closing script has no
    // content to skip, so the paragraph after it survives.
    expect_cases({
        {"head", "<html><head><title>T</title><style>s{}</style></head><body>b</body></html>", "b"},
        {"style and script", "<p>a<style>x</style><script>y</script>b</p>", "ab\n\n"},
        {"nav", "<nav><ol><li>toc</li></ol></nav><p>x</p>", "x\n\n"},
        {"nested skips", "<nav><nav>a</nav>b</nav>c", "c"},
        {"empty script does not skip", "<script/><p>x</p>", "x\n\n"},
        {"end tags inside a skip close nothing",
         "<p><a href=\"u\">x<nav><a>y</a></nav>z</a></p>", "[xz](u)\n\n"},
        {"references inside a skip", "<style>&amp;&#65;</style>x", "x"},
        {"br inside a skip", "<head><br/></head>x", "x"},
    });
}

TEST(XhtmlConverter, ParseErrorsEndTheWalk) {
    // A parse error is not reported; the text gathered so far is the result. In the first case
    // </b> does not match the open p, so "second" is kept but its paragraph break is never
    // written. The bare ampersand splits its text: "b " had already been delivered before the
    // error.
    expect_cases({
        {"mismatched end after first paragraph", "<p>first</p><p>second</b></p><p>third</p>",
         "first\n\nsecond"},
        {"bare ampersand", "<p>a</p><p>b & c</p>", "a\n\nb "},
        {"stray end tag", "<p>a</p></div><p>b</p>", "a\n\n"},
        {"not xml at all", "plain text", "plain text"},
        {"empty", "", ""},
    });
}

TEST(XhtmlConverter, TextThatIsNotUtf8IsDropped) {
    // One bad byte drops the whole text chunk, "a" and "b" included, while the paragraph end still
    // writes its break and the walk goes on. The literal is split after \xFF because a hex escape
    // takes as many hex digits as follow, and "b" is one.
    EXPECT_EQ(convert("<p>a\xFF" "b</p><p>c</p>"), "\n\nc\n\n");
    EXPECT_EQ(convert("<p><a href=\"\xFF\">c</a></p>"), "c\n\n");
}

TEST(XhtmlConverter, CapEndsTheWalkAfterTheEventThatPassedIt) {
    const std::string document = "<p>abcdef</p><p>ghi</p>";
    // The cap is tested after an event and has to be exceeded, not just reached. With 5, the 6
    // bytes of "abcdef" pass it at once. With 6 they do not, and the paragraph end brings the
    // total to 8 and stops the walk.
    EXPECT_EQ(convert(document, 5), "abcdef");
    EXPECT_EQ(convert(document, 6), "abcdef\n\n");
    EXPECT_EQ(convert(document, 8), "abcdef\n\nghi");
    // The full text is 6 + 2 + 3 + 2 = 13 bytes, so a cap of 13 is met but not passed and nothing
    // is cut.
    EXPECT_EQ(convert(document, 13), "abcdef\n\nghi\n\n");
    EXPECT_EQ(convert(document, 0), "abcdef");
}

TEST(XhtmlConverter, CapCountsOnlyTheOutput) {
    // The cell's and the link's text are not measured until they reach the
    // output: the row is written whole, and then the walk ends.
    EXPECT_EQ(convert("<table><tr><td>abcdefghij</td></tr><tr><td>k</td></tr></table>", 5),
              "\n| abcdefghij |\n| --- |\n");
    // The ten letters wait in the link's text, so the cap of 3 is not passed until </a> writes the
    // 15 bytes of "[abcdefghij](u)". The walk then stops before "more".
    EXPECT_EQ(convert("<p><a href=\"u\">abcdefghij</a>more</p>", 3), "[abcdefghij](u)");
}

TEST(XhtmlConverter, HugeDocumentStopsSoonAfterTheCap) {
    std::string document = "<body>";
    for (int i = 0; i < 100000; ++i) document += "<p>paragraph text</p>";
    document += "</body>";
    const std::string text = convert(document, 1000);
    EXPECT_GT(text.size(), 1000u);
    // A paragraph adds 14 bytes of text and 2 line feeds. After 62 of them the output has 992
    // bytes; the next text makes 1006 and ends the walk, well inside the allowance of one
    // paragraph.
    EXPECT_LE(text.size(), 1000u + 16);
}

TEST(XhtmlConverter, AppendingAfterEarlierTextConvertsTheSame) {
    // Text already in the output belongs to earlier documents: the new
    // document's leading white space is still dropped, and the cap counts
    // only the appended bytes.
    const struct {
        std::string_view document;
        std::optional<std::uint64_t> cap;
    } cases[] = {
        {" <p> abc <b> d</b></p>", std::nullopt},
        {"<b> </b>x", std::nullopt},
        {"<p>abcdef</p><p>ghi</p>", 5},
        {"<p>abcdef</p><p>ghi</p>", 8},
        {"<table><tr><td> a </td></tr></table>", 0},
    };
    for (const auto& c : cases) {
        // The four endings matter because the last byte before a chunk decides whether its leading
        // white space is kept. "earlier" would let a space through and "earlier " would suppress
        // one, if the earlier text were taken for part of this document.
        for (const std::string_view earlier : {"", "earlier", "earlier ", "earlier\n"}) {
            std::string output(earlier);
            append_xhtml_text_of_utf8(output, c.document, c.cap);
            EXPECT_EQ(output, std::string(earlier) + convert(c.document, c.cap))
                << c.document << " after '" << earlier << "'";
        }
    }
}

// A state whose output already holds `output` (appended, not assigned:
// g++ 12 warns falsely about assigning short literals here).
XhtmlWalkState state_with(std::uint32_t bold, std::uint32_t italic, std::string_view output = {}) {
    XhtmlWalkState state;
    state.bold_depth = bold;
    state.italic_depth = italic;
    state.output.append(output);
    return state;
}

TEST(XhtmlConverter, AppendTextChoosesDestinationAndMarkers) {
    {
        XhtmlWalkState state = state_with(1, 1);
        append_xhtml_text(state, " x ");
        // With nothing in the output the leading space is dropped, while the trailing one is kept
        // inside the markers.
        EXPECT_EQ(state.output, "***x ***");
    }
    {
        // The depths count open elements, but two nested italics still give one star, not two.
        XhtmlWalkState state = state_with(0, 2, "a");
        append_xhtml_text(state, " x");
        EXPECT_EQ(state.output, "a* x*");
    }
    {
        XhtmlWalkState state = state_with(1, 0);
        // Whatever start_table writes goes to this separate string, so the check below that
        // state.output is empty concerns append_xhtml_text alone.
        std::string elsewhere;
        state.table.start_table(elsewhere);
        append_xhtml_text(state, "cell");
        EXPECT_EQ(state.table.cell_text(), "**cell**");
        EXPECT_EQ(state.output, "");
        // With a table and a link both open, the link takes the text, and the cell must still hold
        // just what it had before.
        state.link_target.emplace(1, 'u');
        append_xhtml_text(state, "link");
        EXPECT_EQ(state.link_text, "**link**");
        EXPECT_EQ(state.table.cell_text(), "**cell**");
    }
    {
        XhtmlWalkState state = state_with(1, 0, "a\n");
        append_xhtml_text(state, " \t\u3000");
        EXPECT_EQ(state.output, "a\n");
    }
    {
        XhtmlWalkState state = state_with(1, 0, "a");
        // Two no-break spaces after "a" fold into one plain space, without bold markers because no
        // other character came out. The empty chunk that follows must not leave an empty pair of
        // markers either.
        append_xhtml_text(state, "\u00A0\u00A0");
        EXPECT_EQ(state.output, "a ");
        append_xhtml_text(state, "");
        EXPECT_EQ(state.output, "a ");
    }
}

// A plain model of append_xhtml_text on the output: one character at a time,
// a White_Space run becomes one space unless the output is empty or ends in
// a space or line feed; the rest is wrapped in `marker` unless nothing but
// that one space came out.
std::string model_append(std::string out, std::string_view chunk, std::string_view marker) {
    // True while a further space would be redundant: at the start, or after a space or line feed.
    // A marker counts as ordinary text here, so a space after "**x **" is kept.
    bool at_break = out.empty() || out.back() == ' ' || out.back() == '\n';
    std::string piece;
    bool has_text = false;
    for (std::size_t i = 0; i < chunk.size();) {
        const std::size_t start = i;
        // next_code_point moves i past the character it reads. The old position has to be saved
        // first, so that the branch below can copy the original bytes of the character.
        if (is_white_space(next_code_point(chunk, i))) {
            if (!at_break) piece.push_back(' ');
            at_break = true;
        } else {
            piece.append(chunk.substr(start, i - start));
            at_break = false;
            has_text = true;
        }
    }
    // For example, "x" followed by the chunk " a  b " with marker "**" gives "x** a b **": the
    // outer spaces land inside the markers.
    if (has_text) return out.append(marker).append(piece).append(marker);
    // Without text the piece is empty or a single space, because at_break is set after the first
    // white space.
    return out.append(piece);
}

// Random mixes of words, every kind of White_Space and non-ASCII letters
// whose lead bytes are shared with White_Space characters.
TEST(XhtmlConverter, AppendTextMatchesAPerCharacterModel) {
    // The neighbours catch a test that looks at the lead byte alone: U+00A9 is C2 A9 beside U+00A0
    // as C2 A0, and U+1681 is E1 9A 81 beside U+1680 as E1 9A 80. U+200B is not White_Space
    // despite its place next to U+200A, so it has to be copied.
    const std::string_view pieces[] = {
        "a", "word", " ", "  ", "\t", "\n", "\r\n", "\f", "\v", "\u00A0", "\u0085", "\u00A9", "\u00E9",
        "\u1680", "\u1681", "\u2000", "\u200A", "\u200B", "\u2014", "\u2028", "\u2029", "\u202F", "\u205F",
        "\u20AC", "\u3000", "\u3001", "\U0001F600", ".",
    };
    // The seed is fixed, so a failing round comes back on the next run with the same chunk.
    test::TestRandom random(12345);
    const auto next = [&random] { return random.next(); };
    for (int round = 0; round < 20000; ++round) {
        std::string chunk;
        const std::uint32_t length = next() % 12;
        for (std::uint32_t k = 0; k < length; ++k) chunk.append(pieces[next() % std::size(pieces)]);
        const std::string_view starts[] = {"", "x", "x ", "x\n"};
        const std::string start(starts[next() % 4]);
        const std::uint32_t bold = next() % 2;
        const std::uint32_t italic = next() % 2;
        XhtmlWalkState state = state_with(bold, italic, start);
        append_xhtml_text(state, chunk);
        const std::string_view marker = bold ? (italic ? "***" : "**") : (italic ? "*" : "");
        ASSERT_EQ(state.output, model_append(start, chunk, marker)) << "chunk \"" << chunk << "\" after \""
                                                                    << start << "\"";
    }
}

// Long chunks, copied many bytes at a time, with a byte that ends a copied
// stretch (or a character that shares such a lead byte) at every distance
// from the chunk's start.
TEST(XhtmlConverter, AppendTextMatchesTheModelWithStopsAtEveryOffset) {
    const std::string base =
        "Plain words of text, one space apart; more words follow here and then some more until the end.";
    // \x08 and \x1F lie just below the ranges that fold, tab to carriage return and the space, so
    // they must be copied as text.
    const std::string_view inserts[] = {"  ", " ", "\t", "\n", "\r", "\v", "\f", "\u00A0", "\u0085", "\u00A9",
                                        "\u1680", "\u2003", "\u2014", "\u3000", "\u3042", "\u00E9", "\x08",
                                        "\x1F"};
    // The end position is included so that the insert is also tried after the last character,
    // where no further text follows the stop.
    for (std::size_t at = 0; at <= base.size(); ++at) {
        for (const std::string_view insert : inserts) {
            for (const std::string_view after : {"", " ", "  "}) {
                const std::string chunk = base.substr(0, at) + std::string(insert) + std::string(after) +
                                          base.substr(at);
                for (const std::string_view start : {"", "x", "x "}) {
                    XhtmlWalkState state = state_with(0, 1, start);
                    append_xhtml_text(state, chunk);
                    ASSERT_EQ(state.output, model_append(std::string(start), chunk, "*"))
                        << "chunk \"" << chunk << "\" after \"" << start << "\"";
                }
            }
        }
    }
}

// A chunk read in whole blocks past its end, where the bytes after it may
// be read: what follows it (spaces, stop bytes, markup) never changes the
// piece, wherever the chunk's last block ends.
TEST(XhtmlConverter, BytesReadPastTheChunkDoNotChangeThePiece) {
    const std::string base = "Words of a chunk that ends anywhere in its last block, then more words.";
    const std::string_view trailers[] = {"  \t\u3000\u00A0 \n", "<p>x</p>", "xxxxxxxxxxxxxxxxxxxxxxxx", "&#32;  "};
    for (std::size_t length = 0; length <= base.size(); ++length) {
        for (const std::string_view insert : {"", " ", "  ", "\u2003"}) {
            const std::string chunk = base.substr(0, length) + std::string(insert);
            for (const std::string_view trailer : trailers) {
                const std::string buffer = chunk + std::string(trailer);
                // The third argument says how many bytes after the chunk may be read. It never
                // exceeds the trailer's size, so a block read stays inside buffer.
                for (std::size_t readable = 1; readable <= trailer.size(); ++readable) {
                    for (const std::string_view start : {"", "x", "x "}) {
                        XhtmlWalkState state = state_with(1, 0, start);
                        // The chunk must be a view into buffer. Passing the separate string chunk
                        // would put other memory behind it, and the promise made by readable would
                        // not hold.
                        append_xhtml_text(state, std::string_view(buffer).substr(0, chunk.size()), readable);
                        ASSERT_EQ(state.output, model_append(std::string(start), chunk, "**"))
                            << "chunk \"" << chunk << "\" before \"" << trailer << "\", " << readable;
                    }
                }
            }
        }
    }
}

// The four destinations a chunk can go to: the output (after text of an
// earlier document or not), a table cell and a link.
enum class Destination { Output, OutputAfterEarlier, Cell, Link };

XhtmlWalkState state_for(Destination destination, std::uint32_t bold, std::uint32_t italic) {
    XhtmlWalkState state = state_with(bold, italic);
    if (destination == Destination::OutputAfterEarlier) {
        state.output.append("earlier text");
        // Moves the start of this document's text behind the 12 bytes already there. Without it
        // the state would treat "earlier text" as its own, and leading white space would be kept
        // instead of dropped.
        state.output_start = state.output.size();
    }
    // The link case opens a table as well, so it also proves that an open link takes the text
    // before the cell does.
    if (destination == Destination::Cell || destination == Destination::Link) {
        // This string dies at the end of the block while the state is returned and used further,
        // so start_table must not keep a reference to it.
        std::string elsewhere;
        state.table.start_table(elsewhere);
    }
    if (destination == Destination::Link) state.link_target.emplace("u");
    return state;
}

// What the destination holds of the document's text.
std::string written(XhtmlWalkState& state, Destination destination) {
    switch (destination) {
        case Destination::Output: return state.output;
        // Leaves out the earlier text, so that the result can be compared with a model that
        // started from an empty string.
        case Destination::OutputAfterEarlier: return state.output.substr(state.output_start);
        case Destination::Cell: return state.table.cell_text();
        case Destination::Link: return state.link_text;
    }
    return {};
}

// A new enumerator has to be added here too, or the loops over destinations will pass it by.
constexpr Destination DESTINATIONS[] = {Destination::Output, Destination::OutputAfterEarlier, Destination::Cell,
                                        Destination::Link};

// Many chunks in a row into each destination, long and short, so that each
// grows many times: every append matches the model applied to what the
// destination held.
TEST(XhtmlConverter, SuccessiveAppendsMatchTheModelInEveryDestination) {
    const std::string_view pieces[] = {"word", " ", "  ", "\n", "\u00A0", "\u2014", "\u3000", "\u00E9", ".",
                                       "longer words copied sixteen bytes at a time "};
    test::TestRandom random(777);
    const auto next = [&random] { return random.next(); };
    for (const Destination destination : DESTINATIONS) {
        // One state lives through all the rounds of a destination, so errors in the remembered end
        // of the text or in growing the buffer carry into later comparisons.
        XhtmlWalkState state = state_for(destination, 0, 0);
        std::string expected;
        for (int round = 0; round < 3000; ++round) {
            std::string chunk;
            // Every fiftieth round draws up to 399 pieces, the others up to 7, so large jumps in
            // size are mixed with small appends.
            const std::uint32_t length = next() % (round % 50 == 0 ? 400 : 8);
            for (std::uint32_t k = 0; k < length; ++k) chunk.append(pieces[next() % std::size(pieces)]);
            state.bold_depth = next() % 2;
            state.italic_depth = next() % 2;
            const std::string_view marker =
                state.bold_depth ? (state.italic_depth ? "***" : "**") : (state.italic_depth ? "*" : "");
            append_xhtml_text(state, chunk);
            expected = model_append(expected, chunk, marker);
            ASSERT_EQ(written(state, destination), expected) << "round " << round << ", chunk \"" << chunk << "\"";
        }
    }
}

// One character appended alone is what the chunk of its UTF-8 gives, in
// every destination, after every kind of text and under every emphasis.
TEST(XhtmlConverter, CodePointAppendMatchesTheChunkAppend) {
    const char32_t characters[] = {U' ', U'\t', U'\n', U'\r', 0x85, 0xA0, 0x1680, 0x2000, 0x200A, 0x2028,
                                   0x202F, 0x205F, 0x3000, U'a', U'*', 0x01, 0x7F, 0xE9, 0x200B, 0x201C,
                                   0x2014, 0xFFFD, 0x1F600, 0x10FFFF};
    for (const Destination destination : DESTINATIONS) {
        for (const std::string_view before : {"", "x", "x ", "x\n", " "}) {
            for (const char32_t c : characters) {
                // Bit 0 is bold and bit 1 is italic: 0 is plain, 1 bold, 2 italic and 3 both.
                for (std::uint32_t emphasis = 0; emphasis < 4; ++emphasis) {
                    XhtmlWalkState fast = state_for(destination, emphasis & 1, emphasis >> 1);
                    XhtmlWalkState chunked = state_for(destination, emphasis & 1, emphasis >> 1);
                    // The starting text goes through the same append under the same emphasis. In
                    // bold, "x " therefore ends as "**x **", and a following space is kept, while
                    // in plain text it is dropped. A lone " " leaves the destination empty.
                    append_xhtml_text(fast, before);
                    append_xhtml_text(chunked, before);
                    append_xhtml_code_point(fast, c);
                    std::string bytes;
                    append_utf8(bytes, c);
                    append_xhtml_text(chunked, bytes);
                    ASSERT_EQ(written(fast, destination), written(chunked, destination))
                        << "U+" << std::hex << static_cast<std::uint32_t>(c) << " after \"" << before << "\"";
                }
            }
        }
    }
}

}  // namespace
}  // namespace docsift
