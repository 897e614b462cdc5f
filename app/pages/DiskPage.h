// DiskPage.h - CDiskPage, the hub of the disk tab: large glass buttons for
// the duplicate finder, the restore point manager and the defragmenter, and
// the two immediate cleans. The visual disk browser's button exists but is
// never shown; its page is reached through its command only.
// Window thread only.
#pragma once

#include "app/pages/PageHost.h"
#include "ui/BaseDlg.h"
#include "ui/GlassButton.h"

#include <memory>
#include <string>

struct FilesCleared;

namespace app {

// What the user is told after Clear Temporary Files: how much was deleted
// and freed, and what stayed and why.
std::wstring TempFilesClearedText(const FilesCleared& cleared);

class CDiskPage : public ui::CBaseDlg, public CHostedPage {
    Q_OBJECT
public:
    enum { IDD = 295 };
    static constexpr UINT kDuplicateFinder = 1152;
    static constexpr UINT kRestorePoints = 1143;
    static constexpr UINT kDiskBrowser = 1151;
    static constexpr UINT kDefrag = 1154;
    static constexpr UINT kClearRecent = 1334;
    static constexpr UINT kClearTemp = 1150;

    CDiskPage();
    ~CDiskPage() override;

    ui::CGlassButton& Button(UINT id);

protected:
    bool OnInitDialog() override;
    BOOL OnCommand(UINT id, UINT code) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void Layout();

    ui::CGlassButton duplicates_;
    ui::CGlassButton restore_;
    ui::CGlassButton browser_;
    ui::CGlassButton defrag_;
    ui::CGlassButton clearRecent_;
    ui::CGlassButton clearTemp_;
    std::unique_ptr<QImage> header_;
};

} // namespace app
