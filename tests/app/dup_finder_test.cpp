// The disk hub and the duplicate finder's pages, with the real duplicate
// scanner on the test's prefix.
#include "MainWindowFixture.h"
#include "platform/text.h"
#include "platform/ui/folderpicker.h"

#include "MaintEngine/Services.h"
#include "app/pages/DiskPage.h"
#include "app/pages/DupFinderPage.h"
#include "platform/fs.h"
#include "tests/support/TempPrefix.h"

#include <QElapsedTimer>

#include <functional>

namespace {

using namespace testing_main;
using testsupport::ReadBytes;
using testsupport::WriteBytes;

// Each test gets a prefix under the temporary folder with drive_c and a dosdevices entry for C:, a
// data home under temp/xdg, and a scripted folder picker, so scans, the Trash and folder choices
// all stay inside the test's folder.
class DupFinderTest : public MainWindowTest {
protected:
    // Held in a unique_ptr so TearDown can end the variable's scope after the window's own
    // tear-down has run.
    std::unique_ptr<testsupport::ScopedEnv> xdg;
    platform::ui::ScriptedFolderPicker picker;
    // The service installed before SetUp, put back in TearDown so later tests do not keep a
    // pointer to this fixture's picker member.
    platform::ui::FolderPickerService* oldPicker = nullptr;

    void SetUp() override
    {
        MainWindowTest::SetUp();
        fs::create_directories(temp / "prefix" / "drive_c");
        fs::create_directories(temp / "prefix" / "dosdevices");
        // The relative target resolves from dosdevices to prefix/drive_c, so C:\Data in the tests
        // is the host folder C()/Data.
        fs::create_symlink("../drive_c", temp / "prefix" / "dosdevices" / "c:");
        // The Trash used by Recycle lies under this data home, which is why the recycle test
        // counts entries in temp/xdg/Trash.
        xdg = std::make_unique<testsupport::ScopedEnv>("XDG_DATA_HOME", (temp / "xdg").string());
        // The previous service is returned here and kept for TearDown.
        oldPicker = platform::ui::SetFolderPickerService(&picker);
    }
    void TearDown() override
    {
        platform::ui::SetFolderPickerService(oldPicker);
        MainWindowTest::TearDown();
        xdg.reset();
    }
    // Host path that the Windows drive C: maps to through the dosdevices link.
    fs::path C() const { return temp / "prefix" / "drive_c"; }

    app::CDupFinderPage& Finder()
    {
        // The pump lets the page switch take effect before the page reference is handed out.
        frame->ShowDuplicateFinder();
        Pump();
        return frame->DupFinderPage();
    }

    // Scans C:\Data (every file) and waits for the results page.
    app::CDupResultsList& ScanData()
    {
        app::CDupFinderPage& finder = Finder();
        finder.StartPage().SetFolder(L"C:\\Data");
        finder.StartPage().FindButton().click();
        // The clock bounds the wait at 60 s; on timeout the EXPECT fails but the list is still
        // returned, so the callers' ASSERTs on set counts stop the test.
        QElapsedTimer clock;
        clock.start();
        while (finder.CurrentChild() != &finder.ResultsPage() && clock.elapsed() < 60000)
            Pump();
        EXPECT_EQ(finder.CurrentChild(), &finder.ResultsPage());
        return finder.ResultsPage().List();
    }

