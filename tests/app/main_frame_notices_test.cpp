// main_frame_notices_test.cpp - the main window's tray icon and notices under
// the offscreen platform, where no tray host runs: icon and tooltip by the
// last scan's counts, the notice window that stands in for a balloon and
// its click, the tray menu's commands, the start-up timers fired by id, the
// seven-day rule of the fragmentation warning, and the hook chains the
// icon listens through.
#include "MainWindowFixture.h"

#include "app/AppMessages.h"
#include "app/SubclassWnd.h"
#include "platform/regkey.h"
#include "platform/ui/tray.h"

#include <QLabel>
#include <QMenu>
#include <QTest>

#include <ctime>

using namespace testing_main;
using namespace app;
using namespace platform::ui;

namespace {

void WriteDate(std::time_t when)
{
    std::vector<BYTE> bytes(8);
    for (int i = 0; i < 8; ++i)
        bytes[std::size_t(i)] = BYTE(std::uint64_t(when) >> (8 * i));
    ui::Profile().WriteBinary(L"", L"DefragWarningDate", bytes);
}

std::time_t ReadDate()
{
    std::vector<BYTE> bytes;
    if (!ui::Profile().GetBinary(L"", L"DefragWarningDate", bytes) || bytes.size() != 8)
        return 0;
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | bytes[std::size_t(i)];
    return std::time_t(v);
}

// Local noon of the day `days` after the reference day.
std::time_t Noon(int days)
{
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 5;
    t.tm_mday = 10 + days;
    t.tm_hour = 12;
    t.tm_isdst = -1;
    return std::mktime(&t);
}

std::wstring NoticeText(const char* label)
{
    QWidget* notice = CurrentNotice();
    if (notice == nullptr)
        return {};
    auto* l = notice->findChild<QLabel*>(QString::fromLatin1(label));
    return l ? l->text().toStdWString() : std::wstring();
}

void CloseNotice()
{
    if (QWidget* n = CurrentNotice())
        n->close();
    Pump();
}

} // namespace

TEST_F(MainWindowTest, TrayTooltipAndIconFollowTheLastScan)
{
    HeldTimers held;
    struct Case {
        int outdated; // -1: never written
        int malware;
        int icon;
        const wchar_t* tip;
    } cases[] = {
        {-1, 0, 128, L"Halvex"},
        {12, 3, 336, L"Halvex - 3 malware and 9 problems found"},
        {5, 0, 334, L"Halvex - 5 problems found"},
        {1, 0, 334, L"Halvex - 1 problem found"},
        {2, 1, 336, L"Halvex - 1 malware and 1 problem found"},
        {0, 0, 335, L"Halvex"},
    };
    CMainFrame& f = Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.icon);
        if (c.outdated >= 0)
            ui::Profile().WriteInt(L"", L"OUTDATED_COUNT", c.outdated);
        ui::Profile().WriteInt(L"", L"MALWARE_COUNT", c.malware);
        f.UpdateTrayIcon();
        EXPECT_EQ(f.TrayIconId(), c.icon);
        EXPECT_EQ(std::wstring(f.TrayIcon().Record().szTip), c.tip);
        EXPECT_EQ(f.TrayIcon().MenuId(), IDR_TRAY_MENU);
    }
    // Without a tray host nothing is faked: no icon is set, and closing
    // minimises to the task bar rather than hiding the window.
    EXPECT_FALSE(TrayAvailable());
    EXPECT_FALSE(TrayIconShown(&f, 0));
    EXPECT_EQ(f.TrayIcon().Record().hIcon, nullptr);
    AnswerXMessageBox(ui::IDCUSTOM2);
    SendMessage(&f, WM_CLOSE);
    Pump();
    EXPECT_TRUE(f.isVisible());
    EXPECT_TRUE(f.isMinimized());

    // A tooltip longer than the record keeps its first 127 characters.
    const std::wstring longTip(200, L'x');
    const QIcon icon;
    f.TrayIcon().UpdateIcon(&icon, longTip.c_str());
    EXPECT_EQ(std::wstring(f.TrayIcon().Record().szTip), longTip.substr(0, 127));
}

