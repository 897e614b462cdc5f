// DefragPage.cpp - the defragmenter page.
#include "app/pages/DefragPage.h"

#include "MaintEngine/Services.h"
#include "app/AppSettings.h"
#include "app/ProfileDefaults.h"
#include "app/pages/DefragSchedulePage.h"
#include "app/pages/DriveName.h"
#include "app/pages/PageHost.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "platform/ui/services.h"
#include "platform/volume.h"
#include "ui/DrawUtils.h"
#include "ui/ThemeColors.h"
#include "ui/UiContext.h"
#include "ui/XMessageBox.h"

#include <QHeaderView>
#include <QMetaObject>
#include <QResizeEvent>

#include <cwchar>

namespace app {

using namespace platform::ui;

namespace {

// Every page button has this fixed size. resizeEvent lays the five buttons out in one row from it,
// and DrawPageContent starts the lower glass panel 10 px below that row.
constexpr int kButtonWidth = 100;
constexpr int kButtonHeight = 30;

// CheckSelectedDrive shows this when the selected line's Format column is not NTFS.
const wchar_t kNotNtfs[] = L"This drive cannot be defragmented. Only NTFS drives are supported.";
// CheckSelectedDrive shows this when HasEnoughFreeSpace refuses. That check needs more than 15
// whole percent free, so exactly 15% is refused too.
const wchar_t kLowSpace[] =
    L"Defragmentation is unable to proceed as the specified disk has less than 15% free space. Please delete "
    L"files to free up disk space in order to successfully defragment your disk.";

// The text is built in a fixed 1024-wchar buffer, so this helper is only for short messages such
// as the page's dialog texts and step captions.
std::wstring Format(const wchar_t* format, ...)
{
    wchar_t text[1024];
    va_list args;
    va_start(args, format);
    std::vswprintf(text, 1024, format, args);
    va_end(args);
    return text;
}

// Sizes as the defragmentation schedule page shows them.
std::wstring FormatSize(std::uint64_t bytes)
{
    return FormatVolumeSize(std::int64_t(bytes));
}

// Gives the size plus its share of the total to one decimal place. For example, 30 GiB of 120 GiB
// gives the size text followed by " (25.0%)". A zero total shows 0.0% instead of dividing by zero.
std::wstring FormatShare(std::uint64_t bytes, std::uint64_t total)
{
    return FormatSize(bytes) + Format(L" (%.1f%%)", total ? double(bytes) * 100.0 / double(total) : 0.0);
}

// The letters of the machine's drives, NTFS images and block devices among
// them, in order.
std::vector<wchar_t> DriveLetters()
{
    std::vector<wchar_t> letters;
    // Bit i of the mask stands for the letter 'A'+i. For example, a mask of 0b1100 yields C and D,
    // in letter order.
    const DWORD mask = platform::fs::GetLogicalDrives();
    for (int i = 0; i < 26; ++i)
        if (mask & (DWORD(1) << i))
            letters.push_back(wchar_t(L'A' + i));
    return letters;
}

// Drive names, roots and file-system names compare without regard to case, so "c:" matches "C:"
// and "ntfs" matches "NTFS".
bool SameDrive(const std::wstring& a, const std::wstring& b)
{
    return platform::text::EqualsNoCase(a, b);
}

} // namespace

// ------------------------------------------------------------------ page

CDefragPage::CDefragPage()
    : CDefragPage(
          Engine{[](const std::wstring& d, IDefragParent* p) { StartAnalysis(d, p); },
                 [](const std::wstring& d, IDefragParent* p, DefragAnalysis* a) { StartDefrag(d, p, a); },
                 [](const std::wstring& d, IDefragParent* p, DefragAnalysis* a) { StartCompaction(d, p, a); },
                 [](IDefragParent* p) { WaitForDefragPasses(p); }})
{
}

// The engine's four entry points are passed as callables, so another set can be supplied. The
// default constructor wires them to the real analysis, defrag, compaction and wait functions.
CDefragPage::CDefragPage(Engine engine)
    : ui::CBaseDlg(IDD, nullptr, L""), engine_(std::move(engine)), analyze_(this, kAnalyze),
      defragment_(this, kDefragment), compact_(this, kCompact), cancel_(this, kCancel), pause_(this, kPause),
      progress_(this), list_(this), map_(this)
{
    // The page cannot be built without its header image; a missing image ends the program with an
    // installation error.
    header_ = ui::LoadSkinImage(L"images/buttons and headers/header_defrag.png");
    if (!header_)
        ui::ExitWithInstallationError();
    SetHeader(header_.get(), LoadAppString(475), LoadAppString(474));
    ShowNavButtons(true);
    EnableNavButtons(true, false);
    analyze_.SetCaption(L"Analyze");
    defragment_.SetCaption(L"Defragment");
    compact_.SetCaption(L"Compact");
    cancel_.SetCaption(L"Cancel");
    pause_.SetCaption(L"Pause");
    progress_.setObjectName(QString::number(kProgress));
    progress_.setRange(0, 100);
    progress_.setTextVisible(false);
    list_.setObjectName(QString::number(kList));
    // The progress timer copies shownPercent_ to the bar four times a second, and the map timer
    // applies pending extents once a second. Both start in StartedOnWindowThread and stop in
    // OnDefragFinishedMessage.
    progressTimer_.setInterval(250);
    mapTimer_.setInterval(1000);
    // Both timers go through OnTimer with their id, so one handler serves both.
    connect(&progressTimer_, &QTimer::timeout, this, [this] { OnTimer(kTimerProgress); });
    connect(&mapTimer_, &QTimer::timeout, this, [this] { OnTimer(kTimerMap); });
}

CDefragPage::~CDefragPage()
{
    // Cancel the pass, wake a worker waiting on this page, and wait for it:
    // no worker may call into a page that is gone.
    {
        std::lock_guard lock(stateMutex_);
        // destroying_ is set under stateMutex_ so that a worker blocked in OnDefragFinished or
        // OnDefragProgress sees the new value when the notify wakes it and stops waiting.
        destroying_ = true;
    }
    closing_ = true;
    wake_.notify_all();
    // The analysis is freed only after the wait, because until then the worker may still hand over
    // a new lastAnalysis_ through OnDefragProgress.
    if (engine_.wait)
        engine_.wait(this);
    FreeAnalysis(lastAnalysis_);
}

std::wstring CDefragPage::GetDescription()
{
    return LoadAppString(476);
}

void CDefragPage::Open()
{
    if (IPageHost* host = host_)
        host->OpenPageInTab(kTabDisk, this);
}

void CDefragPage::OnNavBack()
{
    // The user cannot leave while a pass is running. BeginRun has also disabled the host's
    // navigation.
    if (running_)
        return;
    if (IPageHost* host = host_)
        host->ShowDiskPage();
}

// Maps a command id to its button. Any id other than the first four gives the pause button.
ui::CGlassButton& CDefragPage::Button(UINT id)
{
    switch (id) {
    case kAnalyze:
        return analyze_;
    case kDefragment:
        return defragment_;
    case kCompact:
        return compact_;
    case kCancel:
        return cancel_;
    default:
        return pause_;
    }
}

std::wstring CDefragPage::StepText() const
{
    // The worker thread writes the step and path texts while painting reads them, so callers get a
    // copy taken under stateMutex_.
    std::lock_guard lock(stateMutex_);
    return stepText_;
}

std::wstring CDefragPage::PathText() const
{
    std::lock_guard lock(stateMutex_);
    return pathText_;
}

// Only the pointer is returned. The page keeps ownership and frees the analysis when a newer one
// replaces it or when the page is destroyed.
DefragAnalysis* CDefragPage::LastAnalysis() const
{
    std::lock_guard lock(stateMutex_);
    return lastAnalysis_;
}

bool CDefragPage::OnInitDialog()
{
    cancel_.hide();
    pause_.hide();
    progress_.hide();
    compact_.hide(); // compaction is not offered on this page
    list_.setColumnCount(6);
    list_.setHorizontalHeaderLabels({QStringLiteral("Volume"), QStringLiteral("Format"),
                                     QStringLiteral("Total Size"), QStringLiteral("Free Space"),
                                     QStringLiteral("Used Space"), QStringLiteral("Fragmented")});
    // The dialog units of the volume list's columns, in pixels.
    const int widths[] = {150, 60, 90, 150, 150, 90};
    for (int i = 0; i < 6; ++i)
        list_.setColumnWidth(i, widths[i]);
    // The volume's name takes what a wider window gives, so the table spans
    // the list instead of stopping half-way in a maximised window.
    list_.horizontalHeader()->setMinimumSectionSize(widths[1]);
    list_.horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    list_.horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    list_.horizontalHeader()->setSectionsClickable(false);
    list_.verticalHeader()->hide();
    list_.verticalHeader()->setMinimumSectionSize(18);
    list_.verticalHeader()->setDefaultSectionSize(19);
    list_.horizontalHeader()->setFixedHeight(20);
    list_.setSelectionBehavior(QAbstractItemView::SelectRows);
    list_.setSelectionMode(QAbstractItemView::SingleSelection);
    list_.setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_.setWordWrap(false);
    // Selection changes go to OnSelectionChanged, which keeps one line selected and shows the map
    // only for the drive of the current run.
    connect(&list_, &QTableWidget::itemSelectionChanged, this, [this] { OnSelectionChanged(); });
    const ui::CThemeColors& theme = ui::Theme();
    // Every button gets the theme gradients, including the hidden ones, so they look the same when
    // a run shows them.
    for (ui::CGlassButton* b : {&analyze_, &defragment_, &compact_, &cancel_, &pause_}) {
        b->SetGradient(theme.button.start, theme.button.end);
        b->SetHoverGradient(theme.button.overstart, theme.button.overend);
    }
    return true;
}

// Returns TRUE for the five button ids handled here and FALSE for any other id.
BOOL CDefragPage::OnCommand(UINT id, UINT)
{
    switch (id) {
    case kAnalyze:
        OnAnalyze();
        return TRUE;
    case kDefragment:
        OnDefragment();
        return TRUE;
    case kCompact:
        OnCompact();
        return TRUE;
    case kCancel:
        OnCancel();
        return TRUE;
    case kPause:
        OnPause();
        return TRUE;
    default:
        return FALSE;
    }
}

// ------------------------------------------------------------ volume list

std::wstring CDefragPage::DriveOfLine(const QString& text)
{
    // For "System (C:)", rfind finds the last '(' and substr takes the two characters after it,
    // giving "C:". For "Data (old) (D:)" it gives "D:". Text without a bracket gives an empty
    // drive.
    const std::wstring t = text.toStdWString();
    // The label may hold brackets of its own: the letter's are the last.
    const std::size_t open = t.rfind(L'(');
    return open == std::wstring::npos ? std::wstring() : t.substr(open + 1, 2);
}

std::wstring CDefragPage::LineDrive(int line) const
{
    // Reads column 0 of the line. A missing item gives an empty drive.
    const QTableWidgetItem* item = list_.item(line, 0);
    return item ? DriveOfLine(item->text()) : std::wstring();
}

void CDefragPage::SetCell(int line, int column, const std::wstring& text)
{
    // A line outside the table is ignored. An existing cell is updated in place; otherwise a new
    // item is created and handed to the table, which owns it.
    if (line < 0 || line >= list_.rowCount())
        return;
    if (QTableWidgetItem* item = list_.item(line, column))
        item->setText(QString::fromStdWString(text));
    else
        list_.setItem(line, column, new QTableWidgetItem(QString::fromStdWString(text)));
}

void CDefragPage::FillVolumeList()
{
    // The list is refilled on every show, so existing lines are found by drive and updated rather
    // than added again. Only a new line gets its name cell written.
    for (wchar_t letter : DriveLetters()) {
        const std::wstring root{letter, L':', L'\\'};
        // Only fixed drives are listed. Removable, network and other drive types are skipped.
        if (platform::fs::GetDriveType(root) != DRIVE_FIXED)
            continue;
        int line = -1;
        // LineDrive gives "C:", so a backslash is added before comparing it with the root "C:\".
        for (int i = 0; i < list_.rowCount() && line < 0; ++i)
            if (SameDrive(LineDrive(i) + L"\\", root))
                line = i;
        // Both buffers start as empty strings, and their capacity of 100 is passed as the length.
        wchar_t label[100] = {}, fsName[100] = {};
        platform::volume::GetVolumeInformation(root, label, 100, nullptr, nullptr, nullptr, fsName, 100);
        if (line < 0) {
            line = list_.rowCount();
            list_.insertRow(line);
            SetCell(line, 0, DriveDisplayName(label, letter));
        }
        SetCell(line, 1, fsName);
        std::uint64_t callerFree = 0, total = 0, free = 0;
        // The size columns are written only when the query succeeds. For example, 100 GB total
        // with 40 GB free shows "(40.0%)" under Free Space and 60 GB "(60.0%)" under Used Space.
        if (platform::volume::GetDiskFreeSpaceEx(root, &callerFree, &total, &free)) {
            SetCell(line, 2, FormatSize(total));
            SetCell(line, 3, FormatShare(free, total));
            SetCell(line, 4, FormatShare(total - free, total));
        }
        // The Fragmented cell is created empty only once, so a refill keeps the percent that an
        // earlier analysis wrote.
        if (!list_.item(line, 5))
            SetCell(line, 5, L"");
        // Every volume shows; one the defragmenter cannot work on is grey
        // and cannot be chosen.
        const bool can = SameDrive(fsName, L"NTFS");
        for (int c = 0; c < list_.columnCount(); ++c)
            if (QTableWidgetItem* item = list_.item(line, c)) {
                item->setFlags(can ? Qt::ItemFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled)
                                   : Qt::ItemFlags());
                item->setToolTip(can ? QString() : QString::fromWCharArray(kNotDefragmentableTip));
            }
    }
    // If nothing is selected after a fill, the first enabled line is selected so the buttons have
    // a drive to act on. If no line is NTFS, nothing is selected.
    if (SelectedLine() < 0)
        for (int i = 0; i < list_.rowCount(); ++i)
            if (list_.item(i, 0) != nullptr && (list_.item(i, 0)->flags() & Qt::ItemIsSelectable)) {
                list_.selectRow(i);
                break;
            }
}

