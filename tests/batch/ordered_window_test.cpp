// The order docsift-batch starts documents in, and the bounds on the
// results that wait to be written.
#include <gtest/gtest.h>

#include <string>

#include "ordered_window.h"

namespace docsift {
namespace {

using Window = OrderedWindow<std::string>;

std::vector<std::string> popped(Window& window) {
    std::vector<std::string> results;
    for (auto& [result, bytes] : window.pop_ready()) {
        results.push_back(result);
        window.written(bytes);
    }
    return results;
}

TEST(OrderedWindow, TheLargestOfTheLookaheadStartsFirstAndResultsComeOutInInputOrder) {
    Window window({10, 50, 20, 90, 30}, 3, 100, 1000, 1);
    EXPECT_EQ(window.take(), 1u);  // of 0, 1, 2
    EXPECT_EQ(window.take(), 2u);  // of 0, 2: 3 is not within 3 of 0
    EXPECT_EQ(window.take(), 0u);
    EXPECT_EQ(window.take(), 3u);  // of 3, 4
    EXPECT_EQ(window.take(), 4u);
    EXPECT_EQ(window.take(), std::nullopt);
    EXPECT_TRUE(window.all_started());
    window.finish(3, "d", 1);
    window.finish(1, "b", 1);
    EXPECT_TRUE(popped(window).empty());  // 0 is still being extracted
    window.finish(0, "a", 1);
    EXPECT_EQ(popped(window), (std::vector<std::string>{"a", "b"}));
    window.finish(4, "e", 1);
    window.finish(2, "c", 1);
    EXPECT_EQ(popped(window), (std::vector<std::string>{"c", "d", "e"}));
}

TEST(OrderedWindow, NearTheEndTheLargestLeftStartsBeyondTheLookahead) {
    // Two workers, a lookahead of 2.
    Window window({10, 10, 10, 10, 10, 10, 40}, 2, 100, 1000, 2);
    EXPECT_EQ(window.take(), 0u);  // 100 left to start: more than 2 x 40
    EXPECT_EQ(window.take(), 1u);  // 90
    EXPECT_EQ(window.take(), 6u);  // 80: the 40 starts now, not last
    for (const std::size_t next : {2u, 3u, 4u, 5u}) EXPECT_EQ(window.take(), next);
    EXPECT_TRUE(window.all_started());

    // Still within the bound on waiting documents.
    Window bounded({10, 20, 10, 40}, 1, 2, 1000, 4);
    EXPECT_EQ(bounded.take(), 1u);  // the end game from the start, but 3 is out of reach
    EXPECT_EQ(bounded.take(), 0u);
    EXPECT_EQ(bounded.take(), std::nullopt);
}

TEST(OrderedWindow, OverTheHeldBytesOnlyTheOldestUnwrittenStarts) {
    Window window({1, 1, 1, 1}, 1, 100, 100, 1);
    ASSERT_EQ(window.take(), 0u);
    ASSERT_EQ(window.take(), 1u);
    window.finish(1, "big", 100);
    EXPECT_EQ(window.take(), std::nullopt);  // 1 waits for 0, holding the bound
    window.finish(0, "small", 1);
    EXPECT_EQ(popped(window), (std::vector<std::string>{"small", "big"}));
    EXPECT_EQ(window.take(), 2u);  // written, the bytes are free again

    // A result held while it is written still counts.
    window.finish(2, "huge", 500);
    auto ready = window.pop_ready();
    ASSERT_EQ(ready.size(), 1u);
    // Over the bound, but document 3 is now the oldest: it starts, so a
    // run of results each over the bound never stalls.
    EXPECT_EQ(window.take(), 3u);
    window.written(ready[0].second);
}

TEST(OrderedWindow, TheWaitingDocumentsAreBoundedWhenTheyHoldNothing) {
    Window window({5, 4, 3, 2, 1}, 5, 2, 1000, 1);
    EXPECT_EQ(window.take(), 0u);
    EXPECT_EQ(window.take(), 1u);  // the lookahead reaches no further than the bound
    EXPECT_EQ(window.take(), std::nullopt);
    window.finish(1, "", 0);
    EXPECT_EQ(window.take(), std::nullopt);
    window.finish(0, "", 0);
    EXPECT_EQ(popped(window).size(), 2u);
    EXPECT_EQ(window.take(), 2u);
}

}  // namespace
}  // namespace docsift
