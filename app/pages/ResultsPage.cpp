// ResultsPage.cpp - the overall results page and its summary panel.
#include "app/pages/ResultsPage.h"

#include "app/AppSettings.h"
#include "app/HealthRating.h"
#include "app/HomePage.h"
#include "app/pages/DriverResultsPage.h"
#include "app/pages/PageHost.h"
#include "app/pages/PrivacyResultsPage.h"
#include "app/pages/ProcessResultsPage.h"
#include "app/pages/RegResultsPage.h"
#include "platform/counttext.h"
#include "platform/text.h"
#include "ui/DrawUtils.h"
#include "ui/ThemeColors.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QTextLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace app {

using namespace platform::ui;

namespace {

// The rows in order of construction, with the indexes of their button
// (control id 1165 + index) and link ("<A id=100 + index>") members.
struct RowInfo {
    // The row's category, one of the kResult constants; LoadResults matches it against the host's
    // counts and scan kinds.
    DWORD kind;
    // Base name of the two state images. The constructor prefixes it with the results-page image
    // folder and appends the _green or _red suffix.
    const wchar_t* image; // images/results page/<image>_green.png and _red.png
    // Titles and subtitles for the two states. CResultItem::Title and Subtitle choose the selected
    // pair when the row has a selection, else the none pair.
    const wchar_t* noneTitle;
    const wchar_t* selectedTitle;
    const wchar_t* noneSubtitle;
    const wchar_t* selectedSubtitle;
    // Index into buttons_ and kButtonCaptions. The malware row uses 1, so its button is captioned
    // "Remove Malware" and gets control id 1166.
    int button;
    // Index into links_. Link i carries id 100 + i, and WindowProc maps that id to the result page
    // opened by the row's Edit link.
    int link;
};
// The six rows in construction order, before LoadResults sorts them. Each button and link index is
// used exactly once, so every row owns its own button and link.
const RowInfo kRows[6] = {
    {kResultMalware, L"malware", L"Malware Processes", L"Malware Detected", L"None Found!", L"Remove Threats",
     1, 1},
    {kResultPrivacy, L"privacy", L"Privacy Files", L"Privacy Files", L"Remove Sensitive Files",
     L"Remove Sensitive Files", 0, 0},
    {kResultProcesses, L"processes", L"Active Processes", L"Active Processes", L"Optimize Performance",
     L"Optimize Performance", 3, 3},
    {kResultRegistry, L"registry", L"Registry Problems", L"Registry Problems", L"Clean System Registry",
     L"Clean System Registry", 4, 4},
    {kResultStartup, L"startup", L"Startup Processes", L"Startup Processes", L"Improve Startup Speed",
     L"Improve Startup Speed", 2, 2},
    {kResultDrivers, L"drivers", L"Hardware Drivers", L"Hardware Drivers", L"Install New Drivers",
     L"Install New Drivers", 5, 5},
};

// Captions of the buttons 1165 to 1170.
const wchar_t* const kButtonCaptions[6] = {L"Clean Privacy Files", L"Remove Malware", L"Optimize Startup",
                                           L"Optimize Memory",     L"Clean Registry", L"Install Drivers"};

// The scan kind a row's category belongs to.
DWORD ScanKindOf(DWORD kind)
{
    // Groups the row kinds by the scan kind the host reports on. Malware, active processes and
    // startup share one scan kind, so one answer from the host covers all three rows; an unknown
    // kind gives 0.
    switch (kind) {
    case kResultRegistry:
        return 1;
    case kResultMalware:
    case kResultProcesses:
    case kResultStartup:
        return 2;
    case kResultDrivers:
        return 3;
    case kResultPrivacy:
        return 4;
    default:
        return 0;
    }
}

DWORD CountOf(const ResultCounts& counts, DWORD kind)
{
    // Picks the count of a row's category out of a ResultCounts. Both the detected counts and the
    // checked counts go through here; an unknown kind reads as 0.
    switch (kind) {
    case kResultRegistry:
        return counts.registry;
    case kResultPrivacy:
        return counts.privacy;
    case kResultMalware:
        return counts.malware;
    case kResultStartup:
        return counts.startup;
    case kResultProcesses:
        return counts.processes;
    case kResultDrivers:
        return counts.drivers;
    default:
        return 0;
    }
}

// The green image in grey, its transparency kept.
std::unique_ptr<QImage> GreyOf(const QImage& image)
{
    // The image is converted to ARGB32 so that each scan line is an array of QRgb values, one per
    // pixel, which the loop can rewrite in place.
    auto grey = std::make_unique<QImage>(image.convertToFormat(QImage::Format_ARGB32));
    for (int y = 0; y < grey->height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(grey->scanLine(y));
        for (int x = 0; x < grey->width(); ++x) {
            // qGray gives one luminance value per pixel. That value becomes red, green and blue
            // alike, and the pixel's alpha stays as it was, so the grey image keeps the green
            // image's shape.
            const int g = qGray(line[x]);
            line[x] = qRgba(g, g, g, qAlpha(line[x]));
        }
    }
    return grey;
}

// The checked-item data of the privacy and registry lists is a list of integers. Each value is
// taken as the pointer to a scan result, one result per value, in the list's order.
std::vector<IScanResult*> ToResults(const std::vector<UINT_PTR>& data)
{
    std::vector<IScanResult*> results;
    results.reserve(data.size());
    for (UINT_PTR d : data)
        results.push_back(reinterpret_cast<IScanResult*>(d));
    return results;
}

qreal TextWidth(const QFont& font, const std::wstring& text)
{
    // Used to place the column headers and centre the counts. It measures the advance width of the
    // text, not its ink bounds.
    return QFontMetricsF(font).horizontalAdvance(QString::fromStdWString(text));
}

// Draws one line of text whose top-left corner is at (x, y). It sets the painter's font and pen,
// so these stay changed for whatever the caller draws next.
void DrawText(QPainter& g, const QFont& font, DWORD argb, qreal x, qreal y, const std::wstring& text)
{
    g.setFont(font);
    g.setPen(ui::ArgbColor(argb));
    const QFontMetricsF fm(font);
    // The box is the measured advance plus two pixels of slack. Single-line mode means text that
    // would overflow runs on rather than wrapping into a second line.
    g.drawText(QRectF(x, y, fm.horizontalAdvance(QString::fromStdWString(text)) + 2, fm.height()),
               Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, QString::fromStdWString(text));
}

// A warning's or a note's text in lines of `width`, one under another: it
// wraps between words, and inside a word wider than the line, as the path of
// a registry key can be. Its height.
qreal LayOutWrapped(QTextLayout& layout, int width)
{
    // WrapAtWordBoundaryOrAnywhere breaks between words first. It breaks inside a word only when
    // that word alone is wider than the line.
    QTextOption option(Qt::AlignLeft | Qt::AlignTop);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    qreal height = 0;
    layout.beginLayout();
    // Lines are stacked downward from 0, and the returned height is the sum of their heights. For
    // example, three lines of 16 pixels give 48, which TextHeight rounds up.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    layout.endLayout();
    return height;
}

void DrawWrapped(QPainter& g, const QRect& rect, const std::wstring& text)
{
    // Lays the text out in the painter's current font. The caller must therefore set the same font
    // TextHeight measures with (TextFont), or the drawn height will differ from the height
    // reserved for it.
    QTextLayout layout(QString::fromStdWString(text), g.font());
    LayOutWrapped(layout, rect.width());
    layout.draw(&g, rect.topLeft());
}

} // namespace