int CDefragPage::SelectedLine() const
{
    const QModelIndexList rows = list_.selectionModel()->selectedRows();
    // In single-selection mode at most one row is selected; -1 means none.
    return rows.isEmpty() ? -1 : rows.first().row();
}

std::wstring CDefragPage::GetSelectedDrive() const
{
    const int line = SelectedLine();
    return line < 0 ? std::wstring() : LineDrive(line);
}

void CDefragPage::OnSelectionChanged()
{
    const int line = SelectedLine();
    if (line >= 0) {
        // The line is remembered so that a click on empty space can restore it.
        lastSelected_ = line;
        // The map is shown only when the selected line's drive is the drive of the current or last
        // queue item.
        map_.SetShowMap(haveCurrent_ && LineDrive(line) == current_.drive);
        return;
    }
    // The flag stops repeated selection-cleared signals from queueing more than one restore.
    if (!reselectPending_) {
        // The list keeps a line selected: an empty click brings it back.
        reselectPending_ = true;
        // The restore is queued, so it runs after the current event handling has finished.
        QMetaObject::invokeMethod(
            this,
            [this] {
                reselectPending_ = false;
                // lastSelected_ is checked against the row count because the table may have fewer
                // rows by then.
                if (SelectedLine() < 0 && lastSelected_ < list_.rowCount())
                    list_.selectRow(lastSelected_);
            },
            Qt::QueuedConnection);
    }
}

