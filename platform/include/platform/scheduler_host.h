// scheduler_host.h - the desktop's own facilities in the place of the
// scheduler service, so that work items run while the program is closed:
//
// - an at-logon trigger becomes a freedesktop autostart entry,
//   $XDG_CONFIG_HOME/autostart/tavlo-<machine>-<item>.desktop;
// - time triggers become a systemd user timer and its service,
//   $XDG_CONFIG_HOME/systemd/user/tavlo-<machine>-<item>.{timer,service},
//   enabled by a link in timers.target.wants/ beside them; where no user
//   systemd runs but a crontab does, they become crontab lines instead, each
//   after a marker comment "# tavlo-<machine>-<item> ...".
//
// <machine> is a hash of the prefix's folder, <item> a hash of the work
// item's name (without regard to case), so entries of other machines and
// everything not written here are never touched.
//
// Every entry starts the program with the item's parameters, WINEPREFIX set
// to the machine and TAVLO_SCHEDULED_TASK to the item's name; the started
// program checks the item again (BeginScheduledRun) before it acts, and
// writes the run's time, status and exit code into the job file.
//
// The job files stay the record: Put writes, rewrites or removes the
// entries of one item so that they match it; Reconcile does that for the
// whole folder and removes the entries whose item is gone. Files are only
// written when their contents change, and the user manager is only told
// about changed timers.
//
// Missed runs: the Task Scheduler 1.0 does not catch up a time it missed
// (the machine was off or the user logged off), so timers are not
// persistent. An item that must not start on batteries gets the unit
// condition ConditionACPower=true. Disabled items and disabled triggers get
// no entry.
#pragma once

#include "platform/scheduler.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::sched::host {

enum class Timers {
    // Unit files and the user manager told (systemctl --user).
    SystemdLive,
    // Crontab lines.
    Cron,
    // Unit files only: they take effect when a user manager starts; until
    // then the program runs the times itself while it is open.
    SystemdFiles,
};

struct Config {
    // The machine: its folder (WINEPREFIX of the entries).
    std::filesystem::path prefix;
    // The host program the entries start.
    std::filesystem::path executable;
    // Which items are the program's own (as the service checks them); the
    // at-logon entry also takes an item without parameters.
    ServiceConfig items;
    // $XDG_CONFIG_HOME (or ~/.config).
    std::filesystem::path configHome;
    Timers timers = Timers::SystemdFiles;
    // The commands, as argument vectors the arguments are appended to.
    std::vector<std::string> systemctl = {"systemctl", "--user"};
    std::vector<std::string> crontab = {"crontab"};
};

// The configuration of this session: XDG_CONFIG_HOME (or HOME/.config);
// SystemdLive when the user manager's socket ($XDG_RUNTIME_DIR/systemd/
// private) is there, else Cron when `crontabCommand` is given and can be
// found, else SystemdFiles.
Config DetectConfig(std::filesystem::path prefix, std::filesystem::path executable, ServiceConfig items,
                    const std::vector<std::string>& crontabCommand);

// The systemd calendar expression of a time trigger ("Sun,Wed *-*-*
// 02:00:00"), nothing for event triggers, disabled ones and types the
// calendar cannot hold. Intervals and begin dates are left to the started
// program's check (an off week finds the item not due).
std::optional<std::string> OnCalendar(const Trigger& trigger);
// The five time fields of a crontab line, on the same terms.
std::optional<std::string> CronTimes(const Trigger& trigger);

class Mirror {
public:
    explicit Mirror(Config config);

    const Config& Settings() const { return config_; }
    // "tavlo-<machine>" and "tavlo-<machine>-<item>".
    std::string MachineTag() const;
    std::string EntryName(std::wstring_view item) const;
    std::filesystem::path AutostartFolder() const;
    std::filesystem::path UnitFolder() const;

    // Brings the entries of the item in line with it (nullptr: the item is
    // gone). False when an entry could not be written or removed; `why`
    // (when given) then names the first entry that failed and the cause
    // ("<file>: <the system's words>").
    bool Put(std::wstring_view name, const WorkItem* item, std::string* why = nullptr);
    // Every item of the folder, and no entry of this machine without one.
    bool Reconcile();
    // Removes every entry of this machine.
    bool RemoveAll();

    // True when a live timer or crontab line starts this trigger of the
    // item, so the program does not start it a second time.
    bool RunsElsewhere(const WorkItem& item, const Trigger& trigger) const;

private:
    bool Ours(const WorkItem& item) const;
    bool RemoveEntries(const std::string& entry);
    std::vector<std::string> PresentEntries() const;
    bool WriteCron(const std::string& entry, const std::vector<std::string>& lines);
    bool Systemctl(const std::vector<std::string>& args) const;

    Config config_;
};

// Installs the mirror as the folder's change hook (nullptr removes it).
void Install(std::shared_ptr<Mirror> mirror);
std::shared_ptr<Mirror> Installed();

// The environment entries name the item with.
inline constexpr const char* kTaskVariable = "TAVLO_SCHEDULED_TASK";
inline constexpr const char* kTriggerVariable = "TAVLO_SCHEDULED_BY"; // "logon" or "time"

// What the started program's check found.
enum class RunStart {
    // The run goes on; it is recorded in the item.
    Begun,
    // The item is the program's own but none of its triggers is due now (an
    // off week of a task every other week, a begin date to come): nothing
    // was to run.
    NotDue,
    // The item is gone, disabled, no longer the program's own with these
    // parameters, or the run could not be recorded in it.
    Refused,
};

// The started program's check before it acts: the item exists, is not
// disabled, is the program's own with exactly these parameters, and has an
// at-logon trigger (byLogon) or a time trigger due within the last ten
// minutes or the next one. When the run begins its last run time becomes
// `now` and its status running; otherwise the item is left as it was and
// `why` (may be null) says why in a few words (also in the debug output).
RunStart BeginScheduledRun(const ServiceConfig& items, std::wstring_view name, std::wstring_view parameters,
                           bool byLogon, std::int64_t now, std::string* why = nullptr);
// The run's end: status ready and the exit code.
void EndScheduledRun(std::wstring_view name, int exitCode);

} // namespace platform::sched::host
