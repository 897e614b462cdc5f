// registry_internal.h - helpers shared by the registry module's sources.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/regfile.h"
#include "platform/wintypes.h"

namespace platform::reg::detail {

// Rewrites a hive-relative key path (already split into components) for the
// 32-bit view of a 64-bit machine. `machineHive` is true for system.reg,
// false for the user hives (where only the redirected class keys move).
// Paths outside the redirected areas come back unchanged.
void MapTo32BitView(bool machineHive, std::vector<Name>& path);

// True when every child path of the key at `path` (hive-relative, as it is
// in the hive) maps to itself in the 32-bit view: MapTo32BitView(path + c)
// is path + c for every non-empty c, so a child is found below the key itself.
bool ChildrenMapToThemselves(bool machineHive, std::span<const Name> path);

// Whether the class key `name`, right below Software\Classes, is one the
// 32-bit view moves below Wow6432Node (CLSID, Interface...).
bool IsRedirectedClassKey(NameView name);

// ------------------------------------------------------------ hive files
// (registry_hive.cpp)

enum HiveId { kMachine = 0, kUser = 1, kDefault = 2, kHiveCount = 3 };

constexpr const char* kHiveFiles[kHiveCount] = {"system.reg", "user.reg", "userdef.reg"};
constexpr std::u16string_view kDefaultSid = u"S-1-5-21-0-0-0-1000";
constexpr std::u16string_view kDotDefault = u".Default";

// Identity of a hive file as this process last read or wrote it.
struct FileStamp {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    std::int64_t mtimeNs = 0;
    bool operator==(const FileStamp&) const = default;
};

// One hive file and what this process holds of it.
// The tree lives in the arena of `meta`: `root` comes first so that a hive
// given a new value lets go of its old tree before the old arena, and the
// destructor does the same.
struct Hive {
    Hive() = default;
    Hive(const Hive&) = default;
    Hive(Hive&&) = default;
    Hive& operator=(const Hive&) = default;
    Hive& operator=(Hive&&) = default;
    ~Hive() { root.reset(); }

    NodeRef root;
    std::filesystem::path file;
    FileStamp stamp;
    bool staleReported = false;
    bool unwritableReported = false; // kept lines that would not read back
    HiveText meta;
    bool loaded = false;
    bool damaged = false;
    std::string damage; // why the file could not be read, when damaged
    bool dirty = false;
    bool writable = false;
    // Why the last write of the file failed (errno where it failed); 0 once
    // a write went through.
    int writeError = 0;
    mode_t mode = 0644;
    std::chrono::steady_clock::time_point checked; // when the file was last compared
};

// Whether the hive's file is no longer the one this process read or wrote
// last (another program, typically a Wine server that has exited, rewrote
// it). Quiet, unlike the check before a write.
bool HiveFileReplaced(const Hive& h);

// Reads hive `id` from its file on first use. A missing file is an empty
// hive of `arch` ("win64" unless the machine hive says otherwise). A file
// that cannot be read or is no registry file marks the hive damaged
// (ERROR_BADDB), once reported; lines that cannot be read are reported and
// kept (HiveText::unreadLines).
LONG LoadHive(Hive& h, int id, std::string_view arch);

// Whether hive `h` of the prefix `prefix` may change now: ERROR_BADDB,
// ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION (a Wine server holds the
// prefix, or the file changed on disk since it was read) or ERROR_SUCCESS.
// `lookForServer` false skips the Wine server check (the caller made it).
LONG HiveMayChange(Hive& h, const std::filesystem::path& prefix, bool lookForServer = true);

// Writes a changed hive: temporary file, fsync, rename, fsync of the folder,
// through a link to the file it leads to (hostfile::Links::Follow).
// Nothing to write: ERROR_SUCCESS. Refused as in HiveMayChange, ERROR_BADDB
// when the lines kept unread would not read back as they are, or
// ERROR_WRITE_FAULT (the cause in `writeError`); the hive then stays changed.
LONG SaveHive(Hive& h, const std::filesystem::path& prefix);

} // namespace platform::reg::detail
