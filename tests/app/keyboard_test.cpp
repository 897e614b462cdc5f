// keyboard_test.cpp - the keyboard on every page and dialog of the main
// window, as a user without a mouse meets it: Tab walks through every
// control that is enabled and shown (and never stops on one that is not),
// the control with the focus shows it, Enter and Space press the focused
// button, Enter presses a dialog's default button, Escape closes a dialog
// and leaves a page where it is.
//
#include "MainWindowFixture.h"

#include "app/EmailCollectDlg.h"
#include "app/MessagesDlg.h"
#include "app/pages/CleanPage.h"
#include "app/pages/DiskPage.h"
#include "app/pages/DriverDownloadDlg.h"
#include "app/pages/ManagePage.h"
#include "app/pages/ProcessPage.h"
#include "app/pages/ScanPage.h"
#include "app/pages/ScheduleOptionsDlg.h"
#include "app/pages/SettingsPage.h"
#include "drivers/DownloadHelper.h"
#include "maintenance/ScanResultObjects.h"
#include "ui/GlassButton.h"
#include "ui/GroupList.h"
#include "ui/LinkField.h"
#include "ui/RLIRoot.h"
#include "ui/RLItem.h"
#include "ui/TransButton.h"
#include "ui/XMessageBox.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QSet>
#include <QTest>

#include <atomic>
#include <thread>
#include <utility>

using namespace testing_main;
using namespace app;
using namespace platform::ui;

namespace {

QString Name(const QWidget* w)
{
    if (w == nullptr)
        return QStringLiteral("<none>");
    return QString::fromLatin1(w->metaObject()->className()) + "#" + w->objectName();
}

// The controls of `root` a Tab can stop on: shown, enabled, taking focus
// by Tab, and not inside a control that keeps its parts to itself (the
// parts of a spin box or a combo box are reached through it).
QList<QWidget*> TabStops(QWidget* root)
{
    QList<QWidget*> stops;
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if (!w->isVisible() || !w->isEnabled() || !(w->focusPolicy() & Qt::TabFocus))
            continue;
        if (w->focusProxy() != nullptr)
            continue;
        bool inner = false;
        for (QWidget* p = w->parentWidget(); p != nullptr && p != root; p = p->parentWidget())
            inner = inner || (p->focusPolicy() & Qt::TabFocus) || p->focusProxy() != nullptr;
        if (!inner)
            stops << w;
    }
    return stops;
}

// Presses Tab from the focused control until the focus comes round again;
// the controls it stopped on, in order. Fails on a stop that is hidden or
// disabled.
QList<QWidget*> WalkTab(QWidget* window, int limit)
{
    QList<QWidget*> walked;
    for (int i = 0; i < limit; ++i) {
        QWidget* from = QApplication::focusWidget();
        if (from == nullptr)
            from = window;
        QTest::keyClick(from, Qt::Key_Tab);
        QWidget* now = QApplication::focusWidget();
        EXPECT_NE(now, nullptr) << "the focus was lost after " << Name(from).toStdString();
        if (now == nullptr)
            break;
        EXPECT_TRUE(now->isVisible() && now->isEnabled()) << Name(now).toStdString();
        if (!walked.isEmpty() && now == walked.first())
            break;
        walked << now;
    }
    return walked;
}

void ExpectEveryStopReached(QWidget* root, const QList<QWidget*>& walked)
{
    const QSet<QWidget*> seen(walked.begin(), walked.end());
    for (QWidget* stop : TabStops(root))
        EXPECT_TRUE(seen.contains(stop)) << Name(stop).toStdString() << " is never reached by Tab";
}

