/*
 * Runs a maintenance scan as a series of stages (registry, malware, drivers, privacy) over modules
 * built once in the constructor, either by a supplied factory or by the program's default set. A
 * scan runs on the caller's thread (RunScan) or on a thread the manager owns (StartScanThread).
 * Both enter through TryBeginLoop, which sets the running flag and counts the loop, and leave
 * through EndLoop, so the destructor can wait for every loop to finish. Each result a module
 * reports is checked against the ignore module, kept until the next scan starts, and passed to
 * every result receiver. StopScan only clears the flag: the stages poll it and ask their modules
 * to cancel.
 */
#include "maintenance/MaintScanManager.h"

#include <thread>
#include <utility>

#include "common/Interfaces/Ref.h"
#include "maintenance/ScanResultObjects.h"
#include "platform/debug.h"
#include "registry/RegistryCleanerEngine.h"

// Without a supplied clock the system clock is used; every tick count, wait and sleep below goes
// through m_clock.
CMaintScanManager::CMaintScanManager(const EngineConfig* config, ITaskManager* taskManager,
                                     ISwitchyard* extensions, CFileCacheManager* fileCache,
                                     const ScanModuleFactory& factory, IEngineClock* clock)
    : m_clock(clock ? clock : SystemEngineClock())
{
    // Every module gets this manager as its result and progress receiver, plus the shared config,
    // task manager, extensions, file cache and clock.
    ScanModuleContext context;
    context.resultReceiver = this;
    context.progressReceiver = this;
    context.config = config;
    context.taskManager = taskManager;
    context.extensions = extensions;
    context.fileCache = fileCache;
    context.clock = m_clock;

    ScanModuleSet modules;
    // A supplied factory replaces CreateProgramScanModules entirely. A module left null is skipped
    // by the stages and settings calls, which all check for it.
    if (factory)
        factory(context, modules);
    else
        CreateProgramScanModules(context, modules);
    // The registry module arrives as a raw pointer whose reference is adopted, not added; the
    // other modules are moved in as owning handles.
    m_registry = Ref<IRegistryModule>::Adopt(modules.registry);
    m_drivers = std::move(modules.drivers);
    m_privacy = std::move(modules.privacy);
    m_malware = std::move(modules.malware);
    m_ignore = std::move(modules.ignore);
}

CMaintScanManager::~CMaintScanManager()
{
    // A loop still running would use the modules below; it ends within one
    // polling step of the stop (a privacy stage runs to its end).
    StopScan();
    // Waits until every loop, whether on the owned thread or on a caller's, has called EndLoop;
    // only then is it safe to release the modules.
    m_loops.WaitForNone();
    if (m_thread.joinable())
        m_thread.join();

    // Modules are released only after no loop can reach them; the kept results go last.
    m_malware.reset();
    // The engine logger may still hold the module; it goes with the last
    // reference.
    m_registry.reset();
    m_privacy.reset();
    SetProgress(nullptr);
    m_ignore.reset();
    m_drivers.reset();
    ReleaseKeptResults();
}

// ------------------------------------------------------------------ reports

void CMaintScanManager::OnScanResult(IScanResult* result)
{
    if (!result)
        return;
    // The result's one reference is kept here.
    auto kept = Ref<IScanResult>::Adopt(result);
    // An ignored result is dropped here: kept's destructor releases its one reference, and no
    // receiver sees it.
    if (m_ignore && m_ignore->IsIgnored(result))
        return;
    {
        // Kept results live until ReleaseKeptResults, which runs at the next scan or at
        // destruction, so the raw pointer receivers get stays valid until then.
        std::lock_guard lock(m_keptLock);
        m_kept.push_back(std::move(kept));
    }
    // Receivers are called outside m_keptLock, on whatever thread the module reported from; the
    // receiver list itself has no lock.
    for (IScanResultReciever* receiver : m_resultReceivers)
        receiver->OnScanResult(result);
}

void CMaintScanManager::SetProgress(IScanProgress* progress)
{
    // Takes over the caller's reference (null clears the snapshot); after the swap, old holds the
    // previous snapshot, which is released once the lock is dropped.
    auto old = Ref<IScanProgress>::Adopt(progress);
    {
        std::lock_guard lock(m_progressLock);
        std::swap(old, m_progress);
    }
    // A snapshot's destructor is plain, but nothing runs under the lock that
    // need not.
}

