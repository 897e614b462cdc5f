// MachineInUse.cpp - the tools' refusal while Wine holds the machine.
#include "app/MachineInUse.h"

#include "MaintEngine/EngineProtocol.h"
#include "platform/prefix.h"
#include "platform/registry.h"
#include "platform/ui/services.h"

namespace app {

bool MachineInUse()
{
    // The registry layer is asked each time whether a Wine server holds the prefix root; this
    // function caches nothing.
    return platform::reg::WineServerHolds(platform::prefix::Root());
}

bool RefuseWhileMachineInUse(QWidget* parent)
{
    if (!MachineInUse())
        return false;
    // The box, with an empty title, is shown only when the machine is in use, and true tells the
    // caller to change nothing.
    platform::ui::MessageBox(parent, kMachineInUseText, L"",
                             platform::ui::MB_OK | platform::ui::MB_ICONEXCLAMATION);
    return true;
}

} // namespace app
