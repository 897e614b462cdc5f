// ScheduleRunner.cpp - the minute check of the work items.
#include "app/ScheduleRunner.h"

#include "app/AppSettings.h"
#include "app/TaskScheduler.h"
#include "platform/library.h"
#include "platform/scheduler_host.h"
#include "platform/text.h"

#include <ctime>

namespace app {

CScheduleRunner::CScheduleRunner()
{
    Reset([] { return std::int64_t(std::time(nullptr)); }, ProgramExecutable());
    timer_.setInterval(60 * 1000);
    connect(&timer_, &QTimer::timeout, this, [this] { Check(); });
}

void CScheduleRunner::Reset(Clock clock, const std::filesystem::path& executable)
{
    clock_ = std::move(clock);
    platform::sched::ServiceConfig config = ProgramItems(executable);
    // Times the desktop starts while the program is closed are its to
    // start; starting them here too would run them twice.
    if (auto mirror = platform::sched::host::Installed())
        config.runsElsewhere = [mirror](const platform::sched::WorkItem& item,
                                        const platform::sched::Trigger& t) {
            return mirror->RunsElsewhere(item, t);
        };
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
