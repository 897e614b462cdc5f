// registry_views_test.cpp - which views each category scans, on a temporary
// 64-bit prefix with problems planted in the 32-bit view (Wow6432Node), the
// 64-bit view and shared keys. Small test categories stand in for the real
// scanners and use the engine's view rules exactly as those do.
#include <gtest/gtest.h>

#include <algorithm>

#include "EngineTestSupport.h"
#include "TempPrefix.h"
#include "platform/regkey.h"
#include "platform/text.h"
#include "registry/Wow64Views.h"

namespace reg = platform::reg;

namespace {

const wchar_t kUninstall[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
const wchar_t kUninstallText[] =
    L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// Category 1 in miniature: every uninstall entry whose UninstallString says
// "missing" is a problem of the pass's view.
void ScanUninstallLike(CRegistryCleanerEngine& e)
{
    e.RunCategoryPasses(REGPROBLEM_UNINSTALL, [&e](bool is64, bool) {
        platform::reg::Key root;
        if (root.Open(reg::HKEY_LOCAL_MACHINE, kUninstall, KEY_READ | Wow64ViewFlag(is64)) != ERROR_SUCCESS)
            return;
        e.ForEachSubKey(root.get(), 2048, [&](const std::wstring& name) {
            e.NotifyScanItem(std::wstring(kUninstall) + L"\\" + name);
            platform::reg::Key entry;
            std::wstring command;
            if (entry.Open(root.get(), name, KEY_READ | Wow64ViewFlag(is64)) == ERROR_SUCCESS &&
                reg::QueryString(entry.get(), L"UninstallString", &command) == ERROR_SUCCESS &&
                command.find(L"missing") != std::wstring::npos)
                e.AddProblem(std::make_unique<CRegistryProblem>(kUninstallText, name, command,
                                                                REGPROBLEM_UNINSTALL, is64));
            return true;
        });
    });
}

// Category 10 in miniature: extensions of HKEY_CLASSES_ROOT whose file type
// is "broken". HKEY_CLASSES_ROOT is shared, so one pass covers both views.
void ScanAssociationsLike(CRegistryCleanerEngine& e)
{
    e.RunCategoryPasses(REGPROBLEM_FILE_ASSOCIATIONS, [&e](bool is64, bool) {
        platform::reg::Key root;
        if (root.Open(reg::HKEY_CLASSES_ROOT, L"", KEY_READ | Wow64ViewFlag(is64)) != ERROR_SUCCESS)
            return;
        e.ForEachSubKey(root.get(), 299, [&](const std::wstring& name) {
            if (name.empty() || name[0] != L'.')
                return true;
            platform::reg::Key ext;
            std::wstring fileType;
            if (ext.Open(root.get(), name, KEY_READ | Wow64ViewFlag(is64)) == ERROR_SUCCESS &&
                reg::QueryString(ext.get(), L"", &fileType) == ERROR_SUCCESS && fileType == L"broken")
                e.AddProblem(std::make_unique<CRegistryProblem>(L"HKEY_CLASSES_ROOT\\" + name, L"(Default)",
                                                                fileType, REGPROBLEM_FILE_ASSOCIATIONS,
                                                                is64));
            return true;
        });
    });
}

// Category 0 in miniature: class ids and AppID entries holding a value
// "Broken". The second pass examines only keys whose text is redirected.
void ScanComLike(CRegistryCleanerEngine& e)
{
    e.RunCategoryPasses(REGPROBLEM_COM_ACTIVEX, [&e](bool is64, bool secondPass) {
        for (const wchar_t* part : {L"CLSID", L"AppID"}) {
            platform::reg::Key root;
            if (root.Open(reg::HKEY_CLASSES_ROOT, part, KEY_READ | Wow64ViewFlag(is64)) != ERROR_SUCCESS)
                continue;
            e.ForEachSubKey(root.get(), 299, [&](const std::wstring& name) {
                const std::wstring text = std::wstring(L"HKEY_CLASSES_ROOT\\") + part + L"\\" + name;
                if (!CRegistryCleanerEngine::ExamineInPass(text, secondPass))
                    return true;
                platform::reg::Key entry;
                std::wstring broken;
                if (entry.Open(root.get(), name, KEY_READ | Wow64ViewFlag(is64)) == ERROR_SUCCESS &&
                    reg::QueryString(entry.get(), L"Broken", &broken) == ERROR_SUCCESS)
                    e.AddProblem(std::make_unique<CRegistryProblem>(text, L"(Default)", broken,
                                                                    REGPROBLEM_COM_ACTIVEX, is64));
                return true;
            });
        }
    });
}

std::vector<RecordedProblem> Sorted(std::vector<RecordedProblem> v)
{
    std::sort(v.begin(), v.end(), [](const RecordedProblem& a, const RecordedProblem& b) {
        return std::tie(a.type, a.key, a.valueName, a.is64Bit) <
               std::tie(b.type, b.key, b.valueName, b.is64Bit);
    });
    return v;
}

class ViewsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_wow64KeyTables = {};
        BuildWow64KeyTables();
    }
    void TearDown() override { g_wow64KeyTables = {}; }

