// OptimizePage.h - the Windows optimisation page: six Windows settings as
// check boxes (hybrid sleep, hibernation, error reporting, prefetch, the
// desktop search service, clearing the page file at shutdown), each switched
// at once through the engine's optimisation module when it is clicked. A box
// is enabled only while the module reports its setting as supported here.
//
// After every switch all six boxes are read back from the system, so a
// setting the system refused keeps the mark it holds, and a setting that
// another one changed (hibernation switches hybrid sleep off) shows that.
//
// Window thread only.
#pragma once

#include "MaintEngine/IMaintEngine.h"
#include "app/HomePageButton.h"
#include "app/pages/PageHost.h"
#include "ui/BaseDlg.h"
#include "ui/TransButton.h"

#include <array>
#include <memory>
#include <string>

class QLabel;

namespace app {

class COptimizePage : public ui::CBaseDlg, public IHomePageButton, public CHostedPage {
    Q_OBJECT
public:
    enum { IDD = 314 };
    enum {
        IDC_HYBRID_SLEEP = 1014,
        IDC_HIBERNATION = 1015,
        IDC_ERROR_REPORTING = 1016,
        IDC_PREFETCH = 1017,
        IDC_DESKTOP_SEARCH = 1018,
        IDC_CLEAR_PAGE_FILE = 1019,
    };
    static constexpr int kOptionCount = 6;

    COptimizePage();
    ~COptimizePage() override;

    // The engine whose module the page switches; by default the main
    // window's, taken when the page is created.
    void SetEngine(IMaintEngine* engine) { engine_ = engine; }
    // The check box of a control id (null for another id).
    ui::CTransButton* Box(UINT id);
    // The line under the boxes that says what a switch moved with it.
    QString NoteText() const;

    void OnNavBack() override;

    std::wstring GetTitle() override { return L"Optimize Windows"; }
    std::wstring GetImage() override;
    std::wstring GetHoverImage() override { return GetImage(); }
    std::wstring GetDescription() override { return description_; }
    void Open() override;

protected:
    bool OnInitDialog() override;
    BOOL OnCommand(UINT id, UINT code) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void Layout();
    // Reads every setting from the system into its box.
    void ReadSettings();
    void UpdateEnabled();

    IMaintEngine* engine_ = nullptr;
    IOptimizationModule* module_ = nullptr; // the engine's
    std::array<std::unique_ptr<ui::CTransButton>, kOptionCount> boxes_;
    QLabel* note_ = nullptr;
    std::wstring description_;
    std::unique_ptr<QImage> headerImage_;
};

} // namespace app
