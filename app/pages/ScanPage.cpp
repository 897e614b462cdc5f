// ScanPage.cpp - the scan page: the receivers and their hand-over to the
// window thread, the scan and clean flows, page switching, layout and
// drawing.
#include "app/pages/ScanPage.h"

#include "app/AppSettings.h"
#include "app/HealthRating.h"
#include "app/MainFrame.h"
#include "platform/text.h"
#include "platform/ui/services.h"
#include "registry/RegistryCleanerEngine.h"
#include "ui/DrawUtils.h"
#include "ui/RLItem.h"
#include "ui/ThemeColors.h"
#include "ui/UiContext.h"

#include <QCoreApplication>
#include <QResizeEvent>

#include <ctime>
#include <memory>

namespace app {

using namespace platform::ui;

namespace {

// A piece of work handed to the window thread.
class WindowWorkEvent : public QEvent {
public:
    explicit WindowWorkEvent(std::function<void()> work) : QEvent(Type()), work_(std::move(work)) {}
    static QEvent::Type Type()
    {
        static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }
    void Run()
    {
        if (work_)
            work_();
    }

private:
    std::function<void()> work_;
};

// A reference on a result for its trip to the window thread; given back
// also when the trip never ends (the page went first).
using ResultRef = std::shared_ptr<IScanResult>;
ResultRef HoldResult(IScanResult* result)
{
    result->AddRef();
    return ResultRef(result, [](IScanResult* r) { r->Release(); });
}

std::wstring TextOr(UINT id, const wchar_t* fallback)
{
    std::wstring text = LoadAppString(id);
    return text.empty() ? std::wstring(fallback) : text;
}

std::wstring Scanning(const std::wstring& what)
{
    return platform::text::Format(TextOr(158, L"Scanning %s:").c_str(), what.c_str());
}

// The category names of the registry cleaner, string-table texts 401 to 411.
std::wstring RegistryCategoryName(DWORD category)
{
    static const wchar_t* const kNames[] = {
        L"COM/ActiveX Entries", L"Uninstall Entries",      L"Font Entries",          L"Shared DLLs",
        L"Application Paths",   L"Help Files Information", L"Windows Startup Items", L"File/Path Reference",
        L"Program Shortcuts",   L"Empty Registry Keys",    L"File Associations",
    };
    if (category > 10)
        return {};
    return TextOr(401 + category, kNames[category]);
}

std::vector<IScanResult*> CheckedOf(ui::CGroupList& list)
{
    std::vector<UINT_PTR> data;
    list.GetCheckedData(data);
    std::vector<IScanResult*> results;
    results.reserve(data.size());
    for (UINT_PTR d : data)
        if (d != 0)
            results.push_back(reinterpret_cast<IScanResult*>(d));
    return results;
}

DWORD NotCleanedOf(ui::CGroupList& list)
{
    DWORD n = 0;
    for (ui::CRLItem* item : list.Items())
        if (auto* result = reinterpret_cast<IScanResult*>(item->data); result && result->GetCleanState() != 1)
            ++n;
    return n;
}

// The Windows version code of the machine (104: Windows XP).
DWORD WindowsVersionCode()
{
    std::wstring name;
    DWORD code = 0;
    CRegistryCleanerEngine::GetWindowsVersion(name, code);
    return code;
}

} // namespace

// ------------------------------------------------------------ construction

CScanPage::CScanPage()
    : ui::CBaseDlg(IDD, nullptr, L""), overall_(this, kOverallResultsButton), output_(this), steps_(this),
      progress_(this), glow_(this), fixAll_(this, kFixAllButton), cancel_(this, kCancelButton), timers_(this)
{
    registryImage_ = ui::LoadSkinImage(L"images/progress/small_registry.png");
    driverImage_ = ui::LoadSkinImage(L"images/progress/small_driver.png");
    privacyImage_ = ui::LoadSkinImage(L"images/progress/small_privacy.png");
    malwareImage_ = ui::LoadSkinImage(L"images/progress/small_md5.png");
    detectedImage_ = ui::LoadSkinImage(L"images/detected_items.png");
    if (!registryImage_ || !driverImage_ || !privacyImage_ || !malwareImage_ || !detectedImage_)
        ui::ExitWithInstallationError();
    progress_.setObjectName(QString::number(kProgressBar));
    progress_.setTextVisible(false);
    progress_.setRange(0, 100);
    fixAll_.SetCaption(L"Fix All");
    cancel_.SetCaption(L"Cancel");
    overall_.SetCaption(L"Overall Results");
    fixAll_.resize(160, 70);
    cancel_.resize(130, 40);
    overall_.resize(150, 40);
}

CScanPage::~CScanPage()
{
    // Events still queued for the page are dropped with it; their references
    // go with them.
    QCoreApplication::removePostedEvents(this);
    for (IScanResult* result : cleanResults_)
        result->Release();
    cleanResults_.clear();
}

IMaintEngine* CScanPage::Engine() const
{
    if (engine_ != nullptr)
        return engine_;
    CMainFrame* frame = GetMainFrame();
    return frame != nullptr ? frame->Engine() : nullptr;
}

IMaintScanManager* CScanPage::Scans() const
{
    IMaintEngine* engine = Engine();
    return engine != nullptr ? engine->GetScanManager() : nullptr;
}

IMaintCleanManager* CScanPage::Cleans() const
{
    IMaintEngine* engine = Engine();
    return engine != nullptr ? engine->GetCleanManager() : nullptr;
}

bool CScanPage::OnInitDialog()
{
    steps_.Create(this);
    output_.Create(this);
    glow_.Create(this, QRect(10, 10, 310, 270), kGlowBar, true, true);

    registryPage_.Create(this);
    steps_.AddStep(1, L"Registry", ui::LoadSkinImage(L"images/scanning/registry.png"));
    driverPage_.Create(this);
    steps_.AddStep(3, L"Driver", ui::LoadSkinImage(L"images/scanning/driver.png"));
    processPage_.Create(this);
    steps_.AddStep(2, L"Process", ui::LoadSkinImage(L"images/scanning/process.png"));
    privacyPage_.Create(this);
    steps_.AddStep(4, L"Privacy", ui::LoadSkinImage(L"images/scanning/privacy.png"));
    summaryPage_.Create(this);
    cleanPage_.Create(this);

    detected_ = L"0";
    const ui::CThemeColors& theme = ui::Theme();
    fixAll_.SetGradient(theme.button.fixstart, theme.button.fixend);
    fixAll_.SetHoverGradient(theme.button.fixoverstart, theme.button.fixoverend);
    Layout();
    return true;
}

// ------------------------------------------------------- the hand-over

void CScanPage::ToWindowThread(std::function<void()> work)
{
    QCoreApplication::postEvent(this, new WindowWorkEvent(std::move(work)));
}

bool CScanPage::event(QEvent* e)
{
    if (e->type() == WindowWorkEvent::Type()) {
        static_cast<WindowWorkEvent*>(e)->Run();
        return true;
    }
    return ui::CBaseDlg::event(e);
}

// ------------------------------------------------ receivers (engine threads)

void CScanPage::OnScanResult(IScanResult* result)
{
    if (!scanning_.load() || result == nullptr)
        return;
    const unsigned generation = scanGeneration_.load();
    ResultRef held = HoldResult(result);
    ToWindowThread([this, generation, held] {
        if (generation == scanGeneration_.load() && scanning_.load())
            HandleScanResult(held.get());
    });
}

void CScanPage::OnScanStarted() {}

void CScanPage::OnScanFinished(DWORD code)
{
    if (!scanning_.load())
        return;
    const unsigned generation = scanGeneration_.load();
    const long long now = static_cast<long long>(std::time(nullptr));
    ToWindowThread([this, generation, now, code] {
        if (generation != scanGeneration_.load() || !scanning_.load())
            return;
        WriteLastScanTime(now);
        PostMessage(this, WM_SCAN_FINISHED, code, 0);
    });
}

void CScanPage::OnScanCancelled()
{
    if (!scanning_.load())
        return;
    const unsigned generation = scanGeneration_.load();
    ToWindowThread([this, generation] {
        if (generation == scanGeneration_.load() && scanning_.load())
            PostMessage(this, WM_SCAN_FINISHED, 2, 0);
    });
}

void CScanPage::OnScanStage(DWORD stage)
{
    if (!scanning_.load())
        return;
    const unsigned generation = scanGeneration_.load();
    ToWindowThread([this, generation, stage] {
        if (generation == scanGeneration_.load() && scanning_.load())
            HandleScanStage(stage);
    });
}

void CScanPage::OnCleanStarted() {}

void CScanPage::OnCleanFinished(DWORD code)
{
    ToWindowThread([this, code] { PostMessage(this, WM_CLEAN_FINISHED, code, 0); });
}

void CScanPage::OnCleanCancelled()
{
    ToWindowThread([this] { PostMessage(this, WM_CLEAN_FINISHED, 2, 0); });
}

// ------------------------------------------- receivers (window thread)

void CScanPage::HandleScanResult(IScanResult* result)
{
    switch (result->GetType()) {
    case 3: { // driver
        driverPage_.ResultsList().AddResult(result);
        auto* driver = dynamic_cast<IScanResultDriver*>(result);
        if (driver != nullptr && driver->GetStatus() == 8) {
            output_.AddLine(driver->GetName(), driverImage_.get());
            ++drivers_;
            ++total_;
            countsDirty_ = true;
        }
        break;
    }
    case 1: { // malware check
        processPage_.ResultsList().AddResult(result);
        auto* file = dynamic_cast<IScanResultMalware*>(result);
        if (file == nullptr)
            break;
        output_.AddLine(file->GetFilePath(), malwareImage_.get());
        const DWORD recommendation = file->GetRecommendation();
        if (recommendation == 4) {
            ++malware_;
            countsDirty_ = true;
        } else if (file->GetRecordKind() == 2) {
            break; // a browser helper object that is not malware counts no further
        }
        ++processes_;
        ++total_;
        countsDirty_ = true;
        break;
    }
    case 2: { // privacy
        privacyPage_.ResultsList().AddResult(result);
        auto* trace = dynamic_cast<IScanResultPrivacy*>(result);
        const PrivacyItemRecord* record = trace != nullptr ? trace->GetPrivacyItem() : nullptr;
        output_.AddLine(record != nullptr ? record->entityName : std::wstring(), privacyImage_.get());
        ++privacy_;
        ++total_;
        countsDirty_ = true;
        break;
    }
    case 0: { // registry
        registryPage_.ResultsList().AddResult(result);
        auto* registry = dynamic_cast<IScanResultRegistry*>(result);
        const CRegistryProblem* problem = registry != nullptr ? registry->GetProblem() : nullptr;
        if (problem != nullptr)
            output_.AddLine(problem->key + L" " +
                                (problem->value.empty() ? problem->valueName : problem->value),
                            registryImage_.get());
        ++registry_;
        ++total_;
        countsDirty_ = true;
        break;
    }
    default:
        break;
    }
}

void CScanPage::HandleScanStage(DWORD stage)
{
    switch (stage) {
    case 0:
        steps_.SetActiveStep(1);
        break;
    case 1:
        steps_.SetActiveStep(3);
        break;
    case 2:
        steps_.SetActiveStep(4);
        break;
    case 3:
        steps_.SetActiveStep(2);
        break;
    case 4:
        steps_.SetStepState(1, registry_);
        break;
    case 5:
        steps_.SetStepState(3, drivers_);
        break;
    case 6:
        steps_.SetStepState(4, privacy_);
        break;
    case 7:
        steps_.SetStepState(2, processes_);
        break;
    default:
        break;
    }
    // The counters reach the profile once per stage rather than once per
    // result.
    if (stage >= 4 && stage <= 7)
        WriteCounts();
}

void CScanPage::WriteCounts()
{
    if (!countsDirty_)
        return;
    countsDirty_ = false;
    ui::Profile().WriteInt(L"", L"OUTDATED_COUNT", total_);
    ui::Profile().WriteInt(L"", L"MALWARE_COUNT", malware_);
}

// ------------------------------------------------------------- the scan

void CScanPage::PrepareScan(const std::vector<DWORD>& kinds)
{
    ++scanGeneration_;
    kinds_ = kinds;
    if (kinds_.empty() || kinds_.back() != 0)
        kinds_.push_back(0);

    // 1. Counters and flags.
    total_ = registry_ = drivers_ = processes_ = privacy_ = malware_ = 0;
    countsDirty_ = false;
    cleaning_ = false;
    cancelRequested_ = false;
    closeRequested_ = false;
    scanning_.store(true);

    // 2. The steps of this scan.
    std::vector<int> shown;
    for (DWORD kind : kinds_)
        if (kind != 0)
            shown.push_back(static_cast<int>(kind));
    steps_.ResetSteps();
    steps_.SetSteps(shown);
    steps_.show();

    // 3. The lists: "Not Scanned" unless the kind is part of this scan.
    EmptyLists();
    for (DWORD kind : kinds_) {
        switch (kind) {
        case 1:
            registryPage_.List().SetEmptyText(L"");
            break;
        case 2:
            processPage_.List().SetEmptyText(L"");
            break;
        case 3:
            driverPage_.List().SetEmptyText(L"");
            break;
        case 4:
            privacyPage_.List().SetEmptyText(L"");
            break;
        default:
            break;
        }
    }

    // 4. Texts and the counts of the profile.
    status1_.clear();
    status2_.clear();
    detected_ = L"0";
    ui::Profile().WriteInt(L"", L"OUTDATED_COUNT", 0);
    ui::Profile().WriteInt(L"", L"MALWARE_COUNT", 0);

    // 5. Every page over the scan view goes.
    HideAllPages();

    // 6. The glow bar stands in for the standard one on Windows XP.
    const bool xp = WindowsVersionCode() == 104;
    progress_.setVisible(!xp);
    glow_.setVisible(xp);

    // 7. The output and the marquee.
    output_.Clear();
    output_.show();
    marquee_ = true;
    progress_.setRange(0, 0);

    // 8. Buttons.
    fixAll_.setEnabled(false);
    overall_.hide();
    cancel_.show();

    // 9. Progress is read every 100 ms.
    timers_.SetTimer(kScanProgressTimer, 100);
    update();
}

void CScanPage::EmptyLists()
{
    const std::wstring notScanned = TextOr(172, L"Not Scanned");
    registryPage_.ResultsList().Prepare(false);
    registryPage_.List().SetEmptyText(notScanned);
    processPage_.ResultsList().Prepare(false);
    processPage_.List().SetEmptyText(notScanned);
    driverPage_.ResultsList().Prepare(false);
    driverPage_.List().SetEmptyText(notScanned);
    privacyPage_.Reset();
    privacyPage_.List().SetEmptyText(notScanned);
}

void CScanPage::UpdateScanProgress()
{
    IMaintScanManager* scans = Scans();
    IScanProgress* progress = scans != nullptr ? scans->GetProgress() : nullptr;
    if (progress == nullptr)
        return;
    switch (progress->GetType()) {
    case 1:
        if (auto* p = dynamic_cast<IScanProgressRegistry*>(progress)) {
            status1_ = Scanning(RegistryCategoryName(p->GetCategoryNumber()));
            status2_ = p->GetKeyText();
        }
        break;
    case 2:
        if (auto* p = dynamic_cast<IScanProgressMalware*>(progress)) {
            std::wstring what;
            switch (p->GetKind()) {
            case 1:
                what = TextOr(153, L"Startup Items");
                break;
            case 2:
                what = TextOr(154, L"Browser Helper Objects");
                break;
            case 3:
                what = TextOr(235, L"Malware");
                break;
            default:
                break;
            }
            status1_ = Scanning(what);
            status2_ = p->GetText();
        }
        break;
    case 3:
        if (auto* p = dynamic_cast<IScanProgressPrivacy*>(progress)) {
            status1_ = Scanning(p->GetCategoryName());
            status2_ = p->GetLocation();
        }
        break;
    case 4:
        if (auto* p = dynamic_cast<IScanProgressDrivers*>(progress)) {
            std::wstring what;
            switch (p->GetStage()) {
            case 1:
                what = L"Hardware";
                break;
            case 2:
                what = L"Software";
                break;
            case 3:
                what = L"- Connecting to Server";
                break;
            case 4:
                what = L"- Retrieving Results";
                break;
            default:
                break;
            }
            status1_ = Scanning(what);
            status2_ = p->GetText();
        }
        break;
    default:
        break;
    }
    update(statusRect1_);
    update(statusRect2_);
    if (total_ > 0) {
        detected_ = std::to_wstring(total_);
        update(detectedRect_);
    }
    repaint();
    progress->Release();
}

void CScanPage::OnScanFinishedMessage(DWORD code)
{
    // 1.
    scanning_.store(false);
    WriteCounts();
    // 2. The health record.
    if (CMainFrame* frame = GetMainFrame()) {
        if (code == 0) {
            const ResultCounts left = GetRemainingCounts();
            CHealthRating& record = frame->HealthRating();
            record.SetRegistryProblems(left.registry);
            record.SetPrivacyItems(left.privacy);
            record.SetMalware(left.malware);
            record.SetStartupItems(left.startup);
            record.SetProcesses(left.processes);
            record.SetOutdatedDrivers(left.drivers);
        } else {
            frame->HealthRating().rating = kRatingScanRequired;
        }
    }
    // 3. The main window waits for this to close.
    if (closeRequested_) {
        timers_.KillTimer(kScanProgressTimer);
        CloseMainWindow();
        return;
    }
    // 4.
    if (code == 1)
        MessageBox(this,
                   TextOr(229,
                          L"There was an error communicating with the server.  Some of the process results "
                          L"may be incorrect or incomplete.\nIt is recommended that you scan your computer "
                          L"again."),
                   L"", MB_OK | MB_ICONEXCLAMATION);
    // 5. The summary.
    detected_ = std::to_wstring(total_);
    cleanPage_.hide();
    steps_.hide();
    output_.hide();
    progress_.hide();
    glow_.hide();
    registryPage_.hide();
    driverPage_.hide();
    processPage_.hide();
    privacyPage_.hide();
    summaryPage_.show();
    summaryPage_.raise();
    marquee_ = false;
    progress_.setRange(0, 100);
    timers_.KillTimer(kScanProgressTimer);
    fixAll_.setEnabled(true);
    // 6. An automatic clean, unless the user stopped the scan.
    if (ui::Profile().GetInt(L"", L"AutoClean", 0) != 0 && !cancelRequested_)
        timers_.SetTimer(kAutoCleanTimer, 100);
    else
        timers_.SetTimer(kTrayTimer, 100);
    update();
}

// ------------------------------------------------------------ the clean

void CScanPage::FixAll()
{
    std::vector<IScanResult*> results = CheckedOf(registryPage_.List());
    for (IScanResult* r : CheckedOf(processPage_.List()))
        results.push_back(r);
    for (IScanResult* r : CheckedOf(privacyPage_.List()))
        results.push_back(r);
    if (driverPage_.ResultsList().OutdatedCount() > 0)
        driversOutdated_ = true;
    FixResults(results);
}

void CScanPage::FixResults(const std::vector<IScanResult*>& results)
{
    StartClean(results);
}

void CScanPage::StartClean(const std::vector<IScanResult*>& results)
{
    IMaintCleanManager* cleans = Cleans();
    if (!results.empty() && cleans != nullptr) {
        std::vector<IScanResult*> chosen;
        chosen.reserve(results.size());
        for (IScanResult* result : results) {
            result->SetChecked(1);
            chosen.push_back(result);
        }
        for (IScanResult* result : cleanResults_)
            result->Release();
        cleanResults_ = chosen;
        for (IScanResult* result : cleanResults_)
            result->AddRef();
        restorePointFlag_ = ui::Profile().GetInt(L"", L"RestorePointBeforeClean", 1);
        cleans->Clean(chosen, &restorePointFlag_);
        cleanPage_.Start();
        cleanPage_.show();
        cleanPage_.raise();
        cancel_.show();
        steps_.hide();
        output_.hide();
        progress_.hide();
        glow_.hide();
        registryPage_.hide();
        driverPage_.hide();
        processPage_.hide();
        privacyPage_.hide();
        summaryPage_.hide();
        overall_.hide();
        fixAll_.setEnabled(false);
        cleaning_ = true;
        update();
        timers_.SetTimer(kCleanProgressTimer, 100);
        return;
    }
    // Nothing to clean.
    if (driversOutdated_) {
        driversOutdated_ = false;
        const int answer = MessageBox(
            this,
            TextOr(
                428,
                L"Cleaning has completed. Outdated drivers have been identified. Would you like to proceed "
                L"to the driver manager page to download and install new drivers?"),
            L"", MB_YESNO | MB_ICONQUESTION);
        if (answer == IDYES) {
            GoToDriverPage();
            return;
        }
    }
    ShowHomePageOfMainWindow();
}

void CScanPage::UpdateCleanProgress()
{
    IMaintCleanManager* cleans = Cleans();
    ICleanProgress* progress = cleans != nullptr ? cleans->GetProgress() : nullptr;
    if (progress == nullptr)
        return;
    // The engine's snapshots do not say how far the clean is; the share of
    // the chosen results already handled does.
    double done = -1.0;
    if (!cleanResults_.empty()) {
        std::size_t handled = 0;
        for (IScanResult* result : cleanResults_)
            if (result->GetCleanState() != 0)
                ++handled;
        done = static_cast<double>(handled) / static_cast<double>(cleanResults_.size());
    }
    cleanPage_.UpdateProgress(progress, done);
    progress->Release();
}

void CScanPage::OnCleanFinishedMessage(DWORD code)
{
    // 1.
    cleaning_ = false;
    for (IScanResult* result : cleanResults_)
        result->Release();
    cleanResults_.clear();
    UpdateHealthRating();
    // 2.
    if (closeRequested_) {
        timers_.KillTimer(kCleanProgressTimer);
        CloseMainWindow();
        return;
    }
    // 3.
    if (code == 1)
        MessageBox(this,
                   TextOr(230,
                          L"There was an error communicating with the server.  Some of your items may not "
                          L"have been cleaned successfully.\nIt is recommended that you scan and clean your "
                          L"system again."),
                   L"", MB_OK | MB_ICONEXCLAMATION);
    else if (code == kCleanFinishedMachineInUse)
        MessageBox(this, kMachineInUseText, L"", MB_OK | MB_ICONEXCLAMATION);
    // 4.
    timers_.KillTimer(kCleanProgressTimer);
    ui::Profile().WriteInt(L"", L"OUTDATED_COUNT", 0);
    ui::Profile().WriteInt(L"", L"MALWARE_COUNT", 0);
    timers_.SetTimer(kTrayTimer, 100);
    // 5. The driver page, or home.
    if (driversOutdated_) {
        const int answer = MessageBox(
            this,
            TextOr(
                428,
                L"Cleaning has completed. Outdated drivers have been identified. Would you like to proceed "
                L"to the driver manager page to download and install new drivers?"),
            L"", MB_YESNO | MB_ICONQUESTION);
        if (answer == IDNO)
            driversOutdated_ = false;
    }
    if (driversOutdated_) {
        driversOutdated_ = false;
        GoToDriverPage();
    } else {
        ShowHomePageOfMainWindow();
    }
    // 6. A restart finishes what could not be done while Windows runs.
    IMaintCleanManager* cleans = Cleans();
    if (cleans != nullptr && cleans->IsRebootRequired()) {
        const int answer = MessageBox(
            this,
            TextOr(169, L"To finish cleaning the system needs to be rebooted.\nWould you like to reboot "
                        L"now?"),
            L"", MB_YESNO | MB_ICONQUESTION);
        if (answer == IDYES)
            RequestReboot();
    }
}

void CScanPage::UpdateHealthRating()
{
    CMainFrame* frame = GetMainFrame();
    if (frame == nullptr)
        return;
    CHealthRating& record = frame->HealthRating();
    if (record.rating == kRatingScanRequired)
        return;
    const ResultCounts left = GetRemainingCounts();
    record.SetRegistryProblems(left.registry);
    record.SetPrivacyItems(left.privacy);
    record.SetMalware(left.malware);
    record.SetStartupItems(left.startup);
    record.SetProcesses(left.processes);
    record.SetOutdatedDrivers(left.drivers);
}

// ---------------------------------------------------------- stop and close

bool CScanPage::StopRunningWork()
{
    // Without an engine nothing runs that could still report its end.
    if (cleaning_) {
        IMaintCleanManager* cleans = Cleans();
        if (cleans == nullptr)
            return false;
        cleans->StopClean();
        timers_.KillTimer(kCleanProgressTimer);
        return true;
    }
    if (scanning_.load()) {
        IMaintScanManager* scans = Scans();
        if (scans == nullptr)
            return false;
        scans->StopScan();
        timers_.KillTimer(kScanProgressTimer);
        return true;
    }
    return false;
}

void CScanPage::OnCancel()
{
    cancelRequested_ = true;
    // The stopped work reports its end through the finished messages.
    if (StopRunningWork())
        return;
    scanning_.store(false);
    cleaning_ = false;
    timers_.KillTimer(kScanProgressTimer);
    timers_.KillTimer(kCleanProgressTimer);
    EmptyLists();
    ShowHomePageOfMainWindow();
}

void CScanPage::RequestClose()
{
    closeRequested_ = true;
    if (StopRunningWork())
        return;
    scanning_.store(false);
    cleaning_ = false;
    CloseMainWindow();
}

void CScanPage::ShowHomePageOfMainWindow()
{
    if (CMainFrame* frame = GetMainFrame())
        frame->ShowHomePage();
}

void CScanPage::CloseMainWindow()
{
    if (CMainFrame* frame = GetMainFrame()) {
        frame->ShowHomePage();
        frame->CloseNow();
    }
}

void CScanPage::GoToDriverPage()
{
    EmptyLists();
    if (CMainFrame* frame = GetMainFrame())
        frame->ShowDriverPage(1);
}

// ------------------------------------------------------------- the counts

ResultCounts CScanPage::GetResultCounts()
{
    ResultCounts c;
    CProcessResultsList& processes = processPage_.ResultsList();
    c.registry = static_cast<DWORD>(registryPage_.List().GetItemCount());
    c.privacy = static_cast<DWORD>(privacyPage_.List().GetItemCount());
    c.malware = processes.CountMalware();
    c.startup = processes.CountStartupItems();
    c.processes = processes.CountProcesses();
    c.drivers = static_cast<DWORD>(driverPage_.ResultsList().OutdatedCount());
    return c;
}

ResultCounts CScanPage::GetCheckedCounts()
{
    ResultCounts c;
    CProcessResultsList& processes = processPage_.ResultsList();
    c.registry = static_cast<DWORD>(CheckedOf(registryPage_.List()).size());
    c.privacy = static_cast<DWORD>(CheckedOf(privacyPage_.List()).size());
    c.malware = static_cast<DWORD>(processes.GetCheckedMalware().size());
    c.startup = static_cast<DWORD>(processes.GetCheckedStartupItems().size());
    c.processes = static_cast<DWORD>(processes.GetCheckedProcesses().size());
    c.drivers = static_cast<DWORD>(driverPage_.ResultsList().OutdatedCount());
    return c;
}

ResultCounts CScanPage::GetRemainingCounts()
{
    ResultCounts c;
    CProcessResultsList& processes = processPage_.ResultsList();
    c.registry = NotCleanedOf(registryPage_.List());
    c.privacy = NotCleanedOf(privacyPage_.List());
    c.malware = processes.CountRemainingMalware();
    c.startup = processes.CountRemainingStartupItems();
    c.processes = processes.CountRemainingProcesses();
    c.drivers = static_cast<DWORD>(driverPage_.ResultsList().OutdatedCount());
    return c;
}

// ---------------------------------------------------------- page switching

void CScanPage::HideAllPages()
{
    cleanPage_.hide();
    registryPage_.hide();
    driverPage_.hide();
    processPage_.hide();
    privacyPage_.hide();
    summaryPage_.hide();
}

void CScanPage::ShowOnly(QWidget* page)
{
    update(detectedRect_);
    for (QWidget* p : std::initializer_list<QWidget*>{&registryPage_, &driverPage_, &processPage_,
                                                      &privacyPage_, &summaryPage_})
        if (p != page)
            p->hide();
    page->show();
    page->raise();
}

void CScanPage::ShowSummary()
{
    ShowOnly(&summaryPage_);
    cancel_.show();
    overall_.hide();
}

void CScanPage::ShowRegistryResults()
{
    ShowOnly(&registryPage_);
    overall_.show();
    cancel_.hide();
}

void CScanPage::ShowDriverResults()
{
    ShowOnly(&driverPage_);
    overall_.show();
    cancel_.hide();
}

void CScanPage::ShowProcessResults()
{
    ShowOnly(&processPage_);
    overall_.show();
    cancel_.hide();
}

void CScanPage::ShowPrivacyResults()
{
    ShowOnly(&privacyPage_);
    overall_.show();
    cancel_.hide();
}

// ----------------------------------------------------------------- messages

BOOL CScanPage::OnCommand(UINT id, UINT)
{
    switch (id) {
    case kFixAllButton:
        FixAll();
        return TRUE;
    case kCancelButton:
        OnCancel();
        return TRUE;
    case kOverallResultsButton:
        ShowSummary();
        return TRUE;
    default:
        return FALSE;
    }
}

LRESULT CScanPage::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_TIMER:
        switch (wParam) {
        case kScanProgressTimer:
            UpdateScanProgress();
            break;
        case kCleanProgressTimer:
            UpdateCleanProgress();
            break;
        case kAutoCleanTimer:
            timers_.KillTimer(kAutoCleanTimer);
            FixAll();
            break;
        case kTrayTimer:
            timers_.KillTimer(kTrayTimer);
            if (trayUpdate_)
                trayUpdate_();
            break;
        default:
            break;
        }
        return 0;
    case WM_SCAN_FINISHED:
        OnScanFinishedMessage(static_cast<DWORD>(wParam));
        return 0;
    case WM_CLEAN_FINISHED:
        OnCleanFinishedMessage(static_cast<DWORD>(wParam));
        return 0;
    default:
        return ui::CBaseDlg::WindowProc(message, wParam, lParam);
    }
}

