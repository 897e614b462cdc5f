// settings_pages_test.cpp - the settings hub and the general, registry, ignore
// and scan settings in the main window, offscreen, with the real
// maintenance engine on a temporary prefix with planted registry problems.
// Each setting is changed through its page (controls by id) and its effect
// shown where it acts: the next scan, the clean after it, the close flow,
// the at-logon task, the open-with keys and the notices.
#include "../drivers/driver_service.h"
#include "../registry/categories/CategoryTestSupport.h"
#include "../registry/fixes/FixTestSupport.h"
#include "DesktopEntries.h"
#include "GateClock.h"
#include "app/AppSettings.h"
#include "app/MainFrame.h"
#include "app/OpenWithHook.h"
#include "app/ProfileDefaults.h"
#include "app/RegistryProfile.h"
#include "app/pages/GeneralSettingsDlg.h"
#include "app/pages/IgnoreSettingsDlg.h"
#include "app/pages/RegistrySettingsDlg.h"
#include "app/pages/ScanSettingsDlg.h"
#include "app/pages/SettingsPage.h"
#include "maintenance/MaintEngine.h"
#include "platform/http.h"
#include "platform/library.h"
#include "platform/regkey.h"
#include "platform/scheduler.h"
#include "platform/ui/services.h"
#include "registry/RegistryProblem.h"
#include "tests/support/HostPaths.h"
#include "tests/support/RegistryReset.h"
#include "tests/support/UiDoubles.h"
#include "ui/ThemeColors.h"
#include "ui/UiContext.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <sstream>
#include <utility>

namespace {

namespace fs = std::filesystem;
namespace reg = platform::reg;
namespace sched = platform::sched;
using namespace app;
using platform::ui::IDNO;
using platform::ui::IDYES;
using platform::ui::WindowTimers;

// Drives the main window offscreen through its settings hub and each settings page. A real
// maintenance engine runs over a temporary prefix in which SetUp plants four registry problems and
// an open-with command. The fixture opens the window with an engine factory that moves the
// engine's folders into the prefix, gates its clock and counts restore points, and attaches a
// Reported receiver that records each scan's registry and driver results. Tests click page
// controls found by their numeric object names, then check stored profile values and the next
// scan, clean, close, task, registry key or notice. Timers are held, so each test fires the timers
// it needs by hand, and PumpUntil and Pump turn the event loop while work finishes.
template <class Pred> bool PumpUntil(Pred done, int limitMs = 60000)
{
    // The limit is measured from entry, so a predicate that never turns true gives false after
    // about limitMs (one minute by default) instead of hanging the suite.
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limitMs)
            return false;
        // Events are handled in slices of at most 10 ms, and the 1 ms sleep keeps the loop from
        // spinning while a worker has nothing posted yet.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

void Pump()
{
    // Three rounds, because handling one posted event can post another; a single round could leave
    // a layout or page switch half done.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

void Save(QWidget& w, const char* name)
{
    // Pumped first so the grab shows the page after its pending layout and paint.
    Pump();
    const fs::path dir = TAVLO_ARTIFACTS_DIR;
    fs::create_directories(dir);
    // An ASSERT in a void helper only returns from this helper; the calling test goes on but is
    // marked failed.
    ASSERT_TRUE(w.grab().save(QString::fromStdString((dir / name).string())));
}

using enginetest::GateClock;

// The registry problems a scan reported, by their identity text.
class Reported : public IScanResultReciever {
public:
    // Only registry results give a text, kept in two parallel vectors so texts_[i] describes
    // results_[i]; driver results are kept apart and any other kind is dropped.
    void OnScanResult(IScanResult* result) override
    {
        // The lock serializes the scan's reporting with the test's reads of the same vectors.
        std::lock_guard lock(mutex_);
        if (auto* registry = dynamic_cast<IScanResultRegistry*>(result)) {
            texts_.push_back(registry->GetProblem()->ProblemText());
            results_.push_back(result);
        }
        if (dynamic_cast<IScanResultDriver*>(result) != nullptr)
            drivers_.push_back(result);
    }
    // Returns a copy taken under the lock, so the caller can iterate while later results arrive.
    std::vector<IScanResult*> Drivers()
    {
        std::lock_guard lock(mutex_);
        return drivers_;
    }
    void Clear()
    {
        std::lock_guard lock(mutex_);
        texts_.clear();
        results_.clear();
        drivers_.clear();
    }
    // Matches by substring, so "settgone.exe" matches any problem text that contains it.
    bool Has(const std::wstring& part)
    {
        std::lock_guard lock(mutex_);
        for (const std::wstring& text : texts_)
            if (text.find(part) != std::wstring::npos)
                return true;
        return false;
    }
    // The result whose text holds `part` (the scan manager keeps it until
    // the next scan).
    IScanResult* Find(const std::wstring& part)
    {
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < texts_.size(); ++i)
            if (texts_[i].find(part) != std::wstring::npos)
                return results_[i];
        return nullptr;
    }

private:
    // Guards all three vectors; every member function takes it before touching them.
    std::mutex mutex_;
    std::vector<std::wstring> texts_;
    // Not owned: a pointer stays usable only while the scan manager keeps its results, which ends
    // with the next scan.
    std::vector<IScanResult*> results_;
    std::vector<IScanResult*> drivers_;
};

// What tells the planted problems apart in a problem's text, by category
// byte of the option block.
struct Planted {
    // Also the index of the category's byte in the registry option block; the registry page's box
    // for it has id 1045 plus this value, e.g. 1046 for kUninstall.
    int category;
    // A substring unique to the planted problem's text, used with Has and Find and to find
    // ignore-list rows by caption.
    const wchar_t* part;
};
const Planted kUninstall{1, L"Uninstall\\Sett Gone"};
const Planted kAppPath{4, L"settgone.exe"};
const Planted kStartup{6, L"Sett Run"};
const Planted kAssociation{10, L".settz"};

// SetUp plants kOpenAsShell as this key's default value, so the open-with test can see it replaced
// and then put back exactly.
const wchar_t kOpenAs[] = L"Software\\Classes\\Unknown\\shell\\openas\\command";
const wchar_t kOpenAsShell[] = L"C:\\windows\\system32\\openwith.exe \"%1\"";

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Held from here on: the auto-clean, save and notice timers run only when a test fires
        // them.
        platform::ui::HoldTimers(true);
        platform::lib::SetProgramFolder(TAVLO_PROGRAM_DIR);
        ui::SetSkinFolder(fs::path(TAVLO_PROGRAM_DIR).wstring());
        ReadSettings(TAVLO_PROGRAM_DIR);
        ui::Theme().Load(fs::path(TAVLO_PROGRAM_DIR).wstring());
        // The profile must exist before SetProfile and before anything below writes through
        // ui::Profile().
        profile = std::make_unique<RegistryProfile>(GetCompanyName(), LoadStringResource(57344));
        ui::SetProfile(profile.get());
        ui::SetStringTable([](UINT id) { return LoadAppString(id); });
        // The scripted boxes answer every question the window asks; the previous service is kept
        // so TearDown can restore it.
        oldBoxes = platform::ui::SetMessageBoxService(&boxes);

