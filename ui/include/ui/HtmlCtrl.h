// HtmlCtrl.h - CHtmlCtrl, the page viewer that dialogs hold as a plain child
// control: it shows an HTML text the program composes (WriteHtml) or the
// main document of a web address, reports each navigation to its parent
// window, maps "app:" links to the parent's commands and sends every other
// link to the user's browser.
//
// What it loads, and what it never does:
// - A navigation fetches the main document only, through the program's one
//   HTTP client (platform/http.h): HTTPS with verified certificate and host
//   name, redirects to HTTPS only, time-outs and a size cap. The fetch runs
//   on a thread of the control; its result comes back to the window thread.
// - No sub-resource is loaded (images, style sheets, frames, local files),
//   and no script runs: the viewer has no script engine. A fetched page
//   loses its pictures, linked style sheets and style-rule addresses before
//   it is shown, and every request the document still makes is answered by
//   the control itself with an empty picture or text, never from a file.
//
// Messages sent (not posted) to the parent, valid during the call only:
//   WM_HTMLCTRL_NAVIGATED       wParam: address of a `const wchar_t*` holding
//                               the address reached (after redirects)
//   WM_HTMLCTRL_NAVIGATE_ERROR  wParam: address of an HtmlNavigateError; the
//                               parent may set *cancel to keep the control
//                               from showing its error page
//
// Window thread only, apart from the control's own fetch threads, which
// touch no window.
#pragma once

#include "platform/http.h"
#include "platform/ui/messages.h"

#include <QTextBrowser>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <thread>

namespace ui {

constexpr UINT WM_HTMLCTRL_NAVIGATED = platform::ui::WM_APP + 124;      // 32892
constexpr UINT WM_HTMLCTRL_NAVIGATE_ERROR = platform::ui::WM_APP + 125; // 32893

// Status codes of a failed navigation that got no HTTP reply (a reply with
// an error status reports that status).
constexpr LONG kNavInvalidUrl = LONG(0x800C0002);      // not an https address
constexpr LONG kNavNotFound = LONG(0x800C0005);        // no connection
constexpr LONG kNavDownloadFailed = LONG(0x800C0008);  // cut short, too large, unreadable
constexpr LONG kNavTimedOut = LONG(0x800C000B);        // a time-out passed
constexpr LONG kNavSecurityProblem = LONG(0x800C000E); // certificate or host name not trusted

struct HtmlNavigateError {
    const wchar_t* url;
    const wchar_t* targetFrame;
    LONG status;
    bool* cancel;
};

// One row of a command table: an "app:" name and the command it posts.
struct HtmlCommand {
    const wchar_t* name; // null ends the table
    UINT command;
};

class CHtmlCtrl : public QTextBrowser {
    Q_OBJECT
public:
    explicit CHtmlCtrl(QWidget* parent = nullptr);
    ~CHtmlCtrl() override;

    // Places the control in its parent with its control id as object name.
    void Create(QWidget* parent, const QRect& rect, UINT id);

    // Rows ended by a null name; the table stays the caller's. Null: none.
    void SetCommandTable(const HtmlCommand* table) { commands_ = table; }
    // While set, right clicks and the context menu never reach the viewer.
    void SetBlockContextMenu(bool block);
    bool BlocksContextMenu() const { return blockContextMenu_; }

    // Replaces the shown document with `html`. 0 on success.
    LONG WriteHtml(const std::wstring& html);

    // Goes to an address: "about:blank" (an empty document), "app:<name>"
    // (OnAppLink, the navigation is cancelled), or an https address whose
    // main document is fetched. An earlier navigation still running is
    // cancelled and its result dropped.
    void Navigate(const std::wstring& url);
    // Posts WM_COMMAND with the command of every table row of that name
    // (compared without case) to the parent; nothing without a table.
    virtual void OnAppLink(const std::wstring& name);

    // The address of the shown document ("about:blank" for written ones).
    std::wstring LocationUrl() const { return location_; }
    // True while a fetch runs.
    bool IsBusy() const { return busy_; }

    // The limits of a fetch (tests shorten them).
    std::chrono::milliseconds connectTimeout{15000};
    std::chrono::milliseconds totalTimeout{60000};
    std::uint64_t maxDocumentBytes = 4u << 20;

    // Sub-resources are never loaded: an empty picture (one transparent
    // pixel) or an empty text, whatever the name.
    QVariant loadResource(int type, const QUrl& name) override;

protected:
    bool event(QEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;

private:
    struct Fetch {
        std::thread thread;
        std::atomic<bool> cancel{false};
        std::atomic<bool> done{false};
    };

    void OnLinkClicked(const QUrl& link);
    void OnFetched(std::uint64_t generation, const std::wstring& asked, platform::http::Response response);
    void ShowError(const std::wstring& url, LONG status, const std::string& reason);
    void CancelFetches();
    void ReapFetches();

    const HtmlCommand* commands_ = nullptr;
    bool blockContextMenu_ = false;
    std::wstring location_ = L"about:blank";
    std::uint64_t generation_ = 0;
    bool busy_ = false;
    std::list<std::unique_ptr<Fetch>> fetches_;
};

} // namespace ui