bool CDefragPage::HasEnoughFreeSpace(const std::wstring& drive)
{
    std::uint64_t callerFree = 0, total = 0, free = 0;
    // A failed query or a zero total counts as not enough space, which also avoids dividing by
    // zero.
    if (!platform::volume::GetDiskFreeSpaceEx(drive + L"\\", &callerFree, &total, &free) || total == 0)
        return false;
    // The percent is a truncated integer. With 16 GB free of 100 GB the result is 16 and passes;
    // 15.9 GB gives 15 and fails.
    return free * 100 / total > 15;
}

bool CDefragPage::CheckSelectedDrive()
{
    // Checks the file system first, then the free space. It shows the matching message and returns
    // false at the first failure; the Format text is compared case-insensitively with "ntfs".
    const int line = SelectedLine();
    const QTableWidgetItem* format = line < 0 ? nullptr : list_.item(line, 1);
    if (!format || !SameDrive(format->text().toStdWString(), L"ntfs")) {
        MessageBox(this, kNotNtfs, L"", MB_OK);
        return false;
    }
    if (!HasEnoughFreeSpace(GetSelectedDrive())) {
        MessageBox(this, kLowSpace, L"", MB_OK);
        return false;
    }
    return true;
}

// ------------------------------------------------------------ starting

void CDefragPage::BeginRun()
{
    // Navigation is locked and the host marked busy before any step starts. EndRun, or the
    // empty-queue path of RunUnattended, undoes this.
    if (IPageHost* host = host_) {
        host->EnableNavigation(false);
        host->SetBusy(true);
    }
    // A new run discards any queue left over from before.
    queue_.clear();
}