        using namespace fixtest;
        const std::wstring cv = L"Software\\Microsoft\\Windows\\CurrentVersion\\";
        // One planted problem per Planted constant; each value names a path under C:\gone.
        PutString(reg::HKEY_LOCAL_MACHINE, cv + L"Uninstall\\Sett Gone", k64, L"UninstallString",
                  L"C:\\gone\\uninst.exe");
        PutString(reg::HKEY_LOCAL_MACHINE, cv + L"App Paths\\settgone.exe", k64, L"",
                  L"C:\\gone\\settgone.exe");
        PutString(reg::HKEY_CURRENT_USER, cv + L"Run", k64, L"Sett Run", L"\"C:\\gone\\run.exe\" /min");
        // The extension and its class are planted together: .settz names settzfile, whose open
        // command names a program under C:\gone.
        PutString(reg::HKEY_LOCAL_MACHINE, L"Software\\Classes\\.settz", k64, L"", L"settzfile");
        PutString(reg::HKEY_LOCAL_MACHINE, L"Software\\Classes\\settzfile\\shell\\open\\command", k64, L"",
                  L"\"C:\\gone\\open.exe\" \"%1\"");
        PutString(reg::HKEY_LOCAL_MACHINE, kOpenAs, k64, L"", kOpenAsShell);
        // Flushed so the engine, created later by Open, reads these values.
        reg::Flush();
        // The engine keeps its files (the ignore list among them) in a folder
        // inside the prefix; the driver and process kinds stay out of these
        // scans unless a test asks for them.
        prefix.Folder("Tavlo");
        // Stored as 0 rather than left absent, which is why the scan-defaults test deletes them to
        // reach the settings file's defaults.
        ui::Profile().WriteInt(L"", L"DoDriverScan", 0);
        ui::Profile().WriteInt(L"", L"DoProcessScan", 0);
    }

    void TearDown() override
    {
        // The window and its engine go first, while the profile, string table and message boxes
        // they may use are still installed; the globals are then undone in reverse order of SetUp.
        frame.reset();
        Pump();
        platform::ui::SetMessageBoxService(oldBoxes);
        ui::SetStringTable({});
        ui::SetProfile(nullptr);
        profile.reset();
        ResetAppSettings();
        platform::ui::HoldTimers(false);
    }

    static void ReadSettings(const fs::path& folder)
    {
        // Reset first so values from an earlier test or folder do not linger under the newly read
        // ones.
        ResetAppSettings();
        ReadAppSettings(folder.wstring());
    }

    CMainFrame& Open()
    {
        // The factory keeps the window's config and changes only the two folders, so the engine's
        // files land in the prefix's C: folder, which IgnoreFile relies on.
        frame = std::make_unique<CMainFrame>([this](const EngineConfig& config) {
            EngineConfig inPrefix = config;
            inPrefix.programFolder = L"C:\\Tavlo\\";
            inPrefix.commonDataFolder = inPrefix.programFolder;
            MaintEngineOptions options;
            // The gate clock lets a test stop a scan midway with clock.Hold.
            options.clock = &clock;
            // Counts each request and reports success, so the clean goes on and a test can check
            // how many were made.
            options.restorePoint = [this](const std::wstring&) {
                ++restorePoints;
                return true;
            };
            return std::unique_ptr<IMaintEngine>(std::make_unique<CMaintEngine>(inPrefix, options));
        });
        // EXPECT rather than ASSERT, so the frame is still returned after a failed Create; the
        // Engine() check below covers a window without an engine.
        EXPECT_TRUE(frame->Create());
        frame->resize(900, 680);
        frame->show();
        Pump();
        if (frame->Engine() != nullptr)
            frame->Engine()->GetScanManager()->AddResultReciever(&reported);
        return *frame;
    }

    // Closes the window as the program's end does: the engine writes what
    // it keeps (the registry module its option block).
    void Restart()
    {
        frame.reset();
        Pump();
        // Flushed after the window is gone, so whatever its destruction wrote is included before
        // the reset.
        reg::Flush();
        testsupport::ResetRegistry();
    }

    // A scan as the home page's button starts it, to its end; the window
    // then leaves the results.
    void Scan()
    {
        // Cleared first, so Has and Find only see this scan's results.
        reported.Clear();
        ASSERT_TRUE(frame->StartScan());
        // Ends when the scan page stops scanning, within PumpUntil's minute.
        ASSERT_TRUE(PumpUntil([&] { return !frame->ScanPage().IsScanning(); }));
        Pump();
    }
    void LeaveResults()
    {
        frame->ShowHomePage();
        Pump();
    }

    // Shows a settings page through the hub's button.
    template <class Page> Page& Show(UINT hubButton, Page& page)
    {
        // The hub is put in the settings tab first, since after an earlier Show the tab holds that
        // page instead of the hub.
        frame->ShowHub(kTabSettings);
        frame->SettingsPage().Button(hubButton)->click();
        Pump();
        EXPECT_EQ(frame->TabPage(kTabSettings), &page);
        EXPECT_TRUE(page.isVisible());
        return page;
    }

    static ui::CTransButton* BoxOf(QWidget& page, UINT id)
    {
        // Page controls carry their numeric id as object name, e.g. box 1054 is the child named
        // "1054"; null when no such child exists.
        return page.findChild<ui::CTransButton*>(QString::number(id));
    }
    static int ProfileInt(const wchar_t* name, int missing = -7)
    {
        // The missing value -7 lets a test tell "never written" from a stored 0.
        return static_cast<int>(ui::Profile().GetInt(L"", name, missing));
    }
    std::vector<BYTE> StoredRegistryOptions() const
    {
        reg::Key key;
        std::vector<std::uint8_t> data;
        DWORD type = 0;
        // A missing key or value, or a type other than REG_BINARY, yields an empty vector, which
        // no expected block equals.
        if (key.Open(reg::HKEY_CURRENT_USER,
                     ProfileKeyPath(GetCompanyName(), GetAppName()) + L"\\ScanSettings",
                     KEY_READ) != ERROR_SUCCESS ||
            reg::QueryValue(key.get(), L"RegistrySetting", &type, &data) != ERROR_SUCCESS ||
            type != REG_BINARY)
            return {};
        return std::vector<BYTE>(data.begin(), data.end());
    }
    // The list file in the engine's data folder, under the prefix's drive C that Open gives the
    // engine.
    fs::path IgnoreFile() const { return prefix.DriveC() / "Tavlo" / "ignorelist.db"; }

    cattest::CategoryPrefix prefix;
    std::unique_ptr<RegistryProfile> profile;
    platform::ui::ScriptedMessageBoxes boxes;
    platform::ui::MessageBoxService* oldBoxes = nullptr;
    GateClock clock{true};
    Reported reported;
    // Written by the engine's restore-point callback and read by the test; atomic so the reads
    // need no lock.
    std::atomic<int> restorePoints{0};
    // Reset explicitly in TearDown and Restart; declared after the members it uses, so default
    // destruction would also remove it before them.
    std::unique_ptr<CMainFrame> frame;
};

// ----------------------------------------------------------------- the hub

