// defrag_page_test.cpp - the defragmenter page in the main window on a prefix
// whose D: (and E:) are NTFS images: the checks before a start, the answers
// to an analysis and the warning values they leave, a scheduled run over two
// volumes, destruction during a pass, and a real analysis and
// defragmentation of a fragmented image from the page, with its map saved
// before and after.
#include "MainWindowFixture.h"
#include "MaintEngine/Services.h"
#include "app/pages/DefragPage.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "tests/support/NtfsImage.h"
#include "tests/support/NtfsPatch.h"
#include "tests/support/TempPrefix.h"
#include "tests/support/TestDeadline.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>

#include <atomic>
#include <thread>

namespace {

using namespace testing_main;
using app::CDefragPage;
using app::CMainFrame;

// Passes on worker threads that report a made-up volume: per drive, how many
// clusters of fragmented and of unfragmented files it holds.
struct FakeEngine {
    std::vector<std::wstring> calls;
    std::map<std::wstring, std::pair<int, int>> clusters; // drive -> (fragmented, unfragmented)
    std::vector<std::thread> threads;
    std::atomic<int> live{0};               // passes whose thread has not returned yet
    std::atomic<bool> hold{false};          // an analysis runs until cancelled
    std::pair<int, int> afterDefrag{0, 10}; // the volume a defragmentation leaves
    std::uint64_t notMoved = 0;             // and the files it could not move

    // An analysis of the made-up volume: its bitmap, then a fragmented and
    // an unfragmented file of those many clusters.
    static void ReportVolume(IDefragParent* p, DefragAnalysis* a, int fragmented, int unfragmented)
    {
        a->bitmapSize = 1000;
        a->bitmap.assign(125, 0xFF);
        p->OnDefragProgress(L"", 0, 1, a);
        DefragFileRecord frag, whole;
        frag.extents = {0, {{fragmented / 2, 10}, {fragmented, 500}}};
        whole.extents = {0, {{unfragmented, 600}}};
        if (fragmented > 0)
            p->OnDefragProgress(L"D:\\frag", 10, 0, &frag);
        if (unfragmented > 0)
            p->OnDefragProgress(L"D:\\whole", 20, 0, &whole);
    }
    // What each pass reports at its end (the engine's codes: 1 the volume
    // could not be opened, 2 a move was refused).
    DWORD analyseResult = 0, defragResult = 0;

    CDefragPage::Engine Make()
    {
        CDefragPage::Engine e;
        e.analyse = [this](const std::wstring& d, IDefragParent* p) {
            calls.push_back(L"analyse " + d);
            const auto [f, u] = clusters[d];
            ++live;
            threads.emplace_back([p, f, u, this] {
                p->OnDefragStarted(0);
                ReportVolume(p, new DefragAnalysis, f, u);
                while (hold && !p->IsCancelled())
                    std::this_thread::yield();
                p->OnDefragFinished(analyseResult);
                --live;
            });
        };
        e.defrag = [this](const std::wstring& d, IDefragParent* p, DefragAnalysis*) {
            calls.push_back(L"defrag " + d);
            const auto [f, u] = afterDefrag;
            const std::uint64_t left = notMoved;
            ++live;
            threads.emplace_back([p, f, u, left, this] {
                p->OnDefragStarted(0);
                // The closing analysis, as the real pass makes it.
                auto* a = new DefragAnalysis;
                a->afterMoves = true;
                a->filesNotMoved = left;
                if (left)
                    a->notMovedReasons =
                        L"no free space long enough for them (" + std::to_wstring(left) + L")";
                ReportVolume(p, a, f, u);
                p->OnDefragFinished(defragResult);
                --live;
            });
        };
        e.compact = e.defrag;
        e.wait = [this](IDefragParent*) { Join(); };
        return e;
    }
    void Join()
    {
        for (std::thread& t : threads)
            if (t.joinable())
                t.join();
        threads.clear();
    }
};

class DefragPageTest : public MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        if (!testsupport::HaveNtfsTools())
            GTEST_SKIP() << "ntfs-3g's tools or xz are not installed";
        const fs::path devices = temp / "prefix" / "dosdevices";
        fs::create_directories(devices);
        fs::create_directories(temp / "prefix" / "drive_c");
        if (!fs::exists(devices / "c:", ec))
            fs::create_directory_symlink("../drive_c", devices / "c:");
        for (const char* letter : {"d", "e"}) {
            fs::create_directories(temp / letter);
            const fs::path image = testsupport::UnpackNtfsImage("s512-c4096", temp / letter);
            ASSERT_FALSE(image.empty());
            images.push_back(image);
            fs::create_symlink(image, devices / (std::string(letter) + "::"));
        }
    }
    // The page driven by the fake engine, shown in the disk tab.
    CDefragPage& FakePage()
    {
        Open();
        page = std::make_unique<CDefragPage>(fake.Make());
        page->SetHost(frame.get());
        page->Create(frame.get());
        frame->OpenPageInTab(app::kTabDisk, page.get());
        Pump();
        return *page;
    }
    // Pumps until the page's run has ended.
    void Finish(CDefragPage& p)
    {
        while ((p.IsRunning() || !p.Queue().empty() || !fake.threads.empty()) &&
               std::chrono::steady_clock::now() < testsupport::TestDeadline()) {
            QCoreApplication::processEvents();
            std::this_thread::yield();
            // A pass's thread ends only after the window thread has taken
            // its end: join it once it has returned, never while it waits.
            if (!p.IsRunning() && p.Queue().empty() && fake.live == 0)
                fake.Join();
        }
        Pump();
    }
    void Select(CDefragPage& p, const std::wstring& drive)
    {
        for (int i = 0; i < p.List().rowCount(); ++i)
            if (p.List().item(i, 0)->text().toStdWString().find(L"(" + drive) != std::wstring::npos)
                p.List().selectRow(i);
    }
    std::wstring Column(CDefragPage& p, const std::wstring& drive, int column)
    {
        for (int i = 0; i < p.List().rowCount(); ++i)
            if (p.List().item(i, 0)->text().toStdWString().find(L"(" + drive) != std::wstring::npos)
                return p.List().item(i, column) ? p.List().item(i, column)->text().toStdWString() : L"";
        return L"<no line>";
    }
    void TearDown() override
    {
        page.reset();
        fake.Join();
        MainWindowTest::TearDown();
    }

    std::error_code ec;
    std::vector<fs::path> images;
    FakeEngine fake;
    std::unique_ptr<CDefragPage> page;
};