// ------------------------------------------------------------------- row

std::wstring CResultItem::Subtitle() const
{
    // Precedence runs from top to bottom: a reason the host gave for not scanning the category,
    // then the plain not-scanned line, then the review count, then the state's own subtitle.
    if (!notScannedReason.empty())
        return notScannedReason;
    if (!scanned)
        return L"The last scan did not scan this";
    // Only for the startup and processes rows, and only when nothing is detected or selected but
    // programs were listed. For example, listed = 3 on the startup row gives the count with
    // "startup programs" followed by "listed for review, none to change".
    if (selected == 0 && detected == 0 && listed > 0) {
        using platform::text::CountText;
        if (kind == kResultStartup)
            return CountText(listed, L"startup program", L"startup programs") +
                   L" listed for review, none to change";
        if (kind == kResultProcesses)
            return CountText(listed, L"running program", L"running programs") +
                   L" listed for review, none to end";
    }
    return selected != 0 ? selectedSubtitle : noneSubtitle;
}

const QImage* CResultItem::Image() const
{
    // A selection shows red even when the category was not scanned. Without a selection, an
    // unscanned category or one with a reason is grey, so it never looks clean.
    if (selected != 0)
        return redImage.get();
    return scanned && notScannedReason.empty() ? greenImage.get() : greyImage.get();
}

// ------------------------------------------------------------------ panel

