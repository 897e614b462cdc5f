// bho_page_test.cpp - the browser helper object manager page: with the
// engine's real adaptor over the Utility list on a prefix of the test's own
// (an object switched off and on for the current user, one whose file is
// gone refused and shown as it stays), and with scripted entries (roots in
// the order their first entry arrives, the buttons following the entries).
#include "CategoryPageFixture.h"
#include "app/pages/BHOPage.h"
#include "maintenance/StartupAdaptors.h"
#include "platform/fs.h"
#include "platform/regkey.h"
#include "tests/support/TempPrefix.h"

namespace {

using namespace testing_main;
using app::CBHOPage;
namespace reg = platform::reg;
using namespace platform::reg;

class BHOEngine : public fake::Engine {
public:
    IBHOAdaptor* adaptor = nullptr;
    IBHOAdaptor* GetBHOList() override { return adaptor; }
};

class ScriptedEntry : public ScriptedEntryOf<IBHOEntry> {
public:
    using ScriptedEntryOf::ScriptedEntryOf;
    std::wstring GetPath() override { return name_; }
};

using BHOAdaptor = ScriptedAdaptor<IBHOEntry, IBHOAdaptor>;

class BHOPageTest : public CategoryPageTest<CBHOPage, app::CBHOListItem> {
protected:
    BHOEngine engine;

    CBHOPage& Load() { return CategoryPageTest::Load(&engine); }
};

constexpr wchar_t kObjects[] =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper Objects\\";
constexpr wchar_t kSettings[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Ext\\Settings\\";
constexpr wchar_t kHelper[] = L"{11111111-0000-0000-0000-000000000001}";
constexpr wchar_t kGone[] = L"{11111111-0000-0000-0000-000000000002}";

void PlantObject(const std::wstring& clsid, const std::wstring& dll)
{
    reg::Key key;
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, kObjects + clsid, KEY_ALL_ACCESS | KEY_WOW64_64KEY),
              ERROR_SUCCESS);
    reg::Key server;
    ASSERT_EQ(server.Create(HKEY_CLASSES_ROOT, L"CLSID\\" + clsid + L"\\InProcServer32",
                            KEY_ALL_ACCESS | KEY_WOW64_64KEY),
              ERROR_SUCCESS);
    ASSERT_EQ(reg::SetString(server.get(), L"", dll, REG_SZ), ERROR_SUCCESS);
}

// Whether the user's switch-off of the object is recorded.
bool SwitchedOff(const std::wstring& clsid)
{
    reg::Key key;
    DWORD flags = 0;
    return key.Open(HKEY_CURRENT_USER, kSettings + clsid, KEY_READ) == ERROR_SUCCESS &&
           reg::QueryDword(key.get(), L"Flags", &flags) == ERROR_SUCCESS && flags == 1;
}

