// MainFrame.cpp - the main window: construction and creation, navigation,
// scan starts, the messages of a second start, and the close flow.
#include "app/MainFrame.h"

#include "app/AfterRollBack.h"
#include "app/AppMessages.h"
#include "app/AppSettings.h"
#include "app/EmailCollectDlg.h"
#include "app/ProfileDefaults.h"
#include "app/RegistryProfile.h"
#include "platform/debug.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/library.h"
#include "platform/text.h"
#include "platform/ui/services.h"
#include "ui/ThemeColors.h"
#include "ui/UiContext.h"
#include "ui/XMessageBox.h"

#include <QCloseEvent>

#ifdef TAVLO_HAVE_MAINT_ENGINE
#include "MaintEngine/IMaintEngine.h"
#endif

namespace app {

using namespace platform::ui;

namespace {
CMainFrame* g_mainFrame = nullptr;
} // namespace

CMainFrame* GetMainFrame()
{
    return g_mainFrame;
}

CMainFrame::EngineFactory CMainFrame::DefaultEngineFactory()
{
#ifdef TAVLO_HAVE_MAINT_ENGINE
    return [](const EngineConfig& config) { return CreateMaintEngine(config); };
#else
    return {};
#endif
}

// ------------------------------------------------------------ construction

CMainFrame::CMainFrame(EngineFactory engineFactory) : engineFactory_(std::move(engineFactory))
{
    g_mainFrame = this;
    HostPages(this);
    setObjectName(QStringLiteral("MainFrame"));
    setWindowTitle(QString::fromStdWString(GetAppName()));
    busy_ = false;
    exitRequested_ = false;
    forcedClose_ = false;
    minimizeOnExit_ = 0;
    confirmExit_ = 1;
    homeManager_ = std::make_unique<CHomePageManager>();
    RegisterFeatures();
    if (!homeManager_->Load())
        ui::ExitWithInstallationError();
}

void CMainFrame::RegisterFeatures()
{
    // In this order; the list of the home screen settings shows it reversed.
    IHomePageButton* features[] = {
        &bhoPage_,       &defragPage_,        &defragSchedulePage_, &driverPage_,       &driverSettings_,
        &dupFinderPage_, &fileExtensionPage_, &generalSettings_,    &homeSettings_,     &ignoreSettings_,
        &optimizePage_,  &processPage_,       &privacySettings_,    &registrySettings_, &restorePage_,
        &schedulePage_,  &scanSettings_,      &startupPage_,
    };
    for (IHomePageButton* f : features)
        homeManager_->Register(f);
}

CMainFrame::~CMainFrame()
{
    ReleaseEngineFromPages();
    // The engine goes first: its threads may still call the pages' receivers.
    engine_.reset();
    homeManager_.reset();
    // The pages outlive this body: none may reach a window being torn down.
    HostPages(nullptr);
    if (g_mainFrame == this)
        g_mainFrame = nullptr;
}

void CMainFrame::HostPages(IPageHost* host)
{
    CHostedPage* pages[] = {
        &homePage_,       &scanPage_,        &managePage_,        &dupFinderPage_,   &vdBrowserPage_,
        &startupPage_,    &bhoPage_,         &processPage_,       &restorePage_,     &defragPage_,
        &optimizePage_,   &driverPage_,      &fileExtensionPage_, &diskPage_,        &settingsPage_,
        &schedulePage_,   &generalSettings_, &registrySettings_,  &privacySettings_, &defragSchedulePage_,
        &ignoreSettings_, &driverSettings_,  &homeSettings_,      &scanSettings_,    &aboutPage_,
    };
    for (CHostedPage* page : pages)
        page->SetHost(host);
}

void CMainFrame::ReleaseEngineFromPages()
{
    // The list pages' loaders and entries belong to the engine's adaptors,
    // the process page's refresh and list to its process manager.
    startupPage_.Shutdown();
    bhoPage_.Shutdown();
    processPage_.Shutdown();
    // A download still running is cancelled; the engine's end joins it, and
    // its dialog no longer asks the engine.
    driverPage_.AbandonDownload();
}

int CMainFrame::OnCreate()
{
    const EngineConfig config = MakeEngineConfig();
    CreateDataFolders();
    CreateEngine(config);
    CreatePages();
    AddTabsAndTopButtons();
    CreateTrayAndTimers();
    // Any process of this user may reach the window through the hand-over
    // socket, which admits only the listed messages (start-up); nothing more
    // is needed here.
    return 0;
}

namespace {

// The program folder with its trailing backslash, from the module path.
std::wstring ProgramFolderOfModule()
{
    std::wstring folder = platform::lib::ModuleFileName();
    const std::size_t slash = folder.find_last_of(L'\\');
    folder = slash == std::wstring::npos ? std::wstring() : folder.substr(0, slash + 1);
    if (folder.size() > MAX_PATH)
        folder.resize(MAX_PATH);
    return folder;
}

std::wstring KnownFolder(int csidl)
{
    std::wstring path;
    platform::env::FolderPath(csidl, 0, path);
    return path;
}

} // namespace

EngineConfig CMainFrame::MakeEngineConfig() const
{
    const std::wstring appData = KnownFolder(platform::env::CSIDL_APPDATA);
    const std::wstring commonAppData = KnownFolder(platform::env::CSIDL_COMMON_APPDATA);
    const std::wstring company = GetCompanyName(), appName = GetAppName();
    EngineConfig config;
    config.appName = appName;
    config.companyName = company;
    config.programFolder = ProgramFolderOfModule();
    config.userDataFolder = appData + L"\\" + company + L"\\" + appName + L"\\";
    config.commonDataFolder = commonAppData + L"\\" + company + L"\\" + appName + L"\\";
    config.userKeyPath = ProfileKeyPath(company, appName) + L"\\";
    config.userRootKey = platform::reg::HKEY_CURRENT_USER;
    config.machineKeyPath = config.userKeyPath;
    config.machineRootKey = platform::reg::HKEY_LOCAL_MACHINE;
    return config;
}

void CMainFrame::CreateDataFolders()
{
    // Existing folders and failures are no matter; without the known folders
    // nothing is made.
    const std::wstring appData = KnownFolder(platform::env::CSIDL_APPDATA);
    const std::wstring commonAppData = KnownFolder(platform::env::CSIDL_COMMON_APPDATA);
    if (appData.empty() || commonAppData.empty())
        return;
    const std::wstring company = GetCompanyName(), appName = GetAppName();
    for (const std::wstring& folder :
         {commonAppData + L"\\" + company, commonAppData + L"\\" + company + L"\\" + appName,
          appData + L"\\" + company, appData + L"\\" + company + L"\\" + appName})
        platform::fs::CreateDirectory(folder);
}

void CMainFrame::CreateEngine(const EngineConfig& config)
{
    // The last run rolled the machine back: what the engine remembered of
    // fixes no longer hides what the roll back brought back.
    if (MachineRolledBack() && !ForgetRepeatDetection(&config))
        platform::debug::Output(L"main frame: the repeat-detection records could not be removed");
    if (engineFactory_)
        engine_ = engineFactory_(config);
    if (!engine_) {
        platform::debug::Output(L"main frame: no maintenance engine; scans cannot run");
        return;
    }
    IMaintScanManager* scans = engine_->GetScanManager();
    scans->AddResultReciever(&scanPage_);
    scans->AddEventReciever(&scanPage_);
    engine_->AddCleanEventReciever(&scanPage_);
    scans->AddResultReciever(&driverPage_);
    scans->AddEventReciever(&driverPage_);
}

void CMainFrame::CreatePages()
{
    // In the order of their templates.
    ui::CBaseDlg* pages[] = {
        &homePage_,       &scanPage_,        &managePage_,        &dupFinderPage_,   &vdBrowserPage_,
        &optimizePage_,   &driverPage_,      &fileExtensionPage_, &diskPage_,        &settingsPage_,
        &schedulePage_,   &generalSettings_, &registrySettings_,  &privacySettings_, &defragSchedulePage_,
        &ignoreSettings_, &driverSettings_,  &homeSettings_,      &scanSettings_,    &aboutPage_,
        &startupPage_,    &bhoPage_,         &processPage_,       &restorePage_,     &defragPage_,
    };
    for (ui::CBaseDlg* page : pages)
        page->Create(this);
    // The tray follows what a scan, an Ignore or a clean left to fix.
    scanPage_.SetTrayUpdate([this] { UpdateTrayIcon(); });
}

void CMainFrame::AddTabsAndTopButtons()
{
    AddTab(LoadAppString(101), &homePage_, ui::LoadSkinImage(L"Images\\tab icons\\nav-scan.png"));
    AddTab(LoadAppString(104), &managePage_, ui::LoadSkinImage(L"Images\\tab icons\\nav-optimize.png"));
    AddTab(LoadAppString(112), &diskPage_, ui::LoadSkinImage(L"Images\\tab icons\\nav-disk.png"));
    AddTab(LoadAppString(193), &settingsPage_, ui::LoadSkinImage(L"Images\\tab icons\\nav-settings.png"));
    SetDisabledTabsTip(L"Finish or cancel the scan to use the other tabs.");
    AddTopButton(ID_APP_ABOUT, L"About", ui::LoadSkinImage(L"Images\\top nav icons\\info_normal.png"),
                 ui::LoadSkinImage(L"Images\\top nav icons\\info_over.png"),
                 ui::LoadSkinImage(L"Images\\top nav icons\\info_down.png"));
    // Help opens the help link; an installation without one (no redirect
    // host) shows no Help button rather than one that does nothing.
    if (IsOpenableUrl(GetHelpLink()))
        AddTopButton(ID_HELP, L"Help", ui::LoadSkinImage(L"Images\\top nav icons\\help_normal.png"),
                     ui::LoadSkinImage(L"Images\\top nav icons\\help_over.png"),
                     ui::LoadSkinImage(L"Images\\top nav icons\\help_down.png"));
}

// -------------------------------------------------------------- navigation

void CMainFrame::OpenPageInTab(int tab, ui::CBaseDlg* page)
{
    // A settings page looked at while a scan or a clean runs leaves the work
    // busy: the close question and the refusal of a second scan still hold.
    if (tab != kTabSettings || !(scanPage_.IsScanning() || scanPage_.IsCleaning()))
        busy_ = false;
    SetTabPage(tab, page);
    SelectTab(tab);
    if (page != nullptr)
        page->setFocus();
    EnableNavigation(true);
    update();
}

void CMainFrame::ShowHub(int tab)
{
    switch (tab) {
    case kTabHome:
        ShowHomePage();
        break;
    case kTabOptimize:
        OpenPageInTab(kTabOptimize, &managePage_);
        break;
    case kTabDisk:
        ShowDiskPage();
        break;
    case kTabSettings:
        OpenPageInTab(kTabSettings, &settingsPage_);
        break;
    default:
        break;
    }
}

void CMainFrame::ShowHomePage()
{
    OpenPageInTab(kTabHome, &homePage_);
}

void CMainFrame::ShowDiskPage()
{
    OpenPageInTab(kTabDisk, &diskPage_);
}

void CMainFrame::ShowDuplicateFinder()
{
    OpenPageInTab(kTabDisk, &dupFinderPage_);
    dupFinderPage_.Restart();
}

void CMainFrame::ShowDiskTool(UINT command)
{
    switch (command) {
    case CDiskPage::kRestorePoints:
        OpenPageInTab(kTabDisk, &restorePage_);
        break;
    case CDiskPage::kDiskBrowser:
        OpenPageInTab(kTabDisk, &vdBrowserPage_);
        break;
    case CDiskPage::kDefrag:
        OpenPageInTab(kTabDisk, &defragPage_);
        break;
    default:
        break;
    }
}

void CMainFrame::ShowDriverPage(int start)
{
    EnableNavigation(true);
    busy_ = false;
    SetTabPage(kTabHome, &homePage_);
    SetTabPage(kTabOptimize, &driverPage_);
    SelectTab(kTabOptimize);
    driverPage_.ShowDrivers(start);
    driverPage_.setFocus();
    update();
}

void CMainFrame::ShowDefragPage()
{
    SetTabPage(kTabDisk, &defragPage_);
    SelectTab(kTabDisk);
    defragPage_.setFocus();
    busy_ = false;
    EnableNavigation(true);
    update();
}

void CMainFrame::OpenFileExtensionPage(const std::wstring& text)
{
    SetTabPage(kTabOptimize, &fileExtensionPage_);
    SelectTab(kTabOptimize);
    fileExtensionPage_.setFocus();
    if (!text.empty()) {
        fileExtensionPage_.SetExtension(text);
        fileExtensionPage_.LookUp(text);
    }
    busy_ = false;
    EnableNavigation(true);
    update();
    SetStatus(L"file extension page for \"" + text + L"\"");
}

void CMainFrame::OpenWaitingFile()
{
    if (!waitingFile_)
        return;
    const std::wstring text = *waitingFile_;
    waitingFile_.reset();
    OpenFileExtensionPage(text);
}

void CMainFrame::ShowAboutPage()
{
    EnableNavigation(true);
    ShowPage(&aboutPage_);
}

// ------------------------------------------------------------------ scans

bool CMainFrame::BeginScan(std::vector<DWORD> kinds)
{
    if (busy_) {
        platform::debug::Output(L"main frame: a scan runs already; the request is ignored");
        return false;
    }
    if (!engine_) {
        SetStatus(L"scan not started: there is no maintenance engine");
        return false;
    }
    // The engine reads the kinds while it scans: never change them under a
    // scan that still runs (the busy flag may have been cleared by a page).
    if (engine_->GetScanManager()->IsRunning()) {
        platform::debug::Output(L"main frame: the engine still scans; the request is ignored");
        return false;
    }
    scanKinds_ = std::move(kinds);
    scanPage_.PrepareScan(scanKinds_);
    EnableNavigation(false);
    busy_ = true;
    SetTabPage(kTabHome, &scanPage_);
    SelectTab(kTabHome);
    EnableNavigation(false);
    update();
    SetStatus(L"scan started");
    engine_->StartScan(scanKinds_.data());
    return true;
}

bool CMainFrame::StartScan()
{
    if (busy_ || !engine_)
        return BeginScan({});
    // The empty-registry-keys category is never scanned from here.
    if (IScanSettings* settings = engine_->GetScanManager()->GetScanSettings())
        if (BYTE* options = settings->GetRegistryOptions())
            options[9] = 0;
    std::vector<DWORD> kinds;
    for (int kind : GetScanOrder()) {
        const wchar_t* value = kind > 0 ? ScanKindValueName(DWORD(kind)) : nullptr;
        if (value == nullptr)
            continue;
        if (ui::Profile().GetInt(L"", value, IsScanTypeListed(kind)) != 0)
            kinds.push_back(static_cast<DWORD>(kind));
    }
    kinds.push_back(0);
    return BeginScan(std::move(kinds));
}

bool CMainFrame::StartMalwareScan()
{
    return BeginScan({2, 0});
}

bool CMainFrame::StartScheduledDefrag()
{
    if (busy_)
        return false;
    ShowDefragPage();
    defragPage_.RunScheduledDefrag();
    SetStatus(L"scheduled defragmentation started");
    return true;
}

void CMainFrame::Shutdown()
{
    // Deleting the engine ends its threads, so nothing runs any more: the
    // close that follows asks nothing and waits for nothing, and no page
    // reaches for the engine that is gone.
    ReleaseEngineFromPages();
    engine_.reset();
    homeManager_.reset();
    busy_ = false;
    forcedClose_ = true;
    PostMessage(this, WM_CLOSE, 0, 0);
}

// --------------------------------------------------------------- messages

void CMainFrame::SetStatus(const std::wstring& status)
{
    status_ = status;
    platform::debug::Output(L"main frame: " + status);
}

void CMainFrame::RestoreAndRaise()
{
    if (isMinimized())
        showNormal();
    show();
    raise();
    activateWindow();
}

BOOL CMainFrame::OnCommand(UINT id)
{
    if (id == ID_HELP) {
        ShellOpen(GetHelpLink());
        return TRUE;
    }
    if (OnNoticeCommand(id))
        return TRUE;
    if (commandTarget_ && commandTarget_(id))
        return TRUE;
    return FALSE;
}

LRESULT CMainFrame::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_APP_START_SCAN:
        platform::debug::Output(L"main frame: a second start asks for a scan");
        RestoreAndRaise();
        if (!busy_)
            StartScan();
        return 1;
    case WM_APP_START_DEFRAG:
        platform::debug::Output(L"main frame: a second start asks for a defragmentation");
        RestoreAndRaise();
        if (!busy_) {
            ShowDefragPage();
            defragPage_.RunScheduledDefrag();
            SetStatus(L"scheduled defragmentation started");
        }
        return 1;
    case WM_APP_FORCE_CLOSE:
        forcedClose_ = true;
        if (emailDlg_ != nullptr)
            emailDlg_->done(2);
        // Whatever box or dialog is open gets its close button's answer: a
        // question left open would keep the program, and the machine's lock,
        // after its window has gone.
        DismissOpenQuestions();
        PostMessage(this, WM_CLOSE, 0, 0);
        return 1;
    case WM_CLOSE:
        OnClose();
        return 0;
    case WM_COPYDATA: {
        const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
        if (cds != nullptr && cds->dwData == 0)
            SendMessage(this, WM_APP_OPEN_FILE, reinterpret_cast<WPARAM>(cds->lpData), 0);
        return 0;
    }
    case WM_APP_OPEN_FILE: {
        RestoreAndRaise();
        std::wstring text;
        if (wParam != 0) {
            // UTF-16 with its terminator; copied before anything else runs.
            const auto* p = reinterpret_cast<const char16_t*>(wParam);
            std::size_t n = 0;
            while (p[n] != 0 && n <= MAX_PATH)
                ++n;
            text = platform::text::FromUtf16(std::u16string_view(p, n));
        }
        if (busy_) {
            const int answer = MessageBox(this, LoadAppString(481), L"", MB_YESNO);
            if (answer == IDNO)
                return 1;
            if (scanPage_.IsCleaning()) {
                // The clean stops before its next item and still ends as a
                // clean does (its account, the counts, the tray, the driver
                // and restart questions); the window stays busy until then,
                // and the file's page opens after it.
                if (wParam != 0)
                    waitingFile_ = text;
                scanPage_.StopRunningWork();
                SetStatus(L"file extension page waits for the end of the clean");
                return 1;
            }
            if (engine_)
                engine_->GetScanManager()->StopScan();
        }
        if (wParam != 0)
            OpenFileExtensionPage(text);
        return 1;
    }
    case WM_TIMER:
        OnTimer(wParam);
        return 0;
    case WM_MESSAGES_DONE:
        if (wParam == 0)
            OfferEmailFormSoon();
        return 0;
    case WM_TRAY_NOTIFY:
        return OnTrayNotify(wParam, lParam);
    case WM_SYSCOMMAND:
        if ((wParam & 0xFFF0) == SC_RESTORE) {
            RestoreAndRaise();
            return 0;
        }
        return 0;
    default:
        return CBaseFrameWnd::WindowProc(message, wParam, lParam);
    }
}