// In a grouped list with rows the arrows move (group, root, then the first
// item) and Space ticks the item as a click on its box does, and again
// unticks it.
void ExpectTheListTakesArrowsAndSpace(ui::CGroupList& list)
{
    std::vector<ui::CGroupList::ShownRow> rows = list.ShownRows();
    list.setFocus(Qt::TabFocusReason);
    if (rows.size() == 2) {
        // A folded root: its last zone, the caption, unfolds it.
        if (auto* root = dynamic_cast<ui::CRLIRoot*>(rows[1].row); root != nullptr && root->collapsible) {
            for (Qt::Key key : {Qt::Key_Home, Qt::Key_Down, Qt::Key_Right, Qt::Key_Right, Qt::Key_Space})
                QTest::keyClick(&list, key);
            rows = list.ShownRows();
            EXPECT_GT(rows.size(), 2u) << Name(&list).toStdString() << ": Space did not unfold the root";
        }
    }
    if (rows.size() < 3)
        return;
    QTest::keyClick(&list, Qt::Key_Home);
    QTest::keyClick(&list, Qt::Key_Down);
    QTest::keyClick(&list, Qt::Key_Down);
    EXPECT_EQ(list.CurrentRow(), 2) << Name(&list).toStdString();
    auto* item = dynamic_cast<ui::CRLItem*>(rows[2].row);
    if (item == nullptr || !item->RootCheckable())
        return;
    const int before = item->checkState;
    QTest::keyClick(&list, Qt::Key_Space);
    EXPECT_NE(item->checkState, before) << Name(&list).toStdString();
    QTest::keyClick(&list, Qt::Key_Space);
    EXPECT_EQ(item->checkState, before) << Name(&list).toStdString();
    Pump();
}

// The control looks different while it has the keyboard focus (once the
// user has used the keyboard in its window, as the style asks).
void ExpectFocusShows(QWidget* w)
{
    w->window()->setAttribute(Qt::WA_KeyboardFocusChange);
    w->setFocus(Qt::TabFocusReason);
    Pump();
    const QImage focused = w->grab().toImage();
    w->clearFocus();
    Pump();
    EXPECT_NE(w->grab().toImage(), focused) << Name(w).toStdString() << " does not show the focus";
}

} // namespace

// ------------------------------------------------------------------ pages

// What a keyboard user needs of a page: Tab reaches every control, each
// control shows when it has the focus, and Enter or Escape on the page
// itself leave it where it is (a page is no dialog: Escape must not throw
// away what the page holds). `inTab` is the page as the tab holds it.
static void ExpectThePageTakesTheKeyboard(CMainFrame& f, QWidget* page, QWidget* inTab)
{
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(page->isVisible());
    page->setFocus();
    const QList<QWidget*> stops = TabStops(page);
    EXPECT_FALSE(stops.isEmpty()) << "every page has a control to reach";
    const QList<QWidget*> walked = WalkTab(&f, 3 * int(stops.size()) + 20);
    ExpectEveryStopReached(page, walked);
    for (QWidget* stop : stops)
        ExpectFocusShows(stop);
    for (QWidget* stop : stops)
        if (auto* list = qobject_cast<ui::CGroupList*>(stop))
            ExpectTheListTakesArrowsAndSpace(*list);

    // Escape wherever the focus is goes up to the page and ends there.
    QList<QWidget*> places = stops;
    places << page;
    for (QWidget* at : places) {
        at->setFocus();
        QTest::keyClick(at, Qt::Key_Escape);
        Pump();
        EXPECT_TRUE(page->isVisible()) << "Escape on " << Name(at).toStdString() << " left the page";
    }
    page->setFocus();
    QTest::keyClick(page, Qt::Key_Return);
    Pump();
    EXPECT_TRUE(page->isVisible()) << "Enter on the page left it";
    EXPECT_EQ(f.TabPage(f.SelectedTab()), inTab);
    EXPECT_TRUE(f.isVisible());
}

