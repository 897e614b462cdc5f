// results_pages_test.cpp - the four category result pages and the overall
// results summary, held by a scan page of the test's own, with the engine's
// real result objects and a real ignore list.
#include "FakeMaintEngine.h"
#include "app/AppSettings.h"
#include "app/pages/DriverResultsPage.h"
#include "app/pages/PrivacyResultsPage.h"
#include "app/pages/ProcessResultsPage.h"
#include "app/pages/RegResultsPage.h"
#include "app/pages/ResultsPage.h"
#include "maintenance/MaintIgnoreManager.h"
#include "maintenance/ScanResultObjects.h"
#include "platform/library.h"
#include "platform/registry.h"
#include "platform/ui/services.h"
#include "registry/RegistryProblem.h"
#include "registry/Wow64Views.h"
#include "tests/support/RegistryReset.h"
#include "tests/support/UiDoubles.h"
#include "ui/RLIGroup.h"
#include "ui/RLIRoot.h"
#include "ui/ThemeColors.h"
#include "ui/UiContext.h"

#include <QApplication>
#include <QFontMetricsF>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace app;

// Three bounded passes of the event loop, at most 5 ms each, so posted show, resize and layout
// events are handled before a test reads sizes or rows. Every test that shows a page calls this
// before checking it.
void Pump()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// An engine whose scan manager has a real ignore list (in memory only).
class IgnoringScans : public fake::ScanManager {
public:
    IMaintIgnoreManager* GetIgnoreManager() override { return &ignore; }
    // The ignore list that the registry test asks about through engine.scans2.ignore once a row
    // has been ignored. It is built with a null pointer and an empty string.
    CMaintIgnoreManager ignore{nullptr, L""};
};
// The fixture hands this engine to the registry, driver and process lists in SetUp. Its scan
// manager is scans2, so an ignore made from those lists lands in the real ignore list above. The
// privacy list is never given an engine.
class Engine : public fake::Engine {
public:
    IMaintScanManager* GetScanManager() override { return &scans2; }
    IgnoringScans scans2;
};

// A driver result (the engine has none of its own yet).
class DriverResult : public CScanResult, public IScanResultDriver {
public:
    // Name, category and status are moved in and handed back unchanged by the getters, so a test
    // decides which driver group a row lands in.
    DriverResult(std::wstring name, std::wstring category, DWORD status)
        : name_(std::move(name)), category_(std::move(category)), status_(status)
    {
    }
    DWORD GetType() override { return 3; }
    // Clean and Ignore do nothing and return 0. Whatever the driver list shows after an ignore
    // therefore comes from the list itself, not from this result.
    DWORD Clean(ICleanProgressReciever*) override { return 0; }
    std::wstring GetName() override { return name_; }
    // There is no device item behind this result, so the driver list gets a null pointer here.
    CDrvItem* GetItem() override { return nullptr; }
    std::wstring GetCategoryText() override { return category_; }
    // In PrivacyAndDriverLists, status 8 puts a driver in the outdated group and status 4 puts it
    // in the up-to-date group.
    DWORD GetStatus() override { return status_; }
    DWORD Ignore() override { return 0; }

private:
    std::wstring name_, category_;
    DWORD status_;
};

// The scan page as the result pages see it: it holds the five pages and
// records what they ask of it; its counts come from the lists.
class Host : public ui::CBaseDlg, public IResultsHost {
public:
    Host() : ui::CBaseDlg(311, nullptr, L"") {}

