// The About page: its texts and layout, the updater, shell and folder picker
// it goes through, and the support log it has the engine write while the
// wait dialog runs (the success message only when the engine reported; a
// dialog closed early drops the engine's later report).
#include "MainWindowFixture.h"

#include "app/pages/AboutDlg.h"
#include "platform/text.h"

#include <QTest>

using namespace testing_main;
using namespace app;
using namespace platform::ui;

namespace {

template <class T> T* Control(QWidget& page, UINT id)
{
    return page.findChild<T*>(QString::number(id));
}

class AboutPageTest : public MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        oldPicker = SetFolderPickerService(&picker);
        // Drive C: of the test's prefix, where the packages go.
        fs::create_directories(temp / "prefix" / "dosdevices");
        fs::create_directories(temp / "prefix" / "drive_c" / "out");
        fs::create_symlink("../drive_c", temp / "prefix" / "dosdevices" / "c:");
    }
    void TearDown() override
    {
        SetFolderPickerService(oldPicker);
        MainWindowTest::TearDown();
    }

    CAboutDlg& ShowAbout()
    {
        CMainFrame& f = Open();
        f.ShowAboutPage();
        Pump();
        return f.AboutPage();
    }

    // Ends a wait dialog still open after a long while, so a broken road
    // fails instead of hanging.
    static void Guard()
    {
        QTimer::singleShot(20000, [] {
            if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                d->done(0);
        });
    }

    ScriptedFolderPicker picker;
    FolderPickerService* oldPicker = nullptr;
};

TEST_F(AboutPageTest, ShowsTheVersionAndLaysOutItsControls)
{
    CAboutDlg& page = ShowAbout();
    ASSERT_TRUE(page.isVisible());
    auto* version = Control<ui::CThemeLabel>(page, CAboutDlg::kVersionValue);
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->Text(), GetAppVersion());
    EXPECT_EQ(Control<ui::CThemeLabel>(page, CAboutDlg::kVersionCaption)->Text(), L"Product version:");
    EXPECT_EQ(Control<ui::CGlassButton>(page, CAboutDlg::kWebSite)->Caption(), GetCompanyWebButton());
    auto* group = Control<ui::CThemeGroup>(page, CAboutDlg::kUpdatesGroup);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->Caption(), L"Updates");
    EXPECT_EQ(group->geometry(), QRect(5, 116, page.width() - 10, 25));
    EXPECT_EQ(version->geometry(), QRect(163, 141, page.width() - 165, 20));

    // The update buttons stack under the version; the row below them runs
    // left to right, 8 pixels apart, each the size of the web-site button.
    auto* check = Control<ui::CGlassButton>(page, CAboutDlg::kCheckForUpdates);
    auto* options = Control<ui::CGlassButton>(page, CAboutDlg::kUpdateOptions);
    EXPECT_EQ(check->geometry().topLeft(), QPoint(163, 166));
    EXPECT_EQ(options->geometry().topLeft(), QPoint(163, 174 + check->height()));
    const QRect web = Control<ui::CGlassButton>(page, CAboutDlg::kWebSite)->geometry();
    const QRect support = Control<ui::CGlassButton>(page, CAboutDlg::kTechSupport)->geometry();
    const QRect log = Control<ui::CGlassButton>(page, CAboutDlg::kGenerateLogfile)->geometry();
    EXPECT_EQ(web.x(), 5);
    EXPECT_GT(web.top(), options->geometry().bottom());
    EXPECT_EQ(support, web.translated(web.width() + 8, 0));
    EXPECT_EQ(log, support.translated(web.width() + 8, 0));
    Save(*frame, "about_page_offscreen.png");
}

TEST_F(AboutPageTest, ButtonsGoThroughTheUpdaterAndTheShell)
{
    ReadSettingsWithLinks();
    CAboutDlg& page = ShowAbout();
    int checks = 0;
    std::vector<void*> owners;
    page.SetUpdater([&] { return ++checks, 0; }, [&](void* owner) { return owners.push_back(owner), 0; });

    QTest::mouseClick(Control<QWidget>(page, CAboutDlg::kCheckForUpdates), Qt::LeftButton);
    QTest::mouseClick(Control<QWidget>(page, CAboutDlg::kUpdateOptions), Qt::LeftButton);
    EXPECT_EQ(checks, 1);
    ASSERT_EQ(owners.size(), 1u);
    EXPECT_EQ(owners[0], reinterpret_cast<void*>(frame->winId()));

    QTest::mouseClick(Control<QWidget>(page, CAboutDlg::kTechSupport), Qt::LeftButton);
    ASSERT_EQ(shell.Opened().size(), 1u);
    EXPECT_EQ(shell.Opened()[0], GetAboutPageLink());
    EXPECT_NE(shell.Opened()[0].find(L"aid=2&"), std::wstring::npos);
    EXPECT_NE(shell.Opened()[0].find(L"&cpid=" + GetCpid() + L"&pid=" + GetPidText()), std::wstring::npos);
    // The build's settings name no company address: nothing opens.
    QTest::mouseClick(Control<QWidget>(page, CAboutDlg::kWebSite), Qt::LeftButton);
    EXPECT_EQ(shell.Opened().size(), 1u);
}