CResultsList::CResultsList()
{
    // The panel stays hidden until Create parents and shows it. LoadResults later fills every
    // row's counts.
    setObjectName(ui::DialogObjectName(IDD));
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::ClickFocus);
    const ui::CThemeColors& theme = ui::Theme();
    for (int i = 0; i < 6; ++i) {
        // Button i gets control id kCleanPrivacy + i and caption i, so the caption array's order
        // must match the control-id constants 1165 to 1170.
        buttons_[i].SetControlId(kCleanPrivacy + i);
        buttons_[i].SetCaption(kButtonCaptions[i]);
    }
    for (const RowInfo& info : kRows) {
        auto row = std::make_unique<CResultItem>();
        row->kind = info.kind;
        const std::wstring base = std::wstring(L"images/results page/") + info.image;
        row->greenImage = ui::LoadSkinImage(base + L"_green.png");
        row->redImage = ui::LoadSkinImage(base + L"_red.png");
        // Both images are required: a missing one ends the program with an installation error
        // before any row is used.
        if (!row->greenImage || !row->redImage)
            ui::ExitWithInstallationError();
        row->greyImage = GreyOf(*row->greenImage);
        row->noneTitle = info.noneTitle;
        row->selectedTitle = info.selectedTitle;
        row->noneSubtitle = info.noneSubtitle;
        row->selectedSubtitle = info.selectedSubtitle;
        row->noneColour = theme.list.item_text;
        // Only the malware row switches to the theme's malware text colour when it has a
        // selection. Every other row keeps the item text colour in both states.
        row->selectedColour = info.kind == kResultMalware ? theme.list.malware_text : theme.list.item_text;
        row->button = &buttons_[info.button];
        row->link = &links_[info.link];
        // rows_ holds the display order that LoadResults re-sorts. owned_ keeps the construction
        // order and owns the rows, so sorting never moves ownership.
        rows_.push_back(row.get());
        owned_.push_back(std::move(row));
    }
    // The row height is the malware green image's height. All layout, paint and height code steps
    // by this value, so the six images are expected to share it.
    rowHeight_ = RowOfKind(kResultMalware)->greenImage->height();
    hide();
}

CResultsList::~CResultsList()
{
    // The window goes: the helper no longer scrolls it.
    scroller_.DetachWnd();
}

CResultItem* CResultsList::RowOfKind(DWORD kind) const
{
    for (CResultItem* row : rows_)
        if (row->kind == kind)
            return row;
    return nullptr;
}

bool CResultsList::Create(QWidget* parent)
{
    // A null parent fails without any change to the panel.
    if (parent == nullptr)
        return false;
    setParent(parent);
    for (ui::CGlassButton& button : buttons_) {
        button.setParent(this);
        button.show();
    }
    // The scroll bars are attached before OnInitDialog. Its UpdateDisplaySize ends with
    // UpdateScrollBars, which works on the attached window.
    bars_ = std::make_unique<ui::CWindowScrollBars>(this);
    scroller_.AttachWnd(bars_.get());
    OnInitDialog();
    show();
    return true;
}

void CResultsList::OnInitDialog()
{
    // The first display size has no warnings or notes yet. LoadResults recomputes it once the
    // host's data is in.
    UpdateDisplaySize();

    const ui::CThemeColors& theme = ui::Theme();
    for (const RowInfo& info : kRows) {
        ui::CGlassButton& button = buttons_[info.button];
        // The malware button takes the theme's malware-fix gradients; the other five share the
        // plain fix gradients. The loop goes through kRows, so each button is set once.
        if (info.kind == kResultMalware) {
            button.SetGradient(theme.button.malfixstart, theme.button.malfixend);
            button.SetHoverGradient(theme.button.malfixoverstart, theme.button.malfixoverend);
        } else {
            button.SetGradient(theme.button.fixstart, theme.button.fixend);
            button.SetHoverGradient(theme.button.fixoverstart, theme.button.fixoverend);
        }
    }
    for (int i = 0; i < 6; ++i) {
        links_[i].Create(this);
        links_[i].SetFontSize(10, false);
        links_[i].linkColour = theme.link_text;
        // The link text carries the id 100 + i. WindowProc's WM_LINKFIELD_CLICK case receives that
        // id in wParam to decide which result page to open.
        links_[i].SetText(platform::text::Format(L"<A id=%d>Edit</A>", 100 + i));
        // Named by their link id, so a script can find the Edit of a row.
        links_[i].setObjectName(QStringLiteral("link%1").arg(100 + i));
    }
    // From here on LayoutRows may place the buttons and links; before this it returns without
    // doing anything.
    linksMade_ = true;
}

