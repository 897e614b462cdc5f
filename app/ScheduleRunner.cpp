// ScheduleRunner.cpp - the minute check of the work items.
#include "app/ScheduleRunner.h"

#include "app/AppSettings.h"
#include "app/TaskScheduler.h"
#include "platform/library.h"
#include "platform/text.h"

#include <ctime>

namespace app {

CScheduleRunner::CScheduleRunner()
{
    Reset([] { return std::int64_t(std::time(nullptr)); },
          platform::lib::ProgramFolder() / platform::text::ToUtf8(GetExeName()));
    timer_.setInterval(60 * 1000);
    connect(&timer_, &QTimer::timeout, this, [this] { Check(); });
}

void CScheduleRunner::Reset(Clock clock, const std::filesystem::path& executable)
{
    clock_ = std::move(clock);
    platform::sched::ServiceConfig config;
    std::wstring user, domain;
    if (GetCurrentUserAndDomain(user, domain))
        config.accounts = {user, domain + L"\\" + user};
    config.application = ScheduledApplication();
    config.executable = executable;
    config.parameters = {kScanParameters, kDefragParameters};
    service_ = std::make_unique<platform::sched::Service>(std::move(config), clock_());
}

void CScheduleRunner::Start()
{
    timer_.start();
}

std::vector<std::wstring> CScheduleRunner::Check()
{
    return service_->Tick(clock_());
}

} // namespace app
