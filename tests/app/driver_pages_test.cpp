// driver_pages_test.cpp - the Driver Manager page, its list and download
// dialog, and the driver update settings, in the main window with an engine
// of the test's own: its scan reports from a thread of its own, its driver
// module downloads on a thread of its own and its ignore list is a set of
// names.
#include "MainWindowFixture.h"
#include "app/AppSettings.h"
#include "app/pages/DriverDownloadDlg.h"
#include "app/pages/DriverPage.h"
#include "app/pages/DriverSettingsDlg.h"
#include "drivers/DownloadHelper.h"
#include "drivers/DrvItem.h"
#include "maintenance/ScanResultObjects.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/regkey.h"
#include "tests/support/RegistryReset.h"
#include "tests/support/TestDeadline.h"
#include "ui/GlassButton.h"
#include "ui/RLIGroup.h"
#include "ui/RLIRoot.h"
#include "ui/ThemeLabel.h"

#include <QProgressBar>
#include <QTest>
#include <QThread>

#include <set>
#include <thread>

namespace {

using namespace testing_main;
using namespace app;
namespace pui = platform::ui;

// A driver result over an item of its own.
class DriverResult : public CScanResult, public IScanResultDriver {
public:
    // Keeps the name and the optional local package path on its own driver item, so GetName and
    // GetItem()->name always agree. The package path is what OpenDriverFolder and the download-end
    // cases read back.
    DriverResult(std::wstring name, std::wstring type, DWORD status, std::wstring package = {})
        : type_(std::move(type)), status_(status)
    {
        item_.name = std::move(name);
        item_.localPackagePath = std::move(package);
    }
    // A fixed 3, the same value the page's own scans are expected to pass to StartScan
    // (startedKinds {3}).
    DWORD GetType() override { return 3; }
    DWORD Clean(ICleanProgressReciever*) override { return 0; }
    std::wstring GetName() override { return item_.name; }
    // Points into this result, so the item lives only as long as the result. Report releases each
    // result once it has been delivered.
    CDrvItem* GetItem() override { return &item_; }
    std::wstring GetCategoryText() override { return type_; }
    DWORD GetStatus() override { return status_; }
    DWORD Ignore() override { return 0; }

private:
    drivers::CDrvDriver item_;
    std::wstring type_;
    DWORD status_;
};

// An ignore list of driver names.
class NameIgnoreList : public IMaintIgnoreManager {
public:
    // Any result that is not a driver result maps to the empty name, so all such results share one
    // key in the set.
    static std::wstring NameOf(IScanResult* r)
    {
        auto* d = dynamic_cast<IScanResultDriver*>(r);
        return d != nullptr ? d->GetName() : std::wstring();
    }
    // Matching is by name alone: two results with the same name are ignored together.
    DWORD IsIgnored(IScanResult* r) override { return names.count(NameOf(r)) ? 1 : 0; }
    // Always reports success. A name added twice leaves the set unchanged.
    DWORD AddResult(IScanResult* r) override
    {
        names.insert(NameOf(r));
        return 1;
    }
    // Process entries are not kept. Adding and looking up both answer 0, and the entry list stays
    // empty.
    DWORD AddEntry(IProcess*) override { return 0; }
    DWORD Contains(IProcess*) override { return 0; }
    void GetEntries(std::vector<IIgnoreEntry*>&) override {}
    DWORD RemoveEntry(IIgnoreEntry*) override { return 0; }
    std::set<std::wstring> names;
};

// The driver module: stored scans by name, downloads that end on a thread
// of their own with the code the test chose (or wait for a cancel).
class FakeDrivers : public IDriverManager {
public:
    // Joins the download threads first. A std::thread still joinable at destruction calls
    // std::terminate, and these threads call into a listener held by pointer.
    ~FakeDrivers() { Join(); }
    // With no stored scan it answers nullptr, which the page treats as a request for a new scan.
    // Otherwise it allocates a fresh list of new results, each with category Display adapters and
    // status 8, and gives both to the caller.
    std::vector<IScanResult*>* GetLastScanResults() override
    {
        if (!stored)
            return nullptr;
        auto* list = new std::vector<IScanResult*>;
        for (const std::wstring& name : storedNames)
            list->push_back(new DriverResult(name, L"Display adapters", 8));
        return list;
    }
    // Every call is counted. Any startAnswer other than 1 is returned without keeping the
    // listener, so no end is ever reported for it (the cases use 4 and 5). With endCode 0 the
    // listener is kept until CancelDownload ends it.
    DWORD StartDownload(IScanResult*, IDriverDownloader* l) override
    {
        ++starts;
        if (startAnswer != 1)
            return startAnswer;
        listener = l;
        if (endCode != 0)
            End(endCode);
        return 1;
    }
    // Only reports an end while a listener is held. Because End clears the listener, a second
    // cancel is counted but reports nothing.
    DWORD CancelDownload() override
    {
        ++cancels;
        if (listener != nullptr)
            End(drivers::kStopRun);
        return 1;
    }
    void SetDownloadFolder(const std::wstring& f) override { folder = f; }
    // A fixed snapshot. The download dialog case expects exactly "Status:  0.42 MB of 1.00 MB" and
    // a bar at 42. The item points at statusItem, whose name that case sets.
    DWORD GetDownloadStatus(CDLStatus* s) override
    {
        s->item = &statusItem;
        s->percent = 42;
        s->downloadedSize = L"0.42 MB";
        s->totalSize = L"1.00 MB";
        s->targetPath = L"C:\\Drivers\\Card\\card.zip";
        return 1;
    }
    // Looks up by name only and does not use the folder argument.
    DWORD IsDownloaded(IScanResult* r, const std::wstring&) override
    {
        return downloadedNames.count(NameIgnoreList::NameOf(r)) ? 1 : 0;
    }
    // Reports the end from the download thread, as the back end does.
    void End(int code)
    {
        // The listener is taken and cleared before the thread starts. A CancelDownload arriving
        // meanwhile therefore finds none and cannot report a second end.
        IDriverDownloader* l = std::exchange(listener, nullptr);
        // On its own thread it reports the status with the raw code, then the finish with 1 for
        // code 1 and 2 for any other code. For example, kStopRun reports status kStopRun and
        // finish 2.
        threads.emplace_back([l, code] {
            l->OnDownloadStatus(nullptr, code);
            l->OnDownloadFinished(code == 1 ? 1 : 2);
        });
    }
    // Waits for every download thread, then empties the list so a later Join does not join them
    // again. Settle, TearDown and the destructor all call it.
    void Join()
    {
        for (std::thread& t : threads)
            t.join();
        threads.clear();
    }

