// ProcessPage.cpp - the process manager page and its two tabs.
#include "app/pages/ProcessPage.h"

#include "app/AppSettings.h"
#include "app/pages/PageHost.h"
#include "app/pages/StartupPage.h"
#include "ui/DrawUtils.h"
#include "ui/ThemeColors.h"

#include <QPainter>

namespace app {

namespace {

const wchar_t kButtonImage[] = L"images/buttons and headers/button_process_mgr.png";

struct LegendEntry {
    const wchar_t* caption;
    const wchar_t* image;
};
// The five legend icons go to the tab strip in this order, each with its caption, once the tab
// control exists in OnInitDialog.
const LegendEntry kLegend[5] = {
    {L"System", L"Images/list/recommendations/rec_system16.png"},
    {L"User Installed", L"Images/list/recommendations/rec_userapp16.png"},
    {L"Other", L"Images/list/recommendations/rec_unknown16.png"},
    {L"Unwanted", L"Images/list/recommendations/rec_unwanted16.png"},
    {L"Malware", L"Images/list/recommendations/rec_malware16.png"},
};

} // namespace

CProcessPage::CProcessPage(IEngineClock* clock)
    : ui::CBaseDlg(IDD, nullptr, L""), tabs_(nullptr, IDC_TABS), processes_(clock),
      description_(LoadAppString(463))
{
    // A missing header image ends the program with the installation error before the header or the
    // nav buttons are set up.
    headerImage_ = ui::LoadSkinImage(L"images/buttons and headers/header_process.png");
    if (!headerImage_)
        ui::ExitWithInstallationError();
    SetHeader(headerImage_.get(), LoadAppString(435), LoadAppString(436));
    ShowNavButtons(true);
    EnableNavButtons(true, false);
}

CProcessPage::~CProcessPage()
{
    // Stops the Processes tab's refresh. The same call is open to owners through Shutdown for when
    // the engine goes first.
    processes_.Shutdown();
}

void CProcessPage::SetHost(IPageHost* host)
{
    CHostedPage::SetHost(host);
    // Both the page and its Processes tab get the same host.
    processes_.SetHost(host);
}

std::wstring CProcessPage::GetImage()
{
    return kButtonImage;
}

void CProcessPage::Open()
{
    if (IPageHost* host = host_)
        host->OpenPageInTab(kTabOptimize, this);
}

void CProcessPage::OnNavBack()
{
    ShowSystemToolsHub(host_);
}

bool CProcessPage::OnInitDialog()
{
    tabs_.setParent(this);
    // Both tab pages must be created before ShowSelectedTab runs, since it does nothing until both
    // exist.
    processes_.Create(this);
    performance_.Create(this);
    tabs_.InsertItem(0, L"Processes");
    tabs_.InsertItem(1, L"Performance");
    tabs_.SetCurSel(0);
    tabs_.SetPaintMode(2);
    tabs_.SetBackgroundColor(ui::RGB(42, 106, 155));
    // The tab pages lie over the control's display area.
    tabs_.lower();
    tabs_.show();
    for (const LegendEntry& entry : kLegend)
        tabs_.AddTabImage(ui::LoadSkinImage(entry.image), entry.caption);
    // Each change of selection hides both pages and shows the chosen one.
    connect(&tabs_, &ui::CBaseTabCtrl::SelChange, this, [this] { ShowSelectedTab(); });
    Layout();
    ShowSelectedTab();
    return true;
}

void CProcessPage::showEvent(QShowEvent* e)
{
    ui::CBaseDlg::showEvent(e);
    ShowSelectedTab();
}

void CProcessPage::ShowSelectedTab()
{
    // showEvent can come before OnInitDialog has created the pages, so the call is a no-op until
    // then.
    if (!processes_.IsCreated() || !performance_.IsCreated())
        return;
    processes_.hide();
    performance_.hide();
    ui::CBaseDlg* page = nullptr;
    switch (tabs_.GetCurSel()) {
    case 0:
        page = &processes_;
        break;
    case 1:
        page = &performance_;
        break;
    // Any other selection, such as none at all, returns with both pages left hidden.
    default:
        return;
    }
    page->setGeometry(TabPageRect());
    page->show();
}

QRect CProcessPage::TabPageRect() const
{
    const QRect tabs = tabs_.geometry();
    // One pixel in from each border and 20 more below the top for the tab strip; a control at
    // (10,110)-(500,400) gives pages at (11,131)-(499,399).
    return QRect(QPoint(tabs.left() + 1, tabs.top() + 20 + 1), QPoint(tabs.right() - 1, tabs.bottom() - 1));
}

void CProcessPage::resizeEvent(QResizeEvent* e)
{
    ui::CBaseDlg::resizeEvent(e);
    Layout();
}

void CProcessPage::Layout()
{
    // The glass panel starts 100 pixels down; the tab control sits 10 pixels inside it. Its second
    // corner is one less because QRect's two-point form includes that corner.
    const ui::RECT inner = ui::GlassPanelInnerRect(1, 100, width() - 1, height(), true);
    tabs_.setGeometry(
        QRect(QPoint(inner.left + 10, inner.top + 10), QPoint(inner.right - 10 - 1, inner.bottom - 10 - 1)));
    processes_.setGeometry(TabPageRect());
    performance_.setGeometry(TabPageRect());
}

void CProcessPage::DrawPageContent(ui::CMemDCPerm& dc)
{
    // save and restore keep the render hints from reaching later drawing on the same painter.
    dc.save();
    dc.setRenderHint(QPainter::Antialiasing);
    dc.setRenderHint(QPainter::SmoothPixmapTransform);
    dc.setRenderHint(QPainter::TextAntialiasing);
    ui::DrawGlassPanel(dc, 1, 100, width() - 1, height(), true, true);
    dc.restore();
}

} // namespace app
