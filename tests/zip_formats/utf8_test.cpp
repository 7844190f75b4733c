/*
 * Checks the UTF-8 helpers on byte strings written out in the tests. One test holds what
 * validate_utf8 reports for good, broken and cut-off input; the other sends code points through
 * append_utf8 and reads them back with next_code_point.
 */
#include "zip_formats/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace docsift {
namespace {

struct Utf8Case {
    std::string input;
    std::string expected;  // empty when valid
};

TEST(Utf8, FaultsAreDescribedByLengthAndIndex) {
    // Input that ends inside a so far valid sequence is "incomplete"; otherwise the count covers
    // the bytes that fitted before the misfit: E2 82 then "A" gives 2. Literals are split before
    // "A" or "b" because a hex escape would swallow those letters as digits.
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
            // Must be fatal, since the next line dereferences the fault.
            ASSERT_TRUE(fault) << c.input;
            EXPECT_EQ(fault->describe(), c.expected);
        }
    }
}

TEST(Utf8, DecodesAndEncodesEveryLength) {
    // One code point for each encoded length, 1 + 2 + 3 + 4 = 10 bytes.
    const std::u32string points = {U'A', U'\u00E9', U'\u20AC', U'\U0001F600'};
    std::string encoded;
    for (const char32_t cp : points) append_utf8(encoded, cp);
    EXPECT_EQ(encoded, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    // next_code_point moves pos forward itself, which is what ends the loop.
    std::size_t pos = 0;
    std::u32string decoded;
    while (pos < encoded.size()) decoded.push_back(next_code_point(encoded, pos));
    EXPECT_EQ(decoded, points);
}

}  // namespace
}  // namespace docsift
