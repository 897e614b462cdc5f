// registry_hive.cpp - reading and writing the hive files of the machine
// prefix (see registry.h for the contract: atomic replacement, damaged files
// left alone, no write while a Wine server holds the prefix or after another
// program rewrote the file).
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/debug.h"
#include "platform/filecause.h"
#include "platform/hostfile.h"
#include "platform/registry.h"
#include "platform/registry_internal.h"
#include "platform/text.h"

namespace platform::reg::detail {

namespace stdfs = std::filesystem;

namespace {

void Report(const std::string& line)
{
    debug::Output(text::FromUtf8(line));
}

FileStamp StampOf(const struct stat& st)
{
    FileStamp f;
    f.exists = true;
    f.dev = st.st_dev;
    f.ino = st.st_ino;
    f.size = st.st_size;
    f.mtimeNs = std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return f;
}

// The file as a write names it: a link with the file it leads to.
std::string Named(const stdfs::path& file)
{
    stdfs::path target;
    hostfile::LinkTarget(file, target);
    return target == file ? file.string() : file.string() + " (a link to " + target.string() + ")";
}

FileStamp StampOf(const stdfs::path& file)
{
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0)
        return FileStamp{};
    return StampOf(st);
}

Name DefaultRelativeTo(int id)
{
    if (id == kMachine)
        return u"Machine";
    if (id == kDefault)
        return Name(u"User\\") + Name(kDotDefault);
    return Name(u"User\\") + Name(kDefaultSid);
}

// Another program (typically a Wine server that has exited since) rewrote
// the file after this process read it: writing our copy would drop its
// changes, so the hive is not written again by this process.
} // namespace

bool HiveFileReplaced(const Hive& h)
{
    return !(StampOf(h.file) == h.stamp);
}

namespace {

bool ChangedOnDisk(Hive& h)
{
    if (StampOf(h.file) == h.stamp)
        return false;
    if (!h.staleReported) {
        Report("registry: " + h.file.string() +
               " was changed by another program after it was read; it is not written by this process");
        h.staleReported = true;
    }
    return true;
}

// Room for a file's text, mapped from the system rather than taken from the
// heap: a hive is megabytes, and a heap block that size would be carved from
// the heap the key tree lives in.
class FileRoom {
public:
    FileRoom() = default;
    FileRoom(const FileRoom&) = delete;
    FileRoom& operator=(const FileRoom&) = delete;
    ~FileRoom() { Release(); }

    // At least `size` bytes, what was held before kept (false when the system
    // has no room).
    bool Grow(std::size_t size)
    {
        if (size <= size_)
            return true;
        void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            return false;
        if (data_)
            std::memcpy(p, data_, size_);
        Release();
        data_ = static_cast<char*>(p);
        size_ = size;
        return true;
    }
    char* data() const { return data_; }
    std::size_t size() const { return size_; }

