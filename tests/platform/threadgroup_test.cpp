// The thread group: stop tokens reach the threads, only finished threads are
// reaped, and a group thread that reaps, joins, stops or destroys its own
// group neither hangs nor throws; pools are sized by the process's CPU set.
#include "platform/threadgroup.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

using platform::ThreadGroup;

namespace {

// Holds threads until opened.
class Gate {
public:
    void Open()
    {
        {
            std::lock_guard lock(m_lock);
            m_open = true;
        }
        m_changed.notify_all();
    }
    void Wait()
    {
        std::unique_lock lock(m_lock);
        m_changed.wait(lock, [this] { return m_open; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_open = false;
};

// Reaps until `left` threads remain; ends only once the others have ended.
void ReapUntil(ThreadGroup& group, std::size_t left)
{
    while (group.Size() > left) {
        group.ReapEnded();
        std::this_thread::yield();
    }
}

} // namespace

TEST(ThreadGroup, StopReachesEveryThreadAndAllAreJoined)
{
    std::atomic<int> stopped{0};
    {
        ThreadGroup group;
        for (int i = 0; i < 4; ++i)
            group.Start([&stopped](std::stop_token stop) {
                std::mutex lock;
                std::condition_variable_any never;
                std::unique_lock held(lock);
                never.wait(held, stop, [] { return false; });
                ++stopped;
            });
        EXPECT_EQ(group.Size(), 4u);
        group.StopAndJoinAll();
        EXPECT_EQ(stopped.load(), 4);
        EXPECT_EQ(group.Size(), 0u);

        // The destructor stops and joins those still running.
        group.Start([&stopped](std::stop_token stop) {
            while (!stop.stop_requested())
                std::this_thread::yield();
            ++stopped;
        });
    }
    EXPECT_EQ(stopped.load(), 5);
}

TEST(ThreadGroup, ReapEndedJoinsOnlyFinishedThreads)
{
    ThreadGroup group;
    Gate gate;
    std::atomic<bool> blockedRan{false};
    group.Start([&] {
        gate.Wait();
        blockedRan = true;
    });
    group.Start([] {});
    group.Start([] {});
    ReapUntil(group, 1);
    // The held thread is the one left, still held.
    EXPECT_FALSE(blockedRan.load());
    group.ReapEnded();
    EXPECT_EQ(group.Size(), 1u);
    gate.Open();
    group.JoinAll();
    EXPECT_TRUE(blockedRan.load());
    EXPECT_EQ(group.Size(), 0u);
}

TEST(ThreadGroup, JoinOwnedByLeavesOtherOwnersThreads)
{
    ThreadGroup group;
    Gate gate;
    int first = 0, second = 0;
    std::atomic<int> firstRan{0};
    group.Start([&] { gate.Wait(); }, &second);
    group.Start([&] { ++firstRan; }, &first);
    group.Start([&] { ++firstRan; }, &first);
    group.JoinOwnedBy(&first);
    EXPECT_EQ(firstRan.load(), 2);
    EXPECT_EQ(group.Size(), 1u);
    gate.Open();
    group.JoinOwnedBy(&second);
    EXPECT_EQ(group.Size(), 0u);
}

TEST(ThreadGroup, AdoptedThreadsAreJoinedButNotReaped)
{
    ThreadGroup group;
    group.Adopt(std::jthread([] {}));
    group.Adopt(std::jthread()); // nothing to keep
    group.ReapEnded();
    EXPECT_EQ(group.Size(), 1u);
    group.JoinAll();
    EXPECT_EQ(group.Size(), 0u);
}

// What a callback on a group thread may do to its own group: it never joins
// itself, and never waits for a sibling that is still running (two group
// threads joining each other would wait for ever), only for ended ones.
TEST(ThreadGroup, OwnThreadIsNeverJoinedByItself)
{
    struct Case {
        const char* name;
        std::function<void(ThreadGroup&)> call;
    };
    int owner = 0;
    const Case cases[] = {
        {"ReapEnded", [](ThreadGroup& g) { g.ReapEnded(); }},
        {"JoinAll", [](ThreadGroup& g) { g.JoinAll(); }},
        {"StopAndJoinAll", [](ThreadGroup& g) { g.StopAndJoinAll(); }},
        {"JoinOwnedBy", [&owner](ThreadGroup& g) { g.JoinOwnedBy(&owner); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ThreadGroup group;
        Gate siblingGate;
        group.Start([&] { siblingGate.Wait(); }, &owner); // opened only after the call
        std::atomic<bool> endedOne{false};
        group.Start([&] { endedOne = true; }, &owner);
        while (!endedOne)
            std::this_thread::yield();
        std::promise<std::size_t> left;
        auto leftAfter = left.get_future();
        Gate started;
        group.Start(
            [&] {
                started.Wait();
                c.call(group);
                left.set_value(group.Size());
            },
            &owner);
        started.Open();
        // The caller and the held sibling are left; the ended one may have
        // been joined.
        const std::size_t n = leftAfter.get();
        EXPECT_GE(n, 2u);
        EXPECT_LE(n, 3u);
        siblingGate.Open();
        group.JoinAll();
        EXPECT_EQ(group.Size(), 0u);
    }
}

TEST(ThreadGroup, GroupDestroyedByItsOwnThreadDetachesThatThread)
{
    auto* group = new ThreadGroup;
    std::atomic<bool> otherStopped{false};
    group->Start([&otherStopped](std::stop_token stop) {
        while (!stop.stop_requested())
            std::this_thread::yield();
        otherStopped = true;
    });
    std::promise<void> done;
    auto finished = done.get_future();
    Gate go;
    group->Start([&] {
        go.Wait();
        delete group; // stops and joins the other, detaches this one
        done.set_value();
    });
    go.Open();
    finished.get();
    EXPECT_TRUE(otherStopped.load());
}

TEST(ThreadGroup, ManyStartsAndReapsFromSeveralThreads)
{
    ThreadGroup group;
    std::atomic<int> ran{0};
    std::vector<std::thread> starters;
    for (int s = 0; s < 4; ++s)
        starters.emplace_back([&group, &ran] {
            for (int i = 0; i < 100; ++i) {
                group.Start([&group, &ran, i](std::stop_token stop) {
                    ++ran;
                    // Some threads reap from inside the group.
                    if (i % 3 == 0)
                        group.ReapEnded();
                    if (i % 7 == 0)
                        group.JoinOwnedBy(nullptr);
                    (void)stop;
                });
                group.ReapEnded();
                if (i % 25 == 0)
                    group.RequestStopAll();
            }
        });
    for (std::thread& t : starters)
        t.join();
    // Group threads joining each other at once must not wait on each other.
    group.JoinAll();
    EXPECT_EQ(group.Size(), 0u);
    EXPECT_EQ(ran.load(), 400);
}

TEST(UsableProcessors, FollowsTheCpuSetNotTheMachine)
{
    cpu_set_t all;
    ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(platform::UsableProcessors(), unsigned(CPU_COUNT(&all)));
    // Held to the first one or two processors of the set, as taskset would.
    for (int want : {1, 2}) {
        if (CPU_COUNT(&all) < want)
            continue;
        cpu_set_t some;
        CPU_ZERO(&some);
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < want; ++cpu)
            if (CPU_ISSET(cpu, &all)) {
                CPU_SET(cpu, &some);
                ++taken;
            }
        ASSERT_EQ(::sched_setaffinity(0, sizeof some, &some), 0);
        EXPECT_EQ(platform::UsableProcessors(), unsigned(want));
    }
    ASSERT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
}
