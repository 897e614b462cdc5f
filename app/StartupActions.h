// StartupActions.h - what the command-line switches do at once, and the
// facts start-up asks of the machine. The application object calls these;
// the open-with hook, the scheduled tasks, the launch-at-logon task and the
// install survey are provided by their own parts of the program, and tests
// put a recorder in their place.
#pragma once

#include "platform/wintypes.h"

#include <string>
#include <utility>
#include <vector>

namespace app {

// What the install survey is built from.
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
    // again and the run recorded in it. False: the task may not run now, and
    // the program ends.
    virtual bool StartScheduledRun(const std::wstring& commandLine)
    {
        (void)commandLine;
        return true;
    }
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
    void InstallOpenWithHook() override;
    void RemoveOpenWithHook() override;
    void CreateStandardTasks() override;
    void DeleteUserSchedules() override;
    void DeleteStandardTasks() override;
    void SetLaunchOnStartup(bool enable) override;
    void RemoveDesktopEntries() override;
    bool StartScheduledRun(const std::wstring& commandLine) override;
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
// its folder are writable (a prefix not made yet counts when its parent
// folder is writable).
bool MayWriteMachinePrefix();

} // namespace app