bool CResultsList::ComesBefore(const CResultItem& a, const CResultItem& b)
{
    // Detected malware from a completed scan outranks everything. After that, scanned rows come
    // before unscanned ones, more detections before fewer, and finally titles in order. For
    // example, a scanned registry row with 5 detections precedes a scanned privacy row with 2.
    const bool aThreat = a.kind == kResultMalware && a.scanned && a.detected > 0;
    const bool bThreat = b.kind == kResultMalware && b.scanned && b.detected > 0;
    if (aThreat != bThreat)
        return aThreat;
    if (a.scanned != b.scanned)
        return a.scanned;
    if (a.detected != b.detected)
        return a.detected > b.detected;
    // Title depends on the selection, so the same two rows can swap places after the selection
    // changes.
    return a.Title() < b.Title(); // code unit by code unit, case regarded
}

void CResultsList::LoadResults()
{
    // Without a host, all counts stay at their defaults. Every row is then unscanned, and the
    // notes and warnings are empty.
    ResultCounts all, checked;
    if (host_ != nullptr) {
        all = host_->GetResultCounts();
        checked = host_->GetCheckedCounts();
    }
    for (CResultItem* row : rows_) {
        row->detected = CountOf(all, row->kind);
        // What a stopped scan found before it stopped still shows; a kind
        // it never reached, or one the engine has no module for, was not
        // scanned.
        row->scanned = host_ != nullptr && (host_->KindScanned(ScanKindOf(row->kind)) || row->detected > 0);
        // The selected count comes from the host's checked counts. It enables the row's button,
        // and a button with nothing selected stays disabled.
        row->selected = CountOf(checked, row->kind);
        row->notScannedReason = host_ != nullptr ? host_->NotScannedReason(ScanKindOf(row->kind)) : L"";
        row->listed = 0;
        // Only the startup and processes rows ask the process results page for a listed count;
        // every other row keeps 0.
        if (CProcessResultsPage* page = host_ != nullptr ? host_->ProcessResultsPage() : nullptr) {
            if (row->kind == kResultStartup)
                row->listed = page->ResultsList().CountListedStartupItems();
            else if (row->kind == kResultProcesses)
                row->listed = page->ResultsList().CountListedProcesses();
        }
        row->button->setEnabled(row->selected != 0);
        // The Edit link shows only for scanned rows, since an unscanned category has no results
        // page content to edit.
        row->link->setVisible(row->scanned);
    }
    notes_ = host_ != nullptr ? host_->ScanNotes() : std::vector<std::wstring>();
    warnings_ = host_ != nullptr ? host_->ScanWarnings() : std::vector<std::wstring>();
    // The display size is recomputed after the notes and warnings change, because both add to
    // ContentHeight.
    UpdateDisplaySize();
    // A stable sort keeps construction order among rows ComesBefore treats as equal.
    std::stable_sort(rows_.begin(), rows_.end(),
                     [](const CResultItem* a, const CResultItem* b) { return ComesBefore(*a, *b); });
    auto malware = std::find_if(rows_.begin(), rows_.end(), [](const CResultItem* r) {
        return r->kind == kResultMalware && r->scanned && r->detected > 0;
    });
    if (malware != rows_.end())
        std::rotate(rows_.begin(), malware, malware + 1);
    LayoutRows();
    update();
}

void CResultsList::LayoutRows()
{
    // Before OnInitDialog the links do not exist yet, so nothing is placed.
    if (!linksMade_)
        return;
    const ui::RECT client = bars_->ClientRect();
    const int w = client.Width();
    // Rows start 38 pixels below the scrolled client top, plus the room the warnings take. Buttons
    // and links therefore move with the vertical scroll position.
    int y = client.top - scroller_.VerticalPos() + 38 + WarningsHeight();
    for (CResultItem* row : rows_) {
        // Each button is 130 wide, sits 12 pixels from the right edge and is 10 pixels shorter
        // than the row. For example, with w = 600 a button spans x 458 to 588, and its link spans
        // 398 to 428.
        row->button->setGeometry(w - 142, y, 130, rowHeight_ - 10);
        row->link->setGeometry(w - 202, y + 19, 30, 15);
        y += rowHeight_;
    }
}

int CResultsList::MalwareButtonLeft() const
{
    const CResultItem* malware = RowOfKind(kResultMalware);
    // The column headers and counts are placed relative to this x. Before the malware button
    // exists, the fallback width() - 142 matches where LayoutRows would put it.
    return malware != nullptr && malware->button != nullptr ? malware->button->x() : width() - 142;
}

// -------------------------------------------------------------- messages

bool CResultsList::event(QEvent* e)
{
    // Window messages posted as WindowMessageEvent go to WindowProc, and its result is stored back
    // on the event. All other events take the QWidget path.
    if (auto* m = WindowMessageEvent::From(e)) {
        m->result = WindowProc(m->message, m->wParam, m->lParam);
        m->handled = true;
        return true;
    }
    return QWidget::event(e);
}

