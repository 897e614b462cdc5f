#include "platform/prefix.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <pwd.h>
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
    // access() asks the kernel, which knows read-only mounts, immutable
    // files and (for all but root) the mode bits.
    std::vector<fsys::path> paths = {folder};
    if (folder == root)
        for (const char* hive : {"system.reg", "user.reg", "userdef.reg"})
            if (fsys::exists(root / hive, ec))
                paths.push_back(root / hive);
    for (const fsys::path& path : paths) {
        if (::access(path.c_str(), W_OK) == 0)
            continue;
        check.problem = errno == EROFS || errno == EPERM ? WriteProblem::ReadOnly : WriteProblem::NoRights;
        check.where = path;
        return check;
    }
    struct statvfs vfs {};
    if (::statvfs(folder.c_str(), &vfs) != 0)
        return check;
    if (vfs.f_flag & ST_RDONLY) {
        check.problem = WriteProblem::ReadOnly;
        check.where = folder;
        return check;
    }
    const bool asRoot = ::geteuid() == 0;
    check.freeBytes = std::uint64_t(asRoot ? vfs.f_bfree : vfs.f_bavail) * vfs.f_frsize;
    const std::uint64_t freeFiles = asRoot ? vfs.f_ffree : vfs.f_favail;
    for (const char* hive : {"system.reg", "user.reg", "userdef.reg"})
        if (const std::uintmax_t size = fsys::file_size(root / hive, ec); !ec)
            check.neededBytes = std::max<std::uint64_t>(check.neededBytes, size);
    // A file system that counts no files (some do not) has room for them.
    if (check.freeBytes < check.neededBytes || (vfs.f_files != 0 && freeFiles == 0) || check.freeBytes == 0) {
        check.problem = WriteProblem::Full;
        check.where = folder;
    }
    return check;
}

} // namespace platform::prefix
