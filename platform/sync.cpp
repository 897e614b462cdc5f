/*
 * Emulates Windows events and tick counts on the standard library. Each Event holds shared state
 * guarded by one process-wide mutex, and every Set or Pulse wakes all threads waiting in
 * WaitMultiple, which then recheck their own events. Wait is WaitMultiple with one event. A pulse
 * is seen through a generation counter that each waiter reads when it starts, so a pulse wakes
 * only waits already in progress. The tick functions and Sleep rest on steady_clock.
 */
#include "platform/sync.h"

#include <thread>

namespace platform {

// All events share one condition variable domain so that a wait on several
// events can sleep on one notification source.
namespace {
std::mutex g_eventMutex;
std::condition_variable g_eventCv;
} // namespace

struct Event::State {
    bool manualReset;
    bool signalled;
    // Each pulse raises this by one. A waiter compares it with the value it read on entry, so a
    // pulse counts even though signalled is already false again.
    std::uint64_t pulseGeneration = 0;
};

Event::Event(bool manualReset, bool initialState)
    : state_(std::make_shared<State>(State{manualReset, initialState}))
{
}

void Event::Set()
{
    {
        std::lock_guard lock(g_eventMutex);
        state_->signalled = true;
    }
    g_eventCv.notify_all();
}

void Event::Reset()
{
    std::lock_guard lock(g_eventMutex);
    state_->signalled = false;
}

void Event::Pulse()
{
    {
        std::lock_guard lock(g_eventMutex);
        ++state_->pulseGeneration;
        // A pulse leaves the event unsignalled. A thread that starts waiting after this point sees
        // nothing of it.
        state_->signalled = false;
    }
    g_eventCv.notify_all();
}

bool Event::IsSet() const
{
    std::lock_guard lock(g_eventMutex);
    return state_->signalled;
}

DWORD Event::Wait(DWORD timeoutMs) const
{
    return WaitMultiple({*this}, false, timeoutMs);
}

DWORD Event::WaitMultiple(const std::vector<Event>& events, bool waitAll, DWORD timeoutMs)
{
    if (events.empty())
        return WAIT_FAILED;
    std::unique_lock lock(g_eventMutex);
    std::vector<std::uint64_t> pulses;
    for (const auto& e : events)
        pulses.push_back(e.state_->pulseGeneration);

    // Returns the index of the event that satisfies the wait, or -1. Auto-reset events are cleared
    // here, under the lock, as they are consumed. With waitAll, none is cleared until every event
    // is signalled or pulsed, so a partial match consumes nothing. Without waitAll, the lowest
    // satisfied index wins.
    auto ready = [&]() -> long {
        if (waitAll) {
            for (std::size_t i = 0; i < events.size(); ++i)
                if (!events[i].state_->signalled && events[i].state_->pulseGeneration == pulses[i])
                    return -1;
            for (const auto& e : events)
                if (!e.state_->manualReset)
                    e.state_->signalled = false;
            return 0;
        }
        for (std::size_t i = 0; i < events.size(); ++i) {
            auto& s = *events[i].state_;
            if (s.signalled || s.pulseGeneration != pulses[i]) {
                if (!s.manualReset)
                    s.signalled = false;
                return long(i);
            }
        }
        return -1;
    };

    long idx = ready();
    if (idx >= 0)
        return WAIT_OBJECT_0 + DWORD(idx);
    if (timeoutMs == 0)
        return WAIT_TIMEOUT;
    if (timeoutMs == INFINITE) {
        for (;;) {
            g_eventCv.wait(lock);
            idx = ready();
            if (idx >= 0)
                return WAIT_OBJECT_0 + DWORD(idx);
        }
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // On timeout the events are checked once more, so a signal that arrived just at the
        // deadline is still reported.
        if (g_eventCv.wait_until(lock, deadline) == std::cv_status::timeout) {
            idx = ready();
            return idx >= 0 ? WAIT_OBJECT_0 + DWORD(idx) : WAIT_TIMEOUT;
        }
        idx = ready();
        if (idx >= 0)
            return WAIT_OBJECT_0 + DWORD(idx);
    }
}

ULONGLONG GetTickCount64()
{
    using namespace std::chrono;
    // Milliseconds since steady_clock's own starting point, which only moves forward.
    return ULONGLONG(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

DWORD GetTickCount()
{
    // Keeps the low 32 bits, so the value wraps after 2^32 ms, about 49.7 days.
    return DWORD(GetTickCount64() & 0xFFFFFFFFu);
}

void Sleep(DWORD ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace platform
