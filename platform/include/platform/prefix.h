// prefix.h - the machine Tavlo maintains: a Wine-style prefix folder holding
// the registry files (system.reg, user.reg, userdef.reg), dosdevices/ and
// drive_c/.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace platform::prefix {

// $WINEPREFIX when set; else ~/.wine when it exists; else our own prefix under
// $XDG_DATA_HOME/tavlo/prefix (default ~/.local/share/tavlo/prefix). Read from
// the environment on every call, so tests can point it at a temporary prefix.
std::filesystem::path Root();

// What keeps this user from changing the machine at `root` now.
enum class WriteProblem {
    None,
    // Its folder or a registry file is on a read-only file system or
    // marked immutable.
    ReadOnly,
    // This user may not write its folder or a registry file.
    NoRights,
    // Its disk has no room for a new copy of its largest registry file
    // (each is written whole beside the old one before it takes its place),
    // or for a new file. A registry file linked from elsewhere is written
    // beside the file its link leads to: its room is asked of that disk.
    Full,
};

struct WriteCheck {
    WriteProblem problem = WriteProblem::None;
    // The folder or file that cannot be written (the folder for Full).
    std::filesystem::path where;
    // For Full: bytes free to this user, and bytes needed.
    std::uint64_t freeBytes = 0;
    std::uint64_t neededBytes = 0;
};

// Checks the folder (a prefix not made yet: the nearest folder above it
// that exists) and the three registry files that are there, with the
// folders their links lead to. The room asked of each disk is what
// RegistryDisks says.
WriteCheck CheckWritable(const std::filesystem::path& root);

// A disk that a write of the machine's registry lands on, and the room that
// write needs there: each registry file is written whole beside the file it
// replaces (beside the file its link leads to) before it takes its place, so
// the disk keeps free the size of the largest registry file written there.
// Whatever else takes room on a disk of the machine (a restore point, a roll
// back) leaves that much, or the next start of Tavlo, and Wine's next save of
// the registry, find no room.
struct RegistryDisk {
    dev_t device = 0;
    std::filesystem::path folder; // a folder of the disk
    std::uint64_t neededBytes = 0;
};

// The sizes of system.reg, user.reg and userdef.reg, in that order, that a
// change will leave (0: it deletes the file); nullopt keeps a file's size now.
using HiveSizes = std::array<std::optional<std::uint64_t>, 3>;

// The disks the registry files of the machine at `root` are written on, with
// their files as they are now or, given `after`, as a change leaves them. A
// file whose link leads to no file that can be replaced is left out: its
// write is refused anyway.
std::vector<RegistryDisk> RegistryDisks(const std::filesystem::path& root, const HiveSizes& after = {});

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

// Whether EnsureCreated would make a prefix at `root`: nothing is there, or
// an empty folder.
bool NeedsCreating(const std::filesystem::path& root);

// What a making that can be watched and stopped reports.
struct MakingWatch {
    // Set (from any thread) to stop: wineboot's process group is ended, the
    // prefix's Wine server too, and the half-made prefix is removed.
    const std::atomic<bool>* cancel = nullptr;
    // Called as each step begins, with its sentence, on a thread of the
    // making (not the caller's).
    std::function<void(const std::wstring& step)> step;
};

enum class Making { Ready, Failed, Cancelled };

// Why the prefix at `root` is no machine Tavlo can use, in a few words for
// the user ("its system.reg cannot be read (access is denied)"); empty when
// it is one (a folder with a readable system.reg and a drive_c folder).
std::string WhyUnusable(const std::filesystem::path& root);

// EnsureCreated, watched: Cancelled leaves nothing at `root` (the next start
// makes the prefix again).
Making EnsureCreatedWatched(const std::filesystem::path& root, Maker maker, const MakingWatch& watch);

} // namespace platform::prefix