void CDefragPage::OnAnalyze()
{
    if (running_ || !CheckSelectedDrive())
        return;
    BeginRun();
    // Each queue item holds the drive, the action (0 analyse, 1 defrag, 2 compact, as
    // RunNextQueueItem maps them) and the drive's list line.
    queue_.push_back({GetSelectedDrive(), 0, SelectedLine()});
    RunNextQueueItem();
}

void CDefragPage::OnDefragment()
{
    if (running_ || !CheckSelectedDrive())
        return;
    BeginRun();
    queue_.push_back({GetSelectedDrive(), 0, SelectedLine()});
    // Defragment always analyses first, so the defrag step receives the fresh lastAnalysis_ from
    // that analysis.
    queue_.push_back({GetSelectedDrive(), 1, SelectedLine()});
    RunNextQueueItem();
}

void CDefragPage::OnCompact()
{
    if (running_ || SelectedLine() < 0)
        return;
    BeginRun();
    // Compaction queues analyse, defrag, then compact for the same drive, and needs only a
    // selected line to start.
    for (int action : {0, 1, 2})
        queue_.push_back({GetSelectedDrive(), action, SelectedLine()});
    RunNextQueueItem();
}

void CDefragPage::OnCancel()
{
    if (!running_)
        return;
    // Cancel only sets the flag and empties the queue. The running pass sees the request through
    // IsCancelled, and its end is handled in OnDefragFinishedMessage.
    cancelRequested_ = true;
    queue_.clear();
    // The caption and the disabled buttons show the request until the pass ends.
    // StartedOnWindowThread restores them for the next pass.
    cancel_.SetCaption(L"Canceling");
    cancel_.setEnabled(false);
    pause_.setEnabled(false);
    wake_.notify_all();
}

void CDefragPage::OnPause()
{
    if (!running_)
        return;
    // Toggles the pause. The worker stays held in OnDefragProgress while paused_ is true, and
    // notify_all lets it re-check and continue after a resume.
    const bool pausing = !paused_;
    paused_ = pausing;
    pause_.SetCaption(pausing ? L"Resume" : L"Pause");
    wake_.notify_all();
}

void CDefragPage::CancelAndClose()
{
    // closeWhenDone_ makes EndRun close the main window once the cancelled pass has finished.
    closeWhenDone_ = true;
    OnCancel();
}

