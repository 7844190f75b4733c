#include "common/text_output.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace docsift {

namespace {

// Byte length of the White_Space character that `text` begins with, or 0.
std::size_t leading_space_len(std::string_view text) noexcept {
    const auto b0 = static_cast<unsigned char>(text[0]);
    if (b0 < 0x80) return is_white_space(b0) ? 1 : 0;
    if (text.size() >= 2 && b0 == 0xC2) {
        const auto b1 = static_cast<unsigned char>(text[1]);
        return (b1 == 0x85 || b1 == 0xA0) ? 2 : 0;
    }
    if (text.size() >= 3 && b0 >= 0xE1 && b0 <= 0xE3) {
        const char32_t cp = (char32_t(b0 & 0x0F) << 12) |
                            (char32_t(static_cast<unsigned char>(text[1]) & 0x3F) << 6) |
                            (static_cast<unsigned char>(text[2]) & 0x3F);
        return is_white_space(cp) ? 3 : 0;
    }
    return 0;
}

// Byte length of the White_Space character that `text` ends with, or 0.
std::size_t trailing_space_len(std::string_view text) noexcept {
    const std::size_t n = text.size();
    const auto last = static_cast<unsigned char>(text[n - 1]);
    if (last < 0x80) return is_white_space(last) ? 1 : 0;
    // Every multi-byte White_Space character is two or three bytes long, and
    // in valid UTF-8 a lead byte there marks where the character starts.
    if (n >= 2 && static_cast<unsigned char>(text[n - 2]) == 0xC2) {
        return leading_space_len(text.substr(n - 2));
    }
    if (n >= 3) {
        const auto lead = static_cast<unsigned char>(text[n - 3]);
        if (lead >= 0xE0 && lead <= 0xEF) return leading_space_len(text.substr(n - 3));
    }
    return 0;
}

// Where the first run of three line feeds in data[from, to) starts, or `to`.
// Blocks of sixteen bytes are tested for a run starting at any of their
// first fourteen bytes, so that consecutive blocks overlap by two.
std::size_t find_three_line_feeds(const char* data, std::size_t from, std::size_t to) noexcept {
#if defined(__SSE2__)
    const __m128i line_feed = _mm_set1_epi8('\n');
    while (to - from >= 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + from));
        const auto feeds = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, line_feed)));
        const unsigned runs = feeds & (feeds >> 1) & (feeds >> 2);
        if (runs != 0) return from + static_cast<std::size_t>(std::countr_zero(runs));
        from += 14;
    }
#endif
    for (; to - from >= 3; ++from) {
        if (data[from] == '\n' && data[from + 1] == '\n' && data[from + 2] == '\n') return from;
    }
    return to;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) noexcept {
    while (!text.empty()) {
        const std::size_t len = leading_space_len(text);
        if (len == 0) break;
        text.remove_prefix(len);
    }
    while (!text.empty()) {
        const std::size_t len = trailing_space_len(text);
        if (len == 0) break;
        text.remove_suffix(len);
    }
    return text;
}

std::string finalize_text(std::string_view text) {
    // Trimming first gives the same result as folding first, since folding
    // only shortens runs of line feeds, and it saves a second copy.
    text = trim_white_space(text);
    std::string out;
    out.reserve(text.size());
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    const char* pos = begin;
    while (pos < end) {
        const auto* nl = static_cast<const char*>(std::memchr(pos, '\n', end - pos));
        if (nl == nullptr) {
            out.append(pos, end);
            break;
        }
        out.append(pos, nl);
        const char* run_end = nl;
        while (run_end < end && *run_end == '\n') ++run_end;
        out.append(std::min<std::size_t>(run_end - nl, 2), '\n');
        pos = run_end;
    }
    return out;
}

std::string finalize_text(std::string&& text) {
    finalize_text_from(text, 0);
    return std::move(text);
}

void finalize_text_from(std::string& text, std::size_t from) {
    // Folding only ever shortens, so it can write into the bytes it has
    // already read.
    const std::string_view trimmed = trim_white_space(std::string_view(text).substr(from));
    const std::size_t begin = static_cast<std::size_t>(trimmed.data() - text.data());
    const std::size_t end = begin + trimmed.size();
    char* const data = text.data();
    std::size_t write = from;
    std::size_t read = begin;
    for (;;) {
        // Everything up to a run of three line feeds is kept as it stands,
        // the run's first two included; the run's other line feeds are
        // dropped. The trimmed text ends in none.
        const std::size_t run = find_three_line_feeds(data, read, end);
        const std::size_t kept_end = run == end ? end : run + 2;
        if (write != read) std::memmove(data + write, data + read, kept_end - read);
        write += kept_end - read;
        if (run == end) break;
        read = kept_end;
        while (read < end && data[read] == '\n') ++read;
    }
    text.resize(write);
}

void append_link(std::string& out, std::string_view text, std::string_view target) {
    if (text.empty()) {
        out.append(target);
        return;
    }
    out.push_back('[');
    out.append(text);
    out.append("](");
    out.append(target);
    out.push_back(')');
}

}  // namespace docsift
