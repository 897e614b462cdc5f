// ScanManager.h - CScanManager: the engine's scan jobs, each on its own
// worker thread with its own controller, reporting every finding, completed
// with its malware data, to the caller's result handler. The full scan walk
// (path gathering, the specialist broadcasts, the file walk) is in
// FullScan.cpp.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "EngineInterfaces.h"
#include "IFileUtil.h"
#include "IFilterDriverManager.h"
#include "IIgnoreManager.h"
#include "ILoggingManager.h"
#include "IMalwareStatsDB.h"
#include "IStorageSink.h"
#include "Interlocked.h"
#include "JobAccount.h"
#include "JobTable.h"
#include "MilitiaManager.h"
#include "Ref.h"
#include "Singletons.h"
#include "SpecialistManager.h"

class CScanManager final : public IScanManager {
public:
    class CScanOptions;
    class CScanController;

    CScanManager();
    ~CScanManager() override;
    CScanManager(const CScanManager&) = delete;
    CScanManager& operator=(const CScanManager&) = delete;

    LONG Scan(IScanManagerResultHandler* handler, IScanOptions* options) override;
    LONG StartFileScan(IFileEntry* file, IScanManagerResultHandler* handler) override;
    LONG StartFileScanByPath(const std::wstring& path, IScanManagerResultHandler* handler) override;
    LONG ScanFileForFilter(IFileEntry* file, IScanManagerResultHandler* handler) override;
    LONG StartRegistryKeyScan(platform::reg::HKEY root, const std::wstring& keyPath,
                              IScanManagerResultHandler* handler) override;
    LONG StartRegistryValueScan(platform::reg::HKEY root, const std::wstring& keyPath,
                                const std::wstring& valueName, IScanManagerResultHandler* handler) override;
    LONG StartHostFileScan(const std::wstring& path, IScanManagerResultHandler* handler) override;
    void BroadcastValue(LONG value) override;
    void Pause(LONG jobId) override;
    void Resume(LONG jobId) override;
    void StopScaning(LONG jobId) override;
    void StopAllScans() override;
    void GetScanStatus(LONG jobId, LONG* kind, std::wstring* text, LONG* count) override;
    IScanOptions* CreateScanOptions() override;
    void ReleaseResults(LONG jobId) override;

    LONG Load(ISwitchyard* yard);
    void Unload();

    // Jobs listed in the table (for the host's checks and the tests).
    std::size_t JobCount() { return m_table.Size(); }

    // True when `outer` covers `inner`: equal texts, or `inner` lies below
    // `outer` at a separator boundary. Both are normalised first.
    static bool PathCovers(IFileUtil* files, const std::wstring& outer, const std::wstring& inner);
    // The kept entries of `paths`: an entry goes when another covers it;
    // of equal entries the first stays.
    static std::vector<std::wstring> DropCoveredPaths(IFileUtil* files,
                                                      const std::vector<std::wstring>& paths);
    // True when the path names something on one of the machine's own fixed
    // drives, with no link along the way leading out of that drive.
    static bool OnMachineDrive(const std::wstring& path);

private:
    class CScanTable : public CJobTable<CScanController> {
    public:
        ~CScanTable() override;
        void StartStopThread(std::function<void()> stop) { m_stopThreads.Start(std::move(stop)); }
        // Waits for every stop thread started so far.
        void JoinStopThreads() { m_stopThreads.JoinAll(); }

    private:
        platform::ThreadGroup m_stopThreads;
    };

    using JobBody = std::function<void(CScanController*)>;
    LONG StartJob(IScanManagerResultHandler* handler, IScanOptions* options, LONG flags, JobBody body,
                  bool fullScan);
    void RunJob(CScanController* controller, const JobBody& body, bool fullScan);
    // A registry or hosts-file item scan: `option` set, the item text for
    // the abort log.
    LONG StartItemScan(IScanManagerResultHandler* handler, void (IScanOptions::*option)(LONG),
                       const wchar_t* abortEvent, std::wstring item);
    // The stopper's part: waits for the job's thread, completes the job and
    // removes it from the table.
    void FinishStopped(CScanController* controller);
    void LogAbort(const wchar_t* event, const std::wstring& data);

    // FullScan.cpp
    void FullScan(CScanController* controller);
    void BuildScanPaths(IScanOptions* options, std::vector<std::wstring>& processes);
    void ScanPaths(CScanController* controller, const std::vector<std::wstring>& processes);
    void RunCompare(CScanController* controller, IFileEntry* entry, bool recurse, bool useCache);
    void ScanFile(CScanController* controller, IFileEntry* entry, bool useCache);

