// manage_page_test.cpp - the system tools hub in the main window: its six
// buttons in their grid, each opening its tool page in the optimisation tab,
// and Back of every tool page bringing the hub again.
#include "MainWindowFixture.h"
#include "app/pages/ManagePage.h"

#include <QTest>

#include <tuple>

namespace {

using namespace testing_main;
using app::CManagePage;

TEST_F(MainWindowTest, TheHubOpensEachToolAndBackReturnsToIt)
{
    app::CMainFrame& f = Open();
    CManagePage& hub = f.ManagePage();
    struct Case {
        UINT button;
        UINT page;
        const wchar_t* tooltip;
    };
    const Case cases[] = {
        {CManagePage::kProcessManager, 327, L"Improve memory use by optimizing active processes"},
        {CManagePage::kStartupManager, 322, L"Improve startup speed by optimizing startup processes"},
        {CManagePage::kBrowserObjects, 324,
         L"Improve browser performance by managing browser helper objects"},
        {CManagePage::kOptimizeWindows, 314, L"Optimize memory use by managing Windows system settings"},
        {CManagePage::kDriverManager, 418, L"Find and update outdated drivers"},
        {CManagePage::kFileExtensions, 422, L"Find software to handle files"},
    };
    for (const Case& c : cases) {
        f.ShowHub(app::kTabOptimize);
        Pump();
        auto* button = hub.findChild<ui::CGlassButton*>(QString::number(c.button));
        ASSERT_NE(button, nullptr) << c.button;
        EXPECT_EQ(button->toolTip().toStdWString(), c.tooltip);
        QTest::mouseClick(button, Qt::LeftButton);
        Pump();
        EXPECT_EQ(f.SelectedTab(), app::kTabOptimize);
        QWidget* page = f.TabPage(app::kTabOptimize);
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->objectName(), ui::DialogObjectName(c.page)) << c.button;
        auto* tool = static_cast<ui::CBaseDlg*>(page);
        if (c.page == 418 || c.page == 422)
            continue; // those pages' Back is their own
        tool->OnNavBack();
        EXPECT_EQ(f.TabPage(app::kTabOptimize), &hub) << c.button;
    }
}

TEST_F(MainWindowTest, TheHubsGridFollowsTheMiddleOfThePage)
{
    app::CMainFrame& f = Open();
    CManagePage& hub = f.ManagePage();
    f.ShowHub(app::kTabOptimize);
    Pump();
    Save(hub, "manage-hub-offscreen.png");
    // Up to the default page's height (515) the grid starts at 130; a taller
    // page holds it half its extra height lower, in its middle.
    for (const auto& [width, height, top] :
         {std::tuple{800, 500, 130}, std::tuple{300, 515, 130}, std::tuple{1250, 915, 330}}) {
        hub.resize(width, height);
        const int half = width / 2;
        EXPECT_EQ(hub.Button(CManagePage::kProcessManager)->geometry(), QRect(half - 175, top, 165, 80));
        EXPECT_EQ(hub.Button(CManagePage::kStartupManager)->geometry(), QRect(half + 10, top, 165, 80));
        EXPECT_EQ(hub.Button(CManagePage::kFileExtensions)->geometry(), QRect(half + 10, top + 200, 165, 80));
    }
}

} // namespace
