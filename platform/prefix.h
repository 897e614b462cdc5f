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

// How a missing prefix is made.
enum class Maker {
    // Our own: the folders, drive links and registry files of a fresh 64-bit
    // Windows from the template beside the program. Enough to maintain, but
    // its system files are empty stand-ins: Windows programs do not run on it.
    OwnTemplate,
    // "wineboot -i" when Debian's Wine is installed (run without a display,
    // WINEDEBUG=-all, its server ended before the prefix is put in place), so
    // Windows programs run on the machine; our own when Wine is absent or
    // wineboot fails.
    WinebootFirst,
};

// Creates a prefix at `root` when nothing is there yet (or an empty folder);
// an existing prefix is never touched. The new prefix is made in a hidden
// folder beside `root` and renamed into place in one step. True when a usable
// prefix is there afterwards.
bool EnsureCreated(const std::filesystem::path& root, Maker maker = Maker::OwnTemplate);

} // namespace platform::prefix
