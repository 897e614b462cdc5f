// DriverDownloadDlg.cpp - the driver download dialog and the download folder.
#include "app/pages/DriverDownloadDlg.h"

#include "MaintEngine/BackEnds.h"
#include "app/AppSettings.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/ui/messages.h"
#include "ui/KeyboardFocus.h"
#include "ui/ThemeLabel.h"
#include "ui/UiContext.h"

#include <QCloseEvent>
#include <QProgressBar>
#include <QPushButton>

namespace app {

using namespace platform::ui;

namespace {

// Posted by the download thread when the back end reports the end.
constexpr UINT kDownloadEndedMessage = WM_USER + 0x421;

// The profile value that holds the user's chosen download folder; without it the default below is
// used.
const wchar_t kDownloadValue[] = L"DriverDownload";

} // namespace

// ---------------------------------------------------------------- folder

std::wstring DefaultDriverDownloadFolder()
{
    std::wstring folder;
    std::wstring profile;
    // The profile's downloads folder is preferred; the documents one replaces it only when that
    // path does not exist and the documents lookup succeeds, and neither folder is created here.
    if (platform::env::FolderPath(platform::env::CSIDL_PROFILE, 0, profile) == S_OK)
        folder = profile + L"\\downloads";
    if (!platform::fs::PathFileExists(folder)) {
        std::wstring documents;
        if (platform::env::FolderPath(platform::env::CSIDL_PERSONAL, 0, documents) == S_OK)
            folder = documents + L"\\downloads";
    }
    return folder;
}

std::wstring GetDriverDownloadFolder(bool create)
{
    // The folder is created only when asked and a path is known; the same path comes back whether
    // or not creating it worked.
    const std::wstring folder = ui::Profile().GetString(L"", kDownloadValue, DefaultDriverDownloadFolder());
    if (create && !folder.empty())
        platform::fs::CreateDirectory(folder);
    return folder;
}

std::wstring DownloadFolderMessage(int endState, const std::wstring& folder)
{
    // Running out of space has its own text; any other state is explained by what stands at the
    // path: nothing, a file in place of the folder, or a folder already there.
    if (endState == CDriverDownloadDlg::kNoSpace)
        return L"The driver was not downloaded: there is not enough free space in " + folder +
               L" for its package.";
    const DWORD attributes = platform::fs::GetFileAttributes(folder);
    const wchar_t* why = attributes == INVALID_FILE_ATTRIBUTES          ? L"it cannot be made"
                         : (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ? L"a file stands in its place"
                                                                        : L"no folder can be made in it";
    return L"The driver was not downloaded: its package cannot be saved in " + folder + L" (" + why +
           L"). You can choose another download folder on the driver update settings page.";
}

// ---------------------------------------------------------------- dialog

CDriverDownloadDlg::CDriverDownloadDlg(IDriverManager* manager, IScanResult* result, QWidget* parent)
    : QDialog(parent), manager_(manager), result_(result)
{
    setObjectName(QStringLiteral("dlg%1").arg(IDD));
    setWindowTitle(QString::fromStdWString(GetAppName()));
    setModal(true);
    // A fixed-size box: a title and its close button, nothing to maximise.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFixedSize(460, 170);

    // Black text, long paths cut in their middle.
    auto label = [this](UINT id, int top) {
        auto* l = new ui::CThemeLabel(this, id);
        l->SetTextColour(0xFF000000);
        l->SetTrimming(ui::kStringTrimmingEllipsisPath);
        l->setGeometry(15, top, width() - 30, 20);
        return l;
    };
    driverLine_ = label(kDriverLine, 14);
    progress_ = new QProgressBar(this);
    progress_->setObjectName(QString::number(kProgress));
    progress_->setGeometry(15, 40, width() - 30, 20);
    progress_->setTextVisible(false);
    statusLine_ = label(kStatusLine, 68);
    pathLine_ = label(kPathLine, 92);
    close_ = new QPushButton(QStringLiteral("Close"), this);
    close_->setObjectName(QString::number(kCloseButton));
    close_->setGeometry(width() - 105, height() - 40, 90, 26);
    connect(close_, &QPushButton::clicked, this, &CDriverDownloadDlg::RequestCancel);
    ui::DotFocus(close_);

    // The download starts from a 1 ms timer rather than in the constructor, so it begins once the
    // dialog's event loop runs; the status is read every 500 ms.
    timers_.SetTimer(kStartTimer, 1);
    timers_.SetTimer(kStatusTimer, 500);
    progress_->setRange(0, 100);
    for (ui::CThemeLabel* l : {driverLine_, statusLine_, pathLine_})
        l->update();
}

CDriverDownloadDlg::~CDriverDownloadDlg() = default;

int CDriverDownloadDlg::Run()
{
    return exec();
}

void CDriverDownloadDlg::RequestCancel()
{
    // The dialog stays until the back end confirms the end.
    if (manager_ != nullptr)
        manager_->CancelDownload();
}

void CDriverDownloadDlg::Abandon()
{
    // Abandon cancels, stops the start and status timers and drops the manager, so PollStatus does
    // nothing afterwards and RequestCancel no longer reaches the back end; an end message still
    // arriving closes the dialog.
    RequestCancel();
    timers_.KillTimer(kStartTimer);
    timers_.KillTimer(kStatusTimer);
    manager_ = nullptr;
}

void CDriverDownloadDlg::reject()
{
    // Escape and the title bar's close are the Close button.
    RequestCancel();
}

void CDriverDownloadDlg::closeEvent(QCloseEvent* e)
{
    // The close is refused; the dialog only ends through done on the end timer.
    e->ignore();
    RequestCancel();
}

bool CDriverDownloadDlg::event(QEvent* e)
{
    // Every window message is marked handled here; only timers and the end message do anything,
    // and the end arms a 1 ms timer so done runs from OnTimer.
    if (auto* m = WindowMessageEvent::From(e)) {
        if (m->message == WM_TIMER)
            OnTimer(static_cast<UINT>(m->wParam));
        else if (m->message == kDownloadEndedMessage)
            timers_.SetTimer(kEndTimer, 1);
        m->handled = true;
        return true;
    }
    return QDialog::event(e);
}

void CDriverDownloadDlg::OnTimer(UINT id)
{
    switch (id) {
    case kStartTimer:
        timers_.KillTimer(kStartTimer);
        StartDownload();
        break;
    case kStatusTimer:
        PollStatus();
        break;
    case kEndTimer:
        timers_.KillTimer(kEndTimer);
        timers_.KillTimer(kStatusTimer);
        // The recorded end state becomes exec's result, and so Run's.
        done(endState_.load());
        break;
    default:
        break;
    }
}

void CDriverDownloadDlg::StartDownload()
{
    // Without a manager the dialog ends at once as failed.
    if (manager_ == nullptr) {
        endState_ = kFailed;
        timers_.SetTimer(kEndTimer, 1);
        return;
    }
    manager_->SetDownloadFolder(GetDriverDownloadFolder(false));
    const DWORD started = manager_->StartDownload(result_, this);
    // Only 1 means started, after which the end comes from the download thread; the folder and
    // space codes map to their own states, every other code to kFailed.
    if (started != 1) {
        endState_ = started == kDriverDownloadStartNoFolder  ? kNoFolder
                    : started == kDriverDownloadStartNoSpace ? kNoSpace
                                                             : kFailed;
        timers_.SetTimer(kEndTimer, 1);
    }
}

void CDriverDownloadDlg::PollStatus()
{
    if (manager_ == nullptr)
        return;
    DriverDownloadProgress status;
    // A failed read leaves the lines and the bar as they were until the next tick.
    if (!ReadDriverDownloadProgress(*manager_, status))
        return;
    progress_->setValue(status.percent);
    driverLine_->SetText(L"Downloading update for:  " + status.driverName);
    statusLine_->SetText(L"Status:  " + status.downloadedSize + L" of " + status.totalSize);
    pathLine_->SetText(L"Download path:  " + status.targetPath);
    update();
}

// ------------------------------------------------------- download thread

void CDriverDownloadDlg::OnDownloadStarted(CDrvItem*) {}

int CDriverDownloadDlg::EndStateOf(int result)
{
    // Only a package that arrived counts as downloaded: a code the dialog
    // does not know is no success.
    switch (result) {
    case kDownloaded:
        return kDownloaded;
    // Both a cancelled run and a cancelled item end as kCancelled.
    case kDriverDownloadRunCancelled:
    case kDriverDownloadItemCancelled:
        return kCancelled;
    case kDriverDownloadNoPackage:
        return kNoPackage;
    case kDriverDownloadNoFolder:
        return kNoFolder;
    default:
        return kFailed;
    }
}

void CDriverDownloadDlg::OnDownloadStatus(CDrvItem*, int result)
{
    // The item's status is recorded first; statusSeen_ then keeps the finish call from overwriting
    // it.
    endState_ = EndStateOf(result);
    statusSeen_ = true;
}

void CDriverDownloadDlg::OnDownloadFinished(int result)
{
    // A job stopped before its item reports no item: its own end decides.
    if (!statusSeen_.load())
        endState_ = EndStateOf(result);
    // The finish call runs on the download thread, so it only posts; the window thread turns the
    // message into the end timer.
    PostMessage(this, kDownloadEndedMessage);
}

} // namespace app
