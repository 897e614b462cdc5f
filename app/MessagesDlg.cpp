// MessagesDlg.cpp - the product-news window.
#include "app/MessagesDlg.h"

#include "app/AppMessages.h"
#include "platform/regkey.h"
#include "platform/text.h"
#include "ui/KeyboardFocus.h"

#include <QPushButton>
#include <QResizeEvent>
#include <QUrl>

namespace app {

using namespace platform::ui;
namespace reg = platform::reg;

namespace {

// What the profile keeps of a server date (the old reader's buffer held
// 1023 characters and its terminator).
constexpr std::size_t kMaxServerTimeChars = 1023;

// Percent-encodes a value for the query string and returns it as wide text.
std::wstring Encoded(const std::wstring& value)
{
    return platform::text::FromUtf8(platform::text::PercentEncode(value));
}

// Gives an empty string when the key or the value is missing, and cuts longer values to the stored
// limit.
std::wstring ReadLastServerTime(const std::wstring& keyPath)
{
    reg::Key key;
    std::wstring value;
    if (key.Open(reg::HKEY_CURRENT_USER, keyPath, KEY_READ) != ERROR_SUCCESS ||
        reg::QueryString(key.get(), L"LastServerTime", &value) != ERROR_SUCCESS)
        return {};
    if (value.size() > kMaxServerTimeChars)
        value.resize(kMaxServerTimeChars);
    return value;
}

} // namespace

CMessagesDlg::CMessagesDlg(QWidget* parent) : QDialog(parent)
{
    // Non-modal: the window stays hidden until the news page is reached (OnNavigated), and Close
    // ends it with code 2.
    setObjectName(QStringLiteral("dlg%1").arg(IDD));
    setWindowTitle(QStringLiteral("Product News"));
    setModal(false);
    resize(560, 420);
    close_ = new QPushButton(QStringLiteral("Close"), this);
    close_->setObjectName(QString::number(kCloseId));
    close_->resize(75, 23);
    close_->setDefault(true);
    ui::DotFocus(close_);
    connect(close_, &QPushButton::clicked, this, [this] { done(2); });
}

CMessagesDlg::~CMessagesDlg() = default;

std::wstring CMessagesDlg::RequestAddress(const std::wstring& address, int pid, const std::wstring& vid,
                                          const std::wstring& cpid, const std::wstring& version,
                                          const std::wstring& lid, const std::wstring& messagesAfter)
{
    // PID goes in as a plain number; the other values are percent-encoded. Address A with pid 7
    // begins A?PID=7&VID=.
    return address + L"?PID=" + std::to_wstring(pid) + L"&VID=" + Encoded(vid) + L"&CPID=" + Encoded(cpid) +
           L"&Version=" + Encoded(version) + L"&LID=" + Encoded(lid) + L"&MessagesAfter=" +
           Encoded(messagesAfter);
}

bool CMessagesDlg::ServerDateOf(const std::wstring& address, std::wstring& date)
{
    // Takes the first "ServerDate" anywhere in the address, the first '=' after it, and the text
    // up to the next '&' or the end. "…ServerDate=a%20b&x=1" gives the raw text a%20b and stores a
    // space between a and b.
    const std::size_t word = address.find(L"ServerDate");
    if (word == std::wstring::npos)
        return false;
    const std::size_t equals = address.find(L'=', word);
    if (equals == std::wstring::npos)
        return false;
    const std::size_t amp = address.find(L'&', equals + 1);
    const std::wstring raw =
        address.substr(equals + 1, amp == std::wstring::npos ? std::wstring::npos : amp - equals - 1);
    // Stored as the value it stands for, so that sending it back encoded
    // gives the server its own text again.
    date = QUrl::fromPercentEncoding(QString::fromStdWString(raw).toUtf8()).toStdWString();
    if (date.size() > kMaxServerTimeChars)
        date.resize(kMaxServerTimeChars);
    return true;
}

int CMessagesDlg::Show(const std::wstring& address, int pid, const std::wstring& vid,
                       const std::wstring& cpid, const std::wstring& version, const std::wstring& lid,
                       const std::wstring& keyPath)
{
    // The viewer is made at each Show, not in the constructor, and error_ is reset so this load
    // can report its own outcome.
    keyPath_ = keyPath;
    browser_.Create(this, QRect(), kBrowserId);
    browser_.SetBlockContextMenu(true);
    Layout();
    const std::wstring after = ReadLastServerTime(keyPath_);
    error_ = false;
    // Without a news server nothing is asked: the viewer reports the
    // failure at once, as it would a server's.
    browser_.Navigate(address.empty() ? std::wstring()
                                      : RequestAddress(address, pid, vid, cpid, version, lid, after));
    // Always 1; the real outcome comes later as WM_MESSAGES_DONE.
    return 1;
}

void CMessagesDlg::Layout()
{
    const QRect client = rect();
    const QSize button = close_->size();
    // The button sits centred, 5 px above the bottom, and the viewer ends button height plus 10
    // above it. A 560x420 client with a 75x23 button puts the button at 242,392 and the view's
    // bottom at 419−33 = 386.
    close_->move((client.width() - button.width()) / 2, client.height() - button.height() - 5);
    QRect view = client;
    view.setBottom(client.bottom() - (button.height() + 10));
    browser_.setGeometry(view);
}

void CMessagesDlg::resizeEvent(QResizeEvent* e)
{
    QDialog::resizeEvent(e);
    Layout();
}

bool CMessagesDlg::event(QEvent* e)
{
    if (auto* m = WindowMessageEvent::From(e)) {
        // Every window-message event is taken as handled with result 0, including those not acted
        // on. For a navigation, wParam points to a pointer to the reached address.
        m->handled = true;
        m->result = 0;
        if (m->message == ui::WM_HTMLCTRL_NAVIGATED && m->wParam != 0)
            OnNavigated(*reinterpret_cast<const wchar_t* const*>(m->wParam));
        else if (m->message == ui::WM_HTMLCTRL_NAVIGATE_ERROR && m->wParam != 0)
            OnNavigateError(*reinterpret_cast<const ui::HtmlNavigateError*>(m->wParam));
        return true;
    }
    return QDialog::event(e);
}

void CMessagesDlg::OnNavigated(const std::wstring& reached)
{
    // After an error, no later navigation changes the outcome.
    if (error_)
        return;
    std::wstring date;
    if (ServerDateOf(reached, date)) {
        // A failed write keeps the old date; nothing else depends on it.
        reg::Key key;
        if (key.Create(reg::HKEY_CURRENT_USER, keyPath_, KEY_READ | KEY_WRITE) == ERROR_SUCCESS)
            reg::SetString(key.get(), L"LastServerTime", date);
    }
    // Only the news page shows the window and reports 1; any other page reached closes it hidden
    // with 0.
    if (reached.find(L"product_news.aspx") != std::wstring::npos) {
        show();
        SendMessage(parentWidget(), WM_MESSAGES_DONE, 1, 0);
    } else
        EndHidden(0);
}

void CMessagesDlg::OnNavigateError(const ui::HtmlNavigateError& record)
{
    // One outcome per start, however many failures the viewer reports.
    if (error_)
        return;
    error_ = true;
    // When the viewer passes a cancel flag, it is set to false before the window ends.
    if (record.cancel != nullptr)
        *record.cancel = false;
    EndHidden(0);
}

void CMessagesDlg::EndHidden(WPARAM outcome)
{
    // Closed before the parent hears the outcome, so the window is gone when the report arrives.
    done(2);
    SendMessage(parentWidget(), WM_MESSAGES_DONE, outcome, 0);
}

} // namespace app
