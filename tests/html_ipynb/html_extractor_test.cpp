/*
 * Checks the conversion of HTML to plain text through extract_html and through the command line.
 * Tables of small inputs pin the rules one by one: cutting script and style elements, folding
 * white space, dropping tags, decoding references and reporting invalid UTF-8. reference_html_text
 * restates those rules in a slow and simple form, and random documents, short and long, must give
 * the same text from both. The remaining tests cover the size cap, real pages and the exit status
 * and output of the program.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "common/text_output.h"
#include "common/utf8.h"
#include "docsift/extract.h"
#include "support/test_support.h"

namespace docsift {
namespace {

using test::bytes_of;

// `name` is only a view, so it must point to text that outlives the case, as the string literals
// here do.
struct HtmlCase {
    std::string_view name;
    std::string input;
    std::string expected;
};

// An ASSERT returns from this helper alone, so a case that fails to extract ends its own table but
// not the calling test.
void expect_text(const std::vector<HtmlCase>& cases) {
    for (const auto& c : cases) {
        const ExtractResult result = extract_html(bytes_of(c.input));
        ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error().message;
        EXPECT_EQ(*result, c.expected) << c.name;
    }
}

// The elements are cut before tags are looked at, and each leaves one space. In the comment case
// `<style>` has no closing, so all from there on is gone; what remains, "x <!-- ", ends in an
// unterminated tag and gives "x".
TEST(HtmlExtractor, ScriptAndStyleElementsAreCut) {
    expect_text({
        {"script", "a<script>b</script>c", "a c"},
        {"any case, attributes", "a<SCRIPT type=x>b</Script>c", "a c"},
        {"no closing removes the rest", "a<script>b", "a"},
        {"closing must be exact", "a<script >b</script >c", "a"},
        {"longer name is no opening", "<scriptx>b</scriptx>", "b"},
        {"plural is no opening", "<scripts>x</scripts>", "x"},
        {"style after a hyphen is no opening", "a<style-x>b</style>c", "abc"},
        {"opening inside a comment", "x <!-- <style> --> y", "x"},
        {"slash after the name", "<script/>x</script>y", "y"},
        {"line feed after the name", "<style\n>p{}</STYLE>ok", "ok"},
        {"tab and carriage return", "1<script\t>x</script>2<style\r>y</style>3", "1 2 3"},
        {"opening inside an attribute value", "<a title=\"<script>\">x</a>", ""},
        {"closing of the other kind does not end it", "a<style>b</script>c</style>d", "a d"},
        {"opening at the very end", "a<script", "a"},
        {"style opening at the very end", "a<style", "a"},
        {"element texts fold like white space", "a<style>x</style><script>y</script>b", "a b"},
        {"markup inside a script is gone", "<script>if (a<b) { '<p>' }</script>t", "t"},
        {"closing text with capitals", "a<style>b</STYLE>c", "a c"},
    });
}

// White space is dropped at the start of the text and after a space or a line feed already
// written. A space written before a block tag is not taken back, hence "a \nb". The
// control-character case passes a length because its literal contains a NUL.
TEST(HtmlExtractor, WhiteSpaceFoldsToOneSpace) {
    expect_text({
        {"ascii runs", "a\r\n\t b", "a b"},
        {"single spaces stay", "a b c", "a b c"},
        {"runs of spaces", "a  b   c    d", "a b c d"},
        {"no-break space", "a\u00A0b", "a b"},
        {"other unicode spaces", "a\u3000\u2028b\u0085c\u1680d\u2009e\u202F\u205Ff", "a b c d e f"},
        {"zero-width space is not white space", "a\u200Bb", "a\u200Bb"},
        {"leading and trailing unicode space trimmed", "\u00A0 x \u3000", "x"},
        {"vertical tab and form feed", "a\x0B\x0C" "b", "a b"},
        {"control characters pass through", std::string("a\0b\x7F" "c", 5), std::string("a\0b\x7F" "c", 5)},
        {"non-ASCII text is copied", "é ü 中文 😀 Ωmega", "é ü 中文 😀 Ωmega"},
        {"byte-order mark stays", "\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},
        {"space before a block tag stays", "a <br>b", "a \nb"},
        {"no space after a line feed", "<p> a <p> b", "a \nb"},
        {"white space before a block tag", "a\n<p>b", "a \nb"},
    });
}

// A block tag writes a line feed unless the text already ends in one, so nested blocks give a
// single line break. A tag ends at the first `>` even inside quotes or a comment, which leaves the
// rest of an attribute or comment as text.
TEST(HtmlExtractor, TagsAreDroppedAndBlockTagsStartLines) {
    expect_text({
        {"empty input", "", ""},
        {"markup only", "<html><head></head><body><p></p></body></html>", ""},
        {"paragraphs give one line feed", "<p>a</p><p>b</p>", "a\nb"},
        {"block tags in any form", "<P>x<br/>y<br />z<h2 class=t>w<DIV>v<Li>u<tr>t<h6>s", "x\ny\nz\nw\nv\nu\nt\ns"},
        {"other tags start no line", "<pre>a<hr>b<td>c<ul>d<table>e<h7>f<span>g<pp>h<divx>i", "abcdefghi"},
        {"closing tags start no line", "a</p>b</div>c</br>d", "abcd"},
        {"a tag runs to the first >", "<a title=\"x>y\">z", "y\">z"},
        {"comment ends at its first >", "<!-- a > b -->", "b -->"},
        {"doctype and processing instruction", "<!DOCTYPE html><?xml x?>t", "t"},
        {"stray < drops up to the next >", "a < b > c", "a c"},
        {"stray < without > drops the rest", "a < b", "a"},
        {"stray > is text", "a > b", "a > b"},
        {"empty tags", "a<>b</>c", "abc"},
        {"< at the end", "a<", "a"},
        {"</ at the end", "a</", "a"},
        {"block name at the end", "a<p", "a"},
        {"unterminated tag", "a<p class='x", "a"},
        {"non-ASCII after <", "a<é>b", "ab"},
        {"digit starts a name", "a<1>b", "ab"},
        {"line feed before text of a leading block", "<li>one<li>two", "one\ntwo"},
    });
}

// The `;` must follow within seven characters after the `&`. A named reference also counts without
// `;`, but only where the input ends right after the name: "x&lt" gives "x<", while "&lt b" stays
// as it is. Whatever is not decoded stays in the text, and its characters are then read as usual.
TEST(HtmlExtractor, ReferencesAreDecodedWithinEightCharacters) {
    expect_text({
        {"lt and gt make no tag", "&lt;b&gt;", "<b>"},
        {"amp is decoded once", "&amp;amp;", "&amp;"},
        {"quot and apos", "&quot;x&apos;", "\"x'"},
        {"nbsp at the start is trimmed", "&nbsp;&nbsp;x", "x"},
        {"nbsp is not folded", "a&nbsp;&nbsp;b", "a  b"},
        {"numeric forms", "&#65;&#x41;&#X41;&#+65;&#x+41;", "AAAAA"},
        {"zero", "&#0;", "&#0;"},
        {"surrogate", "&#xD800;", "&#xD800;"},
        {"minus", "&#-65;", "&#-65;"},
        {"no digits", "&#;&#x;&#+;", "&#;&#x;&#+;"},
        {"two signs", "&#++65;", "&#++65;"},
        {"digit outside the radix", "&#6A;&#x4G;", "&#6A;&#x4G;"},
        {"line feed from a reference stays", "a &#10; b", "a \nb"},
        {"two line feeds from references", "a&#10;&#10;b", "a\n\nb"},
        {"space from a reference is not merged", "x &#32;y", "x  y"},
        {"white space after a space reference is", "x&#32; y", "x y"},
        {"no-break space reference is trimmed", "&#160;x&#xA0;", "x"},
        {"unknown names pass through", "&copy; &hellip;", "&copy; &hellip;"},
        {"names are case-sensitive", "&AMP;&Lt;", "&AMP;&Lt;"},
        {"& at the end", "a &", "a &"},
        {"name without ; at the end", "x&lt", "x<"},
        {"amp without ; at the end", "&amp", "&"},
        {"numeric without ; at the end", "&#65", "&#65"},
        {"no ; within reach", "&lt b", "&lt b"},
        {"emoji by hex", "&#x1F600;", "😀"},
        {"seven characters are the most", "&#000065;&#x00041;", "AA"},
        {"eight characters are too many", "&#0000065;&#x10FFFF;&#1114111;", "&#0000065;&#x10FFFF;&#1114111;"},
        {"largest short hex", "&#xFFFFF;", "\xF3\xBF\xBF\xBF"},
        {"non-ASCII in the name", "&amé;", "&amé;"},
        {"decoded < is not a tag start", "&lt;p&gt;x", "<p>x"},
        {"reference then tag", "&amp<p>", "&amp"},
        {"script cut inside a name", "&am<script>x</script>p;", "&am p;"},
    });
}

// The space after "T" is what the cut style element leaves, and the line feed after it comes from
// `<h1>`. The space left by the script at the end is trimmed.
TEST(HtmlExtractor, WholeDocument) {
    expect_text({
        {"title, style, heading, paragraph, script",
         "<html><head><title>T</title><style>p{}</style></head><body><h1>Head</h1>"
         "<p>Hello&nbsp;<b>world</b> &amp; all</p><script>x</script></body></html>",
         "T \nHead\nHello world & all"},
    });
}

// The index in the message counts bytes of the original input, markup included, and not of the
// extracted text.
TEST(HtmlExtractor, InvalidUtf8IsReportedWhereItStarts) {
    struct Bad {
        std::string input;
        std::string message;
    };
    const Bad cases[] = {
        {"0123456789\x80", "html: invalid utf-8: invalid utf-8 sequence of 1 bytes from index 10"},
        {"\xFF", "html: invalid utf-8: invalid utf-8 sequence of 1 bytes from index 0"},
        {"abc\xE2\x82", "html: invalid utf-8: incomplete utf-8 byte sequence from index 3"},
        {"<p>\xE2\x82x</p>", "html: invalid utf-8: invalid utf-8 sequence of 2 bytes from index 3"},
        {"\xED\xA0\x80", "html: invalid utf-8: invalid utf-8 sequence of 1 bytes from index 0"},
        // Checked before anything is cut away.
        {"<script>\xC0\xAF</script>", "html: invalid utf-8: invalid utf-8 sequence of 1 bytes from index 8"},
        {"\xEF\xBB", "html: invalid utf-8: incomplete utf-8 byte sequence from index 0"},
    };
    for (const auto& c : cases) {
        const ExtractResult result = extract_html(bytes_of(c.input));
        ASSERT_FALSE(result.has_value()) << c.message;
        EXPECT_EQ(result.error().message, c.message);
    }

    // All byte values in order: 0 to 127 are valid ASCII, so the first fault is the byte 0x80 at
    // index 128.
    std::string garbage;
    for (int b = 0; b < 256; ++b) garbage.push_back(static_cast<char>(b));
    const ExtractResult result = extract_html(bytes_of(garbage));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "html: invalid utf-8: invalid utf-8 sequence of 1 bytes from index 128");
}

// Every prefix of a document full of constructs gives text, or the
// incomplete-sequence error when it ends inside a character.
TEST(HtmlExtractor, EveryPrefixEndsCleanly) {
    // Holds characters of two, three and four bytes' worth of constructs in markup and text, so
    // that cuts fall inside tags, references, removed elements and characters.
    const std::string doc =
        "<!DOCTYPE html><html><head><style type=\"text/css\">b{}</style><script>var a=\"<p>\";"
        "</script></head><body><h1 id=x>Tï&#x1F600;tle</h1>\n<p>one&nbsp;two &amp; &#65;"
        "&lt;3 &copy;</p><br/><div>中\u00A0文</div><!-- c > d --></body></html>";
    // Both ends are included: the empty prefix and the whole document.
    for (std::size_t len = 0; len <= doc.size(); ++len) {
        const std::string prefix = doc.substr(0, len);
        const ExtractResult result = extract_html(bytes_of(prefix));
        // The whole document is valid, so a prefix can be invalid only by ending inside a
        // character.
        if (is_valid_utf8(prefix)) {
            ASSERT_TRUE(result.has_value()) << len << ": " << result.error().message;
            EXPECT_TRUE(is_valid_utf8(*result)) << len;
        } else {
            ASSERT_FALSE(result.has_value()) << len;
            EXPECT_TRUE(result.error().message.starts_with(
                "html: invalid utf-8: incomplete utf-8 byte sequence from index"))
                << result.error().message;
        }
    }
}

// A direct transcription of the rules, character by character, with the
// lower-cased copy built out: the extractor's fast paths must agree with it.
std::string reference_html_text(std::string_view input) {
    // Only ASCII letters are lowered, which keeps the length, so an index into `lowered` is also
    // an index into `input`.
    std::string lowered(input);
    for (char& ch : lowered) {
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    // An opening needs one of these bytes right after its name. That keeps `<scriptx>` and
    // `<style-x>` as ordinary tags.
    const auto accepted = [](char ch) {
        return ch == '\t' || ch == '\n' || ch == '\r' || ch == ' ' || ch == '/' || ch == '>';
    };
    std::string s;
    std::size_t p = 0;
    while (p < input.size()) {
        std::string_view closing;
        // compare() clips at the end of the string, so a short rest is no problem. The byte after
        // the name must exist: "a<script" at the very end is no opening but an unterminated tag.
        if (lowered.compare(p, 7, "<script") == 0 && p + 7 < input.size() && accepted(input[p + 7])) {
            closing = "</script>";
        } else if (lowered.compare(p, 6, "<style") == 0 && p + 6 < input.size() && accepted(input[p + 6])) {
            closing = "</style>";
        }
        if (closing.empty()) {
            // Bytes outside the removed elements are copied from `input`, not from the lowered
            // copy, so the text keeps its case.
            s.push_back(input[p++]);
            continue;
        }
        // The closing is matched exactly apart from case, so "</script >" does not end the
        // element.
        const std::size_t q = lowered.find(closing, p);
        // Without a closing the rest of the input is dropped; otherwise reading goes on right
        // after its `>`.
        p = q == std::string::npos ? input.size() : q + closing.size();
        // The space is part of what the second pass reads: it folds with neighbouring white space,
        // is ignored inside a tag, and can fall inside a reference name, as in "&am p;".
        s.push_back(' ');
    }

    // The second pass works on code points, because the reach of a reference is counted in
    // characters and white space includes characters of several bytes. The cuts above begin and
    // end at ASCII bytes, so valid input stays valid.
    std::u32string chars;
    for (std::size_t i = 0; i < s.size();) chars.push_back(next_code_point(s, i));
    std::string out;
    bool inside_tag = false;
    std::size_t i = 0;
    while (i < chars.size()) {
        const char32_t c = chars[i];
        // Inside a tag everything is skipped up to the first `>`, white space and `&` included.
        if (inside_tag) {
            if (c == U'>') inside_tag = false;
            ++i;
        } else if (is_white_space(c)) {
            // Folding looks at what has been written, not at the input, so a space or line feed
            // that came from a reference also swallows the white space after it.
            if (!out.empty() && out.back() != '\n' && out.back() != ' ') out.push_back(' ');
            ++i;
        } else if (c == U'&') {
            std::u32string name;
            bool terminated = false;
            std::size_t k = i + 1;
            // The loop stops at eight characters without looking at the next one. With seven, as
            // in "&#000065;", it still comes round to see the `;`; with eight, as in "&#x10FFFF;",
            // it does not.
            while (k < chars.size() && name.size() < 8) {
                if (chars[k] == U';') {
                    terminated = true;
                    break;
                }
                name.push_back(chars[k++]);
            }
            std::optional<char32_t> replacement;
            // A match without `;` is possible only when the input ended after the name, since
            // otherwise the name would have taken in the characters that follow.
            if (name == U"lt") replacement = U'<';
            if (name == U"gt") replacement = U'>';
            if (name == U"amp") replacement = U'&';
            if (name == U"quot") replacement = U'"';
            if (name == U"apos") replacement = U'\'';
            if (name == U"nbsp") replacement = U' ';
            // At least one character must follow the `#`, which makes the access to digits[0]
            // below valid.
            if (!replacement && terminated && name.size() >= 2 && name[0] == U'#') {
                std::u32string digits = name.substr(1);
                int radix = 10;
                if (digits[0] == U'x' || digits[0] == U'X') {
                    radix = 16;
                    digits.erase(0, 1);
                }
                // One plus sign is accepted, after the `x` in the hexadecimal form. A second one
                // fails as a digit.
                if (!digits.empty() && digits[0] == U'+') digits.erase(0, 1);
                std::uint64_t value = 0;
                // "&#x;" and "&#+;" have nothing left at this point and are refused.
                bool ok = !digits.empty();
                for (const char32_t d : digits) {
                    int digit = -1;
                    if (d >= U'0' && d <= U'9') digit = static_cast<int>(d - U'0');
                    if (radix == 16 && d >= U'a' && d <= U'f') digit = static_cast<int>(d - U'a' + 10);
                    if (radix == 16 && d >= U'A' && d <= U'F') digit = static_cast<int>(d - U'A' + 10);
                    if (digit < 0) ok = false;
                    // At most six digits get here, so the sum cannot overflow. A bad digit is
                    // added as 0; `ok` is already false by then.
                    value = value * static_cast<unsigned>(radix) + static_cast<unsigned>(std::max(digit, 0));
                }
                // Zero, surrogates and values past U+10FFFF are no replacement, so such a
                // reference stays in the text as written.
                if (ok && value != 0 && is_scalar_value(value)) replacement = static_cast<char32_t>(value);
            }
            if (replacement) {
                // The decoded character goes straight to the output and is not read again, so
                // "&lt;p&gt;" gives the text "<p>" and "&amp;amp;" gives "&amp;".
                append_utf8(out, *replacement);
                i = k + (terminated ? 1 : 0);
            } else {
                out.push_back('&');
                // Only the `&` is consumed. The characters gathered in `name` are read again as
                // ordinary input, so the tag in "&amp<p>" is still seen as a tag.
                ++i;
            }
        } else if (c == U'<') {
            // A `<` as the last character is dropped.
            if (++i >= chars.size()) break;
            bool closing_tag = false;
            if (chars[i] == U'/') {
                closing_tag = true;
                if (++i >= chars.size()) break;
            }
            std::string name;
            // The test against 0x80 comes first because isalnum is defined only for values that
            // fit an unsigned char, and a code point may be far larger.
            while (i < chars.size() && chars[i] < 0x80 && std::isalnum(static_cast<int>(chars[i]))) {
                name.push_back(static_cast<char>(std::tolower(static_cast<int>(chars[i++]))));
            }
            // The whole name must match, so "pp", "h7" and "divx" start no line.
            static const std::vector<std::string> blocks = {"p",  "br", "li", "tr", "div", "h1",
                                                            "h2", "h3", "h4", "h5", "h6"};
            if (!closing_tag && std::find(blocks.begin(), blocks.end(), name) != blocks.end() &&
                (out.empty() || out.back() != '\n')) {
                // Written even when there is no text yet; the final trim removes it there.
                out.push_back('\n');
            }
            if (i >= chars.size()) break;
            // If the name is followed directly by `>`, the tag is over and that character is
            // consumed below. Anything else, such as a space, a slash or a quote, belongs to a tag
            // that is still open.
            if (chars[i] != U'>') inside_tag = true;
            ++i;
        } else {
            append_utf8(out, c);
            ++i;
        }
    }
    // Removes the white space that block tags, cut elements and references left at either end.
    return std::string(trim_white_space(out));
}

TEST(HtmlExtractor, AgreesWithCharacterByCharacterRules) {
    // Besides whole constructs the list has halves such as "</scr" and "ipt>", a lone `&` and a
    // lone `<`, so that constructs also arise across the seams between pieces.
    const std::vector<std::string> pieces = {
        "a", "B", "xyz", " ", "  ", "\n", "\t", "\r\n", "\u00A0", "\u3000", "\u2028", "é", "中",
        "😀", "<", ">", "/", ";", "&", "#", "x", "+", "-", "1", "41", "<p>", "</p>", "<P ", "<br/>",
        "<div>", "<h3>", "<h7>", "<td>", "<b>", "</b>", "<!--", "-->", "<script>", "<SCRIPT ",
        "</script>", "</SCRIPT>", "<style>", "<Style/", "</style>", "<scripts>", "&amp;", "&lt;",
        "&nbsp;", "&nbsp", "&quot", "&#65;", "&#x41;", "&#10;", "&#32;", "&#160;", "&#0;",
        "&#xD800;", "&#x1F600;", "&copy;", "\"", "'", "=", "quick brown fox ", "abcdefghijkl",
        "  spaced  out  ", "<a href=\"", "\">", "x\u00A0y", "</scr", "ipt>",
    };
    // The seed is fixed, so a failure repeats from run to run with the same standard library. The
    // standard does not fix the results of uniform_int_distribution, so another library may build
    // other documents.
    std::mt19937 rng(20240611);
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    // Both bounds are included, so the empty document occurs too.
    std::uniform_int_distribution<int> length(0, 40);
    for (int round = 0; round < 20000; ++round) {
        std::string doc;
        for (int k = length(rng); k > 0; --k) doc += pieces[pick(rng)];
        const ExtractResult result = extract_html(bytes_of(doc));
        ASSERT_TRUE(result.has_value()) << doc;
        ASSERT_EQ(*result, reference_html_text(doc)) << doc;
    }
}

// Short documents over a few bare tokens, so that openings meet each other,
// tags, references and white space in every order: an opening right after a
// closing, inside a tag or a reference name, with or without a byte after
// its name, and the SPACE it leaves at the start of a tag.
TEST(HtmlExtractor, AgreesWithTheRulesOnDenseTrickyTokens) {
    // Some openings come without the byte that must follow their name, so it depends on the next
    // token whether they open an element or are a plain tag.
    const std::vector<std::string> tokens = {
        "<script", "</script>", "<style ", "</style>", "<", ">", "&", "amp;", "#x41;", "nbsp;",
        "\xC2\xA0", "p", "br", "/", " ", "a", "\n", "<STYLE\t", "#32;", "\xC2\x85", "lt", ";",
    };
    std::mt19937 rng(7031);
    std::uniform_int_distribution<std::size_t> pick(0, tokens.size() - 1);
    std::uniform_int_distribution<int> length(0, 24);
    for (int round = 0; round < 200000; ++round) {
        std::string doc;
        for (int k = length(rng); k > 0; --k) doc += tokens[pick(rng)];
        const ExtractResult result = extract_html(bytes_of(doc));
        ASSERT_TRUE(result.has_value()) << doc;
        ASSERT_EQ(*result, reference_html_text(doc)) << doc;
    }
}

// Documents of a few hundred KiB, converted and checked as UTF-8 in
// windows: the text agrees with the rules whatever falls on a window's
// edge, and a fault anywhere (in text, in a tag, in a removed element, in a
// character cut at an edge, at the very end) is the first fault of the
// whole input, as a check of the whole input before the scan reports it.
TEST(HtmlExtractor, LongDocumentsAreReadAlikeAcrossWindows) {
    // Every piece is valid UTF-8 and complete, so the joined document is valid at any length.
    const std::vector<std::string> pieces = {
        "plain words and more ", "  ", "\n", "\u00A0", "\u3000", "é", "中", "😀", "<p>", "</p>",
        "<div class=\"x\">", "<script>var a = 1 < 2;</script>", "<style>p{}</style>", "&amp;", "&#x1F600;",
        "<!-- c -->", "&nbsp", "<a href=\"https://example.org/\u00E9\">", "abcdefghijklmnopqrstuvwxyz0123456789",
    };
    std::mt19937 rng(99);
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    std::string doc;
    while (doc.size() < 300 * 1024) doc += pieces[pick(rng)];
    // A four-byte character across each byte of the first window's edge.
    for (std::size_t edge = 65536 - 3; edge <= 65536; ++edge) {
        std::string shifted = doc;
        // At 65533 three bytes lie before the edge and one after it; at 65536 the whole character
        // lies after it. The insertion is by byte index, so the generated document must have no
        // character of its own across these places, or the extraction below would fail.
        shifted.insert(edge, "\xF0\x9F\x98\x80");
        const ExtractResult result = extract_html(bytes_of(shifted));
        ASSERT_TRUE(result.has_value()) << edge << ": " << result.error().message;
        ASSERT_EQ(*result, reference_html_text(shifted)) << edge;
    }
    const ExtractResult whole = extract_html(bytes_of(doc));
    ASSERT_TRUE(whole.has_value()) << whole.error().message;
    ASSERT_EQ(*whole, reference_html_text(doc));

    // Stray bytes, truncated sequences, a surrogate and a value past U+10FFFF.
    const std::vector<std::string> faults = {"\xFF", "\x80", "\xC2", "\xE2\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80"};
    // Positions around the edges at 65536 and 131072, and the start and end. At doc.size() a
    // truncated sequence is the last thing in the input and is reported as incomplete.
    std::vector<std::size_t> positions = {0, 65535, 65536, 65537, 131072, doc.size() - 1, doc.size()};
    std::uniform_int_distribution<std::size_t> anywhere(0, doc.size());
    for (int k = 0; k < 60; ++k) positions.push_back(anywhere(rng));
    for (const std::size_t at : positions) {
        for (const std::string& fault : faults) {
            std::string bad = doc;
            bad.insert(at, fault);
            // The expected fault is taken from a check of the whole input, not from `at`: a fault
            // put into the middle of a character breaks that character, whose start lies before
            // `at`.
            const auto expected = validate_utf8(bad);
            ASSERT_TRUE(expected.has_value());
            const ExtractResult result = extract_html(bytes_of(bad));
            ASSERT_FALSE(result.has_value()) << at;
            // Compares the full message, so the index must count from the start of the input and
            // not from the start of a window.
            ASSERT_EQ(result.error().message, "html: invalid utf-8: " + expected->describe()) << at;
        }
    }
}

constexpr std::size_t CAP = SERVICE_MAX_OUTPUT_BYTES;

TEST(HtmlExtractor, CapIsTestedOnTheTrimmedText) {
    std::string doc(CAP, 'x');
    // With these additions the text before trimming is longer than the cap by a leading line feed
    // and a trailing space and line feed. Trimmed, it is the CAP letters again.
    doc.insert(0, "<p> \n");
    doc.append(" <br>\u00A0");
    ExtractResult result = extract_html(bytes_of(doc));
    ASSERT_TRUE(result.has_value()) << result.error().message;
    // A text of exactly CAP bytes is accepted; the second half of the test shows that one byte
    // more is refused.
    EXPECT_EQ(result->size(), CAP);

    doc[4] = 'y';  // the line feed after "<p> " becomes one more character of text
    result = extract_html(bytes_of(doc));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "html: extracted text exceeds size cap");
}

TEST(HtmlExtractor, MarkupBeyondTheCapIsFineWhenTheTextIsNot) {
    // Far more input than the cap, but most of it is markup and script.
    std::string doc;
    doc.reserve(CAP + CAP / 4);
    while (doc.size() < CAP + CAP / 8) doc += "<span class=\"c\">ab</span><script>x</script>";
    // Each repetition takes 43 bytes of input and gives 3 bytes of text, "ab" and the space of the
    // cut script, so the text stays far below the cap.
    const ExtractResult result = extract_html(bytes_of(doc));
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_LT(result->size(), CAP);
    EXPECT_EQ(result->substr(0, 9), "ab ab ab ");
}

// Real pages from public test suites: each gives UTF-8 text within the cap or
// one line of error.
TEST(HtmlExtractor, PublicCorpusGivesTextOrOneLineError) {
    SKIP_WITHOUT_PUBLIC_CORPUS();
    const auto root = test::public_corpus();
    int seen = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        const auto ext = entry.path().extension().string();
        // The extensions are compared exactly, so a name in capitals such as "X.HTML" is passed
        // over.
        if (!entry.is_regular_file() || (ext != ".html" && ext != ".htm")) continue;
        ++seen;
        const std::string bytes = test::read_file(entry.path());
        const ExtractResult result = extract_html(bytes_of(bytes));
        if (result) {
            EXPECT_TRUE(is_valid_utf8(*result)) << entry.path();
            EXPECT_LE(result->size(), CAP) << entry.path();
            // Trimming once more must change nothing.
            EXPECT_EQ(*result, trim_white_space(*result)) << entry.path();
        } else {
            EXPECT_TRUE(result.error().message.starts_with("html: ")) << entry.path();
            EXPECT_EQ(result.error().message.find('\n'), std::string::npos) << entry.path();
        }
    }
    // Without this an empty directory would pass with nothing checked.
    EXPECT_GT(seen, 0);
}

TEST(HtmlExtractor, CommandLineWritesTheTextOrOneErrorLine) {
    const test::TempDir dir;
    const auto page = dir.write("page.htm", "<h1>Title</h1><p>Body &amp; more</p>");
    test::RunResult run = test::run_docsift({page});
    EXPECT_EQ(run.status, 0) << run.err;
    // The comparison is exact, so the output has no line feed added at the end.
    EXPECT_EQ(run.out, "Title\nBody & more");

    // C3 asks for a continuation byte and gets `(`, so the fault starts at index 2, after "ok".
    const auto bad = dir.write("bad.html", "ok\xC3(");
    run = test::run_docsift({bad});
    EXPECT_EQ(run.status, 1);
    // On failure nothing may reach standard output, not even the valid text before the fault.
    EXPECT_TRUE(run.out.empty());
    EXPECT_TRUE(run.err.starts_with("error: ")) << run.err;
    EXPECT_NE(run.err.find("html: invalid utf-8: invalid utf-8 sequence of 1 bytes from index 2"),
              std::string::npos)
        << run.err;
}

}  // namespace
}  // namespace docsift
