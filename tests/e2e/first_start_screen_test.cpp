// first_start_screen_test.cpp - the first start on a computer without a prefix,
// with Debian's real wineboot, on a real X display (Xvfb :76, openbox). The
// window that says the Windows machine is being prepared is up while
// wineboot still works; Escape stops it: the program ends with its word and
// code 2, nothing of the half-made machine is left and no Wine process of it
// runs; a SIGTERM does the same. The next start makes the machine again, shows the window (picture
// "screen-first-start-preparing.png") and opens the main window on the new
// machine.
#include "tests/e2e/ScreenFixture.h"
#include "tests/support/WineMachine.h"

#include <dirent.h>

namespace {

using namespace e2e;

constexpr const char* kTitle = "Preparing the Windows machine";

class FirstStartScreenTest : public ScreenFixture {
protected:
    FirstStartScreenTest() : ScreenFixture(76) {}
    bool SampleThroughWine() const override { return false; }

    std::vector<std::string> FirstStartEnvironment(const std::string& scriptName,
                                                   const std::vector<std::string>& commands) const
    {
        const fs::path script = temp_ / (scriptName + ".txt");
        std::ofstream out(script);
        for (const std::string& c : commands)
            out << c << '\n';
        std::vector<std::string> env = ProgramEnvironment();
        for (const std::string& e :
             {"DISPLAY=" + display_, std::string("QT_QPA_PLATFORM=xcb"),
              "TAVLO_TEST_SCRIPT=" + script.string(), std::string("TAVLO_TEST_CLOCK=quick")})
            env.push_back(e);
        return env;
    }

