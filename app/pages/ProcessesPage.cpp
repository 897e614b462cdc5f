// ProcessesPage.cpp - the Processes tab: its list model, its refresh
// thread, its details and its commands.
#include "app/pages/ProcessesPage.h"

#include "app/AppSettings.h"
#include "app/pages/PageHost.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/ui/services.h"
#include "ui/DrawUtils.h"
#include "ui/ThemeColors.h"
#include "ui/XMessageBox.h"

#include <QDialog>
#include <QFormLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>

#include <algorithm>
#include <cwctype>

namespace app {

using namespace platform::ui;

namespace {

// Skin images for the five recommendation values, indexed by a row's recommendation; OnInitDialog
// loads them in this order, and an image that fails to load stays null so the indices still line
// up and data() shows no icon for it.
const wchar_t* const kRecommendationIcons[5] = {
    L"Images/list/recommendations/rec_unknown16.png", L"Images/list/recommendations/rec_system16.png",
    L"Images/list/recommendations/rec_userapp16.png", L"Images/list/recommendations/rec_unwanted16.png",
    L"Images/list/recommendations/rec_malware16.png",
};
// String resource ids for LoadAppString, in the same recommendation order as the icons;
// RecommendationText indexes this table only for values below 5.
const UINT kRecommendationTexts[5] = {177, 178, 179, 182, 185};
// The recommendation values the page acts on: system rows are refused by MayEnd, unwanted and
// malware rows are what Optimize All ends, and a malware row makes the host show its warning.
constexpr DWORD kRecommendationSystem = 1;
constexpr DWORD kRecommendationUnwanted = 3;
constexpr DWORD kRecommendationMalware = 4;
// Header captions by column index; data(), headerData(), CompareProcessRows and the width table
// use the same indices, so a reordering must change them together. Column 0 has no caption or
// text, only the recommendation icon and tooltip.
const char* const kColumnCaptions[CProcessListModel::kColumns] = {
    "", "File Name", "CPU", "Memory", "Description", "Signed", "Path"};
// Room for a six-digit CPU figure and a memory text of gigabytes.
const int kColumnWidths[CProcessListModel::kColumns] = {25, 120, 45, 95, 200, 110, 270};
// Captions of the details table's five rows, in the order ShowDetails fills their values.
const wchar_t* const kDetailTypes[5] = {L"ProcessID", L"Company", L"Priority", L"Handles", L"Threads"};

int Sign(long long v)
{
    return v < 0 ? -1 : v > 0 ? 1 : 0;
}

// Folds only the ASCII capitals A to Z to lower case, so other letters compare by raw code unit.
// Example: "abc" against "ABD" gives -1 at the third character; "ab" against "abc" gives -1
// because an equal prefix puts the shorter string first.
int CompareNoCase(const std::wstring& a, const std::wstring& b)
{
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const wchar_t x = a[i] >= L'A' && a[i] <= L'Z' ? wchar_t(a[i] - L'A' + L'a') : a[i];
        const wchar_t y = b[i] >= L'A' && b[i] <= L'Z' ? wchar_t(b[i] - L'A' + L'a') : b[i];
        if (x != y)
            return Sign((long long)x - (long long)y);
    }
    return Sign((long long)a.size() - (long long)b.size());
}

// Three-way comparison built from operator< alone, used for the CPU and memory counters.
template <class T> int CompareValues(T a, T b)
{
    return a < b ? -1 : b < a ? 1 : 0;
}

QString Q(const std::wstring& text)
{
    return QString::fromStdWString(text);
}

QString Number(long long value)
{
    return QString::number(value);
}

} // namespace

// ------------------------------------------------------------- helpers

std::wstring ProcessMemoryText(ULONGLONG bytes)
{
    // Example: 1,234,567,890 bytes become 1205632 kilobytes, "1205632 K" of 9 characters; k=5
    // inserts at 4 giving "1205,632 K", k=9 inserts at 1 giving "1,205,632 K", and k=13 exceeds
    // the length of 11, so the loop ends. Under 1024 bytes the text is "0 K".
    std::wstring text = std::to_wstring(bytes / 1024) + L" K";
    // A separator before every further group of three digits, counted from
    // the end: before the last three digits and " K", then each four further.
    for (std::size_t k = 5; text.size() > k; k += 4)
        text.insert(text.size() - k, 1, L',');
    return text;
}

// Values of 5 and above give an empty text, which means no tooltip and, in column 0 sorting, the
// same place as rows without a file record.
std::wstring RecommendationText(DWORD recommendation)
{
    return recommendation < 5 ? LoadAppString(kRecommendationTexts[recommendation]) : std::wstring();
}

int CompareProcessRows(const ProcessRow& a, const ProcessRow& b, int column)
{
    // Column 0 sorts by the recommendation's text rather than its number, and a row without a file
    // record counts as empty text, which sorts first when ascending. Column 6 sorts by the full
    // path although data() shows the folder.
    switch (column) {
    case 0:
        return CompareNoCase(a.hasRecord ? RecommendationText(a.recommendation) : std::wstring(),
                             b.hasRecord ? RecommendationText(b.recommendation) : std::wstring());
    case 1:
        return CompareNoCase(a.fileName, b.fileName);
    case 2:
        return CompareValues(a.cpu, b.cpu);
    case 3:
        return CompareValues(a.memory, b.memory);
    case 4:
        return CompareNoCase(a.description, b.description);
    case 5:
        return CompareNoCase(a.signedText, b.signedText);
    case 6:
        return CompareNoCase(a.path, b.path);
    default:
        return 0;
    }
}

// --------------------------------------------------------------- model

CProcessListModel::CProcessListModel(QObject* parent) : QAbstractTableModel(parent) {}

CProcessListModel::~CProcessListModel() = default;

int CProcessListModel::rowCount(const QModelIndex& parent) const
{
    // A flat table: only the invisible root has rows, and every child index reports none.
    return parent.isValid() ? 0 : int(rows_.size());
}

int CProcessListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kColumns;
}

