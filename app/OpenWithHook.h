// OpenWithHook.h - the shell's open-with commands for files of unknown type
// (HKEY_CLASSES_ROOT "Unknown\shell\openas\command" and "...\opendlg\command")
// pointed at the helper "drennow.exe" in the program folder, which hands the
// file on to the program's file-extension page. The commands found before
// are kept beside them as APPNAME + ".old" (with their type) and put back on
// removal.
//
// The helper is not part of this program: the hook only names its path. The
// keys are opened, never created, in the native (64-bit) view; a key that
// is missing is skipped. A machine without the open-as key (Wine makes
// none) has nothing to hook: the settings box is shown unavailable with
// OpenWithHookUnavailable's words. Window thread (the switches and the
// settings box); no shared state.
#pragma once

#include <string>

#include "platform/wintypes.h"

namespace app {

// The command the hook writes: "\"<folder>\drennow.exe\" \"%1\"", quoted so
// that a folder or a file name with blanks stays one argument.
std::wstring OpenWithHookCommand(const std::wstring& programFolder);

// With the program folder (Windows form, no trailing backslash) and APPNAME.
// ERROR_SUCCESS once every key there is holds the change on disk; the
// first refusal of the registry (ERROR_SHARING_VIOLATION while Wine holds
// the machine ...); ERROR_FILE_NOT_FOUND when neither key exists.
LONG InstallOpenWithHook(const std::wstring& programFolder, const std::wstring& appName);
LONG RemoveOpenWithHook(const std::wstring& appName);
// True when the open-as command holds the hook command of that folder.
bool IsOpenWithHookInstalled(const std::wstring& programFolder);
// Empty when the machine has the open-as key; otherwise why the hook cannot
// be set on it, for the settings box.
std::wstring OpenWithHookUnavailable();

// The same for this installation: the running program's folder and APPNAME.
LONG InstallOpenWithHook();
LONG RemoveOpenWithHook();
bool IsOpenWithHookInstalled();

} // namespace app
