// trace_string_util_test.cpp - finding numbers per job, from several threads,
// and digest text to bytes.
#include <algorithm>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "StringUtil.h"
#include "TraceManager.h"
#include "UtilityExtensionFactory.h"

namespace {

// Each job id has its own counter starting at 0. Traced: job 7 gives 0 and then 1, job 8 starts at
// 0, and job 7 then continues at 2. Ids -1 and 0 are treated like any other job.
TEST(TraceManager, NumbersEachJobFromZero)
{
    auto* tm = new CTraceManager();
    EXPECT_EQ(tm->NextTraceNumber(7), 0);
    EXPECT_EQ(tm->NextTraceNumber(7), 1);
    EXPECT_EQ(tm->NextTraceNumber(8), 0);
    EXPECT_EQ(tm->NextTraceNumber(7), 2);
    EXPECT_EQ(tm->NextTraceNumber(-1), 0);
    EXPECT_EQ(tm->NextTraceNumber(0), 0);
    tm->Release();
}

// Two threads each draw 1000 numbers for job 1000, with draws for job 5 in between. Sorted, the
// 2000 results must be exactly 0 to 1999: no number repeats or is skipped, even under contention.
TEST(TraceManager, ConcurrentJobsNeverShareANumber)
{
    auto* tm = new CTraceManager();
    std::vector<LONG> got[2];
    std::vector<std::thread> threads;
    for (auto& list : got) {
        threads.emplace_back([tm, &list] {
            for (int i = 0; i < 1000; ++i) {
                list.push_back(tm->NextTraceNumber(1000));
                tm->NextTraceNumber(5); // another job in between
            }
        });
    }
    for (auto& t : threads)
        t.join();
    std::vector<LONG> all = got[0];
    all.insert(all.end(), got[1].begin(), got[1].end());
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), 2000u);
    for (LONG i = 0; i < 2000; ++i)
        ASSERT_EQ(all[i], i);
    // Job 5 received 1000 draws from each thread, so its next number is 2000.
    EXPECT_EQ(tm->NextTraceNumber(5), 2000);
    tm->Release();
}

// The trace manager is one object per factory. A number drawn through a for job 3 (0) makes b
// answer 1 next.
TEST(TraceManager, OnePerFactory)
{
    auto* factory = new CUtilityExtensionFactory(nullptr);
    CExtUnknown* a = factory->CreateInstance(IID_ITraceManager);
    CExtUnknown* b = factory->CreateInstance(IID_ITraceManager);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    static_cast<ITraceManager*>(a)->NextTraceNumber(3);
    EXPECT_EQ(static_cast<ITraceManager*>(b)->NextTraceNumber(3), 1);
    a->Release();
    b->Release();
    factory->Release();
}

// HexToBytes accepts exactly 32 characters. Lengths 31, 33 and 0 fail without writing out, and a
// null out pointer also fails.
TEST(StringUtil, HexToBytes)
{
    auto* su = new CStringUtil();
    // The marker is never dereferenced. It only shows whether a failing call wrote to out.
    BYTE* const marker = reinterpret_cast<BYTE*>(0x1);
    BYTE* out = marker;
    EXPECT_FALSE(su->HexToBytes(std::wstring(31, L'a'), &out));
    EXPECT_FALSE(su->HexToBytes(std::wstring(33, L'a'), &out));
    EXPECT_FALSE(su->HexToBytes(L"", &out));
    EXPECT_EQ(out, marker) << "nothing allocated";
    EXPECT_FALSE(su->HexToBytes(std::wstring(32, L'0'), nullptr));

    ASSERT_TRUE(su->HexToBytes(L"00112233445566778899AaBbCcDdEeFf", &out));
    // The comparison reads 17 bytes, so the buffer is expected to hold a zero after the 16
    // converted ones.
    const BYTE want[17] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                           0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00};
    EXPECT_TRUE(std::equal(want, want + 17, out));
    su->FreeBytes(out);

    // Pairs that are no number convert as the C library converts them.
    ASSERT_TRUE(su->HexToBytes(L"zz1z\u00e9\u00e9" + std::wstring(26, L'f'), &out));
    // Traced per pair: "zz" gives 0, "1z" gives 1 (conversion stops at z), the two é give 0, and
    // "ff" gives 0xFF.
    EXPECT_EQ(out[0], 0x00);
    EXPECT_EQ(out[1], 0x01);
    EXPECT_EQ(out[2], 0x00);
    EXPECT_EQ(out[3], 0xFF);
    su->FreeBytes(out);
    // FreeBytes must accept null without failing.
    su->FreeBytes(nullptr);
    su->Release();
}

} // namespace