void CDefragPage::RunNextQueueItem()
{
    if (queue_.empty())
        return;
    current_ = queue_.front();
    haveCurrent_ = true;
    queue_.pop_front();
    // Each item starts with no cancel pending. OnCancel has already emptied the queue, so a cancel
    // never carries over to a later item.
    cancelRequested_ = false;
    const wchar_t* step = current_.action == 0   ? L"Analyzing %ls"
                          : current_.action == 1 ? L"Defragging %ls"
                                                 : L"Compacting %ls";
    // The analysis pointer is read under the lock because the worker replaces lastAnalysis_ from
    // OnDefragProgress.
    DefragAnalysis* analysis = nullptr;
    {
        std::lock_guard lock(stateMutex_);
        stepText_ = Format(step, current_.drive.c_str());
        analysis = lastAnalysis_;
    }
    // Repaints so the new step text shows before the engine starts.
    update();
    // The engine reports back to this page as its IDefragParent: OnDefragStarted, then
    // OnDefragProgress, then OnDefragFinished.
    switch (current_.action) {
    case 0:
        engine_.analyse(current_.drive, this);
        break;
    case 1:
        engine_.defrag(current_.drive, this, analysis);
        break;
    default:
        engine_.compact(current_.drive, this, analysis);
        break;
    }
}

void CDefragPage::RunScheduledDefrag()
{
    if (running_)
        return;
    // Counts the scheduled runs that actually start, meaning one was not already running.
    ++scheduledRuns_;
    std::vector<std::wstring> drives;
    for (const std::wstring& drive : GetScheduledDefragDrives()) {
        // Only volumes the defragmenter can work on.
        wchar_t fsName[100] = {};
        // Scheduled drives come without a backslash, so one is added to form the root path.
        platform::volume::GetVolumeInformation(drive + L"\\", nullptr, 0, nullptr, nullptr, nullptr, fsName,
                                               100);
        if (SameDrive(fsName, L"NTFS"))
            drives.push_back(drive);
    }
    RunUnattended(drives, false);
}

void CDefragPage::RunWarningDefrag()
{
    if (running_)
        return;
    // Uses the drive recorded when the user declined to defragment after an analysis, or C: if
    // none is recorded.
    const std::wstring drive = ui::Profile().GetString(L"", L"DefragWarningDrive", L"");
    RunUnattended({drive.empty() ? L"C:" : drive}, true);
}

void CDefragPage::RunUnattended(const std::vector<std::wstring>& drives, bool warning)
{
    BeginRun();
    for (const std::wstring& drive : drives) {
        int line = 0;
        for (int i = 0; i < list_.rowCount(); ++i)
            if (SameDrive(LineDrive(i), drive)) {
                line = i;
                break;
            }
        queue_.push_back({drive, 0, line});
        queue_.push_back({drive, 1, line});
    }
    // Only leading drives without more than 15% free are dropped here; later ones are checked in
    // OnDefragFinishedMessage. In a warning run the stored warning values are cleared for each
    // drop.
    while (!queue_.empty() && !HasEnoughFreeSpace(queue_.front().drive)) {
        if (warning)
            ResetWarningValues();
        queue_.pop_front();
    }
    // When nothing can run, no pass will reach EndRun, so BeginRun's locked navigation and busy
    // state are undone here.
    if (queue_.empty()) {
        if (IPageHost* host = host_) {
            host->EnableNavigation(true);
            host->SetBusy(false);
        }
        return;
    }
    (warning ? warningRun_ : scheduledRun_) = true;
    RunNextQueueItem();
}

// ------------------------------------------------------------ receiver

void CDefragPage::OnDefragStarted(DWORD)
{
    {
        // shownPercent_ is reset, and the path gate opens so the first progress report shows at
        // once.
        std::lock_guard lock(stateMutex_);
        shownPercent_ = 0;
        pathUpdateAllowed_ = true;
    }
    running_ = true;
    paused_ = false;
    // The map is cleared here, before the pass reports its volume bitmap;
    // the controls change on the window thread.
    if (current_.action == 0)
        map_.Clear();
    // Only an analysis starts with a cleared map. A defrag or compact step keeps the map built by
    // the analysis before it.
    map_.SetShowMap(true);
    // The page's widgets are changed only through this queued call, which runs
    // StartedOnWindowThread on the window thread.
    QMetaObject::invokeMethod(
        this, [this] { StartedOnWindowThread(); }, Qt::QueuedConnection);
}

void CDefragPage::StartedOnWindowThread()
{
    // Switches the page to its running layout: list hidden, progress, cancel and pause shown,
    // action buttons disabled, and captions reset after an earlier cancel or pause.
    list_.hide();
    progress_.show();
    analyze_.setEnabled(false);
    defragment_.setEnabled(false);
    compact_.setEnabled(false);
    progress_.setValue(0);
    cancel_.setEnabled(true);
    pause_.setEnabled(true);
    cancel_.show();
    pause_.show();
    EnableNavButtons(false, false);
    cancel_.SetCaption(L"Cancel");
    pause_.SetCaption(L"Pause");
    progressTimer_.start();
    mapTimer_.start();
    update();
}

void CDefragPage::OnDefragFinished(DWORD result)
{
    // The end of a step is handled on the window thread; the worker waits
    // for it, unless the page is going away.
    auto done = std::make_shared<bool>(false);
    QMetaObject::invokeMethod(
        this,
        [this, done, result] {
            OnDefragFinishedMessage(result);
            std::lock_guard lock(stateMutex_);
            *done = true;
            wake_.notify_all();
        },
        Qt::QueuedConnection);
    // The worker thread blocks here until the window thread has finished OnDefragFinishedMessage,
    // or until the destructor sets destroying_.
    std::unique_lock lock(stateMutex_);
    wake_.wait(lock, [&] { return *done || destroying_; });
}

