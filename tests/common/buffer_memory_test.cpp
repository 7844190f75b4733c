#include "common/buffer_memory.h"

#include <gtest/gtest.h>

#include <string>

namespace docsift {
namespace {

// Growing keeps the contents whether the buffer stays small or crosses into
// the advised sizes, and appends after it do not move the data again.
TEST(BufferMemory, GrowingKeepsTheContentsAndTheRoom) {
    const std::size_t mib = std::size_t{1} << 20;
    const struct {
        std::size_t initial, extra;
    } cases[] = {{0, 10}, {100, 64 * 1024}, {mib, 3 * mib}, {3 * mib, 1}, {5 * mib, 9 * mib}};
    for (const auto& c : cases) {
        std::string text(c.initial, '\0');
        for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
        const std::string before = text;
        ensure_room(text, c.extra);
        EXPECT_EQ(text, before) << c.initial << " + " << c.extra;
        ASSERT_GE(text.capacity() - text.size(), c.extra) << c.initial << " + " << c.extra;
        const char* data = text.data();
        text.append(c.extra, 'z');
        EXPECT_EQ(text.data(), data) << c.initial << " + " << c.extra;
        EXPECT_EQ(text.compare(0, before.size(), before), 0);
    }
}

TEST(BufferMemory, ReservingLessThanTheCapacityChangesNothing) {
    std::string text(4 * 1024 * 1024, 'x');
    const char* data = text.data();
    reserve_advised(text, 1024);
    reserve_advised(text, text.capacity());
    EXPECT_EQ(text.data(), data);
    EXPECT_EQ(text.size(), 4u * 1024 * 1024);
}

// The advice is harmless on any range, including ones too small or
// misaligned to hold a single huge page.
TEST(BufferMemory, AdviceOnAnyRangeLeavesTheDataAlone) {
    std::string text(6 * 1024 * 1024 + 3, 'q');
    for (const std::size_t offset : {std::size_t{0}, std::size_t{1}, std::size_t{4095}}) {
        advise_huge_pages(text.data() + offset, text.size() - offset);
        advise_huge_pages(text.data() + offset, 17);
    }
    EXPECT_EQ(text, std::string(6 * 1024 * 1024 + 3, 'q'));
}

}  // namespace
}  // namespace docsift
