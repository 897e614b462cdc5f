// WriteFaults.cpp - the C library calls of WriteFaults.h, each passed on to
// the next definition (the C library's, or a sanitizer's) unless its fault
// is due.
#include "tests/support/WriteFaults.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

namespace {

// The fault state is thread_local: which step is armed, how many more calls of it pass, and
// whether the fault has happened. Calls made on any other thread neither count down nor fail.
thread_local testsupport::WriteStep g_step = testsupport::WriteStep::Create;
thread_local long g_callsBeforeFault = -1; // -1: disarmed
thread_local bool g_fired = false;

// FailCreatesNamed: the name, read under its lock once armed.
std::atomic<bool> g_createsArmed{false};
// The atomic flag is loaded without the lock on each create, so while nothing is armed the mutex
// is never taken. FailCreatesNamed's release store pairs with the acquire load in CreateRefused.
std::mutex g_createsLock;
std::string g_createsName;

// Compares only the last path component, and only as a prefix. With "data.bin" armed,
// "/a/data.bin" and "b/data.bin.tmp" are refused in any folder. A refusal sets errno to ENOSPC so
// that openat can return -1.
bool CreateRefused(const char* path)
{
    if (!g_createsArmed.load(std::memory_order_acquire) || path == nullptr)
        return false;
    // A path with no slash is its own name. "a/b/c.tmp" gives "c.tmp".
    const char* slash = std::strrchr(path, '/');
    const std::string_view name = slash != nullptr ? slash + 1 : path;
    std::lock_guard lock(g_createsLock);
    // The empty name is checked again under the lock, because the name may have been cleared after
    // the unlocked flag load.
    if (g_createsName.empty() || name.substr(0, g_createsName.size()) != g_createsName)
        return false;
    errno = ENOSPC;
    return true;
}

// Returns true on the (n+1)th call of the armed step. After FailWriteStep(Write, 2) the count goes
// 2→1→0 over two passing writes, and the third write fails. Calls of other steps leave the count
// alone.
bool FaultDue(testsupport::WriteStep step, int error)
{
    if (g_callsBeforeFault < 0 || step != g_step)
        return false;
    if (g_callsBeforeFault > 0) {
        --g_callsBeforeFault;
        return false;
    }
    // Disarming before returning makes exactly one call fail. g_fired keeps the result for
    // DisarmWriteFault.
    g_callsBeforeFault = -1;
    g_fired = true;
    errno = error;
    return true;
}

// RTLD_NEXT finds the next definition of `name` in lookup order after this object, that is, the
// one these wrappers hide.
template <class F> F Next(const char* name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// KillAtRename: the target's folder (as the kernel names it) and file name.
std::string g_killFolder;
// While g_killName is empty, IsKillTarget matches nothing. These are plain globals, so a rename on
// any thread is checked.
std::string g_killName;
bool g_killAfter = false;

// Whether `to` (relative to the folder `at`, or AT_FDCWD) is the target.
bool IsKillTarget(int at, const char* to)
{
    if (g_killName.empty() || !to)
        return false;
    std::string path = to;
    if (path.empty() || path[0] != '/') {
        char folder[PATH_MAX];
        const std::string link = at == AT_FDCWD ? "/proc/self/cwd" : "/proc/self/fd/" + std::to_string(at);
        // readlink writes no terminator, so n is used as the length. A failure (n <= 0) means the
        // rename is not the target.
        const ssize_t n = ::readlink(link.c_str(), folder, sizeof folder - 1);
        if (n <= 0)
            return false;
        path = std::string(folder, std::size_t(n)) + "/" + path;
    }
    // The path always holds a '/' here, because it is either absolute or was joined with "/". So
    // cut + 1 is in range.
    const std::size_t cut = path.rfind('/');
    if (path.compare(cut + 1, std::string::npos, g_killName) != 0)
        return false;
    char folder[PATH_MAX];
    // When cut is 0 the file sits directly under the root.
    const std::string parent = cut == 0 ? "/" : path.substr(0, cut);
    return ::realpath(parent.c_str(), folder) && g_killFolder == folder;
}

// The target is judged once, before the rename. With after false the process dies before the
// rename, so the old file keeps the name. With after true it dies only if the rename returned 0,
// so a failed rename lets the process go on. SIGKILL cannot be caught, so nothing runs after it.
template <class Rename> int RenameOrDie(int at, const char* to, Rename rename)
{
    const bool target = IsKillTarget(at, to);
    if (target && !g_killAfter)
        ::kill(::getpid(), SIGKILL);
    const int r = rename();
    if (target && g_killAfter && r == 0)
        ::kill(::getpid(), SIGKILL);
    return r;
}

} // namespace

namespace testsupport {

// Clears g_fired so that an earlier fault is not reported again. An n of 0 fails the very next
// call. A negative n leaves the fault disarmed, because FaultDue treats any count below zero that
// way.
void FailWriteStep(WriteStep step, long n)
{
    g_step = step;
    g_fired = false;
    g_callsBeforeFault = n;
}

// Safe to call when nothing is armed; it then returns false.
bool DisarmWriteFault()
{
    g_callsBeforeFault = -1;
    const bool fired = g_fired;
    g_fired = false;
    return fired;
}

// An empty name disarms. The lock is held across both stores so that CreateRefused sees a
// consistent name.
void FailCreatesNamed(const std::string& name)
{
    std::lock_guard lock(g_createsLock);
    g_createsName = name;
    g_createsArmed.store(!name.empty(), std::memory_order_release);
}

// canonical reports a failure through ec instead of throwing.
void KillAtRename(const std::filesystem::path& target, bool after)
{
    std::error_code ec;
    g_killFolder = std::filesystem::canonical(target.parent_path(), ec).string();
    g_killName = target.filename().string();
    g_killAfter = after;
}

} // namespace testsupport

// Default visibility keeps these definitions exported even when the build hides symbols by
// default, so they are found before the C library's.
#define TAVLO_EXPORTED __attribute__((visibility("default")))

extern "C" {

// The mode is a variadic argument present only with O_CREAT or O_TMPFILE. Through varargs it
// arrives promoted to int. Only O_CREAT is eligible for a fault. The armed count is consumed
// first, so CreateRefused is consulted only when FaultDue passes.
TAVLO_EXPORTED int openat(int folder, const char* path, int flags, ...)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | __O_TMPFILE)) {
        std::va_list args;
        va_start(args, flags);
        mode = mode_t(va_arg(args, int));
        va_end(args);
    }
    if ((flags & O_CREAT) && (FaultDue(testsupport::WriteStep::Create, EIO) || CreateRefused(path)))
        return -1;
    // The function-local static does the symbol lookup once, with thread-safe initialisation.
    static const auto next = Next<int (*)(int, const char*, int, ...)>("openat");
    return next(folder, path, flags, mode);
}

