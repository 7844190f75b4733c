#include "common/byte_scan.h"

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace docsift {

namespace {

// What the scanners and the CRC-32 ask of the processor.
struct CpuFeatures {
    bool avx2 = false;
    bool pclmul_sse41 = false;
    bool vpclmul_avx2 = false;
};

// Asks the processor for these features and nothing else. Each cpuid
// instruction leaves a virtual machine for the hypervisor (a few
// microseconds), and __builtin_cpu_supports would run the compiler
// runtime's whole probe, a dozen of them, at every start: this takes two.
CpuFeatures probe_cpu() noexcept {
    CpuFeatures features;
#if defined(__x86_64__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    __cpuid(1, eax, ebx, ecx, edx);  // leaf 1 exists on every x86-64 processor
    constexpr unsigned PCLMUL = 1u << 1, SSE41 = 1u << 19, XSAVE = 1u << 26, OSXSAVE = 1u << 27, AVX = 1u << 28;
    features.pclmul_sse41 = (ecx & PCLMUL) != 0 && (ecx & SSE41) != 0;
    if ((ecx & (XSAVE | OSXSAVE | AVX)) != (XSAVE | OSXSAVE | AVX)) return features;
    // The system must save the SSE and AVX registers (XCR0 bits 1 and 2).
    unsigned xcr0_low = 0, xcr0_high = 0;
    __asm__("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
    if ((xcr0_low & 6u) != 6u) return features;
    // A processor with XSAVE enumerates leaf 0xD, so leaf 7 exists too.
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    features.avx2 = (ebx & (1u << 5)) != 0;
    features.vpclmul_avx2 = features.avx2 && features.pclmul_sse41 && (ecx & (1u << 10)) != 0;
#endif
    return features;
}

// Probed once, on first use; constant afterwards.
const CpuFeatures& cpu_features() noexcept {
    static const CpuFeatures features = probe_cpu();
    return features;
}

}  // namespace

bool cpu_has_avx2() noexcept { return cpu_features().avx2; }
bool cpu_has_pclmul_sse41() noexcept { return cpu_features().pclmul_sse41; }
bool cpu_has_vpclmul_avx2() noexcept { return cpu_features().vpclmul_avx2; }

std::size_t find_first_of_set_portable(const ByteSet& set, const char* data, std::size_t size) noexcept {
    std::size_t i = 0;
    for (; i + 4 <= size; i += 4) {
        const auto* p = reinterpret_cast<const unsigned char*>(data + i);
        if (set.contains(p[0]) || set.contains(p[1]) || set.contains(p[2]) || set.contains(p[3])) break;
    }
    while (i < size && !set.contains(static_cast<unsigned char>(data[i]))) ++i;
    return i;
}

std::size_t find_first_not_of_set_portable(const ByteSet& set, const char* data, std::size_t size) noexcept {
    std::size_t i = 0;
    while (i < size && set.contains(static_cast<unsigned char>(data[i]))) ++i;
    return i;
}

#if defined(__x86_64__)

// The first block byte that is (WANT_MEMBERS) or is not in the set.
template <bool WANT_MEMBERS>
__attribute__((target("avx2"))) std::size_t find_in_blocks_avx2(const ByteSet& set, const char* data,
                                                                std::size_t size) noexcept {
    const ByteSetVectors vectors = byte_set_vectors(set);
    std::size_t i = 0;
    for (; i + 32 <= size; i += 32) {
        const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
        const std::uint32_t members = byte_set_mask(vectors, block);
        const std::uint32_t hits = WANT_MEMBERS ? members : ~members;
        if (hits != 0) return i + static_cast<std::size_t>(__builtin_ctz(hits));
    }
    const char* const rest = data + i;
    return i + (WANT_MEMBERS ? find_first_of_set_portable(set, rest, size - i)
                             : find_first_not_of_set_portable(set, rest, size - i));
}

std::size_t find_first_of_set_avx2(const ByteSet& set, const char* data, std::size_t size) noexcept {
    return find_in_blocks_avx2<true>(set, data, size);
}

std::size_t find_first_not_of_set_avx2(const ByteSet& set, const char* data, std::size_t size) noexcept {
    return find_in_blocks_avx2<false>(set, data, size);
}

#endif

std::size_t find_first_of_set(const ByteSet& set, const char* data, std::size_t size) noexcept {
#if defined(__x86_64__)
    if (size >= 32 && cpu_has_avx2()) return find_first_of_set_avx2(set, data, size);
#endif
    return find_first_of_set_portable(set, data, size);
}

std::size_t find_first_not_of_set(const ByteSet& set, const char* data, std::size_t size) noexcept {
#if defined(__x86_64__)
    if (size >= 32 && cpu_has_avx2()) return find_first_not_of_set_avx2(set, data, size);
#endif
    return find_first_not_of_set_portable(set, data, size);
}

}  // namespace docsift