    bool stored = false;
    std::vector<std::wstring> storedNames;
    std::set<std::wstring> downloadedNames;
    DWORD startAnswer = 1;
    int endCode = 1; // 0: the download runs until cancelled
    int starts = 0, cancels = 0;
    std::wstring folder;
    // Not owned. It is set only while a download started with answer 1 is waiting for its end.
    IDriverDownloader* listener = nullptr;
    drivers::CDrvDriver statusItem;
    std::vector<std::thread> threads;
};

// The base scan manager plus an ignore list of names and an optional progress snapshot set by the
// tests.
class DriverScans : public fake::ScanManager {
public:
    IMaintIgnoreManager* GetIgnoreManager() override { return &ignore; }
    // Adds a reference before handing out the raw pointer, so the caller owns one reference and
    // the stored Ref keeps its own. It answers nullptr until a snapshot is set.
    IScanProgress* GetProgress() override
    {
        if (progress)
            progress->AddRef();
        return progress.get();
    }
    NameIgnoreList ignore;
    Ref<IScanProgress> progress;
};

// Drives the frame's engine interface. Scans report through scans' threads, downloads through
// drivers, and there is no clean manager.
class DriverEngine : public fake::EngineBase {
public:
    // Joins the scan threads, which capture this and scans and would otherwise outlive them.
    ~DriverEngine() override { scans.Join(); }
    IMaintScanManager* GetScanManager() override { return &scans; }
    IMaintCleanManager* GetCleanManager() override { return nullptr; }
    IDriverManager* GetDriverManager() override { return &drivers; }
    void AddCleanEventReciever(ICleanEventReciever*) override {}
    // Copies the zero-terminated kind list: for example {3, 0} gives startedKinds {3}. It then
    // marks the scan running and reports OnScanStarted from a thread.
    void StartScan(const DWORD* kinds) override
    {
        startedKinds.clear();
        for (const DWORD* k = kinds; *k != 0; ++k)
            startedKinds.push_back(*k);
        scans.running = true;
        scans.Report([](IScanEventReciever* r) { r->OnScanStarted(); });
    }
    // Reports results to every result receiver from an engine thread.
    void Report(std::vector<IScanResult*> results)
    {
        // The mutex guards scans.threads, which Report and the base's own reports both append to.
        std::lock_guard lock(scans.threadsMutex);
        // The results are captured by value and each goes to every receiver registered when the
        // thread runs. Each is then released once, which drops the reference from new, so a
        // receiver that keeps a result must hold its own reference.
        scans.threads.emplace_back([this, results] {
            for (IScanResult* r : results) {
                for (IScanResultReciever* receiver : scans.results)
                    receiver->OnScanResult(r);
                r->Release();
            }
        });
    }
    // The exchange makes the end report at most once per scan. A Finish after a cancel, or with no
    // scan running, does nothing.
    void Finish(DWORD code)
    {
        if (scans.running.exchange(false))
            scans.Report([code](IScanEventReciever* r) { r->OnScanFinished(code); });
    }
    DriverScans scans;
    FakeDrivers drivers;
    std::vector<DWORD> startedKinds;
};

class DriverPagesTest : public MainWindowTest {
protected:
    // Not owned. The engine factory sets it while the frame takes ownership, and it stays valid
    // for as long as the frame holds the engine.
    DriverEngine* eng = nullptr;

    void SetUp() override
    {
        MainWindowTest::SetUp();
        // Drive C of the machine, where the download folder lives.
        fs::create_directories(temp / "prefix" / "drive_c");
        fs::create_directories(temp / "prefix" / "dosdevices");
        // The relative link makes c: resolve to drive_c inside the temp prefix. C:\Drivers and the
        // other C: paths in these cases therefore land under temp.
        fs::create_symlink("../drive_c", temp / "prefix" / "dosdevices" / "c:");
        // Runs before any setting is written, so values left by an earlier case cannot carry over.
        testsupport::ResetRegistry();
        // The scripted engine plays a driver service that answers.
        ReadSettingsWith("DRIVER_SERVICE_URL", "https://drivers.example/");
        // C:\Drivers is the download folder most cases expect, for example in the
        // SetDownloadFolder check and the "saved in C:\Drivers" messages.
        ui::Profile().WriteString(L"", L"DriverDownload", L"C:\\Drivers");
        ui::Profile().WriteInt(L"", L"ConfirmExit", 0);
        ui::Profile().WriteInt(L"", L"MinimizeOnExit", 0);
        // The factory records the raw pointer before ownership moves into the frame, so eng is set
        // once Create builds the engine.
        frame = std::make_unique<CMainFrame>([this](const EngineConfig&) -> std::unique_ptr<IMaintEngine> {
            auto made = std::make_unique<DriverEngine>();
            eng = made.get();
            return made;
        });
        ASSERT_TRUE(frame->Create());
        frame->show();
        Pump();
    }

