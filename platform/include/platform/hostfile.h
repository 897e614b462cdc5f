// hostfile.h - whole-file writes on host paths, one way for every writer,
// and the one way to open a file of the machine for reading.
//
// ReplaceFile puts new contents in place so that a reader (or a crash) sees
// either the old file or the whole new one, never a part: a temporary file
// with a unique name of Tavlo's own (CreateTemporaryAt) in the same folder,
// written, given its mode, fsync'ed, renamed over the target, and the folder
// fsync'ed so the new name lasts as well as the data behind it. On failure
// the temporary file is removed, the target is as it was, and errno tells
// why.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform::hostfile {

// Writes `fd` (the new file, open for writing, at offset 0); false (with
// errno set) abandons the replacement.
using Filler = std::function<bool(int fd)>;

// What a replacement does with a symbolic link at the file's name.
enum class Links {
    // The new file takes the name and the link is gone; nothing the link
    // leads to is touched. Tavlo's own files (its lock, logs, journals,
    // settings, restore point index) are written so: a link put where one
    // of them belongs can make no write of Tavlo land elsewhere.
    Replace,
    // The link stays and the file it leads to (through a chain of links
    // too) is replaced, the new file made beside it and renamed there: the
    // machine's registry files, which Wine's server writes through a link
    // the same way. See LinkTarget for what is refused.
    Follow,
};

// The file a write of `file` lands on when it follows links: `file` itself
// when it is no link (a file not made yet included), else the end of its
// chain of links (a relative link read from the folder that holds it). False
// with errno, and `target` the last name reached, when the chain leads to
// nothing (ENOENT, ENOTDIR), loops or passes 40 links (ELOOP), or ends at
// something other than a plain file on a file system that stores files
// (EINVAL: a folder, a FIFO, a device, a file of /proc or /sys). Where the
// target lies (another folder, another file system) is no reason to refuse:
// the link was made by someone who may write there, and Wine writes there.
bool LinkTarget(const std::filesystem::path& file, std::filesystem::path& target);

// One step of a chain of links: where the symbolic link `link` (whose lstat
// gave `size`) leads, its text joined to the link's folder and not
// normalised. False with errno (ELOOP when the link changed while read).
bool NextLink(const std::filesystem::path& link, off_t size, std::filesystem::path& next);

// Replaces `file` with what `fill` writes; the new file gets `mode`.
// `beforeRename` (when given) runs once the new file is complete and synced,
// just before it takes the name.
bool ReplaceFile(const std::filesystem::path& file, mode_t mode, const Filler& fill,
                 const std::function<void()>& beforeRename = {}, Links links = Links::Replace);
// Replaces `file` with `bytes`.
bool ReplaceFile(const std::filesystem::path& file, std::string_view bytes, mode_t mode = 0644,
                 Links links = Links::Replace);
// ReplaceFile of the entry `name` of the open folder `folder`: the new file
// and its rename stay in that folder whatever its path leads to meanwhile.
bool ReplaceFileAt(int folder, const std::string& name, mode_t mode, const Filler& fill);

// Opens the folder `relative` below `base` one component at a time, each
// below the one opened before it and with O_NOFOLLOW | O_DIRECTORY, so no
// link on the way is followed (`base` itself is opened as named). -1 with
// errno (ELOOP for a link on the way, ENOTDIR for a file); an empty
// `relative` opens `base`.
int OpenFolderBelow(const std::filesystem::path& base, const std::filesystem::path& relative);
// OpenFolderBelow that first makes each component of `relative` that is
// missing (mode `mode` less the umask): the way Tavlo makes its own folders,
// so a link planted where one of them belongs makes nothing where it leads
// and is refused (ELOOP) instead. The caller gives the folder its mode by
// fchmod of the descriptor, never by its path.
int MakeFolderBelow(const std::filesystem::path& base, const std::filesystem::path& relative,
                    mode_t mode = 0777);