    CMilitiaManager* m_militia;
    CSpecialistManager* m_specialists;
    CScanTable m_table;
    ISwitchyard* m_yard = nullptr;
    CWhenZero<int> m_running{0, true};
    Ref<IFileUtil> m_files;
    Ref<ILoggingManager> m_log;
    Ref<IFilterDriverManager> m_filter;
    Ref<IIgnoreManager> m_ignore;
    Ref<IMalwareStatsDB> m_stats;
    Ref<IStorageSink> m_sink;
    Ref<IEngineExtension> m_extension;
    Ref<IEngineExtensionScanner> m_scanner;
    LONG m_initCode = 0;
    // Threads of jobs that removed themselves, joined at the next start,
    // stop or end.
    platform::ThreadGroup m_ended;
};

class CScanManager::CScanOptions final : public RefCounted<IScanOptions> {
public:
    void AddPath(const std::wstring& path) override;
    void SetOption0(LONG v) override { Set(0, v); }
    void SetOption1(LONG v) override { Set(1, v); }
    void SetOption2(LONG v) override { Set(2, v); }
    void SetOption3(LONG v) override { Set(3, v); }
    void SetOption4(LONG v) override { Set(4, v); }
    void SetOption5(LONG v) override { Set(5, v); }
    void SetOption6(LONG v) override { Set(6, v); }
    void SetOption7(LONG v) override { Set(7, v); }
    void SetOption8(LONG v) override { Set(8, v); }
    void SetOption9(LONG v) override { Set(9, v); }
    void SetOption10(LONG v) override { Set(10, v); }
    void SetOption11(LONG v) override { Set(11, v); }
    LONG GetPathCount() override;
    void GetPath(std::wstring& path, LONG index) override;
    void ClearPaths() override;
    LONG GetOption0() override { return Get(0); }
    LONG GetOption1() override { return Get(1); }
    LONG GetOption2() override { return Get(2); }
    LONG GetOption3() override { return Get(3); }
    LONG GetOption4() override { return Get(4); }
    LONG GetOption5() override { return Get(5); }
    LONG GetOption6() override { return Get(6); }
    LONG GetOption7() override { return Get(7); }
    LONG GetOption8() override { return Get(8); }
    LONG GetOption9() override { return Get(9); }
    LONG GetOption10() override { return Get(10); }
    LONG GetOption11() override { return Get(11); }

private:
    ~CScanOptions() = default;
    void Set(int option, LONG value);
    LONG Get(int option);

    std::mutex m_lock;
    std::vector<std::wstring> m_paths;
    LONG m_options[12] = {};
};

class CScanManager::CScanController final : public CCorvathManager::CCorvathController,
                                            public IScanController {
public:
    CScanController(LONG id, CScanManager* manager, IScanManagerResultHandler* handler, IFileUtil* files,
                    IStorageSink* sink, IScanOptions* options, IMalwareStatsDB* stats, LONG flags);
    ~CScanController() override;

    // IScanController
    IScanOptions* GetScanOptions() override { return m_options.get(); }
    LONG ReportResult(ITraceResult* finding, LONG joinId) override;
    void UpdateStatus(LONG kind, const std::wstring& text, LONG joinId) override;
    LONG GetItemCount() override { return m_items.load(); }
    void SetFlags(LONG flags) override { m_flags = flags; }
    LONG GetFlags() override { return m_flags; }
    void SetAttachedObject(CExtUnknown* object) override { m_attached = Ref<CExtUnknown>::Share(object); }
    CExtUnknown* GetAttachedObject() override { return m_attached.get(); }
    LONG IsAlreadyReported(const std::wstring& path, LONG id) override;
    void MarkReported(const std::wstring& path, LONG id) override;

    // ICorvathController: the status is the scan's; Notify completes the job.
    void GetCurrentStatus(LONG* kind, std::wstring* text, LONG* count) override;
    void Notify(LONG value) override { Complete(value); }

    // The handler's OnScanComplete, once per job whoever calls it.
    void Complete(LONG value);
    CJobThread& Thread() { return m_thread; }
    // A job that runs on its caller's thread (the filter driver's one-file
    // scan): its caller finishes it, never a stopper.
    void SetInline() { m_inline = true; }
    bool Inline() const { return m_inline; }

private:
    std::wstring Normalised(const std::wstring& path);

    CScanManager* m_manager;
    Ref<IScanManagerResultHandler> m_handler;
    Ref<IScanOptions> m_options;
    std::atomic<LONG> m_items{0};
    std::atomic<LONG> m_findings{0};
    Ref<CExtUnknown> m_attached;
    std::atomic<LONG> m_flags;
    std::map<std::wstring, std::set<LONG>> m_reported;
    Ref<IFileUtil> m_files;
    CJobAccount m_account;
    std::mutex m_statusLock;
    LONG m_statusKind = 0;
    std::wstring m_statusText;
    LONG m_statusCount = 0;
    std::atomic<bool> m_completed{false};
    CJobThread m_thread;
    bool m_inline = false;
};

using CScanManagerSingleton = CSingletonHolder<CScanManager>;
