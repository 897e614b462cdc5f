// fs_attr.cpp - DOS attributes and times of prefix files, and the mapping of
// host errors to Win32 codes.
//
// Attributes are kept the way Wine keeps them, so files look the same to
// Windows programs run in the prefix: read-only is "no write bit in the
// mode", directory and reparse point (a symbolic link) come from the file
// type, and hidden / system / archive live in the "user.DOSATTRIB" extended
// attribute as text ("0x22"). A regular file without that attribute counts as
// archived, and a name starting with a dot counts as hidden.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/filetime.h"
#include "platform/fs_private.h"
#include "platform/hostfile.h"
#include "platform/lasterror.h"
#include "platform/volume_private.h"

namespace fsys = std::filesystem;

namespace platform::fs {
namespace detail {
namespace {

constexpr const char* kDosAttribName = "user.DOSATTRIB";
// getxattrat(2), Linux 6.13; the C library's headers may not know it yet.
constexpr long kGetxattratCall = 464;

bool IsDotName(std::string_view n)
{
    return n.size() > 1 && n[0] == '.' && n != "..";
}

// `buf` holds the `n` bytes the attribute read gave (n <= 0: none stored).
bool ParseDosAttrib(char* buf, ssize_t n, DWORD& value)
{
    if (n <= 0)
        return false;
    buf[n] = 0;
    // Text "0x<hex>" as Wine writes it; plain decimal is accepted too. Binary
    // forms other tools write are not ours to interpret.
    const char* p = buf;
    while (*p == ' ')
        ++p;
    char* end = nullptr;
    unsigned long v;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        v = std::strtoul(p + 2, &end, 16);
        if (end == p + 2)
            return false;
    } else {
        v = std::strtoul(p, &end, 10);
        if (end == p)
            return false;
    }
    value = DWORD(v);
    return true;
}

// The stored attributes of `name` in the folder `dir`, open as `dirFd`. The
// kernel's getxattrat() saves walking the folder's path again for every entry
// of a listing; a kernel without it gets the whole path.
bool ReadDosAttribAt(int dirFd, const std::string& dir, const char* name, DWORD& value)
{
    static std::atomic<bool> noAt{false};
    char buf[64];
    if (!noAt.load(std::memory_order_relaxed)) {
        struct {
            std::uint64_t value;
            std::uint32_t size;
            std::uint32_t flags;
        } args{std::uint64_t(reinterpret_cast<std::uintptr_t>(buf)), std::uint32_t(sizeof(buf) - 1), 0};
        const ssize_t n = ::syscall(kGetxattratCall, dirFd, name, 0, kDosAttribName, &args, sizeof(args));
        if (n >= 0 || (errno != ENOSYS && errno != EPERM))
            return ParseDosAttrib(buf, n, value);
        noAt.store(true, std::memory_order_relaxed);
    }
    std::string full = dir;
    full += '/';
    full += name;
    return ParseDosAttrib(buf, ::getxattr(full.c_str(), kDosAttribName, buf, sizeof(buf) - 1), value);
}

} // namespace

FILETIME FileTimeFromTimespec(const struct timespec& ts)
{
    return filetime::FromTimespec(ts);
}

struct timespec TimespecFromFileTime(const FILETIME& ft)
{
    return filetime::ToTimespec(ft);
}

DWORD NotFoundError(const fsys::path& host)
{
    struct stat st;
    fsys::path parent = host.parent_path();
    if (!parent.empty() && ::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return ERROR_FILE_NOT_FOUND;
    return ERROR_PATH_NOT_FOUND;
}

DWORD ErrorFromErrno(int err, const fsys::path& host)
{
    switch (err) {
    case 0:
        return ERROR_SUCCESS;
    case ENOENT:
        return host.empty() ? ERROR_FILE_NOT_FOUND : NotFoundError(host);
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
        return ERROR_ACCESS_DENIED;
    case EEXIST:
        return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY:
        return ERROR_DIR_NOT_EMPTY;
    case ENOSPC:
    case EDQUOT:
        return ERROR_DISK_FULL;
    case EROFS:
        return ERROR_WRITE_PROTECT;
    case ENAMETOOLONG:
        return ERROR_FILENAME_EXCED_RANGE;
    case EXDEV:
        return ERROR_NOT_SAME_DEVICE;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case EBUSY:
        return ERROR_BUSY;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EINVAL:
        return ERROR_INVALID_PARAMETER;
    case ELOOP:
        return ERROR_CANT_RESOLVE_FILENAME;
    case EIO:
        return ERROR_GEN_FAILURE;
    case EBADF:
        return ERROR_INVALID_HANDLE;
    case ENOTSUP:
        return ERROR_NOT_SUPPORTED;
    default:
        return ERROR_GEN_FAILURE;
    }
}

bool FailErrno(int err, const fsys::path& host)
{
    SetLastError(ErrorFromErrno(err, host));
    return false;
}

bool ReadDosAttrib(const fsys::path& host, DWORD& value)
{
    char buf[64];
    return ParseDosAttrib(buf, ::getxattr(host.c_str(), kDosAttribName, buf, sizeof(buf) - 1), value);
}

bool WriteDosAttrib(const fsys::path& host, DWORD value, bool isDirectory)
{
    value &= kXattrAttributes;
    // Nothing stored means "archived" for a file and "nothing" for a folder,
    // so those states leave the file without the extended attribute.
    const DWORD implicitValue = isDirectory ? 0 : FILE_ATTRIBUTE_ARCHIVE;
    if (value == implicitValue) {
        if (::removexattr(host.c_str(), kDosAttribName) != 0 && errno != ENODATA && errno != ENOTSUP) {
            return false;
        }
        return true;
    }
    char buf[32];
    int len = std::snprintf(buf, sizeof(buf), "0x%x", unsigned(value));
    if (::setxattr(host.c_str(), kDosAttribName, buf, size_t(len), 0) != 0) {
        // A file system without extended attributes keeps only what the mode
        // bits can say, as Wine does there.
        return errno == ENOTSUP;
    }
    return true;
}

namespace {

// `dirFd` and `name` as statx() takes them (AT_FDCWD and the whole path, or an
// open folder and a name in it); `dir` is the folder's path, for a kernel
// that cannot read an attribute relative to an open folder.
bool StatEntryIn(int dirFd, const std::string* dir, const char* name, std::string_view leaf, EntryInfo& info,
                 int* err)
{
    struct statx stx;
    if (::statx(dirFd, name, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &stx) != 0) {
        if (err)
            *err = errno;
        return false;
    }
    auto ts = [](const struct statx_timestamp& t) {
        struct timespec r;
        r.tv_sec = t.tv_sec;
        r.tv_nsec = t.tv_nsec;
        return r;
    };
    info = EntryInfo{};
    info.write = FileTimeFromTimespec(ts(stx.stx_mtime));
    info.access = FileTimeFromTimespec(ts(stx.stx_atime));
    if (stx.stx_mask & STATX_BTIME) {
        info.creation = FileTimeFromTimespec(ts(stx.stx_btime));
    } else {
        info.creation = FileTimeToU64(info.write) < FileTimeToU64(FileTimeFromTimespec(ts(stx.stx_ctime)))
                            ? info.write
                            : FileTimeFromTimespec(ts(stx.stx_ctime));
    }
    DWORD attrs = 0;
    if (S_ISLNK(stx.stx_mode)) {
        attrs |= FILE_ATTRIBUTE_REPARSE_POINT;
        struct stat target;
        if (::fstatat(dirFd, name, &target, 0) == 0 && S_ISDIR(target.st_mode))
            attrs |= FILE_ATTRIBUTE_DIRECTORY;
    } else {
        if (S_ISDIR(stx.stx_mode)) {
            attrs |= FILE_ATTRIBUTE_DIRECTORY;
        } else {
            info.size = stx.stx_size;
        }
        if (IsReadOnlyMode(stx.stx_mode))
            attrs |= FILE_ATTRIBUTE_READONLY;
        DWORD stored = 0;
        char buf[64];
        if (dir ? ReadDosAttribAt(dirFd, *dir, name, stored)
                : ParseDosAttrib(buf, ::getxattr(name, kDosAttribName, buf, sizeof(buf) - 1), stored)) {
            attrs |= stored & kXattrAttributes;
        } else if (!S_ISDIR(stx.stx_mode)) {
            attrs |= FILE_ATTRIBUTE_ARCHIVE;
        }
    }
    if (IsDotName(leaf))
        attrs |= FILE_ATTRIBUTE_HIDDEN;
    if (attrs == 0)
        attrs = FILE_ATTRIBUTE_NORMAL;
    info.attributes = attrs;
    return true;
}

} // namespace

bool StatEntry(const fsys::path& host, EntryInfo& info, int* err)
{
    const std::string leaf = host.filename().string();
    return StatEntryIn(AT_FDCWD, nullptr, host.c_str(), leaf, info, err);
}

bool StatEntryAt(int dirFd, const std::string& dir, const char* name, EntryInfo& info, int* err)
{
    return StatEntryIn(dirFd, &dir, name, name, info, err);
}

} // namespace detail

using namespace detail;

DWORD GetFileAttributes(std::wstring_view path)
{
    // Parsed once for both roads: a path that does not parse fails either way.
    WinPath parsed;
    if (!ParseWindowsPath(path, parsed))
        return INVALID_FILE_ATTRIBUTES;
    if (IsNtfsDriveLetter(parsed.drive)) {
        EntryInfo info;
        return volume::detail::StatPath(parsed, info) ? info.attributes : INVALID_FILE_ATTRIBUTES;
    }
    fsys::path host;
    if (!MapParsedPath(parsed, host))
        return INVALID_FILE_ATTRIBUTES;
    EntryInfo info;
    int err = 0;
    if (!StatEntry(host, info, &err)) {
        FailErrno(err, host);
        return INVALID_FILE_ATTRIBUTES;
    }
    return info.attributes;
}

BOOL GetFileAttributesEx(std::wstring_view path, FileAttributeData* data)
{
    if (!data) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    EntryInfo info;
    if (WinPath parsed; ParseWindowsPath(path, parsed) && volume::IsNtfsDrive(parsed.drive)) {
        if (!volume::detail::StatPath(parsed, info))
            return FALSE;
    } else {
        fsys::path host;
        if (!MapPath(path, host))
            return FALSE;
        int err = 0;
        if (!StatEntry(host, info, &err))
            return FailErrno(err, host);
    }
    data->dwFileAttributes = info.attributes;
    data->ftCreationTime = info.creation;
    data->ftLastAccessTime = info.access;
    data->ftLastWriteTime = info.write;
    data->nFileSizeHigh = DWORD(info.size >> 32);
    data->nFileSizeLow = DWORD(info.size & 0xffffffffu);
    return TRUE;
}

namespace {

// The mode bits that carry the read-only attribute.
mode_t ModeWithAttributes(mode_t current, DWORD attributes)
{
    mode_t mode = current & 07777;
    if (attributes & FILE_ATTRIBUTE_READONLY) {
        mode &= mode_t(~(S_IWUSR | S_IWGRP | S_IWOTH));
    } else if (IsReadOnlyMode(current)) {
        mode_t mask = ::umask(022);
        ::umask(mask);
        mode |= mode_t((S_IWUSR | S_IWGRP | S_IWOTH) & ~mask) | S_IWUSR;
    }
    return mode;
}

} // namespace

BOOL SetFileAttributes(std::wstring_view path, DWORD attributes)
{
    fsys::path host;
    if (!MapPath(path, host))
        return FALSE;
    // The entry itself, as GetFileAttributes shows it, and never what a link
    // leads to: a link planted in the machine would otherwise hand a file
    // outside it the mode asked for here. Mode and attributes go through the
    // descriptor of what was opened without following a link.
    const int fd = ::open(host.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return FailErrno(errno, host);
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const int e = errno;
        ::close(fd);
        return FailErrno(e, host);
    }
    if (S_ISLNK(st.st_mode)) {
        ::close(fd);
        // A link keeps no mode and no attributes of its own here: none of
        // them asked is no change, any of them cannot be kept.
        if (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        return TRUE;
    }
    const std::string self = hostfile::DescriptorPath(fd);
    const bool dir = S_ISDIR(st.st_mode);
    const mode_t mode = ModeWithAttributes(st.st_mode, attributes);
    // Folders keep their mode: the read-only attribute of a folder is only a
    // hint to the shell on Windows, and taking write bits away here would make
    // the folder unusable.
    const bool ok = (dir || mode == (st.st_mode & 07777) || ::chmod(self.c_str(), mode) == 0) &&
                    WriteDosAttrib(self, attributes, dir);
    const int e = errno;
    ::close(fd);
    return ok ? TRUE : FailErrno(e, host);
}

BOOL SetFileAttributesOfFile(int fd, DWORD attributes)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return FailErrno(errno);
    if (!S_ISREG(st.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    const mode_t mode = ModeWithAttributes(st.st_mode, attributes);
    if (mode != (st.st_mode & 07777) && ::fchmod(fd, mode) != 0)
        return FailErrno(errno);
    const DWORD value = attributes & kXattrAttributes;
    if (value == FILE_ATTRIBUTE_ARCHIVE) {
        if (::fremovexattr(fd, kDosAttribName) != 0 && errno != ENODATA && errno != ENOTSUP)
            return FailErrno(errno);
        return TRUE;
    }
    char buf[32];
    const int len = std::snprintf(buf, sizeof(buf), "0x%x", unsigned(value));
    if (::fsetxattr(fd, kDosAttribName, buf, size_t(len), 0) != 0 && errno != ENOTSUP)
        return FailErrno(errno);
    return TRUE;
}

BOOL PathFileExists(std::wstring_view path)
{
    if (const std::optional<bool> known = ExistsInScope(path))
        return *known ? TRUE : FALSE;
    DWORD a = GetFileAttributes(path);
    return a != INVALID_FILE_ATTRIBUTES ? TRUE : FALSE;
}

BOOL PathIsDirectory(std::wstring_view path)
{
    DWORD a = GetFileAttributes(path);
    return (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) ? TRUE : FALSE;
}

} // namespace platform::fs
