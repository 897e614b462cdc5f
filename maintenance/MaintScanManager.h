// MaintScanManager.h - CMaintScanManager: owner of the scanning modules and
// runner of the scan loop.
//
// The loop runs the scan kinds of a zero-terminated array one after another
// (1 registry, 2 malware, 3 drivers, 4 privacy; other numbers are skipped),
// each as a stage announced to the event receivers (start 0 registry,
// 1 drivers, 2 privacy, 3 malware; end 4 to 7 in the same order) and lasting
// at least two seconds. Findings arrive through OnScanResult, pass the ignore
// list, are kept until the next scan starts and go to the result receivers.
// Progress is not pushed: modules store a snapshot here and the pages fetch
// it with GetProgress on a timer.
//
// Threads. The window thread: construction, the receiver lists (complete
// before the first scan), GetProgress, StopScan, the settings. The scan
// thread: the loop, the privacy scan and every event. Module threads:
// OnScanResult and SetProgress. No receiver is ever called while one of the
// manager's locks is held, so a page may call GetProgress or StopScan from
// inside any receiver.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "MaintEngine/EngineProtocol.h"
#include "MaintEngine/IMaintEngine.h"
#include "common/Interfaces/Ref.h"
#include "maintenance/ScanModules.h"
#include "maintenance/WorkerCount.h"
#include "platform/clock.h"
#include "platform/sync.h"

// Every stage of the four kinds lasts at least this long, so the pages can
// show each step.
inline constexpr DWORD kMinimumStageMs = 2000;
// Polling steps while a stage waits for its module.
inline constexpr DWORD kSlowPollMs = 1000;  // registry, malware
inline constexpr DWORD kDriverPollMs = 100; // drivers (also refreshes the progress)

class CMaintScanManager final : public IScanResultReciever,
                                public IScanProgressReciever,
                                public IScanSettings,
                                public IMaintScanManager {
public:
    // Builds the modules through `factory` (empty: the program's own) and
    // takes them over. `clock` null: the system clock.
    CMaintScanManager(const EngineConfig* config, ITaskManager* taskManager, ISwitchyard* extensions,
                      CFileCacheManager* fileCache, const ScanModuleFactory& factory = {},
                      IEngineClock* clock = nullptr);
    // Stops a running loop and waits for it to end, then deletes the modules
    // in their fixed order and releases the kept results.
    ~CMaintScanManager() override;

    CMaintScanManager(const CMaintScanManager&) = delete;
    CMaintScanManager& operator=(const CMaintScanManager&) = delete;

    // IScanResultReciever (module threads): the ignore check, then keep and
    // forward. The creator's reference is taken over.
    void OnScanResult(IScanResult* result) override;

    // IScanProgressReciever (module threads, the facade): under the progress
    // lock, release the old snapshot and keep the new one.
    void SetProgress(IScanProgress* progress) override;

    // IMaintScanManager (window thread).
    void AddResultReciever(IScanResultReciever* receiver) override;
    void AddEventReciever(IScanEventReciever* receiver) override;
    IScanProgress* GetProgress() override;
    bool IsRunning() override;
    void StopScan() override;
    IMaintIgnoreManager* GetIgnoreManager() override { return m_ignore.get(); }
    IScanSettings* GetScanSettings() override { return this; }
    bool ServesKind(DWORD kind) override;
    std::wstring GetBackupFolder() override;
    DWORD GetRepeatsLeftOut() override;
    DWORD GetWalksStopped(std::vector<StoppedWalk>* first) override;

    // IScanSettings (window thread). Without the module concerned: no
    // categories, and null option blocks.
    DWORD GetPrivacyCategoryCount() override;
    IPrivacyCatagory* GetPrivacyCategory(DWORD index) override;
    void ResetPrivacySelection() override;
    BYTE* GetRegistryOptions() override;
    BYTE* GetMalwareOptions() override;
    LONG SaveScanSettings() override;

    // The scan loop on the calling thread. A null array, or a loop already
    // running, returns at once without any event.
    void RunScan(const DWORD* kinds);

    // The facade's start: takes the running flag here, on the calling
    // thread, and runs the loop on a new worker thread. Taking the flag
    // before the thread starts means a StopScan that follows at once is not
    // lost. False (nothing started) for a null array or while a loop runs.
    // The kinds are copied: the caller's array may go once this returns.
    bool StartScanThread(const DWORD* kinds);

    // Waits at most `milliseconds` for every loop to end; true when none
    // runs. Tests use it to fail fast instead of hanging.
    bool WaitIdle(DWORD milliseconds);

    // The modules (null when absent).
    IRegistryModule* GetRegistryModule() { return m_registry.get(); }
    IDriverModule* GetDriverModule() { return m_drivers.get(); }
    IPrivacyModule* GetPrivacyModule() { return m_privacy.get(); }
    IMalwareModule* GetMalwareModule() { return m_malware.get(); }

private:
    bool TryBeginLoop();
    void RunLoop(const DWORD* kinds);
    void EndLoop();
    bool ReadRunning();

    void RunRegistryStage();
    void RunMalwareStage(DWORD& resultCode);
    void RunDriverStage(DWORD& resultCode);
    void RunPrivacyStage();
    void MinimumStageTime(DWORD start);

    void ReleaseKeptResults();
    template <class Fn> void ForEachEventReciever(Fn fn);

    IEngineClock* m_clock;

    Ref<IRegistryModule> m_registry;
    std::unique_ptr<IDriverModule> m_drivers;
    std::unique_ptr<IPrivacyModule> m_privacy;
    std::unique_ptr<IMalwareModule> m_malware;
    std::unique_ptr<IMaintIgnoreManager> m_ignore;

    platform::CriticalSection m_progressLock;
    Ref<IScanProgress> m_progress;

    // Results reported since the current scan began, one reference each. The
    // small lock only covers the list itself.
    std::mutex m_keptLock;
    std::vector<Ref<IScanResult>> m_kept;

    std::vector<IScanResultReciever*> m_resultReceivers;
    std::vector<IScanEventReciever*> m_eventReceivers;

    platform::CriticalSection m_runningLock;
    std::atomic<LONG> m_running{0};
    // Loops in progress; the destructor waits for none to be left.
    CWorkerCount m_loops;
    // The thread of the last StartScanThread, joined by the next start and
    // by the destructor.
    std::thread m_thread;
};