TEST_F(MainWindowTest, WithoutATrayTheBalloonIsANoticeWhoseClickActsLikeIt)
{
    HeldTimers held;
    CMainFrame& f = Open(true);
    f.ShowMalwareWarning();
    ASSERT_NE(CurrentNotice(), nullptr);
    EXPECT_EQ(NoticeText("TrayNoticeTitle"), L"Malware Process Detected!");
    EXPECT_EQ(NoticeText("TrayNoticeText"),
              L"Halvex has detected active malware on your computer.  Click here to "
              L"start a malware scan and remove.");
    EXPECT_EQ(f.BalloonKind(), kBalloonMalware);
    Save(*CurrentNotice(), "tray-notice.png");

    // A click on the notice starts the malware scan, as the balloon's would.
    QTest::mouseClick(CurrentNotice(), Qt::LeftButton);
    Pump();
    EXPECT_EQ(CurrentNotice(), nullptr);
    EXPECT_EQ(engine->scansStarted, 1);
    EXPECT_EQ(f.ScanKinds(), (std::vector<DWORD>{2, 0}));
    Settle();

    // While busy: no warning, and a click of an old notice does nothing.
    f.SetBusy(true);
    f.ShowMalwareWarning();
    EXPECT_EQ(CurrentNotice(), nullptr);
    SendMessage(&f, WM_TRAY_NOTIFY, 0, NIN_BALLOONUSERCLICK);
    EXPECT_EQ(engine->scansStarted, 1);
    f.SetBusy(false);

    // Only "ShowMalwareWarning" 1 warns.
    ui::Profile().WriteInt(L"", L"ShowMalwareWarning", 2);
    f.ShowMalwareWarning();
    EXPECT_EQ(CurrentNotice(), nullptr);

    // A notice still open goes with the window.
    ui::Profile().WriteInt(L"", L"ShowMalwareWarning", 1);
    f.ShowMalwareWarning();
    ASSERT_NE(CurrentNotice(), nullptr);
    frame.reset();
    EXPECT_EQ(CurrentNotice(), nullptr);
}

TEST_F(MainWindowTest, TrayMenuCommands)
{
    HeldTimers held;
    CMainFrame& f = Open();
    // The menu: four commands, "Launch" first.
    auto menu = LoadPopupMenu(IDR_TRAY_MENU);
    ASSERT_TRUE(menu);
    QStringList texts;
    for (QAction* a : menu->actions())
        texts << a->text();
    EXPECT_EQ(texts, (QStringList{"Launch", "Start scan", "Update", "Exit"}));
    EXPECT_FALSE(LoadPopupMenu(999));

    // Double-click and Launch bring a minimised window back.
    f.showMinimized();
    Pump();
    SendMessage(&f, WM_COMMAND, ID_TRAY_DOUBLECLICK);
    EXPECT_FALSE(f.isMinimized());
    f.hide();
    SendMessage(&f, WM_COMMAND, ID_TRAY_LAUNCH);
    EXPECT_TRUE(f.isVisible());

    // Start scan: not while busy.
    f.SetBusy(true);
    SendMessage(&f, WM_COMMAND, ID_TRAY_START_SCAN);
    EXPECT_EQ(engine->scansStarted, 0);
    f.SetBusy(false);
    SendMessage(&f, WM_COMMAND, ID_TRAY_START_SCAN);
    EXPECT_EQ(engine->scansStarted, 1);
    Settle();

    // Update goes to the application's update check, not while busy.
    std::vector<UINT> forwarded;
    f.SetCommandTarget([&forwarded](UINT id) {
        forwarded.push_back(id);
        return true;
    });
    f.SetBusy(true);
    SendMessage(&f, WM_COMMAND, ID_TRAY_UPDATE);
    f.SetBusy(false);
    SendMessage(&f, WM_COMMAND, ID_TRAY_UPDATE);
    EXPECT_EQ(forwarded, std::vector<UINT>{ID_TRAY_UPDATE});
    f.SetCommandTarget({});

    // Exit closes without the question.
    f.SetBusy(false);
    SendMessage(&f, WM_COMMAND, ID_TRAY_EXIT);
    Pump();
    EXPECT_FALSE(f.isVisible());
    EXPECT_TRUE(boxes.Calls().empty());
}

