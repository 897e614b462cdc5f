// ScanPage.h - CScanPage, the page that carries the scan-and-fix road on the
// window side. While a scan runs it shows the step strip, two status lines,
// a busy bar, the scan output and the number of detected items; it sorts
// every result into one of four result lists; after the scan it shows the
// overall results and the category pages; Fix All cleans the chosen results
// on the cleaning page and afterwards offers the driver page and a restart.
//
// Threads. The page is the engine's scan-result, scan-event and clean-event
// receiver: those calls arrive on the engine's threads. Each one is handed,
// whole and in the order of arrival, to the window thread (the scan-finished
// and clean-finished messages 2009 and 2010 travel behind them), so the
// lists, the output lines, the step strip, the counters and the profile are
// only ever touched on the window thread. A result gets a reference for the
// trip and loses it when the window thread is done with it.
//
// A scan reports its results as fast as it finds them, which can be far
// faster than a window can draw. The results of a scan therefore wait in a
// queue of the page's own, which the window thread takes whole at most
// every kScanBatchInterval milliseconds: the lists, the output and the
// counts take the whole batch, and the page is laid out and drawn once for
// it. Any other report of the scan (a stage, the end) takes the queue at
// once, behind the results that came before it.
#pragma once

#include "MaintEngine/IMaintEngine.h"
#include "MaintEngine/Receivers.h"
#include "app/AppMessages.h"
#include "app/pages/CleanPage.h"
#include "app/pages/DriverResultsPage.h"
#include "app/pages/PageHost.h"
#include "app/pages/PrivacyResultsPage.h"
#include "app/pages/ProcessResultsPage.h"
#include "app/pages/RegResultsPage.h"
#include "app/pages/ResultPageBase.h"
#include "app/pages/ResultsPage.h"
#include "common/Interfaces/Ref.h"
#include "platform/ui/timers.h"
#include "ui/BaseDlg.h"
#include "ui/GlassButton.h"
#include "ui/ScanOutput.h"
#include "ui/ScanningProg.h"
#include "ui/VistaProgressBar.h"

#include <QElapsedTimer>
#include <QProgressBar>
#include <QTimer>

#include <array>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace app {

class CHealthRating;

// What a finished clean did to the results it was given, by their clean
// states (a result the clean never reached counts as not done), with the
// reason its end code (OnCleanFinished, or kCleanCancelledCode) gives.
// Fix All with nothing ticked.
inline constexpr const wchar_t* kNothingSelectedText = L"Nothing is selected, so nothing was cleaned.";
// "<APPNAME> has completed cleaning your registry and privacy items.": the
// kinds of the results the clean cleaned; "Nothing was cleaned." for none.
std::wstring CleanedKindsText(const std::vector<IScanResult*>& results);
// "Still to fix: 3 problems (2 registry problems, 1 startup program).", with
// malware named first as the tray names it.
std::wstring StillToFixText(const ResultCounts& left);

CleanOutcome CollectCleanOutcome(const std::vector<IScanResult*>& results, DWORD code,
                                 const std::wstring& backupFolder);

