// ManagePage.h - CManagePage, the hub of the optimisation tab: six large
// glass buttons opening the process manager, the startup manager, the
// browser helper object manager, the Windows optimisation page, the driver
// page and the file-extension page in place of the hub. Each tool page's
// Back brings the hub again. Window thread only.
#pragma once

#include "app/pages/PageHost.h"
#include "ui/BaseDlg.h"
#include "ui/GlassButton.h"

#include <array>
#include <memory>

namespace app {

class CManagePage : public ui::CBaseDlg, public CHostedPage {
    Q_OBJECT
public:
    enum { IDD = 292 };
    static constexpr UINT kProcessManager = 1151;
    static constexpr UINT kStartupManager = 1150;
    static constexpr UINT kBrowserObjects = 1149;
    static constexpr UINT kOptimizeWindows = 1148;
    static constexpr UINT kDriverManager = 1343;
    static constexpr UINT kFileExtensions = 1152;

    CManagePage();
    ~CManagePage() override;

    // The button of a control id (null for another id).
    ui::CGlassButton* Button(UINT id);

protected:
    bool OnInitDialog() override;
    BOOL OnCommand(UINT id, UINT code) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void Layout();

    // In the order of the grid: left, right, row by row.
    std::array<ui::CGlassButton, 6> buttons_;
    std::unique_ptr<QImage> header_;
};

} // namespace app
