#include "platform/threadgroup.h"

#include <sched.h>

namespace platform {

ThreadGroup::~ThreadGroup()
{
    Close();
}

void ThreadGroup::Close()
{
    RequestStopAll();
    // Even on a group thread every other thread is waited for: none may
    // outlive the owner. Those are group threads too, so they never wait for
    // this one.
    JoinPicked([](const Entry&) { return true; }, true);
    // Only the caller's own thread can be left: it is on its way out with
    // the owner, and nobody is left to join it.
    std::lock_guard guard(m_lock);
    for (Entry& entry : m_entries)
        if (entry.thread.joinable())
            entry.thread.detach();
    m_entries.clear();
}

namespace {
thread_local const ThreadGroup* t_group = nullptr;
}

void ThreadGroup::EnterThread(const ThreadGroup* group)
{
    t_group = group;
}

template <class Pick> void ThreadGroup::JoinPicked(Pick pick, bool waitRunning)
{
    const std::thread::id self = std::this_thread::get_id();
    std::list<Entry> taken;
    {
        std::lock_guard guard(m_lock);
        // Adopted threads are known by their entry only.
        bool member = t_group == this;
        for (const Entry& entry : m_entries)
            member = member || entry.thread.get_id() == self;
        waitRunning = waitRunning || !member;
        for (auto it = m_entries.begin(); it != m_entries.end();) {
            const auto next = std::next(it);
            const bool ended = it->ended && it->ended->load();
            if (it->thread.get_id() != self && (ended || waitRunning) && pick(*it))
                taken.splice(taken.begin(), m_entries, it); // newest ends up first
            it = next;
        }
    }
    // Outside the lock: a thread being joined may still start, reap or join
    // through the group.
    for (Entry& entry : taken)
        if (entry.thread.joinable())
            entry.thread.join();
}

void ThreadGroup::Adopt(std::jthread thread, const void* owner)
{
    if (!thread.joinable())
        return;
    std::lock_guard guard(m_lock);
    Entry& entry = m_entries.emplace_back();
    entry.thread = std::move(thread);
    entry.owner = owner;
}

void ThreadGroup::ReapEnded()
{
    JoinPicked([](const Entry& e) { return e.ended && e.ended->load(); }, false);
}

void ThreadGroup::RequestStopAll()
{
    std::lock_guard guard(m_lock);
    for (Entry& entry : m_entries)
        entry.thread.request_stop();
}

void ThreadGroup::JoinAll()
{
    JoinPicked([](const Entry&) { return true; }, false);
}

void ThreadGroup::StopAndJoinAll()
{
    RequestStopAll();
    JoinAll();
}

void ThreadGroup::JoinOwnedBy(const void* owner)
{
    JoinPicked([owner](const Entry& e) { return e.owner == owner; }, false);
}

std::size_t ThreadGroup::Size() const
{
    std::lock_guard guard(m_lock);
    return m_entries.size();
}

unsigned UsableProcessors()
{
    // A set as large as the kernel may hand back on a very large machine.
    constexpr int kMost = 4096;
    cpu_set_t* set = CPU_ALLOC(kMost);
    const std::size_t size = CPU_ALLOC_SIZE(kMost);
    unsigned count = 0;
    if (set != nullptr && ::sched_getaffinity(0, size, set) == 0)
        count = unsigned(CPU_COUNT_S(size, set));
    if (set != nullptr)
        CPU_FREE(set);
    if (count == 0)
        count = std::thread::hardware_concurrency();
    return count == 0 ? 1 : count;
}

} // namespace platform