TEST_F(MainWindowTest, StartTimersOfferTheNewsAndEmailFormOnlyWhenTheirServersAreSetUp)
{
    HeldTimers held;
    struct Case {
        const char* what;
        bool newsServer;
        bool formServer;
        int runCount;
        int showMessages;
        int promptForEmail;
        int news;
        int email;
    } cases[] = {
        {"first start", true, true, 1, 1, 1, 0, 1},
        {"second start, no e-mail form wanted", true, true, 2, 1, 0, 0, 0},
        {"third start: news, then the form after it showed nothing", true, true, 3, 1, 1, 1, 1},
        {"third start without news", true, true, 3, 0, 1, 0, 1},
        // The shipped settings: neither service is there, so neither is offered.
        {"first start, no form server", false, false, 1, 1, 1, 0, 0},
        {"third start, no servers at all", false, false, 3, 1, 1, 0, 0},
        {"third start, only the form's server", false, true, 3, 1, 1, 0, 1},
        {"third start, only the news server", true, false, 3, 1, 1, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Nothing listens on port 1: a configured news server that fails at once.
        ReadSettingsWith({{"PRODUCT_NEWS_URL", c.newsServer ? "https://127.0.0.1:1" : ""},
                          {"EMAIL_FORM_URL", c.formServer ? "https://127.0.0.1:1" : ""}});
        ui::Profile().WriteInt(L"", L"RunCount", c.runCount);
        ui::Profile().WriteInt(L"", L"ShowMessages", c.showMessages);
        ui::Profile().WriteInt(L"", L"PromptForEmail", c.promptForEmail);
        CMainFrame& f = Open();
        ASSERT_TRUE(f.Timers().IsActive(kTimerStartNotices));
        EXPECT_EQ(f.Timers().Interval(kTimerStartNotices), 200u);
        EXPECT_EQ(f.Timers().Interval(kTimerDefragWarning), kDefragFirstCheckMs);
        EXPECT_FALSE(f.Timers().IsActive(kTimerScanOnStartup));
        f.Timers().Fire(kTimerStartNotices);
        EXPECT_FALSE(f.Timers().IsActive(kTimerStartNotices));
        EXPECT_EQ(f.NewsOffered(), c.news);
        // The news window's answer (its server refuses the connection).
        for (int i = 0;
             i < 1000 && c.news != 0 && f.MessagesDialog() != nullptr && f.MessagesDialog()->result() == 0;
             ++i)
            QTest::qWait(10);
        EXPECT_EQ(f.Timers().IsActive(kTimerEmailForm), c.formServer);
        if (c.formServer) {
            EXPECT_EQ(f.Timers().Interval(kTimerEmailForm), 20u);
            if (c.email != 0)
                WhenModalOpens<QDialog>([](QDialog& form) { form.reject(); });
            f.Timers().Fire(kTimerEmailForm);
            EXPECT_FALSE(f.Timers().IsActive(kTimerEmailForm));
        }
        EXPECT_EQ(f.NewsOffered(), c.news);
        EXPECT_EQ(f.EmailFormOffered(), c.email);
        frame.reset();
    }

    // News that showed a page: no e-mail form in that start.
    ReadSettingsWith(
        {{"PRODUCT_NEWS_URL", "https://127.0.0.1:1"}, {"EMAIL_FORM_URL", "https://127.0.0.1:1"}});
    CMainFrame& f = Open();
    SendMessage(&f, WM_MESSAGES_DONE, 1);
    EXPECT_FALSE(f.Timers().IsActive(kTimerEmailForm));
}

TEST_F(MainWindowTest, SilentUpdateShowsItsMessageOnceAndNothingElse)
{
    HeldTimers held;
    {
        platform::reg::Key key;
        ASSERT_EQ(key.Create(platform::reg::HKEY_LOCAL_MACHINE,
                             ProfileKeyPath(GetCompanyName(), GetAppName()), KEY_ALL_ACCESS),
                  ERROR_SUCCESS);
        platform::reg::SetDword(key.get(), L"Silent", 1);
    }
    ui::Profile().WriteInt(L"", L"RunCount", 5);
    CMainFrame& f = Open();
    f.Timers().Fire(kTimerStartNotices);
    Pump();
    ASSERT_EQ(boxes.Calls().size(), 1u);
    EXPECT_EQ(boxes.Calls()[0].text,
              L"Congratulations. Your installation of Halvex has been successfully updated "
              L"to version " +
                  GetAppVersion() + L"!");
    EXPECT_EQ(boxes.Calls()[0].type, MB_OK | MB_ICONINFORMATION);
    EXPECT_FALSE(f.Timers().IsActive(kTimerEmailForm));
    EXPECT_EQ(f.NewsOffered(), 0);
    platform::reg::Key key;
    DWORD silent = 7;
    ASSERT_EQ(
        key.Open(platform::reg::HKEY_LOCAL_MACHINE, ProfileKeyPath(GetCompanyName(), GetAppName()), KEY_READ),
        ERROR_SUCCESS);
    EXPECT_EQ(platform::reg::QueryDword(key.get(), L"Silent", &silent), ERROR_SUCCESS);
    EXPECT_EQ(silent, 0u);
}

TEST_F(MainWindowTest, ScanOnStartupStartsAScanFromTimer100)
{
    HeldTimers held;
    ui::Profile().WriteInt(L"", L"ScanOnStartup", 1);
    CMainFrame& f = Open();
    EXPECT_EQ(f.Timers().Interval(kTimerScanOnStartup), 100u);
    f.Timers().Fire(kTimerScanOnStartup);
    EXPECT_FALSE(f.Timers().IsActive(kTimerScanOnStartup));
    EXPECT_EQ(engine->scansStarted, 1);
    Settle();
}

TEST_F(MainWindowTest, FragmentationWarningKeepsToTheSevenDayRule)
{
    HeldTimers held;
    CMainFrame& f = Open();
    std::time_t now = Noon(0);
    f.SetClock([&now] { return now; });
    ui::Profile().WriteString(L"", L"DefragWarningDrive", L"C:");
    ui::Profile().WriteInt(L"", L"DefragWarningLimit", 5);

    // No warning yet: the balloon (a notice here) and the date.
    f.Timers().Fire(kTimerDefragWarning);
    EXPECT_EQ(NoticeText("TrayNoticeText"),
              L"Disk C: fragmentation level of 6% exceeds 5%. Click here to start "
              L"Halvex disk defragmentation to improve your PC's performance.");
    EXPECT_EQ(NoticeText("TrayNoticeTitle"), L"Disk Defragment Level Exceeded!");
    EXPECT_EQ(f.BalloonKind(), kBalloonDefrag);
    EXPECT_EQ(ReadDate(), now);
    EXPECT_EQ(f.Timers().Interval(kTimerDefragWarning), kDefragCheckMs);
    CloseNotice();

    // Six calendar days later (counted from 05:00 of the warning's day):
    // nothing, the check is a day later.
    now = Noon(6);
    f.Timers().Fire(kTimerDefragWarning);
    EXPECT_EQ(CurrentNotice(), nullptr);
    EXPECT_EQ(f.Timers().Interval(kTimerDefragWarning), kDefragCheckMs);
    // Seven: the warning again.
    now = Noon(7);
    f.Timers().Fire(kTimerDefragWarning);
    EXPECT_NE(CurrentNotice(), nullptr);
    EXPECT_EQ(ReadDate(), now);
    CloseNotice();

    // A date of another size, or no calendar time, counts as none.
    for (std::vector<BYTE> bad : {std::vector<BYTE>{}, std::vector<BYTE>{1, 2, 3, 4},
                                  std::vector<BYTE>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}}) {
        ui::Profile().WriteBinary(L"", L"DefragWarningDate", bad);
        f.Timers().Fire(kTimerDefragWarning);
        EXPECT_NE(CurrentNotice(), nullptr);
        EXPECT_EQ(f.Timers().Interval(kTimerDefragWarning), kDefragCheckMs);
        CloseNotice();
    }

    // A click on the warning shows the defragmenter on the disk tab.
    WriteDate(Noon(-30));
    f.Timers().Fire(kTimerDefragWarning);
    ASSERT_NE(CurrentNotice(), nullptr);
    QTest::mouseClick(CurrentNotice(), Qt::LeftButton);
    Pump();
    EXPECT_EQ(f.SelectedTab(), kTabDisk);
    EXPECT_EQ(f.TabPage(kTabDisk), &f.DefragPage());
    for (int i = 0; i < 500 && f.DefragPage().IsRunning(); ++i)
        Pump();

    // No drive stored: no balloon, the check repeats a day later.
    WriteDate(Noon(-30));
    ui::Profile().WriteString(L"", L"DefragWarningDrive", L"");
    f.Timers().Fire(kTimerDefragWarning);
    EXPECT_EQ(CurrentNotice(), nullptr);
    EXPECT_EQ(f.Timers().Interval(kTimerDefragWarning), kDefragCheckMs);

    // Switched off: the timer is not started again.
    ui::Profile().WriteInt(L"", L"ShowDefragWarning", 0);
    f.Timers().Fire(kTimerDefragWarning);
    EXPECT_FALSE(f.Timers().IsActive(kTimerDefragWarning));
}

