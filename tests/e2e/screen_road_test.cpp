// screen_road_test.cpp - the main road as a user sees it: the test build of
// the program on a sample machine, in a real X display (Xvfb :70) with a
// window manager (openbox), clicked through with the display's own pointer
// and keys (xdotool), at the default size and maximised. Every screen is
// saved as a picture under the artifacts folder ("screen-*.png") for a look;
// the checks here are what the road must do: the questions really show, the
// results really change, the window minimises to the task bar instead of
// vanishing.
//
// Skipped where Xvfb, openbox or xdotool is missing, or the display is taken
// (:70 for the main road, :90 for the About road).
#include "tests/e2e/ScreenFixture.h"

#include <sys/stat.h>

namespace {

using namespace e2e;

class ScreenRoadTest : public ScreenFixture {
protected:
    ScreenRoadTest() : ScreenFixture(70) {}
};

TEST_F(ScreenRoadTest, MainRoadAtDefaultSizeAndMaximised)
{
    const std::string rowsAfter = Path("rows-after-ignore.txt");
    // "layout MainFrame" after a picture checks what it shows: a control in
    // the page area, none outside the window or over another, lists that
    // reach the bottom of their room; "centred" adds, in the maximised
    // window, that the page's controls stand about its middle.
    const std::string layout = "layout MainFrame";
    const std::string centred = "layout MainFrame centred";
    const std::vector<std::string> road = {
        // ---------------------------------------------------- default size
        "wait 1001",
        Shot("01-home"),
        layout,
        "xclick 1001", // start the scan
        Shot("02-scanning"),
        layout,
        // With no look-up service the scan ends without an error box; its
        // results say that online look-ups are not configured.
        "wait dlg315",
        Shot("03-summary"),
        layout,
        "xclick link104", // the registry row's Edit
        "wait dlg290",
        "unfold dlg290",
        Shot("04-registry"),
        layout,
        std::string("xcheck dlg290 ") + kUninstallRow, // untick one row
        std::string("xignore dlg290 ") + kAppPathRow,
        "waitmodal",
        "modalinside",
        Shot("05-ignore-question"),
        "xbutton Yes",
        "dump dlg290 " + rowsAfter,
        "xclick 1171", // Overall Results
        "wait dlg315",
        Shot("06-summary-after-ignore-and-untick"),
        layout,
        // ------------------------------------------------------- maximised
        "maximize MainFrame",
        Shot("07-summary-max"),
        layout,
        "xclick link104",
        "wait dlg290",
        Shot("08-registry-max"),
        layout,
        "xclick 1171",
        "wait dlg315",
        "xclick 1012", // Fix All
        "wait 1049",   // the cleaning page's account of what happened
        Shot("09-cleaned-max"),
        layout,
        "xclick 1050", // Continue
        "wait dlg130",
        Shot("10-home-max"),
        centred,
        "xclick 1355", // the first tool of the home screen
        "wait dlg322",
        Shot("11-tool-max"),
        layout,
        "xtab 1",
        Shot("12-optimize-max"),
        layout,
        "hub 1",
        "wait dlg292",
        Shot("12b-optimize-hub-max"),
        centred,
        "xclick 1148", // Optimize Windows
        "wait dlg314",
        Shot("12c-optimize-windows-max"),
        centred,
        "xtab 2",
        "wait dlg295",
        Shot("13-disk-max"),
        centred,
        "xtab 3",
        "wait dlg332",
        Shot("14-settings-max"),
        centred,
        // ---------------------------------------------- back to default size
        "normal MainFrame",
        Shot("15-settings"),
        layout,
        "xtab 2",
        "wait dlg295",
        Shot("16-disk"),
        layout,
        "xtab 1",
        Shot("17-optimize"),
        layout,
        "hub 1",
        "wait dlg292",
        Shot("17b-optimize-hub"),
        layout,
        "xtab 0",
        "wait dlg130",
        "xclick 1355",
        "wait dlg322",
        Shot("18-tool"),
        layout,
        "xtab 0",
        "wait dlg130",
        // ------------------------------------------------------- the close
        "xkey alt+F4",
        "waitmodal",
        "modalinside",
        Shot("19-close-question"),
        "xbutton Minimize",
        "minimized MainFrame",
        Shot("20-minimized"),
        "exit 0",
    };
    ASSERT_EQ(RunOnDisplay("screen-road", road), 0);
    ExpectEveryShotSaved();
    // The ignored row left the list; the unticked one stayed.
    const std::string after = ReadText(rowsAfter);
    EXPECT_FALSE(Contains(after, kAppPathRow)) << after;
    EXPECT_TRUE(Contains(after, kUninstallRow)) << after;
}

} // namespace

