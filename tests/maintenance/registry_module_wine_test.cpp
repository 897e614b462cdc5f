// The registry road on prefixes made by Debian's own Wine: a prefix fresh
// from "wineboot -i" scans clean; entries planted with "wine reg add" in both
// views are found and fixed, "wine reg query" no longer sees them, and a plain
// "wine regedit /s" of each backup brings them back in their own view; the
// same entries on a second prefix are still found; while a Wine server runs on
// the prefix a fix changes no byte, says why, and is not remembered.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "../registry/fixes/FixTestSupport.h"
#include "MaintTestSupport.h"
#include "maintenance/MaintEngine.h"
#include "maintenance/ScanResultObjects.h"
#include "platform/fs.h"
#include "tests/support/RegistryReset.h"
#include "tests/support/WineMachine.h"

namespace {

namespace stdfs = std::filesystem;
namespace reg = platform::reg;
using platform::text::ToUtf8;
using testsupport::RunWine;

const std::string kAppPaths = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";
const std::string kRun = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// Redirected: the 32-bit view keeps its own copy below Wow6432Node.
const std::string kGone32 = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\TavloGone32";

using Recorder = mainttest::RoadRecorder;

CRegistryProblem* ProblemOf(IScanResult* result)
{
    auto* registry = dynamic_cast<IScanResultRegistry*>(result);
    return registry ? registry->GetProblem() : nullptr;
}

std::string Describe(const std::vector<IScanResult*>& results)
{
    std::string out;
    for (IScanResult* r : results)
        if (CRegistryProblem* p = ProblemOf(r))
            out += ToUtf8(p->ProblemText()) + "\n";
    return out;
}

// The value names of the results of one category.
std::vector<std::wstring> Names(const std::vector<IScanResult*>& results, REGPROBLEM_TYPE type)
{
    std::vector<std::wstring> names;
    for (IScanResult* r : results)
        if (CRegistryProblem* p = ProblemOf(r); p && p->type == type)
            names.push_back(p->valueName());
    std::sort(names.begin(), names.end());
    return names;
}

// The three hive files, byte for byte.
std::string RawHives(const stdfs::path& prefix)
{
    std::string all;
    for (const char* hive : {"system.reg", "user.reg", "userdef.reg"})
        all += fixtest::ReadFile(prefix / hive) + '\0';
    return all;
}

int Query(const stdfs::path& prefix, const std::string& key, const std::string& view,
          const std::string& value = {})
{
    std::vector<std::string> argv = {"wine", "reg", "query", key};
    if (value.empty())
        argv.push_back("/ve");
    else
        argv.insert(argv.end(), {"/v", value});
    argv.push_back(view);
    return RunWine(prefix, argv).exitCode;
}

void Add(const stdfs::path& prefix, const std::string& key, const std::string& view, const std::string& value,
         const std::string& data)
{
    std::vector<std::string> argv = {"wine", "reg", "add", key};
    if (value.empty())
        argv.push_back("/ve");
    else
        argv.insert(argv.end(), {"/v", value});
    argv.insert(argv.end(), {"/d", data, "/f", view});
    const auto r = RunWine(prefix, argv);
    ASSERT_EQ(r.exitCode, 0) << r.output;
}

// Plants what a user's uninstalled programs leave behind: an application
// path to a missing program, an uninstall entry of a missing 32-bit program
// and a run entry of the user, beside a valid application path.
void Plant(const stdfs::path& prefix)
{
    Add(prefix, kAppPaths + "tavlogone.exe", "/reg:64", "", "C:\\gone\\tavlogone.exe");
    Add(prefix, kGone32, "/reg:32", "UninstallString", "C:\\gone\\uninst32.exe");
    Add(prefix, kAppPaths + "tavlovalid.exe", "/reg:64", "", "C:\\windows\\notepad.exe");
    Add(prefix, kRun, "/reg:64", "TavloGone", "\"C:\\gone\\run.exe\" /min");
    testsupport::EndWineServer(prefix);
}

class WineRoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        TAVLO_REQUIRE_WINE();
        ASSERT_FALSE(testsupport::WineTemplate::Path().empty());
        config.appName = L"Halvex";
        config.companyName = L"Tavlo";
        config.programFolder = L"C:\\Tavlo\\";
        config.commonDataFolder = L"C:\\ProgramData\\Tavlo\\Halvex\\";
        config.userKeyPath = L"Software\\Tavlo\\Halvex\\";
        config.machineKeyPath = config.userKeyPath;
    }

    void TearDown() override
    {
        engine.reset();
        testsupport::ResetRegistry();
        for (const stdfs::path& p : used)
            testsupport::EndWineServer(p);
    }

    stdfs::path NewPrefix(const std::string& name)
    {
        const stdfs::path folder = dir.Path() / name;
        stdfs::create_directories(folder);
        const stdfs::path prefix = testsupport::CopyWinePrefix(folder);
        used.push_back(prefix);
        return prefix;
    }

    // Points the program at `prefix` and starts the engine afresh.
    void Use(const stdfs::path& prefix)
    {
        engine.reset();
        reg::Flush();
        env.reset();
        env = std::make_unique<testsupport::ScopedEnv>("WINEPREFIX", prefix.string());
        testsupport::ResetRegistry();
        MaintEngineOptions options;
        options.clock = &clock;
        engine = std::make_unique<CMaintEngine>(config, options);
        engine->GetScanManager()->AddEventReciever(&recorder);
        engine->GetScanManager()->AddResultReciever(&recorder);
        engine->AddCleanEventReciever(&recorder);
    }

    std::vector<IScanResult*> Scan() { return mainttest::ScanAndWait(*engine, recorder, kRegistryOnly); }

    void CleanAll(const std::vector<IScanResult*>& results)
    {
        for (IScanResult* r : results)
            r->SetChecked(1);
        DWORD noRestorePoint = 0;
        engine->GetCleanManager()->Clean(results, &noRestorePoint);
        ASSERT_EQ(recorder.cleanDone.Wait(240000), WAIT_OBJECT_0);
        while (engine->GetCleanManager()->IsRunning())
            platform::Sleep(1);
    }

    static stdfs::path DataFolder(const stdfs::path& prefix)
    {
        return prefix / "drive_c" / "ProgramData" / "Tavlo" / "Halvex";
    }

    inline static const DWORD kRegistryOnly[] = {1, 0};

    testsupport::TempDir dir{"wine-road"};
    std::vector<stdfs::path> used;
    std::unique_ptr<testsupport::ScopedEnv> env;
    mainttest::FakeClock clock;
    EngineConfig config;
    Recorder recorder;
    std::unique_ptr<CMaintEngine> engine;
};

} // namespace

