/*
 * Validates strict UTF-8 in one forward pass that stops at the first bad sequence and returns its
 * start index with the count of bytes at fault, which describe() turns into a message.
 */
#include "zip_formats/utf8.h"

#include <cstring>

namespace docsift {

std::string Utf8Error::describe() const {
    // Zero marks input that ends inside a sequence whose bytes were valid so far.
    if (error_len == 0) {
        return "incomplete utf-8 byte sequence from index " + std::to_string(valid_up_to);
    }
    return "invalid utf-8 sequence of " + std::to_string(error_len) + " bytes from index " +
           std::to_string(valid_up_to);
}

namespace {

constexpr bool is_continuation(unsigned char b) noexcept { return (b & 0xC0) == 0x80; }

}  // namespace

std::optional<Utf8Error> validate_utf8(std::string_view bytes) noexcept {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    std::size_t i = 0;
    while (i < size) {
        // Skip ASCII eight bytes at a time; most document text is ASCII.
        while (i + 8 <= size) {
            std::uint64_t word;
            std::memcpy(&word, data + i, 8);
            // Nonzero if any of the eight bytes is non-ASCII, whatever the byte order.
            if (word & 0x8080808080808080ull) break;
            i += 8;
        }
        // The skip can end exactly at size, as with 16 ASCII bytes; data[i] would then be past the
        // end.
        if (i >= size) break;
        const unsigned char b0 = data[i];
        if (b0 < 0x80) {
            ++i;
            continue;
        }
        // The second byte's range depends on the first: this is what rules out
        // overlong forms, surrogates and values above U+10FFFF.
        unsigned char lo = 0x80, hi = 0xBF;
        std::size_t width;
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            width = 2;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            width = 3;
            if (b0 == 0xE0) lo = 0xA0;
            // ED A0 80 would decode to U+D800, the first surrogate.
            if (b0 == 0xED) hi = 0x9F;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            width = 4;
            if (b0 == 0xF0) lo = 0x90;
            if (b0 == 0xF4) hi = 0x8F;
        } else {
            return Utf8Error{i, 1};
        }
        if (i + 1 >= size) return Utf8Error{i, 0};
        if (data[i + 1] < lo || data[i + 1] > hi) return Utf8Error{i, 1};
        for (std::size_t k = 2; k < width; ++k) {
            if (i + k >= size) return Utf8Error{i, 0};
            // The k bytes before this one were good: E2 82 41 gives length 2, and 41 is not
            // counted.
            if (!is_continuation(data[i + k])) return Utf8Error{i, static_cast<std::uint8_t>(k)};
        }
        i += width;
    }
    return std::nullopt;
}

}  // namespace docsift