    // Download threads call back into the page's listener, so they are joined before the base
    // teardown destroys the frame.
    void TearDown() override
    {
        if (eng != nullptr)
            eng->drivers.Join();
        MainWindowTest::TearDown();
    }

    CDriverPage& Page() { return frame->DriverPage(); }
    CDriverList& List() { return Page().List(); }

    // Lets the engine's threads report and the page take it, one-shot
    // timers of a millisecond included.
    void Settle()
    {
        // Four rounds of join, pump and a 3 ms sleep. A report that posts a 1 ms one-shot timer,
        // and any report that timer sets off, is then taken by the page before Settle returns.
        for (int i = 0; i < 4; ++i) {
            eng->scans.Join();
            eng->drivers.Join();
            Pump();
            QThread::msleep(3);
        }
        Pump();
    }

    // Status 8 is the status of every row the list cases expect to show. The new result's only
    // reference goes to whoever releases it, which is Report's thread for the lists passed to it.
    static IScanResult* Outdated(const wchar_t* name, const wchar_t* type = L"Display adapters")
    {
        return new DriverResult(name, type, 8);
    }

    // Flattens group, then roots, then items into "caption|first column", for example "Card
    // A|Download".
    std::vector<std::wstring> Captions(ui::CRLIGroup* group)
    {
        std::vector<std::wstring> out;
        for (ui::CRLIRoot* root : group->roots)
            for (ui::CRLItem* item : root->items)
                out.push_back(item->caption + L"|" + item->columns[0]);
        return out;
    }

    // Whether a message box showed the string (after the first `from` ones).
    bool Asked(UINT stringId, std::size_t from = 0)
    {
        // Compares the whole box text with the loaded string. Boxes before index from are skipped,
        // so an earlier box with the same string does not count.
        const auto calls = boxes.Calls();
        for (std::size_t i = from; i < calls.size(); ++i)
            if (calls[i].text == LoadAppString(stringId))
                return true;
        return false;
    }

    // A scan of the page's own with one outdated driver found, not yet ended.
    void ScanWithOneRow()
    {
        // ShowDriverPage(0) starts the page's own scan. The scan is left running, and callers end
        // it with Finish or a cancel.
        frame->ShowDriverPage(0);
        eng->Report({Outdated(L"Card A")});
        Settle();
        ASSERT_EQ(List().OutdatedCount(), 1);
    }

