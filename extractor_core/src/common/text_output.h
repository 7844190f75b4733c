// Text helpers shared by every extractor: Unicode White_Space, trimming, the
// final clean-up pass of the zip formats, counts and links. Pipe tables are
// in pipe_table.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace docsift {

// True for characters with the Unicode White_Space property: U+0009..U+000D,
// U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F,
// U+205F and U+3000.
constexpr bool is_white_space(char32_t c) noexcept {
    if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
    if (c < 0x85) return false;
    return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
           c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Removes White_Space characters from both ends of valid UTF-8 text.
std::string_view trim_white_space(std::string_view text) noexcept;

// The last step of every zip extractor: runs of three or more line feeds
// become two, then White_Space is trimmed from both ends. `text` must be
// valid UTF-8.
std::string finalize_text(std::string_view text);
// The same, reusing the text's own buffer instead of copying it.
std::string finalize_text(std::string&& text);
// The same clean-up of the bytes of `text` from `from` on, in place; the
// bytes before `from` are left as they are.
void finalize_text_from(std::string& text, std::size_t from);

// An unsigned decimal number as documents write counts and indexes: an
// optional leading "+", then digits only, fitting in 64 bits. Nothing for an
// empty text, any other character, or an overflow.
constexpr std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view digits) noexcept {
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// How append_section left the output.
enum class SectionEnd : std::uint8_t {
    Kept,        // the section was appended
    Dropped,     // the walk failed and the section was cut back out
    CapReached,  // the section was appended and the output has reached the cap
};

// Appends one section of a text made of sections (the sheets of a workbook,
// the slides of a presentation): `heading` and a blank line, then what
// `walk(out)` appends, then a line feed. When the walk returns false (a
// malformed part) the whole section is cut back out. The output has reached
// the cap when it held at least `cap` bytes before the final line feed.
template <class Walk>
SectionEnd append_section(std::string& out, std::string_view heading, std::optional<std::uint64_t> cap,
                          Walk&& walk) {
    const std::size_t section_start = out.size();
    out.append(heading).append("\n\n");
    if (!walk(out)) {
        out.resize(section_start);
        return SectionEnd::Dropped;
    }
    const std::size_t length = out.size();
    out.push_back('\n');
    return cap && length >= *cap ? SectionEnd::CapReached : SectionEnd::Kept;
}

// Appends a hyperlink as the extractors write it: "[text](target)", or the
// target alone when the text is empty.
void append_link(std::string& out, std::string_view text, std::string_view target);

}  // namespace docsift
