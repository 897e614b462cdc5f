// folderpicker.h - where the real folder picker opens and what places it
// offers (platform/ui/services.h has the picker itself).
#pragma once

#include <string>
#include <vector>

namespace platform::ui {

// Where the real folder picker opens: the initial folder when it exists, else
// the last folder chosen in this run, else the machine's C:\ (Windows paths).
std::wstring FolderPickerStart(const std::wstring& initialFolder);
// The places the real folder picker offers, as Windows paths: the machine's
// drives ("C:\", "D:\", ...; not the host's root), then the user's Desktop,
// Documents, Pictures, Music and Videos folders that exist.
std::vector<std::wstring> FolderPickerPlaces();

} // namespace platform::ui