    // Plants two duplicate sets and one single file: three "alpha twin" files, two of them in
    // Data\sub so they are found only with subfolders searched, and two "beta twins" files;
    // unique.txt matches nothing, so a scan yields two sets.
    void PlantSets()
    {
        WriteBytes(C() / "Data" / "a1.txt", "alpha twin");
        WriteBytes(C() / "Data" / "sub" / "a2.txt", "alpha twin");
        WriteBytes(C() / "Data" / "sub" / "a3.txt", "alpha twin");
        WriteBytes(C() / "Data" / "b1.mp3", "beta twins");
        WriteBytes(C() / "Data" / "b2.mp3", "beta twins");
        WriteBytes(C() / "Data" / "unique.txt", "only one");
    }
};

TEST_F(DupFinderTest, HubAndFirstStartDefaults)
{
    Open();
    frame->ShowDiskPage();
    Pump();
    app::CDiskPage& hub = frame->DiskPage();
    EXPECT_FALSE(hub.Button(app::CDiskPage::kDiskBrowser).isVisible());
    EXPECT_TRUE(hub.Button(app::CDiskPage::kDuplicateFinder).isVisible());
    Save(*frame, "disk-hub.png");

    // Answered No: nothing cleaned, nothing more said.
    WriteBytes(C() / "windows" / "Temp" / "t.tmp", "temp");
    // Clicking Clear Temp with No queued must raise exactly one box, the question, and the file
    // must remain, so declining deletes nothing and shows no report.
    const std::size_t asked = boxes.Calls().size();
    boxes.Answer(platform::ui::IDNO);
    hub.Button(app::CDiskPage::kClearTemp).click();
    EXPECT_TRUE(fs::exists(C() / "windows" / "Temp" / "t.tmp"));
    EXPECT_EQ(boxes.Calls().size(), asked + 1);

    hub.Button(app::CDiskPage::kDuplicateFinder).click();
    Pump();
    app::CDupFinderPage& finder = frame->DupFinderPage();
    EXPECT_EQ(finder.CurrentChild(), &finder.StartPage());
    app::CDupStartPage& start = finder.StartPage();
    // On first start All Files is chosen, so the four kind boxes are ticked but disabled, and Find
    // stays disabled while the folder is empty.
    EXPECT_TRUE(start.Radio(app::CDupStartPage::kAllFiles).isChecked());
    for (UINT id : {app::CDupStartPage::kImages, app::CDupStartPage::kAudio, app::CDupStartPage::kVideo,
                    app::CDupStartPage::kDocuments}) {
        EXPECT_TRUE(start.Box(id).isChecked());
        EXPECT_FALSE(start.Box(id).isEnabled());
    }
    EXPECT_TRUE(start.Box(app::CDupStartPage::kSubfolders).isChecked());
    EXPECT_TRUE(start.Folder().empty());
    EXPECT_FALSE(start.FindButton().isEnabled());
    Save(*frame, "dup-options.png");

    // Specific kinds with none ticked: told so, no scan.
    start.Radio(app::CDupStartPage::kSomeTypes).click();
    // The default of 1 differs from the expected 0, so this passes only if clicking the radio
    // wrote the setting before any scan.
    EXPECT_EQ(ui::Profile().GetInt(L"", L"DUPLICATE_SCAN_RADIO", 1), 0u); // stored at once
    for (UINT id : {app::CDupStartPage::kImages, app::CDupStartPage::kAudio, app::CDupStartPage::kVideo,
                    app::CDupStartPage::kDocuments})
        start.Box(id).setChecked(false);
    // With a folder set, Find is reachable; the empty kind selection must then stop it with string
    // 460 and leave Scanner() null.
    start.SetFolder(L"C:\\");
    start.FindButton().click();
    ASSERT_FALSE(boxes.Calls().empty());
    EXPECT_EQ(boxes.Calls().back().text, app::LoadAppString(460));
    EXPECT_EQ(finder.Scanner(), nullptr);
}

// What Clear Temporary Files says after it ran: how much it deleted and
// freed, and what stayed and why.
TEST(DiskHubText, ClearTemporaryFilesSaysHowMuchWentAndWhatStayed)
{
    // FilesCleared is filled by position; the expected texts give the order: files deleted, bytes
    // freed, files left, bytes left, an error code, then per-file paths with their own codes. For
    // example {3, 3 * 1048576, 2, 10, ...} is 3 files and 3145728 bytes, shown as 3.00 MB, with 2
    // files of 10 bytes left.
    const struct {
        FilesCleared cleared;
        const wchar_t* text;
    } cases[] = {
        {{}, L"No temporary files were deleted."},
        {{1, 4, 0, 0, 0, {}}, L"Your temporary files have been cleared: 1 file deleted, 4 bytes freed."},
        {{3, 3 * 1048576, 2, 10, ERROR_SHARING_VIOLATION, {}},
         L"Your temporary files have been cleared: 3 files deleted, 3.00 MB freed.\n\n2 files (10 bytes) "
         L"could "
         L"not be deleted and are still there: The process cannot access the file because it is being used "
         L"by "
         L"another process."},
        {{0, 0, 1, 2048, ERROR_ACCESS_DENIED, {}},
         L"No temporary files were deleted.\n\n1 file (2.00 KB) could not be deleted and is still there: "
         L"Access "
         L"is denied."},
        // Each file left is named with why.
        {{1,
          3,
          2,
          7,
          ERROR_ACCESS_DENIED,
          {{L"C:\\windows\\Temp\\a:b.log", ERROR_SHARING_VIOLATION},
           {L"C:\\windows\\Temp\\kept.log", ERROR_ACCESS_DENIED}}},
         L"Your temporary files have been cleared: 1 file deleted, 3 bytes freed.\n\n2 files (7 bytes) could "
         L"not be deleted and are still there:\n  C:\\windows\\Temp\\a:b.log: The process cannot access "
         L"the file because it is being used by another process.\n  C:\\windows\\Temp\\kept.log: Access is "
         L"denied."},
    };
    // The cases cover nothing deleted, singular and plural wording, KB and MB sizes, and a
    // per-file list; when that list is not empty each path gets its own reason on its own line and
    // the single code is not printed.
    for (const auto& c : cases)
        EXPECT_EQ(app::TempFilesClearedText(c.cleared), c.text);
}

TEST_F(DupFinderTest, AStoredFolderThatIsGoneComesUpEmpty)
{
    // A stored folder that no longer exists leaves the start page's folder empty rather than
    // showing a dead path.
    ui::Profile().WriteString(L"", L"DUPLICATE_FOLDER", L"C:\\Gone");
    Open();
    EXPECT_TRUE(Finder().StartPage().Folder().empty());
}

// The picker opens on the machine's drives, never on where the program lies.
TEST_F(DupFinderTest, TheFolderPickerOpensOnTheMachinesDrives)
{
    Open();
    fs::create_directories(C() / "Data");
    // An empty or missing folder starts the picker on C:\, an existing one on itself.
    EXPECT_EQ(platform::ui::FolderPickerStart(L""), L"C:\\");
    EXPECT_EQ(platform::ui::FolderPickerStart(L"C:\\Gone"), L"C:\\");
    EXPECT_EQ(platform::ui::FolderPickerStart(L"C:\\Data"), L"C:\\Data");
    const std::vector<std::wstring> places = platform::ui::FolderPickerPlaces();
    ASSERT_FALSE(places.empty());
    EXPECT_EQ(places.front(), L"C:\\");
    // Every place must be a Windows-style path; a '/' would mean a host path reached the list.
    for (const std::wstring& place : places)
        EXPECT_EQ(place.find(L'/'), std::wstring::npos) << platform::text::ToUtf8(place);
}

TEST_F(DupFinderTest, ResultsSelectRecycleAndRemove)
{
    PlantSets();
    Open();
    app::CDupResultsList& list = ScanData();
    ASSERT_EQ(list.SetCount(), 2);
    ASSERT_EQ(list.Sets().size(), 2u);
    Save(*frame, "dup-results.png");

    // Select All Duplicates ticks every file but one in each set, so the set of three gets two
    // ticks and the set of two gets one.
    list.SelectAllDuplicates();
    for (app::CDupRoot* set : list.Sets())
        EXPECT_EQ(set->CheckedFiles(), int(set->items.size()) - 1);
    // Ticking a set's last unticked file is refused, and the box says why.
    app::CDupRoot* three = nullptr;
    for (app::CDupRoot* set : list.Sets())
        if (set->items.size() == 3)
            three = set;
    ASSERT_NE(three, nullptr);
    // After Select All the front item is the one file left unticked.
    auto* kept = static_cast<app::CDupItem*>(three->items.front());
    // Five pixels past where column 0's content begins, which the test treats as the tick box; the
    // row is 800 by 26 and the point lies at y 10.
    const int box = kept->ContentX(0) + 5;
    EXPECT_EQ(kept->HitTestHook(0, 0, 800, 26, box, 10), ui::kRowHandled);
    Pump();
    ASSERT_FALSE(boxes.Calls().empty());
    EXPECT_EQ(boxes.Calls().back().text, app::LoadAppString(166));
    // The refusal leaves the kept file unticked, so the set still keeps one copy.
    EXPECT_EQ(kept->checkState, 0);

    // Recycle the ticked copies: they go to the Trash, the kept files stay,
    // and sets of one file leave the list.
    boxes.Answer(platform::ui::IDYES);
    frame->DupFinderPage().ResultsPage().RecycleChecked();
    Pump();
    // Each set is left with one file, so both sets are removed from the list.
    EXPECT_TRUE(list.Sets().empty());
    int kept_files = 0;
    for (const char* name :
         {"Data/a1.txt", "Data/sub/a2.txt", "Data/sub/a3.txt", "Data/b1.mp3", "Data/b2.mp3"})
        kept_files += fs::exists(C() / name) ? 1 : 0;
    // Two ticks in the set of three plus one in the set of two makes three files recycled, leaving
    // two of the five and three entries in Trash/info.
    EXPECT_EQ(kept_files, 2);
    EXPECT_TRUE(fs::exists(temp / "xdg" / "Trash" / "files"));
    EXPECT_EQ(
        std::distance(fs::directory_iterator(temp / "xdg" / "Trash" / "info"), fs::directory_iterator()), 3);
}

TEST_F(DupFinderTest, RemoveFromListTouchesNoFileAndChangedFilesStay)
{
    PlantSets();
    Open();
    app::CDupResultsList& list = ScanData();
    ASSERT_EQ(list.Sets().size(), 2u);
    // Remove From List: the set goes, its files stay.
    app::CDupRoot* first = list.Sets().front();
    const std::wstring path = first->items.front()->caption;
    // x is 800 - 240 + 150 = 710, 150 pixels into the 240-pixel strip at the right of the set row,
    // where Remove From List is hit; the open action in the last test uses 570, 10 pixels in.
    EXPECT_EQ(first->HitTestHook(0, 0, 800, 26, 800 - 240 + 150, 10), ui::kRowHandled);
    Pump();
    EXPECT_EQ(list.Sets().size(), 1u);
    EXPECT_TRUE(platform::fs::PathFileExists(path));

    // A ticked file changed after the scan is no copy any more: refused.
    app::CDupRoot* set = list.Sets().front();
    auto* changed = static_cast<app::CDupItem*>(set->items.back());
    // checkState is set directly, so RecountChecks brings the set's tick count in line before
    // Recycle reads it.
    changed->checkState = 1;
    set->RecountChecks();
    // The result must hold a path before it is dereferenced below.
    const auto host = platform::fs::HostPath(changed->caption);
    ASSERT_TRUE(host);
    // The file now differs from the kept one, so Recycle must refuse it.
    WriteBytes(*host, "changed since the scan");
    frame->DupFinderPage().ResultsPage().RecycleChecked();
    Pump();
    EXPECT_TRUE(fs::exists(*host));
    // The refused file stays, so its set keeps two files and stays listed.
    EXPECT_EQ(list.Sets().size(), 1u);
    // The box names the file and why it stayed.
    EXPECT_NE(boxes.Calls().back().text.find(L"left alone:\n  " + changed->caption +
                                             L": no kept file of its set holds the same bytes any more"),
              std::wstring::npos)
        << platform::text::ToUtf8(boxes.Calls().back().text);
}

// Answers Yes to the recycle question after changing the disk, as a user
// or another program could while it is open.
class ChangeWhileAsking : public platform::ui::MessageBoxService {
public:
    // Runs once, inside the recycle question, then is cleared so later boxes such as the report do
    // not run it again.
    std::function<void()> change;
    // Every box is answered Yes, whether or not it is the recycle question.
    int Show(QWidget*, const std::wstring& text, const std::wstring&, UINT) override
    {
        if (text.find(L"Recycle Bin") != std::wstring::npos && change) {
            change();
            change = nullptr;
        }
        return platform::ui::IDYES;
    }
};

TEST_F(DupFinderTest, RecycleChecksTheKeptCopyAfterTheQuestion)
{
    // Each case is a set of two in its own folder: keep.txt is kept, copy.txt ticked.
    const struct Case {
        const char* name;
        std::function<void(const fs::path& keep, const fs::path& copy)> change;
        bool copyGoes;
    } cases[] = {
        {"unchanged", [](const fs::path&, const fs::path&) {}, true},
        {"kept rewritten", [](const fs::path& keep, const fs::path&) { WriteBytes(keep, "other bytes!"); },
         false},
        {"kept deleted", [](const fs::path& keep, const fs::path&) { fs::remove(keep); }, false},
        {"kept now a link to the copy",
         [](const fs::path& keep, const fs::path& copy) {
             // The kept name now names the same file as the copy: the bytes still match, but no
             // separate copy would remain, and the case expects the copy to stay.
             fs::remove(keep);
             fs::create_hard_link(copy, keep);
         },
         false},
        {"copy rewritten", [](const fs::path&, const fs::path& copy) { WriteBytes(copy, "other bytes!"); },
         false},
    };
    // Each set has its own folder and its own bytes, "content of set 0" and so on, so the five
    // pairs never join into one set.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::string bytes = "content of set " + std::to_string(i);
        WriteBytes(C() / "Data" / std::to_string(i) / "keep.txt", bytes);
        WriteBytes(C() / "Data" / std::to_string(i) / "copy.txt", bytes);
    }
    Open();
    app::CDupResultsList& list = ScanData();
    ASSERT_EQ(list.Sets().size(), std::size(cases));
    // Only copy.txt is ticked in each set, so keep.txt is the file that must still match when the
    // recycle runs.
    for (app::CDupRoot* set : list.Sets()) {
        for (ui::CRLItem* item : set->items)
            item->checkState = item->caption.ends_with(L"copy.txt") ? 1 : 0;
        set->RecountChecks();
    }
    ChangeWhileAsking asking;
    // The changes all run after the scan but while the question box is shown, before Recycle does
    // its work.
    asking.change = [&] {
        for (std::size_t i = 0; i < std::size(cases); ++i)
            cases[i].change(C() / "Data" / std::to_string(i) / "keep.txt",
                            C() / "Data" / std::to_string(i) / "copy.txt");
    };
    platform::ui::SetMessageBoxService(&asking);
    frame->DupFinderPage().ResultsPage().RecycleChecked();
    Pump();
    platform::ui::SetMessageBoxService(&boxes);
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(fs::exists(C() / "Data" / std::to_string(i) / "copy.txt"), !cases[i].copyGoes)
            << cases[i].name;
}

