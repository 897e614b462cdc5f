// prefix.h - the machine Tavlo maintains: a Wine-style prefix folder holding
// the registry files (system.reg, user.reg, userdef.reg), dosdevices/ and
// drive_c/.
#pragma once

#include <filesystem>

namespace platform::prefix {

// $WINEPREFIX when set; else ~/.wine when it exists; else our own prefix under
// $XDG_DATA_HOME/tavlo/prefix (default ~/.local/share/tavlo/prefix). Read from
// the environment on every call, so tests can point it at a temporary prefix.
std::filesystem::path Root();

// Creates our own prefix (folders, drive links, registry files of a fresh
// 64-bit Windows) at `root` when nothing is there yet; an existing prefix is
// never touched. True when a usable prefix is there afterwards.
bool EnsureCreated(const std::filesystem::path& root);

} // namespace platform::prefix
