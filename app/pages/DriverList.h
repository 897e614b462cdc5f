// DriverList.h - the list of the Driver Manager page: outdated drivers in
// "Outdated Drivers" and those whose package is already in the download
// folder in "Downloaded Drivers", each under a heading per device type with
// its image. A row offers Download (Open once the package is there) and
// Ignore.
//
// A row's click only asks for its action; the action (questions, the
// download dialog, moving or removing the row) runs on the window thread
// once the click is over, so no row is removed or added while the list walks
// its rows. Window thread only: the page brings the scan's results here.
#pragma once

#include "MaintEngine/IMaintEngine.h"
#include "app/pages/DriverDownloadDlg.h"
#include "app/pages/DriverResultsPage.h"
#include "app/pages/PageHost.h"
#include "ui/GroupList.h"
#include "ui/RLItem.h"

#include <QPointer>

#include <string>

namespace app {

class CDriverListItem : public ui::CRLItem {
public:
    // The action columns and their click zones, from the row's right edge:
    // wide enough for "Download" and "Ignore" in the link font.
    static constexpr int kIgnoreWidth = 50;
    static constexpr int kDownloadWidth = 80;

    // The row holds no reference on the result: the page (or the stored-scan
    // list it keeps) does.
    CDriverListItem(IScanResult* result, int downloaded);

    IScanResult* Result() const { return reinterpret_cast<IScanResult*>(data); }
    int Downloaded() const { return downloaded_; }

    int HitTestHook(int left, int top, int right, int bottom, int x, int y) override;
    // Download (or Open), then Ignore.
    std::vector<QRect> KeyTargets(const ui::RECT& row) override;
    // The two action columns read as links, as the results pages' "Ignore".
    int DrawColumn(int index, int left, int top, int right, int bottom, QPainter& dc) override;

private:
    int downloaded_;
};

class CDriverList : public ui::CGroupList, public CHostedPage {
    Q_OBJECT
public:
    CDriverList();
    ~CDriverList() override;

    void SetEngine(IMaintEngine* engine) { engine_ = engine; }
    IMaintEngine* Engine() const { return engine_; }

    // Removes every row; with columns also lays out the three columns; then
    // makes the two groups.
    void Reset(bool withColumns);
    // Adds a driver result (type 3) under its device type: into "Downloaded
    // Drivers" when its package is in the download folder (or `downloaded`
    // says so without an engine), else into "Outdated Drivers".
    bool AddDriverRow(IScanResult* result, int downloaded);

    const QImage* GetRootImage(const std::wstring& rootCaption) override;

    ui::CRLIGroup* OutdatedGroup() const { return outdated_; }
    ui::CRLIGroup* DownloadedGroup() const { return downloaded_; }
    // Rows of "Outdated Drivers".
    int OutdatedCount() const;
    // The row showing the result, or null.
    CDriverListItem* RowOf(IScanResult* result) const;

    // A row's click: the action runs once the click is over.
    void PostIgnore(IScanResult* result);
    void PostDownload(IScanResult* result);
    // The actions themselves (window thread, outside any click).
    void Ignore(IScanResult* result);
    void Download(IScanResult* result);

    // The download dialog while it runs, else null.
    CDriverDownloadDlg* RunningDownload() const { return running_.data(); }
    // Runs after each download dialog has ended, with its end state (tests
    // and the page's close path).
    std::function<void(int)> onDownloadEnded;

private:
    IMaintEngine* engine_ = nullptr;
    ui::CRLIGroup* outdated_ = nullptr;
    ui::CRLIGroup* downloaded_ = nullptr;
    CDriverTypeImages images_;
    QPointer<CDriverDownloadDlg> running_;
};

// Opens the folder that holds the driver's downloaded package, after the
// question "Open Folder" / "Close" when `prompt` is set. Only an existing
// folder inside the download folder is opened (its real path, links
// followed); anything else is refused with a message. True when the folder
// was handed to the shell. The question belongs to `owner`'s window.
bool OpenDriverFolder(IScanResult* result, bool prompt, QWidget* owner = nullptr);

} // namespace app
