// privacy_settings_dlg_test.cpp - the privacy scan settings: the list made from
// the privacy module's tree, the clicks that change the selection (and those
// that must not), greyed rows, the group images and the category tips.
#include "MainWindowFixture.h"

#include "app/pages/PrivacySettingsDlg.h"
#include "maintenance/PrivacyModule.h"

using namespace testing_main;
using namespace app;

namespace {

// The settings face of a scan manager over a tree of the test's own.
class FakeSettings : public IScanSettings {
public:
    PRIVACY_CATEGORY& Category(const std::wstring& name, const std::wstring& help = L"")
    {
        categories.push_back(std::make_unique<PRIVACY_CATEGORY>());
        categories.back()->name = name;
        categories.back()->help = help;
        return *categories.back();
    }
    static PRIVACY_APPLICATION& Application(PRIVACY_CATEGORY& c, const std::wstring& name, DWORD checked)
    {
        c.applications.push_back(std::make_unique<PRIVACY_APPLICATION>());
        c.applications.back()->name = name;
        c.applications.back()->checked = checked;
        return *c.applications.back();
    }
    static PRIVACY_ENTITY& Entity(PRIVACY_APPLICATION& a, const std::wstring& name, DWORD checked)
    {
        a.entities.push_back(std::make_unique<PRIVACY_ENTITY>());
        a.entities.back()->name = name;
        a.entities.back()->checked = checked;
        return *a.entities.back();
    }

    DWORD GetPrivacyCategoryCount() override { return DWORD(categories.size()); }
    IPrivacyCatagory* GetPrivacyCategory(DWORD i) override { return categories.at(i).get(); }
    void ResetPrivacySelection() override {}
    BYTE* GetRegistryOptions() override { return nullptr; }
    BYTE* GetMalwareOptions() override { return nullptr; }

    std::vector<std::unique_ptr<PRIVACY_CATEGORY>> categories;
};

// Where rows are on the list's client area (groups unfolded, list unscrolled).
struct Geometry {
    CPrivSettingsList& list;

    int GroupTop(const ui::CRLIGroup* wanted) const
    {
        int y = list.ScrollOffsetRect().top;
        for (ui::CRLIGroup* g : list.Groups()) {
            if (g == wanted)
                return y;
            if (g->GetHeight() != 0)
                y += g->GetHeight() + 1;
        }
        return -1;
    }
    int RootTop(const ui::CRLIGroup* g, const ui::CRLIRoot* wanted) const
    {
        int y = GroupTop(g) + ui::kGroupHeaderHeight;
        for (ui::CRLIRoot* r : g->roots) {
            if (r == wanted)
                return y;
            if (!r->items.empty())
                y += r->GetHeight() + 1;
        }
        return -1;
    }
    // A point on a root's box (x 38) or caption (x 100).
    QPoint Root(const ui::CRLIGroup* g, const ui::CRLIRoot* r, bool box) const
    {
        return QPoint(box ? 38 : 100, RootTop(g, r) + 10);
    }
    // A point on an item's box.
    QPoint ItemBox(const ui::CRLIGroup* g, const ui::CRLIRoot* r, int index) const
    {
        return QPoint(50, RootTop(g, r) + ui::kRowHeight * (index + 1) + 10);
    }
};

class PrivacySettingsTest : public MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        PRIVACY_CATEGORY& windows = settings.Category(L"Windows Cache & History", L"Traces of Windows.");
        PRIVACY_APPLICATION& win = FakeSettings::Application(windows, L"Windows", 1);
        FakeSettings::Entity(win, L"User Temp Folder", 1);
        FakeSettings::Entity(win, L"Recent Documents", 0);
        PRIVACY_APPLICATION& shared = FakeSettings::Application(windows, L"Shared Viewer", 1);
        FakeSettings::Entity(shared, L"Viewer History", 1);
        PRIVACY_CATEGORY& own = settings.Category(L"Games of My Own", L"Not in the table.");
        PRIVACY_APPLICATION& other = FakeSettings::Application(own, L"shared viewer", 1);
        FakeSettings::Entity(other, L"Saves", 1);
        dlg = std::make_unique<CPrivacySettingsDlg>();
        dlg->SetScanSettings(&settings);
        dlg->resize(900, 650);
        ASSERT_TRUE(dlg->Create(nullptr));
        dlg->show();
        Pump();
    }
    void TearDown() override
    {
        dlg.reset();
        MainWindowTest::TearDown();
    }
    CPrivSettingsGroup* Group(int i) { return static_cast<CPrivSettingsGroup*>(dlg->List().Groups().at(i)); }
    CPrivSettingsRoot* Root(int g, int r) { return static_cast<CPrivSettingsRoot*>(Group(g)->roots.at(r)); }
    void Unfold(int g, int r)
    {
        Root(g, r)->unfolded = 1;
        dlg->List().RecalcLayout();
    }

    FakeSettings settings;
    std::unique_ptr<CPrivacySettingsDlg> dlg;
};