TAVLO_EXPORTED ssize_t write(int fd, const void* data, size_t size)
{
    if (FaultDue(testsupport::WriteStep::Write, ENOSPC))
        return -1;
    static const auto next = Next<ssize_t (*)(int, const void*, size_t)>("write");
    return next(fd, data, size);
}

TAVLO_EXPORTED int fsync(int fd)
{
    if (FaultDue(testsupport::WriteStep::Sync, EIO))
        return -1;
    static const auto next = Next<int (*)(int)>("fsync");
    return next(fd);
}

// An injected failure returns before RenameOrDie, so that rename never kills. The target is judged
// relative to toFolder.
TAVLO_EXPORTED int renameat(int fromFolder, const char* from, int toFolder, const char* to) noexcept
{
    if (FaultDue(testsupport::WriteStep::Rename, EIO))
        return -1;
    static const auto next = Next<int (*)(int, const char*, int, const char*)>("renameat");
    return RenameOrDie(toFolder, to, [&] { return next(fromFolder, from, toFolder, to); });
}

// rename has no WriteStep of its own. It is only checked as a kill target, relative to the working
// folder.
TAVLO_EXPORTED int rename(const char* from, const char* to) noexcept
{
    static const auto next = Next<int (*)(const char*, const char*)>("rename");
    return RenameOrDie(AT_FDCWD, to, [&] { return next(from, to); });
}

// pwrite and pwrite64 share WriteAt, so a call through either one counts toward the same armed
// count.
TAVLO_EXPORTED ssize_t pwrite(int fd, const void* data, size_t size, off_t offset)
{
    if (FaultDue(testsupport::WriteStep::WriteAt, EIO))
        return -1;
    static const auto next = Next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    return next(fd, data, size, offset);
}

TAVLO_EXPORTED ssize_t pwrite64(int fd, const void* data, size_t size, off64_t offset)
{
    if (FaultDue(testsupport::WriteStep::WriteAt, EIO))
        return -1;
    static const auto next = Next<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
    return next(fd, data, size, offset);
}

TAVLO_EXPORTED int fdatasync(int fd)
{
    if (FaultDue(testsupport::WriteStep::SyncData, EIO))
        return -1;
    static const auto next = Next<int (*)(int)>("fdatasync");
    return next(fd);
}

} // extern "C"