TEST_F(SettingsTest, HubOpensEachPageInTheSettingsTabAndBackReturnsToIt)
{
    CMainFrame& f = Open();
    f.ShowHub(kTabSettings);
    Pump();
    CSettingsPage& hub = f.SettingsPage();
    // The hub's object name carries its dialog id, as the page controls carry theirs.
    EXPECT_EQ(hub.objectName(), QStringLiteral("dlg332"));
    EXPECT_EQ(hub.HeaderTitle(), L"Settings");
    EXPECT_FALSE(hub.NavButtonsShown());
    Save(f, "settings-hub.png");

    // A null page marks a button whose page the test does not compare; for those only that some
    // page other than the hub took the tab is checked.
    struct Case {
        UINT button;
        ui::CBaseDlg* page;
        const char* caption;
    } cases[] = {
        {CSettingsPage::kGeneralSettings, &f.GeneralSettings(), "General Settings"},
        {CSettingsPage::kScanSchedule, &f.SchedulePage(), "Scan Schedule"},
        {CSettingsPage::kRegistrySettings, &f.RegistrySettings(), "Registry Settings"},
        {CSettingsPage::kPrivacySettings, nullptr, "Privacy Settings"},
        {CSettingsPage::kDefragSchedule, &f.DefragSchedulePage(), "Defrag Schedule"},
        {CSettingsPage::kIgnoreSettings, &f.IgnoreSettings(), "Ignore Settings"},
        {CSettingsPage::kDriverSettings, nullptr, "Driver Update Settings"},
        {CSettingsPage::kHomeScreenSettings, &f.HomePageSettings(), "Home Screen Settings"},
        {CSettingsPage::kScanSettings, &f.ScanSettings(), "Scan Settings"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption);
        ui::CGlassButton* button = hub.findChild<ui::CGlassButton*>(QString::number(c.button));
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->Caption(), QString::fromLatin1(c.caption).toStdWString());
        EXPECT_FALSE(button->toolTip().isEmpty());
        // Shown again each round so every click starts from the hub even if an earlier Back
        // failed.
        f.ShowHub(kTabSettings);
        button->click();
        Pump();
        auto* page = dynamic_cast<ui::CBaseDlg*>(f.TabPage(kTabSettings));
        ASSERT_NE(page, nullptr);
        ASSERT_NE(page, &hub);
        if (c.page != nullptr) {
            EXPECT_EQ(page, c.page);
        }
        EXPECT_EQ(f.SelectedTab(), kTabSettings);
        EXPECT_TRUE(page->isVisible());
        EXPECT_TRUE(f.NavigationEnabled());
        // The header's Back brings the hub again.
        page->OnNavBack();
        Pump();
        EXPECT_EQ(f.TabPage(kTabSettings), &hub);
        EXPECT_TRUE(hub.isVisible());
    }

    // A 3 x 3 grid about the middle; a narrow window pushes it off the left
    // edge rather than squeezing it. A page taller than the default one (515)
    // holds the grid half its extra height lower, in its middle.
    for (const auto& [height, top] : {std::pair{515, 130}, std::pair{915, 330}}) {
        hub.resize(735, height);
        EXPECT_EQ(hub.Button(CSettingsPage::kGeneralSettings)->geometry(), QRect(100, top, 165, 80));
        EXPECT_EQ(hub.Button(CSettingsPage::kRegistrySettings)->geometry(), QRect(470, top, 165, 80));
        EXPECT_EQ(hub.Button(CSettingsPage::kScanSettings)->geometry(), QRect(470, top + 200, 165, 80));
    }
    // Narrowing from 735 to 435 loses 300 pixels; the first column moves left by half of that,
    // 150, from 100 to -50.
    hub.resize(435, 515);
    EXPECT_EQ(hub.Button(CSettingsPage::kPrivacySettings)->geometry().topLeft(), QPoint(-50, 230));
}

TEST_F(SettingsTest, ASettingsPageOpenedDuringAScanKeepsTheScanBusy)
{
    CMainFrame& f = Open();
    // Held before starting so the scan stops at the clock's gate; Held() turning true shows the
    // scan has reached it.
    clock.Hold(true);
    ASSERT_TRUE(f.StartScan());
    ASSERT_TRUE(PumpUntil([&] { return clock.Held(); }));
    ASSERT_TRUE(f.ScanPage().IsScanning());

    f.ScanSettings().Open();
    Pump();
    EXPECT_EQ(f.TabPage(kTabSettings), &f.ScanSettings());
    EXPECT_TRUE(f.IsBusy()) << "the close question and the second-start refusal still hold";
    EXPECT_FALSE(f.StartScan());
    // Asked to close, the window asks about the work under way.
    boxes.Answer(IDNO);
    platform::ui::SendMessage(&f, platform::ui::WM_CLOSE, 0, 0);
    ASSERT_FALSE(boxes.Calls().empty());
    EXPECT_NE(boxes.Calls().back().text.find(L"scanning or cleaning"), std::wstring::npos);
    EXPECT_TRUE(f.isVisible());

    // Releasing the gate lets the held scan run to its end.
    clock.Hold(false);
    ASSERT_TRUE(PumpUntil([&] { return !f.ScanPage().IsScanning(); }));
    // Once the work is over, a settings page ends the scan flow as before.
    f.GeneralSettings().Open();
    EXPECT_FALSE(f.IsBusy());
}

// ------------------------------------------------------------ scan settings

TEST_F(SettingsTest, ScanKindsClearedOnThePageAreNotScanned)
{
    CMainFrame& f = Open();
    CScanSettingsDlg& page = Show(CSettingsPage::kScanSettings, f.ScanSettings());
    EXPECT_EQ(page.HeaderTitle(), L"Scan Settings");
    EXPECT_TRUE(BoxOf(page, CScanSettingsDlg::kRegistryScan)->isChecked());
    EXPECT_FALSE(BoxOf(page, CScanSettingsDlg::kDriverScan)->isChecked());
    Save(f, "settings-scan.png");
    // In a wide window the boxes stand about the middle of the page.
    const QSize size = f.size();
    f.resize(1280, 980);
    Pump();
    for (UINT id : {CScanSettingsDlg::kDriverScan, CScanSettingsDlg::kRegistryScan})
        EXPECT_LE(std::abs(BoxOf(page, id)->geometry().center().x() - page.width() / 2), 2) << id;
    f.resize(size);
    Pump();

    // Registry cleared, privacy kept: no registry problem is reported
    // although the planted ones are there.
    BoxOf(page, CScanSettingsDlg::kRegistryScan)->click();
    // Written by the click itself, with no separate save step.
    EXPECT_EQ(ProfileInt(L"DoRegistryScan"), 0);
    // Every click writes all four.
    for (const wchar_t* value : {L"DoDriverScan", L"DoProcessScan", L"DoPrivacyScan"})
        EXPECT_NE(ProfileInt(value), -7) << value;
    Scan();
    // With registry off the kinds are 4 and 0; with it on below, 1 comes first.
    EXPECT_EQ(f.ScanKinds(), (std::vector<DWORD>{4, 0}));
    EXPECT_FALSE(reported.Has(kUninstall.part));
    EXPECT_EQ(f.ScanPage().RegistryCount(), 0);
    LeaveResults();

    // Ticked again: the next scan reports them.
    Show(CSettingsPage::kScanSettings, page);
    BoxOf(page, CScanSettingsDlg::kRegistryScan)->click();
    Scan();
    EXPECT_EQ(f.ScanKinds(), (std::vector<DWORD>{1, 4, 0}));
    for (const Planted& p : {kUninstall, kAppPath, kStartup, kAssociation})
        EXPECT_TRUE(reported.Has(p.part)) << platform::text::ToUtf8(p.part);
    LeaveResults();

    // Every box cleared is stored; the scan then has nothing to do and ends.
    Show(CSettingsPage::kScanSettings, page);
    // Driver and process are already off from SetUp, so clearing registry and privacy leaves all
    // four values at 0.
    for (UINT id : {CScanSettingsDlg::kRegistryScan, CScanSettingsDlg::kPrivacyScan})
        BoxOf(page, id)->click();
    for (const wchar_t* value : {L"DoDriverScan", L"DoRegistryScan", L"DoProcessScan", L"DoPrivacyScan"})
        EXPECT_EQ(ProfileInt(value), 0) << value;
    Scan();
    // Only 0 remains when every kind is off.
    EXPECT_EQ(f.ScanKinds(), (std::vector<DWORD>{0}));
    EXPECT_FALSE(reported.Has(kUninstall.part));
}

