/*
 * Moves regular files into the user's trash folder or into another folder, returning one result
 * with a Windows error code for each input, in input order. Each file is first resolved to a host
 * path and checked with lstat to be a regular file, not a link. Existing names are never
 * overwritten: a taken name makes the loop try "name (2).ext", "name (3).ext" and so on. For the
 * trash, a .trashinfo record is claimed exclusively before the file moves under the same name, and
 * the record is removed again if the move fails.
 */
#include "platform/shellfileop.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/fs.h"
#include "platform/hostfile.h"
#include "platform/text.h"

namespace platform::shell {
namespace {

namespace stdfs = std::filesystem;

// Maps errno to a Win32 error; any errno not listed becomes ERROR_GEN_FAILURE.
DWORD ErrnoToWin32(int e)
{
    switch (e) {
    case ENOENT:
    case ENOTDIR:
        return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case ELOOP:
        return ERROR_ACCESS_DENIED;
    case EEXIST:
        return ERROR_ALREADY_EXISTS;
    case ENOSPC:
        return ERROR_DISK_FULL;
    case EBUSY:
        return ERROR_SHARING_VIOLATION;
    default:
        return ERROR_GEN_FAILURE;
    }
}

// The host path of a walked file, a regular file (not a link): the host
// path the walk found, else where its Windows path leads.
DWORD RegularFile(const WalkedFile& file, stdfs::path& host)
{
    // A non-empty host path is used only when it is absolute; a relative one counts as not found.
    // An empty host path is resolved from the Windows path.
    const auto resolved = file.host.empty()                      ? platform::fs::HostPath(file.path)
                          : stdfs::path(file.host).is_absolute() ? std::optional<stdfs::path>(file.host)
                                                                 : std::nullopt;
    if (!resolved)
        return ERROR_FILE_NOT_FOUND;
    struct stat st;
    if (::lstat(resolved->c_str(), &st) != 0)
        return ErrnoToWin32(errno);
    // Anything other than a regular file, including a symlink or a folder, is refused with
    // ACCESS_DENIED.
    if (!S_ISREG(st.st_mode))
        return ERROR_ACCESS_DENIED;
    host = *resolved;
    return ERROR_SUCCESS;
}

// Percent-encodes a host path for a .trashinfo "Path=" line.
std::string EncodeTrashPath(const std::string& path)
{
    // Letters, digits, '/', '-', '_', '.' and '~' are kept; every other byte becomes %XX in
    // upper-case hex. For example, a space becomes %20.
    static const char* kHex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            out.push_back(char(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

bool WriteAll(int fd, const std::string& bytes)
{
    std::size_t done = 0;
    // Keeps writing after short writes; a failed write or one that writes nothing ends the loop
    // with false.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            return false;
        done += std::size_t(n);
    }
    return true;
}

// Renames without replacing anything; across file systems the bytes are
// copied to a new file made exclusively and the source removed after.
int MoveNoReplace(const stdfs::path& from, const stdfs::path& to)
{
    // With RENAME_NOREPLACE the rename fails with EEXIST when the target already exists.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno == EINVAL) {
        // A file system without the no-replace rename: a hard link fails just
        // the same when the name is taken.
        if (::link(from.c_str(), to.c_str()) == 0)
            return ::unlink(from.c_str()) == 0 ? 0 : errno;
    }
    // When link fails, its errno is the one checked here, so EEXIST from a taken name reaches the
    // caller unchanged.
    if (errno != EXDEV)
        return errno;
    // Copy across file systems: the source is opened without following links, and the target with
    // O_EXCL, so an existing name still yields EEXIST.
    const int in = hostfile::OpenRegularForReading(from, O_NOFOLLOW);
    if (in < 0)
        return errno;
    struct stat st;
    ::fstat(in, &st);
    const int out =
        ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 0777);
    if (out < 0) {
        const int e = errno;
        ::close(in);
        return e;
    }
    char buffer[1 << 16];
    int error = 0;
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        // errno may be 0 when WriteAll stopped on a zero-byte write, so EIO is reported then.
        if (n < 0 || (n > 0 && !WriteAll(out, std::string(buffer, std::size_t(n))))) {
            error = errno ? errno : EIO;
            break;
        }
        if (n == 0)
            break;
    }
    // The copy is flushed to disk before the source is removed, so the bytes are stored before the
    // original goes.
    if (!error && ::fsync(out) != 0)
        error = errno;
    ::close(in);
    if (::close(out) != 0 && !error)
        error = errno;
    // On any error the partial copy is removed and the source stays where it was.
    if (error) {
        ::unlink(to.c_str());
        return error;
    }
    // If removing the source fails, both files remain and that errno is returned.
    return ::unlink(from.c_str()) == 0 ? 0 : errno;
}

std::string NowIso()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[32];
    // Local time to the second, with no zone offset.
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

// "name", "name (2).ext", "name (3).ext"...
std::string Candidate(const std::string& name, int n)
{
    if (n == 1)
        return name;
    const std::size_t dot = name.rfind('.');
    const bool hasExt = dot != std::string::npos && dot != 0;
    const std::string stem = hasExt ? name.substr(0, dot) : name;
    const std::string ext = hasExt ? name.substr(dot) : "";
    return stem + " (" + std::to_string(n) + ")" + ext;
}

// Leaves host empty, so RegularFile resolves each file from its Windows path.
std::vector<WalkedFile> ByWindowsPaths(const std::vector<std::wstring>& paths)
{
    std::vector<WalkedFile> files;
    files.reserve(paths.size());
    for (const std::wstring& path : paths)
        files.push_back({path, {}});
    return files;
}

} // namespace

