// Finding the next byte of a small set in a long text, 32 bytes at a time.
//
// A scanner that copies plain text in stretches asks one question most of
// the time: where is the next byte that needs a closer look? `ByteSet` holds
// such a set as two 16-entry tables, indexed by a byte's low and its high
// four bits, whose entries AND to non-zero exactly for the set's bytes; AVX2
// looks both up for 32 bytes at once (VPSHUFB). Every set whose bytes fall
// into at most eight distinct patterns of low nibbles per high nibble fits,
// which the constructor checks at compile time. Where the CPU lacks AVX2
// (chosen at run time) or the build is not for x86-64, a plain table loop
// gives the same answers.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace docsift {

// Eight bytes at a time in a 64-bit word (SWAR), for short stretches where
// a vector scan or a library call costs more than it saves. Every test
// below is exact per byte: the high bit of each byte of its result says
// whether that byte passes, and no borrow or carry crosses bytes.

inline constexpr std::uint64_t SWAR_ONES = 0x0101010101010101ull;
inline constexpr std::uint64_t SWAR_HIGHS = 0x8080808080808080ull;

// The eight bytes at `at`, the first in the lowest byte.
inline std::uint64_t swar_load(const char* at) noexcept {
    std::uint64_t word;
    std::memcpy(&word, at, 8);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    return word;
}

// High bits where a byte of `x` is zero.
constexpr std::uint64_t swar_zero_bytes(std::uint64_t x) noexcept {
    constexpr std::uint64_t LOWS = ~SWAR_HIGHS;
    return ~(((x & LOWS) + LOWS) | x | LOWS);
}

// High bits where a byte of `word` is `b`.
constexpr std::uint64_t swar_bytes_equal(std::uint64_t word, unsigned char b) noexcept {
    return swar_zero_bytes(word ^ (b * SWAR_ONES));
}

// The index of the first byte flagged in `mask`, which is not zero.
constexpr std::size_t swar_first(std::uint64_t mask) noexcept {
    return static_cast<std::size_t>(std::countr_zero(mask) / 8);
}

class ByteSet {
public:
    // The set of the listed bytes and of the inclusive ranges given as
    // {first, last} pairs.
    consteval ByteSet(std::initializer_list<unsigned char> bytes,
                      std::initializer_list<std::array<unsigned char, 2>> ranges = {}) {
        for (const unsigned char b : bytes) members_[b] = true;
        for (const auto& range : ranges) {
            for (unsigned b = range[0]; b <= range[1]; ++b) members_[b] = true;
        }
        // One bit per distinct row (the low nibbles present for a high
        // nibble); a set needing more than eight rows does not compile.
        std::array<std::uint16_t, 8> patterns{};
        unsigned used = 0;
        for (unsigned high = 0; high < 16; ++high) {
            std::uint16_t row = 0;
            for (unsigned low = 0; low < 16; ++low) {
                if (members_[high * 16 + low]) row |= static_cast<std::uint16_t>(1u << low);
            }
            if (row == 0) continue;
            unsigned bit = 0;
            while (bit < used && patterns[bit] != row) ++bit;
            if (bit == used) {
                if (used == 8) throw "a ByteSet holds at most eight distinct rows";
                patterns[used++] = row;
            }
            high_[high] = static_cast<std::uint8_t>(1u << bit);
            for (unsigned low = 0; low < 16; ++low) {
                if ((row >> low) & 1u) low_[low] |= static_cast<std::uint8_t>(1u << bit);
            }
        }
    }

    constexpr bool contains(unsigned char b) const noexcept { return members_[b]; }

    // The nibble tables, for scanners that test blocks themselves.
    constexpr const std::array<std::uint8_t, 16>& low_table() const noexcept { return low_; }
    constexpr const std::array<std::uint8_t, 16>& high_table() const noexcept { return high_; }

private:
    std::array<bool, 256> members_{};
    std::array<std::uint8_t, 16> low_{};
    std::array<std::uint8_t, 16> high_{};
};

// True when the CPU runs AVX2 code.
bool cpu_has_avx2() noexcept;
// True when the CPU has carry-less multiplication (PCLMULQDQ) and SSE4.1.
bool cpu_has_pclmul_sse41() noexcept;
// True when the CPU also multiplies carry-lessly in 256-bit registers
// (VPCLMULQDQ with AVX2).
bool cpu_has_vpclmul_avx2() noexcept;

// Which form of its scans a scanner runs: the fastest the CPU has, or the
// portable one, which tests compare it with.
enum class ScanPath : std::uint8_t { FASTEST, PORTABLE };

// True when `path` means AVX2 on this CPU.
inline bool scan_with_avx2(ScanPath path) noexcept { return path == ScanPath::FASTEST && cpu_has_avx2(); }

// Position of the first byte of data[0, size) in `set`, or `size`. The
// portable and the AVX2 forms give the same answers; find_first_of_set
// picks AVX2 where the CPU has it.
std::size_t find_first_of_set_portable(const ByteSet& set, const char* data, std::size_t size) noexcept;
std::size_t find_first_of_set(const ByteSet& set, const char* data, std::size_t size) noexcept;

// Position of the first byte of data[0, size) not in `set`, or `size`; in
// the same two forms.
std::size_t find_first_not_of_set_portable(const ByteSet& set, const char* data, std::size_t size) noexcept;
std::size_t find_first_not_of_set(const ByteSet& set, const char* data, std::size_t size) noexcept;

#if defined(__x86_64__)

// The two tables of `set`, each repeated in both 128-bit lanes.
struct ByteSetVectors {
    __m256i low;
    __m256i high;
};

__attribute__((target("avx2"))) inline ByteSetVectors byte_set_vectors(const ByteSet& set) noexcept {
    const auto lane = [](const std::array<std::uint8_t, 16>& t) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data()));
    };
    return {_mm256_broadcastsi128_si256(lane(set.low_table())), _mm256_broadcastsi128_si256(lane(set.high_table()))};
}

// Bit k is set when byte k of `block` is in the set.
__attribute__((target("avx2"))) inline std::uint32_t byte_set_mask(const ByteSetVectors& set, __m256i block) noexcept {
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i low = _mm256_shuffle_epi8(set.low, _mm256_and_si256(block, nibble));
    const __m256i high = _mm256_shuffle_epi8(set.high, _mm256_and_si256(_mm256_srli_epi16(block, 4), nibble));
    const __m256i hit = _mm256_and_si256(low, high);
    const __m256i miss = _mm256_cmpeq_epi8(hit, _mm256_setzero_si256());
    return ~static_cast<std::uint32_t>(_mm256_movemask_epi8(miss));
}

std::size_t find_first_of_set_avx2(const ByteSet& set, const char* data, std::size_t size) noexcept;
std::size_t find_first_not_of_set_avx2(const ByteSet& set, const char* data, std::size_t size) noexcept;

#endif

#if defined(__SSE2__)

// SSE2, which every x86-64 CPU has: a byte mask of `block`, 0xFF for each
// byte in [first, first + count). `block - first` is at most `count - 1`
// (unsigned) exactly for those bytes.
inline __m128i sse2_bytes_in_range(__m128i block, char first, char count) noexcept {
    const __m128i offset = _mm_sub_epi8(block, _mm_set1_epi8(first));
    return _mm_cmpeq_epi8(_mm_min_epu8(offset, _mm_set1_epi8(static_cast<char>(count - 1))), offset);
}

#endif

}  // namespace docsift
