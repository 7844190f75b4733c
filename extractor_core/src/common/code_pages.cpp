/*
 * Looks up code pages by number and decodes double-byte characters through a page's row table.
 */
#include "common/code_pages.h"

namespace docsift {

const CodePage* find_code_page(std::int64_t number) noexcept {
    for (const CodePage& page : CODE_PAGES) {
        if (page.number == number) return &page;
    }
    return nullptr;
}

std::optional<char32_t> pair_code_point(const CodePage& page, std::uint8_t lead, std::uint8_t trail) noexcept {
    if (page.lead_rows == nullptr || lead < 0x80) return std::nullopt;
    const std::uint8_t row = page.lead_rows[lead - 0x80];
    if (row == 0xFF || trail < page.trail_first || trail > page.trail_last) return std::nullopt;
    // Rows lie end to end in `pairs`: with trail bytes 0x40 to 0xFE the width is 191, so row 2
    // with trail 0x41 reads entry 2 * 191 + 1 = 383.
    const std::size_t width = std::size_t{page.trail_last} - page.trail_first + 1;
    const char16_t c = page.pairs[row * width + (trail - page.trail_first)];
    if (c == u'\uFFFD') return std::nullopt;
    return c;
}

}  // namespace docsift
