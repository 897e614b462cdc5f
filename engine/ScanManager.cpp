// ScanManager.cpp - scan jobs: options, controllers, starting, pausing,
// stopping and finishing them.
#include "ScanManager.h"

#include <algorithm>

#include "IRegistryUtil.h"
#include "ISwitchyard.h"
#include "PTimer.h"
#include "UtilityIds.h"
#include "platform/lasterror.h"

namespace {
} // namespace

// ------------------------------------------------------------------ options

void CScanManager::CScanOptions::AddPath(const std::wstring& path)
{
    // Every access to the options holds m_lock, so the caller and the job thread can use one
    // options object at the same time.
    std::lock_guard guard(m_lock);
    m_paths.push_back(path);
}

LONG CScanManager::CScanOptions::GetPathCount()
{
    std::lock_guard guard(m_lock);
    return LONG(m_paths.size());
}

// An index outside [0, count) leaves `path` untouched. The callers in this code pass an empty
// string, which OnMachineDrive then rejects.
void CScanManager::CScanOptions::GetPath(std::wstring& path, LONG index)
{
    std::lock_guard guard(m_lock);
    if (index >= 0 && std::size_t(index) < m_paths.size())
        path = m_paths[std::size_t(index)];
}

void CScanManager::CScanOptions::ClearPaths()
{
    std::lock_guard guard(m_lock);
    m_paths.clear();
}

void CScanManager::CScanOptions::Set(int option, LONG value)
{
    std::lock_guard guard(m_lock);
    m_options[option] = value;
}

LONG CScanManager::CScanOptions::Get(int option)
{
    std::lock_guard guard(m_lock);
    return m_options[option];
}

// --------------------------------------------------------------- controller

CScanManager::CScanController::CScanController(LONG id, CScanManager* manager,
                                               IScanManagerResultHandler* handler, IFileUtil* files,
                                               IStorageSink* sink, IScanOptions* options,
                                               IMalwareStatsDB* stats, LONG flags)
    : CCorvathController(id), m_manager(manager), m_handler(Ref<IScanManagerResultHandler>::Share(handler)),
      m_options(Ref<IScanOptions>::Share(options)), m_flags(flags), m_files(Ref<IFileUtil>::Share(files)),
      m_account(sink, (flags & 4) ? nullptr : stats, STATS_SESSION_SCAN)
{
}

// References are dropped first. A thread still held here is joined, unless the destructor is
// running on that very thread. A thread cannot join itself, so in that case it goes to m_ended to
// be joined later.
CScanManager::CScanController::~CScanController()
{
    m_handler.reset();
    m_options.reset();
    m_attached.reset();
    m_files.reset();
    // The thread was taken by whoever finished the job; one left here ran
    // no body (its start failed) and is joined at once.
    std::jthread left = m_thread.Take();
    if (left.joinable() && left.get_id() != std::this_thread::get_id())
        left.join();
    else if (left.joinable())
        m_manager->m_ended.Adopt(std::move(left));
}

// With a join id other than -1 that the militia knows, the finding gets its malware id, name,
// threat level and removal default, and the malware is counted in the session. Unknown ids pass
// unchanged. The specialists see every finding before the handler. The result is the handler's
// AddResult, or 0 without a handler.
LONG CScanManager::CScanController::ReportResult(ITraceResult* finding, LONG joinId)
{
    if (!finding)
        return 0;
    if (joinId != -1) {
        if (IMilitia* militia = m_manager->m_militia->FindByJoinId(joinId)) {
            std::wstring name;
            militia->GetName(name);
            finding->SetMalwareId(militia->GetMalwareId());
            finding->SetMalwareName(name);
            finding->SetThreatLevel(militia->GetThreatLevel());
            finding->SetRemoveByDefault(militia->GetRemoveByDefault());
            m_account.CountMalware(militia->GetMalwareId());
        }
    }
    m_manager->m_specialists->ReceiveTraceResult(this, finding);
    return m_handler ? m_handler->AddResult(finding) : 0;
}

