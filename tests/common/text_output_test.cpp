#include "common/text_output.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "support/test_support.h"

namespace docsift {
namespace {

TEST(FinalizeText, FoldsLineFeedRunsAndTrims) {
    const struct {
        std::string input, expected;
    } cases[] = {
        {"\n\n\nA\n\n\n\nB\n", "A\n\nB"},
        {"A\n \n \n \nB", "A\n \n \n \nB"},
        {"A\r\n\r\n\r\n\r\nB", "A\r\n\r\n\r\n\r\nB"},
        {" \t\n \n\t ", ""},
        {"", ""},
        {"\xC2\xA0" "x" "\xE3\x80\x80", "x"},
        {"\xEF\xBB\xBFx\n", "\xEF\xBB\xBFx"},  // U+FEFF is not White_Space
        {"\xE2\x80\x8B" "x", "\xE2\x80\x8Bx"},  // nor is U+200B
        {"\xE2\x80\x8A" "x" "\xC2\x85", "x"},  // U+200A and U+0085 are
        {"a\n\nb\n\n\n\n\n\nc", "a\n\nb\n\nc"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(finalize_text(std::string_view(c.input)), c.expected) << c.input;
        EXPECT_EQ(finalize_text(std::string(c.input)), c.expected) << c.input;
        // Cleaning up only what follows earlier text leaves that text alone,
        // its trailing line feeds and white space included.
        const std::string before = "x \n\n\n";
        std::string text = before + c.input;
        finalize_text_from(text, before.size());
        EXPECT_EQ(text, before + c.expected) << c.input;
    }
}

// Cleaning up in place matches the copying clean-up on random texts of
// line feeds, spaces and letters, runs of every length at every distance
// from where the text's blocks start, after earlier text or not.
TEST(FinalizeText, InPlaceMatchesTheCopyOnRandomTexts) {
    const std::string_view pieces[] = {"\n", "\n", "\n", "a", "word", " ", "\u00A0", "\r"};
    test::TestRandom random(99);
    const auto next = [&random] { return random.next(); };
    for (int round = 0; round < 20000; ++round) {
        std::string input;
        const std::uint32_t length = next() % 60;
        for (std::uint32_t k = 0; k < length; ++k) input.append(pieces[next() % std::size(pieces)]);
        const std::string before(next() % 3 == 0 ? "" : "x\n\n\n");
        std::string text = before + input;
        finalize_text_from(text, before.size());
        ASSERT_EQ(text, before + finalize_text(std::string_view(input))) << "\"" << input << "\"";
    }
}

TEST(WhiteSpace, MatchesTheUnicodeProperty) {
    for (char32_t c : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A, 0x2028,
                       0x2029, 0x202F, 0x205F, 0x3000}) {
        EXPECT_TRUE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
    }
    for (char32_t c : {0x08, 0x0E, 0x1F, 0x21, 0x84, 0x86, 0x180E, 0x200B, 0x2027, 0x2030, 0xFEFF}) {
        EXPECT_FALSE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
    }
}

}  // namespace
}  // namespace docsift