IScanProgress* CMaintScanManager::GetProgress()
{
    std::lock_guard lock(m_progressLock);
    // The reference is added under the lock, so a concurrent SetProgress cannot release the
    // snapshot before the caller owns it.
    return Ref<IScanProgress>(m_progress).Detach(); // the caller's reference
}

void CMaintScanManager::AddResultReciever(IScanResultReciever* receiver)
{
    // Receivers are neither deduplicated nor ever removed.
    if (receiver)
        m_resultReceivers.push_back(receiver);
}

void CMaintScanManager::AddEventReciever(IScanEventReciever* receiver)
{
    if (receiver)
        m_eventReceivers.push_back(receiver);
}

bool CMaintScanManager::IsRunning()
{
    return ReadRunning();
}

void CMaintScanManager::StopScan()
{
    // Only clears the flag; the loop and the stages notice it at their next poll.
    std::lock_guard lock(m_runningLock);
    m_running.store(0);
}

bool CMaintScanManager::ReadRunning()
{
    // Every read and write of m_running goes through m_runningLock, so TryBeginLoop's test-and-set
    // cannot interleave with RunLoop's final read-and-clear.
    std::lock_guard lock(m_runningLock);
    return m_running.load() != 0;
}

// ----------------------------------------------------------------- settings

DWORD CMaintScanManager::GetPrivacyCategoryCount()
{
    return m_privacy ? m_privacy->GetCategoryCount() : 0;
}

IPrivacyCatagory* CMaintScanManager::GetPrivacyCategory(DWORD index)
{
    // An out-of-range index yields null rather than reaching the module.
    if (!m_privacy || index >= m_privacy->GetCategoryCount())
        return nullptr;
    return m_privacy->GetCategory(index);
}

void CMaintScanManager::ResetPrivacySelection()
{
    if (m_privacy)
        m_privacy->ResetSelectionToDefaults();
}

BYTE* CMaintScanManager::GetRegistryOptions()
{
    return m_registry ? m_registry->GetCategorySwitches() : nullptr;
}

BYTE* CMaintScanManager::GetMalwareOptions()
{
    return m_malware ? m_malware->GetOptions() : nullptr;
}

LONG CMaintScanManager::SaveScanSettings()
{
    // Saves run in the order privacy, registry, malware and stop at the first nonzero code, which
    // is returned; a missing module counts as success.
    if (m_privacy)
        if (const LONG rc = m_privacy->SaveSelection())
            return rc;
    if (m_registry)
        if (const LONG rc = m_registry->SaveCategorySwitches())
            return rc;
    return m_malware ? m_malware->SaveOptions() : LONG(ERROR_SUCCESS);
}

// --------------------------------------------------------------- the loop

bool CMaintScanManager::TryBeginLoop()
{
    // The loop is counted before the lock is released, so a WaitForNone in the destructor cannot
    // miss a loop that has just begun.
    std::lock_guard lock(m_runningLock);
    if (m_running.load() != 0)
        return false;
    m_running.store(1);
    m_loops.Enter();
    return true;
}

void CMaintScanManager::EndLoop()
{
    // The last thing the loop does: after this the manager may be deleted.
    m_loops.Leave();
}

void CMaintScanManager::RunScan(const DWORD* kinds)
{
    // The zero-terminated list runs on the calling thread, which is blocked until the loop ends.
    if (!kinds || !TryBeginLoop())
        return;
    RunLoop(kinds);
}

bool CMaintScanManager::StartScanThread(const DWORD* kinds)
{
    if (!kinds || !TryBeginLoop())
        return false;
    // The kinds are copied together with their terminating 0, because the caller's array need not
    // outlive this call; a list of two kinds becomes three values.
    std::vector<DWORD> copy;
    for (const DWORD* kind = kinds; *kind != 0; ++kind)
        copy.push_back(*kind);
    copy.push_back(0);
    // The loop before has left its running flag; its thread ends at once.
    if (m_thread.joinable())
        m_thread.join();
    try {
        m_thread = std::thread([this, copy = std::move(copy)] { RunLoop(copy.data()); });
    } catch (...) {
        // Undoes both the flag and the loop count, so the manager is idle again.
        platform::debug::Output(L"Scan: the scan thread could not be started");
        {
            std::lock_guard lock(m_runningLock);
            m_running.store(0);
        }
        EndLoop();
        return false;
    }
    return true;
}

bool CMaintScanManager::WaitIdle(DWORD milliseconds)
{
    // Waits at most the given number of milliseconds for every loop to reach EndLoop, and returns
    // WaitForNone's answer.
    return m_loops.WaitForNone(std::chrono::milliseconds(milliseconds));
}

