// MessagesDlg.h - CMessagesDlg, the product-news window. At start-up the
// main window creates it hidden and asks it to fetch this installation's
// news page; the server decides what happens by where it sends the viewer:
// staying on "product_news.aspx" means news (the window shows itself), a
// redirect elsewhere means none (it stays hidden). Either way, and on any
// failure, the main window hears once by WM_MESSAGES_DONE (sent, wParam 1
// when news show, 0 otherwise).
//
// The server date a page reports ("ServerDate=..." in the address reached)
// is kept in the user's profile key as "LastServerTime" and sent back as
// MessagesAfter, so that only newer news come.
//
// The page is shown by CHtmlCtrl: fetched over verified HTTPS only, no
// script, no remote resource, links to the user's browser. Every query
// value is percent-encoded: MessagesAfter came from a server address.
//
// The main window owns the dialog as a child: it goes with the main window.
// Window thread only.
#pragma once

#include "ui/HtmlCtrl.h"

#include <QDialog>

#include <string>

class QPushButton;

namespace app {

class CMessagesDlg : public QDialog {
    Q_OBJECT
public:
    enum { IDD = 371 };
    static constexpr UINT kBrowserId = 987;
    static constexpr UINT kCloseId = 2;

    explicit CMessagesDlg(QWidget* parent = nullptr);
    ~CMessagesDlg() override;

    // Starts the fetch of `address` (the news page, "https://.../product_news.aspx";
    // empty: the installation has no news server, which fails at once and
    // sends nothing) with this installation's query; `keyPath` is the
    // profile key below HKEY_CURRENT_USER. Returns 1.
    int Show(const std::wstring& address, int pid, const std::wstring& vid, const std::wstring& cpid,
             const std::wstring& version, const std::wstring& lid, const std::wstring& keyPath);

    // The address asked for: the page, "?" and the encoded query.
    static std::wstring RequestAddress(const std::wstring& address, int pid, const std::wstring& vid,
                                       const std::wstring& cpid, const std::wstring& version,
                                       const std::wstring& lid, const std::wstring& messagesAfter);
    // The server date an address reports: the text after the first "=" that
    // follows "ServerDate" up to the next "&", percent-decoded; false when
    // the address has none.
    static bool ServerDateOf(const std::wstring& address, std::wstring& date);

    ui::CHtmlCtrl& Browser() { return browser_; }
    QPushButton* CloseButton() const { return close_; }
    bool ErrorFlag() const { return error_; }

protected:
    bool event(QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void Layout();
    void OnNavigated(const std::wstring& reached);
    void OnNavigateError(const ui::HtmlNavigateError& record);
    // Hides the window (it is not destroyed) and tells the parent.
    void EndHidden(WPARAM outcome);

    ui::CHtmlCtrl browser_;
    QPushButton* close_ = nullptr;
    bool error_ = false;
    std::wstring keyPath_;
};

} // namespace app
