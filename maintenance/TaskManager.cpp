/*
 * Builds lists of running processes from platform snapshots and keeps them current for the process
 * page. Each snapshot row with an image becomes a CProcess that reads its own counters and keeps
 * the identity that EndProcess checks before terminating. RefreshProcesses carries the list's
 * references over to a new snapshot by id. LookUpProcessFiles gives new entries a file record with
 * the image MD5 and hands them to the file cache in one batch. StartCpuSampling shows each entry's
 * previous figure, then runs one worker pass that takes baselines, waits on the engine clock and
 * computes each share; the destructor stops and joins that pass.
 */
#include "maintenance/TaskManager.h"

#include <map>
#include <set>

#include "ISwitchyard.h"
#include "UtilityIds.h"
#include "common/ReleaseList.h"
#include "common/SysHelpers.h"
#include "maintenance/FileCacheManager.h"
#include "platform/lasterror.h"
#include "platform/process.h"
#include "platform/text.h"

namespace {

namespace proc = platform::process;

// Length of one sampling pass: the time between the baseline and the computed share.
constexpr DWORD kSampleMs = 900;

// Joins the FILETIME's two 32-bit halves into one 64-bit count of 100-ns ticks, so that readings
// can be subtracted.
ULONGLONG Ticks(const FILETIME& t)
{
    return MakeUInt64(t.dwLowDateTime, t.dwHighDateTime);
}

} // namespace

// -------------------------------------------------------------- process

CProcess::CProcess(IProcessParent* parent, std::wstring path, DWORD processId)
    : m_processId(processId), m_path(std::move(path)), m_parent(parent)
{
}

CProcess::~CProcess() = default;

std::wstring CProcess::GetPath()
{
    return m_path;
}

std::wstring CProcess::GetFileName()
{
    // Everything after the last backslash: "C:\Win\a.exe" gives "a.exe"; a path without a
    // backslash gives an empty name, not the path.
    const auto slash = m_path.rfind(L'\\');
    return slash == std::wstring::npos ? std::wstring() : m_path.substr(slash + 1);
}

std::wstring CProcess::GetFolder()
{
    const auto slash = m_path.rfind(L'\\');
    // Everything before the last backslash, with no trailing one: "C:\Win\a.exe" gives "C:\Win".
    return slash == std::wstring::npos ? std::wstring() : m_path.substr(0, slash);
}

std::wstring CProcess::GetMD5()
{
    // Computed through the parent on first use; a failed (empty) result is tried again on the next
    // call.
    if (m_md5.empty() && m_parent)
        m_md5 = m_parent->GetProcessMD5(this);
    return m_md5;
}

DWORD CProcess::GetProcessId()
{
    return m_processId;
}

LONG CProcess::GetThreadCount()
{
    return m_threadCount;
}

LONG CProcess::GetHandleCount()
{
    return m_handleCount;
}

LONG CProcess::GetPriority()
{
    return m_priority;
}

LONGLONG CProcess::GetCpuUsage()
{
    return m_cpuShown;
}

ULONGLONG CProcess::GetPrivateBytes()
{
    return m_privateBytes;
}

FileInfoRecord* CProcess::GetFileRecord()
{
    return m_record.get();
}

DWORD CProcess::GetFlagA()
{
    return m_flagA;
}

DWORD CProcess::GetFlagB()
{
    return m_flagB;
}

void CProcess::ReadCounters(LONG threads, LONG priority)
{
    m_threadCount = threads;
    m_priority = priority;
    DWORD handles = 0;
    // Handles and private bytes change only when the read succeeds, so an unreadable process keeps
    // its last values (0 when new).
    if (proc::HandleCount(m_processId, handles))
        m_handleCount = LONG(handles);
    proc::MemoryCounters memory;
    if (proc::GetProcessMemoryInfo(m_processId, &memory))
        m_privateBytes = memory.privateUsage; // all 64 bits
}

bool CProcess::TakeBaseline()
{
    FILETIME idle{}, kernel{}, user{}, created{}, exited{}, pKernel{}, pUser{};
    // Process and system times are read together; if either read fails, the previous baseline
    // stays.
    if (!proc::GetProcessTimes(m_processId, &created, &exited, &pKernel, &pUser) ||
        !proc::GetSystemTimes(&idle, &kernel, &user))
        return false;
    m_baseSystemIdle = Ticks(idle);
    m_baseSystemKernel = Ticks(kernel);
    m_baseSystemUser = Ticks(user);
    m_baseKernel = Ticks(pKernel);
    m_baseUser = Ticks(pUser);
    return true;
}