    // Clicks a row's action column (1 Download/Open, 2 Ignore).
    int ClickAction(const std::wstring& caption, int column)
    {
        // Finds the row by caption, computes its y from the group and root heights, and clicks
        // near the right edge. It returns the list's click answer, or -1 when no row has that
        // caption.
        CDriverList& list = List();
        // Recalculates first so the group and root heights used below match what ClickAt sees.
        list.RecalcLayout();
        CDriverListItem* row = nullptr;
        for (ui::CRLItem* item : list.Items())
            if (item->caption == caption)
                row = dynamic_cast<CDriverListItem*>(item);
        EXPECT_NE(row, nullptr);
        if (row == nullptr)
            return -1;
        // Rows: group header, root, then the items of that root.
        int y = list.ScrollOffsetRect().top;
        // Groups of height 0 are skipped. Each earlier group adds its height plus a one-pixel gap.
        // In the row's group the header comes first, then each earlier non-empty root plus a gap,
        // then the root's own row and the items before this one.
        for (ui::CRLIGroup* group : list.Groups()) {
            if (group->GetHeight() == 0)
                continue;
            if (group != row->Root()->Group()) {
                y += group->GetHeight() + 1;
                continue;
            }
            y += ui::kGroupHeaderHeight;
            for (ui::CRLIRoot* root : group->roots) {
                if (root->GetCount() == 0)
                    continue;
                if (root == row->Root())
                    break;
                y += root->GetHeight() + 1;
            }
            // For item index 1 of the first root in its group, this adds header + 2 rows. The
            // click lands at half a row below that y.
            y += ui::kRowHeight * (1 + row->Root()->IndexOf(row));
            break;
        }
        const int right = list.ScrollOffsetRect().right;
        // The Ignore zone is 20 px from the right edge and Download/Open is 70 px from it.
        const int x = column == 2 ? right - 20 : right - 70;
        return list.ClickAt(QPoint(x, y + ui::kRowHeight / 2));
    }
};

// Only status-8 rows that are neither ignored nor downloaded go to the outdated group. Card
// Fetched goes to the downloaded group with Open, while Fine Mouse (4), Unknown (6) and Ignored
// Card are dropped, leaving 3 kept results.
TEST_F(DriverPagesTest, HomeOpensANewScanThatListsOnlyOutdatedDriversNotIgnored)
{
    eng->scans.ignore.names.insert(L"Ignored Card");
    frame->HomePageManager();
    Page().Open();
    Settle();
    EXPECT_EQ(eng->startedKinds, std::vector<DWORD>{3});
    EXPECT_TRUE(Page().IsFollowing());
    EXPECT_TRUE(frame->IsBusy());
    EXPECT_FALSE(Page().BackEnabled());
    EXPECT_TRUE(Page().ProgressBar().isVisible());
    EXPECT_TRUE(Page().CancelButton().isVisible());
    EXPECT_FALSE(List().isVisible());
    EXPECT_EQ(Page().ProgressBar().maximum(), 0); // marquee

    // The stage text comes from the engine's progress snapshot.
    eng->scans.progress = Ref<IScanProgress>::Adopt(new CScanProgressDrivers(L"Card A", 1, 0));
    // The timer is fired by hand so the label reads the snapshot just set. A name is shown after
    // the hardware stage text, and with an empty name and 3 the label shows the connecting text
    // instead.
    Page().Timers().Fire(CDriverPage::kProgressTimer);
    EXPECT_EQ(Page().StatusLabel().Text(), L"Scanning Hardware:  Card A");
    eng->scans.progress = Ref<IScanProgress>::Adopt(new CScanProgressDrivers(L"", 3, 0));
    Page().Timers().Fire(CDriverPage::kProgressTimer);
    EXPECT_EQ(Page().StatusLabel().Text(), L"Connecting to Server...");
    Save(*frame, "driver_manager_scanning.png");

    // Marked as downloaded before the report, so the page sees it as already fetched when the row
    // arrives.
    eng->drivers.downloadedNames.insert(L"Card Fetched");
    eng->Report({Outdated(L"Card A"), new DriverResult(L"Fine Mouse", L"Mice", 4),
                 new DriverResult(L"Unknown", L"Other", 6), Outdated(L"Ignored Card"),
                 Outdated(L"Card Fetched"), Outdated(L"Stick", L"Universal Serial Bus controllers")});
    eng->Finish(0);
    Settle();
    EXPECT_FALSE(Page().IsFollowing());
    EXPECT_FALSE(frame->IsBusy());
    EXPECT_TRUE(Page().BackEnabled());
    EXPECT_FALSE(Page().ProgressBar().isVisible());
    EXPECT_TRUE(List().isVisible());
    EXPECT_EQ(Captions(List().OutdatedGroup()),
              (std::vector<std::wstring>{L"Card A|Download", L"Stick|Download"}));
    EXPECT_EQ(Captions(List().DownloadedGroup()), std::vector<std::wstring>{L"Card Fetched|Open"});
    EXPECT_EQ(Page().KeptResults(), 3u);
    EXPECT_FALSE(Asked(423));
    Save(*frame, "driver_manager_list.png");
}

TEST_F(DriverPagesTest, StoredResultsShowWithoutAScanAndWithoutIgnoredDrivers)
{
    // Without a stored scan the request becomes a new scan.
    frame->ShowDriverPage(1);
    Settle();
    // ShowDriverPage(1) asks for the stored results. With none stored, it starts a new scan of
    // kind 3 and LastResults stays 0.
    EXPECT_EQ(eng->startedKinds, std::vector<DWORD>{3});
    EXPECT_TRUE(Page().IsFollowing());
    EXPECT_EQ(Page().LastResults(), 0);
    eng->Finish(0);
    Settle();

    eng->startedKinds.clear();
    eng->drivers.stored = true;
    eng->drivers.storedNames = {L"Old Card", L"Skipped Card"};
    eng->scans.ignore.names.insert(L"Skipped Card");
    frame->ShowDriverPage(1);
    Settle();
    // With stored results no scan starts, and the ignore list still filters them.
    EXPECT_TRUE(eng->startedKinds.empty());
    EXPECT_FALSE(Page().IsFollowing());
    EXPECT_FALSE(frame->IsBusy());
    EXPECT_EQ(Captions(List().OutdatedGroup()), std::vector<std::wstring>{L"Old Card|Download"});
}

TEST_F(DriverPagesTest, TheMainScanAddsNoRows)
{
    // Results from the main window's scan reach no row and are not kept by the driver page.
    ASSERT_TRUE(frame->StartScan());
    eng->Report({Outdated(L"Card A")});
    eng->Finish(0);
    Settle();
    EXPECT_EQ(List().GetItemCount(), 0);
    EXPECT_EQ(Page().KeptResults(), 0u);
}

TEST_F(DriverPagesTest, CancelKeepsTheRowsFoundAndAServiceErrorIsShown)
{
    ScanWithOneRow();
    // The cancel button's command reaches the engine as one stop request. The rows found so far
    // stay, and no box 423 is shown.
    platform::ui::SendMessage(&Page(), platform::ui::WM_COMMAND, CDriverPage::kCancelButton, 0);
    EXPECT_EQ(eng->scans.stopRequests.load(), 1);
    Settle();
    EXPECT_FALSE(Page().IsFollowing());
    EXPECT_FALSE(frame->IsBusy());
    EXPECT_EQ(List().OutdatedCount(), 1);
    EXPECT_FALSE(Asked(423));

    ScanWithOneRow();
    // A scan ending with code 1 shows box 423 and still keeps the row found.
    eng->Finish(1);
    Settle();
    EXPECT_TRUE(Asked(423));
    EXPECT_EQ(List().OutdatedCount(), 1);
    EXPECT_FALSE(Page().IsFollowing());
}

TEST_F(DriverPagesTest, AScanWithoutADriverServiceSaysSoAtItsEnd)
{
    // Settings are reread from the program folder, so no driver service is set. The scan's normal
    // end then closes with kNoDriverServiceNote as the last box.
    ReadSettings(fs::path(TAVLO_PROGRAM_DIR)); // the shipped settings name no service
    ScanWithOneRow();
    eng->Finish(0);
    Settle();
    ASSERT_FALSE(boxes.Calls().empty());
    EXPECT_EQ(boxes.Calls().back().text, app::kNoDriverServiceNote);
    EXPECT_FALSE(Asked(423)) << "not a failure to reach a service";
}

TEST_F(DriverPagesTest, AnEmptyListSaysWhyAndHowToScanAgain)
{
    auto says = [this](const std::wstring& why) {
        const std::wstring text = List().EmptyText();
        EXPECT_TRUE(List().isVisible());
        EXPECT_EQ(List().GetItemCount(), 0);
        EXPECT_NE(text.find(why), std::wstring::npos) << text;
        EXPECT_NE(text.find(L"open Driver Manager"), std::wstring::npos) << text;
    };
    const struct {
        const char* name;
        std::function<void()> end; // how the page's own scan ends
        const wchar_t* why;
    } cases[] = {
        {"nothing outdated", [this] { eng->Finish(0); }, L"found no outdated drivers"},
        {"service error", [this] { eng->Finish(1); }, L"could not be reached"},
        {"cancelled",
         [this] {
             platform::ui::SendMessage(&Page(), platform::ui::WM_COMMAND, CDriverPage::kCancelButton, 0);
         },
         L"cancelled"},
    };
    // Each case opens a fresh page scan and ends it its own way. The empty list must name the
    // reason and the way to scan again.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        frame->ShowDriverPage(0);
        Settle();
        c.end();
        Settle();
        ASSERT_FALSE(Page().IsFollowing());
        says(c.why);
    }

