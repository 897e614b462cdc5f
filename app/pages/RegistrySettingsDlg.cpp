// RegistrySettingsDlg.cpp - the registry scan settings.
#include "app/pages/RegistrySettingsDlg.h"

#include "MaintEngine/IMaintEngine.h"
#include "app/AppSettings.h"
#include "app/pages/PageHost.h"
#include "platform/lasterror.h"

#include <algorithm>

namespace app {

namespace {

// By option byte.
const wchar_t* const kCaptions[CRegistrySettingsDlg::kOptionCount] = {
    L"ActiveX",
    L"Uninstall Entries",
    L"Fonts",
    L"Shared DLLs",
    L"Application Paths",
    L"Help Files",
    L"Startup",
    L"File Path Reference",
    L"Program Shortcuts",
    L"Empty Registry Keys",
    L"Shell Extensions",
};

// Where each byte's box stands: left column rows 0-5, right column rows
// 0-4 (the hidden box last).
struct Place {
    int column;
    int row;
};
// Bytes 9 and 10 swap rows: Shell Extensions shows at right row 3 and Empty Registry Keys takes
// row 4.
const Place kPlaces[CRegistrySettingsDlg::kOptionCount] = {
    {0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}, {1, 0}, {1, 1}, {1, 2}, {1, 4}, {1, 3},
};

} // namespace

CRegistrySettingsDlg::CRegistrySettingsDlg()
    : CSettingsDlgBase(IDD, {std::wstring(), L"images/buttons and headers/settings_registry.png",
                             LoadAppString(197), LoadAppString(198), L"Registry Settings",
                             L"images/buttons and headers/button_registry.png"})
{
    description_ = LoadAppString(473);
}

CRegistrySettingsDlg::~CRegistrySettingsDlg() = default;

// A settings object set directly wins. Otherwise the host engine's scan settings are used, and the
// result is null when there is no host or engine.
IScanSettings* CRegistrySettingsDlg::Settings() const
{
    if (settings_ != nullptr)
        return settings_;
    IPageHost* host = host_;
    IMaintEngine* engine = host != nullptr ? host->Engine() : nullptr;
    return engine != nullptr ? engine->GetScanManager()->GetScanSettings() : nullptr;
}

BYTE* CRegistrySettingsDlg::Options() const
{
    IScanSettings* settings = Settings();
    return settings != nullptr ? settings->GetRegistryOptions() : nullptr;
}

// Ids outside the box range give null, which is how OnCommand leaves other commands alone.
ui::CTransButton* CRegistrySettingsDlg::Box(UINT id)
{
    return id >= kFirstBox && id < kFirstBox + kOptionCount ? boxes_[id - kFirstBox].get() : nullptr;
}

bool CRegistrySettingsDlg::OnInitDialog()
{
    for (int i = 0; i < kOptionCount; ++i) {
        boxes_[std::size_t(i)] = std::make_unique<ui::CTransButton>(
            this, kFirstBox + UINT(i), ui::CTransButton::Kind::CheckBox, kCaptions[i]);
        boxes_[std::size_t(i)]->show();
    }
    // Boxes exist before Layout runs; Layout returns early until boxes_[0] is made, since a resize
    // may come first.
    Layout();
    LoadRegistrySettings();
    return true;
}

void CRegistrySettingsDlg::LoadRegistrySettings()
{
    // The empty-keys box is hidden on every load. With no options, every box shows unchecked.
    boxes_[kEmptyKeysByte]->hide();
    const BYTE* options = Options();
    for (int i = 0; i < kOptionCount; ++i) {
        states_[std::size_t(i)] = options != nullptr ? options[i] : 0;
        boxes_[std::size_t(i)]->setChecked(states_[std::size_t(i)] != 0);
    }
}

void CRegistrySettingsDlg::SaveRegistrySettings()
{
    for (int i = 0; i < kOptionCount; ++i)
        states_[std::size_t(i)] = boxes_[std::size_t(i)]->isChecked() ? 1 : 0;
    BYTE* options = Options();
    // Without options the box states are still read, but nothing is written.
    if (options == nullptr)
        return;
    std::array<BYTE, kOptionCount> before{};
    std::copy(options, options + kOptionCount, before.begin());
    // All eleven, whichever box was clicked; the empty keys always off.
    for (int i = 0; i < kOptionCount; ++i)
        options[i] = i == kEmptyKeysByte ? 0 : BYTE(states_[std::size_t(i)] != 0 ? 1 : 0);
    // A nonzero return means the save failed. The bytes are restored, the boxes reloaded to match,
    // and the code handed to SayNotKept through the last error. For example, if checking Fonts
    // fails with 5, byte 2 goes back and the Fonts box unchecks.
    if (const LONG rc = Settings()->SaveScanSettings()) {
        std::copy(before.begin(), before.end(), options);
        LoadRegistrySettings();
        platform::SetLastError(DWORD(rc));
        SayNotKept();
    }
}

BOOL CRegistrySettingsDlg::OnCommand(UINT id, UINT code)
{
    (void)code;
    // Any box click saves all eleven options; other ids return FALSE.
    if (Box(id) == nullptr)
        return FALSE;
    SaveRegistrySettings();
    return TRUE;
}

void CRegistrySettingsDlg::resizeEvent(QResizeEvent* e)
{
    CSettingsDlgBase::resizeEvent(e);
    Layout();
}

void CRegistrySettingsDlg::Layout()
{
    if (!boxes_[0])
        return;
    // Two columns about the middle, every box the size of the first; a
    // taller page holds them in its middle rather than under the header.
    const int w = 220, h = 22;
    // For example, at width 800 x0 is 800/2 - 220 - 10 = 170 and the right column starts at 410.
    // Row r sits at top + r * 32, so row 5 is 160 below top.
    const int x0 = width() / 2 - w - 10;
    const int top = 100 + ui::GainedRoomShift(size()).y();
    for (int i = 0; i < kOptionCount; ++i) {
        const Place& p = kPlaces[i];
        boxes_[std::size_t(i)]->setGeometry(p.column == 0 ? x0 : x0 + w + 20, top + p.row * (h + 10), w, h);
    }
}

} // namespace app
