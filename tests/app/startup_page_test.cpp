// startup_page_test.cpp - the startup manager page: with the engine's real
// startup adaptor over the Utility list on a prefix of the test's own (Run
// values switched off and back with their type and bytes, the check box of
// one row, delete answered No and Yes), and with scripted entries (other
// items last, a refused switch leaves the mark as it was).
#include "CategoryPageFixture.h"
#include "app/pages/StartupPage.h"
#include "maintenance/StartupAdaptors.h"
#include "platform/fs.h"
#include "platform/regkey.h"
#include "tests/support/TempPrefix.h"

namespace {

using namespace testing_main;
using app::CStartupPage;
namespace reg = platform::reg;
using namespace platform::reg;

constexpr wchar_t kRun[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

class StartupEngine : public fake::Engine {
public:
    IStartupListAdaptor* adaptor = nullptr;
    IStartupListAdaptor* GetStartupList() override { return adaptor; }
};

class ScriptedEntry : public ScriptedEntryOf<IStartupEntry> {
public:
    using ScriptedEntryOf::ScriptedEntryOf;
    std::wstring GetCommand() override { return name_; }
    DWORD Delete() override { return refuse ? 0 : 1; }
};

using StartupAdaptor = ScriptedAdaptor<IStartupEntry, IStartupListAdaptor>;

class StartupPageTest : public CategoryPageTest<CStartupPage, app::CStartupListItem> {
protected:
    StartupEngine engine;

    CStartupPage& Load()
    {
        CStartupPage& p = CategoryPageTest::Load(&engine);
        EXPECT_TRUE(p.List().isVisibleTo(&p));
        return p;
    }
};

struct Value {
    DWORD type = 0;
    std::vector<std::uint8_t> bytes;
    LONG status = 0;
};

Value Read(HKEY root, const wchar_t* name)
{
    Value v;
    reg::Key key;
    v.status = key.Open(root, kRun, KEY_READ | KEY_WOW64_64KEY);
    if (v.status == ERROR_SUCCESS)
        v.status = reg::QueryValue(key.get(), name, &v.type, &v.bytes);
    return v;
}

TEST_F(StartupPageTest, SwitchesAndDeletesRunValuesOnThePrefix)
{
    testsupport::TempPrefix prefix("startuppage");
    ASSERT_TRUE(platform::fs::CreateFolderTree(L"C:\\Tools"));
    std::ofstream(prefix.DriveC() / "Tools" / "tray.exe") << "MZ tray";
    std::ofstream(prefix.DriveC() / "Tools" / "sync.exe") << "MZ sync";
    struct Planted {
        HKEY root;
        const wchar_t* name;
        std::wstring data;
        DWORD type;
    };
    const std::vector<Planted> planted = {
        {HKEY_CURRENT_USER, L"Tray", L"\"C:\\Tools\\tray.exe\" /background", REG_SZ},
        {HKEY_CURRENT_USER, L"Sync", L"%SystemDrive%\\Tools\\sync.exe", REG_EXPAND_SZ},
        {HKEY_LOCAL_MACHINE, L"Updater", L"C:\\Tools\\missing.exe -q", REG_SZ},
    };
    std::vector<Value> before;
    for (const Planted& p : planted) {
        reg::Key key;
        ASSERT_EQ(key.Create(p.root, kRun, KEY_ALL_ACCESS | KEY_WOW64_64KEY), ERROR_SUCCESS);
        ASSERT_EQ(reg::SetString(key.get(), p.name, p.data, p.type), ERROR_SUCCESS);
        before.push_back(Read(p.root, p.name));
    }

    ListServices lists;
    CStartupListAdaptor adaptor(&lists.host, lists.cache.get());
    engine.adaptor = &adaptor;

    CStartupPage& p = Load();
    ASSERT_EQ(p.List().GetItemCount(), 3);
    for (auto& [row, y] : Rows())
        EXPECT_EQ(row->checkState, 1);

    // Disable All: every Run value goes (into the backup); Enable All puts
    // each back with its type and bytes.
    p.DisableAllButton().click();
    for (std::size_t i = 0; i < planted.size(); ++i)
        EXPECT_EQ(Read(planted[i].root, planted[i].name).status, ERROR_FILE_NOT_FOUND) << i;
    for (auto& [row, y] : Rows())
        EXPECT_EQ(row->checkState, 0);
    p.EnableAllButton().click();
    for (std::size_t i = 0; i < planted.size(); ++i) {
        const Value now = Read(planted[i].root, planted[i].name);
        EXPECT_EQ(now.status, ERROR_SUCCESS) << i;
        EXPECT_EQ(now.type, before[i].type) << i;
        EXPECT_EQ(now.bytes, before[i].bytes) << i;
    }

    // One row's check box switches its value alone.
    auto rows = Rows();
    auto tray = std::find_if(rows.begin(), rows.end(), [](auto& r) {
        return r.first->columns[0].find(L"tray.exe") != std::wstring::npos;
    });
    ASSERT_NE(tray, rows.end());
    EXPECT_EQ(p.List().ClickAt(QPoint(35, tray->second + 13)), ui::kRowCheckChanged);
    EXPECT_EQ(tray->first->checkState, 0);
    EXPECT_EQ(Read(HKEY_CURRENT_USER, L"Tray").status, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Read(HKEY_CURRENT_USER, L"Sync").status, ERROR_SUCCESS);
    p.List().ClickAt(QPoint(35, tray->second + 13));
    EXPECT_EQ(tray->first->checkState, 1);
    EXPECT_EQ(Read(HKEY_CURRENT_USER, L"Tray").bytes, before[0].bytes);

    // Delete: No keeps row and value; Yes removes both.
    const QPoint cross(p.List().ClientRect().width() - 25, tray->second + 13);
    boxes.Answer(platform::ui::IDNO);
    p.List().ClickAt(cross);
    ASSERT_EQ(boxes.Calls().size(), 1u);
    EXPECT_EQ(boxes.Calls()[0].text, L"Are you sure you want to delete this Startup Item?");
    EXPECT_EQ(p.List().GetItemCount(), 3);
    EXPECT_EQ(Read(HKEY_CURRENT_USER, L"Tray").status, ERROR_SUCCESS);
    boxes.Answer(platform::ui::IDYES);
    EXPECT_EQ(p.List().ClickAt(cross), ui::kRowHandled);
    Pump();
    EXPECT_EQ(p.List().GetItemCount(), 2);
    EXPECT_EQ(Read(HKEY_CURRENT_USER, L"Tray").status, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Read(HKEY_CURRENT_USER, L"Sync").status, ERROR_SUCCESS);

    p.grab().save(QString::fromStdString((ArtifactsFolder() / "startup-page-offscreen.png").string()));
    page.reset(); // before the adaptor goes
}

TEST_F(StartupPageTest, OtherItemsComeLastAndRefusalsShowTheHeldState)
{
    ScriptedEntry other1(L"C:\\a\\first-other.exe", 0, 1);
    ScriptedEntry user(L"C:\\a\\user.exe", 2, 1);
    ScriptedEntry other2(L"C:\\a\\second-other.exe", 0, 0);
    ScriptedEntry system(L"C:\\a\\system.exe", 1, 1);
    ScriptedEntry odd(L"C:\\a\\odd.exe", 9, 1);
    StartupAdaptor adaptor;
    adaptor.entries = {&other1, &user, nullptr, &other2, &system, &odd};
    engine.adaptor = &adaptor;

    CStartupPage& p = Load();
    using app::CStartupGroupList;
    const std::vector<std::wstring> expected = {CStartupGroupList::CategoryCaption(2),
                                                CStartupGroupList::CategoryCaption(1), L"",
                                                CStartupGroupList::CategoryCaption(0)};
    EXPECT_EQ(RootCaptions(), expected);
    EXPECT_EQ(expected.back(), L"Other Items");
    for (ui::CRLIRoot* root : p.List().Group()->roots)
        EXPECT_EQ(root->checkable, 0);
    auto rows = Rows();
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[3].first->Entry(), &other1);
    EXPECT_EQ(rows[4].first->Entry(), &other2);
    EXPECT_EQ(rows[4].first->checkState, 0);

    // The system refuses: the marks stay on what each entry holds.
    user.refuse = true;
    EXPECT_EQ(p.List().ClickAt(QPoint(35, rows[0].second + 13)), ui::kRowHandled);
    EXPECT_EQ(rows[0].first->checkState, 1);
    other2.refuse = true;
    p.DisableAllButton().click();
    EXPECT_EQ(rows[0].first->checkState, 1);
    EXPECT_EQ(rows[1].first->checkState, 0);
    p.EnableAllButton().click();
    EXPECT_EQ(rows[4].first->checkState, 0);
    EXPECT_EQ(rows[1].first->checkState, 1);
    // A refused delete keeps the row.
    boxes.Answer(platform::ui::IDYES);
    p.List().ClickAt(QPoint(p.List().ClientRect().width() - 25, rows[0].second + 13));
    Pump();
    EXPECT_EQ(p.List().GetItemCount(), 5);
    page.reset(); // before the adaptor goes
}

// A clean (or the malware check) can take a startup entry away while the
// page keeps its rows: opening the page again reads the list again.
TEST_F(StartupPageTest, OpeningThePageAgainShowsTheListAsItIsNow)
{
    ScriptedEntry kept(L"C:\\a\\kept.exe", 2, 1);
    ScriptedEntry removed(L"C:\\a\\removed.exe", 2, 1);
    StartupAdaptor adaptor;
    adaptor.entries = {&kept, &removed};
    engine.adaptor = &adaptor;
    CStartupPage& p = Load();
    ASSERT_EQ(Rows().size(), 2u);

    adaptor.entries = {&kept};
    p.Open();
    p.StopLoader();
    Pump();
    const auto rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].first->Entry(), &kept);
    EXPECT_TRUE(p.List().isVisibleTo(&p));
    page.reset(); // before the adaptor goes
}

TEST_F(StartupPageTest, WithoutTheServiceTheListStaysHidden)
{
    page = std::make_unique<CStartupPage>();
    page->SetEngine(&engine);
    ASSERT_TRUE(page->Create(nullptr));
    page->StopLoader();
    Pump();
    EXPECT_FALSE(page->List().isVisibleTo(page.get()));
    // Enable All with nothing listed changes nothing.
    page->EnableAllButton().click();
    EXPECT_EQ(page->List().GetItemCount(), 0);
}

} // namespace
