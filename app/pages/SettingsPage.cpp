// SettingsPage.cpp - the settings hub.
#include "app/pages/SettingsPage.h"

#include "app/AppSettings.h"
#include "app/HomePageManager.h"
#include "app/MainFrame.h"
#include "ui/ThemeColors.h"

namespace app {

namespace {

struct Entry {
    UINT id;
    const wchar_t* caption; // also the page's home-screen title
    const wchar_t* icon;
    UINT tooltip;
};

// In the order of the grid.
const Entry kEntries[9] = {
    {CSettingsPage::kGeneralSettings, L"General Settings", L"button_generalsettings.png", 219},
    {CSettingsPage::kScanSchedule, L"Scan Schedule", L"button_schedule.png", 472},
    {CSettingsPage::kRegistrySettings, L"Registry Settings", L"button_registry.png", 473},
    {CSettingsPage::kPrivacySettings, L"Privacy Settings", L"button_privacy.png", 222},
    {CSettingsPage::kDefragSchedule, L"Defrag Schedule", L"button_defrag_schedule.png", 480},
    {CSettingsPage::kIgnoreSettings, L"Ignore Settings", L"button_ignore.png", 247},
    {CSettingsPage::kDriverSettings, L"Driver Update Settings", L"button_driver.png", 126},
    {CSettingsPage::kHomeScreenSettings, L"Home Screen Settings", L"button_icons.png", 170},
    {CSettingsPage::kScanSettings, L"Scan Settings", L"button_scansettings.png", 171},
};

const std::wstring kFolder = L"images/buttons and headers/";

} // namespace

CSettingsPage::CSettingsPage() : ui::CBaseDlg(IDD, nullptr, LoadAppString(128))
{
    header_ = ui::LoadSkinImage(kFolder + L"header_settings.png");
    if (!header_)
        ui::ExitWithInstallationError();
    SetHeader(header_.get(), LoadAppString(193), LoadAppString(194));
}

CSettingsPage::~CSettingsPage() = default;

ui::CGlassButton* CSettingsPage::Button(UINT id)
{
    for (std::size_t i = 0; i < buttons_.size(); ++i)
        if (kEntries[i].id == id)
            return &buttons_[i];
    return nullptr;
}

bool CSettingsPage::OnInitDialog()
{
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        ui::CGlassButton& button = buttons_[i];
        button.setParent(this);
        button.SetControlId(kEntries[i].id);
        button.SetCaption(kEntries[i].caption);
        button.SetIcon(kFolder + kEntries[i].icon);
        button.SetImages(kFolder + L"button.png", kFolder + L"button_over.png");
        button.setToolTip(QString::fromStdWString(LoadAppString(kEntries[i].tooltip)));
        button.show();
    }
    Layout();
    return true;
}

void CSettingsPage::resizeEvent(QResizeEvent* e)
{
    ui::CBaseDlg::resizeEvent(e);
    Layout();
}

void CSettingsPage::Layout()
{
    // Three columns 20 pixels apart about the middle, rows 100 pixels apart;
    // a window narrower than the grid pushes it off the left edge rather
    // than rearranging it.
    const int x0 = (width() - 535) / 2;
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        buttons_[i].setGeometry(x0 + 185 * static_cast<int>(i % 3), 130 + 100 * static_cast<int>(i / 3), 165,
                                80);
        buttons_[i].update();
    }
}

BOOL CSettingsPage::OnCommand(UINT id, UINT code)
{
    (void)code;
    CMainFrame* frame = GetMainFrame();
    if (frame == nullptr || frame->HomePageManager() == nullptr)
        return FALSE;
    for (const Entry& entry : kEntries)
        if (entry.id == id) {
            // The same Open the home screen runs.
            if (IHomePageButton* page = frame->HomePageManager()->FindByTitle(entry.caption))
                page->Open();
            return TRUE;
        }
    return FALSE;
}

} // namespace app
