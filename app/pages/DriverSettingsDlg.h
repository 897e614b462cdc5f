// DriverSettingsDlg.h - CDriverSettingsDlg, the driver update settings: the
// folder into which driver packages are downloaded (the profile string
// DriverDownload), shown in a read-only field and chosen with the folder
// picker. The value is read whenever the page is shown and written only
// when the user picks a folder. Window thread only.
#pragma once

#include "app/pages/SettingsDlgBase.h"

#include <QLineEdit>

#include <string>

namespace ui {
class CGlassButton;
class CThemeLabel;
} // namespace ui

namespace app {

class CDriverSettingsDlg : public CSettingsDlgBase {
    Q_OBJECT
public:
    enum { IDD = 420 };
    static constexpr UINT kFolderField = 1004;
    static constexpr UINT kLocationLabel = 1347;
    static constexpr UINT kBrowseButton = 1348;

    CDriverSettingsDlg();
    ~CDriverSettingsDlg() override;

    std::wstring GetDescription() override { return LoadDescription(); }

    // Shows DriverDownload (or, while it is absent, the default folder).
    void LoadDriverSettings();
    // The folder picker; a chosen folder is shown and written.
    void BrowseDownloadFolder();

    const std::wstring& FolderText() const { return folder_; }
    QLineEdit& FolderField() { return field_; }

protected:
    bool OnInitDialog() override;
    BOOL OnCommand(UINT id, UINT code) override;
    void ReloadSettings() override { LoadDriverSettings(); }
    void resizeEvent(QResizeEvent* e) override;

private:
    static std::wstring LoadDescription();
    void Layout();

    ui::CGlassButton* browse_ = nullptr;
    ui::CThemeLabel* label_ = nullptr;
    QLineEdit field_;
    std::wstring folder_;
};

} // namespace app