void CScanManager::CScanController::UpdateStatus(LONG kind, const std::wstring& text, LONG joinId)
{
    // Kind 1 is a finding. It advances the findings count, and the status text becomes the malware
    // name, which is empty for an unknown join id. Every other kind advances the item count and
    // keeps the given text.
    if (kind == 1) {
        const LONG findings = ++m_findings;
        std::wstring name;
        if (IMilitia* militia = m_manager->m_militia->FindByJoinId(joinId))
            militia->GetName(name);
        std::lock_guard guard(m_statusLock);
        m_statusKind = 1;
        m_statusText = std::move(name);
        m_statusCount = findings;
        return;
    }
    const LONG items = ++m_items;
    std::lock_guard guard(m_statusLock);
    m_statusKind = kind;
    m_statusText = text;
    m_statusCount = items;
}

void CScanManager::CScanController::GetCurrentStatus(LONG* kind, std::wstring* text, LONG* count)
{
    std::lock_guard guard(m_statusLock);
    if (kind)
        *kind = m_statusKind;
    if (text)
        *text = m_statusText;
    if (count)
        *count = m_statusCount;
}

// Without a file utility the path is used as given.
std::wstring CScanManager::CScanController::Normalised(const std::wstring& path)
{
    std::wstring copy = path;
    if (m_files)
        m_files->NormalizePath(copy);
    return copy;
}

// Reports are tracked per normalised path and per id. Two spellings of one path therefore count as
// the same report.
LONG CScanManager::CScanController::IsAlreadyReported(const std::wstring& path, LONG id)
{
    const auto it = m_reported.find(Normalised(path));
    return it != m_reported.end() && it->second.count(id) ? 1 : 0;
}

void CScanManager::CScanController::MarkReported(const std::wstring& path, LONG id)
{
    m_reported[Normalised(path)].insert(id);
}

void CScanManager::CScanController::Complete(LONG value)
{
    // The exchange lets only the first call through. A stopper that arrives after the job
    // completed, or the reverse, causes no second OnScanComplete.
    if (m_completed.exchange(true))
        return;
    if (m_handler)
        m_handler->OnScanComplete(value);
}

// -------------------------------------------------------------------- table

CScanManager::CScanTable::~CScanTable()
{
    // Stop threads may still use the table, so they are joined before it goes.
    JoinStopThreads();
}

// ------------------------------------------------------------------ manager

CScanManager::CScanManager()
    : m_militia(&CMilitiaManagerSingleton::Instance()),
      m_specialists(&CSpecialistManagerSingleton::Instance())
{
}

CScanManager::~CScanManager()
{
    // Scans are stopped and waited for before the services are released. The job threads that
    // ended are joined last.
    StopAllScans();
    Unload();
    m_ended.JoinAll();
}

// A null yard returns 1 with nothing loaded. A service that is missing stays null, and each use
// checks for that. The scanner comes from the extension's QueryInterface only when the extension
// bit is set. If the query fails, m_scanner is left null.
LONG CScanManager::Load(ISwitchyard* yard)
{
    m_yard = yard;
    if (!yard)
        return 1;
    m_files = Ref<IFileUtil>::Adopt(GetExtService<IFileUtil>(yard, IID_IFileUtil));
    m_log = Ref<ILoggingManager>::Adopt(GetExtService<ILoggingManager>(yard, IID_ILoggingManager));
    m_filter =
        Ref<IFilterDriverManager>::Adopt(GetExtService<IFilterDriverManager>(yard, IID_IFilterDriverManager));
    m_stats = Ref<IMalwareStatsDB>::Adopt(GetExtService<IMalwareStatsDB>(yard, IID_IMalwareStatsDB));
    m_ignore = Ref<IIgnoreManager>::Adopt(GetExtService<IIgnoreManager>(yard, IID_IIgnoreManager));
    m_sink = Ref<IStorageSink>::Adopt(GetExtService<IStorageSink>(yard, IID_IStorageSink));
    m_initCode = StoredInitCode(yard);
    if (m_initCode & CORVATH_INIT_EXTENSION) {
        m_extension =
            Ref<IEngineExtension>::Adopt(GetExtService<IEngineExtension>(yard, IID_IEngineExtension));
        if (m_extension) {
            CExtUnknown* scanner = nullptr;
            m_extension->QueryInterface(IID_IEngineExtensionScanner, &scanner);
            m_scanner = Ref<IEngineExtensionScanner>::Adopt(static_cast<IEngineExtensionScanner*>(scanner));
        }
    }
    return 1;
}

