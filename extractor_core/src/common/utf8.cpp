#include "common/utf8.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "common/byte_scan.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define DOCSIFT_UTF8_AVX2 1
#else
#define DOCSIFT_UTF8_AVX2 0
#endif

namespace docsift {

std::string Utf8Error::describe() const {
    if (error_len == 0) {
        return "incomplete utf-8 byte sequence from index " + std::to_string(valid_up_to);
    }
    return "invalid utf-8 sequence of " + std::to_string(error_len) + " bytes from index " +
           std::to_string(valid_up_to);
}

namespace {

constexpr bool is_continuation(unsigned char b) noexcept { return (b & 0xC0) == 0x80; }

// Validates data[start, size), where `start` is at the beginning of a
// character, one sequence at a time. Positions in the result count from
// `data`.
std::optional<Utf8Error> validate_from(const unsigned char* data, std::size_t size,
                                       std::size_t start) noexcept {
    std::size_t i = start;
    while (i < size) {
        // Skip ASCII eight bytes at a time; most document text is ASCII.
        while (i + 8 <= size) {
            std::uint64_t word;
            std::memcpy(&word, data + i, 8);
            if (word & 0x8080808080808080ull) break;
            i += 8;
        }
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
            if (!is_continuation(data[i + k])) return Utf8Error{i, static_cast<std::uint8_t>(k)};
        }
        i += width;
    }
    return std::nullopt;
}

#if DOCSIFT_UTF8_AVX2

// Block validation after Keiser and Lemire, "Validating UTF-8 in less than
// one instruction per byte" (2021). Every byte is classified together with
// the byte before it by three 16-entry table lookups (the high nibble of
// the previous byte, its low nibble, the high nibble of the byte itself);
// each table gives the faults its nibble is compatible with, so a bit left
// set in all three is a fault. The one case that needs a wider view, a
// continuation byte where a third or fourth byte is due, is checked against
// the bytes two and three places back.
constexpr std::uint8_t TOO_SHORT = 1 << 0;       // a lead or ASCII where a continuation is due
constexpr std::uint8_t TOO_LONG = 1 << 1;        // a continuation after ASCII
constexpr std::uint8_t OVERLONG_3 = 1 << 2;      // E0 80..9F
constexpr std::uint8_t TOO_LARGE = 1 << 3;       // F4 90..BF, F5..FF 90..BF
constexpr std::uint8_t SURROGATE = 1 << 4;       // ED A0..BF
constexpr std::uint8_t OVERLONG_2 = 1 << 5;      // C0, C1 before a continuation
constexpr std::uint8_t TOO_LARGE_1000 = 1 << 6;  // F5..FF 80..8F
constexpr std::uint8_t OVERLONG_4 = 1 << 6;      // F0 80..8F
constexpr std::uint8_t TWO_CONTS = 1 << 7;       // a continuation after a continuation
constexpr std::uint8_t CARRY = TOO_SHORT | TOO_LONG | TWO_CONTS;

using NibbleTable = std::array<std::uint8_t, 16>;

// By the high nibble of the previous byte.
constexpr NibbleTable FIRST_HIGH = {
    TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG,  // ASCII
    TWO_CONTS, TWO_CONTS, TWO_CONTS, TWO_CONTS,                                      // continuation
    TOO_SHORT | OVERLONG_2,                                                          // C_
    TOO_SHORT,                                                                       // D_
    TOO_SHORT | OVERLONG_3 | SURROGATE,                                              // E_
    TOO_SHORT | TOO_LARGE | TOO_LARGE_1000 | OVERLONG_4,                             // F_
};

// By the low nibble of the previous byte.
constexpr NibbleTable FIRST_LOW = {
    CARRY | OVERLONG_3 | OVERLONG_2 | OVERLONG_4,  // _0
    CARRY | OVERLONG_2,                            // _1
    CARRY,
    CARRY,
    CARRY | TOO_LARGE,  // _4
    CARRY | TOO_LARGE | TOO_LARGE_1000,
    CARRY | TOO_LARGE | TOO_LARGE_1000,
    CARRY | TOO_LARGE | TOO_LARGE_1000,
    CARRY | TOO_LARGE | TOO_LARGE_1000,
    CARRY | TOO_LARGE | TOO_LARGE_1000,
    CARRY | TOO_LARGE | TOO_LARGE_1000,
    CARRY | TOO_LARGE | TOO_LARGE_1000,
    CARRY | TOO_LARGE | TOO_LARGE_1000,
    CARRY | TOO_LARGE | TOO_LARGE_1000 | SURROGATE,  // _D
    CARRY | TOO_LARGE | TOO_LARGE_1000,
    CARRY | TOO_LARGE | TOO_LARGE_1000,
};

// By the high nibble of the byte itself.
constexpr NibbleTable SECOND_HIGH = {
    TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT,  // ASCII
    TOO_LONG | OVERLONG_2 | TWO_CONTS | OVERLONG_3 | TOO_LARGE_1000 | OVERLONG_4,            // 8_
    TOO_LONG | OVERLONG_2 | TWO_CONTS | OVERLONG_3 | TOO_LARGE,                              // 9_
    TOO_LONG | OVERLONG_2 | TWO_CONTS | SURROGATE | TOO_LARGE,                               // A_
    TOO_LONG | OVERLONG_2 | TWO_CONTS | SURROGATE | TOO_LARGE,                               // B_
    TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT,                                              // leads
};

__attribute__((target("avx2"))) inline __m256i table_vector(const NibbleTable& t) noexcept {
    const auto b = [&](std::size_t i) { return static_cast<char>(t[i]); };
    return _mm256_setr_epi8(b(0), b(1), b(2), b(3), b(4), b(5), b(6), b(7), b(8), b(9), b(10), b(11), b(12),
                            b(13), b(14), b(15), b(0), b(1), b(2), b(3), b(4), b(5), b(6), b(7), b(8), b(9),
                            b(10), b(11), b(12), b(13), b(14), b(15));
}

// The block's bytes moved N places later, the first N taken from the end
// of the previous block.
template <int N>
__attribute__((target("avx2"))) inline __m256i earlier_bytes(__m256i input, __m256i previous) noexcept {
    const __m256i joined = _mm256_permute2x128_si256(previous, input, 0x21);
    return _mm256_alignr_epi8(input, joined, 16 - N);
}

__attribute__((target("avx2"))) inline __m256i high_nibbles(__m256i v) noexcept {
    return _mm256_and_si256(_mm256_srli_epi16(v, 4), _mm256_set1_epi8(0x0F));
}

// Checks whole 32-byte blocks from the start and returns the offset of the
// first block found faulty, or of the first byte past the last whole block.
// Everything before the returned offset is valid UTF-8, except that it may
// end inside a character.
__attribute__((target("avx2"))) std::size_t checked_prefix_avx2(const unsigned char* data,
                                                                std::size_t size) noexcept {
    const __m256i first_high = table_vector(FIRST_HIGH);
    const __m256i first_low = table_vector(FIRST_LOW);
    const __m256i second_high = table_vector(SECOND_HIGH);
    const __m256i third_due = _mm256_set1_epi8(static_cast<char>(0xE0 - 0x80));
    const __m256i fourth_due = _mm256_set1_epi8(static_cast<char>(0xF0 - 0x80));
    const __m256i top_bit = _mm256_set1_epi8(static_cast<char>(0x80));
    // A lead byte in the last three places of a block whose sequence needs
    // more bytes than the block has left exceeds its place's limit here.
    const __m256i complete_limit =
        _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                         -1, -1, -1, -1, -1, -1, -1, static_cast<char>(0xF0 - 1), static_cast<char>(0xE0 - 1),
                         static_cast<char>(0xC0 - 1));
    __m256i previous = _mm256_setzero_si256();
    std::size_t pos = 0;
    for (; pos + 32 <= size; pos += 32) {
        const __m256i input = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + pos));
        if (_mm256_movemask_epi8(input) == 0) {
            // All ASCII: the only fault possible is a sequence of the
            // previous block cut short.
            const __m256i incomplete = _mm256_subs_epu8(previous, complete_limit);
            if (!_mm256_testz_si256(incomplete, incomplete)) return pos;
            previous = input;
            continue;
        }
        const __m256i prev1 = earlier_bytes<1>(input, previous);
        const __m256i faults_by_pair = _mm256_and_si256(
            _mm256_and_si256(_mm256_shuffle_epi8(first_high, high_nibbles(prev1)),
                             _mm256_shuffle_epi8(first_low, _mm256_and_si256(prev1, _mm256_set1_epi8(0x0F)))),
            _mm256_shuffle_epi8(second_high, high_nibbles(input)));
        // Where a third or fourth byte is due, the pair tables flag two
        // continuations in a row, which is then no fault; anywhere else it is.
        const __m256i continuation_due =
            _mm256_and_si256(_mm256_or_si256(_mm256_subs_epu8(earlier_bytes<2>(input, previous), third_due),
                                             _mm256_subs_epu8(earlier_bytes<3>(input, previous), fourth_due)),
                             top_bit);
        const __m256i faults = _mm256_xor_si256(faults_by_pair, continuation_due);
        if (!_mm256_testz_si256(faults, faults)) return pos;
        previous = input;
    }
    return pos;
}

