/*
 * Supplies one shared engine clock whose tick count, sleep and event wait pass straight through to
 * the platform's own calls.
 */
#include "maintenance/EngineClock.h"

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
    // Built on the first call; every caller gets this same object and must not delete it.
    static CSystemEngineClock clock;
    return &clock;
}
