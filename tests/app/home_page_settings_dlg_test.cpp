// home_page_settings_dlg_test.cpp - the home-screen layout and its settings
// page: loading with fallbacks, the feature list, drag and drop between the
// list and the slots (and a drop that did not start in this process), and
// Reset to Default.
#include "MainWindowFixture.h"

#include "app/HomePageSettingsDlg.h"

#include <QDataStream>
#include <QDropEvent>
#include <QMimeData>
#include <QTest>

#include <memory>
#include <unistd.h>

using namespace testing_main;
using namespace app;

namespace {

const wchar_t* const kDefaults[] = {L"Startup Manager", L"Process Manager",  L"Driver Manager",
                                    L"Defrag",          L"Duplicate Finder", L"Restore Point Manager"};

std::wstring Stored(int slot)
{
    return ui::Profile().GetString(L"HomeScreenIcons", std::to_wstring(slot), L"<none>");
}

// A feature that only has a title.
class Titled : public IHomePageButton {
public:
    explicit Titled(std::wstring t) : title(std::move(t)) {}
    std::wstring GetTitle() override { return title; }
    std::wstring GetImage() override { return {}; }
    std::wstring GetHoverImage() override { return {}; }
    std::wstring GetDescription() override { return {}; }
    void Open() override {}
    std::wstring title;
};

// Sends a real drop event to the grid.
bool DropOn(QWidget& grid, std::unique_ptr<QMimeData> owned, QPoint at)
{
    QMimeData* data = owned.get();
    QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&grid, &enter);
    if (!enter.isAccepted())
        return false;
    QDropEvent drop(QPointF(at), Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&grid, &drop);
    return drop.isAccepted();
}

} // namespace

TEST_F(MainWindowTest, TheLayoutLoadsWithItsFallbacks)
{
    std::vector<std::unique_ptr<Titled>> owned;
    CHomePageManager manager;
    for (const wchar_t* t : {L"Startup Manager", L"Process Manager", L"Driver Manager", L"Defrag",
                             L"Duplicate Finder", L"Restore Point Manager", L"Scan Settings"}) {
        owned.push_back(std::make_unique<Titled>(t));
        manager.Register(owned.back().get());
    }
    auto titles = [&] {
        std::vector<std::wstring> out;
        for (int i = 0; i < 6; ++i)
            out.push_back(manager.Slot(i) != nullptr ? manager.Slot(i)->GetTitle() : L"");
        return out;
    };
    const std::vector<std::wstring> defaults(std::begin(kDefaults), std::end(kDefaults));

    // Nothing stored: the defaults, saved.
    ASSERT_TRUE(manager.Load());
    EXPECT_EQ(titles(), defaults);
    EXPECT_EQ(Stored(5), L"Restore Point Manager");

    // A stored layout is taken as it is.
    ui::Profile().WriteString(L"HomeScreenIcons", L"2", L"Scan Settings");
    ASSERT_TRUE(manager.Load());
    EXPECT_EQ(titles()[2], L"Scan Settings");

    // A title no feature has (matching is exact, case included): all six fall back.
    ui::Profile().WriteString(L"HomeScreenIcons", L"4", L"duplicate finder");
    ASSERT_TRUE(manager.Load());
    EXPECT_EQ(titles(), defaults);
    EXPECT_EQ(Stored(2), L"Driver Manager");

    // Only "0" stored, the rest missing: defaults and saved.
    ui::MemoryProfile memory;
    ui::SetProfile(&memory);
    ui::Profile().WriteString(L"HomeScreenIcons", L"0", L"Defrag");
    ASSERT_TRUE(manager.Load());
    EXPECT_EQ(titles(), defaults);
    EXPECT_EQ(Stored(3), L"Defrag");
    ui::SetProfile(profile.get());

    // Defaults that name no feature are unusable: nothing is saved.
    CHomePageManager lacking;
    lacking.Register(owned[0].get());
    ui::MemoryProfile empty;
    ui::SetProfile(&empty);
    EXPECT_FALSE(lacking.Load());
    EXPECT_EQ(Stored(0), L"<none>");
    ui::SetProfile(profile.get());
}

