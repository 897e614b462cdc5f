// scheduler_test.cpp - scheduled tasks: a job file laid out here byte by
// byte and read by the layer; files the layer writes read back here field by
// field at the layout's offsets; damaged files refused and never written
// over; links refused; the trigger texts and start times; the service that
// runs due items on a clock of the test's own.
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <functional>

#include <gtest/gtest.h>

#include "fs_test_prefix.h"
#include "platform/civil_date.h"
#include "platform/scheduler.h"
#include "tests/support/JobLayout.h"

namespace {

namespace sched = platform::sched;
namespace stdfs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// ------------------------------------------------- the layout, by hand

void Put16(Bytes& b, unsigned v)
{
    // Little-endian, low byte first: Put16(b, 0x0600) appends 0x00 and then 0x06.
    b.push_back(std::uint8_t(v));
    b.push_back(std::uint8_t(v >> 8));
}
void Put32(Bytes& b, unsigned v)
{
    // The low 16 bits come first, keeping the 32-bit value little-endian.
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}
void PutText(Bytes& b, const std::wstring& text)
{
    // The count includes a terminating zero, and an empty text is written as a count of 0 with no
    // characters. Example: L"-scan" gives a count of 6 and 12 bytes of characters.
    const std::size_t count = text.empty() ? 0 : text.size() + 1;
    Put16(b, unsigned(count));
    for (std::size_t i = 0; i < count; ++i)
        Put16(b, i < text.size() ? unsigned(text[i]) : 0);
}

// A weekly trigger (Mon and Fri, every 2 weeks, 2026-12-13, 03:45) and a
// daily one, after texts that exercise the counts.
Bytes LaidOut()
{
    Bytes b;
    Put16(b, 0x0600);            // product version
    Put16(b, 1);                 // file version
    // The 16-byte id, A0 through AF, so that the test can check its first and last bytes.
    for (int i = 0; i < 16; ++i) // id
        b.push_back(std::uint8_t(0xA0 + i));
    // These two words sit at bytes 20 and 22 (2 + 2 + 16), and are filled in once the positions
    // are known.
    Put16(b, 0);                                               // app name offset (set below)
    Put16(b, 0);                                               // trigger offset (set below)
    Put16(b, 3);                                               // retry count
    Put16(b, 5);                                               // retry interval
    Put16(b, 61);                                              // idle deadline
    Put16(b, 11);                                              // idle wait
    Put32(b, 0x20);                                            // priority
    Put32(b, 3600000);                                         // max run time
    Put32(b, 7);                                               // exit code
    Put32(b, 0x41300);                                         // status
    Put32(b, 0x2000);                                          // flags
    for (unsigned v : {2026u, 12u, 0u, 13u, 2u, 30u, 15u, 0u}) // last run
        Put16(b, v);
    // The fixed section ends here: 32 bytes of header words, five 32-bit fields (20 bytes), and
    // eight words of last-run time (16 bytes).
    EXPECT_EQ(b.size(), 68u);
    Put16(b, 0); // running instances
    // The texts start right after the running-instance count, at 70, which fits in the low byte
    // alone.
    b[20] = std::uint8_t(b.size());
    PutText(b, L"C:\\Program Files\\Tool\\tool.exe");
    PutText(b, L"-scan");
    PutText(b, L"C:\\Program Files\\Tool\\");
    PutText(b, L"Ärger 中文");
    PutText(b, L"");
    // User data is a 16-bit size followed by that many bytes.
    Put16(b, 2); // user data
    b.push_back(0xDE);
    b.push_back(0xAD);
    Put16(b, 8); // reserved data
    for (int i = 0; i < 8; ++i)
        b.push_back(0);
    const std::size_t triggers = b.size();
    // The trigger offset goes in both bytes, because the texts push it past 255.
    b[22] = std::uint8_t(triggers);
    b[23] = std::uint8_t(triggers >> 8);
    // The trigger count precedes the triggers.
    Put16(b, 2);
    // weekly
    for (unsigned v : {48u, 0u, 2026u, 12u, 13u, 0u, 0u, 0u, 3u, 45u})
        Put16(b, v);
    Put32(b, 0);
    Put32(b, 0);
    Put32(b, 0);
    // The fourth 32-bit field is the trigger type: 2 for weekly here and 1 for daily below. That
    // brings the trigger to 36 bytes.
    Put32(b, 2);
    // Six words: the week interval (2), the day mask (0x22, Monday and Friday), and padding, for
    // 48 bytes in all.
    for (unsigned v : {2u, 0x22u, 0u, 0u, 0u, 0u})
        Put16(b, v);
    // daily
    for (unsigned v : {48u, 0u, 2027u, 1u, 2u, 0u, 0u, 0u, 23u, 5u})
        Put16(b, v);
    Put32(b, 0);
    Put32(b, 0);
    Put32(b, 0);
    Put32(b, 1);
    // For the daily trigger, the first word is the day interval, 1 for every day.
    for (unsigned v : {1u, 0u, 0u, 0u, 0u, 0u})
        Put16(b, v);
    // a signature block, passed over
    for (int i = 0; i < 68; ++i)
        b.push_back(0x55);
    return b;
}

TEST(JobFile, ReadsAFileLaidOutByteByByte)
{
    const Bytes b = LaidOut();
    const auto item = sched::ParseWorkItem(b.data(), b.size());
    ASSERT_TRUE(item);
    EXPECT_EQ(item->productVersion, 0x0600);
    EXPECT_EQ(item->id[0], 0xA0);
    EXPECT_EQ(item->id[15], 0xAF);
    EXPECT_EQ(item->errorRetryCount, 3);
    EXPECT_EQ(item->idleDeadline, 61);
    EXPECT_EQ(item->maxRunTime, 3600000u);
    EXPECT_EQ(item->exitCode, 7u);
    // The status and flags words written above are read as the library's ready status and
    // run-only-if-logged-on flag.
    EXPECT_EQ(item->status, sched::SCHED_S_TASK_READY);
    EXPECT_EQ(item->flags, sched::TASK_FLAG_RUN_ONLY_IF_LOGGED_ON);
    EXPECT_EQ(item->lastRun.wYear, 2026);
    EXPECT_EQ(item->lastRun.wMinute, 30);
    EXPECT_EQ(item->applicationName, L"C:\\Program Files\\Tool\\tool.exe");
    EXPECT_EQ(item->parameters, L"-scan");
    EXPECT_EQ(item->workingDirectory, L"C:\\Program Files\\Tool\\");
    EXPECT_EQ(item->author, L"Ärger 中文");
    EXPECT_EQ(item->comment, L"");
    EXPECT_EQ(item->userData, (Bytes{0xDE, 0xAD}));
    EXPECT_EQ(item->reservedData.size(), 8u);
    ASSERT_EQ(item->triggers.size(), 2u);
    const sched::Trigger& w = item->triggers[0];
    EXPECT_EQ(w.type, sched::TASK_TIME_TRIGGER_WEEKLY);
    EXPECT_EQ(w.WeeksInterval(), 2);
    EXPECT_EQ(w.DaysOfWeek(), 0x22);
    EXPECT_EQ(w.startHour, 3);
    EXPECT_EQ(w.startMinute, 45);
    EXPECT_EQ(w.beginDay, 13);
    EXPECT_EQ(item->triggers[1].type, sched::TASK_TIME_TRIGGER_DAILY);
    EXPECT_EQ(sched::TriggerText(w), L"At 3:45 AM every 2 weeks on Mon, Fri, starting 12/13/2026");
    EXPECT_EQ(sched::TriggerText(item->triggers[1]), L"At 11:05 PM every day, starting 1/2/2027");

    // Written back, the layout comes out byte for byte (without the
    // signature, which the writer does not make).
    const Bytes again = sched::SerializeWorkItem(*item);
    // The serializer's bytes must equal the hand layout without its 68 trailing bytes, which shows
    // that it computes the same offsets and counts.
    EXPECT_EQ(again, Bytes(b.begin(), b.end() - 68));
}

TEST(JobFile, DamagedFilesAreRefused)
{
    const Bytes intact = LaidOut();
    // Reads the trigger offset back little-endian from bytes 22 and 23.
    const std::size_t triggers = intact[22] | (intact[23] << 8);
    struct Case {
        const char* what;
        std::function<void(Bytes&)> damage;
    };
    // Each case breaks one bound: 67 bytes is under the fixed 68; 69 bytes holds half of the
    // count; a name offset of 10 points inside the fixed part; 0xFFFF is past the end; bytes 70
    // and 71 hold the first text's count; 80 is before the texts end; nine triggers do not fit;
    // the first trigger's size is 40 instead of 48; the last cut leaves 20 of the second trigger's
    // 48 bytes.
    const std::vector<Case> cases = {
        {"shorter than the fixed section", [](Bytes& b) { b.resize(67); }},
        {"no running-instance count", [](Bytes& b) { b.resize(69); }},
        {"texts inside the fixed section", [](Bytes& b) { b[20] = 10; }},
        {"texts past the end", [](Bytes& b) { b[20] = b[21] = 0xFF; }},
        {"name count past the end", [](Bytes& b) { b[70] = 0xFF, b[71] = 0x7F; }},
        {"triggers before the texts' end", [](Bytes& b) { b[22] = 80, b[23] = 0; }},
        {"trigger count past the end", [triggers](Bytes& b) { b[triggers] = 9; }},
        {"a trigger of the wrong size", [triggers](Bytes& b) { b[triggers + 2] = 40; }},
        {"cut inside the last trigger", [triggers](Bytes& b) { b.resize(triggers + 2 + 48 + 20); }},
    };
    for (const auto& c : cases) {
        Bytes b = intact;
        c.damage(b);
        EXPECT_FALSE(sched::ParseWorkItem(b.data(), b.size())) << c.what;
    }
    // The undamaged copy still parses, so each failure above comes from its damage alone.
    EXPECT_TRUE(sched::ParseWorkItem(intact.data(), intact.size()));
    EXPECT_FALSE(sched::ParseWorkItem(nullptr, 100));
}

// ---------------------------------------------------- texts and times

TEST(JobFile, TriggerTexts)
{
    // Makes a trigger of the given type with its three data words and start time, all beginning
    // 2026-12-13.
    auto make = [](DWORD type, WORD d0, WORD d1, WORD d2, WORD hour, WORD minute) {
        sched::Trigger t;
        t.type = type;
        t.data[0] = d0, t.data[1] = d1, t.data[2] = d2;
        t.startHour = hour, t.startMinute = minute;
        t.beginYear = 2026, t.beginMonth = 12, t.beginDay = 13;
        return t;
    };
    struct Case {
        sched::Trigger t;
        const wchar_t* text;
    };
    // Types 2, 1, 0, 3, 4, 7 and 6 read as weekly, daily, once, monthly by date, monthly by
    // weekday, logon and startup, and an unknown type gives an empty text. Example: type 3 with d0
    // 0x4001 sets bits 0 and 14, days 1 and 15, and d2 0xFFF covers all twelve months, so it reads
    // "every month". Hours 0 and 12 read as 12 AM and 12 PM.
    const Case cases[] = {
        {make(2, 1, 0x41, 0, 0, 0), L"At 12:00 AM every Sun, Sat, starting 12/13/2026"},
        {make(2, 1, 127, 0, 12, 5),
         L"At 12:05 PM every Sun, Mon, Tue, Wed, Thu, Fri, Sat, starting 12/13/2026"},
        {make(1, 1, 0, 0, 13, 30), L"At 1:30 PM every day, starting 12/13/2026"},
        {make(1, 3, 0, 0, 13, 30), L"At 1:30 PM every 3 days, starting 12/13/2026"},
        {make(0, 0, 0, 0, 9, 0), L"At 9:00 AM on 12/13/2026"},
        {make(3, 0x4001, 0, 0xFFF, 9, 0), L"At 9:00 AM on day 1, 15 of every month, starting 12/13/2026"},
        {make(4, 5, 0x2, 0x3, 9, 0), L"At 9:00 AM on the last Mon of Jan, Feb, starting 12/13/2026"},
        {make(7, 0, 0, 0, 0, 0), L"Run at user logon"},
        {make(6, 0, 0, 0, 0, 0), L"Run at system startup"},
        {make(99, 0, 0, 0, 0, 0), L""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sched::TriggerText(c.t), c.text);
}

// tm_isdst -1 lets mktime decide whether daylight saving applies, so the wall-clock time given is
// the one kept.
std::int64_t Local(int y, int mo, int d, int h, int mi, int s = 0)
{
    std::tm t{};
    t.tm_year = y - 1900, t.tm_mon = mo - 1, t.tm_mday = d, t.tm_hour = h, t.tm_min = mi, t.tm_sec = s;
    t.tm_isdst = -1;
    return std::int64_t(std::mktime(&t));
}

TEST(JobFile, NextStartTimes)
{
    // 2026-12-13 is a Sunday.
    auto weekly = [](WORD every, WORD days) {
        sched::Trigger t;
        t.type = sched::TASK_TIME_TRIGGER_WEEKLY;
        t.data[0] = every, t.data[1] = days;
        t.startHour = 2, t.startMinute = 15;
        t.beginYear = 2026, t.beginMonth = 12, t.beginDay = 13;
        return t;
    };
    // A daily trigger made from the weekly one, with data0 1, so every day.
    sched::Trigger daily = weekly(1, 0);
    daily.type = sched::TASK_TIME_TRIGGER_DAILY;
    sched::Trigger logon = weekly(1, 127);
    logon.type = sched::TASK_EVENT_TRIGGER_AT_LOGON;
    sched::Trigger disabled = weekly(1, 127);
    disabled.flags = sched::TASK_TRIGGER_FLAG_DISABLED;
    sched::Trigger ended = daily;
    ended.flags = sched::TASK_TRIGGER_FLAG_HAS_END_DATE;
    ended.endYear = 2026, ended.endMonth = 12, ended.endDay = 14;

    struct Case {
        const char* what;
        sched::Trigger t;
        std::int64_t after;
        std::optional<std::int64_t> next;
    };
    // The next run is strictly after `after`: at exactly 02:15 the next one is a week later. With
    // an interval of 2, weeks count from the begin week, so 12-20 is skipped and 12-27 comes next.
    // With the end date 12-14, nothing after 12-14 03:00 is left. An empty day mask never runs.
    const Case cases[] = {
        {"before the begin date", weekly(1, 0x2), Local(2026, 11, 1, 0, 0), Local(2026, 12, 14, 2, 15)},
        {"same day, before the time", weekly(1, 0x1), Local(2026, 12, 13, 2, 14, 59),
         Local(2026, 12, 13, 2, 15)},
        {"exactly at the time: the next one", weekly(1, 0x1), Local(2026, 12, 13, 2, 15),
         Local(2026, 12, 20, 2, 15)},
        {"every second week", weekly(2, 0x1), Local(2026, 12, 13, 3, 0), Local(2026, 12, 27, 2, 15)},
        {"daily", daily, Local(2026, 12, 13, 3, 0), Local(2026, 12, 14, 2, 15)},
        {"past the end date", ended, Local(2026, 12, 14, 3, 0), std::nullopt},
        {"at logon never by time", logon, Local(2026, 12, 13, 0, 0), std::nullopt},
        {"disabled", disabled, Local(2026, 12, 13, 0, 0), std::nullopt},
        {"no day", weekly(1, 0), Local(2026, 12, 13, 0, 0), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sched::NextRun(c.t, c.after), c.next) << c.what;
}

// ----------------------------------------------------------- the folder

class SchedulerFolder : public fstest::PrefixTest {
protected:
    // The template spells it "tasks".
    stdfs::path Tasks() const { return sched::TasksFolder(); }

    // A valid weekly item at 02:00 from 2026-12-13 with the given program, switch and day mask.
    static sched::WorkItem Item(const std::wstring& app, const std::wstring& params, WORD days)
    {
        sched::WorkItem item;
        item.applicationName = app;
        item.parameters = params;
        item.workingDirectory = L"C:\\prog\\";
        item.flags = sched::TASK_FLAG_RUN_ONLY_IF_LOGGED_ON;
        item.account = L"MACHINE\\user";
        sched::Trigger t;
        t.type = sched::TASK_TIME_TRIGGER_WEEKLY;
        t.beginYear = 2026, t.beginMonth = 12, t.beginDay = 13;
        t.startHour = 2, t.startMinute = 0;
        t.data[0] = 1, t.data[1] = days;
        item.triggers.push_back(t);
        return item;
    }
};

TEST_F(SchedulerFolder, WrittenFilesReadBackByTheLayout)
{
    ASSERT_EQ(
        sched::Save(L"Tool_sch_A", Item(L"C:\\prog\\tool.exe", L"-scan", 0x41), sched::SaveMode::CreateNew),
        S_OK);
    const stdfs::path file = Tasks() / "Tool_sch_A.job";
    struct stat st {};
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    // The job file is owner read and write only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Parses the file with the test's own layout reader, independent of ParseWorkItem.
    const auto v = testsupport::ReadJobLayout(fstest::ReadFile(file));
    EXPECT_EQ(v.fileVersion, 1);
    EXPECT_EQ(v.priority, 0x20u);
    EXPECT_EQ(v.status, 0x41303u); // has not run
    EXPECT_EQ(v.flags, 0x2000u);   // run only if logged on
    EXPECT_EQ(v.runningInstances, 0);
    // The texts start at 70, right after the fixed section and the running-instance count, as in
    // the hand layout.
    EXPECT_EQ(v.nameOffset, 70);
    EXPECT_EQ(v.application, L"C:\\prog\\tool.exe");
    EXPECT_EQ(v.parameters, L"-scan");
    EXPECT_EQ(v.workingDirectory, L"C:\\prog\\");
    EXPECT_EQ(v.author, L"");
    EXPECT_EQ(v.comment, L"");
    EXPECT_EQ(v.userDataSize, 0);
    EXPECT_EQ(v.reservedDataSize, 0);
    ASSERT_EQ(v.triggers.size(), 1u);
    EXPECT_EQ(v.triggers[0].size, 48);
    EXPECT_EQ(v.triggers[0].beginYear, 2026);
    EXPECT_EQ(v.triggers[0].startHour, 2);
    EXPECT_EQ(v.triggers[0].type, 2u);    // weekly
    EXPECT_EQ(v.triggers[0].data0, 1);    // every week
    EXPECT_EQ(v.triggers[0].data1, 0x41); // Sunday and Saturday
    // The file ends where the triggers end; nothing is written after them.
    EXPECT_EQ(v.end, stdfs::file_size(file));
    // The account is kept beside, owner-only too.
    EXPECT_NE(fstest::ReadFile(Tasks() / "accounts").find("Tool_sch_A.job\tMACHINE\\user"),
              std::string::npos);
    ASSERT_EQ(::lstat((Tasks() / "accounts").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    sched::WorkItem back;
    // The lookup ignores the case of the name and accepts the ".job" suffix.
    ASSERT_EQ(sched::Load(L"tool_sch_a.JOB", &back), S_OK);
    EXPECT_EQ(back.account, L"MACHINE\\user");
    EXPECT_EQ(back.triggers.at(0).DaysOfWeek(), 0x41);
}

TEST_F(SchedulerFolder, CreateEnumerateReplaceAndDelete)
{
    EXPECT_TRUE(sched::Enumerate().empty());
    const auto item = Item(L"C:\\a.exe", L"-scan", 1);
    // A name given with ".job" is not suffixed a second time.
    for (const wchar_t* name : {L"b", L"A", L"c.job"})
        ASSERT_EQ(sched::Save(name, item, sched::SaveMode::CreateNew), S_OK) << name;
    // Files without the .job suffix are not listed.
    fstest::WriteFile(Tasks() / "notes.txt", "x");
    EXPECT_EQ(sched::Enumerate(), (std::vector<std::wstring>{L"A.job", L"b.job", L"c.job"}));

    // "a" collides with the existing "A", because names are compared without regard to case.
    EXPECT_EQ(sched::Save(L"a", item, sched::SaveMode::CreateNew), HRESULT_FROM_WIN32(ERROR_FILE_EXISTS));
    auto changed = item;
    changed.parameters = L"-defrag";
    EXPECT_EQ(sched::Save(L"a", changed, sched::SaveMode::Replace), S_OK);
    sched::WorkItem back;
    ASSERT_EQ(sched::Load(L"A", &back), S_OK);
    EXPECT_EQ(back.parameters, L"-defrag");
    // A replacement writes to the existing file's spelling, "A.job", instead of making a second
    // file.
    EXPECT_FALSE(stdfs::exists(Tasks() / "a.job")); // replaced in its own spelling

    EXPECT_EQ(sched::Delete(L"b"), S_OK);
    EXPECT_EQ(sched::Delete(L"b"), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(sched::Load(L"b", &back), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    // Deleting an item also removes its line from the accounts file.
    EXPECT_EQ(fstest::ReadFile(Tasks() / "accounts").find("b.job"), std::string::npos);
    // Empty names, "..", and names with a backslash or a path part are rejected before any file
    // access.
    for (const wchar_t* bad : {L"", L"..", L"x\\y", L"../y"})
        EXPECT_EQ(sched::Save(bad, item, sched::SaveMode::Replace), E_INVALIDARG) << bad;
}

TEST_F(SchedulerFolder, LinksAndDamagedFilesAreLeftAlone)
{
    const auto item = Item(L"C:\\a.exe", L"-scan", 1);
    ASSERT_EQ(sched::Save(L"real", item, sched::SaveMode::CreateNew), S_OK);
    // A link in an item's place: not listed, not read, not written through.
    const stdfs::path outside = base_ / "outside.job";
    fstest::WriteFile(outside, fstest::ReadFile(Tasks() / "real.job"));
    // A link in the folder points at a valid job file outside it.
    stdfs::create_symlink(outside, Tasks() / "link.job");
    EXPECT_EQ(sched::Enumerate(), std::vector<std::wstring>{L"real.job"});
    sched::WorkItem back;
    EXPECT_EQ(sched::Load(L"link", &back), E_ACCESSDENIED);
    EXPECT_EQ(sched::Save(L"link", item, sched::SaveMode::Replace), E_ACCESSDENIED);
    // CreateNew still sees the link's name as taken, and the link stays a link afterwards.
    EXPECT_EQ(sched::Save(L"link", item, sched::SaveMode::CreateNew), HRESULT_FROM_WIN32(ERROR_FILE_EXISTS));
    EXPECT_TRUE(stdfs::is_symlink(Tasks() / "link.job"));

    // A truncated item is refused and stays as it was.
    const std::string whole = fstest::ReadFile(Tasks() / "real.job");
    // Cutting off the last 10 bytes makes the file fail the layout checks, and loading reports
    // invalid data.
    fstest::WriteFile(Tasks() / "real.job", whole.substr(0, whole.size() - 10));
    EXPECT_EQ(sched::Load(L"real", &back), HRESULT_FROM_WIN32(ERROR_INVALID_DATA));
}

// ----------------------------------------------------------- the service

class SchedulerService : public SchedulerFolder {
protected:
    // The one program, its host executable, the accounts and the switches that the service will
    // run.
    sched::ServiceConfig Config() const
    {
        sched::ServiceConfig c;
        c.accounts = {L"user", L"MACHINE\\user"};
        c.application = L"C:\\prog\\tool.exe";
        c.executable = "/prog/tool";
        c.parameters = {L"-scan", L"-defrag"};
        return c;
    }
    std::vector<std::vector<std::string>> launched;
    std::map<pid_t, int> ended; // pid -> exit code, once the test ends it

    void Wire(sched::Service& s)
    {
        // Records each argv instead of starting a process, and hands out pids 1001, 1002 and so on
        // in launch order.
        s.SetLauncher([this](const std::vector<std::string>& argv) {
            launched.push_back(argv);
            return pid_t(1000 + launched.size());
        });
        // Reports an exit only for pids that the test put in `ended`; false means that the pid is
        // still running.
        s.SetReaper([this](pid_t pid, int* code) {
            auto it = ended.find(pid);
            if (it == ended.end())
                return false;
            *code = it->second;
            return true;
        });
    }
};

TEST_F(SchedulerService, RunsADueItemOnceAtItsMinuteAndRecordsTheRun)
{
    // Sunday 2026-12-13, 02:00.
    ASSERT_EQ(sched::Save(L"ok", Item(L"C:\\PROG\\tool.exe", L"-scan", 0x1), sched::SaveMode::CreateNew),
              S_OK);
    // The service counts only times after its own start time, 01:58:30.
    sched::Service s(Config(), Local(2026, 12, 13, 1, 58, 30));
    Wire(s);
    EXPECT_TRUE(s.Tick(Local(2026, 12, 13, 1, 59, 30)).empty()); // not early
    // The run happens in the tick after 02:00 is reached; the item's program is spelled C:\PROG,
    // so the program path is compared without regard to case.
    EXPECT_EQ(s.Tick(Local(2026, 12, 13, 2, 0, 30)), std::vector<std::wstring>{L"ok.job"});
    ASSERT_EQ(launched.size(), 1u);
    // The host executable is started with the item's switch as its only argument.
    EXPECT_EQ(launched[0], (std::vector<std::string>{"/prog/tool", "-scan"}));
    sched::WorkItem item;
    ASSERT_EQ(sched::Load(L"ok", &item), S_OK);
    EXPECT_EQ(item.status, sched::SCHED_S_TASK_RUNNING);
    EXPECT_EQ(item.lastRun.wHour, 2);
    EXPECT_EQ(item.lastRun.wDay, 13);

    EXPECT_TRUE(s.Tick(Local(2026, 12, 13, 2, 1, 30)).empty()); // not twice
    // The first launch got pid 1001, and it ends now with code 4.
    ended[1001] = 4;
    // The tick that reaps the pid records the exit code and sets the status back to ready, with no
    // new launch.
    EXPECT_TRUE(s.Tick(Local(2026, 12, 13, 2, 2, 30)).empty());
    ASSERT_EQ(sched::Load(L"ok", &item), S_OK);
    EXPECT_EQ(item.status, sched::SCHED_S_TASK_READY);
    EXPECT_EQ(item.exitCode, 4u);
    EXPECT_EQ(launched.size(), 1u);

    // The next week it runs again; a time missed while the program was
    // closed is not caught up.
    sched::Service later(Config(), Local(2026, 12, 27, 2, 30));
    Wire(later);
    EXPECT_TRUE(later.Tick(Local(2026, 12, 27, 2, 31)).empty());
}

TEST_F(SchedulerService, ItemsThatFailTheCheckRunNothing)
{
    struct Case {
        const char* what;
        std::function<void(sched::WorkItem&)> change;
    };
    // Each change breaks one check: the program, the exact parameters (case included), the
    // account, or the disabled flag.
    const std::vector<Case> cases = {
        {"another program", [](sched::WorkItem& i) { i.applicationName = L"C:\\windows\\cmd.exe"; }},
        {"other parameters", [](sched::WorkItem& i) { i.parameters = L"-scan -x"; }},
        {"parameters in another case", [](sched::WorkItem& i) { i.parameters = L"-SCAN"; }},
        {"another account", [](sched::WorkItem& i) { i.account = L"MACHINE\\other"; }},
        {"no account", [](sched::WorkItem& i) { i.account.clear(); }},
        {"disabled", [](sched::WorkItem& i) { i.flags |= sched::TASK_FLAG_DISABLED; }},
    };
    for (const auto& c : cases) {
        auto item = Item(L"C:\\prog\\tool.exe", L"-defrag", 0x1);
        c.change(item);
        ASSERT_EQ(sched::Save(L"t", item, sched::SaveMode::Replace), S_OK);
        // A refused item must not be rewritten, so its bytes are compared before and after the
        // tick.
        const std::string before = fstest::ReadFile(Tasks() / "t.job");
        sched::Service s(Config(), Local(2026, 12, 13, 1, 59));
        Wire(s);
        EXPECT_TRUE(s.Tick(Local(2026, 12, 13, 2, 0)).empty()) << c.what;
        EXPECT_EQ(fstest::ReadFile(Tasks() / "t.job"), before) << c.what;
    }
    EXPECT_TRUE(launched.empty());

    // A damaged item runs nothing and is not rewritten.
    ASSERT_EQ(sched::Save(L"t", Item(L"C:\\prog\\tool.exe", L"-scan", 0x1), sched::SaveMode::Replace), S_OK);
    std::string bytes = fstest::ReadFile(Tasks() / "t.job");
    // One byte short is enough for the file to fail the layout checks.
    bytes.resize(bytes.size() - 1);
    fstest::WriteFile(Tasks() / "t.job", bytes);
    sched::Service s(Config(), Local(2026, 12, 13, 1, 59));
    Wire(s);
    EXPECT_TRUE(s.Tick(Local(2026, 12, 13, 2, 0)).empty());
    EXPECT_EQ(fstest::ReadFile(Tasks() / "t.job"), bytes);
    EXPECT_TRUE(launched.empty());
}

} // namespace

// The one calendar every date conversion uses, against the standard
// library's: days around the epoch, leap days, century rules, far years.
TEST(CivilDate, AgreesWithTheStandardCalendar)
{
    using namespace std::chrono;
    // Five windows of 1600 consecutive days, each longer than four years so that every window
    // holds a leap day.
    for (const std::int64_t start : {-719468LL - 400, -134774LL - 800, -1000LL, 10957LL, 2932896LL - 800})
        for (std::int64_t days = start; days < start + 1600; ++days) {
            const year_month_day ymd{sys_days{std::chrono::days{days}}};
            const platform::civil::Date got = platform::civil::CivilFromDays(days);
            ASSERT_EQ(got.year, int(ymd.year())) << days;
            ASSERT_EQ(got.month, unsigned(ymd.month())) << days;
            ASSERT_EQ(got.day, unsigned(ymd.day())) << days;
            // Converting back must give the same day count, so the two functions are each other's
            // inverse across these windows.
            ASSERT_EQ(platform::civil::DaysFromCivil(got.year, int(got.month), int(got.day)), days);
        }
}
