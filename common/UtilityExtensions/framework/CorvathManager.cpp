// CorvathManager.cpp - job controller and job table of the job framework.
#include "CorvathManager.h"

#include "CriticalSectionLock.h"

CCorvathManager::CCorvathController::CCorvathController(LONG jobId) : m_jobId(jobId) {}

CCorvathManager::CCorvathController::~CCorvathController() = default;

LONG CCorvathManager::CCorvathController::IsStopRequested()
{
    CriticalSectionLock lock(m_lock);
    return m_stopFlag;
}

void CCorvathManager::CCorvathController::WaitWhilePaused()
{
    m_runEvent.Wait(INFINITE);
}

LONG CCorvathManager::CCorvathController::GetId()
{
    return m_jobId;
}

LONG CCorvathManager::CCorvathController::GetStatus()
{
    CriticalSectionLock lock(m_lock);
    return m_status;
}

void CCorvathManager::CCorvathController::SetStatus(LONG status)
{
    CriticalSectionLock lock(m_lock);
    m_status = status;
}

void CCorvathManager::CCorvathController::GetCurrentStatus(LONG*, std::wstring*, LONG*)
{
    // A derived controller reports its progress; the base has none.
    CriticalSectionLock lock(m_lock);
}

void CCorvathManager::CCorvathController::Pause()
{
    m_runEvent.Reset();
}

void CCorvathManager::CCorvathController::Resume()
{
    m_runEvent.Set();
}

LONG CCorvathManager::CCorvathController::Stop()
{
    CriticalSectionLock lock(m_lock);
    if (m_stopFlag)
        return 0;
    m_stopFlag = 1;
    // Through the virtual table, so a paused worker wakes (in a derived
    // controller's own way) and sees the flag.
    Resume();
    return 1;
}

void CCorvathManager::CCorvathController::Notify(LONG) {}

void CCorvathManager::CThreadSafetyAdvisor::RemoveController(ICorvathController* controller)
{
    if (!controller)
        return;
    CriticalSectionLock lock(m_lock);
    auto it = m_controllers.find(controller->GetId());
    if (it == m_controllers.end())
        return;
    ICorvathController* listed = it->second;
    m_controllers.erase(it);
    delete listed;
}
