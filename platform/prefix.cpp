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
    while (!fsys::exists(folder, ec) && folder.has_relative_path() && folder != folder.parent_path())
        folder = folder.parent_path();
    WriteCheck check;
    // The disks a write of the machine lands on, each with the room its
    // largest registry file needs there: a hive linked from elsewhere is
    // written beside the file its link leads to, on that file's disk.
    struct Disk {
        dev_t device = 0;
        fsys::path folder;
        std::uint64_t needed = 0;
    };
    std::vector<Disk> disks;
    const auto diskOf = [&](const fsys::path& at) -> Disk* {
        struct stat st {};
        if (::stat(at.c_str(), &st) != 0)
            return nullptr;
        for (Disk& disk : disks)
            if (disk.device == st.st_dev)
                return &disk;
        disks.push_back(Disk{st.st_dev, at, 0});
        return &disks.back();
    };
    diskOf(folder);
    // access() asks the kernel, which knows read-only mounts, immutable
    // files and (for all but root) the mode bits.
    std::vector<fsys::path> paths = {folder};
    if (folder == root)
        for (const char* hive : {"system.reg", "user.reg", "userdef.reg"}) {
            const fsys::path file = root / hive;
            if (!fsys::exists(file, ec))
                continue;
            paths.push_back(file);
            fsys::path target;
            if (!hostfile::LinkTarget(file, target))
                continue;
            if (target.parent_path() != root)
                paths.push_back(target.parent_path());
            if (Disk* disk = diskOf(target.parent_path()))
                disk->needed = std::max<std::uint64_t>(disk->needed, fsys::file_size(file, ec));
        }
    for (const fsys::path& path : paths) {
        if (::access(path.c_str(), W_OK) == 0)
            continue;
        check.problem = errno == EROFS || errno == EPERM ? WriteProblem::ReadOnly : WriteProblem::NoRights;
        check.where = path;
        return check;
    }
    const bool asRoot = ::geteuid() == 0;
    for (const Disk& disk : disks) {
        struct statvfs vfs {};
        if (::statvfs(disk.folder.c_str(), &vfs) != 0)
            continue;
        if (vfs.f_flag & ST_RDONLY) {
            check.problem = WriteProblem::ReadOnly;
            check.where = disk.folder;
            return check;
        }
        const std::uint64_t freeBytes = std::uint64_t(asRoot ? vfs.f_bfree : vfs.f_bavail) * vfs.f_frsize;
        const std::uint64_t freeFiles = asRoot ? vfs.f_ffree : vfs.f_favail;
        // A file system that counts no files (some do not) has room for them.
        if (freeBytes < disk.needed || (vfs.f_files != 0 && freeFiles == 0) || freeBytes == 0) {
            check.problem = WriteProblem::Full;
            check.where = disk.folder;
            check.freeBytes = freeBytes;
            check.neededBytes = disk.needed;
            return check;
        }
    }
    return check;
}

} // namespace platform::prefix
