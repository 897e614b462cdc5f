// WineMachine.h - prefixes made by Debian's own Wine, for the tests that use
// Wine as the oracle of what we write: a prefix fresh from "wineboot -i"
// (made once per build tree, copied for each case), "wine reg" and
// "wine regedit" run on it, and its Wine server ended at the end.
//
// Every command runs with WINEPREFIX naming the test's prefix, WINEDEBUG=-all
// and no DISPLAY, so nothing needs a screen and no prefix of the user is
// touched. Header-only; include it as "tests/support/WineMachine.h".
#pragma once

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/RunTool.h"
#include "tests/support/TempPrefix.h"
#include "tests/support/TestCache.h"
#include "tests/support/TestDeadline.h"

namespace testsupport {

// Empty when wine, wineboot and wineserver are installed; else the sentence
// a test skips with.
inline std::string WineMissing()
{
    for (const char* tool : {"wine", "wineboot", "wineserver"})
        if (FindTool(tool).empty())
            return std::string("Debian's Wine is not installed (no ") + tool +
                   " on PATH); scripts/install-deps.sh installs it";
    return {};
}

#define TAVLO_REQUIRE_WINE()                                                                                 \
    do {                                                                                                     \
        if (const std::string why = ::testsupport::WineMissing(); !why.empty())                              \
            GTEST_SKIP() << why;                                                                             \
    } while (0)

// Runs a Wine tool for the prefix `prefix` once, with `debug` as WINEDEBUG.
inline ToolResult RunWineOnce(const std::filesystem::path& prefix, std::vector<std::string> argv,
                              const char* debug)
{
    ScopedEnv p("WINEPREFIX", prefix.string());
    ScopedEnv d("WINEDEBUG", debug);
    ScopedEnv x("DISPLAY", "");
    ScopedEnv w("WAYLAND_DISPLAY", "");
    ToolResult result;
    std::string name = (std::filesystem::temp_directory_path() / "tavlo-wine-out-XXXXXX").string();
    const int out = ::mkstemp(name.data());
    if (out < 0)
        return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_adddup2(&actions, out, 2);
    posix_spawn_file_actions_addclose(&actions, out);
    std::vector<char*> args;
    for (std::string& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out);
    if (rc == 0) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::ifstream in(name, std::ios::binary);
        result.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ::unlink(name.c_str());
    return result;
}

inline void EndWineServer(const std::filesystem::path& prefix);

// Runs a Wine tool for the prefix `prefix`: the environment of the test with
// WINEPREFIX, WINEDEBUG and DISPLAY set for the child only. Its output goes
// through a file, not a pipe: the prefix's Wine server and the system
// programs the first tool starts keep their copy of it open, and a pipe
// would not end before they do. So the call returns when the tool ends and
// the server stays for its usual moment, which the next call on the prefix
// uses instead of starting Wine again; EndWineServer ends it at once (and
// writes the registry files).
//
// Wine can fail to start a tool while the prefix's last server is still
// ending, more so on a busy machine running many prefixes at a time: the
// tool then ends with a code and says nothing, or only that it could not be
// started. So a tool that fails is run again, once, on a server of its own
// and with Wine's errors shown; a fault of what the tool reads fails again,
// and then says why.
inline ToolResult RunWine(const std::filesystem::path& prefix, std::vector<std::string> argv)
{
    const ToolResult first = RunWineOnce(prefix, argv, "-all");
    if (first.exitCode == 0)
        return first;
    EndWineServer(prefix);
    ToolResult again = RunWineOnce(prefix, std::move(argv), "fixme-all");
    again.output = "(it ended with " + std::to_string(first.exitCode) + " and was run once more; it said:\n" +
                   first.output + ")\n" + again.output;
    return again;
}

// Ends the prefix's Wine server; it writes its registry files as it goes.
inline void EndWineServer(const std::filesystem::path& prefix)
{
    ScopedEnv p("WINEPREFIX", prefix.string());
    const std::string server = FindTool("wineserver");
    RunToolWithFiles({server, "-k"}, {}, {});
    RunToolWithFiles({server, "-w"}, {}, {});
}

// Drops a copied prefix's record of where its Wine server keeps its socket.
// Every copy of one prefix would name the same folder, told apart only by
// the copy's inode, which a copy made after another was removed may take
// over while the other's server is still ending; without the record each
// copy's first Wine start picks a folder of its own.
inline void ForgetServerFolder(const std::filesystem::path& prefix)
{
    std::error_code ec;
    std::filesystem::remove(prefix / "wineserver", ec);
}

// A prefix fresh from "wineboot -i", made once per build tree (and Wine
// version) in its test cache; the first test program to ask boots it.
class WineTemplate {
public:
    static const std::filesystem::path& Path()
    {
        static const std::filesystem::path prefix = Make();
        return prefix;
    }
    // The home folder the template was booted with: Wine links the
    // profile's folders (Documents, Desktop...) to it.
    static std::filesystem::path BootHome() { return CacheWorkFolder(Name()) / "home"; }

private:
    static std::string Name()
    {
        static const std::string name = "wineboot-" + CacheKey(RunTool({"wine", "--version"}).output);
        return name;
    }
    static std::filesystem::path Make()
    {
        std::string failure;
        const std::filesystem::path folder = CachedFolder(Name(), [&](const std::filesystem::path& work) {
            const std::filesystem::path prefix = work / "prefix";
            std::filesystem::create_directories(work / "home");
            ScopedEnv home("HOME", (work / "home").string());
            const ToolResult r = RunWine(prefix, {"wineboot", "-i"});
            EndWineServer(prefix);
            if (std::filesystem::exists(prefix / "system.reg"))
                return true;
            failure = r.output;
            return false;
        });
        if (folder.empty()) {
            ADD_FAILURE() << "wineboot -i made no prefix:\n" << failure;
            return {};
        }
        return folder / "prefix";
    }
};

// A copy of the template for one test, at `<dir>/prefix`, its profile's
// folders linked to the test's home as "wineboot -i" would have linked them.
inline std::filesystem::path CopyWinePrefix(const std::filesystem::path& dir)
{
    const std::filesystem::path& from = WineTemplate::Path();
    const std::filesystem::path to = dir / "prefix";
    if (!from.empty() && RunTool({"cp", "-a", from.string(), to.string()}).exitCode == 0) {
        ForgetServerFolder(to);
        const char* home = std::getenv("HOME");
        RepointLinks(to / "drive_c" / "users", WineTemplate::BootHome(), home ? home : "/");
    }
    return to;
}

// "wineserver -p" kept running on a prefix for the object's life, as Wine
// programs keep it while they run. `Up()` tells whether it came up.
class RunningWineServer {
public:
    explicit RunningWineServer(std::filesystem::path prefix) : m_prefix(std::move(prefix))
    {
        ScopedEnv p("WINEPREFIX", m_prefix.string());
        ScopedEnv d("WINEDEBUG", "-all");
        // No pipe of ours goes to the server, which stays behind.
        const std::string server = FindTool("wineserver");
        RunToolWithFiles({server, "-p"}, {}, {});
        // The server is up once its socket is there; it writes it within a
        // moment of starting.
        m_up = WaitUntil([this] { return platform::reg::WineServerHolds(m_prefix); });
    }
    ~RunningWineServer() { EndWineServer(m_prefix); }
    bool Up() const { return m_up; }

private:
    std::filesystem::path m_prefix;
    bool m_up = false;
};

} // namespace testsupport
