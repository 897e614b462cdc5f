// StartupActions.cpp - the administrator check and the placeholders for the
// switch actions of other parts.
#include "app/StartupActions.h"

#include "maintenance/EngineSettings.h"
#include "maintenance/SurveyReport.h"
#include "platform/debug.h"
#include "platform/library.h"
#include "platform/prefix.h"
#include "platform/text.h"
#include "platform/ui/services.h"

#include <filesystem>
#include <unistd.h>

namespace app {

namespace {

bool Writable(const std::filesystem::path& p)
{
    return ::access(p.c_str(), W_OK) == 0;
}

void NotBuilt(const wchar_t* what)
{
    platform::debug::OutputF(L"start-up: %s is not part of this build; nothing was changed", what);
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
    NotBuilt(L"the open-with hook");
}
void DefaultStartupActions::RemoveOpenWithHook()
{
    NotBuilt(L"the open-with hook");
}
void DefaultStartupActions::CreateStandardTasks()
{
    NotBuilt(L"the scheduled-task manager");
}
void DefaultStartupActions::DeleteUserSchedules()
{
    NotBuilt(L"the scheduled-task manager");
}
void DefaultStartupActions::DeleteStandardTasks()
{
    NotBuilt(L"the scheduled-task manager");
}
void DefaultStartupActions::SetLaunchOnStartup(bool)
{
    NotBuilt(L"the launch-at-logon task");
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
    CSurveyReport report(identity, platform::text::ToUtf8(ReadProgramSetting(folder, "SURVEY_URL")),
                         [](const std::wstring& url) { platform::ui::ShellOpen(url); },
                         platform::text::ToUtf8(ReadProgramSetting(folder, "TLS_CA_FILE")));
    report.Report(action == 1);
}

} // namespace app