    // Rows the user ignored down to none: not "none found".
    ScanWithOneRow();
    eng->Finish(0);
    Settle();
    boxes.Answer(pui::IDYES);
    // The only row is ignored with a yes answer, so the empty text explains that nothing is left
    // rather than that nothing was found.
    ClickAction(L"Card A", 2);
    Pump();
    ASSERT_EQ(List().OutdatedCount(), 0);
    EXPECT_NE(List().EmptyText().find(L"left in the list"), std::wstring::npos) << List().EmptyText();

    // The main scan holds the engine: the page cannot scan and says so.
    ASSERT_TRUE(frame->StartScan());
    frame->ShowDriverPage(0);
    Settle();
    EXPECT_FALSE(Page().IsFollowing());
    says(L"Another scan is running");
    eng->Finish(0);
    Settle();
}

TEST_F(DriverPagesTest, IgnoreRemovesTheRowOnlyAfterTheClickAndOnlyOnYes)
{
    ScanWithOneRow();
    eng->Finish(0);
    Settle();
    boxes.Answer(pui::IDNO);
    // With IDNO scripted, no box appears during the click itself. Box 134 comes on the next Pump
    // and the row stays.
    EXPECT_EQ(ClickAction(L"Card A", 2), ui::kRowHandled);
    EXPECT_TRUE(boxes.Calls().empty()); // nothing asked inside the click
    Pump();
    EXPECT_TRUE(Asked(134));
    EXPECT_EQ(List().OutdatedCount(), 1);

    // The removal waits for the posted question as well: the row is still counted right after the
    // click and is gone after Pump.
    EXPECT_EQ(ClickAction(L"Card A", 2), ui::kRowHandled);
    EXPECT_EQ(List().OutdatedCount(), 1); // still there until the click is over
    Pump();
    EXPECT_EQ(List().OutdatedCount(), 0);
    EXPECT_EQ(eng->scans.ignore.names.count(L"Card A"), 1u);
}

// Without a mouse: the row's Download and Ignore are its two zones, Right
// and Left move between them and Space presses as a click does.
TEST_F(DriverPagesTest, TheKeyboardReachesARowsDownloadAndIgnore)
{
    ScanWithOneRow();
    eng->Finish(0);
    Settle();
    // kStopRun makes StartDownload report the end at once, so the dialog ends cancelled without a
    // cancel click.
    eng->drivers.endCode = drivers::kStopRun; // the download ends at once
    int ended = -1;
    List().onDownloadEnded = [&ended](int state) { ended = state; };
    List().setFocus(Qt::TabFocusReason);
    for (Qt::Key key : {Qt::Key_End, Qt::Key_Left, Qt::Key_Space})
        QTest::keyClick(&List(), key);
    // The loop stops when the end is reported or the shared deadline passes, whichever comes
    // first.
    while (ended < 0 && std::chrono::steady_clock::now() < testsupport::TestDeadline())
        Settle();
    EXPECT_EQ(eng->drivers.starts, 1) << "Space on Download starts it";
    EXPECT_EQ(ended, CDriverDownloadDlg::kCancelled);

    // End, then Right, reaches the Ignore zone, and Space with IDYES removes the row as a click
    // would.
    boxes.Answer(pui::IDYES);
    List().setFocus(Qt::TabFocusReason);
    for (Qt::Key key : {Qt::Key_End, Qt::Key_Right, Qt::Key_Space})
        QTest::keyClick(&List(), key);
    Pump();
    EXPECT_TRUE(Asked(134));
    EXPECT_EQ(List().OutdatedCount(), 0);
    EXPECT_EQ(eng->scans.ignore.names.count(L"Card A"), 1u);
}

