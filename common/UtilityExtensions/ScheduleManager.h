// ScheduleManager.h - CScheduleManager, the engine's scheduled scans over
// the machine's work items (IScheduleManager.h has the contract).
#pragma once

#include <string>
#include <vector>

#include "ExtUnknownImpl.h"
#include "IScheduleManager.h"

class IThreatSuppressionManager;

class CScheduleManager : public CExtUnknownImpl<IScheduleManager, IID_IScheduleManager> {
public:
    CScheduleManager() = default;

    void Load(ISwitchyard* host, const std::wstring& user, const std::wstring& domain,
              const std::wstring& base) override;
    void Unload() override;
    LONG GetTaskCount() override;
    LONG GetTriggerText(LONG index, std::wstring* text) override;
    LONG GetTaskInfo(LONG index, platform::sched::Schedule* record) override;
    LONG CreateTask(const platform::sched::Schedule& record) override;
    LONG SetTaskSchedule(LONG index, const platform::sched::Schedule& record) override;
    LONG DeleteTask(LONG index) override;

private:
    ~CScheduleManager() override;
    // An index is valid only while loaded and only in [0, count). Negative values and values past
    // the end are rejected before any indexing.
    bool Listed(LONG index) const { return m_loaded && index >= 0 && index < LONG(m_tasks.size()); }
    std::wstring Account() const { return m_domain + L"\\" + m_user; }

    bool m_loaded = false;
    // Job file names in list order. Their positions are the indices taken by every indexed method,
    // so DeleteTask renumbers the tasks after it.
    std::vector<std::wstring> m_tasks;
    std::wstring m_user, m_domain, m_base;
    Ref<IThreatSuppressionManager> m_suppression;
};
