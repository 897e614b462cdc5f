#include "app/AfterRollBack.h"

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

} // namespace app