LRESULT CResultsList::WindowProc(UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
    case WM_COMMAND:
        // The low word of wParam is the control id of the button that was pressed.
        OnCommand(static_cast<UINT>(wParam & 0xFFFF));
        return 0;
    case ui::WM_LINKFIELD_CLICK:
        if (host_ == nullptr)
            return 0;
        // Link ids follow the links_ indexes: 100 opens privacy, 101 to 103 (malware, startup,
        // processes) open the process page, 104 opens registry and 105 opens drivers. Other ids do
        // nothing.
        switch (wParam) {
        case 100:
            host_->ShowPrivacyResults();
            break;
        case 101:
        case 102:
        case 103:
            host_->ShowProcessResults();
            break;
        case 104:
            host_->ShowRegistryResults();
            break;
        case 105:
            host_->ShowDriverResults();
            break;
        default:
            break;
        }
        return 0;
    case ui::WM_HSCROLL:
        // Scroll requests pass the low word of wParam to the helper, and only once it has a window
        // attached.
        if (scroller_.Window() != nullptr)
            scroller_.ScrollHorizontal(static_cast<int>(wParam & 0xFFFF));
        return 0;
    case ui::WM_VSCROLL:
        if (scroller_.Window() != nullptr)
            scroller_.ScrollVertical(static_cast<int>(wParam & 0xFFFF));
        return 0;
    case ui::WM_MOUSEWHEEL:
        // The wheel delta is the signed high word of wParam.
        scroller_.OnMouseWheel(static_cast<short>((wParam >> 16) & 0xFFFF));
        return 1;
    default:
        return 0;
    }
}

void CResultsList::OnCommand(UINT id)
{
    // Each clean button collects the checked results from its category's results page and passes
    // them to the host's FixResults. A page that is missing leaves the list empty, and FixResults
    // still receives it.
    if (host_ == nullptr)
        return;
    std::vector<IScanResult*> results;
    switch (id) {
    case kCleanPrivacy:
        if (CPrivacyResultsPage* page = host_->PrivacyResultsPage()) {
            std::vector<UINT_PTR> data;
            page->ResultsList().GetCheckedData(data);
            results = ToResults(data);
        }
        break;
    case kRemoveMalware:
        if (CProcessResultsPage* page = host_->ProcessResultsPage())
            results = page->ResultsList().GetCheckedMalware();
        break;
    case kOptimizeStartup:
        if (CProcessResultsPage* page = host_->ProcessResultsPage())
            results = page->ResultsList().GetCheckedStartupItems();
        break;
    case kOptimizeMemory:
        if (CProcessResultsPage* page = host_->ProcessResultsPage())
            results = page->ResultsList().GetCheckedProcesses();
        break;
    case kCleanRegistry:
        if (CRegResultsPage* page = host_->RegistryResultsPage()) {
            std::vector<UINT_PTR> data;
            page->ResultsList().GetCheckedData(data);
            results = ToResults(data);
        }
        break;
    case kInstallDrivers:
        // The drivers button navigates to the driver page instead of fixing anything.
        host_->GoToDriverPage();
        return;
    default:
        // Unknown ids return without calling FixResults.
        return;
    }
    host_->FixResults(results);
}

void CResultsList::wheelEvent(QWheelEvent* e)
{
    // Qt wheel events are routed to the same helper call as the window wheel message, using the
    // vertical angle delta.
    scroller_.OnMouseWheel(e->angleDelta().y());
    e->accept();
}

void CResultsList::mousePressEvent(QMouseEvent* e)
{
    // The panel takes the focus when it is clicked.
    setFocus();
    QWidget::mousePressEvent(e);
}

void CResultsList::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    // Before Create there are no scroll bars, and so no layout to update.
    if (!bars_)
        return;
    UpdateDisplaySize();
    LayoutRows();
}

int CResultsList::ContentHeight() const
{
    // Header line (38), warnings, six rows, 4 pixels of trailing space, then notes. For example,
    // with a row height of 60 and no warnings or notes the total is 38 + 360 + 4 = 402.
    return 38 + WarningsHeight() + 6 * rowHeight_ + 4 + NotesHeight();
}

int CResultsList::WarningWidth() const
{
    // The rows' width less the inset of their text, whether or not the
    // vertical bar shows: the wrapping does not change with the bar.
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    // The bar's extent is always subtracted, so wrapped heights don't change when the bar appears
    // or disappears. The width never drops below 100; for example, width 500 with a 17-pixel bar
    // gives 465.
    return std::max(100, width() - bar - 2 - 16);
}

