// CleanManager.cpp - clean jobs and their controllers.
#include "CleanManager.h"

#include "ISwitchyard.h"
#include "SysHelpers.h"
#include "UtilityIds.h"
#include "platform/sync.h"

namespace {
// Minimum gap, in milliseconds, between two progress reports that reach the handler.
// ReportProgress drops any call that comes no more than this long after the last one it passed on.
constexpr ULONGLONG kProgressEveryMs = 100;
} // namespace

// --------------------------------------------------------------- controller

CCleanManager::CCleanController::CCleanController(LONG id, ISwitchyard* yard, IStorageSink* sink,
                                                  ITraceResultList* findings,
                                                  ICleanManagerResultHandler* handler, IMalwareStatsDB* stats,
                                                  Clock clock)
    : CCorvathController(id), m_handler(handler), m_findings(Ref<ITraceResultList>::Share(findings)),
      m_account(sink, stats, STATS_SESSION_CLEAN), m_clock(std::move(clock))
{
    // The janitor manager is looked up once per controller. GetJanitor later creates the job's
    // single janitor from it. If this lookup yields null, GetJanitor returns null for the whole
    // job.
    m_janitors = Ref<IJanitorManager>::Adopt(GetExtService<IJanitorManager>(yard, IID_IJanitorManager));
}

CCleanManager::CCleanController::~CCleanController()
{
    // The references are dropped in this order: janitor manager, then the janitor made from it,
    // then the shared findings list.
    m_janitors.reset();
    m_janitor.reset();
    m_findings.reset();
}

LONG CCleanManager::CCleanController::ReportCleaned(ITraceResult* finding)
{
    // A null finding is ignored and yields 0. Otherwise the handler's AddResult value is returned,
    // or 0 when there is no handler.
    if (!finding)
        return 0;
    // Counted in the statistics once the job stands (Settle).
    return m_handler ? m_handler->AddResult(finding) : 0;
}

void CCleanManager::CCleanController::ReportProgress(LONG kind, const std::wstring& text)
{
    // Every call is counted, dropped ones included, so the count the handler receives is the total
    // number of calls so far.
    ++m_progressCalls;
    // A clock given at construction replaces the system tick count, so the throttle can run on
    // supplied times.
    const ULONGLONG now = m_clock ? m_clock() : platform::GetTickCount64();
    // The first call always passes because m_reported is still false. With calls at 0, 50 and 101
    // ms, the first passes, the second is dropped (50 <= 100) and the third passes (101 > 100)
    // with a count of 3.
    if (m_reported && now - m_lastProgress <= kProgressEveryMs)
        return;
    m_reported = true;
    m_lastProgress = now;
    if (m_handler)
        m_handler->OnProgress(kind, text, m_progressCalls);
}

void CCleanManager::CCleanController::RaiseStatus(LONG status)
{
    // The status only ever rises. A failed compare_exchange_weak reloads current, so a larger
    // value stored meanwhile by another thread ends the loop. From 2, raising to 1 does nothing
    // and raising to 3 stores 3.
    LONG current = m_cleanStatus.load();
    while (status > current && !m_cleanStatus.compare_exchange_weak(current, status)) {
    }
}

IJanitor* CCleanManager::CCleanController::GetJanitor()
{
    // The lock makes concurrent first callers share one janitor rather than each creating one.
    std::lock_guard guard(m_janitorLock);
    if (!m_janitor && m_janitors)
        m_janitor = Ref<IJanitor>::Adopt(m_janitors->CreateJanitor());
    if (!m_janitor)
        return nullptr;
    // Each returned pointer carries one added reference for the caller. The controller keeps its
    // own reference in m_janitor.
    m_janitor->AddRef();
    return m_janitor.get();
}