template <class Fn> void CMaintScanManager::ForEachEventReciever(Fn fn)
{
    for (IScanEventReciever* receiver : m_eventReceivers)
        fn(receiver);
}

void CMaintScanManager::RunLoop(const DWORD* kinds)
{
    try {
        DWORD resultCode = 0;
        // The previous scan's results are released before the start event, so m_kept holds only
        // this scan's results.
        ReleaseKeptResults();
        ForEachEventReciever([](IScanEventReciever* r) { r->OnScanStarted(); });

        for (const DWORD* kind = kinds; *kind != 0; ++kind) {
            // A stop seen before a stage sends OnScanCancelled and skips the remaining stages;
            // this path calls EndLoop itself.
            if (!ReadRunning()) {
                ForEachEventReciever([](IScanEventReciever* r) { r->OnScanCancelled(); });
                EndLoop();
                return;
            }
            DWORD start = m_clock->GetTickCount();
            switch (*kind) {
            case kScanKindRegistry:
                RunRegistryStage();
                break;
            case kScanKindMalware:
                RunMalwareStage(resultCode);
                break;
            case kScanKindDrivers:
                RunDriverStage(resultCode);
                break;
            case kScanKindPrivacy:
                RunPrivacyStage();
                break;
            default:
                continue; // no stage, no events, no minimum time
            }
            MinimumStageTime(start);
        }

        // The flag is cleared before the last event goes out, so that
        // whatever the event sets off already finds the manager idle.
        bool finished = false;
        {
            std::lock_guard lock(m_runningLock);
            // A stop during the last stage still makes this false, so that scan ends as cancelled.
            finished = m_running.load() != 0;
            m_running.store(0);
        }
        if (finished)
            ForEachEventReciever([resultCode](IScanEventReciever* r) { r->OnScanFinished(resultCode); });
        else
            ForEachEventReciever([](IScanEventReciever* r) { r->OnScanCancelled(); });
    } catch (...) {
        // Only a receiver can get here (the stages catch their modules'
        // failures); the manager must not stay "running" for ever.
        platform::debug::Output(L"Scan: the scan loop ended on an exception");
        // No end event is sent on this path; clearing the flag lets a new scan begin.
        std::lock_guard lock(m_runningLock);
        m_running.store(0);
    }
    EndLoop();
}

void CMaintScanManager::MinimumStageTime(DWORD start)
{
    // The unsigned subtraction stays correct when the tick count wraps. An elapsed time of 0, or
    // one above kMinimumStageMs, is not padded; a stage that took 30 ms sleeps kMinimumStageMs -
    // 30 when 30 is within the minimum.
    DWORD elapsed = m_clock->GetTickCount() - start;
    if (elapsed > 0 && elapsed <= kMinimumStageMs)
        m_clock->Sleep(kMinimumStageMs - elapsed);
}

void CMaintScanManager::RunRegistryStage()
{
    ForEachEventReciever([](IScanEventReciever* r) { r->OnScanStage(kStageRegistryStart); });
    // Without an engine, the stage sends only its start and end events.
    CRegistryCleanerEngine* engine = m_registry ? m_registry->GetEngine() : nullptr;
    if (engine) {
        // Switches and sink are set before every start, so options changed between scans take
        // effect.
        engine->SetCategoryFlags(m_registry->GetCategorySwitches());
        engine->SetEventSink(m_registry.get());
        const bool started = NoThrow(false, [engine] { return engine->StartScan(); });
        if (!started) {
            // Nothing will signal the end of a scan that never began.
            platform::debug::Output(L"Scan: the registry scan could not be started");
        } else {
            platform::Event done = m_registry->GetScanDoneEvent();
            // The engine signals the event after a cancel too.
            while (m_clock->Wait(done, kSlowPollMs) == WAIT_TIMEOUT) {
                if (!ReadRunning())
                    engine->CancelScan();
            }
        }
    }
    ForEachEventReciever([](IScanEventReciever* r) { r->OnScanStage(kStageRegistryEnd); });
}

