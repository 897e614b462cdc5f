// GateClock.h - a clock for the real maintenance engine in tests: no real
// time passes, and while the gate is closed a stage's minimum time (the
// engine's Sleep) lasts until the test opens it.
#pragma once

#include "platform/clock.h"
#include "platform/sync.h"
#include "tests/support/TestDeadline.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace enginetest {

class GateClock : public IEngineClock {
public:
    explicit GateClock(bool open = false) : open_(open) {}

    DWORD GetTickCount() override { return now_ += 1; }
    void Sleep(DWORD ms) override
    {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait_until(lock, testsupport::TestDeadline(), [this] { return open_; });
        --waiting_;
        now_ += ms;
    }
    DWORD Wait(const platform::Event& event, DWORD timeoutMs) override
    {
        if (event.Wait(std::min<DWORD>(timeoutMs, 5)) == WAIT_OBJECT_0)
            return WAIT_OBJECT_0;
        now_ += timeoutMs;
        return WAIT_TIMEOUT;
    }
    void Open() { Hold(false); }
    void Hold(bool hold)
    {
        std::lock_guard lock(mutex_);
        open_ = !hold;
        changed_.notify_all();
    }
    // A stage waits at the gate.
    bool Held()
    {
        std::lock_guard lock(mutex_);
        return waiting_ > 0;
    }

private:
    std::atomic<DWORD> now_{0x10000};
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_;
    int waiting_ = 0;
};

} // namespace enginetest
