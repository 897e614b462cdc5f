// DriverDownloadDlg.h - the download of one driver's package: the modal
// dialog that starts it through the engine's driver module, shows the
// driver, the sizes and the target path twice a second, and ends with an end
// state once the back end reports the end; and the download folder that the
// dialog, the driver list and the driver update settings share.
//
// Threads: the dialog lives on the window thread; its listener operations
// are called on the back end's download thread and only store the end state
// and post to the window thread. The dialog never ends before the back end
// has reported the end, so the listener the back end holds never dangles.
#pragma once

#include "MaintEngine/Services.h"
#include "platform/ui/timers.h"

#include <QDialog>

#include <atomic>
#include <string>

class QProgressBar;
class QPushButton;
namespace ui {
class CThemeLabel;
}

namespace app {

// The download folder: the profile string DriverDownload, read with the
// default below (a stored empty value stays empty). With `create` the folder
// is also made (an existing one is no failure).
std::wstring GetDriverDownloadFolder(bool create);
// The folder used while DriverDownload is absent: the user's profile folder +
// "\downloads", or, when that does not exist, the documents folder +
// "\downloads" (not tested).
std::wstring DefaultDriverDownloadFolder();

// What the user is told when a package cannot be saved in the download
// folder `folder` (end state kNoFolder or kNoSpace): the folder and why, as
// it is now.
std::wstring DownloadFolderMessage(int endState, const std::wstring& folder);

class CDriverDownloadDlg : public QDialog, public IDriverDownloader {
    Q_OBJECT
public:
    enum { IDD = 421 };
    static constexpr UINT kProgress = 1349;
    static constexpr UINT kDriverLine = 1350;
    static constexpr UINT kStatusLine = 1351;
    static constexpr UINT kPathLine = 1352;
    static constexpr UINT kCloseButton = 2;
    // End states.
    static constexpr int kDownloaded = 1;
    static constexpr int kCancelled = 2;
    static constexpr int kFailed = 3;
    // The service answered that it has no package for this driver.
    static constexpr int kNoPackage = 4;
    // The package cannot be saved: the download folder (or the package's
    // folder in it) cannot be made or is no folder, or it has too little
    // free space. Nothing was asked of the service.
    static constexpr int kNoFolder = 5;
    static constexpr int kNoSpace = 6;
    // Timers.
    static constexpr UINT kStartTimer = 1;
    static constexpr UINT kStatusTimer = 2;
    static constexpr UINT kEndTimer = 3;

    // Neither the driver manager nor the result is owned; both outlive the
    // dialog.
    CDriverDownloadDlg(IDriverManager* manager, IScanResult* result, QWidget* parent = nullptr);
    ~CDriverDownloadDlg() override;

    // Runs the dialog modally; the end state.
    int Run();
    int EndState() const { return endState_.load(); }

    // The Close button: asks the back end to cancel, nothing more.
    void RequestCancel();
    // Escape and the title bar's close: the Close button.
    void reject() override;
    // The main window goes away while the dialog runs: the download is
    // cancelled and the driver manager is no longer asked (the back end's end
    // still reaches the dialog while the engine is taken down).
    void Abandon();

    // One status poll (timer 2).
    void PollStatus();
    platform::ui::WindowTimers& Timers() { return timers_; }

    // The end state of a download result of the back end.
    static int EndStateOf(int result);

    // IDriverDownloader (download thread).
    void OnDownloadStarted(CDrvItem* item) override;
    void OnDownloadStatus(CDrvItem* item, int result) override;
    void OnDownloadFinished(int result) override;

protected:
    bool event(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    void OnTimer(UINT id);
    void StartDownload();

    QProgressBar* progress_ = nullptr;
    ui::CThemeLabel* driverLine_ = nullptr;
    ui::CThemeLabel* statusLine_ = nullptr;
    ui::CThemeLabel* pathLine_ = nullptr;
    QPushButton* close_ = nullptr;
    IDriverManager* manager_;
    IScanResult* result_;
    std::atomic<int> endState_{kDownloaded};
    std::atomic<bool> statusSeen_{false};
    platform::ui::WindowTimers timers_{this};
};

} // namespace app