    TempPrefix prefix;
    EngineLists lists;
    RecordingSink sink;

    // An engine of a 64-bit Windows, whatever the process is.
    std::unique_ptr<CRegistryCleanerEngine> MakeEngine()
    {
        auto engine = lists.MakeEngine(&sink);
        engine->SetWow64(true);
        return engine;
    }
};

} // namespace

TEST_F(ViewsTest, PassesOfEveryCategory)
{
    auto engine = MakeEngine();
    auto passesOf = [&](int type) {
        std::vector<std::pair<bool, bool>> passes;
        engine->RunCategoryPasses(static_cast<REGPROBLEM_TYPE>(type),
                                  [&](bool is64, bool second) { passes.emplace_back(is64, second); });
        return passes;
    };
    const std::vector<std::pair<bool, bool>> both = {{true, false}, {false, true}};
    const std::vector<std::pair<bool, bool>> first = {{true, false}};
    // Fonts and App Paths have shared roots, HKEY_CLASSES_ROOT is shared;
    // the other root keys lie below the redirected HKLM\SOFTWARE.
    const std::vector<std::pair<bool, bool>> expected[kRegProblemTypeCount] = {
        both, both, first, both, first, both, both, both, first, both, first,
    };
    for (int type = 0; type < kRegProblemTypeCount; ++type)
        EXPECT_EQ(passesOf(type), expected[type]) << "category " << type;

    // On 32-bit Windows every category is scanned once, in the native view.
    engine->SetWow64(false);
    for (int type = 0; type < kRegProblemTypeCount; ++type)
        EXPECT_EQ(passesOf(type), (std::vector<std::pair<bool, bool>>{{false, false}}))
            << "category " << type;

    // A cancel after the first pass leaves the second one out.
    engine->SetWow64(true);
    engine->CancelScan();
    EXPECT_EQ(passesOf(REGPROBLEM_COM_ACTIVEX), first);
}