void CCleanManager::CCleanController::Settle()
{
    // NoThrow keeps any exception inside this block from leaving Settle.
    NoThrow([&] {
        ITraceResultList* findings = m_findings.get();
        const LONG count = findings ? findings->GetCount() : 0;
        std::vector<ITraceResult*> selected;
        bool whole = true;
        for (LONG i = 0; i < count; ++i) {
            ITraceResult* finding = findings->GetAt(i);
            // Only findings whose selected flag is exactly 1 take part. Null entries and
            // unselected findings are skipped.
            if (!finding || finding->GetSelected() != 1)
                continue;
            selected.push_back(finding);
            // The job counts as whole only if every selected finding has clean state 1. With no
            // selected findings it stays whole and nothing is counted.
            whole = whole && finding->GetCleanState() == 1;
        }
        if (whole) {
            for (ITraceResult* finding : selected)
                m_account.CountMalware(finding->GetMalwareId());
            return;
        }
        std::wstring why;
        // Stays TRUE when there is no janitor, so the message then says nothing was changed.
        BOOL undone = TRUE;
        {
            // The janitor is read under the same lock GetJanitor uses, so it cannot be created
            // while it is being read.
            std::lock_guard guard(m_janitorLock);
            if (m_janitor) {
                why = m_janitor->GetFailure();
                undone = m_janitor->TakeBack();
            }
        }
        for (ITraceResult* finding : selected)
            finding->SetCleanState(2);
        // The janitor's own failure text wins. Without it, the reason depends on whether a stop
        // was requested. For example, a stopped job whose TakeBack returned FALSE reports "the
        // clean was stopped; some of what was changed could not be put back and is kept in
        // quarantine".
        if (why.empty())
            why = IsStopRequested() ? L"the clean was stopped" : L"not all of it could be removed";
        why += undone ? L"; nothing was changed"
                      : L"; some of what was changed could not be put back and is kept in quarantine";
        if (m_handler)
            m_handler->OnCleanFailed(why);
    });
}

bool CCleanManager::CCleanController::TakeCompletion(ICleanManagerResultHandler*& handler, LONG& status)
{
    // exchange(true) makes completion one-shot. Only the first caller gets true plus the handler
    // and status, so OnCleanComplete fires at most once per job.
    if (m_completed.exchange(true))
        return false;
    handler = m_handler;
    status = GetCleanStatus();
    return true;
}

void CCleanManager::CCleanController::Complete()
{
    ICleanManagerResultHandler* handler = nullptr;
    LONG status = 1;
    // The status of 1 is only a default. It is replaced when TakeCompletion succeeds, and the
    // handler is called only in that case.
    if (TakeCompletion(handler, status) && handler)
        handler->OnCleanComplete(status);
}

// ------------------------------------------------------------------ manager

CCleanManager::CCleanManager() = default;

CCleanManager::~CCleanManager()
{
    // Jobs are stopped before the services they use are released, and ended job threads are joined
    // last.
    StopAllCleans();
    Unload();
    m_ended.JoinAll();
}

LONG CCleanManager::Load(ISwitchyard* yard)
{
    m_yard = yard;
    // With no yard, Load still reports 1 but leaves every service null.
    if (!yard)
        return 1;
    m_stats = Ref<IMalwareStatsDB>::Adopt(GetExtService<IMalwareStatsDB>(yard, IID_IMalwareStatsDB));
    m_filter =
        Ref<IFilterDriverManager>::Adopt(GetExtService<IFilterDriverManager>(yard, IID_IFilterDriverManager));
    m_initCode = StoredInitCode(yard);
    // The extension cleaner is bound only when the stored init code has the extension bit and the
    // extension service exists. The QueryInterface result is adopted as it comes and may be null.
    if (m_initCode & CORVATH_INIT_EXTENSION) {
        if (auto extension =
                Ref<CExtUnknown>::Adopt(GetExtService<CExtUnknown>(yard, IID_IEngineExtension))) {
            CExtUnknown* cleaner = nullptr;
            extension->QueryInterface(IID_IEngineExtensionCleaner, &cleaner);
            m_cleaner = Ref<IEngineExtensionCleaner>::Adopt(static_cast<IEngineExtensionCleaner*>(cleaner));
        }
    }
    return 1;
}

void CCleanManager::Unload()
{
    m_stats.reset();
    m_filter.reset();
    m_cleaner.reset();
}

