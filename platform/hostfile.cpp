// hostfile.cpp - whole-file writes on host paths, and reads of regular files.
#include "platform/hostfile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

namespace platform::hostfile {

bool WriteAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        bytes.remove_prefix(std::size_t(n));
    }
    return true;
}

ssize_t ReadAt(int fd, std::uint64_t offset, void* buffer, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, static_cast<char*>(buffer) + done, size - done, off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        done += std::size_t(n);
    }
    return ssize_t(done);
}

bool IsStoredFileSystem(unsigned long type)
{
    // The kernel's pseudo file systems, by their magic numbers (linux/magic.h
    // and the file systems' own sources). Anything else is taken to store
    // files: the disk file systems, tmpfs and ramfs, overlays, network and
    // FUSE file systems (an NTFS volume through ntfs-3g).
    switch (type) {
    case 0x9fa0:     // proc
    case 0x62656572: // sysfs
    case 0x64626720: // debugfs
    case 0x74726163: // tracefs
    case 0x73636673: // securityfs
    case 0x27e0eb:   // cgroup
    case 0x63677270: // cgroup2
    case 0x62656570: // configfs
    case 0x6165676c: // pstore
    case 0xde5e81e4: // efivarfs
    case 0xcafe4a11: // bpf
    case 0x1cd1:     // devpts
    case 0x19800202: // mqueue
    case 0x65735543: // fusectl
    case 0x42494e4d: // binfmt_misc
    case 0xf97cff8c: // selinuxfs
    case 0x43415d53: // smackfs
    case 0x0187:     // autofs
    case 0x6e736673: // nsfs
    case 0x50495045: // pipefs
    case 0x534f434b: // sockfs
    case 0x09041934: // anonymous inodes
    case 0x67596969: // rpc_pipefs
    case 0x6e667364: // nfsd
    case 0x9fa2:     // usbdevfs
    case 0x958458f6: // hugetlbfs
    case 0x5345434d: // secretmem
    case 0xabba1974: // xenfs
    case 0x444d4142: // dma-buf
        return false;
    default:
        return true;
    }
}

namespace {

// Devices already found to hold a stored file system, so a walk that opens
// many files asks once per device. Only real block devices (major number
// other than 0) are kept: the kernel's views and other file systems without
// a device of their own take anonymous numbers, which a later mount of
// another kind can be given again.
std::atomic<dev_t> g_storedDevices[16];

bool KnownStored(dev_t device)
{
    if (major(device) == 0)
        return false;
    for (const std::atomic<dev_t>& known : g_storedDevices)
        if (known.load(std::memory_order_relaxed) == device)
            return true;
    return false;
}

bool Remember(dev_t device, bool stored)
{
    if (!stored || major(device) == 0)
        return stored;
    for (std::atomic<dev_t>& slot : g_storedDevices) {
        dev_t empty = 0;
        if (slot.load(std::memory_order_relaxed) == device ||
            slot.compare_exchange_strong(empty, device, std::memory_order_relaxed))
            break;
    }
    return true;
}

} // namespace

bool OnStoredFileSystem(int fd, dev_t device)
{
    if (KnownStored(device))
        return true;
    struct statfs info {};
    return Remember(device,
                    ::fstatfs(fd, &info) == 0 && IsStoredFileSystem(static_cast<unsigned long>(info.f_type)));
}

bool OnStoredFileSystem(const std::filesystem::path& file, dev_t device)
{
    if (KnownStored(device))
        return true;
    struct statfs info {};
    return Remember(device, ::statfs(file.c_str(), &info) == 0 &&
                                IsStoredFileSystem(static_cast<unsigned long>(info.f_type)));
}

bool IsPlainStoredFile(int fd, struct stat* status)
{
    struct stat own {};
    struct stat& st = status ? *status : own;
    st = {};
    if (::fstat(fd, &st) != 0)
        return false;
    if (!S_ISREG(st.st_mode) || !OnStoredFileSystem(fd, st.st_dev)) {
        errno = EINVAL;
        return false;
    }
    return true;
}