TEST_F(DupFinderTest, RecycleTakesTheFileNamedNotItsCaseTwin)
{
    // The host disk keeps Index.html and index.html as two files; only Index.html and
    // sub\Copy.html share bytes and form the one set.
    WriteBytes(C() / "Data" / "Index.html", "the page");
    WriteBytes(C() / "Data" / "index.html", "another page");
    WriteBytes(C() / "Data" / "sub" / "Copy.html", "the page");
    Open();
    app::CDupResultsList& list = ScanData();
    ASSERT_EQ(list.Sets().size(), 1u);
    app::CDupRoot* set = list.Sets().front();
    for (ui::CRLItem* item : set->items)
        item->checkState = item->caption.ends_with(L"Index.html") ? 1 : 0;
    set->RecountChecks();
    boxes.Answer(platform::ui::IDYES);
    // Recycle must take the exact name ticked and leave its case twin and the other copy
    // untouched.
    frame->DupFinderPage().ResultsPage().RecycleChecked();
    Pump();
    EXPECT_FALSE(fs::exists(C() / "Data" / "Index.html"));
    EXPECT_EQ(ReadBytes(C() / "Data" / "index.html"), "another page");
    EXPECT_EQ(ReadBytes(C() / "Data" / "sub" / "Copy.html"), "the page");
}