TEST_F(MainWindowTest, TheListShowsEveryFeatureInReverseRegistrationOrder)
{
    CMainFrame& f = Open();
    CFeatureListWidget& list = f.HomePageSettings().FeatureList();
    EXPECT_EQ(list.objectName(), QStringLiteral("1000"));
    ASSERT_EQ(list.count(), 18);
    EXPECT_EQ(list.item(0)->text(), QStringLiteral("Startup Manager"));
    EXPECT_EQ(list.item(17)->text(), QStringLiteral("Browser Object Manager"));
    EXPECT_EQ(list.item(9)->text(), QStringLiteral("Home Screen Settings"));
    EXPECT_EQ(f.HomePageSettings().GetDescription(), L"Customize your home screen buttons");
}

TEST_F(MainWindowTest, DraggingFeaturesOntoAndBetweenSlots)
{
    CMainFrame& f = Open();
    f.HomePageSettings().Open();
    Pump();
    CHomePageButtons& grid = f.HomePageSettings().Grid();
    CHomePageManager& m = *f.HomePageManager();
    ASSERT_TRUE(grid.isVisible());
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(grid.SlotTitle(i), kDefaults[i]);
    const int L = grid.width() / 2 - 258;
    EXPECT_EQ(grid.SlotRect(0), QRect(L, 5, 165, 80));
    EXPECT_EQ(grid.SlotRect(4), QRect(L + 176, 96, 165, 80));
    // The slots and "Reset to Default" share the room above the list, side
    // by side.
    EXPECT_TRUE(grid.rect().contains(grid.SlotRect(2)));
    EXPECT_FALSE(grid.geometry().intersects(f.HomePageSettings().ResetButton().geometry()));

    // From the list (the item at the selection mark) onto slot 1.
    CFeatureListWidget& list = f.HomePageSettings().FeatureList();
    list.setCurrentRow(0); // Startup Manager: already shown
    boxes.Answer(platform::ui::IDOK);
    EXPECT_FALSE(DropOn(grid, list.DragDataOfCurrent(), grid.SlotRect(1).center()));
    ASSERT_EQ(boxes.Calls().size(), 1u);
    EXPECT_EQ(boxes.Calls()[0].text, L"The selected button is already configured for display on your home "
                                     L"screen. Please select another.");
    EXPECT_EQ(boxes.Calls()[0].type, platform::ui::MB_ICONHAND);
    EXPECT_EQ(grid.SlotTitle(1), L"Process Manager");

    const auto scanSettings = list.findItems(QStringLiteral("Scan Settings"), Qt::MatchExactly);
    ASSERT_EQ(scanSettings.size(), 1);
    list.setCurrentItem(scanSettings[0]);
    EXPECT_TRUE(DropOn(grid, list.DragDataOfCurrent(), grid.SlotRect(1).center()));
    EXPECT_EQ(grid.SlotTitle(1), L"Scan Settings");
    EXPECT_EQ(Stored(1), L"Scan Settings") << "saved at once";

    // Slot 1 onto slot 4 swaps the two.
    EXPECT_TRUE(DropOn(grid, CHomePageButtons::MakeDragData(1, m.Slot(1)), grid.SlotRect(4).center()));
    EXPECT_EQ(grid.SlotTitle(4), L"Scan Settings");
    EXPECT_EQ(grid.SlotTitle(1), L"Duplicate Finder");
    EXPECT_EQ(Stored(1), L"Duplicate Finder");
    EXPECT_EQ(Stored(4), L"Scan Settings");

    // A slot onto itself changes nothing; a drop beside the slots is refused.
    EXPECT_TRUE(DropOn(grid, CHomePageButtons::MakeDragData(2, m.Slot(2)), grid.SlotRect(2).center()));
    EXPECT_EQ(grid.SlotTitle(2), L"Driver Manager");
    EXPECT_EQ(grid.DragOver(QPoint(2, 2)), kDropEffectNone);
    EXPECT_EQ(grid.DragOver(grid.SlotRect(3).center()), kDropEffectCopyMove);
    EXPECT_FALSE(grid.Drop(CHomePageButtons::MakeDragData(2, m.Slot(2)).get(), QPoint(2, 2)));

    // The home page follows the new layout.
    f.ShowHomePage();
    Pump();
    auto* fifth = f.HomePage().findChild<ui::CGlassButton*>(QStringLiteral("1359"));
    ASSERT_NE(fifth, nullptr);
    EXPECT_EQ(fifth->Caption(), L"Scan Settings");
}

