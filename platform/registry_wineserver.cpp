// registry_wineserver.cpp - whether a Wine server holds the machine prefix.
//
// A running server owns the prefix's registry and writes its own copy when it
// exits, so nothing may be written while one runs. The server keeps its
// folder "server-<dev>-<ino>" (device and inode of the prefix folder,
// lower-case hex without padding) in a parent folder that depends on how Wine
// was built: /tmp/.wine-<uid>/, or a folder such as /tmp/wine-XXXXXX/ whose
// name Wine records in the prefix's "wineserver" file. In that folder it
// holds a POSIX write lock on "lock" for its whole life (ending included,
// while it writes the hives), keeps its "socket" while it serves, and works
// there as its current folder.
//
// A server that dies (killed, crashed, ended by the OOM killer) leaves its
// socket and lock behind, and Wine itself tells a live server from a dead one
// by the lock: the kernel drops a dead process's locks, so a socket whose
// lock nobody holds is a dead server's and holds nothing. Wine replaces such
// a folder's contents when it next starts a server there; we leave it alone.
//
// A server counts as holding the prefix when any of these is seen:
//   - a held lock in server-<dev>-<ino>/ below the folder platform/hostpaths.h
//     may name, /tmp/.wine-<uid>/, the folder the prefix's "wineserver"
//     file names, or any other /tmp/wine-*/ or /tmp/.wine-*/ folder;
//   - a socket there whose lock cannot be checked (missing, unreadable, not a
//     plain file): in doubt, the prefix is in use;
//   - a process of this user whose working folder is a server-<dev>-<ino>
//     folder of the prefix;
//   - the prefix's "wineserver" file exists but cannot be read (we cannot
//     tell where its server would be, so we cannot tell that none runs).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "platform/hostfile.h"
#include "platform/hostpaths.h"
#include "platform/registry.h"

namespace platform::reg {

namespace stdfs = std::filesystem;

namespace {

bool Exists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// The folders a server of this user may keep its server folder in.
std::vector<std::string> ServerParents(const stdfs::path& prefix, bool& doubt)
{
    std::vector<std::string> parents;
    if (std::string dir = hostpaths::Current().wineServerDir; !dir.empty())
        parents.push_back(std::move(dir));
    parents.push_back("/tmp/.wine-" + std::to_string(::getuid()));

    const stdfs::path named = prefix / "wineserver";
    if (Exists(named.string())) {
        // The prefix's own file: read only when it is a regular file, so a
        // FIFO there cannot hold the program.
        std::string whole;
        std::string line;
        if (!hostfile::ReadRegularFile(named, whole, 4096) || whole.empty()) {
            doubt = true;
        } else {
            line = whole.substr(0, whole.find('\n'));
            while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
                line.pop_back();
            // A bare name lives in /tmp; anything with a separator is taken as
            // written only when absolute.
            if (!line.empty() && line.find('/') == std::string::npos)
                parents.push_back("/tmp/" + line);
            else if (!line.empty() && line[0] == '/')
                parents.push_back(line);
        }
    }

    if (const hostfile::OpenFolder tmp{::opendir("/tmp")}) {
        while (dirent* e = ::readdir(tmp.get())) {
            const std::string name = e->d_name;
            if (name.rfind("wine-", 0) == 0 || name.rfind(".wine-", 0) == 0)
                parents.push_back("/tmp/" + name);
        }
    }
    return parents;
}

// Whether the server of the folder `folder` (a server-<dev>-<ino> folder)
// may be alive: its lock is held, or it left a socket and its lock cannot be
// asked.
bool ServerFolderHolds(const std::string& folder)
{
    const bool socket = Exists(folder + "/socket");
    // Read-only and never through a link or into a FIFO: asking is all we do,
    // and a lock we took would itself look like a server to Wine.
    const int fd = hostfile::OpenRegularForReading(folder + "/lock", O_NOFOLLOW);
    if (fd < 0)
        return socket;
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0; // the whole file, whatever range the server locks
    const bool asked = ::fcntl(fd, F_GETLK, &lock) == 0;
    ::close(fd);
    if (!asked)
        return socket;
    return lock.l_type != F_UNLCK;
}

// A process of ours working in the server folder.
bool ServerProcessRuns(const std::string& serverFolder)
{
    const hostfile::OpenFolder proc(::opendir("/proc"));
    if (!proc)
        return false;
    const uid_t uid = ::getuid();
    bool found = false;
    while (dirent* e = ::readdir(proc.get())) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9')
            continue;
        const std::string base = std::string("/proc/") + e->d_name;
        struct stat st {};
        if (::stat(base.c_str(), &st) != 0 || st.st_uid != uid)
            continue;
        char target[4096];
        const ssize_t n = ::readlink((base + "/cwd").c_str(), target, sizeof target - 1);
        if (n <= 0)
            continue;
        std::string cwd(target, std::size_t(n));
        if (cwd.size() > serverFolder.size() &&
            cwd.compare(cwd.size() - serverFolder.size(), serverFolder.size(), serverFolder) == 0 &&
            cwd[cwd.size() - serverFolder.size() - 1] == '/') {
            found = true;
            break;
        }
    }
    return found;
}

} // namespace

bool WineServerHolds(const stdfs::path& prefix) noexcept
{
    struct stat st {};
    if (::stat(prefix.c_str(), &st) != 0)
        return false; // no prefix folder: no server can hold it
    char name[64];
    std::snprintf(name, sizeof name, "server-%llx-%llx", static_cast<unsigned long long>(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    try {
        bool doubt = false;
        for (const std::string& parent : ServerParents(prefix, doubt))
            if (ServerFolderHolds(parent + "/" + name))
                return true;
        return doubt || ServerProcessRuns(name);
    } catch (const std::bad_alloc&) {
        // Not every place a server could be was looked at: in doubt, held.
        // (The registry's writer asks from its own thread and as the
        // process ends, where an exception would end the program.)
        return true;
    }
}

} // namespace platform::reg
