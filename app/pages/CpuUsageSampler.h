// CpuUsageSampler.h - the whole system's CPU load and the program's own CPU
// use, each smoothed over the last five measurements. Calls less than 200 ms
// after the last measurement get the cached figures without reading any
// counter, so several graphs may ask on the same tick.
//
// The measuring state is one per process, shared by every sampler; a lock
// guards it, so a sampler may be called from any thread. The first call only
// takes the baselines and answers 0.
#pragma once

#include "platform/wintypes.h"

#include <mutex>

namespace app {

// The counters a measurement reads; tests hand in their own.
class ICpuCounters {
public:
    virtual ~ICpuCounters() = default;
    // Milliseconds, wrapping at 2^32.
    virtual DWORD TickCount() = 0;
    // The time of day as a FILETIME (100 ns units).
    virtual ULONGLONG WallTime() = 0;
    // The system's idle, kernel (idle included) and user time over every
    // processor; false when the system does not tell.
    virtual bool SystemTimes(ULONGLONG& idle, ULONGLONG& kernel, ULONGLONG& user) = 0;
    // The program's own kernel and user time.
    virtual bool ProcessTimes(ULONGLONG& kernel, ULONGLONG& user) = 0;
};

// The real counters: /proc/stat and the program's own times.
ICpuCounters* SystemCpuCounters();

// What the samplers of one process share.
struct CpuSamplerState {
    std::mutex lock;
    DWORD lastTick = 0;
    ULONGLONG previousWall = 0; // 0 before the first measurement
    ULONGLONG previousIdle = 0, previousKernel = 0, previousUser = 0;
    ULONGLONG previousProcessKernel = 0, previousProcessUser = 0;
    int systemHistory[5] = {};
    int processHistory[5] = {};
    unsigned sampleIndex = 0;
    int sampleCount = 0;
    int cachedSystem = 0;
    int cachedProcess = 0;
    ULONGLONG cachedSystemTime = 0;
};

// The process's one state.
CpuSamplerState& SharedCpuSamplerState();

class CpuUsageSampler {
public:
    // Null counters: the real ones; null state: the process's shared one.
    explicit CpuUsageSampler(ICpuCounters* counters = nullptr, CpuSamplerState* state = nullptr);

    // The program's own CPU percent (relative to one processor, so it may
    // pass 100 on several); `systemPercent` gets the system's load and
    // `systemTime` its kernel plus user time. Either may be null.
    int Sample(int* systemPercent, ULONGLONG* systemTime);

private:
    ICpuCounters* counters_;
    CpuSamplerState* state_;
};

} // namespace app