void CMaintScanManager::RunMalwareStage(DWORD& resultCode)
{
    ForEachEventReciever([](IScanEventReciever* r) { r->OnScanStage(kStageMalwareStart); });
    if (IMalwareModule* malware = m_malware.get()) {
        std::thread check;
        try {
            // The check runs on its own thread so that this one can poll the flag and set the stop
            // flag.
            check = std::thread([malware] { malware->RunCheck(); });
        } catch (...) {
            platform::debug::Output(L"Scan: the malware check could not be started");
        }
        if (check.joinable()) {
            platform::Event done = malware->GetDoneEvent();
            while (m_clock->Wait(done, kSlowPollMs) == WAIT_TIMEOUT) {
                if (!ReadRunning())
                    malware->SetStopFlag();
            }
            // The check signals its end as its last step; joining here only
            // lets the thread leave the module before anyone may delete it.
            check.join();
            // resultCode keeps the first nonzero code from any stage; later stages never overwrite
            // it.
            if (resultCode == 0)
                resultCode = malware->GetResultCode();
        } else if (resultCode == 0) {
            // A check that never ran asked nothing of the reputation service.
            resultCode = 1;
        }
    }
    ForEachEventReciever([](IScanEventReciever* r) { r->OnScanStage(kStageMalwareEnd); });
}

void CMaintScanManager::RunDriverStage(DWORD& resultCode)
{
    ForEachEventReciever([](IScanEventReciever* r) { r->OnScanStage(kStageDriversStart); });
    if (IDriverModule* drivers = m_drivers.get()) {
        bool started = drivers->StartScan();
        // Progress is pumped once even when the start fails, and again after every poll of
        // kDriverPollMs.
        drivers->PumpScanProgress();
        if (started) {
            platform::Event done = drivers->GetScanDoneEvent();
            while (m_clock->Wait(done, kDriverPollMs) == WAIT_TIMEOUT) {
                if (!ReadRunning())
                    drivers->CancelScan();
                drivers->PumpScanProgress();
            }
            if (resultCode == 0)
                resultCode = drivers->GetScanResultCode();
        } else {
            // The back end refused (another driver job runs): no end will
            // come, so the stage ends here and reports what a failed
            // exchange reports.
            platform::debug::Output(L"Scan: the driver scan could not be started");
            if (resultCode == 0)
                resultCode = 1;
        }
    }
    ForEachEventReciever([](IScanEventReciever* r) { r->OnScanStage(kStageDriversEnd); });
}

void CMaintScanManager::RunPrivacyStage()
{
    ForEachEventReciever([](IScanEventReciever* r) { r->OnScanStage(kStagePrivacyStart); });
    // The privacy scan runs on the loop thread and is not told about StopScan.
    if (m_privacy)
        m_privacy->Scan();
    ForEachEventReciever([](IScanEventReciever* r) { r->OnScanStage(kStagePrivacyEnd); });
}

void CMaintScanManager::ReleaseKeptResults()
{
    std::vector<Ref<IScanResult>> kept;
    {
        std::lock_guard lock(m_keptLock);
        // The swapped-out results are released when kept leaves scope, after the lock is dropped.
        kept.swap(m_kept);
    }
}

bool CMaintScanManager::ServesKind(DWORD kind)
{
    switch (kind) {
    case kScanKindRegistry:
        return m_registry != nullptr;
    case kScanKindMalware:
        return m_malware != nullptr;
    case kScanKindDrivers:
        return m_drivers != nullptr;
    case kScanKindPrivacy:
        return m_privacy != nullptr;
    default:
        return false;
    }
}

std::wstring CMaintScanManager::GetBackupFolder()
{
    CRegistryCleanerEngine* engine = m_registry != nullptr ? m_registry->GetEngine() : nullptr;
    // An empty path when there is no registry engine.
    return engine != nullptr ? engine->CleanSweep().DataFolder() + L"Backup\\" : std::wstring();
}

DWORD CMaintScanManager::GetRepeatsLeftOut()
{
    CRegistryCleanerEngine* engine = m_registry != nullptr ? m_registry->GetEngine() : nullptr;
    return engine != nullptr ? engine->RepeatsLeftOut() : 0;
}

DWORD CMaintScanManager::GetWalksStopped(std::vector<StoppedWalk>* first)
{
    CRegistryCleanerEngine* engine = m_registry != nullptr ? m_registry->GetEngine() : nullptr;
    if (engine == nullptr)
        return 0;
    CRegistryCleanerEngine::StoppedWalks stopped = engine->WalksStopped();
    // The list is optional; when given, it is cleared and refilled with each stopped walk's key
    // (moved) and depth. The engine's count is returned either way.
    if (first != nullptr) {
        first->clear();
        for (CRegistryCleanerEngine::StoppedWalk& walk : stopped.first)
            first->push_back({std::move(walk.key), walk.depth});
    }
    return stopped.count;
}
