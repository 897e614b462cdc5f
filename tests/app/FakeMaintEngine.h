// FakeMaintEngine.h - a maintenance engine for the main window's tests: the
// scan runs on a thread of its own, as the real one does, and reports
// through the receivers the window registered; the test decides when it
// ends. Nothing of the machine is read.
#pragma once

#include "MaintEngine/IMaintEngine.h"
#include "maintenance/DuplicateFileScanner.h"
#include "maintenance/MaintEngine.h"
#include "platform/fs.h"

#include <atomic>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace fake {

class ScanSettings : public IScanSettings {
public:
    DWORD GetPrivacyCategoryCount() override { return 0; }
    IPrivacyCatagory* GetPrivacyCategory(DWORD) override { return nullptr; }
    void ResetPrivacySelection() override {}
    BYTE* GetRegistryOptions() override { return registry; }
    BYTE* GetMalwareOptions() override { return malware; }
    BYTE registry[11] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    BYTE malware[4] = {1, 1, 1, 1};
};

class ScanManager : public IMaintScanManager {
public:
    void AddResultReciever(IScanResultReciever* r) override { results.push_back(r); }
    void AddEventReciever(IScanEventReciever* r) override { events.push_back(r); }
    IScanProgress* GetProgress() override { return nullptr; }
    bool IsRunning() override { return running.load(); }
    void StopScan() override
    {
        stopRequests++;
        if (running.exchange(false))
            Report([](IScanEventReciever* r) { r->OnScanCancelled(); });
    }
    IMaintIgnoreManager* GetIgnoreManager() override { return nullptr; }
    IScanSettings* GetScanSettings() override { return &settings; }
    bool ServesKind(DWORD) override { return true; }
    std::wstring GetBackupFolder() override { return backupFolder; }
    std::wstring backupFolder;

    // Runs `what` for every event receiver on a thread of the engine's.
    template <class F> void Report(F what)
    {
        std::lock_guard lock(threadsMutex);
        threads.emplace_back([this, what] {
            for (IScanEventReciever* r : events)
                what(r);
        });
    }
    void Join()
    {
        std::vector<std::thread> done;
        {
            std::lock_guard lock(threadsMutex);
            done.swap(threads);
        }
        for (std::thread& t : done)
            t.join();
    }

    std::vector<IScanResultReciever*> results;
    std::vector<IScanEventReciever*> events;
    std::atomic<bool> running{false};
    std::atomic<int> stopRequests{0};
    ScanSettings settings;
    std::mutex threadsMutex;
    std::vector<std::thread> threads;
};

// The engine calls the pages' tests do not use: all of them empty.
class EngineBase : public IMaintEngine {
public:
    ITaskManager* GetTaskManager() override { return nullptr; }
    IStartupListAdaptor* GetStartupList() override { return nullptr; }
    IBHOAdaptor* GetBHOList() override { return nullptr; }
    void* GetFileIcon(const std::wstring&) override { return nullptr; }
    // Kept and deleted with the engine, as the real one does.
    IOptimizationModule* GetOptimizationModule() override { return optimization.get(); }
    void SetOptimizationModule(IOptimizationModule* module) override
    {
        if (module != optimization.get())
            optimization.reset(module);
    }
    std::unique_ptr<IOptimizationModule> optimization;
    IDriverManager* GetDriverManager() override { return nullptr; }
    // The real scanner: the finder's pages are tested with it.
    IDuplicateFileScanner* CreateDuplicateFileScanner(IDuplicateFileScanResultsReceiver* receiver) override
    {
        return new CDuplicateFileScanner(receiver, {{L".txt", 8}, {L".mp3", 1}});
    }
    // The engine's own address building on a look-up address the test
    // sets (empty: none configured).
    std::wstring BuildFileExtensionUrl(const std::wstring& text, int productId,
                                       const std::wstring& vendorId) override
    {
        return CMaintEngine::MakeFileExtensionUrl(lookupUrl, text, productId, vendorId);
    }
    std::wstring lookupUrl;
    // Records the path and reports the package written from a thread of its
    // own, as the engine does; with holdLogCallbacks the test makes the call.
    bool writeLogFiles = true;
    void SaveSupportLog(const std::wstring& path, IEngineLogCallback* callback) override
    {
        std::lock_guard lock(logMutex);
        logPaths.push_back(path);
        // The file the real engine would leave, unless the test wants none.
        if (writeLogFiles)
            if (const auto host = platform::fs::HostPath(path))
                std::ofstream(*host) << "log";
        if (holdLogCallbacks)
            heldLogCallbacks.push_back(callback);
        else
            logThreads.emplace_back([callback] { callback->OnLogSaved(); });
    }
    ~EngineBase() override
    {
        for (std::thread& t : logThreads)
            t.join();
    }
    std::mutex logMutex;
    std::vector<std::wstring> logPaths;
    std::vector<std::thread> logThreads;
    bool holdLogCallbacks = false;
    std::vector<IEngineLogCallback*> heldLogCallbacks;
    bool ServesKind(ScanKind) override { return true; }
};

class Engine : public EngineBase {
public:
    ~Engine() override { scans.Join(); }

    IMaintScanManager* GetScanManager() override { return &scans; }
    IMaintCleanManager* GetCleanManager() override { return nullptr; }
    void StartScan(const DWORD* kinds) override
    {
        startedKinds.clear();
        for (const DWORD* k = kinds; k != nullptr && *k != 0; ++k)
            startedKinds.push_back(*k);
        ++scansStarted;
        scans.running = true;
        scans.Report([](IScanEventReciever* r) { r->OnScanStarted(); });
        if (finishAtOnce)
            Finish();
    }
    // Ends the running scan from an engine thread.
    void Finish()
    {
        if (scans.running.exchange(false))
            scans.Report([](IScanEventReciever* r) { r->OnScanFinished(0); });
    }
    void AddCleanEventReciever(ICleanEventReciever* r) override { cleanReceivers.push_back(r); }

    ScanManager scans;
    std::vector<ICleanEventReciever*> cleanReceivers;
    std::vector<DWORD> startedKinds;
    int scansStarted = 0;
    bool finishAtOnce = false;
};

// A factory that hands the made engine to `made` (the window owns it).
inline auto Factory(Engine** made = nullptr, bool finishAtOnce = false)
{
    return [made, finishAtOnce](const EngineConfig& config) -> std::unique_ptr<IMaintEngine> {
        auto engine = std::make_unique<Engine>();
        engine->finishAtOnce = finishAtOnce;
        (void)config;
        if (made != nullptr)
            *made = engine.get();
        return engine;
    };
}

} // namespace fake
