// scheduled_run_test.cpp - a scheduled task started by the desktop while no
// Tavlo is open: "-addtask" writes the entries (crontab lines through a
// stand-in for the crontab command), the line's command run by the shell as
// cron runs it starts the program with the task's switch, and the job file
// records the run. Where this session has a user systemd, a task due in the
// next minute is also left to a real timer of it.
#include <sys/stat.h>

#include <ctime>

#include <gtest/gtest.h>

#include "ProgramFixture.h"
#include "platform/scheduler_host.h"

namespace {

namespace sched = platform::sched;
namespace host = platform::sched::host;
using e2e::fs::path;

class ScheduledRunTest : public e2e::ProgramFixture {
protected:
    void SetUp() override
    {
        e2e::ProgramFixture::SetUp();
        if (HasFatalFailure())
            return;
        // Entries start a wrapper that gives the test build the test's own
        // folders (a timer's program gets the session's), then ends it at
        // once with a code of its own.
        const path script = temp_ / "scheduled.txt";
        std::ofstream(script) << "exit 7\n";
        std::string exports;
        for (const std::string& e : ProgramEnvironment())
            exports += "export '" + e + "'\n";
        const path wrapper = program_ / "Tavlo-run";
        std::ofstream(wrapper) << "#!/bin/sh\n"
                               << exports << "export QT_QPA_PLATFORM=offscreen TAVLO_UI_AUTOANSWER=1\n"
                               << "export TAVLO_TEST_SCRIPT='" << script.string() << "'\n"
                               << "exec '" << (program_ / "Tavlo-test").string() << "' \"$@\"\n";
        e2e::fs::permissions(wrapper, e2e::fs::perms::owner_all);
        std::string settings = e2e::ReadText(program_ / "settings.xml");
        const std::size_t at = settings.find("<EXENAME>Tavlo</EXENAME>");
        ASSERT_NE(at, std::string::npos);
        settings.replace(at, 24, "<EXENAME>Tavlo-run</EXENAME>");
        std::ofstream(program_ / "settings.xml", std::ios::trunc) << settings;

        table_ = temp_ / "crontab-table";
        crontab_ = temp_ / "crontab";
        std::ofstream(crontab_) << "#!/bin/sh\nif [ \"$1\" = -l ]; then [ -f '" << table_.string()
                                << "' ] || { echo 'no crontab for user' >&2; exit 1; }; cat '"
                                << table_.string() << "'; else cp \"$1\" '" << table_.string() << "'; fi\n";
        e2e::fs::permissions(crontab_, e2e::fs::perms::owner_all);
        ::setenv("WINEPREFIX", Prefix().c_str(), 1);
    }

    // The standard task with these parameters, made due at the minute now.
    std::wstring MakeDueNow(const std::wstring& parameters, sched::WorkItem* out)
    {
        for (const std::wstring& name : sched::Enumerate()) {
            sched::WorkItem item;
            if (FAILED(sched::Load(name, &item)) || item.parameters != parameters)
                continue;
            const std::time_t now = std::time(nullptr) + 60;
            std::tm local{};
            localtime_r(&now, &local);
            item.triggers.at(0) = sched::WeeklyTrigger(local.tm_hour, local.tm_min, 0x7F, now - 86400);
            EXPECT_EQ(sched::Save(name, item, sched::SaveMode::Replace), S_OK);
            *out = item;
            return name;
        }
        return {};
    }

    path table_, crontab_;
};

// The session's user manager, when there is one.
bool UserManagerRuns()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat st {};
    return runtime != nullptr && *runtime == '/' &&
           ::stat((path(runtime) / "systemd" / "private").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

class LiveTimerTest : public ScheduledRunTest {
protected:
    void SetUp() override
    {
        if (!UserManagerRuns())
            GTEST_SKIP()
                << "this session has no user systemd manager ($XDG_RUNTIME_DIR/systemd/private), so no "
                   "timer can run; a crontab needs a running cron daemon, which a test cannot start";
        ScheduledRunTest::SetUp();
    }
};

TEST_F(ScheduledRunTest, ACrontabLineStartsTheProgramWithItsSwitchAndTheJobRecordsTheRun)
{
    ASSERT_EQ(RunTavlo("addtask", {}, {"-addtask"}, 0, {"TAVLO_CRONTAB=" + crontab_.string()}), 0);
    const std::string table = e2e::ReadText(table_);
    std::string scanLine;
    int lines = 0;
    std::istringstream in(table);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("#", 0) == 0)
            continue;
        ++lines;
        if (line.find("'-scan'") != std::string::npos)
            scanLine = line;
    }
    EXPECT_EQ(lines, 2) << table;
    ASSERT_FALSE(scanLine.empty()) << table;
    EXPECT_FALSE(e2e::fs::exists(temp_ / "home" / "config" / "systemd" / "user" / "timers.target.wants"))
        << "the crontab serves in place of the timers";

    sched::WorkItem item;
    const std::wstring name = MakeDueNow(L"-scan", &item);
    ASSERT_FALSE(name.empty());
    // As cron runs the line: five time fields, then "\%" made "%" and the
    // rest given to the shell, with no Tavlo open.
    std::string command = scanLine;
    for (int field = 0; field < 5; ++field)
        command = command.substr(command.find(' ') + 1);
    for (std::size_t at; (at = command.find("\\%")) != std::string::npos;)
        command.replace(at, 2, "%");
    const auto ran = testsupport::RunTool({"sh", "-c", command});
    EXPECT_EQ(ran.exitCode, 7) << ran.output;
    sched::WorkItem after;
    ASSERT_EQ(sched::Load(name, &after), S_OK);
    EXPECT_EQ(after.status, sched::SCHED_S_TASK_READY);
    EXPECT_EQ(after.exitCode, 7u);
    EXPECT_NE(after.lastRun.wYear, 0) << "the run is recorded";

    // "-uninstall" leaves no line.
    RunTavlo("uninstall", {}, {"-uninstall"}, 0, {"TAVLO_CRONTAB=" + crontab_.string()});
    EXPECT_EQ(e2e::ReadText(table_).find("tavlo-"), std::string::npos) << e2e::ReadText(table_);
}

TEST_F(LiveTimerTest, AUserTimerStartsAOneMinuteTaskWhileNoTavloIsOpen)
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    ASSERT_EQ(RunTavlo("addtask", {}, {"-addtask"}), 0);
    sched::WorkItem item;
    const std::wstring name = MakeDueNow(L"-scan", &item);
    ASSERT_FALSE(name.empty());
    // The session's manager reads runtime units too, so the user's own
    // configuration folder is never written.
    host::Config config;
    config.prefix = Prefix();
    config.executable = program_ / "Tavlo-run";
    config.items.accounts = {item.account};
    config.items.application = item.applicationName;
    config.items.parameters = {L"-scan", L"-defrag"};
    config.configHome = runtime;
    config.timers = host::Timers::SystemdLive;
    host::Mirror mirror(config);
    ASSERT_TRUE(mirror.Put(name, &item));
    sched::WorkItem after;
    for (int second = 0; second < 150; ++second) {
        if (SUCCEEDED(sched::Load(name, &after)) && after.status == sched::SCHED_S_TASK_READY &&
            after.lastRun.wYear != 0)
            break;
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    mirror.Put(name, nullptr);
    EXPECT_NE(after.lastRun.wYear, 0) << "the timer did not start the task";
    EXPECT_EQ(after.exitCode, 7u);
}

} // namespace
