// process_page_test.cpp - the process manager with a scripted process manager
// of the engine: the sort table, the memory texts, rows that show before the
// file look-up, fill in one by one and go when their process ends, grey ignored rows, details
// and graph of the selected row, the context menu and End Process / Optimize
// All refusing system processes and the program itself, and the refresh
// that stops when the tab hides and resumes when it shows again (a clock the
// test steps).
#include "MainWindowFixture.h"
#include "app/pages/ProcessPage.h"
#include "platform/process.h"
#include "platform/text.h"
#include "tests/support/TestDeadline.h"

#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QTableView>
#include <QTableWidget>

#include <chrono>
#include <set>
#include <thread>

namespace {

using namespace testing_main;
using app::CProcessesPage;
using app::ProcessRow;

// ----------------------------------------------------------- scripted engine

class FakeProcess : public IProcess {
public:
    FakeProcess(DWORD id, std::wstring path, DWORD recommendation, LONGLONG cpu, ULONGLONG memory)
        : cpu_(cpu), id_(id), path_(std::move(path)), memory_(memory)
    {
        record_.recommendation = recommendation;
        record_.companyName = L"Maker of " + GetFileName();
        record_.fileDescription = L"About " + GetFileName();
        record_.isSigned = recommendation == 1;
        record_.signer = recommendation == 1 ? L"Trusted Signer" : L"";
    }
    LONG AddRef() override { return ++refs_; }
    LONG Release() override
    {
        const LONG left = --refs_;
        if (left == 0)
            delete this;
        return left;
    }
    std::wstring GetPath() override { return path_; }
    std::wstring GetFileName() override { return path_.substr(path_.rfind(L'\\') + 1); }
    std::wstring GetFolder() override { return path_.substr(0, path_.rfind(L'\\')); }
    std::wstring GetMD5() override { return L""; }
    DWORD GetProcessId() override { return id_; }
    LONG GetThreadCount() override { return 3; }
    LONG GetHandleCount() override { return 12; }
    LONG GetPriority() override { return 8; }
    LONGLONG GetCpuUsage() override { return cpu_; }
    ULONGLONG GetPrivateBytes() override { return memory_; }
    FileInfoRecord* GetFileRecord() override { return lookedUp_ ? &record_ : nullptr; }
    DWORD GetFlagA() override { return 0; }
    DWORD GetFlagB() override { return 0; }