TEST_F(WineRoad, FreshPrefixIsCleanPlantedEntriesAreFixedAndTheirBackupsRestoreThemInTheirView)
{
    const stdfs::path first = NewPrefix("first");
    Use(first);
    const std::vector<IScanResult*> fresh = Scan();
    EXPECT_TRUE(fresh.empty()) << "a prefix fresh from wineboot -i has problems:\n" << Describe(fresh);

    Plant(first);
    // A second machine with the same leftovers, made before the first is fixed.
    const stdfs::path second = NewPrefix("second");
    stdfs::remove_all(second);
    ASSERT_EQ(testsupport::RunTool({"cp", "-a", first.string(), second.string()}).exitCode, 0);

    Use(first);
    std::vector<IScanResult*> found = Scan();
    const std::vector<std::wstring> appPaths = {L"tavlogone.exe"}, uninstall = {L"TavloGone32"};
    EXPECT_EQ(Names(found, REGPROBLEM_APP_PATHS), appPaths) << Describe(found);
    EXPECT_EQ(Names(found, REGPROBLEM_UNINSTALL), uninstall) << Describe(found);
    EXPECT_EQ(Names(found, REGPROBLEM_STARTUP), std::vector<std::wstring>{L"TavloGone"}) << Describe(found);
    EXPECT_EQ(found.size(), 3u) << Describe(found);

    CleanAll(found);
    EXPECT_EQ(recorder.cleanCode.load(), DWORD(kCleanFinishedOk));
    for (IScanResult* r : found)
        EXPECT_EQ(r->GetCleanState(), DWORD(kCleanStateCleaned)) << ToUtf8(ProblemOf(r)->ProblemText());
    engine.reset(); // writes what it learnt
    ASSERT_EQ(reg::Flush(), LONG(ERROR_SUCCESS));

    // Wine no longer sees them; the valid entry stays.
    EXPECT_NE(Query(first, kAppPaths + "tavlogone.exe", "/reg:64"), 0);
    EXPECT_NE(Query(first, kGone32, "/reg:32", "UninstallString"), 0);
    EXPECT_NE(Query(first, kRun, "/reg:64", "TavloGone"), 0);
    EXPECT_EQ(Query(first, kAppPaths + "tavlovalid.exe", "/reg:64"), 0);
    // The program starts under Wine still.
    EXPECT_EQ(RunWine(first, {"wine", "cmd", "/c", "exit", "0"}).exitCode, 0);

    // What the engine learnt lives in the machine's data folder.
    EXPECT_TRUE(stdfs::exists(DataFolder(first) / "multipledetction.dat"));
    EXPECT_FALSE(stdfs::exists(first / "drive_c" / "Tavlo" / "multipledetction.dat"));

    // A plain regedit import of each backup puts every entry back in its view.
    std::vector<stdfs::path> backups;
    for (const auto& e : stdfs::directory_iterator(DataFolder(first) / "Backup"))
        if (e.path().extension() == ".reg")
            backups.push_back(e.path());
    ASSERT_EQ(backups.size(), 2u);
    for (const stdfs::path& b : backups) {
        const auto r = RunWine(first, {"wine", "regedit", "/s", ToUtf8(platform::fs::ToWindowsPath(b))});
        EXPECT_EQ(r.exitCode, 0) << r.output;
    }
    testsupport::EndWineServer(first);
    EXPECT_EQ(Query(first, kAppPaths + "tavlogone.exe", "/reg:64"), 0);
    EXPECT_EQ(Query(first, kGone32, "/reg:32", "UninstallString"), 0);
    EXPECT_NE(Query(first, kGone32, "/reg:64", "UninstallString"), 0) << "restored into the 64-bit view";
    EXPECT_EQ(Query(first, kRun, "/reg:64", "TavloGone"), 0);
    testsupport::EndWineServer(first);

    // Fixing the first machine hides nothing on the second.
    Use(second);
    found = Scan();
    EXPECT_EQ(Names(found, REGPROBLEM_APP_PATHS), appPaths) << Describe(found);
    EXPECT_EQ(Names(found, REGPROBLEM_UNINSTALL), uninstall) << Describe(found);
    EXPECT_EQ(Names(found, REGPROBLEM_STARTUP), std::vector<std::wstring>{L"TavloGone"}) << Describe(found);
}