TEST_F(AboutPageTest, AButtonWhoseServiceIsNotSetUpIsDisabledAndSaysWhy)
{
    // The build's settings name no updater, website or support address.
    CAboutDlg& page = ShowAbout();
    const struct {
        UINT id;
        const wchar_t* why;
    } cases[] = {
        {CAboutDlg::kCheckForUpdates, CAboutDlg::kNoUpdaterText},
        {CAboutDlg::kUpdateOptions, CAboutDlg::kNoUpdaterText},
        {CAboutDlg::kWebSite, CAboutDlg::kNoWebsiteText},
        {CAboutDlg::kTechSupport, CAboutDlg::kNoSupportText},
        {CAboutDlg::kGenerateLogfile, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        auto* button = Control<QWidget>(page, c.id);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->isEnabled(), c.why == nullptr);
        EXPECT_EQ(button->toolTip().toStdWString(), c.why ? c.why : L"");
    }
    // An updater handed to the page makes its two buttons work.
    page.SetUpdater([] { return 0; }, [](void*) { return 0; });
    EXPECT_TRUE(Control<QWidget>(page, CAboutDlg::kCheckForUpdates)->isEnabled());
    EXPECT_TRUE(Control<QWidget>(page, CAboutDlg::kUpdateOptions)->toolTip().isEmpty());
}

TEST_F(AboutPageTest, GenerateLogfileWritesIntoTheChosenFolderAndSaysSo)
{
    CAboutDlg& page = ShowAbout();
    struct Case {
        const wchar_t* answer;
        const wchar_t* pathStart; // empty: the engine is not asked
        bool written = true;      // whether the engine leaves the file
    } cases[] = {
        {L"", L""},            // cancelled
        {L"C:\\nowhere", L""}, // no such folder
        {L"C:\\out", L"C:\\out\\Support-Log-"},
        {L"C:\\", L"C:\\\\Support-Log-"},              // a drive root: two backslashes
        {L"C:\\out", L"C:\\out\\Support-Log-", false}, // the engine wrote nothing
    };
    std::size_t asked = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::text::ToUtf8(c.answer));
        const std::size_t boxesBefore = boxes.Calls().size();
        picker.Answer(c.answer);
        engine->writeLogFiles = c.written;
        for (const auto& kept : fs::directory_iterator(temp / "prefix" / "drive_c" / "out"))
            fs::remove(kept.path());
        Guard();
        page.GenerateLogfile();
        EXPECT_EQ(picker.Titles().back(), L"Please choose a location you would like to save your logfile to");
        if (*c.pathStart == 0) {
            EXPECT_EQ(engine->logPaths.size(), asked);
            EXPECT_EQ(boxes.Calls().size(), boxesBefore);
            continue;
        }
        ASSERT_EQ(engine->logPaths.size(), ++asked);
        const std::wstring path = engine->logPaths.back();
        EXPECT_EQ(path.rfind(c.pathStart, 0), 0u) << platform::text::ToUtf8(path);
        EXPECT_EQ(path.size(), std::wcslen(c.pathStart) + std::wcslen(L"13-12-26-01-02-03.zip"));
        ASSERT_EQ(boxes.Calls().size(), boxesBefore + 1);
        // A success names the file made and its folder.
        const std::wstring name = path.substr(path.rfind(L'\\') + 1);
        EXPECT_EQ(boxes.Calls().back().text,
                  c.written ? L"The logfile has been generated successfully.\n\nIt was saved as " + name +
                                  L" in the folder " + c.answer + L"."
                            : std::wstring(L"The logfile could not be written to C:\\out.\n"
                                           L"Please choose another folder."));
    }
}

TEST_F(AboutPageTest, AWaitClosedEarlyShowsNothingAndTheLaterReportIsHarmless)
{
    CAboutDlg& page = ShowAbout();
    engine->holdLogCallbacks = true;
    picker.Answer(L"C:\\out");
    // The user ends the wait at once (Escape).
    QTimer::singleShot(50, [] {
        if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            d->reject();
    });
    Guard();
    page.GenerateLogfile();
    EXPECT_TRUE(boxes.Calls().empty());
    ASSERT_EQ(engine->heldLogCallbacks.size(), 1u);
    // The engine reports after the dialog is gone.
    engine->heldLogCallbacks[0]->OnLogSaved();
    Pump();
    EXPECT_TRUE(boxes.Calls().empty());
}

TEST(LogfileDlgTest, FileNamesFollowTheLocalTime)
{
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // 2026-12-13 01:02:03 UTC; two generations in one second share the name.
    EXPECT_EQ(CLogfileDlg::FileName(1797123723), L"\\Support-Log-13-12-26-01-02-03.zip");
}

} // namespace
