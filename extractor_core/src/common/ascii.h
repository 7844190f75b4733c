// ASCII character classes and case folding, for the markup, names and
// numbers that documents spell in ASCII whatever the language of their text.
// Bytes from 0x80 up belong to no class and fold to themselves.
#pragma once

#include <cstddef>
#include <string_view>

namespace docsift {

constexpr bool is_ascii_digit(unsigned char b) noexcept { return static_cast<unsigned char>(b - '0') < 10; }

constexpr bool is_ascii_letter(unsigned char b) noexcept {
    return static_cast<unsigned char>((b | 0x20) - 'a') < 26;
}

constexpr bool is_ascii_alnum(unsigned char b) noexcept { return is_ascii_digit(b) || is_ascii_letter(b); }

// The value of a hexadecimal digit of either case, or -1.
constexpr int hex_digit_value(unsigned char b) noexcept {
    if (is_ascii_digit(b)) return b - '0';
    const auto lower = static_cast<unsigned char>(b | 0x20);
    if (lower >= 'a' && lower <= 'f') return lower - 'a' + 10;
    return -1;
}

// `c` with A to Z lower-cased.
constexpr char ascii_lower(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// True when `a` and `b` are equal once A to Z are lower-cased in both.
constexpr bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

}  // namespace docsift
