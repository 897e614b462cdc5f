// ProcessesPage.h - the Processes tab of the process manager: the running
// processes with their recommendation, file icon and name, CPU and memory
// use, description, signature and folder, refreshed once a second while the
// tab shows; the details of the selected process with a graph of its CPU and
// memory use; End Process, Optimize All (end every process recommended as
// unwanted or malware), Ignore, Properties and Open Folder. Rows of ignored
// processes are grey.
//
// The processes belong to the engine's process manager. A refresh thread
// runs the rounds (refresh, CPU sampling, file look-up) and hands the window
// thread a copy of what each round read by a queued call, so the window
// thread never waits for a round and never reads a process the thread is
// changing. The thread stops when the tab hides (within the refresh period)
// and starts again when it shows; it is always stopped by a flag, never
// killed.
//
// Window thread only, except the refresh thread.
#pragma once

#include "MaintEngine/IMaintEngine.h"
#include "Ref.h"
#include "app/pages/Graph.h"
#include "app/pages/PageHost.h"
#include "platform/clock.h"
#include "platform/sync.h"
#include "ui/BaseDlg.h"
#include "ui/GlassButton.h"

#include <QAbstractTableModel>
#include <QImage>
#include <QPointer>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

class QMenu;
class QTableView;
class QTableWidget;

namespace app {

// One process as a refresh round read it: the row keeps a reference to the
// engine's process and copies of what it shows.
struct ProcessRow {
    Ref<IProcess> process;
    DWORD processId = 0;
    std::wstring fileName;
    std::wstring folder;
    std::wstring path;
    int cpu = 0;
    ULONGLONG memory = 0;
    LONG threads = 0;
    LONG handles = 0;
    LONG priority = 0;
    bool hasRecord = false;
    DWORD recommendation = 0;
    std::wstring description; // the file description, else the package name
    std::wstring signedText;  // the signer, "Signed" or "Unsigned"
    std::wstring company;
    bool ignored = false;
    const QImage* icon = nullptr; // the engine's icon cache (window thread)
};

// What one round read: phase 0, every process after the refresh (counters
// only for a process whose file is not looked up yet); phase 1, the rows whose
// file look-up just ended.
struct ProcessSnapshot {
    int phase = 0;
    std::vector<ProcessRow> rows;
};

// The memory text of a size in bytes: kilobytes with thousands separators
// ("1,234,567 K").
std::wstring ProcessMemoryText(ULONGLONG bytes);
// "Other Item" ... "Malware Item" for recommendations 0 to 4; empty else.
std::wstring RecommendationText(DWORD recommendation);
// The order of two rows by a column: -1, 0 or 1. Texts compare without
// regard to case; equal values compare as 0, so a stable sort keeps them
// in the order they came.
int CompareProcessRows(const ProcessRow& a, const ProcessRow& b, int column);

class CProcessListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum { kColumns = 7 };
    explicit CProcessListModel(QObject* parent = nullptr);
    ~CProcessListModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    const std::vector<ProcessRow>& Rows() const { return rows_; }
    int Find(const IProcess* process) const;
    // Row by process, for finding many at a time: Find for each would walk
    // the rows once per process.
    std::unordered_map<const IProcess*, int> RowsByProcess() const;
    const ProcessRow* Row(int row) const;
    void Append(ProcessRow row);
    void Update(int row, const ProcessRow& from);
    void Remove(int row);
    void SetIgnored(int row, bool ignored);
    // Stable order by the column, ascending or descending.
    void Sort(int column, bool ascending);
    void Clear();
    // The recommendation icons (index = recommendation).
    void SetRecommendationIcons(std::vector<QImage> icons) { recommendationIcons_ = std::move(icons); }

private:
    std::vector<ProcessRow> rows_;
    std::vector<QImage> recommendationIcons_;
};

class CProcessesPage : public ui::CBaseDlg, public CHostedPage {
    Q_OBJECT
public:
    enum { IDD = 328 };
    enum {
        IDC_PROCESS_LIST = 1139,
        IDC_END_PROCESS = 1163,
        IDC_OPTIMIZE_ALL = 1164,
        IDC_IGNORE = 1165,
        IDC_DETAILS_LIST = 646,
        IDC_GRAPH = 647,
    };
    enum {
        ID_PROPERTIES = 32780,
        ID_OPEN_FOLDER = 32781,
        ID_END_PROCESS = 32782,
        ID_IGNORE = 32783,
    };
    static constexpr DWORD kRefreshMs = 1000;