TEST_F(DupFinderTest, MoveKeepsBothFilesOnACollision)
{
    PlantSets();
    WriteBytes(C() / "Target" / "b2.mp3", "already here");
    Open();
    app::CDupResultsList& list = ScanData();
    // The alpha set has three files, so the only set of two is the beta set.
    app::CDupRoot* beta = nullptr;
    for (app::CDupRoot* set : list.Sets())
        if (set->items.size() == 2)
            beta = set;
    ASSERT_NE(beta, nullptr);
    beta->items.back()->checkState = 1;
    beta->RecountChecks();
    // The ticked back item is expected to be b2.mp3, which is why the collision shows up as "b2
    // (2).mp3".
    const std::wstring moved = beta->items.back()->caption;
    // No pump follows this call, so the cancel must return at once without moving anything.
    picker.Answer(L""); // cancelled: nothing happens
    frame->DupFinderPage().ResultsPage().MoveChecked();
    EXPECT_TRUE(platform::fs::PathFileExists(moved));
    // Target already holds a b2.mp3 with other bytes; the move keeps it, gives the moved file "
    // (2)" before its extension, and stores the folder.
    picker.Answer(L"C:\\Target");
    frame->DupFinderPage().ResultsPage().MoveChecked();
    Pump();
    EXPECT_FALSE(platform::fs::PathFileExists(moved));
    EXPECT_EQ(ReadBytes(C() / "Target" / "b2.mp3"), "already here");
    EXPECT_EQ(ReadBytes(C() / "Target" / "b2 (2).mp3"), "beta twins");
    EXPECT_EQ(ui::Profile().GetString(L"", L"DUPLICATE_MOVE_FOLDER", L""), L"C:\\Target");
}

} // namespace

