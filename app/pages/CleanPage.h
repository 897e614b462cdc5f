// CleanPage.h - CCleanPage, the page the scan page shows while the clean
// manager cleans the chosen results: the item being cleaned, the time since
// cleaning began and a progress bar. It is a child of the scan page, started
// by its StartClean and refreshed from the clean manager's progress snapshot
// by the scan page's 100 ms timer. Cancel stays on the scan page.
// Window thread only.
#pragma once

#include "MaintEngine/ScanResults.h"
#include "ui/BaseDlg.h"
#include "ui/ThemeLabel.h"

#include <QProgressBar>

#include <ctime>
#include <functional>
#include <memory>
#include <string>

namespace app {

class CCleanPage : public ui::CBaseDlg {
    Q_OBJECT
public:
    enum { IDD = 316 };
    static constexpr UINT kCaptionLabel = 1039;
    static constexpr UINT kObjectLabel = 1038;
    static constexpr UINT kElapsedCaptionLabel = 1046;
    static constexpr UINT kElapsedLabel = 1047;
    static constexpr UINT kProgressBar = 1048;

    // Loads the header image; a missing one shows the installation message
    // and ends the process.
    CCleanPage();
    ~CCleanPage() override;

    // A clean starts: bar at 0, the clock from now, both value labels empty.
    void Start();
    // Shows a snapshot. When the snapshot cannot tell how far the clean is
    // (-1.0), `doneFraction` (0 to 1, the share of the chosen results
    // already handled) moves the bar instead, when it is known.
    void UpdateProgress(ICleanProgress* progress, double doneFraction = -1.0);

    // "%M:%S" of a time span: minutes within the hour, seconds within the
    // minute.
    static std::wstring FormatElapsed(long long seconds);
    // Where the current time comes from; tests set their own.
    void SetClock(std::function<std::time_t()> clock) { clock_ = std::move(clock); }

    ui::CThemeLabel& ObjectLabel() { return object_; }
    ui::CThemeLabel& ElapsedLabel() { return elapsed_; }
    QProgressBar& ProgressBar() { return progress_; }

protected:
    bool OnInitDialog() override;
    void resizeEvent(QResizeEvent* e) override;

private:
    std::time_t Now() const;

    ui::CThemeLabel caption_;
    ui::CThemeLabel object_;
    ui::CThemeLabel elapsedCaption_;
    ui::CThemeLabel elapsed_;
    QProgressBar progress_;
    std::unique_ptr<QImage> header_;
    std::time_t start_ = 0;
    std::function<std::time_t()> clock_;
};

} // namespace app
