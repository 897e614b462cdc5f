// fs_file.cpp - file handles: CreateFile with Windows share modes and
// creation dispositions, reading, writing, seeking, sizes and times, and the
// table that keeps this module's handles.
//
// Share modes are a Windows notion the host does not have. They are kept in
// a table of open files (by device and inode) for this process, so two
// openings in this program conflict exactly as on Windows. Other processes
// are not seen.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <unordered_set>

#include "platform/fs_private.h"
#include "platform/hostfile.h"
#include "platform/lasterror.h"
#include "platform/volume_private.h"

namespace fsys = std::filesystem;

namespace platform::fs {
namespace detail {
namespace {

std::mutex g_handleMutex;
std::unordered_set<HandleObject*> g_handles;
std::multimap<std::pair<dev_t, ino_t>, const ShareEntry*> g_shares;

struct FileHandle : HandleObject {
    int fd = -1;
    fsys::path host;
    DWORD rawAccess = 0;
    ShareEntry share;
    dev_t dev = 0;
    ino_t ino = 0;
    bool isDirectory = false;
    bool deleteOnClose = false;
};

bool Fail(DWORD code)
{
    SetLastError(code);
    return false;
}

HANDLE FailHandle(DWORD code)
{
    SetLastError(code);
    return INVALID_HANDLE_VALUE;
}

// Reads `count` bytes unless the end comes first.
ssize_t ReadFully(int fd, void* buffer, size_t count)
{
    size_t done = 0;
    while (done < count) {
        ssize_t n = ::read(fd, static_cast<char*>(buffer) + done, count - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0)
            break;
        done += size_t(n);
    }
    return ssize_t(done);
}

} // namespace

std::mutex& HandleMutex()
{
    return g_handleMutex;
}

HANDLE RegisterHandle(std::unique_ptr<HandleObject> object)
{
    std::lock_guard lock(g_handleMutex);
    // Listed first: if the table cannot grow, the object is still owned here.
    g_handles.insert(object.get());
    return static_cast<HANDLE>(object.release());
}

HandleObject* LookupAny(HANDLE handle)
{
    auto* p = static_cast<HandleObject*>(handle);
    return g_handles.count(p) ? p : nullptr;
}

std::unique_ptr<HandleObject> UnregisterHandle(HANDLE handle)
{
    auto* p = static_cast<HandleObject*>(handle);
    if (!g_handles.erase(p))
        return nullptr;
    return std::unique_ptr<HandleObject>(p);
}

DWORD ReduceAccess(DWORD a)
{
    DWORD r = 0;
    if (a & (GENERIC_READ | GENERIC_EXECUTE | GENERIC_ALL | FILE_READ_DATA | FILE_EXECUTE))
        r |= kAccessRead;
    if (a & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA))
        r |= kAccessWrite;
    if (a & (GENERIC_ALL | DELETE))
        r |= kAccessDelete;
    return r;
}

bool ShareConflicts(dev_t dev, ino_t ino, DWORD access, DWORD share)
{
    // As on Windows, openings without read, write or delete access (attributes
    // only) take no part in sharing: they neither conflict nor block.
    if (access == 0)
        return false;
    auto range = g_shares.equal_range({dev, ino});
    for (auto it = range.first; it != range.second; ++it) {
        const ShareEntry& e = *it->second;
        if (e.access == 0)
            continue;
        if ((access & kAccessRead) && !(e.share & FILE_SHARE_READ))
            return true;
        if ((access & kAccessWrite) && !(e.share & FILE_SHARE_WRITE))
            return true;
        if ((access & kAccessDelete) && !(e.share & FILE_SHARE_DELETE))
            return true;
        if ((e.access & kAccessRead) && !(share & FILE_SHARE_READ))
            return true;
        if ((e.access & kAccessWrite) && !(share & FILE_SHARE_WRITE))
            return true;
        if ((e.access & kAccessDelete) && !(share & FILE_SHARE_DELETE))
            return true;
    }
    return false;
}

void AddShare(dev_t dev, ino_t ino, const ShareEntry* entry)
{
    g_shares.emplace(std::make_pair(dev, ino), entry);
}

void RemoveShare(dev_t dev, ino_t ino, const ShareEntry* entry)
{
    auto range = g_shares.equal_range({dev, ino});
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second == entry) {
            g_shares.erase(it);
            return;
        }
    }
}

