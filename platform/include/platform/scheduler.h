// scheduler.h - scheduled tasks of the machine prefix (Task Scheduler 1.0):
// work items, their triggers, the trigger's text in the scheduler's own
// words, and the service that runs them while the program runs.
//
// A work item is the file "<name>.job" in the prefix's "windows\Tasks"
// folder, in the documented job-file layout: a fixed-length section of 68
// bytes (versions, id, the offsets of the texts and of the triggers, retry
// and idle settings, priority, maximum run time, exit code, status, flags,
// last run time), then the running-instance count, five counted UTF-16LE
// texts (a 16-bit character count that includes the terminator, then the
// characters: application, parameters, working folder, author, comment),
// the user data and reserved data (each a 16-bit size, then the bytes), the
// trigger count and the 48-byte triggers.
//
// A job file is outside input: every offset and length is checked against
// the bytes present, and a file that does not hold a whole work item is
// refused as a whole, never read in part and never written over.
//
// The layout has no place for the account a work item runs as: the accounts
// are kept beside the items, in the file "accounts" of the same folder (one
// UTF-8 line a work item: the file name, a tab, the account), mode 0600.
//
// Files are written whole (a temporary file renamed over the old one), with
// mode 0600 (readable and writable by their owner only), and never through a
// symbolic link: a link in a work item's place is refused.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/wintypes.h"

namespace platform::sched {

// ------------------------------------------------------------ the layout

inline constexpr std::size_t kFixedSectionSize = 68;
inline constexpr std::size_t kTriggerSize = 48;

// Trigger types.
inline constexpr DWORD TASK_TIME_TRIGGER_ONCE = 0;
inline constexpr DWORD TASK_TIME_TRIGGER_DAILY = 1;
inline constexpr DWORD TASK_TIME_TRIGGER_WEEKLY = 2;
inline constexpr DWORD TASK_TIME_TRIGGER_MONTHLYDATE = 3;
inline constexpr DWORD TASK_TIME_TRIGGER_MONTHLYDOW = 4;
inline constexpr DWORD TASK_EVENT_TRIGGER_ON_IDLE = 5;
inline constexpr DWORD TASK_EVENT_TRIGGER_AT_SYSTEMSTART = 6;
inline constexpr DWORD TASK_EVENT_TRIGGER_AT_LOGON = 7;

// Trigger flags.
inline constexpr DWORD TASK_TRIGGER_FLAG_HAS_END_DATE = 0x1;
inline constexpr DWORD TASK_TRIGGER_FLAG_DISABLED = 0x4;

// Work-item flags.
inline constexpr DWORD TASK_FLAG_DISABLED = 0x4;
inline constexpr DWORD TASK_FLAG_DONT_START_IF_ON_BATTERIES = 0x40;
inline constexpr DWORD TASK_FLAG_RUN_ONLY_IF_LOGGED_ON = 0x2000;

// Work-item status.
inline constexpr HRESULT SCHED_S_TASK_READY = 0x00041300;
inline constexpr HRESULT SCHED_S_TASK_RUNNING = 0x00041301;
inline constexpr HRESULT SCHED_S_TASK_HAS_NOT_RUN = 0x00041303;

// A trigger (the layout's 48 bytes, field by field). The three words of
// `data` mean, by type: daily: [0] days interval; weekly: [0] weeks
// interval, [1] days of the week (bit 0 Sunday ... bit 6 Saturday); monthly
// by date: [0] and [1] the days' bits (low and high word), [2] the months;
// monthly by weekday: [0] the week, [1] the days, [2] the months.
struct Trigger {
    WORD size = WORD(kTriggerSize);
    WORD reserved1 = 0;
    WORD beginYear = 0, beginMonth = 0, beginDay = 0;
    WORD endYear = 0, endMonth = 0, endDay = 0;
    WORD startHour = 0, startMinute = 0;
    DWORD minutesDuration = 0;
    DWORD minutesInterval = 0;
    DWORD flags = 0;
    DWORD type = TASK_TIME_TRIGGER_ONCE;
    WORD data[3] = {0, 0, 0};
    WORD padding = 0;
    WORD reserved2 = 0;
    WORD randomMinutes = 0;