TEST_F(DriverPagesTest, DownloadEndStatesLeadWhereTheyShould)
{
    fs::create_directories(temp / "prefix/drive_c/Drivers/card");
    using Dlg = CDriverDownloadDlg;
    // Each case rescans one row with a package path, sets the start answer and end code, clicks
    // Download, and then checks the end state, the boxes after question 132, and any folder
    // opened.
    struct Case {
        const char* what;
        DWORD startAnswer;
        int endCode;
        int ended;           // the dialog's end state
        const wchar_t* told; // what the box after it says (a part), or null for none
    };
    const std::wstring server = LoadAppString(136);
    const Case cases[] = {
        {"downloaded", 1, 1, Dlg::kDownloaded, nullptr},
        {"cancelled by the back end", 1, drivers::kStopRun, Dlg::kCancelled, nullptr},
        {"an item stopped", 1, drivers::kStopItem, Dlg::kCancelled, nullptr},
        {"failed", 1, 3, Dlg::kFailed, server.c_str()},
        {"an unknown end code", 1, 7, Dlg::kFailed, server.c_str()},
        {"no package at the service", 1, drivers::kNoPackage, Dlg::kNoPackage, app::kNoDriverPackageMessage},
        // The folder, not the service: nothing was asked of it.
        {"the download folder unusable at the start", 5, 0, Dlg::kNoFolder,
         L"its package cannot be saved in C:\\Drivers ("},
        {"too little room at the start", 4, 0, Dlg::kNoSpace,
         L"there is not enough free space in C:\\Drivers for its package"},
        {"no folder for the package", 1, drivers::kNoFolder, Dlg::kNoFolder,
         L"its package cannot be saved in C:\\Drivers (no folder can be made in it)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        frame->ShowDriverPage(0);
        eng->Report({new DriverResult(L"Card A", L"Display adapters", 8, L"C:\\Drivers\\card\\card.zip")});
        eng->Finish(0);
        Settle();
        // Start answers 4 and 5 return before a listener is kept, so the end state comes from the
        // start answer alone and endCode is not used.
        eng->drivers.startAnswer = c.startAnswer;
        eng->drivers.endCode = c.endCode;
        // Counts taken before the click, so the checks below look only at boxes and openings from
        // this case.
        const std::size_t asked = boxes.Calls().size();
        const std::size_t opened = shell.Opened().size();
        int ended = -1;
        List().onDownloadEnded = [&ended](int state) { ended = state; };
        const bool downloaded = c.ended == Dlg::kDownloaded;
        if (downloaded)
            AnswerXMessageBox(ui::IDCUSTOM1); // "Open Folder"
        ClickAction(L"Card A", 1);
        Pump();
        while (ended < 0 && std::chrono::steady_clock::now() < testsupport::TestDeadline())
            Settle();
        // The download folder is always handed to the driver module as C:\Drivers before the
        // download starts.
        EXPECT_EQ(ended, c.ended);
        EXPECT_EQ(eng->drivers.folder, L"C:\\Drivers");
        EXPECT_TRUE(Asked(132, asked));
        const auto calls = boxes.Calls();
        const bool told = calls.size() > asked + 1; // the question 132, then what happened
        EXPECT_EQ(told, c.told != nullptr);
        if (c.told != nullptr && told) {
            EXPECT_NE(calls.back().text.find(c.told), std::wstring::npos)
                << QString::fromStdWString(calls.back().text).toStdString();
        }
        if (c.ended == Dlg::kNoPackage)
            SaveMessage(app::kNoDriverPackageMessage, "driver-no-package.png");
        if (c.ended == Dlg::kNoFolder && told)
            SaveMessage(calls.back().text, "driver-no-folder.png");
        if (downloaded) {
            EXPECT_TRUE(Captions(List().OutdatedGroup()).empty());
            EXPECT_EQ(Captions(List().DownloadedGroup()), std::vector<std::wstring>{L"Card A|Open"});
            ASSERT_EQ(shell.Opened().size(), opened + 1);
            EXPECT_EQ(shell.Opened().back(), L"C:\\Drivers\\card");
        } else {
            EXPECT_EQ(Captions(List().OutdatedGroup()), std::vector<std::wstring>{L"Card A|Download"});
            EXPECT_EQ(shell.Opened().size(), opened);
        }
        // The callback captures this loop's local ended, so it is cleared before the next case.
        // Pending scripted answers are dropped for the same reason.
        List().onDownloadEnded = nullptr;
        DropPendingAnswers();
    }
}

TEST_F(DriverPagesTest, AnUnusableFolderStopsTheDownloadBeforeAnyDialog)
{
    ScanWithOneRow();
    eng->Finish(0);
    Settle();
    // No drive Q: the folder can be neither made nor found. An empty stored
    // value is kept as it is and is just as unusable.
    for (const wchar_t* folder : {L"Q:\\Nowhere\\Drivers", L""}) {
        ui::Profile().WriteString(L"", L"DriverDownload", folder);
        const std::size_t asked = boxes.Calls().size();
        ClickAction(L"Card A", 1);
        Pump();
        EXPECT_TRUE(Asked(133, asked));
        EXPECT_EQ(boxes.Calls().back().type & pui::MB_ICONMASK, pui::MB_ICONHAND);
    }
    EXPECT_EQ(eng->drivers.starts, 0);
    EXPECT_EQ(List().OutdatedCount(), 1);
}

TEST_F(DriverPagesTest, DownloadFolderDefaultAppliesOnlyWhenTheValueIsAbsent)
{
    // The fixture stored C:\Drivers. An empty stored value is returned as it is rather than
    // replaced by the default.
    EXPECT_EQ(GetDriverDownloadFolder(false), L"C:\\Drivers");
    ui::Profile().WriteString(L"", L"DriverDownload", L"");
    EXPECT_EQ(GetDriverDownloadFolder(false), L"");

    platform::reg::Key key;
    ASSERT_EQ(key.Open(platform::reg::HKEY_CURRENT_USER,
                       L"Software\\" + GetCompanyName() + L"\\" + LoadStringResource(57344), KEY_ALL_ACCESS),
              ERROR_SUCCESS);
    // With the value deleted the default applies. It comes from USERPROFILE, written under
    // HKCU\Environment here.
    platform::reg::DeleteValue(key.get(), L"DriverDownload");
    // The user's profile folder C:\\users\\tester, without a downloads folder:
    // the documents folder's, whether it exists or not.
    ASSERT_EQ(key.Create(platform::reg::HKEY_CURRENT_USER, L"Environment", KEY_ALL_ACCESS), ERROR_SUCCESS);
    platform::reg::SetString(key.get(), L"USERPROFILE", L"C:\\users\\tester");
    key.Close();
    fs::create_directories(temp / "prefix/drive_c/users/tester/Documents");
    std::wstring profileFolder, documents;
    ASSERT_EQ(platform::env::FolderPath(platform::env::CSIDL_PROFILE, 0, profileFolder), S_OK);
    ASSERT_EQ(platform::env::FolderPath(platform::env::CSIDL_PERSONAL, 0, documents), S_OK);
    EXPECT_EQ(profileFolder, L"C:\\users\\tester");
    // With only Documents present under the profile, the default is the documents folder plus
    // \downloads.
    EXPECT_EQ(GetDriverDownloadFolder(false), documents + L"\\downloads");
    // With one: the profile folder's.
    fs::create_directories(temp / "prefix/drive_c/users/tester/downloads");
    EXPECT_EQ(GetDriverDownloadFolder(false), L"C:\\users\\tester\\downloads");
}

TEST_F(DriverPagesTest, SettingsPageShowsPicksAndKeepsTheFolder)
{
    pui::ScriptedFolderPicker picker;
    // The scripted picker stands in for the folder dialog until the old service is restored at the
    // end.
    pui::FolderPickerService* old = pui::SetFolderPickerService(&picker);
    CDriverSettingsDlg& page = frame->DriverSettings();
    page.Open();
    Pump();
    EXPECT_EQ(page.FolderField().text().toStdWString(), L"C:\\Drivers");
    EXPECT_FALSE(page.FolderField().isEnabled());

    // Cancelled: nothing changes.
    picker.Answer(L"");
    // An empty picker answer is a cancel: both the field and the stored value keep C:\Drivers.
    platform::ui::SendMessage(&page, platform::ui::WM_COMMAND, CDriverSettingsDlg::kBrowseButton, 0);
    EXPECT_EQ(page.FolderText(), L"C:\\Drivers");
    EXPECT_EQ(ui::Profile().GetString(L"", L"DriverDownload", L"?"), L"C:\\Drivers");

    picker.Answer(L"C:\\Packages");
    platform::ui::SendMessage(&page, platform::ui::WM_COMMAND, CDriverSettingsDlg::kBrowseButton, 0);
    EXPECT_EQ(page.FolderField().text().toStdWString(), L"C:\\Packages");
    EXPECT_EQ(ui::Profile().GetString(L"", L"DriverDownload", L"?"), L"C:\\Packages");
    // Both browse clicks opened the picker, and the first used string 125 as its title.
    ASSERT_EQ(picker.Titles().size(), 2u);
    EXPECT_EQ(picker.Titles()[0], LoadAppString(125));
    Save(*frame, "driver_update_settings.png");

    // A stored folder that no longer exists is shown as it is.
    ui::Profile().WriteString(L"", L"DriverDownload", L"C:\\Gone\\Away");
    // The folder is shown as stored even when it does not exist.
    frame->ShowHub(kTabSettings);
    page.Open();
    Pump();
    EXPECT_EQ(page.FolderField().text().toStdWString(), L"C:\\Gone\\Away");
    pui::SetFolderPickerService(old);
}

TEST_F(DriverPagesTest, LeavingThePageRatesTheOutdatedRowsLeft)
{
    // Set to 9 beforehand. After the page is left, the rating holds the 2 outdated rows still
    // listed, Card A and Card B.
    frame->HealthRating().SetOutdatedDrivers(9);
    ScanWithOneRow();
    eng->Report({Outdated(L"Card B")});
    eng->Finish(0);
    Settle();
    Page().OnNavBack();
    Pump();
    EXPECT_FALSE(Page().isVisible());
    EXPECT_EQ(frame->HealthRating().outdatedDrivers, 2u);
}

TEST_F(DriverPagesTest, ClosingTheWindowMidDownloadCancelsAndWaitsForTheEnd)
{
    fs::create_directories(temp / "prefix/drive_c/Drivers");
    ScanWithOneRow();
    eng->Finish(0);
    Settle();
    // With endCode 0 the download has no end until CancelDownload reports one.
    eng->drivers.endCode = 0; // runs until cancelled
    bool closedWhileOpen = true;
    int ended = -1;
    List().onDownloadEnded = [&](int state) {
        ended = state;
        // Records whether the frame was already hidden when the end arrived. The case expects it
        // still visible, and hidden only after Pump(5).
        closedWhileOpen = !frame->isVisible();
    };
    // Once the dialog runs, the window is asked to close.
    QTimer::singleShot(50, [this] {
        ASSERT_TRUE(Page().IsDownloading());
        EXPECT_EQ(eng->drivers.cancels, 0);
        platform::ui::SendMessage(frame.get(), platform::ui::WM_CLOSE, 0, 0);
        EXPECT_EQ(eng->drivers.cancels, 1);
        EXPECT_TRUE(frame->isVisible());
    });
    ClickAction(L"Card A", 1);
    while (ended < 0 && std::chrono::steady_clock::now() < testsupport::TestDeadline())
        Settle();
    EXPECT_EQ(ended, CDriverDownloadDlg::kCancelled);
    EXPECT_FALSE(closedWhileOpen);
    Pump(5);
    EXPECT_FALSE(frame->isVisible());
}

TEST_F(DriverPagesTest, DownloadDialogShowsTheStatusAndCloseOnlyAsksForTheCancel)
{
    // The dialog is built directly on the driver module, so the start timer is fired by hand and
    // StartDownload is counted once.
    Ref<IScanResult> result = Ref<IScanResult>::Adopt(Outdated(L"Card A"));
    eng->drivers.endCode = 0;
    eng->drivers.statusItem.name = L"Card A";
    CDriverDownloadDlg dialog(&eng->drivers, result.get(), frame.get());
    EXPECT_EQ(dialog.windowTitle().toStdWString(), GetAppName());
    dialog.Timers().Fire(CDriverDownloadDlg::kStartTimer);
    EXPECT_EQ(eng->drivers.starts, 1);
    dialog.PollStatus();
    auto* line = dialog.findChild<ui::CThemeLabel*>(QString::number(CDriverDownloadDlg::kStatusLine));
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->Text(), L"Status:  0.42 MB of 1.00 MB");
    EXPECT_EQ(dialog.findChild<ui::CThemeLabel*>(QString::number(CDriverDownloadDlg::kDriverLine))->Text(),
              L"Downloading update for:  Card A");
    EXPECT_EQ(dialog.findChild<QProgressBar*>(QString::number(CDriverDownloadDlg::kProgress))->value(), 42);
    dialog.show();
    Pump();
    Save(dialog, "driver_download_dialog.png");
    // Close asks for the cancel; the dialog stays until the end is reported.
    dialog.reject();
    EXPECT_EQ(eng->drivers.cancels, 1);
    EXPECT_TRUE(dialog.isVisible());
    for (int i = 0; i < 50 && dialog.isVisible(); ++i)
        Settle();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), CDriverDownloadDlg::kCancelled);
}