// A folder's identity, which neither a rename nor a move changes.
struct FolderId {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FolderId&) const = default;
};
// OpenFolderBelow that also gives, in `way`, the identity of `base` and of
// each folder it opened below it, in order: the opened folder's last. It
// costs one entry per level, and is what RemoveEmptiedFolders checks its
// climb against.
int OpenFolderBelow(const std::filesystem::path& base, const std::filesystem::path& relative,
                    std::vector<FolderId>& way);
// After a file of the folder open as `folder` (taken over; reached by
// OpenFolderBelow(base, relative, way)) was deleted: removes that folder when
// it is left empty, then each folder above it that is, stopping at the first
// that cannot be removed (one that holds something) and never removing
// `base`. Done after each deletion, this removes every folder between the
// base and the deleted files that the deletions left empty, and no other. The
// climb goes by each folder's "..", holding two descriptors whatever the
// depth, and without going down from the base again: each parent it reaches
// must be the folder the way down passed at that level, and must still hold
// the folder it left under its name, else it stops: a folder moved elsewhere
// meanwhile stays, and so does every folder above it.
void RemoveEmptiedFolders(int folder, const std::filesystem::path& relative,
                          const std::vector<FolderId>& way);

// A name that leads to the very file open as `fd` (/proc/self/fd/<fd>),
// whatever its own names lead to meanwhile: for the calls that take no
// descriptor opened with O_PATH (chmod, utimensat, setxattr), so a mode, a
// time or an attribute is still set on what was opened and nowhere else.
std::string DescriptorPath(int fd);

// Gives the folder `folder` the mode `mode` through its own descriptor,
// opened without following a link in its place: a link there keeps what it
// leads to as it was. False when it is a link, not a folder, or the mode
// cannot be set.
bool SetFolderMode(const std::filesystem::path& folder, mode_t mode);

// A host folder's stream (opendir), closed however the listing that reads it
// ends: a listing that runs out of memory half-way must not keep the folder
// open.
struct CloseFolder {
    void operator()(DIR* d) const noexcept { ::closedir(d); }
};
using OpenFolder = std::unique_ptr<DIR, CloseFolder>;

// Every temporary file Tavlo makes for a new version of a file bears a mark
// of its own in its name: "<name>" + kTemporaryMark + six letters or digits
// ("system.reg.~tavlo-Ab12Cd"). The files a user keeps beside the machine's
// and Tavlo's files ("system.reg.backup", "user.reg.old123", and a name of
// the form mkstemp gives, "system.reg.Ab12Cd", which cannot be told from a
// user's) never bear it, and no clean-up of Tavlo touches them.
inline constexpr std::string_view kTemporaryMark = ".~tavlo-";

// The name of the file a temporary file named `entry` (a name without its
// folder) was made for; empty when `entry` does not bear the mark.
std::string TemporaryFor(std::string_view entry);

// Makes the new file of a write of the entry `name` of `folder` (or AT_FDCWD
// and a path): a unique marked name beside it, made exclusively with mode
// 0600, open for writing and locked (flock) for as long as the descriptor or
// a duplicate of it is open, which tells RemoveLeftovers its writer is alive.
// The descriptor, and `temp` its name as `name` was given (a path stays a
// path); -1 with errno.
int CreateTemporaryAt(int folder, const std::string& name, std::string& temp);

// Removes the temporary files that writes of `file` left when their process
// was killed mid-write: the plain files beside it that bear Tavlo's mark for
// its name and that no live writer holds. Any other name, a link or a FIFO
// of a marked name (never opened or followed) and a file of a live writer
// stay. The number removed.
std::size_t RemoveLeftovers(const std::filesystem::path& file);

// Writes all of `bytes` to `fd`, going on after short writes and signals.
bool WriteAll(int fd, std::string_view bytes);

// Reads up to `size` bytes at `offset` of `fd` into `buffer`, going on after
// short reads and signals until the size or the end of the file: the number
// read, or -1 with errno.
ssize_t ReadAt(int fd, std::uint64_t offset, void* buffer, std::size_t size);

// Makes a file's folder entry durable (fsync of the folder); errors are not
// reported, as the data itself is already on disk.
void SyncFolder(const std::filesystem::path& folder);