    std::atomic<bool> lookedUp_{false};
    LONGLONG cpu_;

private:
    std::atomic<LONG> refs_{1};
    DWORD id_;
    std::wstring path_;
    ULONGLONG memory_;
    FileInfoRecord record_;
};

class FakeTaskManager : public ITaskManager {
public:
    ~FakeTaskManager()
    {
        for (FakeProcess* p : alive)
            p->Release();
    }
    // A running process (the manager keeps one reference).
    FakeProcess* Start(DWORD id, const std::wstring& path, DWORD recommendation, LONGLONG cpu = 1,
                       ULONGLONG memory = 4096 * 1024)
    {
        std::lock_guard lock(mutex);
        auto* p = new FakeProcess(id, path, recommendation, cpu, memory);
        alive.push_back(p);
        return p;
    }
    void End(FakeProcess* p)
    {
        std::lock_guard lock(mutex);
        alive.erase(std::find(alive.begin(), alive.end(), p));
        p->Release();
    }
    ProcessList* GetProcesses(DWORD) override { return new ProcessList(); }
    void RefreshProcesses(ProcessList* list, DWORD) override
    {
        std::lock_guard lock(mutex);
        ++rounds;
        std::set<IProcess*> running(alive.begin(), alive.end());
        for (auto it = list->begin(); it != list->end();)
            if (!running.count(*it)) {
                (*it)->Release();
                it = list->erase(it);
            } else {
                ++it;
            }
        for (FakeProcess* p : alive)
            if (std::find(list->begin(), list->end(), p) == list->end()) {
                p->AddRef();
                list->push_back(p);
            }
    }
    void LookUpProcessFiles(ProcessList* list) override
    {
        for (IProcess* p : *list) {
            // A gated look-up ends only when the test lets one more end.
            for (;;) {
                int left = lookUpsAllowed.load();
                if (!gated || (left > 0 && lookUpsAllowed.compare_exchange_strong(left, left - 1)))
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            static_cast<FakeProcess*>(p)->lookedUp_ = true;
        }
    }
    void StartCpuSampling(ProcessList*) override {}
    void FreeProcesses(ProcessList* list) override
    {
        for (IProcess* p : *list)
            p->Release();
        delete list;
    }
    DWORD EndProcess(IProcess* process) override
    {
        std::lock_guard lock(mutex);
        ended.push_back(process->GetProcessId());
        return endResult;
    }

    std::mutex mutex;
    std::vector<FakeProcess*> alive;
    std::atomic<int> rounds{0};
    std::atomic<bool> gated{false};
    std::atomic<int> lookUpsAllowed{0};
    std::vector<DWORD> ended;
    DWORD endResult = ERROR_SUCCESS;
};

class FakeIgnore : public IMaintIgnoreManager {
public:
    DWORD IsIgnored(IScanResult*) override { return 0; }
    DWORD AddResult(IScanResult*) override { return 0; }
    DWORD AddEntry(IProcess* process) override { return paths.insert(process->GetPath()).second ? 1 : 0; }
    DWORD Contains(IProcess* process) override { return paths.count(process->GetPath()) ? 1 : 0; }
    void GetEntries(std::vector<IIgnoreEntry*>&) override {}
    DWORD RemoveEntry(IIgnoreEntry*) override { return 0; }
    std::set<std::wstring> paths;
};

class IgnoringScans : public fake::ScanManager {
public:
    FakeIgnore ignore;
    IMaintIgnoreManager* GetIgnoreManager() override { return &ignore; }
};

class ProcessEngine : public fake::Engine {
public:
    FakeTaskManager tasks;
    IgnoringScans scansWithIgnore;
    ITaskManager* GetTaskManager() override { return &tasks; }
    IMaintScanManager* GetScanManager() override { return &scansWithIgnore; }
};

// The refresh period passes only when the test says so.
class StepClock : public IEngineClock {
public:
    DWORD GetTickCount() override { return 1; }
    void Sleep(DWORD) override {}
    DWORD Wait(const platform::Event& event, DWORD) override
    {
        for (;;) {
            if (event.Wait(2) == WAIT_OBJECT_0)
                return WAIT_OBJECT_0;
            int left = periods.load();
            if (left > 0 && periods.compare_exchange_strong(left, left - 1))
                return WAIT_TIMEOUT;
        }
    }
    std::atomic<int> periods{0};
};

template <class F> bool WaitFor(F done)
{
    while (!done()) {
        if (std::chrono::steady_clock::now() > testsupport::TestDeadline())
            return false;
        Pump(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    Pump();
    return true;
}

const DWORD kOwnId = platform::process::GetCurrentProcessId();

class ProcessPageTest : public MainWindowTest {
protected:
    ProcessEngine engine;
    StepClock clock;
    std::unique_ptr<app::CProcessPage> page;

    void TearDown() override
    {
        clock.periods = 1000;
        engine.tasks.gated = false;
        page.reset();
        MainWindowTest::TearDown();
    }

    app::CProcessPage& OpenPage()
    {
        page = std::make_unique<app::CProcessPage>(&clock);
        page->ProcessesTab().SetEngine(&engine);
        EXPECT_TRUE(page->Create(nullptr));
        page->resize(900, 700);
        page->show();
        Pump();
        return *page;
    }
    CProcessesPage& Tab() { return page->ProcessesTab(); }
    // Every row has its file's data.
    bool LookedUp(int rows)
    {
        const auto& all = Tab().Model().Rows();
        return int(all.size()) == rows &&
               std::all_of(all.begin(), all.end(), [](const ProcessRow& r) { return r.hasRecord; });
    }
    int RowOf(const std::wstring& name)
    {
        const auto& rows = Tab().Model().Rows();
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (rows[i].fileName == name)
                return int(i);
        return -1;
    }
    QString Cell(int row, int column, int role = Qt::DisplayRole)
    {
        return Tab().Model().data(Tab().Model().index(row, column), role).toString();
    }
    // The next refresh round, seen on the window thread.
    bool NextRound()
    {
        const int before = engine.tasks.rounds;
        clock.periods = 1;
        return WaitFor([&] { return engine.tasks.rounds > before && clock.periods == 0; }) &&
               WaitFor([&] { return true; });
    }
};

ProcessRow Row(const wchar_t* name, int cpu, ULONGLONG memory, DWORD recommendation = 0)
{
    ProcessRow row;
    row.fileName = name;
    row.path = std::wstring(L"C:\\Apps\\") + name;
    row.cpu = cpu;
    row.memory = memory;
    row.hasRecord = true;
    row.recommendation = recommendation;
    return row;
}

} // namespace

// ------------------------------------------------------------- pure parts

TEST(ProcessRowsTest, SortIsAStrictOrderingByEachColumn)
{
    struct Case {
        int column;
        bool ascending;
        std::vector<std::wstring> order;
    };
    std::vector<ProcessRow> rows = {Row(L"beta.exe", 5, 300), Row(L"Alpha.exe", 50, 100, 1),
                                    Row(L"gamma.exe", 5, 200, 4), Row(L"delta.exe", 0, 200)};
    const Case cases[] = {
        {1, true, {L"Alpha.exe", L"beta.exe", L"delta.exe", L"gamma.exe"}},
        {1, false, {L"gamma.exe", L"delta.exe", L"beta.exe", L"Alpha.exe"}},
        // Equal values keep the order they came in, both ways.
        {2, true, {L"delta.exe", L"beta.exe", L"gamma.exe", L"Alpha.exe"}},
        {2, false, {L"Alpha.exe", L"beta.exe", L"gamma.exe", L"delta.exe"}},
        {3, true, {L"Alpha.exe", L"gamma.exe", L"delta.exe", L"beta.exe"}},
        // "Malware Item" < "Other Item" < "System Item".
        {0, true, {L"gamma.exe", L"beta.exe", L"delta.exe", L"Alpha.exe"}},
        {6, false, {L"gamma.exe", L"delta.exe", L"beta.exe", L"Alpha.exe"}},
    };
    for (const Case& c : cases) {
        app::CProcessListModel model;
        for (const ProcessRow& r : rows)
            model.Append(r);
        model.Sort(c.column, c.ascending);
        std::vector<std::wstring> got;
        for (const ProcessRow& r : model.Rows())
            got.push_back(r.fileName);
        EXPECT_EQ(got, c.order) << "column " << c.column << (c.ascending ? " up" : " down");
    }
    // Numbers compare both ways, not only "greater".
    EXPECT_EQ(app::CompareProcessRows(rows[0], rows[1], 2), -1);
    EXPECT_EQ(app::CompareProcessRows(rows[1], rows[0], 2), 1);
    EXPECT_EQ(app::CompareProcessRows(rows[0], rows[2], 2), 0);
    EXPECT_EQ(app::CompareProcessRows(rows[0], rows[1], 9), 0);
}

TEST(ProcessRowsTest, MemoryTextGroupsThousands)
{
    const std::pair<ULONGLONG, const wchar_t*> cases[] = {
        {0, L"0 K"},
        {1023, L"0 K"},
        {999 * 1024, L"999 K"},
        {1000 * 1024, L"1,000 K"},
        {1234567ull * 1024, L"1,234,567 K"},
        {123456789ull * 1024, L"123,456,789 K"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(app::ProcessMemoryText(bytes), text);
}

// -------------------------------------------------------------------- page

TEST_F(ProcessPageTest, RowsShowBeforeTheFileLookUpWhichFillsThemInOneByOne)
{
    engine.tasks.gated = true;
    engine.tasks.Start(100, L"C:\\Apps\\alpha.exe", 2, 7, 2048 * 1024);
    engine.tasks.Start(101, L"C:\\Tools\\beta.exe", 3);
    OpenPage();
    // No file look-up has ended, and the rows show with what /proc gives.
    ASSERT_TRUE(WaitFor([&] { return Tab().List()->isVisible(); }));
    ASSERT_EQ(Tab().Model().rowCount(), 2);
    EXPECT_EQ(Cell(0, 1), "alpha.exe");
    EXPECT_EQ(Cell(0, 2), "7");
    EXPECT_EQ(Cell(0, 3), "2,048 K");
    EXPECT_EQ(Cell(0, 4), "");
    EXPECT_EQ(Cell(1, 1), "beta.exe");

    // One file's data arrives: its row fills in, the other waits.
    engine.tasks.lookUpsAllowed = 1;
    ASSERT_TRUE(WaitFor([&] { return Cell(0, 4) == "About alpha.exe" || Cell(1, 4) == "About beta.exe"; }));
    EXPECT_EQ(int(Cell(0, 4).isEmpty()) + int(Cell(1, 4).isEmpty()), 1);

    // Leaving and coming back shows the last list at once.
    page->hide();
    page->show();
    Pump();
    EXPECT_TRUE(Tab().List()->isVisible());
    EXPECT_EQ(Tab().Model().rowCount(), 2);
    engine.tasks.gated = false;
    ASSERT_TRUE(WaitFor([&] { return LookedUp(2); }));
    EXPECT_EQ(Cell(RowOf(L"beta.exe"), 4), "About beta.exe");
}

// The machine's programs are looked up before the host's (drive Z:), which
// can be many and large.
TEST_F(ProcessPageTest, TheMachinesProgramsAreLookedUpFirst)
{
    fs::create_directories(temp / "prefix" / "dosdevices");
    fs::create_directories(temp / "prefix" / "drive_c");
    fs::create_symlink("../drive_c", temp / "prefix" / "dosdevices" / "c:");
    fs::create_symlink("/", temp / "prefix" / "dosdevices" / "z:");
    engine.tasks.gated = true;
    engine.tasks.Start(100, L"Z:\\usr\\bin\\hostd", 2);
    engine.tasks.Start(101, L"C:\\Apps\\alpha.exe", 2);
    OpenPage();
    ASSERT_TRUE(WaitFor([&] { return Tab().List()->isVisible() && Tab().Model().rowCount() == 2; }));
    engine.tasks.lookUpsAllowed = 1;
    ASSERT_TRUE(WaitFor([&] { return Cell(RowOf(L"alpha.exe"), 4) == "About alpha.exe"; }));
    EXPECT_EQ(Cell(RowOf(L"hostd"), 4), "");
    engine.tasks.gated = false;
}

TEST_F(ProcessPageTest, RowsFillInAndGoWhenTheirProcessEnds)
{
    engine.tasks.Start(100, L"C:\\Apps\\alpha.exe", 2, 7, 1234567ull * 1024);
    FakeProcess* beta = engine.tasks.Start(101, L"C:\\Tools\\beta.exe", 3);
    engine.tasks.Start(102, L"C:\\Windows\\system32\\core.exe", 1);
    engine.scansWithIgnore.ignore.paths.insert(L"C:\\Tools\\beta.exe");
    OpenPage();
    QTableView* list = Tab().List();
    ASSERT_TRUE(WaitFor([&] { return list->isVisible() && LookedUp(3); }));
    // Sorted by file name, ascending.
    EXPECT_EQ(Cell(0, 1), "alpha.exe");
    EXPECT_EQ(Cell(0, 2), "7");
    EXPECT_EQ(Cell(0, 3), "1,234,567 K");
    EXPECT_EQ(Cell(0, 4), "About alpha.exe");
    EXPECT_EQ(Cell(0, 5), "Unsigned");
    EXPECT_EQ(Cell(0, 6), "C:\\Apps");
    EXPECT_EQ(Cell(0, 0, Qt::ToolTipRole), "User Installed Item");
    EXPECT_EQ(Cell(2, 5), "Trusted Signer");
    // The ignored process is grey, the others keep the list's colour.
    const int b = RowOf(L"beta.exe");
    EXPECT_EQ(Tab().Model().data(Tab().Model().index(b, 4), Qt::ForegroundRole).value<QColor>(),
              QColor(100, 100, 100));
    EXPECT_FALSE(Tab().Model().data(Tab().Model().index(0, 4), Qt::ForegroundRole).isValid());

    // Selecting a row shows its details and its history in the graph.
    Tab().SelectRow(b);
    Pump();
    EXPECT_EQ(Tab().DetailsTitle(), L"beta.exe");
    EXPECT_EQ(Tab().DetailsList()->item(0, 1)->text(), "101");
    EXPECT_EQ(Tab().DetailsList()->item(1, 1)->text(), "Maker of beta.exe");
    ASSERT_EQ(Tab().Graph().series.size(), 2u);
    ASSERT_TRUE(Tab().Graph().series[0]);
    // One sample per refresh round so far: a slow machine may have had a
    // second round by now.
    EXPECT_GE(Tab().Graph().series[0]->size(), 1u);
    EXPECT_LE(Tab().Graph().series[0]->size(), std::size_t(engine.tasks.rounds.load()));

    // A new process shows after its round; an ended one goes, clearing the
    // details it showed.
    engine.tasks.Start(103, L"C:\\Apps\\zeta.exe", 0);
    engine.tasks.End(beta);
    ASSERT_TRUE(NextRound());
    ASSERT_TRUE(WaitFor([&] { return RowOf(L"zeta.exe") >= 0; }));
    EXPECT_EQ(RowOf(L"beta.exe"), -1);
    EXPECT_EQ(Tab().DetailsTitle(), L"Details");
    EXPECT_EQ(Tab().DetailsList()->item(0, 1)->text(), "");
    Save(*page, "processes-tab.png");
}

TEST_F(ProcessPageTest, EndProcessAndOptimizeAllRefuseSystemProcessesAndTheProgramItself)
{
    engine.tasks.Start(100, L"C:\\Apps\\alpha.exe", 2);
    engine.tasks.Start(101, L"C:\\Tools\\unwanted.exe", 3);
    engine.tasks.Start(102, L"C:\\Windows\\system32\\core.exe", 1);
    engine.tasks.Start(103, L"C:\\Tools\\bad.exe", 4);
    engine.tasks.Start(104, L"C:\\Windows\\system32\\badsys.exe", 1);
    engine.tasks.Start(kOwnId, L"C:\\Program Files\\Tavlo\\Tavlo.exe", 4);
    OpenPage();
    ASSERT_TRUE(WaitFor([&] { return LookedUp(6); }));

    // No row selected: the hint, nothing ended.
    platform::ui::SendMessage(&Tab(), platform::ui::WM_COMMAND, CProcessesPage::IDC_END_PROCESS);
    ASSERT_EQ(boxes.Calls().size(), 1u);
    EXPECT_EQ(boxes.Calls()[0].text, L"Please select the process that you would like to terminate.");

    // The menu greys End Process for a system process and the program.
    for (const auto& [name, may] :
         {std::pair{L"core.exe", false}, {L"Tavlo.exe", false}, {L"alpha.exe", true}}) {
        std::unique_ptr<QMenu> menu(Tab().CreateContextMenu(RowOf(name)));
        ASSERT_NE(menu, nullptr);
        QStringList captions;
        for (QAction* a : menu->actions())
            if (!a->isSeparator())
                captions << a->text();
        EXPECT_EQ(captions, QStringList({"Properties", "Open Folder", "Ignore", "End Process"}));
        EXPECT_EQ(menu->actions().back()->isEnabled(), may) << platform::text::ToUtf8(name);
    }

    // A system process and the program itself: no question, nothing ended,
    // and the button says why.
    for (const auto& [name, why] :
         {std::pair{L"core.exe", L"This is a system process and cannot be ended."},
          {L"Tavlo.exe", L"This is the program's own process. To end it, close the program."}}) {
        Tab().SelectRow(RowOf(name));
        platform::ui::SendMessage(&Tab(), platform::ui::WM_COMMAND, CProcessesPage::IDC_END_PROCESS);
        EXPECT_EQ(boxes.Calls().back().text, why);
    }
    EXPECT_TRUE(engine.tasks.ended.empty());

    // Cancel, then End process.
    Tab().SelectRow(RowOf(L"alpha.exe"));
    AnswerXMessageBox(ui::IDCUSTOM2);
    platform::ui::SendMessage(&Tab(), platform::ui::WM_COMMAND, CProcessesPage::IDC_END_PROCESS);
    EXPECT_TRUE(engine.tasks.ended.empty());
    AnswerXMessageBox(ui::IDCUSTOM1);
    Tab().SelectRow(RowOf(L"alpha.exe"));
    Pump();
    ASSERT_EQ(Tab().DetailsTitle(), L"alpha.exe");
    platform::ui::SendMessage(&Tab(), platform::ui::WM_COMMAND, CProcessesPage::ID_END_PROCESS);
    EXPECT_EQ(engine.tasks.ended, std::vector<DWORD>{100});
    // Its row goes at once, not a refresh round later, and so do its details;
    // a list taken before the end does not bring it back.
    EXPECT_EQ(RowOf(L"alpha.exe"), -1);
    EXPECT_EQ(Tab().DetailsTitle(), L"Details");
    ASSERT_TRUE(NextRound());
    Pump();
    EXPECT_EQ(RowOf(L"alpha.exe"), -1);
    // The outcome of a process that was gone by then is shown; its row
    // waits for the next round.
    engine.tasks.endResult = ERROR_INVALID_PARAMETER;
    Tab().SelectRow(RowOf(L"bad.exe"));
    AnswerXMessageBox(ui::IDCUSTOM1);
    platform::ui::SendMessage(&Tab(), platform::ui::WM_COMMAND, CProcessesPage::ID_END_PROCESS);
    EXPECT_EQ(boxes.Calls().back().text, L"\"bad.exe\" is no longer running.");
    EXPECT_GE(RowOf(L"bad.exe"), 0);
    engine.tasks.endResult = ERROR_SUCCESS;
    engine.tasks.ended.clear();

    // Optimize All: the unwanted and the malware process, not the system
    // one nor the program, even when marked malware.
    std::wstring asked;
    WhenXMessageBoxOpens([&asked](ui::CXDialogTemplate& box) {
        asked = box.ClipboardText();
        box.Press(ui::IDCUSTOM1);
    });
    platform::ui::SendMessage(&Tab(), platform::ui::WM_COMMAND, CProcessesPage::IDC_OPTIMIZE_ALL);
    EXPECT_NE(asked.find(L"If an open program is associated with a process, it will close"),
              std::wstring::npos)
        << platform::text::ToUtf8(asked);
    std::sort(engine.tasks.ended.begin(), engine.tasks.ended.end());
    EXPECT_EQ(engine.tasks.ended, (std::vector<DWORD>{101, 103}));
}

TEST_F(ProcessPageTest, IgnoreTurnsTheRowGreyAndIsRefusedForSystemProcesses)
{
    engine.tasks.Start(100, L"C:\\Apps\\alpha.exe", 2);
    engine.tasks.Start(102, L"C:\\Windows\\system32\\core.exe", 1);
    OpenPage();
    ASSERT_TRUE(WaitFor([&] { return LookedUp(2); }));
    Tab().SelectRow(RowOf(L"core.exe"));
    platform::ui::SendMessage(&Tab(), platform::ui::WM_COMMAND, CProcessesPage::IDC_IGNORE);
    EXPECT_EQ(boxes.Calls().back().text, L"This is a system process and cannot be ignored.");
    EXPECT_TRUE(engine.scansWithIgnore.ignore.paths.empty());

    Tab().SelectRow(RowOf(L"alpha.exe"));
    boxes.Answer(platform::ui::IDNO);
    platform::ui::SendMessage(&Tab(), platform::ui::WM_COMMAND, CProcessesPage::ID_IGNORE);
    EXPECT_TRUE(engine.scansWithIgnore.ignore.paths.empty());
    boxes.Answer(platform::ui::IDYES);
    platform::ui::SendMessage(&Tab(), platform::ui::WM_COMMAND, CProcessesPage::ID_IGNORE);
    ASSERT_TRUE(WaitFor([&] { return !engine.scansWithIgnore.ignore.paths.empty(); }));
    EXPECT_EQ(engine.scansWithIgnore.ignore.paths.count(L"C:\\Apps\\alpha.exe"), 1u);
    const int a = RowOf(L"alpha.exe");
    EXPECT_EQ(Tab().Model().data(Tab().Model().index(a, 1), Qt::ForegroundRole).value<QColor>(),
              QColor(100, 100, 100));
    platform::ui::SendMessage(&Tab(), platform::ui::WM_COMMAND, CProcessesPage::IDC_IGNORE);
    EXPECT_EQ(
        boxes.Calls().back().text,
        L"This process is already ignored. To un-ignore this process, please go to the Ignore Settings.");
    // Open Folder goes through the shell service with the folder.
    platform::ui::SendMessage(&Tab(), platform::ui::WM_COMMAND, CProcessesPage::ID_OPEN_FOLDER);
    EXPECT_EQ(shell.Opened(), std::vector<std::wstring>{L"C:\\Apps"});
    // Properties: a small window of the file's record.
    platform::ui::SendMessage(&Tab(), platform::ui::WM_COMMAND, CProcessesPage::ID_PROPERTIES);
    auto* properties = Tab().findChild<QDialog*>("ProcessProperties");
    ASSERT_NE(properties, nullptr);
    QStringList texts;
    for (QLabel* label : properties->findChildren<QLabel*>())
        texts << label->text();
    EXPECT_TRUE(texts.contains("C:\\Apps\\alpha.exe")) << texts.join('|').toStdString();
    EXPECT_TRUE(texts.contains("Maker of alpha.exe"));
    EXPECT_TRUE(texts.contains("User Installed Item"));
    properties->close();
}

TEST_F(ProcessPageTest, SwitchingTabsStopsAndResumesTheRefresh)
{
    engine.tasks.Start(100, L"C:\\Apps\\alpha.exe", 2);
    OpenPage();
    ASSERT_TRUE(WaitFor([&] { return Tab().List()->isVisible(); }));
    EXPECT_TRUE(Tab().RefreshRunning());
    const int first = engine.tasks.rounds;
    ASSERT_TRUE(NextRound());
    EXPECT_EQ(engine.tasks.rounds, first + 1);

    // The Performance tab: the process list hides and its thread ends
    // without another period passing.
    page->Tabs().SetCurSel(1);
    page->ShowSelectedTab();
    EXPECT_TRUE(page->PerformanceTab().isVisible());
    EXPECT_FALSE(Tab().isVisible());
    ASSERT_TRUE(WaitFor([&] { return !Tab().RefreshRunning(); }));
    const int stopped = engine.tasks.rounds;
    clock.periods = 3;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(engine.tasks.rounds, stopped);
    clock.periods = 0;

    // Back to Processes: the list as it was, refreshed at once.
    page->Tabs().SetCurSel(0);
    page->ShowSelectedTab();
    EXPECT_TRUE(Tab().List()->isVisible());
    EXPECT_TRUE(Tab().RefreshRunning());
    ASSERT_TRUE(WaitFor([&] { return engine.tasks.rounds == stopped + 1; }));
    ASSERT_TRUE(NextRound());
    EXPECT_EQ(engine.tasks.rounds, stopped + 2);

    // Hiding the whole page stops it too; showing it again shows the tab
    // that was selected.
    page->Tabs().SetCurSel(1);
    page->ShowSelectedTab();
    page->hide();
    page->show();
    Pump();
    EXPECT_TRUE(page->PerformanceTab().isVisible());
    EXPECT_FALSE(Tab().RefreshRunning() && Tab().isVisible());
    Save(*page, "performance-tab-in-page.png");
}
