// DeepFolders.h - chains of folders nested deeper than a walk that calls
// itself per level can go, and threads with small stacks to run such a walk
// on: one frame per level runs out of a few dozen KiB after a hundred levels
// or so, so a chain a few times deeper tells for certain whether a walk keeps
// its way down on a list of its own. The chains are made below each folder's
// descriptor, so they may reach below the longest path the system takes.
// A child process with a bounded address space runs a walk that must keep
// its memory in step with a chain's length, not its square.
//
// Header-only; include it as "tests/support/DeepFolders.h".
#pragma once

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

#include "tests/support/ChildProcess.h"

namespace testsupport {

// Makes `levels` folders named `name`, each inside the one before, below
// `top` (made with its parents when missing), and a file `file` holding
// `bytes` (with the permission bits `mode`) in the deepest one when `file` is
// not empty. False when a step fails.
inline bool MakeFolderChain(const std::filesystem::path& top, int levels, const std::string& name = "d",
                            const std::string& file = {}, const std::string& bytes = {}, mode_t mode = 0644)
{
    std::error_code ec;
    std::filesystem::create_directories(top, ec);
    int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; fd >= 0 && i < levels; ++i) {
        const int next = ::mkdirat(fd, name.c_str(), 0755) == 0
                             ? ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                             : -1;
        ::close(fd);
        fd = next;
    }
    if (fd < 0)
        return false;
    bool ok = true;
    if (!file.empty()) {
        const int out = ::openat(fd, file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        ok = out >= 0 && ::write(out, bytes.data(), bytes.size()) == ssize_t(bytes.size());
        if (out >= 0)
            ::close(out);
    }
    ::close(fd);
    return ok;
}

// How many folders named `name` are nested below `top`, one inside the other.
inline int FolderChainDepth(const std::filesystem::path& top, const std::string& name = "d")
{
    int depth = 0;
    int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (fd >= 0) {
        const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(fd);
        fd = next;
        depth += fd >= 0 ? 1 : 0;
    }
    return depth;
}

// The most levels of one-letter folders below `top` whose host paths, with
// a file name of up to `room` characters in the deepest, stay within the
// longest path the system takes: as deep as a walk by full paths can go.
inline int LevelsWithinPathLimit(const std::filesystem::path& top, std::size_t room = 16)
{
    return int((PATH_MAX - 1 - top.native().size() - 1 - room) / 2);
}

// The Windows path of `levels` nested folders `name` below `top` (a Windows
// path without a final backslash).
inline std::wstring ChainPath(std::wstring top, int levels, const std::wstring& name = L"d")
{
    for (int i = 0; i < levels; ++i)
        top += L"\\" + name;
    return top;
}

// Whether this build runs under a sanitizer, whose runtime changes what a
// thread's stack and the address space hold.
inline constexpr bool kSanitized =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    true;
#else
    false;
#endif
#else
    false;
#endif

// The stack a small-stack test gives a thread of `bytes`. Under the
// sanitizers every frame is several times larger and the runtime's own calls
// (an allocation's) need room of their own: there the stack is roomy, and
// the tests check only that the walks are right; the plain build checks that
// they keep off the stack.
inline std::size_t TestStackBytes(std::size_t bytes)
{
    return kSanitized ? std::max<std::size_t>(16 * bytes, std::size_t(2) << 20) : bytes;
}

// Runs `work` in a forked child of this test whose address space may grow
// by at most `budget` bytes over what it holds when it starts, and reaps
// it: work's result as its exit code, 125 when an exception left `work` (a
// std::bad_alloc past the bound), or -1 when it did not end by itself. Under the
// sanitizers, which reserve terabytes for their own bookkeeping and map
// more as they go, no bound is set: there the test checks only what `work`
// does. The child leaves by _exit, so what the test holds is not released
// twice.
inline int RunWithinAddressSpace(std::size_t budget, const std::function<int()>& work)
{
    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        if (!kSanitized) {
            const long long held = ProcStatus(unsigned(::getpid()), "VmSize");
            rlimit bound{};
            bound.rlim_cur = bound.rlim_max = rlim_t(held) * 1024 + budget;
            if (held < 0 || ::setrlimit(RLIMIT_AS, &bound) != 0)
                ::_exit(126);
        }
        int code = 125; // an exception left `work`
        try {
            code = work();
        } catch (...) {
        }
        ::_exit(code);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs `work` on a thread of its own whose stack holds `bytes` (see
// TestStackBytes), and waits for it. False when the thread could not be
// started.
inline bool RunOnSmallStack(const std::function<void()>& work, std::size_t bytes = 256 * 1024)
{
    pthread_attr_t attributes;
    if (::pthread_attr_init(&attributes) != 0)
        return false;
    pthread_t thread;
    const bool started = ::pthread_attr_setstacksize(&attributes, TestStackBytes(bytes)) == 0 &&
                         ::pthread_create(
                             &thread, &attributes,
                             [](void* arg) -> void* {
                                 (*static_cast<const std::function<void()>*>(arg))();
                                 return nullptr;
                             },
                             const_cast<std::function<void()>*>(&work)) == 0;
    ::pthread_attr_destroy(&attributes);
    if (started)
        ::pthread_join(thread, nullptr);
    return started;
}

// Threads started while it lives get stacks of `bytes` (see TestStackBytes;
// the process's default thread attributes): for a walk that runs on a thread
// the code under test starts itself.
class SmallThreadStacks {
public:
    explicit SmallThreadStacks(std::size_t bytes)
    {
        m_saved = ::pthread_getattr_default_np(&m_default) == 0;
        pthread_attr_t small;
        if (m_saved && ::pthread_attr_init(&small) == 0) {
            m_active = ::pthread_attr_setstacksize(&small, TestStackBytes(bytes)) == 0 &&
                       ::pthread_setattr_default_np(&small) == 0;
            ::pthread_attr_destroy(&small);
        }
    }
    ~SmallThreadStacks()
    {
        if (m_active)
            ::pthread_setattr_default_np(&m_default);
        if (m_saved)
            ::pthread_attr_destroy(&m_default);
    }
    SmallThreadStacks(const SmallThreadStacks&) = delete;
    SmallThreadStacks& operator=(const SmallThreadStacks&) = delete;

    bool Active() const { return m_active; }

private:
    pthread_attr_t m_default;
    bool m_saved = false, m_active = false;
};

} // namespace testsupport
