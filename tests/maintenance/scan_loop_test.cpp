// The scan loop: event order and stage codes, the threads every call comes
// from, the ignore filter, progress snapshots, minimum stage times on an
// injected clock, result codes, cancels inside and between stages, and the
// reference counts of everything the modules hand over.
#include <gtest/gtest.h>

#include <set>

#include "MaintTestSupport.h"
#include "ScanFakes.h"
#include "maintenance/MaintEngine.h"
#include "platform/fs.h"
#include "tests/support/TestDeadline.h"

using namespace mainttest;

namespace {

// Records what the pages would see; every call also checks that the
// manager's locks are free while it runs.
class Recorder final : public IScanEventReciever, public IScanResultReciever {
public:
    explicit Recorder(CMaintScanManager* manager) : m_manager(manager) {}

    struct Seen {
        DWORD type;
        std::thread::id thread;
        DWORD progressType; // of the snapshot at the time, 0 for none
        DWORD ignoreState;
    };

    void OnScanStarted() override { Event("started"); }
    void OnScanFinished(DWORD result) override
    {
        Event("finished:" + std::to_string(result));
        ended.Set();
    }
    void OnScanStage(DWORD stage) override
    {
        Event("stage:" + std::to_string(stage));
        if (onStage)
            onStage(stage);
    }
    void OnScanCancelled() override
    {
        Event("cancelled");
        ended.Set();
    }
    void OnScanResult(IScanResult* result) override
    {
        IScanProgress* progress = m_manager->GetProgress();
        DWORD progressType = progress ? progress->GetType() : 0;
        if (progress)
            progress->Release();
        Probe();
        std::lock_guard lock(m_lock);
        results.push_back(
            {result->GetType(), std::this_thread::get_id(), progressType, result->GetIgnoreState()});
    }

    std::vector<std::string> Events()
    {
        std::lock_guard lock(m_lock);
        return events;
    }
    bool WaitEnd() { return ended.Wait(testsupport::MillisecondsLeftInTest()) == WAIT_OBJECT_0; }

    std::vector<std::string> events;
    std::set<std::thread::id> eventThreads;
    std::vector<Seen> results;
    std::atomic<bool> locksFree{true};
    std::function<void(DWORD)> onStage;
    platform::Event ended{true, false};

private:
    void Event(std::string what)
    {
        Probe();
        std::lock_guard lock(m_lock);
        events.push_back(std::move(what));
        eventThreads.insert(std::this_thread::get_id());
    }
    void Probe()
    {
        CMaintScanManager* manager = m_manager;
        bool free = RunsElsewhereSoon([manager] {
            if (IScanProgress* p = manager->GetProgress())
                p->Release();
            manager->IsRunning();
        });
        if (!free)
            locksFree = false;
    }

