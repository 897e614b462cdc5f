// ScanPage.cpp - the scan page: the receivers and their hand-over to the
// window thread, the scan and clean flows, page switching and the counts.
// Layout and drawing are in ScanPageLayout.cpp.
#include "app/pages/ScanPage.h"

#include "app/AfterRollBack.h"

#include "MaintEngine/BackEnds.h"

#include "app/AppSettings.h"
#include "app/HealthRating.h"
#include "app/HiveReadNotes.h"
#include "app/ProfileDefaults.h"
#include "app/pages/PageHost.h"
#include "platform/counttext.h"
#include "platform/text.h"
#include "platform/ui/services.h"
#include "ui/RLItem.h"
#include "ui/ThemeColors.h"
#include "ui/UiContext.h"

#include <QCoreApplication>

#include <algorithm>
#include <ctime>
#include <initializer_list>

namespace app {

using namespace platform::ui;

namespace {

// A piece of work handed to the window thread.
class WindowWorkEvent : public QEvent {
public:
    // The work is moved into the event, and the event is delivered later on the thread that owns
    // the page.
    explicit WindowWorkEvent(std::function<void()> work) : QEvent(Type()), work_(std::move(work)) {}
    // The event type is registered once, on first use, and every later call returns that same
    // number; event() compares against it to recognize these events.
    static QEvent::Type Type()
    {
        static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }
    // An empty function is skipped, so a default-constructed piece of work does nothing when run.
    void Run()
    {
        if (work_)
            work_();
    }

private:
    std::function<void()> work_;
};

// The text comes from string-table entry 158 when it has one, otherwise from the built-in pattern,
// and the kind's name fills its %s.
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
    // The table has eleven names, one for each category from 0 to 10. DWORD is unsigned, so any
    // value above 10 is the only way out of range, and it yields an empty name.
    if (category > 10)
        return {};
    // Category n reads string-table text 401 + n and falls back to the n-th built-in name; for
    // example, category 2 reads text 403 or "Font Entries".
    return TextOr(401 + category, kNames[category]);
}

// What the first status line names while a kind scans.
std::wstring ScanKindName(DWORD kind)
{
    switch (kind) {
    case kScanKindRegistry:
        return L"Registry";
    case kScanKindMalware:
        return L"Processes";
    case kScanKindDrivers:
        return L"Drivers";
    case kScanKindPrivacy:
        return L"Privacy";
    default:
        return {};
    }
}

// The scan kind a progress snapshot reports on.
DWORD ScanKindOfProgress(DWORD type)
{
    switch (type) {
    case kProgressRegistry:
        return kScanKindRegistry;
    case kProgressMalware:
        return kScanKindMalware;
    case kProgressPrivacy:
        return kScanKindPrivacy;
    case kProgressDrivers:
        return kScanKindDrivers;
    default:
        return 0;
    }
}

// The scan kind whose step a stage starts or ends; 0 for other stages.
DWORD ScanKindOfStage(DWORD stage, bool& ends)
{
    // Any stage whose value lies between the registry end and the malware end stage, inclusive,
    // counts as an end. The switch below then maps a start and its end to the same kind.
    ends = stage >= kStageRegistryEnd && stage <= kStageMalwareEnd;
    switch (stage) {
    case kStageRegistryStart:
    case kStageRegistryEnd:
        return kScanKindRegistry;
    case kStageDriversStart:
    case kStageDriversEnd:
        return kScanKindDrivers;
    case kStagePrivacyStart:
    case kStagePrivacyEnd:
        return kScanKindPrivacy;
    case kStageMalwareStart:
    case kStageMalwareEnd:
        return kScanKindMalware;
    default:
        return 0;
    }
}

// How much of a whole scan a kind is, by the work it usually takes: the
// registry walks the most, the driver inventory the least.
double ScanKindWeight(DWORD kind)
{
    switch (kind) {
    case kScanKindRegistry:
        return 4.0;
    case kScanKindMalware:
        return 3.0;
    case kScanKindPrivacy:
        return 2.0;
    case kScanKindDrivers:
        return 1.0;
    default:
        return 0.0;
    }
}

// The share (0 to 1) of its kind's work a snapshot tells; below 0 when it
// cannot tell. The registry goes by its category, the driver scan by its
// stage, the others by their percentage.
double ShareOfSnapshot(IScanProgress* progress)
{
    // For example, registry category 5 gives 5/11, about 0.45; driver stage 3 gives (3 - 1) / 4 =
    // 0.5; a 40 percent snapshot of another kind gives 0.4. Anything out of range gives -1, and
    // ShowScanFraction ignores that.
    switch (progress->GetType()) {
    case kProgressRegistry:
        if (auto* p = dynamic_cast<IScanProgressRegistry*>(progress);
            p != nullptr && p->GetCategoryNumber() <= 10)
            return p->GetCategoryNumber() / 11.0;
        return -1.0;
    case kProgressDrivers:
        if (auto* p = dynamic_cast<IScanProgressDrivers*>(progress);
            p != nullptr && p->GetStage() >= 1 && p->GetStage() <= 4)
            return (p->GetStage() - 1) / 4.0;
        return -1.0;
    default: {
        const double percent = progress->GetPercent();
        return percent < 0.0 ? -1.0 : percent / 100.0;
    }
    }
}

// Each row's data is a scan result pointer stored as an integer. Rows holding 0 are skipped, and
// the pointers are returned without taking references.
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

// A row counts unless its result has been cleaned, so failed rows and rows never reached both
// count as remaining. Rows with no result are skipped.
DWORD NotCleanedOf(ui::CGroupList& list)
{
    DWORD n = 0;
    for (ui::CRLItem* item : list.Items())
        if (auto* result = reinterpret_cast<IScanResult*>(item->data);
            result && result->GetCleanState() != kCleanStateCleaned)
            ++n;
    return n;
}

// The Windows version code of the machine (104: Windows XP).
DWORD WindowsVersionCode()
{
    std::wstring name;
    DWORD code = 0;
    GetMachineWindowsVersion(name, code);
    return code;
}

// What a result is, in one line of the cleaning page's account.
std::wstring ResultCaption(IScanResult* result)
{
    // The caption is chosen by type and checked by cast. Every case that cannot name its item
    // falls through to the fixed "(unnamed item)".
    switch (result->GetType()) {
    case kResultTypeRegistry:
        if (auto* r = dynamic_cast<IScanResultRegistry*>(result);
            r != nullptr && r->GetProblem() != nullptr) {
            const RegistryProblemText p = DescribeRegistryProblem(*r->GetProblem());
            // A registry problem with a value shows as key\valueName; one without a value shows as
            // the bare key.
            return p.valueName.empty() ? p.key : p.key + L"\\" + p.valueName;
        }
        break;
    case kResultTypeMalware:
        if (auto* m = dynamic_cast<IScanResultMalware*>(result))
            return m->GetFilePath();
        break;
    case kResultTypePrivacy:
        if (auto* t = dynamic_cast<IScanResultPrivacy*>(result);
            t != nullptr && t->GetPrivacyItem() != nullptr)
            return t->GetPrivacyItem()->entityName;
        break;
    case kResultTypeDriver:
        if (auto* d = dynamic_cast<IScanResultDriver*>(result))
            return d->GetName();
        break;
    default:
        break;
    }
    return L"(unnamed item)";
}

} // namespace