TEST_F(DefragPageTest, VolumeListAndTheChecksBeforeAStart)
{
    // A label with brackets of its own must not hide the drive's letter.
    const bool bracketLabel =
        !testsupport::FindTool("ntfslabel").empty() &&
        testsupport::RunTool({testsupport::FindTool("ntfslabel"), images[1].string(), "Data (old)"})
                .exitCode == 0;
    CDefragPage& p = FakePage();
    ASSERT_EQ(p.List().rowCount(), 3);
    EXPECT_EQ(Column(p, L"D:", 0), L"Fixture (D:)");
    EXPECT_EQ(Column(p, L"C:", 0), L"Local Disk (C:)"); // no label: named as the disk browser names it
    EXPECT_EQ(Column(p, L"D:", 1), L"NTFS");
    EXPECT_NE(Column(p, L"D:", 2).find(L" MB"), std::wstring::npos);
    EXPECT_NE(Column(p, L"D:", 3).find(L" MB ("), std::wstring::npos);
    EXPECT_FALSE(p.Button(CDefragPage::kCompact).isVisible());
    // Every volume shows whole, without scrolling.
    const QTableWidget& list = p.List();
    EXPECT_LE(list.rowViewportPosition(2) + list.rowHeight(2), list.viewport()->height());
    // C: is a folder of the host, not an NTFS volume: listed, grey and not
    // selectable; the first NTFS volume is the one selected.
    EXPECT_EQ(p.GetSelectedDrive(), L"D:");
    // Before an analysis the map area says what to do, not a white box.
    EXPECT_FALSE(p.Map().ShowMap());
    const QImage before = p.Map().grab().toImage();
    int inked = 0;
    for (int y = 0; y < before.height(); ++y)
        for (int x = 0; x < before.width(); ++x)
            inked += before.pixelColor(x, y) != QColor(Qt::white) ? 1 : 0;
    EXPECT_GT(inked, 100);
    for (int i = 0; i < list.rowCount(); ++i)
        if (Column(p, L"C:", 0) == list.item(i, 0)->text().toStdWString()) {
            EXPECT_FALSE(list.item(i, 0)->flags() & Qt::ItemIsSelectable);
            EXPECT_FALSE(list.item(i, 0)->toolTip().isEmpty());
        }
    Select(p, L"C:");
    Pump();
    EXPECT_EQ(p.GetSelectedDrive(), L"D:");
    // A click on nothing keeps the line selected.
    p.List().clearSelection();
    Pump();
    EXPECT_EQ(p.List().selectionModel()->selectedRows().size(), 1);
    if (bracketLabel) {
        EXPECT_EQ(Column(p, L"E:", 0), L"Data (old) (E:)");
        Select(p, L"E:");
        Pump();
        EXPECT_EQ(p.GetSelectedDrive(), L"E:");
    }
    // Maximised, the columns still span the list's whole width.
    frame->resize(1280, 980);
    Pump();
    EXPECT_GE(list.columnViewportPosition(5) + list.columnWidth(5), list.viewport()->width() - 1);
    EXPECT_GE(list.columnWidth(0), 150);
}

