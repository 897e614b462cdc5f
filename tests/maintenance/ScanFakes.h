// ScanFakes.h - scanning modules that behave like the real ones as the scan
// loop sees them: the registry module drives a real registry cleaner engine
// with a scripted category scanner, the others report from the threads the
// real ones use (the malware check on its own thread, the driver back end on
// its job thread, privacy on the scan thread).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "MaintTestSupport.h"
#include "maintenance/ScanModules.h"
#include "maintenance/ScanResultObjects.h"
#include "registry/RegistryCleanerEngine.h"

namespace mainttest {

// What a category scanner of the real engine does: announce each key, then
// hand a problem to the engine's filter.
class ScriptedScanner final : public IRegistryCategoryScanner {
public:
    // Scan reports the keys in the order given. With waitForCancel it blocks after the last key
    // until the engine is cancelled, setting the event passed in first. TestRegistryModule passes
    // its own running event, so a test can wait for that moment before it cancels.
    ScriptedScanner(std::vector<std::wstring> keys, bool waitForCancel, platform::Event running)
        : m_keys(std::move(keys)), m_waitForCancel(waitForCancel), m_running(running)
    {
    }
    // Each key goes through the two steps a real scanner takes. NotifyScanItem comes first, so
    // progress names the key before any problem for it. Then AddProblem gets a COM_ActiveX problem
    // for that key, and the engine decides whether it is reported. The wait polls IsCancelled once
    // a millisecond, which keeps the scan thread inside this category until the test cancels.
    void Scan(CRegistryCleanerEngine& engine) override
    {
        for (const std::wstring& key : m_keys) {
            engine.NotifyScanItem(key);
            engine.AddProblem(
                std::make_unique<CRegistryProblem>(key, L"", L"", REGPROBLEM_COM_ACTIVEX, FALSE));
        }
        if (m_waitForCancel) {
            m_running.Set();
            while (!engine.IsCancelled())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

private:
    std::vector<std::wstring> m_keys;
    bool m_waitForCancel;
    platform::Event m_running;
};

// The engine is a real CRegistryCleanerEngine, built over this module's own problem list, ignore
// lists and repeat list. OnScanEvent turns the engine's scan messages into progress and results
// for the receivers taken from the scan context.
class TestRegistryModule final : public RefCounted<IRegistryModule> {
public:
    TestRegistryModule(const ScanModuleContext& context, std::vector<std::wstring> keys,
                       bool waitForCancel = false)
        : m_results(context.resultReceiver), m_progress(context.progressReceiver),
          m_engine(1, nullptr, &m_problems, &m_ignoreTexts, &m_ignoreTypes, {}, {}, {}, &m_repeat)
    {
        // Every category's scanner is cleared first, so COM_ActiveX, set next, is the only
        // category this module gives a scanner. The keys and the wait flag move into that scanner.
        for (int i = 0; i < kRegProblemTypeCount; ++i)
            m_engine.SetCategoryScanner(REGPROBLEM_TYPE(i), nullptr);
        m_engine.SetCategoryScanner(REGPROBLEM_COM_ACTIVEX, std::make_unique<ScriptedScanner>(
                                                                std::move(keys), waitForCancel, running));
        std::fill(std::begin(m_switches), std::end(m_switches), BYTE(1));
    }

    CRegistryCleanerEngine* GetEngine() override { return &m_engine; }
    BYTE* GetCategorySwitches() override { return m_switches; }
    platform::Event GetScanDoneEvent() override { return m_done; }
    // Fixing only sets the result's clean state to 1 and returns 0. Nothing in the registry is
    // touched.
    DWORD FixProblem(IScanResult* result, ICleanProgressReciever*) override
    {
        result->SetCleanState(1);
        return 0;
    }
    std::wstring GetTechLogText() override { return techLog; }

    // A done message of either kind sets the done event, and a nonzero wParam on it counts as a
    // cancelled scan. So a cancelled scan followed by a finished one leaves cancelledScans at 1.
    // Item progress is tagged with the category from the latest CATEGORY_START, which is 0 until
    // one arrives. A PROBLEM_FOUND with a null lParam is dropped; otherwise the problem becomes a
    // counted registry result tied to this module.
    void OnScanEvent(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        switch (message) {
        case REGSCAN_FIX_DONE:
        case REGSCAN_SCAN_DONE:
            cancelledScans += wParam != 0 ? 1 : 0;
            m_done.Set();
            break;
        case REGSCAN_SCAN_ITEM:
            m_progress->SetProgress(new CountedProgress<CScanProgressRegistry>(
                reinterpret_cast<const wchar_t*>(lParam), m_category));
            break;
        case REGSCAN_PROBLEM_FOUND:
            if (lParam)
                m_results->OnScanResult(new CountedResult<CScanResultRegistry>(
                    reinterpret_cast<CRegistryProblem*>(lParam), this));
            break;
        case REGSCAN_CATEGORY_START:
            m_category = DWORD(lParam);
            break;
        default:
            break;
        }
    }

    // Set by the scripted scanner once its keys are out and it starts waiting for a cancel, so a
    // test knows the scan is parked.
    platform::Event running{true, false};
    std::atomic<int> cancelledScans{0};
    std::wstring techLog;

private:
    // The destructor is private, so nothing outside the class can delete an instance directly or
    // keep one as a local object.
    ~TestRegistryModule() override = default;

    IScanResultReciever* m_results;
    IScanProgressReciever* m_progress;
    CRegistryProblemList m_problems;
    std::vector<std::wstring> m_ignoreTexts;
    std::vector<REGPROBLEM_TYPE> m_ignoreTypes;
    MultipleDetectionList m_repeat;
    // The four members the engine gets pointers to are declared above it. They are therefore built
    // before it and destroyed after it, and this order must be kept so the engine never outlives
    // them.
    CRegistryCleanerEngine m_engine;
    BYTE m_switches[kRegistryOptionCount];
    platform::Event m_done{false, false};
    DWORD m_category = 0;
};

// RunCheck runs wholly on the calling thread. It sets the done event only after every result and
// any stop wait, so a waiter on GetDoneEvent has seen all results by then.
class TestMalwareModule final : public IMalwareModule {
public:
    TestMalwareModule(const ScanModuleContext& context, std::vector<std::wstring> paths, DWORD code = 0,
                      bool waitForStop = false)
        : m_results(context.resultReceiver), m_progress(context.progressReceiver), m_paths(std::move(paths)),
          m_code(code), m_waitForStop(waitForStop)
    {
    }
    // The stop flag is cleared at the start of each check, so a stop left from an earlier check
    // does not end this one's wait. A stop sent before RunCheck begins is also cleared, so a test
    // should wait on running before calling SetStopFlag.
    void RunCheck() override
    {
        ++checks;
        m_stop = 0;
        for (const std::wstring& path : m_paths) {
            m_progress->SetProgress(new CountedProgress<CScanProgressMalware>(path, 3, 50.0));
            auto record = std::make_unique<FileInfoRecord>();
            record->path = path;
            record->sourceKind = 3;
            record->recommendation = 4;
            m_results->OnScanResult(new CountedResult<CScanResultMalware>(std::move(record), this));
        }
        if (m_waitForStop) {
            running.Set();
            while (m_stop.load() == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        m_done.Set();
    }
    platform::Event GetDoneEvent() override { return m_done; }
    // Every call is counted, so a test can check how many stops the scan loop asked for, for
    // example 1 after one cancelled scan.
    void SetStopFlag() override
    {
        ++stopCalls;
        m_stop = 1;
    }
    DWORD GetResultCode() override { return m_code; }
    BYTE* GetOptions() override { return m_options; }
    DWORD Clean(IScanResult*, ICleanProgressReciever*) override { return 0; }
    void SetLogSink(CEngineLogger* logger) override { logSink = logger; }

    CEngineLogger* logSink = nullptr;
    std::atomic<int> checks{0};
    std::atomic<int> stopCalls{0};
    platform::Event running{true, false};

private:
    IScanResultReciever* m_results;
    IScanProgressReciever* m_progress;
    std::vector<std::wstring> m_paths;
    DWORD m_code;
    bool m_waitForStop;
    std::atomic<LONG> m_stop{0};
    platform::Event m_done{false, false};
    // Twelve bytes are listed. If kMalwareOptionBytes is larger, the rest start at zero; if it is
    // smaller, the array does not compile.
    BYTE m_options[kMalwareOptionBytes] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
};

// Stands for a driver result: the driver items are the driver updater's.
class TestDriverResult : public CScanResult {
public:
    // A driver result of type 3 that cleans nothing. Its name is what TestIgnoreList matches
    // against.
    explicit TestDriverResult(std::wstring name) : name(std::move(name)) {}
    DWORD GetType() override { return 3; }
    DWORD Clean(ICleanProgressReciever*) override { return 0; }
    const std::wstring name;
};

class TestDriverModule final : public IDriverModule {
public:
    TestDriverModule(const ScanModuleContext& context, std::vector<std::wstring> names, DWORD code = 0,
                     bool refuse = false, bool waitForCancel = false)
        : m_results(context.resultReceiver), m_progress(context.progressReceiver), m_names(std::move(names)),
          m_code(code), m_refuse(refuse), m_waitForCancel(waitForCancel)
    {
    }
    // The back end uses this object's members, so it is joined before they go; a std::thread still
    // joinable when destroyed would call std::terminate. The join can take up to 20 seconds if no
    // pump came, and with waitForCancel it lasts until CancelScan.
    ~TestDriverModule() override
    {
        if (m_backEnd.joinable())
            m_backEnd.join();
    }
    // A refusing module counts the start and returns false without starting a thread. Otherwise
    // the previous scan's thread is joined first, since assigning to a joinable std::thread calls
    // std::terminate. The cancel flag is cleared for the new scan.
    bool StartScan() override
    {
        ++starts;
        if (m_refuse)
            return false;
        if (m_backEnd.joinable())
            m_backEnd.join();
        m_cancel = 0;
        m_backEnd = std::thread([this] {
            // The real back end reports its items at the end of its scan,
            // long after the first status poll.
            m_pumped.Wait(20000);
            for (const std::wstring& name : m_names) {
                m_results->OnScanResult(new CountedResult<TestDriverResult>(name));
                // m_found is what later pumps send as progress. It is not reset between scans.
                ++m_found;
            }
            if (m_waitForCancel) {
                running.Set();
                while (m_cancel.load() == 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            m_done.Set();
        });
        return true;
    }
    platform::Event GetScanDoneEvent() override { return m_done; }
    void CancelScan() override
    {
        ++cancelCalls;
        m_cancel = 1;
    }
    // Each pump sends the number of names found so far. On the first scan, the first pump is the
    // one that releases the back end, so it shows 0; a pump after two names shows 2.
    void PumpScanProgress() override
    {
        ++pumps;
        m_progress->SetProgress(
            new CountedProgress<CScanProgressDrivers>(L"device", 1, double(m_found.load())));
        m_pumped.Set();
    }
    DWORD GetScanResultCode() override { return m_code; }
    IDriverManager* GetDriverManager() override { return nullptr; }
    DWORD AddIgnoreItem(CDrvItem*) override { return 0; }
    // The entry's own type is handed back, or 0 for null, so a test can see which entry reached
    // the module.
    DWORD RemoveIgnoreEntry(IIgnoreEntry* entry) override { return entry ? entry->GetType() : 0; }
    void GetIgnoreEntries(std::vector<IIgnoreEntry*>&) override {}

    std::atomic<int> starts{0};
    std::atomic<int> cancelCalls{0};
    std::atomic<int> pumps{0};
    platform::Event running{true, false};

private:
    IScanResultReciever* m_results;
    IScanProgressReciever* m_progress;
    std::vector<std::wstring> m_names;
    DWORD m_code;
    bool m_refuse;
    bool m_waitForCancel;
    std::atomic<LONG> m_cancel{0};
    std::atomic<int> m_found{0};
    std::thread m_backEnd;
    platform::Event m_done{false, false};
    platform::Event m_pumped{true, false};
};

// Scan runs on the caller's thread and records that thread's id in scanThread. The during hook, if
// set, runs after every location is reported, still on that thread.
class TestPrivacyModule final : public IPrivacyModule {
public:
    TestPrivacyModule(const ScanModuleContext& context, std::vector<std::wstring> locations)
        : m_results(context.resultReceiver), m_progress(context.progressReceiver),
          m_locations(std::move(locations))
    {
    }
    void Scan() override
    {
        ++scans;
        scanThread = std::this_thread::get_id();
        for (const std::wstring& location : m_locations) {
            m_progress->SetProgress(
                new CountedProgress<CScanProgressPrivacy>(L"Windows", L"Explorer", L"Recent", location));
            PrivacyItemRecord record;
            record.location = location;
            m_results->OnScanResult(new CountedResult<CScanResultPrivacy>(record, this));
        }
        if (during)
            during();
    }
    DWORD Clean(IScanResult*, ICleanProgressReciever*) override { return 0; }
    DWORD GetCategoryCount() override { return 0; }
    IPrivacyCatagory* GetCategory(DWORD) override { return nullptr; }
    void ResetSelectionToDefaults() override {}
    void SetLogSink(CEngineLogger* logger) override { logSink = logger; }

    CEngineLogger* logSink = nullptr;
    std::function<void()> during;
    std::atomic<int> scans{0};
    std::thread::id scanThread;

private:
    IScanResultReciever* m_results;
    IScanProgressReciever* m_progress;
    std::vector<std::wstring> m_locations;
};

// Ignores every result whose text holds "ignored".
class TestIgnoreList final : public IMaintIgnoreManager {
public:
    // The text looked at depends on the kind of result: the registry key, the malware file path,
    // the privacy location or the driver name. Any other kind leaves the text empty and is never
    // ignored. The ignore state is written on every call: a driver named L"ignored-card" gets
    // state 2 and the call returns 1, while L"card" gets state 1 and returns 0.
    DWORD IsIgnored(IScanResult* result) override
    {
        std::wstring text;
        if (auto* r = dynamic_cast<IScanResultRegistry*>(result))
            text = r->GetProblem()->key();
        else if (auto* m = dynamic_cast<IScanResultMalware*>(result))
            text = m->GetFilePath();
        else if (auto* p = dynamic_cast<IScanResultPrivacy*>(result))
            text = p->GetPrivacyItem()->location;
        else if (auto* d = dynamic_cast<TestDriverResult*>(result))
            text = d->name;
        bool ignored = text.find(L"ignored") != std::wstring::npos;
        dynamic_cast<CScanResult*>(result)->SetIgnoreState(ignored ? 2 : 1);
        ++asked;
        return ignored ? 1 : 0;
    }
    DWORD AddResult(IScanResult*) override { return 0; }
    DWORD AddEntry(IProcess*) override { return 0; }
    DWORD Contains(IProcess*) override { return 0; }
    // There are never any entries: the vector is emptied and nothing is added.
    void GetEntries(std::vector<IIgnoreEntry*>& entries) override { entries.clear(); }
    DWORD RemoveEntry(IIgnoreEntry*) override { return 0; }

    std::atomic<int> asked{0};
};

} // namespace mainttest
