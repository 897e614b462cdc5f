// StartupActions.cpp - the administrator check and the switch actions of
// the open-with hook, the scheduled tasks and the install survey.
#include "app/StartupActions.h"

#include "app/HalvexApp.h"
#include "app/OpenWithHook.h"
#include "app/ScheduleRunner.h"
#include "app/TaskScheduler.h"
#include "app/pages/ResultPageBase.h"
#include "maintenance/EngineSettings.h"
#include "maintenance/SurveyReport.h"
#include "platform/debug.h"
#include "platform/library.h"
#include "platform/prefix.h"
#include "platform/scheduler_host.h"
#include "platform/text.h"
#include "platform/ui/services.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <random>
#include <string_view>
#include <unistd.h>

namespace app {

bool MayWriteMachinePrefix()
{
    // Machine writes are allowed only when the check of the prefix root reports
    // WriteProblem::None.
    return platform::prefix::CheckWritable(platform::prefix::Root()).problem ==
           platform::prefix::WriteProblem::None;
}

std::wstring MachineWriteProblemText(const std::filesystem::path& root)
{
    namespace prefix = platform::prefix;
    // One check gives both the kind of problem and the path where it was found; both that path and
    // the root go into the text as wide strings.
    const prefix::WriteCheck check = prefix::CheckWritable(root);
    const std::wstring where = platform::text::FromUtf8(check.where.string());
    const std::wstring machine = platform::text::FromUtf8(root.string());
    // Each text names the machine folder; the NoRights text begins with kNeedAdministratorText and
    // adds the path this user may not write.
    switch (check.problem) {
    case prefix::WriteProblem::None:
        return {};
    case prefix::WriteProblem::ReadOnly:
        return platform::text::Format(
            L"The machine in %ls cannot be changed: %ls is read-only.\n\nTavlo changes nothing on a "
            L"read-only machine. Make it writable and start Tavlo again.",
            machine.c_str(), where.c_str());
    case prefix::WriteProblem::NoRights:
        return std::wstring(kNeedAdministratorText) +
               platform::text::Format(L"\n\nThis user may not write %ls, part of the machine in %ls.",
                                      where.c_str(), machine.c_str());
    // The full place is compared with the root. Root /m with place /m gives ".", the machine
    // message below. A place inside the root (/m/user.reg gives "..") or elsewhere (/d/user.reg
    // gives "../m") gives the registry-file message, as does a pair with no relative path. The
    // needed size is shown as at least one byte.
    case prefix::WriteProblem::Full:
        // A registry file linked from another disk is written there.
        if (const std::filesystem::path up = root.lexically_relative(check.where);
            up.empty() || *up.begin() == "..")
            return platform::text::Format(
                L"The disk of %ls, which holds a registry file of the machine in %ls, is full: Tavlo "
                L"needs %ls free there to write it (free now: %ls).\n\nMake room on it and start Tavlo "
                L"again.",
                where.c_str(), machine.c_str(),
                FormatByteSize(std::max<std::uint64_t>(check.neededBytes, 1)).c_str(),
                FormatByteSize(check.freeBytes).c_str());
        return platform::text::Format(
            L"The disk of the machine in %ls is full: Tavlo needs %ls free there to write the machine's "
            L"registry (free now: %ls).\n\nMake room on it and start Tavlo again.",
            machine.c_str(), FormatByteSize(std::max<std::uint64_t>(check.neededBytes, 1)).c_str(),
            FormatByteSize(check.freeBytes).c_str());
    }
    // Reached only for a problem value that none of the cases names, which is then treated as no
    // problem.
    return {};
}

bool DefaultStartupActions::IsUserAdmin()
{
    return MayWriteMachinePrefix();
}
std::wstring DefaultStartupActions::MachineWriteProblem()
{
    return MachineWriteProblemText(platform::prefix::Root());
}
void DefaultStartupActions::InstallOpenWithHook()
{
    app::InstallOpenWithHook();
}
void DefaultStartupActions::RemoveOpenWithHook()
{
    app::RemoveOpenWithHook();
}
void DefaultStartupActions::CreateStandardTasks()
{
    // Seeded from the steady clock in milliseconds. Each draw is masked to 0..32767, so it is a
    // non-negative int that the callee can take the remainder of.
    std::minstd_rand random(
        unsigned(std::chrono::steady_clock::now().time_since_epoch() / std::chrono::milliseconds(1)));
    app::CreateStandardTasks([&random] { return int(random() & 0x7FFF); });
}
void DefaultStartupActions::DeleteUserSchedules()
{
    app::DeleteUserSchedules();
}
void DefaultStartupActions::DeleteStandardTasks()
{
    app::DeleteStandardTasks();
}
void DefaultStartupActions::SetLaunchOnStartup(bool enable)
{
    app::SetLaunchOnStartup(enable);
}
void DefaultStartupActions::RemoveDesktopEntries()
{
    app::RemoveDesktopEntries();
}
std::optional<int> DefaultStartupActions::StartScheduledRun(const std::wstring& commandLine)
{
    // Until UseDesktopScheduler has been called, nothing is written into the desktop and every
    // start goes on as a plain one.
    if (!desktop_)
        return std::nullopt;
    // The desktop's entries are brought in line on every start that has the desktop on, including
    // starts that no task made.
    StartDesktopScheduler(crontab_);
    namespace host = platform::sched::host;
    const char* task = std::getenv(host::kTaskVariable);
    // An unset or empty task variable marks a start that no desktop entry made.
    if (task == nullptr || *task == '\0')
        return std::nullopt;
    const std::wstring name = platform::text::FromUtf8(task);
    const char* by = std::getenv(host::kTriggerVariable);
    // Only the exact value "logon" counts as a log-on start; any other value, or none, does not.
    const bool byLogon = by != nullptr && std::string_view(by) == "logon";
    // Programs this one starts are no scheduled runs.
    ::unsetenv(host::kTaskVariable);
    ::unsetenv(host::kTriggerVariable);
    // A machine that cannot be written is said as such, before its task's
    // file is tried.
    if (const std::wstring problem = MachineWriteProblem(); !problem.empty()) {
        // No run is begun, so nothing is recorded in the task, and a later EndScheduledRun finds
        // no task name.
        std::fprintf(stderr, "Tavlo: The scheduled task %s did not run. %s\n",
                     platform::text::ToUtf8(name).c_str(), platform::text::ToUtf8(problem).c_str());
        return kExitFailed;
    }
    std::string why;
    // The task is checked again against the program's work items at the current Unix time; on a
    // refusal, why receives the reason.
    switch (host::BeginScheduledRun(ProgramItems(ProgramExecutable()), name, commandLine, byLogon,
                                    std::int64_t(std::time(nullptr)), &why)) {
    case host::RunStart::Begun:
        // Kept so that EndScheduledRun can record this run's exit code in the task.
        scheduledTask_ = name;
        return std::nullopt;
    case host::RunStart::NotDue:
        // Nothing was to run (the off week of a task every other week, say):
        // no failure.
        std::fprintf(stderr, "Tavlo: the scheduled task %s is not due now; nothing runs.\n",
                     platform::text::ToUtf8(name).c_str());
        // Exit code 0, so the desktop's entry sees success.
        return 0;
    case host::RunStart::Refused:
        break;
    }
    // A refusal goes both to standard error and to the notes that the user is shown at the next
    // open.
    const std::wstring said = platform::text::Format(L"The scheduled task %ls did not run: %ls.",
                                                     name.c_str(), platform::text::FromUtf8(why).c_str());
    std::fprintf(stderr, "Tavlo: %s\n", platform::text::ToUtf8(said).c_str());
    AddScheduledRunNote(said);
    return kExitRunRefused;
}
void DefaultStartupActions::EndScheduledRun(int exitCode)
{
    // Only a start that began a run records an end, and clearing the name makes a second call do
    // nothing.
    if (!scheduledTask_.empty())
        platform::sched::host::EndScheduledRun(scheduledTask_, exitCode);
    scheduledTask_.clear();
}
void DefaultStartupActions::ReportSurvey(const SurveyArgs& args, int action)
{
    std::wstring folder = platform::text::FromUtf8(platform::lib::ProgramFolder().string());
    // ReadProgramSetting is given the folder with one trailing slash.
    if (folder.empty() || folder.back() != L'/')
        folder += L'/';
    CSurveyReport::Identity identity;
    identity.companyName = args.companyName;
    identity.productName = args.appName;
    identity.productId = static_cast<DWORD>(args.pidNumber);
    identity.vendorId = args.vendorId;
    identity.channelId = args.cpid;
    identity.languageId = args.languageId;
    identity.version = args.appVersion;
    identity.installDate = args.installTime;
    // The survey address and the CA file come from the program folder's settings, and any URL the
    // report opens goes to the platform shell.
    CSurveyReport report(
        identity, platform::text::ToUtf8(ReadProgramSetting(folder, "SURVEY_URL")),
        [](const std::wstring& url) { platform::ui::ShellOpen(url); },
        platform::text::ToUtf8(ReadProgramSetting(folder, "TLS_CA_FILE")));
    // Only action 1 passes true to Report; any other action passes false.
    report.Report(action == 1);
}

} // namespace app