TEST_F(PrivacySettingsTest, ListShowsTheTreeWithSharedRootsAndGroupImages)
{
    CPrivSettingsList& list = dlg->List();
    EXPECT_EQ(dlg->objectName(), QStringLiteral("dlg326"));
    EXPECT_EQ(dlg->HeaderTitle(), LoadAppString(199));
    EXPECT_EQ(dlg->GetTitle(), L"Privacy Settings");
    ASSERT_EQ(list.Groups().size(), 2u);
    // "Shared Viewer" and "shared viewer" are one root caption, in every group.
    const std::vector<std::wstring> roots = {L"Windows", L"Shared Viewer"};
    EXPECT_EQ(list.RootCaptions(), roots);
    ASSERT_EQ(Group(1)->roots.size(), 2u);
    EXPECT_TRUE(Group(1)->roots[0]->items.empty()); // hidden: no items
    EXPECT_EQ(Root(1, 1)->application, settings.categories[1]->applications[0].get());
    EXPECT_EQ(list.GroupImage(L"Games of My Own"), L"images\\group\\priv_other.png");
    EXPECT_EQ(list.GroupImage(L"Windows Cache & History"), L"images\\group\\priv_windows.png");
    EXPECT_TRUE(Group(0)->GetSummaryText().empty());
    // Applications start folded; items show their entities' own selection.
    EXPECT_EQ(Root(0, 0)->unfolded, 0);
    ASSERT_EQ(Root(0, 0)->items.size(), 2u);
    EXPECT_EQ(Root(0, 0)->items[0]->checkState, 1);
    EXPECT_EQ(Root(0, 0)->items[1]->checkState, 0);
    // A click on a group header folds and unfolds it.
    Geometry at{list};
    const QPoint header(200, at.GroupTop(Group(0)) + 10);
    EXPECT_EQ(list.ClickAt(header), ui::kRowFolded);
    EXPECT_EQ(Group(0)->unfolded, 0);
    EXPECT_EQ(list.ClickAt(header), ui::kRowFolded);
    // The tip over a group header is the category's help.
    EXPECT_EQ(list.ToolTipAt(header), L"Traces of Windows.");
    EXPECT_EQ(list.ToolTipAt(QPoint(200, at.GroupTop(Group(1)) + 10)), L"Not in the table.");

    Unfold(0, 0);
    Unfold(0, 1);
    Pump();
    dlg->grab().save(QString::fromStdString((ArtifactsFolder() / "privacy_settings_dialog.png").string()));
}

TEST_F(PrivacySettingsTest, TicksReachTheModuleOnlyWhereTheyMayChangeSomething)
{
    Unfold(0, 0);
    CPrivSettingsList& list = dlg->List();
    Geometry at{list};
    PRIVACY_APPLICATION& win = *settings.categories[0]->applications[0];

    // An entity's box flips the entity.
    EXPECT_EQ(list.ClickAt(at.ItemBox(Group(0), Root(0, 0), 1)), ui::kRowCheckChanged);
    EXPECT_EQ(win.entities[1]->IsChecked(), 1u);
    EXPECT_EQ(Root(0, 0)->items[1]->checkState, 1);

    // Clearing the application greys its entities; their clicks change nothing.
    EXPECT_EQ(list.ClickAt(at.Root(Group(0), Root(0, 0), true)), ui::kRowCheckChanged);
    EXPECT_EQ(win.IsChecked(), 0u);
    EXPECT_EQ(Root(0, 0)->GetTextColor(), 0xFFB4B4B4u);
    EXPECT_EQ(Root(0, 0)->items[0]->GetTextColor(), 0xFFB4B4B4u);
    list.ClickAt(at.ItemBox(Group(0), Root(0, 0), 0));
    EXPECT_EQ(win.entities[0]->IsChecked(), 1u);
    // Ticking it again: the rows show what the entities hold.
    win.entities[0]->SetChecked(0);
    Root(0, 0)->items[0]->checkState = 0;
    list.ClickAt(at.Root(Group(0), Root(0, 0), true));
    EXPECT_EQ(win.IsChecked(), 1u);
    EXPECT_EQ(Root(0, 0)->items[0]->checkState, 0);
    EXPECT_EQ(Root(0, 0)->items[1]->checkState, 1);

    // A click on the caption folds the root without touching the selection.
    EXPECT_EQ(list.ClickAt(at.Root(Group(0), Root(0, 0), false)), ui::kRowFolded);
    EXPECT_EQ(win.IsChecked(), 1u);
}

TEST_F(PrivacySettingsTest, AnUnselectedCategoryIsGreyAndItsEntitiesCannotChange)
{
    settings.categories[0]->SetChecked(0);
    dlg->FillPrivacyList();
    EXPECT_EQ(dlg->List().GetColumnCount(), 1);
    Unfold(0, 0);
    CPrivSettingsList& list = dlg->List();
    Geometry at{list};
    EXPECT_EQ(list.ClickAt(at.ItemBox(Group(0), Root(0, 0), 0)), ui::kRowClicked);
    EXPECT_EQ(settings.categories[0]->applications[0]->entities[0]->IsChecked(), 1u);
    EXPECT_EQ(Root(0, 0)->GetBackColor(), 0xFFF0F0F0u);
    EXPECT_EQ(Root(0, 0)->items[0]->GetBackColor(), 0xFFE6E6E6u);
    // The other category is untouched.
    EXPECT_EQ(Root(1, 1)->GetBackColor(), ui::Theme().list.root_bg);
}

} // namespace
