#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <random>
#include <span>
#include <string>
#include <string_view>

#include "common/utf8.h"
#include "docsift/extract.h"
#include "support/test_support.h"

namespace docsift {
namespace {

using test::bytes_of;

constexpr std::string_view CAP_ERROR = "rtf: extracted text exceeds size cap";
constexpr std::size_t CAP = SERVICE_MAX_OUTPUT_BYTES;

// The extracted text, or "error: " and the message, so that one table can
// hold both outcomes.
std::string extract(std::string_view rtf) {
    const ExtractResult result = extract_rtf(bytes_of(rtf));
    return result ? *result : "error: " + result.error().message;
}

struct Case {
    std::string input;
    std::string expected;
};

void expect_cases(std::span<const Case> cases) {
    for (const Case& c : cases) EXPECT_EQ(extract(c.input), c.expected) << "input: " << c.input;
}

std::string repeat(std::string_view unit, std::size_t count) {
    std::string s;
    s.reserve(unit.size() * count);
    for (std::size_t i = 0; i < count; ++i) s.append(unit);
    return s;
}

std::string utf8_of(char32_t c) {
    std::string s;
    append_utf8(s, c);
    return s;
}

// ⟨a⟩, `middle`, ⟨b⟩: keeps a character away from the trimmed ends.
std::string between_a_and_b(std::string_view middle) {
    std::string s = "a";
    s.append(middle);
    s.push_back('b');
    return s;
}

TEST(RtfExtractor, ExampleDocument) {
    EXPECT_EQ(extract(R"({\rtf1\ansi{\fonttbl{\f0 Arial;}}\f0 Caf\'e9 \u8217's\par Next\tab line})"),
              "Caf\u00e9 \u2019s\n\nNext\tline");
}

TEST(RtfExtractor, WordProcessorDocument) {
    // Tables of fonts, colours, styles and lists, document info, headers,
    // a field, a footnote, list bullets, table rows and a picture.
    const std::string rtf = test::read_file(test::test_data() / "rtf" / "word_features.rtf");
    const std::string expected = test::read_file(test::test_data() / "rtf" / "word_features.txt");
    EXPECT_EQ(extract(rtf), expected);
}

TEST(RtfExtractor, InputWithoutMarkup) {
    const Case cases[] = {
        {"", ""},
        {"one\ntwo\n", "onetwo"},
        {"one\r\ntwo\r\n", "onetwo"},
        {"  \t spaced \t ", "spaced"},
        {"a\n\n\n\nb", "ab"},
    };
    expect_cases(cases);
}

TEST(RtfControlWords, TextWords) {
    const Case cases[] = {
        {R"({\rtf1 Hello\par World})", "Hello\n\nWorld"},
        {R"(A\line B)", "A\nB"},
        {R"(a\row b)", "a\nb"},
        {R"(a\tab b\cell c)", "a\tb\tc"},
        {R"(\bullet\emdash\endash\lquote\rquote\ldblquote\rdblquote)",
         "\u2022\u2014\u2013\u2018\u2019\u201c\u201d"},
        {R"(a\par\par\par\par b)", "a\n\nb"},
        // Names are case-sensitive and must match whole.
        {R"(a\PAR b\Tab c\tabx d\pa e)", "abcde"},
        // The parameter of a text word is ignored.
        {R"(a\par0 b\tab-3 c)", "a\n\nb\tc"},
        {R"(a\f0\fs24\b\i0\rtf1\ansi\ansicpg1250 b)", "ab"},
    };
    expect_cases(cases);
}

TEST(RtfControlWords, ParameterAndDelimiter) {
    const Case cases[] = {
        {R"(a\tab  b)", "a\t b"},  // one space is the delimiter, the next is text
        {"a\\tab\tb", "a\t\tb"},   // no other byte is a delimiter
        {R"(a\tab1 b)", "a\tb"},
        {R"(a\tab-1x)", "a\tx"},
        {R"(a\tab- b)", "a\tb"},  // "-" alone is consumed, then the space
        {R"(a\tab-x)", "a\tx"},
        {R"(a\tab--1)", "a\t-1"},
        {R"(a\tab1-2)", "a\t-2"},
        {R"(a\tab00000000000000000001 b)", "a\tb"},
        {R"(a\tab99999999999999999999999 b)", "a\tb"},
        {"a\\tab\nb", "a\tb"},
        {"a\\par", "a"},
        {"a\\par-", "a"},
        {"\\u65", "A"},
        {R"(a\fs22\'dcb)", "a\u00dcb"},  // an escape ends the word, and its parameter
    };
    expect_cases(cases);
}

TEST(RtfControlSymbols, EscapesAndSymbols) {
    const Case cases[] = {
        {R"(\{\})", "{}"},
        {R"(a\\b)", "a\\b"},
        {R"(a\~b)", "a\u00a0b"},
        {R"(a\_b)", "a\u2011b"},
        {R"(a\-b)", "ab"},
        // Every other symbol stands for nothing, a backslash before a line
        // break included.
        {R"(a\9b\:c\ d\|e\!f)", "abcdef"},
        {"a\\\nb\\\r\nc", "abc"},
        {"a\\\xE9" "b", "ab"},
        // Symbols never consume a following space.
        {R"(a\~ b\: c\{ d)", "a\u00a0 b c{ d"},
    };
    expect_cases(cases);
}

TEST(RtfUnicode, CodePointsAndFallbacks) {
    const Case cases[] = {
        {R"(\uc2\u8364 ab c)", "\u20ac c"},
        {R"(\u-3913?)", "\uf0b7"},
        {R"(Caf\u233?)", "Caf\u00e9"},
        {R"(\u1114111 xy)", "\U0010ffffy"},
        {R"(\u1114112 xy)", "y"},
        {R"(\u-1 x)", "\uffff"},
        {R"(\u-2147483648 xy)", "y"},
        // Out of range or missing: no character, but the fallback is dropped.
        {R"(\u2147483648 xy)", "y"},
        {R"(\u xy)", "y"},
        {R"(\u- xy)", "y"},
        // Fallback characters are content characters of any kind.
        {R"(\u233\'e9x)", "\u00e9x"},
        {"\\u233 \xE9x", "\u00e9x"},
        {R"(\u233\~x)", "\u00e9x"},
        {R"(\u233\{x)", "\u00e9x"},
        // Control words, line breaks and braces are not.
        {R"(\u233\par ab)", "\u00e9\n\nb"},
        {"\\u233\r\nxy", "\u00e9y"},
        {R"(\uc3\u233 a{bcd)", "\u00e9d"},
    };
    expect_cases(cases);
}

TEST(RtfUnicode, EveryEncodedLengthAndItsEdges) {
    // The first and last code point of each UTF-8 length, a few between,
    // in a row so that each length follows each other one.
    const char32_t code_points[] = {0x41, 0x7F,   0x80,   0xE9,    0x7FF,   0x800,   0x6587,  0xFFFD,
                                    0xFFFF, 0x10000, 0x1F600, 0x10FFFF, 0x7FF, 0x41, 0x800, 0x80};
    std::string rtf;
    std::string expected;
    for (const char32_t c : code_points) {
        rtf += "\\u" + std::to_string(c) + "?";
        expected += utf8_of(c);
    }
    EXPECT_EQ(extract(between_a_and_b(rtf)), between_a_and_b(expected));
}

TEST(RtfUnicode, SkipCountFollowsGroups) {
    const Case cases[] = {
        {R"(\uc0\u233 x)", "\u00e9x"},
        {R"(\uc-4\u233 x)", "\u00e9x"},
        {R"(\uc5\uc\u233 xy)", "\u00e9y"},  // \uc without parameter means 1
        {R"(\uc2{\u233 abc}\u233 ab)", "\u00e9c\u00e9"},  // inherited by subgroups
        {R"({\uc2\u233 ab}\u233 ab)", "\u00e9\u00e9b"},   // restored at "}"
        {R"(\uc2\u8364 ab\u8364 abc)", "\u20ac\u20acc"},
        {R"(\uc2147483647\u233 )" + std::string(100000, 'x') + R"(\par end)", "\u00e9"},
    };
    expect_cases(cases);
}

TEST(RtfUnicode, SkippedGroups) {
    const Case cases[] = {
        // A pending fallback is consumed by content of a skipped group...
        {R"(\uc2\u233{\*a}bc)", "\u00e9bc"},
        // ... and \u inside one adds no character.
        {R"({\*\u65 x}yz)", "yz"},
    };
    expect_cases(cases);
}

TEST(RtfUnicode, FallbackEndsWithItsGroup) {
    const Case cases[] = {
        // A list bullet as pandoc writes it, and the same with \uc2.
        {R"({\listtext\tab \u8226 \tab}first item)", "\u2022\tfirst item"},
        {R"(\uc2{\listtext\u8226 ?}item)", "\u2022item"},
        {R"({\u233}xy)", "\u00e9xy"},
        {R"(\uc3\u233 a{b}cde)", "\u00e9cde"},
        {R"(\u233{}xy)", "\u00e9xy"},
        {R"({\uc2\u233 a}bc)", "\u00e9bc"},
        // Also a "}" at the root and one beyond the tracked depth.
        {R"(\u233}xy)", "\u00e9xy"},
        {repeat("{", 300) + R"(\u233)" + repeat("}", 300) + "xy", "\u00e9xy"},
        // A skipped group's end as well.
        {R"(\uc3\u233{\*\uc1\u65}xyz)", "\u00e9xyz"},
    };
    expect_cases(cases);
}

TEST(RtfUnicode, SurrogatePairs) {
    const std::string grin = "\U0001F600";
    const Case cases[] = {
        {R"(\u55357?\u56832?)", grin},
        {R"(\u-10179?\u-8704?)", grin},  // the same halves as negatives
        {R"(\u55357\'3f\u56832\'3f)", grin},
        {R"(\uc0\u55357\u56832 x)", grin + "x"},
        {R"(\uc2\u55357 ab\u56832 cdx)", grin + "x"},
        {"\\u55357?\r\n\\u56832?", grin},  // source line breaks are no tokens
        {R"(a\u55357?\u56832?\u55357?\u56832?b)", "a" + grin + grin + "b"},
        {R"(\u55296?\u56320?\u56319?\u57343?)", "\U00010000\U0010FFFF"},
        // Halves that do not pair are dropped, and so is a high half with
        // anything but its fallback before the next \u.
        {R"(\u55357?x)", "x"},
        {R"(\u56832?x)", "x"},
        {R"(\u56832?\u55357?x)", "x"},
        {R"(\u55357?\u55357?\u56832?)", grin},
        {R"(\u55357??\u56832?x)", "?x"},
        {R"(\u55357?a\u56832?)", "a"},
        {R"(a\u55357?\par\u56832?b)", "a\n\nb"},
        {R"(a\u55357?\f1\u56832?b)", "ab"},
        {R"({\u55357?}\u56832?x)", "x"},
        {R"(\u55357?{\u56832?}x)", "x"},
        {R"(\u55357?\u233?)", "\u00e9"},
        {R"(\uc0\u55357\'41\u56832 x)", "Ax"},
        {R"(a\uc0\u55357\~\u56832 x)", "a\u00a0x"},
        {R"(\u55357?\u65 ?)", "A"},
        {R"({\*\u55357?}\u56832?x)", "x"},
    };
    expect_cases(cases);
}

TEST(RtfUnicode, MillionsOfUnpairedHalvesAreDropped) {
    constexpr std::size_t count = 1000000;
    EXPECT_EQ(extract(repeat(R"(\u55357?)", count) + "end"), "end");
    EXPECT_EQ(extract(repeat(R"(\u56832?)", count) + "end"), "end");
}

TEST(RtfHexEscapes, DecodedAsWindows1252) {
    // WHATWG windows-1252 for 0x80..0x9F; the unassigned 0x81, 0x8D, 0x8F,
    // 0x90 and 0x9D stay as C1 controls.
    const std::string_view high[32] = {
        "\xE2\x82\xAC", "\xC2\x81",     "\xE2\x80\x9A", "\xC6\x92",     "\xE2\x80\x9E", "\xE2\x80\xA6",
        "\xE2\x80\xA0", "\xE2\x80\xA1", "\xCB\x86",     "\xE2\x80\xB0", "\xC5\xA0",     "\xE2\x80\xB9",
        "\xC5\x92",     "\xC2\x8D",     "\xC5\xBD",     "\xC2\x8F",     "\xC2\x90",     "\xE2\x80\x98",
        "\xE2\x80\x99", "\xE2\x80\x9C", "\xE2\x80\x9D", "\xE2\x80\xA2", "\xE2\x80\x93", "\xE2\x80\x94",
        "\xCB\x9C",     "\xE2\x84\xA2", "\xC5\xA1",     "\xE2\x80\xBA", "\xC5\x93",     "\xC2\x9D",
        "\xC5\xBE",     "\xC5\xB8",
    };
    for (unsigned v = 0; v < 256; ++v) {
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\'%02x", v);
        const std::string expected =
            (v >= 0x80 && v < 0xA0) ? std::string(high[v - 0x80]) : utf8_of(static_cast<char32_t>(v));
        EXPECT_EQ(extract(between_a_and_b(escape)), between_a_and_b(expected)) << escape;
        std::snprintf(escape, sizeof escape, "\\'%02X", v);
        EXPECT_EQ(extract(between_a_and_b(escape)), between_a_and_b(expected)) << escape;
    }
}

// ⟨a⟩, `body` in a document declaring \ansicpg`code_page`, ⟨b⟩.
std::string in_code_page(int code_page, std::string_view body) {
    return "{\\rtf1\\ansi\\ansicpg" + std::to_string(code_page) + " a" + std::string(body) + "b}";
}

TEST(RtfHexEscapes, DecodedInTheDeclaredCodePage) {
    const struct {
        int code_page;
        const char* escapes;
        const char* expected;
    } cases[] = {
        {874, R"(\'a1\'80\'db\'ff)", "\u0e01\u20ac\ufffd\ufffd"},
        {1250, R"(mo\'f8e \'9a\'81)", "mo\u0159e \u0161\u0081"},
        {1251, R"(\'c0\'e0\'88)", "\u0410\u0430\u20ac"},
        {1252, R"(\'f8\'80\'81)", "\u00f8\u20ac\u0081"},
        {1253, R"(\'e1\'a2\'aa\'d2\'ff\'81)", "\u03b1\u0386\ufffd\ufffd\ufffd\u0081"},
        {1254, R"(\'f0\'dd)", "\u011f\u0130"},
        {1255, R"(\'e0\'a4\'ca\'d9\'fb)", "\u05d0\u20aa\u05ba\ufffd\ufffd"},
        {1256, R"(\'c7\'81)", "\u0627\u067e"},
        {1257, R"(\'e0\'a1\'a5)", "\u0105\ufffd\ufffd"},
        // A combining mark stays a character of its own.
        {1258, R"(\'c3\'f0A\'d2)", "\u0102\u0111A\u0309"},
        {932, R"(\'83\'41\'83A\'82\'a0\'b1\'95\'5c)", "\u30a2\u30a2\u3042\uff71\u8868"},
        {936, R"(\'c4\'e3\'ba\'c3\'81\'40\'80)", "\u4f60\u597d\u4e02\u20ac"},
        {949, R"(\'c7\'d1\'b1\'db\'81\'41)", "\ud55c\uae00\uac02"},
        {950, R"(\'a4\'a4\'a4\'e5\'a4@\'a1\'40)", "\u4e2d\u6587\u4e00\u3000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(extract(in_code_page(c.code_page, c.escapes)), between_a_and_b(c.expected))
            << c.code_page << " " << c.escapes;
    }
}

TEST(RtfHexEscapes, TheLastCodePageDeclaredHolds) {
    const Case cases[] = {
        {R"(\'e0)", "\u00e0"},
        {R"(\ansicpg1251\'e0)", "\u0430"},
        {R"(\'e0\ansicpg1251\'e0)", "\u00e0\u0430"},
        {R"(\ansicpg1251\ansicpg1253\'e0)", "\u03b0"},
        // For the rest of the document, whatever group declares it.
        {R"({\ansicpg1251}\'e0)", "\u0430"},
        {R"({\*\generator\ansicpg1251}\'e0)", "\u0430"},
        // Unknown, missing or out-of-range numbers give windows-1252 back.
        {R"(\ansicpg1251\ansicpg65001\'e0)", "\u00e0"},
        {R"(\ansicpg1251\ansicpg\'e0)", "\u00e0"},
        {R"(\ansicpg1251\ansicpg-1251\'e0)", "\u00e0"},
        {R"(\ansicpg1251\ansicpg99999999999999999999\'e0)", "\u00e0"},
        {R"(\ansicpg1251\ansicpg0\'e0)", "\u00e0"},
        {R"(\ansicpg4294968546\'e0)", "\u00e0"},  // 1250 + 2^32
        // Raw bytes stay ISO 8859-1, \u words Unicode.
        {"\\ansicpg1251\xE0\\u1072?", "\u00e0\u0430"},
    };
    expect_cases(cases);
}

TEST(RtfHexEscapes, DoubleBytePairs) {
    const Case cases[] = {
        // The trail as an escape, as a raw ASCII or high byte, or as an
        // escaped backslash or brace.
        {R"(\'83\'41)", "\u30a2"},
        {R"(\'83A)", "\u30a2"},
        {R"(\'83Ab)", "\u30a2b"},
        {R"(\'95\\)", "\u8868"},
        {"\\'88\x9F", "\u4e9c"},
        {"\\'83\r\n\\'41", "\u30a2"},
        // A lead byte without a valid trail gives U+FFFD, and the next byte
        // is read on its own.
        {R"(x\'83)", "x\ufffd"},
        {R"(x\'83\')", "x\ufffd"},
        {R"(x\'83\'4)", "x\ufffd"},
        {R"(\'83 x)", "\ufffd x"},
        {R"(\'81\'7fx)", "\ufffd\u007fx"},
        {R"(\'85\'83\'41)", "\ufffd\u30a2"},
        {R"(\'83\'zz\'41)", "\ufffdA"},
        {R"(\'83\par x)", "\ufffd\n\nx"},
        {R"(\'83\f1 x)", "\ufffdx"},
        {R"(\'83\u233?x)", "\ufffd\u00e9x"},
        {R"(\'83\~x)", "\ufffd\u00a0x"},
        {R"({\'83}Ax)", "\ufffdAx"},
        {R"(\'83{A}x)", "\ufffdAx"},
        {R"({\*\'83}Ax)", "Ax"},
        // Fallback characters are counted as escapes, before decoding.
        {R"(\uc2\u12354\'82\'a0x)", "\u3042x"},
        {R"(\uc1\u12354\'82\'a0x)", "\u3042\ufffdx"},
        {R"(\uc1\u12354\'82\'82\'a0x)", "\u3042\u3042x"},
        {R"(\uc2\u12354\'82Ax)", "\u3042x"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(extract("\\ansicpg932 " + c.input), c.expected) << "input: " << c.input;
    }
}

TEST(RtfHexEscapes, RawBytesAreLatin1) {
    for (unsigned v = 0x80; v < 0x100; ++v) {
        const char raw = static_cast<char>(v);
        EXPECT_EQ(extract(between_a_and_b({&raw, 1})), between_a_and_b(utf8_of(static_cast<char32_t>(v)))) << v;
    }
    EXPECT_EQ(extract("\x93" "x" R"(\'93)"), "\u0093x\u201c");
}

TEST(RtfHexEscapes, TextLongerThanTheInputComesOutWhole) {
    // Raw bytes above 0x7F take two bytes each in the text: it outgrows the
    // room reserved at the input's size and crosses many windows, all of
    // whose bytes must be written before they are kept.
    std::string raw;
    std::string expected;
    for (std::size_t i = 0; i < 300000; ++i) {
        const auto v = static_cast<unsigned char>(0xA1 + i % 0x5F);
        raw.push_back(static_cast<char>(v));
        expected += utf8_of(v);
        if (i % 1000 == 999) {
            raw += R"(\\)";
            expected += '\\';
        }
    }
    EXPECT_EQ(extract(raw), expected);
}

TEST(RtfExtractor, RunsOfEveryLength) {
    // Short runs are copied as a block of fixed size whose bytes past the
    // run are written over by what follows: runs of every length up to a
    // few blocks, followed by a hex escape, by a word and by the input's
    // end.
    std::string letters;
    for (std::size_t i = 0; i < 600; ++i) letters.push_back(static_cast<char>('a' + i % 26));
    for (std::size_t n = 1; n <= 300; ++n) {
        const std::string run = letters.substr(n % 7, n);
        const std::string rest = letters.substr(300, 300 - n % 5);
        EXPECT_EQ(extract(run + R"(\'e9)" + rest), run + "\u00e9" + rest) << n;
        EXPECT_EQ(extract(run + R"(\tab )" + run), run + "\t" + run) << n;
        EXPECT_EQ(extract("{" + run), run) << n;
    }
}

TEST(RtfExtractor, LongTextsComeOutWhole) {
    // Texts of several megabytes, whose buffer takes huge pages where the
    // input read so far promises enough text: text as dense as the input
    // throughout, text that starts only halfway (after a hidden group), text
    // that stops halfway, and text twice the input's size, which outgrows
    // the buffer's first room after huge pages were taken in it.
    constexpr std::size_t HALF = std::size_t{3} << 20;
    std::string letters(2 * HALF, '\0');
    for (std::size_t i = 0; i < letters.size(); ++i) letters[i] = static_cast<char>('a' + i % 23);
    std::string raw;
    std::string doubled;
    for (std::size_t i = 0; i < HALF; ++i) {
        const auto v = static_cast<unsigned char>(0xA1 + i % 0x5F);
        raw.push_back(static_cast<char>(v));
        doubled += utf8_of(v);
    }
    const std::string half = letters.substr(0, HALF);
    const Case cases[] = {
        {letters, letters},
        {"{\\*" + half + "}" + half, half},
        {half + "{\\*" + half + "}", half},
        {raw, doubled},
    };
    for (const Case& c : cases) {
        const std::string text = extract(c.input);
        ASSERT_EQ(text.size(), c.expected.size());
        EXPECT_TRUE(text == c.expected);
    }
}

TEST(RtfHexEscapes, InvalidOrCut) {
    const Case cases[] = {
        {R"(a\'ZZb)", "ab"},
        {R"(a\'eZb)", "ab"},
        {R"(a\'Zeb)", "ab"},
        {R"(a\' 9b)", "ab"},
        {R"(a\'e9)", "a\u00e9"},
        {R"(a\'e)", "a"},
        {R"(a\')", "a"},
        {R"(a\)", "a"},
    };
    expect_cases(cases);
}

TEST(RtfDestinations, EveryTableNameHidesItsGroup) {
    const char* const destinations[] = {
        "fonttbl",   "colortbl",          "stylesheet", "info",         "pict",
        "header",    "headerl",           "headerr",    "headerf",      "footer",
        "footerl",   "footerr",           "footerf",    "themedata",    "colorschememapping",
        "datastore", "latentstyles",      "listtable",  "listoverridetable",
        "rsidtbl",   "xmlnstbl",          "filetbl",    "pgdsc",        "pgdsctbl",
        "wgrffmtfilter", "generator",     "operator",   "fldinst",      "pnseclvl",
    };
    for (const std::string name : destinations) {
        EXPECT_EQ(extract("{\\" + name + " hidden {\\b nested} \\par text}shown"), "shown") << name;
        EXPECT_EQ(extract("{before\\" + name + "1 after}tail"), "beforetail") << name;
    }
    // Prefixes, extensions, other cases and the destinations whose text
    // belongs to the body are not in the table.
    const char* const kept[] = {"fonttb",  "fonttbls", "Fonttbl", "FONTTBL", "footnote",
                                "fldrslt", "field",    "pntext",  "headerx", "colorschememappings",
                                "listtablex", "ucx",    "pic"};
    for (const std::string name : kept) {
        EXPECT_EQ(extract("{\\" + name + " kept}"), "kept") << name;
    }
}

TEST(RtfDestinations, StarAndScope) {
    const Case cases[] = {
        {R"({\*\generator demo;}Body)", "Body"},
        {R"({\*\somedest data}Body)", "Body"},
        {R"(a{b\*c{d}e}f)", "abf"},
        {R"(a{b{\fonttbl c}d}e)", "abde"},
        {R"(a{\footnote b}c)", "abc"},
        {R"({\field{\*\fldinst HYPERLINK "x"}{\fldrslt link}})", "link"},
        {R"({\field{\fldinst PAGE}{\fldrslt 3}})", "3"},
        // Text words inside a hidden group are hidden too.
        {R"(a{\*\par\tab\bullet\u233 x}b)", "ab"},
    };
    expect_cases(cases);
}

TEST(RtfGroups, UnbalancedBraces) {
    const Case cases[] = {
        {"}}}abc", "abc"},
        {"}}}{a}}}b", "ab"},
        {"{{{a", "a"},
        {R"({\*a}}}b)", "b"},
    };
    expect_cases(cases);
}

TEST(RtfGroups, NestingBeyondTheStackSharesItsTopEntry) {
    const Case cases[] = {
        // \* on the 256th entry hides the groups stacked above it until that
        // entry's own "}".
        {repeat("{", 255) + R"(\*x)" + repeat("{", 45) + "y" + repeat("}", 45) + "z}w" + repeat("}", 254),
         "w"},
        // Beyond the 256th entry \*, destinations and \uc do nothing.
        {repeat("{", 300) + R"(\*x)" + repeat("}", 44) + "y}z" + repeat("}", 255), "xyz"},
        {repeat("{", 300) + R"(\fonttbl x)", "x"},
        {repeat("{", 256) + R"(\uc3\u233 abcd)", "\u00e9bcd"},
        // ... while \u uses the 256th entry's count.
        {repeat("{", 255) + R"(\uc2)" + repeat("{", 10) + R"(\u233 abcd)", "\u00e9cd"},
        {repeat("{", 300) + R"(\bin2 {{x)" + repeat("}", 300), "x"},
        {repeat("{", 1000000) + "text" + repeat("}", 1000000) + "end", "textend"},
        {repeat("{", 4000000) + "text", "text"},
        {repeat("{", 100000) + R"(\*)" + repeat("}{", 100000) + "x", "x"},
    };
    expect_cases(cases);
}

TEST(RtfBinary, SkipsBytesWhateverTheyAre) {
    const Case cases[] = {
        {"\\bin4 {}}{rest", "rest"},
        {R"(\bin4 \'e9}b)", "b"},
        {R"(\bin2xyz)", "z"},
        {std::string("\\bin3 \xFF\x00\x80z", 10), "z"},
        {R"(a\bin0 bc)", "abc"},
        {R"(a\bin-5 bc)", "abc"},
        {R"(a\bin bc)", "abc"},
        {R"(a\bin99999999999 bc)", "abc"},
        {R"(a\bin2147483647 bc)", "a"},
        {R"(a\bin4 bc)", "a"},
        {R"({\*\bin3 }}}x}y)", "y"},
    };
    expect_cases(cases);
}

TEST(RtfTruncation, EveryPrefixEndsCleanly) {
    const std::string rtf =
        R"({\rtf1{\fonttbl{\f0 A;}}\uc2 x\'e9\u-3913 ab\bin3 {}}\par-12 y\~\*\z\'Z)";
    for (std::size_t n = 0; n <= rtf.size(); ++n) {
        const ExtractResult result = extract_rtf(bytes_of(std::string_view(rtf).substr(0, n)));
        ASSERT_TRUE(result) << n;
        EXPECT_TRUE(is_valid_utf8(*result)) << n;
    }
    const Case cases[] = {
        {"abc\\", "abc"},     {"abc\\'", "abc"},   {"abc\\'4", "abc"}, {"abc\\'41", "abcA"},
        {"abc\\u", "abc"},    {"abc\\u-", "abc"},  {"abc\\uc", "abc"}, {"abc\\bin5 ab", "abc"},
        {"abc\\bin5", "abc"}, {"abc\\*", "abc"},
    };
    expect_cases(cases);
}

TEST(RtfRobustness, ArbitraryBytes) {
    std::mt19937 random(20240611);
    // Uniform noise, and noise drawn from the bytes that drive the tokenizer.
    std::string noise(4 << 20, '\0');
    for (char& c : noise) c = static_cast<char>(random() & 0xFF);
    constexpr std::string_view alphabet = "\\{}'*u-0123456789abcfinpr \r\n\xE9";
    std::string tokens(2 << 20, '\0');
    for (char& c : tokens) c = alphabet[random() % alphabet.size()];
    for (const std::string& input : {noise, tokens}) {
        const ExtractResult result = extract_rtf(bytes_of(input));
        ASSERT_TRUE(result);
        EXPECT_TRUE(is_valid_utf8(*result));
    }
}

// The length of the text extracted from the first `length` bytes of `rtf`,
// or the error message. Views of one buffer keep the cap tests from
// building a 50 MB input per case.
std::string extracted_size(std::string_view rtf, std::size_t length) {
    const ExtractResult result = extract_rtf(bytes_of(rtf.substr(0, length)));
    return result ? std::to_string(result->size()) : result.error().message;
}

TEST(RtfOutputCap, TestedBeforeEachToken) {
    // One run of plain bytes: the byte that crosses the cap is kept when it
    // is the last token; any further token fails, whatever it adds.
    const std::string plain = std::string(CAP + 2, 'a') + "}";
    EXPECT_EQ(extracted_size(plain, CAP), std::to_string(CAP));
    EXPECT_EQ(extracted_size(plain, CAP + 1), std::to_string(CAP + 1));
    EXPECT_EQ(extracted_size(plain, CAP + 2), CAP_ERROR);
    EXPECT_EQ(extracted_size(plain, CAP + 3), CAP_ERROR);
}

TEST(RtfOutputCap, CrossedByAnEscape) {
    // A hex escape crosses the cap; a control word that adds nothing
    // still fails after it.
    const std::string escaped = std::string(CAP - 1, 'a') + R"(\'e9\b)";
    EXPECT_EQ(extracted_size(escaped, CAP + 3), std::to_string(CAP + 1));
    EXPECT_EQ(extracted_size(escaped, CAP + 5), CAP_ERROR);
    // The same for a \u word: the fallback byte after it is a token too.
    const std::string unicode = std::string(CAP - 1, 'a') + R"(\u233?)";
    EXPECT_EQ(extracted_size(unicode, CAP + 4), std::to_string(CAP + 1));
    EXPECT_EQ(extracted_size(unicode, CAP + 5), CAP_ERROR);
}

TEST(RtfOutputCap, CountsLineFeedsThatFoldAway) {
    // The second \par reaches the cap, though only two of its four line
    // feeds survive folding; the token after it fails.
    const std::string paragraphs = std::string(CAP - 2, 'a') + R"(\par\par\par)";
    EXPECT_EQ(extracted_size(paragraphs, CAP + 6), std::to_string(CAP - 2));
    EXPECT_EQ(extracted_size(paragraphs, CAP + 10), CAP_ERROR);
}

TEST(RtfOutputCap, CrossedByShortRuns) {
    // Text that nears the cap in short runs, each a token of its own, so
    // that the run that crosses it is short too: it is cut one byte past
    // the cap, and is kept only when nothing at all follows it.
    std::string head;
    for (std::size_t text = 0; text < CAP - 200; text += 100) head += std::string(100, 'a') + "\\b ";
    struct TailCase {
        std::string tail;
        std::string outcome;
    };
    const auto run = [](std::size_t length) { return std::string(length, 'a'); };
    const TailCase cases[] = {
        {run(100) + "\\b " + run(100), std::to_string(CAP)},
        {run(100) + "\\b " + run(100) + "\\b ", std::to_string(CAP)},
        {run(100) + "\\b " + run(101), std::to_string(CAP + 1)},
        {run(100) + "\\b " + run(100) + "\\b " + run(1), std::to_string(CAP + 1)},
        {run(100) + "\\b " + run(100) + "\\b \\'e9", std::to_string(CAP + 2)},
        {run(100) + "\\b " + run(100) + "\\b \\u233", std::to_string(CAP + 2)},
        {run(73) + "\\b " + run(128), std::to_string(CAP + 1)},
        {run(100) + "\\b " + run(102), std::string(CAP_ERROR)},
        {run(100) + "\\b " + run(128), std::string(CAP_ERROR)},
        {run(100) + "\\b " + run(101) + "\\b ", std::string(CAP_ERROR)},
        {run(100) + "\\b " + run(99) + "\\b " + run(3), std::string(CAP_ERROR)},
        {run(100) + "\\b " + run(100) + "\\b " + run(1) + "}", std::string(CAP_ERROR)},
        {run(100) + "\\b " + run(100) + "\\b \\u233?", std::string(CAP_ERROR)},
    };
    // One buffer, its tail replaced for each case.
    std::string input = head;
    input.reserve(head.size() + 1024);
    for (const TailCase& c : cases) {
        input.resize(head.size());
        input += c.tail;
        EXPECT_EQ(extracted_size(input, input.size()), c.outcome) << "tail of " << c.tail.size() << " bytes";
    }
}

TEST(RtfOutputCap, ReachedByFoldedLineFeedsAlone) {
    // A megabyte short of the cap, \\par after \\par: all but the first two
    // line feeds are folded away, so only their count reaches the cap, and
    // the token after the \\par that passes it fails.
    const std::size_t text = CAP - (std::size_t{1} << 20);
    const std::size_t to_cap = (CAP - text) / 2;  // \\par words that bring the count to the cap
    std::string input(text, 'a');
    const auto paragraphs = [&](std::size_t count) {
        input.resize(text);
        input += repeat("\\par", count);
    };
    paragraphs(to_cap + 1);
    EXPECT_EQ(extracted_size(input, input.size()), std::to_string(text));
    paragraphs(to_cap + 2);
    EXPECT_EQ(extracted_size(input, input.size()), CAP_ERROR);
    // A letter that brings the count one past the cap, as the last token.
    paragraphs(to_cap);
    input += " x";
    EXPECT_EQ(extracted_size(input, input.size()), std::to_string(text + 3));
}

TEST(RtfOutputCap, CrossedByTheTokenThatHidesItsGroup) {
    // A held lead byte ends as U+FFFD at \\* or a destination word, taking
    // the text past the cap: the hidden text after it still fails.
    std::string input = "\\ansicpg932 " + std::string(CAP - 1, 'a') + "\\'81";
    const std::size_t held = input.size();
    for (const std::string_view hider : {"\\*", "\\fonttbl "}) {
        input.resize(held);
        input += hider;
        EXPECT_EQ(extracted_size(input, input.size()), std::to_string(CAP + 2)) << hider;
        input += "x}";
        EXPECT_EQ(extracted_size(input, input.size()), CAP_ERROR) << hider;
    }
}

TEST(RtfOutputCap, HiddenTextDoesNotCount) {
    std::string hidden(CAP + 16, 'a');
    hidden.replace(0, 3, R"({\*)");
    hidden.append("}x");
    EXPECT_EQ(extract(hidden), "x");
}

TEST(RtfPublicCorpus, EveryDocumentGivesText) {
    SKIP_WITHOUT_PUBLIC_CORPUS();
    namespace fs = std::filesystem;
    int documents = 0;
    for (const auto& entry : fs::recursive_directory_iterator(test::public_corpus())) {
        std::string extension = entry.path().extension().string();
        for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (!entry.is_regular_file() || extension != ".rtf") continue;
        ++documents;
        const std::string bytes = test::read_file(entry.path());
        const ExtractResult result = extract_rtf(bytes_of(bytes));
        if (result) {
            EXPECT_TRUE(is_valid_utf8(*result)) << entry.path();
        } else {
            EXPECT_EQ(result.error().message, CAP_ERROR) << entry.path();
        }
    }
    EXPECT_GT(documents, 0) << "no RTF documents under " << test::public_corpus();
}

TEST(RtfPublicCorpus, KnownTexts) {
    SKIP_WITHOUT_PUBLIC_CORPUS();
    const struct {
        const char* path;
        std::string expected;
    } cases[] = {
        {"jgm+pandoc/accent.rtf", "le caf\u00e9 o\u00f9 on ne fume pas"},
        {"jgm+pandoc/unicode.rtf", "\u201chi\u201d\u2018hi\u2019\uf0b7\u03b1\u00e4"},
        {"apache+tika/testRTFHexEscapeInsideWord.rtf", "GOVERNO DO ESTADO DO ESP\u00cdRITO SANTO"},
        {"apache+tika/testRTFUmlautSpaces.rtf", "\u00dcbersicht"},
        // \ansicpg1250, \ansicpg932, surrogate pairs, bullets before a
        // first letter.
        {"apache+tika/testRTFWindowsCodepage1250.rtf",
         "za\u017c\u00f3\u0142\u0107 g\u0119\u015bl\u0105 ja\u017a\u0144\n\n"
         "ZA\u017b\u00d3\u0141\u0106 G\u0118\u015aL\u0104 JA\u0179\u0143"},
        {"apache+tika/testRTF-ms932.rtf",
         "Hello\n\n\u3053\u3093\u306b\u3061\u306f\n\nTest\n\n\u30c6\u30b9\u30c8"},
        {"apache+tika/testRTFUnicodeGothic.rtf",
         "\U00010332\U0001033F\U00010344\U00010339\U00010343\U0001033A"},
        {"jgm+pandoc/list_multiparagraph.rtf",
         "\u2022\tFirst item, paragraph one.\n\nFirst item, paragraph two.\n\n\t\u2022\tSecond item."},
    };
    for (const auto& c : cases) {
        const std::filesystem::path path = test::public_corpus() / c.path;
        if (!std::filesystem::exists(path)) {
            ADD_FAILURE() << "missing " << path;
            continue;
        }
        EXPECT_EQ(extract(test::read_file(path)), c.expected) << c.path;
    }
}

TEST(RtfCommandLine, WritesTheTextUnchanged) {
    const test::TempDir dir;
    const std::string path = dir.write("note.rtf", R"({\rtf1 Caf\'e9\par\u8364?})");
    const test::RunResult run = test::run_docsift({path});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "Caf\u00e9\n\n\u20ac");
}

}  // namespace
}  // namespace docsift