void CDefragPage::OnDefragProgress(const std::wstring& path, int percentage, int type, void* data)
{
    // Type 4 reports are ignored entirely: no text, no wait, no map change.
    if (type == 4)
        return;
    {
        std::unique_lock lock(stateMutex_);
        // Only the first report after each timer tick updates path and percent, because OnTimer
        // reopens the gate every 250 ms. The percent is clamped to 0..99, so 120 shows 99 and -5
        // shows 0; only the end of a step sets 100.
        if (pathUpdateAllowed_) {
            pathText_ = path;
            shownPercent_ = std::min(std::max(percentage, 0), 99);
            pathUpdateAllowed_ = false;
        }
        // A paused page holds the worker here.
        wake_.wait(lock, [this] { return !paused_ || IsCancelled() || destroying_; });
    }
    // Without a payload, a report only updates the text and honours the pause.
    if (!data)
        return;
    switch (type) {
    case 0:
        // A type 0 report carries one file record, whose extents are added to the map.
        map_.AddFileExtents(&static_cast<DefragFileRecord*>(data)->extents, true);
        break;
    case 1: {
        // A type 1 report hands over a new analysis. The page takes ownership, keeps it as
        // lastAnalysis_ and frees the one it replaces, unless the same pointer arrives again.
        auto* analysis = static_cast<DefragAnalysis*>(data);
        DefragAnalysis* previous = nullptr;
        {
            std::lock_guard lock(stateMutex_);
            previous = lastAnalysis_;
            lastAnalysis_ = analysis;
        }
        if (previous != analysis)
            FreeAnalysis(previous);
        map_.SetVolumeBitmap(*analysis);
        break;
    }
    case 2:
    case 3: {
        // Types 2 and 3 carry a moved file's old and new extents. The new place is added as true
        // and the old as false, and the record is freed here once used.
        auto* pair = static_cast<ExtentPair*>(data);
        map_.AddFileExtents(&pair->after, true);
        map_.AddFileExtents(&pair->before, false);
        FreeMoveRecord(pair);
        break;
    }
    default:
        break;
    }
}

void CDefragPage::OnTimer(UINT id)
{
    if (id == kTimerProgress) {
        int percent = 0;
        {
            std::lock_guard lock(stateMutex_);
            percent = shownPercent_;
            // Reopens the gate so the next progress report may update the path and percent.
            pathUpdateAllowed_ = true;
        }
        progress_.setValue(percent);
        update();
    } else if (id == kTimerMap && !paused_) {
        map_.ApplyPendingExtents();
    }
}

void CDefragPage::ResetWarningValues()
{
    ui::IProfile& profile = ui::Profile();
    profile.WriteString(L"", L"DefragWarningDrive", L"");
    profile.WriteInt(L"", L"DefragWarningPercent", 0);
    // The date goes away rather than stay as a value of no bytes, which a
    // reader of an 8-byte time would take for garbage.
    profile.DeleteValue(L"", L"DefragWarningDate");
}