CleanOutcome CollectCleanOutcome(const std::vector<IScanResult*>& results, DWORD code,
                                 const std::wstring& backupFolder)
{
    CleanOutcome outcome;
    // The cancelled code belongs to the page itself: OnCleanCancelled posts it, so it never comes
    // from the engine's own end codes.
    outcome.cancelled = code == CScanPage::kCleanCancelledCode;
    outcome.backupFolder = backupFolder;
    // Why results failed, as far as the clean's end code tells.
    std::wstring reason = L"could not be cleaned";
    // The end code only picks the wording used for failed results that gave no reason of their
    // own; it does not change any tally.
    if (code == kCleanFinishedMachineInUse) {
        outcome.note = kMachineInUseText;
        reason = L"not changed, Wine is using this machine";
    } else if (code == kCleanFinishedServerError) {
        reason = L"could not be cleaned (no answer from the server)";
    }
    for (IScanResult* result : results) {
        // Each result lands in exactly one bucket: fixed, failed or not done. A cleaned registry
        // result also counts as backed up, and a cleaned malware-recommended file also counts as
        // quarantined.
        switch (result->GetCleanState()) {
        case kCleanStateCleaned:
            ++outcome.fixed;
            if (result->GetType() == kResultTypeRegistry) {
                ++outcome.backedUp;
            } else if (auto* m = dynamic_cast<IScanResultMalware*>(result);
                       m != nullptr && m->GetRecommendation() == kRecommendMalware) {
                ++outcome.quarantined;
            }
            break;
        case kCleanStateFailed: {
            // The module's own account of a failed write names the folder
            // and the cause.
            const std::wstring own = result->GetCleanFailure();
            outcome.failed.push_back(ResultCaption(result) + L": " + (own.empty() ? reason : own));
            break;
        }
        default:
            // Results never reached, for instance because the clean was cancelled, are counted
            // rather than listed.
            ++outcome.notDone;
            break;
        }
    }
    return outcome;
}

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
    // The page cannot draw its output lines without these five images, so a missing one ends the
    // program with the installation error instead of running without them.
    if (!registryImage_ || !driverImage_ || !privacyImage_ || !malwareImage_ || !detectedImage_)
        ui::ExitWithInstallationError();
    // The single-shot timer takes the queue once the batch interval is up, when OnScanQueueWaiting
    // found it too early to take it at once.
    batchTimer_.setSingleShot(true);
    connect(&batchTimer_, &QTimer::timeout, this, [this] { TakeScanQueue(); });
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

// cleanResults_ holds the references StartClean took on the chosen results; clearing it gives them
// back.
CScanPage::~CScanPage()
{
    // Events still queued for the page are dropped with it; their references
    // go with them.
    QCoreApplication::removePostedEvents(this);
    cleanResults_.clear();
}

// The host is passed on to the four results pages. The summary and clean pages are not given it
// here.
void CScanPage::SetHost(IPageHost* host)
{
    CHostedPage::SetHost(host);
    for (CHostedPage* page :
         std::initializer_list<CHostedPage*>{&registryPage_, &driverPage_, &processPage_, &privacyPage_})
        page->SetHost(host);
}