TEST(SubclassWndTest, HooksChainHeadFirstAndTheWindowStillGetsEveryMessage)
{
    struct Window : QObject {
        std::vector<std::string> seen;
        bool event(QEvent* e) override
        {
            if (auto* m = WindowMessageEvent::From(e)) {
                seen.push_back("window");
                m->result = 42;
                m->handled = true;
                return true;
            }
            return QObject::event(e);
        }
    };
    struct Recorder : CSubclassWnd {
        Recorder(std::vector<std::string>& log, std::string name) : log(log), name(std::move(name)) {}
        LRESULT WindowProc(UINT m, WPARAM w, LPARAM l) override
        {
            log.push_back(name);
            return CSubclassWnd::WindowProc(m, w, l);
        }
        std::vector<std::string>& log;
        std::string name;
    };
    auto window = std::make_unique<Window>();
    Recorder first(window->seen, "first"), second(window->seen, "second"), third(window->seen, "third");
    first.Hook(window.get());
    second.Hook(window.get());
    third.Hook(window.get());
    EXPECT_EQ(SendMessage(window.get(), WM_USER), 42);
    EXPECT_EQ(window->seen, (std::vector<std::string>{"third", "second", "first", "window"}));

    // Out of the middle, then the head.
    window->seen.clear();
    second.Hook(nullptr);
    third.Hook(nullptr);
    SendMessage(window.get(), WM_USER);
    EXPECT_EQ(window->seen, (std::vector<std::string>{"first", "window"}));

    // The window's end cuts the chain.
    window.reset();
    EXPECT_FALSE(first.IsHooked());
}