// -------------------------------------------------------------- the close

void CMainFrame::closeEvent(QCloseEvent* e)
{
    if (closingNow_) {
        platform::debug::Output(L"main frame: closing");
        e->accept();
        return;
    }
    // The title bar's close runs the close flow, which may ask first.
    e->ignore();
    PostMessage(this, WM_CLOSE, 0, 0);
}

void CMainFrame::CloseNow()
{
    closingNow_ = true;
    if (!close())
        closingNow_ = false;
}

void CMainFrame::OnClose()
{
    // A driver download ends first: the close comes again once its dialog
    // has seen the back end's end, so nothing is left listening.
    if (driverPage_.IsDownloading()) {
        driverPage_.CancelDownload([this] { PostMessage(this, WM_CLOSE, 0, 0); });
        return;
    }
    if (forcedClose_) {
        if (IsBusy()) {
            StopRunningWork();
            return;
        }
        CloseNow();
        if (forcedEnd_)
            forcedEnd_();
        return;
    }
    if (IsBusy()) {
        // While a scan or a clean runs there are no results yet to speak of.
        const bool working = scanPage_.IsScanning() || scanPage_.IsCleaning();
        const std::wstring question =
            working ? GetAppName() +
                          L" is scanning or cleaning your computer.\nAre you sure you would like to stop "
                          L"and close the application?"
                    : LoadAppString(318);
        if (MessageBox(this, question, L"", MB_YESNO | MB_ICONQUESTION) != IDYES) {
            exitRequested_ = false;
            return;
        }
        StopRunningWork();
        return;
    }
    ui::IProfile& profile = ui::Profile();
    confirmExit_ = static_cast<int>(profile.GetInt(L"", L"ConfirmExit", kConfirmExitDefault));
    minimizeOnExit_ = static_cast<int>(profile.GetInt(L"", L"MinimizeOnExit", kMinimizeOnExitDefault));
    if (exitRequested_) {
        exitRequested_ = false;
        CloseNow();
        return;
    }
    if (confirmExit_ != 0) {
        ui::XMSGBOXPARAMS params;
        params.customButtons = L"Exit\nMinimize\nCancel";
        params.options = ui::XMSGBOX_OPTIONS_RIGHT_JUSTIFY_BUTTONS;
        // Without a tray icon (no tray host runs) minimising goes to the task
        // bar: a hidden window without an icon could only come back through
        // a second start.
        const std::wstring question =
            TrayShown() ? L"Would you like to close the application or minimize it to the system tray?"
                        : L"Would you like to close the application or minimize it to the task bar?";
        const int answer = ui::XMessageBox(this, question, GetAppName(),
                                           ui::MB_DONOTASKAGAIN | MB_ICONQUESTION | MB_YESNO, &params);
        if (DWORD(answer) & ui::MB_DONOTASKAGAIN)
            profile.WriteInt(L"", L"ConfirmExit", 0);
        switch (answer & 0xFFFF) {
        case ui::IDCUSTOM1:
            profile.WriteInt(L"", L"MinimizeOnExit", 0);
            CloseNow();
            break;
        case ui::IDCUSTOM2:
            profile.WriteInt(L"", L"MinimizeOnExit", 1);
            generalSettings_.LoadGeneralSettings();
            MinimizeToTray();
            break;
        default:
            break;
        }
        return;
    }
    if (minimizeOnExit_ != 0)
        MinimizeToTray();
    else
        CloseNow();
}

void CMainFrame::MinimizeToTray()
{
    if (TrayShown())
        hide();
    else
        showMinimized();
}

void CMainFrame::StopRunningWork()
{
    driverPage_.StopScan();
    dupFinderPage_.CancelScan();
    if (defragPage_.IsRunning())
        defragPage_.CancelAndClose();
    else
        scanPage_.RequestClose();
}

} // namespace app
