// CpuUsageSampler.cpp - the system's and the program's CPU use, smoothed.
#include "app/pages/CpuUsageSampler.h"

#include "platform/filetime.h"
#include "platform/process.h"
#include "platform/sync.h"

namespace app {

namespace {

// Joins a FILETIME's two 32-bit halves into one 64-bit count of 100 ns units.
ULONGLONG Ticks(const FILETIME& t)
{
    return ULONGLONG(t.dwHighDateTime) << 32 | t.dwLowDateTime;
}

class SystemCounters final : public ICpuCounters {
public:
    DWORD TickCount() override { return platform::GetTickCount(); }
    ULONGLONG WallTime() override { return platform::filetime::Now(); }
    bool SystemTimes(ULONGLONG& idle, ULONGLONG& kernel, ULONGLONG& user) override
    {
        FILETIME i{}, k{}, u{};
        if (!platform::process::GetSystemTimes(&i, &k, &u))
            return false;
        idle = Ticks(i), kernel = Ticks(k), user = Ticks(u);
        return true;
    }
    bool ProcessTimes(ULONGLONG& kernel, ULONGLONG& user) override
    {
        FILETIME created{}, exited{}, k{}, u{};
        if (!platform::process::GetProcessTimes(platform::process::GetCurrentProcessId(), &created, &exited,
                                                &k, &u))
            return false;
        kernel = Ticks(k), user = Ticks(u);
        return true;
    }
};

// Takes the mean of the first `count` entries, truncated. It returns 0 when count is 0 or less.
int Average(const int* history, int count)
{
    if (count <= 0)
        return 0;
    long long sum = 0;
    for (int i = 0; i < count; ++i)
        sum += history[i];
    return int(sum / count);
}

} // namespace

ICpuCounters* SystemCpuCounters()
{
    // A single instance, built on first call and shared by every sampler given no counters.
    static SystemCounters counters;
    return &counters;
}

CpuSamplerState& SharedCpuSamplerState()
{
    // Samplers built without their own state all share these baselines and cached figures.
    static CpuSamplerState state;
    return state;
}

CpuUsageSampler::CpuUsageSampler(ICpuCounters* counters, CpuSamplerState* state)
    : counters_(counters != nullptr ? counters : SystemCpuCounters()),
      state_(state != nullptr ? state : &SharedCpuSamplerState())
{
    std::lock_guard lock(state_->lock);
    // Starts the 200 ms window from now, so a Sample soon after construction returns the cached
    // figures.
    state_->lastTick = counters_->TickCount();
}

// Returns the program's CPU percent; the system's percent and total CPU time go to whichever
// pointers are not null.
int CpuUsageSampler::Sample(int* systemPercent, ULONGLONG* systemTime)
{
    CpuSamplerState& s = *state_;
    // One lock over the whole measurement: two samplers of the process never
    // interleave their reads of the shared baselines.
    std::lock_guard lock(s.lock);
    auto answer = [&](int system, ULONGLONG time, int process) {
        if (systemPercent)
            *systemPercent = system;
        if (systemTime)
            *systemTime = time;
        return process;
    };
    // The tick difference is masked to 31 bits, so it stays small across the counter's wrap. For
    // example, 0xFFFFFF00 to 0x40 is 320 ms. Calls within 200 ms reuse the last figures.
    if (((counters_->TickCount() - s.lastTick) & 0x7FFFFFFFu) <= 200)
        return answer(s.cachedSystem, s.cachedSystemTime, s.cachedProcess);

    const ULONGLONG wall = counters_->WallTime();
    ULONGLONG idle = 0, kernel = 0, user = 0, processKernel = 0, processUser = 0;
    // Without the system's times the load reads 0 and only the own use shows.
    if (!counters_->SystemTimes(idle, kernel, user))
        idle = kernel = user = 0;
    if (!counters_->ProcessTimes(processKernel, processUser))
        processKernel = processUser = 0;

    // The first measurement only records the baselines and reports 0.
    if (s.previousWall == 0) {
        s.previousWall = wall;
        s.previousIdle = idle, s.previousKernel = kernel, s.previousUser = user;
        s.previousProcessKernel = processKernel, s.previousProcessUser = processUser;
        s.cachedSystem = s.cachedProcess = 0;
        s.cachedSystemTime = kernel + user;
        s.lastTick = counters_->TickCount();
        return answer(0, s.cachedSystemTime, 0);
    }

    // The system's kernel time includes its idle time, so load is (total - idle) / total. For
    // example, 1000 spent with 250 idle gives 75.
    const ULONGLONG total = (kernel + user) - (s.previousKernel + s.previousUser);
    const ULONGLONG idleSpent = idle - s.previousIdle;
    // Counters that went back (a system that stopped telling) give no load.
    const bool backwards = kernel + user < s.previousKernel + s.previousUser;
    const int system =
        total == 0 || backwards || idleSpent > total ? 0 : int((total - idleSpent) * 100 / total);
    const ULONGLONG elapsed = wall - s.previousWall;
    const ULONGLONG own = (processKernel + processUser) - (s.previousProcessKernel + s.previousProcessUser);
    // A wall clock that stood still (or went back) gives no figure.
    const int process = elapsed == 0 || wall < s.previousWall ? 0 : int(own * 100 / elapsed);

    s.previousWall = wall;
    s.previousIdle = idle, s.previousKernel = kernel, s.previousUser = user;
    s.previousProcessKernel = processKernel, s.previousProcessUser = processUser;
    // Five-slot rings: each figure is the mean of up to the last five samples, so after three
    // samples it averages three.
    s.systemHistory[s.sampleIndex % 5] = system;
    s.processHistory[s.sampleIndex % 5] = process;
    ++s.sampleIndex;
    s.sampleCount = s.sampleCount + 1 < 5 ? s.sampleCount + 1 : 5;
    s.cachedSystem = Average(s.systemHistory, s.sampleCount);
    s.cachedProcess = Average(s.processHistory, s.sampleCount);
    s.cachedSystemTime = kernel + user;
    s.lastTick = counters_->TickCount();
    return answer(s.cachedSystem, s.cachedSystemTime, s.cachedProcess);
}

} // namespace app
