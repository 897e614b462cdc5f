// MaintTestSupport.h - what the maintenance-engine tests share: a temporary
// machine prefix, a clock that takes no real time, recording receivers,
// counted result and progress objects, and a probe that tells whether a
// manager's locks are free while a receiver runs.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "maintenance/ScanResultObjects.h"
#include "platform/clock.h"
#include "platform/registry.h"
#include "platform/sync.h"
#include "tests/support/TempPrefix.h"
#include "tests/support/TestDeadline.h"

namespace mainttest {

// A prefix of its own with drives C: and Z:, pointed to by WINEPREFIX.
class TempPrefix : public testsupport::TempPrefix {
public:
    TempPrefix() : testsupport::TempPrefix("maint") {}
};

// Virtual milliseconds. A wait looks at the real event for `realSliceMs`;
// when it is not signalled by then, the whole time-out passes on the virtual
// clock. Modules that finish at once therefore cost no time, and a module
// that waits for a cancel sees it after one short real slice.
class FakeClock final : public IEngineClock {
public:
    explicit FakeClock(DWORD realSliceMs = 5) : m_slice(realSliceMs) {}

    DWORD GetTickCount() override { return m_now.load(); }
    void Sleep(DWORD ms) override
    {
        std::lock_guard lock(m_lock);
        m_sleeps.push_back(ms);
        m_now += ms;
    }
    DWORD Wait(const platform::Event& event, DWORD timeoutMs) override
    {
        if (event.Wait(std::min(timeoutMs, m_slice)) == WAIT_OBJECT_0)
            return WAIT_OBJECT_0;
        std::lock_guard lock(m_lock);
        m_timedOut.push_back(timeoutMs);
        m_now += timeoutMs;
        return WAIT_TIMEOUT;
    }

    void Advance(DWORD ms) { m_now += ms; }
    std::vector<DWORD> Sleeps()
    {
        std::lock_guard lock(m_lock);
        return m_sleeps;
    }
    std::vector<DWORD> TimedOutWaits()
    {
        std::lock_guard lock(m_lock);
        return m_timedOut;
    }

private:
    const DWORD m_slice;
    std::atomic<DWORD> m_now{0xFFFFF000u}; // close to the wrap, as tick counts get
    std::mutex m_lock;
    std::vector<DWORD> m_sleeps;
    std::vector<DWORD> m_timedOut;
};

// Objects alive, to see that every reference taken is given back.
inline std::atomic<int> g_liveResults{0};
inline std::atomic<int> g_liveProgress{0};

template <class T> class CountedResult final : public T {
public:
    template <class... Args> explicit CountedResult(Args&&... args) : T(std::forward<Args>(args)...)
    {
        ++g_liveResults;
    }
    ~CountedResult() override { --g_liveResults; }
};

template <class T> class CountedProgress final : public T {
public:
    template <class... Args> explicit CountedProgress(Args&&... args) : T(std::forward<Args>(args)...)
    {
        ++g_liveProgress;
    }
    ~CountedProgress() override { --g_liveProgress; }
};

// True when `probe` finishes on another thread before the test's deadline:
// the locks it takes are free (a receiver calling it on its own thread would
// pass even under a held re-entrant lock, so it runs elsewhere).
template <class Fn> bool RunsElsewhereSoon(Fn probe)
{
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread([probe, done] {
        probe();
        done->store(true);
    }).detach();
    return testsupport::WaitUntil([&] { return done->load(); });
}

// The receivers of a whole scan-and-clean road: the results a scan reports
// (held by the scan manager until the next scan), the end of each scan and
// clean, and the code the clean ended with.
class RoadRecorder : public IScanEventReciever, public IScanResultReciever, public ICleanEventReciever {
public:
    void OnScanStarted() override {}
    void OnScanFinished(DWORD) override { scanDone.Set(); }
    void OnScanStage(DWORD) override {}
    void OnScanCancelled() override { scanDone.Set(); }
    void OnScanResult(IScanResult* result) override
    {
        std::lock_guard lock(m_lock);
        results.push_back(result);
    }
    void OnCleanStarted() override {}
    void OnCleanFinished(DWORD code) override
    {
        cleanCode = code;
        cleanDone.Set();
    }
    void OnCleanCancelled() override { cleanDone.Set(); }

    platform::Event scanDone{false, false};
    platform::Event cleanDone{false, false};
    std::vector<IScanResult*> results;
    std::atomic<DWORD> cleanCode{~0u};

private:
    std::mutex m_lock;
};

// Runs a scan of `kinds` on an engine facade whose receivers include
// `recorder`, and gives back what it reported once the scan thread is over.
template <class Engine>
std::vector<IScanResult*> ScanAndWait(Engine& engine, RoadRecorder& recorder, const DWORD* kinds,
                                      DWORD waitMs = 240000)
{
    recorder.results.clear();
    engine.StartScan(kinds);
    EXPECT_EQ(recorder.scanDone.Wait(waitMs), WAIT_OBJECT_0);
    // The facade's scan thread ends right after its last event.
    while (engine.GetScanManager()->IsRunning())
        platform::Sleep(1);
    return recorder.results;
}

} // namespace mainttest
