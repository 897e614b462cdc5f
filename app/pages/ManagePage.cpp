// ManagePage.cpp - the system tools hub.
#include "app/pages/ManagePage.h"

#include "app/AppSettings.h"
#include "app/pages/HubButtons.h"
#include "ui/ThemeColors.h"

namespace app {

namespace {

// In the order of the grid.
const HubEntry kTools[6] = {
    {CManagePage::kProcessManager, L"Process Manager", L"images/buttons and headers/button_process_mgr.png",
     463},
    {CManagePage::kStartupManager, L"Startup Manager", L"images/buttons and headers/button_startup_mgr.png",
     464},
    {CManagePage::kBrowserObjects, L"Browser Object Manager",
     L"images/buttons and headers/button_bho_mgr.png", 465},
    {CManagePage::kOptimizeWindows, L"Optimize Windows", L"images/buttons and headers/button_optimize.png",
     466},
    {CManagePage::kDriverManager, L"Driver Manager", L"images/buttons and headers/button_driver.png", 467},
    {CManagePage::kFileExtensions, L"File Extension Manager", L"images/buttons and headers/button_extmgr.png",
     468},
};

} // namespace

CManagePage::CManagePage() : ui::CBaseDlg(IDD, nullptr, LoadAppString(128))
{
    header_ = ui::LoadSkinImage(L"images/buttons and headers/header_optimize.png");
    if (!header_)
        ui::ExitWithInstallationError();
    SetHeader(header_.get(), LoadAppString(457), LoadAppString(447));
}

CManagePage::~CManagePage() = default;

ui::CGlassButton* CManagePage::Button(UINT id)
{
    for (std::size_t i = 0; i < buttons_.size(); ++i)
        if (kTools[i].id == id)
            return &buttons_[i];
    return nullptr;
}

bool CManagePage::OnInitDialog()
{
    for (std::size_t i = 0; i < buttons_.size(); ++i)
        SetUpHubButton(buttons_[i], this, kTools[i]);
    Layout();
    return true;
}

void CManagePage::resizeEvent(QResizeEvent* e)
{
    ui::CBaseDlg::resizeEvent(e);
    Layout();
}

void CManagePage::Layout()
{
    // Two columns 20 pixels apart about the middle, rows 100 pixels apart;
    // a narrow window pushes the left column off the page rather than
    // rearranging it. A taller page keeps the grid in its middle.
    const int half = width() / 2;
    const int y0 = 130 + ui::GainedRoomOffset(height(), ui::kDefaultPageHeight);
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        const int x = i % 2 == 0 ? half - 175 : half + 10;
        buttons_[i].setGeometry(x, y0 + 100 * static_cast<int>(i / 2), 165, 80);
    }
}

BOOL CManagePage::OnCommand(UINT id, UINT code)
{
    (void)code;
    // The same Open the home screen runs.
    return OpenHubEntry(host_, kTools, id) ? TRUE : FALSE;
}

} // namespace app