    CMaintScanManager* m_manager;
    std::mutex m_lock;
};

std::vector<std::string> Stages(std::initializer_list<const char*> list)
{
    return {list.begin(), list.end()};
}

// The fakes a test builds, reachable after the manager took them over.
struct Built {
    TestRegistryModule* registry = nullptr;
    TestMalwareModule* malware = nullptr;
    TestDriverModule* drivers = nullptr;
    TestPrivacyModule* privacy = nullptr;
    TestIgnoreList* ignore = nullptr;
};

struct ModulePlan {
    std::vector<std::wstring> registryKeys;
    bool registry = false, registryWaits = false;
    std::vector<std::wstring> malwarePaths;
    bool malware = false, malwareWaits = false;
    DWORD malwareCode = 0;
    std::vector<std::wstring> driverNames;
    bool drivers = false, driversWait = false, driversRefuse = false;
    DWORD driverCode = 0;
    std::vector<std::wstring> privacyLocations;
    bool privacy = false;
};

ScanModuleFactory MakeFactory(const ModulePlan& plan, Built& built)
{
    return [plan, &built](const ScanModuleContext& context, ScanModuleSet& modules) {
        if (plan.registry) {
            built.registry = new TestRegistryModule(context, plan.registryKeys, plan.registryWaits);
            modules.registry = built.registry;
        }
        if (plan.drivers) {
            auto drivers = std::make_unique<TestDriverModule>(context, plan.driverNames, plan.driverCode,
                                                              plan.driversRefuse, plan.driversWait);
            built.drivers = drivers.get();
            modules.drivers = std::move(drivers);
        }
        if (plan.privacy) {
            auto privacy = std::make_unique<TestPrivacyModule>(context, plan.privacyLocations);
            built.privacy = privacy.get();
            modules.privacy = std::move(privacy);
        }
        if (plan.malware) {
            auto malware = std::make_unique<TestMalwareModule>(context, plan.malwarePaths, plan.malwareCode,
                                                               plan.malwareWaits);
            built.malware = malware.get();
            modules.malware = std::move(malware);
        }
        auto ignore = std::make_unique<TestIgnoreList>();
        built.ignore = ignore.get();
        modules.ignore = std::move(ignore);
    };
}

class ScanLoopTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_liveResults = 0;
        g_liveProgress = 0;
        std::filesystem::create_directories(prefix.DriveC() / "Tavlo");
        config.appName = L"Halvex";
        config.companyName = L"Tavlo";
        config.programFolder = L"C:\\Tavlo\\";
        config.userKeyPath = L"Software\\Tavlo\\Halvex\\";
        config.machineKeyPath = config.userKeyPath;
    }

    std::unique_ptr<CMaintEngine> MakeEngine(const ModulePlan& plan, IEngineClock* clock)
    {
        MaintEngineOptions options;
        options.scanModules = MakeFactory(plan, built);
        options.clock = clock;
        auto engine = std::make_unique<CMaintEngine>(config, std::move(options));
        recorder = std::make_unique<Recorder>(engine->GetScanManager());
        engine->GetScanManager()->AddEventReciever(recorder.get());
        engine->GetScanManager()->AddResultReciever(recorder.get());
        return engine;
    }

    TempPrefix prefix;
    EngineConfig config;
    Built built;
    std::unique_ptr<Recorder> recorder;
};

// ------------------------------------------------------------------ a whole scan

