// MainFrame.h - the one main window of Tavlo. It derives from the skinned
// frame (ui::CBaseFrameWnd) and holds every page and settings dialog of the
// program, the health rating and the home-screen layout. At creation it
// builds the engine configuration and the maintenance engine facade,
// registers the scan and driver pages as the engine's receivers, creates the
// pages, and fills the tab strip (Home, Optimize, Disk, Settings) and the
// top buttons (About, Help). It owns navigation between pages, the start of
// scans and of the scheduled defragmentation, the messages a second start
// sends, and the close flow.
//
// Window thread only; the engine's threads reach the pages through their
// receiver interfaces, which only post to the window thread.
#pragma once

#include "MaintEngine/IMaintEngine.h"
#include "app/HealthRating.h"
#include "app/HomePage.h"
#include "app/HomePageManager.h"
#include "app/HomePageSettingsDlg.h"
#include "app/MessagesDlg.h"
#include "app/TrayIcon.h"
#include "app/pages/AboutDlg.h"
#include "app/pages/BHOPage.h"
#include "app/pages/DefragPage.h"
#include "app/pages/DefragSchedulePage.h"
#include "app/pages/DiskPage.h"
#include "app/pages/DriverPage.h"
#include "app/pages/DriverSettingsDlg.h"
#include "app/pages/DupFinderPage.h"
#include "app/pages/FileExtensionPage.h"
#include "app/pages/GeneralSettingsDlg.h"
#include "app/pages/IgnoreSettingsDlg.h"
#include "app/pages/ManagePage.h"
#include "app/pages/OptimizePage.h"
#include "app/pages/PageHost.h"
#include "app/pages/PrivacySettingsDlg.h"
#include "app/pages/ProcessPage.h"
#include "app/pages/RegistrySettingsDlg.h"
#include "app/pages/RestorePage.h"
#include "app/pages/ScanPage.h"
#include "app/pages/ScanSettingsDlg.h"
#include "app/pages/SchedulePage.h"
#include "app/pages/SettingsPage.h"
#include "app/pages/StartupPage.h"
#include "app/pages/VDBrowserPage.h"
#include "platform/ui/timers.h"
#include "ui/BaseFrameWnd.h"

#include <QIcon>
#include <QPointer>

#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace app {

class CEmailCollectDlg;

// The timers of the main window.
inline constexpr UINT kTimerScanOnStartup = 100; // 100 ms after creation
inline constexpr UINT kTimerStartNotices = 1036; // update message, news or e-mail form
inline constexpr UINT kTimerEmailForm = 1037;    // the e-mail form
inline constexpr UINT kTimerDefragWarning = 704; // the daily fragmentation check
inline constexpr UINT kDefragFirstCheckMs = 600000;
inline constexpr UINT kDefragCheckMs = 86400000;

// Which notice the last tray balloon showed; its click acts on it.
inline constexpr int kBalloonNone = 0;
inline constexpr int kBalloonMalware = 2;
inline constexpr int kBalloonDefrag = 3;

class CMainFrame : public ui::CBaseFrameWnd, public IPageHost {
    Q_OBJECT
public:
    // Makes the engine facade from the configuration at creation; null when
    // it cannot be made (the window then runs without scans).
    using EngineFactory = std::function<std::unique_ptr<IMaintEngine>(const EngineConfig&)>;
    // The program's own engine when it is built in, else none.
    static EngineFactory DefaultEngineFactory();

    // Constructs the pages and the home-screen layout (an unusable layout
    // ends the program with the installation message); the window is made
    // ready by Create().
    explicit CMainFrame(EngineFactory engineFactory = DefaultEngineFactory());
    ~CMainFrame() override;

    // ---- busy: a scan launched here runs
    bool IsBusy() const override { return busy_; }
    // Pages that end the scan flow clear it.
    void SetBusy(bool busy) override { busy_ = busy; }
    // The desktop session ends: the engine goes first, then the window closes
    // without asking.
    void Shutdown() override;

    // ---- navigation (each clears busy and switches navigation on)
    void ShowHomePage() override;
    void ShowDiskPage() override;
    // The duplicate finder from its start: the options page, nothing found.
    void ShowDuplicateFinder() override;
    // A disk tool by its hub command: restore points, the disk browser or the
    // defragmenter.
    void ShowDiskTool(UINT command) override;
    // 0: a new drivers-only scan the page follows; 1: the last stored results.
    void ShowDriverPage(int start) override;
    void ShowDefragPage();
    void OpenFileExtensionPage(const std::wstring& text) override;
    // A file a second start handed over while a clean ran: its page opens
    // once the clean has ended and asked its questions (nothing when none
    // is waiting).
    void OpenWaitingFile() override;
    void ShowAboutPage();
    // The Open of most pages: busy off, the page in the tab, selected and
    // focused, navigation on.
    void OpenPageInTab(int tab, ui::CBaseDlg* page) override;
    // Back from a tool page: the hub of its tab.
    void ShowHub(int tab) override;