void CDefragPage::OnDefragFinishedMessage(DWORD result)
{
    progressTimer_.stop();
    mapTimer_.stop();
    // Whether the step was cancelled is read once, and every decision about what to report uses
    // this snapshot.
    const bool cancelled = cancelRequested_;
    // A volume that could not be read says so and ends the run: nothing
    // after it would be true ("not fragmented" of a volume never read). A
    // moving pass that left files where they were (2) ends like any other,
    // with the account its closing analysis gives; a volume refused before
    // any write (3) is explained below, from its analysis.
    if (result == 1 && !cancelled) {
        const std::wstring drive = current_.drive;
        // The rest of the queue is dropped, so the run ends after this message.
        queue_.clear();
        progress_.setValue(100);
        MessageBox(this,
                   Format(L"The volume %ls could not be read. Nothing was analyzed or moved.", drive.c_str()),
                   L"", MB_OK | MB_ICONERROR);
        EndRun();
        return;
    }
    // A cancelled pass does not mark the analysis complete, but its pending extents are still
    // drawn.
    if (!cancelled)
        map_.SetAnalysisComplete(true);
    map_.ApplyPendingExtents();
    {
        std::lock_guard lock(stateMutex_);
        stepText_.clear();
        pathText_.clear();
    }
    progress_.setValue(100);
    update();

    ui::IProfile& profile = ui::Profile();
    const std::wstring selected = GetSelectedDrive();
    // What the last analysis found stands in the way of writing to the
    // volume, and what a moving pass left behind (its closing analysis).
    std::wstring refusal, notMovedReasons;
    std::uint64_t notMoved = 0;
    bool afterMoves = false;
    {
        // The figures are copied under the lock, since lastAnalysis_ is written from the worker.
        std::lock_guard lock(stateMutex_);
        if (lastAnalysis_) {
            refusal = lastAnalysis_->refusal;
            afterMoves = lastAnalysis_->afterMoves;
            notMoved = lastAnalysis_->filesNotMoved;
            notMovedReasons = lastAnalysis_->notMovedReasons;
        }
    }
    const std::wstring refusalText =
        refusal.empty()
            ? std::wstring()
            : Format(L"Volume %ls cannot be defragmented: %ls.\n\nNothing was written to it. Repair it "
                     L"with chkdsk /f (or ntfsfix) first, then analyze it again.",
                     current_.drive.c_str(), refusal.c_str());
    if (current_.action == 0 && !cancelled && !refusal.empty()) {
        // The moving steps queued for this volume would be refused: they go.
        std::erase_if(queue_, [&](const QueueItemStruct& q) {
            return q.action != 0 && SameDrive(q.drive, current_.drive);
        });
        // A refused volume still gets the fragmentation percent its analysis found.
        SetCell(current_.line, 5, Format(L"%d%%", map_.GetFragmentedPercent()));
        MessageBox(this, refusalText, L"", MB_OK | MB_ICONWARNING);
    } else if (queue_.empty() && current_.action == 0 && !cancelled) {
        const int p = map_.GetFragmentedPercent();
        SetCell(current_.line, 5, Format(L"%d%%", p));
        if (p > 0) {
            ui::XMSGBOXPARAMS params;
            params.customButtons = L"Defrag\nCancel";
            params.options = ui::XMSGBOX_OPTIONS_RIGHT_JUSTIFY_BUTTONS;
            const int answer = ui::XMessageBox(
                host_ != nullptr ? host_->Window() : this,
                Format(L"The data on volume %ls is %d%% fragmented and should be defragmented.\n\nStart "
                       L"defragmenting now?",
                       selected.c_str(), p),
                GetAppName(), 0x24, &params);
            // The low 16 bits hold the button id. Choosing Defrag queues a defrag step for the
            // same drive, and since the queue is no longer empty it starts below.
            if ((answer & 0xFFFF) == ui::IDCUSTOM1) {
                queue_.push_back({current_.drive, 1, current_.line});
            } else if (p >= int(profile.GetInt(L"", L"DefragWarningLimit", kDefragWarningLimitDefault)) &&
                       profile.GetString(L"", L"DefragWarningDrive", L"").empty()) {
                // A declined drive at or above the warning limit is recorded only when no drive is
                // recorded yet, so the first one is kept. RunWarningDefrag reads it later.
                profile.WriteString(L"", L"DefragWarningDrive", selected);
                profile.WriteInt(L"", L"DefragWarningPercent", p);
            }
        } else {
            MessageBox(this, Format(L"The data on volume %ls is not fragmented.", selected.c_str()), L"",
                       MB_OK | MB_ICONINFORMATION);
        }
    }
    if (current_.action == 1 && !cancelled) {
        // The pass ends with a fresh analysis of the volume: the figure is
        // what is on the volume now, not what the moves were meant to give.
        // Without one (the volume could not be read again) the list keeps
        // no figure it cannot stand by.
        const int p = map_.GetFragmentedPercent();
        SetCell(current_.line, 5, afterMoves ? Format(L"%d%%", p) : std::wstring(L"unknown"));
        if (!refusal.empty()) {
            MessageBox(this, refusalText, L"", MB_OK | MB_ICONWARNING);
        } else if (queue_.empty() && !scheduledRun_) {
            const std::wstring now =
                afterMoves
                    ? Format(L"The data on volume %ls is now %d%% fragmented.", current_.drive.c_str(), p)
                    : Format(L"Volume %ls could not be analyzed again afterwards.", current_.drive.c_str());
            // Messages are chosen in this order: files not moved, then result 2, then no closing
            // analysis, then fragmentation remaining, and otherwise success.
            if (notMoved > 0)
                MessageBox(this,
                           Format(L"Defragmentation finished, but %llu %ls could not be moved: %ls.\n\n%ls",
                                  static_cast<unsigned long long>(notMoved),
                                  notMoved == 1 ? L"file" : L"files", notMovedReasons.c_str(), now.c_str()),
                           L"", MB_OK | MB_ICONINFORMATION);
            else if (result == 2)
                MessageBox(this,
                           Format(L"Defragmentation finished, but some files could not be moved.\n\n%ls",
                                  now.c_str()),
                           L"", MB_OK | MB_ICONINFORMATION);
            else if (!afterMoves)
                MessageBox(this, Format(L"Defragmentation finished. %ls", now.c_str()), L"",
                           MB_OK | MB_ICONWARNING);
            else if (p > 0)
                MessageBox(
                    this,
                    Format(L"Defragmentation finished. The data on volume %ls is still %d%% fragmented.",
                           current_.drive.c_str(), p),
                    L"", MB_OK | MB_ICONINFORMATION);
            else
                MessageBox(this, L"Defragmentation completed successfully.", L"", MB_OK | MB_ICONINFORMATION);
        }
        // Once the recorded drive, or any drive of a warning run, has been defragmented without a
        // refusal, the stored warning values are cleared.
        if (refusal.empty() &&
            (warningRun_ || SameDrive(profile.GetString(L"", L"DefragWarningDrive", L""), selected)))
            ResetWarningValues();
    }
    // As in RunUnattended, queued drives without more than 15% free are skipped, and their warning
    // values are cleared when they were the warned drive.
    while (!queue_.empty() && !HasEnoughFreeSpace(queue_.front().drive)) {
        if (warningRun_ ||
            SameDrive(profile.GetString(L"", L"DefragWarningDrive", L""), queue_.front().drive))
            ResetWarningValues();
        current_ = queue_.front();
        queue_.pop_front();
    }
    // The live cancelRequested_ is read here, not the snapshot taken earlier.
    if (!cancelRequested_ && !queue_.empty()) {
        RunNextQueueItem();
        return;
    }
    EndRun();
}

