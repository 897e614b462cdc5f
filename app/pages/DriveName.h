// DriveName.h - a drive as the user's desktop names it, in every list that
// shows drives: its label and letter, "Local Disk" standing in for a missing
// label ("Data (D:)", "Local Disk (C:)").
#pragma once

#include <string>

namespace app {

inline std::wstring DriveDisplayName(const std::wstring& label, wchar_t letter)
{
    return (label.empty() ? std::wstring(L"Local Disk") : label) + L" (" + std::wstring(1, letter) + L":)";
}

} // namespace app