TEST_F(ScanLoopTest, ScanOfEveryKindReportsInOrderFromTheRightThreads)
{
    ModulePlan plan;
    plan.registry = true;
    plan.registryKeys = {L"HKEY_CLASSES_ROOT\\CLSID\\{1}", L"HKEY_CLASSES_ROOT\\CLSID\\ignored"};
    plan.malware = true;
    plan.malwarePaths = {L"c:\\temp\\bad.exe", L"c:\\temp\\ignored.exe"};
    plan.drivers = true;
    plan.driverNames = {L"Network adapter", L"Sound card"};
    plan.privacy = true;
    plan.privacyLocations = {L"C:\\Users\\u\\Recent\\a.lnk", L"C:\\Users\\u\\Recent\\ignored.lnk"};
    FakeClock clock(10000); // every module here finishes by itself
    auto engine = MakeEngine(plan, &clock);

    static const DWORD kinds[] = {1, 2, 3, 4, 0};
    engine->StartScan(kinds);
    ASSERT_TRUE(recorder->WaitEnd());
    CMaintScanManager* manager = engine->GetScanManager();
    testsupport::WaitUntil([&] { return !manager->IsRunning(); }, std::chrono::milliseconds(2));

    EXPECT_EQ(recorder->Events(), Stages({"started", "stage:0", "stage:4", "stage:3", "stage:7", "stage:1",
                                          "stage:5", "stage:2", "stage:6", "finished:0"}));
    // Every event on one worker thread: the scan thread.
    ASSERT_EQ(recorder->eventThreads.size(), 1u);
    std::thread::id scanThread = *recorder->eventThreads.begin();
    EXPECT_NE(scanThread, std::this_thread::get_id());
    EXPECT_TRUE(recorder->locksFree);

    // Ignored findings never reach a page; the others arrive once each, on
    // the thread of the module that found them, after that module's
    // progress snapshot.
    std::map<DWORD, std::vector<Recorder::Seen>> byType;
    for (const auto& seen : recorder->results)
        byType[seen.type].push_back(seen);
    ASSERT_EQ(byType[0].size(), 1u);
    ASSERT_EQ(byType[1].size(), 1u);
    ASSERT_EQ(byType[2].size(), 1u);
    ASSERT_EQ(byType[3].size(), 2u);
    EXPECT_NE(byType[0][0].thread, scanThread); // the registry engine's thread
    EXPECT_NE(byType[1][0].thread, scanThread); // the malware check's thread
    EXPECT_NE(byType[1][0].thread, byType[0][0].thread);
    EXPECT_NE(byType[3][0].thread, scanThread); // the driver back end's thread
    EXPECT_EQ(byType[2][0].thread, scanThread); // privacy runs on the scan thread
    EXPECT_EQ(byType[0][0].progressType, 1u);
    EXPECT_EQ(byType[1][0].progressType, 2u);
    EXPECT_EQ(byType[2][0].progressType, 3u);
    EXPECT_EQ(byType[3][0].progressType, 4u);
    for (const auto& seen : recorder->results)
        EXPECT_EQ(seen.ignoreState, 1u);
    EXPECT_EQ(built.ignore->asked.load(), 8);

    // The driver stage pumped the back end's status at least at its start.
    EXPECT_GE(built.drivers->pumps.load(), 1);
    // No stage took virtual time, so none was stretched.
    EXPECT_TRUE(clock.Sleeps().empty());

    // The manager keeps what reached the pages, and only that; the ignored
    // findings are gone already.
    EXPECT_EQ(g_liveResults.load(), 5);
    IScanProgress* last = manager->GetProgress();
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->GetType(), 3u);
    EXPECT_EQ(dynamic_cast<IScanProgressPrivacy*>(last)->GetLocation(), L"C:\\Users\\u\\Recent\\ignored.lnk");
    EXPECT_EQ(last->GetPercent(), -1.0);
    last->Release();
    EXPECT_EQ(g_liveProgress.load(), 1);

    // The next scan lets go of them before it reports anything; the facade
    // clears the snapshot when it starts one.
    recorder->ended.Reset();
    static const DWORD none[] = {0};
    engine->StartScan(none);
    ASSERT_TRUE(recorder->WaitEnd());
    EXPECT_EQ(g_liveResults.load(), 0);
    EXPECT_EQ(manager->GetProgress(), nullptr);
    EXPECT_EQ(g_liveProgress.load(), 0);

    engine.reset();
    EXPECT_EQ(g_liveResults.load(), 0);
    EXPECT_EQ(g_liveProgress.load(), 0);
}

TEST_F(ScanLoopTest, KindListsWithoutModulesOrWithUnknownNumbers)
{
    struct Case {
        std::vector<DWORD> kinds;
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {{0}, Stages({"started", "finished:0"})},
        {{2, 0}, Stages({"started", "stage:3", "stage:7", "finished:0"})},
        {{9, 4, 0}, Stages({"started", "stage:2", "stage:6", "finished:0"})},
        {{3, 1, 0}, Stages({"started", "stage:1", "stage:5", "stage:0", "stage:4", "finished:0"})},
    };
    FakeClock clock;
    CMaintScanManager manager(&config, nullptr, nullptr, nullptr, MakeFactory(ModulePlan{}, built), &clock);
    Recorder events(&manager);
    manager.AddEventReciever(&events);
    for (const Case& c : cases) {
        events.events.clear();
        manager.RunScan(c.kinds.data());
        EXPECT_EQ(events.Events(), c.events);
        EXPECT_FALSE(manager.IsRunning());
    }
    // A null list ends the call without a word.
    events.events.clear();
    manager.RunScan(nullptr);
    EXPECT_TRUE(events.Events().empty());
    // Absent modules take no time, so no stage was stretched.
    EXPECT_TRUE(clock.Sleeps().empty());
    EXPECT_EQ(manager.GetRegistryOptions(), nullptr);
    EXPECT_EQ(manager.GetMalwareOptions(), nullptr);
    EXPECT_EQ(manager.GetPrivacyCategoryCount(), 0u);
    EXPECT_EQ(manager.GetPrivacyCategory(0), nullptr);
}

