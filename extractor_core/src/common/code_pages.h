// The Windows ANSI code pages that legacy documents declare for their 8-bit
// text (RTF's \ansicpg), decoded to Unicode: the single-byte pages 874 and
// 1250 to 1258, and the double-byte pages 932 (Shift_JIS), 936 (GBK), 949
// (Unified Hangul Code) and 950 (Big5), where a lead byte and the byte after
// it stand for one character.
//
// The tables in code_page_tables.cpp are generated from glibc's iconv by
// scripts/make-code-page-tables.py, not looked up through iconv at run time: a
// conversion then costs one array read, needs no converter state or gconv
// modules on the machine that runs us, and cannot change with GCONV_PATH or
// the installed glibc. The single-byte pages follow the WHATWG Encoding
// Standard, as windows-1252 always has here (the script explains the two
// rules that take glibc's tables there); the double-byte pages are glibc's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace docsift {

// One code page. Bytes below 0x80 are ASCII in all of them.
struct CodePage {
    std::uint16_t number;
    // Bytes 0x80 to 0xFF: the character the byte stands for on its own,
    // U+FFFD when the page leaves it undefined, and 0 for a lead byte.
    const char16_t* high;
    // Double-byte pages only, null otherwise: the row of each byte 0x80 to
    // 0xFF in `pairs` (0xFF for a byte that leads nothing), and the trail
    // bytes that each row covers.
    const std::uint8_t* lead_rows;
    std::uint8_t trail_first;
    std::uint8_t trail_last;
    // The character of each lead and trail pair, U+FFFD for an invalid one.
    const char16_t* pairs;
};

inline constexpr std::size_t CODE_PAGE_COUNT = 14;
inline constexpr std::size_t WINDOWS_1252_INDEX = 3;

// Every code page above, in increasing order within each kind.
extern const CodePage CODE_PAGES[CODE_PAGE_COUNT];

inline const CodePage& windows_1252_page() noexcept {
    return CODE_PAGES[WINDOWS_1252_INDEX];
}

// The code page numbered `number`, or nullptr when it is none of the above.
const CodePage* find_code_page(std::int64_t number) noexcept;

// Whether `byte` starts a two-byte character in `page`.
inline bool is_lead_byte(const CodePage& page, std::uint8_t byte) noexcept {
    return byte >= 0x80 && page.high[byte - 0x80] == 0;
}

// The character of `byte` on its own; U+FFFD for an undefined or lead byte.
inline char32_t single_byte_code_point(const CodePage& page, std::uint8_t byte) noexcept {
    if (byte < 0x80) return byte;
    const char16_t c = page.high[byte - 0x80];
    return c == 0 ? U'\uFFFD' : c;
}

// The character of a lead byte and the byte after it, or none when the
// pair is not valid in `page`.
std::optional<char32_t> pair_code_point(const CodePage& page, std::uint8_t lead, std::uint8_t trail) noexcept;

}  // namespace docsift
