// ScanSettingsDlg.h - CScanSettingsDlg, which scan kinds the main scan runs:
// four boxes for the profile values DoDriverScan, DoRegistryScan,
// DoProcessScan and DoPrivacyScan, each defaulting to whether settings.xml
// SCAN_TYPES lists its kind, as the main window reads them when a scan
// starts. Read on every showing; every click writes all four. Clearing every
// box is allowed. Window thread only.
#pragma once

#include "app/pages/SettingsDlgBase.h"
#include "ui/TransButton.h"

#include <array>
#include <memory>

namespace app {

class CScanSettingsDlg : public CSettingsDlgBase {
    Q_OBJECT
public:
    enum { IDD = 423 };
    static constexpr UINT kDriverScan = 1363;
    static constexpr UINT kRegistryScan = 1364;
    static constexpr UINT kProcessScan = 1365;
    static constexpr UINT kPrivacyScan = 1366;

    CScanSettingsDlg();
    ~CScanSettingsDlg() override;

    // String 171, read each time it is asked for.
    std::wstring GetDescription() override;

    void LoadScanSettings();
    void SaveScanSettings();
    ui::CTransButton* Box(UINT id);

protected:
    bool OnInitDialog() override;
    BOOL OnCommand(UINT id, UINT code) override;
    void ReloadSettings() override { LoadScanSettings(); }
    void resizeEvent(QResizeEvent* e) override;

private:
    void Layout();

    std::array<std::unique_ptr<ui::CTransButton>, 4> boxes_;
    std::array<int, 4> states_{};
};

} // namespace app
