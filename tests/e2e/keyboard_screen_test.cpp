// keyboard_screen_test.cpp - the keyboard's focus as a user sees it: the test
// build on the sample machine in a real X display (Xvfb :94) with a window
// manager, at the default size and maximised. The registry results page
// after a scan, its list moved in with the arrow keys, Right on a row's
// "Ignore" and Space asking the ignore question; the process manager, its tab strip switched with the arrow
// keys. Every screen is saved under the artifacts folder ("screen-keys-*.png") for a look; the checks are
// what the keys must do.
//
// Skipped where Xvfb, openbox or xdotool is missing, or the display is taken.
#include "tests/e2e/ScreenFixture.h"

namespace {

using namespace e2e;

class KeyboardScreenTest : public ScreenFixture {
protected:
    KeyboardScreenTest() : ScreenFixture(94) {}
    bool SampleThroughWine() const override { return false; }
};

TEST_F(KeyboardScreenTest, FocusShowsOnTheResultsListAndTheProcessManagerTabs)
{
    const std::vector<std::string> road = {
        "wait 1001",
        "xclick 1001", // start the scan
        // With no look-up service the scan ends without an error box.
        "wait dlg315",
        "xclick link104", // the registry row's Edit
        "wait dlg290",
        "unfold dlg290",
        // A click gives the list the focus; the keys go on from there: the
        // first row, down to the first problem, then to its "Ignore".
        "xclick 999",
        "xkey Home Down Down",
        Shot("keys-01-registry-row"),
        "layout MainFrame",
        "xkey Right",
        Shot("keys-02-registry-ignore"),
        "layout MainFrame",
        // Space on "Ignore" asks, as its click does.
        "xkey space",
        "waitmodal",
        Shot("keys-03-ignore-question"),
        "layout MainFrame",
        "xbutton No",
        "maximize MainFrame",
        Shot("keys-04-registry-ignore-max"),
        "layout MainFrame",
        "normal MainFrame",
        // The process manager: Tab from the page reaches its tab strip first,
        // Right shows the Performance tab.
        "open Process Manager",
        "wait 1129",
        "xkey Tab",
        Shot("keys-05-process-tabs"),
        "layout MainFrame",
        "xkey Right",
        "wait 1134",
        Shot("keys-06-performance-tab"),
        "layout MainFrame",
        "maximize MainFrame",
        Shot("keys-07-performance-tab-max"),
        "layout MainFrame",
        "xkey Left",
        "wait 1139",
        Shot("keys-08-processes-tab-max"),
        "layout MainFrame",
        "exit 0",
    };
    ASSERT_EQ(RunOnDisplay("keys", road), 0);
    ExpectEveryShotSaved();
}

} // namespace
