// scheduled_run_test.cpp - a scheduled task started by the desktop while no
// Tavlo is open: "-addtask" writes the entries (crontab lines through a
// stand-in for the crontab command, or unit files), the line's command run
// by the shell as cron runs it, or the unit's command with only what a user
// manager gives it (no display), starts the program with the task's switch;
// the run does its work without a window and ends with it, the job file
// records it, and the next open tells the user. A run the task no longer
// allows, or one whose machine is gone, fails and changes nothing; a stopped
// scan says so, and one whose online services did not answer says that on
// the README's full sample machine made without Wine. Where
// this session has a user systemd, a task due in the next minute is also
// left to a real timer of it.
#include <sys/stat.h>

#include <ctime>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include "ProgramFixture.h"
#include "ResultsChecks.h"
#include "platform/scheduler_host.h"
#include "tests/support/HttpsTestServer.h"
#include "tests/support/SampleMachine.h"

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
        // folders (a timer's program gets the session's) and no display:
        // the machine is the entry's own, and the run does its work without
        // a window and ends with it.
        std::string exports;
        for (const std::string& e : ProgramEnvironment())
            if (e.rfind("WINEPREFIX=", 0) != 0)
                exports += "export '" + e + "'\n";
        const path wrapper = program_ / "Tavlo-run";
        std::ofstream(wrapper) << "#!/bin/sh\n"
                               << exports << "export TAVLO_TEST_CLOCK=quick\n"
                               << "unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM\n"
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

    // "-addtask"'s scan task, made due at the minute now (`name`, `item`):
    // the unit file of its service, or empty (the test failed) when none.
    std::string DueScanUnit(std::wstring& name, sched::WorkItem& item)
    {
        if (RunTavlo("addtask", {}, {"-addtask"}) != 0)
            return {};
        name = MakeDueNow(L"-scan", &item);
        const std::string service = name.empty() ? std::string() : ServiceOf(name);
        EXPECT_FALSE(service.empty()) << "no unit file for the scan task";
        return service;
    }

    // The words of a line "<key>=..." of the unit file, as the unit loader
    // reads them (quoted, C escapes; "%%" and, in a command, "$$" kept
    // literal).
    static std::vector<std::string> UnitWords(const std::string& unit, const std::string& key, bool command)
    {
        const std::size_t at = unit.find("\n" + key + "=");
        if (at == std::string::npos)
            return {};
        const std::size_t from = at + key.size() + 2;
        const std::string line = unit.substr(from, unit.find('\n', from) - from);
        std::vector<std::string> words;
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (line[i] != '"')
                continue;
            std::string word;
            for (++i; i < line.size() && line[i] != '"'; ++i) {
                if (line[i] == '\\' && i + 1 < line.size()) {
                    ++i;
                    if (line[i] == 'x' && i + 2 < line.size()) {
                        word += char(std::stoi(line.substr(i + 1, 2), nullptr, 16));
                        i += 2;
                    } else {
                        word += line[i];
                    }
                } else if ((line[i] == '%' || (command && line[i] == '$')) && i + 1 < line.size() &&
                           line[i + 1] == line[i]) {
                    word += line[i++];
                } else {
                    word += line[i];
                }
            }
            words.push_back(word);
        }
        return words;
    }

    // The unit file of the task's service.
    std::string ServiceOf(const std::wstring& task) const
    {
        for (const auto& entry :
             e2e::fs::directory_iterator(temp_ / "home" / "config" / "systemd" / "user")) {
            if (entry.path().extension() != ".service")
                continue;
            const std::string text = e2e::ReadText(entry.path());
            if (e2e::Contains(text, "\"" + std::string(host::kTaskVariable) + "=" +
                                        platform::text::ToUtf8(task) + "\""))
                return text;
        }
        return {};
    }

    // Runs the service's command as a user manager does: its environment
    // lines over the little the manager itself gives (no display), with
    // `replace` over those. The exit code; the output goes to `log`.
    int RunUnit(const std::string& service, const std::string& log,
                const std::vector<std::string>& replace = {},
                std::chrono::milliseconds limit = testsupport::TimeLeftInTest())
    {
        std::vector<std::string> argv = WithoutADisplay();
        for (const std::string& word : UnitWords(service, "Environment", false)) {
            bool replaced = false;
            for (const std::string& r : replace)
                replaced = replaced || r.substr(0, r.find('=')) == word.substr(0, word.find('='));
            if (!replaced)
                argv.push_back(word);
        }
        argv.insert(argv.end(), replace.begin(), replace.end());
        const std::vector<std::string> command = UnitWords(service, "ExecStart", true);
        argv.insert(argv.end(), command.begin(), command.end());
        return Run(argv, {}, temp_ / log, limit);
    }

    // "env -i" with the little a user manager or a shell over ssh gives: no
    // display, no platform of the toolkit named.
    std::vector<std::string> WithoutADisplay() const
    {
        const char* user = std::getenv("USER");
        return {"env",
                "-i",
                "HOME=" + (temp_ / "home").string(),
                "USER=" + std::string(user != nullptr ? user : "root"),
                "LOGNAME=" + std::string(user != nullptr ? user : "root"),
                "SHELL=/bin/sh",
                "LANG=C.UTF-8",
                "PATH=/usr/local/bin:/usr/bin:/bin",
                "XDG_RUNTIME_DIR=" + (temp_ / "run").string()};
    }

    path table_, crontab_;
};