TEST_F(ScanLoopTest, StagesLastAtLeastTwoSeconds)
{
    struct Case {
        DWORD stageMs;
        std::vector<DWORD> sleeps;
    };
    // 0 ms is taken as "no time measured"; above 2000 nothing is added.
    const Case cases[] = {{0, {}}, {300, {1700}}, {1999, {1}}, {2000, {0}}, {5000, {}}};
    for (const Case& c : cases) {
        FakeClock clock;
        ModulePlan plan;
        plan.privacy = true;
        Built local;
        CMaintScanManager manager(&config, nullptr, nullptr, nullptr, MakeFactory(plan, local), &clock);
        local.privacy->during = [&clock, &c] { clock.Advance(c.stageMs); };
        static const DWORD kinds[] = {4, 9, 0};
        manager.RunScan(kinds);
        EXPECT_EQ(clock.Sleeps(), c.sleeps) << c.stageMs;
    }
}

TEST_F(ScanLoopTest, FirstFailingCodeOfMalwareAndDriversEndsTheScan)
{
    struct Case {
        std::vector<DWORD> kinds;
        DWORD malwareCode;
        DWORD driverCode;
        bool driversRefuse;
        DWORD expected;
    };
    const Case cases[] = {
        {{2, 3, 0}, 0, 1, false, 1},                              // drivers failed, malware fine
        {{3, 2, 0}, 0, 1, false, 1},                              // the same, the other way round
        {{2, 3, 0}, 1, 0, false, 1},                              // the reputation service did not answer
        {{3, 2, 0}, 0, 0, true, 1},                               // the back end refused to start
        {{2, 3, 0}, 0, 0, false, 0}, {{1, 4, 0}, 0, 0, false, 0}, // registry and privacy give no code
    };
    for (const Case& c : cases) {
        FakeClock clock(10000);
        ModulePlan plan;
        plan.registry = plan.malware = plan.drivers = plan.privacy = true;
        plan.malwareCode = c.malwareCode;
        plan.driverCode = c.driverCode;
        plan.driversRefuse = c.driversRefuse;
        Built local;
        CMaintScanManager manager(&config, nullptr, nullptr, nullptr, MakeFactory(plan, local), &clock);
        Recorder events(&manager);
        manager.AddEventReciever(&events);
        manager.RunScan(c.kinds.data());
        std::vector<std::string> seen = events.Events();
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back(), "finished:" + std::to_string(c.expected));
        // A refused driver scan is not waited for.
        if (c.driversRefuse) {
            EXPECT_TRUE(clock.TimedOutWaits().empty());
        }
    }
}

// -------------------------------------------------------------------- cancels

