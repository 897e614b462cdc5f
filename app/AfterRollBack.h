// AfterRollBack.h - what a roll back of the machine asks of the program
// around it. The registry store takes no change once the hives were
// replaced, so the program closes and starts again on the restored registry,
// as the machine itself would restart; and the start after it forgets what
// the engine remembered of fixes the roll back undid.
#pragma once

namespace app {

// Asked by a roll back that went through: once the program has closed, it
// starts again in the same process (whoever waits for it keeps waiting).
void RequestRestartAfterExit();
bool RestartAfterExitRequested();

// Set at start when the last run rolled the machine back; the engine is then
// made without the repeat-detection records.
void SetMachineRolledBack(bool rolledBack);
bool MachineRolledBack();

} // namespace app
