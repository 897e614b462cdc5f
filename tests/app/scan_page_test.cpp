// scan_page_test.cpp - the scan page and the cleaning page in the main window,
// offscreen. Two kinds of engine drive them:
//
// - a scripted engine whose scan and clean report from threads of the test,
//   for the page's own rules (counting, hand-over order, the questions after
//   a clean, cancel and close);
// - the real maintenance engine on a temporary prefix with planted registry
//   problems, with a clock that costs no real time and holds each stage's
//   minimum time until the test lets it pass: from the start button to the
//   end of the clean, and a cancelled scan.
#include "../drivers/driver_service.h"
#include "../registry/categories/CategoryTestSupport.h"
#include "../registry/fixes/FixTestSupport.h"
#include "FakeMaintEngine.h"
#include "GateClock.h"
#include "app/AppMessages.h"
#include "app/AppSettings.h"
#include "app/HiveReadNotes.h"
#include "app/HomePage.h"
#include "app/MainFrame.h"
#include "app/RegistryProfile.h"
#include "app/pages/CleanPage.h"
#include "app/pages/ScanPage.h"
#include "maintenance/MaintEngine.h"
#include "maintenance/ScanResultObjects.h"
#include "platform/fs.h"
#include "platform/http.h"
#include "platform/library.h"
#include "platform/ui/services.h"
#include "tests/support/HostPaths.h"
#include "tests/support/UiDoubles.h"
#include "ui/RLIGroup.h"
#include "ui/RLIRoot.h"
#include "ui/ThemeColors.h"
#include "ui/UiContext.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>

#include <algorithm>

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