// ------------------------------------------------------------ layout, drawing

void CScanPage::resizeEvent(QResizeEvent* e)
{
    ui::CBaseDlg::resizeEvent(e);
    Layout();
}

void CScanPage::Layout()
{
    if (!IsCreated())
        return;
    const int W = width(), H = height();
    const int fixHeight = fixAll_.height();
    fixAll_.setGeometry(W - 11 - fixAll_.width(), H - 70, fixAll_.width(), 70);
    for (QWidget* page : std::initializer_list<QWidget*>{&registryPage_, &driverPage_, &processPage_,
                                                         &privacyPage_, &summaryPage_, &cleanPage_})
        page->setGeometry(0, 0, W, H - fixHeight - 3);
    steps_.setGeometry(0, 0, W, 150);
    statusRect1_ = QRect(5, 155, (W - 20) - 5, 20);
    statusRect2_ = QRect(5, 175, (W - 20) - 5, 25);
    progress_.setGeometry(3, 200, W - 4, 20);
    glow_.setGeometry(3, 200, W - 4, 20);
    const int iw = detectedImage_->width(), ih = detectedImage_->height();
    detectedRect_ = QRect((W - iw) / 2, H - (70 - ih) / 2 - ih, iw, ih);
    panelRect_ = QRect(0, 230, W, (H - 70 - 10) - 230);
    output_.setGeometry(panelRect_.adjusted(10, 10, -10, -10));
    cancel_.move(11, H - cancel_.height());
    overall_.move(11, H - overall_.height());
}

