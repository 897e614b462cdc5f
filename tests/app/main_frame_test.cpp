// main_frame_test.cpp - the main window driven through its real widgets: tabs
// and top buttons, pages and their back button, placement, scans and the
// engine's threads, the messages of a second start, and the close flow with
// its remembered answers.
#include "MainWindowFixture.h"

#include "app/AppMessages.h"
#include "app/ProfileDefaults.h"
#include "platform/text.h"

#include <QTest>

#include <fstream>
#include <sstream>

using namespace testing_main;
using namespace app;
using namespace platform::ui;

namespace {

QPoint Centre(const QRect& r)
{
    return r.center();
}

void Click(QWidget& w, QPoint at)
{
    QTest::mouseClick(&w, Qt::LeftButton, Qt::NoModifier, at);
}

int ProfileInt(const wchar_t* name, int fallback)
{
    return static_cast<int>(ui::Profile().GetInt(L"", name, fallback));
}

} // namespace

// ------------------------------------------------------------ tabs and pages

TEST_F(MainWindowTest, TabsAndTopButtonsAreLaidOutRightAligned)
{
    ReadSettingsWithLinks();
    CMainFrame& f = Open();
    ASSERT_EQ(f.TabCount(), 4);
    EXPECT_EQ(f.SelectedTab(), kTabHome) << "the first tab added is selected";
    EXPECT_EQ(f.TabPage(kTabHome), &f.HomePage());
    EXPECT_TRUE(f.HomePage().isVisible());

    // Two 31-pixel buttons end 14 pixels from the right edge.
    ASSERT_EQ(f.TopButtonCount(), 2);
    const int cw = f.width();
    EXPECT_EQ(f.TopButtonRect(1), QRect(cw - 14 - 31, 7, 31, 31));
    EXPECT_EQ(f.TopButtonRect(0), QRect(cw - 14 - 62, 7, 31, 31));
    EXPECT_EQ(f.TopButtonCommand(0), ID_APP_ABOUT);
    EXPECT_EQ(f.TopButtonTooltip(1), L"Help");
    // Captions narrower than 60 pixels make 99-pixel tabs, 3 pixels apart,
    // the last ending 5 pixels left of the top buttons.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(f.TabRect(i).width(), 99) << i;
        EXPECT_EQ(f.TabRect(i).top(), 5);
        EXPECT_EQ(f.TabRect(i).height(), 35);
    }
    EXPECT_EQ(f.TabRect(3).right() + 1, f.TopButtonRect(0).left() - 5);
    EXPECT_EQ(f.TabRect(2).right() + 1 + 3, f.TabRect(3).left());
    EXPECT_EQ(f.PageArea(), QRect(QPoint(9, 40), QPoint(cw - 10, f.height() - 10)));
    EXPECT_EQ(f.HomePage().geometry(), f.PageRect());
}

TEST_F(MainWindowTest, ClickingTabsSwitchesPagesAndARelease_outsideSelectsNothing)
{
    CMainFrame& f = Open();
    Click(f, Centre(f.TabRect(kTabDisk)));
    EXPECT_EQ(f.SelectedTab(), kTabDisk);
    EXPECT_TRUE(f.DiskPage().isVisible());
    EXPECT_FALSE(f.HomePage().isVisible());

    Click(f, Centre(f.TabRect(kTabSettings)));
    EXPECT_EQ(f.SelectedTab(), kTabSettings);
    EXPECT_TRUE(f.SettingsPage().isVisible());
    EXPECT_FALSE(f.DiskPage().isVisible());

    // Pressed on a tab, released on the page: nothing is selected.
    QTest::mousePress(&f, Qt::LeftButton, Qt::NoModifier, Centre(f.TabRect(kTabOptimize)));
    EXPECT_EQ(f.HotKind(), 0);
    EXPECT_EQ(f.HotState(), 1);
    QTest::mouseRelease(&f, Qt::LeftButton, Qt::NoModifier, QPoint(20, 200));
    EXPECT_EQ(f.SelectedTab(), kTabSettings);
    EXPECT_EQ(f.HotKind(), -1);

    // While navigation is off, tabs ignore the mouse.
    f.EnableNavigation(false);
    Click(f, Centre(f.TabRect(kTabHome)));
    EXPECT_EQ(f.SelectedTab(), kTabSettings);
    f.EnableNavigation(true);
    Click(f, Centre(f.TabRect(kTabHome)));
    EXPECT_EQ(f.SelectedTab(), kTabHome);
}