namespace {

// Puts a new file handle into the handle and share tables (the table lock
// held); false, with neither changed, when memory runs out.
bool ListFileHandle(FileHandle* handle)
{
    try {
        g_handles.insert(handle);
    } catch (const std::bad_alloc&) {
        return false;
    }
    try {
        AddShare(handle->dev, handle->ino, &handle->share);
    } catch (const std::bad_alloc&) {
        g_handles.erase(handle);
        return false;
    }
    return true;
}

void UnlistFileHandle(FileHandle* handle)
{
    RemoveShare(handle->dev, handle->ino, &handle->share);
    g_handles.erase(handle);
}

} // namespace

} // namespace detail

using namespace detail;

HANDLE CreateFile(std::wstring_view path, DWORD desiredAccess, DWORD shareMode, DWORD creationDisposition,
                  DWORD flagsAndAttributes)
{
    if (creationDisposition < CREATE_NEW || creationDisposition > TRUNCATE_EXISTING) {
        return FailHandle(ERROR_INVALID_PARAMETER);
    }
    if (creationDisposition == TRUNCATE_EXISTING && !(ReduceAccess(desiredAccess) & kAccessWrite)) {
        return FailHandle(ERROR_INVALID_PARAMETER);
    }
    bool onVolume = false;
    if (HANDLE h = volume::detail::CreateFile(path, desiredAccess, shareMode, creationDisposition,
                                              flagsAndAttributes, onVolume);
        onVolume)
        return h;
    fsys::path host;
    WinPath parsed;
    if (!MapPath(path, host, &parsed))
        return INVALID_HANDLE_VALUE;

    DWORD access = ReduceAccess(desiredAccess);
    const bool deleteOnClose = (flagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE) != 0;
    if (deleteOnClose)
        access |= kAccessDelete;

    struct stat st;
    const bool exists = ::stat(host.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) {
        FailErrno(errno, host);
        return INVALID_HANDLE_VALUE;
    }
    const bool isDir = exists && S_ISDIR(st.st_mode);
    bool truncate = false;
    bool create = false;
    switch (creationDisposition) {
    case CREATE_NEW:
        if (exists)
            return FailHandle(ERROR_FILE_EXISTS);
        create = true;
        break;
    case CREATE_ALWAYS:
        if (exists)
            truncate = true;
        else
            create = true;
        break;
    case OPEN_EXISTING:
        if (!exists)
            return FailHandle(NotFoundError(host));
        break;
    case OPEN_ALWAYS:
        if (!exists)
            create = true;
        break;
    case TRUNCATE_EXISTING:
        if (!exists)
            return FailHandle(NotFoundError(host));
        truncate = true;
        break;
    }
    if (isDir) {
        // A folder opens only for its own sake (backup semantics), never as data.
        if (!(flagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS) || truncate)
            return FailHandle(ERROR_ACCESS_DENIED);
    }
    // FIFOs, sockets and devices have no place on a Windows drive: a program
    // of the machine can plant one where a path points, and opening it for
    // data would hand its writer a reader or wait on it. Such a thing opens
    // only for its attributes, and never as data.
    // The kernel's views (/proc, /sys...) have no place there either, and a
    // read of one of their "regular" files can wait for ever (/proc/kmsg).
    const bool dataAccess = (access & (kAccessRead | kAccessWrite)) || truncate;
    const bool special =
        exists && !isDir && (!S_ISREG(st.st_mode) || !hostfile::OnStoredFileSystem(host, st.st_dev));
    if (special && dataAccess)
        return FailHandle(ERROR_ACCESS_DENIED);
    if (exists && !isDir && IsReadOnlyMode(st.st_mode) &&
        ((access & (kAccessWrite | kAccessDelete)) || truncate)) {
        // The read-only attribute stops writers on Windows whoever asks (the
        // host would let root through).
        return FailHandle(ERROR_ACCESS_DENIED);
    }
    if (exists && !isDir && creationDisposition == CREATE_ALWAYS) {
        // Overwriting a hidden or system file must ask for those attributes
        // again, or Windows refuses.
        DWORD stored = 0;
        if (ReadDosAttrib(host, stored) &&
            (stored & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM) & ~flagsAndAttributes))
            return FailHandle(ERROR_ACCESS_DENIED);
    }

    int oflags = O_CLOEXEC;
    if (isDir) {
        oflags |= O_RDONLY | O_DIRECTORY;
    } else if ((access & kAccessRead) && (access & kAccessWrite)) {
        oflags |= O_RDWR;
    } else if (access & kAccessWrite) {
        oflags |= O_WRONLY;
    } else {
        oflags |= O_RDONLY;
    }
    if (create)
        oflags |= O_CREAT | O_EXCL;
    // Without O_NONBLOCK opening a FIFO waits for its other end for ever;
    // the flag is cleared again below, so reads and writes block as usual.
    int fd =
        special ? ::open(host.c_str(), O_PATH | O_CLOEXEC) : ::open(host.c_str(), oflags | O_NONBLOCK, 0666);
    if (fd >= 0 && !special)
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (fd < 0 && !create && !(access & (kAccessRead | kAccessWrite)) &&
        (errno == EACCES || errno == EPERM)) {
        // Attribute-only openings need no read right on Windows.
        fd = ::open(host.c_str(), O_PATH | O_CLOEXEC);
    }
    if (fd < 0) {
        if (create && errno == EEXIST)
            return FailHandle(ERROR_FILE_EXISTS);
        FailErrno(errno, host);
        return INVALID_HANDLE_VALUE;
    }
    struct stat fst;
    if (::fstat(fd, &fst) != 0) {
        int e = errno;
        ::close(fd);
        FailErrno(e, host);
        return INVALID_HANDLE_VALUE;
    }
    if (!S_ISDIR(fst.st_mode) && (access & (kAccessRead | kAccessWrite)) &&
        (!S_ISREG(fst.st_mode) || !hostfile::OnStoredFileSystem(fd, fst.st_dev))) {
        // Swapped for a FIFO, a device or a kernel's file after the look above.
        ::close(fd);
        return FailHandle(ERROR_ACCESS_DENIED);
    }

    std::unique_ptr<FileHandle> handle;
    try {
        handle = std::make_unique<FileHandle>();
        handle->host = host;
    } catch (const std::bad_alloc&) {
        ::close(fd);
        if (create)
            ::unlink(host.c_str());
        return FailHandle(ERROR_NOT_ENOUGH_MEMORY);
    }
    handle->fd = fd;
    handle->rawAccess = desiredAccess;
    handle->share.access = access;
    handle->share.share = shareMode & (FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    handle->dev = fst.st_dev;
    handle->ino = fst.st_ino;
    handle->isDirectory = S_ISDIR(fst.st_mode);
    handle->deleteOnClose = deleteOnClose;

    std::lock_guard lock(HandleMutex());
    if (ShareConflicts(fst.st_dev, fst.st_ino, access, handle->share.share)) {
        ::close(fd);
        if (create)
            ::unlink(host.c_str());
        return FailHandle(ERROR_SHARING_VIOLATION);
    }
    // Listed before the file is truncated or given attributes: running out of
    // memory here leaves the file as it was, and no handle half-listed.
    if (!ListFileHandle(handle.get())) {
        ::close(fd);
        if (create)
            ::unlink(host.c_str());
        return FailHandle(ERROR_NOT_ENOUGH_MEMORY);
    }
    if (truncate) {
        int r = (oflags & (O_WRONLY | O_RDWR)) ? ::ftruncate(fd, 0) : ::truncate(host.c_str(), 0);
        if (r != 0) {
            int e = errno;
            UnlistFileHandle(handle.get());
            ::close(fd);
            FailErrno(e, host);
            return INVALID_HANDLE_VALUE;
        }
    }
    if (create || creationDisposition == CREATE_ALWAYS) {
        // New and overwritten files get the attributes asked for, plus archive.
        DWORD attrs =
            (flagsAndAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) | FILE_ATTRIBUTE_ARCHIVE;
        WriteDosAttrib(host, attrs, false);
        if (create && (flagsAndAttributes & FILE_ATTRIBUTE_READONLY)) {
            ::fchmod(fd, fst.st_mode & ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH) & 07777);
        }
    }
    HandleObject* raw = handle.release();
    SetLastError(exists && (creationDisposition == CREATE_ALWAYS || creationDisposition == OPEN_ALWAYS)
                     ? ERROR_ALREADY_EXISTS
                     : ERROR_SUCCESS);
    return static_cast<HANDLE>(raw);
}

