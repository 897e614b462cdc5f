// KeyboardTest.cpp - the keyboard on every page and dialog of the main
// window, as a user without a mouse meets it: Tab walks through every
// control that is enabled and shown (and never stops on one that is not),
// the control with the focus shows it, Enter and Space press the focused
// button, Enter presses a dialog's default button, Escape closes a dialog
// and leaves a page where it is.
//
// The driver pages, the process manager and the optimisation and
// browser-helper-object pages are not in these tables.
#include "MainWindowFixture.h"

#include "app/EmailCollectDlg.h"
#include "app/MessagesDlg.h"
#include "app/pages/DiskPage.h"
#include "app/pages/ManagePage.h"
#include "app/pages/ScheduleOptionsDlg.h"
#include "app/pages/SettingsPage.h"
#include "ui/GlassButton.h"
#include "ui/LinkField.h"
#include "ui/TransButton.h"
#include "ui/XMessageBox.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QSet>
#include <QTest>

using namespace testing_main;
using namespace app;
using namespace platform::ui;

namespace {

struct HeldTimers {
    HeldTimers() { WindowTimers::HoldForTests(true); }
    ~HeldTimers() { WindowTimers::HoldForTests(false); }
};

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

} // namespace

// ------------------------------------------------------------------ pages

TEST_F(MainWindowTest, TabReachesEveryControlOfEveryPageAndEnterOrEscapeChangeNoPage)
{
    HeldTimers held;
    CMainFrame& f = Open();
    QApplication::setActiveWindow(&f);
    struct Row {
        const char* what;
        int tab;
        UINT hubButton; // 0: the hub itself
    } rows[] = {
        {"home", kTabHome, 0},
        {"system tools hub", kTabOptimize, 0},
        {"startup manager", kTabOptimize, CManagePage::kStartupManager},
        {"file extensions", kTabOptimize, CManagePage::kFileExtensions},
        {"disk tools hub", kTabDisk, 0},
        {"duplicate finder", kTabDisk, CDiskPage::kDuplicateFinder},
        {"restore points", kTabDisk, CDiskPage::kRestorePoints},
        {"disk browser", kTabDisk, CDiskPage::kDiskBrowser},
        {"defragmenter", kTabDisk, CDiskPage::kDefrag},
        {"settings hub", kTabSettings, 0},
        {"general settings", kTabSettings, CSettingsPage::kGeneralSettings},
        {"scan schedules", kTabSettings, CSettingsPage::kScanSchedule},
        {"registry settings", kTabSettings, CSettingsPage::kRegistrySettings},
        {"privacy settings", kTabSettings, CSettingsPage::kPrivacySettings},
        {"defragmentation schedule", kTabSettings, CSettingsPage::kDefragSchedule},
        {"ignore settings", kTabSettings, CSettingsPage::kIgnoreSettings},
        {"home screen settings", kTabSettings, CSettingsPage::kHomeScreenSettings},
        {"scan settings", kTabSettings, CSettingsPage::kScanSettings},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        if (r.tab == kTabHome)
            f.ShowHomePage();
        else
            f.ShowHub(r.tab);
        Pump();
        if (r.hubButton != 0) {
            QAbstractButton* button = nullptr;
            if (r.tab == kTabOptimize)
                button = f.ManagePage().Button(r.hubButton);
            else if (r.tab == kTabDisk)
                button = &f.DiskPage().Button(r.hubButton);
            else
                button = f.SettingsPage().Button(r.hubButton);
            ASSERT_NE(button, nullptr);
            button->click();
            Pump();
        }
        QWidget* page = f.TabPage(r.tab);
        ASSERT_NE(page, nullptr);
        ASSERT_TRUE(page->isVisible());
        page->setFocus();
        const QList<QWidget*> stops = TabStops(page);
        EXPECT_FALSE(stops.isEmpty()) << "every page has a control to reach";
        const QList<QWidget*> walked = WalkTab(&f, 3 * int(stops.size()) + 20);
        ExpectEveryStopReached(page, walked);

        // Enter and Escape on the page itself leave it where it is.
        page->setFocus();
        QTest::keyClick(page, Qt::Key_Escape);
        QTest::keyClick(page, Qt::Key_Return);
        Pump();
        EXPECT_EQ(f.TabPage(r.tab), page);
        EXPECT_TRUE(page->isVisible());
        EXPECT_TRUE(f.isVisible());
    }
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
