// TaskScheduler.cpp - the program's scheduled tasks over the prefix's work
// items.
#include "app/TaskScheduler.h"

#include "app/AppSettings.h"
#include "platform/debug.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/library.h"
#include "platform/prefix.h"
#include "platform/scheduler_host.h"
#include "platform/text.h"
#include "ui/UiContext.h"

#include <ctime>

namespace app {

namespace sched = platform::sched;

namespace {

bool TasksAvailable()
{
    // Tasks exist only where the scheduler has a tasks folder; an empty path turns listing and
    // creating tasks off.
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
    // The Windows path that the tasks start: the program folder, a backslash, then the
    // executable's name.
    return ProgramFolderWindows() + L"\\" + GetExeName();
}

std::wstring ScheduledWorkingFolder()
{
    return ProgramFolderWindows() + L"\\";
}

ScheduleTrigger WeeklyTrigger(int hour, int minute, int days)
{
    // The weekly trigger is computed from the current Unix time.
    return sched::WeeklyTrigger(hour, minute, days, std::int64_t(std::time(nullptr)));
}

std::wstring MakeScheduleTaskName(const std::wstring& base)
{
    // A user schedule is named by its base, "_sch_" and a new id; the base is what Load later
    // passes to ListScheduled.
    return base + L"_sch_" + sched::NewSequentialId();
}

bool GetCurrentUserAndDomain(std::wstring& user, std::wstring& domain)
{
    return sched::GetCurrentUserAndDomain(user, domain);
}

bool AddAccessRights(const std::wstring& account, const std::wstring& path)
{
    return sched::AddAccessRights(account, path);
}

// ---------------------------------------------------- CTaskScheduleManager

CTaskScheduleManager::~CTaskScheduleManager() = default;

void CTaskScheduleManager::Load(const std::wstring& user, const std::wstring& domain,
                                const std::wstring& base)
{
    user_ = user;
    domain_ = domain;
    base_ = base;
    // Emptied first. Where tasks are not available the list stays empty, so GetCount is 0 and
    // every index is out of range.
    names_.clear();
    available_ = TasksAvailable();
    if (available_)
        names_ = sched::ListScheduled(base, Account());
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
    // Only the first trigger is described; an item without triggers leaves text unchanged and
    // still returns 0.
    if (!item.triggers.empty())
        text = sched::TriggerText(item.triggers.front());
    return 0;
}

int CTaskScheduleManager::Get(int index, ScheduleRecord* record)
{
    // Returns -1 for an index out of range, a null record or a failed read, and 0 otherwise.
    if (!Listed(index) || record == nullptr)
        return -1;
    return SUCCEEDED(sched::ReadScheduled(names_[std::size_t(index)], record)) ? 0 : -1;
}

int CTaskScheduleManager::CreateTask(const ScheduleRecord& record, CTaskScheduleManager& manager,
                                     const std::wstring& name)
{
    if (!TasksAvailable())
        return -1;
    // The task is written under the manager's account, counted from now; a failed write returns -1
    // before any rights are touched.
    if (FAILED(sched::CreateScheduled(name, record, manager.Account(), std::int64_t(std::time(nullptr)))))
        return -1;
    const std::wstring path = platform::env::WindowsDirectory() + L"\\Tasks\\" + sched::JobFileName(name);
    // A failure to grant the account rights on the job file is only logged; the task still counts
    // as made and 0 is returned.
    platform::debug::Output(AddAccessRights(manager.Account(), path) ? L"AddAccessRights() succeeded.\n"
                                                                     : L"AddAccessRights() failed.\n");
    return 0;
}

int CTaskScheduleManager::Add(const ScheduleRecord& record)
{
    const std::wstring name = MakeScheduleTaskName(base_);
    const int result = CreateTask(record, *this, name);
    // The new task is listed only when Load found tasks available, and under its job file name,
    // the form that Get, Update and Delete pass on.
    if (result == 0 && available_)
        names_.push_back(sched::JobFileName(name));
    return result;
}

std::optional<std::int64_t> CTaskScheduleManager::NextRun(int index, std::int64_t now) const
{
    if (!Listed(index))
        return std::nullopt;
    sched::WorkItem item;
    // An unreadable or disabled item has no next run.
    if (FAILED(sched::Load(names_[std::size_t(index)], &item)) || (item.flags & sched::TASK_FLAG_DISABLED))
        return std::nullopt;
    std::optional<std::int64_t> first;
    // Gives the earliest next run over all triggers, skipping triggers that have none: triggers
    // next due at 500 and 200 give 200, and no trigger with a next run gives nothing.
    for (const ScheduleTrigger& t : item.triggers)
        if (const auto next = sched::NextRun(t, now); next && (!first || *next < *first))
            first = next;
    return first;
}

int CTaskScheduleManager::Update(int index, const ScheduleRecord& record)
{
    if (!Listed(index))
        return -1;
    return SUCCEEDED(sched::UpdateScheduled(names_[std::size_t(index)], record)) ? 0 : -1;
}

int CTaskScheduleManager::Delete(int index)
{
    if (!Listed(index))
        return -1;
    // The name is dropped only after the item was deleted, and every later name moves down one
    // index.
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
    // Only exactly S_OK counts as existing; result_ keeps the code either way.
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
    // The task runs only while the user is logged on, under the bare user name, and is saved as a
    // new item.
    item.flags = sched::TASK_FLAG_RUN_ONLY_IF_LOGGED_ON;
    item.account = user;
    item.comment = comment;
    result_ = sched::Save(name, item, sched::SaveMode::CreateNew);
    return SUCCEEDED(result_);
}

bool Scheduler::SetParameters(const std::wstring& name, const std::wstring& parameters)
{
    // Each change loads the whole item, edits one field and saves it back with Replace, so the
    // other fields keep their values.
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
    // A null trigger fails without touching result_.
    if (trigger == nullptr)
        return false;
    sched::WorkItem item;
    result_ = sched::Load(name, &item);
    if (FAILED(result_))
        return false;
    // Triggers are appended, so a second call gives the task two triggers.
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
    // A missing task is left missing; no task is made here.
    if (scheduler.Exists(name))
        scheduler.SetParameters(name, parameters);
}

// -------------------------------------------------- the switches' actions

void CreateStandardTasks(const std::function<int()>& random)
{
    // One draw of hour, minute and choice serves both tasks, so the scan and the defragmentation
    // start at the same hour and minute. With draws of 10, 30 and 5: hour 3, minute 30, choice 2.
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
        // An existing task of that name is kept as it is, so a repeated call neither duplicates it
        // nor moves its time. A failed create skips that task's trigger and parameters.
        if (scheduler.Exists(s.name))
            continue;
        if (!scheduler.Create(s.name, ScheduledWorkingFolder(), s.name))
            continue;
        const ScheduleTrigger trigger = WeeklyTrigger(hour, minute, s.days);
        // The trigger and the parameters are each a separate load and save of the item just made.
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
        // Delete drops the name it removes, so index 0 is always the next one. A failed delete
        // keeps the name there, and the remaining passes try it again; n is read once, so there
        // are at most n tries.
        for (int i = 0, n = manager.GetCount(); i < n; ++i)
            manager.Delete(0);
    }
}

void DeleteStandardTasks()
{
    for (const std::wstring& name : {GetAppName(), GetAppName() + L" Defrag"}) {
        Scheduler scheduler;
        // Only the two standard tasks are deleted, by their exact names; user schedules are left
        // to DeleteUserSchedules.
        if (scheduler.Exists(name))
            scheduler.Delete(name);
    }
}

namespace {

// Why the desktop would not start the program at log-on for the task
// `name`: its autostart entry (written when the task changed) is put in
// line once more, and what stops it is said; empty when the entry is there.
std::string AutostartFailure(const std::wstring& name)
{
    const std::shared_ptr<sched::host::Mirror> mirror = sched::host::Installed();
    // No mirror is installed when StartDesktopScheduler found no configuration folder.
    if (!mirror)
        return "there is no configuration folder to hold it (HOME and XDG_CONFIG_HOME are not set)";
    sched::WorkItem item;
    if (FAILED(sched::Load(name, &item)))
        return "the start-up task cannot be read";
    std::string why;
    // Put is given the item as it now stands; a failure without a reason gets a general one.
    if (!mirror->Put(sched::JobFileName(name), &item, &why) && why.empty())
        why = "the desktop's entries could not be brought in line";
    return why;
}

} // namespace

bool SetLaunchOnStartup(bool enable, std::wstring* why)
{
    // The choice is kept first, whatever the scheduler does with it.
    if (!ui::Profile().WriteInt(L"", L"LaunchOnStartup", enable ? 1 : 0))
        return false;
    // The start-up task is named by the application name followed by " Startup".
    const std::wstring name = GetAppName() + L" Startup";
    Scheduler scheduler;
    const bool exists = scheduler.Exists(name);
    // Turning the choice off deletes the task, whoever made it, and returns true once the choice
    // is kept.
    if (!enable) {
        if (exists)
            scheduler.Delete(name);
        return true;
    }
    // An existing task is the user's or an earlier start's: left as it is.
    bool made = false;
    if (!exists) {
        const std::wstring comment = platform::text::Format(L"Runs %s at startup.", GetAppName().c_str());
        made = scheduler.Create(name, ScheduledWorkingFolder(), comment);
        if (made) {
            // The task made here gets a single log-on trigger.
            ScheduleTrigger logon;
            logon.type = sched::TASK_EVENT_TRIGGER_AT_LOGON;
            logon.beginYear = 2006;
            logon.beginMonth = 1;
            logon.beginDay = 1;
            scheduler.AddTrigger(name, &logon);
        }
    }
    // Only the desktop's autostart entry starts the program at log-on: a
    // choice it cannot carry out is not kept, so the box never shows a
    // start that will not happen.
    const std::string failure =
        exists || made ? AutostartFailure(name) : "the start-up task could not be written";
    // With the autostart entry in place, the choice stands, both for a task made now and for one
    // that was already there.
    if (failure.empty())
        return true;
    // Only a task made by this call is deleted; one that was already there stays, though the kept
    // choice goes back to 0.
    if (made)
        scheduler.Delete(name);
    ui::Profile().WriteInt(L"", L"LaunchOnStartup", 0);
    if (why != nullptr)
        *why = L"the autostart entry that starts the program at log-on could not be written (" +
               platform::text::FromUtf8(failure) + L")";
    return false;
}

std::filesystem::path ProgramExecutable()
{
    // The program's path in the host file system, unlike the Windows path that
    // ScheduledApplication gives.
    return platform::lib::ProgramFolder() / platform::text::ToUtf8(GetExeName());
}

sched::ServiceConfig ProgramItems(const std::filesystem::path& executable)
{
    sched::ServiceConfig config;
    std::wstring user, domain;
    if (GetCurrentUserAndDomain(user, domain))
        config.accounts = {user, domain + L"\\" + user};
    config.application = ScheduledApplication();
    config.executable = executable;
    // Only the scan and the defragmentation parameters are given as the program's items.
    config.parameters = {kScanParameters, kDefragParameters};
    return config;
}

void StartDesktopScheduler(const std::vector<std::string>& crontab)
{
    const std::filesystem::path executable = ProgramExecutable();
    auto mirror = std::make_shared<sched::host::Mirror>(
        sched::host::DetectConfig(platform::prefix::Root(), executable, ProgramItems(executable), crontab));
    // Without a configuration folder, this call installs nothing, and scheduled tasks are left to
    // the running program's own checks.
    if (mirror->Settings().configHome.empty()) {
        platform::debug::Output(L"scheduler: no configuration folder (HOME and XDG_CONFIG_HOME are unset); "
                                L"scheduled tasks run only while the program is open");
        return;
    }
    sched::host::Install(mirror);
    // Installed before Reconcile, so Installed() finds the mirror even when bringing the entries
    // in line partly fails; that failure is only logged.
    if (!mirror->Reconcile())
        platform::debug::Output(L"scheduler: some of the desktop's entries could not be brought in line");
}

void RemoveDesktopEntries()
{
    // Nothing happens when no mirror is installed.
    if (auto mirror = sched::host::Installed())
        mirror->RemoveAll();
}

} // namespace app
