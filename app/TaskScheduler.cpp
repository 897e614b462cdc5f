// TaskScheduler.cpp - the program's scheduled tasks over the prefix's work
// items.
#include "app/TaskScheduler.h"

#include "app/AppSettings.h"
#include "platform/debug.h"
#include "platform/env.h"
#include "platform/filetime.h"
#include "platform/fs.h"
#include "platform/library.h"
#include "platform/text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <mutex>
#include <random>

namespace app {

namespace sched = platform::sched;
using platform::text::EqualsNoCase;

namespace {

// Everything before the last "."; the whole name without one.
std::wstring StripExtension(const std::wstring& name)
{
    const std::size_t dot = name.rfind(L'.');
    return dot == std::wstring::npos ? name : name.substr(0, dot);
}

bool TasksAvailable()
{
    return !sched::TasksFolder().empty();
}

std::wstring ProgramFolderWindows()
{
    std::wstring folder = platform::fs::ToWindowsPath(platform::lib::ProgramFolder());
    while (folder.size() > 3 && folder.back() == L'\\')
        folder.pop_back();
    return folder;
}

} // namespace

std::wstring ScheduledApplication()
{
    return ProgramFolderWindows() + L"\\" + GetExeName();
}

std::wstring ScheduledWorkingFolder()
{
    return ProgramFolderWindows() + L"\\";
}

ScheduleTrigger WeeklyTrigger(int hour, int minute, int days)
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    ScheduleTrigger t;
    t.beginYear = WORD(local.tm_year + 1900);
    t.beginMonth = WORD(local.tm_mon + 1);
    t.beginDay = WORD(local.tm_mday);
    t.startHour = WORD(hour);
    t.startMinute = WORD(minute);
    t.type = sched::TASK_TIME_TRIGGER_WEEKLY;
    t.data[0] = 1;
    t.data[1] = WORD(days & 0x7F);
    return t;
}

std::wstring MakeScheduleTaskName(const std::wstring& base)
{
    // A time-based id: 100 ns ticks since 1582-10-15, kept strictly rising
    // within the run, so two schedules made in one second differ.
    static std::mutex mutex;
    static std::uint64_t last = 0;
    static std::uint64_t node = 0;
    static std::uint16_t clockSeq = 0;
    std::uint64_t ticks;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (node == 0) {
            std::random_device rd;
            node = ((std::uint64_t(rd()) << 32) | rd()) & 0xFFFFFFFFFFFFull;
            node |= 0x010000000000ull; // no hardware address: the multicast bit
            clockSeq = std::uint16_t(rd() & 0x3FFF);
        }
        // FILETIME counts from 1601; the id's clock from 1582-10-15.
        ticks = platform::filetime::Now() + 5748192000000000ull;
        if (ticks <= last)
            ticks = last + 1;
        last = ticks;
    }
    const DWORD timeLow = DWORD(ticks);
    const WORD timeMid = WORD(ticks >> 32);
    const WORD timeHi = WORD(((ticks >> 48) & 0x0FFF) | 0x1000);
    const WORD seq = WORD(clockSeq | 0x8000);
    return base + L"_sch_" +
           platform::text::Format(L"%08X-%04X-%04X-%04X-%04X%08X", unsigned(timeLow), unsigned(timeMid),
                                  unsigned(timeHi), unsigned(seq), unsigned(node >> 32),
                                  unsigned(node & 0xFFFFFFFF));
}

bool GetCurrentUserAndDomain(std::wstring& user, std::wstring& domain)
{
    const std::wstring name = platform::env::UserName();
    if (name.empty())
        return false;
    user = name;
    domain = platform::env::ComputerName();
    return true;
}