namespace {

namespace fs = std::filesystem;
namespace reg = platform::reg;
using namespace app;
using platform::ui::IDNO;
using platform::ui::IDYES;

// ------------------------------------------------------------------ helpers

template <class Pred> bool PumpUntil(Pred done, int limitMs = 60000)
{
    // Measures wall time from the first call, so limitMs bounds the whole wait. The helper returns
    // false rather than failing, which lets each caller decide with ASSERT_TRUE whether a timeout
    // ends the test.
    QElapsedTimer clock;
    clock.start();
    // The predicate is checked before any events are handled. A condition that already holds
    // returns true at once with nothing pumped.
    while (!done()) {
        if (clock.elapsed() > limitMs)
            return false;
        // Each round handles events for up to 10 ms and then sleeps 1 ms, so engine threads that
        // post to the window get time to run between rounds.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

// Runs three short rounds and no waiting. Events that a handler queues while another event is
// handled are served in a later round. Timers due later are not waited for, which is why tests
// fire the page's timers by hand.
void Pump()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Runs `work` on a thread of its own, as the engine's receivers are called.
template <class F> void OnEngineThread(F work)
{
    // Starting and then joining a thread means every receiver call in `work` has finished when
    // this returns. All of those calls came from a thread other than the window's, so whatever
    // they queued for the window waits until the next Pump.
    std::thread(work).join();
}

fs::path Artifacts()
{
    // The folder comes from a build-time definition. Screenshots from Save land there.
    const fs::path dir = TAVLO_ARTIFACTS_DIR;
    // create_directories does nothing when the folder already exists, so every Save may call this.
    fs::create_directories(dir);
    return dir;
}

void Save(QWidget& w, const char* name)
{
    // Pumping first lets pending layout and paint requests apply, so the grab shows the state the
    // test just produced.
    Pump();
    const QImage shot = w.grab().toImage();
    // A failed ASSERT in this void helper returns from Save only, not from the calling test,
    // though the failure is still recorded against the test.
    ASSERT_TRUE(shot.save(QString::fromStdString((Artifacts() / name).string())));
}

// A clean snapshot of the test's own.
class FakeCleanProgress : public ICleanProgress {
public:
    // The count starts at 1, so whoever news a snapshot holds one reference and hands it over, for
    // example to ScriptCleans::progress or to UpdateProgress followed by Release.
    FakeCleanProgress(double percent, std::wstring text) : percent_(percent), text_(std::move(text)) {}
    LONG AddRef() override { return ++refs_; }
    LONG Release() override
    {
        // The decremented value is read once from the atomic operation, so only the caller that
        // brings the count to zero deletes the object.
        const LONG left = --refs_;
        if (left == 0)
            delete this;
        return left;
    }
    // Every snapshot reports kind 0, and the percent and text given at construction never change.
    DWORD GetKind() override { return 0; }
    double GetPercent() override { return percent_; }
    std::wstring GetText() override { return text_; }

private:
    std::atomic<LONG> refs_{1};
    double percent_;
    std::wstring text_;
};

// A driver result of the test's own (the engine has none yet).
class FakeDriverResult : public IScanResult, public IScanResultDriver {
public:
    // Starts with one reference, owned by whoever made it (Made::Keep in these tests), and
    // unchecked, since checked_ starts at 0.
    FakeDriverResult(std::wstring name, DWORD status) : name_(std::move(name)), status_(status) {}
    LONG AddRef() override { return ++refs_; }
    LONG Release() override
    {
        const LONG left = --refs_;
        if (left == 0)
            delete this;
        return left;
    }
    DWORD GetType() override { return 3; }
    // Cleaning does nothing, returns 0 and never calls the progress receiver. The tests set clean
    // states by hand instead.
    DWORD Clean(ICleanProgressReciever*) override { return 0; }
    DWORD IsChecked() override { return checked_; }
    void SetChecked(DWORD flag) override { checked_ = flag; }
    DWORD GetCleanState() override { return 0; }
    void SetCleanState(DWORD) override {}
    // The ignore state is a constant 1, and Ignore itself returns 0 without changing anything.
    DWORD GetIgnoreState() override { return 1; }
    std::wstring GetName() override { return name_; }
    // Has no driver item behind it, so any code reached here must cope with a null CDrvItem.
    CDrvItem* GetItem() override { return nullptr; }
    std::wstring GetCategoryText() override { return L"Display adapters"; }
    DWORD GetStatus() override { return status_; }
    DWORD Ignore() override { return 0; }

private:
    std::atomic<LONG> refs_{1};
    std::wstring name_;
    DWORD status_;
    // Kept atomic because SetChecked and IsChecked can be called from different threads.
    std::atomic<DWORD> checked_{0};
};

// ------------------------------------------------------------ scripted engine

class ScriptScans : public IMaintScanManager {
public:
    // Receivers are appended with no check for duplicates. One registered twice would get every
    // report twice.
    void AddResultReciever(IScanResultReciever* r) override { results.push_back(r); }
    void AddEventReciever(IScanEventReciever* r) override { events.push_back(r); }
    // Takes its own reference under the lock before returning. The caller owns that reference and
    // must Release it, and gets null when no snapshot is set.
    IScanProgress* GetProgress() override
    {
        std::lock_guard lock(mutex);
        if (progress != nullptr)
            progress->AddRef();
        return progress;
    }
    bool IsRunning() override { return running.load(); }
    // Only counts the request and clears running. No cancel report follows, so each test decides
    // whether and when Cancelled reaches the page.
    void StopScan() override
    {
        ++stops;
        running = false;
    }
    IMaintIgnoreManager* GetIgnoreManager() override { return nullptr; }
    IScanSettings* GetScanSettings() override { return nullptr; }
    bool ServesKind(DWORD) override { return true; }
    // Returns whatever the test stored in backupFolder; the empty default stays empty until a test
    // sets a path.
    std::wstring GetBackupFolder() override { return backupFolder; }
    std::wstring backupFolder;
    // Reports how many results the engine left out; set by a test before the scan ends, 0 by
    // default.
    DWORD GetRepeatsLeftOut() override { return repeatsLeftOut.load(); }
    std::atomic<DWORD> repeatsLeftOut{0};

    // Takes over the caller's reference to p and releases the one held before. Tests can therefore
    // pass a freshly newed snapshot, whose single reference ends up released here or in the
    // destructor.
    void SetProgress(IScanProgress* p)
    {
        std::lock_guard lock(mutex);
        if (progress != nullptr)
            progress->Release();
        progress = p;
    }
    // Releases the last snapshot still held.
    ~ScriptScans() { SetProgress(nullptr); }

    // Engine-thread reports.
    void Result(IScanResult* r)
    {
        for (IScanResultReciever* receiver : results)
            receiver->OnScanResult(r);
    }
    void Stage(DWORD stage)
    {
        for (IScanEventReciever* receiver : events)
            receiver->OnScanStage(stage);
    }
    // running is cleared before any receiver runs, so a receiver that asks IsRunning during the
    // report already sees the scan as over.
    void Finished(DWORD code)
    {
        running = false;
        for (IScanEventReciever* receiver : events)
            receiver->OnScanFinished(code);
    }
    void Cancelled()
    {
        // As with Finished, the running flag drops first and then each event receiver hears of the
        // cancel.
        running = false;
        for (IScanEventReciever* receiver : events)
            receiver->OnScanCancelled();
    }

    // Registration happens through AddResultReciever and AddEventReciever; each report loops over
    // these vectors in order.
    std::vector<IScanResultReciever*> results;
    std::vector<IScanEventReciever*> events;
    std::atomic<bool> running{false};
    // Counts StopScan calls, so a test can check that a single click asked for exactly one stop.
    std::atomic<int> stops{0};
    std::mutex mutex;
    // Guarded by mutex, because the window's timer reads the snapshot while a test may swap it.
    IScanProgress* progress = nullptr;
};

class ScriptCleans : public IMaintCleanManager {
public:
    // Releases the reference Clean took on each result and the one held on the progress snapshot.
    ~ScriptCleans()
    {
        for (IScanResult* r : cleaned)
            r->Release();
        if (progress != nullptr)
            progress->Release();
    }
    // Takes a reference to each chosen result, so the list outlives the page's own references. It
    // records the restore-point flag (0 when flag is null), counts the call and marks the clean as
    // running. No finish is reported: tests call CleanFinished or CleanCancelled on ScriptEngine.
    void Clean(const std::vector<IScanResult*>& results, DWORD* flag) override
    {
        for (IScanResult* r : results) {
            r->AddRef();
            cleaned.push_back(r);
        }
        // A null flag is recorded as 0, the same as an explicit 0, so tests cannot tell the two
        // apart.
        restorePointFlag = flag != nullptr ? *flag : 0;
        ++calls;
        running = true;
    }
    // Adds a reference for the caller, as ScriptScans::GetProgress does. There is no lock here:
    // tests assign progress on the window thread only.
    ICleanProgress* GetProgress() override
    {
        if (progress != nullptr)
            progress->AddRef();
        return progress;
    }
    bool IsRunning() override { return running.load(); }
    void StopClean() override
    {
        ++stops;
        running = false;
    }
    bool IsRebootRequired() override { return reboot; }

    // Holds the results in the order the page passed them; AutoClean compares this order directly.
    std::vector<IScanResult*> cleaned;
    DWORD restorePointFlag = 0;
    int calls = 0;
    std::atomic<bool> running{false};
    std::atomic<int> stops{0};
    bool reboot = false;
    // Owns one reference. Tests assign a freshly newed snapshot directly, and the destructor
    // releases it.
    ICleanProgress* progress = nullptr;
};

class ScriptEngine : public fake::EngineBase {
public:
    IMaintScanManager* GetScanManager() override { return &scans; }
    IMaintCleanManager* GetCleanManager() override { return &cleans; }
    // Copies the zero-terminated list of kinds into started, so the list must end with a 0 entry.
    // Then the scan manager is marked running, without any report to the page.
    void StartScan(const DWORD* kinds) override
    {
        started.clear();
        for (const DWORD* k = kinds; *k != 0; ++k)
            started.push_back(*k);
        scans.running = true;
    }
    // Receivers are kept in registration order; CleanFinished and CleanCancelled call them in that
    // order.
    void AddCleanEventReciever(ICleanEventReciever* r) override { cleanReceivers.push_back(r); }

    // Engine-thread reports of the clean.
    void CleanFinished(DWORD code)
    {
        // Clears running before calling the receivers, so they see the clean as over while
        // handling its end.
        cleans.running = false;
        for (ICleanEventReciever* r : cleanReceivers)
            r->OnCleanFinished(code);
    }
    void CleanCancelled()
    {
        cleans.running = false;
        for (ICleanEventReciever* r : cleanReceivers)
            r->OnCleanCancelled();
    }

    // Both managers are members, so the pointers GetScanManager and GetCleanManager return live
    // exactly as long as the engine object.
    ScriptScans scans;
    ScriptCleans cleans;
    std::vector<ICleanEventReciever*> cleanReceivers;
    // Holds the kinds passed to the last StartScan; each call clears it first.
    std::vector<DWORD> started;
};

using enginetest::GateClock;

// ------------------------------------------------------------------ fixture

class ScanPageTest : public ::testing::Test {
protected:
    // Order matters: settings are reset, then read from the program folder, and only then is the
    // theme loaded. The profile is installed before the string table and the message box and
    // reboot services are swapped in. The old services are kept for TearDown.
    void SetUp() override
    {
        platform::lib::SetProgramFolder(TAVLO_PROGRAM_DIR);
        ui::SetSkinFolder(fs::path(TAVLO_PROGRAM_DIR).wstring());
        ResetAppSettings();
        ReadAppSettings(fs::path(TAVLO_PROGRAM_DIR).wstring());
        ui::Theme().Load(fs::path(TAVLO_PROGRAM_DIR).wstring());
        // The profile's two names come from the app's company name and a string resource. The
        // profile object is owned here and installed globally through a raw pointer.
        profile = std::make_unique<RegistryProfile>(GetCompanyName(), LoadStringResource(57344));
        ui::SetProfile(profile.get());
        // The modal e-mail form of the window's start stays out of the way.
        ui::Profile().WriteInt(L"", L"PromptForEmail", 0);
        // Strings the UI layer asks for by id come from the app's own table for the whole test.
        ui::SetStringTable([](UINT id) { return LoadAppString(id); });
        // Every message box the window shows during the test goes to the scripted service; the
        // previous service is restored in TearDown.
        oldBoxes = platform::ui::SetMessageBoxService(&boxes);
        oldReboot = platform::ui::SetRebootService(&reboot);
    }

    // The frame goes first, and a pump follows so its deferred deletions run while the profile and
    // services it may use are still installed. After that the services are restored and the global
    // profile pointer is cleared before the profile object is freed.
    void TearDown() override
    {
        frame.reset();
        Pump();
        platform::ui::SetMessageBoxService(oldBoxes);
        platform::ui::SetRebootService(oldReboot);
        ui::SetStringTable({});
        ui::SetProfile(nullptr);
        profile.reset();
        ResetAppSettings();
    }

    // Builds the window around the given engine factory. EXPECT rather than ASSERT lets the test
    // go on after a failed Create. The fixed size keeps screenshots comparable.
    CMainFrame& Open(CMainFrame::EngineFactory factory)
    {
        frame = std::make_unique<CMainFrame>(std::move(factory));
        EXPECT_TRUE(frame->Create());
        frame->resize(900, 680);
        frame->show();
        Pump();
        return *frame;
    }

    // The factory records a raw pointer to the engine in script while the frame takes ownership.
    // script is therefore valid only while this frame lives; after frame.reset() it dangles until
    // the next OpenScripted.
    CMainFrame& OpenScripted()
    {
        return Open([this](const EngineConfig&) {
            auto e = std::make_unique<ScriptEngine>();
            script = e.get();
            return std::unique_ptr<IMaintEngine>(std::move(e));
        });
    }

    // Valid only after Open, since it reads through frame.
    CScanPage& Page() { return frame->ScanPage(); }
    // The fallback of -7 shows a value that was never written as -7. A test can then tell a
    // missing counter from one written as 0.
    int Profile(const wchar_t* name) { return static_cast<int>(ui::Profile().GetInt(L"", name, -7)); }

    // Constructed for every test of the fixture. ScanRoadTest plants its registry keys there and
    // points the engine's folders into it.
    cattest::CategoryPrefix prefix;
    std::unique_ptr<RegistryProfile> profile;
    platform::ui::ScriptedMessageBoxes boxes;
    platform::ui::RecordingReboot reboot;
    platform::ui::MessageBoxService* oldBoxes = nullptr;
    platform::ui::RebootService* oldReboot = nullptr;
    // Owns the window. Tests that loop over cases reset it at the end of each case to start the
    // next one from a fresh window.
    std::unique_ptr<CMainFrame> frame;
    ScriptEngine* script = nullptr;
};

// Results the scripted engine reports; the test keeps one reference on each.
struct Made {
    std::vector<IScanResult*> all;
    ~Made()
    {
        for (IScanResult* r : all)
            r->Release();
    }
    // Records the result and hands back the same pointer, so each maker below is a single
    // expression.
    IScanResult* Keep(IScanResult* r)
    {
        all.push_back(r);
        return r;
    }
    // Each CScanResultRegistry is built on a raw pointer into this vector's objects, so the
    // problems are owned here rather than by the results.
    std::vector<std::unique_ptr<CRegistryProblem>> problems;
    // The int type is cast to REGPROBLEM_TYPE unchanged. Key, name and value are passed through as
    // given.
    IScanResult* Registry(const std::wstring& key, const std::wstring& name, const std::wstring& value,
                          int type)
    {
        problems.push_back(
            std::make_unique<CRegistryProblem>(key, name, value, static_cast<REGPROBLEM_TYPE>(type), TRUE));
        return Keep(new CScanResultRegistry(problems.back().get(), nullptr));
    }
    // The record is moved into the result, so each call builds a new record with the given path,
    // recommendation, source kind and, optionally, name.
    IScanResult* Malware(const std::wstring& path, DWORD recommendation, DWORD kind,
                         const std::wstring& name = {})
    {
        auto record = std::make_unique<FileInfoRecord>();
        record->path = path;
        record->recommendation = recommendation;
        record->sourceKind = kind;
        record->malwareName = name;
        return Keep(new CScanResultMalware(std::move(record), nullptr));
    }
    // Only the entity name varies. Category, application and location are the same for every
    // privacy result made here.
    IScanResult* Privacy(const std::wstring& entity)
    {
        PrivacyItemRecord record;
        record.categoryName = L"Windows Cache & History";
        record.applicationName = L"Windows";
        record.entityName = entity;
        record.location = L"C:\\windows\\temp";
        return Keep(new CScanResultPrivacy(record, nullptr));
    }
    // Wraps FakeDriverResult. In WhatEachResultCounts, status 8 is the case named outdated and
    // status 4 the case named up to date.
    IScanResult* Driver(const std::wstring& name, DWORD status)
    {
        return Keep(new FakeDriverResult(name, status));
    }
};

// ============================================================ scripted engine

TEST_F(ScanPageTest, ReceiverCallsReachTheWindowThreadWholeAndInOrder)
{
    // A single scan whose every report is made on another thread, checking that the window sees
    // each result, and sees them before the scan's end.
    CMainFrame& f = OpenScripted();
    // Starting puts the page in its scanning state at once: the progress timer runs and Fix All
    // stays disabled until the scan ends.
    ASSERT_TRUE(f.StartScan());
    CScanPage& page = Page();
    EXPECT_TRUE(page.IsScanning());
    EXPECT_TRUE(page.Timers().IsActive(CScanPage::kScanProgressTimer));
    EXPECT_FALSE(page.FixAllButton().isEnabled());
    // The tray's 100 ms timer below must still be there when draining the
    // results has taken longer on a busy machine.
    platform::ui::TimersHeldForTests held;

    Made made;
    // 60 results are enough to show both the order of the output lines and that the step count
    // includes every result.
    const int n = 60;
    // All stage reports, the 60 results and the finish are made and the thread joined before any
    // event is pumped. The window must therefore sort out the order from its queue alone.
    OnEngineThread([&] {
        script->scans.Stage(0);
        for (int i = 0; i < n; ++i)
            script->scans.Result(
                made.Registry(L"HKEY_CURRENT_USER\\Software\\Run" + std::to_wstring(i), L"item", L"", 6));
        script->scans.Stage(4);
        script->scans.Finished(0);
    });
    // Nothing of the window was touched on the engine's thread.
    EXPECT_TRUE(page.Output().Lines().empty());
    // The result list is also untouched, and the page still believes it is scanning, because the
    // finish report has not been handled yet.
    EXPECT_EQ(page.RegistryResultsPage()->List().GetItemCount(), 0);
    EXPECT_TRUE(page.IsScanning());

    // One pump is enough to hand over every queued report.
    Pump();
    // Each output line is the key followed by a space and the value name, in the order the results
    // were reported.
    ASSERT_EQ(page.Output().Lines().size(), std::size_t(n));
    for (int i = 0; i < n; ++i)
        EXPECT_EQ(page.Output().Lines()[i].text,
                  L"HKEY_CURRENT_USER\\Software\\Run" + std::to_wstring(i) + L" item");
    EXPECT_EQ(page.RegistryResultsPage()->List().GetItemCount(), n);
    EXPECT_TRUE(page.Steps().Steps()[0].state);
    // Step 0's count equals n even though the stage end and the results were queued back to back.
    // The page counted every earlier result before it handled the stage report.
    EXPECT_EQ(page.Steps().Steps()[0].count, n) << "the stage end saw every result before it";
    // The scan ended after its results.
    EXPECT_FALSE(page.IsScanning());
    EXPECT_TRUE(page.SummaryPage().isVisible());
    EXPECT_TRUE(page.FixAllButton().isEnabled());
    EXPECT_FALSE(page.Timers().IsActive(CScanPage::kScanProgressTimer));
    // Ending the scan stops the progress timer and starts the tray timer.
    EXPECT_TRUE(page.Timers().IsActive(CScanPage::kTrayTimer));
    // The page writes the number of problems to the profile as OUTDATED_COUNT; here all 60 results
    // count.
    EXPECT_EQ(Profile(L"OUTDATED_COUNT"), n);
    // Only that a last-scan time was stored is checked, not its value.
    long long when = 0;
    EXPECT_TRUE(ReadLastScanTime(when));
}

TEST_F(ScanPageTest, ResultsOfARunningScanArriveInBatchesWithEveryRowAndCountRight)
{
    CMainFrame& f = OpenScripted();
    ASSERT_TRUE(f.StartScan());
    CScanPage& page = Page();
    ui::CGroupList& list = page.RegistryResultsPage()->List();
    // Adds up itemCount and checkedCount across every group of the list, giving the totals the
    // page's group headers show.
    auto counts = [&list](int& items, int& checked) {
        items = checked = 0;
        for (ui::CRLIGroup* group : list.Groups()) {
            items += group->itemCount;
            checked += group->checkedCount;
        }
    };
    Made made;
    // Alternates the problem type between even and odd indexes, so the rows fall into more than
    // one category.
    auto burst = [&](int from, int to) {
        for (int i = from; i < to; ++i)
            script->scans.Result(made.Registry(L"HKEY_LOCAL_MACHINE\\Software\\Gone" + std::to_wstring(i),
                                               L"v", L"", i % 2 == 0 ? 4 : 6));
    };
    // A running scan's results show without waiting for its end.
    OnEngineThread([&] { burst(0, 1000); });
    ASSERT_TRUE(PumpUntil([&] { return list.GetItemCount() == 1000; }, 10000));
    int items = 0, checked = 0;
    counts(items, checked);
    EXPECT_EQ(items, 1000);
    EXPECT_EQ(checked, 1000) << "every registry row starts checked";
    // The page's counter agrees with the list while the scan is still running.
    EXPECT_EQ(page.RegistryCount(), 1000);
    EXPECT_EQ(page.Output().Lines().size(), 1000u);
    EXPECT_TRUE(page.IsScanning());

    // Results right before the end are all there when the end is handled.
    OnEngineThread([&] {
        burst(1000, 1500);
        script->scans.Stage(4);
        script->scans.Finished(0);
    });
    // Waiting for the scan's end is enough: the assertions below expect all 1500 rows and counts
    // to be in place by then.
    ASSERT_TRUE(PumpUntil([&] { return !page.IsScanning(); }, 10000));
    counts(items, checked);
    EXPECT_EQ(items, 1500);
    EXPECT_EQ(checked, 1500);
    EXPECT_EQ(list.GetItemCount(), 1500);
    EXPECT_EQ(page.Steps().Steps()[0].count, 1500);
    // Both the found and the checked count are unsigned, hence the 1500u comparisons.
    EXPECT_EQ(page.GetResultCounts().registry, 1500u);
    EXPECT_EQ(page.GetCheckedCounts().registry, 1500u);
    EXPECT_EQ(page.Output().Lines().size(), 1500u);
}

TEST_F(ScanPageTest, WhatEachResultCounts)
{
    // For each kind of result, the expected total and per-kind counts, and whether the result
    // writes one line to the output list.
    struct Case {
        const char* name;
        std::function<IScanResult*(Made&)> make;
        int total, registry, drivers, processes, privacy, malware;
        bool line;
    };
    // For example, the malware case counts 1 in total but appears in two columns, processes and
    // malware. The up-to-date driver and the non-malware browser helper object count 0 everywhere.
    const Case cases[] = {
        {"a registry problem", [](Made& m) { return m.Registry(L"HKEY_LOCAL_MACHINE\\K", L"V", L"", 4); }, 1,
         1, 0, 0, 0, 0, true},
        {"an outdated driver", [](Made& m) { return m.Driver(L"Display", 8); }, 1, 0, 1, 0, 0, 0, true},
        {"an up-to-date driver is listed, not counted", [](Made& m) { return m.Driver(L"Display", 4); }, 0, 0,
         0, 0, 0, 0, false},
        {"malware counts as malware and as a process",
         [](Made& m) { return m.Malware(L"C:\\bad\\evil.exe", 4, 3, L"Evil"); }, 1, 0, 0, 1, 0, 1, true},
        {"a browser helper object that is not malware is listed, not counted",
         [](Made& m) { return m.Malware(L"C:\\ok\\bho.dll", 2, 2); }, 0, 0, 0, 0, 0, 0, true},
        {"a startup entry", [](Made& m) { return m.Malware(L"C:\\ok\\tray.exe", 2, 1); }, 1, 0, 0, 1, 0, 0,
         true},
        {"a privacy trace", [](Made& m) { return m.Privacy(L"Temporary Files"); }, 1, 0, 0, 0, 1, 0, true},
    };
    CMainFrame& f = OpenScripted();
    // One window serves every case. Each case starts a new scan on it and reads the counts that
    // scan leaves.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Made made;
        // Clears the busy state the previous case's results left, because StartScan refuses while
        // the window is busy.
        f.SetBusy(false);
        ASSERT_TRUE(f.StartScan());
        OnEngineThread([&] {
            script->scans.Result(c.make(made));
            // Each case reports its one result, then a stage report and the finish, all on the
            // engine thread.
            script->scans.Stage(7);
            script->scans.Finished(0);
        });
        Pump();
        CScanPage& page = Page();
        EXPECT_EQ(page.TotalCount(), c.total);
        EXPECT_EQ(page.RegistryCount(), c.registry);
        EXPECT_EQ(page.DriverCount(), c.drivers);
        EXPECT_EQ(page.ProcessCount(), c.processes);
        EXPECT_EQ(page.PrivacyCount(), c.privacy);
        EXPECT_EQ(page.MalwareCount(), c.malware);
        EXPECT_EQ(page.Output().Lines().size(), c.line ? 1u : 0u);
        // Both profile counters follow the case: OUTDATED_COUNT takes the total and MALWARE_COUNT
        // the malware count.
        EXPECT_EQ(Profile(L"OUTDATED_COUNT"), c.total);
        EXPECT_EQ(Profile(L"MALWARE_COUNT"), c.malware);
        // The Detected Items box shows the total as plain decimal digits.
        EXPECT_EQ(page.DetectedText(), std::to_wstring(c.total));
        // Every result is listed, counted or not.
        EXPECT_EQ(page.RegistryResultsPage()->List().GetItemCount() +
                      page.ProcessResultsPage()->List().GetItemCount() +
                      page.PrivacyResultsPage()->List().GetItemCount() +
                      page.DriverResultsPage()->List().GetItemCount(),
                  1);
    }
}

// The summary table, the step strip and the "Detected Items" box tell the
// same story after what the user or the engine did to the results.
TEST_F(ScanPageTest, CountersAgreeAcrossTheSummaryTheStripAndTheBox)
{
    // What happens to the three registry results after the scan: nothing, an Ignore, an untick, or
    // a scan cancelled before the registry stage ends.
    enum Act { kNothing, kIgnoreOne, kUntickOne, kCancelDuringRegistry };
    struct Case {
        const char* name;
        Act act;
        int detected, selected; // the registry row of the summary
        bool privacyScanned;    // the privacy row and step
        int box;                // "Detected Items"
    };
    // Ignoring lowers detected, selected and the box alike, 3 to 2. Unticking lowers only
    // selected. The cancelled case keeps all three found but leaves privacy unscanned.
    const Case cases[] = {
        {"a whole scan", kNothing, 3, 3, true, 3},
        {"one ignored: it leaves every count", kIgnoreOne, 2, 2, true, 2},
        {"one unticked: still detected, no longer selected", kUntickOne, 3, 2, true, 3},
        {"cancelled during the registry: what was found, the rest not scanned", kCancelDuringRegistry, 3, 3,
         false, 3},
    };
    // Each case opens its own window and resets it at the end, so the cases share no state.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMainFrame& f = OpenScripted();
        ASSERT_TRUE(f.StartScan());
        CScanPage& page = Page();
        Made made;
        std::vector<IScanResult*> found;
        for (int i = 0; i < 3; ++i)
            found.push_back(made.Registry(L"HKEY_LOCAL_MACHINE\\K" + std::to_wstring(i), L"V", L"", 4));
        // Two more the engine left out as fixed before: said in a whole scan.
        script->scans.repeatsLeftOut = c.act == kNothing ? 2 : 0;
        OnEngineThread([&] {
            script->scans.Stage(kStageRegistryStart);
            for (IScanResult* r : found)
                script->scans.Result(r);
            // The cancel comes after the three results and before the registry end, and the thread
            // returns right away. No later stage and no finish reach the page.
            if (c.act == kCancelDuringRegistry) {
                script->scans.Cancelled();
                return;
            }
            script->scans.Stage(kStageRegistryEnd);
            for (DWORD stage : {kStageMalwareStart, kStageMalwareEnd, kStageDriversStart, kStageDriversEnd,
                                kStagePrivacyStart, kStagePrivacyEnd})
                script->scans.Stage(stage);
            script->scans.Finished(0);
        });
        Pump();
        ASSERT_TRUE(page.SummaryPage().isVisible());
        // Ignoring found[1] goes through the results list after the scan, as the user would from
        // the registry results page.
        if (c.act == kIgnoreOne)
            page.RegistryResultsPage()->ResultsList().IgnoreResult(found[1]);
        if (c.act == kUntickOne)
            page.RegistryResultsPage()->ResultsList().Items()[0]->checkState = 0;
        page.ShowRegistryResults();
        page.ShowSummary();
        Pump();

        // The summary rows are looked up by result kind, and both must exist whatever the scan
        // reached.
        CResultsList& summary = page.SummaryPage().Panel();
        const CResultItem* registry = summary.RowOfKind(kResultRegistry);
        const CResultItem* privacy = summary.RowOfKind(kResultPrivacy);
        ASSERT_NE(registry, nullptr);
        ASSERT_NE(privacy, nullptr);
        EXPECT_TRUE(registry->scanned);
        EXPECT_EQ(registry->detected, static_cast<DWORD>(c.detected));
        EXPECT_EQ(registry->selected, static_cast<DWORD>(c.selected));
        EXPECT_EQ(privacy->scanned, c.privacyScanned);
        // A kind the stopped scan never reached is grey and says why, never
        // green as if clean.
        EXPECT_EQ(privacy->Subtitle(), c.privacyScanned ? L"Remove Sensitive Files" : kStoppedBeforeText);
        // The unscanned privacy row must show its grey image; a scanned one must not.
        EXPECT_EQ(privacy->Image() == privacy->greyImage.get(), !c.privacyScanned);
        EXPECT_EQ(page.DetectedText(), std::to_wstring(c.box));
        const auto& notes = page.SummaryPage().Panel().Notes();
        // The left-out note for 2 results appears exactly once in a whole scan and not at all
        // otherwise.
        EXPECT_EQ(std::count(notes.begin(), notes.end(), app::RepeatsLeftOutNote(2)),
                  c.act == kNothing ? 1 : 0);
        if (c.act == kNothing)
            Save(f, "summary-repeats-left-out.png");
        // The strip: the registry step shows what the scan found; a kind the
        // scan never reached says "Not Scanned", as the summary does.
        for (const auto& step : page.Steps().Steps()) {
            if (step.id == static_cast<int>(kScanKindRegistry)) {
                EXPECT_TRUE(step.state);
                EXPECT_EQ(step.count, 3);
            }
            if (step.id == static_cast<int>(kScanKindPrivacy)) {
                EXPECT_EQ(step.state, c.privacyScanned);
            }
        }
        frame.reset();
    }
}

// A malware program found as a startup entry is one finding, a program
// listed for review none: the summary rows add up to the box, the process
// row says what its list holds, and the tray's counts and the health follow
// an Ignore and an untick.
TEST_F(ScanPageTest, OneFindingIsCountedOnceInEveryCount)
{
    // After the scan: nothing, an Ignore on the second registry problem, or an untick of the
    // startup entry.
    enum Act { kNothing, kIgnoreRegistry, kUntickStartup };
    struct Case {
        const char* name;
        Act act;
        int box, registry, malware, startup, startupSelected, processes;
    };
    // The running program the user installed is listed for review, not
    // proposed for a change: it counts nowhere.
    const Case cases[] = {
        {"as found", kNothing, 4, 2, 1, 1, 1, 0},
        {"one registry problem ignored", kIgnoreRegistry, 3, 1, 1, 1, 1, 0},
        {"the startup entry unticked", kUntickStartup, 4, 2, 1, 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Made made;
        std::vector<IScanResult*> registry = {made.Registry(L"HKEY_LOCAL_MACHINE\\K0", L"V", L"", 4),
                                              made.Registry(L"HKEY_LOCAL_MACHINE\\K1", L"V", L"", 4)};
        // A malware file found among the startup entries. It must count once, in the malware row,
        // not again as a startup entry.
        IScanResult* malwareAtStartup = made.Malware(L"C:\\windows\\svcupdate.exe", 4, 1, L"Trojan");
        IScanResult* startup = made.Malware(L"C:\\Apps\\tray.exe", 2, 1);
        IScanResult* process = made.Malware(L"C:\\Apps\\editor.exe", 2, 3);
        // Each case opens its own window and resets it at the end.
        CMainFrame& f = OpenScripted();
        ASSERT_TRUE(f.StartScan());
        CScanPage& page = Page();
        OnEngineThread([&] {
            // The finish comes straight after the five results, with no stage reports.
            for (IScanResult* r : {registry[0], registry[1], malwareAtStartup, startup, process})
                script->scans.Result(r);
            script->scans.Finished(0);
        });
        Pump();
        ASSERT_TRUE(page.SummaryPage().isVisible());
        // The tabs stay locked on the results, and the tip says what frees them.
        EXPECT_FALSE(f.NavigationEnabled());
        EXPECT_NE(f.DisabledTabsTip().find(L"Fix All"), std::wstring::npos);
        EXPECT_EQ(page.CancelButton().Caption(), L"Close Results");
        if (c.act == kIgnoreRegistry)
            page.RegistryResultsPage()->ResultsList().IgnoreResult(registry[1]);
        // Rows keep their result's pointer in data, which is how the startup entry's row is found.
        if (c.act == kUntickStartup)
            for (ui::CRLItem* item : page.ProcessResultsPage()->ResultsList().Items())
                if (item->data == reinterpret_cast<UINT_PTR>(startup))
                    item->checkState = 0;
        // Back from a results page, as the Overall Results button goes.
        page.ShowProcessResults();
        page.ShowSummary();
        Pump();

        CResultsList& summary = page.SummaryPage().Panel();
        int rows = 0;
        // Sums detected over all six kinds, so any result counted in two rows would show up as a
        // difference from the box.
        for (DWORD kind : {kResultRegistry, kResultPrivacy, kResultMalware, kResultStartup, kResultProcesses,
                           kResultDrivers})
            rows += int(summary.RowOfKind(kind)->detected);
        EXPECT_EQ(rows, c.box) << "the rows add up to the box";
        EXPECT_EQ(page.DetectedText(), std::to_wstring(c.box));
        EXPECT_EQ(int(summary.RowOfKind(kResultRegistry)->detected), c.registry);
        EXPECT_EQ(int(summary.RowOfKind(kResultMalware)->detected), c.malware);
        EXPECT_EQ(int(summary.RowOfKind(kResultStartup)->detected), c.startup);
        EXPECT_EQ(int(summary.RowOfKind(kResultStartup)->selected), c.startupSelected);
        EXPECT_EQ(int(summary.RowOfKind(kResultProcesses)->detected), c.processes);
        // The process row says what its list holds, while its detected count stays 0.
        EXPECT_EQ(summary.RowOfKind(kResultProcesses)->Subtitle(),
                  L"1 running program listed for review, none to end");
        // The tray reads these, and says them once its update is due.
        EXPECT_EQ(Profile(L"OUTDATED_COUNT"), c.box);
        EXPECT_EQ(Profile(L"MALWARE_COUNT"), c.malware);
        // The tray timer may already have fired during the pumps. Then the tip is already current;
        // otherwise it is fired here.
        if (page.Timers().IsActive(CScanPage::kTrayTimer))
            page.Timers().Fire(CScanPage::kTrayTimer);
        const std::wstring tip = f.TrayIcon().Record().szTip;
        // The tip counts problems without the malware, box minus malware: 3 as found, 2 with a
        // registry problem ignored.
        EXPECT_NE(tip.find(std::to_wstring(c.box - c.malware) + L" problems"), std::wstring::npos)
            << platform::text::ToUtf8(tip);
        // The health record matches the summary: ignored registry problems drop out, and malware
        // stays.
        EXPECT_EQ(int(f.HealthRating().registryProblems), c.registry);
        EXPECT_EQ(int(f.HealthRating().malware), c.malware);
        frame.reset();
    }
}

// A clean where the engine fixed one result, failed one and never reached
// the third: the account, the health record and the counts agree.
// The account names only the keeping places of what was really changed:
// registry backups for registry fixes, the quarantine for malware files,
// neither for an ended program or a removed startup entry.
TEST(CleanOutcomeTest, TheAccountNamesWhereWhatWasChangedIsKept)
{
    // The backup folder passed to the outcome; a registry case expects to see it in the text.
    const std::wstring backups = L"C:\\ProgramData\\Tavlo\\Backup\\";
    struct Case {
        const char* name;
        std::function<IScanResult*(Made&)> make;
        bool backupLine;
        bool quarantineLine;
    } cases[] = {
        {"a registry fix", [](Made& m) { return m.Registry(L"HKEY_CURRENT_USER\\K", L"V", L"", 4); }, true,
         false},
        {"a malware file", [](Made& m) { return m.Malware(L"C:\\bad\\evil.exe", 4, 3, L"Evil"); }, false,
         true},
        {"an ended program", [](Made& m) { return m.Malware(L"C:\\ok\\app.exe", 3, 3); }, false, false},
        {"a startup entry", [](Made& m) { return m.Malware(L"C:\\ok\\tray.exe", 3, 1); }, false, false},
    };
    // Each case makes one result, marks it cleaned and builds the account text straight from
    // CollectCleanOutcome, with no window.
    for (const Case& c : cases) {
        Made made;
        IScanResult* r = c.make(made);
        // The cleaned state alone is what makes the account say "Fixed: 1 item".
        r->SetCleanState(kCleanStateCleaned);
        const std::wstring text = CCleanPage::OutcomeText(CollectCleanOutcome({r}, 0, backups));
        EXPECT_NE(text.find(L"Fixed: 1 item"), std::wstring::npos) << c.name;
        // The backup folder appears only for the registry case, and the word quarantine only for
        // the malware file.
        EXPECT_EQ(text.find(backups) != std::wstring::npos, c.backupLine) << c.name;
        EXPECT_EQ(text.find(L"quarantine") != std::wstring::npos, c.quarantineLine) << c.name;
    }
}

// Where the registry walks stopped: each key named with its depth, the
// first few of many and how many others.
TEST(StoppedWalksNoteTest, NamesEachKeyThenHowManyOthers)
{
    // Depths 512, 1 and 600 exercise the plural and the singular "level".
    const StoppedWalk a{L"HKEY_LOCAL_MACHINE\\A\\...\\a\\a", 512}, b{L"HKEY_USERS\\S\\B", 1}, c{L"C", 600};
    const std::wstring an = L"HKEY_LOCAL_MACHINE\\A\\...\\a\\a (512 levels down)";
    const std::wstring bn = L"HKEY_USERS\\S\\B (1 level down)";
    const std::wstring cn = L"C (600 levels down)";
    // count is how many walks stopped in all, and first holds those named. When count is larger,
    // the rest are summed up as others.
    const struct {
        std::vector<StoppedWalk> first;
        unsigned long count;
        std::wstring keys;
    } cases[] = {
        {{a}, 1, an},
        {{a, b}, 2, an + L" and " + bn},
        {{a, b, c}, 3, an + L", " + bn + L" and " + cn},
        {{a}, 2, an + L" and 1 other key"},
        {{a, b, c}, 5, an + L", " + bn + L", " + cn + L" and 2 other keys"},
        {{}, 2, L"2 keys"},
    };
    // Every case shares the same sentence around the keys, so the cases differ only in how the
    // keys are joined.
    for (const auto& t : cases)
        EXPECT_EQ(app::StoppedWalksNote(t.first, t.count),
                  L"The scan did not look at keys more than 512 levels deep, deeper than Windows keeps them, "
                  L"below " +
                      t.keys + L". They are left as they are.");
}

TEST_F(ScanPageTest, AFailedCleanIsToldAndLeavesItsProblemsCounted)
{
    struct Case {
        const char* name;
        DWORD code;
        const wchar_t* says;
        const wchar_t* own; // the reason the module gave the result, if any
    };
    // The module's own reason. The account must repeat it word for word after the failed row's key
    // and value.
    const wchar_t kFull[] =
        L"not changed: its backup could not be written in C:\\ProgramData\\Tavlo\\Halvex\\Backup "
        L"(the disk is full)";
    // Without a reason the account uses a generic phrase, and with the machine-in-use finish code
    // it uses kMachineInUseText. A reason the module set wins over both.
    const Case cases[] = {
        {"no reason given", kCleanFinishedOk, L"could not be cleaned", nullptr},
        {"Wine holds the machine", kCleanFinishedMachineInUse, kMachineInUseText, nullptr},
        {"a write failed", kCleanFinishedOk, kFull, kFull},
    };
    // Each case opens its own window and resets it at the end.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMainFrame& f = OpenScripted();
        ASSERT_TRUE(f.StartScan());
        CScanPage& page = Page();
        Made made;
        std::vector<IScanResult*> found;
        for (int i = 0; i < 3; ++i)
            found.push_back(made.Registry(L"HKEY_LOCAL_MACHINE\\K" + std::to_wstring(i), L"V", L"", 4));
        OnEngineThread([&] {
            for (IScanResult* r : found)
                script->scans.Result(r);
            script->scans.Finished(0);
        });
        Pump();
        // Set after the scan and before Fix All; the account must name this folder.
        script->scans.backupFolder = L"C:\\ProgramData\\Tavlo\\Halvex\\Backup\\";
        page.FixAllButton().click();
        ASSERT_TRUE(page.IsCleaning());
        // The states are set on the results, as the engine would, before the finish is reported:
        // one cleaned, one failed, the third never reached.
        found[0]->SetCleanState(kCleanStateCleaned);
        // The failure text is attached before the failed state is set, and only in the case that
        // has one.
        if (c.own)
            found[1]->SetCleanFailure(c.own);
        found[1]->SetCleanState(kCleanStateFailed);
        OnEngineThread([&] { script->CleanFinished(c.code); });
        Pump();
        ASSERT_TRUE(page.CleanPage().ShowingOutcome());
        const std::wstring account = page.CleanPage().OutcomeTextBox().toPlainText().toStdWString();
        // The failed row is named by its key and value followed by a colon, then the reason.
        for (const std::wstring& part : {std::wstring(L"Fixed: 1 item"), std::wstring(L"Failed: 1 item"),
                                         std::wstring(L"HKEY_LOCAL_MACHINE\\K1\\V: "), std::wstring(c.says),
                                         std::wstring(L"Not cleaned: 1 item"),
                                         std::wstring(L"C:\\ProgramData\\Tavlo\\Halvex\\Backup\\")})
            EXPECT_NE(account.find(part), std::wstring::npos) << platform::text::ToUtf8(part) << " not in\n"
                                                              << platform::text::ToUtf8(account);
        // With a failure the header must not claim the clean is complete.
        EXPECT_NE(page.CleanPage().HeaderTitle(), L"Cleaning Complete");
        // 3 found minus 1 cleaned leaves 2 registry problems in the health record: the failed one
        // and the one never reached.
        EXPECT_EQ(f.HealthRating().registryProblems, 2u) << "what was not fixed is still a problem";
        frame.reset();
    }
}

TEST_F(ScanPageTest, ProgressSnapshotsFillTheStatusLines)
{
    // Checks the two status lines the progress timer fills from the engine's current snapshot.
    CMainFrame& f = OpenScripted();
    ASSERT_TRUE(f.StartScan());
    CScanPage& page = Page();
    // With no snapshot set, GetProgress returns null and the first line stays empty.
    page.Timers().Fire(CScanPage::kScanProgressTimer);
    EXPECT_EQ(page.StatusText1(), L"") << "no snapshot: nothing changes";

    struct Case {
        IScanProgress* progress;
        const wchar_t* first;
        const wchar_t* second;
    };
    // The registry snapshot's number picks the caption: 0 for COM/ActiveX, 10 for File
    // Associations, and 11 gives an empty category after "Scanning". The malware snapshots' 1, 2
    // and 3 pick Startup Items, Browser Helper Objects and Malware. The second line is the
    // snapshot's path.
    const Case cases[] = {
        {new CScanProgressRegistry(L"HKEY_CLASSES_ROOT\\CLSID\\{X}", 0), L"Scanning COM/ActiveX Entries:",
         L"HKEY_CLASSES_ROOT\\CLSID\\{X}"},
        {new CScanProgressRegistry(L"HKEY_CLASSES_ROOT\\.txt", 10), L"Scanning File Associations:",
         L"HKEY_CLASSES_ROOT\\.txt"},
        {new CScanProgressRegistry(L"k", 11), L"Scanning :", L"k"},
        {new CScanProgressMalware(L"C:\\x.exe", 1, -1.0), L"Scanning Startup Items:", L"C:\\x.exe"},
        {new CScanProgressMalware(L"C:\\y.dll", 2, -1.0), L"Scanning Browser Helper Objects:", L"C:\\y.dll"},
        {new CScanProgressMalware(L"C:\\z.exe", 3, -1.0), L"Scanning Malware:", L"C:\\z.exe"},
    };
    for (const Case& c : cases) {
        // Hands the snapshot's only reference to the scan manager, which releases the previous
        // one.
        script->scans.SetProgress(c.progress);
        // Firing the timer by hand makes the page read the snapshot now, with no wait.
        page.Timers().Fire(CScanPage::kScanProgressTimer);
        EXPECT_EQ(page.StatusText1(), c.first);
        EXPECT_EQ(page.StatusText2(), c.second);
    }
}

// The bar goes by the work done: each kind by its weight (registry 4,
// malware 3, drivers 1, privacy 2 of 10) and the share of its work its
// snapshots tell; it reaches its end only with the scan's.
TEST_F(ScanPageTest, TheBarFollowsTheWorkDone)
{
    // Stage reports and snapshots alternate, and the bar's value is read after each firing of the
    // progress timer.
    CMainFrame& f = OpenScripted();
    ASSERT_TRUE(f.StartScan());
    CScanPage& page = Page();
    struct Step {
        DWORD stage;             // a stage report first, or kStageNone
        IScanProgress* snapshot; // then a snapshot, or none
        int bar;
    };
    // A value none of the stage reports uses, which marks a step that sends no stage.
    constexpr DWORD kStageNone = 99;
    // Worked through: the registry's end gives 40 (weight 4 of 10). Malware half done adds 50% of
    // 30 for 55, and its end reaches 70. The drivers' end is 80, and privacy half done adds 50% of
    // 20 for 90. The privacy end stops at 99, since only the scan's own end reaches the top.
    const Step steps[] = {
        {kStageRegistryStart, nullptr, 0},
        {kStageNone, new CScanProgressRegistry(L"HKEY_CLASSES_ROOT\\.txt", 5), 18},
        {kStageRegistryEnd, nullptr, 40},
        {kStageMalwareStart, new CScanProgressMalware(L"C:\\x.exe", 3, 50.0), 55},
        {kStageMalwareEnd, nullptr, 70},
        {kStageDriversStart, new CScanProgressDrivers(L"PCI", 3, 12.0), 75},
        {kStageDriversEnd, nullptr, 80},
        {kStagePrivacyStart, new CScanProgressPrivacy(L"Windows", L"Windows", L"Temp", L"C:\\t", 50.0), 90},
        // An old snapshot of an earlier kind moves nothing back.
        {kStageNone, new CScanProgressRegistry(L"HKEY_CLASSES_ROOT\\.txt", 1), 90},
        {kStagePrivacyEnd, nullptr, 99},
    };
    for (const Step& step : steps) {
        // The stage report goes through the engine thread, and the pump delivers it before the
        // next snapshot is set.
        if (step.stage != kStageNone)
            OnEngineThread([&] { script->scans.Stage(step.stage); });
        Pump();
        // Ownership of the snapshot passes to the scan manager.
        if (step.snapshot != nullptr)
            script->scans.SetProgress(step.snapshot);
        page.Timers().Fire(CScanPage::kScanProgressTimer);
        EXPECT_EQ(page.ProgressBar().value(), step.bar) << "after stage " << step.stage;
    }
}

TEST_F(ScanPageTest, CancelDuringAScanShowsWhatWasFoundAndStartsNoAutomaticClean)
{
    // Automatic clean is switched on, so the test shows that a cancel suppresses it.
    ui::Profile().WriteInt(L"", L"AutoClean", 1);
    CMainFrame& f = OpenScripted();
    ASSERT_TRUE(f.StartScan());
    CScanPage& page = Page();
    Made made;
    OnEngineThread([&] { script->scans.Result(made.Registry(L"HKEY_LOCAL_MACHINE\\K", L"V", L"", 4)); });
    Pump();
    // The click asks the engine to stop once and stops the progress timer. The page keeps scanning
    // until the engine's cancel report arrives.
    page.CancelButton().click();
    EXPECT_EQ(script->scans.stops.load(), 1);
    EXPECT_FALSE(page.Timers().IsActive(CScanPage::kScanProgressTimer));
    // Only this report ends the scan on the page.
    OnEngineThread([&] { script->scans.Cancelled(); });
    Pump();
    EXPECT_FALSE(page.IsScanning());
    EXPECT_TRUE(page.SummaryPage().isVisible());
    // The single result found before the cancel is still listed.
    EXPECT_EQ(page.RegistryResultsPage()->List().GetItemCount(), 1);
    EXPECT_FALSE(page.Timers().IsActive(CScanPage::kAutoCleanTimer));
    // A cancelled scan leaves the rating at "scan required" rather than a verdict drawn from
    // partial results.
    EXPECT_EQ(f.HealthRating().rating, kRatingScanRequired);
    // No clean was ever started.
    EXPECT_EQ(script->cleans.calls, 0);
}

TEST_F(ScanPageTest, AutoCleanStartsTheCleanOfTheCheckedResults)
{
    // The 100 ms timer must not run out before the test looks at it.
    platform::ui::TimersHeldForTests held;
    // Both settings are written before the window opens, so the page reads them for this scan.
    ui::Profile().WriteInt(L"", L"AutoClean", 1);
    ui::Profile().WriteInt(L"", L"RestorePointBeforeClean", 0);
    CMainFrame& f = OpenScripted();
    ASSERT_TRUE(f.StartScan());
    CScanPage& page = Page();
    Made made;
    IScanResult* problem = made.Registry(L"HKEY_LOCAL_MACHINE\\K", L"V", L"", 4);
    IScanResult* trace = made.Privacy(L"Temporary Files");
    // A system file that comes back unchecked, so the clean must leave it out.
    IScanResult* system = made.Malware(L"C:\\windows\\system32\\svchost.exe", 1, 3);
    OnEngineThread([&] {
        for (IScanResult* r : {problem, trace, system})
            script->scans.Result(r);
        script->scans.Finished(0);
    });
    Pump();
    // The automatic clean is not started at the scan's end but on a timer, fired here by hand.
    ASSERT_TRUE(page.Timers().IsActive(CScanPage::kAutoCleanTimer));
    page.Timers().Fire(CScanPage::kAutoCleanTimer);
    EXPECT_FALSE(page.Timers().IsActive(CScanPage::kAutoCleanTimer)) << "a one-shot timer";
    // Registry, then processes, then privacy; the unchecked system file stays.
    EXPECT_EQ(script->cleans.cleaned, (std::vector<IScanResult*>{problem, trace}));
    // With restore points turned off, the page passes a flag of 0.
    EXPECT_EQ(script->cleans.restorePointFlag, 0u);
    EXPECT_TRUE(page.IsCleaning());
    EXPECT_TRUE(page.CleanPage().isVisible());
    EXPECT_FALSE(page.SummaryPage().isVisible());
    EXPECT_FALSE(page.FixAllButton().isEnabled());
    // The clean's progress timer runs in place of the scan's.
    EXPECT_TRUE(page.Timers().IsActive(CScanPage::kCleanProgressTimer));
}

// Every Fix All answers: with nothing ticked it says so and stays on the
// results (or, with outdated drivers, offers them); after a clean the driver
// question names only what was cleaned.
TEST_F(ScanPageTest, AfterTheCleanTheDriverQuestionAndTheRestart)
{
    // The driver part of string 428 is taken from "Outdated drivers" onward. The expected texts
    // put what happened in front of it.
    const std::wstring question = LoadAppString(428);
    const std::wstring drivers = question.substr(question.find(L"Outdated drivers"));
    // Asked when Fix All finds nothing ticked but outdated drivers exist.
    const std::wstring nothing = std::wstring(kNothingSelectedText) + L" " + drivers;
    const std::wstring registryCleaned =
        GetAppName() + L" has completed cleaning your registry items. " + drivers;
    // Said when nothing is ticked and no drivers are outdated; the results stay on screen.
    const std::wstring nothingSaid =
        std::wstring(kNothingSelectedText) +
        L" Tick what to clean on the results pages, or leave them with Close Results.";
    // The restart question comes from string 169.
    const std::wstring restart = LoadAppString(169);
    struct Case {
        const char* name;
        bool outdated;
        bool anythingChecked;
        bool reboot;
        std::vector<int> answers;
        std::vector<std::wstring> asked;
        bool driverPage;
        bool staysOnResults;
        bool rebootRequested;
    };
    // For example, nothing checked with outdated drivers and Yes: one question, the driver page
    // opens on the Optimize tab, and the results are left. With No the results stay.
    const Case cases[] = {
        {"nothing checked, no outdated drivers: said, results stay",
         false,
         false,
         false,
         {},
         {nothingSaid},
         false,
         true,
         false},
        {"nothing checked, outdated drivers: asked once, yes",
         true,
         false,
         false,
         {IDYES},
         {nothing},
         true,
         false,
         false},
        {"nothing checked, outdated drivers: asked once, no",
         true,
         false,
         false,
         {IDNO},
         {nothing},
         false,
         true,
         false},
        {"a clean, outdated drivers, yes", true, true, false, {IDYES}, {registryCleaned}, true, false, false},
        {"a clean that needs a restart, yes", false, true, true, {IDYES}, {restart}, false, false, true},
        {"a clean that needs a restart, no", false, true, true, {IDNO}, {restart}, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own message boxes and reboot recorder, and the fixture's are put back
        // at the end of the case.
        platform::ui::ScriptedMessageBoxes scripted;
        platform::ui::RecordingReboot restarts;
        platform::ui::SetMessageBoxService(&scripted);
        platform::ui::SetRebootService(&restarts);
        // Answers are queued before anything asks; each question takes the next one.
        for (int a : c.answers)
            scripted.Answer(a);
        CMainFrame& f = OpenScripted();
        ASSERT_TRUE(f.StartScan());
        CScanPage& page = Page();
        Made made;
        IScanResult* problem = made.Registry(L"HKEY_LOCAL_MACHINE\\K", L"V", L"", 4);
        // A startup program listed for review only: never named as cleaned.
        IScanResult* listed = made.Malware(L"C:\\Apps\\tray.exe", 1, 1);
        OnEngineThread([&] {
            script->scans.Result(problem);
            script->scans.Result(listed);
            if (c.outdated)
                script->scans.Result(made.Driver(L"Display", 8));
            script->scans.Finished(0);
        });
        Pump();
        // Unticking the registry category's root clears the only checked result, since the startup
        // entry and the driver are not checked.
        if (!c.anythingChecked)
            page.RegistryResultsPage()->ResultsList().CategoryGroup(4)->roots[0]->SetCheck(0);
        // IsRebootRequired returns this value when the page asks after the clean.
        script->cleans.reboot = c.reboot;
        page.FixAllButton().click();
        Pump();
        // Fix All reaches the engine only when something is ticked.
        EXPECT_EQ(script->cleans.calls, c.anythingChecked ? 1 : 0);
        if (c.anythingChecked) {
            ASSERT_TRUE(page.IsCleaning());
            // The problem is marked cleaned before the finish, so the account and counts see it as
            // done.
            problem->SetCleanState(kCleanStateCleaned);
            OnEngineThread([&] { script->CleanFinished(0); });
            Pump();
            EXPECT_FALSE(page.IsCleaning());
            EXPECT_FALSE(page.FixAllButton().isVisible()) << "nothing is left to fix beside the account";
            // No question comes before Continue; the account is read first.
            EXPECT_TRUE(scripted.Calls().empty()) << "nothing is asked before the account is read";
            // What is left to fix, said by the account and the tray alike:
            // the outdated driver a clean does not touch.
            const std::wstring account = page.CleanPage().OutcomeTextBox().toPlainText().toStdWString();
            EXPECT_NE(account.find(c.outdated ? L"Still to fix: 1 problem (1 outdated driver)."
                                              : L"Nothing the scan found is left to fix."),
                      std::wstring::npos)
                << platform::text::ToUtf8(account);
            // After the clean only the outdated driver still counts, since a clean does not touch
            // drivers.
            EXPECT_EQ(Profile(L"OUTDATED_COUNT"), c.outdated ? 1 : 0);
            // The tray follows 100 ms after the clean; on a loaded machine
            // that moment may have passed during the pumps above.
            if (page.Timers().IsActive(CScanPage::kTrayTimer))
                page.Timers().Fire(CScanPage::kTrayTimer);
            // With nothing left the tip goes back to string 128; with the driver it says 1 problem
            // found.
            EXPECT_EQ(std::wstring(f.TrayIcon().Record().szTip),
                      c.outdated ? GetAppName() + L" - 1 problem found" : LoadAppString(128));
            // Continue is what brings the driver or restart question.
            page.CleanPage().ContinueButton().click();
            Pump();
        }
        std::vector<std::wstring> asked;
        for (const auto& call : scripted.Calls())
            asked.push_back(call.text);
        EXPECT_EQ(asked, c.asked);
        // The Optimize tab shows the driver page only after a Yes to the driver question.
        EXPECT_EQ(f.TabPage(kTabOptimize) == &f.DriverPage(), c.driverPage);
        EXPECT_EQ(f.SelectedTab(), c.driverPage ? kTabOptimize : kTabHome);
        // The home tab shows the home page again unless the results stay.
        EXPECT_EQ(f.TabPage(kTabHome) == &f.HomePage(), !c.staysOnResults);
        EXPECT_EQ(page.SummaryPage().isVisible(), c.staysOnResults);
        // A restart is requested only when the clean needed one and the answer was Yes.
        EXPECT_EQ(restarts.RebootRequested(), c.rebootRequested);
        frame.reset();
        // Puts back the fixture's services before the loop's locals go out of scope.
        platform::ui::SetMessageBoxService(&boxes);
        platform::ui::SetRebootService(&reboot);
    }
}

TEST_F(ScanPageTest, ACloseRequestDuringACleanClosesOnceTheCleanHasStopped)
{
    // A close during a clean must stop the clean first and close only after the engine says it
    // stopped.
    CMainFrame& f = OpenScripted();
    ASSERT_TRUE(f.StartScan());
    CScanPage& page = Page();
    Made made;
    OnEngineThread([&] {
        script->scans.Result(made.Registry(L"HKEY_LOCAL_MACHINE\\K", L"V", L"", 4));
        script->scans.Finished(0);
    });
    Pump();
    page.FixAllButton().click();
    ASSERT_TRUE(page.IsCleaning());
    // The close asks the engine to stop exactly once, and the window stays up.
    page.RequestClose();
    EXPECT_EQ(script->cleans.stops.load(), 1);
    EXPECT_TRUE(f.isVisible()) << "the window waits for the clean to stop";
    // The window closes only once the cancel report comes back from the engine thread.
    OnEngineThread([&] { script->CleanCancelled(); });
    Pump();
    EXPECT_FALSE(f.isVisible());
}

// A file a second start hands over during a clean: Yes stops the clean,
// which still ends as a clean does (its account, the counter, the driver
// question); the window stays busy until then, so no scan can reset the
// clean, and the file's page opens after the end.
TEST_F(ScanPageTest, AFileHandedOverDuringACleanOpensAfterTheCleansEnd)
{
    // The driver is left outdated so the driver question comes after the clean.
    CMainFrame& f = OpenScripted();
    ASSERT_TRUE(f.StartScan());
    CScanPage& page = Page();
    Made made;
    IScanResult* problem = made.Registry(L"HKEY_LOCAL_MACHINE\\K", L"V", L"", 4);
    OnEngineThread([&] {
        script->scans.Result(problem);
        script->scans.Result(made.Driver(L"Display", 8));
        script->scans.Finished(0);
    });
    Pump();
    page.FixAllButton().click();
    ASSERT_TRUE(page.IsCleaning());

    // The extension's address goes in WPARAM. SendMessage returns only after handling, so the
    // local string outlives the use.
    const std::u16string ext = u".pdf";
    // Yes answers string 481, the question about stopping the clean for the file.
    boxes.Answer(IDYES);
    // Sending the open-file message during a clean returns 1.
    EXPECT_EQ(platform::ui::SendMessage(&f, WM_APP_OPEN_FILE, reinterpret_cast<WPARAM>(ext.c_str()), 0), 1);
    EXPECT_EQ(boxes.Calls().back().text, LoadAppString(481));
    EXPECT_EQ(script->cleans.stops.load(), 1);
    // The window stays busy and the file's page is not opened yet.
    EXPECT_TRUE(f.IsBusy());
    EXPECT_TRUE(page.IsCleaning()) << "the clean is stopping, not over";
    EXPECT_NE(f.TabPage(kTabOptimize), &f.FileExtensionPage());
    // StartScan refuses while busy; a scan here would reset the clean.
    EXPECT_FALSE(f.StartScan()) << "a scan now would reset the clean";

    // Marked cleaned before the cancel, so the account and the driver question still report a
    // registry clean.
    problem->SetCleanState(kCleanStateCleaned);
    OnEngineThread([&] { script->CleanCancelled(); });
    Pump();
    EXPECT_FALSE(page.IsCleaning());
    EXPECT_TRUE(page.CleanPage().ContinueButton().isVisible()) << "the clean's account is shown";
    const std::size_t asked = boxes.Calls().size();
    // No to the driver page leaves the Optimize tab free for the file's page.
    boxes.Answer(IDNO); // no driver page
    page.CleanPage().ContinueButton().click();
    Pump();
    ASSERT_EQ(boxes.Calls().size(), asked + 1);
    EXPECT_NE(boxes.Calls().back().text.find(L"has completed cleaning your registry items. Outdated drivers"),
              std::wstring::npos);
    // The outdated driver still counts after the clean.
    EXPECT_EQ(Profile(L"OUTDATED_COUNT"), 1);
    EXPECT_EQ(f.SelectedTab(), kTabOptimize);
    EXPECT_EQ(f.TabPage(kTabOptimize), &f.FileExtensionPage());
    // The file's page opens with the extension handed over during the clean.
    EXPECT_EQ(f.FileExtensionPage().Extension(), L".pdf");
    EXPECT_FALSE(f.IsBusy());
}

TEST_F(ScanPageTest, CleanProgressFollowsTheChosenResults)
{
    // With two chosen results, one cleaned gives half the bar.
    CMainFrame& f = OpenScripted();
    ASSERT_TRUE(f.StartScan());
    CScanPage& page = Page();
    Made made;
    IScanResult* a = made.Registry(L"HKEY_LOCAL_MACHINE\\A", L"V", L"", 4);
    IScanResult* b = made.Registry(L"HKEY_LOCAL_MACHINE\\B", L"V", L"", 4);
    OnEngineThread([&] {
        script->scans.Result(a);
        script->scans.Result(b);
        script->scans.Finished(0);
    });
    Pump();
    page.FixAllButton().click();
    ASSERT_TRUE(page.IsCleaning());
    CCleanPage& clean = page.CleanPage();
    // Before any snapshot the bar is at 0 and no item is named.
    EXPECT_EQ(clean.ProgressBar().value(), 0) << "before the first snapshot";
    EXPECT_EQ(clean.ObjectLabel().Text(), L"");
    // The engine's snapshots carry no share: the results' clean states do.
    script->cleans.progress = new FakeCleanProgress(-1.0, L"HKEY_LOCAL_MACHINE\\A");
    // One of the two chosen results is marked cleaned, 1 of 2, so the bar shows 50.
    a->SetCleanState(1);
    page.Timers().Fire(CScanPage::kCleanProgressTimer);
    EXPECT_EQ(clean.ProgressBar().value(), 50);
    EXPECT_EQ(clean.ObjectLabel().Text(), L"HKEY_LOCAL_MACHINE\\A");
    Save(f, "scan-page-cleaning.png");
}

// --------------------------------------------------------------- cleaning page

TEST_F(ScanPageTest, CleaningPageBarTextAndClock)
{
    // The page's clock reads this variable, so time moves only when the test sets it.
    std::time_t now = 1000000;
    CCleanPage page;
    // The lambda captures now by reference, so changing it moves the page's clock without waiting.
    page.SetClock([&] { return now; });
    ASSERT_TRUE(page.Create(nullptr));
    page.Start();
    EXPECT_EQ(page.ProgressBar().value(), 0);
    EXPECT_EQ(page.ObjectLabel().Text(), L"");
    struct Case {
        double percent;
        double done;
        long long seconds;
        int bar;
        const wchar_t* elapsed;
    };
    // The snapshot's percent is a fraction: 0.5 gives 50, 0.999 gives 99, and values outside 0..1
    // clamp to 100 or 0. A negative percent falls back to done, so 0.25 gives 25. The elapsed
    // label shows minutes and seconds within the hour: 3660 s shows 01:00, and 7325 s (2 h 2 min 5
    // s) shows 02:05.
    const Case cases[] = {
        {0.5, -1, 0, 50, L"00:00"},     {0.999, -1, 59, 99, L"00:59"}, {1.7, -1, 75, 100, L"01:15"},
        {-0.2, -1, 3599, 0, L"59:59"},  {-1.0, -1, 3660, 0, L"01:00"}, {-1.0, 0.25, 3661, 25, L"01:01"},
        {0.3, 0.9, 7325, 30, L"02:05"}, // the snapshot's own share wins
    };
    for (const Case& c : cases) {
        // Time since Start is set directly to the case's seconds.
        now = 1000000 + c.seconds;
        FakeCleanProgress* p = new FakeCleanProgress(c.percent, L"C:\\item");
        // The test drops its own reference once the page has read the snapshot.
        page.UpdateProgress(p, c.done);
        p->Release();
        EXPECT_EQ(page.ProgressBar().value(), c.bar) << c.percent;
        EXPECT_EQ(page.ElapsedLabel().Text(), c.elapsed) << c.seconds;
        EXPECT_EQ(page.ObjectLabel().Text(), L"C:\\item");
    }
}

// ================================================================ real engine

class ScanRoadTest : public ScanPageTest {
protected:
    // Runs the base setup first so settings and services are in place, then plants four registry
    // problems.
    void SetUp() override
    {
        ScanPageTest::SetUp();
        using namespace fixtest;
        const std::wstring classes = L"Software\\Classes\\";
        // 1: an uninstall entry whose program is gone
        PutString(reg::HKEY_LOCAL_MACHINE, std::wstring(kUninstall) + L"\\Road Gone", k64, L"UninstallString",
                  L"C:\\gone\\uninst.exe");
        // 4: an application path to nothing
        PutString(reg::HKEY_LOCAL_MACHINE, std::wstring(kAppPaths) + L"\\roadgone.exe", k64, L"",
                  L"C:\\gone\\roadgone.exe");
        // 6: a run value of the user
        PutString(reg::HKEY_CURRENT_USER, kRun, k64, L"Road Gone", L"\"C:\\gone\\run.exe\" /min");
        // 10: a file association whose program is gone
        PutString(reg::HKEY_LOCAL_MACHINE, classes + L".roadz", k64, L"", L"roadzfile");
        // The association's command names a program that does not exist, which is the problem
        // being planted.
        PutString(reg::HKEY_LOCAL_MACHINE, classes + L"roadzfile\\shell\\open\\command", k64, L"",
                  L"\"C:\\gone\\open.exe\" \"%1\"");
        // Flushes the planted values before any engine reads them.
        reg::Flush();
    }

    CMainFrame& OpenReal()
    {
        // The engine keeps its files (backups, ignore list) in a program
        // and data folder inside the prefix rather than beside the test program.
        prefix.Folder("Tavlo");
        // A driver service that knows none of the fixture's two devices: the
        // scan's driver kind ends normally with nothing to report.
        driverService = std::make_unique<drvtest::QuietDriverService>(prefix.Root() / "reply.bin");
        // The driver service reads its settings from drive C of the prefix.
        driverService->Configure(prefix.DriveC() / "Tavlo" / "settings.xml");
        // Two PCI devices are written under the prefix's sys folder.
        drvtest::WritePciDevices(prefix.Root() / "sys", 2);
        // The host's sysfs root points into the prefix for as long as this member lives.
        sysRoot = std::make_unique<testsupport::ScopedHostPaths>(&platform::hostpaths::HostPaths::sysfsRoot,
                                                                 (prefix.Root() / "sys").string());
        return Open([this](const EngineConfig& config) {
            // The window's config is copied, and the program and common data folders are both set
            // to one folder on the prefix's drive C.
            EngineConfig inPrefix = config;
            inPrefix.programFolder = L"C:\\Tavlo\\";
            inPrefix.commonDataFolder = inPrefix.programFolder;
            MaintEngineOptions options;
            // The engine keeps a pointer to the fixture's clock. The frame and its engine are
            // destroyed in TearDown before the clock.
            options.clock = &clock;
            return std::unique_ptr<IMaintEngine>(std::make_unique<CMaintEngine>(inPrefix, options));
        });
    }

    // True while any one of the four planted problems remains.
    bool Planted()
    {
        using namespace fixtest;
        return ValueExists(reg::HKEY_LOCAL_MACHINE, std::wstring(kUninstall) + L"\\Road Gone", k64,
                           L"UninstallString") ||
               KeyExists(reg::HKEY_LOCAL_MACHINE, std::wstring(kAppPaths) + L"\\roadgone.exe", k64) ||
               ValueExists(reg::HKEY_CURRENT_USER, kRun, k64, L"Road Gone") ||
               KeyExists(reg::HKEY_LOCAL_MACHINE, L"Software\\Classes\\.roadz", k64);
    }
    // Counts how many of the four planted problems remain, from 0 to 4.
    int PlantedCount()
    {
        using namespace fixtest;
        return int(KeyExists(reg::HKEY_LOCAL_MACHINE, std::wstring(kUninstall) + L"\\Road Gone", k64)) +
               int(KeyExists(reg::HKEY_LOCAL_MACHINE, std::wstring(kAppPaths) + L"\\roadgone.exe", k64)) +
               int(ValueExists(reg::HKEY_CURRENT_USER, kRun, k64, L"Road Gone")) +
               int(KeyExists(reg::HKEY_LOCAL_MACHINE, L"Software\\Classes\\.roadz", k64));
    }

    // Starts the scan from the home page's button and waits until the
    // registry stage is over and held in its minimum time.
    void StartFromTheButton(CMainFrame& f)
    {
        // The start button's object name is the number kStartButton, which is how it is found.
        auto* start = f.HomePage().findChild<ui::CGlassButton*>(QString::number(CHomePage::kStartButton));
        ASSERT_NE(start, nullptr);
        start->click();
        // The click makes the window busy and puts the scan page on the home tab.
        ASSERT_TRUE(f.IsBusy());
        ASSERT_EQ(f.TabPage(kTabHome), &f.ScanPage());
        // Waits until the clock holds a stage and step 0 is done, so the registry results are in.
        ASSERT_TRUE(PumpUntil([&] { return clock.Held() && Page().Steps().Steps()[0].state; }));
        // Fires the timer so the status lines and bar show the held stage.
        Page().Timers().Fire(CScanPage::kScanProgressTimer);
        // The strip finishes its slide and the magnifier circles.
        ui::CScanningProg& steps = Page().Steps();
        // Fires the slide until the strip itself stops that timer.
        while (steps.Timers().IsActive(ui::CScanningProg::kSlideTimer))
            steps.Timers().Fire(ui::CScanningProg::kSlideTimer);
        // One pulse moves the magnifier.
        steps.Timers().Fire(ui::CScanningProg::kPulseTimer);
        Pump();
    }

    // Base teardown comes first, then the HTTP layer's default CA file is set to an empty value.
    void TearDown() override
    {
        ScanPageTest::TearDown();
        platform::http::SetDefaultCaFile({});
    }

    // Both objects live until the fixture is destroyed, after the frame, which keeps the host path
    // in place for the engine's lifetime.
    std::unique_ptr<drvtest::QuietDriverService> driverService;
    std::unique_ptr<testsupport::ScopedHostPaths> sysRoot;
    static constexpr const wchar_t* kUninstall = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
    static constexpr const wchar_t* kAppPaths = L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths";
    static constexpr const wchar_t* kRun = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
    // Holds each stage's minimum time until Open lets it pass.
    GateClock clock;
};

TEST_F(ScanRoadTest, FromTheStartButtonToTheEndOfTheClean)
{
    // All four planted problems must be present before the scan.
    ASSERT_EQ(PlantedCount(), 4);
    CMainFrame& f = OpenReal();
    StartFromTheButton(f);
    CScanPage& page = Page();

    // Mid-scan: the registry step has its count, the problems are on the
    // output list, the strip moves on.
    EXPECT_TRUE(page.IsScanning());
    // At least the four planted problems; more are allowed.
    EXPECT_GE(page.RegistryCount(), 4);
    // Step 0's count, the page's counter and the output lines agree mid-scan.
    EXPECT_EQ(page.Steps().Steps()[0].count, page.RegistryCount());
    EXPECT_EQ(static_cast<int>(page.Output().Lines().size()), page.RegistryCount());
    EXPECT_TRUE(page.Output().isVisible());
    Save(f, "scan-page-mid-scan.png");

    // Open lets the held stages' minimum times pass so the scan can end.
    clock.Open();
    ASSERT_TRUE(PumpUntil([&] { return !page.IsScanning(); }));
    EXPECT_TRUE(page.SummaryPage().isVisible());
    EXPECT_EQ(Profile(L"OUTDATED_COUNT"), page.TotalCount());
    EXPECT_EQ(Profile(L"MALWARE_COUNT"), 0);
    const ResultCounts found = page.GetResultCounts();
    EXPECT_EQ(static_cast<int>(found.registry), page.RegistryCount());
    EXPECT_EQ(page.GetCheckedCounts().registry, found.registry) << "every registry row starts checked";
    // The health record takes the registry count from the summary.
    EXPECT_EQ(f.HealthRating().registryProblems, found.registry);
    // The summary's sentence agrees with the counts above it.
    EXPECT_EQ(f.HealthRating().rating, kRatingCanBeOptimized);
    EXPECT_EQ(CHomePage::RatingSentence(f.HealthRating().rating), L"Your PC can be optimized.");
    Save(f, "scan-page-summary.png");

    page.FixAllButton().click();
    EXPECT_TRUE(page.IsCleaning());
    // The real engine runs the clean; the test waits for its end.
    ASSERT_TRUE(PumpUntil([&] { return !page.IsCleaning(); }));
    // The cleaning page tells what was done, and where the backups are,
    // before the road goes on.
    ASSERT_TRUE(page.CleanPage().ShowingOutcome());
    const std::wstring account = page.CleanPage().OutcomeTextBox().toPlainText().toStdWString();
    EXPECT_NE(account.find(L"Fixed: " + std::to_wstring(found.registry) + L" item"), std::wstring::npos)
        << platform::text::ToUtf8(account);
    // Every registry result was cleaned, so nothing is listed as failed.
    EXPECT_EQ(account.find(L"Failed"), std::wstring::npos) << platform::text::ToUtf8(account);
    EXPECT_NE(account.find(L"Backup\\"), std::wstring::npos) << platform::text::ToUtf8(account);
    Save(f, "scan-page-clean-outcome.png");
    page.CleanPage().ContinueButton().click();
    // Continue returns to the home page.
    ASSERT_TRUE(PumpUntil([&] { return f.TabPage(kTabHome) == &f.HomePage(); }));
    EXPECT_EQ(f.TabPage(kTabHome), &f.HomePage()) << "the flow ends at home";
    EXPECT_FALSE(f.IsBusy());
    // Flushed before checking whether the planted keys are gone.
    reg::Flush();
    EXPECT_EQ(PlantedCount(), 0) << "the planted problems are fixed";
    // No registry problems remain, and the profile counter is 0.
    EXPECT_EQ(page.GetRemainingCounts().registry, 0u);
    EXPECT_EQ(f.HealthRating().registryProblems, 0u);
    EXPECT_EQ(Profile(L"OUTDATED_COUNT"), 0);
    // Each fix left its backup, in the machine's folder the account names.
    const std::wstring backupFolder = f.Engine()->GetScanManager()->GetBackupFolder();
    EXPECT_NE(account.find(backupFolder), std::wstring::npos);
    // Maps the engine's folder to a host path, which must exist.
    const auto folder = platform::fs::HostPath(backupFolder);
    ASSERT_TRUE(folder.has_value());
    // rfind with position 0 tests a prefix match: the folder lies inside the prefix's drive C.
    EXPECT_EQ(folder->string().rfind(prefix.DriveC().string(), 0), 0u) << *folder;
    int backups = 0;
    // Counts .reg files in any subfolder, each adding 1.
    for (const auto& entry : fs::recursive_directory_iterator(*folder))
        backups += entry.path().extension() == ".reg";
    EXPECT_GE(backups, 1);
    Save(f, "scan-page-after-clean.png");
}

TEST_F(ScanRoadTest, CancelMidScan)
{
    // Automatic clean is switched on, so the test shows that a cancel suppresses it.
    ui::Profile().WriteInt(L"", L"AutoClean", 1);
    CMainFrame& f = OpenReal();
    StartFromTheButton(f);
    CScanPage& page = Page();
    // The count at the held registry stage; the cancel must keep it unchanged.
    const int found = page.RegistryCount();
    EXPECT_GE(found, 4);

    page.CancelButton().click();
    EXPECT_TRUE(page.CancelRequested());
    // Right after the click the engine is no longer running.
    EXPECT_FALSE(f.Engine()->GetScanManager()->IsRunning()) << "the stop reached the engine";
    // Open lets the held stage pass so the cancel can finish.
    clock.Open();
    ASSERT_TRUE(PumpUntil([&] { return !page.IsScanning(); }));
    EXPECT_TRUE(page.SummaryPage().isVisible()) << "what was found is shown";
    EXPECT_EQ(page.RegistryCount(), found);
    // An extra pump, so an automatic clean timer started late would show here.
    Pump();
    EXPECT_FALSE(page.Timers().IsActive(CScanPage::kAutoCleanTimer)) << "no automatic clean after a cancel";
    EXPECT_FALSE(page.IsCleaning());
    EXPECT_EQ(f.HealthRating().rating, kRatingScanRequired);
    // All four planted problems remain.
    EXPECT_EQ(PlantedCount(), 4) << "nothing was cleaned";
    Save(f, "scan-page-cancelled.png");
}

} // namespace
