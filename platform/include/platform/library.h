// library.h - loading our own libraries by their Windows names.
//
// A bare name ("Switchyard.dll", "Utility.zxm") is looked up in the program
// folder only, never on a search path, so nothing from outside the program's
// own folder can be slipped in. ".dll" names map to "lib<name>.so"; other
// extensions (the ".zxm" plug-ins) keep their file name. An absolute path is
// loaded as given: the caller has chosen that folder on purpose.
#pragma once

#include "platform/wintypes.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace platform::lib {

using HMODULE = void*;

// Null on failure; the last error is ERROR_MOD_NOT_FOUND (no such file) or
// ERROR_BAD_EXE_FORMAT (not a loadable library), and the loader's own text
// goes to the debug output.
HMODULE LoadLibrary(std::wstring_view nameOrPath);
void* GetProcAddress(HMODULE module, const char* name);
BOOL FreeLibrary(HMODULE module);

// The host file name a Windows library name maps to ("Switchyard.dll" ->
// "libSwitchyard.so").
std::wstring HostLibraryName(std::wstring_view windowsName);

// The folder of the running program (the build's bin/ folder when run from the
// build tree). Tests that run from elsewhere point it at the program folder.
std::filesystem::path ProgramFolder();
void SetProgramFolder(const std::filesystem::path& folder);

// Host path of the running executable.
std::filesystem::path ProgramPath();
// GetModuleFileName of the main program: the Windows form of its path
// (Z:\... outside the prefix's drives).
std::wstring ModuleFileName();

} // namespace platform::lib