namespace {

// OnStoredFileSystem for the entry `name` of the folder `folder`, asked
// through a path descriptor, which opens nothing and waits for nothing.
bool EntryOnStoredFileSystem(int folder, const char* name, bool follow, dev_t device)
{
    if (KnownStored(device))
        return true;
    const int fd = ::openat(folder, name, O_PATH | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
    if (fd < 0)
        return false;
    const bool stored = OnStoredFileSystem(fd, device);
    ::close(fd);
    return stored;
}

// False (errno EINVAL) when an entry that is not a plain file on a stored
// file system stands at `name`; a link not followed is left to the open.
bool PlainOrMissingAt(int folder, const char* name, bool follow)
{
    struct stat look {};
    if (::fstatat(folder, name, &look, follow ? 0 : AT_SYMLINK_NOFOLLOW) == 0 && !S_ISLNK(look.st_mode) &&
        (!S_ISREG(look.st_mode) || !EntryOnStoredFileSystem(folder, name, follow, look.st_dev))) {
        errno = EINVAL;
        return false;
    }
    return true;
}

} // namespace

bool PlainOrMissing(const std::filesystem::path& file)
{
    return PlainOrMissingAt(AT_FDCWD, file.c_str(), true);
}

int OpenRegularFileAt(int folder, const char* name, int flags, mode_t mode, struct stat* status)
{
    // A look first, so a FIFO, a device or a file of the kernel's views is
    // never opened at all: even a brief open of a FIFO releases a writer
    // waiting at its other end, and some devices and kernel's files act when
    // opened. The look alone could be raced (a file swapped after it), so
    // O_NONBLOCK still makes any FIFO's open return at once and the open
    // file itself is asked again below, before anything is cut.
    if (!PlainOrMissingAt(folder, name, !(flags & O_NOFOLLOW)))
        return -1;
    const int fd = ::openat(folder, name, (flags & ~O_TRUNC) | O_CLOEXEC | O_NONBLOCK, mode);
    if (fd < 0) {
        // A FIFO without a reader, or a socket, swapped in after the look.
        if (errno == ENXIO)
            errno = EINVAL;
        return -1;
    }
    const bool cut = (flags & O_TRUNC) && (flags & O_ACCMODE) != O_RDONLY;
    if (!IsPlainStoredFile(fd, status) || (cut && ::ftruncate(fd, 0) != 0)) {
        const int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    if (cut && status != nullptr)
        status->st_size = 0;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

int OpenRegularFile(const std::filesystem::path& file, int flags, mode_t mode, struct stat* status)
{
    return OpenRegularFileAt(AT_FDCWD, file.c_str(), flags, mode, status);
}

int OpenRegularForReading(const std::filesystem::path& file, int extraFlags, struct stat* status)
{
    return OpenRegularFileAt(AT_FDCWD, file.c_str(), O_RDONLY | extraFlags, 0, status);
}

bool ReadRegularFile(const std::filesystem::path& file, std::string& bytes, std::size_t limit, int extraFlags)
{
    bytes.clear();
    struct stat st {};
    const int fd = OpenRegularForReading(file, extraFlags, &st);
    if (fd < 0)
        return false;
    if (std::size_t(st.st_size) > limit) {
        ::close(fd);
        errno = EFBIG;
        return false;
    }
    bytes.reserve(std::size_t(st.st_size));
    // One byte past the limit tells a file that is too large (or grew so).
    const std::uint64_t most = limit == std::size_t(-1) ? limit : std::uint64_t(limit) + 1;
    const std::int64_t got =
        ReadAtMost(fd, most, [&](const char* data, std::size_t n) { bytes.append(data, n); });
    const int e = got < 0 ? errno : EFBIG;
    ::close(fd);
    if (got < 0 || std::uint64_t(got) > limit) {
        bytes.clear();
        errno = e;
        return false;
    }
    return true;
}

void SyncFolder(const std::filesystem::path& folder)
{
    const int dfd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

namespace {

constexpr std::size_t kUniqueChars = 6;

} // namespace

std::string TemporaryFor(std::string_view entry)
{
    const std::size_t tail = kTemporaryMark.size() + kUniqueChars;
    if (entry.size() <= tail || entry.substr(entry.size() - tail, kTemporaryMark.size()) != kTemporaryMark)
        return {};
    for (const char c : entry.substr(entry.size() - kUniqueChars))
        if (std::isalnum(static_cast<unsigned char>(c)) == 0)
            return {};
    return std::string(entry.substr(0, entry.size() - tail));
}

int CreateTemporaryAt(int folder, const std::string& name, std::string& temp)
{
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static std::atomic<std::uint64_t> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::uint64_t random = 0;
        if (::getrandom(&random, sizeof random, 0) != sizeof random)
            random = std::uint64_t(::getpid()) * 0x9E3779B97F4A7C15ull;
        random ^= counter++ * 0xD1B54A32D192ED03ull;
        temp = name;
        temp += kTemporaryMark;
        for (std::size_t i = 0; i < kUniqueChars; ++i, random /= 62)
            temp += kChars[random % 62];
        const int fd =
            ::openat(folder, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return -1;
        }
        // A clean-up of another process may have opened the new file before
        // its lock was taken, and taken the lock itself: it then removes the
        // file (at once, or already did), and the write takes a new one.
        struct stat st {};
        if ((::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) ||
            (::fstat(fd, &st) == 0 && st.st_nlink == 0)) {
            ::close(fd);
            continue;
        }
        return fd;
    }
    errno = EEXIST;
    return -1;
}

bool ReplaceFileAt(int folder, const std::string& name, mode_t mode, const Filler& fill,
                   const std::function<void()>& beforeRename)
{
    std::string temp;
    const int fd = CreateTemporaryAt(folder, name, temp);
    if (fd < 0)
        return false;
    // The lock goes with the open file, not with `fd`: this duplicate keeps
    // the file held until it took the name, while `fd` is closed first so
    // that an error of the close stops the write.
    const int held = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    bool ok = held >= 0 && ::fchmod(fd, mode) == 0 && fill(fd) && ::fsync(fd) == 0;
    int saved = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    if (ok && beforeRename)
        beforeRename();
    if (ok && ::renameat(folder, temp.c_str(), folder, name.c_str()) != 0) {
        ok = false;
        saved = errno;
    }
    if (!ok)
        ::unlinkat(folder, temp.c_str(), 0);
    if (held >= 0)
        ::close(held);
    if (!ok) {
        errno = saved;
        return false;
    }
    ::fsync(folder);
    return true;
}

std::size_t RemoveLeftovers(const std::filesystem::path& file)
{
    const std::string target = file.filename().string();
    if (target.empty())
        return 0;
    const std::filesystem::path parent = file.parent_path();
    const int folder = ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return 0;
    // The names first, the removals after: a folder is not changed under
    // its own listing.
    std::vector<std::string> marked;
    if (const int listed = ::fcntl(folder, F_DUPFD_CLOEXEC, 0); listed >= 0) {
        if (OpenFolder list{::fdopendir(listed)}) {
            while (const dirent* entry = ::readdir(list.get()))
                if (TemporaryFor(entry->d_name) == target)
                    marked.emplace_back(entry->d_name);
        } else {
            ::close(listed);
        }
    }
    std::size_t removed = 0;
    for (const std::string& name : marked) {
        // Through the gate, links not followed: a link or a FIFO of a marked
        // name is no file Tavlo left, and is never opened.
        struct stat st {};
        const int fd = OpenRegularFileAt(folder, name.c_str(), O_RDONLY | O_NOFOLLOW, 0, &st);
        if (fd < 0)
            continue;
        // A live writer holds its lock: its file stays. The name must still
        // be the file that was locked when it goes.
        struct stat now {};
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == st.st_dev &&
            now.st_ino == st.st_ino && ::unlinkat(folder, name.c_str(), 0) == 0)
            ++removed;
        ::close(fd);
    }
    ::close(folder);
    return removed;
}

bool ReplaceFileAt(int folder, const std::string& name, mode_t mode, const Filler& fill)
{
    return ReplaceFileAt(folder, name, mode, fill, {});
}

bool LinkTarget(const std::filesystem::path& file, std::filesystem::path& target)
{
    // The kernel's own limit on the links of one path.
    constexpr int kMostLinks = 40;
    target = file;
    for (int links = 0;; ++links) {
        struct stat st {};
        if (::lstat(target.c_str(), &st) != 0)
            return links == 0 && errno == ENOENT; // a new file, unless a link led here
        if (!S_ISLNK(st.st_mode)) {
            if (S_ISREG(st.st_mode) && OnStoredFileSystem(target, st.st_dev))
                return true;
            errno = EINVAL;
            return false;
        }
        if (links == kMostLinks) {
            errno = ELOOP;
            return false;
        }
        std::filesystem::path next;
        if (!NextLink(target, st.st_size, next))
            return false;
        target = std::move(next);
    }
}

bool NextLink(const std::filesystem::path& link, off_t size, std::filesystem::path& next)
{
    std::string to(std::size_t(size > 0 ? size : 255) + 1, '\0');
    const ssize_t n = ::readlink(link.c_str(), to.data(), to.size());
    if (n < 0)
        return false;
    if (std::size_t(n) >= to.size()) { // the link changed while it was read
        errno = ELOOP;
        return false;
    }
    to.resize(std::size_t(n));
    // Not normalised: ".." after a folder that is itself a link goes where
    // the kernel takes it, not where the text suggests.
    next = link.parent_path() / to;
    return true;
}

bool ReplaceFile(const std::filesystem::path& file, mode_t mode, const Filler& fill,
                 const std::function<void()>& beforeRename, Links links)
{
    if (links == Links::Follow) {
        std::filesystem::path target;
        if (!LinkTarget(file, target))
            return false;
        return ReplaceFile(target, mode, fill, beforeRename, Links::Replace);
    }
    const std::filesystem::path parent = file.parent_path();
    const int folder = ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return false;
    const bool ok = ReplaceFileAt(folder, file.filename().string(), mode, fill, beforeRename);
    const int saved = errno;
    ::close(folder);
    errno = saved;
    return ok;
}

namespace {

bool IsSkippedPart(const std::filesystem::path& part)
{
    return part.empty() || part == ".";
}

// Adds the identity of the folder open as `folder` to `way` (when asked);
// false (errno set, the descriptor closed) when it cannot be read.
bool NoteFolder(int folder, std::vector<FolderId>* way)
{
    struct stat st {};
    if (way == nullptr)
        return true;
    if (::fstat(folder, &st) != 0) {
        const int saved = errno;
        ::close(folder);
        errno = saved;
        return false;
    }
    way->push_back({st.st_dev, st.st_ino});
    return true;
}

// The folder `relative` below `base`, each component opened below the one
// before it and never followed when it is a link; with `make`, a missing
// component is made first (mkdirat, `mode` less the umask); with `way`, the
// identity of each folder opened.
int FolderBelow(const std::filesystem::path& base, const std::filesystem::path& relative, bool make,
                mode_t mode, std::vector<FolderId>* way = nullptr)
{
    if (way != nullptr)
        way->clear();
    int folder = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0 && !NoteFolder(folder, way))
        return -1;
    for (const std::filesystem::path& part : relative) {
        if (folder < 0)
            break;
        if (IsSkippedPart(part))
            continue;
        if (part == ".." || part.has_root_directory()) {
            ::close(folder);
            errno = EINVAL;
            return -1;
        }
        // A link in the component's place is left as it is: mkdirat does not
        // make a folder where it leads, and the open below refuses it.
        if (make && ::mkdirat(folder, part.c_str(), mode) != 0 && errno != EEXIST) {
            const int saved = errno;
            ::close(folder);
            errno = saved;
            return -1;
        }
        int next = ::openat(folder, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        int saved = errno;
        // The kernel calls a link refused this way "not a folder": the cause
        // a user is told is the link.
        struct stat st {};
        if (next < 0 && saved == ENOTDIR && ::fstatat(folder, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(st.st_mode))
            saved = ELOOP;
        ::close(folder);
        errno = saved;
        folder = next;
        if (folder >= 0 && !NoteFolder(folder, way))
            return -1;
    }
    return folder;
}

} // namespace

int OpenFolderBelow(const std::filesystem::path& base, const std::filesystem::path& relative)
{
    return FolderBelow(base, relative, false, 0);
}

int OpenFolderBelow(const std::filesystem::path& base, const std::filesystem::path& relative,
                    std::vector<FolderId>& way)
{
    return FolderBelow(base, relative, false, 0, &way);
}

void RemoveEmptiedFolders(int folder, const std::filesystem::path& relative, const std::vector<FolderId>& way)
{
    // The names from the deepest up, each paired with the identity the way
    // down found for it (way[0] is the base, which has no name here).
    auto name = relative.end();
    for (std::size_t level = way.empty() ? 0 : way.size() - 1; folder >= 0 && level > 0; --level) {
        do
            --name;
        while (IsSkippedPart(*name));
        const int parent = ::openat(folder, "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(folder);
        folder = parent;
        struct stat st {};
        if (folder < 0 || ::fstat(folder, &st) != 0 || FolderId{st.st_dev, st.st_ino} != way[level - 1] ||
            ::fstatat(folder, name->c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
            FolderId{st.st_dev, st.st_ino} != way[level] ||
            ::unlinkat(folder, name->c_str(), AT_REMOVEDIR) != 0)
            break;
    }
    if (folder >= 0)
        ::close(folder);
}

int MakeFolderBelow(const std::filesystem::path& base, const std::filesystem::path& relative, mode_t mode)
{
    return FolderBelow(base, relative, true, mode);
}

std::string DescriptorPath(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

bool SetFolderMode(const std::filesystem::path& folder, mode_t mode)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool set = ::fchmod(fd, mode) == 0;
    ::close(fd);
    return set;
}

bool ReplaceFile(const std::filesystem::path& file, std::string_view bytes, mode_t mode, Links links)
{
    return ReplaceFile(
        file, mode, [bytes](int fd) { return WriteAll(fd, bytes); }, {}, links);
}

} // namespace platform::hostfile