void CScanManager::Unload()
{
    // The extension is torn down while its references are still held. They are released just
    // after.
    if ((m_initCode & CORVATH_INIT_EXTENSION) && m_extension)
        m_extension->Teardown();
    m_scanner.reset();
    m_extension.reset();
    m_files.reset();
    m_log.reset();
    m_filter.reset();
    m_ignore.reset();
    m_stats.reset();
    m_sink.reset();
}

IScanOptions* CScanManager::CreateScanOptions()
{
    return NoThrow<IScanOptions*>(nullptr, [&]() -> IScanOptions* { return new CScanOptions; });
}

void CScanManager::ReleaseResults(LONG jobId)
{
    if (m_specialists)
        m_specialists->ReleaseData(jobId);
}

// Ended jobs' threads are joined first, so they do not pile up between starts. The running count
// rises before the thread starts. It falls again if the start fails, so StopAllScans's wait for
// zero is never held by a job that never ran.
LONG CScanManager::StartJob(IScanManagerResultHandler* handler, IScanOptions* options, LONG flags,
                            JobBody body, bool fullScan)
{
    // Threads of jobs that ended since the last start are joined here.
    m_ended.JoinAll();
    CScanController* controller = m_table.CreateController([&](LONG id) {
        auto* created = new CScanController(id, this, handler, m_files.get(), m_sink.get(), options,
                                            m_stats.get(), flags);
        created->Thread().Reserve();
        return created;
    });
    const LONG id = controller->GetId();
    // A full scan gives its options to the log at the start. FullScan gives them again at the end.
    if (fullScan && m_log)
        m_log->ApplyScanOptions(options);
    m_running.Increment();
    if (!NoThrow([&] {
            controller->Thread().Start(
                [this, controller, body = std::move(body), fullScan] { RunJob(controller, body, fullScan); });
        })) {
        // No thread: the job ends at once, unstarted and uncompleted.
        m_table.RemoveController(controller);
        m_running.Decrement();
        return 0;
    }
    return id;
}

void CScanManager::RunJob(CScanController* controller, const JobBody& body, bool fullScan)
{
    // Only full scans suspend the filter driver, and they resume it when the body returns.
    IFilterDriverManager* filter = fullScan ? m_filter.get() : nullptr;
    if (filter)
        filter->Suspend();
    body(controller);
    // Here the job ends on its own thread, which cannot join itself. The thread therefore goes to
    // m_ended and is joined at the next start or at shutdown.
    if (controller->Stop()) {
        // Nobody stopped the job: it leaves the table by itself.
        std::jthread self = controller->Thread().Take();
        m_table.RemoveController(controller);
        m_ended.Adopt(std::move(self));
    }
    if (filter)
        filter->Resume();
    // The count falls last, after the filter resumes, so StopAllScans returns only once that has
    // happened.
    m_running.Decrement();
}

void CScanManager::FinishStopped(CScanController* controller)
{
    // An inline controller is finished by its own caller, ScanFileForFilter.
    if (controller->Inline())
        return;
    std::jthread job = controller->Thread().Take();
    if (job.joinable() && job.get_id() != std::this_thread::get_id())
        job.join();
    // After the job's thread ended, so the handler sees nothing after its
    // completion; a job stopped while it was walking files reports how far
    // it came.
    LONG kind = 0, count = 0;
    controller->GetCurrentStatus(&kind, nullptr, &count);
    // Complete runs only once, so this does nothing if the job already completed. For example, a
    // job stopped at status kind 0 with count 120 completes with 120. One stopped at kind 3
    // completes with 0.
    controller->Complete(kind == 0 ? count : 0);
    m_table.RemoveController(controller);
}

