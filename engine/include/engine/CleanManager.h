// CleanManager.h - CCleanManager: the engine's clean jobs. A clean takes the
// findings of a scan and lets every specialist remove its own selected ones
// in three passes (set-up, clean, finish) on a worker thread of its own,
// with the filter driver's scanning held back meanwhile (when there is a
// filter driver), and tells the caller's clean handler what was cleaned,
// how it goes and how it ended.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>

#include "EngineInterfaces.h"
#include "IFilterDriverManager.h"
#include "IJanitorManager.h"
#include "IMalwareStatsDB.h"
#include "IStorageSink.h"
#include "Interlocked.h"
#include "JobAccount.h"
#include "JobTable.h"
#include "Ref.h"
#include "Singletons.h"
#include "SpecialistManager.h"

class CCleanManager final : public ICleanManager {
public:
    class CCleanController;
    // The clock of the progress throttle (milliseconds); tests give their own.
    using Clock = std::function<ULONGLONG()>;

    CCleanManager();
    ~CCleanManager() override;
    CCleanManager(const CCleanManager&) = delete;
    CCleanManager& operator=(const CCleanManager&) = delete;

    void Clean(LONG jobId, ITraceResultList* findings, ICleanManagerResultHandler* handler) override;
    void Pause(LONG jobId) override;
    void Resume(LONG jobId) override;
    void StopClean(LONG jobId) override;
    void StopAllCleans() override;

    LONG Load(ISwitchyard* yard);
    void Unload();

    std::size_t JobCount() { return m_table.Size(); }
    void SetClock(Clock clock) { m_clock = std::move(clock); }

private:
    void RunJob(CCleanController* controller);
    void FinishStopped(CCleanController* controller);
    // Removes the finished job from the table, then tells its handler: a
    // handler that starts the next clean of the same findings at once finds
    // the job id free.
    void RemoveAndComplete(CCleanController* controller);

    CJobTable<CCleanController> m_table;
    CWhenZero<int> m_running{0, true};
    ISwitchyard* m_yard = nullptr;
    Ref<IMalwareStatsDB> m_stats;
    Ref<IFilterDriverManager> m_filter;
    Ref<IEngineExtensionCleaner> m_cleaner;
    LONG m_initCode = 0;
    Clock m_clock;
    // Threads of jobs that removed themselves, joined at the next start,
    // stop or end.
    platform::ThreadGroup m_ended;
};

class CCleanManager::CCleanController final : public CCorvathManager::CCorvathController,
                                              public ICleanController {
public:
    CCleanController(LONG id, ISwitchyard* yard, IStorageSink* sink, ITraceResultList* findings,
                     ICleanManagerResultHandler* handler, IMalwareStatsDB* stats, Clock clock);
    ~CCleanController() override;

    ITraceResultList* GetFindings() override { return m_findings.get(); }
    LONG ReportCleaned(ITraceResult* finding) override;
    void ReportProgress(LONG kind, const std::wstring& text) override;
    void RaiseStatus(LONG status) override;
    void ResetStatus() override { m_cleanStatus = 1; }
    LONG GetCleanStatus() override { return m_cleanStatus.load(); }
    IJanitor* GetJanitor() override;

    // After the specialists' passes. A job stands only whole: when a selected
    // finding was not cleaned, every change the job made is taken back, every
    // selected finding is marked failed and the handler is told why.
    void Settle();
    // The handler's OnCleanComplete with the clean status, once per job.
    void Complete();
    // Marks the job complete (false when it was already) and gives what
    // Complete would tell, so that the caller can tell it once the
    // controller is gone.
    bool TakeCompletion(ICleanManagerResultHandler*& handler, LONG& status);
    CJobThread& Thread() { return m_thread; }

private:
    ICleanManagerResultHandler* m_handler;
    Ref<ITraceResultList> m_findings;
    std::atomic<LONG> m_cleanStatus{1};
    ULONGLONG m_lastProgress = 0;
    LONG m_progressCalls = 0;
    bool m_reported = false;
    CJobAccount m_account;
    std::mutex m_janitorLock;
    Ref<IJanitor> m_janitor;
    Ref<IJanitorManager> m_janitors;
    Clock m_clock;
    std::atomic<bool> m_completed{false};
    CJobThread m_thread;
};

using CCleanManagerSingleton = CSingletonHolder<CCleanManager>;
