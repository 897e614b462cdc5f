// ScanSettingsDlg.cpp - the scan settings.
#include "app/pages/ScanSettingsDlg.h"

#include "app/AppSettings.h"
#include "app/ProfileDefaults.h"
#include "ui/UiContext.h"

namespace app {

namespace {

struct Kind {
    UINT id;
    const wchar_t* caption;
    DWORD kind; // the scan kind, which names the profile value
};

// In the order of the page; values are read and written in this order.
const Kind kKinds[4] = {
    {CScanSettingsDlg::kDriverScan, L"Driver Scan", 3},
    {CScanSettingsDlg::kRegistryScan, L"Registry Scan", 1},
    {CScanSettingsDlg::kProcessScan, L"Process Scan", 2},
    {CScanSettingsDlg::kPrivacyScan, L"Privacy Scan", 4},
};

} // namespace

CScanSettingsDlg::CScanSettingsDlg()
    : CSettingsDlgBase(IDD, {LoadAppString(128), L"images/buttons and headers/settings_scan.png",
                             LoadAppString(429), LoadAppString(430), L"Scan Settings",
                             L"images/buttons and headers/button_scansettings.png"})
{
}

CScanSettingsDlg::~CScanSettingsDlg() = default;

std::wstring CScanSettingsDlg::GetDescription()
{
    return LoadAppString(171);
}

ui::CTransButton* CScanSettingsDlg::Box(UINT id)
{
    for (std::size_t i = 0; i < boxes_.size(); ++i)
        if (kKinds[i].id == id)
            return boxes_[i].get();
    return nullptr;
}

bool CScanSettingsDlg::OnInitDialog()
{
    for (std::size_t i = 0; i < boxes_.size(); ++i) {
        boxes_[i] = std::make_unique<ui::CTransButton>(this, kKinds[i].id, ui::CTransButton::Kind::CheckBox,
                                                       kKinds[i].caption);
        boxes_[i]->show();
    }
    Layout();
    LoadScanSettings();
    return true;
}

void CScanSettingsDlg::resizeEvent(QResizeEvent* e)
{
    CSettingsDlgBase::resizeEvent(e);
    Layout();
}

void CScanSettingsDlg::Layout()
{
    // One column about the middle, as the registry areas stand, instead of
    // the top-left corner of a wide window; a taller page holds it in its
    // middle rather than under the header.
    constexpr int kWidth = 220, kHeight = 22;
    const int top = 120 + ui::GainedRoomShift(size()).y();
    for (std::size_t i = 0; i < boxes_.size(); ++i)
        if (boxes_[i])
            boxes_[i]->setGeometry((width() - kWidth) / 2, top + 32 * static_cast<int>(i), kWidth, kHeight);
}

void CScanSettingsDlg::LoadScanSettings()
{
    if (!boxes_[0])
        return;
    for (std::size_t i = 0; i < boxes_.size(); ++i) {
        const DWORD kind = kKinds[i].kind;
        states_[i] = ui::Profile().GetInt(L"", ScanKindValueName(kind), IsScanTypeListed(int(kind))) != 0;
        boxes_[i]->setChecked(states_[i] != 0);
    }
}

void CScanSettingsDlg::SaveScanSettings()
{
    for (std::size_t i = 0; i < boxes_.size(); ++i)
        states_[i] = boxes_[i]->isChecked() ? 1 : 0;
    for (std::size_t i = 0; i < boxes_.size(); ++i)
        if (!ui::Profile().WriteInt(L"", ScanKindValueName(kKinds[i].kind), states_[i]))
            return SayNotKept();
}

BOOL CScanSettingsDlg::OnCommand(UINT id, UINT code)
{
    (void)code;
    if (Box(id) == nullptr)
        return FALSE;
    SaveScanSettings();
    return TRUE;
}

} // namespace app