// The session's user manager, when there is one (the test program's own
// runtime folder is a private one: tests/support/IsolatedHome.cpp).
bool UserManagerRuns()
{
    const char* runtime = std::getenv("TAVLO_TEST_SESSION_RUNTIME_DIR");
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
                << "this session has no user systemd manager (systemd/private in its runtime folder), so no "
                   "timer can run; a crontab needs a running cron daemon, which a test cannot start";
        ScheduledRunTest::SetUp();
    }
};

TEST_F(ScheduledRunTest, ACrontabLineStartsTheProgramWithItsSwitchAndTheJobRecordsTheRun)
{
    // No display is named in the line.
    ASSERT_EQ(RunTavlo("addtask", {}, {"-addtask"}, 0, {"TAVLO_CRONTAB=" + crontab_.string(), "DISPLAY="}),
              0);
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
    const auto ran =
        testsupport::RunTool({"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "sh", "-c", command});
    EXPECT_EQ(ran.exitCode, 0) << ran.output;
    EXPECT_TRUE(e2e::Contains(ran.output, ": the scan found ")) << ran.output;
    sched::WorkItem after;
    ASSERT_EQ(sched::Load(name, &after), S_OK);
    EXPECT_EQ(after.status, sched::SCHED_S_TASK_READY);
    EXPECT_EQ(after.exitCode, 0u);
    EXPECT_NE(after.lastRun.wYear, 0) << "the run is recorded";

    // "-uninstall" leaves no line.
    RunTavlo("uninstall", {}, {"-uninstall"}, 0, {"TAVLO_CRONTAB=" + crontab_.string()});
    EXPECT_EQ(e2e::ReadText(table_).find("tavlo-"), std::string::npos) << e2e::ReadText(table_);
}

TEST_F(ScheduledRunTest, TheUnitsCommandWithoutADisplayScansRecordsTheRunAndEndsWithIt)
{
    std::wstring name;
    sched::WorkItem item;
    const std::string service = DueScanUnit(name, item);
    ASSERT_FALSE(service.empty());

    // The process is the unit's: it ends when the scan has, by itself.
    ASSERT_EQ(RunUnit(service, "unit.log"), 0) << e2e::ReadText(temp_ / "unit.log");
    const std::string log = e2e::ReadText(temp_ / "unit.log");
    const std::string account = "Tavlo: The scheduled scan of task " + platform::text::ToUtf8(name) + " at ";
    EXPECT_TRUE(e2e::Contains(log, account)) << log;
    EXPECT_TRUE(e2e::Contains(log, ": the scan found ")) << log;
    sched::WorkItem after;
    ASSERT_EQ(sched::Load(name, &after), S_OK);
    EXPECT_EQ(after.status, sched::SCHED_S_TASK_READY);
    EXPECT_EQ(after.exitCode, 0u);
    EXPECT_NE(after.lastRun.wYear, 0) << "the run is recorded";

    // The next open tells the user, once.
    RunTavlo("next", {"wait 1001", "exit 0"});
    const std::string next = e2e::ReadText(temp_ / "next.log");
    EXPECT_TRUE(e2e::Contains(next, "MessageBox: While Tavlo was closed:")) << next;
    EXPECT_TRUE(e2e::Contains(next, account.substr(7))) << next;
    RunTavlo("again", {"wait 1001", "exit 0"});
    EXPECT_FALSE(e2e::Contains(e2e::ReadText(temp_ / "again.log"), "While Tavlo was closed"));
}

// Started by hand where there is no display (a shell over ssh, a script):
// nothing ends in the toolkit's abort. A scan runs as a scheduled one does
// and ends with its work; a plain start says that it needs a display; a
// -shutdown still reaches the Tavlo that runs for the machine.
TEST_F(ScheduledRunTest, StartsByHandWithoutADisplayScanShutDownOrSayWhyNot)
{
    const auto runWithoutADisplay = [this](const std::vector<std::string>& arguments, const std::string& log,
                                           bool offscreen = false) {
        std::vector<std::string> argv = WithoutADisplay();
        for (const std::string& e : ProgramEnvironment())
            argv.push_back(e);
        argv.push_back("TAVLO_TEST_CLOCK=quick");
        if (offscreen)
            argv.push_back("QT_QPA_PLATFORM=offscreen");
        argv.push_back((program_ / "Tavlo-test").string());
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return Run(argv, {}, temp_ / log);
    };
    // The offscreen platform asked for by name (as the README says for a
    // start without a display) is a screen nobody sees: a -scan there ends
    // with its work too, instead of running on with nobody to close it.
    struct Case {
        std::vector<std::string> arguments;
        bool offscreen;
        int code;
        std::string said;
    };
    const Case cases[] = {
        {{"-scan"}, false, 0, "Tavlo: The scan started without a display at "},
        {{"-scan"}, true, 0, "Tavlo: The scan started without a display at "},
        {{}, false, 1, "Tavlo: Tavlo shows its window on a display, and this start has none it can reach"},
        {{"C:\\docs\\report.pdf"}, false, 1, "this start has none it can reach"},
    };
    for (const Case& c : cases) {
        const std::string log = "by-hand" + std::to_string(&c - cases) + ".log";
        EXPECT_EQ(runWithoutADisplay(c.arguments, log, c.offscreen), c.code) << e2e::ReadText(temp_ / log);
        EXPECT_TRUE(e2e::Contains(e2e::ReadText(temp_ / log), c.said)) << e2e::ReadText(temp_ / log);
    }
    for (const char* log : {"by-hand0.log", "by-hand1.log"})
        EXPECT_TRUE(e2e::Contains(e2e::ReadText(temp_ / log), ": the scan found "))
            << e2e::ReadText(temp_ / log);

    // A Tavlo open for the machine ends on a -shutdown from where there is
    // no display.
    const pid_t open = StartTavlo("open", {"wait 1001", "touch " + Path("open"), "wait never 600000"});
    ASSERT_GT(open, 0);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return e2e::fs::exists(temp_ / "open"); }))
        << e2e::ReadText(temp_ / "open.log");
    EXPECT_EQ(runWithoutADisplay({"-shutdown"}, "shutdown.log"), 0) << e2e::ReadText(temp_ / "shutdown.log");
    EXPECT_EQ(e2e::WaitChild(open), 0) << e2e::ReadText(temp_ / "open.log");
}

