// StartupActions.cpp - the administrator check and the switch actions of
// the open-with hook, the scheduled tasks and the install survey.
#include "app/StartupActions.h"

#include "app/OpenWithHook.h"
#include "app/TaskScheduler.h"
#include "maintenance/EngineSettings.h"
#include "maintenance/SurveyReport.h"
#include "platform/debug.h"
#include "platform/library.h"
#include "platform/prefix.h"
#include "platform/scheduler_host.h"
#include "platform/text.h"
#include "platform/ui/services.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <random>
#include <string_view>
#include <unistd.h>

namespace app {

namespace {

bool Writable(const std::filesystem::path& p)
{
    return ::access(p.c_str(), W_OK) == 0;
}

} // namespace

bool MayWriteMachinePrefix()
{
    const std::filesystem::path root = platform::prefix::Root();
    std::error_code ec;
    if (!std::filesystem::exists(root, ec)) {
        // Not made yet: whoever may create it will own it.
        std::filesystem::path parent = root.parent_path();
        while (!parent.empty() && !std::filesystem::exists(parent, ec) && parent != parent.parent_path())
            parent = parent.parent_path();
        return !parent.empty() && Writable(parent);
    }
    if (!Writable(root))
        return false;
    for (const char* hive : {"system.reg", "user.reg", "userdef.reg"}) {
        const auto file = root / hive;
        if (std::filesystem::exists(file, ec) && !Writable(file))
            return false;
    }
    return true;
}

bool DefaultStartupActions::IsUserAdmin()
{
    return MayWriteMachinePrefix();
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
bool DefaultStartupActions::StartScheduledRun(const std::wstring& commandLine)
{
    if (!desktop_)
        return true;
    StartDesktopScheduler(crontab_);
    namespace host = platform::sched::host;
    const char* task = std::getenv(host::kTaskVariable);
    if (task == nullptr || *task == '\0')
        return true;
    const std::wstring name = platform::text::FromUtf8(task);
    const char* by = std::getenv(host::kTriggerVariable);
    const bool byLogon = by != nullptr && std::string_view(by) == "logon";
    // Programs this one starts are no scheduled runs.
    ::unsetenv(host::kTaskVariable);
    ::unsetenv(host::kTriggerVariable);
    if (!host::BeginScheduledRun(ProgramItems(ProgramExecutable()), name, commandLine, byLogon,
                                 std::int64_t(std::time(nullptr))))
        return false;
    scheduledTask_ = name;
    return true;
}
void DefaultStartupActions::EndScheduledRun(int exitCode)
{
    if (!scheduledTask_.empty())
        platform::sched::host::EndScheduledRun(scheduledTask_, exitCode);
    scheduledTask_.clear();
}
void DefaultStartupActions::ReportSurvey(const SurveyArgs& args, int action)
{
    std::wstring folder = platform::text::FromUtf8(platform::lib::ProgramFolder().string());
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
    CSurveyReport report(
        identity, platform::text::ToUtf8(ReadProgramSetting(folder, "SURVEY_URL")),
        [](const std::wstring& url) { platform::ui::ShellOpen(url); },
        platform::text::ToUtf8(ReadProgramSetting(folder, "TLS_CA_FILE")));
    report.Report(action == 1);
}

} // namespace app
