// scheduler_account.cpp - who a task runs as, the rights on its job file,
// and the ids that name new tasks.
#include "platform/scheduler.h"

#include "platform/env.h"
#include "platform/filetime.h"
#include "platform/fs.h"
#include "platform/text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <random>

namespace platform::sched {

// Builds an id of 8-4-4-4-12 hex digits from a tick count, a clock sequence and a node value. The
// node and clock sequence are drawn at random once per process, under the mutex.
std::wstring NewSequentialId()
{
    // 100 ns ticks since 1582-10-15, the clock of time-based ids.
    static std::mutex mutex;
    static std::uint64_t last = 0;
    static std::uint64_t node = 0;
    static std::uint16_t clockSeq = 0;
    std::uint64_t ticks;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (node == 0) {
            std::random_device rd;
            // Two 32-bit draws are joined and cut to 48 bits, and clockSeq keeps 14 random bits.
            node = ((std::uint64_t(rd()) << 32) | rd()) & 0xFFFFFFFFFFFFull;
            node |= 0x010000000000ull; // no hardware address: the multicast bit
            clockSeq = std::uint16_t(rd() & 0x3FFF);
        }
        // FILETIME counts from 1601.
        ticks = filetime::Now() + 5748192000000000ull;
        // Ticks never repeat or go back within the process: two calls that both read T give T and
        // T + 1.
        if (ticks <= last)
            ticks = last + 1;
        last = ticks;
    }
    // The groups hold the low 32 bits of ticks, then the next 16, then the top 12 with the top
    // nibble set to 1, then the clock sequence with its top bit set, then the 48-bit node split as
    // 16 and 32 bits.
    return text::Format(L"%08X-%04X-%04X-%04X-%04X%08X", unsigned(DWORD(ticks)), unsigned(WORD(ticks >> 32)),
                        unsigned(((ticks >> 48) & 0x0FFF) | 0x1000), unsigned(clockSeq | 0x8000),
                        unsigned(node >> 32), unsigned(node & 0xFFFFFFFF));
}

// The domain is the computer name. The call returns false, leaving both outputs untouched, when no
// user name is known.
bool GetCurrentUserAndDomain(std::wstring& user, std::wstring& domain)
{
    const std::wstring name = env::UserName();
    if (name.empty())
        return false;
    user = name;
    domain = env::ComputerName();
    return true;
}

bool AddAccessRights(std::wstring_view account, std::wstring_view path)
{
    std::wstring user, domain;
    if (!GetCurrentUserAndDomain(user, domain) ||
        !(text::EqualsNoCase(account, user) || text::EqualsNoCase(account, domain + L"\\" + user)))
        return false;
    const auto host = fs::HostPath(path);
    if (!host)
        return false;
    const int fd = ::open(host->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st {};
    // The checks run on the open descriptor: the file must be regular and owned by the effective
    // user, and is then set to owner read and write only.
    const bool ok =
        ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && ::fchmod(fd, 0600) == 0;
    ::close(fd);
    return ok;
}

} // namespace platform::sched