    WORD WeeksInterval() const { return data[0]; }
    WORD DaysOfWeek() const { return data[1]; }
};

struct WorkItem {
    // Fixed-length section.
    WORD productVersion = 0x0501;
    WORD fileVersion = 1;
    std::array<BYTE, 16> id{};
    WORD errorRetryCount = 0;
    WORD errorRetryInterval = 0;
    WORD idleDeadline = 60;
    WORD idleWait = 10;
    DWORD priority = 0x20;         // normal
    DWORD maxRunTime = 259200000u; // 72 hours, in ms
    DWORD exitCode = 0;            // of the last run
    HRESULT status = SCHED_S_TASK_HAS_NOT_RUN;
    DWORD flags = 0;
    SYSTEMTIME lastRun{}; // local time; all zero: never ran
    // Variable-length section.
    WORD runningInstances = 0;
    std::wstring applicationName;
    std::wstring parameters;
    std::wstring workingDirectory;
    std::wstring author;
    std::wstring comment;
    std::vector<BYTE> userData;
    std::vector<BYTE> reservedData;
    std::vector<Trigger> triggers;

    // Not in the layout: the account, kept in the folder's accounts file.
    std::wstring account;
};

// The work item the bytes hold; nothing when they are too short, a length
// or offset runs past their end, or a trigger is not 48 bytes. Bytes after
// the last trigger (a signature) are passed over.
std::optional<WorkItem> ParseWorkItem(const std::uint8_t* data, std::size_t size);
// The bytes of a work item in the layout (its account left out).
std::vector<std::uint8_t> SerializeWorkItem(const WorkItem& item);

// ------------------------------------------------------------ the folder
//
// Names may be given with or without ".job"; results are HRESULTs:
// HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) for a missing item,
// HRESULT_FROM_WIN32(ERROR_FILE_EXISTS) for a new item whose name is taken,
// HRESULT_FROM_WIN32(ERROR_INVALID_DATA) for a damaged job file,
// E_ACCESSDENIED for a link or other non-file in an item's place,
// E_INVALIDARG for a name holding a path separator or nothing,
// HRESULT_FROM_WIN32 of the host error for a failed write.

// The host folder of the work items (the prefix's "windows\Tasks").
std::filesystem::path TasksFolder();

// The work items' file names ("x.job"): regular files only, sorted without
// regard to case. A missing folder lists nothing.
std::vector<std::wstring> Enumerate();

// Reads a work item with its account.
HRESULT Load(std::wstring_view name, WorkItem* item);

enum class SaveMode { CreateNew, Replace };
// Writes a work item and its account (the folder is made when missing).
// CreateNew fails when the name is taken; Replace writes over an existing
// item (or makes it).
HRESULT Save(std::wstring_view name, const WorkItem& item, SaveMode mode);

// Deletes the work item and its account line.
HRESULT Delete(std::wstring_view name);

// The name with ".job" (added when missing).
std::wstring JobFileName(std::wstring_view name);

// Called after every successful Save (with the item) and Delete (with
// nullptr), with the item's file name; the desktop's entries follow the
// items through it (scheduler_host.h). Empty: nothing is called.
using ChangeHook = std::function<void(const std::wstring& file, const WorkItem* item)>;
void SetChangeHook(ChangeHook hook);

// ------------------------------------------------------ weekly schedules
//
// The program's own schedules, one weekly trigger each; shared by the task
// managers of the program and of the engine's utility services.

struct Schedule {
    int days = 0; // bit 0 Sunday ... bit 6 Saturday; 127 every day
    int hour = 0;
    int minute = 0;
    std::wstring workingDirectory;
    std::wstring application;
    std::wstring parameters;
};

// A weekly trigger, every week, beginning on the local date of `now` (Unix
// seconds), at the hour and minute, on the days (their low seven bits).
Trigger WeeklyTrigger(int hour, int minute, int days, std::int64_t now);

// The items whose name without its extension (everything before the last
// ".") is `base` or begins with base + "_sch_", both without regard to case,
// and whose account is `account` (without regard to case); in folder order.
std::vector<std::wstring> ListScheduled(std::wstring_view base, std::wstring_view account);

// A new item: the schedule's program, folder and parameters, run only if
// logged on, as `account`, with one weekly trigger beginning today.
HRESULT CreateScheduled(std::wstring_view name, const Schedule& schedule, std::wstring_view account,
                        std::int64_t now);

// The schedule of an item: the time of its first trigger; days 127 for a
// daily trigger, the trigger's days for a weekly one, left as they are for
// any other type. Fails (ERROR_INVALID_DATA) for an item without a trigger.
HRESULT ReadScheduled(std::wstring_view name, Schedule* schedule);

// Makes the first trigger weekly at the schedule's time and days (its
// interval and begin date stay) and sets the program, folder and parameters.
HRESULT UpdateScheduled(std::wstring_view name, const Schedule& schedule);

// A new sequential id in the registry's text form without braces (36
// upper-case hexadecimal characters with hyphens): time-based, strictly
// rising within the run, so two made in one second differ.
std::wstring NewSequentialId();

// The prefix's user and its domain (the computer name), as a task's account
// names them. False when the user is unknown; the out texts are then
// untouched.
bool GetCurrentUserAndDomain(std::wstring& user, std::wstring& domain);

// Leaves a job file (a Windows path) readable and writable by its owner
// only (mode 0600), never wider, when `account` is this user ("user" or
// "DOMAIN\user"); false otherwise, or when the file is not a regular file
// of this user.
bool AddAccessRights(std::wstring_view account, std::wstring_view path);

// --------------------------------------------------------------- triggers

// The trigger in the scheduler's words: "At 2:00 AM every Sun, Wed of every
// week, starting 12/13/2026", "At 2:00 AM every day, starting ...", "Run at
// user logon", ... An unknown type gives an empty text.
std::wstring TriggerText(const Trigger& trigger);

// The first start time of the trigger strictly after `after` (Unix seconds,
// read in local time), or nothing (event triggers, a disabled trigger, a
// trigger past its end date, or none within the next 400 days).
std::optional<std::int64_t> NextRun(const Trigger& trigger, std::int64_t after);

// ---------------------------------------------------------------- service
//
// The prefix has no scheduler service, so the program plays it while it
// runs: Tick, called each minute with the time now, starts every work item
// with a start time in (previous tick, now]. Missed times are not caught up
// (the first tick counts from the time the service was made), at-logon and
// other event triggers never fire, and nothing runs while the program is
// closed.
//
// Before a start the item is checked again: it must run as this user, start
// this program's executable and carry one of the allowed parameter texts
// exactly; anything else runs nothing. A started item gets its last run time
// and the running status at once, then the ready status and the exit code
// once its process has ended (seen at a later tick).

struct ServiceConfig {
    // Accounts accepted as this user ("user" and "DOMAIN\user"), compared
    // without regard to case.
    std::vector<std::wstring> accounts;
    // The application an item must name (a Windows path, compared without
    // regard to case).
    std::wstring application;
    // The host program started for it, with the item's parameters as its one
    // argument.
    std::filesystem::path executable;
    // The parameter texts allowed, each matched exactly.
    std::vector<std::wstring> parameters;
    // True for a trigger that something else starts (a desktop timer while
    // the program is closed): the service then leaves it alone.
    std::function<bool(const WorkItem& item, const Trigger& trigger)> runsElsewhere;
};

class Service {
public:
    // Starts a program from an argument vector; the process id, or -1.
    using Launcher = std::function<pid_t(const std::vector<std::string>& argv)>;
    // Whether a started process has ended, and its exit code when it has.
    using Reaper = std::function<bool(pid_t pid, int* exitCode)>;

    Service(ServiceConfig config, std::int64_t now);
    // The launcher and reaper a service starts with: posix_spawn of
    // argv[0] (a full path) with this environment, and waitpid.
    static pid_t Spawn(const std::vector<std::string>& argv);
    static bool Reaped(pid_t pid, int* exitCode);
    void SetLauncher(Launcher launcher) { launcher_ = std::move(launcher); }
    void SetReaper(Reaper reaper) { reaper_ = std::move(reaper); }

    // One check at `now` (Unix seconds). Returns the names of the items
    // started.
    std::vector<std::wstring> Tick(std::int64_t now);

    // True when the item may run (the checks above).
    bool MayRun(const WorkItem& item) const;

private:
    void Reap();

    ServiceConfig config_;
    std::int64_t last_;
    Launcher launcher_;
    Reaper reaper_;
    std::map<std::wstring, pid_t> running_;
};

// SYSTEMTIME of Unix seconds in local time.
SYSTEMTIME LocalSystemTime(std::int64_t unixSeconds);

} // namespace platform::sched