// The event carries the current last error and the item text.
void CScanManager::LogAbort(const wchar_t* event, const std::wstring& data)
{
    if (m_log)
        m_log->LogEvent(event, data, platform::GetLastError(), L"", L"");
}

LONG CScanManager::Scan(IScanManagerResultHandler* handler, IScanOptions* options)
{
    // Null options give 0. Otherwise the job runs FullScan as a full scan, which suspends the
    // filter and logs its options.
    return NoThrow<LONG>(0, [&]() -> LONG {
        if (!options)
            return 0;
        return StartJob(
            handler, options, SCAN_FLAG_FULL, [this](CScanController* c) { FullScan(c); }, true);
    });
}

namespace {

// The options of a scan of one file; null when they cannot be made.
Ref<IScanOptions> OneFileOptions(CScanManager& manager)
{
    // Only option 4 is set. It is the option that adds drives when no path is listed.
    auto options = Ref<IScanOptions>::Adopt(manager.CreateScanOptions());
    if (options)
        options->SetOption4(1);
    return options;
}

} // namespace

// The entry is shared into the job so that it outlives the caller's reference. It is walked
// without recursion and without the verdict cache: a folder's own files are scanned, but not its
// subfolders. After a stop, the job only logs, and FinishStopped completes it.
LONG CScanManager::StartFileScan(IFileEntry* file, IScanManagerResultHandler* handler)
{
    return NoThrow<LONG>(0, [&]() -> LONG {
        auto options = OneFileOptions(*this);
        if (!file || !options)
            return 0;
        auto entry = Ref<IFileEntry>::Share(file);
        return StartJob(
            handler, options.get(), SCAN_FLAG_LISTED_FILES,
            [this, entry](CScanController* c) {
                RunCompare(c, entry.get(), false, false);
                if (c->IsStopRequested())
                    LogAbort(L"SCAN_FILE_ABORTED", entry->GetPath());
                else
                    c->Complete(c->GetItemCount());
            },
            false);
    });
}

LONG CScanManager::StartFileScanByPath(const std::wstring& path, IScanManagerResultHandler* handler)
{
    return NoThrow<LONG>(0, [&]() -> LONG {
        if (!m_files)
            return 0;
        std::wstring copy = path;
        auto entry = Ref<IFileEntry>::Adopt(m_files->NewFileEntry(copy, FALSE));
        if (!entry)
            return 0;
        // The file's size is set before the scan, as a walked file would have it.
        const ULONGLONG size = m_files->GetFileSize(path);
        entry->SetSize(DWORD(size), DWORD(size >> 32));
        return StartFileScan(entry.get(), handler);
    });
}

// Runs the scan synchronously on the caller's thread and completes it even after a stop. The
// returned id names a job that has already left the table.
LONG CScanManager::ScanFileForFilter(IFileEntry* file, IScanManagerResultHandler* handler)
{
    return NoThrow<LONG>(0, [&]() -> LONG {
        auto options = OneFileOptions(*this);
        if (!file || !options)
            return 0;
        // Marked before it is listed, so no stopper ever takes it over.
        CScanController* controller = m_table.CreateController([&](LONG id) {
            auto* made = new CScanController(id, this, handler, m_files.get(), m_sink.get(), options.get(),
                                             nullptr, SCAN_FLAG_DRIVER_FILE);
            made->SetInline();
            return made;
        });
        const LONG id = controller->GetId();
        RunCompare(controller, file, false, false);
        controller->Complete(controller->GetItemCount());
        if (controller->IsStopRequested())
            LogAbort(L"SCAN_FILE_ABORTED", file->GetPath());
        m_table.RemoveController(controller);
        return id;
    });
}

namespace {
// The root's long name and the key path, as the abort log names them.
std::wstring RegistryItemText(ISwitchyard* yard, platform::reg::HKEY root, const std::wstring& keyPath)
{
    std::wstring text;
    // Without the registry utility, the text is the key path after a leading backslash.
    if (auto util = Ref<IRegistryUtil>::Adopt(GetExtService<IRegistryUtil>(yard, IID_IRegistryUtil)))
        text = util->NameFromRoot(root);
    return text + L"\\" + keyPath;
}
} // namespace