TEST_F(MainWindowTest, TabReachesEveryControlOfEveryPageAndEnterOrEscapeChangeNoPage)
{
    HeldTimers held;
    CMainFrame& f = Open();
    QApplication::setActiveWindow(&f);
    // A hub's tool page by its button; the page the tab then holds.
    auto tool = [&f](int tab, UINT button) -> QWidget* {
        f.ShowHub(tab);
        Pump();
        QAbstractButton* b = tab == kTabOptimize
                                 ? static_cast<QAbstractButton*>(f.ManagePage().Button(button))
                             : tab == kTabDisk ? &f.DiskPage().Button(button)
                                               : f.SettingsPage().Button(button);
        EXPECT_NE(b, nullptr);
        if (b == nullptr)
            return nullptr;
        b->click();
        Pump();
        return f.TabPage(tab);
    };
    auto hub = [&f](int tab) -> QWidget* {
        if (tab == kTabHome)
            f.ShowHomePage();
        else
            f.ShowHub(tab);
        Pump();
        return f.TabPage(tab);
    };
    // The process manager on one of its tabs.
    auto processTab = [&](int index) -> QWidget* {
        auto* page = dynamic_cast<CProcessPage*>(tool(kTabOptimize, CManagePage::kProcessManager));
        EXPECT_NE(page, nullptr);
        if (page == nullptr)
            return static_cast<QWidget*>(nullptr);
        page->Tabs().SetCurSel(index);
        page->ShowSelectedTab();
        Pump();
        return static_cast<QWidget*>(page);
    };
    struct Row {
        const char* what;
        std::function<QWidget*()> open;
    };
    const Row rows[] = {
        {"home", [&] { return hub(kTabHome); }},
        {"system tools hub", [&] { return hub(kTabOptimize); }},
        {"startup manager", [&] { return tool(kTabOptimize, CManagePage::kStartupManager); }},
        {"file extensions", [&] { return tool(kTabOptimize, CManagePage::kFileExtensions); }},
        {"process manager, processes", [&] { return processTab(0); }},
        {"process manager, performance", [&] { return processTab(1); }},
        {"windows optimisation", [&] { return tool(kTabOptimize, CManagePage::kOptimizeWindows); }},
        {"browser helper objects", [&] { return tool(kTabOptimize, CManagePage::kBrowserObjects); }},
        {"driver manager", [&] { return tool(kTabOptimize, CManagePage::kDriverManager); }},
        {"disk tools hub", [&] { return hub(kTabDisk); }},
        {"duplicate finder", [&] { return tool(kTabDisk, CDiskPage::kDuplicateFinder); }},
        {"restore points", [&] { return tool(kTabDisk, CDiskPage::kRestorePoints); }},
        {"disk browser", [&] { return tool(kTabDisk, CDiskPage::kDiskBrowser); }},
        {"defragmenter", [&] { return tool(kTabDisk, CDiskPage::kDefrag); }},
        {"settings hub", [&] { return hub(kTabSettings); }},
        {"general settings", [&] { return tool(kTabSettings, CSettingsPage::kGeneralSettings); }},
        {"scan schedules", [&] { return tool(kTabSettings, CSettingsPage::kScanSchedule); }},
        {"registry settings", [&] { return tool(kTabSettings, CSettingsPage::kRegistrySettings); }},
        {"privacy settings", [&] { return tool(kTabSettings, CSettingsPage::kPrivacySettings); }},
        {"defragmentation schedule", [&] { return tool(kTabSettings, CSettingsPage::kDefragSchedule); }},
        {"ignore settings", [&] { return tool(kTabSettings, CSettingsPage::kIgnoreSettings); }},
        {"driver update settings", [&] { return tool(kTabSettings, CSettingsPage::kDriverSettings); }},
        {"home screen settings", [&] { return tool(kTabSettings, CSettingsPage::kHomeScreenSettings); }},
        {"scan settings", [&] { return tool(kTabSettings, CSettingsPage::kScanSettings); }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        QWidget* page = r.open();
        ExpectThePageTakesTheKeyboard(f, page, page);
    }
}

// ------------------------------------------------------------- scan flow

namespace {

// A clean that runs until the test ends it.
class HeldCleans : public IMaintCleanManager {
public:
    void Clean(const std::vector<IScanResult*>&, DWORD*) override { running = true; }
    ICleanProgress* GetProgress() override { return nullptr; }
    bool IsRunning() override { return running.load(); }
    void StopClean() override { running = false; }
    bool IsRebootRequired() override { return false; }
    std::atomic<bool> running{false};
};

class FlowEngine : public fake::Engine {
public:
    IMaintCleanManager* GetCleanManager() override { return &cleans; }
    // Reports from an engine thread, as the engine does.
    void Found(const std::vector<IScanResult*>& results)
    {
        std::thread([this, results] {
            for (IScanResult* r : results)
                for (IScanResultReciever* receiver : scans.results)
                    receiver->OnScanResult(r);
        }).join();
    }
    void CleanFinished()
    {
        cleans.running = false;
        std::thread([this] {
            for (ICleanEventReciever* r : cleanReceivers)
                r->OnCleanFinished(kCleanFinishedOk);
        }).join();
    }
    HeldCleans cleans;
};

} // namespace

// The scan page while it scans, the results pages and the cleaning page:
// Escape anywhere on them keeps the scan and what it found.
TEST_F(MainWindowTest, TheScanFlowTakesTheKeyboardAndEscapeKeepsItsState)
{
    HeldTimers held;
    FlowEngine* flow = nullptr;
    frame = std::make_unique<CMainFrame>([&flow](const EngineConfig&) -> std::unique_ptr<IMaintEngine> {
        auto made = std::make_unique<FlowEngine>();
        flow = made.get();
        return made;
    });
    ASSERT_TRUE(frame->Create());
    frame->show();
    Pump();
    CMainFrame& f = *frame;
    QApplication::setActiveWindow(&f);
    ASSERT_TRUE(f.StartScan());
    Pump();
    CScanPage& scan = f.ScanPage();

    {
        SCOPED_TRACE("scanning");
        ExpectThePageTakesTheKeyboard(f, &scan, &scan);
        EXPECT_TRUE(scan.IsScanning()) << "Escape cancelled the scan";
    }

    // One result of each kind.
    std::vector<std::unique_ptr<CRegistryProblem>> problems;
    std::vector<Ref<IScanResult>> found;
    for (int i = 0; i < 3; ++i) {
        problems.push_back(
            std::make_unique<CRegistryProblem>(L"HKEY_CURRENT_USER\\Software\\Gone" + std::to_wstring(i),
                                               L"Path", L"", static_cast<REGPROBLEM_TYPE>(6), TRUE));
        found.push_back(Ref<IScanResult>::Adopt(new CScanResultRegistry(problems.back().get(), nullptr)));
    }
    auto malware = std::make_unique<FileInfoRecord>();
    malware->path = L"C:\\bad\\evil.exe";
    malware->recommendation = 4;
    malware->sourceKind = 3;
    malware->malwareName = L"Evil";
    found.push_back(Ref<IScanResult>::Adopt(new CScanResultMalware(std::move(malware), nullptr)));
    PrivacyItemRecord trace;
    trace.categoryName = L"Windows Cache & History";
    trace.applicationName = L"Windows";
    trace.entityName = L"Temporary Files";
    trace.location = L"C:\\windows\\temp";
    found.push_back(Ref<IScanResult>::Adopt(new CScanResultPrivacy(trace, nullptr)));
    std::vector<IScanResult*> reported;
    for (const Ref<IScanResult>& r : found)
        reported.push_back(r.get());
    flow->Found(reported);
    flow->Finish();
    flow->scans.Join();
    Pump();
    ASSERT_TRUE(scan.SummaryPage().isVisible());

    struct Row {
        const char* what;
        std::function<void()> show;
        QWidget* page;
    };
    const Row rows[] = {
        {"results summary", [&] { scan.ShowSummary(); }, &scan.SummaryPage()},
        {"registry results", [&] { scan.ShowRegistryResults(); }, scan.RegistryResultsPage()},
        {"process and malware results", [&] { scan.ShowProcessResults(); }, scan.ProcessResultsPage()},
        {"privacy results", [&] { scan.ShowPrivacyResults(); }, scan.PrivacyResultsPage()},
        {"driver results", [&] { scan.ShowDriverResults(); }, scan.DriverResultsPage()},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        r.show();
        Pump();
        ExpectThePageTakesTheKeyboard(f, r.page, &scan);
        EXPECT_EQ(scan.RegistryResultsPage()->List().GetItemCount(), 3) << "Escape emptied the lists";
    }

    // The cleaning page while it cleans, then its account.
    scan.ShowSummary();
    Pump();
    scan.FixAllButton().click();
    Pump();
    ASSERT_TRUE(scan.IsCleaning());
    {
        // Cancel, the one control while cleaning, is the scan page's.
        SCOPED_TRACE("cleaning");
        ExpectThePageTakesTheKeyboard(f, &scan, &scan);
        EXPECT_TRUE(scan.IsCleaning()) << "Escape stopped the clean";
    }
    flow->CleanFinished();
    Pump();
    ASSERT_TRUE(scan.CleanPage().ShowingOutcome());
    {
        SCOPED_TRACE("the clean's account");
        ExpectThePageTakesTheKeyboard(f, &scan.CleanPage(), &scan);
        EXPECT_TRUE(scan.CleanPage().ShowingOutcome());
    }
    // Enter on the focused Continue goes on.
    scan.CleanPage().ContinueButton().setFocus(Qt::TabFocusReason);
    QTest::keyClick(&scan.CleanPage().ContinueButton(), Qt::Key_Return);
    Pump();
    EXPECT_EQ(f.TabPage(kTabHome), &f.HomePage());
}

// The tabs of the window by keyboard, from wherever the focus is, as their
// clicks would; not while the window switched its navigation off.
TEST_F(MainWindowTest, CtrlTabWalksTheTabsAndTheFocusFollows)
{
    HeldTimers held;
    CMainFrame& f = Open();
    QApplication::setActiveWindow(&f);
    f.ShowHomePage();
    Pump();
    struct Step {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int tab;
    };
    const Step steps[] = {
        {Qt::Key_Tab, Qt::ControlModifier, kTabOptimize},
        {Qt::Key_PageDown, Qt::ControlModifier, kTabDisk},
        {Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, kTabOptimize},
        {Qt::Key_PageUp, Qt::ControlModifier, kTabHome},
        {Qt::Key_PageUp, Qt::ControlModifier, kTabSettings}, // round the end
        {Qt::Key_Tab, Qt::ControlModifier, kTabHome},
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(st.tab);
        QWidget* at = QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : &f;
        QTest::keyClick(at, st.key, st.modifiers);
        Pump();
        EXPECT_EQ(f.SelectedTab(), st.tab);
        QWidget* page = f.TabPage(st.tab);
        ASSERT_NE(page, nullptr);
        EXPECT_TRUE(page->isVisible());
        EXPECT_TRUE(page->hasFocus() || page->isAncestorOf(QApplication::focusWidget()));
    }
    f.EnableNavigation(false);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ControlModifier);
    Pump();
    EXPECT_EQ(f.SelectedTab(), kTabHome);
}