namespace {

// Runs `fn` on the file handle under the table lock; ERROR_INVALID_HANDLE
// for anything else.
template <typename Fn> BOOL WithFile(HANDLE h, Fn fn)
{
    std::lock_guard lock(HandleMutex());
    auto* f = LookupHandle<FileHandle>(h);
    if (!f) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return fn(*f) ? TRUE : FALSE;
}

} // namespace

BOOL ReadFile(HANDLE file, void* buffer, DWORD bytesToRead, DWORD* bytesRead)
{
    if (volume::detail::IsVolumeHandle(file))
        return volume::detail::ReadFile(file, buffer, bytesToRead, bytesRead);
    if (bytesRead)
        *bytesRead = 0;
    return WithFile(file, [&](FileHandle& f) {
        if (!(f.share.access & kAccessRead) || f.isDirectory)
            return Fail(ERROR_ACCESS_DENIED);
        if (!buffer && bytesToRead)
            return Fail(ERROR_NOACCESS);
        ssize_t n = ReadFully(f.fd, buffer, bytesToRead);
        if (n < 0)
            return FailErrno(errno);
        if (bytesRead)
            *bytesRead = DWORD(n);
        return true;
    });
}

BOOL WriteFile(HANDLE file, const void* buffer, DWORD bytesToWrite, DWORD* bytesWritten)
{
    if (bytesWritten)
        *bytesWritten = 0;
    return WithFile(file, [&](FileHandle& f) {
        if (!(f.share.access & kAccessWrite) || f.isDirectory)
            return Fail(ERROR_ACCESS_DENIED);
        if (!buffer && bytesToWrite)
            return Fail(ERROR_NOACCESS);
        if (!(f.rawAccess & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA)) &&
            (f.rawAccess & FILE_APPEND_DATA)) {
            ::lseek(f.fd, 0, SEEK_END); // append-only access writes at the end
        }
        DWORD done = 0;
        while (done < bytesToWrite) {
            ssize_t n = ::write(f.fd, static_cast<const char*>(buffer) + done, bytesToWrite - done);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                if (bytesWritten)
                    *bytesWritten = done;
                return FailErrno(errno);
            }
            done += DWORD(n);
        }
        if (bytesWritten)
            *bytesWritten = done;
        return true;
    });
}