    // Each navigation request is recorded by name, in order, so a test can compare the exact
    // sequence of pages asked for.
    void ShowSummary() override { calls.push_back(L"summary"); }
    void ShowRegistryResults() override { calls.push_back(L"registry"); }
    void ShowDriverResults() override { calls.push_back(L"drivers"); }
    void ShowProcessResults() override { calls.push_back(L"processes"); }
    void ShowPrivacyResults() override { calls.push_back(L"privacy"); }
    // The results are stored as one batch per call. They are not fixed, so a test can count both
    // the batches and the results in each.
    void FixResults(const std::vector<IScanResult*>& results) override { fixes.push_back(results); }
    void GoToDriverPage() override { calls.push_back(L"driver page"); }
    // These counts are read live from the four lists. The process list is split into malware,
    // startup items and processes. Drivers count only the outdated ones.
    ResultCounts GetResultCounts() override
    {
        ResultCounts c;
        c.registry = reg.ResultsList().GetItemCount();
        c.privacy = priv.ResultsList().GetItemCount();
        c.malware = proc.ResultsList().CountMalware();
        c.startup = proc.ResultsList().CountStartupItems();
        c.processes = proc.ResultsList().CountProcesses();
        c.drivers = drv.ResultsList().OutdatedCount();
        return c;
    }
    // Checked counts come from each list's checked data. The vector is cleared between the
    // registry and privacy lists so each count starts empty. Drivers reuse the outdated count
    // because their list never reports checked rows.
    ResultCounts GetCheckedCounts() override
    {
        ResultCounts c;
        std::vector<UINT_PTR> data;
        reg.ResultsList().GetCheckedData(data);
        c.registry = static_cast<DWORD>(data.size());
        data.clear();
        priv.ResultsList().GetCheckedData(data);
        c.privacy = static_cast<DWORD>(data.size());
        c.malware = static_cast<DWORD>(proc.ResultsList().GetCheckedMalware().size());
        c.startup = static_cast<DWORD>(proc.ResultsList().GetCheckedStartupItems().size());
        c.processes = static_cast<DWORD>(proc.ResultsList().GetCheckedProcesses().size());
        c.drivers = drv.ResultsList().OutdatedCount();
        return c;
    }
    // This host tracks no cleaning, so what remains is simply what was found.
    ResultCounts GetRemainingCounts() override { return GetResultCounts(); }
    void UpdateHealthRating() override {}
    // The summary uses this to tell scanned rows from unscanned ones. A test narrows kinds, as the
    // registry-only summary does with {1, 0}, to leave the other rows unscanned.
    bool KindScanned(DWORD kind) override
    {
        return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
    }
    std::vector<std::wstring> ScanNotes() override { return notes; }
    CRegResultsPage* RegistryResultsPage() override { return &reg; }
    CDriverResultsPage* DriverResultsPage() override { return &drv; }
    CProcessResultsPage* ProcessResultsPage() override { return &proc; }
    CPrivacyResultsPage* PrivacyResultsPage() override { return &priv; }

    // The five pages are members of the host and are created as its children in SetUp. They are
    // destroyed with it in TearDown.
    CRegResultsPage reg;
    CDriverResultsPage drv;
    CProcessResultsPage proc;
    CPrivacyResultsPage priv;
    CResultsPage summary;
    std::vector<std::wstring> calls;
    std::vector<std::vector<IScanResult*>> fixes;
    std::vector<DWORD> kinds{1, 2, 3, 4, 0};
    std::vector<std::wstring> notes;
};

// Results are reference counted. This deleter gives up the test's reference with Release rather
// than deleting, so each Result lets go of its object when its scope ends.
struct Released {
    void operator()(IScanResult* r) const { r->Release(); }
};
using Result = std::unique_ptr<IScanResult, Released>;

class ResultsPagesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp fills in the trailing XXXXXX in place and creates the directory. The returned
        // path becomes temp_, which TearDown removes.
        char tmpl[] = "/tmp/tavlo-results-XXXXXX";
        temp_ = ::mkdtemp(tmpl);
        fs::create_directories(temp_ / "prefix");
        ::setenv("WINEPREFIX", (temp_ / "prefix").c_str(), 1);
        testsupport::ResetRegistry();
        platform::lib::SetProgramFolder(TAVLO_PROGRAM_DIR);
        ui::SetSkinFolder(fs::path(TAVLO_PROGRAM_DIR).wstring());
        // Settings are reset before they are read from the program folder, so nothing left over
        // from an earlier test mixes in.
        ResetAppSettings();
        ReadAppSettings(fs::path(TAVLO_PROGRAM_DIR).wstring());
        ui::Theme().Load(fs::path(TAVLO_PROGRAM_DIR).wstring());
        // The previous message box service is kept so TearDown can put it back.
        oldBoxes_ = platform::ui::SetMessageBoxService(&boxes);

        host = std::make_unique<Host>();
        host->resize(820, 620);
        host->Create(nullptr);
        // Every page is created as a child of the host and given the same 820 by 540 area. A
        // failed Create stops the test before any page is used.
        for (ui::CBaseDlg* page : std::initializer_list<ui::CBaseDlg*>{&host->reg, &host->drv, &host->proc,
                                                                       &host->priv, &host->summary}) {
            ASSERT_TRUE(page->Create(host.get()));
            page->setGeometry(0, 0, 820, 540);
        }
        host->reg.ResultsList().SetEngine(&engine);
        host->drv.ResultsList().SetEngine(&engine);
        host->proc.ResultsList().SetEngine(&engine);
        host->show();
    }

    void TearDown() override
    {
        // The host and its lists go first, while the registry problems their results point into
        // still exist. Only then are the problems dropped. Pump handles any deletions posted by
        // the teardown before the shared services are restored.
        host.reset();
        problems_.clear();
        Pump();
        platform::ui::SetMessageBoxService(oldBoxes_);
        ResetAppSettings();
        testsupport::ResetRegistry();
        fs::remove_all(temp_);
    }

    // The problem belongs to the fixture and lives until TearDown. The returned result only points
    // at it, and the caller takes the result, normally by wrapping it in a Result.
    IScanResult* Registry(const std::wstring& key, const std::wstring& valueName, const std::wstring& value,
                          int category)
    {
        problems_.push_back(
            std::make_unique<CRegistryProblem>(key, valueName, value, REGPROBLEM_TYPE(category), FALSE));
        return new CScanResultRegistry(problems_.back().get(), nullptr);
    }
    // Only kind 3 gets usage figures. In the process test, 7 shows as "7% CPU" and 2400016 bytes
    // as "2.28 MB Memory". The other kinds keep those two columns empty.
    static IScanResult* Malware(const std::wstring& path, DWORD recommendation, DWORD kind,
                                const std::wstring& name = L"", DWORD threat = 0)
    {
        auto record = std::make_unique<FileInfoRecord>();
        record->path = path;
        record->recommendation = recommendation;
        record->sourceKind = kind;
        record->malwareName = name;
        record->threatLevel = threat;
        if (kind == 3) {
            record->cpuPercent = 7;
            record->privateBytes = 2400016;
        }
        return new CScanResultMalware(std::move(record), nullptr);
    }
    // The location is fixed. The file count and size become the row caption, for example 3 files
    // and 23506 bytes give "Cookies (3 Files - 22.9 KB)".
    static IScanResult* Privacy(const std::wstring& category, const std::wstring& app,
                                const std::wstring& entity, ULONGLONG files, ULONGLONG size)
    {
        PrivacyItemRecord item;
        item.categoryName = category;
        item.applicationName = app;
        item.entityName = entity;
        item.location = L"C:\\Users\\u\\Cache";
        item.count = files;
        item.size = size;
        return new CScanResultPrivacy(item, nullptr);
    }

    platform::ui::ScriptedMessageBoxes boxes;
    Engine engine;
    std::unique_ptr<Host> host;