TEST_F(MainWindowTest, WithoutAHelpLinkThereIsNoHelpButton)
{
    CMainFrame& f = Open();
    ASSERT_EQ(f.TopButtonCount(), 1);
    EXPECT_EQ(f.TopButtonCommand(0), ID_APP_ABOUT);
}

TEST_F(MainWindowTest, TopButtonsShowAboutWithoutATabAndOpenHelp)
{
    ReadSettingsWithLinks();
    CMainFrame& f = Open();
    bool aboutRouted = false;
    f.SetCommandTarget([&](UINT id) {
        aboutRouted = id == ID_APP_ABOUT;
        f.ShowAboutPage();
        return true;
    });
    Click(f, Centre(f.TopButtonRect(0)));
    EXPECT_TRUE(aboutRouted);
    EXPECT_EQ(f.SelectedTab(), -1);
    EXPECT_EQ(f.ShownPage(), &f.AboutPage());
    EXPECT_TRUE(f.AboutPage().isVisible());
    EXPECT_FALSE(f.HomePage().isVisible());

    Click(f, Centre(f.TopButtonRect(1)));
    ASSERT_EQ(shell.Opened().size(), 1u) << "Help opens the help link";
    EXPECT_EQ(shell.Opened()[0], app::GetHelpLink());

    // A tab brings the pages back.
    Click(f, Centre(f.TabRect(kTabHome)));
    EXPECT_FALSE(f.AboutPage().isVisible());
    EXPECT_TRUE(f.HomePage().isVisible());
}

TEST_F(MainWindowTest, AFeatureOpensInItsTabAndBackReturnsToTheHub)
{
    CMainFrame& f = Open();
    // Slot 0 of the default layout is the startup manager (tab 1).
    auto* button = f.HomePage().findChild<ui::CGlassButton*>(QStringLiteral("1355"));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->Caption(), L"Startup Manager");
    Click(*button, button->rect().center());
    EXPECT_EQ(f.SelectedTab(), kTabOptimize);
    QWidget* page = f.TabPage(kTabOptimize);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->objectName(), ui::DialogObjectName(CStartupPage::IDD));
    EXPECT_TRUE(page->isVisible());

    auto* tool = static_cast<ui::CBaseDlg*>(page);
    ASSERT_TRUE(tool->NavButtonsShown());
    EXPECT_TRUE(tool->BackEnabled());
    EXPECT_FALSE(tool->ForwardEnabled());
    // Forward is disabled: a click on it changes nothing.
    Click(*tool, tool->ForwardButtonRect().center());
    EXPECT_EQ(f.TabPage(kTabOptimize), page);
    // Back returns to the tab's hub.
    Click(*tool, tool->BackButtonRect().center());
    EXPECT_EQ(f.TabPage(kTabOptimize), &f.ManagePage());
    EXPECT_TRUE(f.ManagePage().isVisible());
    EXPECT_FALSE(page->isVisible());
}

TEST_F(MainWindowTest, APageIgnoresEnterAndEscape)
{
    CMainFrame& f = Open();
    f.HomePage().setFocus();
    QTest::keyClick(&f.HomePage(), Qt::Key_Escape);
    QTest::keyClick(&f.HomePage(), Qt::Key_Return);
    EXPECT_TRUE(f.isVisible());
    EXPECT_TRUE(f.HomePage().isVisible());
    EXPECT_EQ(f.SelectedTab(), kTabHome);
}

// ---------------------------------------------------------------- placement

TEST_F(MainWindowTest, PlacementIsKeptInTheProfile)
{
    {
        CMainFrame& f = Open();
        EXPECT_EQ(f.pos(), QPoint(0, 0)) << "a first start opens at the origin";
        EXPECT_EQ(f.size(), QSize(800, 580));
        EXPECT_EQ(f.minimumSize(), QSize(800, 580));
        f.move(40, 30);
        f.resize(900, 640);
        Pump();
        EXPECT_EQ(ProfileInt(L"XPos", -1), 40);
        EXPECT_EQ(ProfileInt(L"YPos", -1), 30);
        EXPECT_EQ(ProfileInt(L"Width", -1), 900);
        EXPECT_EQ(ProfileInt(L"Height", -1), 640);
        frame.reset();
    }
    CMainFrame& again = Open();
    EXPECT_EQ(again.pos(), QPoint(40, 30));
    EXPECT_EQ(again.size(), QSize(900, 640));
    frame.reset();

    // A window closed while minimised left a far-off position: it opens at 0.
    ui::Profile().WriteInt(L"", L"XPos", -32000);
    ui::Profile().WriteInt(L"", L"YPos", -32000);
    CMainFrame& third = Open();
    EXPECT_EQ(third.pos(), QPoint(0, 0));
}