TEST_F(DupFinderTest, OpenItemOpensOnlyAFileItsWindowsNameReaches)
{
    // Two copies whose host names hold "\..\": their Windows names lead to
    // C:\s.txt, a file outside the chosen folder that was never listed.
    WriteBytes(C() / "Data" / "x\\..\\..\\s.txt", "gamma twin");
    WriteBytes(C() / "Data" / "y\\..\\..\\s.txt", "gamma twin");
    // C:\s.txt holds other bytes and lies outside the scanned folder, so opening it would show a
    // file that was never compared.
    WriteBytes(C() / "s.txt", "not listed");
    WriteBytes(C() / "Data" / "plain1.txt", "delta twin");
    WriteBytes(C() / "Data" / "plain2.txt", "delta twin");
    Open();
    app::CDupResultsList& list = ScanData();
    ASSERT_EQ(list.Sets().size(), 2u);
    for (app::CDupRoot* set : list.Sets()) {
        const std::wstring caption = set->items.front()->caption;
        // The set whose caption holds "\..\" is the odd one; the other is the plain1/plain2 pair.
        const bool odd = caption.find(L"\\..\\") != std::wstring::npos;
        const std::size_t opened = shell.Opened().size();
        const std::size_t asked = boxes.Calls().size();
        // x is 800 - 240 + 10 = 570, 10 pixels into the row's right-hand 240-pixel strip, where
        // the open action is hit.
        EXPECT_EQ(set->HitTestHook(0, 0, 800, 26, 800 - 240 + 10, 10), ui::kRowHandled);
        Pump();
        // The odd set must open nothing and show one box; the plain set must hand the shell its
        // caption once.
        if (odd) {
            EXPECT_EQ(shell.Opened().size(), opened) << platform::text::ToUtf8(caption);
            ASSERT_EQ(boxes.Calls().size(), asked + 1);
            EXPECT_NE(boxes.Calls().back().text.find(L"leads to another file"), std::wstring::npos);
        } else {
            ASSERT_EQ(shell.Opened().size(), opened + 1);
            EXPECT_EQ(shell.Opened().back(), caption);
        }
    }
}
