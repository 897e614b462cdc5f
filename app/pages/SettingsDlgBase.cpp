// SettingsDlgBase.cpp - the common side of the settings dialogs.
#include "app/pages/SettingsDlgBase.h"

#include "app/RegistryProfile.h"
#include "app/pages/PageHost.h"
#include "platform/ui/services.h"
#include "ui/ThemeColors.h"

namespace app {

CSettingsDlgBase::CSettingsDlgBase(UINT dialogId, Look look)
    : ui::CBaseDlg(dialogId, nullptr, look.pageTitle), look_(std::move(look))
{
    headerImage_ = ui::LoadSkinImage(look_.headerImage);
    // The skin image has to load before SetHeader gets its pointer; without it the program ends
    // through ExitWithInstallationError.
    if (!headerImage_)
        ui::ExitWithInstallationError();
    SetHeader(headerImage_.get(), look_.title, look_.description);
    EnableNavButtons(true, false);
    ShowNavButtons(true);
}

CSettingsDlgBase::~CSettingsDlgBase() = default;

void CSettingsDlgBase::Open()
{
    // host_ is read once into a local; while the page is not hosted it is null and Open does
    // nothing.
    if (IPageHost* host = host_)
        host->OpenPageInTab(kTabSettings, this);
}

void CSettingsDlgBase::SayNotKept(const std::wstring& why)
{
    // The text is built before ReloadSettings runs, so the reload cannot change what
    // SettingNotKeptText reports, and the page behind the box already shows the kept values.
    const std::wstring text = SettingNotKeptText(why);
    ReloadSettings();
    platform::ui::MessageBox(this, text, L"", platform::ui::MB_OK | platform::ui::MB_ICONHAND);
}

void CSettingsDlgBase::showEvent(QShowEvent* e)
{
    ui::CBaseDlg::showEvent(e);
    // The base handler runs first; the page reloads both on show and on hide.
    ReloadSettings();
}

void CSettingsDlgBase::hideEvent(QHideEvent* e)
{
    ui::CBaseDlg::hideEvent(e);
    ReloadSettings();
}

void CSettingsDlgBase::OnNavBack()
{
    // Back returns to the settings hub only while the page is hosted.
    if (IPageHost* host = host_)
        host->ShowHub(kTabSettings);
}

} // namespace app
