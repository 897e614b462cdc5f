// write_faults.cpp - the C library calls of WriteFaults.h, each passed on to
// the next definition (the C library's, or a sanitizer's) unless its fault
// is due.
#include "tests/support/WriteFaults.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>

namespace {

// The fault state is thread_local, so only calls on the arming thread count down or fail.
thread_local testsupport::WriteStep g_step = testsupport::WriteStep::Create;
thread_local long g_callsBeforeFault = -1; // -1: disarmed
thread_local bool g_fired = false;

// Fails the (n+1)th call of the armed step. With n = 1, the first fsync passes, the second fails
// with EIO, and later ones pass again because the count returns to -1. Calls of other steps leave
// the count untouched.
bool FaultDue(testsupport::WriteStep step, int error)
{
    if (g_callsBeforeFault < 0 || step != g_step)
        return false;
    if (g_callsBeforeFault > 0) {
        --g_callsBeforeFault;
        return false;
    }
    g_callsBeforeFault = -1;
    g_fired = true;
    errno = error;
    return true;
}

// RTLD_NEXT yields the definition that follows this object in lookup order, the one these wrappers
// stand in front of.
template <class F> F Next(const char* name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

} // namespace

namespace testsupport {

// Resets g_fired so an earlier fault is not reported again. A negative n leaves the fault
// disarmed.
void FailWriteStep(WriteStep step, long n)
{
    g_step = step;
    g_fired = false;
    g_callsBeforeFault = n;
}

bool DisarmWriteFault()
{
    g_callsBeforeFault = -1;
    const bool fired = g_fired;
    g_fired = false;
    return fired;
}

} // namespace testsupport

#define TAVLO_EXPORTED __attribute__((visibility("default")))

extern "C" {

// The mode is only passed with O_CREAT or O_TMPFILE, promoted to int through varargs. Only O_CREAT
// opens count as Create.
TAVLO_EXPORTED int openat(int folder, const char* path, int flags, ...)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | __O_TMPFILE)) {
        std::va_list args;
        va_start(args, flags);
        mode = mode_t(va_arg(args, int));
        va_end(args);
    }
    if ((flags & O_CREAT) && FaultDue(testsupport::WriteStep::Create, EIO))
        return -1;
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

// Only renameat is wrapped here. The lookup of the next definition happens once, as a
// function-local static.
TAVLO_EXPORTED int renameat(int fromFolder, const char* from, int toFolder, const char* to)
{
    if (FaultDue(testsupport::WriteStep::Rename, EIO))
        return -1;
    static const auto next = Next<int (*)(int, const char*, int, const char*)>("renameat");
    return next(fromFolder, from, toFolder, to);
}

} // extern "C"
