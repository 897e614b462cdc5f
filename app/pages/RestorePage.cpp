// RestorePage.cpp - the restore point manager page.
#include "app/pages/RestorePage.h"

#include "app/AfterRollBack.h"
#include "app/AppSettings.h"
#include "app/MachineInUse.h"
#include "app/pages/PageHost.h"
#include "app/pages/ResultPageBase.h"
#include "platform/env.h"
#include "platform/text.h"
#include "platform/ui/services.h"
#include "ui/DrawUtils.h"
#include "ui/ThemeColors.h"

#include <QApplication>
#include <QCoreApplication>
#include <QHeaderView>
#include <QResizeEvent>
#include <QThread>

namespace app {

using namespace platform::ui;

namespace {

const wchar_t kButtonImage[] = L"images/buttons and headers/button_restore.png";
constexpr int kButtonHeight = 30;
constexpr int kCreateWidth = 150;

// The panel the list lies on: (1, 100, W - 1, H - 50).
ui::RECT PanelRect(int w, int h)
{
    // For a 600 by 400 page this is (1, 100, 599, 350); the list and the Restore and Remove
    // buttons that resizeEvent places lie inside it.
    return ui::RECT{1, 100, w - 1, h - 50};
}

// The most points a refusal names: a long list would push the box past the
// screen.
constexpr std::size_t kMostPointsNamed = 10;

// What the user is told of a roll back that failed: its cause, the room it
// needs when the disk had too little and the points whose removal makes
// room there, and what became of the machine.
std::wstring FailureText(const RestoreFailure& failure)
{
    // An empty cause gives the one generic sentence: none of the room, removable points or
    // registry paragraphs are added.
    if (failure.cause.empty())
        return L"There was an error restoring your system.";
    std::wstring text = L"There was an error restoring your system: " + failure.cause;
    // The room paragraph appears only when the failure names a positive need; both sizes go
    // through FormatByteSize, so 3221225472 bytes reads "3.00 GB".
    if (failure.neededBytes > 0)
        text += platform::text::Format(
            L"\n\nThe roll back needs %ls free in %ls (free now: %ls): room for what it writes, and for the "
            L"machine's registry to be written after it. Make room there and try again.",
            FormatByteSize(failure.neededBytes).c_str(), failure.folder.c_str(),
            FormatByteSize(failure.freeBytes).c_str());
    if (!failure.removable.empty()) {
        text += L"\n\nRemoving a restore point you no longer need (select it and click Remove) makes room "
                L"there:";
        // With 13 removable points, the first 10 are named and the check after the loop adds "and
        // 3 more".
        for (std::size_t i = 0; i < failure.removable.size() && i < kMostPointsNamed; ++i) {
            const RestoreFailure::Removable& other = failure.removable[i];
            text += L"\n  \"" + other.point.description + L"\"";
            // A point without a creation time is named without the comma and time.
            if (!other.point.creationTime.empty())
                text += L", " + other.point.creationTime;
            text += L": " + FormatByteSize(other.bytes);
        }
        if (failure.removable.size() > kMostPointsNamed)
            text += platform::text::Format(L"\n  and %zu more", failure.removable.size() - kMostPointsNamed);
    }
    // Once the cause is known, one of the two closing sentences is always added, chosen by whether
    // any hive was already changed.
    text += failure.hivesChanged ? L"\n\nPart of the registry was already rolled back: the rest is done when "
                                   L"Tavlo starts again."
                                 : L"\n\nThe registry was not changed.";
    return text;
}

} // namespace

// The list and the three buttons are children built with the page; each button carries the command
// id that OnCommand dispatches on.
CRestorePage::CRestorePage(ModuleFactory factory)
    : ui::CBaseDlg(IDD, nullptr, L""), list_(this), remove_(this, kRemove), restore_(this, kRestore),
      create_(this, kCreate)
{
    header_ = ui::LoadSkinImage(L"images/buttons and headers/header_restore.png");
    // The header image is required: without it the installation error ends the program before
    // anything else is set up.
    if (!header_)
        ui::ExitWithInstallationError();
    SetHeader(header_.get(), GetRestorePointTitle(), GetRestorePointDescription());
    ShowNavButtons(true);
    // Back is enabled and forward is not.
    EnableNavButtons(true, false);

    // A given factory wins. Without one, and without the engine build, module_ stays null; every
    // later module call checks it and reports failure instead.
    if (factory)
        module_ = factory();
#ifdef TAVLO_HAVE_MAINT_ENGINE
    else
        module_.reset(CreateSystemRestoreModule());
#endif
    // The defaults that SetPause and SetExit replace: a blocking sleep of the window thread, and
    // an exit of the Qt event loop.
    pause_ = [](int ms) { QThread::msleep(static_cast<unsigned long>(ms)); };
    exit_ = [](int code) { QCoreApplication::exit(code); };

    list_.setObjectName(QString::number(kList));
    remove_.SetCaption(L"Remove");
    restore_.SetCaption(L"Restore");
    create_.SetCaption(L"Create Restore Point");
}

CRestorePage::~CRestorePage() = default;

std::wstring CRestorePage::GetImage()
{
    return kButtonImage;
}

std::wstring CRestorePage::GetDescription()
{
    return GetDiskRestorePointsItem();
}

void CRestorePage::Open()
{
    if (IPageHost* host = host_)
        host->OpenPageInTab(kTabDisk, this);
}

void CRestorePage::OnNavBack()
{
    if (IPageHost* host = host_)
        host->ShowDiskPage();
}

bool CRestorePage::OnInitDialog()
{
    // Three columns: the time item also carries the point's sequence number, which is what Remove
    // and Restore act on.
    list_.setColumnCount(3);
    list_.setHorizontalHeaderLabels(
        {QStringLiteral("Date and Time"), QStringLiteral("Description"), QStringLiteral("Type")});
    list_.horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The last column stretches, so FitColumns sizes only the first two.
    list_.horizontalHeader()->setStretchLastSection(true);
    list_.verticalHeader()->hide();
    list_.setShowGrid(true);
    list_.setSelectionBehavior(QAbstractItemView::SelectRows);
    // Single selection means SelectedSequence can take the first selected row as the only one.
    list_.setSelectionMode(QAbstractItemView::SingleSelection);
    list_.setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_.setWordWrap(false);
    // Each selection change enables or disables Remove and Restore.
    connect(&list_, &QTableWidget::itemSelectionChanged, this, [this] { UpdateButtons(); });

    const ui::CThemeColors& theme = ui::Theme();
    for (ui::CGlassButton* b : {&remove_, &restore_, &create_}) {
        b->SetGradient(theme.button.start, theme.button.end);
        b->SetHoverGradient(theme.button.overstart, theme.button.overend);
    }

    // Zero waits for no particular point, so this is one read. Its result is ignored here because
    // showEvent reads again and reports a failure.
    FillRestorePointList(0);
    FitColumns();
    UpdateButtons();
    return true;
}

std::wstring CRestorePage::TypeName(DWORD type)
{
    switch (type) {
    case 0:
        return L"Install";
    case 1:
        return L"Uninstall";
    case 6:
        return L"Undo";
    case 7:
        return L"Checkpoint";
    case 10:
        return L"Driver Install";
    case 12:
        return L"Modify Settings";
    case 14:
        return L"Recovery";
    case 16:
        return L"Manual Checkpoint";
    case 18:
        return L"Critical Update";
    // Any type not listed above shows an empty Type cell.
    default:
        return L"";
    }
}

bool CRestorePage::FillRestorePointList(DWORD sequenceNumber)
{
    // The rows are cleared before reading, so a failed read leaves the list empty.
    list_.setRowCount(0);
    std::vector<RestorePointRecord> points;
    bool read = false, found = false;
    // A new point may take a moment to be listed; the reads stop after a
    // bound rather than hang the window.
    for (int attempt = 1;; ++attempt) {
        if (attempt > 1)
            pause_(10);
        points.clear();
        // A null module counts as a failed read.
        read = module_ && module_->EnumerateRestorePoints(&points);
        // With zero as the number, found is true before any record is seen, so the first
        // successful read ends the loop.
        found = sequenceNumber == 0;
        for (const RestorePointRecord& p : points)
            found = found || p.sequenceNumber == sequenceNumber;
        if (!read || found || attempt >= kMaxRereads)
            break;
    }
    if (!read)
        return false;
    // Each row is inserted at the top, so the list shows the records in the reverse of the
    // module's order.
    for (const RestorePointRecord& p : points)
        AddRestorePointRow(p);
    // Sized to what they hold now: a first fill of an empty list would
    // leave every later time and description cut off.
    if (!points.empty())
        FitColumns();
    UpdateButtons();
    // Found can be true with nothing listed, when zero was asked for.
    return found;
}

void CRestorePage::FitColumns()
{
    // The time and the description as wide as they are; the type takes the
    // rest of the list's width, however wide the window.
    list_.resizeColumnToContents(0);
    list_.resizeColumnToContents(1);
}

void CRestorePage::AddRestorePointRow(const RestorePointRecord& record)
{
    // Each row goes on top: the list shows the newest point first.
    list_.insertRow(0);
    // The table takes ownership of the items it is given.
    auto* time = new QTableWidgetItem(QString::fromStdWString(record.creationTime));
    // SelectedSequence reads this back from column 0, so every row needs it on its first item.
    time->setData(Qt::UserRole, static_cast<qulonglong>(record.sequenceNumber));
    list_.setItem(0, 0, time);
    list_.setItem(0, 1, new QTableWidgetItem(QString::fromStdWString(record.description)));
    list_.setItem(0, 2, new QTableWidgetItem(QString::fromStdWString(TypeName(record.restorePointType))));
}

void CRestorePage::UpdateButtons()
{
    // Whole rows are selected, so selectedRows holds the selected line, or nothing.
    const bool selected = !list_.selectionModel()->selectedRows().isEmpty();
    remove_.setEnabled(selected);
    restore_.setEnabled(selected);
}

bool CRestorePage::SelectedSequence(DWORD& sequence) const
{
    const QModelIndexList rows = list_.selectionModel()->selectedRows();
    if (rows.isEmpty())
        return false;
    // The sequence is always read from column 0 of the selected row, whichever cell was clicked.
    const QTableWidgetItem* item = list_.item(rows.first().row(), 0);
    if (item == nullptr)
        return false;
    // The value was stored from a DWORD, so narrowing it back loses nothing.
    sequence = static_cast<DWORD>(item->data(Qt::UserRole).toULongLong());
    return true;
}

bool CRestorePage::ConfirmSelected(const wchar_t* verb, const std::wstring& question, DWORD& sequence)
{
    if (!SelectedSequence(sequence)) {
        // The verb completes the hint, as in "to delete and try again".
        Tell(L"No restore point selected.\nPlease select a restore point to " + std::wstring(verb) +
                 L" and try again.",
             MB_ICONEXCLAMATION);
        return false;
    }
    // No answer other than Yes confirms, and saying No shows no further message.
    return MessageBox(this, question, L"", MB_YESNO | MB_ICONQUESTION) == IDYES;
}

void CRestorePage::Tell(const std::wstring& text, UINT icon)
{
    MessageBox(this, text, L"", MB_OK | icon);
}

void CRestorePage::OnRemove()
{
    DWORD sequence = 0;
    if (!ConfirmSelected(L"delete", L"Are you sure you want to delete this restore point?", sequence))
        return;
    // The row is removed only after the module succeeds; the list is not read again.
    if (module_ && module_->RemoveRestorePoint(sequence)) {
        list_.removeRow(list_.selectionModel()->selectedRows().first().row());
        UpdateButtons();
    } else {
        Tell(L"There was an error deleting this restore point.", MB_ICONERROR);
    }
}

void CRestorePage::OnRestore()
{
    // A machine in use is refused before any selection check or question.
    if (RefuseWhileMachineInUse(this))
        return;
    DWORD sequence = 0;
    if (!ConfirmSelected(L"restore",
                         L"Are you sure you want to restore your system to this restore point?\n\n" +
                             std::wstring(kRollBackExplained),
                         sequence))
        return;
    // Both requests are made before exit_, which ends the message loop.
    if (module_ && module_->RestoreSystem(sequence)) {
        // The registry store takes no change now: the machine restarts into
        // the restored registry, and this program with it; the next start
        // says what was done.
        RequestReboot();
        RequestRestartAfterExit();
        exit_(0);
    } else {
        // Without a module, a default failure with an empty cause gives the generic sentence.
        Tell(FailureText(module_ ? module_->LastRestoreFailure() : RestoreFailure{}), MB_ICONERROR);
    }
}

void CRestorePage::OnCreateRestorePoint()
{
    if (RefuseWhileMachineInUse(this))
        return;
    // The wait cursor is restored at the end on every path, since nothing returns in between.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const std::wstring description = LoadAppString(1136);
    RestorePointRecord record;
    if (module_ && module_->AddRestorePoint(description, &record)) {
        // The list is read until the new point's own sequence number appears.
        if (FillRestorePointList(record.sequenceNumber))
            Tell(LoadAppString(1135), MB_ICONINFORMATION);
        else
            Tell(L"The restore point was created, but it cannot be listed yet.", MB_ICONEXCLAMATION);
    } else if (const std::wstring cause = module_ ? module_->LastAddFailure() : std::wstring();
               !cause.empty()) {
        Tell(GetAppName() + L" could not set the system restore point: " + cause + L".", MB_ICONERROR);
    } else {
        // Without a stated cause, the message depends on the Windows version: major below 6 takes
        // 1132, exactly 6.0 takes 1133, and anything later (6.1, 10.0) takes 1134.
        platform::env::OsVersion version;
        platform::env::GetVersionEx(&version);
        const UINT id = version.dwMajorVersion < 6                                     ? 1132
                        : (version.dwMajorVersion == 6 && version.dwMinorVersion == 0) ? 1133
                                                                                       : 1134;
        MessageBox(this, LoadAppString(id), L"", MB_OK);
    }
    QApplication::restoreOverrideCursor();
}

// TRUE marks the three page buttons as handled; any other id returns FALSE. The notification code
// is not used.
BOOL CRestorePage::OnCommand(UINT id, UINT)
{
    switch (id) {
    case kRemove:
        OnRemove();
        return TRUE;
    case kRestore:
        OnRestore();
        return TRUE;
    case kCreate:
        OnCreateRestorePoint();
        return TRUE;
    default:
        return FALSE;
    }
}

void CRestorePage::showEvent(QShowEvent* e)
{
    ui::CBaseDlg::showEvent(e);
    // Each time the page is shown, the points are read again, so changes made elsewhere appear.
    if (!FillRestorePointList(0))
        Tell(L"The restore points cannot be read.", MB_ICONERROR);
}

void CRestorePage::resizeEvent(QResizeEvent* e)
{
    ui::CBaseDlg::resizeEvent(e);
    const int w = e->size().width(), h = e->size().height();
    // The corners are inclusive, hence the minus one: at 600 by 400 the list spans (14, 110) to
    // (587, 336).
    list_.setGeometry(QRect(QPoint(14, 110), QPoint(w - 12 - 1, h - 63 - 1)));
    // Restore ends at w - 86 and Remove starts at w - 76, 10 pixels apart; both sit 10 pixels
    // above the bottom edge.
    restore_.setGeometry(w - 161, h - 40, 75, kButtonHeight);
    remove_.setGeometry(w - 76, h - 40, 75, kButtonHeight);
    create_.setGeometry(1, h - 40, kCreateWidth, kButtonHeight);
}

void CRestorePage::DrawPageContent(ui::CMemDCPerm& dc)
{
    const ui::RECT panel = PanelRect(width(), height());
    // Save and restore keep the render hints from reaching later drawing on the same painter.
    dc.save();
    dc.setRenderHint(QPainter::Antialiasing);
    dc.setRenderHint(QPainter::SmoothPixmapTransform);
    ui::DrawGlassPanel(dc, panel.left, panel.top, panel.right, panel.bottom, true, false);
    dc.restore();
}

} // namespace app