// Sets one option through the member pointer and starts a job that only logs an abort or
// completes.
LONG CScanManager::StartItemScan(IScanManagerResultHandler* handler, void (IScanOptions::*option)(LONG),
                                 const wchar_t* abortEvent, std::wstring item)
{
    auto options = Ref<IScanOptions>::Adopt(CreateScanOptions());
    if (!options)
        return 0;
    (options.get()->*option)(1);
    // The militia entries carry no specialist data of their own, so the item
    // is offered to nobody; the job only completes.
    return StartJob(
        handler, options.get(), SCAN_FLAG_FULL,
        [this, abortEvent, item = std::move(item)](CScanController* c) {
            if (c->IsStopRequested())
                LogAbort(abortEvent, item);
            else
                c->Complete(c->GetItemCount());
        },
        false);
}

LONG CScanManager::StartRegistryKeyScan(platform::reg::HKEY root, const std::wstring& keyPath,
                                        IScanManagerResultHandler* handler)
{
    return NoThrow<LONG>(0, [&] {
        // Both registry scans set option 1. They differ only in the abort event and the logged
        // text.
        return StartItemScan(handler, &IScanOptions::SetOption1, L"SCAN_REGISTRYKEY_ABORTED",
                             RegistryItemText(m_yard, root, keyPath));
    });
}

LONG CScanManager::StartRegistryValueScan(platform::reg::HKEY root, const std::wstring& keyPath,
                                          const std::wstring& valueName, IScanManagerResultHandler* handler)
{
    return NoThrow<LONG>(0, [&] {
        return StartItemScan(handler, &IScanOptions::SetOption1, L"SCAN_REGISTRYVALUE_ABORTED",
                             RegistryItemText(m_yard, root, keyPath) + L"\\" + valueName);
    });
}

LONG CScanManager::StartHostFileScan(const std::wstring& path, IScanManagerResultHandler* handler)
{
    return NoThrow<LONG>(0, [&]() -> LONG {
        // A host file scan sets option 2 and logs the path itself on abort.
        return StartItemScan(handler, &IScanOptions::SetOption2, L"SCAN_HOSTFILE_ABORTED", path);
    });
}

void CScanManager::BroadcastValue(LONG value)
{
    // The value reaches the extension scanner only when the extension is enabled and loaded.
    if ((m_initCode & CORVATH_INIT_EXTENSION) && m_scanner)
        m_scanner->TakeValue(value);
}

void CScanManager::Pause(LONG jobId)
{
    m_table.Visit(jobId, [](CScanController* c) { c->Pause(); });
}

void CScanManager::Resume(LONG jobId)
{
    m_table.Visit(jobId, [](CScanController* c) { c->Resume(); });
}

void CScanManager::GetScanStatus(LONG jobId, LONG* kind, std::wstring* text, LONG* count)
{
    // Out of memory copying the text: the status stays as the caller set it.
    NoThrow(
        [&] { m_table.Visit(jobId, [&](CScanController* c) { c->GetCurrentStatus(kind, text, count); }); });
}

void CScanManager::StopScaning(LONG jobId)
{
    // The timer measures only the request. The finishing work runs on a stop thread, so the caller
    // does not wait for the job's thread.
    CPTimer timer(L"StopScaning", 2, false);
    // Null means the id names no job that can still be stopped.
    CScanController* controller = m_table.StopById(jobId);
    if (!controller)
        return;
    m_table.StartStopThread([this, controller] {
        CPTimer stopTimer(L"StopScanningThread", 2, false);
        FinishStopped(controller);
    });
}

void CScanManager::StopAllScans()
{
    // Every stopped job is finished synchronously here. The stop threads of earlier single stops
    // are then joined. Waiting for the running count to reach zero also covers jobs that were
    // finishing by themselves. Their threads are joined last.
    const std::vector<CScanController*> stopped = m_table.StopAll();
    for (CScanController* controller : stopped)
        FinishStopped(controller);
    m_table.JoinStopThreads();
    m_running.GetZeroEvent().Wait(INFINITE);
    m_ended.JoinAll();
}
