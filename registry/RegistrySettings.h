// RegistrySettings.h - the registry cleaner's small settings and text
// helpers: roots by name, a program looked for along PATH, command lines cut
// after their program, and settings under "SOFTWARE\<name>" of the user's or
// the machine's registry.
#pragma once

#include <string>
#include <string_view>

#include "platform/registry.h"

// The predefined key a full root name stands for ("HKEY_LOCAL_MACHINE",
// "HKEY_PERFORMANCE_DATA", ...); null for any other text.
platform::reg::HKEY RootKeyFromName(std::wstring_view name);

// True when `name` holds only characters a path may hold and "<folder>\name"
// exists for one of the ";"-separated folders of PATH; `found` then holds it.
bool FindFileOnPath(std::wstring_view name, std::wstring& found);

// The text of an internet error code. No internet library is loaded in this
// program, so it is always empty.
std::wstring InternetErrorText(DWORD code);

// The command line up to the first blank after its first ".", the whole text
// when there is none.
std::wstring CutCommandLine(std::wstring_view commandLine);

// Settings under "SOFTWARE\<name>" (HKEY_CURRENT_USER or
// HKEY_LOCAL_MACHINE; the key is made when missing). Writes give true on
// success; a number is written as decimal text under HKEY_CURRENT_USER.
bool WriteSettingText(platform::reg::HKEY root, std::wstring_view name, std::wstring_view valueName,
                      std::wstring_view value);
bool WriteSettingNumberText(std::wstring_view name, std::wstring_view valueName, long value);
// A DWORD under HKEY_LOCAL_MACHINE: 1 on success, else 0.
int WriteMachineSettingDword(std::wstring_view name, std::wstring_view valueName, DWORD value);
// A text setting (at most 1024 bytes of it); empty when it can't be read.
// Under HKEY_CLASSES_ROOT `name` is the key itself (not below SOFTWARE), made
// when missing.
std::wstring ReadSettingText(platform::reg::HKEY root, std::wstring_view name, std::wstring_view valueName);
// A DWORD setting, or `fallback` when the key or value is missing.
DWORD ReadSettingDword(platform::reg::HKEY root, std::wstring_view name, std::wstring_view valueName,
                       DWORD fallback);
