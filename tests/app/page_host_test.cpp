// page_host_test.cpp - pages reach the window only through their host: a page
// on its own with a recording host goes where it should, without a host it
// does nothing, and the main window hands itself to the pages inside its
// pages too.
#include "FakePageHost.h"
#include "MainWindowFixture.h"

#include "app/HomePage.h"
#include "app/pages/DiskPage.h"
#include "app/pages/DupFinderPage.h"
#include "app/pages/OptimizePage.h"
#include "app/pages/ScanSettingsDlg.h"
#include "app/pages/SchedulePage.h"
#include "app/pages/VDBrowserPage.h"

#include <QTest>

#include <memory>

using namespace testing_main;
using app::CDiskPage;

namespace {

// True when the page took the command.
bool Command(ui::CBaseDlg& page, UINT id)
{
    // The command id travels in WPARAM with no control handle, and only a zero result counts as
    // taken, so any other return reads as refused.
    return page.WindowProc(platform::ui::WM_COMMAND, static_cast<WPARAM>(id), 0) == 0;
}

} // namespace

// Each of the four disk tools must reach the host as exactly one recorded call; once the host is
// removed, every command is refused and nothing is recorded.
TEST_F(MainWindowTest, TheDiskHubSendsEachToolToItsHostAndWithoutOneDoesNothing)
{
    CDiskPage hub;
    ASSERT_TRUE(hub.Create(nullptr));
    FakePageHost host;
    hub.SetHost(&host);
    const struct {
        UINT button;
        const wchar_t* call;
    } cases[] = {
        {CDiskPage::kDuplicateFinder, L"duplicates"},
        {CDiskPage::kRestorePoints, L"disk tool 1143"},
        {CDiskPage::kDiskBrowser, L"disk tool 1151"},
        {CDiskPage::kDefrag, L"disk tool 1154"},
    };
    for (const auto& c : cases) {
        // Clearing before each button means the check below sees only that button's call, not the
        // ones before it.
        host.calls.clear();
        EXPECT_TRUE(Command(hub, c.button)) << c.button;
        EXPECT_EQ(host.calls, std::vector<std::wstring>{c.call}) << c.button;
    }

    // The calls from the hosted round are cleared first, so the empty check afterwards shows the
    // hostless commands went nowhere.
    host.calls.clear();
    hub.SetHost(nullptr);
    for (const auto& c : cases)
        EXPECT_FALSE(Command(hub, c.button)) << c.button;
    EXPECT_TRUE(host.calls.empty());
}

TEST_F(MainWindowTest, TheHomePagesStartButtonAsksItsHostForAScan)
{
    FakePageHost host;
    app::CHomePage home;
    home.SetHost(&host);
    ASSERT_TRUE(home.Create(nullptr));
    // The page is sized, shown and pumped before the click, so the mouse click is sent to a shown
    // start button.
    home.resize(800, 540);
    home.show();
    Pump();
    QTest::mouseClick(&home.StartButton(), Qt::LeftButton);
    EXPECT_EQ(host.calls, std::vector<std::wstring>{L"scan"});
}

TEST_F(MainWindowTest, BackOfAToolPageGoesToItsHubThroughTheHost)
{
    FakePageHost host;
    app::CVDBrowserPage browser;
    app::CScanSettingsDlg scanSettings;
    app::CSchedulePage schedule;
    app::COptimizePage optimize;
    app::CDupFinderPage finder;
    // The object given the host and the page whose Back is pressed differ only for the finder,
    // where the host goes to the finder and Back is pressed on its start page.
    const struct {
        app::CHostedPage* hosted;
        ui::CBaseDlg* page;
        const wchar_t* call;
    } cases[] = {
        {&browser, &browser, L"disk"},
        {&scanSettings, &scanSettings, L"hub 3"},
        {&schedule, &schedule, L"hub 3"},
        {&optimize, &optimize, L"hub 1"},
        // The finder's start page has no host of its own: it asks the finder's.
        {&finder, &finder.StartPage(), L"disk"},
    };
    for (const auto& c : cases) {
        host.calls.clear();
        c.hosted->SetHost(&host);
        c.page->OnNavBack();
        EXPECT_EQ(host.calls, std::vector<std::wstring>{c.call}) << c.page->metaObject()->className();
        c.hosted->SetHost(nullptr);
        // With the host gone, this second Back must add nothing, so the count stays at the one
        // call from before.
        c.page->OnNavBack();
        EXPECT_EQ(host.calls.size(), 1U) << c.page->metaObject()->className();
    }
}

TEST_F(MainWindowTest, TheMainWindowHostsThePagesInsideItsPages)
{
    app::CMainFrame& f = Open();
    // Taken as an IPageHost pointer so it compares with what Host() returns after the conversion
    // from the frame.
    app::IPageHost* self = &f;
    const struct {
        const char* what;
        const app::CHostedPage* page;
    } cases[] = {
        {"scan page", &f.ScanPage()},
        {"registry results", f.ScanPage().RegistryResultsPage()},
        {"driver results", f.ScanPage().DriverResultsPage()},
        {"process results", f.ScanPage().ProcessResultsPage()},
        {"privacy results", f.ScanPage().PrivacyResultsPage()},
        {"duplicate results", &f.DupFinderPage().ResultsPage()},
        {"driver list", &f.DriverPage().List()},
        {"home layout grid", &f.HomePageSettings().Grid()},
        {"feature list", &f.HomePageSettings().FeatureList()},
        {"about page", &f.AboutPage()},
    };
    // Every listed page, even one nested inside another page, must report the frame itself as its
    // host.
    for (const auto& c : cases)
        EXPECT_EQ(c.page->Host(), self) << c.what;
}
