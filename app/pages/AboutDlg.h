// AboutDlg.h - the About page: the application's name and version, program
// updates and their options through the outside updater, the maker's web
// site and technical support through the desktop's handler, and the
// technical-support package, which the maintenance engine writes into a
// folder the user picks while CLogfileDlg waits for it.
//
// Window thread only; the engine's completion call comes on its own thread
// and only posts to the dialog.
#pragma once

#include "MaintEngine/Receivers.h"
#include "app/pages/PageHost.h"
#include "ui/BaseDlg.h"
#include "ui/GlassButton.h"
#include "ui/ThemeGroup.h"
#include "ui/ThemeLabel.h"

#include <QDialog>

#include <ctime>
#include <functional>
#include <memory>
#include <string>

namespace app {

// The small modal dialog that waits for the engine's package. It asks the
// engine when it is shown and ends with 1 when the engine reports the
// package written; closed early, the engine's later report is dropped.
class CLogfileDlg : public QDialog {
    Q_OBJECT
public:
    enum { IDD = 414 };
    static constexpr UINT kStaticText = 1000;
    // Posted from the engine's thread when the package is written.
    static constexpr UINT kLogSavedMessage = 0x0400 + 123;

    // The engine is the host's, asked once the dialog shows.
    CLogfileDlg(const std::wstring& folder, IPageHost* host, QWidget* parent = nullptr);
    ~CLogfileDlg() override;

    // The file name for a local time: "\Support-Log-%d-%m-%y-%H-%M-%S.zip".
    static std::wstring FileName(std::time_t when);
    // The package's full path once the engine was asked; else empty.
    const std::wstring& Path() const { return path_; }

protected:
    void showEvent(QShowEvent* e) override;
    bool event(QEvent* e) override;

private:
    class Callback;
    void Start();

    std::wstring folder_;
    IPageHost* host_;
    std::wstring path_;
    bool started_ = false;
    std::shared_ptr<Callback> callback_;
};

class CAboutDlg : public ui::CBaseDlg, public CHostedPage {
    Q_OBJECT
public:
    enum { IDD = 291 };
    static constexpr UINT kUpdatesGroup = 1126;
    static constexpr UINT kVersionCaption = 1120;
    static constexpr UINT kVersionValue = 1011;
    static constexpr UINT kCheckForUpdates = 1007;
    static constexpr UINT kUpdateOptions = 1128;
    static constexpr UINT kWebSite = 1123;
    static constexpr UINT kTechSupport = 1001;
    static constexpr UINT kGenerateLogfile = 1332;

    CAboutDlg();
    ~CAboutDlg() override;

    // Asks for a folder and, when it exists, has the engine write the package
    // there while CLogfileDlg waits; says so when it is written.
    void GenerateLogfile();

    // The updater's calls (the application's own unless set; tests).
    void SetUpdater(std::function<int()> check, std::function<int(void* owner)> options)
    {
        checkForUpdates_ = std::move(check);
        updateOptions_ = std::move(options);
        updaterGiven_ = true;
        ShowWhatIsSetUp();
    }

    // Why each button cannot work on this installation, as its tooltip; a
    // button with a reason is disabled. Empty: it works.
    static constexpr const wchar_t* kNoUpdaterText = L"No updater is set up for this installation.";
    static constexpr const wchar_t* kNoWebsiteText = L"No website is set up for this installation.";
    static constexpr const wchar_t* kNoSupportText = L"No support address is set up for this installation.";

    ui::CThemeGroup& UpdatesGroup() { return updatesGroup_; }

protected:
    bool OnInitDialog() override;
    BOOL OnCommand(UINT id, UINT code) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void Layout(int width);
    // Enables the buttons whose service is set up and tells on the others
    // why not.
    void ShowWhatIsSetUp();
    bool updaterGiven_ = false;

    std::unique_ptr<QImage> header_;
    ui::CThemeGroup updatesGroup_;
    ui::CThemeLabel versionCaption_;
    ui::CThemeLabel versionValue_;
    ui::CGlassButton checkButton_;
    ui::CGlassButton optionsButton_;
    ui::CGlassButton webSite_;
    ui::CGlassButton techSupport_;
    ui::CGlassButton generateLogfile_;
    bool groupMade_ = false;
    std::function<int()> checkForUpdates_;
    std::function<int(void*)> updateOptions_;
};

} // namespace app
