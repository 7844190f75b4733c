// Memory for the big buffers: decoded entries and extracted text.
//
// These buffers are written once, front to back, and can reach hundreds of
// megabytes. With ordinary 4 KiB pages, the page faults of first touching
// them cost more than the decoding itself (several milliseconds per
// megabyte on a virtual machine), so once a buffer is large it is grown into
// fresh memory that is advised to the kernel as wanting transparent huge
// pages, before any of it is written. The advice changes no behaviour: where
// huge pages are off or unavailable, the memory is ordinary memory.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace docsift {

// Buffers at least this large are advised.
inline constexpr std::size_t HUGE_PAGE_BUFFER_SIZE = std::size_t{2} << 20;

// The room an extractor keeps free in its output between events, so that
// the output grows through `ensure_room` rather than by itself.
inline constexpr std::size_t OUTPUT_ROOM = 64 * 1024;

// Asks for huge pages on the whole 2 MiB-aligned pages inside
// [data, data + size). Nothing happens for small or unaligned-away ranges,
// or where the system does not support the advice.
void advise_huge_pages(void* data, std::size_t size) noexcept;

// Asks the kernel to map the whole pages inside [from, to) writable now, in
// one call, instead of one page fault at a time as they are first written:
// about a quarter cheaper, and no more memory than the writes would touch.
// Only a request: where it fails (an older kernel, no memory to spare now),
// the pages come one fault at a time as before.
void populate_pages(void* from, void* to) noexcept;

// Asks for a text buffer's pages a window ahead of the text, so that the
// writes find them mapped (see populate_pages). The last window may be
// asked for without the text reaching it: at most WINDOW bytes of pages.
class PagesAhead {
public:
    static constexpr std::size_t WINDOW = 64 * 1024;

    // For a buffer starting at `start`; also after the buffer has moved.
    void restart(char* start) noexcept { populated_ = start; }

    // Before `extra` bytes are written at `end`, in a buffer that ends at
    // `limit`: asks for the whole pages up to a window past them, when that
    // reaches at least half a window past what was asked for so far.
    // Nothing is asked for when the bytes do not fit: the buffer is about
    // to grow, and its new pages are asked for once it has.
    void before_writing(char* end, std::size_t extra, const char* limit) noexcept {
        const auto room = static_cast<std::size_t>(limit - end);
        if (extra > room) return;
        const auto wanted = reinterpret_cast<std::uintptr_t>(end + std::min(room, extra + WINDOW)) & ~(PAGE - 1);
        if (wanted > reinterpret_cast<std::uintptr_t>(populated_) + WINDOW / 2) {
            char* const to = populated_ + (wanted - reinterpret_cast<std::uintptr_t>(populated_));
            populate_pages(std::max(populated_, end), to);
            populated_ = to;
        }
    }

private:
    // Windows end on this boundary, so that each page is asked for once;
    // where pages are larger, populate_pages asks for whole pages only.
    static constexpr std::uintptr_t PAGE = 4096;
    char* populated_ = nullptr;
};

// Gives `text` a capacity of at least `capacity` bytes, keeping its
// contents. A large buffer is allocated fresh, advised, and only then filled
// with the old contents.
void reserve_advised(std::string& text, std::size_t capacity);

// Makes room for `extra` more bytes in `text`, growing geometrically, so
// that appends up to that size do not reallocate. Large buffers grow
// fourfold: every growth copies the text into memory never touched before,
// which costs far more than the copy itself, while capacity beyond the text
// is never touched and takes address space only.
inline void ensure_room(std::string& text, std::size_t extra) {
    if (text.capacity() - text.size() < extra) {
        const std::size_t factor = text.capacity() >= HUGE_PAGE_BUFFER_SIZE ? 4 : 2;
        reserve_advised(text, std::max(text.size() + extra, factor * text.capacity()));
    }
}

// Before a part is walked into `output`: room for as much text as the part
// has bytes (markup makes the text of a part smaller than the part, almost
// always), up to `cap` more. The capacity is only address space until the
// text fills it, and it spares the output the copies of growing past
// earlier sizes, during which two buffers are held at once.
inline void reserve_for_part(std::string& output, std::size_t part_size, std::uint64_t cap) {
    const std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(part_size, cap));
    if (output.capacity() - output.size() < room) reserve_advised(output, output.size() + room);
}

}  // namespace docsift
