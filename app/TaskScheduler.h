// TaskScheduler.h - the program's scheduled tasks over the prefix's work
// items (platform/scheduler.h): CTaskScheduleManager lists, creates,
// changes and deletes the user schedules of one kind (names beginning with
// a base name); Scheduler works on single tasks by name (the standard scan
// and defragmentation tasks, the start-up task). Also what the command-line
// switches do with them ("-addtask", "-launchonlogon", "-uninstall").
//
// Window thread only; every call is synchronous.
#pragma once

#include "platform/scheduler.h"
#include "platform/wintypes.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace app {

// One schedule as the pages build and read it.
struct ScheduleRecord : platform::sched::Schedule {
    void SetWorkingDirectory(const std::wstring& s) { workingDirectory = s; }
    void SetApplication(const std::wstring& s) { application = s; }
    void SetParameters(const std::wstring& s) { parameters = s; }
};

// A trigger as this program fills it (48 bytes in the job file).
using ScheduleTrigger = platform::sched::Trigger;

// The parameters of the two kinds of schedule.
inline constexpr const wchar_t* kScanParameters = L"-scan";
inline constexpr const wchar_t* kDefragParameters = L"-defrag";

class CTaskScheduleManager {
public:
    virtual ~CTaskScheduleManager();

    // Keeps the names and lists the work items named base or base + "_sch_"
    // + ... (without regard to case) that run as domain\user. A second Load
    // lists anew rather than appending. Without a tasks folder (the prefix
    // has no Windows folder) nothing is listed and every later call fails.
    virtual void Load(const std::wstring& user, const std::wstring& domain, const std::wstring& base);
    // Empties the list; the tasks stay.
    virtual void Clear();
    virtual int GetCount() const;
    // The first trigger in the scheduler's words. -1 without a scheduler,
    // for an index outside the list or an item that cannot be read; 0
    // otherwise (an item without a trigger leaves the text as it was).
    virtual int GetDescription(int index, std::wstring& text);
    // Fills the record from the item: time from the first trigger; days 127
    // for a daily trigger, the trigger's days for a weekly one, unchanged
    // for any other type.
    virtual int Get(int index, ScheduleRecord* record);
    // Creates a new item named base + "_sch_" + a new id; listed on success.
    virtual int Add(const ScheduleRecord& record);
    // Sets the first trigger weekly with the record's time and days (its
    // interval and begin date stay) and the record's program, folder and
    // parameters.
    virtual int Update(int index, const ScheduleRecord& record);
    // Deletes the item; on success it leaves the list.
    virtual int Delete(int index);

    // The first start of the item after `now` (Unix seconds) by any of its
    // triggers; nothing for an item that cannot be read or never starts.
    std::optional<std::int64_t> NextRun(int index, std::int64_t now) const;

    // Creates the item `name` for the record as the manager's account: 0
    // when it was saved.
    static int CreateTask(const ScheduleRecord& record, CTaskScheduleManager& manager,
                          const std::wstring& name);

    // The listed names, as the folder spells them.
    const std::vector<std::wstring>& Names() const { return names_; }
    std::wstring Account() const { return domain_ + L"\\" + user_; }

private:
    bool Listed(int index) const { return available_ && index >= 0 && index < int(names_.size()); }

    bool available_ = false;
    std::vector<std::wstring> names_;
    std::wstring user_, domain_, base_;
};

class Scheduler {
public:
    virtual ~Scheduler();
    // True when the item exists and can be read.
    bool Exists(const std::wstring& name);
    // A new item running this program (program folder + "\" + EXENAME) as
    // the current user (no domain), only while logged on, with the folder
    // and comment; no parameters. True when saved.
    bool Create(const std::wstring& name, const std::wstring& workingFolder, const std::wstring& comment);
    bool SetParameters(const std::wstring& name, const std::wstring& parameters);
    // Appends a trigger; nothing for a null one.
    bool AddTrigger(const std::wstring& name, const ScheduleTrigger* trigger);
    bool Delete(const std::wstring& name);
    HRESULT LastResult() const { return result_; }

private:
    HRESULT result_ = S_OK;
};

// Sets the parameters of an existing item.
void UpdateTaskParameters(const std::wstring& name, const std::wstring& parameters);

// Leaves the job file readable and writable by its owner only (mode 0600),
// never wider, when `account` is this user; false otherwise or when the
// file is not a regular file.
bool AddAccessRights(const std::wstring& account, const std::wstring& path);

// The prefix's user and its domain (the computer name). False when the user
// is unknown; the out texts are then untouched.
bool GetCurrentUserAndDomain(std::wstring& user, std::wstring& domain);

// base + "_sch_" + a new sequential id (36 upper-case characters with
// hyphens); never the same twice in one run.
std::wstring MakeScheduleTaskName(const std::wstring& base);

// This program as a work item names it: program folder + "\" + EXENAME, and
// the working folder (program folder + "\").
std::wstring ScheduledApplication();
std::wstring ScheduledWorkingFolder();

// A weekly trigger beginning today at the time, on the days.
ScheduleTrigger WeeklyTrigger(int hour, int minute, int days);

// What "-addtask" makes: the standard scan task (APPNAME) and the standard
// defragmentation task (APPNAME + " Defrag"), weekly at one hour 1-4 and
// minute 0-58, on a pair of days (scan) and one day (defragmentation)
// chosen by `random` (rand-like). A task that exists is left unchanged.
void CreateStandardTasks(const std::function<int()>& random);
// "-uninstall": every user schedule of both kinds, then both standard tasks.
void DeleteUserSchedules();
void DeleteStandardTasks();
// The start-up task (APPNAME + " Startup", at logon, no parameters). False,
// with nothing done, when the profile did not keep the choice. Switched on,
// also false when the desktop's autostart entry for the task cannot be
// written (or the task made): a task made here is taken back,
// LaunchOnStartup is written 0, and `why` (when given) says what failed.
bool SetLaunchOnStartup(bool enable, std::wstring* why = nullptr);

// This program's executable in the program folder, which scheduled runs
// start.
std::filesystem::path ProgramExecutable();
// The work items the program runs as its own: this user's, naming this
// program, with "-scan" or "-defrag"; started as `executable`.
platform::sched::ServiceConfig ProgramItems(const std::filesystem::path& executable);

// Lets the desktop start the program's items while it is closed
// (platform/scheduler_host.h): from now on every change of an item changes
// its entries, and the entries are brought in line with the items at once.
// `crontab` is the crontab command (empty: no crontab is used).
void StartDesktopScheduler(const std::vector<std::string>& crontab);
// "-uninstall": every entry this machine's program wrote.
void RemoveDesktopEntries();

} // namespace app