    // ---- work
    // False (and nothing happens) while busy or while the engine still scans.
    bool StartScan() override;
    bool StartMalwareScan();
    bool StartScheduledDefrag();
    // The tray's Exit: the next close skips the exit question.
    void RequestExit() override { exitRequested_ = true; }
    // Closes the window without the close flow (the scan page, once its
    // work has stopped).
    void CloseNow() override;
    // What a forced close (a second start's -shutdown, the end of the
    // desktop session) does once this window has closed: the application
    // ends the whole program with it, whatever loop is running then.
    void SetForcedEnd(std::function<void()> end) { forcedEnd_ = std::move(end); }
    // A forced close was asked: nothing new should be asked of the user.
    bool ClosingByForce() const { return forcedClose_; }

    // ---- tray icon, timers and notices
    // Icon and tooltip from what the last scan found (profile OUTDATED_COUNT
    // and MALWARE_COUNT).
    void UpdateTrayIcon();
    // The Processes tab saw a malware process: a balloon, unless switched
    // off or busy.
    void ShowMalwareWarning() override;
    // The daily check of the fragmentation the defragmenter stored.
    void ShowDefragWarning();
    // The product-news window (it reports back with WM_MESSAGES_DONE) and
    // the modal e-mail form, after which "PromptForEmail" says whether the
    // form should come again.
    void ShowServerMessages();
    void PromptForEmail();
    // The news window of this start (null before it, or once it is gone)
    // and the e-mail form while it is open.
    CMessagesDlg* MessagesDialog() const { return messagesDlg_.data(); }
    CEmailCollectDlg* EmailDialog() const { return emailDlg_; }
    CTrayIcon& TrayIcon() { return trayIcon_; }
    platform::ui::WindowTimers& Timers() { return timers_; }
    int BalloonKind() const { return balloonKind_; }
    // How often this start offered the news window and the e-mail form.
    int NewsOffered() const { return newsOffered_; }
    int EmailFormOffered() const { return emailOffered_; }
    // The icon resource the tray shows (128, 334, 335, 336), 0 before any.
    int TrayIconId() const { return trayIconId_; }
    // The time the notices take as now (tests set their own).
    using Clock = std::function<std::time_t()>;
    void SetClock(Clock clock) { clock_ = std::move(clock); }

    // ---- parts
    IMaintEngine* Engine() const override { return engine_.get(); }
    // The engine's configuration as the window builds it.
    EngineConfig MakeEngineConfig() const override;
    CHomePageManager* HomePageManager() const override { return homeManager_.get(); }
    CHealthRating& HealthRating() override { return healthRating_; }
    // The frame's own tab strip and navigation, as its pages reach them.
    void SetTabPage(int tab, QWidget* page) override { ui::CBaseFrameWnd::SetTabPage(tab, page); }
    void EnableNavigation(bool enabled) override { ui::CBaseFrameWnd::EnableNavigation(enabled); }
    void SetDisabledTabsTip(const std::wstring& tip) override { ui::CBaseFrameWnd::SetDisabledTabsTip(tip); }
    QWidget* Window() override { return this; }
    CHomePage& HomePage() { return homePage_; }
    CScanPage& ScanPage() { return scanPage_; }
    CManagePage& ManagePage() { return managePage_; }
    CDiskPage& DiskPage() { return diskPage_; }
    CDupFinderPage& DupFinderPage() { return dupFinderPage_; }
    CSettingsPage& SettingsPage() { return settingsPage_; }
    CDriverPage& DriverPage() { return driverPage_; }
    CDriverSettingsDlg& DriverSettings() { return driverSettings_; }
    CDefragPage& DefragPage() { return defragPage_; }
    CRestorePage& RestorePage() { return restorePage_; }
    CFileExtensionPage& FileExtensionPage() { return fileExtensionPage_; }
    CGeneralSettingsDlg& GeneralSettings() { return generalSettings_; }
    CRegistrySettingsDlg& RegistrySettings() { return registrySettings_; }
    CIgnoreSettingsDlg& IgnoreSettings() { return ignoreSettings_; }
    CScanSettingsDlg& ScanSettings() { return scanSettings_; }
    CHomePageSettingsDlg& HomePageSettings() { return homeSettings_; }
    CAboutDlg& AboutPage() { return aboutPage_; }
    CVDBrowserPage& VDBrowserPage() { return vdBrowserPage_; }
    CSchedulePage& SchedulePage() { return schedulePage_; }
    CDefragSchedulePage& DefragSchedulePage() { return defragSchedulePage_; }
    // The kinds of the current scan, ending with 0.
    const std::vector<DWORD>& ScanKinds() const { return scanKinds_; }
    // What the window was last asked to do (tests and traces read it).
    std::wstring Status() const { return status_; }

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    // Where unhandled commands go (the application object: About).
    void SetCommandTarget(std::function<bool(UINT)> target) { commandTarget_ = std::move(target); }

protected:
    int OnCreate() override;
    BOOL OnCommand(UINT id) override;
    void closeEvent(QCloseEvent* e) override;

private:
    // Before the engine goes: the pages give back what they hold of it.
    void ReleaseEngineFromPages();
    // Hands every page the window as its host (null: takes it back).
    void HostPages(IPageHost* host);
    // The steps of the window's creation.
    void CreateDataFolders();
    void CreateEngine(const EngineConfig& config);
    void CreatePages();
    void AddTabsAndTopButtons();

