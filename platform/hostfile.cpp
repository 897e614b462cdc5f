// hostfile.cpp - whole-file writes on host paths, and reads of regular files.
#include "platform/hostfile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <string>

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

int OpenRegularForReading(const std::filesystem::path& file, int extraFlags)
{
    // O_NONBLOCK makes the open of a FIFO return at once; fstat then says
    // what was opened, with no window for a swap between look and open.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | extraFlags);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int e = S_ISREG(st.st_mode) ? errno : EINVAL;
        ::close(fd);
        errno = e;
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

bool ReadRegularFile(const std::filesystem::path& file, std::string& bytes, std::size_t limit, int extraFlags)
{
    bytes.clear();
    const int fd = OpenRegularForReading(file, extraFlags);
    if (fd < 0)
        return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || std::size_t(st.st_size) > limit) {
        const int e = errno;
        ::close(fd);
        errno = std::size_t(st.st_size) > limit ? EFBIG : e;
        return false;
    }
    bytes.reserve(std::size_t(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int e = errno;
            ::close(fd);
            bytes.clear();
            errno = e;
            return false;
        }
        if (n == 0)
            break;
        if (bytes.size() + std::size_t(n) > limit) {
            ::close(fd);
            bytes.clear();
            errno = EFBIG;
            return false;
        }
        bytes.append(buffer, std::size_t(n));
    }
    ::close(fd);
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

bool ReplaceFile(const std::filesystem::path& file, mode_t mode, const Filler& fill,
                 const std::function<void()>& beforeRename)
{
    std::string temp = file.string() + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    // Held while the file is written: a temporary file nobody holds was left
    // by a writer that died (RemoveLeftovers).
    ::flock(fd, LOCK_EX | LOCK_NB);
    bool ok = ::fchmod(fd, mode) == 0 && fill(fd) && ::fsync(fd) == 0;
    int saved = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    if (ok && beforeRename)
        beforeRename();
    if (ok && ::rename(temp.c_str(), file.c_str()) != 0) {
        ok = false;
        saved = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        errno = saved;
        return false;
    }
    SyncFolder(file.parent_path());
    return true;
}

std::size_t RemoveLeftovers(const std::filesystem::path& file)
{
    const std::string stem = file.filename().string() + ".";
    std::error_code ec;
    std::filesystem::directory_iterator it(file.parent_path().empty() ? "." : file.parent_path(), ec);
    std::size_t removed = 0;
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // mkstemp's six characters, nothing else.
        if (name.size() != stem.size() + 6 || name.compare(0, stem.size(), stem) != 0)
            continue;
        bool suffix = true;
        for (std::size_t i = stem.size(); i < name.size(); ++i)
            suffix &= std::isalnum(static_cast<unsigned char>(name[i])) != 0;
        if (!suffix)
            continue;
        const int fd = ::open(it->path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            continue;
        struct stat st {};
        // A live writer holds its lock: its file stays.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::unlink(it->path().c_str()) == 0)
            ++removed;
        ::close(fd);
    }
    return removed;
}

bool ReplaceFile(const std::filesystem::path& file, std::string_view bytes, mode_t mode)
{
    return ReplaceFile(file, mode, [bytes](int fd) { return WriteAll(fd, bytes); });
}

} // namespace platform::hostfile
