// Strict UTF-8 validation and decoding shared by every extractor.
//
// Validation follows RFC 3629: no overlong forms, no surrogates, nothing above
// U+10FFFF. A failure is described in the form the extractors' messages embed:
// "invalid utf-8 sequence of {n} bytes from index {i}" or
// "incomplete utf-8 byte sequence from index {i}".
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace docsift {

struct Utf8Error {
    // Length of the longest valid prefix, where the faulty sequence starts.
    std::size_t valid_up_to = 0;
    // Length (1 to 3) of the invalid sequence, or 0 when the input ends
    // inside a sequence that was valid so far.
    std::uint8_t error_len = 0;

    std::string describe() const;
};

// Returns the first fault of `bytes`, or nothing when they are valid UTF-8.
std::optional<Utf8Error> validate_utf8(std::string_view bytes) noexcept;

inline bool is_valid_utf8(std::string_view bytes) noexcept { return !validate_utf8(bytes); }

// The valid UTF-8 prefix of a text, checked a window at a time as a scan
// moves through the text: the check then runs just ahead of the scan, on
// bytes the scan is about to read, instead of as a pass of its own.
class Utf8Prefix {
public:
    static constexpr std::size_t WINDOW = 64 * 1024;

    // Bytes from the text's start known to be valid UTF-8.
    std::size_t checked() const noexcept { return checked_; }

    // Checks `text` up to a window past max(at, checked()). False when that
    // finds a fault: checked() then ends where the fault begins. A
    // character cut by the window's end is checked with the next window.
    // Called once a window, so kept out of line, off the scans' hot loops.
    bool extend(std::string_view text, std::size_t at) noexcept;

private:
    std::size_t checked_ = 0;
};

// Decodes the code point starting at text[pos] and advances pos past it.
// `text` must be valid UTF-8 and pos < text.size().
inline char32_t next_code_point(std::string_view text, std::size_t& pos) noexcept {
    const auto b0 = static_cast<unsigned char>(text[pos]);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    auto cont = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]) & 0x3Fu; };
    char32_t cp;
    if (b0 < 0xE0) {
        cp = (char32_t(b0 & 0x1F) << 6) | cont(1);
        pos += 2;
    } else if (b0 < 0xF0) {
        cp = (char32_t(b0 & 0x0F) << 12) | (char32_t(cont(1)) << 6) | cont(2);
        pos += 3;
    } else {
        cp = (char32_t(b0 & 0x07) << 18) | (char32_t(cont(1)) << 12) | (char32_t(cont(2)) << 6) |
             cont(3);
        pos += 4;
    }
    return cp;
}

// Writes the UTF-8 form of a Unicode scalar value to out[0..4) and returns
// its length, 1 to 4.
constexpr std::size_t encode_utf8(char32_t cp, char* out) noexcept {
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

// Appends the UTF-8 form of a Unicode scalar value.
inline void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
        return;
    }
    char bytes[4];
    out.append(bytes, encode_utf8(cp, bytes));
}

// Appends `raw`, each fault of its UTF-8 replaced by U+FFFD: an invalid
// sequence (as validate_utf8 measures it) by one, an incomplete sequence at
// the end by one.
void append_repaired_utf8(std::string& out, std::string_view raw);

// True for Unicode scalar values: at most U+10FFFF and not a surrogate.
constexpr bool is_scalar_value(std::uint64_t cp) noexcept {
    return cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
}

}  // namespace docsift