class CScanPage : public ui::CBaseDlg,
                  public IScanResultReciever,
                  public IScanEventReciever,
                  public ICleanEventReciever,
                  public IResultsHost,
                  public CHostedPage {
    Q_OBJECT
public:
    enum { IDD = 311 };
    // Controls.
    static constexpr UINT kFixAllButton = 1012;
    static constexpr UINT kCancelButton = 1013;
    static constexpr UINT kProgressBar = 1048;
    static constexpr UINT kOverallResultsButton = 1171;
    static constexpr UINT kGlowBar = 768;
    // Timers.
    static constexpr UINT_PTR kScanProgressTimer = 1300;
    static constexpr UINT_PTR kCleanProgressTimer = 1400;
    static constexpr UINT_PTR kAutoCleanTimer = 1500;
    static constexpr UINT_PTR kTrayTimer = 1600;
    // The scan finished message's codes: the scan ran to its end; it ran to
    // its end but an online service it asks did not answer; it was stopped.
    static constexpr DWORD kScanEndedNormally = 0;
    static constexpr DWORD kScanServerError = 1;
    static constexpr DWORD kScanCancelled = 2;
    // The clean finished message's code of a cancelled clean.
    static constexpr DWORD kCleanCancelledCode = 2;
    // The least time between two batches of a scan's results: the page draws
    // them at most 20 times a second.
    static constexpr int kScanBatchInterval = 50;
    // The most time one slice of a batch takes before the window answers
    // and draws again.
    static constexpr int kScanSliceBudget = 40;

    // Loads the line and detected-items images; a missing one shows the
    // installation message and ends the process.
    CScanPage();
    ~CScanPage() override;
    // The category result pages it holds reach the host too.
    void SetHost(IPageHost* host) override;

    // The engine facade the page drives; without one the host's.
    void SetEngine(IMaintEngine* engine) { engine_ = engine; }

    // ---- receivers (engine threads): each hands its call to the window thread
    void OnScanResult(IScanResult* result) override;
    void OnScanStarted() override;
    void OnScanFinished(DWORD result) override;
    void OnScanStage(DWORD stage) override;
    void OnScanCancelled() override;
    void OnCleanStarted() override;
    void OnCleanFinished(DWORD result) override;
    void OnCleanCancelled() override;

    // ---- window thread
    // Before the main window starts a scan of these kinds (zero-terminated).
    void PrepareScan(const std::vector<DWORD>& kinds);
    // The main window wants to close: stop the running work, then close.
    void RequestClose();
    bool CloseRequested() const { return closeRequested_; }
    void FixAll();
    void UpdateHealthRating() override;
    // The main window's tray icon follows OUTDATED_COUNT and MALWARE_COUNT
    // when this is set (timer 1600).
    void SetTrayUpdate(std::function<void()> update) { trayUpdate_ = std::move(update); }

    // ---- IResultsHost (window thread)
    void ShowSummary() override;
    void ShowRegistryResults() override;
    void ShowDriverResults() override;
    void ShowProcessResults() override;
    void ShowPrivacyResults() override;
    void FixResults(const std::vector<IScanResult*>& results) override;
    void GoToDriverPage() override;
    ResultCounts GetResultCounts() override;
    ResultCounts GetCheckedCounts() override;
    ResultCounts GetRemainingCounts() override;
    bool KindScanned(DWORD kind) override;
    std::wstring NotScannedReason(DWORD kind) override;
    std::vector<std::wstring> ScanNotes() override;
    // The note of ScanNotes that says where the registry walks stopped at
    // the depth below which none goes; empty when none did.
    std::wstring WalksStoppedNote();
    std::vector<std::wstring> ScanWarnings() override;
    CHealthRating* HealthRecord() override;
    CRegResultsPage* RegistryResultsPage() override { return &registryPage_; }
    CDriverResultsPage* DriverResultsPage() override { return &driverPage_; }
    CProcessResultsPage* ProcessResultsPage() override { return &processPage_; }
    CPrivacyResultsPage* PrivacyResultsPage() override { return &privacyPage_; }

    // ---- state (tests and the pages built on this one)
    bool IsScanning() const { return scanning_.load(); }
    bool IsCleaning() const { return cleaning_; }
    // Stops the running scan or clean; false when nothing runs that will
    // report its end.
    bool StopRunningWork();
    bool CancelRequested() const { return cancelRequested_; }
    // Total, registry, drivers, processes, privacy, malware.
    int TotalCount() const { return total_; }
    int RegistryCount() const { return registry_; }
    int DriverCount() const { return drivers_; }
    int ProcessCount() const { return processes_; }
    int PrivacyCount() const { return privacy_; }
    int MalwareCount() const { return malware_; }
    const std::wstring& StatusText1() const { return status1_; }
    const std::wstring& StatusText2() const { return status2_; }
    const std::wstring& DetectedText() const { return detected_; }
    // The "Detected Items" number: the counted results the lists still hold.
    int DetectedTotal();
    // After an Ignore on a finished scan: the counts kept for the tray and
    // the health become what the lists hold.
    void FollowListsInCounts();
    enum { kLockScanning, kLockResults, kLockCleaning };
    // The tabs' tip and the Cancel button's words for the state.
    void ExplainLock(int state);
    bool Marquee() const { return marquee_; }
    // The kind whose stage runs now, 0 between stages.
    DWORD ActiveKind() const { return activeKind_; }
    bool DriversOutdated() const { return driversOutdated_; }

    ui::CScanOutput& Output() { return output_; }
    ui::CScanningProg& Steps() { return steps_; }
    ui::CVistaProgressBar& GlowBar() { return glow_; }
    QProgressBar& ProgressBar() { return progress_; }
    ui::CGlassButton& FixAllButton() { return fixAll_; }
    ui::CGlassButton& CancelButton() { return cancel_; }
    ui::CGlassButton& OverallResultsButton() { return overall_; }
    CResultsPage& SummaryPage() { return summaryPage_; }
    CCleanPage& CleanPage() { return cleanPage_; }
    platform::ui::WindowTimers& Timers() { return timers_; }

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void DrawPageContent(ui::CMemDCPerm& dc) override;

protected:
    bool OnInitDialog() override;
    BOOL OnCommand(UINT id, UINT code) override;
    void OnCancel() override;
    bool event(QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    // Runs `work` on the window thread, after everything handed over before it.
    void ToWindowThread(std::function<void()> work);
    // The same for a result or work of the running scan, through the scan's
    // queue: dropped on arrival when that scan has ended or a new one was
    // prepared.
    void ToWindowThreadForThisScan(std::function<void()> work);
    void QueueForThisScan(Ref<IScanResult> result, std::function<void()> work);
    // Window thread: the queue wants taking, now or when the interval is up.
    void OnScanQueueWaiting();
    // Window thread: everything queued, in order, as one batch.
    void TakeScanQueue();
    void DropScanQueue();

    // Window-thread halves of the receivers.
    void HandleScanResult(IScanResult* result);
    void AddDriverResult(IScanResult* result);
    void AddMalwareResult(IScanResult* result);
    void AddPrivacyResult(IScanResult* result);
    void AddRegistryResult(IScanResult* result);
    // The small mark of a program's recommendation in the scan output.
    const QImage* RecommendationImage(IScanResultMalware* file);
    void CountResult(int& counter);
    void HandleScanStage(DWORD stage);
    void StartKind(DWORD kind);
    void OnScanFinishedMessage(DWORD code);
    void OnCleanFinishedMessage(DWORD code);
    void OnTimer(UINT_PTR id);

    // The scan.
    void ResetCountersAndFlags();
    void ShowStepsOfThisScan();
    void PrepareListsForThisScan();
    void ResetTexts();
    void ShowScanView();
    void HideScanView();
    // The bar: the kinds ended plus this share (0 to 1) of the running one,
    // each kind by its weight.
    void ShowScanFraction(double runningShare);
    void UpdateScanProgress();
    // The first status line's subject of a snapshot; `item` gets the second.
    static std::wstring StatusOfSnapshot(IScanProgress* progress, std::wstring& item);
    void CompleteKindsOfThisScan(DWORD code);
    void RateHealthAfterScan(DWORD code);
    void ShowSummaryAfterScan();
    int CounterOfKind(DWORD kind) const;
    bool EngineServes(DWORD kind) const;
    ui::CGroupList* ListOfKind(DWORD kind);
    void RefreshDetectedText();
    // What the "Detected Items" box covers on the page: its image drawn half
    // a pixel off spills one pixel past its rectangle.
    QRect DetectedArea() const { return detectedRect_.adjusted(-1, -1, 2, 2); }

    // The clean.
    void StartClean(const std::vector<IScanResult*>& results);
    void UpdateCleanProgress();
    void ContinueAfterClean();
    void OfferRestartAfterClean();
    // String 428 after `lead`, what the clean did: true when the user wants
    // the driver page.
    bool AskForDriverPage(const std::wstring& lead);
    void SetHealthCounts(CHealthRating& record);
    void EmptyLists();
    void WriteCounts();
    void HideAllPages();
    void ShowOnly(QWidget* page);
    void ShowCategoryPage(QWidget* page);
    void ShowHomePageOfMainWindow();
    void CloseMainWindow();
    void Layout();
    IMaintEngine* Engine() const;
    // The engine's managers, or null.
    IMaintScanManager* Scans() const;
    IMaintCleanManager* Cleans() const;

    IMaintEngine* engine_ = nullptr;
    ui::CGlassButton overall_;
    ui::CScanOutput output_;
    ui::CScanningProg steps_;
    QProgressBar progress_;
    ui::CVistaProgressBar glow_;
    CRegResultsPage registryPage_;
    CDriverResultsPage driverPage_;
    CProcessResultsPage processPage_;
    CPrivacyResultsPage privacyPage_;
    CResultsPage summaryPage_;
    CCleanPage cleanPage_;
    ui::CGlassButton fixAll_;
    ui::CGlassButton cancel_;

    int total_ = 0, registry_ = 0, drivers_ = 0, processes_ = 0, privacy_ = 0, malware_ = 0;
    std::unique_ptr<QImage> registryImage_, driverImage_, privacyImage_, malwareImage_, detectedImage_;
    std::array<std::unique_ptr<QImage>, 5> recommendationImages_;
    QRect panelRect_, statusRect1_, statusRect2_, detectedRect_;
    std::wstring status1_, status2_, detected_;
    bool cancelRequested_ = false;
    bool cleaning_ = false;
    std::atomic<bool> scanning_{false};
    // Results and events of an earlier scan that still wait in the queue
    // when a new scan is prepared are dropped.
    std::atomic<unsigned> scanGeneration_{0};
    bool driversOutdated_ = false;
    // Fix All runs by itself after the scan (AutoClean), not from a click.
    bool automaticFix_ = false;
    DWORD restorePointFlag_ = 0;
    bool closeRequested_ = false;
    bool marquee_ = false;
    bool countsDirty_ = false;
    // The results of the running clean, for the share already done and the
    // account at its end.
    std::vector<Ref<IScanResult>> cleanResults_;
    // What the last clean cleaned, in words for the driver question.
    std::wstring cleanedKinds_;
    // The kinds of this scan that ended (stage reports, or the whole scan's
    // normal end), whose stage started, whose stage ended, and the kind
    // running now.
    std::vector<DWORD> completedKinds_;
    std::vector<DWORD> startedKinds_;
    std::vector<DWORD> endedKinds_;
    DWORD activeKind_ = 0;
    // How the last scan ended (the scan finished message's code).
    DWORD scanEndCode_ = 0;
    // The kinds of the last scan, ending with 0.
    std::vector<DWORD> kinds_;
    std::function<void()> trayUpdate_;
    platform::ui::WindowTimers timers_;

    // What the engine's threads handed over for the window thread (a result,
    // or other work of the scan), with the scan it belongs to.
    struct Queued {
        Ref<IScanResult> result;
        std::function<void()> work;
        unsigned generation = 0;
    };
    std::mutex queueLock_;
    std::vector<Queued> queue_;
    // Under the lock: the window thread was told there is something, and how
    // many entries of other work than results wait.
    bool queueSignalled_ = false;
    int queuedWork_ = 0;
    QTimer batchTimer_;
    QElapsedTimer sinceBatch_;
    // Window thread: what was taken from the queue and not yet handled.
    std::deque<Queued> backlog_;
};

} // namespace app
