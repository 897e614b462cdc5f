// Unprivileged.h - runs a check as a user without privileges, so checks of
// refused access mean the same under CI (which runs as root) as on a
// developer's machine.
//
// As root, the check runs in a forked child that first hands `tree` (the
// test's temporary folder) to the unprivileged user "nobody" (65534) and then
// drops its groups, group and user. Otherwise it runs in this process.
#pragma once

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <system_error>

namespace testsupport {

inline constexpr uid_t kNobody = 65534;

// True when `check` returned true (and, as root, the child ended normally).
inline bool RunUnprivileged(const std::filesystem::path& tree, const std::function<bool()>& check)
{
    if (::geteuid() != 0)
        return check();
    std::error_code ec;
    if (::lchown(tree.c_str(), kNobody, kNobody) != 0)
        return false;
    for (auto it = std::filesystem::recursive_directory_iterator(tree, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (::lchown(it->path().c_str(), kNobody, kNobody) != 0)
            return false;
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        const bool dropped = ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 &&
                             ::setuid(kNobody) == 0 && ::geteuid() == kNobody;
        ::_exit(dropped && check() ? 0 : 1);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace testsupport