int CResultsList::TextHeight(const std::wstring& text) const
{
    QTextLayout layout(QString::fromStdWString(text), ui::Theme().TextFont);
    // Measured in TextFont at the warnings' width, rounded up to whole pixels.
    return static_cast<int>(std::ceil(LayOutWrapped(layout, WarningWidth())));
}

int CResultsList::WarningHeight(std::size_t index) const
{
    return TextHeight(warnings_[index]);
}

int CResultsList::NotesHeight() const
{
    // Without notes there is no gap either. Otherwise the total is 6 plus each note's height and
    // 2; for example, two notes of 20 give 6 + 22 + 22 = 50.
    if (notes_.empty())
        return 0;
    int height = 6;
    for (const std::wstring& note : notes_)
        height += TextHeight(note) + 2;
    return height;
}

int CResultsList::WarningsHeight() const
{
    // Each warning is followed by kWarningGap, with one more gap above the first. For example,
    // warnings 20 and 40 high give 6 + 26 + 46 = 78.
    if (warnings_.empty())
        return 0;
    int height = kWarningGap;
    for (std::size_t i = 0; i < warnings_.size(); ++i)
        height += WarningHeight(i) + kWarningGap;
    return height;
}

QRect CResultsList::ClientArea() const
{
    return bars_ ? bars_->ClientRect().ToQRect() : rect();
}

QRect CResultsList::WarningRect(std::size_t index) const
{
    // Before Create, the whole widget stands in for the client area.
    const ui::RECT client = bars_ ? bars_->ClientRect() : ui::RECT{0, 0, width(), height()};
    // The first warning starts under the header line: the 4-pixel inset, the header font height, 4
    // more pixels and one gap, all moved by the vertical scroll.
    int y = client.top + 4 - scroller_.VerticalPos() +
            static_cast<int>(QFontMetricsF(ui::Theme().MediumFont).height()) + 4 + kWarningGap;
    for (std::size_t i = 0; i < index && i < warnings_.size(); ++i)
        y += WarningHeight(i) + kWarningGap;
    return QRect(client.left + 8 - scroller_.HorizontalPos(), y, WarningWidth(),
                 index < warnings_.size() ? WarningHeight(index) : 0);
}

int CResultsList::NeededHeight() const
{
    const int client = bars_ ? bars_->ClientRect().Height() : height();
    // Adds the frame around the client area, so the page can size the widget itself to show
    // everything.
    return ContentHeight() + (height() - client);
}

void CResultsList::UpdateDisplaySize()
{
    // The rows are as wide as the panel beside its vertical bar: never a
    // sideways scroll; as high as the header line and the six rows.
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    // The display width is the panel's width beside its vertical bar, so content never needs a
    // sideways scroll.
    scroller_.SetDisplaySize(std::max(0, width() - bar - 2), ContentHeight());
    scroller_.UpdateScrollBars();
}

// --------------------------------------------------------------- painting

void CResultsList::paintEvent(QPaintEvent*)
{
    // The frame is composed in background_. It starts from the parent's image at the panel's
    // position, so the panel blends with what is behind it, or from white when the parent has
    // none. Draw then paints over it, and the finished frame is copied to the screen.
    QPainter screen(this);
    const int w = width(), h = height();
    const QImage* parentImage = ui::ParentBackground(this);
    if (parentImage != nullptr) {
        const QPoint at = ui::PositionInParent(this);
        background_.CreateFrom(&screen, *parentImage, 0, 0, w, h, at.x(), at.y());
    } else {
        background_.Create(&screen, ui::RGB(255, 255, 255), 0, 0, w, h);
    }
    Draw(background_);
    background_.CopyToTarget();
}

