// process.cpp - processes from /proc: listing, images and modules, memory
// reads, termination by signal, times and memory counters.
#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "platform/env.h"
#include "platform/fs.h"
#include "platform/hostfile.h"
#include "platform/lasterror.h"
#include "platform/prefix.h"
#include "platform/process_private.h"
#include "platform/text.h"

namespace stdfs = std::filesystem;

namespace platform::process {
namespace {

// Kernel thread flag of /proc/<pid>/stat's flags field.
constexpr unsigned long kPfKthread = 0x00200000ul;

bool Fail(DWORD code)
{
    SetLastError(code);
    return false;
}

// "/proc/<pid>/<leaf>" without a heap block: a list of every process reads
// a few files of each.
class ProcPath {
public:
    ProcPath(DWORD pid, const char* leaf)
    {
        std::snprintf(m_text, sizeof m_text, "/proc/%lu/%s", static_cast<unsigned long>(pid), leaf);
    }
    const char* c_str() const { return m_text; }

private:
    char m_text[48];
};

bool ProcessExists(DWORD pid)
{
    struct stat st;
    return ::stat(ProcPath(pid, "").c_str(), &st) == 0;
}

DWORD ErrorFromErrno(int err)
{
    switch (err) {
    case EACCES:
    case EPERM:
        return ERROR_ACCESS_DENIED;
    case ESRCH:
        return ERROR_INVALID_PARAMETER;
    default:
        return ERROR_PARTIAL_COPY;
    }
}

// The error for a /proc entry of the process that could not be read.
DWORD ProcReadError(DWORD pid, int err)
{
    if (!ProcessExists(pid))
        return ERROR_INVALID_PARAMETER;
    return ErrorFromErrno(err);
}

// The whole of a /proc file into `out`, read straight into its room: a caller that
// keeps `out` from one file to the next allocates nothing.
// `madeWhole`: a file the kernel makes whole when first read and hands out
// as far as the buffer takes it (a process's "stat" and "status"), so a
// read that leaves room is its end, and the empty read that would confirm
// it, a third of the calls a list of every process makes, is skipped. Not
// for files of many lines such as "maps": those come a page at a time.
bool ReadWhole(const char* path, std::string& out, int* err = nullptr, bool madeWhole = false)
{
    // Plain reads: a list of every process reads a few small files of each,
    // and a stream's buffer and status call cost more than the reads.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (err)
            *err = errno;
        return false;
    }
    constexpr std::size_t kPiece = 4096;
    std::size_t got = 0;
    bool ok = true;
    for (;;) {
        if (out.size() < got + kPiece)
            out.resize(got + kPiece);
        const std::size_t room = out.size() - got;
        const ssize_t n = ::read(fd, out.data() + got, room);
        if (n > 0) {
            got += std::size_t(n);
            if (madeWhole && std::size_t(n) < room)
                break;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ok = false;
            if (err)
                *err = errno;
        }
        break;
    }
    ::close(fd);
    out.resize(got);
    return ok;
}

// /proc/<pid>/stat: its text and the fields after the command name, which
// point into the text; index 0 is field 3 (the state).
struct StatFields {
    std::string text;
    std::vector<std::string_view> fields;
};

// `comm` gets the name between the parentheses.
bool ReadStat(DWORD pid, StatFields& stat, std::string* comm = nullptr)
{
    std::string& text = stat.text;
    if (!ReadWhole(ProcPath(pid, "stat").c_str(), text, nullptr, true))
        return false;
    const auto open = text.find('(');
    const auto close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return false;
    if (comm)
        comm->assign(text, open + 1, close - open - 1);
    std::vector<std::string_view>& fields = stat.fields;
    fields.clear();
    auto blank = [](char c) {
        return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
    };
    for (std::size_t at = close + 1; at < text.size();) {
        while (at < text.size() && blank(text[at]))
            ++at;
        std::size_t end = at;
        while (end < text.size() && !blank(text[end]))
            ++end;
        if (end > at)
            fields.emplace_back(text.data() + at, end - at);
        at = end;
    }
    return fields.size() >= 20;
}

// A field as the C library reads a number from the start of a text.
template <class Number, class Parse>
Number ParseField(const StatFields& stat, std::size_t statField, Parse parse)
{
    const std::size_t index = statField - 3;
    if (index >= stat.fields.size())
        return 0;
    const std::string_view field = stat.fields[index];
    char small[32];
    if (field.size() < sizeof small) {
        std::memcpy(small, field.data(), field.size());
        small[field.size()] = '\0';
        return parse(small, nullptr, 10);
    }
    return parse(std::string(field).c_str(), nullptr, 10);
}

unsigned long long Field(const StatFields& stat, std::size_t statField)
{
    return ParseField<unsigned long long>(stat, statField, std::strtoull);
}

long long SignedField(const StatFields& stat, std::size_t statField)
{
    return ParseField<long long>(stat, statField, std::strtoll);
}

LONG PriorityFromNice(long long nice)
{
    if (nice <= -15)
        return 13;
    if (nice < 0)
        return 10;
    if (nice == 0)
        return 8;
    if (nice < 10)
        return 6;
    return 4;
}

// The NUL-separated strings of a /proc file (cmdline, environ).
std::vector<std::string> SplitNul(const std::string& text)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\0', start);
        if (end == std::string::npos)
            end = text.size();
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

} // namespace

