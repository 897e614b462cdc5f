// storage_sink_test.cpp - named integers: creation, absence, case, and
// counting in and out from many threads.
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "StorageSink.h"

namespace {

// Owns one sink made with a null argument and releases it when the test ends; Read returns the
// preset whenever GetValue leaves the out value untouched.
struct SinkHolder {
    CStorageSink* sink = new CStorageSink(nullptr);
    ~SinkHolder() { sink->Release(); }
    LONG Read(const std::wstring& name, LONG preset = 0)
    {
        LONG value = preset;
        sink->GetValue(name, &value);
        return value;
    }
};

TEST(StorageSink, IncrementCreatesAndCounts)
{
    SinkHolder h;
    h.sink->IncrementValue(L"DBUpdateLockCount");
    EXPECT_EQ(h.Read(L"DBUpdateLockCount"), 1);
    h.sink->IncrementValue(L"DBUpdateLockCount");
    h.sink->IncrementValue(L"DBUpdateLockCount");
    EXPECT_EQ(h.Read(L"DBUpdateLockCount"), 3);
}

TEST(StorageSink, AbsentNamesStayAbsent)
{
    SinkHolder h;
    h.sink->DecrementValue(L"never");
    EXPECT_EQ(h.Read(L"never", 0), 0);
    EXPECT_EQ(h.Read(L"never", -77), -77) << "the caller's preset is left alone";
}

TEST(StorageSink, DecrementGoesBelowZero)
{
    SinkHolder h;
    h.sink->SetValue(L"n", 0);
    h.sink->DecrementValue(L"n");
    // The preset 5 tells a stored -1 apart from a value left unwritten.
    EXPECT_EQ(h.Read(L"n", 5), -1);
}

TEST(StorageSink, SetReplacesAndNamesCompareExactly)
{
    SinkHolder h;
    h.sink->SetValue(L"CorvathInitCode", 0x15);
    // Differs from the name above only in case, so it makes a second entry rather than replacing
    // the first.
    h.sink->SetValue(L"corvathinitcode", 7);
    EXPECT_EQ(h.Read(L"CorvathInitCode"), 0x15);
    EXPECT_EQ(h.Read(L"corvathinitcode"), 7);
    h.sink->SetValue(L"CorvathInitCode", -2);
    EXPECT_EQ(h.Read(L"CorvathInitCode"), -2);
    // A null out pointer is tolerated and returns nothing.
    h.sink->GetValue(L"CorvathInitCode", nullptr); // no crash
}

// Jobs count themselves in and out on their own threads; no update is lost.
TEST(StorageSink, ConcurrentCountingLosesNothing)
{
    SinkHolder h;
    constexpr int kThreads = 8, kRounds = 5000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&h, t] {
            for (int i = 0; i < kRounds; ++i) {
                h.sink->IncrementValue(L"DBUpdateLockCount");
                // Odd threads (1, 3, 5, 7) add and remove one each round, netting zero; even
                // threads (0, 2, 4, 6) only add.
                if (t % 2)
                    h.sink->DecrementValue(L"DBUpdateLockCount");
            }
        });
    for (auto& thread : threads)
        thread.join();
    // Only the four even threads leave counts behind: 8 / 2 * 5000 = 20000.
    EXPECT_EQ(h.Read(L"DBUpdateLockCount"), kThreads / 2 * kRounds);
}

} // namespace