void CScanPage::DrawPageContent(ui::CMemDCPerm& dc)
{
    const ui::CThemeColors& theme = ui::Theme();
    dc.save();
    dc.setRenderHint(QPainter::Antialiasing);
    dc.setRenderHint(QPainter::SmoothPixmapTransform);
    dc.translate(0.5, 0.5);
    if (output_.isVisible()) {
        ui::DrawGlassPanel(dc, panelRect_.left(), panelRect_.top(), panelRect_.left() + panelRect_.width(),
                           panelRect_.top() + panelRect_.height(), true, true);
        const int flags = ui::kStringFormatNoWrap | ui::kStringFormatNoClip;
        ui::DrawThemeString(&dc, statusRect1_.x(), statusRect1_.y(), statusRect1_.width(),
                            statusRect1_.height(), status1_, &theme.BoldTextFont, &theme.bodyTextBrush,
                            ui::kStringAlignNear, ui::kStringAlignNear, false, false, flags);
        ui::DrawThemeString(&dc, statusRect2_.x(), statusRect2_.y(), statusRect2_.width(),
                            statusRect2_.height(), status2_, &theme.TextFont, &theme.bodyTextBrush,
                            ui::kStringAlignNear, ui::kStringAlignNear, false, false, flags);
    }
    if (output_.isVisible() || summaryPage_.isVisible()) {
        dc.drawImage(detectedRect_.topLeft(), *detectedImage_);
        const std::wstring caption = TextOr(1126, L"Detected Items");
        const QBrush shadow(ui::ArgbColor(0x7D000000));
        const QBrush text(ui::ArgbColor(theme.progress_text_detected_lower));
        const QRect r = detectedRect_;
        for (const auto& [brush, top, bottom] : {std::tuple<const QBrush*, int, int>{&shadow, 8, 7},
                                                 std::tuple<const QBrush*, int, int>{&text, 7, 6}}) {
            const qreal y = r.top() + top;
            const qreal h = (r.top() + r.height() + bottom) - y;
            ui::DrawThemeString(&dc, r.left(), y, r.width(), h, caption, &theme.MediumBoldFont, brush,
                                ui::kStringAlignCenter, ui::kStringAlignNear);
            ui::DrawThemeString(&dc, r.left(), y, r.width(), h, detected_, &theme.TitleFont, brush,
                                ui::kStringAlignCenter, ui::kStringAlignFar);
        }
    }
    dc.restore();
}

} // namespace app