// Only a package folder that is a real folder inside C:\Drivers is opened, with no box. A link or
// ".." leading out, an outside path, a file, a missing folder and a bare name each show one box
// and open nothing.
TEST_F(DriverPagesTest, OnlyARealFolderInsideTheDownloadFolderIsOpened)
{
    const fs::path c = temp / "prefix/drive_c";
    fs::create_directories(c / "Drivers/card");
    fs::create_directories(c / "Elsewhere");
    fs::create_symlink(c / "Elsewhere", c / "Drivers/link");
    std::ofstream(c / "Drivers/plain.txt") << "x";
    struct Case {
        const wchar_t* package;
        bool opened;
    };
    const Case cases[] = {
        {L"C:\\Drivers\\card\\card.zip", true},
        {L"C:\\Drivers\\link\\card.zip", false},          // a link leading out
        {L"C:\\Drivers\\..\\Elsewhere\\card.zip", false}, // ".." leading out
        {L"C:\\Elsewhere\\card.zip", false},
        {L"C:\\Drivers\\plain.txt\\card.zip", false}, // not a folder
        {L"C:\\Drivers\\missing\\card.zip", false},
        {L"card.zip", false},
    };
    for (const Case& c2 : cases) {
        SCOPED_TRACE(QString::fromWCharArray(c2.package).toStdString());
        Ref<IScanResult> r = Ref<IScanResult>::Adopt(new DriverResult(L"Card", L"Display", 8, c2.package));
        const std::size_t opened = shell.Opened().size(), asked = boxes.Calls().size();
        EXPECT_EQ(OpenDriverFolder(r.get(), false), c2.opened);
        EXPECT_EQ(shell.Opened().size(), opened + (c2.opened ? 1 : 0));
        EXPECT_EQ(boxes.Calls().size(), asked + (c2.opened ? 0 : 1));
    }
}

