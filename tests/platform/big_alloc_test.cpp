// big_alloc_test.cpp - the pool that gives a large map its nodes: a map on
// it holds what a map on the heap holds through inserts, erases (whose
// nodes are used again), copies (which get a pool of their own), moves
// (which leave a map that still works) and swaps; and the arena that gives
// many strings their characters, which maps no piece it cannot record.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/big_alloc.h"
#include "tests/support/FailingNew.h"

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
    // Every node keeps the heap's alignment, in whichever piece it lies.
    for (const auto& entry : pooled)
        ASSERT_EQ(reinterpret_cast<std::uintptr_t>(&entry) % 16, 0u) << entry.first;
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

using ArenaText = std::basic_string<wchar_t, std::char_traits<wchar_t>, platform::ArenaAllocator<wchar_t>>;

TEST(ArenaAllocatorTest, StringsInTheArenaKeepTheirTextAndCopiesOutliveIt)
{
    auto arena = std::make_unique<platform::Arena>();
    const platform::ArenaAllocator<wchar_t> from(arena.get());
    std::vector<ArenaText> texts;
    std::vector<std::wstring> plain;
    // Several 2 MB pieces of small blocks, with blocks of a piece of their
    // own (over a quarter piece) among them.
    for (int i = 0; i < 30000; ++i) {
        const std::size_t length = i % 5000 == 0 ? std::size_t(200000) : std::size_t(20 + i % 40);
        plain.push_back(std::to_wstring(i) + std::wstring(length, wchar_t(L'a' + i % 26)));
        texts.emplace_back(plain.back(), from);
    }
    for (std::size_t i = 0; i < texts.size(); ++i) {
        ASSERT_EQ(std::wstring_view(texts[i]), plain[i]) << i;
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(texts[i].data()) % 16, 0u) << i;
    }
    ArenaText copy = texts[123];
    EXPECT_EQ(copy.get_allocator().arena, nullptr);
    texts.clear();
    arena.reset();
    copy += L" and more";
    EXPECT_EQ(std::wstring_view(copy), plain[123] + L" and more");
}

// The process's mapped bytes, from /proc/self/status.
long MappedKiB()
{
    std::ifstream status("/proc/self/status");
    std::string word;
    while (status >> word) {
        if (word == "VmSize:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
    }
    return -1;
}

TEST(ArenaTest, APieceItCannotRecordIsNeverMapped)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer maps memory of its own as the test allocates";
#endif
    // The first block of each size class asks for a new piece (small) or a
    // piece of its own (large); the record of it is the allocation that fails.
    for (const std::size_t bytes : {std::size_t(64), platform::Arena::kPiece}) {
        for (long n = 0;; ++n) {
            auto arena = std::make_unique<platform::Arena>();
            const long before = MappedKiB();
            testsupport::FailAllocationAfter(n);
            bool threw = false;
            try {
                arena->Take(bytes);
            } catch (const std::bad_alloc&) {
                threw = true;
            }
            const bool failed = testsupport::DisarmAllocationFailure();
            if (threw) {
                EXPECT_EQ(MappedKiB(), before) << bytes << " bytes, allocation " << n;
            }
            if (!failed)
                break;
        }
    }
}

} // namespace
