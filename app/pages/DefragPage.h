// DefragPage.h - CDefragPage, the defragmenter of the disk tab: analyses and
// defragments NTFS volumes through the engine's defragmenter and shows the
// progress on a cluster map. Work is a queue of steps (analyse, defragment,
// compact) run one after the other, each on a worker thread of the
// defragmenter that reports through the page's IDefragParent.
//
// Threads: the IDefragParent calls arrive on the worker thread. Started and
// Finished hand their work to the window thread as queued calls (Finished
// waits until it has run); Progress writes the status text and feeds the
// cluster map under their locks, and waits while the page is paused. The
// page's destruction cancels the pass, wakes a waiting worker and joins it.
#pragma once

#include "MaintEngine/Defrag.h"
#include "MaintEngine/Receivers.h"
#include "app/HomePageButton.h"
#include "app/pages/ClusterView.h"
#include "app/pages/PageHost.h"
#include "ui/BaseDlg.h"
#include "ui/GlassButton.h"

#include <QProgressBar>
#include <QTableWidget>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace app {

// The drives a scheduled defragmentation runs over are
// GetScheduledDefragDrives of the defragmentation schedule page
// (app/pages/DefragSchedulePage.h).

struct QueueItemStruct {
    std::wstring drive; // "C:"
    int action = 0;     // 0 analyse, 1 defragment, 2 compact
    int line = 0;       // the volume-list line
};

class CDefragPage : public ui::CBaseDlg, public IDefragParent, public IHomePageButton, public CHostedPage {
    Q_OBJECT
public:
    enum { IDD = 415 };
    static constexpr UINT kAnalyze = 1338, kDefragment = 1154, kCompact = 1336, kCancel = 1013, kPause = 1014;
    static constexpr UINT kProgress = 1337, kList = 1000;
    static constexpr UINT kTimerProgress = 100, kTimerMap = 101;

    // The engine's passes, replaceable by tests.
    struct Engine {
        std::function<void(const std::wstring&, IDefragParent*)> analyse;
        std::function<void(const std::wstring&, IDefragParent*, DefragAnalysis*)> defrag;
        std::function<void(const std::wstring&, IDefragParent*, DefragAnalysis*)> compact;
        std::function<void(IDefragParent*)> wait;
    };

    CDefragPage();
    explicit CDefragPage(Engine engine);
    ~CDefragPage() override;

    // IHomePageButton
    std::wstring GetTitle() override { return L"Defrag"; }
    std::wstring GetImage() override { return L"images/buttons and headers/button_defrag.png"; }
    std::wstring GetHoverImage() override { return GetImage(); }
    std::wstring GetDescription() override;
    void Open() override;

    // IDefragParent
    void OnDefragStarted(DWORD code) override;
    void OnDefragFinished(DWORD result) override;
    void OnDefragProgress(const std::wstring& path, int percentage, int type, void* data) override;
    bool IsCancelled() override { return cancelRequested_.load() || closing_.load(); }

    void OnNavBack() override;
    void DrawPageContent(ui::CMemDCPerm& dc) override;

    bool IsRunning() const { return running_.load(); }
    // A "-defrag" start: the scheduled volumes, analysed and defragmented
    // without messages.
    void RunScheduledDefrag();
    // A click on the fragmentation warning: the volume DefragWarningDrive.
    void RunWarningDefrag();
    // The main window closes while a step runs: cancel, then close the
    // window once the step has finished.
    void CancelAndClose();
    int ScheduledRuns() const { return scheduledRuns_; }

    void OnAnalyze();
    void OnDefragment();
    void OnCompact();
    void OnCancel() override;
    void OnPause();
    void OnTimer(UINT id);
    void FillVolumeList();
    static bool HasEnoughFreeSpace(const std::wstring& drive);

    QTableWidget& List() { return list_; }
    CClusterView& Map() { return map_; }
    ui::CGlassButton& Button(UINT id);
    QProgressBar& Progress() { return progress_; }
    std::wstring StepText() const;
    std::wstring PathText() const;
    const std::deque<QueueItemStruct>& Queue() const { return queue_; }
    DefragAnalysis* LastAnalysis() const;
    // "D:" of the selected line; empty when none is.
    std::wstring GetSelectedDrive() const;

protected:
    bool OnInitDialog() override;
    BOOL OnCommand(UINT id, UINT code) override;
    void resizeEvent(QResizeEvent* e) override;
    void showEvent(QShowEvent* e) override;

private:
    void StartedOnWindowThread();
    void OnDefragFinishedMessage(DWORD result);
    void RunNextQueueItem();
    bool CheckSelectedDrive();
    int SelectedLine() const;
    void BeginRun();
    // Analyses and defragments the drives in turn without messages, those
    // without enough free space left out.
    void RunUnattended(const std::vector<std::wstring>& drives, bool warning);
    void EndRun();
    void ResetWarningValues();
    void OnSelectionChanged();
    static std::wstring DriveOfLine(const QString& text);
    std::wstring LineDrive(int line) const;
    void SetCell(int line, int column, const std::wstring& text);

    Engine engine_;
    std::unique_ptr<QImage> header_;
    ui::CGlassButton analyze_, defragment_, compact_, cancel_, pause_;
    QProgressBar progress_;
    QTableWidget list_;
    CClusterView map_;
    QTimer progressTimer_, mapTimer_;

    std::atomic<bool> running_{false};
    std::atomic<bool> cancelRequested_{false};
    std::atomic<bool> paused_{false};
    std::atomic<bool> closing_{false}; // the page is being destroyed
    bool closeWhenDone_ = false;
    bool scheduledRun_ = false;
    bool warningRun_ = false;
    int scheduledRuns_ = 0;

    std::deque<QueueItemStruct> queue_;
    QueueItemStruct current_;
    bool haveCurrent_ = false;

    // Shared with the worker thread.
    mutable std::mutex stateMutex_;
    std::condition_variable wake_;
    bool destroying_ = false;
    DefragAnalysis* lastAnalysis_ = nullptr;
    std::wstring stepText_, pathText_;
    int shownPercent_ = 0;
    bool pathUpdateAllowed_ = true;

    bool reselectPending_ = false;
    int lastSelected_ = 0;
};

} // namespace app
