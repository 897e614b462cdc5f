// DriverPage.h - CDriverPage, the Driver Manager page on the system tools
// tab: a scan of the drivers kind alone, followed with a marquee bar, the
// stage of the scan and Cancel, or the outcome of the last stored driver
// scan; the outdated drivers in a CDriverList with Download (Open) and
// Ignore. Also one of the home screen's features.
//
// The main window registers the page as a result and event receiver of the
// engine, so it hears every scan; it acts only on a drivers-only scan it
// started itself. The receivers run on the engine's scan thread and only
// post to the window thread, in the order they were called; everything else
// runs on the window thread.
#pragma once

#include "MaintEngine/IMaintEngine.h"
#include "app/HomePageButton.h"
#include "app/pages/DriverList.h"
#include "app/pages/PageHost.h"
#include "common/Interfaces/Ref.h"
#include "platform/ui/timers.h"
#include "ui/BaseDlg.h"
#include "ui/DrawUtils.h"

#include <QProgressBar>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace ui {
class CGlassButton;
class CThemeLabel;
} // namespace ui

namespace app {

class CDriverPage : public ui::CBaseDlg,
                    public IScanResultReciever,
                    public IScanEventReciever,
                    public IHomePageButton,
                    public CHostedPage {
    Q_OBJECT
public:
    enum { IDD = 418 };
    static constexpr UINT kProgressBar = 1352;
    static constexpr UINT kStatusLabel = 1116;
    static constexpr UINT kCancelButton = 1034;
    static constexpr UINT kProgressTimer = 1;
    static constexpr UINT kEndTimer = 2;

    CDriverPage();
    ~CDriverPage() override;
    // The list's message boxes belong to the host's window too.
    void SetHost(IPageHost* host) override;

    // 0: a new drivers-only scan that the page follows; 1: the last stored
    // driver scan (a new scan when none is stored).
    void ShowDrivers(int lastResults);
    // The main window closes while a scan runs.
    void StopScan();
    // The Cancel button.
    void CancelScan();

    // The download dialog of the list: whether one runs; cancelling it and
    // running `then` once it has ended; or, when the engine is taken down,
    // cancelling it and no longer asking the engine.
    bool IsDownloading() const { return list_.RunningDownload() != nullptr; }
    void CancelDownload(std::function<void()> then);
    void AbandonDownload();

    // ---- state
    bool IsFollowing() const { return following_.load() != 0; }
    int LastResults() const { return lastResults_; }
    CDriverList& List() { return list_; }
    std::size_t KeptResults() const { return kept_.size(); }
    QProgressBar& ProgressBar() { return progress_; }
    ui::CThemeLabel& StatusLabel() { return *status_; }
    ui::CGlassButton& CancelButton() { return *cancel_; }
    platform::ui::WindowTimers& Timers() { return timers_; }

    // IHomePageButton
    std::wstring GetTitle() override { return L"Driver Manager"; }
    std::wstring GetImage() override { return L"images/buttons and headers/button_driver.png"; }
    std::wstring GetHoverImage() override { return GetImage(); }
    std::wstring GetDescription() override { return description_; }
    void Open() override;

    // IScanResultReciever, IScanEventReciever (engine's scan thread)
    void OnScanResult(IScanResult* result) override;
    void OnScanStarted() override;
    void OnScanFinished(DWORD code) override;
    void OnScanStage(DWORD) override {}
    void OnScanCancelled() override;

    void OnNavBack() override;
    void DrawPageContent(ui::CMemDCPerm& dc) override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

protected:
    bool OnInitDialog() override;
    BOOL OnCommand(UINT id, UINT code) override;
    void resizeEvent(QResizeEvent* e) override;
    void hideEvent(QHideEvent* e) override;

private:
    // Runs `work` on the window thread, unless the page has stopped following
    // the scan that called or a new display began meanwhile.
    void ToWindowThread(std::function<void()> work);
    void HandleScanResult(IScanResult* result);
    void EndOfScan();
    void UpdateStageText();
    void SetMarquee(bool on);
    void Layout();
    IMaintScanManager* Scans() const;

    // How the page's last scan ended, for what the list says while empty.
    enum class Outcome { Finished, ServiceError, Cancelled };
    void SayWhyEmpty(const std::wstring& why);

    std::atomic<int> following_{0};
    std::atomic<unsigned> generation_{0};
    CDriverList list_;
    std::unique_ptr<QImage> headerImage_;
    ui::RECT panel_{};
    std::vector<Ref<IScanResult>> kept_;
    QProgressBar progress_;
    ui::CThemeLabel* status_ = nullptr;
    IMaintEngine* engine_ = nullptr;
    int lastResults_ = 0;
    Outcome outcome_ = Outcome::Finished;
    ui::CGlassButton* cancel_ = nullptr;
    std::wstring description_;
    const DWORD kinds_[2] = {kScanKindDrivers, 0};
    std::function<void()> afterDownload_;
    platform::ui::WindowTimers timers_{this};
};

} // namespace app
