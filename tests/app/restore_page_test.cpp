// restore_page_test.cpp - the restore point manager page in the main window,
// with the real restore-point module on the test's prefix: the home-screen
// button, create (listed before the success message), remove with and
// without consent, restore (restart recorded, exit code 1), the messages
// without a selection and without the client library, the bounded re-read
// and a damaged index.
#include "MainWindowFixture.h"
#include "app/AfterRollBack.h"
#include "app/pages/RestorePage.h"
#include "platform/regkey.h"
#include "platform/restore.h"
#include "platform/text.h"

#include <fstream>

namespace {

using namespace testing_main;
using app::CRestorePage;
namespace rp = platform::restore;
using platform::ui::IDNO;
using platform::ui::IDYES;

// Message boxes that also note how many rows the list had when each showed.
class ListWatchingBoxes : public platform::ui::ScriptedMessageBoxes {
public:
    QTableWidget* list = nullptr;
    std::vector<int> rowsAtShow;
    int Show(QWidget* parent, const std::wstring& text, const std::wstring& caption, UINT type) override
    {
        rowsAtShow.push_back(list ? list->rowCount() : -1);
        return ScriptedMessageBoxes::Show(parent, text, caption, type);
    }
};

class RestorePageTest : public MainWindowTest {
protected:
    ListWatchingBoxes watching;
    platform::ui::RecordingReboot reboot;
    platform::ui::RebootService* oldReboot = nullptr;
    std::vector<int> exits;

    void SetUp() override
    {
        MainWindowTest::SetUp();
        platform::ui::SetMessageBoxService(&watching);
        oldReboot = platform::ui::SetRebootService(&reboot);
    }
    void TearDown() override
    {
        platform::ui::SetRebootService(oldReboot);
        MainWindowTest::TearDown();
    }

