#include "zip_formats/codecs/zip_crc32.h"

#include <zlib.h>

#include "common/byte_scan.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace docsift {

namespace {

#if defined(__x86_64__)

// Folding (after Intel's "Fast CRC Computation for Generic Polynomials Using
// PCLMULQDQ"): four 128-bit lanes hold the running remainder; each step
// multiplies every lane by x^(512+64) and x^512 modulo P (the constants
// below, bit-reflected) and adds the next 64 bytes. The lanes are then
// folded into one, reduced to 64 and 32 bits, and a Barrett reduction gives
// the remainder. Works on the inverted CRC, as zlib's inner loop does.
// x^n modulo P, bit-reflected and shifted left by one: the form in which the
// reflected lanes are multiplied to move them n bits further on.
constexpr std::uint64_t fold_constant(unsigned n) noexcept {
    constexpr std::uint64_t P = 0x104C11DB7;  // x^32 + ... + 1, not reflected
    std::uint64_t r = 1;
    for (unsigned i = 0; i < n; ++i) {
        r <<= 1;
        if ((r >> 32) != 0) r ^= P;
    }
    std::uint64_t reflected = 0;
    for (unsigned bit = 0; bit < 32; ++bit) {
        if ((r >> bit) & 1) reflected |= std::uint64_t{1} << (31 - bit);
    }
    return reflected << 1;
}

constexpr std::uint64_t FOLD_1024_HIGH = fold_constant(8 * 128 + 32);
constexpr std::uint64_t FOLD_1024_LOW = fold_constant(8 * 128 - 32);
constexpr std::uint64_t FOLD_512_HIGH = 0x154442bd4;  // x^(4*128+32) mod P, reflected
constexpr std::uint64_t FOLD_512_LOW = 0x1c6e41596;   // x^(4*128-32) mod P, reflected
constexpr std::uint64_t FOLD_128_HIGH = 0x1751997d0;  // x^(128+32) mod P, reflected
constexpr std::uint64_t FOLD_128_LOW = 0x0ccaa009e;   // x^(128-32) mod P, reflected
constexpr std::uint64_t FOLD_64 = 0x163cd6124;        // x^64 mod P, reflected
constexpr std::uint64_t POLY = 0x1db710641;           // P, reflected
constexpr std::uint64_t BARRETT_MU = 0x1f7011641;     // floor(x^64 / P), reflected
static_assert(fold_constant(4 * 128 + 32) == FOLD_512_HIGH && fold_constant(4 * 128 - 32) == FOLD_512_LOW &&
              fold_constant(128 + 32) == FOLD_128_HIGH && fold_constant(128 - 32) == FOLD_128_LOW &&
              fold_constant(64) == FOLD_64);

__attribute__((target("pclmul,sse4.1"))) inline __m128i fold(__m128i lane, __m128i constants, __m128i next) {
    const __m128i low = _mm_clmulepi64_si128(lane, constants, 0x00);
    const __m128i high = _mm_clmulepi64_si128(lane, constants, 0x11);
    return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

// Folds the rest of the data into the four lanes, which stand for the 64
// bytes before `data`, and reduces them to the inverted CRC. `size` is a
// multiple of 16.
__attribute__((target("pclmul,sse4.1"))) inline std::uint32_t fold_lanes(__m128i x0, __m128i x1, __m128i x2,
                                                                         __m128i x3, const std::uint8_t* data,
                                                                         std::size_t size) {
    auto load = [](const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    const __m128i k512 = _mm_set_epi64x(static_cast<long long>(FOLD_512_LOW), static_cast<long long>(FOLD_512_HIGH));
    while (size >= 64) {
        x0 = fold(x0, k512, load(data));
        x1 = fold(x1, k512, load(data + 16));
        x2 = fold(x2, k512, load(data + 32));
        x3 = fold(x3, k512, load(data + 48));
        data += 64;
        size -= 64;
    }

    const __m128i k128 = _mm_set_epi64x(static_cast<long long>(FOLD_128_LOW), static_cast<long long>(FOLD_128_HIGH));
    x0 = fold(x0, k128, x1);
    x0 = fold(x0, k128, x2);
    x0 = fold(x0, k128, x3);
    while (size >= 16) {
        x0 = fold(x0, k128, load(data));
        data += 16;
        size -= 16;
    }

    // 128 bits to 64: the low half times x^(128-32)... folded into the high half.
    const __m128i mask32 = _mm_setr_epi32(-1, 0, 0, 0);
    __m128i t = _mm_clmulepi64_si128(x0, k128, 0x10);
    x0 = _mm_xor_si128(_mm_srli_si128(x0, 8), t);
    // 64 bits to 32.
    t = _mm_srli_si128(x0, 4);
    x0 = _mm_and_si128(x0, mask32);
    x0 = _mm_clmulepi64_si128(x0, _mm_set_epi64x(0, static_cast<long long>(FOLD_64)), 0x00);
    x0 = _mm_xor_si128(x0, t);
    // Barrett reduction to the 32-bit remainder.
    const __m128i barrett = _mm_set_epi64x(static_cast<long long>(BARRETT_MU), static_cast<long long>(POLY));
    t = _mm_and_si128(x0, mask32);
    t = _mm_clmulepi64_si128(t, barrett, 0x10);
    t = _mm_and_si128(t, mask32);
    t = _mm_clmulepi64_si128(t, barrett, 0x00);
    x0 = _mm_xor_si128(x0, t);
    return static_cast<std::uint32_t>(_mm_extract_epi32(x0, 1));
}

// `size` is a multiple of 16 and at least 64.
__attribute__((target("pclmul,sse4.1"))) std::uint32_t fold_crc32(std::uint32_t inverted, const std::uint8_t* data,
                                                                   std::size_t size) {
    auto load = [](const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    const __m128i x0 = _mm_xor_si128(load(data), _mm_cvtsi32_si128(static_cast<int>(inverted)));
    return fold_lanes(x0, load(data + 16), load(data + 32), load(data + 48), data + 64, size - 64);
}

#define DOCSIFT_WIDE_FOLD_TARGET __attribute__((target("avx2,vpclmulqdq,pclmul,sse4.1")))

DOCSIFT_WIDE_FOLD_TARGET inline __m256i load256(const std::uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// fold() on both 128-bit lanes of a register at once.
DOCSIFT_WIDE_FOLD_TARGET inline __m256i fold2(__m256i lanes, __m256i constants, __m256i next) {
    const __m256i low = _mm256_clmulepi64_epi128(lanes, constants, 0x00);
    const __m256i high = _mm256_clmulepi64_epi128(lanes, constants, 0x11);
    return _mm256_xor_si256(_mm256_xor_si256(low, high), next);
}

// The same as fold_crc32 with eight lanes in four 256-bit registers, 128
// bytes a step, for processors that multiply both halves of a register at
// once (VPCLMULQDQ); the lanes are then folded down to four for the rest.
// `size` is a multiple of 16 and at least 256.
DOCSIFT_WIDE_FOLD_TARGET std::uint32_t fold_crc32_wide(std::uint32_t inverted, const std::uint8_t* data,
                                                       std::size_t size) {
    __m256i y0 = _mm256_xor_si256(load256(data), _mm256_zextsi128_si256(_mm_cvtsi32_si128(static_cast<int>(inverted))));
    __m256i y1 = load256(data + 32);
    __m256i y2 = load256(data + 64);
    __m256i y3 = load256(data + 96);
    data += 128;
    size -= 128;

    const auto low = static_cast<long long>(FOLD_1024_LOW);
    const auto high = static_cast<long long>(FOLD_1024_HIGH);
    const __m256i k1024 = _mm256_set_epi64x(low, high, low, high);
    while (size >= 128) {
        y0 = fold2(y0, k1024, load256(data));
        y1 = fold2(y1, k1024, load256(data + 32));
        y2 = fold2(y2, k1024, load256(data + 64));
        y3 = fold2(y3, k1024, load256(data + 96));
        data += 128;
        size -= 128;
    }

    // Lanes 0-3 (y0, y1) are 64 bytes before lanes 4-7 (y2, y3).
    const __m128i k512 = _mm_set_epi64x(static_cast<long long>(FOLD_512_LOW), static_cast<long long>(FOLD_512_HIGH));
    return fold_lanes(fold(_mm256_castsi256_si128(y0), k512, _mm256_castsi256_si128(y2)),
                      fold(_mm256_extracti128_si256(y0, 1), k512, _mm256_extracti128_si256(y2, 1)),
                      fold(_mm256_castsi256_si128(y1), k512, _mm256_castsi256_si128(y3)),
                      fold(_mm256_extracti128_si256(y1, 1), k512, _mm256_extracti128_si256(y3, 1)), data, size);
}

#undef DOCSIFT_WIDE_FOLD_TARGET

#endif

// Below this, zlib's table-driven loop is as quick.
constexpr std::size_t MIN_FOLD_SIZE = 256;

}  // namespace

std::uint32_t update_crc32(std::uint32_t crc, const std::uint8_t* data, std::size_t size, Crc32Fold widest) noexcept {
#if defined(__x86_64__)
    if (size >= MIN_FOLD_SIZE && widest != Crc32Fold::NONE && cpu_has_pclmul_sse41()) {
        const std::size_t folded = size & ~std::size_t{15};
        const bool wide = widest == Crc32Fold::WIDEST && cpu_has_vpclmul_avx2();
        crc = ~(wide ? fold_crc32_wide(~crc, data, folded) : fold_crc32(~crc, data, folded));
        data += folded;
        size -= folded;
    }
#else
    (void)widest;
#endif
    return static_cast<std::uint32_t>(crc32_z(crc, data, size));
}

}  // namespace docsift
