/*
 * Supplies the engine clock: GetSystemTime reads the current UTC calendar time at one-second
 * resolution. SystemEngineClock returns one process-wide clock object that passes tick counts,
 * sleeps and event waits on to the platform layer.
 */
#include "platform/clock.h"

#include <ctime>

#include "platform/filetime.h"

SYSTEMTIME IEngineClock::GetSystemTime()
{
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::gmtime_r(&now, &tm);
    return platform::filetime::SystemTimeFromTm(tm);
}

namespace {

class CSystemEngineClock final : public IEngineClock {
public:
    DWORD GetTickCount() override { return platform::GetTickCount(); }
    void Sleep(DWORD ms) override { platform::Sleep(ms); }
    DWORD Wait(const platform::Event& event, DWORD timeoutMs) override { return event.Wait(timeoutMs); }
};

} // namespace

IEngineClock* SystemEngineClock()
{
    // A function-local static is built once, on the first call, and its address is the same for
    // every caller.
    static CSystemEngineClock clock;
    return &clock;
}