private:
    fs::path temp_;
    platform::ui::MessageBoxService* oldBoxes_ = nullptr;
    // These keep each CRegistryProblem alive for as long as the results that point at it.
    std::vector<std::unique_ptr<CRegistryProblem>> problems_;
};

TEST(ResultsFormatTest, ByteSizesAsTheShellWritesThem)
{
    // Sizes keep three significant digits and are cut, not rounded. 1340 / 1024 = 1.308 gives
    // "1.30 KB", and 23506 / 1024 = 22.95 gives "22.9 KB". 1048575 / 1024 = 1023.99 stays "1023
    // KB" rather than reaching 1 MB. Below 1024 the exact number of bytes is shown.
    const std::pair<ULONGLONG, const wchar_t*> cases[] = {
        {0, L"0 bytes"},
        {532, L"532 bytes"},
        {1023, L"1023 bytes"},
        {1024, L"1.00 KB"},
        {1340, L"1.30 KB"},
        {23506, L"22.9 KB"},
        {2400016, L"2.28 MB"},
        {1048575, L"1023 KB"},
        {2400000000ULL, L"2.23 GB"},
        {1099511627776ULL, L"1.00 TB"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(FormatByteSize(bytes), text) << bytes;
}

TEST(ResultsFormatTest, RegistryRowCaptions)
{
    // One leading backslash is dropped and the key always ends in a backslash before the value
    // name. " = value" is added unless the category is 8 or the value is empty. The key "\\\\"
    // keeps a single backslash, so name n gives "\\n".
    struct Case {
        const wchar_t *key, *name, *value;
        int category;
        const wchar_t* caption;
    } cases[] = {
        {L"\\HKEY_CURRENT_USER\\Software\\A\\", L"Path", L"C:\\x.exe", 7,
         L"HKEY_CURRENT_USER\\Software\\A\\Path = C:\\x.exe"},
        {L"\\HKEY_CURRENT_USER\\Software\\A\\", L"Path", L"C:\\x.exe", 8,
         L"HKEY_CURRENT_USER\\Software\\A\\Path"},
        {L"HKEY_LOCAL_MACHINE\\Software\\B", L"", L"", 9, L"HKEY_LOCAL_MACHINE\\Software\\B\\"},
        {L"HKEY_LOCAL_MACHINE\\Software\\B", L"", L"v", 4, L"HKEY_LOCAL_MACHINE\\Software\\B\\ = v"},
        {L"\\\\", L"n", L"", 0, L"\\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CRegResultsList::RowCaption(c.key, c.name, c.value, c.category), c.caption);
}

TEST(ResultsFormatTest, DriverRootImages)
{
    // The order of the checks matters. "USB Mass Storage" matches storage before usb, and "Floppy
    // disk drives" matches floppy before disk. A name that matches nothing, like "Network
    // adapters", falls back to other.png.
    const std::pair<const wchar_t*, const wchar_t*> cases[] = {
        {L"Human Interface Devices", L"mouse_key.png"},
        {L"DVD/CD-ROM drives", L"cd.png"},
        {L"System devices", L"system.png"},
        {L"Universal Serial Bus controllers", L"usb.png"},
        {L"Network adapters", L"other.png"},
        {L"USB Mass Storage", L"disk.png"}, // storage comes before usb
        {L"IDE ATA/ATAPI controllers", L"disk.png"},
        {L"Floppy disk drives", L"floppy.png"}, // floppy is tested before storage
        {L"Software components", L"software.png"},
        {L"Batteries", L"power.png"},
        {L"Processors", L"cpu.png"},
    };
    for (const auto& [name, image] : cases)
        EXPECT_EQ(DriverTypeImageName(name), image) << QString::fromWCharArray(name).toStdString();
}

TEST(ResultsFormatTest, ProcessNamesAndThreatLabels)
{
    EXPECT_EQ(CProcessResultsList::NameText(L"C:\\Windows\\evil.exe", L"Trojan.X"), L"evil.exe - Trojan.X");
    EXPECT_EQ(CProcessResultsList::NameText(L"C:\\Windows\\good.exe", L""), L"good.exe");
    // A label needs a malware name and a level from 1 to 5. An empty name, level 0 or level 6
    // gives no label. The process test shows level 4 as "High Risk".
    EXPECT_EQ(CProcessResultsList::ThreatLabel(L"", 4), L"");
    EXPECT_EQ(CProcessResultsList::ThreatLabel(L"Trojan.X", 0), L"");
    EXPECT_EQ(CProcessResultsList::ThreatLabel(L"Trojan.X", 6), L"");
    EXPECT_EQ(CProcessResultsList::ThreatLabel(L"Trojan.X", 1), L"Potentially Unwanted");
    EXPECT_EQ(CProcessResultsList::ThreatLabel(L"Trojan.X", 5), L"Severe Risk");
}

TEST_F(ResultsPagesTest, PagesShowTheirHeadersAndChainBackAndForward)
{
    EXPECT_EQ(host->reg.HeaderTitle(), L"Registry Scan Results");
    EXPECT_FALSE(host->reg.BackEnabled());
    EXPECT_TRUE(host->reg.ForwardEnabled());
    EXPECT_EQ(host->proc.HeaderDescription().find(L"%APPNAME%"), std::wstring::npos);
    EXPECT_EQ(host->summary.HeaderTitle(), L"Overall Scan Results");
    EXPECT_FALSE(host->summary.ForwardEnabled());

    host->reg.OnNavBack(); // disabled: nothing
    host->reg.OnNavForward();
    host->drv.OnNavBack();
    host->drv.OnNavForward();
    host->proc.OnNavBack();
    host->proc.OnNavForward();
    host->priv.OnNavBack();
    host->priv.OnNavForward();
    host->summary.OnNavBack();
    // Each page's Back and Forward lead to its neighbours in this order: registry, drivers,
    // processes, privacy, summary. The registry page's Back is disabled and adds nothing, which is
    // why the list begins with the call its Forward made.
    const std::vector<std::wstring> expected = {L"drivers", L"registry",  L"processes", L"drivers",
                                                L"privacy", L"processes", L"summary",   L"privacy"};
    EXPECT_EQ(host->calls, expected);

    // The list sits in the glass panel below the header.
    host->reg.show();
    Pump();
    // The list is inset by 10 px on each side of its panel. For example 1 + 10 = 11, 100 + 10 =
    // 110, 818 - 20 = 798 wide and 440 - 20 = 420 high.
    EXPECT_EQ(host->reg.ListRect(), (ui::RECT{1, 100, 819, 540}));
    EXPECT_EQ(host->reg.List().geometry(), QRect(11, 110, 798, 420));
}

TEST_F(ResultsPagesTest, RegistryRowsAreCheckedAndIgnoredOnYes)
{
    CRegResultsList& list = host->reg.ResultsList();
    Result fileRef(Registry(L"HKEY_CURRENT_USER\\Software\\Gone", L"Path", L"C:\\gone.exe", 7));
    Result shortcut(Registry(L"C:\\Users\\u\\Desktop\\x.lnk", L"", L"C:\\x.exe", 8));
    Result outside(Registry(L"HKEY_CURRENT_USER\\Software\\Odd", L"", L"", 7));
    // The problem's type is changed after its result already exists, so AddResult sees category 11
    // and turns the row down.
    static_cast<CScanResultRegistry*>(outside.get())->GetProblem()->type = REGPROBLEM_TYPE(11);
    Result notRegistry(Privacy(L"other", L"App", L"Thing", 0, 0));

    EXPECT_TRUE(list.AddResult(fileRef.get()));
    EXPECT_TRUE(list.AddResult(shortcut.get()));
    EXPECT_FALSE(list.AddResult(outside.get()));
    // A result that is not a registry result is turned down too, so only two rows are listed.
    EXPECT_FALSE(list.AddResult(notRegistry.get()));
    ASSERT_EQ(list.GetItemCount(), 2);

    // One select-all root per group, folded and checked; rows checked.
    ui::CRLIGroup* group = list.CategoryGroup(7);
    ASSERT_EQ(group->roots.size(), 1u);
    EXPECT_EQ(group->roots[0]->rootCaption, L"Check to select all items. Click to expand or collapse.");
    EXPECT_EQ(group->roots[0]->unfolded, 0);
    EXPECT_EQ(group->roots[0]->checkState, 1);
    EXPECT_EQ(group->caption, L"File/Path Reference");
    EXPECT_EQ(group->roots[0]->items[0]->caption, L"HKEY_CURRENT_USER\\Software\\Gone\\Path = C:\\gone.exe");
    EXPECT_EQ(group->roots[0]->items[0]->checkState, 1);
    std::vector<UINT_PTR> checked;
    list.GetCheckedData(checked);
    EXPECT_EQ(checked.size(), 2u);

    // Unfold the first visible group's root (group 7 comes before group 8).
    host->reg.show();
    Pump();
    // A click on the first visible group's select-all root opens it and reports kRowFolded. The
    // rows only become reachable by ignoreAt after this.
    EXPECT_EQ(list.ClickAt(QPoint(200, 36 + 13)), ui::kRowFolded);
    const int right = list.ClientRect().width();
    const QPoint ignoreAt(right - 30, 62 + 13);

    // No keeps the row.
    boxes.Answer(platform::ui::IDNO);
    list.ClickAt(ignoreAt);
    EXPECT_EQ(list.GetItemCount(), 2);
    ASSERT_EQ(boxes.Calls().size(), 1u);
    EXPECT_EQ(boxes.Calls()[0].text, L"Are you sure you want to ignore this registry item?");
    EXPECT_EQ(boxes.Calls()[0].type, platform::ui::MB_YESNO | platform::ui::MB_ICONQUESTION);

    // Yes ignores it: the row goes and the ignore list holds it.
    boxes.Answer(platform::ui::IDYES);
    EXPECT_EQ(list.ClickAt(ignoreAt), ui::kRowHandled);
    EXPECT_EQ(list.GetItemCount(), 1);
    // After a Yes, the ignore list holds the result behind the row that was clicked, not the other
    // row.
    EXPECT_EQ(engine.scans2.ignore.IsIgnored(fileRef.get()), 1u);
    EXPECT_EQ(engine.scans2.ignore.IsIgnored(shortcut.get()), 0u);
    // The hidden group takes no room: the shortcut's group is now on top.
    EXPECT_EQ(list.CategoryGroup(7)->GetHeight(), 0);
}

TEST_F(ResultsPagesTest, AnEntryOfBothRegistryViewsIsTwoRowsToldApart)
{
    // The key tables must be built before results are added, so the list can tell which keys exist
    // in both registry views.
    ASSERT_EQ(BuildWow64KeyTables(), 1);
    CRegResultsList& list = host->reg.ResultsList();
    const std::wstring uninstall =
        L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Gone";
    Result native(Registry(uninstall, L"", L"", REGPROBLEM_UNINSTALL));
    Result wow(Registry(uninstall, L"", L"", REGPROBLEM_UNINSTALL));
    Result user(
        Registry(L"HKEY_CURRENT_USER\\Software\\Gone", L"Path", L"C:\\gone.exe", REGPROBLEM_FILE_REFERENCES));
    // Only the native entry is marked 64-bit. The entry from the other view is captioned with "
    // (32-bit)", and the name is empty, so both captions end in the key's backslash.
    static_cast<CScanResultRegistry*>(native.get())->GetProblem()->is64Bit = TRUE;
    ASSERT_TRUE(list.AddResult(native.get()));
    ASSERT_TRUE(list.AddResult(wow.get()));
    ASSERT_TRUE(list.AddResult(user.get()));

    const auto& rows = list.CategoryGroup(REGPROBLEM_UNINSTALL)->roots[0]->items;
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]->caption, uninstall + L"\\");
    EXPECT_EQ(rows[1]->caption, uninstall + L"\\ (32-bit)");
    // A key both views share (the user's software) says nothing of a view.
    EXPECT_EQ(list.CategoryGroup(REGPROBLEM_FILE_REFERENCES)->roots[0]->items[0]->caption,
              L"HKEY_CURRENT_USER\\Software\\Gone\\Path = C:\\gone.exe");
}

TEST_F(ResultsPagesTest, ProcessRowsFollowTheRecommendation)
{
    CProcessResultsList& list = host->proc.ResultsList();
    Result malware(Malware(L"C:\\bad\\evil.exe", 4, 3, L"Trojan.X", 4));
    Result startup(Malware(L"C:\\Apps\\tool.exe", 2, 1));
    Result running(Malware(L"C:\\Apps\\tool.exe", 2, 3));
    Result system(Malware(L"C:\\Windows\\sys.exe", 1, 3));
    Result bho(Malware(L"C:\\Apps\\bar.dll", 0, 2));
    for (IScanResult* r : {malware.get(), startup.get(), running.get(), system.get(), bho.get()})
        EXPECT_TRUE(list.AddResult(r));

    // This finds the list item whose data is the result's pointer. It returns nullptr once the row
    // has gone, which the ignore check below relies on.
    auto item = [&](IScanResult* r) {
        for (ui::CRLItem* i : list.Items())
            if (i->data == reinterpret_cast<UINT_PTR>(r))
                return dynamic_cast<CProcessResultsItem*>(i);
        return static_cast<CProcessResultsItem*>(nullptr);
    };
    EXPECT_EQ(item(malware.get())->checkState, 1);
    EXPECT_EQ(item(startup.get())->checkState, 1); // user installed, startup entry
    EXPECT_EQ(item(running.get())->checkState, 0); // the same program running
    EXPECT_EQ(item(system.get())->checkState, 0);
    EXPECT_EQ(item(bho.get())->checkState, 0);
    EXPECT_EQ(item(system.get())->Root()->Group()->caption, L"System Items");
    EXPECT_EQ(item(bho.get())->Root()->Group()->caption, L"Other Items");
    EXPECT_EQ(item(bho.get())->Root()->rootCaption, L"Browser Helper Objects");

    const std::vector<std::wstring> malwareColumns = {L"evil.exe - Trojan.X", L"High Risk", L"7% CPU",
                                                      L"2.28 MB Memory", L"Ignore"};
    EXPECT_EQ(item(malware.get())->columns, malwareColumns);
    // The startup entry is not kind 3, so Malware gave it no CPU or memory figures and those
    // columns stay empty.
    EXPECT_EQ(item(startup.get())->columns[2], L"");
    EXPECT_EQ(item(startup.get())->columns[3], L"");

    // A finding counts in one category only: the running malware is malware,
    // not also a process; a program listed for review is no finding.
    EXPECT_EQ(list.CountMalware(), 1u);
    EXPECT_EQ(list.CountStartupItems(), 1u);
    EXPECT_EQ(list.CountProcesses(), 0u);
    EXPECT_EQ(list.CountListedStartupItems(), 1u);
    EXPECT_EQ(list.CountListedProcesses(), 2u);
    EXPECT_EQ(list.CountCounted(), 2u);
    EXPECT_EQ(list.GetCheckedMalware(), std::vector<IScanResult*>{malware.get()});
    EXPECT_EQ(list.GetCheckedStartupItems(), std::vector<IScanResult*>{startup.get()});
    EXPECT_TRUE(list.GetCheckedProcesses().empty());
    // Marking the malware cleaned removes it from the remaining malware count but leaves the
    // startup count alone.
    malware->SetCleanState(1);
    EXPECT_EQ(list.CountRemainingMalware(), 0u);
    EXPECT_EQ(list.CountRemainingStartupItems(), 1u);
    EXPECT_EQ(list.CountRemainingProcesses(), 0u); // the malware was the only one checked at first

    // Ignoring the running program also takes its startup entry away.
    list.IgnoreResult(running.get());
    EXPECT_EQ(item(running.get()), nullptr);
    EXPECT_EQ(item(startup.get()), nullptr);
    EXPECT_EQ(list.GetItemCount(), 3);
}

TEST_F(ResultsPagesTest, PrivacyAndDriverLists)
{
    CPrivacyResultsList& privacy = host->priv.ResultsList();
    Result cookies(Privacy(L"Internet Browsing History", L"Browser", L"Cookies", 3, 23506));
    Result key(Privacy(L"Strange One", L"App", L"MRU key", 0, 0));
    Result other(Privacy(L"Strange Two", L"app", L"List", 1, 10));
    for (IScanResult* r : {cookies.get(), key.get(), other.get()})
        EXPECT_TRUE(privacy.AddResult(r));
    // Each category that is not known gets its own group, and both use the priv_other image.
    EXPECT_EQ(privacy.Groups().size(), 3u); // two unknown categories: two groups
    EXPECT_EQ(privacy.CategoryImage(L"Strange One"), L"images\\group\\priv_other.png");
    // Application names are merged without regard to case, so "App" and "app" share a root and
    // "Browser" makes the second.
    EXPECT_EQ(privacy.RootCaptions().size(), 2u); // "App" and "app" are one root
    EXPECT_EQ(privacy.Items()[0]->caption, L"Cookies (3 Files - 22.9 KB)");
    // A key with no files has no count or size after its name.
    EXPECT_EQ(privacy.Items()[1]->caption, L"MRU key");
    std::vector<UINT_PTR> checked;
    privacy.GetCheckedData(checked);
    EXPECT_EQ(checked.size(), 3u);
    // Reset empties the list and switches its empty text to "Not Scanned".
    host->priv.Reset();
    EXPECT_EQ(privacy.GetItemCount(), 0);
    EXPECT_EQ(privacy.EmptyText(), L"Not Scanned");

    CDriverResultsList& drivers = host->drv.ResultsList();
    Result old(new DriverResult(L"Old Card", L"Display adapters", 8));
    Result fine(new DriverResult(L"Fine Mouse", L"Mice and other pointing devices", 4));
    EXPECT_TRUE(drivers.AddResult(old.get()));
    EXPECT_TRUE(drivers.AddResult(fine.get()));
    EXPECT_EQ(drivers.OutdatedCount(), 1);
    EXPECT_EQ(drivers.UpToDateGroup()->GetCount(), 1);
    EXPECT_EQ(drivers.OutdatedGroup()->caption, L"Outdated Drivers");
    checked.clear();
    drivers.GetCheckedData(checked);
    EXPECT_TRUE(checked.empty()); // drivers are never cleaned from here
    // Ignoring the outdated driver removes it from the outdated count, even though the result's
    // own Ignore does nothing.
    drivers.IgnoreResult(old.get());
    EXPECT_EQ(drivers.OutdatedCount(), 0);
}

TEST_F(ResultsPagesTest, SummaryOfARegistryOnlyScan)
{
    // Only kinds 1 and 0 count as scanned here, so five of the six summary rows must show as not
    // scanned.
    host->kinds = {1, 0};
    Result a(Registry(L"HKEY_CURRENT_USER\\Software\\A", L"x", L"", 7));
    Result b(Registry(L"HKEY_CURRENT_USER\\Software\\B", L"y", L"", 3));
    host->reg.ResultsList().AddResult(a.get());
    host->reg.ResultsList().AddResult(b.get());
    host->summary.show();
    Pump();
    CResultsList& panel = host->summary.Panel();

    // The registry row comes first; every other row is not scanned.
    ASSERT_EQ(panel.Rows().size(), 6u);
    CResultItem* first = panel.Rows()[0];
    EXPECT_EQ(first->kind, kResultRegistry);
    EXPECT_TRUE(first->scanned);
    EXPECT_EQ(first->detected, 2u);
    // Both registry results are checked when added, so all detected results are also selected.
    EXPECT_EQ(first->selected, 2u);
    EXPECT_TRUE(first->button->isEnabled());
    EXPECT_FALSE(first->link->isHidden());
    for (std::size_t i = 1; i < panel.Rows().size(); ++i) {
        const CResultItem* row = panel.Rows()[i];
        EXPECT_FALSE(row->scanned);
        // Never shown as clean.
        EXPECT_EQ(row->Image(), row->greyImage.get());
        EXPECT_NE(row->Subtitle(), L"None Found!");
        EXPECT_TRUE(row->link->isHidden());
        EXPECT_FALSE(row->button->isEnabled());
    }
    // Buttons and links follow the rows' order.
    EXPECT_EQ(first->button->ControlId(), CResultsList::kCleanRegistry);
    EXPECT_LT(first->button->y(), panel.Rows()[1]->button->y());

    // Clean Registry hands the checked registry results to the scan page.
    platform::ui::SendMessage(&panel, platform::ui::WM_COMMAND, CResultsList::kCleanRegistry, 0);
    ASSERT_EQ(host->fixes.size(), 1u);
    EXPECT_EQ(host->fixes[0].size(), 2u);
    platform::ui::SendMessage(&panel, platform::ui::WM_COMMAND, CResultsList::kInstallDrivers, 0);
    // As the expected calls show, link 104 opens the registry results and link 102 opens the
    // process results. Install Drivers only moves to the driver page.
    platform::ui::SendMessage(&panel, ui::WM_LINKFIELD_CLICK, 104, 0);
    platform::ui::SendMessage(&panel, ui::WM_LINKFIELD_CLICK, 102, 0);
    const std::vector<std::wstring> expected = {L"driver page", L"registry", L"processes"};
    EXPECT_EQ(host->calls, expected);
    EXPECT_EQ(host->fixes.size(), 1u); // Install Drivers cleans nothing
}

// At the default size the six rows scroll in a panel down to the page's
// bottom; a page taller than they need (a maximised window) shows them all,
// the health rating and the panel standing together in the middle of the
// room under the header, with as much room above as below.
TEST_F(ResultsPagesTest, SummaryPanelFillsTheDefaultPageAndStandsInTheMiddleOfATallOne)
{
    host->summary.setGeometry(0, 0, 766, 442); // the default page less the bottom bar
    host->summary.show();
    Pump();
    CResultsList& panel = host->summary.Panel();
    // At the default size the panel runs to the page's bottom edge, and its top is the baseline
    // for the room above it on the tall page.
    const ui::RECT small = host->summary.PanelRect();
    EXPECT_EQ(small.bottom, host->summary.height());
    EXPECT_LT(panel.height(), panel.NeededHeight()) << "the rows scroll at the default size";

    host->summary.setGeometry(0, 0, 1250, 860);
    Pump();
    const ui::RECT tall = host->summary.PanelRect();
    EXPECT_EQ(panel.height(), panel.NeededHeight()) << "every row shows";
    // The panel's drop from its default top is the room above it. It must match the room left
    // below it to within one pixel.
    const int above = tall.top - small.top;
    EXPECT_GT(above, 0);
    EXPECT_LE(std::abs(above - (host->summary.height() - tall.bottom)), 1);
}

// A note can name a registry key by a path with no break in it, wider than
// the panel: it wraps inside the path, in as many lines as the path takes,
// rather than running past the panel's edge.
TEST_F(ResultsPagesTest, ANoteWiderThanThePanelWrapsInsideItsPath)
{
    std::wstring path = L"HKEY_LOCAL_MACHINE\\Software\\Classes\\Deep";
    for (int i = 0; i < 300; ++i)
        path += L"\\a";
    host->summary.setGeometry(0, 0, 766, 442);
    // A short note gives a baseline height. The long note is set while the page is hidden and read
    // again when it is shown, so the difference between them is the wrapped path alone.
    host->notes = {L"Below a key."};
    host->summary.show();
    Pump();
    CResultsList& panel = host->summary.Panel();
    const int oneLine = panel.NeededHeight();
    host->summary.hide();
    host->notes = {L"Below " + path + L"."};
    host->summary.show();
    Pump();
    const QFontMetricsF fm(ui::Theme().TextFont);
    // This is the number of panel widths the path's text needs, rounded up. The panel must grow by
    // at least that many lines less one, allowing a pixel for rounding.
    const int lines =
        static_cast<int>(std::ceil(fm.horizontalAdvance(QString::fromStdWString(path)) / panel.width()));
    EXPECT_GE(lines, 4);
    EXPECT_GE(panel.NeededHeight() - oneLine, (lines - 1) * fm.height() - 1);
}

TEST(ResultsOrderTest, MalwareFirstThenFullestThenTitle)
{
    // Each row sets only the fields the ordering looks at. The same title is used whether or not
    // anything was found.
    auto row = [](DWORD kind, bool scanned, DWORD detected, DWORD selected, const wchar_t* title) {
        CResultItem r;
        r.kind = kind;
        r.scanned = scanned;
        r.detected = detected;
        r.selected = selected;
        r.noneTitle = r.selectedTitle = title;
        return r;
    };
    const CResultItem malware = row(kResultMalware, true, 1, 0, L"Malware Processes");
    const CResultItem registry = row(kResultRegistry, true, 90, 90, L"Registry Problems");
    const CResultItem privacy = row(kResultPrivacy, true, 90, 0, L"Privacy Files");
    const CResultItem noMalware = row(kResultMalware, true, 0, 0, L"Malware Processes");
    const CResultItem unscanned = row(kResultDrivers, false, 0, 0, L"Hardware Drivers");
    EXPECT_TRUE(CResultsList::ComesBefore(malware, registry)); // detected malware first
    EXPECT_FALSE(CResultsList::ComesBefore(registry, malware));
    // The registry and privacy rows both have 90 detections, and the title decides even though
    // registry has 90 selected and privacy none. So the selected count plays no part.
    EXPECT_TRUE(CResultsList::ComesBefore(privacy, registry));    // equal counts: by title
    EXPECT_TRUE(CResultsList::ComesBefore(registry, noMalware));  // more detections first
    EXPECT_TRUE(CResultsList::ComesBefore(noMalware, unscanned)); // scanned before not scanned
    EXPECT_FALSE(CResultsList::ComesBefore(unscanned, noMalware));
}

} // namespace
