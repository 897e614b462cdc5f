// CleanPage.h - CCleanPage, the page the scan page shows while the clean
// manager cleans the chosen results: the item being cleaned, the time since
// cleaning began and a progress bar. It is a child of the scan page, started
// by its StartClean and refreshed from the clean manager's progress snapshot
// by the scan page's 100 ms timer. Cancel stays on the scan page.
//
// When the clean has ended the page tells what happened before the program
// moves on: how many items were fixed, which failed and why, what a cancel
// left undone, and where the backups of the changes are; Continue (focused,
// so Enter presses it) goes on with the scan page's road.
// Window thread only.
#pragma once

#include "MaintEngine/ScanResults.h"
#include "ui/BaseDlg.h"
#include "ui/GlassButton.h"
#include "ui/ThemeLabel.h"

#include <QPlainTextEdit>
#include <QProgressBar>

#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace app {

// What a finished clean did to the results it was given.
struct CleanOutcome {
    int fixed = 0;
    // One line per result that failed: what it was and why.
    std::vector<std::wstring> failed;
    // Results the clean never reached (it was cancelled or stopped).
    int notDone = 0;
    bool cancelled = false;
    // What the engine said about the whole clean (empty: nothing).
    std::wstring note;
    // Why the clean went ahead without the restore point it was to make
    // first (empty: it made one, or none was asked for).
    std::wstring noRestorePoint;
    // Where the engine keeps the backups of the registry changes; may be
    // empty.
    std::wstring backupFolder;
    // Registry results fixed (their backups are in backupFolder) and
    // malware files taken away (kept in quarantine).
    int backedUp = 0;
    int quarantined = 0;
    // What the scan found that is still to fix after the clean.
    std::wstring stillToFix;
};

class CCleanPage : public ui::CBaseDlg {
    Q_OBJECT
public:
    enum { IDD = 316 };
    static constexpr UINT kCaptionLabel = 1039;
    static constexpr UINT kObjectLabel = 1038;
    static constexpr UINT kElapsedCaptionLabel = 1046;
    static constexpr UINT kElapsedLabel = 1047;
    static constexpr UINT kProgressBar = 1048;
    static constexpr UINT kOutcomeText = 1049;
    static constexpr UINT kContinueButton = 1050;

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

    // The clean has ended: the progress gives way to the account of what
    // happened; Continue runs `onContinue` once.
    void ShowOutcome(const CleanOutcome& outcome, std::function<void()> onContinue);
    bool ShowingOutcome() const { return showingOutcome_; }
    // The header title and the account's text of an outcome.
    static std::wstring OutcomeTitle(const CleanOutcome& outcome);
    static std::wstring OutcomeText(const CleanOutcome& outcome);

    // "%M:%S" of a time span: minutes within the hour, seconds within the
    // minute.
    static std::wstring FormatElapsed(long long seconds);
    // Where the current time comes from; tests set their own.
    void SetClock(std::function<std::time_t()> clock) { clock_ = std::move(clock); }

    ui::CThemeLabel& ObjectLabel() { return object_; }
    ui::CThemeLabel& ElapsedLabel() { return elapsed_; }
    QProgressBar& ProgressBar() { return progress_; }
    QPlainTextEdit& OutcomeTextBox() { return outcome_; }
    ui::CGlassButton& ContinueButton() { return continue_; }

protected:
    bool OnInitDialog() override;
    BOOL OnCommand(UINT id, UINT code) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    std::time_t Now() const;
    void Continue();
    void ShowProgressControls(bool show);
    void Layout();

    ui::CThemeLabel caption_;
    ui::CThemeLabel object_;
    ui::CThemeLabel elapsedCaption_;
    ui::CThemeLabel elapsed_;
    QProgressBar progress_;
    QPlainTextEdit outcome_;
    ui::CGlassButton continue_;
    std::unique_ptr<QImage> header_;
    bool showingOutcome_ = false;
    std::function<void()> onContinue_;
    std::time_t start_ = 0;
    std::function<std::time_t()> clock_;
};

} // namespace app