// A scan started without a display that is stopped before its end says it
// was stopped, and fails, whether the user pressed Cancel or a -shutdown
// from another start ended it. The scripted user acts as soon as the scan
// shows: the stages keep their real minimum time, so the scan is then in its
// first kind.
TEST_F(ScheduledRunTest, AScanWithoutADisplayStoppedBeforeItsEndSaysSoAndFails)
{
    const struct {
        const char* name;
        std::string script;
        bool shutdown;
    } cases[] = {
        {"cancel", "wait 1013\nclick 1013\n", false}, // the scan page's Cancel
        {"shutdown", "wait 1013\ntouch " + Path("scanning") + "\nwait never 600000\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const path script = temp_ / (std::string(c.name) + ".txt");
        std::ofstream(script) << c.script;
        std::vector<std::string> argv = WithoutADisplay();
        for (const std::string& e : ProgramEnvironment())
            argv.push_back(e);
        argv.push_back("TAVLO_TEST_CLOCK=real");
        argv.push_back("TAVLO_TEST_SCRIPT=" + script.string());
        argv.push_back((program_ / "Tavlo-test").string());
        argv.push_back("-scan");
        const path logFile = temp_ / (std::string(c.name) + ".log");
        const pid_t scan = e2e::Spawn(argv, {}, logFile);
        ASSERT_GT(scan, 0);
        if (c.shutdown) {
            ASSERT_TRUE(testsupport::WaitUntil([&] { return e2e::fs::exists(temp_ / "scanning"); }))
                << e2e::ReadText(logFile);
            EXPECT_EQ(RunTavlo("shutdown", {}, {"-shutdown"}), 0);
        }
        EXPECT_EQ(e2e::WaitChild(scan), 1) << e2e::ReadText(logFile);
        const std::string log = e2e::ReadText(logFile);
        EXPECT_TRUE(e2e::Contains(log, "Tavlo: The scan started without a display at ")) << log;
        EXPECT_TRUE(e2e::Contains(log, ": the scan was stopped before its end (")) << log;
        EXPECT_FALSE(e2e::Contains(log, "ran to its end")) << log;
    }
}

// A scan started without a display on a machine whose registry cannot be
// read (its system.reg a link that leads round in a loop) has nothing to
// scan: it says so once, with the cause, and fails.
TEST_F(ScheduledRunTest, AScanWithoutADisplayOnAnUnusableMachineSaysSoOnceAndFails)
{
    const path hive = Prefix() / "system.reg";
    e2e::fs::remove(hive);
    e2e::fs::create_symlink(temp_ / "loop", hive);
    e2e::fs::create_symlink(hive, temp_ / "loop");
    std::vector<std::string> argv = WithoutADisplay();
    for (const std::string& e : ProgramEnvironment())
        argv.push_back(e);
    argv.push_back("TAVLO_TEST_CLOCK=quick");
    argv.push_back((program_ / "Tavlo-test").string());
    argv.push_back("-scan");
    EXPECT_EQ(Run(argv, {}, temp_ / "unusable.log"), 1) << e2e::ReadText(temp_ / "unusable.log");
    const std::string log = e2e::ReadText(temp_ / "unusable.log");
    std::vector<std::string> said;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("Tavlo: ", 0) == 0)
            said.push_back(line);
    EXPECT_EQ(said, std::vector<std::string>{"Tavlo: there is no usable machine in " + Prefix().string() +
                                             ": its system.reg cannot be read (too many levels of symbolic "
                                             "links: its links lead round in a loop). Nothing was done."})
        << log;
    EXPECT_TRUE(e2e::fs::is_symlink(hive)) << "the machine is left as it was";
}