TEST(DriverTypeImagesTest, FloppyBeforeStorageInBothLists)
{
    // The first two checks give floppy.png for the floppy category and other.png for the sound
    // one. The IDE controllers category gives disk.png.
    EXPECT_EQ(DriverTypeImageName(L"Floppy disk drives"), L"floppy.png");
    EXPECT_EQ(DriverTypeImageName(L"Sound, video and game controllers"), L"other.png");
    EXPECT_EQ(DriverTypeImageName(L"IDE ATA/ATAPI controllers"), L"disk.png");
}

TEST(DriverDownloadEndTest, OnlyAnArrivedPackageCountsAsDownloaded)
{
    // Only code 1 gives kDownloaded. kStopRun and kStopItem give kCancelled, and 0, 3, 7 and -1
    // give kFailed.
    EXPECT_EQ(CDriverDownloadDlg::EndStateOf(1), CDriverDownloadDlg::kDownloaded);
    EXPECT_EQ(CDriverDownloadDlg::EndStateOf(drivers::kStopRun), CDriverDownloadDlg::kCancelled);
    EXPECT_EQ(CDriverDownloadDlg::EndStateOf(drivers::kStopItem), CDriverDownloadDlg::kCancelled);
    // The service's "no package for this driver" is an answer of its own.
    EXPECT_EQ(CDriverDownloadDlg::EndStateOf(drivers::kNoPackage), CDriverDownloadDlg::kNoPackage);
    // So is a package folder that cannot be made: nothing was asked of the service.
    EXPECT_EQ(CDriverDownloadDlg::EndStateOf(drivers::kNoFolder), CDriverDownloadDlg::kNoFolder);
    for (int code : {0, 3, 7, -1})
        EXPECT_EQ(CDriverDownloadDlg::EndStateOf(code), CDriverDownloadDlg::kFailed) << code;
}

} // namespace
