// services.h - the Windows services of the machine prefix and the prefix's
// power settings, in the parts the program changes: what WMI's Win32_Service
// tells of one service and its start mode, and the two powercfg commands the
// optimisation page gives.
//
// Services are the keys below HKLM\System\CurrentControlSet\Services; the
// start mode is the key's "Start" value (0 Boot, 1 System, 2 Auto, 3 Manual,
// 4 Disabled). No service manager runs for a prefix, so starting and
// stopping a service are recorded for this process only: a service counts
// as running from a successful StartService until StopService.
//
// powercfg has no program here. The layer carries its command forms out at
// once on the prefix's power keys, so a state read right after a change is
// the new one:
//   -h on | -h off        HKLM\System\CurrentControlSet\Control\Power
//                         "HibernateEnabled" = 1 | 0
//   -setacvalueindex <scheme> SUB_SLEEP HYBRIDSLEEP <n>
//                         ...\Power\User\PowerSchemes\<scheme>\<sleep group>
//                         \<hybrid sleep setting> "ACSettingIndex" = n
// Keys are opened, never created: a prefix without them answers
// ERROR_FILE_NOT_FOUND and nothing is written.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/wintypes.h"

namespace platform::services {

struct ServiceRecord {
    std::wstring name;      // as the key spells it
    std::wstring path;      // the object path: Win32_Service.Name="<name>"
    std::wstring state;     // "Running" or "Stopped"
    std::wstring startMode; // "Boot", "System", "Auto", "Manual", "Disabled" or "Unknown"
};

// ERROR_SUCCESS and the record; ERROR_FILE_NOT_FOUND without such a service.
LONG QueryService(std::wstring_view name, ServiceRecord* record);
// Win32_Service.ChangeStartMode: "Boot", "System", "Automatic", "Manual" or
// "Disabled" (ERROR_INVALID_PARAMETER for another text).
LONG ChangeStartMode(std::wstring_view name, std::wstring_view mode);
// Win32_Service.StartService / StopService (recorded, see above).
LONG StartService(std::wstring_view name);
LONG StopService(std::wstring_view name);

// The power keys' paths below HKLM, for callers that read them.
inline constexpr wchar_t kPowerKey[] = L"SYSTEM\\CurrentControlSet\\Control\\Power";
inline constexpr wchar_t kPowerSchemesKey[] =
    L"SYSTEM\\CurrentControlSet\\Control\\Power\\User\\PowerSchemes";
inline constexpr wchar_t kSleepGroup[] = L"238C9FA8-0AAD-41ED-83F4-97BE242C8F20";
inline constexpr wchar_t kHybridSleepSetting[] = L"94ac6d29-73ce-41a6-809f-6363ba21b47e";

// Carries out one powercfg command (its arguments, without the program
// name). ERROR_SUCCESS; ERROR_INVALID_PARAMETER for a form it does not know;
// the registry's error otherwise.
LONG RunPowerCfg(const std::vector<std::wstring>& arguments);

} // namespace platform::services