void CProcess::ComputeCpuUsage()
{
    FILETIME idle{}, kernel{}, user{}, created{}, exited{}, pKernel{}, pUser{};
    if (!proc::GetProcessTimes(m_processId, &created, &exited, &pKernel, &pUser) ||
        !proc::GetSystemTimes(&idle, &kernel, &user))
        return;
    // Kernel time includes idle time, so this is every processor's whole time.
    const ULONGLONG system = (Ticks(user) - m_baseSystemUser) + (Ticks(kernel) - m_baseSystemKernel);
    // No system time has passed yet; returning here avoids a division by zero and keeps the
    // previous figure.
    if (system == 0)
        return;
    const ULONGLONG spent = (Ticks(pUser) - m_baseUser) + (Ticks(pKernel) - m_baseKernel);
    // A share of all processors: 90 ticks of the process out of 1800 system ticks gives 5, and the
    // cast truncates toward zero.
    m_cpuLatest = LONGLONG(double(spent) * 100.0 / double(system));
}

// -------------------------------------------------------------- manager

CTaskManager::CTaskManager(ISwitchyard* extensions, CFileCacheManager* fileCache, IEngineClock* clock)
    : m_extensions(extensions), m_fileCache(fileCache), m_clock(clock ? clock : SystemEngineClock())
{
    // Looked up once; the listing and refresh calls do nothing without both services.
    m_fileUtil = ExtService<IFileUtil>(extensions, IID_IFileUtil);
    m_signatures = ExtService<ISignatureManager>(extensions, IID_ISignatureManager);
}

CTaskManager::~CTaskManager()
{
    // Setting the stop event wakes a waiting pass so it skips its computation; the join must
    // finish before the members the thread uses are destroyed.
    m_stop.Set();
    JoinSampler();
}

void CTaskManager::JoinSampler()
{
    if (m_sampler.joinable())
        m_sampler.join();
}

std::wstring CTaskManager::GetProcessMD5(IProcess* process)
{
    if (!process)
        return {};
    // Redirection stays off only while the image is hashed, so the file read is the one the listed
    // path names.
    DisableWow64FsRedirection();
    std::wstring md5 = FileMD5Text(m_fileUtil.get(), m_signatures.get(), process->GetPath(), false);
    EnableWow64FsRedirection();
    return md5;
}

CProcess* CTaskManager::CreateProcessForEntry(const platform::process::ProcessEntry& entry)
{
    if (entry.imagePath.empty())
        return nullptr;
    auto* process = new CProcess(this, entry.imagePath, entry.processId);
    process->ReadCounters(LONG(entry.threads), entry.basePriority);
    // Read with the listed image, the start time tells this process from a
    // later one that takes over its id.
    process->SetIdentity(proc::ProcessIdentity{entry.imagePath, entry.started});
    return process;
}

ProcessList* CTaskManager::GetProcesses(DWORD allowDuplicates)
{
    if (!m_fileUtil || !m_signatures)
        return nullptr;
    const std::vector<proc::ProcessEntry> snapshot = proc::Snapshot();
    // An empty snapshot gives null, not an empty list; a non-null list is freed with
    // FreeProcesses.
    if (snapshot.empty())
        return nullptr;
    auto* list = new ProcessList();
    std::set<std::wstring> seen;
    for (const proc::ProcessEntry& entry : snapshot) {
        // Kernel threads, processes of other accounts and ones that just
        // ended have no image to show.
        if (entry.imagePath.empty())
            continue;
        // Paths are compared in lower case, so two "svchost.exe" rows count as one image; with
        // allowDuplicates zero, only the first in snapshot order is listed.
        const bool first = seen.insert(platform::text::ToLower(entry.imagePath)).second;
        if (!allowDuplicates && !first)
            continue;
        list->push_back(CreateProcessForEntry(entry));
    }
    return list;
}