// -------------------------------------------------------------------- scans

TEST_F(MainWindowTest, AScanShowsTheScanPageUntilANavigationEndsTheFlow)
{
    CMainFrame& f = Open();
    ASSERT_NE(engine, nullptr);
    // The receivers were registered: scan page and driver page.
    EXPECT_EQ(engine->scans.results.size(), 2u);
    EXPECT_EQ(engine->scans.events.size(), 2u);
    EXPECT_EQ(engine->cleanReceivers.size(), 1u);

    auto* start = f.HomePage().findChild<ui::CGlassButton*>(QStringLiteral("1001"));
    ASSERT_NE(start, nullptr);
    Click(*start, start->rect().center());
    EXPECT_TRUE(f.IsBusy());
    EXPECT_FALSE(f.NavigationEnabled());
    EXPECT_EQ(f.SelectedTab(), kTabHome);
    EXPECT_EQ(f.TabPage(kTabHome), &f.ScanPage());
    EXPECT_TRUE(f.ScanPage().isVisible());
    EXPECT_EQ(engine->startedKinds, (std::vector<DWORD>{1, 2, 3, 4}));
    EXPECT_EQ(engine->scans.settings.registry[9], 0) << "empty registry keys are never scanned from here";
    EXPECT_FALSE(f.StartScan()) << "one scan at a time";
    // Tabs ignore the mouse while the scan runs.
    Click(f, Centre(f.TabRect(kTabSettings)));
    EXPECT_EQ(f.SelectedTab(), kTabHome);

    // The engine ends the scan on its own thread; the window stays in the
    // scan flow (results follow on the scan page) until a navigation.
    engine->Finish();
    Settle();
    EXPECT_TRUE(f.IsBusy());
    EXPECT_EQ(f.TabPage(kTabHome), &f.ScanPage());
    EXPECT_FALSE(f.StartScan()) << "busy until the flow ends";
    f.ShowHomePage();
    EXPECT_FALSE(f.IsBusy());
    EXPECT_TRUE(f.NavigationEnabled());
    EXPECT_EQ(f.TabPage(kTabHome), &f.HomePage());
    EXPECT_TRUE(f.HomePage().isVisible());
    EXPECT_FALSE(f.ScanPage().isVisible());

    // A page that cleared busy while the engine still scans does not start
    // a second scan over it.
    ASSERT_TRUE(f.StartScan());
    f.ShowHomePage();
    EXPECT_FALSE(f.StartScan());
    EXPECT_EQ(engine->scansStarted, 2);
}