TEST_F(BHOPageTest, SwitchesObjectsForTheUserAndShowsWhatTheSystemHolds)
{
    testsupport::TempPrefix prefix("bhopage");
    ASSERT_TRUE(platform::fs::CreateFolderTree(L"C:\\Tools"));
    std::ofstream(prefix.DriveC() / "Tools" / "helper.dll") << "MZ helper";
    PlantObject(kHelper, L"C:\\Tools\\helper.dll");
    // Its file is gone: the list shows it, but it cannot be switched off.
    PlantObject(kGone, L"C:\\Tools\\gone.dll");

    ListServices lists;
    CBHOAdaptor adaptor(&lists.host, lists.cache.get());
    engine.adaptor = &adaptor;

    CBHOPage& p = Load();
    ASSERT_TRUE(p.List().isVisibleTo(&p));
    EXPECT_TRUE(p.EnableAllButton().isEnabled());
    auto rows = Rows();
    ASSERT_EQ(rows.size(), 2u);
    auto rowOf = [&](const wchar_t* file) {
        for (auto& r : rows)
            if (r.first->caption.find(file) != std::wstring::npos)
                return r;
        ADD_FAILURE() << "no row";
        return rows.front();
    };
    const auto helper = rowOf(L"helper.dll"), gone = rowOf(L"gone.dll");
    EXPECT_EQ(helper.first->checkState, 1);
    EXPECT_EQ(gone.first->checkState, 1);

    EXPECT_EQ(ClickBox(helper.second), ui::kRowCheckChanged);
    EXPECT_EQ(helper.first->checkState, 0);
    EXPECT_TRUE(SwitchedOff(kHelper));
    // Refused: the mark stays on what the system holds.
    EXPECT_EQ(ClickBox(gone.second), ui::kRowHandled);
    EXPECT_EQ(gone.first->checkState, 1);
    EXPECT_FALSE(SwitchedOff(kGone));

    p.EnableAllButton().click();
    EXPECT_EQ(helper.first->checkState, 1);
    EXPECT_FALSE(SwitchedOff(kHelper));
    p.DisableAllButton().click();
    EXPECT_EQ(helper.first->checkState, 0);
    EXPECT_EQ(gone.first->checkState, 1);
    EXPECT_TRUE(SwitchedOff(kHelper));
    EXPECT_EQ(p.List().Group()->checkedCount, 1);
    p.EnableAllButton().click();
    EXPECT_FALSE(SwitchedOff(kHelper));

    page.reset(); // before the adaptor goes
}

TEST_F(BHOPageTest, RootsFollowArrivalAndButtonsFollowTheEntries)
{
    ScriptedEntry other(L"C:\\a\\other.dll", 0, 1);
    ScriptedEntry unwanted(L"C:\\a\\unwanted.dll", 3, 0);
    ScriptedEntry system(L"C:\\a\\system.dll", 1, 1);
    ScriptedEntry other2(L"C:\\a\\other2.dll", 0, 1);
    BHOAdaptor adaptor;
    adaptor.entries = {&other, &unwanted, nullptr, &system, &other2};
    engine.adaptor = &adaptor;

    CBHOPage& p = Load();
    using app::CBHOGroupList;
    std::vector<std::wstring> captions;
    for (ui::CRLIRoot* root : p.List().Group()->roots) {
        captions.push_back(root->rootCaption);
        EXPECT_EQ(root->checkable, 0);
    }
    const std::vector<std::wstring> expected = {L"Other Items", CBHOGroupList::CategoryCaption(3),
                                                CBHOGroupList::CategoryCaption(1)};
    EXPECT_EQ(captions, expected);
    auto rows = Rows();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[1].first->Entry(), &other2);
    EXPECT_EQ(rows[2].first->checkState, 0);

    // A click on a row beside its check box changes nothing.
    EXPECT_EQ(p.List().ClickAt(QPoint(200, rows[0].second + 13)), ui::kRowClicked);
    EXPECT_EQ(other.calls, 0);
    EXPECT_EQ(rows[0].first->checkState, 1);

    other.refuse = true;
    EXPECT_TRUE(p.DisableAllButton().isEnabled());
    p.DisableAllButton().click();
    EXPECT_EQ(rows[0].first->checkState, 1);
    EXPECT_EQ(rows[1].first->checkState, 0);
    EXPECT_EQ(rows[3].first->checkState, 0);
    page.reset();

    // An empty array: the list shows its empty text, both buttons are off.
    adaptor.entries.clear();
    CBHOPage& empty = Load();
    EXPECT_TRUE(empty.List().isVisibleTo(&empty));
    EXPECT_EQ(empty.List().GetItemCount(), 0);
    EXPECT_FALSE(empty.EnableAllButton().isEnabled());
    EXPECT_FALSE(empty.DisableAllButton().isEnabled());
    page.reset();

    // No service: the loading text stays and the buttons keep their state.
    adaptor.service = false;
    CBHOPage& none = Load();
    EXPECT_FALSE(none.List().isVisibleTo(&none));
    EXPECT_TRUE(none.EnableAllButton().isEnabled());
    page.reset();
}

} // namespace
