// StartupActions.h - what the command-line switches do at once, and the
// facts start-up asks of the machine. The application object calls these;
// the open-with hook, the scheduled tasks, the launch-at-logon task and the
// install survey are provided by their own parts of the program, and tests
// put a recorder in their place.
#pragma once

#include "platform/wintypes.h"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace app {

// What the install survey is built from.
// How a start that ends at once says why, as its exit code (2 is a first
// start stopped while the machine was being prepared).
// The installation or the machine does not let the program run (damaged
// settings, a machine that is missing, read-only or full), or the work a
// scheduled run started did not end as it should.
inline constexpr int kExitFailed = 1;
// Another Tavlo has the machine and did not take this start's command.
inline constexpr int kExitMachineInUse = 3;
// The scheduled task that started this run does not allow it.
inline constexpr int kExitRunRefused = 4;

struct SurveyArgs {
    std::wstring companyName;
    std::wstring appName;
    int pidNumber = 0;
    std::wstring vendorId;
    std::wstring cpid;
    std::wstring languageId;
    std::wstring appVersion;
    std::wstring installTime; // "%Y-%m-%d %H:%M:%S" local time, or empty
};

class IStartupActions {
public:
    virtual ~IStartupActions() = default;

    // "Administrator": the user may write the machine prefix.
    virtual bool IsUserAdmin() = 0;
    // What keeps the user from changing the machine now, as the user is
    // told (naming its folder); empty when nothing does.
    virtual std::wstring MachineWriteProblem() { return {}; }

    // Open-with hook for unknown file types.
    virtual void InstallOpenWithHook() = 0;
    virtual void RemoveOpenWithHook() = 0;
    // The standard scan and defragmentation tasks.
    virtual void CreateStandardTasks() = 0;
    // Every user schedule of both kinds.
    virtual void DeleteUserSchedules() = 0;
    // The standard scan and defragmentation tasks.
    virtual void DeleteStandardTasks() = 0;
    // The start-up task.
    virtual void SetLaunchOnStartup(bool enable) = 0;
    // Every desktop entry (autostart, timer, crontab line) the program wrote
    // for this machine.
    virtual void RemoveDesktopEntries() {}
    // Once the settings are read: the desktop's entries are put in line with
    // the scheduled tasks, and a start by one of them has its task checked
    // again and the run recorded in it. Nothing: start-up goes on. A code:
    // the task does not run now (said on standard error), and the program
    // ends with that code.
    virtual std::optional<int> StartScheduledRun(const std::wstring& commandLine)
    {
        (void)commandLine;
        return std::nullopt;
    }
    // The task whose run this start is (empty for any other start).
    virtual std::wstring ScheduledTask() const { return {}; }
    // The end of a run a desktop entry started: its exit code recorded.
    virtual void EndScheduledRun(int exitCode) { (void)exitCode; }
    // The install survey: action 0 for "-report", 1 for "-uninstall".
    virtual void ReportSurvey(const SurveyArgs& args, int action) = 0;
};

// The actions of the program: the administrator check, the open-with hook,
// the scheduled tasks (app/TaskScheduler.h) and the install survey.
class DefaultStartupActions : public IStartupActions {
public:
    bool IsUserAdmin() override;
    std::wstring MachineWriteProblem() override;
    void InstallOpenWithHook() override;
    void RemoveOpenWithHook() override;
    void CreateStandardTasks() override;
    void DeleteUserSchedules() override;
    void DeleteStandardTasks() override;
    void SetLaunchOnStartup(bool enable) override;
    void RemoveDesktopEntries() override;
    std::optional<int> StartScheduledRun(const std::wstring& commandLine) override;
    std::wstring ScheduledTask() const override { return scheduledTask_; }
    void EndScheduledRun(int exitCode) override;
    void ReportSurvey(const SurveyArgs& args, int action) override;

    // The desktop starts the scheduled tasks, `crontab` being the crontab
    // command (empty: none). Off until this is called, so that a program
    // object made in a test writes nothing into the desktop.
    void UseDesktopScheduler(std::vector<std::string> crontab)
    {
        desktop_ = true;
        crontab_ = std::move(crontab);
    }

private:
    bool desktop_ = false;
    std::vector<std::string> crontab_;
    std::wstring scheduledTask_;
};

// True when this user may change the machine prefix: its registry files and
// its folder are writable and its disk has room (a prefix not made yet
// counts when the folder above it is writable).
bool MayWriteMachinePrefix();

// What the user is told when the machine cannot be changed (empty when it
// can).
std::wstring MachineWriteProblemText(const std::filesystem::path& root);

} // namespace app
