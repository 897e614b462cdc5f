// ProcessPage.h - the process manager: a tab control with the Processes and
// Performance tabs and, at the right end of its strip, the legend of the
// recommendation icons the Processes tab shows. The selected tab survives
// hiding and showing the page; hiding the Processes tab (another tab, another
// page) stops its refresh, showing it starts it again.
//
// Window thread only.
#pragma once

#include "app/HomePageButton.h"
#include "app/pages/PageHost.h"
#include "app/pages/PerformancePage.h"
#include "app/pages/ProcessesPage.h"
#include "ui/BaseDlg.h"
#include "ui/TabCtrl.h"

#include <memory>
#include <string>

namespace app {

class CProcessPage : public ui::CBaseDlg, public IHomePageButton, public CHostedPage {
    Q_OBJECT
public:
    enum { IDD = 327 };
    enum { IDC_TABS = 1129 };

    // `clock` paces the Processes tab's refresh (null: the system clock).
    explicit CProcessPage(IEngineClock* clock = nullptr);
    ~CProcessPage() override;
    // Its processes tab reaches the host too.
    void SetHost(IPageHost* host) override;

    // Before the engine goes (the Processes tab's refresh and list).
    void Shutdown() { processes_.Shutdown(); }

    // Shows the page of the tab control's selection; the other is hidden.
    void ShowSelectedTab();

    ui::CEnTabCtrl& Tabs() { return tabs_; }
    CProcessesPage& ProcessesTab() { return processes_; }
    CPerformancePage& PerformanceTab() { return performance_; }

    void OnNavBack() override;
    void DrawPageContent(ui::CMemDCPerm& dc) override;

    std::wstring GetTitle() override { return L"Process Manager"; }
    std::wstring GetImage() override;
    std::wstring GetHoverImage() override { return GetImage(); }
    std::wstring GetDescription() override { return description_; }
    void Open() override;

protected:
    bool OnInitDialog() override;
    void resizeEvent(QResizeEvent* e) override;
    void showEvent(QShowEvent* e) override;

private:
    // Where the tab pages lie: inside the tab control's display border.
    QRect TabPageRect() const;
    void Layout();

    std::unique_ptr<QImage> headerImage_;
    ui::CEnTabCtrl tabs_;
    CProcessesPage processes_;
    CPerformancePage performance_;
    std::wstring description_;
};

} // namespace app
