// ScheduleManager.cpp - the engine's scheduled scans.
#include "ScheduleManager.h"

#include "ISwitchyard.h"
#include "IThreatSuppressionManager.h"
#include "platform/debug.h"
#include "platform/env.h"

#include <ctime>

namespace sched = platform::sched;

CScheduleManager::~CScheduleManager() = default;

void CScheduleManager::Load(ISwitchyard* host, const std::wstring& user, const std::wstring& domain,
                            const std::wstring& base)
{
    m_user = user;
    m_domain = domain;
    m_base = base;
    m_suppression = ExtService<IThreatSuppressionManager>(host, IID_IThreatSuppressionManager);
    // Cleared before the folder check, so a load that finds no scheduler keeps no tasks from an
    // earlier load.
    m_tasks.clear();
    // Without the machine's tasks folder there is no scheduler to ask.
    m_loaded = !sched::TasksFolder().empty();
    if (m_loaded)
        m_tasks = sched::ListScheduled(base, Account());
}

void CScheduleManager::Unload()
{
    NoThrow([&] {
        // With m_loaded false, Listed rejects every index and CreateTask fails until the next
        // Load.
        m_loaded = false;
        m_tasks.clear();
    });
}

LONG CScheduleManager::GetTaskCount()
{
    // Not gated by m_loaded, but Load and Unload both empty the list, so this is 0 whenever
    // nothing is loaded.
    return LONG(m_tasks.size());
}

LONG CScheduleManager::GetTriggerText(LONG index, std::wstring* text)
{
    return NoThrow<LONG>(-1, [&]() -> LONG {
        if (!Listed(index) || !text)
            return -1;
        sched::WorkItem item;
        // The work item is loaded anew on each call. If it has no triggers, *text is left as it
        // was and the call still returns 0.
        if (FAILED(sched::Load(m_tasks[std::size_t(index)], &item)))
            return -1;
        if (!item.triggers.empty())
            *text = sched::TriggerText(item.triggers.front());
        return 0;
    });
}

LONG CScheduleManager::GetTaskInfo(LONG index, sched::Schedule* record)
{
    return NoThrow<LONG>(-1, [&]() -> LONG {
        if (!Listed(index) || !record)
            return -1;
        return SUCCEEDED(sched::ReadScheduled(m_tasks[std::size_t(index)], record)) ? 0 : -1;
    });
}

LONG CScheduleManager::CreateTask(const sched::Schedule& record)
{
    return NoThrow<LONG>(-1, [&]() -> LONG {
        if (!m_loaded)
            return -1;
        // The name is the base plus "_sch_" plus a new sequential id. The path below is that job
        // file in the Windows Tasks folder.
        const std::wstring name = m_base + L"_sch_" + sched::NewSequentialId();
        const std::wstring path = platform::env::WindowsDirectory() + L"\\Tasks\\" + sched::JobFileName(name);
        // Registered before it exists, so no scan in between reports it; a
        // scheduled start is checked again before anything runs.
        if (m_suppression)
            m_suppression->AddText(path);
        if (FAILED(sched::CreateScheduled(name, record, Account(), std::int64_t(std::time(nullptr)))))
            return -1;
        // The result of AddAccessRights is only logged; it never changes what CreateTask returns.
        platform::debug::Output(sched::AddAccessRights(Account(), path) ? L"AddAccessRights() succeeded.\n"
                                                                        : L"AddAccessRights() failed.\n");
        // Appended, so the new task's index equals the count before the call; for example, 3 tasks
        // give it index 3.
        m_tasks.push_back(sched::JobFileName(name));
        return 0;
    });
}

LONG CScheduleManager::SetTaskSchedule(LONG index, const sched::Schedule& record)
{
    return NoThrow<LONG>(-1, [&]() -> LONG {
        if (!Listed(index))
            return -1;
        return SUCCEEDED(sched::UpdateScheduled(m_tasks[std::size_t(index)], record)) ? 0 : -1;
    });
}

LONG CScheduleManager::DeleteTask(LONG index)
{
    return NoThrow<LONG>(-1, [&]() -> LONG {
        if (!Listed(index))
            return -1;
        if (FAILED(sched::Delete(m_tasks[std::size_t(index)])))
            return -1;
        // Later indices shift down by one: deleting index 1 of three tasks makes the old index 2
        // become index 1.
        m_tasks.erase(m_tasks.begin() + index);
        return 0;
    });
}
