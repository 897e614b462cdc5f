// schedule_test.cpp - the program's scheduled tasks on the test's prefix:
// tasks the manager creates read back by the job-file layout, listing by
// name and account, indexes and deletion, "-addtask" twice, "-uninstall"
// and the start-up task; the two schedule pages in the main window (New,
// Edit, Delete, the limit of ten, lines kept with their tasks, the volume
// list and its check boxes) and the schedule editor's rules.
#include "DesktopEntries.h"
#include "MainWindowFixture.h"
#include "app/HalvexApp.h"
#include "app/StartupActions.h"
#include "app/TaskScheduler.h"
#include "app/pages/DefragSchedulePage.h"
#include "app/pages/SchedulePage.h"
#include "maintenance/MaintEngine.h"
#include "platform/env.h"
#include "platform/prefix.h"
#include "platform/registry.h"
#include "platform/regkey.h"
#include "platform/scheduler.h"
#include "platform/text.h"
#include "tests/support/JobLayout.h"
#include "tests/support/RegistryReset.h"
#include "tests/support/RunTool.h"

#include <QComboBox>
#include <QRegularExpression>

#include <sys/stat.h>

#include <atomic>
#include <ctime>

namespace {

using namespace testing_main;
using app::ScheduleRecord;
namespace sched = platform::sched;
using platform::ui::IDNO;
using platform::ui::IDYES;

// Reads the file's bytes unchanged (binary, no newline translation); a file that cannot be opened
// gives an empty string.
std::string ReadAll(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Each task test gets a fresh prefix with its own tasks folder, plus the current user, domain and
// program name that the task manager filters by.
class ScheduleTest : public MainWindowTest {
protected:
    // Filled in SetUp; app is the base name that the program's tasks start with.
    std::wstring user, domain, app;

    void SetUp() override
    {
        MainWindowTest::SetUp();
        // A whole prefix: the work items live in its Windows folder. A machine
        // is made only in an empty folder, so the base fixture's profile value
        // is written again into the machine once it is made.
        testsupport::ResetRegistry();
        // Removing and recreating the folder leaves it empty, the only state in which
        // EnsureCreated builds a machine.
        fs::remove_all(temp / "prefix");
        fs::create_directories(temp / "prefix");
        ASSERT_TRUE(platform::prefix::EnsureCreated(temp / "prefix"));
        testsupport::ResetRegistry();
        ui::Profile().WriteInt(L"", L"PromptForEmail", 0);
        ASSERT_TRUE(app::GetCurrentUserAndDomain(user, domain));
        app = app::GetAppName();
        // Every JobPath below depends on a non-empty tasks folder.
        ASSERT_FALSE(sched::TasksFolder().empty());
    }

    // Maps a task name to its file in the tasks folder, converted to UTF-8 for the filesystem; the
    // tests pass both planted names and names from Names(), which end in ".job".
    fs::path JobPath(const std::wstring& name) const
    {
        return sched::TasksFolder() / platform::text::ToUtf8(sched::JobFileName(name));
    }

    // Builds a record as the program's own pages do: the scheduled application and working folder,
    // with scan parameters unless others are given. days is a bit mask with bit 0 for Sunday, so
    // 0x41 reads back as "Sun, Sat".
    static ScheduleRecord Record(int days, int hour, int minute,
                                 const wchar_t* parameters = app::kScanParameters)
    {
        ScheduleRecord r;
        r.days = days, r.hour = hour, r.minute = minute;
        r.SetApplication(app::ScheduledApplication());
        r.SetWorkingDirectory(app::ScheduledWorkingFolder());
        r.SetParameters(parameters);
        return r;
    }

    // A work item of the test's own making (another program, user or kind).
    void Plant(const std::wstring& name, const std::wstring& account,
               DWORD type = sched::TASK_TIME_TRIGGER_WEEKLY)
    {
        // The program's own weekly trigger is built first and only its type replaced, so a planted
        // item differs from the program's items only in name, account or kind.
        sched::WorkItem item;
        item.applicationName = app::ScheduledApplication();
        item.parameters = L"-scan";
        item.account = account;
        sched::Trigger t = app::WeeklyTrigger(5, 30, 0x3);
        t.type = type;
        item.triggers.push_back(t);
        // Replace overwrites any item of the same name; an ASSERT failing here ends only this
        // helper, not the calling test.
        ASSERT_EQ(sched::Save(name, item, sched::SaveMode::Replace), S_OK);
    }

    std::wstring Account() const { return domain + L"\\" + user; }

    // Local date and time now; trigger begin dates and the run test's start time are built from
    // it.
    static std::tm Today()
    {
        const std::time_t now = std::time(nullptr);
        std::tm t{};
        localtime_r(&now, &t);
        return t;
    }
};

// ------------------------------------------------------------ the manager

TEST_F(ScheduleTest, CreatedTasksReadBackByTheLayout)
{
    // Load filters by user, domain and base name; the fresh prefix holds none.
    app::CTaskScheduleManager tasks;
    tasks.Load(user, domain, app);
    ASSERT_EQ(tasks.GetCount(), 0);
    // Add returns 0 on success and appends at the end of the list.
    ASSERT_EQ(tasks.Add(Record(0x41, 3, 45)), 0);
    ASSERT_EQ(tasks.GetCount(), 1);
    const std::wstring name = tasks.Names()[0];
    // The expected name is the base name, "_sch_", an upper-case version-1 UUID (version digit 1,
    // variant digit 8 to B), then ".job".
    EXPECT_TRUE(QRegularExpression(
                    QString::fromStdWString(L"^" + app +
                                            L"_sch_[0-9A-F]{8}-[0-9A-F]{4}-1[0-9A-F]{3}-[89AB][0-9A-F]{3}-"
                                            L"[0-9A-F]{12}\\.job$"))
                    .match(QString::fromStdWString(name))
                    .hasMatch())
        << platform::text::ToUtf8(name);

    const fs::path file = JobPath(name);
    struct stat st {};
    // lstat reports the file itself rather than a link's target; the job must be readable and
    // writable by its owner only.
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // ReadJobLayout parses the bytes in the job-file format; flags and status are compared exactly
    // as the layout stores them.
    const auto v = testsupport::ReadJobLayout(ReadAll(file));
    EXPECT_EQ(v.fileVersion, 1);
    EXPECT_EQ(v.flags, 0x2000u);
    EXPECT_EQ(v.status, 0x41303u);
    EXPECT_EQ(v.application, app::ScheduledApplication());
    EXPECT_EQ(v.parameters, L"-scan");
    EXPECT_EQ(v.workingDirectory, app::ScheduledWorkingFolder());
    ASSERT_EQ(v.triggers.size(), 1u);
    const std::tm today = Today();
    // The trigger record is 48 bytes; type 2 is the weekly trigger, data0 its week interval and
    // data1 the day mask.
    EXPECT_EQ(v.triggers[0].size, 48);
    EXPECT_EQ(v.triggers[0].type, 2u);
    EXPECT_EQ(v.triggers[0].data0, 1);
    EXPECT_EQ(v.triggers[0].data1, 0x41);
    EXPECT_EQ(v.triggers[0].startHour, 3);
    EXPECT_EQ(v.triggers[0].startMinute, 45);
    // The begin date is the day of creation; tm_year counts from 1900 and tm_mon from 0.
    EXPECT_EQ(v.triggers[0].beginYear, today.tm_year + 1900);
    EXPECT_EQ(v.triggers[0].beginMonth, today.tm_mon + 1);
    EXPECT_EQ(v.triggers[0].beginDay, today.tm_mday);
    // end is where parsing stopped, so equality means no bytes trail the parsed layout.
    EXPECT_EQ(v.end, fs::file_size(file));
    EXPECT_NE(
        ReadAll(sched::TasksFolder() / "accounts").find(platform::text::ToUtf8(name + L"\t" + Account())),
        std::string::npos);

    std::wstring text;
    ASSERT_EQ(tasks.GetDescription(0, text), 0);
    // rfind(prefix, 0) == 0 is a starts-with test; the rest of the text carries today's date.
    EXPECT_EQ(text.rfind(L"At 3:45 AM every Sun, Sat, starting ", 0), 0u) << text;

    // Read back; then as the scheduler's own tool would change the trigger.
    struct Case {
        DWORD type;
        int expectedDays; // the record starts with 5
    };
    // Type 2 reads back its own mask 0x41 and type 1 as all seven days (127); types 3 and 7 leave
    // days untouched, so the preset 5 shows through.
    const Case cases[] = {{2, 0x41}, {1, 127}, {3, 5}, {7, 5}};
    for (const Case& c : cases) {
        sched::WorkItem item;
        ASSERT_EQ(sched::Load(name, &item), S_OK);
        item.triggers[0].type = c.type;
        ASSERT_EQ(sched::Save(name, item, sched::SaveMode::Replace), S_OK);
        ScheduleRecord back;
        back.days = 5;
        // Get replaces hour, minute and parameters in every case, but days only for types 1 and 2.
        ASSERT_EQ(tasks.Get(0, &back), 0);
        EXPECT_EQ(back.days, c.expectedDays) << "type " << c.type;
        EXPECT_EQ(back.hour, 3);
        EXPECT_EQ(back.minute, 45);
        EXPECT_EQ(back.parameters, L"-scan");
    }

    // Update makes it weekly again with the new time and days; the interval
    // and begin date stay.
    sched::WorkItem item;
    ASSERT_EQ(sched::Load(name, &item), S_OK);
    // An interval of 2 and a begin year set by hand show that Update keeps both while rewriting
    // type, days and time.
    item.triggers[0].data[0] = 2;
    item.triggers[0].beginYear = 2030;
    ASSERT_EQ(sched::Save(name, item, sched::SaveMode::Replace), S_OK);
    ASSERT_EQ(tasks.Update(0, Record(0x22, 23, 15)), 0);
    const auto after = testsupport::ReadJobLayout(ReadAll(file));
    ASSERT_EQ(after.triggers.size(), 1u);
    EXPECT_EQ(after.triggers[0].type, 2u);
    EXPECT_EQ(after.triggers[0].data0, 2);
    EXPECT_EQ(after.triggers[0].data1, 0x22);
    EXPECT_EQ(after.triggers[0].beginYear, 2030);
    EXPECT_EQ(after.triggers[0].startHour, 23);
    EXPECT_EQ(after.triggers[0].startMinute, 15);
}

TEST_F(ScheduleTest, ListingByNameAndAccount)
{
    // Of these seven items the scan list takes only the bare base name and "_sch_" names under the
    // current account; matching ignores case, so the lower-case "_SCH_b" counts while "_schX", "
    // Startup", " Defrag_sch_C" and the other account's item do not.
    Plant(app + L"_sch_A", Account());
    Plant(app, Account());
    Plant(platform::text::ToLower(app) + L"_SCH_b", Account());
    Plant(app + L" Startup", Account());
    Plant(app + L" Defrag_sch_C", Account());
    Plant(app + L"_sch_other", domain + L"\\someone");
    Plant(app + L"_schX", Account());

    app::CTaskScheduleManager scans, defrags;
    scans.Load(user, domain, app);
    // The user is passed upper-cased and the defrag item is still found, so account matching
    // ignores case as well.
    defrags.Load(platform::text::ToUpper(user), domain, app + L" Defrag");
    std::vector<std::wstring> names = scans.Names();
    // Lower-cased before comparing because listed names keep the case of their files, as the
    // defrag list shows.
    for (auto& n : names)
        n = platform::text::ToLower(n);
    const std::wstring lower = platform::text::ToLower(app);
    EXPECT_EQ(names,
              (std::vector<std::wstring>{lower + L".job", lower + L"_sch_a.job", lower + L"_sch_b.job"}));
    EXPECT_EQ(defrags.Names(), std::vector<std::wstring>{app + L" Defrag_sch_C.job"});

    // Loading again lists anew.
    scans.Load(user, domain, app);
    // Load replaces the list rather than appending to it, so the count stays 3 and does not
    // double.
    EXPECT_EQ(scans.GetCount(), 3);
    scans.Clear();
    // Clear empties only the in-memory list; the job files stay on disk.
    EXPECT_EQ(scans.GetCount(), 0);
    EXPECT_TRUE(fs::exists(JobPath(app + L"_sch_A")));
}

TEST_F(ScheduleTest, IndexesDeletionAndTasksGoneOutside)
{
    app::CTaskScheduleManager tasks;
    tasks.Load(user, domain, app);
    // Two schedules in the same second get different names.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(tasks.Add(Record(1 << i, 1, 0)), 0);
    // Days 1, 2 and 4 (Sun, Mon, Tue) let the records be told apart after a deletion.
    ASSERT_EQ(tasks.GetCount(), 3);
    // The UUID part keeps names distinct even for adds made within one second.
    EXPECT_NE(tasks.Names()[0], tasks.Names()[1]);
    EXPECT_NE(tasks.Names()[1], tasks.Names()[2]);
    const std::vector<std::wstring> before = tasks.Names();

    // Outside the list: -1 and nothing changes.
    ScheduleRecord r;
    std::wstring text = L"kept";
    // Index 3 is one past the end, since valid indexes run from 0 to GetCount() - 1.
    for (int index : {-1, 3, 100}) {
        EXPECT_EQ(tasks.Get(index, &r), -1) << index;
        EXPECT_EQ(tasks.Update(index, Record(1, 1, 1)), -1) << index;
        EXPECT_EQ(tasks.Delete(index), -1) << index;
        EXPECT_EQ(tasks.GetDescription(index, text), -1) << index;
    }
    // A failing GetDescription leaves its output string untouched.
    EXPECT_EQ(text, L"kept");
    // A null record pointer fails even at a valid index.
    EXPECT_EQ(tasks.Get(0, nullptr), -1);
    EXPECT_EQ(tasks.Names(), before);

    // Deleting shifts the later ones down.
    ASSERT_EQ(tasks.Delete(1), 0);
    EXPECT_EQ(tasks.Names(), (std::vector<std::wstring>{before[0], before[2]}));
    // Index 1 now holds the former third record, whose days are 4.
    ASSERT_EQ(tasks.Get(1, &r), 0);
    EXPECT_EQ(r.days, 4);
    EXPECT_FALSE(fs::exists(JobPath(before[1])));

    // Deleted outside the program: -1, and it stays listed.
    fs::remove(JobPath(before[0]));
    EXPECT_EQ(tasks.Get(0, &r), -1);
    EXPECT_EQ(tasks.Update(0, Record(1, 1, 1)), -1);
    EXPECT_EQ(tasks.Delete(0), -1);
    EXPECT_EQ(tasks.GetCount(), 2);
    // Update fails rather than saving a new item under the old name.
    EXPECT_FALSE(fs::exists(JobPath(before[0]))) << "Update made no new file";

    // A damaged one fails too and is not written over.
    const fs::path damaged = JobPath(before[2]);
    // Dropping the last three bytes leaves a file the layout cannot parse.
    std::string bytes = ReadAll(damaged);
    bytes.resize(bytes.size() - 3);
    std::ofstream(damaged, std::ios::binary | std::ios::trunc) << bytes;
    EXPECT_EQ(tasks.Get(1, &r), -1);
    EXPECT_EQ(tasks.Update(1, Record(1, 1, 1)), -1);
    EXPECT_EQ(tasks.GetDescription(1, text), -1);
    // The failed Update did not rewrite the truncated file.
    EXPECT_EQ(ReadAll(damaged), bytes);
}

TEST_F(ScheduleTest, AddTaskTwiceUninstallAndTheStartupTask)
{
    // hour = 2 % 4 + 1, minute = 70 % 59, choice = 4 % 3: Monday and Friday,
    // and Wednesday.
    std::vector<int> draws = {2, 70, 4};
    // next keeps counting across both CreateStandardTasks calls, and the modulo cycles through
    // draws however many values a call asks for.
    std::size_t next = 0;
    // Collects the desktop files the tasks create, counted and listed below.
    apptest::DesktopEntries entries;
    app::CreateStandardTasks([&] { return draws[next++ % draws.size()]; });
    struct Expect {
        std::wstring name;
        int days;
        const wchar_t* parameters;
    };
    // 34 is 0x22, Monday and Friday; 8 is bit 3, Wednesday.
    const Expect standard[] = {{app, 34, L"-scan"}, {app + L" Defrag", 8, L"-defrag"}};
    std::map<std::wstring, std::string> first;
    for (const Expect& e : standard) {
        const std::string bytes = ReadAll(JobPath(e.name));
        first[e.name] = bytes;
        const auto v = testsupport::ReadJobLayout(bytes);
        EXPECT_EQ(v.parameters, e.parameters);
        EXPECT_EQ(v.comment, e.name);
        EXPECT_EQ(v.application, app::ScheduledApplication());
        EXPECT_EQ(v.flags, 0x2000u);
        ASSERT_EQ(v.triggers.size(), 1u);
        EXPECT_EQ(v.triggers[0].data1, e.days);
        // 3 and 11 are the hour and minute the draws yield.
        EXPECT_EQ(v.triggers[0].startHour, 3);
        EXPECT_EQ(v.triggers[0].startMinute, 11);
        sched::WorkItem item;
        ASSERT_EQ(sched::Load(e.name, &item), S_OK);
        EXPECT_EQ(item.account, user);
    }
    // A second "-addtask" leaves both as they are.
    draws = {0, 0, 0};
    app::CreateStandardTasks([&] { return draws[next++ % draws.size()]; });
    for (const Expect& e : standard)
        EXPECT_EQ(ReadAll(JobPath(e.name)), first[e.name]);

    // Each with a timer the desktop starts it by.
    EXPECT_EQ(entries.Count(".timer"), 2u * 2) << "the timers and their links";
    EXPECT_EQ(entries.Count(".service"), 2u);

    app::SetLaunchOnStartup(true);
    // Launch on startup adds one .desktop entry and a " Startup" task with empty parameters and a
    // logon trigger.
    EXPECT_EQ(entries.Count(".desktop"), 1u);
    sched::WorkItem startup;
    ASSERT_EQ(sched::Load(app + L" Startup", &startup), S_OK);
    EXPECT_EQ(startup.parameters, L"");
    ASSERT_EQ(startup.triggers.size(), 1u);
    EXPECT_EQ(sched::TriggerText(startup.triggers[0]), L"Run at user logon");

    // "-uninstall" removes every task of the program, and only those.
    for (const std::wstring& base : {app, app + L" Defrag"}) {
        app::CTaskScheduleManager tasks;
        tasks.Load(user, domain, base);
        ASSERT_EQ(tasks.Add(Record(1, 1, 1)), 0);
        ASSERT_EQ(tasks.Add(Record(2, 1, 1)), 0);
    }
    Plant(L"Other Tool", Account());
    // Together these four calls make up the uninstall; afterwards only the foreign item is left
    // and no desktop file remains.
    app::DefaultStartupActions actions;
    actions.DeleteUserSchedules();
    actions.SetLaunchOnStartup(false);
    actions.DeleteStandardTasks();
    actions.RemoveDesktopEntries();
    EXPECT_EQ(sched::Enumerate(), std::vector<std::wstring>{L"Other Tool.job"});
    EXPECT_EQ(entries.Files(), std::vector<std::string>{}) << "no entry is left to start the program";
}

// ------------------------------------------------------------ the editor

TEST_F(ScheduleTest, EditorRules)
{
    app::CScheduleOptionsDlg dlg;
    // A new schedule starts at 02:00 with no day ticked, so OK starts disabled.
    app::SetNewScheduleDefaults(dlg);
    dlg.show();
    Pump();
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Schedule Options"));
    EXPECT_EQ(dlg.HourList()->currentText(), QStringLiteral("02"));
    EXPECT_EQ(dlg.MinuteList()->currentText(), QStringLiteral("00"));
    EXPECT_EQ(dlg.HourList()->count(), 24);
    // Minutes are offered in quarter hours, so item 3 is "45".
    EXPECT_EQ(dlg.MinuteList()->itemText(3), QStringLiteral("45"));
    EXPECT_FALSE(dlg.OkButton()->isEnabled());
    // OK is enabled just while at least one day is ticked; ticking and unticking day 3 shows both
    // ways.
    dlg.DayBox(3)->click();
    EXPECT_TRUE(dlg.OkButton()->isEnabled());
    dlg.DayBox(3)->click();
    EXPECT_FALSE(dlg.OkButton()->isEnabled());
    dlg.DayBox(1)->click();
    dlg.DayBox(5)->click();
    Save(dlg, "schedule-editor.png");
    dlg.OkButton()->click();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    ScheduleRecord r;
    app::DialogToRecord(dlg, r);
    // Days 1 and 5 give the mask 0x22 (Mon, Fri).
    EXPECT_EQ(r.days, 0x22);
    EXPECT_EQ(r.hour, 2);
    EXPECT_EQ(r.minute, 0);

    // Record to dialog and back: minutes to the quarter hour below.
    struct Case {
        int minute, index, saved;
    };
    // minuteIndex is minute / 15 for 0 to 59 and 0 outside that range: 44 gives index 2, saved as
    // 30; 60 and -1 give index 0, saved as 0.
    const Case cases[] = {{0, 0, 0},   {7, 0, 0},   {14, 0, 0},  {15, 1, 15}, {29, 1, 15},
                          {44, 2, 30}, {50, 3, 45}, {59, 3, 45}, {60, 0, 0},  {-1, 0, 0}};
    for (const Case& c : cases) {
        ScheduleRecord in;
        in.days = 0x7F;
        in.hour = 10;
        in.minute = c.minute;
        app::CScheduleOptionsDlg edit;
        app::RecordToDialog(in, edit);
        EXPECT_EQ(edit.minuteIndex, c.index) << c.minute;
        // RecordToDialog only sets the indexes; LoadControls puts them into the lists before OK is
        // clicked.
        edit.LoadControls();
        edit.OkButton()->click();
        ScheduleRecord out;
        app::DialogToRecord(edit, out);
        EXPECT_EQ(out.minute, c.saved) << c.minute;
        EXPECT_EQ(out.hour, 10);
        EXPECT_EQ(out.days, 0x7F);
    }
    // No selection in a list: 02 and 00.
    app::CScheduleOptionsDlg none;
    // With no selection DialogToRecord falls back to hour 2 and minute 0, the same as the
    // defaults.
    none.hourIndex = -1;
    none.minuteIndex = -1;
    ScheduleRecord out;
    app::DialogToRecord(none, out);
    EXPECT_EQ(out.hour, 2);
    EXPECT_EQ(out.minute, 0);
}

// ------------------------------------------------------------- the pages

class SchedulePageTest : public ScheduleTest {
protected:
    // What the user does in the editor: called with the dialog shown and
    // filled; returns false to cancel.
    std::function<bool(app::CScheduleOptionsDlg&)> user_;
    // Counts how often the editor opened, so a New refused at the limit can be told from a
    // cancelled one.
    int editorRuns = 0;

    template <typename Page> Page& OpenPage(Page& page)
    {
        // Stands in for the page's modal run of the editor; with no user_ set, or when it returns
        // false, the dialog is rejected and the page sees a cancel.
        page.SetEditorRunner([this](app::CScheduleOptionsDlg& dlg) {
            ++editorRuns;
            dlg.show();
            Pump();
            const bool ok = user_ && user_(dlg);
            if (ok)
                dlg.OkButton()->click();
            else
                dlg.reject();
            // click() does nothing on a disabled button, so an OK left disabled (no day ticked)
            // leaves the dialog unaccepted.
            return dlg.result() == QDialog::Accepted;
        });
        page.Open();
        Pump();
        return page;
    }

    // Texts of all list lines in order, placeholder lines included.
    static std::vector<std::wstring> Lines(QListWidget& list)
    {
        std::vector<std::wstring> lines;
        for (int i = 0; i < list.count(); ++i)
            lines.push_back(list.item(i)->text().toStdWString());
        return lines;
    }
    // Text of the last message box shown, or empty if none has been shown.
    std::wstring LastBox() const { return boxes.Calls().empty() ? L"" : boxes.Calls().back().text; }
};

TEST_F(SchedulePageTest, NewEditAndDeleteAScheduledScan)
{
    Open();
    app::CSchedulePage& page = OpenPage(frame->SchedulePage());
    ASSERT_TRUE(page.isVisible());
    EXPECT_TRUE(page.BackEnabled());
    EXPECT_FALSE(page.ForwardEnabled());
    // An empty list shows one placeholder line; selecting it enables neither Edit nor Delete.
    EXPECT_EQ(Lines(page.ScheduleList()), std::vector<std::wstring>{L"There are no schedules set."});
    page.ScheduleList().setCurrentRow(0);
    EXPECT_FALSE(page.EditButton().isEnabled());
    EXPECT_FALSE(page.DeleteButton().isEnabled());

    // Cancelling the editor changes nothing.
    user_ = [](app::CScheduleOptionsDlg&) { return false; };
    page.NewButton().click();
    // The editor ran once, and the cancel wrote no task.
    EXPECT_EQ(editorRuns, 1);
    EXPECT_TRUE(sched::Enumerate().empty());

    user_ = [](app::CScheduleOptionsDlg& dlg) {
        // A new schedule opens at hour index 2 (02) with no day ticked; ticking Mon, hour index 10
        // and minute index 3 give 10:45 on Monday.
        EXPECT_EQ(dlg.HourList()->currentIndex(), 2);
        EXPECT_FALSE(dlg.OkButton()->isEnabled());
        dlg.DayBox(1)->click();
        dlg.HourList()->setCurrentIndex(10);
        dlg.MinuteList()->setCurrentIndex(3);
        return true;
    };
    page.NewButton().click();
    ASSERT_EQ(page.ScheduleList().count(), 1);
    const std::wstring line = Lines(page.ScheduleList())[0];
    EXPECT_EQ(line.rfind(L"At 10:45 AM every Mon, starting ", 0), 0u) << line;
    // The line also names the next run, the coming Monday at 10:45.
    EXPECT_NE(line.find(L" - next run Mon "), std::wstring::npos) << line;
    EXPECT_NE(line.find(L" 10:45 AM"), std::wstring::npos) << line;
    EXPECT_FALSE(page.EditButton().isEnabled()) << "nothing is selected after a refill";
    ASSERT_EQ(sched::Enumerate().size(), 1u);
    sched::WorkItem item;
    ASSERT_EQ(sched::Load(sched::Enumerate()[0], &item), S_OK);
    EXPECT_EQ(item.parameters, L"-scan");
    EXPECT_EQ(item.applicationName, app::ScheduledApplication());

    // Edit without a selection says so; with one, the editor shows the task.
    page.OnEdit();
    EXPECT_EQ(LastBox(), L"There was an error editing this item.");
    page.ScheduleList().setCurrentRow(0);
    EXPECT_TRUE(page.EditButton().isEnabled());
    EXPECT_TRUE(page.DeleteButton().isEnabled());
    // The editor opens with the task's own values; moving the day from Mon to Fri rewrites the
    // same task.
    user_ = [](app::CScheduleOptionsDlg& dlg) {
        EXPECT_TRUE(dlg.DayBox(1)->isChecked());
        EXPECT_EQ(dlg.HourList()->currentText(), QStringLiteral("10"));
        EXPECT_EQ(dlg.MinuteList()->currentText(), QStringLiteral("45"));
        dlg.DayBox(1)->click();
        dlg.DayBox(5)->click();
        return true;
    };
    page.EditButton().click();
    EXPECT_EQ(Lines(page.ScheduleList())[0].rfind(L"At 10:45 AM every Fri, starting", 0), 0u);
    page.ScheduleList().setCurrentRow(0);
    Save(*frame, "schedule-page.png");

    // Declining the question keeps it; Yes removes it.
    boxes.Answer(IDNO);
    page.DeleteButton().click();
    EXPECT_EQ(sched::Enumerate().size(), 1u);
    // The row is selected again before the second Delete.
    page.ScheduleList().setCurrentRow(0);
    boxes.Answer(IDYES);
    page.DeleteButton().click();
    // The question is the last box shown before removal, and the list falls back to its
    // placeholder.
    EXPECT_EQ(LastBox(), L"Are you sure you would like to remove this item?");
    EXPECT_TRUE(sched::Enumerate().empty());
    EXPECT_EQ(Lines(page.ScheduleList()), std::vector<std::wstring>{L"There are no schedules set."});
}

TEST_F(SchedulePageTest, TheLimitOfTenAndLinesKeptWithTheirTasks)
{
    Open();
    app::CSchedulePage& page = OpenPage(frame->SchedulePage());
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(page.TaskManager().Add(Record(1 << (i % 7), i, 0)), 0);
    page.FillScheduleList();
    ASSERT_EQ(page.ScheduleList().count(), 10);
    // With ten tasks, New shows the limit message without opening the editor.
    page.NewButton().click();
    EXPECT_EQ(editorRuns, 0);
    EXPECT_EQ(LastBox(),
              L"A maximum of 10 schedules is permitted.  Please delete an existing schedule before "
              L"creating a new one.");
    EXPECT_EQ(sched::Enumerate().size(), 10u);

    // A task that cannot be read keeps its line, so the lines below it
    // still name their own tasks.
    const std::vector<std::wstring> names = page.TaskManager().Names();
    // Overwriting one job with plain text makes it unreadable.
    std::ofstream(JobPath(names[3]), std::ios::binary | std::ios::trunc) << "damaged";
    page.FillScheduleList();
    ASSERT_EQ(page.ScheduleList().count(), 10);
    // FillScheduleList keeps one line per task in Names() order, so row 4 still deletes names[4].
    EXPECT_EQ(Lines(page.ScheduleList())[3], L"This schedule cannot be read.");
    page.ScheduleList().setCurrentRow(4);
    boxes.Answer(IDYES);
    page.DeleteButton().click();
    EXPECT_FALSE(fs::exists(JobPath(names[4])));
    EXPECT_TRUE(fs::exists(JobPath(names[3])));
    // The damaged file is left byte for byte.
    EXPECT_EQ(ReadAll(JobPath(names[3])), "damaged");
    // And the unreadable one can be deleted from its own line.
    page.ScheduleList().setCurrentRow(3);
    boxes.Answer(IDYES);
    page.DeleteButton().click();
    EXPECT_FALSE(fs::exists(JobPath(names[3])));
    // Ten tasks minus the two deleted.
    EXPECT_EQ(page.ScheduleList().count(), 8);
}

// Drives of every kind: C: and D: inside the prefix (fixed), E: an NTFS
// image whose label holds "(" (fixed), F: a CD drive, Z: the host's "/".
class DefragSchedulePageTest : public SchedulePageTest {
protected:
    // Whether mkntfs was found and formatted the image; checks that need E: depend on it.
    bool haveNtfs = false;

    void SetUp() override
    {
        SchedulePageTest::SetUp();
        // A fatal ASSERT in the base SetUp only returns from it, so this check stops here too.
        if (HasFatalFailure())
            return;
        const fs::path prefix = temp / "prefix";
        fs::create_directories(prefix / "drive_d");
        fs::create_directories(prefix / "drive_f");
        // Relative links in dosdevices give the prefix the drives D: and F:.
        fs::create_symlink("../drive_d", prefix / "dosdevices" / "d:");
        fs::create_symlink("../drive_f", prefix / "dosdevices" / "f:");
        platform::reg::Key key;
        ASSERT_EQ(key.Create(platform::reg::HKEY_LOCAL_MACHINE, L"Software\\Wine\\Drives",
                             KEY_ALL_ACCESS | KEY_WOW64_64KEY),
                  ERROR_SUCCESS);
        // The registry type "cdrom" makes F: a CD drive, which the volume list leaves out; with Z:
        // also absent, only C:, D: and, if made, E: show.
        platform::reg::SetString(key.get(), L"f:", L"cdrom");
        key.Close();
        // Without mkntfs the tests run with two volumes.
        std::string mkntfs = testsupport::FindTool("mkntfs");
        if (mkntfs.empty() && fs::exists("/usr/sbin/mkntfs"))
            mkntfs = "/usr/sbin/mkntfs";
        if (!mkntfs.empty()) {
            const fs::path image = temp / "data.img";
            std::ofstream(image).close();
            // 8 << 20 bytes is 8 MiB; the label holds parentheses like the "(E:)" the page appends
            // to it.
            fs::resize_file(image, 8 << 20);
            haveNtfs = testsupport::RunTool({mkntfs, "-F", "-q", "-f", "-L", "Data (old)", image.string()})
                           .exitCode == 0;
            if (haveNtfs)
                fs::create_symlink(image, prefix / "dosdevices" / "e::");
        }
    }

    static std::wstring Cell(app::CDefragSchedulePage& page, int line, int column)
    {
        // Column 0 holds the name, 1 the file system and 2 the size.
        return page.VolumeList().topLevelItem(line)->text(column).toStdWString();
    }
    static void SetChecked(app::CDefragSchedulePage& page, int line, bool on)
    {
        page.VolumeList().topLevelItem(line)->setCheckState(0, on ? Qt::Checked : Qt::Unchecked);
    }
    std::wstring Stored() { return profile->GetString(L"", L"SkipScheduleDefrag", L"<none>"); }
};

TEST_F(DefragSchedulePageTest, VolumesAndTheirCheckBoxes)
{
    Open();
    app::CDefragSchedulePage& page = OpenPage(frame->DefragSchedulePage());
    // Opening the page fills the list without saving anything to the profile.
    EXPECT_EQ(Stored(), L"<none>") << "filling the list writes nothing";
    QTreeWidget& volumes = page.VolumeList();
    const int lines = volumes.topLevelItemCount();
    ASSERT_EQ(lines, haveNtfs ? 3 : 2);
    EXPECT_EQ(page.LineDrive(0), L'C');
    EXPECT_EQ(Cell(page, 0, 0), L"Local Disk (C:)"); // no label: named as the disk browser names it
    EXPECT_EQ(page.LineDrive(1), L'D');
    // Every volume shows; only an NTFS one can be ticked, and is by default.
    for (int i = 0; i < lines; ++i) {
        const bool ntfs = Cell(page, i, 1) == L"NTFS";
        EXPECT_EQ(volumes.topLevelItem(i)->checkState(0), ntfs ? Qt::Checked : Qt::Unchecked) << i;
        // Only NTFS lines get a check box, and those start ticked.
        EXPECT_EQ(bool(volumes.topLevelItem(i)->flags() & Qt::ItemIsUserCheckable), ntfs) << i;
    }
    EXPECT_FALSE(Cell(page, 0, 2).empty());
    if (!haveNtfs) {
        // With no NTFS volume there is no drive to defragment.
        EXPECT_TRUE(app::GetScheduledDefragDrives().empty());
        return;
    }
    // The drive stays with its line, whatever the label holds.
    EXPECT_EQ(Cell(page, 2, 0), L"Data (old) (E:)");
    EXPECT_EQ(Cell(page, 2, 1), L"NTFS");
    EXPECT_EQ(page.LineDrive(2), L'E');
    EXPECT_NE(Cell(page, 2, 2).find(L" MB"), std::wstring::npos) << Cell(page, 2, 2);
    // Only ticked NTFS volumes are scheduled.
    EXPECT_EQ(app::GetScheduledDefragDrives(), std::vector<std::wstring>{L"E:"});
    Save(*frame, "defrag-schedule-page.png");

    // Unchecking the last one: it comes back, with a word why.
    SetChecked(page, 2, false);
    // Unticking the only ticked volume is refused and the box re-ticked; the profile value is then
    // written, empty, and E: is still scheduled.
    EXPECT_EQ(LastBox(), L"You must have at least one volume selected.");
    EXPECT_EQ(volumes.topLevelItem(2)->checkState(0), Qt::Checked);
    EXPECT_EQ(Stored(), L"");
    EXPECT_EQ(app::GetScheduledDefragDrives(), std::vector<std::wstring>{L"E:"});

    // The schedule list makes "-defrag" tasks under its own base name.
    user_ = [](app::CScheduleOptionsDlg& dlg) {
        // Ticking Sunday (box 0) is enough to enable OK.
        dlg.DayBox(0)->click();
        return true;
    };
    page.NewButton().click();
    ASSERT_EQ(page.ScheduleList().count(), 1);
    ASSERT_EQ(page.TaskManager().GetCount(), 1);
    const std::wstring name = page.TaskManager().Names()[0];
    EXPECT_EQ(name.rfind(app + L" Defrag_sch_", 0), 0u);
    sched::WorkItem item;
    ASSERT_EQ(sched::Load(name, &item), S_OK);
    EXPECT_EQ(item.parameters, L"-defrag");
    // The defrag page keeps its own task list; the scan page's manager, filtering by the plain
    // base name, sees none of its tasks.
    EXPECT_EQ(frame->SchedulePage().TaskManager().GetCount(), 0);
}

// ------------------------------------------------- a schedule that runs

// The engine's clock: no real time passes in its waits.
class FastEngineClock : public IEngineClock {
public:
    // Each read advances by one tick, so successive reads never repeat.
    DWORD GetTickCount() override { return now_ += 1; }
    // Sleep only advances the count and never blocks.
    void Sleep(DWORD ms) override { now_ += ms; }
    DWORD Wait(const platform::Event& event, DWORD timeoutMs) override
    {
        // Polls the real event for at most 5 ms; on timeout the whole timeout is added to the
        // count, so long waits cost only a few real milliseconds.
        if (event.Wait(std::min<DWORD>(timeoutMs, 5)) == WAIT_OBJECT_0)
            return WAIT_OBJECT_0;
        now_ += timeoutMs;
        return WAIT_TIMEOUT;
    }

private:
    std::atomic<DWORD> now_{0x10000};
};

// Runs Qt events in slices of up to 20 ms until done() holds; returns false once ms milliseconds
// of real time have passed, a minute by default.
bool PumpUntil(const std::function<bool()>& done, int ms = 60000)
{
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// The program as it runs: the application object with the real engine, its
// scheduler playing the service on the test's clock, and the real program
// started for the due schedule, whose second start hands "-scan" over.
TEST_F(SchedulePageTest, ANewScheduleRunsOnceAtItsMinuteThroughTheProgram)
{
    // An uninstall entry whose program path does not exist; the scan started by the schedule has
    // to report it.
    const std::wstring uninstall = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Sched Gone";
    {
        platform::reg::Key key;
        ASSERT_EQ(key.Create(platform::reg::HKEY_LOCAL_MACHINE, uninstall, KEY_ALL_ACCESS | KEY_WOW64_64KEY),
                  ERROR_SUCCESS);
        platform::reg::SetString(key.get(), L"DisplayName", L"Sched Gone");
        platform::reg::SetString(key.get(), L"UninstallString", L"C:\\gone\\schedgone.exe");
        key.Close();
        // Flushed so the program's scan sees the new entry.
        platform::reg::Flush();
    }
    fs::create_directories(temp / "prefix" / "drive_c" / "Tavlo");
    FastEngineClock engineClock;
    app::DefaultStartupActions actions;
    app::CHalvexApp halvex(actions);
    // The factory keeps the real engine but points its folders into the prefix and gives it the
    // fast clock.
    halvex.SetEngineFactory([&engineClock](const EngineConfig& config) {
        EngineConfig inPrefix = config;
        inPrefix.programFolder = L"C:\\Tavlo\\";
        inPrefix.commonDataFolder = inPrefix.programFolder;
        MaintEngineOptions options;
        options.clock = &engineClock;
        return std::unique_ptr<IMaintEngine>(std::make_unique<CMaintEngine>(inPrefix, options));
    });
    ASSERT_TRUE(halvex.InitInstance(L""));
    app::CMainFrame& f = *halvex.MainFrame();
    app::CScheduleRunner& runner = *halvex.ScheduleRunner();

    std::tm start = Today();
    // 10:43:30 today; tm_isdst -1 lets mktime decide whether daylight time applies.
    start.tm_hour = 10, start.tm_min = 43, start.tm_sec = 30, start.tm_isdst = -1;
    std::int64_t now = std::int64_t(std::mktime(&start));
    // The runner takes its time from now, so the test moves time by hand; the path is the program
    // started for a due task.
    runner.Reset([&now] { return now; }, fs::path(TAVLO_PROGRAM_DIR) / "Tavlo-test");
    int launches = 0;
    // Counts starts and still spawns the real program.
    runner.Service().SetLauncher([&launches](const std::vector<std::string>& argv) {
        ++launches;
        return platform::sched::Service::Spawn(argv);
    });

    // New...: today's weekday at 10:45.
    const int weekday = start.tm_wday;
    // Ticks today's weekday at 10:45 (hour index 10, minute index 3), so the task falls due 90
    // seconds after the start time.
    user_ = [weekday](app::CScheduleOptionsDlg& dlg) {
        dlg.DayBox(weekday)->click();
        dlg.HourList()->setCurrentIndex(10);
        dlg.MinuteList()->setCurrentIndex(3);
        return true;
    };
    app::CSchedulePage& page = OpenPage(f.SchedulePage());
    page.NewButton().click();
    ASSERT_EQ(page.TaskManager().GetCount(), 1);
    const std::wstring job = page.TaskManager().Names()[0];

    now += 60; // 10:44:30
    EXPECT_TRUE(runner.Check().empty()) << "not early";
    now += 60; // 10:45:30
    // At 10:45:30 the minute has come and Check starts the task; the job is marked running with a
    // last run of 10:45.
    ASSERT_EQ(runner.Check(), std::vector<std::wstring>{job});
    sched::WorkItem item;
    ASSERT_EQ(sched::Load(job, &item), S_OK);
    EXPECT_EQ(item.status, sched::SCHED_S_TASK_RUNNING);
    EXPECT_EQ(item.lastRun.wHour, 10);
    EXPECT_EQ(item.lastRun.wMinute, 45);

    // The second start hands the scan to this one, which finds the problem.
    app::CScanPage& scan = f.ScanPage();
    // The spawned program hands "-scan" to this instance; first wait for a scan to begin or show
    // results, then for it to end.
    ASSERT_TRUE(PumpUntil([&] { return scan.IsScanning() || scan.RegistryCount() > 0; }));
    ASSERT_TRUE(PumpUntil([&] { return !scan.IsScanning(); }));
    bool found = false;
    for (const auto& line : scan.Output().Lines())
        found = found || line.text.find(L"C:\\gone\\schedgone.exe") != std::wstring::npos;
    EXPECT_TRUE(found) << "the planted uninstall entry is among " << scan.RegistryCount() << " problems";

    // Not twice: later checks only record how the started program ended.
    now += 60;
    EXPECT_TRUE(runner.Check().empty());
    // Each pass adds a second and Check starts nothing, until the started program's end puts the
    // task back to ready.
    ASSERT_TRUE(PumpUntil([&] {
        now += 1;
        EXPECT_TRUE(runner.Check().empty());
        sched::WorkItem state;
        return sched::Load(job, &state) == S_OK && state.status == sched::SCHED_S_TASK_READY;
    }));
    ASSERT_EQ(sched::Load(job, &item), S_OK);
    // The exit code is recorded as 0, the last run stays at 10:45 and there was a single launch.
    EXPECT_EQ(item.exitCode, 0u);
    EXPECT_EQ(item.lastRun.wMinute, 45);
    EXPECT_EQ(launches, 1);

    // A week on, the item now names another program: nothing runs, and the
    // file is left as it is.
    item.applicationName = L"C:\\windows\\system32\\cmd.exe";
    ASSERT_EQ(sched::Save(job, item, sched::SaveMode::Replace), S_OK);
    const std::string tampered = ReadAll(JobPath(job));
    // A week on, the same weekday and minute are due again, yet Check starts nothing and leaves
    // the file unchanged.
    now += 7 * 86400;
    EXPECT_TRUE(runner.Check().empty());
    EXPECT_EQ(launches, 1);
    EXPECT_EQ(ReadAll(JobPath(job)), tampered);
}

TEST(VolumeSize, Format)
{
    struct Case {
        std::int64_t size;
        const wchar_t* text;
    };
    // Units change only above 1024 of the smaller one: 1024 stays in bytes while 1025 is 1.00 KB;
    // 1 GiB shows as 1024.00 MB and 3 << 40 as 3072.00 GB; a negative size stays in bytes.
    const Case cases[] = {{-5, L"-5 Bytes"},         {0, L"0 Bytes"},       {1024, L"1024 Bytes"},
                          {1025, L"1.00 KB"},        {1048577, L"1.00 MB"}, {1073741824, L"1024.00 MB"},
                          {3LL << 40, L"3072.00 GB"}};
    for (const Case& c : cases)
        EXPECT_EQ(app::FormatVolumeSize(c.size), c.text) << c.size;
}

} // namespace
