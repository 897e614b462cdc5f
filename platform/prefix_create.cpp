// prefix_create.cpp - making our own prefix when the machine has none.
//
// The template beside the program (prefix-template/) holds the registry
// files of a freshly initialised 64-bit prefix, the list of drive_c's folders
// and the few files programs read (files/). The new prefix is built in a
// hidden folder next to its final place and renamed into place in one step,
// so a half-made prefix is never seen and two programs starting at once
// cannot both build one. An existing prefix is never touched.
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string_view>
#include <thread>
#include <vector>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "platform/debug.h"
#include "platform/filecause.h"
#include "platform/hostfile.h"
#include "platform/library.h"
#include "platform/prefix.h"
#include "platform/process.h"
#include "platform/text.h"

extern char** environ;

namespace fsys = std::filesystem;

namespace platform::prefix {
namespace {

constexpr char kUserToken[] = "@TAVLO_USER@";
constexpr char kComputerToken[] = "@TAVLO_COMPUTER@";

std::string HostUser()
{
    if (passwd* pw = getpwuid(getuid()); pw && pw->pw_name && *pw->pw_name)
        return pw->pw_name;
    if (const char* u = std::getenv("USER"); u && *u)
        return u;
    return "user";
}

std::string HostComputer()
{
    char host[256] = {};
    std::string h;
    if (::gethostname(host, sizeof(host) - 1) == 0)
        h = host;
    h = h.substr(0, h.find('.'));
    if (h.empty())
        h = "localhost";
    return text::ToUtf8(text::ToUpper(text::FromUtf8(h)));
}

bool IsHexDigit(wchar_t c)
{
    return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F');
}

// A name as the registry text writes it inside a quoted string.
std::string EscapeRegText(const std::string& utf8)
{
    std::u16string units = text::ToUtf16(text::FromUtf8(utf8));
    std::string out;
    for (std::size_t i = 0; i < units.size(); ++i) {
        char16_t c = units[i];
        if (c == u'\\') {
            out += "\\\\";
        } else if (c == u'"') {
            out += "\\\"";
        } else if (c >= 0x20 && c < 0x7f) {
            out += char(c);
        } else {
            const bool padded = i + 1 < units.size() && IsHexDigit(wchar_t(units[i + 1]));
            char buf[16];
            std::snprintf(buf, sizeof(buf), padded ? "\\x%04x" : "\\x%x", unsigned(c));
            out += buf;
        }
    }
    return out;
}

std::string ReplaceAll(std::string s, const std::string& from, const std::string& to)
{
    for (std::size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size()) {
        s.replace(pos, from.size(), to);
    }
    return s;
}

bool ReadWhole(const fsys::path& p, std::string& out)
{
    return hostfile::ReadRegularFile(p, out);
}

// Writes a file of the machine being made (made empty when `data` is),
// through the host-file gate like every other file of a machine.
bool WriteWhole(const fsys::path& p, std::string_view data, int flags = O_TRUNC)
{
    const int fd = hostfile::OpenRegularFile(p, O_WRONLY | O_CREAT | O_NOFOLLOW | flags, 0644);
    if (fd < 0)
        return false;
    const bool written = hostfile::WriteAll(fd, data);
    return ::close(fd) == 0 && written;
}

bool LooksUsable(const fsys::path& root)
{
    std::error_code ec;
    return fsys::is_regular_file(root / "system.reg", ec) && fsys::is_directory(root / "drive_c", ec);
}

bool Build(const fsys::path& templ, const fsys::path& dest)
{
    std::error_code ec;
    const std::string user = HostUser();
    const std::string computer = HostComputer();

    fsys::create_directories(dest / "dosdevices", ec);
    if (ec)
        return false;
    fsys::create_directory_symlink("../drive_c", dest / "dosdevices" / "c:", ec);
    if (ec)
        return false;
    fsys::create_directory_symlink("/", dest / "dosdevices" / "z:", ec);
    if (ec)
        return false;

    const fsys::path driveC = dest / "drive_c";
    fsys::create_directories(driveC, ec);
    if (ec)
        return false;
    std::string listed;
    if (!ReadWhole(templ / "drive_c.list", listed))
        return false;
    std::istringstream list(listed);
    std::string line;
    while (std::getline(list, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        fsys::path rel = fsys::path(ReplaceAll(line, kUserToken, user)).lexically_normal();
        if (rel.is_absolute() || rel.empty() || *rel.begin() == "..")
            continue; // stays inside drive_c
        fsys::create_directories(driveC / rel, ec);
        if (ec)
            return false;
    }

    // Empty stand-ins for the files a fresh machine has; real contents, where
    // the template has them, are copied over them below.
    std::string filesListed;
    ReadWhole(templ / "drive_c.files", filesListed);
    std::istringstream fileList(filesListed);
    while (std::getline(fileList, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        fsys::path rel = fsys::path(ReplaceAll(line, kUserToken, user)).lexically_normal();
        if (rel.is_absolute() || rel.empty() || *rel.begin() == ".." || !rel.has_filename())
            continue;
        fsys::create_directories((driveC / rel).parent_path(), ec);
        if (ec)
            return false;
        WriteWhole(driveC / rel, {}, O_APPEND);
    }

    const fsys::path files = templ / "files";
    if (fsys::is_directory(files, ec)) {
        for (auto it = fsys::recursive_directory_iterator(files, ec); !ec && it != fsys::end(it);
             it.increment(ec)) {
            if (!it->is_regular_file(ec))
                continue;
            fsys::path rel =
                fsys::path(ReplaceAll(it->path().lexically_relative(files).string(), kUserToken, user));
            fsys::create_directories((driveC / rel).parent_path(), ec);
            if (ec)
                return false;
            fsys::copy_file(it->path(), driveC / rel, fsys::copy_options::overwrite_existing, ec);
            if (ec)
                return false;
        }
        if (ec)
            return false;
    }

    const std::string userText = EscapeRegText(user);
    const std::string computerText = EscapeRegText(computer);
    for (const char* name : {"system.reg", "user.reg", "userdef.reg"}) {
        std::string data;
        if (!ReadWhole(templ / name, data))
            return false;
        data = ReplaceAll(ReplaceAll(data, kUserToken, userText), kComputerToken, computerText);
        if (!WriteWhole(dest / name, data))
            return false;
    }
    return true;
}

// The full path of a program on PATH, empty when absent.
std::string FindOnPath(const char* name)
{
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        const std::string dir = dirs.substr(start, end - start);
        if (!dir.empty()) {
            const std::string candidate = dir + "/" + name;
            if (::access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        start = end + 1;
    }
    return {};
}

// The environment of a Wine tool for the prefix `prefix`: ours without a
// display, with WINEPREFIX and WINEDEBUG of its own.
std::vector<std::string> WineEnvironment(const fsys::path& prefix)
{
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e) {
        const std::string_view v(*e);
        if (v.starts_with("WINEPREFIX=") || v.starts_with("WINEDEBUG=") || v.starts_with("DISPLAY=") ||
            v.starts_with("WAYLAND_DISPLAY="))
            continue;
        envText.emplace_back(*e);
    }
    envText.push_back("WINEPREFIX=" + prefix.string());
    envText.push_back("WINEDEBUG=-all");
    return envText;
}

enum class Ran { Ok, Failed, Cancelled };

bool Asked(const std::atomic<bool>* cancel)
{
    return cancel != nullptr && cancel->load();
}

// Runs `argv` for the prefix `prefix` without a display, its output dropped,
// in a process group of its own, and waits for it. Asked to stop meanwhile,
// it ends the whole group (wineboot's helpers with it): politely first, then
// for good.
Ran RunForPrefix(const std::vector<std::string>& argv, const fsys::path& prefix,
                 const std::atomic<bool>* cancel = nullptr)
{
    std::vector<std::string> envText = WineEnvironment(prefix);
    std::vector<char*> envp, args;
    for (std::string& e : envText)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argCopy = argv;
    for (std::string& a : argCopy)
        args.push_back(a.data());
    args.push_back(nullptr);

    process::SpawnOptions options;
    options.ownGroup = true;
    int child = 0;
    if (process::SpawnWithNullStreams(args[0], args.data(), envp.data(), child, options) != 0)
        return Ran::Failed;
    const pid_t pid = child;
    int status = 0;
    auto reaped = [&] {
        for (;;) {
            const pid_t r = ::waitpid(pid, &status, WNOHANG);
            if (r == pid)
                return true;
            if (r < 0 && errno == EINTR)
                continue;
            return r < 0; // gone some other way: nothing left to wait for
        }
    };
    while (!reaped()) {
        if (Asked(cancel)) {
            ::killpg(pid, SIGTERM);
            for (int i = 0; i < 40 && !reaped(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ::killpg(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return Ran::Cancelled;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? Ran::Ok : Ran::Failed;
}

void Step(const MakingWatch& watch, const wchar_t* sentence)
{
    if (watch.step)
        watch.step(sentence);
}

// Wine's own prefix: real system files, so Windows programs run on it.
// While wineboot runs, the steps are those its folders show.
Ran BuildWithWineboot(const fsys::path& dest, const MakingWatch& watch)
{
    const std::string wineboot = FindOnPath("wineboot");
    const std::string wineserver = FindOnPath("wineserver");
    if (wineboot.empty() || wineserver.empty())
        return Ran::Failed;
    Step(watch, L"Starting Wine");
    std::atomic<bool> done{false};
    std::thread watcher;
    if (watch.step)
        watcher = std::thread([&] {
            bool folders = false;
            while (!done.load()) {
                std::error_code ec;
                if (!folders && fsys::is_directory(dest / "drive_c" / "windows" / "system32", ec)) {
                    folders = true;
                    Step(watch, L"Installing the Windows system files");
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
    const Ran booted = RunForPrefix({wineboot, "-i"}, dest, watch.cancel);
    done = true;
    if (watcher.joinable())
        watcher.join();
    // The server writes the registry files as it ends; the prefix is put in
    // place only after that. Stopped half-way, it is ended all the same, so
    // nothing of Wine runs on a folder about to be removed.
    if (booted != Ran::Cancelled)
        Step(watch, L"Saving the new machine's registry");
    RunForPrefix({wineserver, "-k"}, dest);
    RunForPrefix({wineserver, "-w"}, dest);
    if (booted != Ran::Ok)
        return booted;
    return LooksUsable(dest) ? Ran::Ok : Ran::Failed;
}

} // namespace

std::string WhyUnusable(const fsys::path& root)
{
    std::error_code ec;
    if (!fsys::exists(root, ec))
        return "the folder is missing";
    if (!fsys::is_directory(root, ec))
        return "it is not a folder";
    const fsys::path machineHive = root / "system.reg";
    const int fd = hostfile::OpenRegularForReading(machineHive);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT && !fsys::is_symlink(machineHive, ec))
            return "it has no system.reg";
        return "its system.reg cannot be read (" + hostfile::OpenFailureCause(machineHive, error) + ")";
    }
    ::close(fd);
    if (!fsys::is_directory(root / "drive_c", ec))
        return "it has no drive_c folder";
    return {};
}

bool NeedsCreating(const fsys::path& root)
{
    std::error_code ec;
    if (!fsys::exists(root, ec))
        return true;
    return fsys::is_directory(root, ec) && fsys::is_empty(root, ec) && !ec;
}

bool EnsureCreated(const fsys::path& root, Maker maker)
{
    return EnsureCreatedWatched(root, maker, MakingWatch{}) == Making::Ready;
}

Making EnsureCreatedWatched(const fsys::path& root, Maker maker, const MakingWatch& watch)
{
    std::error_code ec;
    if (fsys::exists(root, ec)) {
        // Something is there: ours to use when it is a prefix, never ours to
        // change. Only an empty folder is filled.
        if (!fsys::is_directory(root, ec))
            return Making::Failed;
        if (!fsys::is_empty(root, ec) || ec)
            return LooksUsable(root) ? Making::Ready : Making::Failed;
    }
    const fsys::path templ = lib::ProgramFolder() / "prefix-template";
    const bool haveTemplate = fsys::is_regular_file(templ / "system.reg", ec);
    const bool tryWine = maker == Maker::WinebootFirst && !FindOnPath("wineboot").empty();
    if (!haveTemplate && !tryWine) {
        debug::OutputF(L"prefix: no template at %S\n", templ.c_str());
        return Making::Failed;
    }
    const fsys::path parent = root.parent_path();
    fsys::create_directories(parent, ec);
    std::string pattern = (parent / ".tavlo-prefix-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        debug::OutputF(L"prefix: cannot make a folder in %S\n", parent.c_str());
        return Making::Failed;
    }
    const fsys::path work(pattern);
    // A stop leaves nothing behind: the half-made prefix lived only in the
    // hidden folder, so the next start makes it again.
    auto cancelled = [&] {
        fsys::remove_all(work, ec);
        return Making::Cancelled;
    };
    bool built = false;
    if (tryWine) {
        const Ran ran = BuildWithWineboot(work, watch);
        if (ran == Ran::Cancelled || Asked(watch.cancel))
            return cancelled();
        built = ran == Ran::Ok;
        if (!built) {
            debug::OutputF(L"prefix: wineboot could not make %S; making our own\n", root.c_str());
            fsys::remove_all(work, ec);
            fsys::create_directory(work, ec);
        }
    }
    if (!built && !haveTemplate) {
        fsys::remove_all(work, ec);
        return Making::Failed;
    }
    if (!built) {
        Step(watch, L"Making the machine from the program's template");
        if (!Build(templ, work)) {
            debug::OutputF(L"prefix: building %S failed\n", work.c_str());
            fsys::remove_all(work, ec);
            return Making::Failed;
        }
    }
    if (Asked(watch.cancel))
        return cancelled();
    Step(watch, L"Putting the machine in place");
    // mkdtemp made the folder 0700; the machine's folder is the user's
    // usual 0755.
    hostfile::SetFolderMode(work, 0755);
    // rename() replaces an empty folder and fails on a filled one, so a prefix
    // another process made meanwhile wins and ours is dropped.
    if (::rename(work.c_str(), root.c_str()) != 0) {
        fsys::remove_all(work, ec);
        return LooksUsable(root) ? Making::Ready : Making::Failed;
    }
    return Making::Ready;
}

} // namespace platform::prefix
