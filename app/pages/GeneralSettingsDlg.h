// GeneralSettingsDlg.h - CGeneralSettingsDlg, the settings of the program's
// own behaviour: what closing the window does, the start with the user's
// logon (the at-logon task), a scan at start, the restore point before a
// clean, the clean after a scan, the product news, the malware and
// fragmentation notices with the fragmentation limit, and the open-with hook
// for files of unknown type. Every change goes to the profile at once; the
// page has no OK. A change the profile does not keep (Wine holds the machine
// and the journal of waiting settings cannot be written) puts the page back
// as the profile keeps it and says why. On a machine without the open-as
// command the open-with box is unavailable, its tool tip saying why. The
// limit field is saved 350 ms after the last key, or refused with the range
// message and put back.
//
// The values are read anew whenever the page is shown or hidden, so changes
// made elsewhere (the close question's answer) show on the next showing.
// Every value is read with the default of app/ProfileDefaults.h that its
// other readers use. Window thread only.
#pragma once

#include "app/pages/SettingsDlgBase.h"
#include "platform/ui/timers.h"
#include "ui/ThemeLabel.h"
#include "ui/TransButton.h"

#include <QLineEdit>

#include <memory>
#include <vector>

namespace app {

class CGeneralSettingsDlg : public CSettingsDlgBase {
    Q_OBJECT
public:
    enum { IDD = 321 };
    static constexpr UINT kConfirmExit = 1153;
    static constexpr UINT kMinimizeOnExit = 1154;
    static constexpr UINT kLaunchOnStartup = 1155;
    static constexpr UINT kScanOnStartup = 1156;
    static constexpr UINT kRestorePoint = 1157;
    static constexpr UINT kAutoClean = 1158;
    static constexpr UINT kShowMessages = 1160;
    static constexpr UINT kMalwareWarning = 1161;
    static constexpr UINT kDefragWarning = 1162;
    static constexpr UINT kOpenWithHook = 1163;
    static constexpr UINT kLimitField = 1004;
    static constexpr UINT kPercentLabel = 1354;
    // Saves the limit field once typing has paused.
    static constexpr UINT kSaveTimer = 777;
    static constexpr UINT kSaveDelayMs = 350;

    CGeneralSettingsDlg();
    ~CGeneralSettingsDlg() override;

    std::wstring GetDescription() override { return description_; }

    // Reads every value from the profile (and the hook's state) into the
    // controls.
    void LoadGeneralSettings();
    // Writes the boxes' values, then checks and stores the limit field.
    void SaveGeneralSettings();

    ui::CTransButton* Box(UINT id);
    QLineEdit& LimitField() { return field_; }
    int StoredLimit() const { return limit_; }
    platform::ui::WindowTimers& Timers() { return timers_; }

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

protected:
    void resizeEvent(QResizeEvent* e) override;
    bool OnInitDialog() override;
    BOOL OnCommand(UINT id, UINT code) override;
    void ReloadSettings() override { LoadGeneralSettings(); }

private:
    // One box and the profile value it stands for (none for the hook).
    struct Option {
        UINT id;
        const wchar_t* value;
        int defaultValue;
        std::unique_ptr<ui::CTransButton> box;
        int state = 0;
    };
    Option* Find(UINT id);
    void ReadBack();
    void UpdateControls();
    void SaveLimit();
    void Layout();

    std::vector<Option> options_;
    ui::CThemeLabel percent_;
    QLineEdit field_;
    std::wstring description_;
    int limit_ = 3;
    platform::ui::WindowTimers timers_{this};
};

} // namespace app