// ---------------------------------------------------------------- buttons

TEST_F(MainWindowTest, TheFocusedButtonShowsItAndEnterOrSpacePressesIt)
{
    HeldTimers held;
    CMainFrame& f = Open();
    QApplication::setActiveWindow(&f);
    f.ShowHub(kTabDisk);
    Pump();
    ui::CGlassButton& button = f.DiskPage().Button(CDiskPage::kRestorePoints);
    const QImage plain = button.grab().toImage();
    button.setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(button.hasFocus());
    EXPECT_NE(button.grab().toImage(), plain) << "the focus shows on the button";
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
        SCOPED_TRACE(key);
        f.ShowHub(kTabDisk);
        Pump();
        button.setFocus(Qt::TabFocusReason);
        QTest::keyClick(&button, key);
        Pump();
        EXPECT_EQ(f.TabPage(kTabDisk), &f.RestorePage());
    }
}

// ---------------------------------------------------------------- dialogs

TEST_F(MainWindowTest, DialogsTakeTabEnterAndEscape)
{
    HeldTimers held;
    CMainFrame& f = Open();
    struct Row {
        const char* what;
        std::function<QDialog*()> make;
        // What Enter should do: the dialog ends with this result (-1: Enter
        // leaves it open, as when its default button is disabled).
        int enterResult;
    };
    std::vector<std::unique_ptr<QDialog>> keep;
    const std::vector<Row> rows = {
        {"schedule editor",
         [&] {
             auto* d = new CScheduleOptionsDlg(&f);
             d->days[1] = 1;
             return d;
         },
         QDialog::Accepted},
        {"e-mail form (Submit disabled until filled in)", [&] { return new CEmailCollectDlg(&f); }, -1},
        {"product news",
         [&] {
             auto* d = new CMessagesDlg(&f);
             d->Browser().Create(d, QRect(0, 0, 10, 10), CMessagesDlg::kBrowserId);
             return d;
         },
         2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return}) {
            SCOPED_TRACE(key);
            keep.emplace_back(r.make());
            QDialog* d = keep.back().get();
            d->show();
            QApplication::setActiveWindow(d);
            Pump();
            if (key == Qt::Key_Escape) {
                const QList<QWidget*> stops = TabStops(d);
                EXPECT_FALSE(stops.isEmpty());
                const QList<QWidget*> walked = WalkTab(d, 3 * int(stops.size()) + 20);
                ExpectEveryStopReached(d, walked);
                for (QWidget* stop : stops)
                    ExpectFocusShows(stop);
                // Back where the walk began: the key below goes to the
                // control the dialog gave the focus first.
                walked.first()->setFocus(Qt::TabFocusReason);
            }
            QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : d;
            int finished = -100;
            QObject::connect(d, &QDialog::finished, [&finished](int result) { finished = result; });
            QTest::keyClick(target, key);
            Pump();
            if (key == Qt::Key_Escape) {
                EXPECT_FALSE(d->isVisible());
                EXPECT_NE(finished, -100);
            } else if (r.enterResult < 0) {
                EXPECT_TRUE(d->isVisible());
            } else {
                EXPECT_FALSE(d->isVisible());
                EXPECT_EQ(finished, r.enterResult);
            }
        }
    }

    // The driver download dialog: Escape and Enter on its focused Close ask
    // the back end to cancel, and the dialog goes once the back end says
    // the download stopped.
    struct CancellingDrivers : IDriverManager {
        std::vector<IScanResult*>* GetLastScanResults() override { return nullptr; }
        DWORD StartDownload(IScanResult*, IDriverDownloader* l) override
        {
            listener = l;
            return 1;
        }
        DWORD CancelDownload() override
        {
            ++cancels;
            if (IDriverDownloader* l = std::exchange(listener, nullptr)) {
                l->OnDownloadStatus(nullptr, drivers::kStopRun);
                l->OnDownloadFinished(2);
            }
            return 1;
        }
        void SetDownloadFolder(const std::wstring&) override {}
        DWORD GetDownloadStatus(CDLStatus*) override { return 0; }
        DWORD IsDownloaded(IScanResult*, const std::wstring&) override { return 0; }
        IDriverDownloader* listener = nullptr;
        int cancels = 0;
    };
    for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return}) {
        SCOPED_TRACE("driver download " + std::to_string(key));
        CancellingDrivers drivers;
        CDriverDownloadDlg d(&drivers, nullptr, &f);
        d.show();
        QApplication::setActiveWindow(&d);
        d.Timers().Fire(CDriverDownloadDlg::kStartTimer);
        Pump();
        ASSERT_NE(drivers.listener, nullptr);
        const QList<QWidget*> walked = WalkTab(&d, 10);
        ExpectEveryStopReached(&d, walked);
        for (QWidget* stop : TabStops(&d))
            ExpectFocusShows(stop);
        QWidget* close = d.findChild<QWidget*>(QString::number(CDriverDownloadDlg::kCloseButton));
        ASSERT_NE(close, nullptr);
        close->setFocus(Qt::TabFocusReason);
        QTest::keyClick(close, key);
        Pump();
        EXPECT_EQ(drivers.cancels, 1);
        EXPECT_TRUE(d.Timers().IsActive(CDriverDownloadDlg::kEndTimer));
        d.Timers().Fire(CDriverDownloadDlg::kEndTimer);
        Pump();
        EXPECT_FALSE(d.isVisible());
        EXPECT_EQ(d.result(), CDriverDownloadDlg::kCancelled);
    }

    // The program's message box: Tab between its buttons, Enter takes the
    // focused (first) one, Escape the Cancel.
    ui::XMSGBOXPARAMS params;
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
        SCOPED_TRACE(key);
        WhenXMessageBoxOpens([key](ui::CXDialogTemplate& box) {
            const QList<QWidget*> stops = TabStops(&box);
            const QList<QWidget*> walked = WalkTab(&box, 3 * int(stops.size()) + 20);
            ExpectEveryStopReached(&box, walked);
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &box, key);
            // A key that closes nothing must not hang the test.
            QTimer::singleShot(500, &box, [&box] {
                ADD_FAILURE() << "the box is still open";
                static_cast<QDialog&>(box).reject();
            });
        });
        const int answer =
            ui::XMessageBox(&f, L"Delete the item?", L"Halvex", MB_OKCANCEL | MB_ICONQUESTION, &params);
        EXPECT_EQ(answer & 0xFFFF, key == Qt::Key_Escape ? IDCANCEL : IDOK);
    }
}