bool AddAccessRights(const std::wstring& account, const std::wstring& path)
{
    std::wstring user, domain;
    if (!GetCurrentUserAndDomain(user, domain) ||
        !(EqualsNoCase(account, user) || EqualsNoCase(account, domain + L"\\" + user)))
        return false;
    const auto host = platform::fs::HostPath(path);
    if (!host)
        return false;
    const int fd = ::open(host->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st {};
    const bool ok =
        ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && ::fchmod(fd, 0600) == 0;
    ::close(fd);
    return ok;
}

// ---------------------------------------------------- CTaskScheduleManager

CTaskScheduleManager::~CTaskScheduleManager() = default;

void CTaskScheduleManager::Load(const std::wstring& user, const std::wstring& domain,
                                const std::wstring& base)
{
    user_ = user;
    domain_ = domain;
    base_ = base;
    names_.clear();
    available_ = TasksAvailable();
    if (!available_)
        return;
    const std::wstring prefix = base + L"_sch_";
    for (const std::wstring& name : sched::Enumerate()) {
        const std::wstring stem = StripExtension(name);
        if (!EqualsNoCase(stem, base) && !platform::text::StartsWithNoCase(stem, prefix))
            continue;
        sched::WorkItem item;
        if (FAILED(sched::Load(name, &item)))
            continue;
        if (EqualsNoCase(item.account, Account()))
            names_.push_back(name);
    }
}

void CTaskScheduleManager::Clear()
{
    names_.clear();
}

int CTaskScheduleManager::GetCount() const
{
    return int(names_.size());
}

int CTaskScheduleManager::GetDescription(int index, std::wstring& text)
{
    if (!Listed(index))
        return -1;
    sched::WorkItem item;
    if (FAILED(sched::Load(names_[std::size_t(index)], &item)))
        return -1;
    if (!item.triggers.empty())
        text = sched::TriggerText(item.triggers.front());
    return 0;
}

int CTaskScheduleManager::Get(int index, ScheduleRecord* record)
{
    if (!Listed(index) || record == nullptr)
        return -1;
    sched::WorkItem item;
    if (FAILED(sched::Load(names_[std::size_t(index)], &item)) || item.triggers.empty())
        return -1;
    const ScheduleTrigger& t = item.triggers.front();
    record->hour = t.startHour;
    record->minute = t.startMinute;
    if (t.type == sched::TASK_TIME_TRIGGER_DAILY)
        record->days = 127;
    else if (t.type == sched::TASK_TIME_TRIGGER_WEEKLY)
        record->days = t.DaysOfWeek() & 0x7F;
    record->workingDirectory = item.workingDirectory;
    record->application = item.applicationName;
    record->parameters = item.parameters;
    return 0;
}

int CTaskScheduleManager::CreateTask(const ScheduleRecord& record, CTaskScheduleManager& manager,
                                     const std::wstring& name)
{
    if (!TasksAvailable())
        return -1;
    sched::WorkItem item;
    item.applicationName = record.application;
    item.workingDirectory = record.workingDirectory;
    item.parameters = record.parameters;
    item.flags = sched::TASK_FLAG_RUN_ONLY_IF_LOGGED_ON;
    item.account = manager.Account();
    item.triggers.push_back(WeeklyTrigger(record.hour, record.minute, record.days));
    if (FAILED(sched::Save(name, item, sched::SaveMode::CreateNew)))
        return -1;
    const std::wstring path = platform::env::WindowsDirectory() + L"\\Tasks\\" + sched::JobFileName(name);
    platform::debug::Output(AddAccessRights(item.account, path) ? L"AddAccessRights() succeeded.\n"
                                                                : L"AddAccessRights() failed.\n");
    return 0;
}

int CTaskScheduleManager::Add(const ScheduleRecord& record)
{
    const std::wstring name = MakeScheduleTaskName(base_);
    const int result = CreateTask(record, *this, name);
    if (result == 0 && available_)
        names_.push_back(sched::JobFileName(name));
    return result;
}

int CTaskScheduleManager::Update(int index, const ScheduleRecord& record)
{
    if (!Listed(index))
        return -1;
    const std::wstring& name = names_[std::size_t(index)];
    sched::WorkItem item;
    if (FAILED(sched::Load(name, &item)) || item.triggers.empty())
        return -1;
    ScheduleTrigger& t = item.triggers.front();
    t.startHour = WORD(record.hour);
    t.startMinute = WORD(record.minute);
    t.data[1] = WORD(record.days & 0x7F);
    t.type = sched::TASK_TIME_TRIGGER_WEEKLY;
    if (t.data[0] == 0)
        t.data[0] = 1;
    item.applicationName = record.application;
    item.workingDirectory = record.workingDirectory;
    item.parameters = record.parameters;
    return SUCCEEDED(sched::Save(name, item, sched::SaveMode::Replace)) ? 0 : -1;
}

int CTaskScheduleManager::Delete(int index)
{
    if (!Listed(index))
        return -1;
    if (FAILED(sched::Delete(names_[std::size_t(index)])))
        return -1;
    names_.erase(names_.begin() + index);
    return 0;
}

// ------------------------------------------------------------- Scheduler

Scheduler::~Scheduler() = default;

bool Scheduler::Exists(const std::wstring& name)
{
    sched::WorkItem item;
    result_ = sched::Load(name, &item);
    return result_ == S_OK;
}

bool Scheduler::Create(const std::wstring& name, const std::wstring& workingFolder,
                       const std::wstring& comment)
{
    std::wstring user, domain;
    GetCurrentUserAndDomain(user, domain);
    sched::WorkItem item;
    item.applicationName = ScheduledApplication();
    item.workingDirectory = workingFolder;
    item.flags = sched::TASK_FLAG_RUN_ONLY_IF_LOGGED_ON;
    item.account = user;
    item.comment = comment;
    result_ = sched::Save(name, item, sched::SaveMode::CreateNew);
    return SUCCEEDED(result_);
}

bool Scheduler::SetParameters(const std::wstring& name, const std::wstring& parameters)
{
    sched::WorkItem item;
    result_ = sched::Load(name, &item);
    if (FAILED(result_))
        return false;
    item.parameters = parameters;
    result_ = sched::Save(name, item, sched::SaveMode::Replace);
    return SUCCEEDED(result_);
}

bool Scheduler::AddTrigger(const std::wstring& name, const ScheduleTrigger* trigger)
{
    if (trigger == nullptr)
        return false;
    sched::WorkItem item;
    result_ = sched::Load(name, &item);
    if (FAILED(result_))
        return false;
    item.triggers.push_back(*trigger);
    result_ = sched::Save(name, item, sched::SaveMode::Replace);
    return SUCCEEDED(result_);
}

bool Scheduler::Delete(const std::wstring& name)
{
    result_ = sched::Delete(name);
    return result_ == S_OK;
}

void UpdateTaskParameters(const std::wstring& name, const std::wstring& parameters)
{
    Scheduler scheduler;
    if (scheduler.Exists(name))
        scheduler.SetParameters(name, parameters);
}

// -------------------------------------------------- the switches' actions

void CreateStandardTasks(const std::function<int()>& random)
{
    const int hour = random() % 4 + 1;
    const int minute = random() % 59;
    const int choice = random() % 3;
    static const int kScanDays[3] = {9, 34, 68};
    static const int kDefragDays[3] = {32, 8, 16};
    const std::wstring app = GetAppName();
    struct Standard {
        std::wstring name;
        int days;
        const wchar_t* parameters;
    };
    const Standard tasks[] = {{app, kScanDays[choice], kScanParameters},
                              {app + L" Defrag", kDefragDays[choice], kDefragParameters}};
    for (const Standard& s : tasks) {
        Scheduler scheduler;
        if (scheduler.Exists(s.name))
            continue;
        if (!scheduler.Create(s.name, ScheduledWorkingFolder(), s.name))
            continue;
        const ScheduleTrigger trigger = WeeklyTrigger(hour, minute, s.days);
        scheduler.AddTrigger(s.name, &trigger);
        UpdateTaskParameters(s.name, s.parameters);
    }
}

void DeleteUserSchedules()
{
    std::wstring user, domain;
    GetCurrentUserAndDomain(user, domain);
    for (const std::wstring& base : {GetAppName(), GetAppName() + L" Defrag"}) {
        CTaskScheduleManager manager;
        manager.Load(user, domain, base);
        for (int i = 0, n = manager.GetCount(); i < n; ++i)
            manager.Delete(0);
    }
}

void DeleteStandardTasks()
{
    for (const std::wstring& name : {GetAppName(), GetAppName() + L" Defrag"}) {
        Scheduler scheduler;
        if (scheduler.Exists(name))
            scheduler.Delete(name);
    }
}

void SetLaunchOnStartup(bool enable)
{
    const std::wstring name = GetAppName() + L" Startup";
    Scheduler scheduler;
    const bool exists = scheduler.Exists(name);
    if (!enable) {
        if (exists)
            scheduler.Delete(name);
        return;
    }
    if (exists || !scheduler.Create(name, ScheduledWorkingFolder(), name))
        return;
    ScheduleTrigger logon;
    logon.type = sched::TASK_EVENT_TRIGGER_AT_LOGON;
    const ScheduleTrigger today = WeeklyTrigger(0, 0, 0);
    logon.beginYear = today.beginYear;
    logon.beginMonth = today.beginMonth;
    logon.beginDay = today.beginDay;
    scheduler.AddTrigger(name, &logon);
}

} // namespace app