detail::WineFolders& detail::KnownWineFolders()
{
    static WineFolders* folders = [] {
        auto* f = new detail::WineFolders;
        for (const char* folder :
             {"/usr/bin", "/usr/local/bin", "/usr/lib/wine", "/usr/lib64/wine",
              "/usr/lib/x86_64-linux-gnu/wine", "/usr/lib/i386-linux-gnu/wine", "/usr/libexec/wine",
              "/opt/wine-stable/bin", "/opt/wine-devel/bin", "/opt/wine-staging/bin"}) {
            std::error_code ec;
            const stdfs::path canon = stdfs::canonical(folder, ec);
            if (!ec)
                f->system.insert(canon);
        }
        const char* path = std::getenv("PATH");
        std::istringstream dirs(path ? path : "");
        std::string dir;
        while (std::getline(dirs, dir, ':')) {
            if (dir.empty() || dir[0] != '/')
                continue;
            for (const char* name : {"wine", "wine64", "wineserver"}) {
                std::error_code ec;
                const stdfs::path canon = stdfs::canonical(stdfs::path(dir) / name, ec);
                if (!ec)
                    f->system.insert(canon.parent_path());
            }
        }
        return f;
    }();
    return *folders;
}

namespace {

bool OwnedBySystem(const stdfs::path& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// True when `exe` is Wine's own program: one of `names`, in a folder of the
// Wine installation.
bool IsWineProgram(const stdfs::path& exe, std::initializer_list<const char*> names)
{
    const std::string name = exe.filename().string();
    if (std::none_of(names.begin(), names.end(), [&](const char* n) { return name == n; }))
        return false;
    const stdfs::path folder = exe.parent_path();
    detail::WineFolders& known = detail::KnownWineFolders();
    std::lock_guard guard(known.lock);
    return known.system.count(folder) && OwnedBySystem(exe) && OwnedBySystem(folder);
}

bool IsWineLoader(const stdfs::path& exe)
{
    return IsWineProgram(exe, {"wine", "wine64", "wine-preloader", "wine64-preloader"});
}

bool IsWineServer(const stdfs::path& exe)
{
    return IsWineProgram(exe, {"wineserver", "wineserver64"});
}

int OpenPidFd(DWORD processId)
{
    if (processId == 0 || processId > DWORD(INT32_MAX))
        return -1;
    return int(::syscall(SYS_pidfd_open, pid_t(processId), 0));
}

bool LooksLikeDrivePath(const std::wstring& path)
{
    return path.size() >= 3 &&
           ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z')) &&
           path[1] == L':' && (path[2] == L'\\' || path[2] == L'/');
}

// True when the Wine process runs on the prefix this program maintains: its
// WINEPREFIX, else its ~/.wine, names the same folder.
bool RunsOnOurPrefix(DWORD pid)
{
    std::string environ;
    if (!ReadWhole(ProcPath(pid, "environ").c_str(), environ))
        return false;
    std::string prefix, home;
    for (const std::string& entry : SplitNul(environ)) {
        if (entry.rfind("WINEPREFIX=", 0) == 0)
            prefix = entry.substr(11);
        else if (entry.rfind("HOME=", 0) == 0)
            home = entry.substr(5);
    }
    if (prefix.empty()) {
        if (home.empty())
            return false;
        prefix = home + "/.wine";
    }
    std::error_code ec1, ec2;
    const stdfs::path theirs = stdfs::weakly_canonical(prefix, ec1);
    const stdfs::path ours = stdfs::weakly_canonical(prefix::Root(), ec2);
    return !ec1 && !ec2 && theirs == ours;
}

// Host path of a Windows path of our prefix, taken as written (no WOW64
// redirection: a process names its image as it sees it).
bool HostOfWindowsPath(const std::wstring& windowsPath, stdfs::path& host)
{
    void* old = nullptr;
    const BOOL disabled = fs::Wow64DisableWow64FsRedirection(&old);
    const bool ok = fs::ToHostPath(windowsPath, host);
    if (disabled)
        fs::Wow64RevertWow64FsRedirection(old);
    if (!ok)
        return false;
    std::error_code ec;
    stdfs::path canon = stdfs::weakly_canonical(host, ec);
    if (!ec)
        host = canon;
    return true;
}

struct Image {
    std::wstring windowsPath;
    stdfs::path hostPath;
    stdfs::path loader; // the host executable (for a Wine process, Wine's loader)
    bool deleted = false;
};

// Windows paths of host files, for one list: many processes run one program.
using MappedPaths = std::unordered_map<std::string, std::wstring>;

bool ReadImage(DWORD pid, Image& image, const fs::WindowsPathMapper* mapper = nullptr,
               MappedPaths* mapped = nullptr)
{
    char buffer[4096];
    const ssize_t n = ::readlink(ProcPath(pid, "exe").c_str(), buffer, sizeof(buffer));
    if (n < 0)
        return Fail(ProcReadError(pid, errno));
    std::string target(buffer, std::size_t(n));
    static const std::string kDeleted = " (deleted)";
    image.deleted = false;
    if (target.size() > kDeleted.size() &&
        target.compare(target.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0) {
        struct stat st;
        // A file really named "... (deleted)" still exists under that name.
        if (::stat(target.c_str(), &st) != 0) {
            target.resize(target.size() - kDeleted.size());
            image.deleted = true;
        }
    }
    // A program run from an anonymous memory file (a sealed copy some
    // services run themselves from) has no file on any drive to name.
    if (target.rfind("/memfd:", 0) == 0)
        return Fail(ERROR_PARTIAL_COPY);
    image.loader = target;
    image.hostPath = target;
    image.windowsPath.clear();

    if (IsWineLoader(image.loader)) {
        std::string cmdline;
        if (ReadWhole(ProcPath(pid, "cmdline").c_str(), cmdline)) {
            const auto args = SplitNul(cmdline);
            if (!args.empty()) {
                std::wstring first = text::FromUtf8(args[0]);
                if (LooksLikeDrivePath(first) && RunsOnOurPrefix(pid)) {
                    std::replace(first.begin(), first.end(), L'/', L'\\');
                    stdfs::path host;
                    if (HostOfWindowsPath(first, host)) {
                        image.windowsPath = first;
                        image.hostPath = host;
                        image.deleted = false;
                    }
                }
            }
        }
    }
    if (image.windowsPath.empty()) {
        if (mapper && mapped) {
            auto [known, fresh] = mapped->try_emplace(image.hostPath.native());
            if (fresh)
                known->second = mapper->Map(image.hostPath);
            image.windowsPath = known->second;
        } else {
            image.windowsPath = mapper ? mapper->Map(image.hostPath) : fs::ToWindowsPath(image.hostPath);
        }
        if (image.windowsPath.empty())
            return Fail(ERROR_PARTIAL_COPY);
    }
    return true;
}

bool SkippedMapping(const std::string& path)
{
    return path.empty() || path[0] != '/' || path.rfind("/dev/", 0) == 0 || path.rfind("/proc/", 0) == 0 ||
           path.rfind("/sys/", 0) == 0 || path.rfind("/memfd:", 0) == 0;
}

FILETIME FileTimeFromTicks(unsigned long long ticks)
{
    const long hz = ::sysconf(_SC_CLK_TCK);
    const unsigned long long perTick = hz > 0 ? 10000000ull / static_cast<unsigned long long>(hz) : 100000ull;
    return U64ToFileTime(ticks * perTick);
}

// The moment the system started, in seconds since 1970, from /proc/stat (0
// when it cannot be read).
unsigned long long BootSeconds()
{
    std::string stat;
    unsigned long long bootSeconds = 0;
    if (ReadWhole("/proc/stat", stat)) {
        const auto pos = stat.find("\nbtime ");
        if (pos != std::string::npos)
            bootSeconds = std::strtoull(stat.c_str() + pos + 7, nullptr, 10);
    }
    return bootSeconds;
}

// A process's start time from its start in ticks after boot.
FILETIME StartTime(unsigned long long ticksAfterBoot, unsigned long long bootSeconds)
{
    const ULONGLONG sinceBoot = FileTimeToU64(FileTimeFromTicks(ticksAfterBoot));
    return U64ToFileTime((bootSeconds + kFileTimeUnixEpochSeconds) * 10000000ull + sinceBoot);
}

// "Name:   1234 kB" lines of /proc/<pid>/status, in bytes, each handed to
// `take` (name, value) in the file's order.
template <class Take> bool ForEachStatusValue(DWORD pid, Take&& take)
{
    thread_local std::string text;
    int err = 0;
    if (!ReadWhole(ProcPath(pid, "status").c_str(), text, &err, true))
        return Fail(ProcReadError(pid, err));
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string_view line(text.data() + at, end - at);
        at = end + 1;
        const auto colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        // The number after blanks, then an optional unit after blanks: what
        // a stream's ">>" reads there.
        std::size_t p = colon + 1;
        while (p < line.size() && std::isspace(static_cast<unsigned char>(line[p])))
            ++p;
        if (p >= line.size() || !std::isdigit(static_cast<unsigned char>(line[p])))
            continue;
        ULONGLONG number = 0;
        const auto [rest, ec] = std::from_chars(line.data() + p, line.data() + line.size(), number);
        if (ec != std::errc())
            continue;
        p = std::size_t(rest - line.data());
        while (p < line.size() && std::isspace(static_cast<unsigned char>(line[p])))
            ++p;
        const std::string_view unit = line.substr(p, line.find_first_of(" \t", p) - p);
        take(line.substr(0, colon), unit == "kB" ? number * 1024 : number);
    }
    return true;
}

} // namespace

DWORD GetCurrentProcessId()
{
    return DWORD(::getpid());
}

std::vector<DWORD> EnumProcesses()
{
    std::vector<DWORD> ids;
    const hostfile::OpenFolder dir(::opendir("/proc"));
    if (!dir)
        return ids;
    while (dirent* entry = ::readdir(dir.get())) {
        const char* name = entry->d_name;
        if (*name < '1' || *name > '9')
            continue;
        char* end = nullptr;
        const unsigned long pid = std::strtoul(name, &end, 10);
        if (end && *end == '\0')
            ids.push_back(DWORD(pid));
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::vector<ProcessEntry> Snapshot()
{
    std::vector<ProcessEntry> entries;
    const fs::WindowsPathMapper mapper;
    MappedPaths mapped;
    // Read once for the list: /proc/stat is long on a machine of many cores.
    const unsigned long long bootSeconds = BootSeconds();
    // One text and field list for every process: the list allocates per
    // process only what it keeps.
    StatFields stat;
    std::string comm;
    for (DWORD pid : EnumProcesses()) {
        if (!ReadStat(pid, stat, &comm))
            continue; // ended meanwhile
        ProcessEntry entry;
        entry.processId = pid;
        entry.parentProcessId = DWORD(Field(stat, 4));
        entry.threads = DWORD(Field(stat, 20));
        entry.basePriority = PriorityFromNice(SignedField(stat, 19));
        entry.started = StartTime(Field(stat, 22), bootSeconds);
        Image image;
        // A kernel thread has no image to read; it is listed by its name.
        if (!(Field(stat, 9) & kPfKthread) && ReadImage(pid, image, &mapper, &mapped)) {
            const auto slash = image.windowsPath.find_last_of(L'\\');
            entry.exeFile =
                slash == std::wstring::npos ? image.windowsPath : image.windowsPath.substr(slash + 1);
            entry.imagePath = image.windowsPath;
        } else {
            entry.exeFile = text::FromUtf8(comm);
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

bool ParentProcessId(DWORD processId, DWORD& parentId)
{
    StatFields stat;
    if (!ReadStat(processId, stat))
        return Fail(ERROR_INVALID_PARAMETER);
    parentId = DWORD(Field(stat, 4));
    return true;
}

bool ImagePath(DWORD processId, std::wstring& windowsPath, stdfs::path* hostPath, bool* deleted)
{
    Image image;
    if (!ReadImage(processId, image))
        return false;
    windowsPath = image.windowsPath;
    if (hostPath)
        *hostPath = image.hostPath;
    if (deleted)
        *deleted = image.deleted;
    return true;
}

bool Modules(DWORD processId, std::vector<ModuleEntry>& modules)
{
    modules.clear();
    Image image;
    if (!ReadImage(processId, image))
        return false;
    std::string maps;
    int err = 0;
    if (!ReadWhole(ProcPath(processId, "maps").c_str(), maps, &err))
        return Fail(ProcReadError(processId, err));

    // Each file once, at its first (lowest) mapping; the size runs to the end
    // of its last mapping.
    std::vector<ModuleEntry> found;
    std::vector<std::string> order;
    std::istringstream in(maps);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string range, perms, offset, device, inode;
        if (!(fields >> range >> perms >> offset >> device >> inode))
            continue;
        std::string path;
        std::getline(fields, path);
        const auto first = path.find_first_not_of(' ');
        path = first == std::string::npos ? std::string() : path.substr(first);
        if (SkippedMapping(path) ||
            (path.size() > 10 && path.compare(path.size() - 10, 10, " (deleted)") == 0))
            continue;
        const auto dash = range.find('-');
        if (dash == std::string::npos)
            continue;
        const ULONGLONG start = std::strtoull(range.substr(0, dash).c_str(), nullptr, 16);
        const ULONGLONG end = std::strtoull(range.substr(dash + 1).c_str(), nullptr, 16);
        auto it = std::find(order.begin(), order.end(), path);
        if (it == order.end()) {
            order.push_back(path);
            ModuleEntry entry;
            entry.base = start;
            entry.size = end - start;
            entry.hostPath = path;
            found.push_back(std::move(entry));
        } else {
            ModuleEntry& entry = found[std::size_t(it - order.begin())];
            if (end > entry.base)
                entry.size = end - entry.base;
        }
    }

    ModuleEntry first;
    first.hostPath = image.hostPath;
    first.path = image.windowsPath;
    for (ModuleEntry& entry : found) {
        std::error_code ec;
        const stdfs::path canon = stdfs::weakly_canonical(entry.hostPath, ec);
        if ((ec ? entry.hostPath : canon) == image.hostPath) {
            // The image itself is listed first, once.
            if (first.base == 0) {
                first.base = entry.base;
                first.size = entry.size;
            }
            continue;
        }
        entry.path = fs::ToWindowsPath(entry.hostPath);
        if (!entry.path.empty())
            modules.push_back(std::move(entry));
    }
    modules.insert(modules.begin(), std::move(first));
    return true;
}

bool ReadProcessMemory(DWORD processId, ULONGLONG address, void* buffer, std::size_t size, std::size_t* read)
{
    if (read)
        *read = 0;
    if (!buffer && size)
        return Fail(ERROR_INVALID_PARAMETER);
    iovec local{buffer, size};
    iovec remote{reinterpret_cast<void*>(static_cast<std::uintptr_t>(address)), size};
    const ssize_t n = ::process_vm_readv(pid_t(processId), &local, 1, &remote, 1, 0);
    if (n < 0) {
        if (errno == ESRCH)
            return Fail(ERROR_INVALID_PARAMETER);
        if (errno == EPERM || errno == EACCES)
            return Fail(ERROR_ACCESS_DENIED);
        return Fail(ERROR_PARTIAL_COPY);
    }
    if (read)
        *read = std::size_t(n);
    if (std::size_t(n) != size)
        return Fail(ERROR_PARTIAL_COPY);
    return true;
}

bool IsCriticalProcess(DWORD processId)
{
    if (processId <= 2)
        return true;
    StatFields stat;
    if (ReadStat(processId, stat) && (Field(stat, 9) & kPfKthread))
        return true;
    Image image;
    if (!ReadImage(processId, image))
        return false;
    if (IsWineServer(image.loader))
        return true;
    static const wchar_t* const kCoreNames[] = {L"csrss.exe",    L"smss.exe",     L"wininit.exe",
                                                L"winlogon.exe", L"services.exe", L"lsass.exe"};
    const auto slash = image.windowsPath.find_last_of(L'\\');
    if (slash == std::wstring::npos)
        return false;
    const std::wstring folder = image.windowsPath.substr(0, slash);
    const std::wstring name = image.windowsPath.substr(slash + 1);
    if (!text::EqualsNoCase(folder, env::SystemDirectory()) &&
        !text::EqualsNoCase(folder, env::SystemWow64Directory()))
        return false;
    for (const wchar_t* core : kCoreNames)
        if (text::EqualsNoCase(name, core))
            return true;
    return false;
}

BOOL TerminateProcess(DWORD processId, UINT /*exitCode*/)
{
    // The check of a critical process and the signal reach the same process.
    ProcessHandle handle;
    if (!handle.Open(processId))
        return FALSE;
    return handle.Terminate();
}

BOOL GetProcessTimes(DWORD processId, FILETIME* creation, FILETIME* exit, FILETIME* kernel, FILETIME* user)
{
    StatFields stat;
    if (!ReadStat(processId, stat))
        return Fail(ERROR_INVALID_PARAMETER);
    if (kernel)
        *kernel = FileTimeFromTicks(Field(stat, 15));
    if (user)
        *user = FileTimeFromTicks(Field(stat, 14));
    if (exit)
        *exit = FILETIME{0, 0};
    if (creation)
        *creation = StartTime(Field(stat, 22), BootSeconds());
    return TRUE;
}

BOOL GetProcessMemoryInfo(DWORD processId, MemoryCounters* counters)
{
    if (!counters)
        return Fail(ERROR_INVALID_PARAMETER);
    MemoryCounters result;
    ULONGLONG anon = 0, swap = 0;
    const bool read = ForEachStatusValue(processId, [&](std::string_view name, ULONGLONG value) {
        if (name == "VmRSS")
            result.workingSetSize = value;
        else if (name == "VmHWM")
            result.peakWorkingSetSize = value;
        else if (name == "VmPeak")
            result.peakPagefileUsage = value;
        else if (name == "RssAnon")
            anon = value;
        else if (name == "VmSwap")
            swap = value;
    });
    if (!read)
        return FALSE;
    result.pagefileUsage = result.privateUsage = anon + swap;
    *counters = result;
    return TRUE;
}

bool HandleCount(DWORD processId, DWORD& count)
{
    const ProcPath folder(processId, "fd");
    // Linux 6.2 and later give the number of open files as the folder's size,
    // one call instead of a listing; an older kernel says 0 there.
    struct stat st;
    if (::stat(folder.c_str(), &st) == 0 && st.st_size > 0) {
        count = DWORD(st.st_size);
        return true;
    }
    const hostfile::OpenFolder dir(::opendir(folder.c_str()));
    if (!dir)
        return Fail(ProcReadError(processId, errno));
    count = 0;
    while (dirent* entry = ::readdir(dir.get()))
        if (entry->d_name[0] != '.')
            ++count;
    return true;
}

BOOL GetSystemTimes(FILETIME* idle, FILETIME* kernel, FILETIME* user)
{
    std::string stat;
    if (!ReadWhole("/proc/stat", stat) || stat.rfind("cpu ", 0) != 0)
        return Fail(ERROR_NOT_SUPPORTED);
    std::istringstream in(stat.substr(4, stat.find('\n') - 4));
    unsigned long long v[8] = {};
    for (auto& x : v)
        in >> x;
    // user nice system idle iowait irq softirq steal
    const unsigned long long idleTicks = v[3] + v[4];
    if (idle)
        *idle = FileTimeFromTicks(idleTicks);
    if (kernel)
        *kernel = FileTimeFromTicks(v[2] + v[5] + v[6] + idleTicks);
    if (user)
        *user = FileTimeFromTicks(v[0] + v[1]);
    return TRUE;
}

bool ParseMemInfo(std::string_view text, MemoryStatus& status)
{
    // Sizes in kB; an old kernel without MemAvailable counts free and cache.
    auto field = [&](std::string_view name, ULONGLONG& value) {
        std::size_t at = 0;
        while ((at = text.find(name, at)) != std::string_view::npos) {
            if ((at == 0 || text[at - 1] == '\n') && text.size() > at + name.size() &&
                text[at + name.size()] == ':') {
                value =
                    std::strtoull(std::string(text.substr(at + name.size() + 1, 32)).c_str(), nullptr, 10) *
                    1024ull;
                return true;
            }
            at += name.size();
        }
        return false;
    };
    ULONGLONG total = 0, available = 0, limit = 0, committed = 0;
    if (!field("MemTotal", total) || total == 0)
        return false;
    if (!field("MemAvailable", available)) {
        ULONGLONG free = 0, buffers = 0, cached = 0;
        field("MemFree", free);
        field("Buffers", buffers);
        field("Cached", cached);
        available = free + buffers + cached;
    }
    available = std::min(available, total);
    field("CommitLimit", limit);
    field("Committed_AS", committed);
    status.totalPhys = total;
    status.availPhys = available;
    status.memoryLoad = DWORD((total - available) * 100 / total);
    status.totalPageFile = limit;
    status.availPageFile = committed < limit ? limit - committed : 0;
    return true;
}

BOOL GlobalMemoryStatusEx(MemoryStatus* status)
{
    if (!status)
        return Fail(ERROR_INVALID_PARAMETER);
    std::string text;
    MemoryStatus read;
    if (!ReadWhole("/proc/meminfo", text) || !ParseMemInfo(text, read))
        return Fail(ERROR_NOT_SUPPORTED);
    *status = read;
    return TRUE;
}

bool ReadIdentity(DWORD processId, ProcessIdentity& identity)
{
    ProcessIdentity read;
    if (!ImagePath(processId, read.image) ||
        !GetProcessTimes(processId, &read.started, nullptr, nullptr, nullptr))
        return false;
    identity = std::move(read);
    return true;
}

BOOL TerminateIfSame(DWORD processId, const ProcessIdentity& identity, UINT /*exitCode*/)
{
    // The id may have passed to another program since the identity was
    // taken: the signal goes only to the same image started at the same
    // moment, through a hold taken before that was checked.
    ProcessHandle handle;
    if (!handle.OpenIfSame(processId, identity))
        return FALSE;
    return handle.Terminate();
}

ProcessHandle::~ProcessHandle()
{
    Close();
}

ProcessHandle::ProcessHandle(ProcessHandle&& other) noexcept : m_fd(other.m_fd), m_id(other.m_id)
{
    other.m_fd = -1;
    other.m_id = 0;
}

ProcessHandle& ProcessHandle::operator=(ProcessHandle&& other) noexcept
{
    if (this != &other) {
        Close();
        m_fd = other.m_fd;
        m_id = other.m_id;
        other.m_fd = -1;
        other.m_id = 0;
    }
    return *this;
}

void ProcessHandle::Close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_id = 0;
}

bool ProcessHandle::Open(DWORD processId)
{
    Close();
    const int fd = OpenPidFd(processId);
    if (fd < 0)
        return Fail(errno == EPERM || errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_INVALID_PARAMETER);
    m_fd = fd;
    m_id = processId;
    return true;
}

bool ProcessHandle::OpenIfSame(DWORD processId, const ProcessIdentity& identity)
{
    if (identity.started.dwLowDateTime == 0 && identity.started.dwHighDateTime == 0)
        return Fail(ERROR_INVALID_PARAMETER);
    if (!Open(processId))
        return false;
    ProcessIdentity now;
    if (!ReadIdentity(processId, now) || !text::EqualsNoCase(now.image, identity.image) ||
        now.started.dwLowDateTime != identity.started.dwLowDateTime ||
        now.started.dwHighDateTime != identity.started.dwHighDateTime) {
        Close();
        return Fail(ERROR_INVALID_PARAMETER);
    }
    return true;
}

BOOL ProcessHandle::Terminate()
{
    if (m_fd < 0)
        return Fail(ERROR_INVALID_PARAMETER);
    // Read through the id while the hold is kept: if the held process is
    // still there when the signal goes, the id named it during the check.
    if (IsCriticalProcess(m_id))
        return Fail(ERROR_ACCESS_DENIED);
    if (::syscall(SYS_pidfd_send_signal, m_fd, SIGKILL, nullptr, 0) != 0)
        return Fail(errno == ESRCH ? ERROR_INVALID_PARAMETER : ERROR_ACCESS_DENIED);
    return TRUE;
}

int SpawnWithNullStreams(const char* path, char* const argv[], char* const envp[], int& pid,
                         const SpawnOptions& options)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, options.input.empty() ? "/dev/null" : options.input.c_str(),
                                     O_RDONLY, 0);
    int fd = 1;
    for (const std::string* file : {&options.output, &options.error}) {
        if (file->empty())
            posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_WRONLY, 0);
        else
            posix_spawn_file_actions_addopen(&actions, fd, file->c_str(), O_WRONLY | O_TRUNC | O_CREAT, 0600);
        ++fd;
    }
    if (!options.workingFolder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, options.workingFolder.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    if (options.ownGroup) {
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
    }
    pid_t child = 0;
    const int rc = options.searchPath ? ::posix_spawnp(&child, path, &actions, &attr, argv, envp)
                                      : ::posix_spawn(&child, path, &actions, &attr, argv, envp);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    pid = int(child);
    return rc;
}

} // namespace platform::process