TEST_F(MainWindowTest, ScanKindsFollowTheScanOrderAndTheProfile)
{
    // SCAN_ORDER 4;1;3 with SCAN_TYPES 1;3;4, and DoDriverScan 0.
    const fs::path folder = temp / "program";
    fs::create_directories(folder);
    std::ifstream in(fs::path(TAVLO_PROGRAM_DIR) / "settings.xml", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::string xml = text.str();
    auto replace = [&](const std::string& from, const std::string& to) {
        const auto at = xml.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        xml.replace(at, from.size(), to);
    };
    replace("<SCAN_ORDER>1;2;3;4</SCAN_ORDER>", "<SCAN_ORDER>4;1;3</SCAN_ORDER>");
    replace("<SCAN_TYPES>1;2;3;4</SCAN_TYPES>", "<SCAN_TYPES>1;3;4</SCAN_TYPES>");
    std::ofstream(folder / "settings.xml", std::ios::binary) << xml;
    ReadSettings(folder);
    ui::Profile().WriteInt(L"", L"DoDriverScan", 0);

    CMainFrame& f = Open();
    ASSERT_TRUE(f.StartScan());
    EXPECT_EQ(f.ScanKinds(), (std::vector<DWORD>{4, 1, 0}));
    engine->Finish();
    Settle();
    f.ShowHomePage();

    // The malware scan takes its kinds from nothing but itself.
    ASSERT_TRUE(f.StartMalwareScan());
    EXPECT_EQ(f.ScanKinds(), (std::vector<DWORD>{2, 0}));
}

TEST_F(MainWindowTest, SecondStartMessagesWhileAScanRuns)
{
    CMainFrame& f = Open();
    ASSERT_TRUE(f.StartScan());

    // "-scan" again only brings the window forward.
    EXPECT_EQ(SendMessage(&f, WM_APP_START_SCAN), 1);
    EXPECT_EQ(engine->scansStarted, 1);
    // "-defrag" waits too.
    EXPECT_EQ(SendMessage(&f, WM_APP_START_DEFRAG), 1);
    EXPECT_EQ(f.DefragPage().ScheduledRuns(), 0);

    // A file from a second start asks first; No keeps the scan.
    const std::u16string ext = u".pdf";
    boxes.Answer(IDNO);
    EXPECT_EQ(SendMessage(&f, WM_APP_OPEN_FILE, reinterpret_cast<WPARAM>(ext.c_str()), 0), 1);
    ASSERT_EQ(boxes.Calls().size(), 1u);
    EXPECT_EQ(boxes.Calls()[0].text, L"Halvex is currently scanning/cleaning your computer.  Do you want to "
                                     L"abandon this process to go to the file extension page?");
    EXPECT_EQ(boxes.Calls()[0].type, MB_YESNO);
    EXPECT_EQ(engine->scans.stopRequests.load(), 0);
    EXPECT_TRUE(f.IsBusy());

    // Yes stops the scan and opens the page with the extension.
    boxes.Answer(IDYES);
    SendMessage(&f, WM_APP_OPEN_FILE, reinterpret_cast<WPARAM>(ext.c_str()), 0);
    EXPECT_EQ(engine->scans.stopRequests.load(), 1);
    EXPECT_FALSE(f.IsBusy());
    EXPECT_EQ(f.SelectedTab(), kTabOptimize);
    EXPECT_EQ(f.TabPage(kTabOptimize), &f.FileExtensionPage());
    EXPECT_EQ(f.FileExtensionPage().Extension(), L".pdf");
    Settle();

    // Not busy: the defragmentation runs.
    EXPECT_EQ(SendMessage(&f, WM_APP_START_DEFRAG), 1);
    EXPECT_EQ(f.DefragPage().ScheduledRuns(), 1);
    EXPECT_EQ(f.TabPage(kTabDisk), &f.DefragPage());
    EXPECT_EQ(f.SelectedTab(), kTabDisk);
}

// ----------------------------------------------------------- the close flow

TEST_F(MainWindowTest, CloseQuestionAnswersAndTheRememberedChoice)
{
    CMainFrame& f = Open();
    ASSERT_EQ(ProfileInt(L"ConfirmExit", kConfirmExitDefault), 1);

    // Cancel: nothing happens.
    AnswerXMessageBox(ui::IDCUSTOM3);
    SendMessage(&f, WM_CLOSE);
    EXPECT_TRUE(f.isVisible());

    // Minimize (check box clear): minimised to the task bar, not hidden (no
    // tray icon would bring it back); MinimizeOnExit 1, asked again next time.
    AnswerXMessageBox(ui::IDCUSTOM2);
    SendMessage(&f, WM_CLOSE);
    EXPECT_TRUE(f.isVisible());
    EXPECT_TRUE(f.isMinimized());
    EXPECT_EQ(ProfileInt(L"MinimizeOnExit", -1), 1);
    EXPECT_EQ(ProfileInt(L"ConfirmExit", -1), -1) << "nothing stored without the check box";
    // The settings page shows the answer at once.
    EXPECT_TRUE(f.GeneralSettings().Box(CGeneralSettingsDlg::kMinimizeOnExit)->isChecked());

    f.showNormal();
    bool asked = false;
    WhenXMessageBoxOpens([&](ui::CXDialogTemplate& box) {
        asked = true;
        // The question as the close flow puts it.
        EXPECT_EQ(box.windowTitle(), QStringLiteral("Halvex"));
        EXPECT_EQ(box.ButtonIds(), (std::vector<int>{23, 24, 25}));
        ASSERT_NE(box.CheckBox(), nullptr);
        EXPECT_EQ(box.CheckBox()->text(), QStringLiteral("Don't ask me again"));
        EXPECT_EQ(box.CancelResult(), 0) << "Escape does not answer";
        box.CheckBox()->setChecked(true);
        box.Press(ui::IDCUSTOM2);
    });
    SendMessage(&f, WM_CLOSE);
    EXPECT_TRUE(asked);
    EXPECT_TRUE(f.isMinimized());
    EXPECT_EQ(ProfileInt(L"ConfirmExit", -1), 0) << "the ticked box is remembered";

    // Next time: no question, the window is minimised at once.
    f.showNormal();
    bool askedAgain = false;
    WhenXMessageBoxOpens([&](ui::CXDialogTemplate& box) {
        askedAgain = true;
        box.Press(ui::IDCUSTOM3);
    });
    SendMessage(&f, WM_CLOSE);
    Pump();
    EXPECT_FALSE(askedAgain);
    EXPECT_TRUE(f.isMinimized());
    // With MinimizeOnExit 0 and no question, the window closes.
    ui::Profile().WriteInt(L"", L"MinimizeOnExit", 0);
    f.showNormal();
    SendMessage(&f, WM_CLOSE);
    EXPECT_FALSE(f.isVisible());
    EXPECT_TRUE(boxes.Calls().empty());
}

TEST_F(MainWindowTest, ExitClosesAndStoresMinimizeOnExitOff)
{
    CMainFrame& f = Open();
    AnswerXMessageBox(ui::IDCUSTOM1);
    SendMessage(&f, WM_CLOSE);
    EXPECT_FALSE(f.isVisible());
    EXPECT_EQ(ProfileInt(L"MinimizeOnExit", -1), 0);
}

TEST_F(MainWindowTest, TrayExitAndForcedCloseAskNothing)
{
    {
        CMainFrame& f = Open();
        f.RequestExit();
        SendMessage(&f, WM_CLOSE);
        EXPECT_FALSE(f.isVisible()) << "exit from the tray skips the question";
        frame.reset();
    }
    CMainFrame& f = Open();
    SendMessage(&f, WM_APP_FORCE_CLOSE);
    Pump();
    EXPECT_FALSE(f.isVisible());
    EXPECT_TRUE(boxes.Calls().empty());
}

TEST_F(MainWindowTest, ClosingDuringAScanAsksAndClosesOnceTheScanStopped)
{
    CMainFrame& f = Open();
    ASSERT_TRUE(f.StartScan());

    boxes.Answer(IDNO);
    SendMessage(&f, WM_CLOSE);
    ASSERT_EQ(boxes.Calls().size(), 1u);
    // Mid-scan there are no results yet to speak of.
    EXPECT_EQ(boxes.Calls()[0].text, L"Halvex is scanning or cleaning your computer.\nAre you sure you would "
                                     L"like to stop and close the application?");
    EXPECT_TRUE(f.isVisible());
    EXPECT_EQ(engine->scans.stopRequests.load(), 0);

    boxes.Answer(IDYES);
    SendMessage(&f, WM_CLOSE);
    EXPECT_EQ(engine->scans.stopRequests.load(), 1);
    EXPECT_TRUE(f.isVisible()) << "the window waits for the scan to stop";
    EXPECT_TRUE(f.ScanPage().CloseRequested());
    Settle();
    EXPECT_FALSE(f.isVisible());
}

TEST_F(MainWindowTest, SessionEndIsRefusedDuringAScanAndShutsDownOtherwise)
{
    CMainFrame& f = Open();
    ASSERT_TRUE(f.StartScan());
    boxes.Answer(IDNO);
    EXPECT_EQ(SendMessage(&f, WM_QUERYENDSESSION), FALSE);
    ASSERT_EQ(boxes.Calls().size(), 1u);
    EXPECT_EQ(boxes.Calls()[0].text,
              L"You currently have a scan running.  Are you sure you want to shutdown your computer?");
    boxes.Answer(IDYES);
    EXPECT_EQ(SendMessage(&f, WM_QUERYENDSESSION), TRUE);

    // The session ends: the engine is gone before the window closes.
    engine->scans.Join();
    SendMessage(&f, WM_ENDSESSION, TRUE);
    EXPECT_EQ(f.Engine(), nullptr);
    EXPECT_EQ(f.HomePageManager(), nullptr);
    EXPECT_TRUE(f.isVisible());
    Pump();
    // Without the engine nothing runs: the window closes without a question.
    EXPECT_FALSE(f.isVisible());
    EXPECT_EQ(boxes.Calls().size(), 2u);
    EXPECT_FALSE(f.StartScan());
}

// -------------------------------------------------------------- screenshots

TEST_F(MainWindowTest, Screenshots)
{
    CMainFrame& f = Open();
    Save(f, "main-window-home.png");

    ASSERT_TRUE(f.StartScan());
    Pump();
    Save(f, "main-window-scanning.png");
    engine->Finish();
    Settle();

    f.OpenPageInTab(kTabOptimize, &f.DriverPage());
    Pump();
    Save(f, "main-window-tool-page.png");
}