    CRestorePage& OpenPage()
    {
        CRestorePage& page = Open().RestorePage();
        page.SetPause([](int) {});
        page.SetExit([this](int code) { exits.push_back(code); });
        watching.list = &page.List();
        // The home screen's sixth button is the restore point manager.
        for (int i = 0; i < 6; ++i)
            if (auto* f = frame->HomePageManager()->Slot(i); f && f->GetTitle() == L"Restore Point Manager")
                f->Open();
        Pump();
        return page;
    }
    std::wstring Cell(CRestorePage& page, int row, int col)
    {
        QTableWidgetItem* item = page.List().item(row, col);
        return item ? item->text().toStdWString() : L"";
    }
    std::wstring LastText() { return watching.Calls().empty() ? L"" : watching.Calls().back().text; }
};

TEST_F(RestorePageTest, CreateRemoveAndRestoreOnTheRealModule)
{
    CRestorePage& page = OpenPage();
    ASSERT_TRUE(page.isVisible());
    EXPECT_TRUE(page.BackEnabled());
    EXPECT_FALSE(page.ForwardEnabled());
    EXPECT_EQ(page.List().rowCount(), 0);
    EXPECT_FALSE(page.RemoveButton().isEnabled());
    EXPECT_FALSE(page.RestoreButton().isEnabled());

    // Without a selection each action says so.
    page.OnRemove();
    EXPECT_EQ(LastText(),
              L"No restore point selected.\nPlease select a restore point to delete and try again.");
    page.OnRestore();
    EXPECT_EQ(LastText(),
              L"No restore point selected.\nPlease select a restore point to restore and try again.");

    // Create: the new point is listed before the success message.
    page.CreateButton().click();
    Pump();
    ASSERT_EQ(page.List().rowCount(), 1);
    EXPECT_EQ(LastText(), L"The restore point has been successfully created.");
    EXPECT_EQ(watching.rowsAtShow.back(), 1);
    EXPECT_EQ(Cell(page, 0, 1), app::GetAppName() + L" Restore Point");
    EXPECT_EQ(Cell(page, 0, 2), L"Modify Settings");
    EXPECT_FALSE(Cell(page, 0, 0).empty());
    page.CreateButton().click();
    Pump();
    ASSERT_EQ(page.List().rowCount(), 2);
    std::vector<rp::RestorePoint> points;
    ASSERT_EQ(rp::List(&points), ERROR_SUCCESS);
    ASSERT_EQ(points.size(), 2u);
    // Newest on top.
    page.List().selectRow(0);
    EXPECT_TRUE(page.RemoveButton().isEnabled());
    EXPECT_TRUE(page.RestoreButton().isEnabled());
    Save(*frame, "restore-page.png");

    // Declining changes nothing; consent removes the selected point.
    watching.Answer(IDNO);
    page.RemoveButton().click();
    EXPECT_EQ(page.List().rowCount(), 2);
    watching.Answer(IDNO);
    page.RestoreButton().click();
    EXPECT_TRUE(exits.empty());
    EXPECT_EQ(reboot.Count(), 0);
    watching.Answer(IDYES);
    page.RemoveButton().click();
    EXPECT_EQ(page.List().rowCount(), 1);
    points.clear();
    ASSERT_EQ(rp::List(&points), ERROR_SUCCESS);
    ASSERT_EQ(points.size(), 1u);

    // Restore: the question says what will happen; the restart is asked
    // for, and the program closes without a failure code to start again.
    page.List().selectRow(0);
    const std::size_t asked = watching.Calls().size();
    watching.Answer(IDYES);
    page.RestoreButton().click();
    ASSERT_EQ(watching.Calls().size(), asked + 1);
    EXPECT_EQ(watching.Calls()[asked].text,
              L"Are you sure you want to restore your system to this restore point?\n\n" +
                  std::wstring(app::kRollBackExplained));
    EXPECT_EQ(reboot.Count(), 1);
    EXPECT_EQ(exits, std::vector<int>{0});
    EXPECT_TRUE(app::RestartAfterExitRequested());

    // The next start says which point the machine went back to, once.
    std::wstring report;
    bool rolledBack = false;
    EXPECT_EQ(rp::FinishRollBack(&report, &rolledBack), ERROR_SUCCESS);
    EXPECT_TRUE(rolledBack);
    EXPECT_NE(report.find(L"rolled back to the restore point \"" + app::GetAppName() + L" Restore Point\""),
              std::wstring::npos)
        << platform::text::ToUtf8(report);
    SaveMessage(L"Are you sure you want to restore your system to this restore point?\n\n" +
                    std::wstring(app::kRollBackExplained),
                "rollback-question.png");
    SaveMessage(report, "rollback-done.png");
}

// Points listed while the window is maximised: the columns still span the
// list's whole width, the last one taking what the others leave.
TEST_F(RestorePageTest, TheColumnsSpanAWideList)
{
    CRestorePage& page = OpenPage();
    frame->resize(1280, 980);
    Pump();
    page.CreateButton().click();
    Pump();
    ASSERT_EQ(page.List().rowCount(), 1);
    QTableWidget& list = page.List();
    EXPECT_GE(list.columnViewportPosition(2) + list.columnWidth(2), list.viewport()->width() - 1);
}

TEST_F(RestorePageTest, WithoutTheClientLibraryCreateAndRemoveSayWhyByVersion)
{
    DWORD seq = 0;
    ASSERT_EQ(rp::Begin(L"made before", rp::MODIFY_SETTINGS, &seq), ERROR_SUCCESS);
    platform::lib::SetProgramFolder(temp); // no client library there
    CRestorePage& page = OpenPage();
    ASSERT_EQ(page.List().rowCount(), 1); // listing needs no library

    const std::wstring app = app::GetAppName();
    struct Case {
        const wchar_t* version; // empty: no version key
        UINT string;
    };
    const Case cases[] = {{L"", 1132}, {L"5.1", 1132}, {L"6.0", 1133}, {L"6.1", 1134}, {L"10.0", 1134}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.string);
        if (*c.version) {
            platform::reg::Key key;
            ASSERT_EQ(key.Create(platform::reg::HKEY_LOCAL_MACHINE,
                                 L"Software\\Microsoft\\Windows NT\\CurrentVersion",
                                 KEY_ALL_ACCESS | KEY_WOW64_64KEY),
                      0);
            platform::reg::SetString(key.get(), L"CurrentVersion", c.version);
        }
        page.CreateButton().click();
        EXPECT_EQ(LastText(), app::LoadAppString(c.string));
        EXPECT_EQ(watching.Calls().back().type, platform::ui::MB_OK);
        EXPECT_EQ(LastText().find(L"%APPNAME%"), std::wstring::npos);
    }
    EXPECT_EQ(page.List().rowCount(), 1);

