// TaskManager.h - CTaskManager, the running processes for the process page
// and the malware check, and CProcess, one of them.
//
// The list comes from the real /proc (platform/process.h): each process with
// its image as a Windows path, id, threads, open handles, priority, private
// bytes and a CPU percentage sampled on a worker thread, the MD5 of its image
// and the file-information record the cache completes for it.
//
// The CPU sampler is one thread at a time: it takes a baseline, waits 900 ms
// on the engine clock and computes each process's share of all processors'
// time. GetCpuUsage shows the figure of the pass that finished before the
// latest StartCpuSampling. The manager stops and joins a running pass when it
// goes.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "IFileUtil.h"
#include "ISignatureManager.h"
#include "MaintEngine/Services.h"
#include "common/Interfaces/Ref.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/sync.h"

class ISwitchyard;
class CFileCacheManager;

class IProcessParent {
public:
    // The image's MD5 as 32 lower-case hexadecimal digits; empty on failure.
    virtual std::wstring GetProcessMD5(IProcess* process) = 0;
    virtual ~IProcessParent() = default;
};

class CProcess final : public RefCounted<IProcess> {
public:
    CProcess(IProcessParent* parent, std::wstring path, DWORD processId);

    std::wstring GetPath() override;
    std::wstring GetFileName() override;
    std::wstring GetFolder() override;
    std::wstring GetMD5() override;
    DWORD GetProcessId() override;
    LONG GetThreadCount() override;
    LONG GetHandleCount() override;
    LONG GetPriority() override;
    LONGLONG GetCpuUsage() override;
    ULONGLONG GetPrivateBytes() override;
    FileInfoRecord* GetFileRecord() override;
    DWORD GetFlagA() override;
    ~CProcess() override;
    DWORD GetFlagB() override;

    // Threads and priority from the snapshot row; handles and private bytes
    // from the process (kept as they were when it cannot be read).
    void ReadCounters(LONG threads, LONG priority);
    void SetFileRecord(std::unique_ptr<FileInfoRecord> record) { m_record = std::move(record); }
    // What the process was when it was listed; no start time when it could
    // not be read then.
    const platform::process::ProcessIdentity& Identity() const { return m_identity; }
    void SetIdentity(platform::process::ProcessIdentity identity) { m_identity = std::move(identity); }
    // The sampler's side.
    bool TakeBaseline();
    void ComputeCpuUsage();
    // StartCpuSampling's side: the latest figure becomes the one shown.
    void ShowLatestCpu() { m_cpuShown = m_cpuLatest.load(); }

private:
    LONG m_threadCount = 0;
    LONG m_handleCount = 0;
    LONG m_priority = 0;
    DWORD m_processId;
    ULONGLONG m_privateBytes = 0;
    ULONGLONG m_baseKernel = 0, m_baseUser = 0, m_baseSystemKernel = 0, m_baseSystemUser = 0,
              m_baseSystemIdle = 0;
    std::unique_ptr<FileInfoRecord> m_record;
    DWORD m_flagA = 0;
    std::atomic<LONGLONG> m_cpuShown{0};
    std::atomic<LONGLONG> m_cpuLatest{0};
    std::wstring m_path;
    platform::process::ProcessIdentity m_identity;
    std::wstring m_md5;
    IProcessParent* m_parent;
    DWORD m_flagB = 1;
};

class CTaskManager final : public IProcessParent, public ITaskManager {
public:
    // `clock` null: the system clock.
    CTaskManager(ISwitchyard* extensions, CFileCacheManager* fileCache, IEngineClock* clock = nullptr);
    ~CTaskManager() override;
    CTaskManager(const CTaskManager&) = delete;
    CTaskManager& operator=(const CTaskManager&) = delete;

    std::wstring GetProcessMD5(IProcess* process) override;

    ProcessList* GetProcesses(DWORD allowDuplicates) override;
    void RefreshProcesses(ProcessList* list, DWORD addNew) override;
    void LookUpProcessFiles(ProcessList* list) override;
    void StartCpuSampling(ProcessList* list) override;
    void FreeProcesses(ProcessList* list) override;
    DWORD EndProcess(IProcess* process) override;

    // Waits for the running sampling pass, if any.
    void JoinSampler();

private:
    void CpuSamplerThread(std::vector<Ref<CProcess>> processes);
    // A process of a snapshot row with its counters read; null without an image.
    CProcess* CreateProcessForEntry(const platform::process::ProcessEntry& entry);

    ISwitchyard* m_extensions;
    Ref<IFileUtil> m_fileUtil;
    Ref<ISignatureManager> m_signatures;
    CFileCacheManager* m_fileCache;
    IEngineClock* m_clock;
    platform::Event m_stop{true, false};
    std::atomic<bool> m_sampling{false};
    std::thread m_sampler;
};
