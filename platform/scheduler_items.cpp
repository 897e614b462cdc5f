// scheduler_items.cpp - weekly schedules as the program keeps them: listed
// by name and account, created, read and changed.
#include "platform/scheduler.h"

#include "platform/text.h"

#include <ctime>

namespace platform::sched {

namespace {

// Cuts the name at its last dot, so "Backup.job" gives "Backup" and "a.b.c" gives "a.b"; a name
// with no dot comes back whole.
std::wstring StripExtension(const std::wstring& name)
{
    const std::size_t dot = name.rfind(L'.');
    return dot == std::wstring::npos ? name : name.substr(0, dot);
}

} // namespace

// The begin date is the local calendar day of now, and the start time comes from hour and minute.
// Only the low seven bits of days are kept, so 0xFF becomes 0x7F. data[0] is set to 1 here, and
// UpdateScheduled keeps it nonzero.
Trigger WeeklyTrigger(int hour, int minute, int days, std::int64_t now)
{
    const std::time_t when = std::time_t(now);
    std::tm local{};
    // tm_year counts from 1900 and tm_mon from 0, hence the +1900 and +1 below.
    localtime_r(&when, &local);
    Trigger t;
    t.beginYear = WORD(local.tm_year + 1900);
    t.beginMonth = WORD(local.tm_mon + 1);
    t.beginDay = WORD(local.tm_mday);
    t.startHour = WORD(hour);
    t.startMinute = WORD(minute);
    t.type = TASK_TIME_TRIGGER_WEEKLY;
    t.data[0] = 1;
    t.data[1] = WORD(days & 0x7F);
    return t;
}

// A name matches when its stem equals base or begins with base + "_sch_", both ignoring case. With
// base "Backup", "backup.job" and "Backup_sch_2.job" match but "Backup2.job" does not. A matching
// item that fails to load, or whose account differs (ignoring case), is skipped without an error.
std::vector<std::wstring> ListScheduled(std::wstring_view base, std::wstring_view account)
{
    std::vector<std::wstring> names;
    const std::wstring prefix = std::wstring(base) + L"_sch_";
    for (const std::wstring& name : Enumerate()) {
        const std::wstring stem = StripExtension(name);
        if (!text::EqualsNoCase(stem, base) && !text::StartsWithNoCase(stem, prefix))
            continue;
        WorkItem item;
        if (SUCCEEDED(Load(name, &item)) && text::EqualsNoCase(item.account, account))
            names.push_back(name);
    }
    return names;
}

// The new item has exactly one weekly trigger, and its flags are set outright to run only when
// logged on.
HRESULT CreateScheduled(std::wstring_view name, const Schedule& schedule, std::wstring_view account,
                        std::int64_t now)
{
    WorkItem item;
    item.applicationName = schedule.application;
    item.workingDirectory = schedule.workingDirectory;
    item.parameters = schedule.parameters;
    item.flags = TASK_FLAG_RUN_ONLY_IF_LOGGED_ON;
    item.account = account;
    item.triggers.push_back(WeeklyTrigger(schedule.hour, schedule.minute, schedule.days, now));
    return Save(name, item, SaveMode::CreateNew);
}

// Only the first trigger is read. A daily trigger is reported as all seven days (127). For any
// type other than daily or weekly, schedule->days is left as the caller had it.
HRESULT ReadScheduled(std::wstring_view name, Schedule* schedule)
{
    if (!schedule)
        return E_POINTER;
    WorkItem item;
    const HRESULT hr = Load(name, &item);
    if (FAILED(hr))
        return hr;
    if (item.triggers.empty())
        return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    const Trigger& t = item.triggers.front();
    schedule->hour = t.startHour;
    schedule->minute = t.startMinute;
    if (t.type == TASK_TIME_TRIGGER_DAILY)
        schedule->days = 127;
    else if (t.type == TASK_TIME_TRIGGER_WEEKLY)
        schedule->days = t.DaysOfWeek() & 0x7F;
    schedule->workingDirectory = item.workingDirectory;
    schedule->application = item.applicationName;
    schedule->parameters = item.parameters;
    return S_OK;
}

// Only the first trigger changes: its time and days are replaced and it becomes weekly, while its
// begin date and any later triggers stay. The item's flags and account are kept.
HRESULT UpdateScheduled(std::wstring_view name, const Schedule& schedule)
{
    WorkItem item;
    HRESULT hr = Load(name, &item);
    if (FAILED(hr))
        return hr;
    if (item.triggers.empty())
        return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    Trigger& t = item.triggers.front();
    t.startHour = WORD(schedule.hour);
    t.startMinute = WORD(schedule.minute);
    t.data[1] = WORD(schedule.days & 0x7F);
    t.type = TASK_TIME_TRIGGER_WEEKLY;
    if (t.data[0] == 0)
        t.data[0] = 1;
    item.applicationName = schedule.application;
    item.workingDirectory = schedule.workingDirectory;
    item.parameters = schedule.parameters;
    return Save(name, item, SaveMode::Replace);
}

} // namespace platform::sched
