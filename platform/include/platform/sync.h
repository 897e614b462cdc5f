// sync.h - Win32-style synchronisation: events with manual or automatic reset
// and time-outs, waits on several, and a re-entrant critical section.
#pragma once

#include "platform/wintypes.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

// Shared by value: copies refer to the same event, as duplicated handles do.
class Event {
public:
    Event(bool manualReset = true, bool initialState = false);

    void Set();
    void Reset();
    // Releases the waiters present now and leaves the event non-signalled.
    void Pulse();
    bool IsSet() const;
    // WAIT_OBJECT_0 when signalled, WAIT_TIMEOUT otherwise. An automatic-reset
    // event is consumed by the wait that sees it.
    DWORD Wait(DWORD timeoutMs = INFINITE) const;

    // Waits for any (or all) of the events. Returns WAIT_OBJECT_0 + index of
    // the first signalled one (waitAll: WAIT_OBJECT_0), or WAIT_TIMEOUT.
    static DWORD WaitMultiple(const std::vector<Event>& events, bool waitAll, DWORD timeoutMs = INFINITE);

    bool operator==(const Event& other) const { return state_ == other.state_; }

private:
    struct State;
    std::shared_ptr<State> state_;
};

// A critical section: re-entrant for the owning thread.
class CriticalSection {
public:
    void Enter() { mutex_.lock(); }
    bool TryEnter() { return mutex_.try_lock(); }
    void Leave() { mutex_.unlock(); }
    // For std::lock_guard / std::unique_lock.
    void lock() { Enter(); }
    void unlock() { Leave(); }
    bool try_lock() { return TryEnter(); }

private:
    std::recursive_mutex mutex_;
};

// Milliseconds since an arbitrary start, wrapping at 2^32 like GetTickCount.
DWORD GetTickCount();
ULONGLONG GetTickCount64();
void Sleep(DWORD ms);

} // namespace platform
