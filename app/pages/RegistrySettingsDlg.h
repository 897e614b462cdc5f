// RegistrySettingsDlg.h - CRegistrySettingsDlg, the registry cleaner's
// categories that the registry scan covers. The page edits the registry
// module's eleven option bytes in place, through the scan manager's
// IScanSettings: the module reads them from the user's profile when it is
// made and writes them back when it ends, and every scan reads them. One
// category, the empty registry keys, is never offered: its box is hidden
// and its byte is written 0 by every click.
//
// The boxes are loaded once, when the page is made. Window thread only.
#pragma once

#include "MaintEngine/Receivers.h"
#include "app/pages/SettingsDlgBase.h"
#include "ui/TransButton.h"

#include <array>
#include <memory>

namespace app {

class CRegistrySettingsDlg : public CSettingsDlgBase {
    Q_OBJECT
public:
    enum { IDD = 325 };
    static constexpr UINT kFirstBox = 1045; // byte i is box kFirstBox + i
    static constexpr int kOptionCount = 11;
    static constexpr int kEmptyKeysByte = 9;

    CRegistrySettingsDlg();
    ~CRegistrySettingsDlg() override;

    // Where the option block comes from; without one the engine's scan
    // manager is asked.
    void SetScanSettings(IScanSettings* settings) { settings_ = settings; }

    std::wstring GetDescription() override { return description_; }

    void LoadRegistrySettings();
    // Stores the boxes' states in the option block and has the engine keep
    // them; a change it does not keep is taken back on the page and said.
    void SaveRegistrySettings();
    ui::CTransButton* Box(UINT id);

protected:
    bool OnInitDialog() override;
    BOOL OnCommand(UINT id, UINT code) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    IScanSettings* Settings() const;
    BYTE* Options() const;
    void Layout();

    std::array<std::unique_ptr<ui::CTransButton>, kOptionCount> boxes_;
    std::array<int, kOptionCount> states_{};
    std::wstring description_;
    IScanSettings* settings_ = nullptr;
};

} // namespace app