TEST_F(MainWindowTest, DragDataFromOutsideThisProcessIsRefused)
{
    CMainFrame& f = Open();
    f.HomePageSettings().Open();
    Pump();
    CHomePageButtons& grid = f.HomePageSettings().Grid();
    const QString format = CHomePageButtons::MimeType();
    EXPECT_EQ(format, QStringLiteral("application/x-tavlo-{EF9D13BC-09CA-4d22-B2DD-545799540B2B}"));

    // The same layout, as another process would offer it: its own process id
    // and number.
    auto foreign = [&](quint32 pid, quint64 nonce, qint32 slot, const QString& title) {
        QByteArray bytes;
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out.setByteOrder(QDataStream::LittleEndian);
        out << quint32(0x54485342) << quint16(1) << pid << nonce << slot << title;
        auto data = std::make_unique<QMimeData>();
        data->setData(format, bytes);
        return data;
    };
    const QPoint target = grid.SlotRect(0).center();
    EXPECT_FALSE(
        DropOn(grid, foreign(quint32(::getpid()) + 1, 42, -1, QStringLiteral("Scan Settings")), target));
    EXPECT_FALSE(DropOn(grid, foreign(quint32(::getpid()), 42, -1, QStringLiteral("Scan Settings")), target))
        << "our process id without our number";
    EXPECT_EQ(grid.SlotTitle(0), L"Startup Manager");

    // Data that is not ours at all, or damaged, changes nothing either.
    auto text = std::make_unique<QMimeData>();
    text->setText(QStringLiteral("Scan Settings"));
    EXPECT_FALSE(DropOn(grid, std::move(text), target));
    std::unique_ptr<QMimeData> ours(
        CHomePageButtons::MakeDragData(-1, f.HomePageManager()->FindByTitle(L"Defrag Schedule")));
    QByteArray cut = ours->data(format);
    cut.chop(3);
    auto damaged = std::make_unique<QMimeData>();
    damaged->setData(format, cut);
    EXPECT_FALSE(DropOn(grid, std::move(damaged), target));
    EXPECT_EQ(grid.DragEnter(ours.get()), kDropEffectCopyMove);
    EXPECT_TRUE(DropOn(grid, std::move(ours), target)) << "the same drop from this process goes through";
    EXPECT_EQ(grid.SlotTitle(0), L"Defrag Schedule");
}

TEST_F(MainWindowTest, ResetToDefaultRestoresTheSettingsLayout)
{
    CMainFrame& f = Open();
    CHomePageManager& m = *f.HomePageManager();
    m.SetSlot(0, m.FindByTitle(L"Ignore Settings"));
    m.SetSlot(5, m.FindByTitle(L"Privacy Settings"));
    m.Save();
    f.HomePageSettings().Open();
    Pump();
    ui::CGlassButton& reset = f.HomePageSettings().ResetButton();
    EXPECT_EQ(reset.objectName(), QStringLiteral("1362"));
    EXPECT_EQ(reset.Caption(), L"Reset to Default");
    QTest::mouseClick(&reset, Qt::LeftButton, Qt::NoModifier, reset.rect().center());
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(m.Slot(i)->GetTitle(), kDefaults[i]);
        EXPECT_EQ(f.HomePageSettings().Grid().SlotTitle(i), kDefaults[i]);
        EXPECT_EQ(Stored(i), kDefaults[i]);
    }
    Save(f, "home-screen-settings.png");

    // Back leads to the settings hub.
    CHomePageSettingsDlg& dlg = f.HomePageSettings();
    QTest::mouseClick(&dlg, Qt::LeftButton, Qt::NoModifier, dlg.BackButtonRect().center());
    EXPECT_EQ(f.TabPage(kTabSettings), &f.SettingsPage());
}