void CTaskManager::RefreshProcesses(ProcessList* list, DWORD addNew)
{
    if (!list || !m_fileUtil || !m_signatures)
        return;
    // The list's references move here; a second entry of one id is let go
    // (the first is kept), and so are the processes that ended.
    std::map<DWORD, Ref<IProcess>> known;
    for (IProcess* process : *list)
        known.emplace(process->GetProcessId(), Ref<IProcess>::Adopt(process));
    // The list is refilled with only the processes found again; references still in `known` at the
    // end are released when it goes out of scope.
    list->clear();
    for (const proc::ProcessEntry& entry : proc::Snapshot()) {
        // A process that ended but is not reaped yet has no image any more,
        // and an id taken over by another program runs another image: both
        // count as ended.
        auto found = known.find(entry.processId);
        // A process counts as the same one only if its id and its image path (compared
        // case-insensitively) both match.
        if (found != known.end() && !platform::text::EqualsNoCase(found->second->GetPath(), entry.imagePath))
            found = known.end();
        if (found != known.end()) {
            static_cast<CProcess*>(found->second.get())
                ->ReadCounters(LONG(entry.threads), entry.basePriority);
            // Detach hands the reference back to the list, so the erase releases nothing.
            list->push_back(found->second.Detach());
            known.erase(found);
        } else if (addNew) {
            if (CProcess* process = CreateProcessForEntry(entry))
                list->push_back(process);
        }
    }
}

void CTaskManager::LookUpProcessFiles(ProcessList* list)
{
    if (!list || !m_fileCache)
        return;
    // Only entries without a record get one; each CProcess owns its record, while the cache gets
    // the raw pointers to complete.
    std::vector<FileInfoRecord*> fresh;
    for (IProcess* process : *list) {
        if (process->GetFileRecord())
            continue;
        auto record = std::make_unique<FileInfoRecord>(process->GetPath(), GetProcessMD5(process), 0);
        record->sourceKind = 0;
        fresh.push_back(record.get());
        static_cast<CProcess*>(process)->SetFileRecord(std::move(record));
    }
    if (!fresh.empty())
        m_fileCache->LookUpRecords(fresh);
}

void CTaskManager::StartCpuSampling(ProcessList* list)
{
    // At most one pass runs at a time; JoinSampler reaps a thread that has already finished before
    // a new one is started.
    if (!list || m_sampling)
        return;
    JoinSampler();
    std::vector<Ref<CProcess>> processes;
    processes.reserve(list->size());
    for (IProcess* process : *list) {
        // Each pass holds its own reference, so its processes outlive a list that is freed while
        // it runs.
        auto own = Ref<CProcess>::Share(static_cast<CProcess*>(process));
        own->ShowLatestCpu();
        processes.push_back(std::move(own));
    }
    // The flag is set before the thread starts so that a second call is refused, and it is cleared
    // again if the thread cannot be made.
    m_sampling = true;
    try {
        m_sampler = std::thread(&CTaskManager::CpuSamplerThread, this, std::move(processes));
    } catch (const std::system_error&) {
        m_sampling = false;
    }
}

void CTaskManager::CpuSamplerThread(std::vector<Ref<CProcess>> processes)
{
    for (const Ref<CProcess>& process : processes)
        process->TakeBaseline();
    // WAIT_OBJECT_0 means the stop event fired, so no share is computed; any other result of the
    // wait computes one.
    if (m_clock->Wait(m_stop, kSampleMs) != WAIT_OBJECT_0)
        for (const Ref<CProcess>& process : processes)
            process->ComputeCpuUsage();
    processes.clear();
    m_sampling = false;
}

void CTaskManager::FreeProcesses(ProcessList* list)
{
    ReleaseList(list);
}

DWORD CTaskManager::EndProcess(IProcess* process)
{
    if (!process)
        return ERROR_INVALID_PARAMETER;
    const DWORD id = process->GetProcessId();
    // The engine's own process and critical processes are refused without an attempt.
    if (id == proc::GetCurrentProcessId() || proc::IsCriticalProcess(id))
        return ERROR_ACCESS_DENIED;
    // The process ends only while it still matches the identity recorded when it was listed, so an
    // id reused by a later process is left alone.
    if (proc::TerminateIfSame(id, static_cast<CProcess*>(process)->Identity(), 0xFFFFFFFF))
        return ERROR_SUCCESS;
    // Every failure other than access denied is reported as ERROR_INVALID_PARAMETER.
    return platform::GetLastError() == ERROR_ACCESS_DENIED ? ERROR_ACCESS_DENIED : ERROR_INVALID_PARAMETER;
}
