/*
 * Grows large string buffers and gives the kernel paging hints about them. Both hints shrink their
 * range to whole pages and ignore madvise's result, so a refused request never reaches the caller.
 */
#include "common/buffer_memory.h"

#include <bit>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace docsift {

void advise_huge_pages(void* data, std::size_t size) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (size < HUGE_PAGE_BUFFER_SIZE) return;
    constexpr std::uintptr_t huge_page = std::uintptr_t{2} << 20;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    // Rounding the start up and the end down keeps the advice inside the buffer: 5 MiB at 0x201000
    // gives 0x400000 to 0x600000, one huge page.
    const std::uintptr_t first = (begin + huge_page - 1) & ~(huge_page - 1);
    const std::uintptr_t last = (begin + size) & ~(huge_page - 1);
    // The advice only marks the range; a failure (no huge page support)
    // leaves ordinary pages, which is fine.
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)data;
    (void)size;
#endif
}

void populate_pages(void* from, void* to) noexcept {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    const long size = ::sysconf(_SC_PAGESIZE);
    // A power of two, or nothing is asked.
    if (size <= 0 || !std::has_single_bit(static_cast<unsigned long>(size))) return;
    const auto page = static_cast<std::uintptr_t>(size);
    const auto first = (reinterpret_cast<std::uintptr_t>(from) + page - 1) & ~(page - 1);
    const auto last = reinterpret_cast<std::uintptr_t>(to) & ~(page - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
#else
    (void)from;
    (void)to;
#endif
}

void reserve_advised(std::string& text, std::size_t capacity) {
    if (capacity <= text.capacity()) return;
    if (capacity < HUGE_PAGE_BUFFER_SIZE) {
        text.reserve(capacity);
        return;
    }
    // If this allocation throws, text is still intact; after the swap, the old buffer is freed
    // with grown, so earlier pointers into text dangle.
    std::string grown;
    grown.reserve(capacity);
    // The extra byte is the string's terminating null, which capacity() does not count.
    advise_huge_pages(grown.data(), grown.capacity() + 1);
    grown.append(text);
    text.swap(grown);
}

}  // namespace docsift