// Whether a file system keeps files as stored data. The kernel's own views
// (proc, sysfs, debugfs, tracefs, cgroup, securityfs, configfs, ...) call
// their entries regular files, yet a read of one can wait for ever
// (/proc/kmsg), never come to an end or act on the computer: nothing the
// machine names is read there. `type` is statfs's f_type.
bool IsStoredFileSystem(unsigned long type);
// The same for the file system of an open descriptor, or of the file a path
// leads to (links followed); false when it cannot be asked. `device` is the
// file's st_dev as the caller's own stat of it gave: a device already found
// to hold a stored file system is not asked again.
bool OnStoredFileSystem(int fd, dev_t device);
bool OnStoredFileSystem(const std::filesystem::path& file, dev_t device);

// Opens `file` for reading when it is a plain file on a file system that
// stores files, without ever waiting for it: a FIFO, socket or device named
// where a file should be, and a file of the kernel's views (/proc, /sys...),
// are refused (errno EINVAL) before they are opened, instead of blocking the
// open or the reads that follow. This is the one gate every reader of a file
// the machine names goes through. `extraFlags` are added to O_RDONLY |
// O_CLOEXEC (O_NOFOLLOW, say). The descriptor (blocking again) or -1 with
// errno set; `status`, when given, receives the open file's status.
int OpenRegularForReading(const std::filesystem::path& file, int extraFlags = 0,
                          struct stat* status = nullptr);
// The same gate for a file already open (fstat and fstatfs of `fd`): false
// with errno EINVAL when it is not a plain file on a stored file system.
bool IsPlainStoredFile(int fd, struct stat* status = nullptr);

// The gate for every file Tavlo writes, appends to, creates or locks in the
// machine and its data folders: `flags` are open(2)'s (O_RDONLY, O_WRONLY or
// O_RDWR with O_CREAT, O_APPEND, O_TRUNC, O_EXCL; O_NOFOLLOW for a file of
// Tavlo's own), `mode` a new file's. Nothing but a plain file on a stored
// file system is opened, cut or waited for: a FIFO, socket, device or folder
// in the file's place, or a file of the kernel's views, gives -1 with errno
// EINVAL and is left as it was (O_TRUNC cuts the file only once it is known
// to be plain). The descriptor (blocking again) or -1 with errno set;
// `status`, when given, receives the open file's status.
int OpenRegularFile(const std::filesystem::path& file, int flags, mode_t mode = 0600,
                    struct stat* status = nullptr);
// The same for the entry `name` of the open folder `folder` (or AT_FDCWD).
int OpenRegularFileAt(int folder, const char* name, int flags, mode_t mode = 0600,
                      struct stat* status = nullptr);
// The gate's look alone, for a file another library opens by its path (a
// database SQLite opens): true when a plain file on a stored file system or
// nothing stands at `file` (links followed), false with errno EINVAL for
// anything else.
bool PlainOrMissing(const std::filesystem::path& file);

// Reads the open file `fd` from where it stands until its end or until
// `most` bytes were handed to `take` (a callable taking const char*,
// std::size_t), whichever comes first, so a file that keeps growing while it
// is read cannot hold the reader. The bytes handed over, or -1 with errno set
// when a read fails.
template <class Take> std::int64_t ReadAtMost(int fd, std::uint64_t most, Take&& take);

// The whole of a regular file of at most `limit` bytes; false (errno set,
// EFBIG for a larger file) for anything else.
bool ReadRegularFile(const std::filesystem::path& file, std::string& bytes,
                     std::size_t limit = std::size_t(1) << 30, int extraFlags = 0);

template <class Take> std::int64_t ReadAtMost(int fd, std::uint64_t most, Take&& take)
{
    char buffer[65536];
    std::uint64_t done = 0;
    while (done < most) {
        const std::size_t want = std::size_t(std::min<std::uint64_t>(sizeof buffer, most - done));
        const ssize_t n = ::read(fd, buffer, want);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        done += std::uint64_t(n);
        take(static_cast<const char*>(buffer), std::size_t(n));
    }
    return std::int64_t(done);
}

} // namespace platform::hostfile