// Uses XDG_DATA_HOME when it is set and non-empty, else HOME/.local/share. With HOME unset the
// result is "/.local/share/Trash".
std::string TrashFolder()
{
    if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x)
        return std::string(x) + "/Trash";
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.local/share/Trash";
}

std::vector<FileOpResult> RecycleFiles(const std::vector<std::wstring>& paths)
{
    return RecycleWalkedFiles(ByWindowsPaths(paths));
}

std::vector<FileOpResult> MoveFiles(const std::vector<std::wstring>& paths, const std::wstring& folder)
{
    return MoveWalkedFiles(ByWindowsPaths(paths), folder);
}

std::vector<FileOpResult> RecycleWalkedFiles(const std::vector<WalkedFile>& files)
{
    std::vector<FileOpResult> results;
    const stdfs::path trash = TrashFolder();
    std::error_code ec;
    // Errors here are ignored; a missing folder surfaces later when the record's open or the move
    // fails.
    stdfs::create_directories(trash / "files", ec);
    stdfs::create_directories(trash / "info", ec);
    // The trash is the desktop's, which a user may keep elsewhere through a
    // link: its contents go there as every program of the desktop puts them,
    // but a mode is only given to the folder itself, through its descriptor.
    hostfile::SetFolderMode(trash, 0700);
    for (const WalkedFile& file : files) {
        FileOpResult r;
        r.path = file.path;
        stdfs::path host;
        r.error = RegularFile(file, host);
        if (r.error == ERROR_SUCCESS) {
            const std::string name = host.filename().string();
            // The record holds the file's absolute host path, percent-encoded, and the local
            // deletion time.
            const std::string info = "[Trash Info]\nPath=" + EncodeTrashPath(stdfs::absolute(host).string()) +
                                     "\nDeletionDate=" + NowIso() + "\n";
            r.error = ERROR_GEN_FAILURE;
            // The record is claimed first, exclusively, so two files of one
            // name never share it; the file follows under the same name.
            for (int n = 1; n < 10000; ++n) {
                const std::string slot = Candidate(name, n);
                const stdfs::path infoPath = trash / "info" / (slot + ".trashinfo");
                const int fd =
                    ::open(infoPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
                if (fd < 0) {
                    if (errno == EEXIST)
                        continue;
                    r.error = ErrnoToWin32(errno);
                    break;
                }
                const bool written = WriteAll(fd, info) && ::fsync(fd) == 0;
                ::close(fd);
                // A failed write or fsync of the record counts as EIO, which removes the record
                // and ends the attempt.
                const int moved = written ? MoveNoReplace(host, trash / "files" / slot) : EIO;
                // The name is free in info but taken in files: the record is dropped and the next
                // number is tried.
                if (moved == EEXIST) {
                    ::unlink(infoPath.c_str());
                    continue;
                }
                if (moved != 0) {
                    ::unlink(infoPath.c_str());
                    r.error = ErrnoToWin32(moved);
                    break;
                }
                r.error = ERROR_SUCCESS;
                break;
            }
        }
        results.push_back(r);
    }
    return results;
}

std::vector<FileOpResult> MoveWalkedFiles(const std::vector<WalkedFile>& files, const std::wstring& folder)
{
    std::vector<FileOpResult> results;
    // The target is checked once for all files. stat follows links, so a link to a folder is
    // accepted. If the target is not a folder, every file fails with PATH_NOT_FOUND.
    const auto target = platform::fs::HostPath(folder);
    struct stat st;
    const bool folderOk = target && ::stat(target->c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    for (const WalkedFile& file : files) {
        FileOpResult r;
        r.path = file.path;
        stdfs::path host;
        r.error = folderOk ? RegularFile(file, host) : ERROR_PATH_NOT_FOUND;
        if (r.error == ERROR_SUCCESS) {
            const std::string name = host.filename().string();
            r.error = ERROR_GEN_FAILURE;
            for (int n = 1; n < 10000; ++n) {
                const stdfs::path to = *target / Candidate(name, n);
                const int moved = MoveNoReplace(host, to);
                if (moved == EEXIST)
                    continue;
                r.error = moved == 0 ? ERROR_SUCCESS : ErrnoToWin32(moved);
                if (moved == 0)
                    r.newPath = platform::fs::ToWindowsPath(to);
                break;
            }
        }
        results.push_back(r);
    }
    return results;
}

} // namespace platform::shell
