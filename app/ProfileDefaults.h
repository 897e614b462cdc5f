// ProfileDefaults.h - defaults of the profile values that more than one
// window reads. Every reader takes its default from here, so a value the
// user never set means the same everywhere (the settings page shows what
// the close flow does).
#pragma once

#include "platform/wintypes.h"

namespace app {

// Closing the main window asks whether to exit or minimise.
inline constexpr int kConfirmExitDefault = 1;
// Closing without the question hides the window in the tray.
inline constexpr int kMinimizeOnExitDefault = 1;
// The program starts when the user logs on (the at-logon task).
inline constexpr int kLaunchOnStartupDefault = 0;
// A scan starts as the window opens.
inline constexpr int kScanOnStartupDefault = 0;
// A restore point is made before a clean.
inline constexpr int kRestorePointBeforeCleanDefault = 1;
// A finished scan is followed by a clean of what it found.
inline constexpr int kAutoCleanDefault = 0;
// The product news is offered at start.
inline constexpr int kShowMessagesDefault = 1;
// The Processes tab's malware balloon.
inline constexpr int kShowMalwareWarningDefault = 1;
// The daily fragmentation check and its balloon.
inline constexpr int kShowDefragWarningDefault = 1;
// The fragmentation (percent) from which a drive is worth a warning.
inline constexpr int kDefragWarningLimitDefault = 3;
// The last computed health rating: -1 a scan is required.
inline constexpr int kHealthRatingDefault = -1;

// The profile value that switches a scan kind (1 registry, 2 processes,
// 3 drivers, 4 privacy) on or off; null for any other kind. Its default is
// whether settings.xml SCAN_TYPES lists the kind (IsScanTypeListed).
inline const wchar_t* ScanKindValueName(DWORD kind)
{
    switch (kind) {
    case 1:
        return L"DoRegistryScan";
    case 2:
        return L"DoProcessScan";
    case 3:
        return L"DoDriverScan";
    case 4:
        return L"DoPrivacyScan";
    default:
        return nullptr;
    }
}

} // namespace app
