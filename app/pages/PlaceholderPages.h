// PlaceholderPages.h - the pages and settings dialogs the main window holds
// whose own tools are not built yet. Each is an honest stand-in: it shows
// its header and says that the tool is not available in this build, offers
// itself on the home screen where the real page does, opens in its tab, and
// answers the few calls the main window makes of it. A page's real class
// replaces its stand-in here.
//
// Window thread only, except the engine receivers of the scan and driver
// pages, which are called on the engine's threads and only post to the
// window thread.
#pragma once

#include "MaintEngine/Receivers.h"
#include "app/AppMessages.h"
#include "app/HomePageButton.h"
#include "app/pages/BHOPage.h"
#include "app/pages/ManagePage.h"
#include "app/pages/OptimizePage.h"
#include "app/pages/ProcessPage.h"
#include "app/pages/ScanPage.h"
#include "app/pages/StartupPage.h"
#include "ui/BaseDlg.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace app {

// What a stand-in shows: its header and where Back leads.
struct PlaceholderLook {
    std::wstring headerImage; // skin path; empty: no image
    std::wstring title;
    std::wstring description;
    // The tab whose hub Back returns to; -1: no navigation buttons.
    int backTab = -1;
};

class CPlaceholderPage : public ui::CBaseDlg {
    Q_OBJECT
public:
    CPlaceholderPage(UINT dialogId, PlaceholderLook look, const std::wstring& pageTitle = {});
    ~CPlaceholderPage() override;

    void OnNavBack() override;
    void DrawPageContent(ui::CMemDCPerm& dc) override;

protected:
    bool OnInitDialog() override;
    // The line under the header (the tool's state, or that it is missing).
    virtual std::wstring StatusLine() const;

    PlaceholderLook look_;
    std::unique_ptr<QImage> headerImage_;
};

// A stand-in that offers itself on the home screen.
class CFeaturePlaceholder : public CPlaceholderPage, public IHomePageButton {
    Q_OBJECT
public:
    struct Feature {
        std::wstring title;       // the home-screen key
        std::wstring image;       // button image
        std::wstring description; // the home screen's tooltip
        int tab = 0;              // where Open shows the page
    };
    CFeaturePlaceholder(UINT dialogId, PlaceholderLook look, Feature feature);

    std::wstring GetTitle() override { return feature_.title; }
    std::wstring GetImage() override { return feature_.image; }
    std::wstring GetHoverImage() override { return feature_.image; }
    std::wstring GetDescription() override { return feature_.description; }
    void Open() override;

protected:
    Feature feature_;
};

// ---------------------------------------------------------------- the hubs

// The system tools hub is the real one (app/pages/ManagePage.h), as is the
// settings hub (app/pages/SettingsPage.h).

// -------------------------------------------------------------- scan flow

// The scan page is the real one (app/pages/ScanPage.h), as is the privacy
// settings dialog (app/pages/PrivacySettingsDlg.h).

// ------------------------------------------------------------- tool pages

// The visual disk browser is the real one (app/pages/VDBrowserPage.h).

// The startup manager and the browser helper object manager are the real
// ones (app/pages/StartupPage.h, BHOPage.h).

// The process manager is the real one (app/pages/ProcessPage.h).

// The restore point manager is the real one (app/pages/RestorePage.h).

// The defragmenter is the real one (app/pages/DefragPage.h).

// The Windows optimisation page is the real one (app/pages/OptimizePage.h).

// The driver manager is the real one (app/pages/DriverPage.h).

// ----------------------------------------------------- settings and others

// The scan schedule page is the real one (app/pages/SchedulePage.h).

// The general, registry, ignore and scan settings are the real ones
// (app/pages/GeneralSettingsDlg.h, RegistrySettingsDlg.h, IgnoreSettingsDlg.h,
// ScanSettingsDlg.h).

// The defragmentation schedule page is the real one
// (app/pages/DefragSchedulePage.h).

// The driver update settings are the real ones (app/pages/DriverSettingsDlg.h).

} // namespace app