// An engine set on the page itself wins over the host's engine. With neither, every manager
// accessor returns null and the callers fall back.
IMaintEngine* CScanPage::Engine() const
{
    if (engine_ != nullptr)
        return engine_;
    return host_ != nullptr ? host_->Engine() : nullptr;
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

// Each results page is created before the step of its kind is added, so the strip shows registry,
// driver, process and privacy in that order.
bool CScanPage::OnInitDialog()
{
    steps_.Create(this);
    output_.Create(this);
    glow_.Create(this, QRect(10, 10, 310, 270), kGlowBar, true, true);

    registryPage_.Create(this);
    steps_.AddStep(kScanKindRegistry, L"Registry", ui::LoadSkinImage(L"images/scanning/registry.png"));
    driverPage_.Create(this);
    steps_.AddStep(kScanKindDrivers, L"Driver", ui::LoadSkinImage(L"images/scanning/driver.png"));
    processPage_.Create(this);
    steps_.AddStep(kScanKindMalware, L"Process", ui::LoadSkinImage(L"images/scanning/process.png"));
    privacyPage_.Create(this);
    steps_.AddStep(kScanKindPrivacy, L"Privacy", ui::LoadSkinImage(L"images/scanning/privacy.png"));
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
    // The posted event is run by event() on the thread the page belongs to. Work posted from
    // engine threads therefore touches widgets only there.
    QCoreApplication::postEvent(this, new WindowWorkEvent(std::move(work)));
}

void CScanPage::ToWindowThreadForThisScan(std::function<void()> work)
{
    // A null result carries only work, which QueueForThisScan signals at once instead of batching.
    QueueForThisScan(Ref<IScanResult>(), std::move(work));
}

void CScanPage::QueueForThisScan(Ref<IScanResult> result, std::function<void()> work)
{
    // Nothing is queued while no scan runs. This is how late callbacks from a finished or stopped
    // scan are kept away from the lists.
    if (!scanning_.load())
        return;
    const bool isWork = static_cast<bool>(work);
    bool signal = false;
    {
        std::lock_guard lock(queueLock_);
        // Each entry carries the generation current when it was queued. TakeScanQueue drops it if
        // PrepareScan has begun a newer scan since.
        queue_.push_back(Queued{std::move(result), std::move(work), scanGeneration_.load()});
        queuedWork_ += isWork ? 1 : 0;
        // A result needs one signal per batch; other work is taken at once.
        signal = isWork || !queueSignalled_;
        queueSignalled_ = true;
    }
    if (signal)
        ToWindowThread([this] { OnScanQueueWaiting(); });
}

void CScanPage::OnScanQueueWaiting()
{
    bool work = false;
    {
        std::lock_guard lock(queueLock_);
        if (queue_.empty()) {
            // Taken meanwhile, or dropped: the next entry signals again.
            queueSignalled_ = false;
            return;
        }
        work = queuedWork_ > 0;
    }
    // A page that has never taken a batch counts as a full interval past, so its first wake-up
    // takes the queue at once.
    const qint64 since = sinceBatch_.isValid() ? sinceBatch_.elapsed() : kScanBatchInterval;
    if (work || since >= kScanBatchInterval)
        TakeScanQueue();
    else if (!batchTimer_.isActive())
        batchTimer_.start(static_cast<int>(kScanBatchInterval - since));
}

void CScanPage::TakeScanQueue()
{
    batchTimer_.stop();
    {
        // The entries move to backlog_ under the lock and are handled after it is released, so
        // engine threads can keep queueing while the lists are filled.
        std::lock_guard lock(queueLock_);
        for (Queued& entry : queue_)
            backlog_.push_back(std::move(entry));
        queue_.clear();
        queueSignalled_ = false;
        queuedWork_ = 0;
    }
    // The batch clock restarts even when nothing was taken, so the next results wait a full
    // interval.
    sinceBatch_.start();
    if (backlog_.empty())
        return;
    {
        // The lists and the output lay out and draw once for the whole batch.
        ui::CGroupList::Batch registry(registryPage_.List()), processes(processPage_.List()),
            drivers(driverPage_.List()), privacy(privacyPage_.List());
        output_.BeginBatch();
        QElapsedTimer spent;
        spent.start();
        for (int taken = 0; !backlog_.empty(); ++taken) {
            // However much came at once, the window answers and draws between
            // slices of it.
            if (taken % 256 == 255 && spent.elapsed() >= kScanSliceBudget)
                break;
            // The entry is moved out before it is popped, and its reference goes when the loop
            // iteration ends.
            const Queued entry = std::move(backlog_.front());
            backlog_.pop_front();
            // Dropped when a new scan was prepared meanwhile, or this one ended.
            if (entry.generation != scanGeneration_.load() || !scanning_.load())
                continue;
            if (entry.result)
                HandleScanResult(entry.result.get());
            if (entry.work)
                entry.work();
        }
        output_.EndBatch();
    }
    if (!backlog_.empty())
        ToWindowThread([this] { TakeScanQueue(); });
}

void CScanPage::DropScanQueue()
{
    // backlog_ is only ever touched on the window thread, so it is cleared outside the lock.
    backlog_.clear();
    // dropped is declared before the lock, so the dropped entries and their references are
    // destroyed after the lock has been released.
    std::vector<Queued> dropped;
    std::lock_guard lock(queueLock_);
    dropped.swap(queue_);
    queuedWork_ = 0;
    queueSignalled_ = false;
}

bool CScanPage::event(QEvent* e)
{
    // Only the page's own work events are run here; every other event goes to the base dialog.
    if (e->type() == WindowWorkEvent::Type()) {
        static_cast<WindowWorkEvent*>(e)->Run();
        return true;
    }
    return ui::CBaseDlg::event(e);
}

// ------------------------------------------------ receivers (engine threads)

void CScanPage::OnScanResult(IScanResult* result)
{
    if (result == nullptr)
        return;
    // A reference for the trip, given back also when the trip never ends.
    QueueForThisScan(Ref<IScanResult>::Share(result), {});
}

void CScanPage::OnScanStarted() {}

void CScanPage::OnScanFinished(DWORD code)
{
    // The time is taken on the engine thread, when the end is reported, not when the window thread
    // gets around to it.
    const long long now = static_cast<long long>(std::time(nullptr));
    ToWindowThreadForThisScan([this, now, code] {
        WriteLastScanTime(now);
        // The finish goes through the queue, after every result queued before it, and then through
        // a window message to OnScanFinishedMessage. A finish from a scan replaced in the meantime
        // is dropped with its generation.
        PostMessage(this, WM_SCAN_FINISHED, code, 0);
    });
}

void CScanPage::OnScanCancelled()
{
    ToWindowThreadForThisScan([this] { PostMessage(this, WM_SCAN_FINISHED, kScanCancelled, 0); });
}

void CScanPage::OnScanStage(DWORD stage)
{
    ToWindowThreadForThisScan([this, stage] { HandleScanStage(stage); });
}

void CScanPage::OnCleanStarted() {}

void CScanPage::OnCleanFinished(DWORD code)
{
    // Clean reports bypass the scan queue: scanning_ is false during a clean, so QueueForThisScan
    // would drop them.
    ToWindowThread([this, code] { PostMessage(this, WM_CLEAN_FINISHED, code, 0); });
}

void CScanPage::OnCleanCancelled()
{
    ToWindowThread([this] { PostMessage(this, WM_CLEAN_FINISHED, kCleanCancelledCode, 0); });
}

// ------------------------------------------- receivers (window thread)

void CScanPage::HandleScanResult(IScanResult* result)
{
    // Results of any other type are neither listed nor counted.
    switch (result->GetType()) {
    case kResultTypeDriver:
        AddDriverResult(result);
        break;
    case kResultTypeMalware:
        AddMalwareResult(result);
        break;
    case kResultTypePrivacy:
        AddPrivacyResult(result);
        break;
    case kResultTypeRegistry:
        AddRegistryResult(result);
        break;
    default:
        break;
    }
}

// counter is the kind's own count. total_ is what the detected box and the profile show, and
// countsDirty_ lets WriteCounts write only after a change.
void CScanPage::CountResult(int& counter)
{
    ++counter;
    ++total_;
    countsDirty_ = true;
}

void CScanPage::AddDriverResult(IScanResult* result)
{
    // Every driver result is listed, so the driver page shows the whole inventory, whatever its
    // status.
    driverPage_.ResultsList().AddResult(result);
    // Only an outdated driver counts; the others are listed.
    auto* driver = dynamic_cast<IScanResultDriver*>(result);
    if (driver == nullptr || driver->GetStatus() != kDriverOutdated)
        return;
    output_.AddLine(driver->GetName(), driverImage_.get());
    CountResult(drivers_);
}

void CScanPage::AddMalwareResult(IScanResult* result)
{
    processPage_.ResultsList().AddResult(result);
    auto* file = dynamic_cast<IScanResultMalware*>(result);
    if (file == nullptr)
        return;
    // The red shield marks malware only; every other program the check
    // lists shows the mark of its recommendation.
    const bool malware = file->GetRecommendation() == kRecommendMalware;
    // A file that is not malware gets the image of its own recommendation, loaded on first use.
    output_.AddLine(file->GetFilePath(), malware ? malwareImage_.get() : RecommendationImage(file));
    // malware_ counts apart from total_. Whether a file also counts towards the total is decided
    // by CountsAsFound.
    if (malware) {
        ++malware_;
        countsDirty_ = true;
    }
    if (CountsAsFound(result))
        CountResult(processes_);
}

void CScanPage::AddPrivacyResult(IScanResult* result)
{
    privacyPage_.ResultsList().AddResult(result);
    auto* trace = dynamic_cast<IScanResultPrivacy*>(result);
    const PrivacyItemRecord* record = trace != nullptr ? trace->GetPrivacyItem() : nullptr;
    // A trace without a record still adds an output line, with an empty name, and is counted.
    output_.AddLine(record != nullptr ? record->entityName : std::wstring(), privacyImage_.get());
    CountResult(privacy_);
}

void CScanPage::AddRegistryResult(IScanResult* result)
{
    registryPage_.ResultsList().AddResult(result);
    auto* registry = dynamic_cast<IScanResultRegistry*>(result);
    const CRegistryProblem* found = registry != nullptr ? registry->GetProblem() : nullptr;
    if (found != nullptr) {
        const RegistryProblemText problem = DescribeRegistryProblem(*found);
        // The line shows the key followed by the value's data, or by its name when the data is
        // empty.
        output_.AddLine(problem.key + L" " + (problem.value.empty() ? problem.valueName : problem.value),
                        registryImage_.get());
    }
    // A registry result is counted even when it has no problem to describe and so added no line.
    CountResult(registry_);
}

const QImage* CScanPage::RecommendationImage(IScanResultMalware* file)
{
    static const wchar_t* const kNames[] = {L"unknown", L"system", L"userapp", L"unwanted", L"malware"};
    const DWORD recommendation = file->GetRecommendation();
    // Recommendations 0 to 4 index the name table. Anything else uses index 0, so an unknown value
    // shows the "unknown" mark; for example, 4 loads rec_malware16.png.
    const std::size_t at = recommendation < 5 ? recommendation : 0;
    // Each image is loaded once and then kept for the page's lifetime, and the pointer returned
    // stays valid that long.
    std::unique_ptr<QImage>& image = recommendationImages_[at];
    if (!image)
        image = ui::LoadSkinImage(std::wstring(L"Images/list/recommendations/rec_") + kNames[at] + L"16.png");
    return image.get();
}

int CScanPage::CounterOfKind(DWORD kind) const
{
    switch (kind) {
    case kScanKindRegistry:
        return registry_;
    case kScanKindDrivers:
        return drivers_;
    case kScanKindPrivacy:
        return privacy_;
    case kScanKindMalware:
        return processes_;
    default:
        return 0;
    }
}

bool CScanPage::EngineServes(DWORD kind) const
{
    IMaintScanManager* scans = Scans();
    // With no scan manager every kind counts as served, so no kind is reported as not installed.
    return scans == nullptr || scans->ServesKind(kind);
}

void CScanPage::HandleScanStage(DWORD stage)
{
    bool ends = false;
    const DWORD kind = ScanKindOfStage(stage, ends);
    if (kind == 0)
        return;
    // A start stage only switches the strip and the status lines. All the bookkeeping below
    // happens at the end of the stage.
    if (!ends) {
        StartKind(kind);
        return;
    }
    // A kind the engine has no module for ran an empty stage: it stays "Not
    // Scanned", as the summary says.
    if (EngineServes(kind)) {
        steps_.SetStepState(static_cast<int>(kind), CounterOfKind(kind));
        completedKinds_.push_back(kind);
    }
    // endedKinds_ takes every kind that ended, served or not, because the progress bar counts
    // those kinds as done.
    endedKinds_.push_back(kind);
    activeKind_ = 0;
    status2_.clear();
    // Without an active kind the next snapshot cannot add a running share, and the bar keeps what
    // the ended kinds give it.
    ShowScanFraction(0.0);
    // The counters reach the profile once per stage rather than once per
    // result.
    WriteCounts();
}

void CScanPage::StartKind(DWORD kind)
{
    steps_.SetActiveStep(static_cast<int>(kind));
    startedKinds_.push_back(kind);
    // The status lines name the new kind at once; the last snapshot of the
    // kind before is not shown again.
    activeKind_ = kind;
    // The name is set here, not taken from a snapshot, because the first snapshot of the new kind
    // can arrive up to one timer tick later.
    status1_ = Scanning(ScanKindName(kind));
    status2_.clear();
    update(statusRect1_);
    update(statusRect2_);
}

void CScanPage::WriteCounts()
{
    if (!countsDirty_)
        return;
    countsDirty_ = false;
    // total_ goes out as OUTDATED_COUNT and malware_ as MALWARE_COUNT. Both are read back
    // elsewhere from the profile.
    ui::Profile().WriteInt(L"", L"OUTDATED_COUNT", total_);
    ui::Profile().WriteInt(L"", L"MALWARE_COUNT", malware_);
}

// ------------------------------------------------------------- the scan

void CScanPage::PrepareScan(const std::vector<DWORD>& kinds)
{
    // The generation is raised before anything else, so entries of an earlier scan still in flight
    // are recognized as old and skipped.
    ++scanGeneration_;
    DropScanQueue();
    kinds_ = kinds;
    // kinds_ always ends with a 0. For example, {registry, drivers} becomes {registry, drivers,
    // 0}, while a list already ending in 0 stays as it is; the loops over kinds_ skip that 0.
    if (kinds_.empty() || kinds_.back() != 0)
        kinds_.push_back(0);
    ResetCountersAndFlags();
    ShowStepsOfThisScan();
    PrepareListsForThisScan();
    ResetTexts();
    HideAllPages();
    ShowScanView();
    fixAll_.setEnabled(false);
    fixAll_.show();
    overall_.hide();
    cancel_.show();
    // The Cancel button and the tabs' tip now describe a running scan.
    ExplainLock(kLockScanning);
    // Progress is read every 100 ms.
    timers_.SetTimer(kScanProgressTimer, 100);
    update();
}

void CScanPage::ResetCountersAndFlags()
{
    total_ = registry_ = drivers_ = processes_ = privacy_ = malware_ = 0;
    countsDirty_ = false;
    cleaning_ = false;
    cancelRequested_ = false;
    closeRequested_ = false;
    completedKinds_.clear();
    startedKinds_.clear();
    endedKinds_.clear();
    activeKind_ = 0;
    // scanning_ is set last: from this point QueueForThisScan accepts entries from the engine
    // again.
    scanning_.store(true);
}

void CScanPage::ShowStepsOfThisScan()
{
    std::vector<int> shown;
    for (DWORD kind : kinds_)
        if (kind != 0)
            shown.push_back(static_cast<int>(kind));
    // Only the kinds chosen for this scan appear on the strip, in the order given.
    steps_.ResetSteps();
    steps_.SetSteps(shown);
    steps_.show();
}

void CScanPage::PrepareListsForThisScan()
{
    // "Not Scanned" unless the kind is part of this scan; a scanned list
    // that stays empty shows its own "There are no items to display."
    EmptyLists();
    for (DWORD kind : kinds_)
        if (ui::CGroupList* list = ListOfKind(kind))
            list->SetEmptyText(L"");
}

ui::CGroupList* CScanPage::ListOfKind(DWORD kind)
{
    switch (kind) {
    case kScanKindRegistry:
        return &registryPage_.List();
    case kScanKindMalware:
        return &processPage_.List();
    case kScanKindDrivers:
        return &driverPage_.List();
    case kScanKindPrivacy:
        return &privacyPage_.List();
    default:
        return nullptr;
    }
}

void CScanPage::ResetTexts()
{
    status1_.clear();
    status2_.clear();
    detected_ = L"0";
    // The profile's counts are zeroed at the start, so a stopped scan never shows the previous
    // scan's numbers.
    ui::Profile().WriteInt(L"", L"OUTDATED_COUNT", 0);
    ui::Profile().WriteInt(L"", L"MALWARE_COUNT", 0);
}

void CScanPage::ShowScanView()
{
    // The glow bar stands in for the standard one on Windows XP.
    const bool xp = WindowsVersionCode() == 104;
    // Exactly one of the two bars is visible: the glow bar on Windows XP, the standard bar
    // elsewhere.
    progress_.setVisible(!xp);
    glow_.setVisible(xp);
    output_.Clear();
    output_.show();
    // The bar shows how much of the scan is done: the kinds that ended and
    // the share of the running one.
    marquee_ = false;
    // The range is set again, and the value returns to 0, because ShowScanFraction only ever
    // raises it.
    progress_.setRange(0, 100);
    progress_.setValue(0);
}

void CScanPage::HideScanView()
{
    steps_.hide();
    output_.hide();
    progress_.hide();
    glow_.hide();
}

void CScanPage::ShowScanFraction(double runningShare)
{
    // Each kind weighs what it usually costs; the running kind adds the
    // share of its own work its snapshot tells.
    double all = 0.0, done = 0.0;
    for (DWORD kind : kinds_) {
        // This skips the list's closing 0.
        if (kind == 0)
            continue;
        all += ScanKindWeight(kind);
        if (std::find(endedKinds_.begin(), endedKinds_.end(), kind) != endedKinds_.end())
            done += ScanKindWeight(kind);
    }
    // A scan with no kinds has nothing to measure, and the bar is left as it is.
    if (all <= 0.0)
        return;
    // For example, with registry, privacy and drivers, all is 4 + 2 + 1 = 7. If registry has
    // ended, done is 4; privacy running at 0.5 adds 2 × 0.5 = 1, and the bar shows 5/7, that is
    // 71.
    if (activeKind_ != 0 && runningShare > 0.0)
        done += ScanKindWeight(activeKind_) * std::min(runningShare, 1.0);
    // The bar reaches its end with the scan's end, not with its last
    // kind's, and never goes back.
    const int value = std::min(99, static_cast<int>(done / all * 100.0));
    if (value > progress_.value())
        progress_.setValue(value);
}

void CScanPage::EmptyLists()
{
    const std::wstring notScanned = TextOr(172, L"Not Scanned");
    // The three results lists are prepared with false; the privacy page is reset through its own
    // method instead.
    registryPage_.ResultsList().Prepare(false);
    processPage_.ResultsList().Prepare(false);
    driverPage_.ResultsList().Prepare(false);
    privacyPage_.Reset();
    // Each of the four kinds has a list, so ListOfKind never returns null here.
    for (DWORD kind : {kScanKindRegistry, kScanKindMalware, kScanKindDrivers, kScanKindPrivacy})
        ListOfKind(kind)->SetEmptyText(notScanned);
}

std::wstring CScanPage::StatusOfSnapshot(IScanProgress* progress, std::wstring& item)
{
    switch (progress->GetType()) {
    case kProgressRegistry:
        if (auto* p = dynamic_cast<IScanProgressRegistry*>(progress)) {
            // item is an out parameter taking the place being scanned, which becomes the second
            // status line. The returned name goes into the first.
            item = p->GetKeyText();
            return RegistryCategoryName(p->GetCategoryNumber());
        }
        break;
    case kProgressMalware:
        if (auto* p = dynamic_cast<IScanProgressMalware*>(progress)) {
            item = p->GetText();
            switch (p->GetKind()) {
            case kRecordStartup:
                return TextOr(153, L"Startup Items");
            case kRecordBrowserHelper:
                return TextOr(154, L"Browser Helper Objects");
            case kRecordProcess:
                return TextOr(235, L"Malware");
            default:
                return {};
            }
        }
        break;
    case kProgressPrivacy:
        if (auto* p = dynamic_cast<IScanProgressPrivacy*>(progress)) {
            item = p->GetLocation();
            return p->GetCategoryName();
        }
        break;
    case kProgressDrivers:
        if (auto* p = dynamic_cast<IScanProgressDrivers*>(progress)) {
            item = p->GetText();
            switch (p->GetStage()) {
            case 1:
                return L"Hardware";
            case 2:
                return L"Software";
            case 3:
                // Driver stages 3 and 4 return texts that begin with a dash.
                return L"- Connecting to Server";
            case 4:
                return L"- Retrieving Results";
            default:
                return {};
            }
        }
        break;
    default:
        break;
    }
    return {};
}

void CScanPage::UpdateScanProgress()
{
    IMaintScanManager* scans = Scans();
    Ref<IScanProgress> progress =
        Ref<IScanProgress>::Adopt(scans != nullptr ? scans->GetProgress() : nullptr);
    // A snapshot of another kind than the one running is an old one: the
    // status lines keep naming the running kind.
    const DWORD kind = progress ? ScanKindOfProgress(progress->GetType()) : 0;
    // Before any stage has started (activeKind_ is 0) any snapshot is shown. After that, only a
    // snapshot of the running kind is.
    if (progress && (activeKind_ == 0 || kind == activeKind_)) {
        std::wstring item;
        status1_ = Scanning(StatusOfSnapshot(progress.get(), item));
        status2_ = item;
        ShowScanFraction(ShareOfSnapshot(progress.get()));
    }
    update(statusRect1_);
    update(statusRect2_);
    // The detected box is rewritten only when something has been found.
    if (total_ > 0) {
        detected_ = std::to_wstring(total_);
        update(DetectedArea());
    }
    repaint();
}

void CScanPage::OnScanFinishedMessage(DWORD code)
{
    // scanning_ goes false first, so any entry still queued by the engine is dropped rather than
    // added to the finished lists.
    scanning_.store(false);
    scanEndCode_ = code;
    WriteCounts();
    // Kinds are completed before the health is rated and before the summary is shown, because both
    // read which kinds were scanned.
    CompleteKindsOfThisScan(code);
    RateHealthAfterScan(code);
    timers_.KillTimer(kScanProgressTimer);
    // The main window waits for this to close.
    if (closeRequested_) {
        CloseMainWindow();
        return;
    }
    if (code == kScanServerError)
        MessageBox(this,
                   TextOr(229,
                          L"There was an error communicating with the server.  Some of the process results "
                          L"may be incorrect or incomplete.\nIt is recommended that you scan your computer "
                          L"again."),
                   L"", MB_OK | MB_ICONEXCLAMATION);
    ShowSummaryAfterScan();
    // An automatic clean, unless the user stopped the scan.
    if (ui::Profile().GetInt(L"", L"AutoClean", kAutoCleanDefault) != 0 && !cancelRequested_)
        timers_.SetTimer(kAutoCleanTimer, 100);
    else
        timers_.SetTimer(kTrayTimer, 100);
    update();
}

void CScanPage::CompleteKindsOfThisScan(DWORD code)
{
    // The kind a stop cut short shows on the strip what it found, as the
    // summary does.
    if (activeKind_ != 0 && CounterOfKind(activeKind_) > 0)
        steps_.SetStepState(static_cast<int>(activeKind_), CounterOfKind(activeKind_));
    // A scan that ran to its end scanned every kind the engine serves, also
    // where its stages were not reported; a stopped one only those it ended.
    if (code != kScanEndedNormally)
        return;
    // Kinds already in completedKinds_ are skipped, so no kind is added twice.
    for (DWORD kind : kinds_)
        if (kind != 0 && EngineServes(kind) && !KindScanned(kind))
            completedKinds_.push_back(kind);
}

void CScanPage::RateHealthAfterScan(DWORD code)
{
    IPageHost* host = host_;
    if (host == nullptr)
        return;
    if (code == kScanEndedNormally) {
        // A scan to its end describes the machine as it is now, a roll back
        // before it included.
        ClearRollBackMark();
        SetHealthCounts(host->HealthRating());
    } else
        host->HealthRating().rating = kRatingScanRequired;
}

void CScanPage::ShowSummaryAfterScan()
{
    cleanPage_.hide();
    HideScanView();
    // The summary page is shown alone, and the Fix All button is enabled now that there are
    // results.
    ShowOnly(&summaryPage_);
    marquee_ = false;
    fixAll_.setEnabled(true);
    ExplainLock(kLockResults);
    RefreshDetectedText();
}

void CScanPage::ExplainLock(int state)
{
    // The other tabs stay locked until the results are fixed or left; the
    // tip and the button say which of the two the user is at.
    struct Words {
        const wchar_t* tabsTip;
        const wchar_t* caption;
        const wchar_t* cancelTip;
    };
    static const Words kWords[] = {
        {L"Finish or cancel the scan to use the other tabs.", L"Cancel",
         L"Stop the scan and go back to the Home tab"},
        {L"Fix the results with Fix All, or leave them with Close Results, to use the other tabs.",
         L"Close Results", L"Leave these results without fixing them and go back to the Home tab"},
        {L"The other tabs can be used when the clean has ended.", L"Cancel",
         L"Stop the clean; what is fixed already stays fixed"},
    };
    // The state is clamped into 0..2, so a value outside that range takes the nearest row: the
    // scanning, results or cleaning wording.
    const Words& words = kWords[std::clamp(state, 0, 2)];
    if (IPageHost* host = host_)
        host->SetDisabledTabsTip(words.tabsTip);
    cancel_.SetCaption(words.caption);
    cancel_.setToolTip(QString::fromWCharArray(words.cancelTip));
    cancel_.update();
}

// ------------------------------------------------------------ the clean

void CScanPage::FixAll()
{
    // Checked rows are collected from the registry, process and privacy lists, in that order.
    // Drivers are not cleaned; an outdated one only raises driversOutdated_ for the question asked
    // afterwards.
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
    // The question about drivers is asked at most once: driversOutdated_ is cleared before the
    // branch.
    if (results.empty()) {
        // Nothing is cleaned: the user learns it and stays with the results
        // to tick what to clean, unless the drivers are what is left to do.
        const bool drivers = driversOutdated_;
        driversOutdated_ = false;
        if (drivers) {
            if (AskForDriverPage(kNothingSelectedText))
                GoToDriverPage();
            else if (automaticFix_)
                ShowHomePageOfMainWindow();
            return;
        }
        // An automatic clean of a scan that found nothing to clean ends
        // quietly, as before; a click is answered.
        if (automaticFix_) {
            ShowHomePageOfMainWindow();
            return;
        }
        MessageBox(this,
                   std::wstring(kNothingSelectedText) +
                       L" Tick what to clean on the results pages, or leave them with Close Results.",
                   L"", MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    // Without a clean manager nothing can run, and the page returns home without a message.
    if (cleans == nullptr) {
        ShowHomePageOfMainWindow();
        return;
    }
    // cleanResults_ keeps a reference to each chosen result for as long as the clean runs.
    // UpdateCleanProgress and OnCleanFinishedMessage both read it.
    cleanResults_.clear();
    for (IScanResult* result : results) {
        result->SetChecked(1);
        cleanResults_.push_back(Ref<IScanResult>::Share(result));
    }
    // The flag is a member whose address is passed to the manager, so it stays valid while the
    // page exists.
    restorePointFlag_ =
        ui::Profile().GetInt(L"", L"RestorePointBeforeClean", kRestorePointBeforeCleanDefault);
    cleans->Clean(results, &restorePointFlag_);
    cleanPage_.Start();
    HideScanView();
    HideAllPages();
    cleanPage_.show();
    cleanPage_.raise();
    cancel_.show();
    overall_.hide();
    // Nothing is left to fix on the cleaning page and its account.
    fixAll_.setEnabled(false);
    fixAll_.hide();
    cleaning_ = true;
    ExplainLock(kLockCleaning);
    update();
    timers_.SetTimer(kCleanProgressTimer, 100);
}

bool CScanPage::AskForDriverPage(const std::wstring& lead)
{
    // The question names what the clean did; the driver part is the
    // string table's.
    std::wstring question = TextOr(428, L"Outdated drivers have been identified. Would you like to proceed "
                                        L"to the driver manager page to download and install new drivers?");
    // For example, a lead of "Nothing was cleaned." followed by the table text gives "Nothing was
    // cleaned. Outdated drivers have been identified. ...". A table text without the phrase
    // "Outdated drivers" is asked as it stands, without the lead.
    const std::size_t at = question.find(L"Outdated drivers");
    if (at != std::wstring::npos)
        question = lead + L" " + question.substr(at);
    const int answer = MessageBox(this, question, L"", MB_YESNO | MB_ICONQUESTION);
    return answer == IDYES;
}

std::wstring CleanedKindsText(const std::vector<IScanResult*>& results)
{
    // In the order the results pages come, each named once.
    enum { kRegistry, kMalware, kStartup, kProcesses, kHelpers, kPrivacy, kKinds };
    // The enum order is the order of the sentence; kKinds is the count of names.
    static const wchar_t* const kNames[kKinds] = {L"registry",         L"malware",         L"startup",
                                                  L"active processes", L"browser helpers", L"privacy"};
    bool cleaned[kKinds] = {};
    for (IScanResult* result : results) {
        if (result->GetCleanState() != kCleanStateCleaned)
            continue;
        switch (result->GetType()) {
        case kResultTypeRegistry:
            cleaned[kRegistry] = true;
            break;
        case kResultTypePrivacy:
            cleaned[kPrivacy] = true;
            break;
        case kResultTypeMalware:
            if (auto* file = dynamic_cast<IScanResultMalware*>(result)) {
                // A malware recommendation outranks the record kind. Files that are neither
                // startup records nor processes count as browser helpers.
                if (file->GetRecommendation() == kRecommendMalware)
                    cleaned[kMalware] = true;
                else if (file->GetRecordKind() == kRecordStartup)
                    cleaned[kStartup] = true;
                else if (file->GetRecordKind() == kRecordProcess)
                    cleaned[kProcesses] = true;
                else
                    cleaned[kHelpers] = true;
            }
            break;
        default:
            break;
        }
    }
    std::vector<std::wstring> names;
    for (int i = 0; i < kKinds; ++i)
        if (cleaned[i])
            names.push_back(kNames[i]);
    if (names.empty())
        return L"Nothing was cleaned.";
    std::wstring list;
    // For example, one name gives "registry"; two give "registry and privacy"; three give
    // "registry, malware and privacy".
    for (std::size_t i = 0; i < names.size(); ++i)
        list += (i == 0 ? L"" : i + 1 == names.size() ? L" and " : L", ") + names[i];
    return GetAppName() + L" has completed cleaning your " + list + L" items.";
}

std::wstring StillToFixText(const ResultCounts& left)
{
    using platform::text::CountText;
    const struct {
        DWORD count;
        const wchar_t* one;
        const wchar_t* many;
    } parts[] = {
        {left.registry, L"registry problem", L"registry problems"},
        {left.privacy, L"privacy item", L"privacy items"},
        {left.startup, L"startup program", L"startup programs"},
        {left.processes, L"running program", L"running programs"},
        {left.drivers, L"outdated driver", L"outdated drivers"},
    };
    // problems adds up every part but malware, which is named separately. For example, with 1
    // malware item, 2 registry problems and 1 outdated driver, problems is 3 and the detail names
    // the registry and driver parts.
    DWORD problems = 0;
    std::wstring detail;
    for (const auto& part : parts) {
        if (part.count == 0)
            continue;
        problems += part.count;
        detail += (detail.empty() ? L"" : L", ") + CountText(part.count, part.one, part.many);
    }
    // Only when every count, malware included, is zero is the nothing-left text returned.
    if (problems == 0 && left.malware == 0)
        return L"Nothing the scan found is left to fix.";
    // Said as the tray says it: malware first, then the other problems.
    std::wstring text = L"Still to fix: ";
    if (left.malware > 0)
        text += CountText(left.malware, L"malware item", L"malware items") + L" and ";
    text += CountText(problems, L"problem", L"problems");
    if (!detail.empty())
        text += L" (" + detail + L")";
    return text + L".";
}

void CScanPage::UpdateCleanProgress()
{
    IMaintCleanManager* cleans = Cleans();
    Ref<ICleanProgress> progress =
        Ref<ICleanProgress>::Adopt(cleans != nullptr ? cleans->GetProgress() : nullptr);
    if (!progress)
        return;
    // The engine's snapshots do not say how far the clean is; the share of
    // the chosen results already handled does.
    double done = -1.0;
    if (!cleanResults_.empty()) {
        std::size_t handled = 0;
        for (const Ref<IScanResult>& result : cleanResults_)
            if (result->GetCleanState() != kCleanStateNotCleaned)
                ++handled;
        // For example, 3 of 12 results in any state other than not cleaned gives 0.25. With no
        // results held, done stays -1.
        done = static_cast<double>(handled) / static_cast<double>(cleanResults_.size());
    }
    cleanPage_.UpdateProgress(progress.get(), done);
}

void CScanPage::OnCleanFinishedMessage(DWORD code)
{
    cleaning_ = false;
    timers_.KillTimer(kCleanProgressTimer);
    // The results are read as plain pointers while cleanResults_ still holds them. Everything that
    // needs them runs before the clear below releases the references.
    std::vector<IScanResult*> cleaned;
    for (const Ref<IScanResult>& result : cleanResults_)
        cleaned.push_back(result.get());
    IMaintScanManager* scans = Scans();
    CleanOutcome outcome =
        CollectCleanOutcome(cleaned, code, scans != nullptr ? scans->GetBackupFolder() : L"");
    if (IMaintCleanManager* cleans = Cleans())
        outcome.noRestorePoint = cleans->RestorePointFailure();
    cleanedKinds_ = CleanedKindsText(cleaned);
    cleanResults_.clear();
    // What the clean left (not ticked, failed, not reached) is still to fix:
    // the account, the tray and the health say the same, from now on.
    const ResultCounts left = GetRemainingCounts();
    outcome.stillToFix = StillToFixText(left);
    ui::Profile().WriteInt(
        L"", L"OUTDATED_COUNT",
        int(left.registry + left.privacy + left.malware + left.startup + left.processes + left.drivers));
    ui::Profile().WriteInt(L"", L"MALWARE_COUNT", int(left.malware));
    timers_.SetTimer(kTrayTimer, 100);
    UpdateHealthRating();
    if (closeRequested_) {
        CloseMainWindow();
        return;
    }
    if (code == kCleanFinishedServerError)
        MessageBox(this,
                   TextOr(230,
                          L"There was an error communicating with the server.  Some of your items may not "
                          L"have been cleaned successfully.\nIt is recommended that you scan and clean your "
                          L"system again."),
                   L"", MB_OK | MB_ICONEXCLAMATION);
    // The user learns what happened before the road goes on.
    cancel_.hide();
    // The next step waits for the outcome to be shown: ContinueAfterClean runs only through this
    // callback.
    cleanPage_.ShowOutcome(outcome, [this] { ContinueAfterClean(); });
}

void CScanPage::ContinueAfterClean()
{
    // A refusal clears the flag, so the home page is shown instead of the driver page.
    if (driversOutdated_ && !AskForDriverPage(cleanedKinds_))
        driversOutdated_ = false;
    if (driversOutdated_) {
        driversOutdated_ = false;
        GoToDriverPage();
    } else {
        ShowHomePageOfMainWindow();
    }
    // The restart question comes after the page switch, and the waiting file is opened last.
    OfferRestartAfterClean();
    if (IPageHost* host = host_)
        host->OpenWaitingFile();
}

void CScanPage::OfferRestartAfterClean()
{
    // A restart finishes what could not be done while Windows runs.
    IMaintCleanManager* cleans = Cleans();
    if (cleans == nullptr || !cleans->IsRebootRequired())
        return;
    const int answer = MessageBox(
        this,
        TextOr(169, L"To finish cleaning the system needs to be rebooted.\nWould you like to reboot now?"),
        L"", MB_YESNO | MB_ICONQUESTION);
    if (answer != IDYES)
        return;
    RequestReboot();
    // What the restart could not do stays on the machine: the user hears
    // which files and why, rather than the restart passing for done.
    if (const std::wstring outcome = RebootOutcome(); !outcome.empty())
        MessageBox(this, outcome, L"", MB_OK | MB_ICONEXCLAMATION);
}

void CScanPage::SetHealthCounts(CHealthRating& record)
{
    // The health record takes the counts still to fix, not the counts the scan found.
    const ResultCounts left = GetRemainingCounts();
    record.SetRegistryProblems(left.registry);
    record.SetPrivacyItems(left.privacy);
    record.SetMalware(left.malware);
    record.SetStartupItems(left.startup);
    record.SetProcesses(left.processes);
    record.SetOutdatedDrivers(left.drivers);
}

CHealthRating* CScanPage::HealthRecord()
{
    return host_ != nullptr ? &host_->HealthRating() : nullptr;
}

void CScanPage::UpdateHealthRating()
{
    IPageHost* host = host_;
    // A rating of scan required is left alone, so a stopped scan's partial counts never set the
    // health.
    if (host == nullptr || host->HealthRating().rating == kRatingScanRequired)
        return;
    SetHealthCounts(host->HealthRating());
}

// ---------------------------------------------------------- stop and close

bool CScanPage::StopRunningWork()
{
    // Without an engine nothing runs that could still report its end.
    if (cleaning_) {
        IMaintCleanManager* cleans = Cleans();
        if (cleans == nullptr)
            return false;
        // The timer stops now, but the finished message still arrives later through
        // OnCleanFinished or OnCleanCancelled.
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
    // While work runs, the close waits: OnScanFinishedMessage or OnCleanFinishedMessage sees
    // closeRequested_ and closes the window.
    if (StopRunningWork())
        return;
    scanning_.store(false);
    cleaning_ = false;
    CloseMainWindow();
}

void CScanPage::ShowHomePageOfMainWindow()
{
    if (IPageHost* host = host_)
        host->ShowHomePage();
}

void CScanPage::CloseMainWindow()
{
    if (IPageHost* host = host_) {
        // The home page is shown before the window closes.
        host->ShowHomePage();
        host->CloseNow();
    }
}

void CScanPage::GoToDriverPage()
{
    // The lists are emptied, back to "Not Scanned", before the driver page opens.
    EmptyLists();
    if (IPageHost* host = host_)
        host->ShowDriverPage(1);
}

// ------------------------------------------------------------- the counts

bool CScanPage::KindScanned(DWORD kind)
{
    // Only kinds the engine serves are ever added to completedKinds_, at a stage end or at a
    // normal scan end.
    return std::find(completedKinds_.begin(), completedKinds_.end(), kind) != completedKinds_.end();
}

std::wstring CScanPage::NotScannedReason(DWORD kind)
{
    // The checks go in order: scanned; not chosen for this scan; not served by the engine; stopped
    // by the user; or ended some other way. In the last two, whether the kind had started picks
    // the wording.
    if (KindScanned(kind))
        return {};
    if (std::find(kinds_.begin(), kinds_.end(), kind) == kinds_.end())
        return kSwitchedOffText;
    if (!EngineServes(kind))
        return kNotInstalledText;
    const bool started = std::find(startedKinds_.begin(), startedKinds_.end(), kind) != startedKinds_.end();
    if (cancelRequested_ || scanEndCode_ == kScanCancelled)
        return started ? kStoppedDuringText : kStoppedBeforeText;
    return started ? kEndedDuringText : kEndedBeforeText;
}

std::vector<std::wstring> CScanPage::ScanNotes()
{
    std::vector<std::wstring> notes;
    // Each note is added only for a kind that was scanned, except the hive-read notes, which are
    // always appended.
    if (KindScanned(kScanKindMalware) && !OnlineLookupsConfigured())
        notes.push_back(kLookupsNotConfiguredNote);
    if (KindScanned(kScanKindDrivers) && !DriverServiceConfigured())
        notes.push_back(kNoDriverServiceNote);
    if (IMaintScanManager* scans = Scans(); scans != nullptr && KindScanned(kScanKindRegistry)) {
        if (const DWORD repeats = scans->GetRepeatsLeftOut(); repeats != 0)
            notes.push_back(RepeatsLeftOutNote(repeats));
    }
    if (std::wstring stopped = WalksStoppedNote(); !stopped.empty())
        notes.push_back(std::move(stopped));
    for (std::wstring& note : HiveReadNotes())
        notes.push_back(std::move(note));
    return notes;
}

std::wstring CScanPage::WalksStoppedNote()
{
    IMaintScanManager* scans = Scans();
    if (scans == nullptr || !KindScanned(kScanKindRegistry))
        return {};
    std::vector<StoppedWalk> first;
    // first receives the stopped walks the manager reports, and stopped their count. A count of 0
    // gives no note.
    const DWORD stopped = scans->GetWalksStopped(&first);
    return stopped != 0 ? StoppedWalksNote(first, stopped) : std::wstring();
}

std::vector<std::wstring> CScanPage::ScanWarnings()
{
    return UnreadHiveNotes();
}

ResultCounts CScanPage::GetResultCounts()
{
    ResultCounts c;
    CProcessResultsList& processes = processPage_.ResultsList();
    // Found counts come from what the lists hold now, so a result that was ignored and left its
    // list no longer counts.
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
    // Checked counts use the ticked rows. Drivers are never ticked, so their count stays the
    // number of outdated drivers.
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
    // Outdated drivers are never cleaned here, so every one counts as remaining.
    c.drivers = static_cast<DWORD>(driverPage_.ResultsList().OutdatedCount());
    return c;
}

int CScanPage::DetectedTotal()
{
    // Counted as the scan counted them, over what the lists still hold (an
    // ignored result has left its list).
    return registryPage_.List().GetItemCount() + privacyPage_.List().GetItemCount() +
           static_cast<int>(processPage_.ResultsList().CountCounted()) +
           static_cast<int>(driverPage_.ResultsList().OutdatedCount());
}

void CScanPage::FollowListsInCounts()
{
    // For example, ignoring one of 12 registry rows makes the total 11 while total_ is still 12.
    // The counts are then rewritten, and the health and tray follow.
    const int total = DetectedTotal();
    const int malware = int(processPage_.ResultsList().CountMalware());
    // Nothing changes and nothing is written while both numbers still match.
    if (total == total_ && malware == malware_)
        return;
    total_ = total;
    malware_ = malware;
    countsDirty_ = true;
    WriteCounts();
    UpdateHealthRating();
    timers_.SetTimer(kTrayTimer, 100);
}

void CScanPage::RefreshDetectedText()
{
    // The box shows what the lists hold now, not total_ as it was counted during the scan.
    detected_ = std::to_wstring(DetectedTotal());
    update(DetectedArea());
}

// ---------------------------------------------------------- page switching

void CScanPage::HideAllPages()
{
    for (QWidget* p : std::initializer_list<QWidget*>{&cleanPage_, &registryPage_, &driverPage_,
                                                      &processPage_, &privacyPage_, &summaryPage_})
        p->hide();
}

void CScanPage::ShowOnly(QWidget* page)
{
    // The detected area is repainted on every switch, whichever page is shown.
    update(DetectedArea());
    // The clean page is not in this list, so it stays as it is; ShowSummaryAfterScan hides it
    // itself.
    for (QWidget* p : std::initializer_list<QWidget*>{&registryPage_, &driverPage_, &processPage_,
                                                      &privacyPage_, &summaryPage_})
        if (p != page)
            p->hide();
    page->show();
    page->raise();
}

void CScanPage::ShowSummary()
{
    // During a scan or a clean the counts belong to that work, so they are synced with the lists
    // only when both have ended.
    if (!scanning_.load() && !cleaning_)
        FollowListsInCounts();
    ShowOnly(&summaryPage_);
    RefreshDetectedText();
    cancel_.show();
    overall_.hide();
}

void CScanPage::ShowCategoryPage(QWidget* page)
{
    ShowOnly(page);
    // A category page offers Overall Results in place of Cancel, so the user has a way back to the
    // summary.
    overall_.show();
    cancel_.hide();
}

void CScanPage::ShowRegistryResults()
{
    ShowCategoryPage(&registryPage_);
}

void CScanPage::ShowDriverResults()
{
    ShowCategoryPage(&driverPage_);
}

void CScanPage::ShowProcessResults()
{
    ShowCategoryPage(&processPage_);
}

void CScanPage::ShowPrivacyResults()
{
    ShowCategoryPage(&privacyPage_);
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

void CScanPage::OnTimer(UINT_PTR id)
{
    switch (id) {
    case kScanProgressTimer:
        UpdateScanProgress();
        break;
    case kCleanProgressTimer:
        UpdateCleanProgress();
        break;
    case kAutoCleanTimer:
        // The timer is stopped first, so the clean starts only once.
        timers_.KillTimer(kAutoCleanTimer);
        // automaticFix_ is true only while this call runs, and it lets StartClean end without a
        // message when nothing is checked.
        automaticFix_ = true;
        FixAll();
        automaticFix_ = false;
        break;
    case kTrayTimer:
        timers_.KillTimer(kTrayTimer);
        // The tray timer runs once; with no callback set, it does nothing.
        if (trayUpdate_)
            trayUpdate_();
        break;
    default:
        break;
    }
}

LRESULT CScanPage::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_TIMER:
        OnTimer(wParam);
        return 0;
    case WM_SCAN_FINISHED:
        OnScanFinishedMessage(static_cast<DWORD>(wParam));
        return 0;
    case WM_CLEAN_FINISHED:
        OnCleanFinishedMessage(static_cast<DWORD>(wParam));
        return 0;
    // The counts follow the lists only while no scan or clean runs, but an open summary's box is
    // redrawn either way, and the base dialog also sees the message.
    case ui::WM_GROUPLIST_CHANGED:
        // An ignored or unticked row: the box, the tray and the health
        // follow the lists.
        if (!scanning_.load() && !cleaning_)
            FollowListsInCounts();
        if (summaryPage_.isVisible())
            RefreshDetectedText();
        return ui::CBaseDlg::WindowProc(message, wParam, lParam);
    default:
        return ui::CBaseDlg::WindowProc(message, wParam, lParam);
    }
}

} // namespace app
