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
constexpr std::uint64_t FOLD_512_HIGH = 0x154442bd4;  // x^(4*128+32) mod P, reflected
constexpr std::uint64_t FOLD_512_LOW = 0x1c6e41596;   // x^(4*128-32) mod P, reflected
constexpr std::uint64_t FOLD_128_HIGH = 0x1751997d0;  // x^(128+32) mod P, reflected
constexpr std::uint64_t FOLD_128_LOW = 0x0ccaa009e;   // x^(128-32) mod P, reflected
constexpr std::uint64_t FOLD_64 = 0x163cd6124;        // x^64 mod P, reflected
constexpr std::uint64_t POLY = 0x1db710641;           // P, reflected
constexpr std::uint64_t BARRETT_MU = 0x1f7011641;     // floor(x^64 / P), reflected

__attribute__((target("pclmul,sse4.1"))) inline __m128i fold(__m128i lane, __m128i constants, __m128i next) {
    const __m128i low = _mm_clmulepi64_si128(lane, constants, 0x00);
    const __m128i high = _mm_clmulepi64_si128(lane, constants, 0x11);
    return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

// `size` is a multiple of 16 and at least 64.
__attribute__((target("pclmul,sse4.1"))) std::uint32_t fold_crc32(std::uint32_t inverted, const std::uint8_t* data,
                                                                   std::size_t size) {
    auto load = [](const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    __m128i x0 = _mm_xor_si128(load(data), _mm_cvtsi32_si128(static_cast<int>(inverted)));
    __m128i x1 = load(data + 16);
    __m128i x2 = load(data + 32);
    __m128i x3 = load(data + 48);
    data += 64;
    size -= 64;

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

#endif

// Below this, zlib's table-driven loop is as quick.
constexpr std::size_t MIN_FOLD_SIZE = 256;

}  // namespace

std::uint32_t update_crc32(std::uint32_t crc, const std::uint8_t* data, std::size_t size) noexcept {
#if defined(__x86_64__)
    if (size >= MIN_FOLD_SIZE && cpu_has_pclmul_sse41()) {
        const std::size_t folded = size & ~std::size_t{15};
        crc = ~fold_crc32(~crc, data, folded);
        data += folded;
        size -= folded;
    }
#endif
    return static_cast<std::uint32_t>(crc32_z(crc, data, size));
}

}  // namespace docsift
