/*
 * Checks the notebook extractor by feeding it JSON text and comparing either the extracted text or
 * the complete error message. Most tests build tables of cases and hand them to expect_text or
 * expect_failure, which call extract, the thin wrapper over extract_ipynb. Larger tests generate
 * their input: long documents with a fault at a known offset, documents patched in place around
 * the size cap, and random notebooks compared with a value-tree reading. The last two run over
 * files, a sample with its stored expected text and a public corpus where only general properties
 * can be checked. Random choices come from generators with fixed seeds, so a failure can be
 * repeated.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "common/utf8.h"
#include "docsift/extract.h"
#include "support/notebook_tree.h"
#include "support/test_support.h"

namespace docsift {
namespace {

using test::bytes_of;

// The cap tests size their documents from this constant rather than from a literal, so they follow
// the limit if it changes.
constexpr std::uint64_t CAP = SERVICE_MAX_OUTPUT_BYTES;
// A std::string and not a character array, so that the expected texts can be joined with + even
// where the other operand is a literal.
const std::string FENCE = "```";

ExtractResult extract(std::string_view json) { return extract_ipynb(bytes_of(json)); }

// The input and the expected text are owned strings because some are put together at run time and
// may hold NUL bytes. The name is only a view, so it must refer to something that outlives the
// case, such as a literal.
struct NotebookCase {
    std::string_view name;
    std::string json;
    std::string expected;
};

// A failed ASSERT returns from this helper only: the remaining cases of the table are skipped, but
// the calling test goes on with its next statement.
void expect_text(const std::vector<NotebookCase>& cases) {
    for (const auto& c : cases) {
        const ExtractResult result = extract(c.json);
        // Has to stop the helper, since the next line dereferences the result. The message after
        // << is evaluated only on failure, when an error does exist.
        ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error().message;
        EXPECT_EQ(*result, c.expected) << c.name;
    }
}

struct FailureCase {
    std::string_view name;
    std::string json;
    std::string message;
};

// The mirror of expect_text for input that must be refused. The message is compared in full, so a
// change of wording, line or column in the extractor shows up here.
void expect_failure(const std::vector<FailureCase>& cases) {
    for (const auto& c : cases) {
        const ExtractResult result = extract(c.json);
        ASSERT_FALSE(result.has_value()) << c.name << ": got text " << *result;
        EXPECT_EQ(result.error().message, c.message) << c.name;
    }
}

// Pins the output rules. Markdown is copied unchanged, code loses its trailing line feeds and goes
// between fences, other cell types are dropped, and pieces are joined by one blank line. In the
// example, "x = 1" with two line feeds becomes fence, "x = 1", fence, while the raw cell and the
// empty code cell leave no separator behind.
TEST(IpynbExtractor, MarkdownAsWrittenAndCodeFenced) {
    // Emptiness is judged before trailing line feeds are stripped: a source of a single line feed
    // still gives two fences around an empty line, whereas an empty source gives nothing. The
    // expected text with a NUL carries an explicit length of 21 bytes, as a plain literal would
    // end at the NUL. The case with outputs uses the raw string delimiter j because its "f()"
    // contains the sequence that closes an ordinary raw string.
    expect_text({
        {"empty cells", R"({"cells": []})", ""},
        {"example",
         R"({"cells": [{"cell_type": "markdown", "source": ["# Title\n", "Intro"]},
                       {"cell_type": "code", "source": "x = 1\n\n"},
                       {"cell_type": "raw", "source": "raw text"},
                       {"cell_type": "code", "source": []}]})",
         "# Title\nIntro\n\n" + FENCE + "\nx = 1\n" + FENCE},
        {"code with one line feed", R"({"cells": [{"cell_type": "code", "source": "print(1)\n"}]})",
         FENCE + "\nprint(1)\n" + FENCE},
        {"code of a line feed only", R"({"cells": [{"cell_type": "code", "source": "\n"}]})",
         FENCE + "\n\n" + FENCE},
        {"carriage return stays", R"({"cells": [{"cell_type": "code", "source": "a\r\n"}]})",
         FENCE + "\na\r\n" + FENCE},
        {"markdown keeps its blanks",
         R"({"cells": [{"cell_type": "markdown", "source": "  text  \n"},
                       {"cell_type": "markdown", "source": "  text  \n"}]})",
         "  text  \n\n\n  text  \n"},
        {"non-strings in a source array are ignored",
         R"({"cells": [{"cell_type": "markdown", "source": ["a\n", 7, "b", null, ["c"], {"d": "e"}, true]}]})",
         "a\nb"},
        {"sources of other types skip the cell",
         R"({"cells": [{"cell_type": "markdown", "source": null}, {"cell_type": "markdown", "source": 1},
                       {"cell_type": "markdown", "source": {"a": "b"}}, {"cell_type": "markdown", "source": true},
                       {"cell_type": "markdown", "source": "kept"}]})",
         "kept"},
        {"cell types other than code and markdown",
         R"({"cells": [{"source": "none"}, {"cell_type": "Code", "source": "caps"},
                       {"cell_type": "", "source": "empty"}, {"cell_type": ["code"], "source": "array"},
                       {"cell_type": null, "source": "null"}, {"cell_type": "Markdown", "source": "caps"},
                       {"cell_type": "code ", "source": "space"}, {"cell_type": "code", "source": "x"}]})",
         FENCE + "\nx\n" + FENCE},
        {"empty sources are skipped before anything else",
         R"({"cells": [{"cell_type": "markdown", "source": ""}, {"cell_type": "code", "source": ["", ""]},
                       {"cell_type": "markdown", "source": "a"}, {"cell_type": "code", "source": []},
                       {"cell_type": "markdown", "source": "b"}]})",
         "a\n\nb"},
        {"cells that are not objects",
         R"({"cells": [1, "x", null, [], [{"cell_type": "markdown", "source": "nested"}],
                       {"cell_type": "markdown", "source": "ok"}]})",
         "ok"},
        {"outputs and metadata never appear",
         R"j({"cells": [{"cell_type": "code", "source": "f()", "outputs": [{"output_type": "stream",
            "text": ["out"], "source": "no"}], "metadata": {"source": "no", "cell_type": "markdown"}}],
            "metadata": {"cells": []}, "nbformat": 4})j",
         FENCE + "\nf()\n" + FENCE},
        {"only cells", R"({"cells":[{"cell_type":"markdown","source":"m"}]})", "m"},
        {"white space around the value", " \t\r\n{\"cells\": []}\n\r\t ", ""},
        {"escapes are decoded",
         R"({"cells": [{"cell_type": "markdown", "source": "\u0041\t\"\\\/\b\f\r\n\u00e9\u4e2d\ud83d\ude00 \u0000|"}]})",
         std::string("A\t\"\\/\b\f\r\n\u00E9\u4E2D\U0001F600 \0|", 21)},
        {"escaped keys are the same keys",
         R"({"ce\u006cls": [{"cell\u005ftype": "m\u0061rkdown", "sourc\u0065": "esc"}]})", "esc"},
        {"non-ASCII text", R"({"cells": [{"cell_type": "markdown", "source": "café 中文 😀"}]})",
         "café 中文 😀"},
        {"DEL is no control character, escapes take capital hex",
         "{\"cells\": [{\"cell_type\": \"markdown\", \"source\": \"a\x7F\\u00C9\\uD83D\\uDE00\"}]}",
         "a\x7F\u00C9\U0001F600"},
        {"every literal and number form around the cells",
         R"({"a": [true, false, null, 0, -0, 0.0, -0.0e-0, 1E5, 1e+5, 2.5E-3, 10, -10], "cells": [], "b": {}})", ""},
        {"numbers of any size are accepted",
         R"({"cells": [{"cell_type": "markdown", "source": "n", "execution_count": 1e999999,
            "x": [-0, 0.5, -1.25e-400, 1E+2, 12345678901234567890123456789012345678901234567890,
                  -99999999999999999999999999999999999e99999999999999999999]}]})",
         "n"},
    });
    // A 400-digit integer is valid JSON like any other number.
    expect_text({{"400 digits", R"({"cells": [], "n": )" + std::string(400, '9') + "}", ""}});
}

// A document with a repeated key is read as a map would hold it: the last
// member with the key wins, wherever the earlier one was.
TEST(IpynbExtractor, LastMemberOfARepeatedKeyWins) {
    // The later member counts even when it is unusable: source "a" followed by source 5 gives no
    // text, so the earlier value must be forgotten and not kept as a fallback. Since cell_type may
    // follow source or be repeated after it, the kind of a cell is settled only when its object
    // closes.
    expect_text({
        {"source twice", R"({"cells": [{"cell_type": "markdown", "source": "a", "source": "b"}]})", "b"},
        {"source array then string", R"({"cells": [{"cell_type": "markdown", "source": ["a"], "source": "b"}]})",
         "b"},
        {"source string then array", R"({"cells": [{"cell_type": "markdown", "source": "a", "source": ["b", "c"]}]})",
         "bc"},
        {"usable source then unusable", R"({"cells": [{"cell_type": "markdown", "source": "a", "source": 5}]})", ""},
        {"unusable source then usable", R"({"cells": [{"cell_type": "markdown", "source": {}, "source": "b"}]})",
         "b"},
        {"cell type after source", R"({"cells": [{"source": "x", "cell_type": "code"}]})", FENCE + "\nx\n" + FENCE},
        {"cell type twice", R"({"cells": [{"cell_type": "code", "source": "x", "cell_type": "markdown"}]})", "x"},
        {"cell type string then not", R"({"cells": [{"cell_type": "code", "source": "x", "cell_type": 1}]})", ""},
        {"cells twice", R"({"cells": [{"cell_type": "markdown", "source": "a"}], "cells": [{"cell_type": "markdown", "source": "b"}]})",
         "b"},
        {"cells not an array, then an array", R"({"cells": 5, "cells": [{"cell_type": "markdown", "source": "b"}]})",
         "b"},
    });
    // The same rule at the root: a later "cells" that is no array cancels an earlier good one, and
    // the document then counts as having none.
    expect_failure({
        {"cells an array, then not", R"({"cells": [{"cell_type": "markdown", "source": "a"}], "cells": null})",
         "ipynb: missing 'cells' array"},
        {"cells an array, then an object", R"({"cells": [], "cells": {"0": {}}})", "ipynb: missing 'cells' array"},
    });
}

// These documents are all well-formed JSON, so the error is about the shape and carries no
// position. The key is matched exactly and only as a direct member of a root object; one inside an
// array or under another member does not count.
TEST(IpynbExtractor, RootMustHoldACellsArray) {
    expect_failure({
        {"empty object", "{}", "ipynb: missing 'cells' array"},
        {"cells a number", R"({"cells": 5})", "ipynb: missing 'cells' array"},
        {"cells a string", R"({"cells": "[]"})", "ipynb: missing 'cells' array"},
        {"cells an object", R"({"cells": {}})", "ipynb: missing 'cells' array"},
        {"root an array", "[]", "ipynb: missing 'cells' array"},
        {"root an array of notebooks", R"([{"cells": []}])", "ipynb: missing 'cells' array"},
        {"root a string", R"("cells")", "ipynb: missing 'cells' array"},
        {"root null", "null", "ipynb: missing 'cells' array"},
        {"cells nested deeper", R"({"worksheets": [{"cells": []}]})", "ipynb: missing 'cells' array"},
        {"key differs in case", R"({"Cells": []})", "ipynb: missing 'cells' array"},
    });
}

// Lines and columns start at 1, and running out of input is reported one column past the last
// byte: the unterminated object is 12 bytes long and fails at column 13.
TEST(IpynbExtractor, MalformedJsonIsReportedWithLineAndColumn) {
    const std::string prefix = "ipynb: invalid json: ";
    // The reported place depends on the kind of error. A misspelt literal is reported at its first
    // letter and a bad escape at its backslash, but a bad number at the byte that could not
    // continue it, so "[1.]" fails at column 4. A trailing comma is reported at the closing
    // bracket after it. A literal cut off by the end of input counts as EOF, not as misspelt. The
    // raw NUL case gives its length, 5, or the string would stop at the NUL.
    expect_failure({
        {"empty input", "", prefix + "EOF while parsing a value at line 1 column 1"},
        {"white space only", " \n\t\r\n  ", prefix + "EOF while parsing a value at line 3 column 3"},
        {"byte-order mark", "\xEF\xBB\xBF{\"cells\": []}", prefix + "byte-order mark before the value at line 1 column 1"},
        {"trailing characters", R"({"cells": []} x)", prefix + "trailing characters at line 1 column 15"},
        {"two values", "{\"cells\": []}\n{}", prefix + "trailing characters at line 2 column 1"},
        {"form feed is no white space", "{\"cells\": []}\f", prefix + "trailing characters at line 1 column 14"},
        {"non-breaking space is no white space", "\xC2\xA0{}", prefix + "expected value at line 1 column 1"},
        {"unterminated object", R"({"cells": [])", prefix + "EOF while parsing an object at line 1 column 13"},
        {"unterminated list", R"({"cells": [1, 2)", prefix + "EOF while parsing a list at line 1 column 16"},
        {"unterminated string", R"({"cells": ["abc)", prefix + "EOF while parsing a string at line 1 column 16"},
        {"unterminated key", R"({"cel)", prefix + "EOF while parsing a string at line 1 column 6"},
        {"unterminated escape", "[\"a\\", prefix + "EOF while parsing a string at line 1 column 5"},
        {"unterminated unicode escape", "[\"\\u12", prefix + "EOF while parsing a string at line 1 column 7"},
        {"truncated literal", "[tru", prefix + "EOF while parsing a value at line 1 column 5"},
        {"after a colon", R"({"cells":)", prefix + "EOF while parsing a value at line 1 column 10"},
        {"after a key", R"({"cells")", prefix + "EOF while parsing an object at line 1 column 9"},
        {"trailing comma in a list", "[1, 2,]", prefix + "trailing comma at line 1 column 7"},
        {"trailing comma in an object", R"({"a": 1,})", prefix + "trailing comma at line 1 column 9"},
        {"missing colon", R"({"a" 1})", prefix + "expected ':' at line 1 column 6"},
        {"key not a string", "{cells: []}", prefix + "key must be a string at line 1 column 2"},
        {"missing comma in a list", "[1 2]", prefix + "expected ',' or ']' at line 1 column 4"},
        {"missing comma in an object", R"({"a": 1 "b": 2})", prefix + "expected ',' or '}' at line 1 column 9"},
        {"mismatched bracket", "[1}", prefix + "expected ',' or ']' at line 1 column 3"},
        {"leading zero", "[01]", prefix + "expected ',' or ']' at line 1 column 3"},
        {"negative leading zero", "[-01]", prefix + "expected ',' or ']' at line 1 column 4"},
        {"two zeros", "[00]", prefix + "expected ',' or ']' at line 1 column 3"},
        {"dot before an exponent", "[1.e5]", prefix + "invalid number at line 1 column 4"},
        {"exponent mark alone", "[1e]", prefix + "invalid number at line 1 column 4"},
        {"second fraction", "[1.5.2]", prefix + "expected ',' or ']' at line 1 column 5"},
        {"hexadecimal number", "[0x10]", prefix + "expected ',' or ']' at line 1 column 3"},
        {"doubled comma", "[1,,2]", prefix + "expected value at line 1 column 4"},
        {"leading comma", "[,1]", prefix + "expected value at line 1 column 2"},
        {"extra closing bracket", R"({"cells": []}})", prefix + "trailing characters at line 1 column 14"},
        {"literal too long", "[nulll]", prefix + "expected ',' or ']' at line 1 column 6"},
        {"literal cut short", "[fals]", prefix + "invalid literal at line 1 column 2"},
        {"minus alone", "[-]", prefix + "invalid number at line 1 column 3"},
        {"fraction without digits", "[1.]", prefix + "invalid number at line 1 column 4"},
        {"exponent without digits", "[1e+]", prefix + "invalid number at line 1 column 5"},
        {"number at the end", "-", prefix + "EOF while parsing a number at line 1 column 2"},
        {"plus sign", "[+1]", prefix + "expected value at line 1 column 2"},
        {"leading dot", "[.5]", prefix + "expected value at line 1 column 2"},
        {"NaN", "[NaN]", prefix + "expected value at line 1 column 2"},
        {"Infinity", "[Infinity]", prefix + "expected value at line 1 column 2"},
        {"misspelt literal", "[nul1]", prefix + "invalid literal at line 1 column 2"},
        {"capital literal", "[True]", prefix + "expected value at line 1 column 2"},
        {"single quotes", "['a']", prefix + "expected value at line 1 column 2"},
        {"invalid escape", R"(["a\x"])", prefix + "invalid escape at line 1 column 4"},
        {"bad unicode escape", R"(["\u12G4"])", prefix + "invalid \\u escape at line 1 column 3"},
        {"lone leading surrogate", R"(["\ud800"])", prefix + "lone leading surrogate in \\u escape at line 1 column 3"},
        {"leading surrogate then letter", R"(["\ud800x"])", prefix + "lone leading surrogate in \\u escape at line 1 column 3"},
        {"two leading surrogates", R"(["\ud800\ud800"])", prefix + "lone leading surrogate in \\u escape at line 1 column 3"},
        {"lone trailing surrogate", R"(["\udc00"])", prefix + "lone trailing surrogate in \\u escape at line 1 column 3"},
        {"pair in the wrong order", R"(["\udc00\ud800"])", prefix + "lone trailing surrogate in \\u escape at line 1 column 3"},
        {"capital U escape", R"(["\U0041"])", prefix + "invalid escape at line 1 column 3"},
        {"unit separator in a string", "[\"\x1F\"]", prefix + "control character in string at line 1 column 3"},
        {"raw line feed in a string", "[\"a\nb\"]", prefix + "control character in string at line 1 column 4"},
        {"raw tab in a string", "{\"cells\": [\"\t\"]}", prefix + "control character in string at line 1 column 13"},
        {"raw NUL in a string", std::string("[\"\0\"]", 5), prefix + "control character in string at line 1 column 3"},
        {"error on a later line", "{\n  \"cells\": [\n    {\"source\": x}\n  ]\n}",
         prefix + "expected value at line 3 column 16"},
    });
}

// A bad sequence is reported at its first byte, even if the input ends inside it: the cut
// four-byte character after the opening bracket and quote fails at column 3, not at the end.
TEST(IpynbExtractor, InvalidUtf8IsReportedWhereItStarts) {
    const std::string prefix = "ipynb: invalid json: ";
    // Columns count bytes: bracket and quote take columns 1 and 2, the 26 plain characters take 3
    // to 28, and the bad byte is at 29. Outside a string such a byte is simply not the start of a
    // value, so the message is the ordinary syntax error.
    expect_failure({
        {"stray continuation byte in a source", "{\"cells\": [{\"source\": \"ab\x80\"}]}",
         prefix + "invalid utf-8 in string at line 1 column 26"},
        {"truncated sequence before the quote", "{\"cells\": [\"\xE4\xB8\"]}",
         prefix + "invalid utf-8 in string at line 1 column 13"},
        {"overlong form in a key", "{\"\xC0\xAF\": 1}", prefix + "invalid utf-8 in string at line 1 column 3"},
        {"encoded surrogate", "[\"\xED\xA0\x80\"]", prefix + "invalid utf-8 in string at line 1 column 3"},
        {"beyond U+10FFFF", "[\"\xF4\x90\x80\x80\"]", prefix + "invalid utf-8 in string at line 1 column 3"},
        {"after a long plain stretch", "[\"0123456789abcdef0123456789\xFF\"]",
         prefix + "invalid utf-8 in string at line 1 column 29"},
        {"input ends inside a sequence", "[\"\xF0\x9F\x98", prefix + "invalid utf-8 in string at line 1 column 3"},
        {"outside a string", "[1, \xFF]", prefix + "expected value at line 1 column 5"},
        {"binary garbage", std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16), prefix + "expected value at line 1 column 1"},
    });
}

// A notebook of a few hundred KiB is checked as UTF-8 a window at a time
// ahead of the scan: a fault in a string is still reported where it is,
// whatever window holds it and whatever else is wrong after it, and a
// character cut by a window's edge is no fault.
TEST(IpynbExtractor, InvalidUtf8InALongNotebookIsReportedWhereItStarts) {
    std::string json = "{\"cells\": [";
    // Every recorded offset lies before an ASCII byte, so inserting there never splits a
    // multi-byte character and the inserted bytes are the first fault in the document.
    std::vector<std::size_t> string_bytes;  // offsets inside source strings
    for (int cell = 0; json.size() < 300 * 1024; ++cell) {
        if (cell > 0) json += ",";
        // The raw line feed puts each cell on a line of its own, so the expected line number
        // varies with the spot. The non-ASCII words give the UTF-8 check multi-byte characters
        // throughout the document.
        json += "\n {\"cell_type\": \"markdown\", \"source\": [\"Straße 報告 line " + std::to_string(cell);
        // Taken before the rest of the cell is appended. With k = 0 the offset is the end of the
        // number, where the escaped line feed will begin; the others step back up to five bytes
        // into the text before it.
        for (int k = 0; k < 6; ++k) string_bytes.push_back(json.size() - k);  // in " line N"
        json += "\\n\", \"😀 more\"]}";
    }
    json += "]}";
    // The untouched document must extract, otherwise the failures below would say nothing about
    // the inserted bytes.
    ASSERT_TRUE(extract(json).has_value());
    // Works out the expected position independently of the extractor. The line is one more than
    // the number of line feeds before the offset. With the last of them at index 10, offset 11 is
    // column 1; on the first line there is none, so the column is offset + 1.
    const auto position = [&](const std::string& doc, std::size_t offset) {
        // The search starts one byte before the offset, and offset 0 is handled apart because
        // subtracting from it would wrap around.
        const std::size_t line_start = doc.rfind('\n', offset == 0 ? 0 : offset - 1);
        const std::size_t line = 1 + static_cast<std::size_t>(std::count(doc.begin(), doc.begin() + offset, '\n'));
        const std::size_t column = line_start == std::string::npos ? offset + 1 : offset - line_start;
        return "line " + std::to_string(line) + " column " + std::to_string(column);
    };
    std::mt19937 rng(5);
    std::vector<std::size_t> spots;
    for (int k = 0; k < 40; ++k) spots.push_back(string_bytes[rng() % string_bytes.size()]);
    // Near the first windows' edges too.
    for (const std::size_t edge : {std::size_t{65536}, std::size_t{131072}}) {
        for (const std::size_t at : string_bytes) {
            // Keeps offsets within 8 bytes on either side of the edge. Adding to both sides
            // instead of subtracting avoids unsigned wrap-around.
            if (at + 8 >= edge && at <= edge + 8) spots.push_back(at);
        }
    }
    for (const std::size_t at : spots) {
        // Three kinds of fault: a byte that can occur nowhere in UTF-8, a three-byte character
        // without its last byte, and an encoded surrogate, which has the right form but a
        // forbidden value.
        for (const std::string fault : {"\xFF", "\xE2\x80", "\xED\xA0\x80"}) {
            std::string bad = json;
            bad.insert(at, fault);
            // A second fault later changes nothing.
            bad.insert(bad.size() - 3, "\x80");
            const ExtractResult result = extract(bad);
            ASSERT_FALSE(result.has_value()) << at;
            // The position is computed on the altered document, where the offset still points at
            // the first inserted byte.
            EXPECT_EQ(result.error().message, "ipynb: invalid json: invalid utf-8 in string at " + position(bad, at))
                << at;
        }
        std::string shifted = json;
        // A valid four-byte character at the same spot must be accepted. It can straddle an edge
        // itself, and it moves everything after it by four bytes, so other characters fall across
        // later edges.
        shifted.insert(at, "\xF0\x9F\x98\x80");
        const ExtractResult result = extract(shifted);
        ASSERT_TRUE(result.has_value()) << at << ": " << result.error().message;
    }
}

TEST(IpynbExtractor, NestingIsLimitedTo127Levels) {
    // The root object is the first level.
    const auto nested = [](std::size_t arrays) {
        // The "cells" array closes before "m" starts, so it adds nothing to the depth reached
        // there. The root is level 1 and the n-th bracket of "m" is level n + 1.
        return R"({"cells": [], "m": )" + std::string(arrays, '[') + std::string(arrays, ']') + "}";
    };
    expect_text({{"127 levels", nested(126), ""}});
    // The error is placed at the bracket that opens level 128. The text before the arrays is 19
    // bytes long, so the 127th bracket is at column 19 + 127 = 146. With 127 arrays the JSON is
    // accepted and only the shape is wrong. The million-level inputs are never closed, yet they
    // report the depth and not the end of input, so scanning stops at the limit.
    expect_failure({
        {"128 levels", nested(127), "ipynb: invalid json: nesting deeper than 127 levels at line 1 column 146"},
        {"127 arrays are no notebook", std::string(127, '[') + std::string(127, ']'), "ipynb: missing 'cells' array"},
        {"128 arrays", std::string(128, '[') + std::string(128, ']'),
         "ipynb: invalid json: nesting deeper than 127 levels at line 1 column 128"},
        {"objects count too", std::string(127, '[') + "{}" + std::string(127, ']'),
         "ipynb: invalid json: nesting deeper than 127 levels at line 1 column 128"},
        {"a million levels", std::string(1000000, '['),
         "ipynb: invalid json: nesting deeper than 127 levels at line 1 column 128"},
        {"a million objects", [] {
             std::string deep;
             // Each level is 5 bytes, so the 128th object opens at column 127 * 5 + 1 = 636.
             for (int i = 0; i < 1000000; ++i) deep += "{\"a\":";
             return deep;
         }(),
         "ipynb: invalid json: nesting deeper than 127 levels at line 1 column 636"},
    });
}

// A truncated notebook fails cleanly with a one-line message, whatever
// construct the cut falls in.
TEST(IpynbExtractor, EveryTruncationFailsCleanly) {
    // Puts escapes, a surrogate pair, a signed number with fraction and exponent, literals and a
    // raw three-byte character into one document, so that some cut falls inside each of them.
    const std::string doc =
        "{\"cells\": [{\"cell_type\": \"code\", \"source\": [\"x = 1\\n\", \"print(\\\"\\u00e9\\ud83d\\ude00\\\")\"],"
        " \"outputs\": [], \"execution_count\": -1.5e+3}, {\"cell_type\": \"markdown\", \"source\": \"# T\\u00EDtulo "
        "中\"}, true, false, null], \"metadata\": {}}";
    ASSERT_TRUE(extract(doc).has_value());
    // Starts with the empty input and stops one byte short of the full text. The root object
    // closes with the last byte, so no shorter prefix is valid JSON.
    for (std::size_t len = 0; len < doc.size(); ++len) {
        const ExtractResult result = extract(doc.substr(0, len));
        ASSERT_FALSE(result.has_value()) << len;
        // Only the prefix is compared, because the reason and the position differ from cut to cut.
        EXPECT_TRUE(result.error().message.starts_with("ipynb: invalid json: ")) << result.error().message;
        EXPECT_EQ(result.error().message.find('\n'), std::string::npos);
    }
}

// Overwrites the field at `at` in place with `value`, padded with spaces to
// `width`, so that one big document serves several cases.
void patch(std::string& json, std::size_t at, std::size_t width, std::string_view value) {
    // Guards the subtraction below, which would wrap for a value longer than the field. The
    // padding is harmless only because the fields lie between JSON tokens, where spaces are
    // allowed; the unchanged length keeps later offsets valid.
    ASSERT_LE(value.size(), width);
    json.replace(at, width, std::string(value) + std::string(width - value.size(), ' '));
}

// The cap counts the pieces only, not the separators, and is exceeded by a
// total strictly greater than it.
TEST(IpynbExtractor, CapCountsPiecesAndFailsJustOverIt) {
    const std::size_t first = CAP / 2;
    // A code piece is the source without its trailing line feeds between
    // two fences on lines of their own: 8 bytes more.
    const std::size_t run = CAP - first - 9;
    std::string json = R"({"cells": [{"cell_type": "markdown", "source": ")";
    json.reserve(CAP + 200);
    json.append(first, 'a');
    json += R"("}, {"cell_type": )";
    // Marks a blank field of 10 bytes, exactly the length of "markdown" with its quotes.
    const std::size_t type_at = json.size();
    json += "          , \"source\": [\"";
    json.append(run, 'b');
    json += "\", ";
    // Marks the second element of the source array, a field of 14 bytes, which is the length of
    // the longest tail below as written in JSON. Changing it moves the total by a few bytes
    // without rebuilding the document.
    const std::size_t tail_at = json.size();
    json += "              ]}]}";

    struct Case {
        std::string_view type;
        std::string_view tail;
        bool fits;
    };
    // In the first case the trailing line feed is stripped before counting, so the total is first
    // + run + 1 + 8 = CAP. Two letters instead give CAP + 1 and fail. Markdown strips nothing:
    // seven letters and two line feeds fill the 9 bytes, and an eighth letter is over.
    const Case cases[] = {
        {R"("code")", R"("b\n")", true},       // run + 1 + 8 bytes
        {R"("code")", R"("bb")", false},       // one more
        {R"("markdown")", R"("bbbbbbb\n\n")", true},  // run + 9 bytes: line feeds count
        {R"("markdown")", R"("bbbbbbbb\n\n")", false},
    };
    for (const auto& c : cases) {
        patch(json, type_at, 10, c.type);
        patch(json, tail_at, 14, c.tail);
        const ExtractResult result = extract(json);
        if (c.fits) {
            ASSERT_TRUE(result.has_value()) << c.type << " " << c.tail << ": " << result.error().message;
            // Both pieces together are exactly CAP bytes, and the blank line between them adds 2.
            EXPECT_EQ(result->size(), CAP + 2) << c.type;  // the separator is not counted
        } else {
            ASSERT_FALSE(result.has_value()) << c.type << " " << c.tail;
            EXPECT_EQ(result.error().message, "ipynb: extracted text exceeds size cap");
        }
    }
}

TEST(IpynbExtractor, CapErrorGivesWayToSyntaxErrorsAndLaterCells) {
    std::string json = R"({"cells": [{"cell_type": "markdown", "source": ")";
    json.reserve(CAP + 200);
    // One byte over the cap in a single markdown cell, so that this cell alone is enough to exceed
    // it.
    json.append(CAP + 1, 'a');
    json += R"("}])";
    // At this point the cells array is closed but the root object is still open, so the field can
    // hold the end of the document, a syntax error or another member.
    const std::size_t tail_at = json.size();
    json += std::string(64, ' ');

    patch(json, tail_at, 64, "}");
    ExtractResult result = extract(json);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "ipynb: extracted text exceeds size cap");

    // The whole document is checked first.
    patch(json, tail_at, 64, R"(, "x": })");
    result = extract(json);
    ASSERT_FALSE(result.has_value());
    // The stray brace is the eighth byte of the patch, at index tail_at + 7, which is column
    // tail_at + 8. The message shows that being over the cap neither ends the scan nor hides a
    // later syntax error.
    EXPECT_EQ(result.error().message,
              "ipynb: invalid json: expected value at line 1 column " + std::to_string(tail_at + 8));

    // A later "cells" member replaces the one over the cap.
    patch(json, tail_at, 64, R"(, "cells": [{"cell_type": "markdown", "source": "small"}]})");
    // Exceeding the cap must be remembered with the "cells" member that caused it and dropped with
    // it, not returned at once.
    result = extract(json);
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(*result, "small");
}

// A value-tree reading of the same rules, on nlohmann::json.
std::string tree_reading(const std::string& json) {
    // The two extra arguments mean no callback and no exceptions: malformed text gives a discarded
    // value, which is turned into a marker on the next line.
    const nlohmann::json doc = nlohmann::json::parse(json, nullptr, false);
    if (doc.is_discarded()) return "<invalid json>";
    return test::notebook_text_from_tree(doc).value_or("<missing cells>");
}

// Random notebooks with repeated keys, odd types and nesting read the same
// in one streaming pass as through a value tree.
TEST(IpynbExtractor, AgreesWithAValueTreeReading) {
    std::mt19937 rng(4242);
    // True in about the given percentage of calls. Each call draws from the shared generator, so
    // adding or removing one changes every document after it.
    const auto chance = [&](int percent) { return static_cast<int>(rng() % 100) < percent; };
    // These are complete JSON strings with their quotes, ready to be pasted in. The list mixes
    // texts with cell type names, so it serves for both members, and "Code" checks that case
    // matters.
    const std::vector<std::string> strings = {
        R"("")", R"("x")", R"("line\n")", R"("\n\n")", R"("a\r\n")", R"("caf\u00e9 ")", R"("中文")",
        R"("code")", R"("markdown")", R"("raw")", R"("Code")", R"("\"q\"\\")", R"("\ud83d\ude00")"};
    // The last two are cell_type and source spelt with an escape. They must collide with the plain
    // spellings, which gives repeated keys that differ in their bytes.
    const std::vector<std::string> keys = {"cells", "cell_type", "source", "outputs", "metadata", "id",
                                           "cell\\u005ftype", "sourc\\u0065"};
    // A std::function because the generator calls itself by name, which a lambda held in an auto
    // variable cannot do.
    std::function<std::string(int)> value = [&](int depth) -> std::string {
        const int kind = static_cast<int>(rng() % 10);
        // Of ten kinds, 0 to 3 give a scalar, 4 to 6 an array and 7 to 9 an object. Beyond depth 4
        // only scalars are made, which ends the recursion; a call starting at depth 3 can
        // therefore nest two containers at most.
        if (depth > 4 || kind < 4) {
            switch (rng() % 6) {
                case 0: return "null";
                case 1: return "12";
                case 2: return "true";
                default: return strings[rng() % strings.size()];
            }
        }
        std::string out;
        const int count = static_cast<int>(rng() % 5);
        if (kind < 7) {
            out = "[";
            for (int i = 0; i < count; ++i) out += (i ? ", " : "") + value(depth + 1);
            return out + "]";
        }
        out = "{";
        for (int i = 0; i < count; ++i) {
            out += (i ? ", " : "");
            // Keys are drawn with replacement, so one object may hold the same key several times.
            out += "\"" + keys[rng() % keys.size()] + "\": " + value(depth + 1);
        }
        return out + "}";
    };
    const auto cell = [&] {
        std::string out = "{";
        const int members = 1 + static_cast<int>(rng() % 5);
        for (int i = 0; i < members; ++i) {
            out += (i ? ", " : "");
            // About 40% of the members are "source", 30% "cell_type" and 30% take a random key.
            // With up to five members, repeats in either order are frequent, and a cell may also
            // lack one of the two.
            if (chance(40)) {
                out += R"("source": )" + (chance(50) ? strings[rng() % strings.size()] : value(3));
            } else if (chance(50)) {
                out += R"("cell_type": )" + (chance(80) ? strings[rng() % strings.size()] : value(4));
            } else {
                out += "\"" + keys[rng() % keys.size()] + "\": " + value(2);
            }
        }
        return out + "}";
    };
    for (int round = 0; round < 3000; ++round) {
        std::string json = "{";
        const int members = 1 + static_cast<int>(rng() % 3);
        for (int m = 0; m < members; ++m) {
            json += (m ? ", " : "");
            // The remaining 20% take a random key and value, which can be a "cells" that is no
            // array. Together with up to three root members this covers a good "cells" replaced by
            // a bad one and the reverse.
            if (chance(80)) {
                json += R"("cells": [)";
                const int cells = static_cast<int>(rng() % 6);
                for (int c = 0; c < cells; ++c) json += (c ? ", " : "") + (chance(85) ? cell() : value(2));
                json += "]";
            } else {
                json += "\"" + keys[rng() % keys.size()] + "\": " + value(1);
            }
        }
        json += "}";
        // The marker for invalid JSON has no branch of its own below: if the generator ever
        // produced malformed text, the comparison would fail instead of passing unnoticed.
        const std::string expected = tree_reading(json);
        const ExtractResult result = extract(json);
        if (expected == "<missing cells>") {
            ASSERT_FALSE(result.has_value()) << json;
            EXPECT_EQ(result.error().message, "ipynb: missing 'cells' array") << json;
        } else {
            // Stops at the first disagreement and prints the whole document, which can then be
            // turned into a fixed case.
            ASSERT_TRUE(result.has_value()) << json << "\n" << result.error().message;
            ASSERT_EQ(*result, expected) << json;
        }
    }
}

TEST(IpynbExtractor, SampleNotebookGivesItsExpectedText) {
    const auto dir = test::test_data() / "html_ipynb";
    const std::string notebook = test::read_file(dir / "notebook_mixed_cells.ipynb");
    const std::string expected = test::read_file(dir / "notebook_mixed_cells.expected.txt");
    const ExtractResult result = extract(notebook);
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(*result, expected);

    // Runs the same file through the program itself. Its standard output must match the expected
    // file byte for byte, so even one added line feed would fail.
    const test::RunResult run = test::run_docsift({(dir / "notebook_mixed_cells.ipynb").string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, expected);
}

// Real notebooks from public test suites (nbformat 2 to 4.5, with and
// without cells): each gives UTF-8 text or one line of error.
TEST(IpynbExtractor, PublicCorpusGivesTextOrOneLineError) {
    SKIP_WITHOUT_PUBLIC_CORPUS();
    const auto root = test::public_corpus();
    int seen = 0;
    int extracted = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        // The extension is compared exactly, so directories and files with any other ending are
        // passed over and not counted.
        if (!entry.is_regular_file() || entry.path().extension() != ".ipynb") continue;
        ++seen;
        const std::string bytes = test::read_file(entry.path());
        const ExtractResult result = extract(bytes);
        if (result) {
            ++extracted;
            EXPECT_TRUE(is_valid_utf8(*result)) << entry.path();
            // Holds because the JSON around a cell is longer than what extraction adds: a code
            // cell gains 8 bytes of fences and a 2-byte separator, while its braces, keys and type
            // alone take over 30. Decoding escapes only shortens: six bytes of a unicode escape
            // become at most three.
            EXPECT_LE(result->size(), bytes.size()) << entry.path();
        } else {
            EXPECT_TRUE(result.error().message.starts_with("ipynb: ")) << entry.path();
            EXPECT_EQ(result.error().message.find('\n'), std::string::npos) << entry.path();
        }
    }
    // Without these two checks the test would pass on a corpus with no notebooks, or with an
    // extractor that refuses every one of them.
    EXPECT_GT(seen, 0);
    EXPECT_GT(extracted, 0);
}

}  // namespace
}  // namespace docsift