TEST_F(ScanLoopTest, CancelInsideEachWaitingStageEndsWithTheCancelEvent)
{
    struct Case {
        DWORD kind;
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {1, Stages({"started", "stage:0", "stage:4", "cancelled"})},
        {2, Stages({"started", "stage:3", "stage:7", "cancelled"})},
        {3, Stages({"started", "stage:1", "stage:5", "cancelled"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        ModulePlan plan;
        plan.registry = plan.malware = plan.drivers = plan.privacy = true;
        plan.registryWaits = plan.malwareWaits = plan.driversWait = true;
        plan.registryKeys = {L"HKEY_CLASSES_ROOT\\CLSID\\{2}"};
        FakeClock clock;
        built = Built{};
        auto engine = MakeEngine(plan, &clock);
        const DWORD kinds[] = {c.kind, 4, 0};
        engine->StartScan(kinds);
        platform::Event running = c.kind == 1   ? built.registry->running
                                  : c.kind == 2 ? built.malware->running
                                                : built.drivers->running;
        ASSERT_EQ(running.Wait(testsupport::MillisecondsLeftInTest()), WAIT_OBJECT_0);
        engine->GetScanManager()->StopScan();
        ASSERT_TRUE(recorder->WaitEnd());
        EXPECT_EQ(recorder->Events(), c.events);
        EXPECT_TRUE(recorder->locksFree);
        EXPECT_EQ(built.privacy->scans.load(), 0); // the next kind never began
        // The stage ended its module through the module's own stop.
        if (c.kind == 1) {
            EXPECT_EQ(built.registry->cancelledScans.load(), 1);
        }
        if (c.kind == 2) {
            EXPECT_GE(built.malware->stopCalls.load(), 1);
        }
        if (c.kind == 3) {
            EXPECT_GE(built.drivers->cancelCalls.load(), 1);
            // Once at the start and again after every polling step.
            EXPECT_EQ(built.drivers->pumps.load(), 1 + int(clock.TimedOutWaits().size()));
            for (DWORD step : clock.TimedOutWaits())
                EXPECT_EQ(step, 100u);
        } else {
            for (DWORD step : clock.TimedOutWaits())
                EXPECT_EQ(step, 1000u);
        }
        engine.reset();
        recorder.reset();
    }
    EXPECT_EQ(g_liveResults.load(), 0);
    EXPECT_EQ(g_liveProgress.load(), 0);
}

TEST_F(ScanLoopTest, CancelDuringPrivacyWaitsForTheStageEnd)
{
    ModulePlan plan;
    plan.privacy = plan.malware = true;
    FakeClock clock;
    auto engine = MakeEngine(plan, &clock);
    platform::Event inside(true, false), release(true, false);
    built.privacy->during = [&] {
        inside.Set();
        release.Wait(20000);
    };
    static const DWORD kinds[] = {4, 2, 0};
    engine->StartScan(kinds);
    ASSERT_EQ(inside.Wait(20000), WAIT_OBJECT_0);
    engine->GetScanManager()->StopScan();
    release.Set();
    ASSERT_TRUE(recorder->WaitEnd());
    EXPECT_EQ(recorder->Events(), Stages({"started", "stage:2", "stage:6", "cancelled"}));
    EXPECT_EQ(built.malware->checks.load(), 0);
}

TEST_F(ScanLoopTest, StopRightAfterStartIsNotLost)
{
    ModulePlan plan;
    plan.privacy = true;
    FakeClock clock;
    auto engine = MakeEngine(plan, &clock);
    // The stage cannot end before the test lets it, so the scan cannot have
    // finished before the stop arrives, however late the test thread runs.
    platform::Event release(true, false);
    built.privacy->during = [&] { release.Wait(20000); };
    static const DWORD kinds[] = {4, 0};
    engine->StartScan(kinds);
    // Running from the moment StartScan returns, not from whenever the new
    // thread gets going.
    EXPECT_TRUE(engine->GetScanManager()->IsRunning());
    engine->GetScanManager()->StopScan();
    release.Set();
    ASSERT_TRUE(recorder->WaitEnd());
    std::vector<std::string> events = recorder->Events();
    EXPECT_EQ(events.front(), "started");
    EXPECT_EQ(events.back(), "cancelled");
    EXPECT_EQ(std::count(events.begin(), events.end(), "cancelled"), 1);
    EXPECT_EQ(std::count(events.begin(), events.end(), "finished:0"), 0);
}

// The caller's kind list may go as soon as StartScan returns: the scan reads
// its own copy. WaitIdle ends a wait on a running scan after its time-out and
// reports the end once the scan is over.
TEST_F(ScanLoopTest, ScanThreadReadsItsOwnCopyOfTheKinds)
{
    ModulePlan plan;
    plan.privacy = true;
    FakeClock clock;
    auto engine = MakeEngine(plan, &clock);
    platform::Event inside(true, false), release(true, false);
    built.privacy->during = [&] {
        inside.Set();
        release.Wait(20000);
    };
    std::vector<DWORD> kinds = {4, 4, 0};
    engine->StartScan(kinds.data());
    ASSERT_EQ(inside.Wait(20000), WAIT_OBJECT_0);
    std::fill(kinds.begin(), kinds.end(), DWORD(0xDDDDDDDD));
    kinds.clear();
    kinds.shrink_to_fit();
    CMaintScanManager* manager = engine->GetScanManager();
    EXPECT_FALSE(manager->WaitIdle(10));
    release.Set();
    EXPECT_TRUE(manager->WaitIdle(20000));
    EXPECT_EQ(recorder->Events(),
              Stages({"started", "stage:2", "stage:6", "stage:2", "stage:6", "finished:0"}));
    EXPECT_EQ(built.privacy->scans.load(), 2);
}

// The engine says which kinds it has a module for.
TEST_F(ScanLoopTest, EngineTellsWhichKindsItServes)
{
    FakeClock clock;
    ModulePlan plan;
    plan.privacy = plan.drivers = true;
    auto engine = MakeEngine(plan, &clock);
    EXPECT_FALSE(engine->ServesKind(kScanKindRegistry));
    EXPECT_FALSE(engine->ServesKind(kScanKindMalware));
    EXPECT_TRUE(engine->ServesKind(kScanKindDrivers));
    EXPECT_TRUE(engine->ServesKind(kScanKindPrivacy));
    EXPECT_FALSE(engine->ServesKind(ScanKind(9)));
}

TEST_F(ScanLoopTest, SecondScanWhileOneRunsSendsNothing)
{
    ModulePlan plan;
    plan.privacy = true;
    FakeClock clock;
    auto engine = MakeEngine(plan, &clock);
    platform::Event inside(true, false), release(true, false);
    built.privacy->during = [&] {
        inside.Set();
        release.Wait(20000);
    };
    static const DWORD kinds[] = {4, 0};
    engine->StartScan(kinds);
    ASSERT_EQ(inside.Wait(20000), WAIT_OBJECT_0);
    CMaintScanManager* manager = engine->GetScanManager();
    EXPECT_TRUE(manager->IsRunning());

    auto eventsBefore = recorder->Events();
    manager->RunScan(kinds);  // refused at once, on this thread
    engine->StartScan(kinds); // refused too, but the snapshot is cleared
    EXPECT_EQ(recorder->Events(), eventsBefore);
    EXPECT_EQ(manager->GetProgress(), nullptr);

    release.Set();
    ASSERT_TRUE(recorder->WaitEnd());
    EXPECT_EQ(recorder->Events(), Stages({"started", "stage:2", "stage:6", "finished:0"}));
    EXPECT_EQ(built.privacy->scans.load(), 1);
}

TEST_F(ScanLoopTest, DeletingTheFacadeDuringAScanStopsItFirst)
{
    ModulePlan plan;
    plan.drivers = plan.driversWait = true;
    FakeClock clock;
    auto engine = MakeEngine(plan, &clock);
    static const DWORD kinds[] = {3, 4, 0};
    engine->StartScan(kinds);
    ASSERT_EQ(built.drivers->running.Wait(20000), WAIT_OBJECT_0);
    engine.reset(); // waits for the loop, which ends through the back end's cancel
    EXPECT_EQ(recorder->Events(), Stages({"started", "stage:1", "stage:5", "cancelled"}));
    EXPECT_EQ(g_liveResults.load(), 0);
    EXPECT_EQ(g_liveProgress.load(), 0);
}

} // namespace
