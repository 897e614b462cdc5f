// SettingsPage.cpp - the settings hub.
#include "app/pages/SettingsPage.h"

#include "app/AppSettings.h"
#include "app/pages/HubButtons.h"
#include "ui/ThemeColors.h"

namespace app {

namespace {

// In the order of the grid.
const HubEntry kEntries[9] = {
    {CSettingsPage::kGeneralSettings, L"General Settings",
     L"images/buttons and headers/button_generalsettings.png", 219},
    {CSettingsPage::kScanSchedule, L"Scan Schedule", L"images/buttons and headers/button_schedule.png", 472},
    {CSettingsPage::kRegistrySettings, L"Registry Settings",
     L"images/buttons and headers/button_registry.png", 473},
    {CSettingsPage::kPrivacySettings, L"Privacy Settings", L"images/buttons and headers/button_privacy.png",
     222},
    {CSettingsPage::kDefragSchedule, L"Defrag Schedule",
     L"images/buttons and headers/button_defrag_schedule.png", 480},
    {CSettingsPage::kIgnoreSettings, L"Ignore Settings", L"images/buttons and headers/button_ignore.png",
     247},
    {CSettingsPage::kDriverSettings, L"Driver Update Settings",
     L"images/buttons and headers/button_driver.png", 126},
    {CSettingsPage::kHomeScreenSettings, L"Home Screen Settings",
     L"images/buttons and headers/button_icons.png", 170},
    {CSettingsPage::kScanSettings, L"Scan Settings", L"images/buttons and headers/button_scansettings.png",
     171},
};

} // namespace

CSettingsPage::CSettingsPage() : ui::CBaseDlg(IDD, nullptr, LoadAppString(128))
{
    header_ = ui::LoadSkinImage(L"images/buttons and headers/header_settings.png");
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
    for (std::size_t i = 0; i < buttons_.size(); ++i)
        SetUpHubButton(buttons_[i], this, kEntries[i]);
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
    // than rearranging it. A taller page keeps the grid in its middle.
    const int x0 = (width() - 535) / 2;
    const int y0 = 130 + ui::GainedRoomOffset(height(), ui::kDefaultPageHeight);
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        buttons_[i].setGeometry(x0 + 185 * static_cast<int>(i % 3), y0 + 100 * static_cast<int>(i / 3), 165,
                                80);
        buttons_[i].update();
    }
}

BOOL CSettingsPage::OnCommand(UINT id, UINT code)
{
    (void)code;
    // The same Open the home screen runs.
    return OpenHubEntry(host_, kEntries, id) ? TRUE : FALSE;
}

} // namespace app
