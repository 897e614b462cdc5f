// SettingsDlgBase.h - what the settings dialogs of the settings tab share:
// the header with its skin image (a missing image is an installation
// error), Back to the settings hub, and the home-screen side that opens the
// dialog in the settings tab. Window thread only.
#pragma once

#include "app/HomePageButton.h"
#include "app/pages/PageHost.h"
#include "ui/BaseDlg.h"

#include <memory>
#include <string>

namespace app {

class CSettingsDlgBase : public ui::CBaseDlg, public IHomePageButton, public CHostedPage {
    Q_OBJECT
public:
    struct Look {
        std::wstring pageTitle;   // empty: no page logo
        std::wstring headerImage; // skin path of the header image
        std::wstring title;       // header title
        std::wstring description; // header description
        std::wstring homeTitle;   // the home-screen title (and layout key)
        std::wstring homeImage;   // button and hover image of the home screen
    };
    CSettingsDlgBase(UINT dialogId, Look look);
    ~CSettingsDlgBase() override;

    std::wstring GetTitle() override { return look_.homeTitle; }
    std::wstring GetImage() override { return look_.homeImage; }
    std::wstring GetHoverImage() override { return look_.homeImage; }
    // Shows the dialog in the settings tab, as the hub's button does.
    void Open() override;
    void OnNavBack() override;

protected:
    // Called whenever the page is shown or hidden: a page showing values that
    // change elsewhere reads them again.
    virtual void ReloadSettings() {}
    // After a change the profile or the engine did not keep: the page shows
    // the settings as they are kept again, then says why the change was not
    // (`why`, else as SettingNotKeptText finds it).
    void SayNotKept(const std::wstring& why = {});
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;

    Look look_;
    std::unique_ptr<QImage> headerImage_;
};

} // namespace app
