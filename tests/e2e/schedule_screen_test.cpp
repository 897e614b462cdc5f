// schedule_screen_test.cpp - the two schedule pages and the schedule editor as
// a user sees them: the test build on a sample machine in a real X display
// (Xvfb :86, openbox), a schedule made with New... by the display's own
// pointer, at the default size and maximised. The pictures go to the
// artifacts folder ("screen-schedule-*.png"); the check is that the editor
// made the work item.
#include "tests/e2e/ScreenFixture.h"

namespace {

using namespace e2e;

class ScheduleScreenTest : public ScreenFixture {
protected:
    ScheduleScreenTest() : ScreenFixture(86) {}
    bool SampleThroughWine() const override { return false; }
};

TEST_F(ScheduleScreenTest, SchedulePagesAndTheEditor)
{
    const std::vector<std::string> road = {
        "wait 1001",
        "xtab 3",
        "wait dlg332",
        "open Scan Schedule",
        "wait dlg150",
        Shot("schedule-01-empty"),
        "layout MainFrame",
        "xclick 152", // New...
        "wait dlg177",
        "xclick 166", // Monday
        "xclick 170", // Friday
        Shot("schedule-02-editor"),
        "layout MainFrame",
        "xbutton OK",
        "wait dlg150",
        Shot("schedule-03-one-schedule"),
        "layout MainFrame",
        "maximize MainFrame",
        Shot("schedule-04-max"),
        "layout MainFrame",
        "open Defrag Schedule",
        "wait dlg416",
        Shot("schedule-05-defrag-max"),
        "layout MainFrame",
        "normal MainFrame",
        Shot("schedule-06-defrag"),
        "layout MainFrame",
        "exit 0",
    };
    ASSERT_EQ(RunOnDisplay("schedule-screens", road), 0);
    ExpectEveryShotSaved();
    // The editor's OK made one scan schedule on Monday and Friday.
    int jobs = 0;
    for (const auto& entry : fs::directory_iterator(Prefix() / "drive_c" / "windows" / "tasks"))
        if (entry.path().extension() == ".job") {
            ++jobs;
            EXPECT_NE(entry.path().filename().string().find("_sch_"), std::string::npos) << entry.path();
        }
    EXPECT_EQ(jobs, 1);
}

} // namespace