void CResultsList::Draw(QPainter& g)
{
    const ui::CThemeColors& theme = ui::Theme();
    g.save();
    g.setRenderHint(QPainter::Antialiasing);
    g.setRenderHint(QPainter::TextAntialiasing);
    const ui::RECT client = bars_ ? bars_->ClientRect() : ui::RECT{0, 0, width(), height()};
    g.fillRect(client.ToQRect(), ui::ArgbColor(theme.list.bg));
    // Clipping to the client area keeps scrolled content off the scroll bars.
    g.setClipRect(client.ToQRect());

    // The working rectangle: the client area moved by the scroll position,
    // inset by 4 pixels.
    ui::RECT work = client;
    work.left -= scroller_.HorizontalPos();
    work.right -= scroller_.HorizontalPos();
    work.top -= scroller_.VerticalPos();
    work.bottom -= scroller_.VerticalPos();
    work.left += 4, work.top += 4, work.right -= 4, work.bottom -= 4;

    const QFont& headerFont = theme.MediumFont;
    const int buttonLeft = MalwareButtonLeft();
    // The header columns are laid out leftward from the malware button: "Selected" ends 10 pixels
    // left of it, and "Detected" ends 10 pixels left of "Selected". "Action" is centred over the
    // 130-pixel button width.
    const qreal selectedX = buttonLeft - TextWidth(headerFont, L"Selected") - 10;
    const qreal detectedX = selectedX - 10 - TextWidth(headerFont, L"Detected");
    // "Items Scanned" starts past the image column, whose width is assumed equal to the row
    // height, plus 2 pixels.
    DrawText(g, headerFont, theme.list.item_text, work.left + rowHeight_ + 2, work.top, L"Items Scanned");
    DrawText(g, headerFont, theme.list.item_text, selectedX, work.top, L"Selected");
    DrawText(g, headerFont, theme.list.item_text, detectedX, work.top, L"Detected");
    DrawText(g, headerFont, theme.list.item_text, buttonLeft + (130 - TextWidth(headerFont, L"Action")) / 2,
             work.top, L"Action");

    // Everything below the header moves by the same y. The warnings are drawn at their own
    // rectangles, and y only skips the room they take.
    int y = work.top + static_cast<int>(QFontMetricsF(headerFont).height()) + 4;
    // What the scan could not look at comes before what it found: a user
    // who reads only the first screen still learns it.
    if (!warnings_.empty()) {
        // DrawWrapped uses the painter's font. Setting TextFont here matches what WarningRect's
        // heights were measured with.
        g.setFont(theme.TextFont);
        g.setPen(ui::ArgbColor(theme.list.malware_text));
        for (std::size_t i = 0; i < warnings_.size(); ++i)
            DrawWrapped(g, WarningRect(i), warnings_[i]);
        y += WarningsHeight();
    }
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        // The row's index in display order sets its background stripe, so the stripes stay in
        // place whatever order the rows were sorted into.
        DrawRow(g, *rows_[i], static_cast<int>(i), work.left, y, work.Width());
        y += rowHeight_;
    }
    // Remarks sit under the rows in the list's plain text: worth knowing,
    // nothing to act on. A long one wraps, as the warnings do.
    y += 6;
    g.setFont(theme.TextFont);
    g.setPen(ui::ArgbColor(theme.list.item_text));
    for (const std::wstring& note : notes_) {
        const int height = TextHeight(note);
        // Notes use the warnings' width and TextHeight, as NotesHeight does, so what is drawn
        // matches the height reserved for it.
        DrawWrapped(g, QRect(work.left + 4, y, WarningWidth(), height), note);
        y += height + 2;
    }
    g.restore();
}

void CResultsList::DrawRow(QPainter& g, const CResultItem& row, int index, int x, int y, int width)
{
    const ui::CThemeColors& theme = ui::Theme();
    // Even rows get the item background and odd rows the list background.
    g.fillRect(QRect(x, y, width, rowHeight_),
               ui::ArgbColor(index % 2 == 0 ? theme.list.item_bg : theme.list.bg));
    const QImage* image = row.Image();
    int textX = x;
    if (image != nullptr) {
        g.drawImage(QPoint(x, y + 2), *image);
        // The title and subtitle start 2 pixels right of the image. With no image they start at
        // the row's left edge.
        textX = x + image->width() + 2;
    }
    const bool any = row.selected != 0;
    const QFont& titleFont = theme.MediumFont;
    DrawText(g, titleFont, any ? row.selectedColour : row.noneColour, textX, y + 2, row.Title());
    const qreal titleHeight = QFontMetricsF(titleFont).height();
    DrawText(g, theme.TextFont, theme.list.item_text, textX + 2, y + 2 + titleHeight, row.Subtitle());

    // The counts are centred on points derived from the same offsets as the header columns: cx is
    // the middle of the "Selected" header, and the detected point lies a "Detected" width plus 10
    // to the left.
    const qreal cx = MalwareButtonLeft() - 10 - TextWidth(titleFont, L"Selected") / 2;
    const qreal detectedCx = cx - (TextWidth(titleFont, L"Detected") + 10);
    // Unscanned rows show one not-scanned label in place of both counts.
    if (row.scanned) {
        const std::wstring selected = std::to_wstring(row.selected);
        const std::wstring detected = std::to_wstring(row.detected);
        DrawText(g, titleFont, theme.list.item_text, cx - TextWidth(titleFont, selected) / 2, y + 2,
                 selected);
        DrawText(g, titleFont, theme.list.item_text, detectedCx - TextWidth(titleFont, detected) / 2, y + 2,
                 detected);
    } else {
        // Falls back to the literal text when the app string is empty.
        std::wstring notScanned = LoadAppString(172);
        if (notScanned.empty())
            notScanned = L"Not Scanned";
        DrawText(g, titleFont, theme.list.item_text, detectedCx - 10, y + 2, notScanned);
    }
}

