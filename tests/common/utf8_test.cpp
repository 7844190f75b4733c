/*
 * Checks UTF-8 validation, decoding and encoding. A table of short inputs pins the wording of each
 * kind of fault, and a round trip covers characters of one to four bytes. Two further tests run
 * validate_utf8 over texts of several 32-byte blocks: one compares it with model_validate, a plain
 * decoder kept here, on random mixtures, the other moves a single fault through valid text. A
 * fault is given by the index where its sequence starts and by its length, where length 0 stands
 * for a sequence cut off by the end of the input.
 */
#include "common/utf8.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "support/test_support.h"

namespace docsift {
namespace {

struct Utf8Case {
    std::string input;
    std::string expected;  // empty when valid
};

TEST(Utf8, FaultsAreDescribedByLengthAndIndex) {
    const Utf8Case cases[] = {
        {"", ""},
        {"plain ascii text that is longer than eight bytes", ""},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", ""},
        {"a\xFF" "b", "invalid utf-8 sequence of 1 bytes from index 1"},
        {"\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"hello\xE2", "incomplete utf-8 byte sequence from index 5"},
        {"hello\xE2\x82", "incomplete utf-8 byte sequence from index 5"},
        {"\xF0\x9F\x98", "incomplete utf-8 byte sequence from index 0"},
        {"ab\xC0\x80", "invalid utf-8 sequence of 1 bytes from index 2"},       // overlong
        {"\xE0\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},     // overlong
        {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},     // surrogate
        {"\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"}, // > U+10FFFF
        {"\xF5\x80\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"\xE2\x82" "A", "invalid utf-8 sequence of 2 bytes from index 0"},
        {"\xF0\x9F\x98" "A", "invalid utf-8 sequence of 3 bytes from index 0"},
        {"\xF0\x9F" "AB", "invalid utf-8 sequence of 2 bytes from index 0"},
        {"12345678901234567\xC3", "incomplete utf-8 byte sequence from index 17"},
        {"1234567890123456\xC3(", "invalid utf-8 sequence of 1 bytes from index 16"},
    };
    for (const auto& c : cases) {
        const auto fault = validate_utf8(c.input);
        if (c.expected.empty()) {
            EXPECT_FALSE(fault) << c.input;
        } else {
            // Stops here on a missing fault, since the next line dereferences it.
            ASSERT_TRUE(fault) << c.input;
            EXPECT_EQ(fault->describe(), c.expected);
        }
    }
}

TEST(Utf8, DecodesAndEncodesEveryLength) {
    // One character for each encoded length, from one byte to four.
    const std::u32string points = {U'A', U'\u00E9', U'\u20AC', U'\U0001F600'};
    std::string encoded;
    for (const char32_t cp : points) append_utf8(encoded, cp);
    EXPECT_EQ(encoded, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    // next_code_point moves `pos` past the character it reads, which is what ends the loop.
    std::size_t pos = 0;
    std::u32string decoded;
    while (pos < encoded.size()) decoded.push_back(next_code_point(encoded, pos));
    EXPECT_EQ(decoded, points);
}

// A textbook model: decode each sequence by its lead byte's pattern and
// check the value's range. Returns the first fault, as validate_utf8 must.
std::optional<Utf8Error> model_validate(std::string_view s) {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char b0 = at(i);
        std::size_t width = 0;
        char32_t value = 0;
        if (b0 < 0x80) {
            ++i;
            continue;
        }
        // C0 and C1 could only start overlong forms and F5 and above only values past U+10FFFF, so
        // these bytes fall through to a fault of length 1, as stray continuation bytes do.
        if (b0 >= 0xC2 && b0 <= 0xDF) width = 2, value = b0 & 0x1F;
        else if (b0 >= 0xE0 && b0 <= 0xEF) width = 3, value = b0 & 0x0F;
        else if (b0 >= 0xF0 && b0 <= 0xF4) width = 4, value = b0 & 0x07;
        else return Utf8Error{i, 1};
        for (std::size_t k = 1; k < width; ++k) {
            // The input ends before the sequence does, and all bytes so far fit: length 0,
            // incomplete.
            if (i + k >= s.size()) return Utf8Error{i, 0};
            // `k` bytes fitted before this one, so E2 82 41 gives length 2.
            if ((at(i + k) & 0xC0) != 0x80) return Utf8Error{i, static_cast<std::uint8_t>(k)};
            value = (value << 6) | (at(i + k) & 0x3F);
            // The second byte alone decides shortest form and range: report
            // a fault there, as a sequence that could not be completed.
            if (k == 1) {
                // After the second byte `value` holds the code point without its low 6 bits
                // (three-byte form) or low 12 (four-byte form), so the limits are shifted alike.
                // E0 9F gives 0x1F, below 0x20; F4 90 gives 0x110, above 0x10F.
                const char32_t low = width == 3 ? 0x800 >> 6 : width == 4 ? 0x10000 >> 12 : 0;
                const char32_t high = width == 4 ? 0x10FFFF >> 12 : width == 3 ? 0xFFFF >> 6 : 0x7FF;
                // ED A0 gives 0x360, the first surrogate value after the shift, while ED 9F gives
                // 0x35F and passes.
                const bool surrogate = width == 3 && value >= (0xD800 >> 6) && value <= (0xDFFF >> 6);
                if (value < low || value > high || surrogate) return Utf8Error{i, 1};
            }
        }
        i += width;
    }
    return std::nullopt;
}

// Texts long enough for the block scan, with valid and broken sequences of
// every length at every offset around the 32-byte block boundaries.
TEST(Utf8, AgreesWithATextbookModelAcrossBlocks) {
    const std::string_view pieces[] = {
        "a", "text ", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xED\x9F\xBF", "\xEE\x80\x80",
        "\xF4\x8F\xBF\xBF", "\xE0\xA0\x80", "\xF0\x90\x80\x80", "\xDF\xBF",
        // broken
        "\x80", "\xBF", "\xC0\x80", "\xC1\xBF", "\xC2", "\xE2\x82", "\xF0\x9F\x98", "\xE0\x9F\xBF",
        "\xED\xA0\x80", "\xF0\x8F\xBF\xBF", "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xF8", "\xFF",
        "\xC3\xA9\xA9",
    };
    // The pieces before this index are the valid ones, so a valid piece added to the list must go
    // in front and raise this count.
    constexpr std::size_t valid_pieces = 11;
    test::TestRandom random(99);
    const auto next = [&random] { return random.next(); };
    for (int round = 0; round < 40000; ++round) {
        std::string text;
        const std::uint32_t length = 40 + next() % 160;
        while (text.size() < length) text.append(pieces[next() % valid_pieces]);
        // Up to two broken pieces, anywhere.
        for (std::uint32_t k = next() % 3; k > 0; --k) {
            const std::string_view broken = pieces[valid_pieces + next() % (std::size(pieces) - valid_pieces)];
            // The position is a byte index, so the insertion may also split a valid character and
            // cause a fault of its own. That is why the expected fault comes from the model and
            // not from the place of insertion.
            text.insert(next() % (text.size() + 1), broken);
        }
        const auto expected = model_validate(text);
        const auto got = validate_utf8(text);
        ASSERT_EQ(got.has_value(), expected.has_value()) << round;
        if (expected) {
            ASSERT_EQ(got->valid_up_to, expected->valid_up_to) << round;
            ASSERT_EQ(got->error_len, expected->error_len) << round;
        }
    }
}

// One fault in long valid text, at each offset of a few blocks.
TEST(Utf8, OneFaultIsFoundAtEveryOffset) {
    // The repeated unit is 8 bytes long, so the base is exactly 160 bytes.
    const std::string base = [] {
        std::string text;
        while (text.size() < 160) text.append("ab\xC3\xA9\xE2\x82\xAC ");
        return text;
    }();
    for (const std::string_view fault : {"\xFF", "\xE2\x82", "\xC3", "\x80"}) {
        for (std::size_t offset = 0; offset <= 130; ++offset) {
            std::string text = base.substr(0, offset);
            // Keep the prefix whole: drop a character cut in two.
            while (!text.empty() && model_validate(text)) text.pop_back();
            // Dropping a cut character can leave the prefix up to two bytes shorter than `offset`:
            // offset 6 gives 4.
            const std::size_t at = text.size();
            text.append(fault);
            // Text after the fault makes a truncated sequence an invalid one in the middle, not an
            // incomplete one at the end.
            text.append(std::string(100, 'x'));
            const auto got = validate_utf8(text);
            ASSERT_TRUE(got) << offset;
            EXPECT_EQ(got->valid_up_to, at) << offset;
        }
    }
}

}  // namespace
}  // namespace docsift