    void RegisterFeatures();
    void OnClose();
    void StopRunningWork();
    void RestoreAndRaise();
    // Hidden in the tray while its icon shows, else minimised to the task
    // bar.
    void MinimizeToTray();
    bool BeginScan(std::vector<DWORD> kinds);
    void SetStatus(const std::wstring& status);
    // Notices (MainFrameNotices.cpp).
    void CreateTrayAndTimers();
    bool OnNoticeCommand(UINT id);
    LRESULT OnTrayNotify(WPARAM wParam, LPARAM lParam);
    void OnTimer(UINT_PTR id);
    void OnStartNotices();
    // The e-mail form follows in 20 ms, when its server is set up.
    void OfferEmailFormSoon();
    bool TrayShown() const { return trayIcon_.Record().hIcon != nullptr; }
    const QIcon* TrayIconResource(int id);

    EngineFactory engineFactory_;
    // Pages and dialogs, in construction order.
    CHomePage homePage_;
    CScanPage scanPage_;
    CManagePage managePage_;
    CDupFinderPage dupFinderPage_;
    CVDBrowserPage vdBrowserPage_;
    CStartupPage startupPage_;
    CBHOPage bhoPage_;
    CProcessPage processPage_;
    CRestorePage restorePage_;
    CDefragPage defragPage_;
    COptimizePage optimizePage_;
    CDriverPage driverPage_;
    CFileExtensionPage fileExtensionPage_;
    CDiskPage diskPage_;
    CSettingsPage settingsPage_;
    CSchedulePage schedulePage_;
    CGeneralSettingsDlg generalSettings_;
    CRegistrySettingsDlg registrySettings_;
    CPrivacySettingsDlg privacySettings_;
    CDefragSchedulePage defragSchedulePage_;
    CIgnoreSettingsDlg ignoreSettings_;
    CDriverSettingsDlg driverSettings_;
    CHomePageSettingsDlg homeSettings_;
    CScanSettingsDlg scanSettings_;
    CAboutDlg aboutPage_;

    bool busy_ = false;
    std::optional<std::wstring> waitingFile_;
    bool exitRequested_ = false;
    int confirmExit_ = 1;
    int minimizeOnExit_ = 0;
    bool forcedClose_ = false;
    bool closingNow_ = false;
    std::unique_ptr<IMaintEngine> engine_;
    std::vector<DWORD> scanKinds_;
    std::unique_ptr<CHomePageManager> homeManager_;
    CHealthRating healthRating_;
    std::function<bool(UINT)> commandTarget_;
    std::function<void()> forcedEnd_;
    std::wstring status_;
    CTrayIcon trayIcon_;
    platform::ui::WindowTimers timers_{this};
    std::map<int, QIcon> trayIcons_;
    int trayIconId_ = 0;
    int balloonKind_ = kBalloonNone;
    int newsOffered_ = 0;
    int emailOffered_ = 0;
    QPointer<CMessagesDlg> messagesDlg_;
    CEmailCollectDlg* emailDlg_ = nullptr;
    Clock clock_ = [] { return std::time(nullptr); };
};

// The application's main window, or null before it exists.
CMainFrame* GetMainFrame();

} // namespace app