#endif

}  // namespace

void append_repaired_utf8(std::string& out, std::string_view raw) {
    while (!raw.empty()) {
        const auto fault = validate_utf8(raw);
        if (!fault) {
            out.append(raw);
            return;
        }
        out.append(raw.substr(0, fault->valid_up_to));
        append_utf8(out, 0xFFFD);
        const std::size_t skip = fault->error_len == 0 ? raw.size() - fault->valid_up_to : fault->error_len;
        raw.remove_prefix(fault->valid_up_to + skip);
    }
}

std::optional<Utf8Error> validate_utf8(std::string_view bytes) noexcept {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    std::size_t start = 0;
#if DOCSIFT_UTF8_AVX2
    if (size >= 64 && cpu_has_avx2()) {
        // The blocks find where a fault may be; the exact fault (or the end
        // of the text) is then found one sequence at a time, from the start
        // of the last character that begins before that point.
        const std::size_t checked = checked_prefix_avx2(data, size);
        start = checked;
        for (std::size_t back = 1; back <= 3 && back <= checked; ++back) {
            if (!is_continuation(data[checked - back])) {
                start = checked - back;
                break;
            }
        }
    }
#endif
    return validate_from(data, size, start);
}

bool Utf8Prefix::extend(std::string_view text, std::size_t at) noexcept {
    const std::size_t to = std::min(text.size(), std::max(at, checked_) + WINDOW);
    const auto fault = validate_utf8(text.substr(checked_, to - checked_));
    if (!fault) {
        checked_ = to;
        return true;
    }
    checked_ += fault->valid_up_to;
    return fault->error_len == 0 && to < text.size();
}

}  // namespace docsift
