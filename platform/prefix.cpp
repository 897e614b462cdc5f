/*
 * Finds the folder of the machine and judges whether it can be written. Root picks the folder from
 * the environment on each call. CheckWritable starts from the nearest folder that exists, asks the
 * kernel for write rights on it and on the registry files and their link targets, then checks each
 * disk involved for read-only mounts, free space and free file slots. RegistryDisks tells it which
 * disks the registry files land on and how much room each needs.
 */
#include "platform/prefix.h"

#include "platform/hostfile.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace platform::prefix {
namespace {
// RegistryDisks indexes after by position in this array, so the order must match HiveSizes.
constexpr std::array<const char*, 3> kHives = {"system.reg", "user.reg", "userdef.reg"};

// A non-empty HOME wins, then the password database, then the root folder.
std::filesystem::path Home()
{
    if (const char* h = std::getenv("HOME"); h && *h)
        return h;
    if (passwd* pw = getpwuid(getuid()))
        return pw->pw_dir;
    return "/";
}
} // namespace

std::filesystem::path Root()
{
    if (const char* p = std::getenv("WINEPREFIX"); p && *p)
        return p;
    std::error_code ec;
    auto wine = Home() / ".wine";
    // ~/.wine counts only when it is a folder; the error code keeps a failed check from throwing.
    if (std::filesystem::is_directory(wine, ec))
        return wine;
    std::filesystem::path data;
    if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x)
        data = x;
    else
        data = Home() / ".local" / "share";
    return data / "tavlo" / "prefix";
}

WriteCheck CheckWritable(const std::filesystem::path& root)
{
    namespace fsys = std::filesystem;
    std::error_code ec;
    fsys::path folder = root;
    // Example: when .../tavlo/prefix is missing but ~/.local/share exists, folder becomes
    // ~/.local/share; the walk stops at the file-system root or at the end of a relative path.
    while (!fsys::exists(folder, ec) && folder.has_relative_path() && folder != folder.parent_path())
        folder = folder.parent_path();
    WriteCheck check;
    // The disks a write of the machine lands on, each with the room it needs
    // there; the machine's own folder is written too.
    std::vector<RegistryDisk> disks;
    // One entry per device; a path whose stat fails gets none and so no space check. The returned
    // pointer is used before the next call, since push_back may move entries.
    const auto diskOf = [&](const fsys::path& at) -> RegistryDisk* {
        struct stat st {};
        if (::stat(at.c_str(), &st) != 0)
            return nullptr;
        for (RegistryDisk& disk : disks)
            if (disk.device == st.st_dev)
                return &disk;
        disks.push_back(RegistryDisk{st.st_dev, at, 0});
        return &disks.back();
    };
    // The folder's disk is recorded with a need of zero, so it is checked for read-only mounts and
    // some free space even when there are no registry files.
    diskOf(folder);
    // access() asks the kernel, which knows read-only mounts, immutable
    // files and (for all but root) the mode bits.
    std::vector<fsys::path> paths = {folder};
    // The registry files are looked at only when the prefix folder itself exists.
    if (folder == root) {
        for (const char* hive : kHives) {
            const fsys::path file = root / hive;
            if (!fsys::exists(file, ec))
                continue;
            paths.push_back(file);
            fsys::path target;
            if (hostfile::LinkTarget(file, target) && target.parent_path() != root)
                paths.push_back(target.parent_path());
        }
        for (const RegistryDisk& written : RegistryDisks(root))
            if (RegistryDisk* disk = diskOf(written.folder))
                disk->neededBytes = std::max(disk->neededBytes, written.neededBytes);
    }
    for (const fsys::path& path : paths) {
        if (::access(path.c_str(), W_OK) == 0)
            continue;
        // EROFS and EPERM count as read-only and every other error as missing rights; the first
        // path that fails is the one reported.
        check.problem = errno == EROFS || errno == EPERM ? WriteProblem::ReadOnly : WriteProblem::NoRights;
        check.where = path;
        return check;
    }
    const bool asRoot = ::geteuid() == 0;
    for (const RegistryDisk& disk : disks) {
        struct statvfs vfs {};
        if (::statvfs(disk.folder.c_str(), &vfs) != 0)
            continue;
        if (vfs.f_flag & ST_RDONLY) {
            check.problem = WriteProblem::ReadOnly;
            check.where = disk.folder;
            return check;
        }
        // root may use the reserved blocks. Example: 1000 blocks of 4096 bytes give 4,096,000
        // bytes.
        const std::uint64_t freeBytes = std::uint64_t(asRoot ? vfs.f_bfree : vfs.f_bavail) * vfs.f_frsize;
        const std::uint64_t freeFiles = asRoot ? vfs.f_ffree : vfs.f_favail;
        // A file system that counts no files (some do not) has room for them.
        if (freeBytes < disk.neededBytes || (vfs.f_files != 0 && freeFiles == 0) || freeBytes == 0) {
            check.problem = WriteProblem::Full;
            check.where = disk.folder;
            check.freeBytes = freeBytes;
            check.neededBytes = disk.neededBytes;
            return check;
        }
    }
    // Left with no problem set when every path and every disk passes.
    return check;
}

// For each disk, keeps the largest single registry file, not their sum. Example: system.reg at 10
// MB and user.reg at 3 MB on one disk need 10 MB.
std::vector<RegistryDisk> RegistryDisks(const std::filesystem::path& root, const HiveSizes& after)
{
    std::vector<RegistryDisk> disks;
    for (std::size_t i = 0; i < kHives.size(); ++i) {
        std::filesystem::path target;
        if (!hostfile::LinkTarget(root / kHives[i], target))
            continue;
        struct stat file {
        }, folder{};
        const bool exists = ::stat(target.c_str(), &file) == 0;
        if (!exists && !after[i])
            continue; // no file now, and the change makes none
        if (::stat(target.parent_path().c_str(), &folder) != 0)
            continue;
        // A size given in after is the file's size after the change; otherwise its current size is
        // used.
        const std::uint64_t size = after[i] ? *after[i] : std::uint64_t(file.st_size);
        const auto disk = std::find_if(disks.begin(), disks.end(),
                                       [&](const RegistryDisk& d) { return d.device == folder.st_dev; });
        if (disk == disks.end())
            disks.push_back(RegistryDisk{folder.st_dev, target.parent_path(), size});
        else
            disk->neededBytes = std::max(disk->neededBytes, size);
    }
    return disks;
}

} // namespace platform::prefix
