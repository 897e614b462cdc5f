// big_alloc_test.cpp - the pool that gives a large map its nodes: a map on
// it holds what a map on the heap holds through inserts, erases (whose
// nodes are used again), copies (which get a pool of their own), moves
// (which leave a map that still works) and swaps.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/big_alloc.h"

namespace {

using Pooled = std::map<std::string, int, std::less<std::string>,
                        platform::NodeAllocator<std::pair<const std::string, int>>>;

void ExpectSame(const Pooled& pooled, const std::map<std::string, int>& plain)
{
    ASSERT_EQ(pooled.size(), plain.size());
    auto it = plain.begin();
    for (const auto& [key, value] : pooled) {
        EXPECT_EQ(key, it->first);
        EXPECT_EQ(value, it->second);
        ++it;
    }
}

TEST(NodeAllocatorTest, AMapOnThePoolHoldsWhatAMapOnTheHeapHolds)
{
    Pooled pooled;
    std::map<std::string, int> plain;
    // More nodes than one 2 MB piece holds.
    for (int i = 0; i < 40000; ++i) {
        const std::string key = "file " + std::to_string(i * 7919 % 40000);
        pooled.emplace(key, i);
        plain.emplace(key, i);
    }
    for (int i = 0; i < 40000; i += 2) {
        pooled.erase("file " + std::to_string(i));
        plain.erase("file " + std::to_string(i));
    }
    // Freed nodes are handed out again.
    const void* freed = &*pooled.find("file 1");
    pooled.erase("file 1");
    plain.erase("file 1");
    pooled.emplace("reused", 5);
    plain.emplace("reused", 5);
    EXPECT_EQ(static_cast<const void*>(&*pooled.find("reused")), freed);
    for (int i = 0; i < 20000; i += 2) {
        pooled.emplace("again " + std::to_string(i), -i);
        plain.emplace("again " + std::to_string(i), -i);
    }
    ExpectSame(pooled, plain);

    Pooled copy = pooled;
    EXPECT_FALSE(copy.get_allocator() == pooled.get_allocator());
    copy.emplace("only in the copy", 1);
    EXPECT_EQ(pooled.count("only in the copy"), 0u);
    ExpectSame(pooled, plain);

    Pooled moved = std::move(copy);
    EXPECT_EQ(moved.size(), plain.size() + 1);
    copy.emplace("after the move", 2); // the map moved from still works
    EXPECT_EQ(copy.size(), 1u);

    Pooled assigned;
    assigned.emplace("replaced", 3);
    assigned = pooled;
    ExpectSame(assigned, plain);
    assigned.swap(moved);
    ExpectSame(moved, plain);
    EXPECT_EQ(assigned.size(), plain.size() + 1);
}

} // namespace