    // `clock` null: the system clock.
    explicit CProcessesPage(IEngineClock* clock = nullptr);
    ~CProcessesPage() override;

    // The engine the page reads from; by default the main window's, taken
    // when the page is created.
    void SetEngine(IMaintEngine* engine) { engine_ = engine; }
    // Before the engine goes: stops the refresh thread, drops the rows and
    // gives the process list back.
    void Shutdown();

    // Starts the refresh thread unless it runs; the page shows.
    void StartRefresh();
    // Asks the refresh thread to end (at once, or after the round it runs);
    // the page hides.
    void StopRefresh();
    // Waits until the refresh thread has ended.
    void JoinRefresh();
    bool RefreshRunning() const { return running_; }

    void SortByColumn(int column);
    int SortColumn() const { return sortColumn_; }
    bool SortAscending() const { return sortAscending_; }

    // The context menu of a row (null for none), as the right button opens it.
    QMenu* CreateContextMenu(int row);
    // Whether the row's process may be ended or ignored: not a system
    // process, not the program itself, not one the system cannot do without.
    static bool MayEnd(const ProcessRow& row);

    CProcessListModel& Model() { return model_; }
    QTableView* List() const { return list_; }
    QTableWidget* DetailsList() const { return details_; }
    CGraph& Graph() { return graph_; }
    ui::CGlassButton& EndButton() { return end_; }
    std::wstring DetailsTitle() const { return detailsTitle_; }
    // The selected row, -1 for none.
    int SelectedRow() const;
    void SelectRow(int row);

    void DrawPageContent(ui::CMemDCPerm& dc) override;

protected:
    bool OnInitDialog() override;
    BOOL OnCommand(UINT id, UINT code) override;
    void resizeEvent(QResizeEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;

private:
    struct History {
        std::shared_ptr<GraphPoints> cpu;
        std::shared_ptr<GraphPoints> memory;
    };

    void RefreshLoop();
    void RefreshOnce();
    std::shared_ptr<ProcessSnapshot> TakeSnapshot(int phase);
    ProcessRow ReadRow(IProcess* process);
    void OnProcessListUpdated(const std::shared_ptr<ProcessSnapshot>& snapshot);
    void ShowDetails(const ProcessRow* row);
    void EndSelectedProcess();
    void EndRecommendedProcesses();
    // Takes the row of a process just ended off the list at once (the next
    // refresh round may be many file look-ups away).
    void DropEndedRow(const Ref<IProcess>& process);
    void IgnoreSelectedProcess();
    void OpenSelectedFolder();
    void ShowSelectedProperties();
    void OnContextMenu(const QPoint& at);
    // Runs `act` on the window thread once no refresh round holds the list.
    void WithProcessList(std::function<void()> act);
    void Layout();
    void FreeList();
    QWidget* MessageOwner();

    IMaintEngine* engine_ = nullptr;
    ITaskManager* taskManager_ = nullptr;
    IMaintIgnoreManager* ignore_ = nullptr;
    IEngineClock* clock_;

    // The refresh thread and what it shares with the window thread.
    std::thread refresher_;
    std::mutex runLock_; // the stop flag and the running mark change together
    bool stop_ = false;
    std::atomic<bool> running_{false};
    platform::Event wake_{true, false};
    // Guards the engine's process list and its processes against the two
    // threads: the thread holds it through a round, the window thread only
    // tries it.
    std::mutex listLock_;
    ProcessList* processes_ = nullptr;

    CProcessListModel model_;
    QTableView* list_ = nullptr;
    QTableWidget* details_ = nullptr;
    CGraph graph_;
    ui::CGlassButton optimizeAll_;
    ui::CGlassButton end_;
    ui::CGlassButton ignoreButton_;
    std::map<IProcess*, History> histories_;
    // Processes ended from this page whose rows are gone while a list taken
    // before their end may still arrive; held so no new process takes their
    // address meanwhile.
    std::vector<Ref<IProcess>> ended_;
    std::wstring detailsTitle_;
    const QImage* detailsIcon_ = nullptr;
    QRect detailsFrame_;
    QRect iconRect_;
    int sortColumn_ = 1;
    bool sortAscending_ = true;
    bool loaded_ = false;
    bool closed_ = false;
};

} // namespace app