    // The preparing window's id, once the display shows it; empty when the
    // program `pid` ended first.
    std::string WaitForWindow(pid_t pid) const
    {
        testsupport::ScopedEnv display("DISPLAY", display_);
        for (;;) {
            const testsupport::ToolResult found =
                testsupport::RunTool({"xdotool", "search", "--onlyvisible", "--name", kTitle});
            if (found.exitCode == 0 && !found.output.empty())
                return found.output.substr(0, found.output.find('\n'));
            if (::waitpid(pid, nullptr, WNOHANG) != 0)
                return {};
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    // The hidden folders a making works in, beside the prefix.
    std::vector<std::string> WorkFolders() const
    {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(temp_))
            if (entry.path().filename().string().rfind(".tavlo-prefix-", 0) == 0)
                found.push_back(entry.path().string());
        return found;
    }

    // Processes of this user whose environment names a prefix below the
    // test's folder (Wine's programs and server of a half-made machine).
    std::vector<std::string> WineProcessesOfTheTest() const
    {
        std::vector<std::string> found;
        const std::string mark = "WINEPREFIX=" + (temp_ / ".tavlo-prefix-").string();
        DIR* proc = ::opendir("/proc");
        if (proc == nullptr)
            return found;
        while (dirent* e = ::readdir(proc)) {
            if (e->d_name[0] < '0' || e->d_name[0] > '9')
                continue;
            const std::string environ = ReadText(fs::path("/proc") / e->d_name / "environ");
            if (Contains(environ, mark))
                found.push_back(e->d_name);
        }
        ::closedir(proc);
        return found;
    }
};

TEST_F(FirstStartScreenTest, ThePreparingWindowShowsAtOnceAndCancelKeepsNothing)
{
    TAVLO_REQUIRE_WINE();
    fs::remove_all(Prefix());
    // A window mapped before openbox manages the display may never be
    // mapped at all: wait until the window manager is up (it then keeps
    // the desktop count on the root window).
    {
        testsupport::ScopedEnv display("DISPLAY", display_);
        ASSERT_TRUE(testsupport::WaitUntil(
            [] {
                return testsupport::RunTool({"xdotool", "get_num_desktops"}).exitCode == 0;
            },
            std::chrono::milliseconds(50)))
            << "openbox did not come up";
    }

    // A first start, stopped while wineboot works.
    const auto started = std::chrono::steady_clock::now();
    const pid_t stopped =
        Spawn(ProgramWith({}), FirstStartEnvironment("cancel", {"exit 0"}), temp_ / "cancel.log");
    ASSERT_GT(stopped, 0);
    const std::string window = WaitForWindow(stopped);
    ASSERT_FALSE(window.empty()) << ReadText(temp_ / "cancel.log");
    // How long it took is noted for the record, not judged here.
    const int shownAfter =
        int(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
                .count());
    RecordProperty("preparing_window_ms", shownAfter);
    std::printf("the preparing window was up %d ms after the start\n", shownAfter);
    EXPECT_FALSE(fs::exists(Prefix())) << "the window is up while the machine is still being made";
    // Escape, as a user presses it; again while the program runs, in case
    // the window manager had not yet given the window the keyboard.
    int status = 0;
    bool ended = false;
    auto ends = [&] { return ended = ended || ::waitpid(stopped, &status, WNOHANG) == stopped; };
    while (!ends() && std::chrono::steady_clock::now() < testsupport::TestDeadline()) {
        testsupport::ScopedEnv display("DISPLAY", display_);
        testsupport::RunTool({"xdotool", "windowactivate", "--sync", window});
        testsupport::RunTool({"xdotool", "key", "--clearmodifiers", "Escape"});
        for (int i = 0; i < 20 && !ends(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const int code = !ends() ? WaitChild(stopped) : WIFEXITED(status) ? WEXITSTATUS(status) : -3;
    EXPECT_EQ(code, 2) << ReadText(temp_ / "cancel.log");
    EXPECT_TRUE(Contains(ReadText(temp_ / "cancel.log"), "Preparing the Windows machine was cancelled"))
        << ReadText(temp_ / "cancel.log");
    EXPECT_FALSE(fs::exists(Prefix()));
    EXPECT_TRUE(WorkFolders().empty());
    EXPECT_TRUE(WineProcessesOfTheTest().empty()) << "Wine of the stopped making still runs";

    // A polite kill (a closed terminal, a logout) stops it the same way.
    const pid_t killed =
        Spawn(ProgramWith({}), FirstStartEnvironment("kill", {"exit 0"}), temp_ / "kill.log");
    ASSERT_GT(killed, 0);
    ASSERT_FALSE(WaitForWindow(killed).empty()) << ReadText(temp_ / "kill.log");
    ::kill(killed, SIGTERM); // the program this test started
    EXPECT_EQ(WaitChild(killed), 2) << ReadText(temp_ / "kill.log");
    EXPECT_FALSE(fs::exists(Prefix()));
    EXPECT_TRUE(WorkFolders().empty());
    EXPECT_TRUE(WineProcessesOfTheTest().empty()) << "Wine of the stopped making still runs";

    // The next start makes the machine again and goes on to the main window.
    const fs::path shot = artifacts_ / "screen-first-start-preparing.png";
    fs::remove(shot);
    shots_.push_back(shot);
    std::vector<std::string> env = FirstStartEnvironment("first", {"wait 1001", "exit 0"});
    env.push_back("TAVLO_TEST_PREPARING_SHOT=" + shot.string());
    const pid_t first = Spawn(ProgramWith({}), env, temp_ / "first.log");
    ASSERT_GT(first, 0);
    ASSERT_FALSE(WaitForWindow(first).empty()) << ReadText(temp_ / "first.log");
    EXPECT_FALSE(fs::exists(Prefix() / "system.reg"))
        << "the window is up while the machine is still being made";
    EXPECT_EQ(WaitChild(first), 0) << ReadText(temp_ / "first.log");
    EXPECT_TRUE(fs::is_regular_file(Prefix() / "system.reg"));
    EXPECT_TRUE(fs::is_directory(Prefix() / "drive_c" / "windows" / "system32"));
    EXPECT_TRUE(WorkFolders().empty());
    testsupport::EndWineServer(Prefix());
    ExpectEveryShotSaved();
}

} // namespace