    page.List().selectRow(0);
    watching.Answer(IDYES);
    page.RemoveButton().click();
    EXPECT_EQ(LastText(), L"There was an error deleting this restore point.");
    EXPECT_EQ(page.List().rowCount(), 1);
}

TEST_F(RestorePageTest, ADamagedIndexIsShownAndRestoreRefused)
{
    DWORD seq = 0;
    ASSERT_EQ(rp::Begin(L"about to be damaged", rp::MODIFY_SETTINGS, &seq), ERROR_SUCCESS);
    CRestorePage& page = OpenPage();
    ASSERT_EQ(page.List().rowCount(), 1);
    page.List().selectRow(0);
    std::ofstream(rp::Folder(temp / "prefix") / "index", std::ios::trunc) << "damaged\n";

    watching.Answer(IDYES);
    page.RestoreButton().click();
    EXPECT_EQ(LastText(), L"There was an error restoring your system: The file or directory is corrupted and "
                          L"unreadable. (error 1392)\n\nThe registry was not changed.");
    EXPECT_TRUE(exits.empty());
    EXPECT_EQ(reboot.Count(), 0);

    page.hide();
    page.show();
    EXPECT_EQ(LastText(), L"The restore points cannot be read.");
    EXPECT_EQ(page.List().rowCount(), 0);
}

// A module whose new points never show in the list: the page stops reading
// after its bound and says so instead of the success message.
class NeverListed : public ISystemRestoreModule {
public:
    int reads = 0;
    bool EnumerateRestorePoints(std::vector<RestorePointRecord>* points) override
    {
        ++reads;
        points->push_back(RestorePointRecord{L"old", 1, L"", 13, 101});
        return true;
    }
    bool RemoveRestorePoint(DWORD) override { return false; }
    bool RestoreSystem(DWORD) override { return false; }
    bool AddRestorePoint(const std::wstring& d, RestorePointRecord* r) override
    {
        *r = RestorePointRecord{d, 7, L"", 12, 101};
        return true;
    }
};

TEST_F(RestorePageTest, TheReadAfterCreateIsBounded)
{
    NeverListed* module = nullptr;
    CRestorePage page([&] {
        auto m = std::make_unique<NeverListed>();
        module = m.get();
        return m;
    });
    int pauses = 0;
    page.SetPause([&](int ms) {
        EXPECT_EQ(ms, 10);
        ++pauses;
    });
    ASSERT_TRUE(page.Create(nullptr));
    page.resize(700, 500);
    const int before = module->reads;
    page.OnCreateRestorePoint();
    EXPECT_EQ(module->reads - before, CRestorePage::kMaxRereads);
    EXPECT_EQ(pauses, CRestorePage::kMaxRereads - 1);
    EXPECT_EQ(LastText(), L"The restore point was created, but it cannot be listed yet.");
    // Type 13 has no name.
    ASSERT_EQ(page.List().rowCount(), 1);
    EXPECT_EQ(page.List().item(0, 2)->text(), QString());
}

TEST(RestorePageTypes, NamesOfTheTypes)
{
    const std::pair<DWORD, const wchar_t*> names[] = {
        {0, L"Install"},
        {1, L"Uninstall"},
        {6, L"Undo"},
        {7, L"Checkpoint"},
        {10, L"Driver Install"},
        {12, L"Modify Settings"},
        {13, L""},
        {14, L"Recovery"},
        {16, L"Manual Checkpoint"},
        {18, L"Critical Update"},
        {2, L""},
        {99, L""},
    };
    for (const auto& [type, name] : names)
        EXPECT_EQ(CRestorePage::TypeName(type), name) << type;
}

} // namespace