namespace {

// The About road on a display of its own, so it runs beside the main road.
class AboutScreenTest : public ScreenFixture {
protected:
    AboutScreenTest() : ScreenFixture(90) {}
};

// About, Generate Logfile into a folder the user picks, the success message;
// the package is what unzip and xmllint accept.
TEST_F(AboutScreenTest, AboutGeneratesTheSupportLogIntoAChosenFolder)
{
    const fs::path logs = Prefix() / "drive_c" / "logs";
    fs::create_directories(logs);
    const std::vector<std::string> road = {
        "wait 1001",
        "send MainFrame 273 57664 0", // WM_COMMAND, the About top button
        "wait dlg291",
        Shot("21-about"),
        "layout MainFrame",
        "maximize MainFrame",
        Shot("22-about-max"),
        "layout MainFrame centred",
        "normal MainFrame",
        "folder C:\\logs",
        "xclick 1332",
        "gone 414", // the wait dialog ends when the engine has written
        "waitmodal",
        Shot("23-logfile-generated"),
        "xbutton OK",
        "exit 0",
    };
    ASSERT_EQ(RunOnDisplay("about-road", road), 0);
    ExpectEveryShotSaved();

    std::vector<fs::path> packages;
    for (const auto& entry : fs::directory_iterator(logs))
        packages.push_back(entry.path());
    ASSERT_EQ(packages.size(), 1u);
    const std::string name = packages[0].filename().string();
    EXPECT_EQ(name.rfind("Support-Log-", 0), 0u) << name;
    EXPECT_EQ(name.size(), std::string("Support-Log-13-12-26-01-02-03.zip").size()) << name;
    const auto tested = testsupport::RunTool({"unzip", "-t", packages[0].string()});
    EXPECT_EQ(tested.exitCode, 0) << tested.output;
    // The sample machine has no driver-service files: the document alone.
    EXPECT_EQ(testsupport::RunTool({"unzip", "-Z1", packages[0].string()}).output, "logfile.xml\n");
    const fs::path xml = temp_ / "logfile.xml";
    {
        std::ofstream out(xml, std::ios::binary);
        out << testsupport::RunTool({"unzip", "-p", packages[0].string(), "logfile.xml"}).output;
    }
    const auto linted = testsupport::RunTool({"xmllint", "--noout", xml.string()});
    EXPECT_EQ(linted.exitCode, 0) << linted.output;
    const std::string text = ReadText(xml);
    EXPECT_TRUE(Contains(text, "<common_logging") && Contains(text, "<sorvane_logging"))
        << text.substr(0, 2000);
}

} // namespace

namespace {

// The overall results of a scan on a machine whose user hive cannot be
// read, on a display of its own: the cause stands above the rows, whole, in
// the window as it opens and maximised.
class UnreadHiveScreenTest : public ScreenFixture {
protected:
    UnreadHiveScreenTest() : ScreenFixture(79) {}
    bool SampleThroughWine() const override { return false; }
};

TEST_F(UnreadHiveScreenTest, TheCauseStandsAboveTheRowsAtDefaultSizeAndMaximised)
{
    const fs::path hive = Prefix() / "user.reg";
    fs::remove(hive);
    fs::create_symlink(temp_ / "loop", hive);
    fs::create_symlink(hive, temp_ / "loop");
    const std::vector<std::string> road = {
        "wait 1001",
        "xclick 1001",
        "wait dlg315",
        Shot("unread-hive-summary"),
        "layout MainFrame",
        "summary " + Path("default.txt"),
        "maximize MainFrame",
        Shot("unread-hive-summary-max"),
        "layout MainFrame",
        "summary " + Path("maximised.txt"),
        "exit 0",
    };
    ASSERT_EQ(RunOnDisplay("unread-hive", road), 0);
    ExpectEveryShotSaved();
    const std::string warning = "warning\tThe registry file user.reg could not be read (too many levels of "
                                "symbolic links: its links lead round in a loop): nothing of it was scanned "
                                "or changed.\t1\n";
    for (const char* file : {"default.txt", "maximised.txt"})
        EXPECT_TRUE(Contains(ReadText(temp_ / file), warning)) << file << ":\n" << ReadText(temp_ / file);
}

// A key deeper than the scan's walks go: the results say below which key the
// scan did not look, under the rows, at the default size and maximised.
class DeepKeyScreenTest : public ScreenFixture {
protected:
    DeepKeyScreenTest() : ScreenFixture(79) {}
    bool SampleThroughWine() const override { return false; }
};

TEST_F(DeepKeyScreenTest, WhereTheScanStoppedStandsUnderTheRowsAtDefaultSizeAndMaximised)
{
    {
        std::ofstream hive(Prefix() / "system.reg", std::ios::app | std::ios::binary);
        hive << "\n[Software\\\\Classes\\\\Deep";
        for (int i = 0; i < 600; ++i)
            hive << "\\\\a";
        hive << "] 1700000000\n\"v\"=\"x\"\n";
    }
    const std::vector<std::string> road = {
        "wait 1001",
        "xclick 1001",
        "wait dlg315",
        Shot("deep-key-summary"),
        "send dlg419 277 3 0", // WM_VSCROLL, a page down: the notes under the rows
        "send dlg419 277 3 0",
        Shot("deep-key-summary-notes"),
        "layout MainFrame",
        "summary " + Path("default.txt"),
        "maximize MainFrame",
        Shot("deep-key-summary-max"),
        "layout MainFrame",
        "summary " + Path("maximised.txt"),
        "exit 0",
    };
    ASSERT_EQ(RunOnDisplay("deep-key", road), 0);
    ExpectEveryShotSaved();
    const std::string note =
        "note\tThe scan did not look at keys more than 512 levels deep, deeper than Windows "
        "keeps them, below HKEY_LOCAL_MACHINE\\Software\\Classes\\Deep\\...\\a\\a (512 levels down). "
        "They are left as they are.\n";
    for (const char* file : {"default.txt", "maximised.txt"})
        EXPECT_TRUE(Contains(ReadText(temp_ / file), note)) << file << ":\n" << ReadText(temp_ / file);
}

} // namespace