TEST_F(DefragPageTest, AnalysisAnswersAndTheWarningValues)
{
    CDefragPage& p = FakePage();
    ui::IProfile& prof = ui::Profile();
    struct Case {
        const char* what;
        int fragmented, unfragmented;
        int answer; // 0: the plain "not fragmented" message
        std::wstring presetDrive;
        std::vector<std::wstring> calls;
        std::wstring drive;
        int percent;
    } cases[] = {
        {"not fragmented", 0, 10, 0, L"", {L"analyse D:"}, L"", 0},
        {"below the limit", 2, 98, ui::IDCUSTOM2, L"", {L"analyse D:"}, L"", 0},
        {"above the limit", 5, 95, ui::IDCUSTOM2, L"", {L"analyse D:"}, L"D:", 5},
        {"a drive already recorded", 5, 95, ui::IDCUSTOM2, L"E:", {L"analyse D:"}, L"E:", 0},
        {"Defrag answered", 5, 95, ui::IDCUSTOM1, L"d:", {L"analyse D:", L"defrag D:"}, L"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake.calls.clear();
        fake.clusters[L"D:"] = {c.fragmented, c.unfragmented};
        prof.WriteString(L"", L"DefragWarningDrive", c.presetDrive);
        prof.WriteInt(L"", L"DefragWarningPercent", 0);
        prof.WriteBinary(L"", L"DefragWarningDate", std::vector<BYTE>(8, 1));
        const std::size_t boxesBefore = boxes.Calls().size();
        if (c.answer)
            AnswerXMessageBox(c.answer);
        Select(p, L"D:");
        p.OnAnalyze();
        EXPECT_TRUE(frame->IsBusy());
        Finish(p);
        EXPECT_EQ(fake.calls, c.calls);
        EXPECT_EQ(prof.GetString(L"", L"DefragWarningDrive", L"?"), c.drive);
        EXPECT_EQ(int(prof.GetInt(L"", L"DefragWarningPercent", -1)), c.percent);
        EXPECT_FALSE(frame->IsBusy());
        EXPECT_TRUE(frame->NavigationEnabled());
        const auto calls = boxes.Calls();
        if (c.answer == 0) {
            ASSERT_EQ(calls.size(), boxesBefore + 1);
            EXPECT_EQ(calls.back().text, L"The data on volume D: is not fragmented.");
            EXPECT_EQ(Column(p, L"D:", 5), L"0%");
        } else if (c.answer == ui::IDCUSTOM1) {
            ASSERT_EQ(calls.size(), boxesBefore + 1);
            EXPECT_EQ(calls.back().text, L"Defragmentation completed successfully.");
            EXPECT_EQ(Column(p, L"D:", 5), L"0%");
            // The date is gone, not left as a value of no bytes.
            std::vector<BYTE> date;
            EXPECT_FALSE(prof.GetBinary(L"", L"DefragWarningDate", date));
        } else {
            EXPECT_EQ(calls.size(), boxesBefore);
            EXPECT_EQ(Column(p, L"D:", 5),
                      std::to_wstring(c.fragmented * 100 / (c.fragmented + c.unfragmented)) + L"%");
        }
    }
}

TEST_F(DefragPageTest, AfterADefragmentationTheVolumeIsShownAsItNowIs)
{
    CDefragPage& p = FakePage();
    struct Case {
        const char* what;
        std::pair<int, int> after;
        std::uint64_t notMoved;
        std::wstring message, column;
    } cases[] = {
        {"everything moved", {0, 10}, 0, L"Defragmentation completed successfully.", L"0%"},
        {"files left in pieces",
         {40, 60},
         3,
         L"Defragmentation finished, but 3 files could not be moved: no free space long enough for them "
         L"(3).\n\n"
         L"The data on volume D: is now 40% fragmented.",
         L"40%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake.clusters[L"D:"] = {50, 50};
        fake.afterDefrag = c.after;
        fake.notMoved = c.notMoved;
        AnswerXMessageBox(ui::IDCUSTOM1);
        Select(p, L"D:");
        p.OnAnalyze();
        Finish(p);
        ASSERT_FALSE(boxes.Calls().empty());
        EXPECT_EQ(boxes.Calls().back().text, c.message);
        EXPECT_EQ(Column(p, L"D:", 5), c.column);
    }
}

TEST_F(DefragPageTest, ADirtyVolumeIsAnalysedButNotWrittenAndThePageSaysWhy)
{
    ASSERT_TRUE(testsupport::SetNtfsDirty(images[0], true));
    const std::string before = testsupport::ReadBytes(images[0]);
    CMainFrame& f = Open();
    f.ShowDiskTool(app::CDiskPage::kDefrag);
    Pump();
    CDefragPage& p = f.DefragPage();
    Select(p, L"D:");
    p.OnDefragment();
    QElapsedTimer bound;
    bound.start();
    while (bound.elapsed() < 120000 && (p.IsRunning() || !p.Queue().empty() || boxes.Calls().empty()))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    Pump();
    WaitForDefragPasses(&p);
    ASSERT_EQ(boxes.Calls().size(), 1u);
    EXPECT_EQ(boxes.Calls().back().text.rfind(L"Volume D: cannot be defragmented: its dirty flag is set", 0),
              0u)
        << platform::text::ToUtf8(boxes.Calls().back().text);
    EXPECT_NE(boxes.Calls().back().text.find(L"chkdsk"), std::wstring::npos);
    EXPECT_NE(Column(p, L"D:", 5), L"0%") << "the image's fragmented file is still in pieces";
    EXPECT_TRUE(testsupport::ReadBytes(images[0]) == before) << "the image was written to";
}

// A volume that cannot be read ends the run with that word. A pass that
// left a file where it was (the engine's 2) ends like any other: how many
// stayed and why, and the volume as its closing analysis found it, in the
// message and in the list; never a guess about programs using the volume.
TEST_F(DefragPageTest, AnUnreadableVolumeEndsTheRunAndAPassThatLeftFilesGivesTheAccount)
{
    CDefragPage& p = FakePage();
    struct Case {
        const char* what;
        DWORD analyse, defrag;
        std::uint64_t notMoved;
        std::vector<std::wstring> calls;
        const wchar_t* text;
        const wchar_t* column;
    } cases[] = {
        {"unreadable volume",
         1,
         0,
         0,
         {L"analyse D:"},
         L"The volume D: could not be read. Nothing was analyzed or moved.",
         nullptr},
        {"a file left where it was",
         0,
         2,
         1,
         {L"analyse D:", L"defrag D:"},
         L"Defragmentation finished, but 1 file could not be moved: no free space long enough for them "
         L"(1).\n\nThe data on volume D: is now 5% fragmented.",
         L"5%"},
        {"left, no reason recorded",
         0,
         2,
         0,
         {L"analyse D:", L"defrag D:"},
         L"Defragmentation finished, but some files could not be moved.\n\nThe data on volume D: is now 5% "
         L"fragmented.",
         L"5%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake.calls.clear();
        fake.clusters[L"D:"] = {5, 95};
        fake.afterDefrag = {5, 95};
        fake.notMoved = c.notMoved;
        fake.analyseResult = c.analyse;
        fake.defragResult = c.defrag;
        const std::size_t boxesBefore = boxes.Calls().size();
        Select(p, L"D:");
        p.OnDefragment();
        Finish(p);
        EXPECT_EQ(fake.calls, c.calls);
        ASSERT_EQ(boxes.Calls().size(), boxesBefore + 1);
        EXPECT_EQ(boxes.Calls().back().text, c.text);
        if (c.column) {
            EXPECT_EQ(Column(p, L"D:", 5), c.column);
        }
        EXPECT_FALSE(frame->IsBusy());
    }
    fake.analyseResult = fake.defragResult = 0;
    fake.notMoved = 0;
    fake.afterDefrag = {0, 10};
}

TEST_F(DefragPageTest, ScheduledRunsTakeTheCheckedVolumes)
{
    CDefragPage& p = FakePage();
    fake.clusters[L"D:"] = fake.clusters[L"E:"] = {5, 5};
    // C: is no NTFS volume: never scheduled.
    EXPECT_EQ(app::GetScheduledDefragDrives(), (std::vector<std::wstring>{L"D:", L"E:"}));

    p.RunScheduledDefrag();
    Finish(p);
    EXPECT_EQ(fake.calls,
              (std::vector<std::wstring>{L"analyse D:", L"defrag D:", L"analyse E:", L"defrag E:"}));
    EXPECT_TRUE(boxes.Calls().empty()) << "a scheduled run shows no message";
    EXPECT_FALSE(frame->IsBusy());

    fake.calls.clear();
    ui::Profile().WriteString(L"", L"SkipScheduleDefrag", L"d");
    p.RunScheduledDefrag();
    Finish(p);
    EXPECT_EQ(fake.calls, (std::vector<std::wstring>{L"analyse E:", L"defrag E:"}));

    // Nothing left to run: navigation comes back at once.
    fake.calls.clear();
    ui::Profile().WriteString(L"", L"SkipScheduleDefrag", L"CDE");
    p.RunScheduledDefrag();
    EXPECT_TRUE(fake.calls.empty());
    EXPECT_FALSE(frame->IsBusy());
    EXPECT_TRUE(frame->NavigationEnabled());
}

TEST_F(DefragPageTest, DestroyingThePageCancelsAndWaitsForThePass)
{
    CDefragPage& p = FakePage();
    fake.clusters[L"D:"] = {5, 5};
    fake.hold = true;
    Select(p, L"D:");
    p.OnAnalyze();
    for (int i = 0; i < 100 && !p.IsRunning(); ++i)
        QCoreApplication::processEvents();
    ASSERT_FALSE(fake.threads.empty());
    page.reset(); // must not hang: the pass sees the cancel and its end is not waited for
    EXPECT_TRUE(fake.threads.empty());
}

TEST_F(DefragPageTest, ClosingDuringAStepClosesTheWindowWhenTheStepEnds)
{
    CDefragPage& p = FakePage();
    fake.clusters[L"D:"] = {5, 5};
    fake.hold = true;
    Select(p, L"D:");
    p.OnDefragment();
    while (!p.IsRunning() && std::chrono::steady_clock::now() < testsupport::TestDeadline())
        QCoreApplication::processEvents();
    ASSERT_TRUE(p.IsRunning());
    p.CancelAndClose();
    EXPECT_TRUE(frame->isVisible()) << "the step is still running";
    Finish(p);
    EXPECT_EQ(fake.calls, (std::vector<std::wstring>{L"analyse D:"}))
        << "the queued defragmentation is dropped";
    EXPECT_FALSE(frame->isVisible());
    EXPECT_TRUE(boxes.Calls().empty());
}

TEST_F(DefragPageTest, AnalyseAndDefragmentAFragmentedImageFromThePage)
{
    CMainFrame& f = Open();
    f.ShowDiskTool(app::CDiskPage::kDefrag);
    Pump();
    CDefragPage& p = f.DefragPage();
    ASSERT_TRUE(p.isVisible());
    const std::string before = testsupport::NtfscatBytes(images[0], "/Docs/fragmented.bin", temp);
    Select(p, L"D:");
    WhenXMessageBoxOpens([&](ui::CXDialogTemplate& box) {
        Save(p, "defrag_map_analysed.png");
        EXPECT_TRUE(p.Map().ShowMap());
        EXPECT_FALSE(p.Map().Cells().empty());
        box.Press(ui::IDCUSTOM1);
    });
    p.OnAnalyze();
    QElapsedTimer bound;
    bound.start();
    while (bound.elapsed() < 120000 && (p.IsRunning() || !p.Queue().empty() || boxes.Calls().empty()))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    Pump();
    Save(p, "defrag_map_defragmented.png");
    ASSERT_FALSE(boxes.Calls().empty());
    EXPECT_EQ(boxes.Calls().back().text, L"Defragmentation completed successfully.");
    EXPECT_EQ(Column(p, L"D:", 5), L"0%");
    EXPECT_EQ(p.Map().GetFragmentedPercent(), 0);
    WaitForDefragPasses(&p);
    EXPECT_EQ(testsupport::RunToolWithFiles({testsupport::FindTool("ntfsfix"), "-n", images[0].string()}, {},
                                            temp / "ntfsfix.out"),
              0);
    EXPECT_TRUE(testsupport::NtfscatBytes(images[0], "/Docs/fragmented.bin", temp) == before);
    EXPECT_EQ(testsupport::NtfsinfoRuns(images[0], "/Docs/fragmented.bin", "$DATA", temp).size(), 1u);
}

} // namespace