TEST_F(ScheduledRunTest, ARefusedRunOrAMachineThatIsGoneFailsAndChangesNothing)
{
    std::wstring name;
    sched::WorkItem item;
    const std::string service = DueScanUnit(name, item);
    ASSERT_FALSE(service.empty());

    // Due, but the task was switched off since its unit was written.
    item.flags |= sched::TASK_FLAG_DISABLED;
    ASSERT_EQ(sched::Save(name, item, sched::SaveMode::Replace), S_OK);
    EXPECT_EQ(RunUnit(service, "refused.log"), 4) << e2e::ReadText(temp_ / "refused.log");
    EXPECT_TRUE(e2e::Contains(e2e::ReadText(temp_ / "refused.log"), "did not run: the task is disabled"))
        << e2e::ReadText(temp_ / "refused.log");
    sched::WorkItem after;
    ASSERT_EQ(sched::Load(name, &after), S_OK);
    EXPECT_EQ(after.lastRun.wYear, 0) << "a refused run did not run";

    // The machine the unit names is gone: no new one is made for it.
    const path gone = temp_ / "gone" / "prefix";
    EXPECT_EQ(RunUnit(service, "gone.log", {"WINEPREFIX=" + gone.string()}), 1)
        << e2e::ReadText(temp_ / "gone.log");
    EXPECT_TRUE(e2e::Contains(e2e::ReadText(temp_ / "gone.log"), "there is no machine in " + gone.string()))
        << e2e::ReadText(temp_ / "gone.log");
    EXPECT_FALSE(e2e::fs::exists(temp_ / "gone"));
}

// A program of the machine can plant a FIFO where the machine's lock lies
// (its folder is the user's own): a plain start, "-shutdown" and a scheduled
// scan each end at once with the lock file named, instead of waiting at its
// open. Each run is stopped after a minute, so a start that waits fails the
// test rather than holding it.
TEST_F(ScheduledRunTest, AFifoInTheLocksPlaceEndsEveryStartNamingIt)
{
    std::wstring name;
    sched::WorkItem item;
    const std::string service = DueScanUnit(name, item);
    ASSERT_FALSE(service.empty());
    path lock;
    for (const auto& entry : e2e::fs::directory_iterator(Prefix() / ".tavlo"))
        if (entry.path().extension() == ".lock")
            lock = entry.path();
    ASSERT_FALSE(lock.empty()) << "the first start left no lock file";
    e2e::fs::remove(lock);
    ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0);

    const std::string said = "its lock file " + lock.string() + " is not a file";
    EXPECT_EQ(RunTavlo("plain", {"wait 1001", "exit 0"}, {}, 1), 1);
    EXPECT_EQ(RunTavlo("shutdown", {}, {"-shutdown"}, 1), 1);
    EXPECT_EQ(RunUnit(service, "scheduled.log"), 1) << e2e::ReadText(temp_ / "scheduled.log");
    for (const char* log : {"plain.log", "shutdown.log", "scheduled.log"})
        EXPECT_TRUE(e2e::Contains(e2e::ReadText(temp_ / log), said)) << log << ":\n"
                                                                     << e2e::ReadText(temp_ / log);
    EXPECT_TRUE(e2e::fs::is_fifo(lock)) << "the FIFO is left as it was";
}

