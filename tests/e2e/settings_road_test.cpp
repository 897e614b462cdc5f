// settings_road_test.cpp - the settings pages on the real program: the scan at
// start ticked on the general settings page and carried out by the next
// start of the test build (offscreen, on a sample machine), and the hub and
// its settings pages as a user sees them in a real X display (Xvfb :84,
// openbox), at the default size and maximised ("screen-settings-*.png").
#include "tests/e2e/ScreenFixture.h"

#include "platform/hex.h"
#include "platform/regkey.h"
#include "tests/support/WineMachine.h"

namespace {

using namespace e2e;

class SettingsRoadTest : public ProgramFixture {
protected:
    bool SampleThroughWine() const override { return false; }
};

TEST_F(SettingsRoadTest, ScanOnStartupTickedOnThePageStartsAScanAtTheNextStart)
{
    // The first start waits for the user; the box is ticked on the page.
    ASSERT_EQ(RunTavlo("tick-scan-on-startup",
                       {
                           "wait 1001",
                           "hub 3",
                           "wait dlg332",
                           "click 1145", // General Settings
                           "wait dlg321",
                           "click 1156", // Automatically start scan when application starts.
                           "exit 0",
                       }),
              0);
    EXPECT_EQ(ProfileValue(L"ScanOnStartup"), 1);
    // The next start scans by itself: the overall results show without a
    // click on the home page's scan button.
    ASSERT_EQ(RunTavlo("scan-at-start", {"wait dlg315", "exit 0"}), 0);
}

// "Launch application when Windows starts" stands ticked only when the
// desktop's autostart entry that starts the program at log-on was written.
// With a file where the autostart folder belongs the entry cannot be: the
// box goes back, the message says why, and no start-up task is left; the
// next start shows the box clear. With the folder free again a tick writes
// the entry and stays.
TEST_F(SettingsRoadTest, LaunchAtStartStaysTickedOnlyWhenItsAutostartEntryIsWritten)
{
    const fs::path config = temp_ / "home" / "config";
    const fs::path autostart = config / "autostart";
    fs::create_directories(config);
    std::ofstream(autostart) << "not a folder\n";
    // The start-up task's job file, wherever the machine keeps its tasks.
    auto startupTask = [&] {
        std::error_code ec;
        for (fs::recursive_directory_iterator it(Prefix() / "drive_c" / "windows", ec), end; !ec && it != end;
             it.increment(ec))
            if (it->path().filename() == "Halvex Startup.job")
                return true;
        return false;
    };
    const std::vector<std::string> open = {"wait 1001", "hub 3", "wait dlg332", "click 1145", "wait dlg321"};
    auto script = [&](std::vector<std::string> more) {
        more.insert(more.begin(), open.begin(), open.end());
        more.push_back("exit 0");
        return more;
    };
    const std::string caption = "Launch application when Windows starts.\t";
    ASSERT_EQ(RunTavlo("tick-refused", script({"click 1155", "dump 1155 " + Path("refused.txt")})), 0);
    EXPECT_EQ(ReadText(temp_ / "refused.txt"), caption + "0\t1\t\n");
    const std::string log = ReadText(temp_ / "tick-refused.log");
    const std::string said =
        "MessageBox: The change was not kept: the autostart entry that starts the program "
        "at log-on could not be written (" +
        autostart.string() + "/";
    const std::size_t at = log.find(said);
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.substr(log.find(".desktop", at), 28), ".desktop: Not a directory).\n") << log.substr(at);
    EXPECT_NE(ProfileValue(L"LaunchOnStartup"), 1);
    EXPECT_FALSE(startupTask());

    // The next start shows what is so; with the folder free a tick holds.
    fs::remove(autostart);
    ASSERT_EQ(RunTavlo("tick", script({"dump 1155 " + Path("next.txt"), "click 1155",
                                       "dump 1155 " + Path("ticked.txt")})),
              0);
    EXPECT_EQ(ReadText(temp_ / "next.txt"), caption + "0\t1\t\n");
    EXPECT_EQ(ReadText(temp_ / "ticked.txt"), caption + "1\t1\t\n");
    EXPECT_FALSE(Contains(ReadText(temp_ / "tick.log"), "The change was not kept"));
    EXPECT_EQ(ProfileValue(L"LaunchOnStartup"), 1);
    EXPECT_TRUE(startupTask());
    std::size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(autostart))
        entries += entry.path().extension() == ".desktop";
    EXPECT_EQ(entries, 1u);
}