void CCleanManager::Clean(LONG jobId, ITraceResultList* findings, ICleanManagerResultHandler* handler)
{
    // Threads of jobs that ended themselves are joined before a new job starts.
    m_ended.JoinAll();
    auto sink = Ref<IStorageSink>::Adopt(GetExtService<IStorageSink>(m_yard, IID_IStorageSink));
    auto* controller =
        new CCleanController(jobId, m_yard, sink.get(), findings, handler, m_stats.get(), m_clock);
    controller->Thread().Reserve();
    // The table refuses a second job with the same id. The refused controller's thread is
    // abandoned, its handler is completed at once, and it is deleted here.
    if (!m_table.Enter(jobId, controller)) {
        // A clean of these findings already runs: this one is refused and
        // its handler told at once, so nobody waits for it.
        controller->Thread().Abandon();
        controller->Complete();
        delete controller;
        return;
    }
    // The running count goes up before the thread starts, so StopAllCleans waits for this job. If
    // starting throws, the job is completed, removed and the count taken back.
    m_running.Increment();
    if (!NoThrow([&] { controller->Thread().Start([this, controller] { RunJob(controller); }); })) {
        controller->Complete();
        m_table.RemoveController(controller);
        m_running.Decrement();
    }
}

void CCleanManager::RunJob(CCleanController* controller)
{
    // Held by its own reference: Unload may run once the job left the table.
    auto filter = m_filter;
    if (filter)
        filter->Suspend();
    // The extension cleaner runs first, then the specialists in the order setup, clean, finish.
    if ((m_initCode & CORVATH_INIT_EXTENSION) && m_cleaner)
        m_cleaner->Clean(controller);
    CSpecialistManager& specialists = CSpecialistManagerSingleton::Instance();
    specialists.SetupClean(controller);
    specialists.Clean(controller);
    specialists.FinishClean(controller);
    // Settle runs before completion, so any OnCleanFailed reaches the handler before
    // OnCleanComplete.
    controller->Settle();
    // When Stop returns true, this thread finishes the job itself. It cannot join its own thread,
    // so it takes its jthread out, removes and completes the controller, and hands the handle to
    // m_ended to be joined later.
    if (controller->Stop()) {
        std::jthread self = controller->Thread().Take();
        RemoveAndComplete(controller);
        m_ended.Adopt(std::move(self));
    }
    if (filter)
        filter->Resume();
    filter.reset();
    // Decremented last, after the filter resumes, so a wait on the zero event also covers the
    // resume.
    m_running.Decrement();
}

void CCleanManager::FinishStopped(CCleanController* controller)
{
    std::jthread job = controller->Thread().Take();
    // The join is skipped when the caller is the job's own thread, for example a handler that
    // stops its job from inside it, since a thread joining itself would never return.
    if (job.joinable() && job.get_id() != std::this_thread::get_id())
        job.join();
    RemoveAndComplete(controller);
}

void CCleanManager::RemoveAndComplete(CCleanController* controller)
{
    ICleanManagerResultHandler* handler = nullptr;
    LONG status = 1;
    // Completion is claimed before the controller leaves the table, and the handler is called only
    // after removal.
    const bool tell = controller->TakeCompletion(handler, status);
    m_table.RemoveController(controller);
    if (tell && handler)
        handler->OnCleanComplete(status);
}

void CCleanManager::Pause(LONG jobId)
{
    m_table.Visit(jobId, [](CCleanController* c) { c->Pause(); });
}

void CCleanManager::Resume(LONG jobId)
{
    m_table.Visit(jobId, [](CCleanController* c) { c->Resume(); });
}

void CCleanManager::StopClean(LONG jobId)
{
    if (CCleanController* controller = m_table.StopById(jobId))
        FinishStopped(controller);
}

void CCleanManager::StopAllCleans()
{
    // Each job the table stops is joined and completed here. The wait then covers jobs still
    // running, and the final JoinAll reaps threads those jobs handed to m_ended.
    for (CCleanController* controller : m_table.StopAll())
        FinishStopped(controller);
    m_running.GetZeroEvent().Wait(INFINITE);
    m_ended.JoinAll();
}
