// shipped_settings_road_test.cpp - the program as it ships: settings.xml with
// no look-up, driver, news or e-mail service. A full scan of the sample
// machine ends without a server error and with every kind rated, and its
// results say once that online look-ups and the driver service are not set
// up. On a real X display (Xvfb :91, openbox) the results with their notes
// and the refusal of a tool while Wine holds the machine, at the default
// size and maximised ("screen-shipped-*.png").
#include "tests/e2e/ScreenFixture.h"
#include "tests/support/WineMachine.h"

#include <sstream>

namespace {

using namespace e2e;

// The program folder's settings as built, without the test services.
void UseShippedSettings(const fs::path& program)
{
    fs::copy_file(fs::path(TAVLO_PROGRAM_DIR) / "settings.xml", program / "settings.xml",
                  fs::copy_options::overwrite_existing);
}

const std::vector<std::string> kScan = {"wait 1001", "click 1001", "wait dlg315"};

class ShippedSettingsRoadTest : public ProgramFixture {
protected:
    bool SampleThroughWine() const override { return false; }
};

TEST_F(ShippedSettingsRoadTest, AScanEndsRatedAndSaysWhatItCouldNotAsk)
{
    UseShippedSettings(program_);
    std::vector<std::string> script = kScan;
    script.push_back("summary " + Path("summary.txt"));
    script.push_back("exit 0");
    ASSERT_EQ(RunTavlo("scan", script), 0);
    const std::string log = ReadText(temp_ / "scan.log");
    EXPECT_FALSE(Contains(log, "error communicating with the server")) << log;
    const std::string summary = ReadText(temp_ / "summary.txt");
    // Every kind was scanned, and each missing service is named once.
    for (const char* kind : {"4\t1\t", "2\t1\t", "1\t1\t", "32\t1\t"})
        EXPECT_TRUE(Contains(summary, std::string("\n") + kind) || summary.rfind(kind, 0) == 0)
            << kind << " in\n"
            << summary;
    EXPECT_TRUE(Contains(summary, "note\tOnline look-ups are not configured")) << summary;
    EXPECT_TRUE(Contains(summary, "note\tNo driver service is configured")) << summary;
    EXPECT_EQ(summary.find("Online look-ups"), summary.rfind("Online look-ups")) << summary;
    // The health rating is the scan's, not "scan required" (-1), and a scan
    // that found problems does not call the PC healthy (2).
    long detected = 0;
    std::istringstream rows(summary);
    for (std::string line; std::getline(rows, line);) {
        std::istringstream cells(line);
        std::string kind, scanned, count;
        if (std::getline(cells, kind, '\t') && kind != "note" && std::getline(cells, scanned, '\t') &&
            std::getline(cells, count, '\t'))
            detected += std::stol(count);
    }
    ASSERT_GT(detected, 0) << "the sample machine has problems to find\n" << summary;
    const long rating = ProfileValue(L"HealthRating");
    EXPECT_TRUE(rating == 0 || rating == 1) << rating << " after " << detected << " problems";
}

class ShippedSettingsScreenTest : public ScreenFixture {
protected:
    ShippedSettingsScreenTest() : ScreenFixture(91) {}
    bool SampleThroughWine() const override { return false; }
};

TEST_F(ShippedSettingsScreenTest, TheNotesAndTheRefusalAsAUserSeesThem)
{
    UseShippedSettings(program_);
    std::vector<std::string> scan = kScan;
    for (const std::string& c :
         {Shot("shipped-01-results"), std::string("maximize MainFrame"), Shot("shipped-02-results-maximised"),
          std::string("normal MainFrame"), std::string("exit 0")})
        scan.push_back(c);
    ASSERT_EQ(RunOnDisplay("scan", scan), 0);

    TAVLO_REQUIRE_WINE();
    testsupport::RunningWineServer server(Prefix());
    ASSERT_TRUE(server.Up());
    const std::vector<std::string> refuse = {
        "wait 1001",
        "hub 2",
        "wait dlg295",
        "xclick 1150",
        "waitmodal",
        Shot("shipped-03-wine-running"),
        "xbutton OK",
        "maximize MainFrame",
        "xclick 1150",
        "waitmodal",
        Shot("shipped-04-wine-running-maximised"),
        "xbutton OK",
        "exit 0",
    };
    ASSERT_EQ(RunOnDisplay("refuse", refuse), 0);
    ExpectEveryShotSaved();
}

} // namespace