// Started on the offscreen platform by choice, as the README says for a
// start without a display, and with no scripted user: nobody sees a box
// there, so a start that cannot go on says why once on standard error and
// ends by itself with its code instead of waiting on a box nobody can
// answer: the machine's lock refused to a -shutdown, its lock folder open
// to others, the program folder's colour file missing (that box ends the
// program with code 0). Each run is stopped after 20 s, so one that waits
// fails the test rather than holding it.
TEST_F(ScheduledRunTest, OffscreenWithNobodyToAnswerABoxAStartThatCannotGoOnSaysWhyAndEnds)
{
    const path folder = Prefix() / ".tavlo";
    const path lock = folder / "Halvex.lock";
    e2e::fs::create_directories(folder);
    e2e::fs::permissions(folder, e2e::fs::perms::owner_all, e2e::fs::perm_options::replace);
    e2e::fs::remove(lock);
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::function<void()> prepare;
        int code;
        std::string said;
    };
    const Case cases[] = {
        {"shutdown",
         {"-shutdown"},
         [&] { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); },
         1,
         "its lock file " + lock.string() + " is not a file"},
        {"open-folder",
         {},
         [&] {
             e2e::fs::permissions(folder, e2e::fs::perms::group_read | e2e::fs::perms::group_exec,
                                  e2e::fs::perm_options::add);
         },
         1,
         "must be a folder of this user that nobody else may enter"},
        {"no-colours",
         {},
         [&] { e2e::fs::remove(program_ / "colors.xml"); },
         0,
         "There appears to be an error with your installation.  Please reinstall the application"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        std::vector<std::string> argv = WithoutADisplay();
        for (const std::string& e : ProgramEnvironment())
            argv.push_back(e);
        argv.push_back("QT_QPA_PLATFORM=offscreen");
        argv.push_back((program_ / "Tavlo-test").string());
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        const path log = temp_ / (std::string(c.name) + ".log");
        EXPECT_EQ(Run(argv, {}, log, std::chrono::seconds(20)), c.code) << e2e::ReadText(log);
        const std::string said = e2e::ReadText(log);
        const std::size_t at = said.find(c.said);
        EXPECT_NE(at, std::string::npos) << said;
        EXPECT_EQ(said.find(c.said, at + 1), std::string::npos) << "said once:\n" << said;
    }
    EXPECT_TRUE(e2e::fs::is_fifo(lock)) << "the FIFO is left as it was";
}

// The README's full sample machine (make-sample-prefix.sh --all), made
// without Wine as on a machine that has none, its services stopped
// afterwards: the malware look-up and the driver service do not answer.
// Skips where openssl is missing (the services' test authority needs it).
class UnansweredServicesTest : public e2e::ProgramFixture {
protected:
    bool SampleThroughWine() const override { return false; }
    std::vector<std::string> SampleOptions() const override { return {"--all"}; }

    void SetUp() override
    {
        if (!testsupport::TestCa::Available())
            GTEST_SKIP() << "openssl is not installed";
        e2e::ProgramFixture::SetUp();
        if (HasFatalFailure())
            return;
        // The sample's own program folder and devices, as its start script
        // gives them.
        program_ = Prefix() / "sample" / "program";
        sysRoot_ = Prefix() / "sample" / "sys";
    }

    void TearDown() override
    {
        if (!prefix_.empty())
            Run({"/bin/sh", SampleScript(), "--stop", Prefix().string()}, {}, temp_ / "stop-services.log");
        e2e::ProgramFixture::TearDown();
    }

