// ScheduleRunner.h - the scheduler service as the program plays it: a
// prefix has none, so while Tavlo runs (also hidden in the tray) it checks
// each minute which work items are due and starts them as the service would
// (platform/scheduler.h): this program with "-scan" or "-defrag", whose
// second start hands the command to the running one. Missed times are not
// caught up. Where the desktop starts the items itself (a user systemd or a
// crontab, platform/scheduler_host.h) their times are left to it, so that
// they run while Tavlo is closed and never twice.
//
// Window thread only.
#pragma once

#include "platform/scheduler.h"

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace app {

class CScheduleRunner : public QObject {
    Q_OBJECT
public:
    // Unix seconds now.
    using Clock = std::function<std::int64_t()>;

    // The system clock, and this program's executable in the program folder.
    CScheduleRunner();

    // Counts from now by `clock` again (tests put their own in place); the
    // program started for a due item is `executable`. Items running under
    // the old service are no longer followed.
    void Reset(Clock clock, const std::filesystem::path& executable);

    // Checks each minute from now on.
    void Start();
    // One check at the clock's time; the names of the items started.
    std::vector<std::wstring> Check();

    platform::sched::Service& Service() { return *service_; }

private:
    Clock clock_;
    std::unique_ptr<platform::sched::Service> service_;
    QTimer timer_;
};

} // namespace app