TEST_F(WineRoad, WhileWineHoldsThePrefixAFixChangesNothingSaysWhyAndIsNotRemembered)
{
    const stdfs::path prefix = NewPrefix("busy");
    Plant(prefix);
    Use(prefix);
    const std::vector<IScanResult*> found = Scan();
    ASSERT_EQ(found.size(), 3u) << Describe(found);

    {
        testsupport::RunningWineServer server(prefix);
        ASSERT_TRUE(server.Up()) << "wineserver -p did not start";
        const std::string before = RawHives(prefix);
        CleanAll(found);
        EXPECT_EQ(recorder.cleanCode.load(), DWORD(kCleanFinishedMachineInUse));
        for (IScanResult* r : found)
            EXPECT_EQ(r->GetCleanState(), DWORD(kCleanStateFailed)) << ToUtf8(ProblemOf(r)->ProblemText());
        EXPECT_TRUE(RawHives(prefix) == before) << "a hive changed while Wine held the prefix";
        engine.reset();
        EXPECT_TRUE(RawHives(prefix) == before);
    }
    EXPECT_FALSE(stdfs::exists(DataFolder(prefix) / "multipledetction.dat"));
    EXPECT_FALSE(stdfs::exists(DataFolder(prefix) / "Backup"));
    EXPECT_EQ(Query(prefix, kAppPaths + "tavlogone.exe", "/reg:64"), 0);

    // Once Wine is gone the same fix goes through.
    testsupport::EndWineServer(prefix);
    Use(prefix);
    const std::vector<IScanResult*> again = Scan();
    ASSERT_EQ(again.size(), 3u) << Describe(again);
    CleanAll(again);
    EXPECT_EQ(recorder.cleanCode.load(), DWORD(kCleanFinishedOk));
    for (IScanResult* r : again)
        EXPECT_EQ(r->GetCleanState(), DWORD(kCleanStateCleaned));
}