TEST_F(SettingsTest, ScanKindDefaultsFollowTheScanTypesOfTheSettings)
{
    // SCAN_TYPES 1;4 and nothing stored: Registry and Privacy ticked.
    reg::Key key;
    ASSERT_EQ(key.Open(reg::HKEY_CURRENT_USER, ProfileKeyPath(GetCompanyName(), GetAppName()),
                       KEY_READ | KEY_WRITE),
              ERROR_SUCCESS);
    // SetUp stored 0 for these two; removing them lets the page fall back to the settings file's
    // scan types.
    ASSERT_EQ(reg::DeleteValue(key.get(), L"DoDriverScan"), ERROR_SUCCESS);
    ASSERT_EQ(reg::DeleteValue(key.get(), L"DoProcessScan"), ERROR_SUCCESS);
    const fs::path folder = prefix.Root() / "program";
    fs::create_directories(folder);
    // A copy of the program's settings.xml in a prefix folder with SCAN_TYPES changed from 1;2;3;4
    // to 1;4; the assert stops the test if the file lacks that exact element.
    std::ifstream in(fs::path(TAVLO_PROGRAM_DIR) / "settings.xml", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::string xml = text.str();
    const std::string types = "<SCAN_TYPES>1;2;3;4</SCAN_TYPES>";
    ASSERT_NE(xml.find(types), std::string::npos);
    xml.replace(xml.find(types), types.size(), "<SCAN_TYPES>1;4</SCAN_TYPES>");
    std::ofstream(folder / "settings.xml", std::ios::binary) << xml;
    // Read before Open so the window sees the changed types.
    ReadSettings(folder);

    CMainFrame& f = Open();
    CScanSettingsDlg& page = Show(CSettingsPage::kScanSettings, f.ScanSettings());
    EXPECT_FALSE(BoxOf(page, CScanSettingsDlg::kDriverScan)->isChecked());
    EXPECT_TRUE(BoxOf(page, CScanSettingsDlg::kRegistryScan)->isChecked());
    EXPECT_FALSE(BoxOf(page, CScanSettingsDlg::kProcessScan)->isChecked());
    EXPECT_TRUE(BoxOf(page, CScanSettingsDlg::kPrivacyScan)->isChecked());
    // The value deleted above is still missing after showing, so loading the page stores no
    // defaults.
    EXPECT_EQ(ProfileInt(L"DoProcessScan"), -7) << "showing writes nothing";
}

// -------------------------------------------------------- registry settings

TEST_F(SettingsTest, AClearedRegistryCategoryIsNotReportedAndTheBlockSurvivesARestart)
{
    // A stored block with the hidden category on.
    {
        reg::Key key;
        ASSERT_EQ(key.Create(reg::HKEY_CURRENT_USER,
                             ProfileKeyPath(GetCompanyName(), GetAppName()) + L"\\ScanSettings",
                             KEY_ALL_ACCESS),
                  ERROR_SUCCESS);
        // Eleven bytes, each 1, including byte 9, whose box 1054 is hidden on the page.
        const BYTE stored[11] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
        ASSERT_EQ(reg::SetValue(key.get(), L"RegistrySetting", REG_BINARY, stored, 11), ERROR_SUCCESS);
        reg::Flush();
    }
    CMainFrame& f = Open();
    CRegistrySettingsDlg& page = Show(CSettingsPage::kRegistrySettings, f.RegistrySettings());
    EXPECT_EQ(page.HeaderTitle(), L"Registry Scan Settings");
    ui::CTransButton* emptyKeys = BoxOf(page, 1054);
    ASSERT_NE(emptyKeys, nullptr);
    EXPECT_FALSE(emptyKeys->isVisible());
    EXPECT_TRUE(emptyKeys->isChecked()) << "the stored byte is loaded into the hidden box";
    // Boxes 1045 to 1055 stand for the eleven bytes; all but the hidden one are shown.
    for (UINT id = 1045; id <= 1055; ++id)
        if (id != 1054) {
            EXPECT_TRUE(BoxOf(page, id)->isVisible()) << id;
        }
    Save(f, "settings-registry.png");

    // Uninstall entries cleared: that click stores all eleven, the hidden
    // one off.
    BoxOf(page, 1045 + kUninstall.category)->click();
    // Read from the engine's scan settings, so the click reached the engine at once, before any
    // scan or restart.
    const BYTE* options = f.Engine()->GetScanManager()->GetScanSettings()->GetRegistryOptions();
    const std::vector<BYTE> expected = {1, 0, 1, 1, 1, 1, 1, 1, 1, 0, 1};
    EXPECT_EQ(std::vector<BYTE>(options, options + 11), expected);

    Scan();
    EXPECT_FALSE(reported.Has(kUninstall.part));
    for (const Planted& p : {kAppPath, kStartup, kAssociation})
        EXPECT_TRUE(reported.Has(p.part)) << platform::text::ToUtf8(p.part);

    // The program's end keeps the block; the next start shows it and scans
    // by it.
    Restart();
    // The profile key holds the same eleven bytes, so closing the window wrote the block.
    EXPECT_EQ(StoredRegistryOptions(), expected);
    CMainFrame& again = Open();
    CRegistrySettingsDlg& shown = Show(CSettingsPage::kRegistrySettings, again.RegistrySettings());
    // Box 1046 loads unchecked and 1049 (kAppPath, category 4) checked from the stored block.
    EXPECT_FALSE(BoxOf(shown, 1045 + kUninstall.category)->isChecked());
    EXPECT_TRUE(BoxOf(shown, 1045 + kAppPath.category)->isChecked());
    Scan();
    EXPECT_FALSE(reported.Has(kUninstall.part));
    EXPECT_TRUE(reported.Has(kAppPath.part));
}

// ---------------------------------------------------------- ignore settings

class IgnoreSettingsTest : public SettingsTest {
protected:
    CIgnoreSettingsDlg& Page() { return frame->IgnoreSettings(); }
    CIgnoreSettingsList& List() { return Page().List(); }
    // The current engine's ignore manager; usable only between Open and the window's reset.
    IMaintIgnoreManager& Ignore() { return *frame->Engine()->GetScanManager()->GetIgnoreManager(); }

    // Scans, ignores the planted problems with the results page's call,
    // and shows the page.
    void IgnorePlanted(std::initializer_list<Planted> planted)
    {
        Scan();
        for (const Planted& p : planted) {
            IScanResult* result = reported.Find(p.part);
            ASSERT_NE(result, nullptr) << platform::text::ToUtf8(p.part);
            // AddResult returns how many entries it added, one per planted problem here.
            ASSERT_EQ(Ignore().AddResult(result), 1u);
        }
        LeaveResults();
        Show(CSettingsPage::kIgnoreSettings, Page());
        // Unfolded, so every row can be clicked.
        for (ui::CRLIGroup* g : List().Groups())
            for (ui::CRLIRoot* r : g->roots)
                r->unfolded = 1;
        List().RecalcLayout();
    }

    CIgnoreSettingsItem* Row(const std::wstring& part)
    {
        // Null when no row's caption contains part, which the tests use to show that a row is
        // gone.
        for (ui::CRLItem* item : List().Items())
            if (item->caption.find(part) != std::wstring::npos)
                return static_cast<CIgnoreSettingsItem*>(item);
        return nullptr;
    }
    // Where a row is on the list's client area.
    QPoint RowPoint(const ui::CRLItem* wanted, int xFromRight)
    {
        // Walks the layout as the list stacks it: from the scrolled top, each shown group has a
        // header, each non-empty root a row of its own, then one row per item and a one-pixel gap,
        // and each group a pixel after it. The first item of the first shown group is at top +
        // kGroupHeaderHeight + kRowHeight, and the point is 10 px below that.
        const ui::RECT r = List().ScrollOffsetRect();
        int y = r.top;
        for (ui::CRLIGroup* g : List().Groups()) {
            // Hidden groups take no height, so they add nothing to y.
            if (g->GetHeight() == 0)
                continue;
            int rowY = y + ui::kGroupHeaderHeight;
            for (ui::CRLIRoot* root : g->roots) {
                if (root->items.empty())
                    continue;
                rowY += ui::kRowHeight;
                for (ui::CRLItem* item : root->items) {
                    if (item == wanted)
                        return QPoint(r.right - xFromRight, rowY + 10);
                    rowY += ui::kRowHeight;
                }
                rowY += 1;
            }
            y += g->GetHeight() + 1;
        }
        // (-1, -1) when the item is not laid out, so a click there misses every row.
        return {-1, -1};
    }
    QPoint GroupLinkPoint(DWORD kind)
    {
        const ui::RECT r = List().ScrollOffsetRect();
        int y = r.top;
        for (ui::CRLIGroup* g : List().Groups()) {
            if (g == List().KindGroup(kind))
                return QPoint(r.right - 10, y + 12);
            // Only shown groups push the next group down, the same rule RowPoint follows.
            if (g->GetHeight() != 0)
                y += g->GetHeight() + 1;
        }
        return {-1, -1};
    }
};

TEST_F(IgnoreSettingsTest, EntriesAreShownByKindWithReadableTexts)
{
    // A list file with one entry of each file kind.
    std::ofstream(IgnoreFile(), std::ios::binary)
        << "<ignorelist>\n"
           "\t<registry key=\"HKEY_LOCAL_MACHINE\\Software\\Old\" value=\"C:\\gone.dll\" valuename=\"Path\" "
           "64bit=\"1\" />\n"
           "\t<registry key=\"HKEY_CURRENT_USER\\Software\\Empty\" value=\"\" valuename=\"Name\" 64bit=\"0\" "
           "/>\n"
           "\t<privacy application=\"Windows\" category=\"Windows Cache &amp; History\" entry=\"Recent "
           "Documents\" />\n"
           "\t<process filepath=\"c:\\tools\\helper.exe\" md5=\"0123456789abcdef0123456789abcdef\" "
           "version=\"1.0\" />\n"
           "</ignorelist>\n";
    CMainFrame& f = Open();
    CIgnoreSettingsDlg& page = Show(CSettingsPage::kIgnoreSettings, f.IgnoreSettings());
    EXPECT_EQ(page.HeaderTitle(), L"Ignore Settings");
    // Four kind groups, 0 to 3, whatever the file holds; the driver group exists even though it is
    // empty.
    ASSERT_EQ(List().Groups().size(), 4u);
    struct Expect {
        DWORD kind;
        const wchar_t* caption;
        std::vector<std::wstring> rows;
    } expected[] = {
        {0, L"Ignored Process Items", {L"c:\\tools\\helper.exe"}},
        {1,
         L"Ignored Registry Items",
         {L"(64bit): HKEY_LOCAL_MACHINE\\Software\\Old\\Path = C:\\gone.dll",
          L"HKEY_CURRENT_USER\\Software\\Empty\\Name"}},
        {2, L"Ignored Privacy Items", {L"Windows Cache & History - Recent Documents - Windows"}},
        {3, L"Ignored Driver Items", {}},
    };
    for (const Expect& e : expected) {
        ui::CRLIGroup* group = List().KindGroup(e.kind);
        ASSERT_NE(group, nullptr);
        EXPECT_EQ(group->caption, e.caption);
        EXPECT_EQ(group->checkable, 0);
        // Every kind has its picture, as every other list's groups do.
        EXPECT_TRUE(group->image != nullptr && !group->image->isNull()) << e.kind;
        std::vector<std::wstring> rows;
        for (ui::CRLIRoot* root : group->roots)
            for (ui::CRLItem* item : root->items)
                rows.push_back(item->caption);
        EXPECT_EQ(rows, e.rows) << e.kind;
        // Groups without entries are not shown.
        EXPECT_EQ(group->GetHeight() == 0, e.rows.empty()) << e.kind;
    }
    EXPECT_TRUE(page.RemoveAllButton().isEnabled());
    for (ui::CRLIGroup* g : List().Groups())
        for (ui::CRLIRoot* r : g->roots)
            r->unfolded = 1;
    List().RecalcLayout();
    Save(f, "settings-ignore.png");
}

TEST_F(IgnoreSettingsTest, AnEntryRemovedOneByOneIsReportedByTheNextScan)
{
    Open();
    IgnorePlanted({kUninstall, kAppPath});
    CIgnoreSettingsItem* row = Row(kUninstall.part);
    ASSERT_NE(row, nullptr);
    ASSERT_NE(Row(kAppPath.part), nullptr);
    IIgnoreEntry* entry = row->Entry();

    // No: nothing changes. Elsewhere in the row: no question.
    boxes.Answer(IDNO);
    List().ClickAt(RowPoint(row, 25));
    EXPECT_EQ(Row(kUninstall.part), row);
    const std::size_t asked = boxes.Calls().size();
    List().ClickAt(RowPoint(row, 200));
    EXPECT_EQ(boxes.Calls().size(), asked);

    boxes.Answer(IDYES);
    // kRowHandled for a row's own link, where a group's remove-all link returns kRowClicked.
    EXPECT_EQ(List().ClickAt(RowPoint(row, 25)), ui::kRowHandled);
    EXPECT_EQ(boxes.Calls().back().text, L"Are you sure you want to remove this ignored item?");
    Pump();
    EXPECT_EQ(Row(kUninstall.part), nullptr);
    EXPECT_NE(Row(kAppPath.part), nullptr);
    // GetEntries hands out references, each released after the check; the removed entry's pointer
    // must not be among them.
    std::vector<IIgnoreEntry*> left;
    Ignore().GetEntries(left);
    for (IIgnoreEntry* e : left) {
        EXPECT_NE(e, entry);
        e->Release();
    }
    EXPECT_EQ(left.size(), 1u);
    // The list file is rewritten at once without the removed entry.
    const std::string file = fixtest::ReadFile(IgnoreFile());
    EXPECT_EQ(file.find("Sett Gone"), std::string::npos) << file;
    EXPECT_NE(file.find("settgone.exe"), std::string::npos) << file;
    EXPECT_TRUE(Page().RemoveAllButton().isEnabled());

    Scan();
    EXPECT_TRUE(reported.Has(kUninstall.part)) << "reported again";
    EXPECT_FALSE(reported.Has(kAppPath.part)) << "still ignored";
}

TEST_F(IgnoreSettingsTest, AKindOrEverythingRemovedIsReportedAgainAndTheListRefillsOnShow)
{
    Open();
    IgnorePlanted({kUninstall, kAppPath});
    ASSERT_NE(List().KindGroup(1)->GetHeight(), 0);

    // The kind's "Remove all": No keeps it, Yes takes every row of the kind.
    boxes.Answer(IDNO);
    // The group link returns kRowClicked whatever the answer; only Yes removes the rows.
    EXPECT_EQ(List().ClickAt(GroupLinkPoint(1)), ui::kRowClicked);
    EXPECT_NE(Row(kUninstall.part), nullptr);
    boxes.Answer(IDYES);
    EXPECT_EQ(List().ClickAt(GroupLinkPoint(1)), ui::kRowClicked);
    EXPECT_EQ(boxes.Calls().back().text,
              L"Are you sure you want to remove all ignored items in this category?");
    Pump();
    EXPECT_EQ(List().GetItemCount(), 0);
    EXPECT_EQ(List().KindGroup(1)->GetHeight(), 0) << "an empty kind is not shown";
    EXPECT_FALSE(Page().RemoveAllButton().isEnabled());
    EXPECT_FALSE(fs::exists(IgnoreFile())) << "an empty list leaves no file";
    Scan();
    EXPECT_TRUE(reported.Has(kUninstall.part));
    EXPECT_TRUE(reported.Has(kAppPath.part));

    // Ignored by this scan's results, they show at the next showing; "Remove
    // All" takes them.
    for (const Planted& p : {kStartup, kAssociation})
        ASSERT_EQ(Ignore().AddResult(reported.Find(p.part)), 1u);
    LeaveResults();
    Show(CSettingsPage::kIgnoreSettings, Page());
    EXPECT_EQ(List().GetItemCount(), 2);
    EXPECT_TRUE(Page().RemoveAllButton().isEnabled());
    boxes.Answer(IDNO);
    // Remove All asks first; No keeps both rows.
    Page().RemoveAllButton().click();
    EXPECT_EQ(List().GetItemCount(), 2);
    boxes.Answer(IDYES);
    Page().RemoveAllButton().click();
    EXPECT_EQ(boxes.Calls().back().text, L"Are you sure you want to remove all the ignored items?");
    EXPECT_EQ(List().GetItemCount(), 0);
    EXPECT_FALSE(Page().RemoveAllButton().isEnabled());
    Scan();
    EXPECT_TRUE(reported.Has(kStartup.part));
    EXPECT_TRUE(reported.Has(kAssociation.part));
}

TEST_F(IgnoreSettingsTest, ARemovalThatCannotBeSavedKeepsEntryAndRow)
{
    Open();
    IgnorePlanted({kAppPath});
    CIgnoreSettingsItem* row = Row(kAppPath.part);
    ASSERT_NE(row, nullptr);
    // The data folder is replaced by a file: nothing can be written there.
    const fs::path folder = prefix.DriveC() / "Tavlo";
    fs::rename(folder, prefix.DriveC() / "Tavlo.away");
    std::ofstream(folder) << "x";

    boxes.Answer(IDYES);
    List().ClickAt(RowPoint(row, 25));
    Pump();
    EXPECT_EQ(Row(kAppPath.part), row) << "the row stays with its entry";
    EXPECT_NE(boxes.Calls().back().text.find(L"could not be removed"), std::wstring::npos);
    std::vector<IIgnoreEntry*> left;
    Ignore().GetEntries(left);
    EXPECT_EQ(left.size(), 1u);
    for (IIgnoreEntry* e : left)
        e->Release();

    // The folder is put back before scanning; the entry the failed removal kept still hides the
    // problem.
    fs::remove(folder);
    fs::rename(prefix.DriveC() / "Tavlo.away", folder);
    Scan();
    EXPECT_FALSE(reported.Has(kAppPath.part)) << "still ignored";
}

TEST_F(IgnoreSettingsTest, AnIgnoredDriverComesWithTheDriverListAndIsReportedAgainOnceRemoved)
{
    // The loopback HTTPS server needs a CA made with openssl; without it the test is skipped.
    if (!testsupport::TestCa::Available())
        GTEST_SKIP() << "openssl is not installed";
    // One display adapter, which a loopback driver service knows.
    testsupport::HttpsTestServer server(testsupport::SharedLocalhostCert());
    ASSERT_TRUE(server.Running());
    // One PCI device under a fake sysfs root, with the PCI id file pointed at a path that does not
    // exist.
    drvtest::WritePciDevices(prefix.Root() / "sys", 1);
    using platform::hostpaths::HostPaths;
    testsupport::ScopedHostPaths sysRoot(&HostPaths::sysfsRoot, (prefix.Root() / "sys").string());
    testsupport::ScopedHostPaths noIds(&HostPaths::pciIds, (prefix.Root() / "none.ids").string());
    const std::string reply = drvtest::SoapReply(
        L"<ServerUpdate><Drivers>" + drvtest::DriverElement(1, L"UPTODATE") + L"</Drivers></ServerUpdate>",
        prefix.Root() / "reply.bin");
    // Every POST to the service path gets the same reply, holding one driver element.
    server.Handle("POST", "/ClientService2/ClientUpdateService.asmx",
                  [reply](const testsupport::TestRequest&, testsupport::TestReply& r) {
                      r.contentType = "text/xml";
                      r.body = reply;
                  });
    // The engine's settings file in its data folder is pointed at the loopback server and given
    // the test CA.
    drvtest::PointSettingsAt(prefix.DriveC() / "Tavlo" / "settings.xml", server.BaseUrl(),
                             testsupport::SharedTestCa()->CaCert().string());
    // Written after SetUp's 0 and before Open, so this window scans drivers.
    ui::Profile().WriteInt(L"", L"DoDriverScan", 1);
    Open();
    Scan();
    ASSERT_EQ(reported.Drivers().size(), 1u);
    ASSERT_EQ(Ignore().AddResult(reported.Drivers()[0]), 1u);
    LeaveResults();
    // The second scan reports no driver while its entry is ignored.
    Scan();
    EXPECT_TRUE(reported.Drivers().empty()) << "ignored";
    LeaveResults();

    Show(CSettingsPage::kIgnoreSettings, Page());
    ui::CRLIGroup* drivers = List().KindGroup(3);
    ASSERT_NE(drivers->GetHeight(), 0);
    ASSERT_EQ(drivers->roots.at(0)->items.size(), 1u);
    auto* row = static_cast<CIgnoreSettingsItem*>(drivers->roots[0]->items[0]);
    // A driver row's caption is the ignored entry's name.
    EXPECT_EQ(row->caption, dynamic_cast<IIgnoreDriverEntry*>(row->Entry())->GetName());
    EXPECT_FALSE(row->caption.empty());
    drivers->roots[0]->unfolded = 1;
    List().RecalcLayout();
    boxes.Answer(IDYES);
    List().ClickAt(RowPoint(row, 25));
    Pump();
    EXPECT_EQ(List().GetItemCount(), 0);
    Scan();
    EXPECT_EQ(reported.Drivers().size(), 1u) << "reported again";
    // The window and engine go before the default CA file is cleared.
    frame.reset();
    platform::http::SetDefaultCaFile({});
}

// --------------------------------------------------------- general settings

TEST_F(SettingsTest, GeneralSettingsShowTheDefaultsTheirReadersUse)
{
    CMainFrame& f = Open();
    CGeneralSettingsDlg& page = Show(CSettingsPage::kGeneralSettings, f.GeneralSettings());
    EXPECT_EQ(page.HeaderTitle(), L"General Settings");
    struct Case {
        UINT id;
        bool checked;
        bool enabled;
    } cases[] = {
        {1153, true, true}, {1154, true, false}, {1155, false, true}, {1156, false, true},
        {1157, true, true}, {1158, false, true}, {1160, true, true},  {1161, true, true},
        {1162, true, true}, {1163, false, true},
    };
    for (const Case& c : cases) {
        ui::CTransButton* box = BoxOf(page, c.id);
        ASSERT_NE(box, nullptr) << c.id;
        EXPECT_EQ(box->isChecked(), c.checked) << c.id;
        EXPECT_EQ(box->isEnabled(), c.enabled) << c.id;
    }
    // With nothing stored the limit field shows 3.
    EXPECT_EQ(page.LimitField().text(), QStringLiteral("3"));
    EXPECT_EQ(page.LimitField().objectName(), QStringLiteral("1004"));
    Save(f, "settings-general.png");
}

TEST_F(SettingsTest, ConfirmExitAndMinimizeOnExitDecideTheClose)
{
    CMainFrame& f = Open();
    CGeneralSettingsDlg& page = Show(CSettingsPage::kGeneralSettings, f.GeneralSettings());
    ui::CTransButton* minimize = BoxOf(page, CGeneralSettingsDlg::kMinimizeOnExit);
    // Without the question the box decides, and it shows what closing does.
    BoxOf(page, CGeneralSettingsDlg::kConfirmExit)->click();
    EXPECT_EQ(ProfileInt(L"ConfirmExit"), 0);
    EXPECT_TRUE(minimize->isEnabled());
    ASSERT_TRUE(minimize->isChecked());
    platform::ui::SendMessage(&f, platform::ui::WM_CLOSE, 0, 0);
    Pump();
    EXPECT_TRUE(f.isMinimized()) << "no tray here: minimised to the task bar";
    f.showNormal();
    Pump();

    // Minimize off: the same close now closes the window.
    minimize->click();
    EXPECT_EQ(ProfileInt(L"MinimizeOnExit"), 0);
    platform::ui::SendMessage(&f, platform::ui::WM_CLOSE, 0, 0);
    Pump();
    EXPECT_FALSE(f.isVisible()) << "closed";
}

TEST_F(SettingsTest, TheLimitFieldIsSavedAfterAPauseOrRefused)
{
    CMainFrame& f = Open();
    CGeneralSettingsDlg& page = Show(CSettingsPage::kGeneralSettings, f.GeneralSettings());
    QLineEdit& field = page.LimitField();
    struct Case {
        const char* typed;
        bool refused;
        int stored;
    } cases[] = {
        {"0", true, 3}, {"100", true, 3},  {"abc", true, 3},
        {"", true, 3},  {"15", false, 15}, {" 7%", false, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        field.setFocus();
        field.selectAll();
        // Select all then Backspace empties the field, so each case is typed into an empty field.
        QTest::keyClick(&field, Qt::Key_Backspace);
        QTest::keyClicks(&field, QString::fromLatin1(c.typed));
        // Nothing before the pause: the timer restarts on every key.
        ASSERT_TRUE(page.Timers().IsActive(CGeneralSettingsDlg::kSaveTimer));
        EXPECT_EQ(page.Timers().Interval(CGeneralSettingsDlg::kSaveTimer), 350u);
        const std::size_t before = boxes.Calls().size();
        // Firing the timer by hand stands in for the 350 ms pause after the last key.
        page.Timers().Fire(CGeneralSettingsDlg::kSaveTimer);
        EXPECT_FALSE(page.Timers().IsActive(CGeneralSettingsDlg::kSaveTimer));
        if (c.refused) {
            ASSERT_EQ(boxes.Calls().size(), before + 1);
            EXPECT_EQ(boxes.Calls().back().text, L"The percentage value must be between 1 and 99.");
            EXPECT_EQ(boxes.Calls().back().type, platform::ui::MB_OK | platform::ui::MB_ICONHAND);
        } else {
            EXPECT_EQ(boxes.Calls().size(), before);
        }
        // A refused value stores nothing, so the profile still lacks the value and reads -7; after
        // an accepted value it is reset to 3 below.
        EXPECT_EQ(ProfileInt(L"DefragWarningLimit"), c.refused && c.stored == 3 ? -7 : c.stored);
        // A refused field shows the stored limit again; an accepted one keeps the typed text, "
        // 7%" included.
        EXPECT_EQ(field.text(),
                  c.refused ? QString::number(page.StoredLimit()) : QString::fromLatin1(c.typed));
        if (!c.refused) {
            // Reset to 3 and reloaded, so the next case starts from the same state as the first.
            ui::Profile().WriteInt(L"", L"DefragWarningLimit", 3);
            page.LoadGeneralSettings();
        }
    }
}

TEST_F(SettingsTest, TheNoticesFollowTheirBoxesAndTheLimit)
{
    // The news are offered only with a news server set up (nothing listens
    // on port 1 here).
    char made[] = "/tmp/tavlo-settings-XXXXXX";
    // A private temporary folder for the changed copy of the settings; Gone removes it when the
    // test ends.
    const fs::path settings = ::mkdtemp(made);
    {
        std::ifstream in(fs::path(TAVLO_PROGRAM_DIR) / "settings.xml", std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string empty = "<PRODUCT_NEWS_URL></PRODUCT_NEWS_URL>";
        ASSERT_NE(text.find(empty), std::string::npos);
        // A news URL on port 1 makes news offered without any server answering.
        text.replace(text.find(empty), empty.size(),
                     "<PRODUCT_NEWS_URL>https://127.0.0.1:1</PRODUCT_NEWS_URL>");
        std::ofstream(settings / "settings.xml", std::ios::binary) << text;
    }
    ReadSettings(settings);
    const struct Gone {
        fs::path folder;
        ~Gone()
        {
            std::error_code ec;
            fs::remove_all(folder, ec);
        }
    } gone{settings};
    CMainFrame& f = Open();
    CGeneralSettingsDlg& page = Show(CSettingsPage::kGeneralSettings, f.GeneralSettings());
    // Written after Open: run count 3 and drive C: at 20 percent, which is above the limit of 15
    // typed below.
    ui::Profile().WriteInt(L"", L"RunCount", 3);
    ui::Profile().WriteString(L"", L"DefragWarningDrive", L"C:");
    ui::Profile().WriteInt(L"", L"DefragWarningPercent", 20);

    // Every notice off.
    for (UINT id : {CGeneralSettingsDlg::kShowMessages, CGeneralSettingsDlg::kMalwareWarning,
                    CGeneralSettingsDlg::kDefragWarning})
        BoxOf(page, id)->click();
    // Set then fired, since timers are held and Fire runs the start notices at once.
    f.Timers().SetTimer(kTimerStartNotices, 200);
    f.Timers().Fire(kTimerStartNotices);
    EXPECT_EQ(f.NewsOffered(), 0);
    f.ShowMalwareWarning();
    EXPECT_EQ(f.BalloonKind(), kBalloonNone);
    f.Timers().SetTimer(kTimerDefragWarning, 10);
    f.Timers().Fire(kTimerDefragWarning);
    EXPECT_EQ(f.BalloonKind(), kBalloonNone);

    // On again, with a limit of 15 typed into the field.
    for (UINT id : {CGeneralSettingsDlg::kShowMessages, CGeneralSettingsDlg::kMalwareWarning,
                    CGeneralSettingsDlg::kDefragWarning})
        BoxOf(page, id)->click();
    // Selecting all and typing replaces the shown limit with 15 before the save timer fires.
    page.LimitField().selectAll();
    QTest::keyClicks(&page.LimitField(), QStringLiteral("15"));
    page.Timers().Fire(CGeneralSettingsDlg::kSaveTimer);
    f.Timers().SetTimer(kTimerStartNotices, 200);
    f.Timers().Fire(kTimerStartNotices);
    EXPECT_EQ(f.NewsOffered(), 1);
    f.ShowMalwareWarning();
    EXPECT_EQ(f.BalloonKind(), kBalloonMalware);
    f.Timers().SetTimer(kTimerDefragWarning, 10);
    f.Timers().Fire(kTimerDefragWarning);
    EXPECT_EQ(f.BalloonKind(), kBalloonDefrag);
    bool limitShown = false;
    // The notice text is looked for among every top-level widget's labels.
    for (QWidget* w : QApplication::topLevelWidgets())
        for (auto* label : w->findChildren<QLabel*>(QStringLiteral("TrayNoticeText")))
            limitShown = limitShown || label->text().contains(QStringLiteral("exceeds 15%"));
    EXPECT_TRUE(limitShown);
}

TEST_F(SettingsTest, LaunchOnStartupMakesAndRemovesTheAtLogonTask)
{
    CMainFrame& f = Open();
    CGeneralSettingsDlg& page = Show(CSettingsPage::kGeneralSettings, f.GeneralSettings());
    const std::wstring name = GetAppName() + L" Startup";
    // The task's file in the scheduler's folder, named after the task.
    const fs::path job = sched::TasksFolder() / (platform::text::ToUtf8(name) + ".job");
    ui::CTransButton* box = BoxOf(page, CGeneralSettingsDlg::kLaunchOnStartup);
    apptest::DesktopEntries entries;

    box->click();
    EXPECT_EQ(ProfileInt(L"LaunchOnStartup"), 1);
    // The desktop starts the program at log-on.
    EXPECT_EQ(entries.Count(".desktop"), 1u);
    EXPECT_EQ(entries.Files().size(), 1u);
    sched::WorkItem item;
    ASSERT_EQ(sched::Load(name, &item), S_OK);
    EXPECT_EQ(item.comment, L"Runs " + GetAppName() + L" at startup.");
    EXPECT_EQ(item.parameters, L"");
    ASSERT_EQ(item.triggers.size(), 1u);
    EXPECT_EQ(item.triggers[0].type, DWORD(sched::TASK_EVENT_TRIGGER_AT_LOGON));
    EXPECT_EQ(item.triggers[0].beginYear, 2006);
    EXPECT_EQ(item.triggers[0].beginMonth, 1);
    EXPECT_EQ(item.triggers[0].beginDay, 1);

    // A task that exists is left as it is.
    const std::string first = fixtest::ReadFile(job);
    // setChecked(false) alone writes nothing; the click then checks the box again while the task
    // already exists.
    box->setChecked(false);
    box->click();
    EXPECT_EQ(ProfileInt(L"LaunchOnStartup"), 1);
    // The same bytes, so the existing task was not rewritten.
    EXPECT_EQ(fixtest::ReadFile(job), first);
    // Cleared: gone.
    box->click();
    EXPECT_EQ(ProfileInt(L"LaunchOnStartup"), 0);
    // Clearing removes the job file, the scheduled task and the desktop entry.
    EXPECT_FALSE(fs::exists(job));
    EXPECT_NE(sched::Load(name, &item), S_OK);
    EXPECT_EQ(entries.Files(), std::vector<std::string>{});
}

TEST_F(SettingsTest, TheOpenWithBoxChangesAndRestoresTheShellsCommand)
{
    CMainFrame& f = Open();
    CGeneralSettingsDlg& page = Show(CSettingsPage::kGeneralSettings, f.GeneralSettings());
    // Reads the key's default value in the 64-bit view, decoded from UTF-16LE; any failure gives
    // an empty string.
    auto command = [] {
        reg::Key key;
        std::vector<std::uint8_t> data;
        DWORD type = 0;
        if (key.Open(reg::HKEY_LOCAL_MACHINE, kOpenAs, KEY_READ | KEY_WOW64_64KEY) != ERROR_SUCCESS ||
            reg::QueryValue(key.get(), L"", &type, &data) != ERROR_SUCCESS)
            return std::wstring();
        return platform::text::FromUtf16LE(data.data(), data.size(), true);
    };
    ui::CTransButton* box = BoxOf(page, CGeneralSettingsDlg::kOpenWithHook);
    // Unchecked at first, since the hook is not installed.
    ASSERT_FALSE(box->isChecked());
    box->click();
    EXPECT_TRUE(IsOpenWithHookInstalled());
    EXPECT_NE(command().find(L"drennow.exe"), std::wstring::npos) << platform::text::ToUtf8(command());
    // The page shows the hook's state, not a stored value.
    page.LoadGeneralSettings();
    EXPECT_TRUE(box->isChecked());
    box->click();
    EXPECT_FALSE(IsOpenWithHookInstalled());
    // Removing the hook puts back exactly the command planted in SetUp.
    EXPECT_EQ(command(), kOpenAsShell);
}

TEST_F(SettingsTest, AutoCleanAndTheRestorePointReachTheCleanAfterTheScan)
{
    CMainFrame& f = Open();
    CGeneralSettingsDlg& page = Show(CSettingsPage::kGeneralSettings, f.GeneralSettings());
    // One click turns AutoClean on; the restore-point box is already checked.
    BoxOf(page, CGeneralSettingsDlg::kAutoClean)->click();
    EXPECT_EQ(ProfileInt(L"AutoClean"), 1);
    ASSERT_TRUE(BoxOf(page, CGeneralSettingsDlg::kRestorePoint)->isChecked());

    // The clean follows the scan by itself, with a restore point first.
    Scan();
    ASSERT_TRUE(reported.Has(kAppPath.part));
    // The scan arms the auto-clean timer instead of cleaning at once; firing it starts the clean.
    ASSERT_TRUE(f.ScanPage().Timers().IsActive(CScanPage::kAutoCleanTimer));
    f.ScanPage().Timers().Fire(CScanPage::kAutoCleanTimer);
    ASSERT_TRUE(f.ScanPage().IsCleaning());
    ASSERT_TRUE(PumpUntil([&] { return !f.ScanPage().IsCleaning(); }));
    // One restore point, requested before the clean.
    EXPECT_EQ(restorePoints.load(), 1);
    // Flushed so the key check sees what the clean deleted.
    reg::Flush();
    EXPECT_FALSE(fixtest::KeyExists(reg::HKEY_LOCAL_MACHINE,
                                    L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\settgone.exe",
                                    fixtest::k64))
        << "cleaned";

    // Without the restore point box the clean makes none; without AutoClean
    // a scan waits for the user.
    LeaveResults();
    Show(CSettingsPage::kGeneralSettings, page);
    BoxOf(page, CGeneralSettingsDlg::kRestorePoint)->click();
    EXPECT_EQ(ProfileInt(L"RestorePointBeforeClean"), 0);
    // A problem fixed once is not reported again: a new one.
    fixtest::PutString(reg::HKEY_LOCAL_MACHINE,
                       L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\settnew.exe", fixtest::k64,
                       L"", L"C:\\gone\\settnew.exe");
    Scan();
    ASSERT_TRUE(reported.Has(L"settnew.exe"));
    f.ScanPage().Timers().Fire(CScanPage::kAutoCleanTimer);
    ASSERT_TRUE(PumpUntil([&] { return !f.ScanPage().IsCleaning(); }));
    // Still 1, so this clean requested no restore point.
    EXPECT_EQ(restorePoints.load(), 1);
    LeaveResults();
    Show(CSettingsPage::kGeneralSettings, page);
    BoxOf(page, CGeneralSettingsDlg::kAutoClean)->click();
    Scan();
    // With AutoClean off no timer is armed and no clean starts.
    EXPECT_FALSE(f.ScanPage().Timers().IsActive(CScanPage::kAutoCleanTimer));
    EXPECT_FALSE(f.ScanPage().IsCleaning());
}

} // namespace
