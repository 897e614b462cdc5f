// start_notice_screen_test.cpp - the boxes a start opens before anything
// else, as a user meets them on a real X display (Xvfb :73 with openbox):
// what scheduled runs did while Tavlo was closed, and the report of a roll
// back after the program started again. A second start's -shutdown ends the
// program while such a box (or any later question) is open, and the machine
// is free for the next start. After the roll back the home page and the tray ask for a scan
// instead of showing what the scan before it found, also at a later start,
// until a scan has run; pictures of the home page at the default size and
// maximised.
#include "tests/e2e/ScreenFixture.h"

#include <sys/wait.h>

namespace {

using namespace e2e;

class StartNoticeScreenTest : public ScreenFixture {
protected:
    StartNoticeScreenTest() : ScreenFixture(73) {}
    bool SampleThroughWine() const override { return false; }

    // The program on the display with the script, left running.
    pid_t StartOnDisplay(const std::string& name, const std::vector<std::string>& commands,
                         std::vector<std::string> moreEnv = {})
    {
        moreEnv.push_back("DISPLAY=" + display_);
        moreEnv.push_back("QT_QPA_PLATFORM=xcb");
        return StartTavlo(name, commands, {}, moreEnv);
    }

    // Waits (as long as the test may) until the running program made `file`;
    // false when it ended first or never did.
    bool WaitForFile(pid_t pid, const fs::path& file)
    {
        while (std::chrono::steady_clock::now() < testsupport::TestDeadline()) {
            if (fs::exists(file))
                return true;
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                ended_ = true;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    // With the box `box` open in the program `pid` started as `run` (its
    // script made the file `box`.open), a second start's -shutdown ends it:
    // the second start succeeds and the program ends with exit code 0.
    void ShutDownWithTheBoxOpen(pid_t pid, const std::string& run, const std::string& box)
    {
        ASSERT_GT(pid, 0);
        ended_ = false;
        const bool open = WaitForFile(pid, temp_ / (box + ".open"));
        if (!open && !ended_)
            ::kill(pid, SIGKILL); // the child this test started
        ASSERT_TRUE(open) << ReadText(temp_ / (run + ".log"));
        EXPECT_EQ(RunTavlo(box + "-shutdown", {}, {"-shutdown"}), 0);
        EXPECT_EQ(WaitChild(pid), 0) << "the program runs on with its box after -shutdown:\n"
                                     << ReadText(temp_ / (run + ".log"));
    }

    // The script's lines of a start whose box stays open until -shutdown:
    // the box shows, its picture, the signal to the test.
    std::vector<std::string> BoxThenWait(const std::string& name) const
    {
        return {"waitmodal", Shot(name), "touch " + Path(name + ".open"), "wait never 600000"};
    }

    bool ended_ = false;
};

TEST_F(StartNoticeScreenTest, ShutdownEndsTheProgramWhileTheNotesOfScheduledRunsAreOpen)
{
    // A scheduled start of a task that is gone leaves its note for the next
    // open.
    RunTavlo("gone-task", {}, {"-scan"}, 4, {"TAVLO_SCHEDULED_TASK=Nope.job", "TAVLO_SCHEDULED_BY=time"});

    const pid_t pid = StartOnDisplay("notes", BoxThenWait("notes-box"), {"TAVLO_TRACE=1"});
    ShutDownWithTheBoxOpen(pid, "notes", "notes-box");
    EXPECT_TRUE(Contains(ReadText(temp_ / "notes.log"), "main frame: closing"))
        << ReadText(temp_ / "notes.log");
    ExpectEveryShotSaved();

    // The machine is free: the next start opens its window. A question it
    // asks later (the title bar's close: exit or minimise?) ends the same
    // way, and the notes were told once.
    std::vector<std::string> next = {"wait 1001", "post MainFrame 16 0"};
    for (const std::string& command : BoxThenWait("exit-question"))
        next.push_back(command);
    const pid_t again = StartOnDisplay("next", next);
    ShutDownWithTheBoxOpen(again, "next", "exit-question");
    EXPECT_FALSE(Contains(ReadText(temp_ / "next.log"), "While Tavlo was closed"))
        << ReadText(temp_ / "next.log");
    ExpectEveryShotSaved();
}

TEST_F(StartNoticeScreenTest, ShutdownEndsTheProgramWhileTheRollBackReportIsOpenAndTheHomePageAsksForAScan)
{
    const std::string line =
        "The machine was rolled back to a restore point: scan it again to see its problems.";
    {
        // The program started again after the roll back: its report.
        std::ofstream after(Path("after-restart.txt"));
        for (const std::string& command : BoxThenWait("rollback-report"))
            after << command << '\n';
    }
    // A scan, Fix All (its restore point first), and a roll back to that
    // point from the Restore Point Manager, answered as a user would.
    const pid_t pid =
        StartOnDisplay("rollback",
                       {
                           "wait 1001", "click 1001", "wait dlg315", "trayinfo " + Path("tray-before.txt"),
                           "click 1012", // Fix All
                           "wait 1050", "click 1050", "wait dlg130",
                           "click 1360", // the Restore Point Manager
                           "wait dlg331", "select 1000 Halvex Backup",
                           "post dlg331 273 1143", // Restore, whose question opens
                           "waitmodal", "xbutton Yes",
                           "wait never 600000", // the program starts again before this
                       },
                       {"TAVLO_TRACE=1", "TAVLO_TEST_SCRIPT_AFTER_RESTART=" + Path("after-restart.txt")});
    ShutDownWithTheBoxOpen(pid, "rollback", "rollback-report");
    const std::string log = ReadText(temp_ / "rollback.log");
    EXPECT_TRUE(Contains(log, "restart requested")) << log;
    // Before the roll back the tray had the scan's counts.
    EXPECT_TRUE(Contains(ReadText(temp_ / "tray-before.txt"), " found\n"))
        << ReadText(temp_ / "tray-before.txt");

    // The next start, with nothing scanned since: the home page and the tray
    // ask for a scan, at both sizes; then a scan, after which they show its
    // counts again.
    ASSERT_EQ(
        RunOnDisplay("home",
                     {"wait 1001", "dump 1370 " + Path("home-line.txt"), "trayinfo " + Path("tray-after.txt"),
                      Shot("home-after-rollback"), "maximize MainFrame", "layout dlg130",
                      Shot("home-after-rollback-maximized"), "normal MainFrame", "click 1001", "wait dlg315",
                      "trayinfo " + Path("tray-after-scan.txt"), "hub 0", "gone 1370 10000", "exit 0"}),
        0);
    EXPECT_EQ(ReadText(temp_ / "home-line.txt"), line);
    EXPECT_TRUE(Contains(ReadText(temp_ / "tray-after.txt"), "tip=Halvex - " + line + "\nicon=128\n"))
        << ReadText(temp_ / "tray-after.txt");
    const std::string afterScan = ReadText(temp_ / "tray-after-scan.txt");
    EXPECT_FALSE(Contains(afterScan, "rolled back")) << afterScan;
    EXPECT_TRUE(Contains(afterScan, " found\n")) << afterScan;
    ExpectEveryShotSaved();
}

} // namespace
