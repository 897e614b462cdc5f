// DupFinderPage.h - the duplicate finder: a host page on the disk tab that
// shows one of its three child pages at a time: the options (folder, file
// kinds), the progress of the engine's duplicate-file scanner, and the
// results. The scanner reports its end on its own thread; the host only
// posts that to its window and reads progress and results on the window
// thread.
#pragma once

#include "MaintEngine/Receivers.h"
#include "MaintEngine/Services.h"
#include "app/HomePageButton.h"
#include "app/pages/DupResultsPage.h"
#include "app/pages/PageHost.h"
#include "platform/ui/timers.h"
#include "ui/BaseDlg.h"
#include "ui/GlassButton.h"
#include "ui/ThemeGroup.h"
#include "ui/ThemeLabel.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QRadioButton>

#include <memory>

namespace app {

class CDupFinderPage;

inline constexpr UINT WM_DUPLICATE_SCAN_DONE = 1932;

struct DupScanOptions {
    std::wstring folder;
    DWORD includeSubfolders = 1;
    DWORD categories = 16;
};

class CDupStartPage : public ui::CBaseDlg {
    Q_OBJECT
public:
    enum { IDD = 317 };
    static constexpr UINT kBrowse = 1006, kFind = 1001, kInstruction = 1148, kSubfolders = 1025,
                          kAllFiles = 1027, kSomeTypes = 1028, kImages = 1029, kAudio = 1030, kVideo = 1031,
                          kDocuments = 1032, kFolderBox = 1004;

    explicit CDupStartPage(CDupFinderPage* host);
    ~CDupStartPage() override;

    void OnNavBack() override;
    // The category mask of the boxes (16 with "Scan all files"); 0 when no
    // kind is ticked.
    DWORD Categories() const;
    const std::wstring& Folder() const { return folder_; }
    void SetFolder(const std::wstring& folder);
    // The boxes and the folder into the profile (also when the page goes).
    void SaveSettings();

    QCheckBox& Box(UINT id);
    QRadioButton& Radio(UINT id);
    ui::CGlassButton& FindButton() { return find_; }

protected:
    bool OnInitDialog() override;
    BOOL OnCommand(UINT id, UINT code) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void ApplyRadio(bool allFiles);
    void Layout();

    CDupFinderPage* host_;
    std::wstring folder_;
    ui::CThemeGroup folders_;
    ui::CThemeGroup types_;
    ui::CGlassButton browse_;
    ui::CGlassButton find_;
    ui::CThemeLabel instruction_;
    QCheckBox subfolders_;
    QRadioButton allFiles_;
    QRadioButton someTypes_;
    QCheckBox images_;
    QCheckBox audio_;
    QCheckBox video_;
    QCheckBox documents_;
    QLineEdit folderBox_;
    std::unique_ptr<QImage> header_;
    bool initialised_ = false;
};

class CDupProgPage : public ui::CBaseDlg {
    Q_OBJECT
public:
    enum { IDD = 323 };
    static constexpr UINT kProgress = 1048, kGroup = 1008, kScanning = 1035, kScanned = 1036,
                          kDuplicates = 1037, kCancel = 1013;

    explicit CDupProgPage(CDupFinderPage* host);
    ~CDupProgPage() override;

    void ShowProgress(DWORD scanned, DWORD duplicates, double fraction, const std::wstring& path);
    QProgressBar& Bar() { return bar_; }
    ui::CThemeLabel& Label(UINT id);

protected:
    bool OnInitDialog() override;
    BOOL OnCommand(UINT id, UINT code) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    CDupFinderPage* host_;
    QProgressBar bar_;
    ui::CThemeGroup group_;
    ui::CThemeLabel scanning_;
    ui::CThemeLabel scanned_;
    ui::CThemeLabel duplicates_;
    ui::CGlassButton cancel_;
    std::unique_ptr<QImage> header_;
};

class CDupFinderPage : public ui::CBaseDlg,
                       public IDuplicateFileScanResultsReceiver,
                       public IHomePageButton,
                       public CHostedPage {
    Q_OBJECT
public:
    enum { IDD = 318 };
    static constexpr UINT_PTR kProgressTimer = 100;

    CDupFinderPage();
    ~CDupFinderPage() override;
    // Its results page goes to the host too.
    void SetHost(IPageHost* host) override;

    // Empty progress, empty results, the options shown.
    void Restart();
    void StartScan(const DupScanOptions& options);
    void ShowChild(ui::CBaseDlg* page);
    void CancelScan();

    // IDuplicateFileScanResultsReceiver (the scanner's thread)
    void OnDuplicateScanFinished() override;

    // IHomePageButton
    std::wstring GetTitle() override { return L"Duplicate Finder"; }
    std::wstring GetImage() override { return L"images/buttons and headers/button_duplicate.png"; }
    std::wstring GetHoverImage() override { return GetImage(); }
    std::wstring GetDescription() override { return description_; }
    void Open() override;

    CDupStartPage& StartPage() { return start_; }
    CDupProgPage& ProgressPage() { return progress_; }
    CDupResultsPage& ResultsPage() { return results_; }
    ui::CBaseDlg* CurrentChild() const { return current_; }
    IDuplicateFileScanner* Scanner() const { return scanner_.get(); }
    platform::ui::WindowTimers& Timers() { return timers_; }

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

protected:
    bool OnInitDialog() override;

private:
    void OnScanDone();

    CDupStartPage start_;
    CDupProgPage progress_;
    CDupResultsPage results_;
    ui::CBaseDlg* current_ = nullptr;
    std::unique_ptr<IDuplicateFileScanner> scanner_;
    std::wstring description_;
    platform::ui::WindowTimers timers_;
};

} // namespace app
