// threadgroup.h - the threads an object starts and must join before it goes.
//
// Every owner of background threads needs the same three things: start one,
// join the ones that have finished so they do not pile up, and join all of
// them before the owner's state goes. The one rule that is easy to get wrong
// is the caller's own thread: a callback running on a group thread may start,
// reap, stop or even destroy the owner. Joining oneself throws (or hangs), so
// every call here skips the calling thread; it stays in the group, to be
// joined by a later call from another thread, and a group destroyed from one
// of its own threads detaches that thread (nothing is left for it to touch
// of the group, and nobody else is left to join it).
//
// Two group threads joining at once could each pick the other and wait for
// ever. So a call made on a group thread joins only threads whose function
// has already returned; the running ones stay for a call from outside the
// group, which takes them all. The destructor waits for every other thread
// wherever it runs: no thread may outlive its owner.
#pragma once

#include <atomic>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <utility>

namespace platform {

class ThreadGroup {
public:
    ThreadGroup() = default;
    ThreadGroup(const ThreadGroup&) = delete;
    ThreadGroup& operator=(const ThreadGroup&) = delete;
    // Close().
    ~ThreadGroup();

    // Runs `fn` on a new thread of the group; `fn` may take the thread's
    // std::stop_token. `owner` marks the thread for JoinOwnedBy. Throws
    // std::system_error when no thread can be started (nothing is kept then).
    template <class Fn> void Start(Fn fn, const void* owner = nullptr)
    {
        auto ended = std::make_shared<std::atomic<bool>>(false);
        std::lock_guard guard(m_lock);
        // The entry is made first: a started thread is always recorded.
        Entry& entry = m_entries.emplace_back();
        entry.owner = owner;
        entry.ended = ended;
        try {
            entry.thread = std::jthread([this, fn = std::move(fn), ended](std::stop_token stop) mutable {
                EnterThread(this);
                if constexpr (std::is_invocable_v<Fn&, std::stop_token>)
                    fn(std::move(stop));
                else
                    fn();
                ended->store(true);
            });
        } catch (...) {
            m_entries.pop_back();
            throw;
        }
    }
    // Takes in a thread started elsewhere. Whether it has finished is not
    // known here, so ReapEnded leaves it; the joins of all take it.
    void Adopt(std::jthread thread, const void* owner = nullptr);

    // Joins the threads whose function has returned. Never blocks on one
    // that is still running.
    void ReapEnded();
    // Asks every thread to stop; joins none.
    void RequestStopAll();
    // The joins below, called on a thread of this group, join the ended
    // threads only, as ReapEnded does.
    // Joins every thread present now (newest first) without asking any to
    // stop. Threads started meanwhile stay for a later call.
    void JoinAll();
    // RequestStopAll, then JoinAll.
    void StopAndJoinAll();
    // Joins the threads started for `owner`.
    void JoinOwnedBy(const void* owner);
    // For an owner about to go: stops and joins every thread but the
    // caller's own, even when called on a group thread, and detaches that
    // one.
    void Close();

    // Threads not joined yet (the caller's own included).
    std::size_t Size() const;

private:
    struct Entry {
        std::jthread thread;
        // Null for an adopted thread.
        std::shared_ptr<std::atomic<bool>> ended;
        const void* owner = nullptr;
    };
    // Marks the calling thread as one of `group`'s.
    static void EnterThread(const ThreadGroup* group);
    // Joins the entries `pick` selects, the caller's own thread never. On a
    // group thread only the ended ones unless `waitRunning`.
    template <class Pick> void JoinPicked(Pick pick, bool waitRunning);

    mutable std::mutex m_lock;
    std::list<Entry> m_entries;
};

// The processors this process may run on: its CPU set (taskset, a cgroup's
// cpuset), not every processor of the machine; at least 1. Pools of worker
// threads are sized by this, so a process held to two processors does not
// start eight threads that only wait for each other.
unsigned UsableProcessors();

} // namespace platform
