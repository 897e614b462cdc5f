#include "maintenance/MaintCleanManager.h"

#include <thread>
#include <utility>

#include "common/Interfaces/Ref.h"
#include "maintenance/ScanResultObjects.h"
#include "maintenance/SystemRestoreModule.h"
#include "platform/debug.h"

CMaintCleanManager::CMaintCleanManager(const EngineConfig* config, RestorePointMaker restorePoint)
    : m_config(config), m_restorePoint(std::move(restorePoint))
{
}

CMaintCleanManager::~CMaintCleanManager()
{
    StopClean();
    m_workers.WaitForNone();
    m_threads.JoinAll();
    SetProgress(nullptr);
}

void CMaintCleanManager::AddCleanEventReciever(ICleanEventReciever* receiver)
{
    if (receiver)
        m_receivers.push_back(receiver);
}

template <class Fn> void CMaintCleanManager::ForEachReciever(Fn fn)
{
    for (ICleanEventReciever* receiver : m_receivers)
        fn(receiver);
}

void CMaintCleanManager::Clean(const std::vector<IScanResult*>& results, DWORD* restorePointFlag)
{
    SetProgress(nullptr);
    {
        // The flag answers for the clean now starting; a restart asked for by
        // an earlier clean was offered when that clean ended.
        std::lock_guard lock(m_progressLock);
        m_rebootRequired = 0;
        m_restorePointFailure.clear();
    }

    auto job = std::make_unique<Job>();
    job->makeRestorePoint = restorePointFlag && *restorePointFlag != 0;
    job->results.reserve(results.size());
    for (IScanResult* result : results)
        job->results.push_back(Ref<IScanResult>::Share(result));

    // Threads of cleans that have ended are joined before a new one.
    m_threads.ReapEnded();

    {
        // Raised here rather than on the new thread, so a StopClean that
        // follows at once is seen by the loop.
        std::lock_guard lock(m_runningLock);
        m_running.store(1);
    }
    m_workers.Enter();
    try {
        m_threads.Start([this, job = std::move(job)] { RunJob(*job); });
    } catch (...) {
        platform::debug::Output(L"Clean: the clean thread could not be started");
        // Run the job's ending here so the pages still learn that nothing
        // was cleaned.
        {
            std::lock_guard lock(m_runningLock);
            m_running.store(0);
        }
        ForEachReciever([](ICleanEventReciever* r) { r->OnCleanStarted(); });
        ForEachReciever([](ICleanEventReciever* r) { r->OnCleanCancelled(); });
        m_workers.Leave();
    }
}

bool CMaintCleanManager::WaitIdle(DWORD milliseconds)
{
    return m_workers.WaitForNone(std::chrono::milliseconds(milliseconds));
}

void CMaintCleanManager::RunJob(const Job& job)
{
    ForEachReciever([](ICleanEventReciever* r) { r->OnCleanStarted(); });
    if (job.makeRestorePoint)
        CreateRestorePoint();

    DWORD resultCode = 0;
    bool cancelled = false;
    const std::vector<Ref<IScanResult>>& results = job.results;
    for (std::size_t i = 0; i < results.size();) {
        if (!IsCleaning()) {
            ForEachReciever([](ICleanEventReciever* r) { r->OnCleanCancelled(); });
            cancelled = true;
            break;
        }
        IScanResult* result = results[i].get();
        if (!result || result->IsChecked() != 1) {
            ++i;
            continue;
        }
        DWORD code = 0;
        auto* registry = dynamic_cast<CScanResultRegistry*>(result);
        if (registry && registry->Module()) {
            // The registry results in a row go to their module at once: it
            // writes the registry once for many fixes.
            std::vector<IScanResult*> row;
            for (; i < results.size(); ++i) {
                IScanResult* next = results[i].get();
                if (!next || next->IsChecked() != 1)
                    continue;
                auto* same = dynamic_cast<CScanResultRegistry*>(next);
                if (!same || same->Module() != registry->Module())
                    break;
                row.push_back(next);
            }
            code = registry->Module()->FixProblems(row, this);
        } else {
            code = result->Clean(this);
            ++i;
        }
        if (code != 0)
            resultCode = code;
    }
    if (!cancelled) {
        // Cleared before the last event, so whatever that event sets off
        // finds the manager idle.
        bool finished = false;
        {
            std::lock_guard lock(m_runningLock);
            finished = m_running.load() != 0;
            m_running.store(0);
        }
        if (finished)
            ForEachReciever([resultCode](ICleanEventReciever* r) { r->OnCleanFinished(resultCode); });
        else
            ForEachReciever([](ICleanEventReciever* r) { r->OnCleanCancelled(); });
    }

    m_workers.Leave(); // the thread's last touch of the manager
}

std::wstring CMaintCleanManager::RestorePointDescription(const std::wstring& appName)
{
    std::wstring description = appName + L" Backup";
    if (description.size() > kRestorePointDescriptionMax)
        description.resize(kRestorePointDescriptionMax);
    return description;
}

void CMaintCleanManager::CreateRestorePoint()
{
    std::wstring description = RestorePointDescription(m_config ? m_config->appName : std::wstring());
    bool made = false;
    std::wstring why = L"the restore point maker failed";
    if (m_restorePoint) {
        made = NoThrow(false, [&] { return m_restorePoint(description); });
    } else {
        // Begin and end through the client library; a point that the begin
        // made exists, whatever the end answers.
        CSystemRestoreClient client;
        DWORD sequence = 0;
        const DWORD r = client.MakePoint(description, platform::restore::MODIFY_SETTINGS, &sequence);
        made = sequence != 0;
        why = CSystemRestoreClient::ReasonText(r);
    }
    // The clean goes on either way; what it did is told, never assumed.
    if (made) {
        platform::debug::OutputF(L"Clean: restore point \"%s\" made", description.c_str());
        return;
    }
    platform::debug::OutputF(L"Clean: no restore point was made before the clean: %s", why.c_str());
    std::lock_guard lock(m_progressLock);
    m_restorePointFailure = why;
}

ICleanProgress* CMaintCleanManager::GetProgress()
{
    std::lock_guard lock(m_progressLock);
    return Ref<ICleanProgress>(m_progress).Detach(); // the caller's reference
}

void CMaintCleanManager::SetProgress(ICleanProgress* progress)
{
    auto old = Ref<ICleanProgress>::Adopt(progress);
    {
        std::lock_guard lock(m_progressLock);
        std::swap(old, m_progress);
    }
}

bool CMaintCleanManager::IsRunning()
{
    return IsCleaning() != 0;
}

void CMaintCleanManager::StopClean()
{
    std::lock_guard lock(m_runningLock);
    m_running.store(0);
}

DWORD CMaintCleanManager::IsCleaning()
{
    std::lock_guard lock(m_runningLock);
    return DWORD(m_running.load());
}

bool CMaintCleanManager::IsRebootRequired()
{
    std::lock_guard lock(m_progressLock);
    return m_rebootRequired != 0;
}

std::wstring CMaintCleanManager::RestorePointFailure()
{
    std::lock_guard lock(m_progressLock);
    return m_restorePointFailure;
}

void CMaintCleanManager::SetRebootRequired(DWORD flag)
{
    std::lock_guard lock(m_progressLock);
    m_rebootRequired = flag;
}
