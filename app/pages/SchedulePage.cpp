// SchedulePage.cpp - the schedule list shared by both schedule pages, and
// the scan schedule page.
#include "app/pages/SchedulePage.h"

#include "app/AppSettings.h"
#include "app/pages/PageHost.h"
#include "platform/ui/services.h"
#include "ui/DrawUtils.h"
#include "ui/ThemeColors.h"

#include <QResizeEvent>

#include <cstdint>
#include <ctime>
#include <cwchar>

namespace app {

using namespace platform::ui;

namespace {

// New..., Edit... and Delete are each 80 by 25 px, with 8 px between them.
constexpr int kButtonWidth = 80;
constexpr int kButtonHeight = 25;
constexpr int kButtonGap = 8;
// Where a line keeps the index of its task.
constexpr int kTaskRole = Qt::UserRole;
// Shown for a task whose description cannot be read or is empty, so the task still keeps a line of
// its own.
const wchar_t kUnreadable[] = L"This schedule cannot be read.";

// " - next run Wed 12/16/2026 2:00 AM" (local time), so the user sees that
// the schedule is live and when it starts next.
std::wstring NextRunText(std::int64_t when)
{
    const std::time_t t = std::time_t(when);
    std::tm local{};
    // localtime_r turns the seconds into local calendar fields.
    localtime_r(&t, &local);
    static const wchar_t* const kDay[7] = {L"Sun", L"Mon", L"Tue", L"Wed", L"Thu", L"Fri", L"Sat"};
    // Maps hour 0 to 12 (AM), 12 to 12 (PM) and 13 to 1 (PM).
    const int hour12 = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
    wchar_t buf[64];
    // tm_mon counts from 0 and tm_year from 1900, hence the +1 and +1900.
    std::swprintf(buf, 64, L" - next run %ls %d/%d/%d %d:%02d %ls", kDay[local.tm_wday], local.tm_mon + 1,
                  local.tm_mday, local.tm_year + 1900, hour12, local.tm_min,
                  local.tm_hour < 12 ? L"AM" : L"PM");
    return buf;
}

} // namespace

CScheduleListPage::CScheduleListPage(UINT dialogId, const std::wstring& pageTitle, std::wstring baseSuffix,
                                     const wchar_t* parameters, int panelTop)
    : ui::CBaseDlg(dialogId, nullptr, pageTitle), baseSuffix_(std::move(baseSuffix)), parameters_(parameters),
      panelTop_(panelTop), list_(this), new_(this, kNew), edit_(this, kEdit), delete_(this, kDelete)
{
    ShowNavButtons(true);
    EnableNavButtons(true, false);
    list_.setObjectName(QString::number(kList));
    list_.setSelectionMode(QAbstractItemView::SingleSelection);
    new_.SetCaption(L"New...");
    edit_.SetCaption(L"Edit...");
    delete_.SetCaption(L"Delete");
    // By default the editor runs modally; SetEditorRunner replaces this, for example to answer
    // without a window.
    editor_ = [](CScheduleOptionsDlg& dlg) { return dlg.exec() == QDialog::Accepted; };
    // Edit... and Delete follow the selection.
    connect(&list_, &QListWidget::itemSelectionChanged, this, [this] { UpdateButtons(); });
}

void CScheduleListPage::LoadHeader(const std::wstring& image, const std::wstring& title,
                                   const std::wstring& description)
{
    // The page keeps this image in header_, and a missing one ends the program.
    header_ = ui::LoadSkinImage(image);
    if (!header_)
        ui::ExitWithInstallationError();
    SetHeader(header_.get(), title, description);
}

void CScheduleListPage::Open()
{
    // With no host set, nothing opens.
    if (IPageHost* host = host_)
        host->OpenPageInTab(kTabSettings, this);
}

void CScheduleListPage::OnNavBack()
{
    if (IPageHost* host = host_)
        host->ShowHub(kTabSettings);
}

bool CScheduleListPage::OnInitDialog()
{
    const ui::CThemeColors& theme = ui::Theme();
    for (ui::CGlassButton* b : {&new_, &edit_, &delete_}) {
        b->SetGradient(theme.button.start, theme.button.end);
        b->SetHoverGradient(theme.button.overstart, theme.button.overend);
    }
    std::wstring user, domain;
    GetCurrentUserAndDomain(user, domain);
    // Loads the current user's tasks whose names begin with the application name plus this page's
    // suffix; this is done only here, in OnInitDialog.
    tasks_.Load(user, domain, GetAppName() + baseSuffix_);
    FillScheduleList();
    return true;
}

void CScheduleListPage::FillScheduleList()
{
    list_.clear();
    if (tasks_.GetCount() == 0) {
        // The placeholder line carries no task index, so it can never enable Edit... or Delete.
        list_.addItem(QString::fromStdWString(LoadAppString(180)));
    } else {
        for (int i = 0; i < tasks_.GetCount(); ++i) {
            std::wstring text;
            // A nonzero return means the read failed. Each task still gets a line, so line i stays
            // task i, and the next-run text is added only when NextRun returns one.
            if (tasks_.GetDescription(i, text) != 0 || text.empty())
                text = kUnreadable;
            else if (const auto next = tasks_.NextRun(i, std::int64_t(std::time(nullptr))))
                text += NextRunText(*next);
            auto* line = new QListWidgetItem(QString::fromStdWString(text));
            // SelectedTask reads the index back from here.
            line->setData(kTaskRole, i);
            list_.addItem(line);
        }
    }
    // After a refill nothing is selected, so Edit... and Delete stay disabled until a line is
    // picked.
    list_.clearSelection();
    list_.setCurrentRow(-1);
    UpdateButtons();
}

int CScheduleListPage::SelectedTask() const
{
    const QList<QListWidgetItem*> selected = list_.selectedItems();
    if (selected.isEmpty())
        return -1;
    const QVariant index = selected.first()->data(kTaskRole);
    // A line without a stored index, the placeholder, counts as no task.
    return index.isValid() ? index.toInt() : -1;
}

void CScheduleListPage::UpdateButtons()
{
    const bool task = SelectedTask() >= 0;
    delete_.setEnabled(task);
    edit_.setEnabled(task);
}

ScheduleRecord CScheduleListPage::NewRecord(const CScheduleOptionsDlg& dlg) const
{
    ScheduleRecord record;
    record.SetApplication(ScheduledApplication());
    record.SetWorkingDirectory(ScheduledWorkingFolder());
    record.SetParameters(parameters_);
    DialogToRecord(dlg, record);
    return record;
}

void CScheduleListPage::OnNew()
{
    // No more than kMaxSchedules tasks; one more shows message 176 and opens no editor.
    if (tasks_.GetCount() >= kMaxSchedules) {
        MessageBox(this, LoadAppString(176), L"", MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    CScheduleOptionsDlg dlg(this);
    // A new schedule starts at 02:00 with no day ticked.
    SetNewScheduleDefaults(dlg);
    if (!editor_(dlg))
        return;
    // NewRecord sets the application, working folder and parameters before the time and days;
    // Edit... uses it too, so an edited task also gets these three anew.
    tasks_.Add(NewRecord(dlg));
    FillScheduleList();
}

void CScheduleListPage::OnEdit()
{
    const int index = SelectedTask();
    ScheduleRecord record;
    // A nonzero return from Get means the task could not be read, and the editor is not opened.
    if (index < 0 || tasks_.Get(index, &record) != 0) {
        MessageBox(this, LoadAppString(181), L"", MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    CScheduleOptionsDlg dlg(this);
    RecordToDialog(record, dlg);
    if (!editor_(dlg))
        return;
    // The task is replaced at the same index, so its line keeps its place after the refill.
    tasks_.Update(index, NewRecord(dlg));
    FillScheduleList();
}

void CScheduleListPage::OnDelete()
{
    // The question comes before the selection is checked; with no task selected, nothing is
    // deleted after a Yes.
    if (MessageBox(this, LoadAppString(186), L"", MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    const int index = SelectedTask();
    if (index < 0)
        return;
    tasks_.Delete(index);
    FillScheduleList();
}

BOOL CScheduleListPage::OnCommand(UINT id, UINT)
{
    // Only the three button ids are handled here; any other id returns FALSE.
    switch (id) {
    case kNew:
        OnNew();
        return TRUE;
    case kEdit:
        OnEdit();
        return TRUE;
    case kDelete:
        OnDelete();
        return TRUE;
    default:
        return FALSE;
    }
}

void CScheduleListPage::Layout()
{
    const int w = width();
    const ui::RECT inner = ui::GlassPanelInnerRect(1, panelTop_, w - 1, PanelBottom(), true);
    // The list sits 10 px inside the glass panel's inner area.
    list_.setGeometry(inner.left + 10, inner.top + 10, inner.Width() - 20, inner.Height() - 20);
    const int top = PanelBottom() + 8;
    int right = w - 1;
    // The buttons are placed right to left: with w = 600, Delete spans 519-599, Edit... 431-511
    // and New... 343-423.
    for (ui::CGlassButton* b : {&delete_, &edit_, &new_}) {
        b->setGeometry(right - kButtonWidth, top, kButtonWidth, kButtonHeight);
        right -= kButtonWidth + kButtonGap;
    }
}

// With panelTop 100 on the default page, the bottom is 300 plus any height gained.
int CScheduleListPage::PanelBottom() const
{
    // The schedules' panel takes every pixel a taller page gains, so the
    // buttons under it keep their distance to the page's foot.
    return panelTop_ + 200 + ui::GainedHeight(size());
}

void CScheduleListPage::resizeEvent(QResizeEvent* e)
{
    ui::CBaseDlg::resizeEvent(e);
    Layout();
}

void CScheduleListPage::showEvent(QShowEvent* e)
{
    ui::CBaseDlg::showEvent(e);
    // The page is laid out on each show as well as on each resize.
    Layout();
}

void CScheduleListPage::DrawPageContent(ui::CMemDCPerm& dc)
{
    dc.save();
    dc.setRenderHint(QPainter::Antialiasing);
    // The same rectangle is used here as in Layout, so the list and buttons line up with the
    // painted panel.
    ui::DrawGlassPanel(dc, 1, panelTop_, width() - 1, PanelBottom(), true, false);
    dc.restore();
}

// ------------------------------------------------------------ CSchedulePage

CSchedulePage::CSchedulePage() : CScheduleListPage(IDD, LoadAppString(128), L"", kScanParameters, 100)
{
    // The scan page uses an empty name suffix, kScanParameters and a panel starting at y 100.
    LoadHeader(L"images/buttons and headers/settings_schedule.png", LoadAppString(103), LoadAppString(448));
}

std::wstring CSchedulePage::GetImage()
{
    return L"images/buttons and headers/button_schedule.png";
}

std::wstring CSchedulePage::GetDescription()
{
    return LoadAppString(472);
}

} // namespace app