// -------------------------------------------------------------------- page

CResultsPage::CResultsPage() : ui::CBaseDlg(IDD, nullptr, L"")
{
    // The header image is required: without it the program exits with an installation error.
    headerImage_ = ui::LoadSkinImage(L"images/buttons and headers/header_summary.png");
    if (!headerImage_)
        ui::ExitWithInstallationError();
    // Falls back to an app string when the results title is empty.
    std::wstring title = GetResultsTitle();
    if (title.empty())
        title = LoadAppString(449);
    SetHeader(headerImage_.get(), title, L"");
    EnableNavButtons(true, false);
    ShowNavButtons(true);
}

CResultsPage::~CResultsPage() = default;

bool CResultsPage::OnInitDialog()
{
    if (!ui::CBaseDlg::OnInitDialog())
        return false;
    // The panel is created before it gets its host, so the first LoadResults (on show) sees both
    // the panel's widgets and the host.
    panel_.Create(this);
    panel_.SetHost(ResultsHostOf(this));
    return true;
}

void CResultsPage::OnNavBack()
{
    // Going back opens the privacy results page, when a host exists.
    if (IResultsHost* host = ResultsHostOf(this))
        host->ShowPrivacyResults();
}

void CResultsPage::showEvent(QShowEvent* e)
{
    ui::CBaseDlg::showEvent(e);
    // Laid out once so the panel has a width for LoadResults to wrap warnings and notes against.
    // Laid out again afterwards because those change the needed height.
    LayoutPanel();
    if (IResultsHost* host = ResultsHostOf(this))
        host->UpdateHealthRating();
    panel_.LoadResults();
    // The notes of this scan may make the panel taller.
    LayoutPanel();
}

void CResultsPage::resizeEvent(QResizeEvent* e)
{
    ui::CBaseDlg::resizeEvent(e);
    LayoutPanel();
}

CHealthRating* CResultsPage::HealthRecord() const
{
    IResultsHost* host = ResultsHostOf(this);
    return host != nullptr ? host->HealthRecord() : nullptr;
}

int CResultsPage::HealthHeight() const
{
    // The tallest of the long images, so the panel does not move when the
    // rating changes.
    int height = 0;
    if (CHealthRating* record = HealthRecord())
        for (int rating : {kRatingScanRequired, 0, 1, 2})
            if (const QImage* image = record->LongImage(rating))
                height = std::max(height, image->height());
    return height;
}

void CResultsPage::LayoutPanel()
{
    // Before the dialog exists there is no geometry to set.
    if (!IsCreated())
        return;
    // The health rating sits under the header, whole, and the panel under
    // it. Where the page is taller than the rows and notes need, the two
    // stand together in the middle of the room under the header instead of
    // the rows heading a tall empty panel.
    const int top = kHealthTop + HealthHeight();
    // The 20 covers the 10-pixel inset of the panel inside the glass rectangle on each side.
    const int needed = panel_.NeededHeight() + 20;
    // Half the spare room goes above the block. For example, a 700-pixel page with top 196 and
    // needed 300 gives (504 - 300) / 2 = 102.
    blockShift_ = std::max(0, (height() - top) - needed) / 2;
    const int panelTop = top + blockShift_;
    // A centred block is only as tall as it needs. With no spare room the panel runs to the page
    // bottom and scrolls.
    panelRect_ = ui::RECT{1, panelTop, width() - 1, blockShift_ > 0 ? panelTop + needed : height()};
    panel_.setGeometry(panelRect_.left + 10, panelRect_.top + 10, panelRect_.Width() - 20,
                       panelRect_.Height() - 20);
}

void CResultsPage::DrawPageContent(ui::CMemDCPerm& dc)
{
    dc.save();
    dc.setRenderHint(QPainter::Antialiasing);
    dc.setRenderHint(QPainter::TextAntialiasing);
    if (CHealthRating* record = HealthRecord())
        CHomePage::DrawHealthRating(*record, dc, kRatingLongWithSentence | kRatingCentred, 0,
                                    kHealthTop + blockShift_, width());
    // The half-pixel offset puts the glass panel's 1-pixel antialiased edges on pixel centres. The
    // earlier save keeps this offset from outliving the call.
    dc.translate(0.5, 0.5);
    ui::DrawGlassPanel(dc, panelRect_.left, panelRect_.top, panelRect_.right, panelRect_.bottom, true, true);
    dc.restore();
}

} // namespace app
