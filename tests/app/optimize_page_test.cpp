// optimize_page_test.cpp - the Windows optimisation page: its six boxes in
// their places with the states and support the module reports, each click
// written through the module, and every box read back afterwards (a refused
// switch keeps its mark, hibernation takes hybrid sleep with it); without a
// module of the engine's the page makes one the engine keeps.
#include "MainWindowFixture.h"
#include "app/pages/OptimizePage.h"

#include <QTest>

namespace {

using namespace testing_main;
using app::COptimizePage;

// Six settings in the order of the boxes; `refuse` makes a write fail with
// nothing changed.
class ScriptedModule : public IOptimizationModule {
public:
    DWORD on[6] = {1, 0, 1, 0, 0, 1};
    DWORD supported[6] = {1, 1, 1, 1, 0, 1};
    bool refuse[6] = {};
    std::vector<std::pair<int, DWORD>> writes;

    DWORD Write(int i, DWORD value)
    {
        writes.emplace_back(i, value);
        if (refuse[i])
            return 0;
        on[i] = value;
        return 1;
    }
    DWORD IsHybridSleepSupported() override { return supported[0]; }
    DWORD IsHybridSleepOn() override { return on[0]; }
    DWORD SetHybridSleep(DWORD v) override { return Write(0, v); }
    DWORD IsHibernationSupported() override { return supported[1]; }
    DWORD IsHibernationOn() override { return on[1]; }
    // As the system does: hibernation on switches hybrid sleep off.
    DWORD SetHibernation(DWORD v) override
    {
        if (v != 0)
            on[0] = 0;
        return Write(1, v);
    }
    DWORD IsErrorReportingSupported() override { return supported[2]; }
    DWORD IsErrorReportingOn() override { return on[2]; }
    DWORD SetErrorReporting(DWORD v) override { return Write(2, v); }
    DWORD IsPrefetchSupported() override { return supported[3]; }
    DWORD IsPrefetchOn() override { return on[3]; }
    DWORD SetPrefetch(DWORD v) override { return Write(3, v); }
    DWORD CleanPrefetchFolder() override { return 0; }
    DWORD IsSearchServicePresent() override { return supported[4]; }
    DWORD IsSearchServiceRunning() override { return on[4]; }
    DWORD SetSearchService(DWORD v) override { return Write(4, v); }
    DWORD IsPageFileClearingSupported() override { return supported[5]; }
    DWORD IsPageFileClearingOn() override { return on[5]; }
    DWORD SetPageFileClearing(DWORD v) override { return Write(5, v); }
};

class ModuleEngine : public fake::Engine {
public:
    IOptimizationModule* module = nullptr;
    IOptimizationModule* GetOptimizationModule() override { return module; }
    void SetOptimizationModule(IOptimizationModule* m) override
    {
        fake::Engine::SetOptimizationModule(m);
        module = m;
    }
};

class OptimizePageTest : public MainWindowTest {
protected:
    ModuleEngine engine;
    std::unique_ptr<COptimizePage> page;

    void TearDown() override
    {
        page.reset();
        MainWindowTest::TearDown();
    }

    COptimizePage& Load(int width = 760)
    {
        page = std::make_unique<COptimizePage>();
        page->SetEngine(&engine);
        EXPECT_TRUE(page->Create(nullptr));
        page->resize(width, 515); // the page at the window's default size
        page->show();
        Pump();
        return *page;
    }

    std::vector<int> Marks()
    {
        std::vector<int> marks;
        for (UINT id = 1014; id <= 1019; ++id)
            marks.push_back(page->Box(id)->isChecked() ? 1 : 0);
        return marks;
    }
};

TEST_F(OptimizePageTest, BoxesShowTheModuleAndEveryClickIsReadBack)
{
    ScriptedModule module;
    engine.module = &module;
    COptimizePage& p = Load();

    struct Place {
        UINT id;
        const wchar_t* caption;
        int dx, y;
    };
    const Place places[] = {
        {1014, L"Allow Hybrid Sleep", 0, 100},         {1015, L"Allow Hibernation", 0, 120},
        {1016, L"Send Errors to Microsoft", 260, 100}, {1017, L"Enable Prefetch", 260, 120},
        {1018, L"Enable Desktop Search", 260, 140},    {1019, L"Clear Page File on Reboot", 260, 160},
    };
    const int x = (760 - 460) / 2;
    for (const Place& place : places) {
        ui::CTransButton* box = p.findChild<ui::CTransButton*>(QString::number(place.id));
        ASSERT_NE(box, nullptr) << place.id;
        EXPECT_EQ(box->text().toStdWString(), place.caption);
        EXPECT_EQ(box->geometry(), QRect(x + place.dx, place.y, 200, 20)) << place.id;
    }
    EXPECT_EQ(Marks(), (std::vector<int>{1, 0, 1, 0, 0, 1}));
    // The search service is not there: its box is shown off and disabled.
    EXPECT_FALSE(p.Box(1018)->isEnabled());
    EXPECT_TRUE(p.Box(1017)->isEnabled());

    // A click writes its own setting only.
    QTest::mouseClick(p.Box(1017), Qt::LeftButton);
    EXPECT_EQ(module.writes, (std::vector<std::pair<int, DWORD>>{{3, 1}}));
    EXPECT_EQ(Marks(), (std::vector<int>{1, 0, 1, 1, 0, 1}));

    // Hibernation on takes hybrid sleep off, and the page shows it.
    EXPECT_TRUE(p.NoteText().isEmpty());
    QTest::mouseClick(p.Box(1015), Qt::LeftButton);
    EXPECT_EQ(Marks(), (std::vector<int>{0, 1, 1, 1, 0, 1}));
    EXPECT_EQ(p.NoteText(), "\"Allow Hybrid Sleep\" is now off: Windows switches it together with \"Allow "
                            "Hibernation\".");
    EXPECT_FALSE(p.Box(1014)->toolTip().isEmpty());

    // Refused: the box keeps what the system holds.
    module.refuse[5] = true;
    QTest::mouseClick(p.Box(1019), Qt::LeftButton);
    EXPECT_EQ(module.writes.back(), (std::pair<int, DWORD>{5, 0}));
    EXPECT_TRUE(p.Box(1019)->isChecked());

    // Support is asked again after each switch.
    module.supported[3] = 0;
    QTest::mouseClick(p.Box(1016), Qt::LeftButton);
    EXPECT_FALSE(p.Box(1016)->isChecked());
    EXPECT_FALSE(p.Box(1017)->isEnabled());
    EXPECT_TRUE(p.Box(1017)->isChecked());
}

TEST_F(OptimizePageTest, WithoutAModuleThePageMakesOneTheEngineKeeps)
{
    Load();
    ASSERT_NE(engine.optimization, nullptr);
    EXPECT_EQ(engine.module, engine.optimization.get());
    // A fresh prefix has none of the keys: every tweak reads off.
    EXPECT_EQ(Marks(), (std::vector<int>(6, 0)));
    page.reset();

    // No engine at all: the boxes stay as they are and a click changes
    // nothing.
    page = std::make_unique<COptimizePage>();
    ASSERT_TRUE(page->Create(nullptr));
    page->show();
    QTest::mouseClick(page->Box(1014), Qt::LeftButton);
    EXPECT_FALSE(page->Box(1014)->isChecked());
}

} // namespace
