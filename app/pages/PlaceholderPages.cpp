// PlaceholderPages.cpp - the stand-ins of pages whose tools are not built yet.
#include "app/pages/PlaceholderPages.h"

#include "app/AppSettings.h"
#include "app/MainFrame.h"
#include "platform/ui/messages.h"
#include "ui/DrawUtils.h"
#include "ui/ThemeColors.h"

#include <QPainter>

namespace app {

using namespace platform::ui;

namespace {

std::wstring S(UINT id)
{
    return LoadAppString(id);
}

const wchar_t* const kButtons = L"images/buttons and headers/";

std::wstring Img(const wchar_t* name)
{
    return std::wstring(kButtons) + name;
}

} // namespace

// ------------------------------------------------------------------ base

CPlaceholderPage::CPlaceholderPage(UINT dialogId, PlaceholderLook look, const std::wstring& pageTitle)
    : ui::CBaseDlg(dialogId, nullptr, pageTitle), look_(std::move(look))
{
    if (!look_.headerImage.empty())
        headerImage_ = ui::LoadSkinImage(look_.headerImage);
    SetHeader(headerImage_.get(), look_.title, look_.description);
    if (look_.backTab >= 0) {
        ShowNavButtons(true);
        EnableNavButtons(true, false);
    }
}

CPlaceholderPage::~CPlaceholderPage() = default;

bool CPlaceholderPage::OnInitDialog()
{
    return true;
}

void CPlaceholderPage::OnNavBack()
{
    if (look_.backTab >= 0)
        if (CMainFrame* frame = GetMainFrame())
            frame->ShowHub(look_.backTab);
}

std::wstring CPlaceholderPage::StatusLine() const
{
    return L"This part of " + GetAppName() + L" is not available in this version yet.";
}

void CPlaceholderPage::DrawPageContent(ui::CMemDCPerm& dc)
{
    const ui::CThemeColors& theme = ui::Theme();
    const std::wstring line = StatusLine();
    if (line.empty())
        return;
    dc.save();
    dc.setRenderHint(QPainter::Antialiasing);
    const ui::RECT inner = ui::DrawGlassPanel(dc, 1, 110, width() - 1, 200, true, true);
    ui::DrawThemeString(&dc, inner.left + 20, inner.top + 10, inner.Width() - 40, inner.Height() - 20, line,
                        &theme.MediumFont, &theme.bodyTextBrush, ui::kStringAlignNear,
                        ui::kStringAlignCenter);
    dc.restore();
}

CFeaturePlaceholder::CFeaturePlaceholder(UINT dialogId, PlaceholderLook look, Feature feature)
    : CPlaceholderPage(dialogId, std::move(look)), feature_(std::move(feature))
{
}

void CFeaturePlaceholder::Open()
{
    if (CMainFrame* frame = GetMainFrame())
        frame->OpenPageInTab(feature_.tab, this);
}

// ------------------------------------------------------------------ hubs

CSettingsPage::CSettingsPage()
    : CPlaceholderPage(IDD, {Img(L"header_settings.png"), S(193), S(194), -1}, S(128))
{
}

// ------------------------------------------------------------ tool pages

CBHOPage::CBHOPage()
    : CFeaturePlaceholder(IDD, {Img(L"header_bho.png"), S(437), S(438), kTabOptimize},
                          {L"Browser Object Manager", Img(L"button_bho_mgr.png"), S(465), kTabOptimize})
{
}

CProcessPage::CProcessPage()
    : CFeaturePlaceholder(IDD, {Img(L"header_process.png"), S(435), S(436), kTabOptimize},
                          {L"Process Manager", Img(L"button_process_mgr.png"), S(463), kTabOptimize})
{
}

COptimizePage::COptimizePage()
    : CFeaturePlaceholder(IDD, {Img(L"header_optimize.png"), S(457), S(466), kTabOptimize},
                          {L"Optimize Windows", Img(L"button_optimize.png"), S(466), kTabOptimize})
{
}

CDriverPage::CDriverPage()
    : CFeaturePlaceholder(IDD, {Img(L"header_driver.png"), S(439), S(440), kTabOptimize},
                          {L"Driver Manager", Img(L"button_driver.png"), S(467), kTabOptimize})
{
}

void CDriverPage::Open()
{
    if (CMainFrame* frame = GetMainFrame())
        frame->ShowDriverPage(0);
}

CFileExtensionPage::CFileExtensionPage()
    : CFeaturePlaceholder(IDD, {Img(L"header_extmgr.png"), S(441), S(442), kTabOptimize},
                          {L"File Extension Manager", Img(L"button_extmgr.png"), S(468), kTabOptimize})
{
}

void CFileExtensionPage::Open()
{
    if (CMainFrame* frame = GetMainFrame())
        frame->OpenFileExtensionPage(L"");
}

std::wstring CFileExtensionPage::StatusLine() const
{
    std::wstring line = CFeaturePlaceholder::StatusLine();
    if (!extension_.empty())
        line += L" Extension asked for: " + extension_;
    return line;
}

// ------------------------------------------------------ settings and others

CSchedulePage::CSchedulePage()
    : CFeaturePlaceholder(IDD, {Img(L"settings_schedule.png"), L"Scan Schedule", S(448), kTabSettings},
                          {L"Scan Schedule", Img(L"button_schedule.png"), S(472), kTabSettings})
{
}

CGeneralSettingsDlg::CGeneralSettingsDlg()
    : CFeaturePlaceholder(IDD, {Img(L"settings_general.png"), S(195), S(196), kTabSettings},
                          {L"General Settings", Img(L"button_generalsettings.png"), S(219), kTabSettings})
{
}

CRegistrySettingsDlg::CRegistrySettingsDlg()
    : CFeaturePlaceholder(IDD, {Img(L"settings_registry.png"), S(197), S(198), kTabSettings},
                          {L"Registry Settings", Img(L"button_registry.png"), S(473), kTabSettings})
{
}

CDefragSchedulePage::CDefragSchedulePage()
    : CFeaturePlaceholder(IDD, {Img(L"settings_defrag_schedule.png"), S(478), S(479), kTabSettings},
                          {L"Defrag Schedule", Img(L"button_defrag_schedule.png"), S(480), kTabSettings})
{
}

CIgnoreSettingsDlg::CIgnoreSettingsDlg()
    : CFeaturePlaceholder(IDD, {Img(L"settings_ignore.png"), S(249), S(248), kTabSettings},
                          {L"Ignore Settings", Img(L"button_ignore.png"), S(247), kTabSettings})
{
}

CDriverSettingsDlg::CDriverSettingsDlg()
    : CFeaturePlaceholder(IDD, {Img(L"settings_general.png"), S(129), S(130), kTabSettings},
                          {L"Driver Update Settings", Img(L"button_driver.png"), S(126), kTabSettings})
{
}

CScanSettingsDlg::CScanSettingsDlg()
    : CFeaturePlaceholder(IDD, {Img(L"settings_scan.png"), L"Scan Settings", S(171), kTabSettings},
                          {L"Scan Settings", Img(L"button_scansettings.png"), S(171), kTabSettings})
{
}

CAboutDlg::CAboutDlg()
    : CPlaceholderPage(
          IDD, {Img(L"header_about.png"), L"About " + GetAppName(), L"Version " + GetAppVersion(), -1},
          S(128))
{
}

std::wstring CAboutDlg::StatusLine() const
{
    return GetAppName() + L" " + GetAppVersion();
}

} // namespace app