QVariant CProcessListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Only horizontal sections in range get captions; the CPU and Memory captions align right to
    // match their cells.
    if (orientation != Qt::Horizontal || section < 0 || section >= kColumns)
        return {};
    if (role == Qt::DisplayRole)
        return QString::fromLatin1(kColumnCaptions[section]);
    if (role == Qt::TextAlignmentRole)
        return int((section == 2 || section == 3 ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    return {};
}

QVariant CProcessListModel::data(const QModelIndex& index, int role) const
{
    // Row() gives null for an index outside the rows, so a stale index from the view yields an
    // empty value.
    const ProcessRow* row = Row(index.row());
    if (row == nullptr)
        return {};
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
        switch (column) {
        case 1:
            return Q(row->fileName);
        case 2:
            return Number(row->cpu);
        case 3:
            return Q(ProcessMemoryText(row->memory));
        case 4:
            return Q(row->description);
        case 5:
            return Q(row->signedText);
        case 6:
            return Q(row->folder);
        default:
            return {};
        }
    // The recommendation icon appears only once the row's file record has arrived; the file icon
    // is scaled to 16 pixels on every call, keeping its aspect ratio.
    case Qt::DecorationRole:
        if (column == 0 && row->hasRecord && row->recommendation < recommendationIcons_.size() &&
            !recommendationIcons_[row->recommendation].isNull())
            return QPixmap::fromImage(recommendationIcons_[row->recommendation]);
        if (column == 1 && row->icon != nullptr && !row->icon->isNull())
            return QPixmap::fromImage(
                row->icon->scaled(16, 16, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        return {};
    case Qt::ToolTipRole: {
        // The same recommendation tooltip is given for every column of the row.
        const std::wstring tip = row->hasRecord ? RecommendationText(row->recommendation) : std::wstring();
        return tip.empty() ? QVariant() : QVariant(Q(tip));
    }
    case Qt::TextAlignmentRole:
        return int((column == 2 || column == 3 ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    case Qt::ForegroundRole:
        // Ignored processes are grey.
        return row->ignored ? QVariant(QColor(100, 100, 100)) : QVariant();
    default:
        return {};
    }
}

// A linear search by process pointer, -1 when the process has no row; batch look-ups use
// RowsByProcess instead.
int CProcessListModel::Find(const IProcess* process) const
{
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].process.get() == process)
            return int(i);
    return -1;
}

// Maps process pointer to row index for one batch of look-ups; the indices hold only until the
// next Append, Remove or Sort. If a pointer appeared twice, emplace keeps its first row.
std::unordered_map<const IProcess*, int> CProcessListModel::RowsByProcess() const
{
    std::unordered_map<const IProcess*, int> rows;
    rows.reserve(rows_.size());
    for (std::size_t i = 0; i < rows_.size(); ++i)
        rows.emplace(rows_[i].process.get(), int(i));
    return rows;
}

const ProcessRow* CProcessListModel::Row(int row) const
{
    return row >= 0 && row < int(rows_.size()) ? &rows_[row] : nullptr;
}

void CProcessListModel::Append(ProcessRow row)
{
    beginInsertRows(QModelIndex(), int(rows_.size()), int(rows_.size()));
    rows_.push_back(std::move(row));
    endInsertRows();
}

// Counters, priority and the ignore flag are copied on every call; identity, name, path, folder
// and icon keep the values from Append. A row index outside the rows does nothing.
void CProcessListModel::Update(int row, const ProcessRow& from)
{
    if (row < 0 || row >= int(rows_.size()))
        return;
    ProcessRow& to = rows_[row];
    to.cpu = from.cpu;
    to.memory = from.memory;
    to.threads = from.threads;
    to.handles = from.handles;
    to.priority = from.priority;
    to.ignored = from.ignored;
    // A snapshot taken before the file look-up finished has no record; this test keeps such a
    // snapshot from wiping file data a row already shows.
    if (from.hasRecord) {
        // The file data arrives once, after the row shows.
        to.hasRecord = true;
        to.recommendation = from.recommendation;
        to.description = from.description;
        to.signedText = from.signedText;
        to.company = from.company;
    }
    emit dataChanged(index(row, 0), index(row, kColumns - 1));
}

// A row index outside the rows is a no-op; the begin/end pair lets the view drop the row and shift
// its selection.
void CProcessListModel::Remove(int row)
{
    if (row < 0 || row >= int(rows_.size()))
        return;
    beginRemoveRows(QModelIndex(), row, row);
    rows_.erase(rows_.begin() + row);
    endRemoveRows();
}

// Find gives -1 for a row that went meanwhile, and this check turns that into a no-op.
void CProcessListModel::SetIgnored(int row, bool ignored)
{
    if (row < 0 || row >= int(rows_.size()))
        return;
    rows_[row].ignored = ignored;
    emit dataChanged(index(row, 0), index(row, kColumns - 1));
}

// The view's persistent indexes, its selection and current row among them, are re-pointed by
// process, so they follow their process to its new position after the sort.
void CProcessListModel::Sort(int column, bool ascending)
{
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    std::vector<const IProcess*> keys;
    for (const QModelIndex& i : before)
        keys.push_back(rows_[i.row()].process.get());
    std::stable_sort(rows_.begin(), rows_.end(), [&](const ProcessRow& a, const ProcessRow& b) {
        // Descending swaps the arguments instead of negating the result, so with stable_sort equal
        // rows keep their previous order in both directions.
        return ascending ? CompareProcessRows(a, b, column) < 0 : CompareProcessRows(b, a, column) < 0;
    });
    QModelIndexList after;
    for (int k = 0; k < before.size(); ++k)
        after.push_back(index(Find(keys[k]), before[k].column()));
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void CProcessListModel::Clear()
{
    // A full reset: the view forgets all rows, selection included.
    beginResetModel();
    rows_.clear();
    endResetModel();
}

// ---------------------------------------------------------------- page

CProcessesPage::CProcessesPage(IEngineClock* clock)
    : ui::CBaseDlg(IDD, nullptr, L""), clock_(clock != nullptr ? clock : SystemEngineClock()),
      optimizeAll_(this, IDC_OPTIMIZE_ALL), end_(this, IDC_END_PROCESS), ignoreButton_(this, IDC_IGNORE),
      detailsTitle_(LoadAppString(116))
{
    optimizeAll_.SetCaption(L"Optimize All");
    end_.SetCaption(L"End Process");
    ignoreButton_.SetCaption(L"Ignore");
    // All three buttons get the same fixed size; Layout reads it from end_ to place them.
    for (ui::CGlassButton* b : {&optimizeAll_, &end_, &ignoreButton_})
        b->resize(110, 30);
}

CProcessesPage::~CProcessesPage()
{
    // Stops and joins the refresh thread before the members it touches are destroyed.
    Shutdown();
    // The graph never outlives the histories it shows.
    graph_.series.clear();
}

bool CProcessesPage::OnInitDialog()
{
    // An engine set beforehand is kept; otherwise the host's engine is used, and without either
    // the page stays empty.
    if (engine_ == nullptr)
        if (IPageHost* host = host_)
            engine_ = host->Engine();
    IMaintScanManager* scans = engine_ != nullptr ? engine_->GetScanManager() : nullptr;
    ignore_ = scans != nullptr ? scans->GetIgnoreManager() : nullptr;

    std::vector<QImage> icons;
    for (const wchar_t* path : kRecommendationIcons) {
        std::unique_ptr<QImage> image = ui::LoadSkinImage(path);
        icons.push_back(image ? *image : QImage());
    }
    model_.SetRecommendationIcons(std::move(icons));

    // Page-owned view over model_; the list stays hidden until OnProcessListUpdated handles the
    // first full snapshot, and DrawPageContent draws a placeholder text meanwhile.
    list_ = new QTableView(this);
    list_->setObjectName(QString::number(IDC_PROCESS_LIST));
    list_->setModel(&model_);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setWordWrap(false);
    list_->setStyleSheet(QStringLiteral("QTableView { gridline-color: rgb(240, 240, 240); }"));
    list_->verticalHeader()->hide();
    list_->verticalHeader()->setDefaultSectionSize(20);
    list_->horizontalHeader()->setSectionsMovable(true);
    list_->horizontalHeader()->setSectionsClickable(true);
    list_->horizontalHeader()->setHighlightSections(false);
    list_->horizontalHeader()->setStretchLastSection(true);
    for (int c = 0; c < CProcessListModel::kColumns; ++c)
        list_->setColumnWidth(c, kColumnWidths[c]);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    // Header clicks go through SortByColumn rather than Qt's own sorting, so clicks and the
    // re-sort after each refresh use the same column and direction.
    connect(list_->horizontalHeader(), &QHeaderView::sectionClicked, this,
            [this](int c) { SortByColumn(c); });
    connect(list_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { OnContextMenu(at); });
    // Moving the current row refreshes the details table and points the graph at that process's
    // history.
    connect(list_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                ShowDetails(model_.Row(current.row()));
                graph_.repaint();
            });
    list_->hide();

    // Five fixed rows whose value cells are created empty here; ShowDetails only changes their
    // text and relies on item(r, 1) existing.
    details_ = new QTableWidget(5, 2, this);
    details_->setObjectName(QString::number(IDC_DETAILS_LIST));
    details_->setHorizontalHeaderLabels({QStringLiteral("Type"), QStringLiteral("Data")});
    details_->verticalHeader()->hide();
    details_->verticalHeader()->setDefaultSectionSize(20);
    details_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    details_->setSelectionBehavior(QAbstractItemView::SelectRows);
    details_->setColumnWidth(0, 80);
    details_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    details_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    details_->horizontalHeader()->setStretchLastSection(true);
    for (int r = 0; r < 5; ++r) {
        auto* type = new QTableWidgetItem(Q(kDetailTypes[r]));
        type->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        details_->setItem(r, 0, type);
        details_->setItem(r, 1, new QTableWidgetItem());
    }
    // A first placement only; Layout sets the real geometry of the details table and the graph.
    details_->setGeometry(10, 10, 310, 270);

    graph_.setParent(this);
    graph_.setObjectName(QString::number(IDC_GRAPH));
    graph_.setGeometry(10, 10, 310, 270);
    // Two series slots, CPU then memory, empty until a row is selected; the legend and the colour
    // list follow the same order.
    graph_.series = {nullptr, nullptr};
    graph_.legend = {L"CPU Usage", L"Memory Usage"};
    graph_.colours = {0xFF0000FF, 0xFFFF0000};
    graph_.show();

    // Without a task manager or process list, processes_ stays null and StartRefresh never starts
    // the thread.
    taskManager_ = engine_ != nullptr ? engine_->GetTaskManager() : nullptr;
    processes_ = taskManager_ != nullptr ? taskManager_->GetProcesses(1) : nullptr;

    const ui::CThemeColors& theme = ui::Theme();
    for (ui::CGlassButton* b : {&optimizeAll_, &end_, &ignoreButton_}) {
        b->SetGradient(theme.button.start, theme.button.end);
        b->SetHoverGradient(theme.button.overstart, theme.button.overend);
        b->SetThinBorder(true);
        b->raise();
    }
    optimizeAll_.setToolTip(QStringLiteral("Click to end all recommended unwanted processes"));
    end_.setToolTip(QStringLiteral("Click to end the selected process"));
    ignoreButton_.setToolTip(QStringLiteral("Click to ignore the selected process"));
    Layout();
    return true;
}

void CProcessesPage::Shutdown()
{
    // Set first so queued snapshot handlers and deferred WithProcessList actions that run after
    // this do nothing.
    closed_ = true;
    StopRefresh();
    // Joining before FreeList ensures the thread no longer reads processes_ when the engine frees
    // it.
    JoinRefresh();
    if (list_ != nullptr)
        list_->hide();
    // Clearing the details also detaches the graph from the histories before they are dropped.
    ShowDetails(nullptr);
    model_.Clear();
    histories_.clear();
    FreeList();
    engine_ = nullptr;
    taskManager_ = nullptr;
    ignore_ = nullptr;
}

void CProcessesPage::FreeList()
{
    // The lock keeps a refresh round from seeing the list freed halfway through.
    std::lock_guard lock(listLock_);
    if (processes_ != nullptr && taskManager_ != nullptr)
        taskManager_->FreeProcesses(processes_);
    processes_ = nullptr;
}

// ------------------------------------------------------------ refresh

void CProcessesPage::showEvent(QShowEvent* e)
{
    ui::CBaseDlg::showEvent(e);
    optimizeAll_.setToolTip(QStringLiteral("Click to end all recommended unwanted processes"));
    // Every show starts or resumes the refresh; hideEvent only asks it to stop, so the thread ends
    // after its current wait or round.
    StartRefresh();
}

void CProcessesPage::hideEvent(QHideEvent* e)
{
    ui::CBaseDlg::hideEvent(e);
    StopRefresh();
}

void CProcessesPage::StartRefresh()
{
    if (closed_ || processes_ == nullptr)
        return;
    {
        std::lock_guard lock(runLock_);
        stop_ = false;
        // Resetting wake_ makes the next wait last the full kRefreshMs instead of returning at
        // once from an earlier StopRefresh.
        wake_.Reset();
        // A thread that has not seen the stop yet simply goes on.
        if (running_)
            return;
    }
    // Here no thread is in its loop any more, so joining only waits for a finished one to return.
    JoinRefresh();
    running_ = true;
    try {
        refresher_ = std::thread(&CProcessesPage::RefreshLoop, this);
    } catch (const std::system_error&) {
        running_ = false;
    }
}

void CProcessesPage::StopRefresh()
{
    std::lock_guard lock(runLock_);
    // Setting wake_ cuts the thread's wait short; a round already running sees stop_ between file
    // look-ups.
    stop_ = true;
    wake_.Set();
}

void CProcessesPage::JoinRefresh()
{
    if (refresher_.joinable())
        refresher_.join();
}

// stop_ is checked and running_ cleared under the same lock StartRefresh uses, so a start racing
// this exit either keeps the thread going or finds it gone and creates a new one.
void CProcessesPage::RefreshLoop()
{
    for (;;) {
        RefreshOnce();
        clock_->Wait(wake_, kRefreshMs);
        std::lock_guard lock(runLock_);
        if (stop_) {
            running_ = false;
            return;
        }
    }
}

void CProcessesPage::RefreshOnce()
{
    // Each snapshot is a shared_ptr, so the queued call keeps it alive after this round's locals
    // go.
    auto hand = [this](std::shared_ptr<ProcessSnapshot> snapshot) {
        // Queued: the window thread takes it when it gets to it, and a page
        // that has gone drops it.
        QMetaObject::invokeMethod(
            this, [this, snapshot] { OnProcessListUpdated(snapshot); }, Qt::QueuedConnection);
    };
    // Asked before each file look-up so a stop request ends the round between files.
    auto stopping = [this] {
        std::lock_guard lock(runLock_);
        return stop_;
    };
    // The counters come from /proc at once; the file look-up (digest,
    // signature, version texts, the service's verdict) can take seconds a
    // file, so the rows show first and each row's file data follows as it
    // arrives.
    std::shared_ptr<ProcessSnapshot> refreshed;
    std::vector<Ref<IProcess>> pending;
    {
        std::lock_guard lock(listLock_);
        // Shutdown may already have freed the list; the round then does nothing.
        if (processes_ == nullptr || taskManager_ == nullptr)
            return;
        // Counters, CPU sampling and the full phase 0 snapshot all happen in one hold of the lock,
        // together with collecting the processes still lacking a file record.
        taskManager_->RefreshProcesses(processes_, 1);
        taskManager_->StartCpuSampling(processes_);
        refreshed = TakeSnapshot(0);
        for (IProcess* process : *processes_)
            if (process->GetFileRecord() == nullptr)
                pending.push_back(Ref<IProcess>::Share(process));
    }
    // The machine's own programs first: their rows are what the user came
    // for, and the host's programs (drive Z:) can be many and large.
    std::stable_partition(pending.begin(), pending.end(), [](const Ref<IProcess>& process) {
        const std::wstring path = process->GetPath();
        // The drive type is asked of the first three characters, a drive root such as "C:\";
        // shorter paths count as not local and go last, and the partition keeps list order within
        // each part.
        return path.size() >= 3 && platform::fs::GetDriveType(path.substr(0, 3)) != DRIVE_REMOTE;
    });
    // The full snapshot goes out before any look-up, so every row shows before its file data
    // arrives.
    hand(refreshed);
    for (const Ref<IProcess>& process : pending) {
        if (stopping())
            return;
        // One file at a time, letting go of the list between files so the
        // window thread's actions never wait for a whole look-up round.
        std::lock_guard lock(listLock_);
        if (processes_ == nullptr || taskManager_ == nullptr)
            return;
        // A one-process list so the look-up covers just this file; phase 1 tells the window thread
        // the snapshot only updates rows and never adds or removes them.
        ProcessList one{process.get()};
        taskManager_->LookUpProcessFiles(&one);
        auto arrived = std::make_shared<ProcessSnapshot>();
        arrived->phase = 1;
        arrived->rows.push_back(ReadRow(process.get()));
        hand(arrived);
    }
}

// Runs on the refresh thread under listLock_ and copies everything the window thread needs into
// the row, which holds its own reference to the process.
ProcessRow CProcessesPage::ReadRow(IProcess* process)
{
    ProcessRow row;
    row.process = Ref<IProcess>::Share(process);
    row.processId = process->GetProcessId();
    row.fileName = process->GetFileName();
    row.folder = process->GetFolder();
    row.path = process->GetPath();
    row.cpu = int(process->GetCpuUsage() & 0xFFFFFFFF);
    row.memory = process->GetPrivateBytes();
    row.threads = process->GetThreadCount();
    row.handles = process->GetHandleCount();
    row.priority = process->GetPriority();
    if (const FileInfoRecord* record = process->GetFileRecord()) {
        row.hasRecord = true;
        row.recommendation = record->recommendation;
        // The description falls back to the package name; the signed text is "Unsigned", the
        // signer's name, or "Signed" when no signer name is given.
        row.description = record->fileDescription.empty() ? record->packageName : record->fileDescription;
        row.signedText = record->isSigned == 0    ? L"Unsigned"
                         : record->signer.empty() ? L"Signed"
                                                  : record->signer;
        row.company = record->companyName;
    }
    // Read on every round, so an ignore entry added elsewhere shows by the next refresh.
    if (ignore_ != nullptr)
        row.ignored = ignore_->Contains(process) != 0;
    return row;
}

std::shared_ptr<ProcessSnapshot> CProcessesPage::TakeSnapshot(int phase)
{
    // The caller holds listLock_ and has checked processes_ for null.
    auto snapshot = std::make_shared<ProcessSnapshot>();
    snapshot->phase = phase;
    for (IProcess* process : *processes_)
        snapshot->rows.push_back(ReadRow(process));
    return snapshot;
}

void CProcessesPage::OnProcessListUpdated(const std::shared_ptr<ProcessSnapshot>& snapshot)
{
    // Window thread only; a snapshot queued before Shutdown arrives here after closed_ is set and
    // is dropped.
    if (closed_ || snapshot == nullptr)
        return;
    // Called only when a row first gets its file record or is first added, so one malware process
    // warns once rather than on every refresh.
    auto warnOfMalware = [this](const ProcessRow& row) {
        if (row.hasRecord && row.recommendation == kRecommendationMalware)
            if (IPageHost* host = host_)
                host->ShowMalwareWarning();
    };
    if (snapshot->phase == 1) {
        // Rows whose file data arrived; a row that went meanwhile is skipped.
        const auto rows = model_.RowsByProcess();
        for (const ProcessRow& fresh : snapshot->rows) {
            const auto found = rows.find(fresh.process.get());
            if (found == rows.end())
                continue;
            const int at = found->second;
            // Read before Update, which sets hasRecord, so the warning can tell a first arrival
            // from a repeat.
            const bool first = !model_.Rows()[at].hasRecord;
            model_.Update(at, fresh);
            if (first)
                warnOfMalware(fresh);
        }
        // The arrived data can change sort keys such as recommendation, description or signer, so
        // the rows are re-sorted.
        model_.Sort(sortColumn_, sortAscending_);
        ShowDetails(model_.Row(SelectedRow()));
        return;
    }
    // The physical memory total turns private bytes into a percentage for the graph; if the status
    // call fails the memory series gets zeros.
    ULONGLONG totalPhys = 0;
    platform::process::MemoryStatus memory;
    if (platform::process::GlobalMemoryStatusEx(&memory))
        totalPhys = memory.totalPhys;
    // A process ended here stays off the list; once a list no longer holds
    // it, it is forgotten.
    std::vector<Ref<IProcess>> stillListed;
    for (const Ref<IProcess>& process : ended_)
        for (const ProcessRow& fresh : snapshot->rows)
            if (fresh.process.get() == process.get()) {
                stillListed.push_back(process);
                break;
            }
    ended_ = std::move(stillListed);
    auto endedHere = [this](const IProcess* process) {
        for (const Ref<IProcess>& ended : ended_)
            if (ended.get() == process)
                return true;
        return false;
    };
    // Indexed by row; entries still false after the loop mark processes the snapshot no longer
    // holds.
    std::vector<bool> seen(model_.Rows().size(), false);
    const auto rows = model_.RowsByProcess();
    for (const ProcessRow& fresh : snapshot->rows) {
        if (endedHere(fresh.process.get()))
            continue;
        const auto found = rows.find(fresh.process.get());
        int at = found != rows.end() ? found->second : -1;
        if (at >= 0) {
            seen[at] = true;
            model_.Update(at, fresh);
        } else {
            ProcessRow row = fresh;
            warnOfMalware(row);
            // The engine's icon handles are images of the window layer.
            row.icon =
                engine_ != nullptr ? static_cast<const QImage*>(engine_->GetFileIcon(row.path)) : nullptr;
            model_.Append(std::move(row));
            // Append adds at the end, so the new row's index equals the size of seen before this
            // push.
            seen.push_back(true);
            at = int(seen.size()) - 1;
        }
        // The history, at most as long as the graph shows it.
        History& history = histories_[fresh.process.get()];
        // Created lazily and shared, so the graph can hold the same point lists ShowDetails hands
        // it.
        if (!history.cpu)
            history.cpu = std::make_shared<GraphPoints>();
        if (!history.memory)
            history.memory = std::make_shared<GraphPoints>();
        auto append = [](GraphPoints& points, int value) {
            // x counts up by one per refresh and is not reset when the oldest point is dropped, so
            // only the newest kMaxPoints points remain.
            points.push_back(QPoint(points.empty() ? 0 : points.back().x() + 1, value));
            if (points.size() > std::size_t(CGraph::kMaxPoints))
                points.erase(points.begin());
        };
        append(*history.cpu, fresh.cpu);
        // Example: 2 GiB of private bytes on 8 GiB of physical memory gives 2 × 100 / 8 = 25
        // percent.
        append(*history.memory, totalPhys == 0 ? 0 : int(fresh.memory * 100 / totalPhys));
    }
    // The rows of processes that ended, from the last to the first.
    const int selected = SelectedRow();
    for (int row = int(seen.size()) - 1; row >= 0; --row) {
        if (seen[row])
            continue;
        IProcess* gone = model_.Rows()[row].process.get();
        histories_.erase(gone);
        if (row == selected) {
            // No other row takes its place: the details stay empty.
            if (list_ != nullptr)
                list_->selectionModel()->clear();
            ShowDetails(nullptr);
        }
        model_.Remove(row);
    }
    // Sorted after the appends so new rows take their place in the current order.
    model_.Sort(sortColumn_, sortAscending_);
    ShowDetails(model_.Row(SelectedRow()));
    graph_.repaint();
    // The first full snapshot shows the list and repaints to remove the placeholder text.
    if (!loaded_ && list_ != nullptr) {
        loaded_ = true;
        list_->show();
        update();
    }
}

// ------------------------------------------------------------ sorting

void CProcessesPage::SortByColumn(int column)
{
    // Clicking the sorted column again flips the direction; a new column starts ascending.
    sortAscending_ = column != sortColumn_ ? true : !sortAscending_;
    sortColumn_ = column;
    model_.Sort(sortColumn_, sortAscending_);
    if (list_ != nullptr)
        list_->horizontalHeader()->setSortIndicator(column, sortAscending_ ? Qt::AscendingOrder
                                                                           : Qt::DescendingOrder);
}

// ------------------------------------------------------------ details

int CProcessesPage::SelectedRow() const
{
    if (list_ == nullptr || list_->selectionModel() == nullptr)
        return -1;
    // The list allows a single selection, so the first selected row is the only one; -1 when
    // nothing is selected.
    const QModelIndexList rows = list_->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

void CProcessesPage::SelectRow(int row)
{
    // Rows outside the model are ignored.
    if (list_ != nullptr && row >= 0 && row < model_.rowCount())
        list_->selectRow(row);
}

void CProcessesPage::ShowDetails(const ProcessRow* row)
{
    if (details_ == nullptr)
        return;
    // Values in kDetailTypes order; a null row blanks every value.
    const std::wstring values[5] = {
        row ? std::to_wstring(row->processId) : std::wstring(),
        row ? row->company : std::wstring(),
        row ? std::to_wstring(row->priority) : std::wstring(),
        row ? std::to_wstring(row->handles) : std::wstring(),
        row ? std::to_wstring(row->threads) : std::wstring(),
    };
    for (int r = 0; r < 5; ++r)
        details_->item(r, 1)->setText(Q(values[r]));
    if (row == nullptr) {
        detailsTitle_ = LoadAppString(116);
        detailsIcon_ = nullptr;
        graph_.series = {nullptr, nullptr};
    } else {
        detailsTitle_ = row->fileName;
        detailsIcon_ = row->icon;
        auto found = histories_.find(row->process.get());
        // The graph shares the history's point lists, so later appends show on its next repaint.
        graph_.series = {found != histories_.end() ? found->second.cpu : nullptr,
                         found != histories_.end() ? found->second.memory : nullptr};
    }
    // Only the details frame is repainted, for the new title and icon.
    update(detailsFrame_);
}

// ----------------------------------------------------------- commands

QWidget* CProcessesPage::MessageOwner()
{
    // Message boxes are owned by the host's window when there is a host, otherwise by the page.
    if (IPageHost* host = host_)
        return host->Window();
    return this;
}

// Refuses rows recommended as system, the program's own process and critical processes; Ignore,
// Optimize All and the menu's End Process use the same test.
bool CProcessesPage::MayEnd(const ProcessRow& row)
{
    return !(row.hasRecord && row.recommendation == kRecommendationSystem) &&
           row.processId != platform::process::GetCurrentProcessId() &&
           !platform::process::IsCriticalProcess(row.processId);
}

BOOL CProcessesPage::OnCommand(UINT id, UINT code)
{
    (void)code;
    switch (id) {
    // Context menu items and the buttons both route here; ID_IGNORE and IDC_IGNORE share one
    // handler.
    case ID_PROPERTIES:
        ShowSelectedProperties();
        return TRUE;
    case ID_OPEN_FOLDER:
        OpenSelectedFolder();
        return TRUE;
    case ID_END_PROCESS:
        EndSelectedProcess();
        return TRUE;
    case ID_IGNORE:
    case IDC_IGNORE:
        IgnoreSelectedProcess();
        return TRUE;
    case IDC_END_PROCESS:
        // Only the button needs this message: the menu's End Process always has a row, since
        // OnContextMenu selects it first.
        if (SelectedRow() < 0) {
            MessageBox(MessageOwner(), LoadAppString(1130), L"", MB_OK);
            return TRUE;
        }
        EndSelectedProcess();
        return TRUE;
    case IDC_OPTIMIZE_ALL:
        EndRecommendedProcesses();
        return TRUE;
    default:
        return FALSE;
    }
}

void CProcessesPage::EndSelectedProcess()
{
    const ProcessRow* row = model_.Row(SelectedRow());
    if (row == nullptr || taskManager_ == nullptr)
        return;
    // The button stays pressable on any row: a refusal says why.
    if (!MayEnd(*row)) {
        MessageBox(MessageOwner(),
                   row->processId == platform::process::GetCurrentProcessId()
                       ? L"This is the program's own process. To end it, close the program."
                       : L"This is a system process and cannot be ended.",
                   L"", MB_OK);
        return;
    }
    // The row pointer refers into the model's rows, which Append, Remove and Sort move; the copies
    // stay valid for the rest of the command.
    const Ref<IProcess> process = row->process;
    const std::wstring name = row->fileName;
    ui::XMSGBOXPARAMS params;
    params.customButtons = L"End process\nCancel";
    const int answer = ui::XMessageBox(
        MessageOwner(),
        L"Do you want to end this process? If an open program is associated with this process, it will close "
        L"and you will lose any unsaved data. Are you sure you want to continue?",
        GetAppName(), MB_ICONQUESTION, &params);
    // Only the first custom button, "End process", goes on; just the low 16 bits of the answer are
    // compared.
    if ((answer & 0xFFFF) != ui::IDCUSTOM1)
        return;
    // The engine ends it only while its id still runs this process.
    const DWORD result = taskManager_->EndProcess(process.get());
    // ERROR_ACCESS_DENIED is reported as a refusal; any other failure is reported as the process
    // no longer running.
    if (result == ERROR_SUCCESS) {
        DropEndedRow(process);
        return;
    }
    MessageBox(MessageOwner(),
               result == ERROR_ACCESS_DENIED ? L"\"" + name + L"\" could not be ended: the system refused."
                                             : L"\"" + name + L"\" is no longer running.",
               L"", MB_OK | MB_ICONWARNING);
}

// Removes the row at once rather than waiting for a snapshot; ended_ keeps it from coming back
// while the engine still lists the process.
void CProcessesPage::DropEndedRow(const Ref<IProcess>& process)
{
    const int at = model_.Find(process.get());
    if (at < 0)
        return;
    // The selection is cleared rather than passed to the next row, so the details go blank.
    if (at == SelectedRow()) {
        if (list_ != nullptr)
            list_->selectionModel()->clear();
        ShowDetails(nullptr);
    }
    histories_.erase(process.get());
    model_.Remove(at);
    ended_.push_back(process);
}

void CProcessesPage::EndRecommendedProcesses()
{
    ui::XMSGBOXPARAMS params;
    params.customButtons = L"End processes\nCancel";
    const int answer = ui::XMessageBox(
        MessageOwner(),
        L"Do you want to end all recommended unwanted processes? If an open program is associated with a "
        L"process, it will close and you will lose any unsaved data. Are you sure you want to continue?",
        GetAppName(), MB_ICONQUESTION, &params);
    // Cancelling, or having no task manager, ends nothing.
    if ((answer & 0xFFFF) != ui::IDCUSTOM1 || taskManager_ == nullptr)
        return;
    // The same processes as End Process refuses are refused here.
    std::vector<Ref<IProcess>> chosen;
    // The references are gathered first because DropEndedRow removes model rows, which would break
    // a loop over Rows().
    for (const ProcessRow& row : model_.Rows())
        if (row.hasRecord &&
            (row.recommendation == kRecommendationUnwanted || row.recommendation == kRecommendationMalware) &&
            MayEnd(row))
            chosen.push_back(row.process);
    // Only the count of failures is reported; three chosen processes with one refused give "1 of
    // the processes could not be ended."
    int failed = 0;
    for (const Ref<IProcess>& process : chosen) {
        if (taskManager_->EndProcess(process.get()) != ERROR_SUCCESS)
            ++failed;
        else
            DropEndedRow(process);
    }
    if (failed > 0)
        MessageBox(MessageOwner(), std::to_wstring(failed) + L" of the processes could not be ended.", L"",
                   MB_OK | MB_ICONWARNING);
}

void CProcessesPage::IgnoreSelectedProcess()
{
    const int selected = SelectedRow();
    const ProcessRow* row = model_.Row(selected);
    if (row == nullptr)
        return;
    // The test is MayEnd, so the program's own and critical processes also get this system-process
    // message.
    if (!MayEnd(*row)) {
        MessageBox(MessageOwner(), L"This is a system process and cannot be ignored.", L"", MB_OK);
        return;
    }
    if (ignore_ == nullptr)
        return;
    if (row->ignored) {
        MessageBox(MessageOwner(),
                   L"This process is already ignored. To un-ignore this process, please go to the Ignore "
                   L"Settings.",
                   L"", MB_OK);
        return;
    }
    // Copied before the question, since the row pointer may not stay valid while the question is
    // open.
    const Ref<IProcess> process = row->process;
    if (MessageBox(MessageOwner(), L"Are you sure you want to ignore this process?", L"",
                   MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    // The row is looked up again inside the action because it may have moved or gone while waiting
    // for the lock; SetIgnored then does nothing for -1.
    WithProcessList([this, process] {
        ignore_->AddEntry(process.get());
        model_.SetIgnored(model_.Find(process.get()), true);
        if (list_ != nullptr)
            list_->viewport()->repaint();
    });
}

void CProcessesPage::WithProcessList(std::function<void()> act)
{
    // The engine's processes are read only while no refresh round runs;
    // the window thread never waits for a round, it comes back shortly.
    std::unique_lock lock(listLock_, std::try_to_lock);
    // Retries every 10 ms until a round lets go; the timer is bound to the page, and closed_ stops
    // an action that was deferred before Shutdown.
    if (!lock.owns_lock()) {
        QTimer::singleShot(10, this,
                           [this, act = std::move(act)]() mutable { WithProcessList(std::move(act)); });
        return;
    }
    if (!closed_)
        act();
}

void CProcessesPage::OpenSelectedFolder()
{
    const ProcessRow* row = model_.Row(SelectedRow());
    // A row without a folder does nothing.
    if (row == nullptr || row->folder.empty())
        return;
    ShellOpenFolder(row->folder);
}

void CProcessesPage::ShowSelectedProperties()
{
    const ProcessRow* row = model_.Row(SelectedRow());
    if (row == nullptr)
        return;
    // A small window of the file's record; it closes by itself with the page.
    auto* box = new QDialog(this);
    box->setObjectName(QStringLiteral("ProcessProperties"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(Q(row->fileName + L" Properties"));
    auto* form = new QFormLayout(box);
    // The recommendation line stays empty until the file record has arrived.
    const std::pair<const wchar_t*, std::wstring> lines[] = {
        {L"Path", row->path},
        {L"Process ID", std::to_wstring(row->processId)},
        {L"Company", row->company},
        {L"Description", row->description},
        {L"Signed", row->signedText},
        {L"Recommendation", row->hasRecord ? RecommendationText(row->recommendation) : std::wstring()},
    };
    // Values are selectable so paths and names can be copied.
    for (const auto& [label, value] : lines) {
        auto* text = new QLabel(Q(value), box);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        form->addRow(Q(label), text);
    }
    box->show();
}

// Null for a row outside the model; the caller owns the returned menu.
QMenu* CProcessesPage::CreateContextMenu(int row)
{
    const ProcessRow* process = model_.Row(row);
    if (process == nullptr)
        return nullptr;
    auto* menu = new QMenu(QStringLiteral("Processes"), this);
    menu->setObjectName(QStringLiteral("Processes"));
    // Each action carries its command id and calls OnCommand when triggered, the same path the
    // buttons take.
    auto add = [this, menu](const char* caption, UINT id) {
        QAction* action = menu->addAction(QString::fromLatin1(caption));
        action->setData(id);
        connect(action, &QAction::triggered, this, [this, id] { OnCommand(id, 0); });
        return action;
    };
    add("Properties", ID_PROPERTIES);
    add("Open Folder", ID_OPEN_FOLDER);
    add("Ignore", ID_IGNORE);
    menu->addSeparator();
    // End Process is greyed where MayEnd refuses; Ignore stays enabled and explains a refusal in a
    // message.
    add("End Process", ID_END_PROCESS)->setEnabled(MayEnd(*process));
    return menu;
}

void CProcessesPage::OnContextMenu(const QPoint& at)
{
    if (list_ == nullptr || !list_->isVisible())
        return;
    // Clicks below the last row give -1 and open no menu.
    const int row = list_->indexAt(at).row();
    if (row < 0)
        return;
    // Selected first so the menu's commands act on the clicked row.
    SelectRow(row);
    QMenu* menu = CreateContextMenu(row);
    if (menu == nullptr)
        return;
    // The menu deletes itself when closed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(list_->viewport()->mapToGlobal(at));
}

// ------------------------------------------------------------- layout

void CProcessesPage::resizeEvent(QResizeEvent* e)
{
    ui::CBaseDlg::resizeEvent(e);
    Layout();
}

void CProcessesPage::Layout()
{
    // Before OnInitDialog creates the tables there is nothing to place.
    if (list_ == nullptr || details_ == nullptr)
        return;
    const int w = end_.width(), h = end_.height();
    // The details list shows its header and five rows without scrolling.
    const int r = details_->verticalHeader()->defaultSectionSize();
    const int header = details_->horizontalHeader()->sizeHint().height();
    // The list takes what the buttons, the details header, five detail rows and 60 pixels of
    // margins leave, at least 40. Example: height 600, button height 30, row 20, header 25 gives
    // 600 − 30 − 100 − 60 − 25 = 385.
    const int L = std::max(40, height() - h - 5 * r - 60 - header);
    list_->setGeometry(10, 10, std::max(0, width() - 20), L);
    // A list wider than its columns gives the file names some of the room
    // (long program names read whole there); the path, last, takes the rest.
    int columns = 0;
    for (int c : kColumnWidths)
        columns += c;
    // The column widths add to 865. Example: width 1100 gives a list 1080 wide, gained = 1080 − 20
    // − 865 = 195, and the name column grows to 120 + min(65, 140) = 185.
    const int gained = std::max(0, list_->width() - 20 - columns);
    list_->setColumnWidth(1, kColumnWidths[1] + std::min(gained / 3, 140));
    optimizeAll_.move(8, L + 16);
    end_.move(width() - w - 10, L + 16);
    ignoreButton_.move(width() - 2 * w - 20, L + 16);
    // Continuing the example: buttons at y 401, so the details area starts at 435.
    const int Y = L + 16 + h + 4;
    detailsFrame_ = QRect(QPoint(10, Y), QPoint(width() - 10 - 1, height() - 10 - 1));
    // A 32-pixel-wide strip on the left of the frame holds the selected file's icon.
    iconRect_ = QRect(QPoint(20, Y + 20), QPoint(52 - 1, height() - 10 - 1));
    // The details table and the graph share the width left after the icon strip and margins.
    // Example: width 1100 gives (1100 − 92) / 2 = 504 each, the graph starting at 576.
    const int half = std::max(0, (width() - 92) / 2);
    // Continuing the example: 600 − 435 − 30 = 135, just above the header plus five rows (125), so
    // no scrolling is needed.
    const int tall = std::max(0, height() - Y - 30);
    details_->setGeometry(62, Y + 20, half, tall);
    details_->setColumnWidth(1, std::max(0, half - 80 - 2));
    graph_.setGeometry(72 + half, Y + 20, half, tall);
}

void CProcessesPage::DrawPageContent(ui::CMemDCPerm& dc)
{
    const ui::CThemeColors& theme = ui::Theme();
    dc.save();
    dc.setRenderHint(QPainter::Antialiasing);
    dc.setRenderHint(QPainter::TextAntialiasing);
    if (!detailsFrame_.isEmpty()) {
        // A titled frame line: the title, and a line from each side of it.
        const QFontMetrics metrics(theme.TextFont);
        const QString title = Q(detailsTitle_);
        // The title's width and height set the gap in the frame line and the line's height, half
        // the text height below the top.
        const int W = metrics.horizontalAdvance(title), H = metrics.height();
        const int left = detailsFrame_.left(), top = detailsFrame_.top();
        ui::DrawThemeString(&dc, left + 5, top, W + 2, H, detailsTitle_, &theme.TextFont,
                            &theme.bodyTextBrush, ui::kStringAlignNear, ui::kStringAlignNear, false, false,
                            ui::kStringFormatNoWrap);
        // Antialiasing is off for the one-pixel frame lines so they stay sharp, and back on for
        // the icon and text.
        dc.setRenderHint(QPainter::Antialiasing, false);
        dc.setPen(ui::ArgbColor(theme.client_trim));
        dc.drawLine(left, top + H / 2, left + 5, top + H / 2);
        dc.drawLine(left + 5 + W, top + H / 2, detailsFrame_.right(), top + H / 2);
        dc.setRenderHint(QPainter::Antialiasing);
        // The icon is drawn 30 pixels square at the strip's top-left, whatever its own size.
        if (detailsIcon_ != nullptr && !detailsIcon_->isNull())
            dc.drawImage(QRect(iconRect_.topLeft(), QSize(30, 30)), *detailsIcon_);
    }
    // Placeholder text over the list area until the first full snapshot shows the list.
    if (list_ != nullptr && list_->isHidden())
        ui::DrawThemeString(&dc, 10, 10, width() - 20, 100, LoadAppString(147), &theme.TitleFont,
                            &theme.bodyTextBrush, ui::kStringAlignCenter, ui::kStringAlignCenter);
    dc.restore();
}

} // namespace app