    void Release()
    {
        if (data_)
            ::munmap(data_, size_);
        data_ = nullptr;
        size_ = 0;
    }

private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
};

// The room of the last hive read, kept for the next one: a hive is read
// again whenever another program rewrote it, and on a virtual machine the
// first touch of fresh pages costs many times the read that fills them. A
// room above kKeptRoom (a little more than a fresh prefix's machine hive) is let go
// once its text is parsed: kept, a large hive's text would stay beside its
// tree for the life of the process.
constexpr std::size_t kKeptRoom = 2u << 20;
std::mutex g_keptRoomLock;
FileRoom g_keptRoom;

// The whole file into `room`, sized from `sizeHint` with one byte to spare
// so that its end is seen without growing.
bool ReadWhole(int fd, std::size_t sizeHint, FileRoom& room, std::size_t& length)
{
    if (!room.Grow(sizeHint + 1))
        return false;
    std::size_t got = 0;
    for (;;) {
        if (got == room.size() && !room.Grow(room.size() + 65536)) // the file grew while it was read
            return false;
        ssize_t n = ::read(fd, room.data() + got, room.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        got += std::size_t(n);
    }
    length = got;
    return true;
}

// A hostile file may hold a million such lines: the log gets the first few
// and their count.
void ReportUnread(const std::string& fileName, const std::vector<ParseError>& unread)
{
    constexpr std::size_t kShown = 20;
    for (std::size_t i = 0; i < unread.size() && i < kShown; ++i)
        Report("registry: " + fileName + " line " + std::to_string(unread[i].line) + ": " + unread[i].what +
               "; the line is kept as it stands and the rest of the file is read");
    if (unread.size() > kShown)
        Report("registry: " + fileName + ": " + std::to_string(unread.size() - kShown) +
               " more lines that could not be read are kept as they stand");
}

// Whether `text` reads back to itself: the lines a hive keeps unread are
// written where no neighbour can change how they read.
bool ReadsBackTheSame(const std::string& text)
{
    HiveText meta;
    Node root;
    return ParseRegistryText(text, meta, root, nullptr) && WriteRegistryText(meta, root) == text;
}

} // namespace

LONG LoadHive(Hive& h, int id, std::string_view arch)
{
    if (h.loaded)
        return h.damaged ? LONG(ERROR_BADDB) : LONG(ERROR_SUCCESS);
    h.loaded = true;
    h.root = NodeRef::Make();
    const std::string fileName = h.file.string();
    // A hive linked from elsewhere is written beside the file the link
    // leads to: that folder must take the new file.
    stdfs::path written;
    if (!hostfile::LinkTarget(h.file, written))
        written = h.file;
    const stdfs::path dir = written.parent_path();
    // A write killed before its rename leaves its temporary file beside the
    // hive; the hive itself is whole (old or new).
    if (const std::size_t left = hostfile::RemoveLeftovers(written))
        Report("registry: removed " + std::to_string(left) + " unfinished write(s) of " + Named(h.file));

    // A FIFO put where a hive file belongs is refused, not waited on.
    int fd = hostfile::OpenRegularForReading(h.file);
    if (fd < 0) {
        const int openErr = errno;
        if (openErr != ENOENT) {
            // The cause is taken while the file is as the open found it: the
            // results name it, and the errno is gone by the time they ask.
            h.damage = hostfile::OpenFailureCause(h.file, openErr);
            Report("registry: cannot read " + fileName + ": " + h.damage +
                   "; the hive is left alone for this process");
            h.damaged = true;
            return LONG(ERROR_BADDB);
        }
        // No file yet: an empty hive, written on the first change.
        h.meta.relativeTo = DefaultRelativeTo(id);
        h.meta.arch = std::string(arch);
        h.meta.header = NewHeader(h.meta.relativeTo, arch);
        h.writable = ::access(dir.c_str(), W_OK) == 0;
        return LONG(ERROR_SUCCESS);
    }
    struct stat st {};
    std::size_t sizeHint = 0;
    if (::fstat(fd, &st) == 0) {
        h.mode = st.st_mode & 07777;
        h.stamp = StampOf(st);
        sizeHint = std::size_t(st.st_size);
    }
    // A second thread loading meanwhile takes a room of its own.
    std::unique_lock keptRoom(g_keptRoomLock, std::try_to_lock);
    FileRoom ownRoom;
    FileRoom& room = keptRoom.owns_lock() ? g_keptRoom : ownRoom;
    struct LetGoLarge {
        FileRoom& room;
        ~LetGoLarge()
        {
            if (room.size() > kKeptRoom)
                room.Release();
        }
    } letGo{room};
    std::size_t length = 0;
    const bool read = ReadWhole(fd, sizeHint, room, length);
    const std::string_view content(room.data(), length);
    const int readErr = errno;
    ::close(fd);
    if (!read) {
        h.damage = hostfile::OpenFailureCause(h.file, readErr);
        Report("registry: cannot read " + fileName + ": " + h.damage +
               "; the hive is left alone for this process");
        h.damaged = true;
        return LONG(ERROR_BADDB);
    }

    ParseError err;
    if (!ParseRegistryText(content, h.meta, *h.root, &err)) {
        Report("registry: " + fileName + " line " + std::to_string(err.line) + ": " + err.what +
               "; the file is damaged and will not be written by this process");
        h.root = NodeRef::Make();
        h.meta = HiveText{};
        h.damaged = true;
        h.damage = err.what;
        return LONG(ERROR_BADDB);
    }
    ReportUnread(fileName, h.meta.unreadLines);
    if (h.meta.relativeTo.empty())
        h.meta.relativeTo = DefaultRelativeTo(id);
    h.writable = ::access(dir.c_str(), W_OK) == 0 && ::access(fileName.c_str(), W_OK) == 0;
    return LONG(ERROR_SUCCESS);
}

LONG HiveMayChange(Hive& h, const stdfs::path& prefix, bool lookForServer)
{
    if (h.damaged)
        return LONG(ERROR_BADDB);
    if (!h.writable)
        return LONG(ERROR_ACCESS_DENIED);
    if ((lookForServer && WineServerHolds(prefix)) || ChangedOnDisk(h))
        return LONG(ERROR_SHARING_VIOLATION);
    return LONG(ERROR_SUCCESS);
}

LONG SaveHive(Hive& h, const stdfs::path& prefix)
{
    if (!h.dirty || h.damaged)
        return LONG(ERROR_SUCCESS);
    if (WineServerHolds(prefix) || ChangedOnDisk(h))
        return LONG(ERROR_SHARING_VIOLATION);
    const std::string text = WriteRegistryText(h.meta, *h.root);
    if (!h.meta.unreadLines.empty() && !ReadsBackTheSame(text)) {
        if (!h.unwritableReported) {
            Report("registry: " + h.file.string() +
                   " holds lines that could not be read and would not read back as they are; it is not "
                   "written by this process");
            h.unwritableReported = true;
        }
        return LONG(ERROR_BADDB);
    }
    // Through a link as Wine's server writes: the link stays, the file it
    // leads to is replaced.
    if (!hostfile::ReplaceFile(h.file, text, h.mode, hostfile::Links::Follow)) {
        h.writeError = errno;
        Report("registry: cannot write " + Named(h.file) + ": " + std::strerror(h.writeError));
        return LONG(ERROR_WRITE_FAULT);
    }
    h.writeError = 0;
    h.stamp = StampOf(h.file);
    h.dirty = false;
    return LONG(ERROR_SUCCESS);
}

} // namespace platform::reg::detail
