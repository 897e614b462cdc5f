// SettingsPage.h - CSettingsPage, the hub of the settings tab: nine glass
// buttons in a 3 x 3 grid, each showing one settings dialog or schedule page
// in place of the hub. Every one of those pages' Back brings the hub again.
// The hub owns none of them: the main window holds every page, and a
// button runs the same Open the home screen runs for that page.
// Window thread only.
#pragma once

#include "app/pages/PageHost.h"
#include "ui/BaseDlg.h"
#include "ui/GlassButton.h"

#include <array>
#include <memory>

namespace app {

class CSettingsPage : public ui::CBaseDlg, public CHostedPage {
    Q_OBJECT
public:
    enum { IDD = 332 };
    static constexpr UINT kGeneralSettings = 1145;
    static constexpr UINT kScanSchedule = 152;
    static constexpr UINT kRegistrySettings = 1146;
    static constexpr UINT kPrivacySettings = 1147;
    static constexpr UINT kDefragSchedule = 1341;
    static constexpr UINT kIgnoreSettings = 153;
    static constexpr UINT kDriverSettings = 1343;
    static constexpr UINT kHomeScreenSettings = 1354;
    static constexpr UINT kScanSettings = 1344;

    CSettingsPage();
    ~CSettingsPage() override;

    // The button of a control id (null for another id).
    ui::CGlassButton* Button(UINT id);

protected:
    bool OnInitDialog() override;
    BOOL OnCommand(UINT id, UINT code) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void Layout();

    // In the order of the grid: left to right, row by row.
    std::array<ui::CGlassButton, 9> buttons_;
    std::unique_ptr<QImage> header_;
};

} // namespace app
