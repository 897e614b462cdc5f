// MaintCleanManager.h - CMaintCleanManager: cleans the results the user chose
// after a scan, on a worker thread of its own.
//
// The clean thread announces the start, makes a restore point first when
// asked, calls Clean on every checked result in the order given (each result
// hands the work back to the module that made it, with this manager as its
// ICleanProgressReciever; registry results that come in a row go to their
// module's FixProblems together) and ends with the finish or the cancel
// event. The
// latest clean progress snapshot is kept here for the scan page's timer, and
// a module may ask for a restart of Windows through SetRebootRequired.
//
// Threads. The window thread: Clean, GetProgress, StopClean,
// IsRebootRequired, the receiver list (filled before any clean). The clean
// thread: the loop and the modules' clean work. No receiver is called while
// one of the manager's locks is held.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "MaintEngine/IMaintEngine.h"
#include "common/Interfaces/Ref.h"
#include "maintenance/WorkerCount.h"
#include "platform/sync.h"
#include "platform/threadgroup.h"

// Makes a system restore point with the description; true when one was made.
using RestorePointMaker = std::function<bool(const std::wstring& description)>;

// The restore point's description is cut to what the 256-character field of
// the restore-point record holds with its terminator.
inline constexpr std::size_t kRestorePointDescriptionMax = 255;

class CMaintCleanManager final : public ICleanProgressReciever, public IMaintCleanManager {
public:
    // `restorePoint` empty: the point is made through the restore point
    // client library; when none was made the clean says so, and why, in the
    // debug output before it goes on, and keeps the reason for its account
    // (RestorePointFailure).
    explicit CMaintCleanManager(const EngineConfig* config, RestorePointMaker restorePoint = {});
    // Stops running cleans and waits for them to end.
    ~CMaintCleanManager();

    CMaintCleanManager(const CMaintCleanManager&) = delete;
    CMaintCleanManager& operator=(const CMaintCleanManager&) = delete;

    void AddCleanEventReciever(ICleanEventReciever* receiver);

    // Waits at most `milliseconds` for every clean thread to end; true when
    // none runs.
    bool WaitIdle(DWORD milliseconds);

    // IMaintCleanManager (window thread). Only results whose IsChecked is
    // exactly 1 are cleaned; null entries are skipped. The restore-point flag
    // is read here, at the call.
    void Clean(const std::vector<IScanResult*>& results, DWORD* restorePointFlag) override;
    ICleanProgress* GetProgress() override;
    bool IsRunning() override;
    void StopClean() override;
    // Whether a module of the last clean asked for a restart.
    bool IsRebootRequired() override;
    std::wstring RestorePointFailure() override;

    // ICleanProgressReciever (clean thread, inside a result's Clean).
    void SetProgress(ICleanProgress* progress) override;
    DWORD IsCleaning() override;
    void SetRebootRequired(DWORD flag) override;

    // The description of the restore point made before a clean.
    static std::wstring RestorePointDescription(const std::wstring& appName);

private:
    struct Job {
        std::vector<Ref<IScanResult>> results;
        bool makeRestorePoint = false;
    };

    void RunJob(const Job& job);
    void CreateRestorePoint();
    template <class Fn> void ForEachReciever(Fn fn);

    const EngineConfig* m_config;
    RestorePointMaker m_restorePoint;
    std::vector<ICleanEventReciever*> m_receivers;

    platform::CriticalSection m_progressLock; // also guards the reboot flag and the failure
    Ref<ICleanProgress> m_progress;
    DWORD m_rebootRequired = 0;
    std::wstring m_restorePointFailure;

    platform::CriticalSection m_runningLock;
    std::atomic<LONG> m_running{0};

    // Clean threads still alive; the destructor waits for none to be left.
    CWorkerCount m_workers;
    // The clean threads started; the ended ones are joined at the next
    // Clean, the rest by the destructor.
    platform::ThreadGroup m_threads;
};
