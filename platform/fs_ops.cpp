// fs_ops.cpp - names in folders: creating and removing folders, deleting,
// copying and moving files, and the operations Windows defers to the next
// restart (PendingFileRenameOperations).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fs_private.h"
#include "platform/hostfile.h"
#include "platform/lasterror.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace fsys = std::filesystem;

namespace platform::fs {
namespace detail {
namespace {

// The list lives in this key under HKEY_LOCAL_MACHINE; both the reader and the writer pass
// KEY_WOW64_64KEY, so 32-bit and 64-bit callers share one value.
constexpr wchar_t kSessionManager[] = L"System\\CurrentControlSet\\Control\\Session Manager";
constexpr wchar_t kPendingValue[] = L"PendingFileRenameOperations";
// Four characters long, which is why StripNtPrefix erases exactly 4 when a name starts with it.
constexpr wchar_t kNtPrefix[] = L"\\??\\";

// Sets the thread's last error and returns false, so callers can fail in one statement; BOOL
// callers get FALSE from the conversion.
bool Fail(DWORD code)
{
    SetLastError(code);
    return false;
}

// Would deleting or renaming this entry clash with an open handle here?
bool DeleteBlocked(const struct stat& st)
{
    // The handle mutex is held for the whole ShareConflicts call, as FindNextFile and FindClose
    // hold it while they use the handle table. The entry is identified by device and inode from
    // the caller's stat.
    std::lock_guard lock(HandleMutex());
    return ShareConflicts(st.st_dev, st.st_ino, kAccessDelete,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
}

// Same check as DeleteBlocked, asking for write access instead of delete.
bool WriteBlocked(const struct stat& st)
{
    std::lock_guard lock(HandleMutex());
    return ShareConflicts(st.st_dev, st.st_ino, kAccessWrite,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
}

// Same check again, asking for read access; CopyFile uses it on the source.
bool ReadBlocked(const struct stat& st)
{
    std::lock_guard lock(HandleMutex());
    return ShareConflicts(st.st_dev, st.st_ino, kAccessRead,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
}

// Copies content, DOS attributes and last-write time of a regular file.
bool CopyHostFile(const fsys::path& from, const fsys::path& to, const struct stat& fromStat)
{
    int in = hostfile::OpenRegularForReading(from);
    if (in < 0)
        return FailErrno(errno, from);
    int out = hostfile::OpenRegularFile(to, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (out < 0) {
        int e = errno;
        ::close(in);
        return FailErrno(e, to);
    }
    // A 64 KiB stack buffer; each read fills at most this much, and the inner loop writes it all
    // out.
    char buf[65536];
    bool ok = true;
    int err = 0;
    for (;;) {
        ssize_t n = ::read(in, buf, sizeof(buf));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            err = errno;
            break;
        }
        if (n == 0)
            break;
        // write may take fewer bytes than asked, so this loops until the whole chunk is out; EINTR
        // retries the same offset.
        for (ssize_t off = 0; off < n;) {
            ssize_t w = ::write(out, buf + off, size_t(n - off));
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                ok = false;
                err = errno;
                // This break leaves only the write loop, which is why the outer loop tests ok
                // again.
                break;
            }
            off += w;
        }
        if (!ok)
            break;
    }
    if (ok) {
        // futimens takes access then modification: access becomes now, while the last-write time
        // is copied from the source.
        struct timespec times[2];
        times[0].tv_sec = 0;
        times[0].tv_nsec = UTIME_NOW;
        times[1] = fromStat.st_mtim;
        ::futimens(out, times);
        // The mask clears every write bit and keeps read, execute and the special bits, e.g. 0644
        // & 07555 = 0444.
        if (IsReadOnlyMode(fromStat.st_mode))
            ::fchmod(out, fromStat.st_mode & 07555);
    }
    // A close error counts only when nothing failed before, so err keeps the first failure.
    if (::close(out) != 0 && ok) {
        ok = false;
        err = errno;
    }
    ::close(in);
    if (!ok) {
        // A half-written copy is no copy: remove it, as Windows does.
        ::unlink(to.c_str());
        return FailErrno(err, to);
    }
    // Starts from ARCHIVE and ORs it in again on the write, so the copy carries the archive bit
    // whatever the source had stored.
    DWORD stored = FILE_ATTRIBUTE_ARCHIVE;
    ReadDosAttrib(from, stored);
    WriteDosAttrib(to, stored | FILE_ATTRIBUTE_ARCHIVE, false);
    return true;
}

std::wstring StripNtPrefix(std::wstring s)
{
    // rfind from position 0 is a starts-with test: a prefix elsewhere in the name is left alone.
    if (s.rfind(kNtPrefix, 0) == 0)
        s.erase(0, 4);
    return s;
}

// The raw list as Windows keeps it: source, target, source, target, ...
// where an empty target means "delete".
LONG ReadPendingRaw(std::vector<std::wstring>& items)
{
    items.clear();
    reg::HKEY key = nullptr;
    // A missing key comes back as the registry error; callers treat ERROR_FILE_NOT_FOUND as an
    // empty list.
    LONG r = reg::OpenKey(reg::HKEY_LOCAL_MACHINE, kSessionManager, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key);
    if (r != ERROR_SUCCESS)
        return r;
    DWORD type = 0;
    std::vector<std::uint8_t> data;
    r = reg::QueryValue(key, kPendingValue, &type, &data);
    reg::CloseKey(key);
    if (r != ERROR_SUCCESS)
        return r;
    // The value is a REG_MULTI_SZ; splitting at each NUL turns "a\0b\0\0" into "a", "b", "", since
    // the final NUL ends the scan.
    std::wstring all = text::FromUtf16LE(data.data(), data.size());
    std::size_t start = 0;
    while (start < all.size()) {
        std::size_t end = all.find(L'\0', start);
        if (end == std::wstring::npos)
            end = all.size();
        items.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    // The list ends at the first empty source name.
    std::vector<std::wstring> pairs;
    // Only source slots are tested for emptiness, so an empty target stays as a delete. With the
    // example above the pairs are (a, b), and the trailing "" stops the loop. A source left
    // without a target is given an empty one.
    for (std::size_t i = 0; i < items.size() && !items[i].empty(); i += 2) {
        pairs.push_back(items[i]);
        pairs.push_back(i + 1 < items.size() ? items[i + 1] : std::wstring());
    }
    items = std::move(pairs);
    return ERROR_SUCCESS;
}

LONG WritePendingRaw(const std::vector<std::wstring>& items)
{
    reg::HKEY key = nullptr;
    // CreateKey rather than OpenKey, so the first pending operation can be written even when the
    // key is missing.
    LONG r = reg::CreateKey(reg::HKEY_LOCAL_MACHINE, kSessionManager,
                            KEY_SET_VALUE | KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key);
    if (r != ERROR_SUCCESS)
        return r;
    // An empty list removes the value instead of writing an empty one; a value already absent
    // counts as success.
    if (items.empty()) {
        r = reg::DeleteValue(key, kPendingValue);
        if (r == ERROR_FILE_NOT_FOUND)
            r = ERROR_SUCCESS;
    } else {
        std::wstring all;
        for (const std::wstring& s : items) {
            all += s;
            all += L'\0';
        }
        // The extra NUL ends the multi-string, so {"a", ""} is stored as "a\0\0\0".
        all += L'\0';
        std::vector<std::uint8_t> bytes = text::ToUtf16LE(all);
        r = reg::SetValue(key, kPendingValue, REG_MULTI_SZ, bytes);
    }
    reg::CloseKey(key);
    return r;
}

// Turns redirection off for this thread while the restart's work runs: the
// boot-time session manager is a 64-bit program.
struct NoRedirection {
    void* old = nullptr;
    // Saves the thread's previous setting in old so the destructor restores it even on an early
    // return.
    NoRedirection() { Wow64DisableWow64FsRedirection(&old); }
    ~NoRedirection() { Wow64RevertWow64FsRedirection(old); }
};

} // namespace

bool AddPendingOperation(const std::wstring& source, const std::wstring& target, bool replace)
{
    std::vector<std::wstring> items;
    LONG r = ReadPendingRaw(items);
    // ERROR_FILE_NOT_FOUND means no list yet; items is then empty and a new one is started.
    if (r != ERROR_SUCCESS && r != ERROR_FILE_NOT_FOUND)
        return Fail(DWORD(r));
    std::wstring from = kNtPrefix + source;
    // A "!" before the prefix marks replace-existing; PendingFileOperations strips it first, then
    // the prefix. An empty target means delete and carries neither.
    std::wstring to =
        target.empty() ? std::wstring() : (replace ? L"!" : L"") + std::wstring(kNtPrefix) + target;
    // A clean that fails again asks again for what is already waiting: the
    // restart does it once, and the list does not grow with every try.
    for (std::size_t i = 0; i + 1 < items.size(); i += 2)
        if (text::EqualsNoCase(items[i], from) && text::EqualsNoCase(items[i + 1], to))
            return true;
    // A new request always goes at the end, keeping the order in which the restart carries them
    // out.
    items.push_back(std::move(from));
    items.push_back(std::move(to));
    r = WritePendingRaw(items);
    if (r != ERROR_SUCCESS)
        return Fail(DWORD(r));
    return true;
}

} // namespace detail

using namespace detail;

BOOL CreateFolderTree(std::wstring_view path, bool throughLinks)
{
    std::wstring full(path);
    // Keeps at least three characters, so "C:\" keeps its backslash while "C:\a\" loses its own.
    while (full.size() > 3 && (full.back() == L'\\' || full.back() == L'/'))
        full.pop_back();
    // Levels start after "X:\" or after the share of "\\server\share".
    std::size_t pos = 0;
    // For "\\srv\share\a" the first find gives the backslash after "srv", the second the one after
    // "share", and levels start there; a path that stops at the share has no levels.
    if (full.starts_with(L"\\\\")) {
        pos = full.find(L'\\', 2);
        pos = pos == std::wstring::npos ? full.size() : full.find(L'\\', pos + 1);
        if (pos == std::wstring::npos)
            pos = full.size();
    } else if (full.size() >= 2 && full[1] == L':') {
        // After "C:" the first level found is "C:\x"; a path with neither form starts at 0.
        pos = 2;
    }
    while (pos < full.size()) {
        // For "C:\a\b" starting at 2 this yields levels "C:\a", then "C:\a\b".
        std::size_t next = full.find_first_of(L"\\/", pos + 1);
        if (next == std::wstring::npos)
            next = full.size();
        const std::wstring level = full.substr(0, next);
        pos = next;
        // Doubled separators, as in "C:\a\\b", produce a level ending in a separator; it is
        // skipped, as its folder was already handled.
        if (level.empty() || level.back() == L'\\' || level.back() == L'/')
            continue;
        const DWORD attributes = GetFileAttributes(level);
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            // ERROR_ALREADY_EXISTS is tolerated because the folder may have appeared after the
            // attribute check.
            if (!CreateDirectory(level) && GetLastError() != ERROR_ALREADY_EXISTS)
                return FALSE;
        } else if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
                   (!throughLinks && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))) {
            // A file in the way gives PATH_NOT_FOUND; a folder refused only for being a reparse
            // point gives ACCESS_DENIED.
            SetLastError(attributes & FILE_ATTRIBUTE_DIRECTORY ? ERROR_ACCESS_DENIED : ERROR_PATH_NOT_FOUND);
            return FALSE;
        }
    }
    // The last level is checked once more, since the loop skips it when the path ends in
    // separators past the first three characters.
    if (!PathIsDirectory(full)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    return TRUE;
}

BOOL CreateOwnFolder(std::wstring_view base, std::wstring_view folder)
{
    if (!CreateFolderTree(base))
        return FALSE;
    fsys::path hostBase, host;
    if (!MapPath(base, hostBase) || !MapPath(folder, host))
        return FALSE;
    // The levels below the base as the machine matches their names (case
    // aside): those that stand as they stand, the rest as written.
    const auto plain = [](fsys::path p) {
        // lexically_normal of "x/y/" keeps a trailing empty filename; taking parent_path turns it
        // into "x/y" so the two paths compare level by level.
        p = p.lexically_normal();
        return p.has_filename() ? p : p.parent_path();
    };
    const fsys::path below = plain(host).lexically_relative(plain(hostBase));
    // An empty result means the folder is the base itself, and a leading ".." means it lies
    // outside the base; both are refused.
    if (below.empty() || *below.begin() == "..")
        return Fail(ERROR_BAD_PATHNAME);
    const int fd = hostfile::MakeFolderBelow(hostBase, below);
    if (fd < 0)
        return errno == ELOOP ? Fail(ERROR_STOPPED_ON_SYMLINK) : FailErrno(errno, host);
    ::close(fd);
    return TRUE;
}

BOOL CreateDirectory(std::wstring_view path)
{
    fsys::path host;
    WinPath parsed;
    if (!MapPath(path, host, &parsed))
        return FALSE;
    // No path parts means a drive root, which always exists.
    if (parsed.parts.empty())
        return Fail(ERROR_ALREADY_EXISTS);
    if (::mkdir(host.c_str(), 0777) != 0) {
        // On the host these mean a missing or non-folder parent, which Windows reports as a
        // missing path.
        if (errno == ENOENT || errno == ENOTDIR)
            return Fail(ERROR_PATH_NOT_FOUND);
        return FailErrno(errno, host);
    }
    return TRUE;
}

BOOL RemoveDirectory(std::wstring_view path)
{
    fsys::path host;
    WinPath parsed;
    if (!MapPath(path, host, &parsed))
        return FALSE;
    // A drive root cannot be removed.
    if (parsed.parts.empty())
        return Fail(ERROR_ACCESS_DENIED);
    struct stat st;
    // lstat, so a symbolic link is seen as itself and not as its target.
    if (::lstat(host.c_str(), &st) != 0)
        return FailErrno(errno, host);
    if (S_ISLNK(st.st_mode)) {
        // A link to a folder is a reparse point: removing it removes the link.
        struct stat target;
        // A link whose target is missing or is not a folder is no folder to remove.
        if (::stat(host.c_str(), &target) != 0 || !S_ISDIR(target.st_mode))
            return Fail(ERROR_DIRECTORY);
        if (::unlink(host.c_str()) != 0)
            return FailErrno(errno, host);
        return TRUE;
    }
    if (!S_ISDIR(st.st_mode))
        return Fail(ERROR_DIRECTORY);
    if (DeleteBlocked(st))
        return Fail(ERROR_SHARING_VIOLATION);
    if (::rmdir(host.c_str()) != 0) {
        // POSIX allows either errno for a folder that still has entries.
        if (errno == ENOTEMPTY || errno == EEXIST)
            return Fail(ERROR_DIR_NOT_EMPTY);
        return FailErrno(errno, host);
    }
    return TRUE;
}

BOOL DeleteFile(std::wstring_view path)
{
    fsys::path host;
    if (!MapPath(path, host))
        return FALSE;
    struct stat st;
    if (::lstat(host.c_str(), &st) != 0)
        return FailErrno(errno, host);
    if (S_ISDIR(st.st_mode))
        return Fail(ERROR_ACCESS_DENIED);
    if (S_ISLNK(st.st_mode)) {
        struct stat target;
        // A link to a folder is refused as a folder would be; a dangling link fails stat and is
        // deleted.
        if (::stat(host.c_str(), &target) == 0 && S_ISDIR(target.st_mode))
            return Fail(ERROR_ACCESS_DENIED);
    } else if (IsReadOnlyMode(st.st_mode)) {
        return Fail(ERROR_ACCESS_DENIED);
    }
    if (DeleteBlocked(st))
        return Fail(ERROR_SHARING_VIOLATION);
    if (::unlink(host.c_str()) != 0)
        return FailErrno(errno, host);
    return TRUE;
}

BOOL DeleteFileAt(int folder, const std::string& name)
{
    // The name must be one entry directly inside folder, so unlinkat cannot reach another folder.
    if (folder < 0 || name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return Fail(ERROR_INVALID_PARAMETER);
    struct stat st;
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return FailErrno(errno);
    if (S_ISDIR(st.st_mode))
        return Fail(ERROR_ACCESS_DENIED);
    if (!S_ISLNK(st.st_mode) && IsReadOnlyMode(st.st_mode))
        return Fail(ERROR_ACCESS_DENIED);
    if (DeleteBlocked(st))
        return Fail(ERROR_SHARING_VIOLATION);
    if (::unlinkat(folder, name.c_str(), 0) != 0)
        return FailErrno(errno);
    return TRUE;
}

BOOL CopyFile(std::wstring_view existing, std::wstring_view newName, BOOL failIfExists)
{
    fsys::path from, to;
    if (!MapPath(existing, from) || !MapPath(newName, to))
        return FALSE;
    struct stat fs;
    // stat follows links: copying a link copies its target's content.
    if (::stat(from.c_str(), &fs) != 0)
        return FailErrno(errno, from);
    if (S_ISDIR(fs.st_mode))
        return Fail(ERROR_ACCESS_DENIED);
    if (ReadBlocked(fs))
        return Fail(ERROR_SHARING_VIOLATION);
    struct stat ts;
    if (::stat(to.c_str(), &ts) == 0) {
        // One entry under two names: CopyHostFile opens the target with O_TRUNC and would empty
        // the source before reading it.
        if (ts.st_dev == fs.st_dev && ts.st_ino == fs.st_ino)
            return Fail(ERROR_SHARING_VIOLATION);
        if (failIfExists)
            return Fail(ERROR_FILE_EXISTS);
        if (S_ISDIR(ts.st_mode) || IsReadOnlyMode(ts.st_mode))
            return Fail(ERROR_ACCESS_DENIED);
        if (WriteBlocked(ts))
            return Fail(ERROR_SHARING_VIOLATION);
    }
    return CopyHostFile(from, to, fs) ? TRUE : FALSE;
}

BOOL MoveFileEx(std::wstring_view existing, const wchar_t* newName, DWORD flags)
{
    if (flags & MOVEFILE_DELAY_UNTIL_REBOOT) {
        // A delayed move cannot fall back to copying, so this combination is refused.
        if (flags & MOVEFILE_COPY_ALLOWED)
            return Fail(ERROR_INVALID_PARAMETER);
        std::wstring source = FullPath(existing);
        if (source.empty())
            return FALSE;
        std::wstring target;
        // A null or empty newName queues a delete for the restart.
        if (newName && *newName) {
            target = FullPath(newName);
            if (target.empty())
                return FALSE;
        }
        return AddPendingOperation(source, target, (flags & MOVEFILE_REPLACE_EXISTING) != 0) ? TRUE : FALSE;
    }
    if (!newName)
        return Fail(ERROR_INVALID_PARAMETER);
    fsys::path from, to;
    WinPath toParsed;
    if (!MapPath(existing, from) || !MapPath(newName, to, &toParsed))
        return FALSE;
    struct stat fs;
    if (::lstat(from.c_str(), &fs) != 0)
        return FailErrno(errno, from);
    if (DeleteBlocked(fs))
        return Fail(ERROR_SHARING_VIOLATION);
    struct stat ts;
    if (::lstat(to.c_str(), &ts) == 0) {
        // Same device and inode: the names differ only in spelling, such as case, on a host that
        // sees them as one entry.
        if (ts.st_dev == fs.st_dev && ts.st_ino == fs.st_ino) {
            // The same entry under another spelling: a change of case only.
            if (toParsed.parts.empty())
                return Fail(ERROR_ACCESS_DENIED);
            // Renames to the last part as written, so the new spelling reaches the host.
            fsys::path respelled = to.parent_path() / NameToHost(toParsed.parts.back());
            if (respelled == from)
                return TRUE;
            if (::rename(from.c_str(), respelled.c_str()) != 0)
                return FailErrno(errno, from);
            return TRUE;
        }
        if (!(flags & MOVEFILE_REPLACE_EXISTING))
            return Fail(ERROR_ALREADY_EXISTS);
        // Only a file can replace a file; folders on either side and read-only targets are
        // refused.
        if (S_ISDIR(ts.st_mode) || S_ISDIR(fs.st_mode) || IsReadOnlyMode(ts.st_mode))
            return Fail(ERROR_ACCESS_DENIED);
        if (DeleteBlocked(ts))
            return Fail(ERROR_SHARING_VIOLATION);
    }
    if (::rename(from.c_str(), to.c_str()) == 0)
        return TRUE;
    // EXDEV means the two paths are on different host file systems, where rename cannot work.
    if (errno != EXDEV)
        return FailErrno(errno, to);
    if (S_ISDIR(fs.st_mode) || !(flags & MOVEFILE_COPY_ALLOWED))
        return Fail(ERROR_NOT_SAME_DEVICE);
    struct stat followed;
    // The earlier lstat described a link itself; the copy needs the followed file's mode and
    // times.
    if (::stat(from.c_str(), &followed) != 0)
        return FailErrno(errno, from);
    if (!CopyHostFile(from, to, followed))
        return FALSE;
    // The source is removed only after a complete copy, so a failure leaves the original in place.
    if (::unlink(from.c_str()) != 0)
        return FailErrno(errno, from);
    return TRUE;
}

BOOL MoveFile(std::wstring_view existing, std::wstring_view newName)
{
    std::wstring target(newName);
    // The view is copied into a string to give MoveFileEx a NUL-terminated pointer; MoveFile also
    // allows copying across file systems.
    return MoveFileEx(existing, target.c_str(), MOVEFILE_COPY_ALLOWED);
}

std::vector<PendingFileOperation> PendingFileOperations()
{
    std::vector<std::wstring> items;
    std::vector<PendingFileOperation> ops;
    // A missing or unreadable list gives no operations.
    if (ReadPendingRaw(items) != ERROR_SUCCESS)
        return ops;
    for (std::size_t i = 0; i + 1 < items.size(); i += 2) {
        PendingFileOperation op;
        op.source = StripNtPrefix(items[i]);
        std::wstring t = items[i + 1];
        if (!t.empty() && t[0] == L'!') {
            op.replaceExisting = true;
            t.erase(0, 1);
        }
        op.target = StripNtPrefix(t);
        ops.push_back(std::move(op));
    }
    return ops;
}

int RunPendingFileOperations(std::vector<PendingFileFailure>* notDone)
{
    std::vector<std::wstring> items;
    LONG r = ReadPendingRaw(items);
    // No list means nothing to do: 0 done, not an error.
    if (r == ERROR_FILE_NOT_FOUND)
        return 0;
    if (r != ERROR_SUCCESS) {
        SetLastError(DWORD(r));
        return -1;
    }
    // Held for the whole loop, so each mapping sees the 64-bit layout.
    NoRedirection scope;
    int done = 0;
    const auto failed = [notDone](const PendingFileOperation& op, DWORD error) {
        if (notDone != nullptr)
            notDone->push_back(PendingFileFailure{op, error});
    };
    // Reads the list again, this time parsed into operations.
    for (const PendingFileOperation& op : PendingFileOperations()) {
        fsys::path from;
        if (!MapPath(op.source, from)) {
            failed(op, GetLastError());
            continue;
        }
        struct stat st;
        // A missing source is neither counted nor reported.
        if (::lstat(from.c_str(), &st) != 0) {
            // Gone already: nothing of it is left to do.
            if (errno != ENOENT && errno != ENOTDIR)
                failed(op, ErrorFromErrno(errno, from));
            continue;
        }
        if (op.target.empty()) {
            int rc = S_ISDIR(st.st_mode) ? ::rmdir(from.c_str()) : ::unlink(from.c_str());
            if (rc == 0)
                ++done;
            else
                failed(op, ErrorFromErrno(errno, from));
            continue;
        }
        fsys::path to;
        if (!MapPath(op.target, to)) {
            failed(op, GetLastError());
            continue;
        }
        struct stat ts;
        // A different entry already at the target blocks the move unless replace was asked; a
        // folder there is never replaced. The same entry under another name falls through to
        // rename.
        if (::lstat(to.c_str(), &ts) == 0 && !(ts.st_dev == st.st_dev && ts.st_ino == st.st_ino)) {
            if (!op.replaceExisting || S_ISDIR(ts.st_mode)) {
                failed(op, S_ISDIR(ts.st_mode) ? ERROR_ACCESS_DENIED : ERROR_ALREADY_EXISTS);
                continue;
            }
        }
        if (::rename(from.c_str(), to.c_str()) == 0) {
            ++done;
            continue;
        }
        int error = errno;
        // Across file systems only regular files are copied and then deleted; anything else fails
        // with the EXDEV error.
        if (error == EXDEV && S_ISREG(st.st_mode)) {
            if (CopyHostFile(from, to, st)) {
                if (::unlink(from.c_str()) == 0) {
                    ++done;
                    continue;
                }
                error = errno;
            } else {
                // CopyHostFile has already set the last error and removed any partial copy.
                failed(op, GetLastError());
                continue;
            }
        }
        failed(op, ErrorFromErrno(error, from));
    }
    // A restart consumes the list whatever became of each entry.
    r = WritePendingRaw({});
    if (r != ERROR_SUCCESS) {
        SetLastError(DWORD(r));
        return -1;
    }
    return done;
}

} // namespace platform::fs
