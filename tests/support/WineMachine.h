// WineMachine.h - prefixes made by Debian's own Wine, for the tests that use
// Wine as the oracle of what we write: a prefix fresh from "wineboot -i"
// (made once per test program, copied for each case), "wine reg" and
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
#include <memory>
#include <string>
#include <vector>

#include "tests/support/RunTool.h"
#include "tests/support/TempPrefix.h"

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

// Runs a Wine tool for the prefix `prefix`: the environment of the test with
// WINEPREFIX, WINEDEBUG and DISPLAY set for the child only.
inline ToolResult RunWine(const std::filesystem::path& prefix, std::vector<std::string> argv)
{
    ScopedEnv p("WINEPREFIX", prefix.string());
    ScopedEnv d("WINEDEBUG", "-all");
    ScopedEnv x("DISPLAY", "");
    ScopedEnv w("WAYLAND_DISPLAY", "");
    return RunTool(argv);
}

// Ends the prefix's Wine server; it writes its registry files as it goes.
inline void EndWineServer(const std::filesystem::path& prefix)
{
    ScopedEnv p("WINEPREFIX", prefix.string());
    const std::string server = FindTool("wineserver");
    RunToolWithFiles({server, "-k"}, {}, {});
    RunToolWithFiles({server, "-w"}, {}, {});
}

// A prefix fresh from "wineboot -i", made once per test program and removed
// at its end.
class WineTemplate {
public:
    static const std::filesystem::path& Path()
    {
        static WineTemplate one;
        return one.m_prefix;
    }
    ~WineTemplate()
    {
        if (!m_prefix.empty())
            EndWineServer(m_prefix);
    }

private:
    WineTemplate() : m_dir(std::make_unique<TempDir>("wineboot"))
    {
        const std::filesystem::path prefix = m_dir->Path() / "prefix";
        const ToolResult r = RunWine(prefix, {"wineboot", "-i"});
        EndWineServer(prefix);
        if (std::filesystem::exists(prefix / "system.reg"))
            m_prefix = prefix;
        else
            ADD_FAILURE() << "wineboot -i made no prefix:\n" << r.output;
    }
    std::unique_ptr<TempDir> m_dir;
    std::filesystem::path m_prefix;
};

// A copy of the template for one test, at `<dir>/prefix`.
inline std::filesystem::path CopyWinePrefix(const std::filesystem::path& dir)
{
    const std::filesystem::path& from = WineTemplate::Path();
    const std::filesystem::path to = dir / "prefix";
    if (!from.empty())
        RunTool({"cp", "-a", from.string(), to.string()});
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
        for (int i = 0; i < 3000 && !m_up; ++i) {
            m_up = platform::reg::WineServerHolds(m_prefix);
            if (!m_up)
                ::usleep(10000);
        }
    }
    ~RunningWineServer() { EndWineServer(m_prefix); }
    bool Up() const { return m_up; }

private:
    std::filesystem::path m_prefix;
    bool m_up = false;
};

} // namespace testsupport
