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

// What the last scan found no longer describes a machine rolled back since:
// the roll back took the scan's record in the registry back with it, but not
// the files the clean removed. The mark lives in the program's profile,
// written by the first start after the roll back (into the restored
// registry, which the roll back can no longer take back) and cleared by the
// next scan that runs to its end. While it stands, the home page and the
// tray ask for a scan instead of showing earlier counts.
void MarkScanOutdatedByRollBack();
bool ScanOutdatedByRollBack();
void ClearRollBackMark();
// The home page's and the tray's words while the mark stands.
inline constexpr wchar_t kRolledBackScanAgainText[] =
    L"The machine was rolled back to a restore point: scan it again to see its problems.";

} // namespace app