// While Wine runs, a change waits in a journal beside the hives; when that
// file cannot be written (a full disk, made by the write-fault seam of the
// test build), the change is not kept: the box goes back, the message says
// why, and once Wine has ended the machine holds the old choice. Every kind
// of settings page: the general settings (the program's profile), the
// registry settings (the engine's categories) and the privacy settings (its
// selection).
TEST_F(SettingsRoadTest, AChangeTheJournalCannotHoldWhileWineRunsIsShownNotKept)
{
    TAVLO_REQUIRE_WINE();
    const fs::path journal = Prefix() / "tavlo-pending-settings";
    {
        testsupport::RunningWineServer server(Prefix());
        ASSERT_TRUE(server.Up());
        ASSERT_EQ(RunTavlo("journal-full",
                           {
                               "wait 1001",
                               "hub 3",
                               "wait dlg332",
                               "click 1145", // General Settings
                               "wait dlg321",
                               "failcreate tavlo-pending-settings",
                               "click 1156", // Automatically start scan when application starts.
                               "dump 1156 " + Path("scan-at-start.txt"),
                               "open Registry Settings",
                               "wait dlg325",
                               "click 1046", // Uninstall Entries
                               "dump 1046 " + Path("uninstall-entries.txt"),
                               "open Privacy Settings",
                               "wait dlg326",
                               "tickroot dlg326 Internet Explorer",
                               "pause 500",
                               "exit 0",
                           }),
                  0);
        EXPECT_EQ(ReadText(temp_ / "scan-at-start.txt"),
                  "Automatically start scan when application starts.\t0\t1\t\n");
        EXPECT_EQ(ReadText(temp_ / "uninstall-entries.txt"), "Uninstall Entries\t1\t1\t\n");
        const std::string said = "MessageBox: The change was not kept: Wine is using this machine, and " +
                                 journal.string() +
                                 ", which keeps a change until Wine ends, cannot be written: No space left "
                                 "on device.";
        const std::string log = ReadText(temp_ / "journal-full.log");
        std::size_t times = 0;
        for (std::size_t at = log.find(said); at != std::string::npos; at = log.find(said, at + 1))
            ++times;
        EXPECT_EQ(times, 3u) << "said once for each page\n" << log;
        // What the program wrote at its start, before the disk filled, waits.
        EXPECT_FALSE(Contains(ReadText(journal), platform::text::HexOf("ScanOnStartup", 13)));
    } // "wineserver -k"

    // The next start writes what waited; the changes that were not kept are
    // not the machine's.
    ASSERT_EQ(RunTavlo("after", {"wait 1001", "exit 0"}), 0);
    EXPECT_NE(ProfileValue(L"ScanOnStartup"), 1);
    ::setenv("WINEPREFIX", Prefix().c_str(), 1);
    testsupport::ResetRegistry();
    reg::Key key;
    std::vector<std::uint8_t> switches;
    DWORD type = 0;
    if (key.Open(reg::HKEY_CURRENT_USER, L"Software\\Tavlo\\Halvex\\ScanSettings", KEY_READ) ==
            ERROR_SUCCESS &&
        reg::QueryValue(key.get(), L"RegistrySetting", &type, &switches) == ERROR_SUCCESS) {
        ASSERT_EQ(switches.size(), 11u);
        EXPECT_EQ(switches[1], 1) << "the choice that was not kept is the machine's";
    }
    // Internet Explorer stays selected for the privacy scan.
    const std::string hive = ReadText(Prefix() / "user.reg");
    const std::size_t ie = hive.find("\\\\Internet Explorer]");
    ASSERT_NE(ie, std::string::npos);
    EXPECT_FALSE(Contains(hive.substr(ie, hive.find("\n[", ie) - ie), "@=dword:00000000"))
        << hive.substr(ie, 200);
    EXPECT_FALSE(fs::exists(journal));
}

// The box for files of unknown type shows what the machine holds, before and
// after a restart. A machine Wine made ("wineboot -i") has no open-as
// command to point at the program: the box is unavailable and says why, a
// click does nothing. On a machine that has the command (planted here as
// Windows has it), a tick is what the next start shows and what Wine reads,
// and so is the untick.
class OpenWithRoadTest : public ProgramFixture {};

