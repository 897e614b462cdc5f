// EngineSettings.h - what the engine reads of the program folder's
// settings.xml, and how it finds a folder that the configuration names.
#pragma once

#include <filesystem>
#include <string>

// A folder or file text as the configuration gives it: a Windows path through
// the prefix's drives, or a host path ("/...") as it stands.
bool ResolveEngineFolder(const std::wstring& folder, std::filesystem::path& host);

// The trimmed text of the element `name` under the root "settings" of
// settings.xml in the program folder (which ends with a backslash); empty
// when the file, the element or its text is absent.
std::wstring ReadProgramSetting(const std::wstring& programFolder, const char* name);