TEST_F(ViewsTest, ProblemsAreReportedInTheViewWhereTheyAreAndOnlyThere)
{
    // Uninstall entries: redirected. One only in each view, one in both.
    const std::wstring uninstall = kUninstall;
    PlantString(reg::HKEY_LOCAL_MACHINE, uninstall + L"\\Native64", KEY_WOW64_64KEY, L"UninstallString",
                L"C:\\missing64.exe");
    PlantString(reg::HKEY_LOCAL_MACHINE, uninstall + L"\\Only32", 0, L"UninstallString",
                L"C:\\missing32.exe");
    PlantString(reg::HKEY_LOCAL_MACHINE, uninstall + L"\\Both", KEY_WOW64_64KEY, L"UninstallString",
                L"C:\\missing.exe");
    PlantString(reg::HKEY_LOCAL_MACHINE, uninstall + L"\\Both", 0, L"UninstallString", L"C:\\missing.exe");
    PlantString(reg::HKEY_LOCAL_MACHINE, uninstall + L"\\Fine", 0, L"UninstallString", L"C:\\present.exe");
    // File associations: shared classes, planted through the 64-bit view.
    PlantString(reg::HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes\\.bad", KEY_WOW64_64KEY, L"", L"broken");
    PlantString(reg::HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes\\.good", KEY_WOW64_64KEY, L"", L"txtfile");
    // Class ids: redirected, one per view. AppID entries: shared.
    PlantString(reg::HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes\\CLSID\\{64}", KEY_WOW64_64KEY, L"Broken",
                L"a64.dll");
    PlantString(reg::HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes\\CLSID\\{32}", 0, L"Broken", L"a32.dll");
    PlantString(reg::HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes\\AppID\\shared.exe", KEY_WOW64_64KEY, L"Broken",
                L"{1}");

    auto engine = MakeEngine();
    engine->SetCategoryScanner(REGPROBLEM_UNINSTALL, std::make_unique<FnScanner>(ScanUninstallLike));
    engine->SetCategoryScanner(REGPROBLEM_FILE_ASSOCIATIONS,
                               std::make_unique<FnScanner>(ScanAssociationsLike));
    engine->SetCategoryScanner(REGPROBLEM_COM_ACTIVEX, std::make_unique<FnScanner>(ScanComLike));
    SetAllCategories(*engine, 1);
    ASSERT_TRUE(RunScan(*engine, sink));

    const std::vector<RecordedProblem> expected = {
        {L"HKEY_CLASSES_ROOT\\AppID\\shared.exe", L"(Default)", L"{1}", REGPROBLEM_COM_ACTIVEX, 1},
        {L"HKEY_CLASSES_ROOT\\CLSID\\{32}", L"(Default)", L"a32.dll", REGPROBLEM_COM_ACTIVEX, 0},
        {L"HKEY_CLASSES_ROOT\\CLSID\\{64}", L"(Default)", L"a64.dll", REGPROBLEM_COM_ACTIVEX, 1},
        {kUninstallText, L"Both", L"C:\\missing.exe", REGPROBLEM_UNINSTALL, 0},
        {kUninstallText, L"Both", L"C:\\missing.exe", REGPROBLEM_UNINSTALL, 1},
        {kUninstallText, L"Native64", L"C:\\missing64.exe", REGPROBLEM_UNINSTALL, 1},
        {kUninstallText, L"Only32", L"C:\\missing32.exe", REGPROBLEM_UNINSTALL, 0},
        {L"HKEY_CLASSES_ROOT\\.bad", L"(Default)", L"broken", REGPROBLEM_FILE_ASSOCIATIONS, 1},
    };
    EXPECT_EQ(Sorted(sink.problems), Sorted(expected));
    EXPECT_EQ(lists.problems.size(), expected.size());
    EXPECT_EQ(engine->FoundCount(REGPROBLEM_UNINSTALL), 4);
    EXPECT_EQ(engine->FoundCount(REGPROBLEM_FILE_ASSOCIATIONS), 1);
    EXPECT_EQ(engine->FoundCount(REGPROBLEM_COM_ACTIVEX), 3);

    // The 32-bit copy of an entry fixed before stays quiet; its 64-bit twin
    // is another problem and is still reported.
    engine->AddRepeatDetection(kUninstallText, L"Both", L"C:\\missing.exe", false, REGPROBLEM_UNINSTALL);
    sink.problems.clear();
    ASSERT_TRUE(RunScan(*engine, sink));
    EXPECT_EQ(engine->FoundCount(REGPROBLEM_UNINSTALL), 7); // counters run on until SetCategoryFlags
    EXPECT_EQ(std::count_if(sink.problems.begin(), sink.problems.end(),
                            [](const RecordedProblem& p) { return p.valueName == L"Both"; }),
              1);
    EXPECT_EQ(lists.repeats[0].hitCount, 2u);
}

TEST_F(ViewsTest, OnThirtyTwoBitWindowsTheOneViewIsScannedOnce)
{
    PlantString(reg::HKEY_LOCAL_MACHINE, std::wstring(kUninstall) + L"\\Only32", 0, L"UninstallString",
                L"C:\\missing32.exe");
    PlantString(reg::HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes\\.bad", 0, L"", L"broken");
    auto engine = MakeEngine();
    engine->SetWow64(false);
    engine->SetCategoryScanner(REGPROBLEM_UNINSTALL, std::make_unique<FnScanner>(ScanUninstallLike));
    engine->SetCategoryScanner(REGPROBLEM_FILE_ASSOCIATIONS,
                               std::make_unique<FnScanner>(ScanAssociationsLike));
    SetAllCategories(*engine, 1);
    ASSERT_TRUE(RunScan(*engine, sink));
    const std::vector<RecordedProblem> expected = {
        {kUninstallText, L"Only32", L"C:\\missing32.exe", REGPROBLEM_UNINSTALL, 0},
        {L"HKEY_CLASSES_ROOT\\.bad", L"(Default)", L"broken", REGPROBLEM_FILE_ASSOCIATIONS, 0},
    };
    EXPECT_EQ(sink.problems, expected);
}
