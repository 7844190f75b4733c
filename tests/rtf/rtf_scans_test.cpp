// The RTF extractor gives the same result, text or error, whichever form of
// its byte scans runs: the portable one, or the vector one where the CPU has
// it (the special bytes of each 64-byte block, a control word's letters);
// and whether hidden text is passed over by its own scan or read token by
// token like the rest.
#include "rtf/rtf_scans.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace docsift {
namespace {

using test::bytes_of;

// The result as one comparable string.
std::string outcome(const ExtractResult& result) {
    return result ? "text:" + *result : "error:" + result.error().message;
}

void expect_same_both_ways(const std::string& document, const std::string& label) {
    const std::string fastest = outcome(extract_rtf_using(bytes_of(document), ScanPath::FASTEST));
    const std::string portable = outcome(extract_rtf_using(bytes_of(document), ScanPath::PORTABLE));
    ASSERT_TRUE(portable == fastest) << label << "\n--- input:\n"
                                     << document << "\n--- portable:\n"
                                     << portable << "\n--- fastest:\n"
                                     << fastest;
    const std::string read_through =
        outcome(extract_rtf_using(bytes_of(document), ScanPath::FASTEST, HiddenText::READ_THROUGH));
    ASSERT_TRUE(read_through == fastest) << label << "\n--- input:\n"
                                         << document << "\n--- hidden text read token by token:\n"
                                         << read_through << "\n--- passed over:\n"
                                         << fastest;
}

// Every kind of token that ends a run of plain bytes or changes how the
// next one is read: braces, line breaks, raw bytes above 0x7F, control
// symbols, hex escapes (valid, invalid, cut short) under single- and
// double-byte code pages, \u words with fallbacks and surrogate halves, \uc,
// destinations and \*, and \bin with data that holds braces and backslashes;
// and in hidden text the words whose names start as \bin's and \ansicpg's
// do, and what a group's end must undo (a lead byte, a surrogate half, a
// fallback count).
const std::vector<std::string> PIECES = {
    "{", "}", "{", "}", "\n", "\r\n", "\r", "\\", "\\\\", "\\{", "\\}", "\\*", "\\-", "\\_", "\\~", "\\\n",
    "\\9", "\\'", "\\'e9", "\\'E9", "\\'93", "\\'81", "\\'8d", "\\'82\\'a0", "\\'81\\'40", "\\'c4\\'e3",
    "\\'88", "\\'a4a", "\\'zz", "\\'4", "\xE9", "\x93", "\xFF", "\xC3\xA9", "\\ansicpg1252 ", "\\ansicpg1251 ",
    "\\ansicpg932 ", "\\ansicpg936 ", "\\ansicpg950 ", "\\ansicpg949 ", "\\ansicpg1253", "\\ansicpg77 ",
    "\\u8217?", "\\u8217 ?", "\\u-3913?", "\\u55357\\u56832?", "\\u55357 ", "\\u56832", "\\u", "\\u-",
    "\\u99999999999", "\\uc0 ", "\\uc2 ", "\\uc1", "\\uc-1 ", "\\par ", "\\par", "\\PAR ", "\\line ",
    "\\tab", "\\cell ", "\\row", "\\bullet ", "\\emdash", "\\rquote ", "\\ldblquote", "\\fonttbl ",
    "{\\fonttbl{\\f0 Arial;}}", "{\\*\\generator x;}", "{\\pict 0123abcd}", "\\info", "\\b ", "\\fs24 ",
    "\\f0", "\\pard\\plain ", "\\colorschememapping", "\\colorschememappingx", "\\bin4 {}\\x",
    "\\bin0 ", "\\bin-3 ", "\\bin", "\\bin99999", "\\fldinst", "{\\field{\\*\\fldinst HYPERLINK \"x\"}{\\fldrslt link}}",
    " ", "  ", "\t",
    "{\\*\\x ", "{\\*", "{\\fonttbl ", "{\\*\\bin2 }}", "{\\fonttbl\\bin1 }", "\\bi ", "\\binx2 }}", "\\BIN2 }}",
    "\\b2 ", "\\a ", "\\ansi ", "\\ansicp932 ", "\\ansicpgx ", "{\\*\\ansicpg932 }", "\\'8", "\\'{}",
    "\\u55357", "\\uc3 ", "\\'81", "\\u233 ??",
};

// Documents glued from the pieces and from runs of plain letters of every
// length, so that special bytes fall at every distance from a 32-byte
// block boundary and at the very end of the input.
std::string random_document(std::mt19937& random) {
    std::string doc;
    const std::size_t count = random() % 80;
    for (std::size_t k = 0; k < count; ++k) {
        if (random() % 3 == 0) {
            const std::size_t length = random() % 4 == 0 ? random() % 100 : random() % 12;
            for (std::size_t i = 0; i < length; ++i) doc += "abcdefghijklmnopqrstuvwxyz0123456789 ?.-"[random() % 40];
        } else {
            doc += PIECES[random() % PIECES.size()];
        }
    }
    return doc;
}

TEST(RtfScans, RandomDocumentsReadAlikeBothWays) {
    std::mt19937 random(18);
    for (int round = 0; round < 6000; ++round) {
        std::string doc = random_document(random);
        // Deep nesting past the tracked stack now and then.
        if (round % 50 == 0) doc = std::string(300, '{') + doc + std::string(random() % 300, '}') + doc;
        expect_same_both_ways(doc, "round " + std::to_string(round));
    }
}

TEST(RtfScans, HiddenGroupsReadAlikeEveryWay) {
    // Documents that are mostly hidden, in groups nested in every way, with
    // the text between them.
    std::mt19937 random(25);
    for (int round = 0; round < 3000; ++round) {
        std::string doc;
        const std::size_t groups = 1 + random() % 6;
        for (std::size_t g = 0; g < groups; ++g) {
            doc += random() % 2 == 0 ? "{\\*\\hidden " : "{\\fonttbl ";
            doc += random_document(random);
            doc += random() % 4 == 0 ? "" : "}";
            doc += random_document(random);
        }
        expect_same_both_ways(doc, "round " + std::to_string(round));
    }
}

TEST(RtfScans, LongPlainRunsReadAlikeBothWays) {
    // One special byte after plain runs of 0 to 100 bytes, at every offset.
    for (const std::string special : {"\\par ", "{", "}", "\n", "\xE9", "\\'e9", "\\u8217?"}) {
        for (std::size_t before = 0; before <= 100; ++before) {
            std::string doc(before, 'x');
            doc += special;
            doc += std::string(100 - before, 'y');
            expect_same_both_ways(doc, "special after " + std::to_string(before) + " bytes");
            expect_same_both_ways("\\u8217\\uc9 " + doc, "fallback over " + std::to_string(before) + " bytes");
        }
    }
}

// Tokens that swallow special bytes (braces, backslashes, line breaks,
// bytes above 0x7F) or reach past the bytes a block or a letter scan
// covers, after plain runs of every length up to three 64-byte blocks, with
// and without plain bytes after them: each must give its own text on both
// paths, and the scan must go on from the token's end.
TEST(RtfScans, TokensAtEveryBlockOffsetGiveTheirText) {
    struct TokenCase {
        std::string token;
        std::string text;
    };
    const std::vector<TokenCase> cases = {
        {"\\{", "{"},
        {"\\}", "}"},
        {"\\\\", "\\"},
        {"\\\n", ""},
        {"\\\r\n", ""},
        {"\\\xE9", ""},
        {"\\'e9", "\xC3\xA9"},
        {"\\'{}", ""},
        {"\\'\\\\", ""},
        {"\\'\n\r", ""},
        {"\xE9", "\xC3\xA9"},
        {"\xE9\xE9", "\xC3\xA9\xC3\xA9"},
        {"}", ""},
        {"\\bin3 {\\}", ""},
        {"\\bin68 " + std::string(20, '{') + std::string(20, '\\') + std::string(20, '}') + "\n\r\xE9\\'e9\\", ""},
        {"\\u233?", "\xC3\xA9"},
        {"\\u8217\\'3f", "\xE2\x80\x99"},
        {"\\uc0\\u-3913 ", "\xEF\x82\xB7"},
        {"\\par ", "\n\n"},
        {"\\ldblquote ", "\xE2\x80\x9C"},
        {"\\fs24 ", ""},
        {"\\f-123456789012345678901234567890 ", ""},
        {"\\abcdefghijklmno ", ""},
        {"\\abcdefghijklmnop ", ""},
        {"\\abcdefghijklmnopq12 ", ""},
        {"\\listoverridetablex ", ""},
        {"{\\colorschememapping x}", ""},
        {"{\\listoverridetable x}", ""},
        {"{\\*\\generator x;}", ""},
    };
    for (const TokenCase& c : cases) {
        for (std::size_t before = 0; before <= 3 * 64; ++before) {
            // The token last in the input, then followed by plain bytes.
            for (const std::string& after : {std::string(), std::string("."), "." + std::string(40, 'y')}) {
                const std::string plain_before(before, 'x');
                const std::string doc = "a" + plain_before + c.token + after;
                std::string expected = "text:a" + plain_before + c.text + after;
                // Line feeds that end the text are trimmed.
                while (expected.back() == '\n') expected.pop_back();
                for (const ScanPath path : {ScanPath::FASTEST, ScanPath::PORTABLE}) {
                    ASSERT_EQ(outcome(extract_rtf_using(bytes_of(doc), path)), expected)
                        << "token " << c.token << " after " << before << " bytes, then '" << after << "', "
                        << (path == ScanPath::FASTEST ? "fastest" : "portable");
                }
                // In a hidden group it gives nothing, and the text after
                // the group's end comes out whole.
                const std::string hidden = "a" + plain_before + "{\\*\\x " + c.token + "}" + after;
                const std::string hidden_expected = "text:a" + plain_before + after;
                for (const HiddenText mode : {HiddenText::PASSED_OVER, HiddenText::READ_THROUGH}) {
                    ASSERT_EQ(outcome(extract_rtf_using(bytes_of(hidden), ScanPath::FASTEST, mode)),
                              hidden_expected)
                        << "hidden token " << c.token << " after " << before << " bytes, then '" << after
                        << "', " << (mode == HiddenText::PASSED_OVER ? "passed over" : "read through");
                }
            }
        }
    }
}

TEST(RtfScans, FixturesAndCorpusReadAlikeBothWays) {
    std::vector<std::filesystem::path> files = test::files_under(test::test_data(), {".rtf"});
    for (const auto& path : test::files_under(test::public_corpus(), {".rtf"})) files.push_back(path);
    ASSERT_FALSE(files.empty());
    for (const auto& path : files) expect_same_both_ways(test::read_file(path), path.string());
}

}  // namespace
}  // namespace docsift