    // "QT_QPA_PLATFORM=offscreen <machine>/sample/tavlo -scan", as a user
    // starts it without a display; the output goes to `log`.
    int ScanUnattended(const std::string& log)
    {
        std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen", "TAVLO_TEST_CLOCK=quick"};
        for (const std::string& e : ProgramEnvironment())
            if (e.rfind("WINEPREFIX=", 0) != 0 && e.rfind("TAVLO_SYSFS_ROOT=", 0) != 0)
                env.push_back(e);
        return Run({(Prefix() / "sample" / "tavlo").string(), "-scan"}, env, temp_ / log);
    }
};

TEST_F(UnansweredServicesTest, TheMachineIsWholeAndAnUnattendedScanSaysTheServiceDidNotAnswer)
{
    namespace sample = testsupport::sample;
    // Every part of --all is there without Wine, the system tools' startup
    // items and the malware's Run value among the planted entries.
    for (const path& part :
         {Prefix() / "sample" / "services", Prefix() / "sample" / "tavlo", program_ / "Tavlo-test",
          Prefix() / "sample" / "drive-d.img", sysRoot_, sample::EvilFile(Prefix()),
          Prefix() / "drive_c" / "Sample Files" / "Duplicates" / "report.txt",
          Prefix() / "drive_c" / "windows" / "temp" / "msi1234.tmp"})
        EXPECT_TRUE(e2e::fs::exists(part)) << part;
    EXPECT_TRUE(ValueExists(e2e::reg::HKEY_CURRENT_USER, sample::kRunKey, L"Tavlo Sample Helper"));
    EXPECT_TRUE(ValueExists(e2e::reg::HKEY_LOCAL_MACHINE, sample::kRunKey, sample::kRunValue));
    const auto sentinels = testsupport::RunTool(
        {"sh", "-c", "cd \"$0\" && sha256sum -c sample/sentinels.sha256", Prefix().string()});
    EXPECT_EQ(sentinels.exitCode, 0) << sentinels.output;
    ASSERT_EQ(Run({"/bin/sh", SampleScript(), "--stop", Prefix().string()}, {}, temp_ / "stop.log"), 0)
        << e2e::ReadText(temp_ / "stop.log");
    ASSERT_FALSE(e2e::fs::exists(Prefix() / "sample" / "services.pid"));

    // What the screen shows after the same scan.
    ASSERT_EQ(RunTavlo("screen", {"wait 1001", "click 1001", "wait dlg315", "summary " + Path("summary.txt"),
                                  "exit 0"}),
              0);
    const std::string summary = e2e::ReadText(temp_ / "summary.txt");
    const int shown = e2e::SummaryBox(summary);
    ASSERT_GT(shown, 0) << summary;
    EXPECT_EQ(e2e::SummaryDetected(summary), shown) << summary;
    const std::string problems = std::to_string(shown) + " problems";
    const std::string incomplete =
        ": the scan ran to its end and found " + problems +
        ", but an online service it asks (the malware look-up or the driver service) did not answer, so the "
        "results may be incomplete";

    // Unattended, with and without the automatic clean after the scan:
    // the run ended, but not as it should.
    struct Case {
        int autoClean;
        std::string said;
    };
    const Case cases[] = {
        {0, incomplete + ".\n"},
        {1, incomplete + "; after the automatic clean "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.autoClean);
        SetProfileDword(L"AutoClean", DWORD(c.autoClean));
        SetProfileDword(L"RestorePointBeforeClean", 0);
        const std::string log = "unattended" + std::to_string(c.autoClean) + ".log";
        EXPECT_EQ(ScanUnattended(log), 1) << e2e::ReadText(temp_ / log);
        const std::string said = e2e::ReadText(temp_ / log);
        EXPECT_TRUE(e2e::Contains(said, "Tavlo: The scan started without a display at ")) << said;
        EXPECT_TRUE(e2e::Contains(said, c.said)) << said;
        EXPECT_FALSE(e2e::Contains(said, "was stopped")) << said;
    }
}

TEST_F(LiveTimerTest, AUserTimerStartsAOneMinuteTaskWhileNoTavloIsOpen)
{
    const char* runtime = std::getenv("TAVLO_TEST_SESSION_RUNTIME_DIR");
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
    testsupport::WaitUntil(
        [&] {
            return SUCCEEDED(sched::Load(name, &after)) && after.status == sched::SCHED_S_TASK_READY &&
                   after.lastRun.wYear != 0;
        },
        std::chrono::seconds(1));
    mirror.Put(name, nullptr);
    EXPECT_NE(after.lastRun.wYear, 0) << "the timer did not start the task";
    EXPECT_EQ(after.exitCode, 0u);
}

} // namespace
