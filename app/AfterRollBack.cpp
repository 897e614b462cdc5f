#include "app/AfterRollBack.h"

#include "platform/registry.h"
#include "ui/UiContext.h"

#include <atomic>

namespace app {

namespace {
std::atomic<bool> g_restart{false};
std::atomic<bool> g_rolledBack{false};
} // namespace

void RequestRestartAfterExit()
{
    g_restart = true;
}

bool RestartAfterExitRequested()
{
    return g_restart.load();
}

void SetMachineRolledBack(bool rolledBack)
{
    g_rolledBack = rolledBack;
}

bool MachineRolledBack()
{
    return g_rolledBack.load();
}

namespace {
constexpr wchar_t kRolledBackValue[] = L"RolledBackSinceScan";
} // namespace

void MarkScanOutdatedByRollBack()
{
    ui::Profile().WriteInt(L"", kRolledBackValue, 1);
    // On disk at once: the roll back's own note, which said the same, is
    // already gone.
    platform::reg::Flush();
}

bool ScanOutdatedByRollBack()
{
    return ui::Profile().GetInt(L"", kRolledBackValue, 0) != 0;
}

void ClearRollBackMark()
{
    if (ScanOutdatedByRollBack())
        ui::Profile().DeleteValue(L"", kRolledBackValue);
}

} // namespace app
