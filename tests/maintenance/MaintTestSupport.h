// MaintTestSupport.h - what the maintenance-engine tests share: a temporary
// machine prefix, a clock that takes no real time, recording receivers,
// counted result and progress objects, and a probe that tells whether a
// manager's locks are free while a receiver runs.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "maintenance/EngineClock.h"
#include "maintenance/ScanResultObjects.h"
#include "platform/registry.h"
#include "platform/sync.h"

namespace mainttest {

// A prefix of its own with drives C: and Z:, pointed to by WINEPREFIX.
class TempPrefix {
public:
    TempPrefix()
    {
        char pattern[] = "/tmp/tavlo-maint-XXXXXX";
        const char* made = mkdtemp(pattern);
        if (!made)
            std::abort();
        m_root = made;
        namespace fs = std::filesystem;
        fs::create_directories(m_root / "drive_c" / "windows" / "system32");
        fs::create_directories(m_root / "dosdevices");
        fs::create_directories(m_root / "home");
        fs::create_symlink("../drive_c", m_root / "dosdevices" / "c:");
        fs::create_symlink("/", m_root / "dosdevices" / "z:");
        Write("system.reg",
              "WINE REGISTRY Version 2\n;; All keys relative to REGISTRY\\\\Machine\n\n#arch=win64\n\n");
        Write("user.reg",
              "WINE REGISTRY Version 2\n;; All keys relative to REGISTRY\\\\User\\\\S-1-5-21-0-0-0-1000\n\n"
              "#arch=win64\n\n");
        Write("userdef.reg",
              "WINE REGISTRY Version 2\n;; All keys relative to REGISTRY\\\\User\\\\.Default\n\n"
              "#arch=win64\n\n");
        Save("WINEPREFIX", m_oldPrefix, m_hadPrefix);
        Save("HOME", m_oldHome, m_hadHome);
        setenv("WINEPREFIX", m_root.c_str(), 1);
        setenv("HOME", (m_root / "home").c_str(), 1);
        platform::reg::ResetForTests();
    }
    ~TempPrefix()
    {
        platform::reg::ResetForTests();
        Restore("WINEPREFIX", m_oldPrefix, m_hadPrefix);
        Restore("HOME", m_oldHome, m_hadHome);
        std::error_code ec;
        std::filesystem::remove_all(m_root, ec);
    }
    TempPrefix(const TempPrefix&) = delete;
    TempPrefix& operator=(const TempPrefix&) = delete;

    const std::filesystem::path& Root() const { return m_root; }
    std::filesystem::path DriveC() const { return m_root / "drive_c"; }

private:
    void Write(const char* name, const std::string& text)
    {
        std::ofstream out(m_root / name, std::ios::binary);
        out << text;
    }
    static void Save(const char* name, std::string& value, bool& had)
    {
        const char* v = std::getenv(name);
        had = v != nullptr;
        value = v ? v : "";
    }
    static void Restore(const char* name, const std::string& value, bool had)
    {
        if (had)
            setenv(name, value.c_str(), 1);
        else
            unsetenv(name);
    }

    std::filesystem::path m_root;
    std::string m_oldPrefix, m_oldHome;
    bool m_hadPrefix = false, m_hadHome = false;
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

// True when `probe` finishes on another thread within a few seconds: the
// locks it takes are free (a receiver calling it on its own thread would
// pass even under a held re-entrant lock, so it runs elsewhere).
template <class Fn> bool RunsElsewhereSoon(Fn probe)
{
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread([probe, done] {
        probe();
        done->store(true);
    }).detach();
    for (int i = 0; i < 500 && !done->load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done->load();
}

} // namespace mainttest
