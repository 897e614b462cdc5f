// DriverSettingsDlg.cpp - the driver update settings.
#include "app/pages/DriverSettingsDlg.h"

#include "app/AppSettings.h"
#include "app/pages/DriverDownloadDlg.h"
#include "platform/ui/services.h"
#include "ui/GlassButton.h"
#include "ui/ThemeLabel.h"
#include "ui/UiContext.h"

namespace app {

CDriverSettingsDlg::CDriverSettingsDlg()
    : CSettingsDlgBase(IDD, {LoadAppString(128), L"images/buttons and headers/settings_general.png",
                             LoadAppString(129), LoadAppString(130), L"Driver Update Settings",
                             L"images/buttons and headers/button_driver.png"})
{
}

CDriverSettingsDlg::~CDriverSettingsDlg() = default;

std::wstring CDriverSettingsDlg::LoadDescription()
{
    return LoadAppString(126);
}

bool CDriverSettingsDlg::OnInitDialog()
{
    // The widgets are created here, not in the constructor. Until then browse_ is null, and Layout
    // returns early for any resize that comes first.
    label_ = new ui::CThemeLabel(this, kLocationLabel, L"Driver download location:");
    label_->show();
    field_.setParent(this);
    field_.setObjectName(QString::number(kFolderField));
    field_.setReadOnly(true);
    // Disabled as well as read-only, so the folder can change only through Browse, which also
    // writes it to the profile.
    field_.setEnabled(false);
    // Kept disabled, yet the folder must stay readable.
    field_.setStyleSheet(QStringLiteral("QLineEdit:disabled { color: #1a1a1a; background: #eef2f6; }"));
    field_.show();
    browse_ = new ui::CGlassButton(this, kBrowseButton);
    browse_->SetCaption(L"Browse...");
    browse_->show();
    Layout();
    // Layout runs before the folder is loaded. The field then gets its text at its final geometry.
    LoadDriverSettings();
    return true;
}

void CDriverSettingsDlg::resizeEvent(QResizeEvent* e)
{
    CSettingsDlgBase::resizeEvent(e);
    Layout();
}

void CDriverSettingsDlg::Layout()
{
    // Guards against resizeEvent arriving before OnInitDialog has created the controls.
    if (browse_ == nullptr)
        return;
    // Placed for the default page; a larger page holds the same block in
    // its middle rather than in its top-left corner.
    const QPoint shift = ui::GainedRoomShift(size());
    // Fixed coordinates for the default page, each moved by the same shift so the block keeps its
    // shape.
    label_->setGeometry(50 + shift.x(), 125 + shift.y(), 400, 20);
    field_.setGeometry(50 + shift.x(), 150 + shift.y(), 420, 24);
    browse_->setGeometry(480 + shift.x(), 150 + shift.y(), 90, 24);
}

void CDriverSettingsDlg::LoadDriverSettings()
{
    // folder_ is also the starting folder handed to the picker in BrowseDownloadFolder.
    folder_ = GetDriverDownloadFolder(false);
    field_.setText(QString::fromStdWString(folder_));
}

BOOL CDriverSettingsDlg::OnCommand(UINT id, UINT code)
{
    // Only notification code 0 from the Browse button is handled. Everything else returns FALSE
    // for the caller to deal with.
    if (id == kBrowseButton && code == 0) {
        BrowseDownloadFolder();
        return TRUE;
    }
    return FALSE;
}

void CDriverSettingsDlg::BrowseDownloadFolder()
{
    std::wstring chosen;
    // Cancelling, or getting an empty path back, leaves both the profile and the shown folder as
    // they were.
    if (!platform::ui::BrowseForFolder(this, LoadAppString(125), folder_, chosen) || chosen.empty())
        return;
    // If the write fails, the user is told and the field keeps the old folder, so it never shows a
    // value that was not saved.
    if (!ui::Profile().WriteString(L"", L"DriverDownload", chosen))
        return SayNotKept();
    folder_ = chosen;
    field_.setText(QString::fromStdWString(folder_));
    // Repaints at once, so the new path shows straight away instead of on the next paint cycle.
    field_.repaint();
}

} // namespace app