TEST_F(OpenWithRoadTest, TheUnknownFileTypesBoxShowsWhatTheMachineHoldsAcrossARestart)
{
    TAVLO_REQUIRE_WINE();
    ASSERT_FALSE(KeyExists(reg::HKEY_CLASSES_ROOT, L"Unknown"));
    // One start: the general settings page, the commands, the box as shown.
    auto run = [&](const std::string& name, const std::vector<std::string>& commands) {
        std::vector<std::string> script = {"wait 1001", "hub 3", "wait dlg332", "click 1145", "wait dlg321"};
        script.insert(script.end(), commands.begin(), commands.end());
        script.push_back("dump 1163 " + Path(name + "-box.txt"));
        script.push_back("exit 0");
        EXPECT_EQ(RunTavlo(name, script), 0);
        return ReadText(temp_ / (name + "-box.txt"));
    };
    const std::string caption = "Notify me to handle unknown file types when attempting to open.\t";
    const std::string unavailable =
        caption +
        "0\t0\tNot available on this machine: it has no open-with command for files of unknown type "
        "(HKEY_CLASSES_ROOT\\Unknown\\shell\\openas\\command) to point at Tavlo.\n";
    // (The script's click refuses a window that is not enabled, as a
    // pointer's click does nothing there.)
    EXPECT_EQ(run("no-class", {}), unavailable);
    EXPECT_EQ(run("no-class-again", {}), unavailable);
    EXPECT_FALSE(KeyExists(reg::HKEY_CLASSES_ROOT, L"Unknown"));

    const std::wstring windowsCommand = L"%SystemRoot%\\system32\\rundll32.exe shell32.dll,OpenAs_RunDLL %1";
    {
        ::setenv("WINEPREFIX", Prefix().c_str(), 1);
        testsupport::ResetRegistry();
        for (const wchar_t* path : {L"Software\\Classes\\Unknown\\shell\\openas\\command",
                                    L"Software\\Classes\\Unknown\\shell\\opendlg\\command"}) {
            reg::Key key;
            ASSERT_EQ(key.Create(reg::HKEY_LOCAL_MACHINE, path, KEY_WRITE | KEY_WOW64_64KEY), ERROR_SUCCESS);
            ASSERT_EQ(reg::SetString(key.get(), L"", windowsCommand), ERROR_SUCCESS);
        }
        ASSERT_EQ(reg::Flush(), ERROR_SUCCESS);
        testsupport::ResetRegistry();
    }
    EXPECT_EQ(run("tick", {"click 1163"}), caption + "1\t1\t\n");
    EXPECT_EQ(run("ticked", {}), caption + "1\t1\t\n");
    auto wineReads = [&] {
        testsupport::ScopedEnv home("HOME", (temp_ / "home").string());
        const testsupport::ToolResult r = testsupport::RunWine(
            Prefix(), {"wine", "reg", "query", "HKCR\\Unknown\\shell\\openas\\command", "/ve", "/reg:64"});
        EXPECT_EQ(r.exitCode, 0) << r.output;
        testsupport::EndWineServer(Prefix());
        return r.output;
    };
    const std::string hooked = wineReads();
    EXPECT_TRUE(Contains(hooked, "drennow.exe\" \"%1\"")) << hooked;
    EXPECT_EQ(run("untick", {"click 1163"}), caption + "0\t1\t\n");
    EXPECT_EQ(run("unticked", {}), caption + "0\t1\t\n");
    const std::string back = wineReads();
    EXPECT_TRUE(Contains(back, "OpenAs_RunDLL %1")) << back;
}

class SettingsScreenTest : public ScreenFixture {
protected:
    SettingsScreenTest() : ScreenFixture(84) {}
    bool SampleThroughWine() const override { return false; }
};

TEST_F(SettingsScreenTest, TheHubAndItsSettingsPages)
{
    // A few ignored entries, so the ignore page has rows to show.
    fs::create_directories(Data());
    std::ofstream(Data() / "ignorelist.db", std::ios::binary)
        << "<ignorelist>\n"
           "\t<registry key=\"HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\App "
           "Paths\\tavlosample.exe\" value=\"C:\\Program Files\\Tavlo Sample\\gone.exe\" valuename=\"\" "
           "64bit=\"1\" />\n"
           "\t<privacy application=\"Windows\" category=\"Windows Cache &amp; History\" entry=\"Recent "
           "Documents\" />\n"
           "\t<process filepath=\"c:\\tools\\helper.exe\" md5=\"0123456789abcdef0123456789abcdef\" "
           "version=\"1.0\" />\n"
           "</ignorelist>\n";
    const std::vector<std::string> road = {
        "wait 1001",
        "xtab 3",
        "wait dlg332",
        Shot("settings-01-hub"),
        "layout MainFrame",
        "xclick 1145",
        "wait dlg321",
        Shot("settings-02-general"),
        "layout MainFrame",
        "hub 3",
        "wait dlg332",
        "xclick 1146",
        "wait dlg325",
        Shot("settings-03-registry"),
        "layout MainFrame",
        "hub 3",
        "wait dlg332",
        "xclick 153",
        "wait dlg417",
        "unfold dlg417",
        Shot("settings-04-ignore"),
        "layout MainFrame",
        "hub 3",
        "wait dlg332",
        "xclick 1344",
        "wait dlg423",
        Shot("settings-05-scan"),
        "layout MainFrame",
        "maximize MainFrame",
        "hub 3",
        "wait dlg332",
        Shot("settings-06-hub-max"),
        "layout MainFrame centred",
        "open General Settings",
        "wait dlg321",
        Shot("settings-07-general-max"),
        "layout MainFrame centred",
        "open Ignore Settings",
        "wait dlg417",
        "unfold dlg417",
        Shot("settings-08-ignore-max"),
        "layout MainFrame",
        "normal MainFrame",
        "exit 0",
    };
    ASSERT_EQ(RunOnDisplay("settings-screens", road), 0);
    ExpectEveryShotSaved();
}

} // namespace
