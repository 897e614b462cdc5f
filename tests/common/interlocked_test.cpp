// Tests of the critical section, the interlocked counters and the timing
// trace.
#include "Interlocked.h"
#include "PTimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "platform/debug.h"
#include "tests/support/MallocNewDelete.h"

// Counts allocations of this test program, to show what a CPTimer costs.
namespace {
// Atomic because the tests below allocate from several threads at once.
std::atomic<long> g_allocations{0};
}

// Replaces the program-wide operator new, so every new expression in this test program counts. The
// memory itself comes from MallocOrThrow.
void* operator new(std::size_t size)
{
    ++g_allocations;
    return testsupport::MallocOrThrow(size);
}

namespace {

// Exposes the events and value, and records every OnChange call.
class TestWhenZero : public CWhenZero<int> {
public:
    using CWhenZero<int>::CWhenZero;
    // Reads the protected events' state without waiting on them.
    bool ZeroSet() const { return m_hZeroEvent.IsSet(); }
    bool NonZeroSet() const { return m_hNonZeroEvent.IsSet(); }
    // Reads m_value while holding m_critSection, so a reading never overlaps a change made under
    // that section.
    int Value()
    {
        CCritSectionGuard guard(&m_critSection);
        return m_value;
    }
    // Each OnChange call, as (new value, old value), in call order.
    std::vector<std::pair<int, int>> changes;

protected:
    // Records the call, then runs the base version so CWhenZero's own handling still happens.
    void OnChange(const int& newValue, const int& oldValue) override
    {
        changes.emplace_back(newValue, oldValue);
        CWhenZero<int>::OnChange(newValue, oldValue);
    }
};

enum class Op { Increment, Decrement, Set };

// For both manual and automatic reset, a start value of 0 sets only the zero event and 3 sets only
// the non-zero event. Wait(0) only polls, and construction makes no OnChange call.
TEST(InterlockedWhenZero, ConstructionSignalsTheMatchingEventOnly)
{
    for (bool manual : {true, false}) {
        TestWhenZero zero(0, manual);
        EXPECT_TRUE(zero.ZeroSet());
        EXPECT_FALSE(zero.NonZeroSet());
        EXPECT_EQ(zero.GetZeroEvent().Wait(0), WAIT_OBJECT_0);

        TestWhenZero three(3, manual);
        EXPECT_FALSE(three.ZeroSet());
        EXPECT_TRUE(three.NonZeroSet());
        EXPECT_EQ(three.GetZeroEvent().Wait(0), WAIT_TIMEOUT);
        // The constructor reports no change.
        EXPECT_TRUE(zero.changes.empty());
        EXPECT_TRUE(three.changes.empty());
    }
}

// Each case starts from a manual-reset counter, does one operation, then checks the return, the
// value, both events and the hook calls. The "-1" case shows negative values count as non-zero,
// and equal Set values change nothing.
TEST(InterlockedWhenZero, EventsFollowTransitionsThroughZero)
{
    struct Case {
        const char* name;
        int initial;
        Op op;
        int argument; // for Set
        int returned; // old value for Increment/Decrement, stored value for Set
        int value;    // afterwards
        bool zeroSet;
        bool nonZeroSet;
        int hookCalls;
    } cases[] = {
        // Leaving zero.
        {"increment from 0", 0, Op::Increment, 0, 0, 1, false, true, 1},
        {"set 5 from 0", 0, Op::Set, 5, 5, 5, false, true, 1},
        {"decrement from 0 to -1", 0, Op::Decrement, 0, 0, -1, false, true, 1},
        // Reaching zero.
        {"decrement from 1", 1, Op::Decrement, 0, 1, 0, true, false, 1},
        {"increment from -1", -1, Op::Increment, 0, -1, 0, true, false, 1},
        {"set 0 from 7", 7, Op::Set, 0, 0, 0, true, false, 1},
        // Staying on one side.
        {"increment from 1", 1, Op::Increment, 0, 1, 2, false, true, 1},
        {"decrement from 3", 3, Op::Decrement, 0, 3, 2, false, true, 1},
        // Equal values: no hook, no event change.
        {"set 0 on 0", 0, Op::Set, 0, 0, 0, true, false, 0},
        {"set 4 on 4", 4, Op::Set, 4, 4, 4, false, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestWhenZero counter(c.initial, true);
        int returned = 0;
        switch (c.op) {
        case Op::Increment:
            returned = counter.Increment();
            break;
        case Op::Decrement:
            returned = counter.Decrement();
            break;
        case Op::Set:
            returned = counter.Set(c.argument);
            break;
        }
        EXPECT_EQ(returned, c.returned);
        EXPECT_EQ(counter.Value(), c.value);
        EXPECT_EQ(counter.ZeroSet(), c.zeroSet);
        EXPECT_EQ(counter.NonZeroSet(), c.nonZeroSet);
        // ASSERT, so changes[0] is never read when the hook was not called. When it was called, it
        // received (value afterwards, initial).
        ASSERT_EQ(int(counter.changes.size()), c.hookCalls);
        if (c.hookCalls) {
            EXPECT_EQ(counter.changes[0], std::make_pair(c.value, c.initial));
        }
    }
}

// All eight jobs start before any worker runs. Each worker toggles 1000 times and then ends its
// job, so the count stays above zero until the last worker's final Decrement.
TEST(InterlockedWhenZero, StopWaitsUntilTheLastJobEnds)
{
    // As the engine host uses it: jobs increment on start and decrement on
    // end; a stop waits on the zero event without a limit.
    CWhenZero<int> jobs(0, true);
    constexpr int kJobs = 8;
    for (int i = 0; i < kJobs; ++i)
        jobs.Increment();
    platform::Event zero = jobs.GetZeroEvent();
    EXPECT_EQ(zero.Wait(0), WAIT_TIMEOUT);

    std::vector<std::thread> workers;
    for (int i = 0; i < kJobs; ++i)
        workers.emplace_back([&jobs] {
            for (int k = 0; k < 1000; ++k) {
                jobs.Increment();
                jobs.Decrement();
            }
            jobs.Decrement();
        });
    // The wait comes before join: returning from an unlimited wait on the manual-reset event is
    // what this test checks.
    EXPECT_EQ(zero.Wait(INFINITE), WAIT_OBJECT_0);
    for (auto& w : workers)
        w.join();
    // Set(0) on 0 is a no-change case. The manual-reset event stays set, so a later poll still
    // succeeds.
    EXPECT_EQ(jobs.Set(0), 0);
    EXPECT_EQ(zero.Wait(0), WAIT_OBJECT_0);
}

// With automatic reset, one transition to zero satisfies only one wait.
TEST(InterlockedWhenZero, AutomaticResetZeroEventWakesOneWaiterPerTransition)
{
    CWhenZero<int> counter(1, false);
    platform::Event zero = counter.GetZeroEvent();
    counter.Decrement();
    EXPECT_EQ(zero.Wait(0), WAIT_OBJECT_0);
    EXPECT_EQ(zero.Wait(0), WAIT_TIMEOUT); // consumed by the first wait
}

// Each iteration enters the section twice on the same thread. Only the exact total of 80000 across
// four threads shows the increments never overlapped.
TEST(InterlockedCritSection, IsReentrantAndExcludesOtherThreads)
{
    CCritSection section;
    long shared = 0; // deliberately not atomic: only the section guards it
    auto work = [&] {
        for (int i = 0; i < 20000; ++i) {
            CCritSectionGuard outer(&section);
            CCritSectionGuard inner(&section); // the owner may enter again
            ++shared;
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(work);
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(shared, 4 * 20000);
}

// The guard's destructor runs while the exception unwinds. If the section were not left, the other
// thread could not enter it and join would not return.
TEST(InterlockedCritSection, GuardLeavesWhenAnExceptionPasses)
{
    CCritSection section;
    try {
        CCritSectionGuard guard(&section);
        throw 1;
    } catch (int) {
    }
    bool entered = false;
    std::thread other([&] {
        CCritSectionGuard guard(&section);
        entered = true;
    });
    other.join();
    EXPECT_TRUE(entered);
}

// Two nested timers are built and destroyed, and must write no line to the debug sink and make no
// allocation through operator new.
TEST(PTimer, WritesNothingAndAllocatesNothing)
{
    std::vector<std::wstring> lines;
    auto old = platform::debug::SetSink([&](const std::wstring& line) { lines.push_back(line); });
    const wchar_t* name = L"a step name long enough to need the heap if it were copied";
    long before = g_allocations.load();
    {
        CPTimer outer(name, 1, true);
        CPTimer inner(name, 2, false);
    }
    long after = g_allocations.load();
    // The counter does see allocations.
    auto probe = std::make_unique<std::wstring>(name);
    EXPECT_GT(g_allocations.load(), after);
    // The old sink goes back before the checks, so later output no longer lands in lines.
    platform::debug::SetSink(old);
    EXPECT_EQ(after, before);
    EXPECT_TRUE(lines.empty());
}

} // namespace
