// scheduler_host_test.cpp - the desktop's entries for the work items, over a
// temporary XDG_CONFIG_HOME: the unit files checked by systemd-analyze (the
// loader itself, which also finds the program through the written path) and
// its calendar (the next elapse against the item's next run), the autostart
// entry by desktop-file-validate, crontab lines run through the shell as
// cron would run them; entries follow the items, and a start puts them in
// line; a scheduled run is checked and recorded in the job file.
#include <sys/stat.h>

#include <ctime>
#include <set>

#include <gtest/gtest.h>

#include "fs_test_prefix.h"
#include "platform/scheduler_host.h"
#include "tests/support/RunTool.h"

namespace {

namespace sched = platform::sched;
namespace host = platform::sched::host;
namespace stdfs = std::filesystem;

bool HaveTool(const char* name)
{
    return testsupport::RunTool({"sh", "-c", std::string("command -v ") + name}).exitCode == 0;
}

// Writes the body under a shell line and then replaces the mode with owner read, write and execute
// (0700), because the program must be executable for the systemd loader check and for the shell to
// start it.
void WriteScript(const stdfs::path& path, const std::string& body)
{
    fstest::WriteFile(path, "#!/bin/sh\n" + body);
    stdfs::permissions(path, stdfs::perms::owner_all);
}

// Returns the plain file names in `folder`, sorted so tests can compare against a fixed list; a
// missing folder gives an empty list, because the error_code overloads set `ec` and end the loop
// instead of throwing.
std::vector<std::string> Files(const stdfs::path& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (stdfs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Returns the rest of the line that starts with `key`, found by searching for a newline before it,
// so a key on the very first line is never matched. Example: "[Timer]\nPersistent=false\n" with
// "Persistent=" gives at 7, from 8 + 11 = 19, and "false". A missing key gives an empty string. If
// the last line has no newline, the npos length takes the rest of the text.
std::string Line(const std::string& text, const std::string& key)
{
    const std::size_t at = text.find("\n" + key);
    if (at == std::string::npos)
        return {};
    const std::size_t from = at + 1 + key.size();
    return text.substr(from, text.find('\n', from) - from);
}

// Builds a weekly trigger whose begin date is taken from the current time, so it is already in
// force. `days` is a weekday mask with bit 0 for Sunday: the last test uses 1 << tm_wday, and 0x9
// below is Sunday and Wednesday.
sched::Trigger Weekly(int days, int hour, int minute)
{
    return sched::WeeklyTrigger(hour, minute, days, std::int64_t(std::time(nullptr)));
}

class DesktopScheduler : public fstest::PrefixTest {
protected:
    // Runs the prefix fixture's setup first, then installs a mirror over the default folders under
    // base_.
    void SetUp() override
    {
        fstest::PrefixTest::SetUp();
        // A fatal failure in the prefix setup leaves base_ unusable, so no script or mirror is
        // made.
        if (HasFatalFailure())
            return;
        Use(base_ / "config", base_ / "bin" / "Tavlo", prefix_);
    }
    // Installs a null mirror before the prefix is torn down, so no mirror is left pointing at
    // folders that are about to be removed.
    void TearDown() override
    {
        host::Install(nullptr);
        fstest::PrefixTest::TearDown();
    }

    // A mirror over `config` that starts `exe` (a script recording its
    // arguments and the variables the entries set) for the machine `machine`.
    void Use(const stdfs::path& config, const stdfs::path& exe, const stdfs::path& machine,
             host::Timers timers = host::Timers::SystemdFiles, std::vector<std::string> crontab = {})
    {
        config_ = config;
        exe_ = exe;
        // Each run of the script appends one line of four fields separated by '|': the prefix, the
        // task name, what started it, and the first argument. The crontab test compares the
        // recorded line against exactly this shape.
        WriteScript(exe, "printf '%s|%s|%s|%s\\n' \"$WINEPREFIX\" \"$TAVLO_SCHEDULED_TASK\" "
                         "\"$TAVLO_SCHEDULED_BY\" \"$1\" >> \"" +
                             (base_ / "ran").string() + "\"\n");
        host::Config c;
        c.prefix = machine;
        c.executable = exe;
        // Both the bare and the machine-qualified account are accepted, and Item below uses the
        // qualified one.
        c.items.accounts = {L"user", L"MACHINE\\user"};
        c.items.application = L"C:\\prog\\tool.exe";
        // Only these two switches count as the program's own; an item with any other parameters is
        // refused or gets no entry, as the later tests show.
        c.items.parameters = {L"-scan", L"-defrag"};
        c.configHome = config;
        c.timers = timers;
        c.crontab = std::move(crontab);
        mirror_ = std::make_shared<host::Mirror>(c);
        // Installing replaces any mirror installed before, which lets one test call Use twice with
        // different programs.
        host::Install(mirror_);
    }

    // An item that matches the mirror's config in program, account and switch, with one trigger
    // and the run-only-if-logged-on flag.
    static sched::WorkItem Item(const std::wstring& parameters, const sched::Trigger& trigger)
    {
        sched::WorkItem item;
        item.applicationName = L"C:\\prog\\tool.exe";
        item.parameters = parameters;
        item.flags = sched::TASK_FLAG_RUN_ONLY_IF_LOGGED_ON;
        item.account = L"MACHINE\\user";
        item.triggers.push_back(trigger);
        return item;
    }
    // An at-logon trigger has no time of day; only the begin date is set.
    static sched::Trigger Logon()
    {
        sched::Trigger t;
        t.type = sched::TASK_EVENT_TRIGGER_AT_LOGON;
        t.beginYear = 2006, t.beginMonth = 1, t.beginDay = 1;
        return t;
    }

    stdfs::path Units() const { return config_ / "systemd" / "user"; }
    stdfs::path Autostart() const { return config_ / "autostart"; }
    stdfs::path Unit(const std::wstring& name, const char* suffix) const
    {
        // The file stem comes from the mirror's own EntryName, so the tests never need to know how
        // item names are turned into file names.
        return Units() / (mirror_->EntryName(name) + suffix);
    }
    stdfs::path Desktop(const std::wstring& name) const
    {
        return Autostart() / (mirror_->EntryName(name) + ".desktop");
    }
    // Every file of ours left in the folders.
    std::vector<std::string> Ours() const
    {
        std::vector<std::string> all;
        // Looks in the unit folder, the folder of links that enable timers, and the autostart
        // folder, keeping only names that start with "tavlo-"; other files, such as backup.timer
        // below, are never counted.
        for (const stdfs::path& f : {Units(), Units() / "timers.target.wants", Autostart()})
            for (const std::string& n : Files(f))
                if (n.rfind("tavlo-", 0) == 0)
                    all.push_back(n);
        return all;
    }

    stdfs::path config_, exe_;
    std::shared_ptr<host::Mirror> mirror_;
};

// What systemd-analyze says the calendar's next elapse after `base` is:
// "Wed 2026-12-16 02:00:00".
std::string NextElapse(const std::string& calendar, std::int64_t base)
{
    const auto r = testsupport::RunTool(
        {"systemd-analyze", "calendar", "--base-time=@" + std::to_string(base), calendar});
    const std::size_t at = r.output.find("Next elapse: ");
    // On failure the tool's output comes back in parentheses, so the failed comparison shows
    // systemd's complaint rather than an empty string.
    if (r.exitCode != 0 || at == std::string::npos)
        return "(" + r.output + ")";
    // 13 is the length of "Next elapse: ", and 23 is the length of "Wed 2026-12-16 02:00:00" (3 +
    // 1 + 10 + 1 + 8), which cuts off the time zone that follows.
    return r.output.substr(at + 13, 23);
}

// Formats seconds since the epoch as local time in the same 23-character layout that NextElapse
// extracts, so the two can be compared as strings.
std::string Formatted(std::int64_t when)
{
    const std::time_t t = std::time_t(when);
    std::tm local{};
    localtime_r(&t, &local);
    char buf[32];
    std::strftime(buf, sizeof buf, "%a %Y-%m-%d %H:%M:%S", &local);
    return buf;
}

TEST_F(DesktopScheduler, WeeklyScanDefragAndLogonEntriesPassThePlatformsChecksAndGoWithTheirItems)
{
    // Skips the test, rather than failing it, on machines without the two checkers.
    if (!HaveTool("systemd-analyze") || !HaveTool("desktop-file-validate"))
        GTEST_SKIP() << "systemd-analyze or desktop-file-validate is not installed (scripts/install-deps.sh)";
    struct Case {
        std::wstring name;
        std::wstring parameters;
        sched::Trigger trigger;
        bool timer;
    };
    // Time triggers get a systemd service and timer pair; the logon trigger gets an autostart
    // desktop entry instead.
    const Case cases[] = {
        {L"Tool_sch_0A1B", L"-scan", Weekly(0x9, 2, 0), true},            // Sunday and Wednesday
        {L"Tool Defrag_sch_2C3D", L"-defrag", Weekly(0x20, 3, 30), true}, // Friday
        {L"Tool Startup", L"", Logon(), false},
    };
    // One `now` is used both as systemd's base time and as NextRun's starting point, so both
    // compute the same next elapse.
    const std::int64_t now = std::time(nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::text::ToUtf8(c.name));
        ASSERT_EQ(sched::Save(c.name, Item(c.parameters, c.trigger), sched::SaveMode::CreateNew), S_OK);
        // Each item gets exactly one kind of entry: a timer or a desktop file, never both.
        EXPECT_EQ(stdfs::exists(Unit(c.name, ".timer")), c.timer);
        EXPECT_EQ(stdfs::exists(Desktop(c.name)), !c.timer);
        if (c.timer) {
            // --man=no keeps the check from failing over documentation lookups; verifying also
            // resolves the program path written into the service file.
            const auto verify =
                testsupport::RunTool({"systemd-analyze", "verify", "--man=no",
                                      Unit(c.name, ".service").string(), Unit(c.name, ".timer").string()});
            EXPECT_EQ(verify.exitCode, 0) << verify.output;
            // The timer is enabled through a link in timers.target.wants rather than by a
            // systemctl call.
            EXPECT_TRUE(
                stdfs::is_symlink(Units() / "timers.target.wants" / Unit(c.name, ".timer").filename()));
            const std::string timer = fstest::ReadFile(Unit(c.name, ".timer"));
            EXPECT_EQ(Line(timer, "Persistent="), "false") << "a missed time is not caught up";
            const auto next = sched::NextRun(c.trigger, now);
            ASSERT_TRUE(next.has_value());
            // Example: Weekly(0x9, 2, 0) runs on Sunday and Wednesday at 02:00, and systemd must
            // reach the same next time from its OnCalendar line as NextRun does.
            EXPECT_EQ(NextElapse(Line(timer, "OnCalendar="), now), Formatted(*next));
            const std::string service = fstest::ReadFile(Unit(c.name, ".service"));
            // The switch appears quoted in the service file, so it reaches the program as one
            // argument.
            EXPECT_NE(service.find("\"" + platform::text::ToUtf8(c.parameters) + "\""), std::string::npos);
        } else {
            const auto validate = testsupport::RunTool({"desktop-file-validate", Desktop(c.name).string()});
            EXPECT_EQ(validate.exitCode, 0) << validate.output;
            EXPECT_EQ(validate.output.find("error"), std::string::npos) << validate.output;
        }
    }
    // Each of the two timers leaves a service, a timer and a link (3 × 2 = 6), plus one autostart
    // entry, for 7.
    EXPECT_EQ(Ours().size(), 2u * 3 + 1) << "two units and a link for each timer, one autostart entry";

    // Changing an item changes its entry in the same step.
    sched::WorkItem scan;
    ASSERT_EQ(sched::Load(L"Tool_sch_0A1B", &scan), S_OK);
    // 0x40 is bit 6, Saturday; with 04:15 the rewritten OnCalendar line must read "Sat *-*-*
    // 04:15:00".
    scan.triggers[0] = Weekly(0x40, 4, 15);
    ASSERT_EQ(sched::Save(L"Tool_sch_0A1B", scan, sched::SaveMode::Replace), S_OK);
    EXPECT_EQ(Line(fstest::ReadFile(Unit(L"Tool_sch_0A1B", ".timer")), "OnCalendar="), "Sat *-*-* 04:15:00");

    // Deleting every item must remove every file of ours, including the links.
    for (const Case& c : cases)
        ASSERT_EQ(sched::Delete(c.name), S_OK);
    EXPECT_EQ(Ours(), std::vector<std::string>{});
}

TEST_F(DesktopScheduler, PathsWithSpacesPercentQuotesAndDollarsReachTheProgramAsTheyAre)
{
    if (!HaveTool("systemd-analyze") || !HaveTool("desktop-file-validate"))
        GTEST_SKIP() << "systemd-analyze or desktop-file-validate is not installed (scripts/install-deps.sh)";
    // Spaces, '%', '$', a backtick and ';' are special to the shell, to systemd's specifiers and
    // to desktop Exec lines; quotes and a backslash are special to each of their quoting rules.
    const stdfs::path odd = base_ / "a b%c$d`e;f";
    const stdfs::path quoted = base_ / "g\"h'i\\j";
    const stdfs::path machine = base_ / "my machine 100% \"x\" $HOME";
    // Both folders share one config folder, so the second pass rewrites the entries that the first
    // one made.
    for (const stdfs::path& folder : {odd, quoted}) {
        SCOPED_TRACE(folder.string());
        Use(base_ / "config", folder / "Tavlo", machine);
        // The name itself contains "%n", a systemd specifier, so the item name must also be
        // escaped wherever it appears; Replace mode lets the second pass save again.
        ASSERT_EQ(sched::Save(L"Tool_sch_%n", Item(L"-scan", Weekly(0x7F, 1, 5)), sched::SaveMode::Replace),
                  S_OK);
        ASSERT_EQ(sched::Save(L"Tool Startup", Item(L"", Logon()), sched::SaveMode::Replace), S_OK);
        // The loader finds the program by the path it read, so a path it
        // misread fails here.
        const auto verify = testsupport::RunTool({"systemd-analyze", "verify", "--man=no",
                                                  Unit(L"Tool_sch_%n", ".service").string(),
                                                  Unit(L"Tool_sch_%n", ".timer").string()});
        EXPECT_EQ(verify.exitCode, 0) << verify.output;
        const auto validate =
            testsupport::RunTool({"desktop-file-validate", Desktop(L"Tool Startup").string()});
        EXPECT_EQ(validate.exitCode, 0) << validate.output;
        // 0x7F is all seven days, which systemd writes with no weekday part.
        EXPECT_EQ(Line(fstest::ReadFile(Unit(L"Tool_sch_%n", ".timer")), "OnCalendar="), "*-*-* 01:05:00");
    }
}

TEST_F(DesktopScheduler, CrontabLinesRunTheProgramWithTheItemsSwitchAndKeepTheUsersLines)
{
    const stdfs::path table = base_ / "table";
    const stdfs::path crontab = base_ / "crontab";
    // A stand-in for the crontab command over a file of the test's own.
    WriteScript(crontab, "if [ \"$1\" = -l ]; then [ -f '" + table.string() +
                             "' ] || { echo 'no crontab for user' >&2; exit 1; }; cat '" + table.string() +
                             "'; else cp \"$1\" '" + table.string() + "'; fi\n");
    // The user's own lines, which must survive both the save and the delete.
    fstest::WriteFile(table, "# the user's own\n0 1 * * * /bin/true\n");
    const stdfs::path machine = base_ / "my machine 100% 'x' $HOME";
    // The program folder holds a space, '%' and a single quote, and the prefix holds a single
    // quote and "$HOME", so the cron line must escape '%' for cron and quote everything else for
    // the shell.
    Use(base_ / "config", base_ / "b i%n'" / "Tavlo", machine, host::Timers::Cron, {crontab.string()});

    // 0x22 sets bits 1 and 5, Monday and Friday, so the line should start "7 3 * * 1,5 ": minute
    // 7, hour 3, and those days in cron's numbering.
    ASSERT_EQ(sched::Save(L"Tool_sch_A", Item(L"-defrag", Weekly(0x22, 3, 7)), sched::SaveMode::CreateNew),
              S_OK);
    const std::string lines = fstest::ReadFile(table);
    // The user's lines stay first and unchanged; the job line is added after them.
    EXPECT_EQ(lines.rfind("# the user's own\n0 1 * * * /bin/true\n", 0), 0u) << lines;
    std::string job;
    for (std::istringstream in(lines); std::getline(in, job);)
        if (job.rfind("7 3 * * 1,5 ", 0) == 0)
            break;
    ASSERT_EQ(job.rfind("7 3 * * 1,5 ", 0), 0u) << lines;
    // In Cron mode no systemd or autostart files are made.
    EXPECT_TRUE(Ours().empty()) << "no unit files beside the crontab";

    // As cron runs it: "\%" becomes "%", the rest goes to the shell.
    std::string command = job.substr(std::string("7 3 * * 1,5 ").size());
    // Cron turns "\%" into a literal '%' before handing the rest to sh; an unescaped '%' would end
    // the command at that point.
    for (std::size_t at; (at = command.find("\\%")) != std::string::npos;)
        command.replace(at, 2, "%");
    ASSERT_EQ(testsupport::RunTool({"sh", "-c", command}).exitCode, 0) << command;
    // The recorded line proves that the prefix reached the program unexpanded, that the task name
    // carries ".job", that the run is marked as started by "time", and that the switch arrived as
    // $1.
    EXPECT_EQ(fstest::ReadFile(base_ / "ran"), machine.string() + "|Tool_sch_A.job|time|-defrag\n");

    ASSERT_EQ(sched::Delete(L"Tool_sch_A"), S_OK);
    // Deleting the only item restores the table to the user's lines exactly.
    EXPECT_EQ(fstest::ReadFile(table), "# the user's own\n0 1 * * * /bin/true\n");
}

TEST_F(DesktopScheduler, AStartPutsEntriesInLineAndTouchesNoOtherFiles)
{
    // Items written while no mirror ran, and files left from gone items.
    host::Install(nullptr);
    ASSERT_EQ(sched::Save(L"Tool_sch_A", Item(L"-scan", Weekly(1, 2, 0)), sched::SaveMode::CreateNew), S_OK);
    ASSERT_EQ(sched::Save(L"Tool Startup", Item(L"", Logon()), sched::SaveMode::CreateNew), S_OK);
    struct NotOurs {
        const wchar_t* name;
        sched::WorkItem item;
    };
    sched::WorkItem other = Item(L"-scan", Weekly(1, 2, 0));
    other.applicationName = L"C:\\other\\tool.exe";
    sched::WorkItem otherUser = Item(L"-scan", Weekly(1, 2, 0));
    otherUser.account = L"MACHINE\\someone";
    sched::WorkItem disabled = Item(L"-scan", Weekly(1, 2, 0));
    disabled.flags |= sched::TASK_FLAG_DISABLED;
    sched::WorkItem strange = Item(L"/c del", Weekly(1, 2, 0));
    // Each item differs from the config in one way: another program, another account, the disabled
    // flag, or a switch that is not allowed. None of them may get an entry.
    const NotOurs notOurs[] = {{L"Other program", other},
                               {L"Other user", otherUser},
                               {L"Disabled", disabled},
                               {L"Other switch", strange}};
    for (const NotOurs& n : notOurs)
        ASSERT_EQ(sched::Save(n.name, n.item, sched::SaveMode::CreateNew), S_OK);
    const std::string tag = mirror_->MachineTag();
    // This machine's tag with a hash-shaped suffix that matches no item: leftovers that a start
    // must remove.
    const std::vector<std::string> orphans = {tag + "-0123456789abcdef.timer",
                                              tag + "-0123456789abcdef.service"};
    // Another machine's tag, a name without our prefix, and our tag without a hash. None of these
    // belong to any item, so all must stay.
    const std::vector<std::string> foreign = {"tavlo-fedcba9876543210-0123456789abcdef.timer", "backup.timer",
                                              tag + "-notahash.timer"};
    for (const std::string& f : orphans)
        fstest::WriteFile(Units() / f, "[Unit]\n");
    for (const std::string& f : foreign)
        fstest::WriteFile(Units() / f, "[Unit]\n");
    fstest::WriteFile(Autostart() / (tag + "-0123456789abcdef.desktop"), "[Desktop Entry]\n");

    host::Install(mirror_);
    // Reconcile writes the missing entries for matching items and removes orphans of this machine.
    EXPECT_TRUE(mirror_->Reconcile());
    // Only Tool_sch_A's service and timer join the three foreign files; the refused items add
    // nothing.
    std::vector<std::string> expect = {Unit(L"Tool_sch_A", ".service").filename().string(),
                                       Unit(L"Tool_sch_A", ".timer").filename().string(), foreign[1],
                                       foreign[2], foreign[0]};
    std::sort(expect.begin(), expect.end());
    EXPECT_EQ(Files(Units()) == std::vector<std::string>(), false);
    std::vector<std::string> units = Files(Units());
    // The links folder is itself a directory entry in the units folder and is left out of the
    // comparison.
    units.erase(std::remove(units.begin(), units.end(), "timers.target.wants"), units.end());
    EXPECT_EQ(units, expect);
    EXPECT_EQ(Files(Autostart()), std::vector<std::string>{Desktop(L"Tool Startup").filename().string()});

    // "-uninstall": none of this machine's entries stay; the rest do.
    EXPECT_TRUE(mirror_->RemoveAll());
    // Only this machine's entries go; the other machine's file and the tagged name without a hash
    // are the remaining "tavlo-" names, and backup.timer was never ours.
    EXPECT_EQ(Ours(), (std::vector<std::string>{foreign[2], foreign[0]}));
}

TEST_F(DesktopScheduler, AScheduledRunIsCheckedAgainAndRecordedInTheItem)
{
    // No mirror is needed: BeginScheduledRun takes the allowed items as an argument.
    host::Install(nullptr);
    const std::int64_t now = std::time(nullptr);
    std::tm local{};
    const std::time_t t = std::time_t(now);
    localtime_r(&t, &local);
    // Today's weekday bit at the current hour and minute, so the item is due at `now`.
    const sched::Trigger dueNow = Weekly(1 << local.tm_wday, local.tm_hour, local.tm_min);
    // Every day, two hours on; the modulo wraps the hour, so 23 becomes 1.
    const sched::Trigger inTwoHours = Weekly(0x7F, (local.tm_hour + 2) % 24, local.tm_min);
    sched::WorkItem disabled = Item(L"-scan", dueNow);
    disabled.flags |= sched::TASK_FLAG_DISABLED;
    ASSERT_EQ(sched::Save(L"Due", Item(L"-scan", dueNow), sched::SaveMode::CreateNew), S_OK);
    ASSERT_EQ(sched::Save(L"Later", Item(L"-scan", inTwoHours), sched::SaveMode::CreateNew), S_OK);
    ASSERT_EQ(sched::Save(L"Off", disabled, sched::SaveMode::CreateNew), S_OK);
    ASSERT_EQ(sched::Save(L"Startup", Item(L"", Logon()), sched::SaveMode::CreateNew), S_OK);
    const sched::ServiceConfig items = mirror_->Settings().items;
    using host::RunStart;
    struct Case {
        const wchar_t* name;
        const wchar_t* parameters;
        bool byLogon;
        RunStart start;
    };
    const Case cases[] = {
        {L"Due", L"-scan", false, RunStart::Begun},
        {L"Due", L"-defrag", false, RunStart::Refused}, // another switch
        {L"Later", L"-scan", false, RunStart::NotDue},
        {L"Off", L"-scan", false, RunStart::Refused},
        {L"Gone", L"-scan", false, RunStart::Refused},
        {L"Startup", L"", true, RunStart::Begun},
        {L"Startup", L"", false, RunStart::Refused}, // a time's start is never one without a switch
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::text::ToUtf8(c.name) + " " + platform::text::ToUtf8(c.parameters));
        std::string why;
        EXPECT_EQ(host::BeginScheduledRun(items, c.name, c.parameters, c.byLogon, now, &why), c.start);
        // A reason is given exactly when the run is not begun.
        EXPECT_EQ(why.empty(), c.start == RunStart::Begun) << why;
        sched::WorkItem item;
        if (c.start == RunStart::Begun) {
            ASSERT_EQ(sched::Load(c.name, &item), S_OK);
            // A begun run is written into the job file as running before the program starts.
            EXPECT_EQ(item.status, sched::SCHED_S_TASK_RUNNING);
        }
    }
    for (const wchar_t* name : {L"Later", L"Off"}) {
        sched::WorkItem item;
        ASSERT_EQ(sched::Load(name, &item), S_OK);
        // A zero year means that no last-run time was ever written.
        EXPECT_EQ(item.lastRun.wYear, 0) << "a run refused leaves no trace";
    }
    // Ending the run with exit code 3 should put the item back to ready, keep the code, and leave
    // the last run at the minute it began.
    host::EndScheduledRun(L"Due", 3);
    sched::WorkItem item;
    ASSERT_EQ(sched::Load(L"Due", &item), S_OK);
    EXPECT_EQ(item.status, sched::SCHED_S_TASK_READY);
    EXPECT_EQ(item.exitCode, 3u);
    EXPECT_EQ(item.lastRun.wHour, local.tm_hour);
    EXPECT_EQ(item.lastRun.wMinute, local.tm_min);
}

} // namespace