BOOL SetFilePointerEx(HANDLE file, std::int64_t distance, std::int64_t* newPosition, DWORD moveMethod)
{
    if (volume::detail::IsVolumeHandle(file))
        return volume::detail::SetFilePointerEx(file, distance, newPosition, moveMethod);
    return WithFile(file, [&](FileHandle& f) {
        std::int64_t base = 0;
        switch (moveMethod) {
        case FILE_BEGIN:
            break;
        case FILE_CURRENT:
            base = ::lseek(f.fd, 0, SEEK_CUR);
            break;
        case FILE_END: {
            struct stat st;
            if (::fstat(f.fd, &st) != 0)
                return FailErrno(errno);
            base = st.st_size;
            break;
        }
        default:
            return Fail(ERROR_INVALID_PARAMETER);
        }
        if (base < 0)
            return FailErrno(errno);
        std::int64_t target = base + distance;
        if (target < 0)
            return Fail(ERROR_NEGATIVE_SEEK);
        if (!f.isDirectory && ::lseek(f.fd, off_t(target), SEEK_SET) < 0)
            return FailErrno(errno);
        if (newPosition)
            *newPosition = target;
        return true;
    });
}

DWORD SetFilePointer(HANDLE file, LONG distanceLow, LONG* distanceHigh, DWORD moveMethod)
{
    std::int64_t distance =
        distanceHigh
            ? std::int64_t((std::uint64_t(std::uint32_t(*distanceHigh)) << 32) | std::uint32_t(distanceLow))
            : std::int64_t(distanceLow);
    std::int64_t pos = 0;
    if (!SetFilePointerEx(file, distance, &pos, moveMethod))
        return INVALID_SET_FILE_POINTER;
    if (!distanceHigh && pos > 0xffffffffll) {
        // Without the high part the position can't be reported; Windows refuses.
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    if (distanceHigh)
        *distanceHigh = LONG(std::uint64_t(pos) >> 32);
    DWORD low = DWORD(std::uint64_t(pos) & 0xffffffffu);
    if (low == INVALID_SET_FILE_POINTER)
        SetLastError(ERROR_SUCCESS);
    return low;
}

BOOL SetEndOfFile(HANDLE file)
{
    return WithFile(file, [&](FileHandle& f) {
        if (!(f.share.access & kAccessWrite) || f.isDirectory)
            return Fail(ERROR_ACCESS_DENIED);
        off_t pos = ::lseek(f.fd, 0, SEEK_CUR);
        if (pos < 0 || ::ftruncate(f.fd, pos) != 0)
            return FailErrno(errno);
        return true;
    });
}

BOOL GetFileSizeEx(HANDLE file, std::int64_t* size)
{
    if (volume::detail::IsVolumeHandle(file))
        return volume::detail::GetFileSizeEx(file, size);
    return WithFile(file, [&](FileHandle& f) {
        if (!size)
            return Fail(ERROR_INVALID_PARAMETER);
        struct stat st;
        if (::fstat(f.fd, &st) != 0)
            return FailErrno(errno);
        *size = S_ISDIR(st.st_mode) ? 0 : std::int64_t(st.st_size);
        return true;
    });
}

DWORD GetFileSize(HANDLE file, DWORD* sizeHigh)
{
    std::int64_t size = 0;
    if (!GetFileSizeEx(file, &size))
        return INVALID_FILE_SIZE;
    if (sizeHigh)
        *sizeHigh = DWORD(std::uint64_t(size) >> 32);
    DWORD low = DWORD(std::uint64_t(size) & 0xffffffffu);
    if (low == INVALID_FILE_SIZE)
        SetLastError(ERROR_SUCCESS);
    return low;
}

BOOL GetFileTime(HANDLE file, FILETIME* creation, FILETIME* lastAccess, FILETIME* lastWrite)
{
    return WithFile(file, [&](FileHandle& f) {
        struct statx stx;
        if (::statx(f.fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &stx) != 0)
            return FailErrno(errno);
        auto ft = [](const struct statx_timestamp& t) {
            struct timespec ts;
            ts.tv_sec = t.tv_sec;
            ts.tv_nsec = t.tv_nsec;
            return FileTimeFromTimespec(ts);
        };
        if (creation) {
            *creation = (stx.stx_mask & STATX_BTIME) ? ft(stx.stx_btime) : ft(stx.stx_mtime);
        }
        if (lastAccess)
            *lastAccess = ft(stx.stx_atime);
        if (lastWrite)
            *lastWrite = ft(stx.stx_mtime);
        return true;
    });
}

BOOL SetFileTime(HANDLE file, const FILETIME* creation, const FILETIME* lastAccess, const FILETIME* lastWrite)
{
    (void)creation; // the host keeps no settable creation time
    return WithFile(file, [&](FileHandle& f) {
        if (!(f.rawAccess & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_ATTRIBUTES)))
            return Fail(ERROR_ACCESS_DENIED);
        auto pick = [](const FILETIME* t) {
            struct timespec ts;
            // Null, zero ("leave") and all ones ("stop updating") change nothing.
            if (!t || FileTimeToU64(*t) == 0 || FileTimeToU64(*t) == ~0ull) {
                ts.tv_sec = 0;
                ts.tv_nsec = UTIME_OMIT;
                return ts;
            }
            return TimespecFromFileTime(*t);
        };
        struct timespec times[2] = {pick(lastAccess), pick(lastWrite)};
        // A handle opened for its attributes only (O_PATH) takes no futimens:
        // its times are set through the descriptor's own name, never through
        // the path, which may lead elsewhere by now.
        if (::futimens(f.fd, times) != 0) {
            if (errno != EBADF ||
                ::utimensat(AT_FDCWD, hostfile::DescriptorPath(f.fd).c_str(), times, 0) != 0)
                return FailErrno(errno);
        }
        return true;
    });
}

