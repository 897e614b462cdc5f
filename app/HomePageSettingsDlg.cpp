// HomePageSettingsDlg.cpp - the home screen settings page.
#include "app/HomePageSettingsDlg.h"

#include "app/AppSettings.h"
#include "app/HomePageManager.h"
#include "app/pages/PageHost.h"
#include "ui/DrawUtils.h"
#include "ui/ThemeColors.h"

#include <QFontMetrics>
#include <QPainter>

namespace app {

namespace {

// The icons of the list: the features' button images in 53 x 74 cells.
constexpr int kIconWidth = 53;
constexpr int kIconHeight = 74;

// Every list icon is a fixed transparent 53 x 74 cell holding the feature's hover image. If that
// image cannot be loaded, the icon stays fully transparent.
QIcon FeatureIcon(IHomePageButton* feature)
{
    QImage cell(kIconWidth, kIconHeight, QImage::Format_ARGB32_Premultiplied);
    cell.fill(Qt::transparent);
    if (auto image = ui::LoadSkinImage(feature->GetHoverImage())) {
        const QImage scaled =
            image->scaled(kIconWidth, kIconHeight, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        QPainter p(&cell);
        p.drawImage(QPoint((kIconWidth - scaled.width()) / 2, (kIconHeight - scaled.height()) / 2), scaled);
    }
    return QIcon(QPixmap::fromImage(cell));
}

} // namespace

// ---------------------------------------------------------------- the list

CFeatureListWidget::CFeatureListWidget(QWidget* parent) : QListWidget(parent)
{
    // The object name is the control id as text, "1000", so the list can be found by its id.
    setObjectName(QString::number(CHomePageSettingsDlg::kFeatureList));
    setViewMode(QListView::IconMode);
    setIconSize(QSize(kIconWidth, kIconHeight));
    setGridSize(QSize(130, kIconHeight + 34));
    setMovement(QListView::Static);
    setResizeMode(QListView::Adjust);
    setWordWrap(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setDragEnabled(true);
    // Items can only leave the list, as copies; nothing can be dropped onto it.
    setDragDropMode(QAbstractItemView::DragOnly);
    setDefaultDropAction(Qt::CopyAction);
}

QStringList CFeatureListWidget::mimeTypes() const
{
    // Only the grid's MIME type is advertised for drags from this list.
    return {CHomePageButtons::MimeType()};
}

std::unique_ptr<QMimeData> CFeatureListWidget::DragDataOfCurrent() const
{
    const QListWidgetItem* item = currentItem();
    if (item == nullptr)
        return nullptr;
    // The host stays null until SetHost is called. With no host, or a host without a manager,
    // there is no drag data and so no drag.
    IPageHost* host = host_;
    CHomePageManager* manager = host != nullptr ? host->HomePageManager() : nullptr;
    if (manager == nullptr)
        return nullptr;
    // The feature is found by the title kept in UserRole, not by the shown text. The drag data is
    // made with -1 as its source slot.
    IHomePageButton* feature = manager->FindByTitle(item->data(Qt::UserRole).toString().toStdWString());
    return feature != nullptr ? CHomePageButtons::MakeDragData(-1, feature) : nullptr;
}

QMimeData* CFeatureListWidget::mimeData(const QList<QListWidgetItem*>&) const
{
    // The item list passed in is ignored: only the current item is dragged. When there is none,
    // this returns null.
    return DragDataOfCurrent().release(); // the view owns what it is given
}

// ------------------------------------------------------------- the page

CHomePageSettingsDlg::CHomePageSettingsDlg()
    : ui::CBaseDlg(IDD, nullptr, L""), reset_(this, kResetButton), list_(new CFeatureListWidget(this))
{
    headerImage_ = ui::LoadSkinImage(L"images/buttons and headers/settings_icons.png");
    // The page cannot work without its header image, so the program exits with the installation
    // error.
    if (!headerImage_)
        ui::ExitWithInstallationError();
    SetHeader(headerImage_.get(), LoadAppString(1137), LoadAppString(168));
    ShowNavButtons(true);
    EnableNavButtons(true, false);
    description_ = LoadAppString(170);
    reset_.SetCaption(L"Reset to Default");
}

CHomePageSettingsDlg::~CHomePageSettingsDlg() = default;

void CHomePageSettingsDlg::SetHost(IPageHost* host)
{
    CHostedPage::SetHost(host);
    // The list and the grid both reach the manager through the host. Without forwarding it here,
    // drags from the list yield nothing.
    list_->SetHost(host);
    grid_.SetHost(host);
}

bool CHomePageSettingsDlg::OnInitDialog()
{
    IPageHost* host = host_;
    CHomePageManager* manager = host != nullptr ? host->HomePageManager() : nullptr;
    if (manager != nullptr) {
        // Each feature goes to the top, so the list reads in reverse order
        // of registration.
        for (IHomePageButton* feature : manager->GetFeatures()) {
            auto* item =
                new QListWidgetItem(FeatureIcon(feature), QString::fromStdWString(feature->GetTitle()));
            // The plain title is stored apart from the label, because DragDataOfCurrent looks the
            // feature up by this value.
            item->setData(Qt::UserRole, QString::fromStdWString(feature->GetTitle()));
            item->setToolTip(QString::fromStdWString(feature->GetDescription()));
            list_->insertItem(0, item);
        }
    }
    grid_.Create(this);
    grid_.show();
    reset_.show();
    list_->show();
    return true;
}

void CHomePageSettingsDlg::Open()
{
    if (IPageHost* host = host_)
        host->OpenPageInTab(kTabSettings, this);
}

void CHomePageSettingsDlg::OnNavBack()
{
    if (IPageHost* host = host_)
        host->ShowHub(kTabSettings);
}

QRect CHomePageSettingsDlg::WorkArea() const
{
    // The glass panel's inner rectangle, less 10 on every side.
    const ui::RECT inner = ui::GlassPanelInnerRect(
        panel_.left(), panel_.top(), panel_.left() + panel_.width(), panel_.top() + panel_.height(), true);
    // For example, an inner rectangle at x 20 that is 600 wide gives a work area at x 30 that is
    // 580 wide.
    return QRect(inner.left + 10, inner.top + 10, inner.Width() - 20, inner.Height() - 20);
}

QRect CHomePageSettingsDlg::ListStrip() const
{
    const QRect work = WorkArea();
    // The caption strip is 25 pixels tall, from y 306 down to y 331, where resizeEvent starts the
    // list. It is 1 pixel in from the work area's left and 3 pixels narrower.
    return QRect(work.left() + 1, 331 - 25, work.width() - 3, 25);
}

void CHomePageSettingsDlg::resizeEvent(QResizeEvent* e)
{
    ui::CBaseDlg::resizeEvent(e);
    const int W = width(), H = height();
    // The panel spans the corner points inclusively, so a page 800 wide gives a panel 798 wide,
    // starting 100 pixels down.
    panel_ = QRect(QPoint(1, 100), QPoint(W - 1 - 1, H - 1));
    const QRect work = WorkArea();
    // 100 pixels wide, or as wide as its caption needs, ending 5 pixels
    // inside the work area; above the grid, whose corner it shares.
    const QFontMetrics fm(ui::Theme().ButtonFont);
    // For example, a caption 120 pixels wide gives a button 140 wide; any caption narrower than 80
    // gets the 100-pixel minimum.
    const int resetW = std::max(100, fm.horizontalAdvance(reset_.text()) + 20);
    reset_.setGeometry(work.right() + 1 - 5 - resetW, work.top() + 20, resetW, 26);
    reset_.raise();
    // The grid ends where the strip above the list begins, so it never lies
    // over the list or its caption.
    // Centred, as wide as its three columns of slots (165 pixels each, 11
    // between), and left of the reset button when the page is narrow.
    const int gridTop = work.top();
    // The height is capped at 280 and never negative. For example, a work area with its top at 130
    // gives min(280, 306 - 130) = 176.
    const int gridHeight = std::max(0, std::min(280, ListStrip().top() - gridTop));
    // 3 * 165 + 2 * 11 + 2 = 519 pixels.
    constexpr int kGridWidth = 3 * 165 + 2 * 11 + 2;
    // On an 800-wide page, centring gives (800 - 519) / 2 = 140. With the reset button's left edge
    // at 600, the other term is 600 - 5 - 519 = 76, so the smaller value, 76, wins. The line below
    // then keeps it at least 80 past the work area's left edge.
    const int gridLeft = std::min((W - kGridWidth) / 2, reset_.geometry().left() - 5 - kGridWidth);
    grid_.setGeometry(std::max(work.left() + 80, gridLeft), gridTop, kGridWidth, gridHeight);
    list_->setGeometry(
        QRect(QPoint(work.left() + 1, 331), QPoint(work.right() + 1 - 2 - 1, work.bottom() + 1 - 1 - 1)));
}

BOOL CHomePageSettingsDlg::OnCommand(UINT id, UINT)
{
    if (id != kResetButton)
        return FALSE;
    IPageHost* host = host_;
    CHomePageManager* manager = host != nullptr ? host->HomePageManager() : nullptr;
    // With no manager, reset only relays out the grid. A failed LoadDefaults means the
    // settings.xml defaults match no features, and the program exits.
    if (manager != nullptr && !manager->LoadDefaults())
        ui::ExitWithInstallationError();
    // LoadDefaults has already saved the defaults; the grid is laid out again so it shows the new
    // slots.
    grid_.Layout();
    update();
    return TRUE;
}

void CHomePageSettingsDlg::DrawPageContent(ui::CMemDCPerm& dc)
{
    // Nothing is drawn until the first resizeEvent has set panel_.
    if (panel_.isEmpty())
        return;
    const ui::CThemeColors& theme = ui::Theme();
    // This converts an ARGB value to an RGB colour and drops the alpha: red comes from bits 16-23,
    // green from 8-15 and blue from 0-7.
    const auto gdi = [](DWORD argb) { return ui::RGB(BYTE(argb >> 16), BYTE(argb >> 8), BYTE(argb)); };
    ui::DrawGlassPanel(dc, panel_, true, true);
    dc.save();
    dc.setRenderHint(QPainter::Antialiasing);
    const QRect work = WorkArea();
    const ui::RECT area = ui::RECT::FromQRect(work);
    ui::FillRoundRectSolid(dc, area, 10, gdi(theme.home_screen_setting.home_screen_settings_background),
                           ui::kCornersAll);
    ui::DrawRoundRectFrame(dc, area, 10, gdi(theme.home_screen_setting.home_screen_settings_control_border),
                           1, ui::kCornersAll);
    const QRect strip = ListStrip();
    dc.fillRect(strip, ui::ArgbColor(theme.home_screen_setting.home_screen_settings_list_background));
    dc.setPen(ui::ArgbColor(theme.home_screen_setting.home_screen_settings_control_border));
    dc.drawLine(strip.topLeft(), strip.topRight());
    const QBrush text(ui::ArgbColor(theme.home_screen_setting.home_screen_settings_text));
    const int gridLeft = grid_.geometry().left();
    // The caption gets the width up to the grid's left edge, or zero if the grid starts left of
    // the caption.
    ui::DrawThemeString(&dc, work.left() + 5, 125, std::max(0, gridLeft - (work.left() + 5)), 30,
                        LoadAppString(175), &theme.BoldTextFont, &text, ui::kStringAlignNear,
                        ui::kStringAlignNear);
    ui::DrawThemeString(&dc, strip.left() + 5, strip.top() + 5, strip.width() - 10, 20, LoadAppString(174),
                        &theme.BoldTextFont, &text, ui::kStringAlignNear, ui::kStringAlignNear);
    // This undoes the antialiasing hint and pen set after the save at the top.
    dc.restore();
}

} // namespace app
