#include "common/byte_scan.h"

namespace docsift {

bool cpu_has_avx2() noexcept {
#if defined(__x86_64__)
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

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