BOOL FlushFileBuffers(HANDLE file)
{
    return WithFile(file, [&](FileHandle& f) {
        if (!(f.share.access & kAccessWrite))
            return Fail(ERROR_ACCESS_DENIED);
        if (::fsync(f.fd) != 0)
            return FailErrno(errno);
        return true;
    });
}

BOOL CloseHandle(HANDLE handle)
{
    if (volume::detail::IsVolumeHandle(handle))
        return volume::detail::CloseHandle(handle);
    std::unique_ptr<HandleObject> obj;
    {
        std::lock_guard lock(HandleMutex());
        auto* f = LookupHandle<FileHandle>(handle);
        if (!f) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        RemoveShare(f->dev, f->ino, &f->share);
        if (f->deleteOnClose) {
            struct stat st;
            if (::lstat(f->host.c_str(), &st) == 0 && st.st_dev == f->dev && st.st_ino == f->ino) {
                if (f->isDirectory)
                    ::rmdir(f->host.c_str());
                else
                    ::unlink(f->host.c_str());
            }
        }
        ::close(f->fd);
        obj = UnregisterHandle(handle);
    }
    return TRUE;
}

bool IsFsHandle(HANDLE handle)
{
    std::lock_guard lock(HandleMutex());
    return LookupAny(handle) != nullptr;
}

} // namespace platform::fs