void CDefragPage::EndRun()
{
    list_.show();
    progress_.hide();
    analyze_.setEnabled(true);
    defragment_.setEnabled(true);
    compact_.setEnabled(true);
    progress_.setValue(100);
    cancel_.hide();
    pause_.hide();
    EnableNavButtons(true, false);
    // Every run flag is cleared so the next click or schedule starts fresh.
    scheduledRun_ = false;
    warningRun_ = false;
    running_ = false;
    cancelRequested_ = false;
    paused_ = false;
    queue_.clear();
    if (IPageHost* host = host_) {
        host->EnableNavigation(true);
        host->SetBusy(false);
        if (closeWhenDone_) {
            // The close is queued on the host window, so it runs after this handler has returned.
            closeWhenDone_ = false;
            host->ShowHomePage();
            host->RequestExit();
            QWidget* window = host->Window();
            QMetaObject::invokeMethod(
                window, [window] { window->close(); }, Qt::QueuedConnection);
        }
    }
    update();
}

// ------------------------------------------------------------ layout

void CDefragPage::showEvent(QShowEvent* e)
{
    ui::CBaseDlg::showEvent(e);
    // The volume list is refreshed each time the page is shown, picking up drive and space
    // changes.
    FillVolumeList();
}

void CDefragPage::resizeEvent(QResizeEvent* e)
{
    ui::CBaseDlg::resizeEvent(e);
    const int w = e->size().width(), h = e->size().height();
    const int bw = kButtonWidth, bh = kButtonHeight;
    // The progress bar sits where the list is, since a run hides the list and EndRun hides the bar
    // again.
    progress_.setGeometry(13, 160, w - 26, progress_.sizeHint().height());
    // Three volumes show at once, more scroll.
    list_.setGeometry(QRect(QPoint(13, 106), QPoint(w - 11 - 1, 188 - 1)));
    const int row = 197;
    analyze_.setGeometry(10, row, bw, bh);
    defragment_.setGeometry(bw + 20, row, bw, bh);
    compact_.setGeometry(2 * bw + 30, row, bw, bh);
    // Pause and cancel are aligned to the right: cancel sits 10 px from the edge and pause 10 px
    // to its left.
    pause_.setGeometry(w - 2 * bw - 20, row, bw, bh);
    cancel_.setGeometry(w - bw - 10, row, bw, bh);
    // The map fills the lower glass panel, inset 10 px inside the panel's inner rectangle.
    const ui::RECT inner = ui::GlassPanelInnerRect(0, row + bh + 10, w, h - 20, true);
    map_.setGeometry(
        QRect(QPoint(inner.left + 10, inner.top + 10), QPoint(inner.right - 10 - 1, inner.bottom - 10 - 1)));
}

void CDefragPage::DrawPageContent(ui::CMemDCPerm& dc)
{
    const int w = width(), h = height();
    const ui::CThemeColors& theme = ui::Theme();
    dc.save();
    dc.setRenderHint(QPainter::Antialiasing);
    dc.setRenderHint(QPainter::TextAntialiasing);
    std::wstring step, path;
    {
        // The texts are copied under the lock because the worker writes them while the page
        // paints.
        std::lock_guard lock(stateMutex_);
        step = stepText_;
        path = pathText_;
    }
    // The upper panel is drawn while the list shows or no pass runs. During a run, the step and
    // path text stand on the page without it.
    if (list_.isVisible() || !running_)
        ui::DrawGlassPanel(dc, 0, 100, w, 190, true, false);
    ui::DrawGlassPanel(dc, 0, 197 + kButtonHeight + 10, w, h - 20, true, false);
    dc.setPen(QPen(theme.bodyTextBrush.color()));
    dc.setFont(theme.BoldTextFont);
    dc.drawText(QRect(13, 100, w - 26, 20), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                QString::fromStdWString(step));
    dc.setFont(theme.TextFont);
    // The path is shortened in the middle, so its start and its file name both stay visible within
    // the panel width.
    const QString shown =
        QFontMetrics(theme.TextFont).elidedText(QString::fromStdWString(path), Qt::ElideMiddle, w - 26);
    dc.drawText(QRect(13, 130, w - 26, 20), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    map_.DrawLegend(dc, 0, h - 20, w);
    dc.restore();
}

} // namespace app
