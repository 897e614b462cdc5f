// settings_road_test.cpp - the settings pages on the real program: the scan at
// start ticked on the general settings page and carried out by the next
// start of the test build (offscreen, on a sample machine), and the hub and
// its settings pages as a user sees them in a real X display (Xvfb :84,
// openbox), at the default size and maximised ("screen-settings-*.png").
#include "tests/e2e/ScreenFixture.h"

#include "platform/regkey.h"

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
