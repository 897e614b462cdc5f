// FileExtensionPage.h - CFileExtensionPage, the File Extension Manager of
// the optimise tab: the user types a file extension (or a file name) and
// presses Find Software; the page shows the look-up service's page for that
// extension in its page viewer (ui::CHtmlCtrl). The main window opens it
// with the extension of a file handed to the program. A home-screen feature
// as well.
//
// The look-up address is the maintenance engine's (BuildFileExtensionUrl,
// from the installation's FILE_EXTENSION_LOOKUP_URL); without one nothing
// is requested and the viewer shows its error page.
//
// Window thread only.
#pragma once

#include "app/HomePageButton.h"
#include "app/pages/PageHost.h"
#include "platform/ui/timers.h"
#include "ui/BaseDlg.h"
#include "ui/GlassButton.h"
#include "ui/HtmlCtrl.h"
#include "ui/ThemeLabel.h"

#include <QLineEdit>

#include <memory>
#include <string>

class IMaintEngine;

namespace app {

class CFileExtensionPage : public ui::CBaseDlg, public IHomePageButton, public CHostedPage {
    Q_OBJECT
public:
    enum { IDD = 422 };
    static constexpr UINT kHtml = 778;
    static constexpr UINT kLabel = 1349;
    static constexpr UINT kExtensionBox = 1350;
    static constexpr UINT kFindSoftware = 1351;
    static constexpr UINT kFocusTimer = 867;

    CFileExtensionPage();
    ~CFileExtensionPage() override;

    // IHomePageButton
    std::wstring GetTitle() override { return L"File Extension Manager"; }
    std::wstring GetImage() override;
    std::wstring GetHoverImage() override { return GetImage(); }
    std::wstring GetDescription() override { return description_; }
    void Open() override;

    void OnNavBack() override;
    void DrawPageContent(ui::CMemDCPerm& dc) override;

    // Navigates the viewer to the look-up of `text` as it stands.
    void LookUp(const std::wstring& text);
    // What Find Software does with the box's text.
    void OnFindSoftware();
    // The box's text.
    void SetExtension(const std::wstring& text);
    std::wstring Extension() const;
    // The extension Find Software looks up for a typed text: blanks trimmed,
    // from the last dot of the name to its end, the dot included ("txt",
    // ".txt" and "report.txt" give ".txt"); empty for blank text.
    static std::wstring ExtensionOfInput(const std::wstring& text);
    // The page shown before any look-up.
    static std::wstring PlaceholderHtml();

    ui::CHtmlCtrl& Html() { return html_; }
    QLineEdit& ExtensionBox() { return box_; }
    ui::CGlassButton& FindButton() { return find_; }
    platform::ui::WindowTimers& Timers() { return timers_; }

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

protected:
    bool OnInitDialog() override;
    BOOL OnCommand(UINT id, UINT code) override;
    void resizeEvent(QResizeEvent* e) override;
    void showEvent(QShowEvent* e) override;

private:
    void Layout();
    QRect PanelRect() const;

    IMaintEngine* engine_ = nullptr;
    ui::CHtmlCtrl html_;
    ui::CGlassButton find_;
    ui::CThemeLabel label_;
    QLineEdit box_;
    std::wstring description_;
    std::unique_ptr<QImage> header_;
    platform::ui::WindowTimers timers_{this};
};

} // namespace app
