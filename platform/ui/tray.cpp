// tray.cpp - the notification area on QSystemTrayIcon, the notice window
// that stands in for a balloon without a tray, and registered messages.
#include "platform/ui/tray.h"

#include "platform/debug.h"
#include "platform/text.h"
#include "platform/ui/messages.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QStyle>
#include <QStyleOption>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>

#include <map>
#include <memory>
#include <utility>

namespace platform::ui {

namespace {

// ------------------------------------------------------------ the notice

// A balloon without a tray: a small frameless window at the bottom right of
// the screen; a click reports to the owner as the balloon's click would.
class NoticeWindow : public QWidget {
public:
    // Each notice is a top-level tool window that never takes focus. The owner is held weakly, so
    // a click after its window was destroyed posts nothing. The id and callback come back as
    // wParam and the message number.
    NoticeWindow(QObject* owner, UINT id, UINT callback, const std::wstring& title, const std::wstring& text,
                 int timeoutMs)
        : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                               Qt::WindowDoesNotAcceptFocus),
          owner_(owner), id_(id), callback_(callback)
    {
        setObjectName(QStringLiteral("TrayNotice"));
        // Every way the notice ends (its timeout, a click, ShowNotice replacing it) goes through
        // close, which frees it here; the QPointer from Notice() then reads null by itself.
        setAttribute(Qt::WA_DeleteOnClose);
        setAttribute(Qt::WA_ShowWithoutActivating);
        setCursor(Qt::PointingHandCursor);
        setStyleSheet(QStringLiteral("QWidget#TrayNotice { background: #FFFFE1; border: 1px solid "
                                     "#767676; } QLabel { background: transparent; border: none; }"));
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(12, 10, 12, 12);
        auto* titleLabel = new QLabel(QString::fromStdWString(title), this);
        titleLabel->setObjectName(QStringLiteral("TrayNoticeTitle"));
        QFont bold = titleLabel->font();
        bold.setBold(true);
        titleLabel->setFont(bold);
        auto* textLabel = new QLabel(QString::fromStdWString(text), this);
        textLabel->setObjectName(QStringLiteral("TrayNoticeText"));
        textLabel->setWordWrap(true);
        layout->addWidget(titleLabel);
        layout->addWidget(textLabel);
        // The width is fixed first so that adjustSize can wrap the text and settle the height; the
        // placement below needs that height.
        setFixedWidth(340);
        adjustSize();
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            // The bottom-right corner of the usable screen area, 12 pixels in. Example: an area
            // whose right edge is 1919 puts a 340-wide notice at x = 1919 - 340 - 12 = 1567.
            move(area.right() - width() - 12, area.bottom() - height() - 12);
        }
        // The timer is tied to this window, so a notice already closed and deleted is never closed
        // a second time.
        QTimer::singleShot(timeoutMs, this, &QWidget::close);
    }

    QObject* Owner() const { return owner_.data(); }

protected:
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        // Only the left button acts. The message is posted, so the owner handles it after the
        // notice has closed.
        if (e->button() == Qt::LeftButton) {
            if (owner_ && callback_ != 0)
                PostMessage(owner_, callback_, id_, NIN_BALLOONUSERCLICK);
            close();
        }
    }
    void paintEvent(QPaintEvent* e) override
    {
        // The style sheet's frame needs the styled background drawn.
        QStyleOption option;
        option.initFrom(this);
        QPainter p(this);
        style()->drawPrimitive(QStyle::PE_Widget, &option, &p, this);
        QWidget::paintEvent(e);
    }

private:
    QPointer<QObject> owner_;
    UINT id_;
    UINT callback_;
};

// ------------------------------------------------------------- the icons

struct Entry {
    // Owned by the application object, so none outlives it; deleted by
    // NIM_DELETE or when a new tray host starts.
    QPointer<QSystemTrayIcon> icon;
    // False once a new tray host started, until the owner adds it again.
    bool added = true;
    // A weak pointer: the icon's signal handlers below check it and skip a window that is already
    // gone.
    QPointer<QObject> owner;
    UINT callback = 0;
    std::wstring tip;
};

using Key = std::pair<const QObject*, UINT>;

// Icons are keyed by owner window and uID, the pair that Shell_NotifyIcon uses to name an icon.
// The map is built on first use.
std::map<Key, Entry>& Icons()
{
    static std::map<Key, Entry> icons;
    return icons;
}

// At most one notice is open at a time. It is tracked weakly, so it reads null once the notice is
// deleted.
QPointer<QWidget>& Notice()
{
    static QPointer<QWidget> notice;
    return notice;
}

// Stops at the first NUL or at the array's size, whichever comes first. A 128-wide field filled to
// the end with no terminator gives all 128 characters and reads no further.
std::wstring FixedText(const wchar_t* text, std::size_t capacity)
{
    std::size_t n = 0;
    while (n < capacity && text[n] != 0)
        ++n;
    return std::wstring(text, n);
}

// Watches for a tray host that appears and tells the windows.
class TaskbarWatch : public QObject {
public:
    // The tray is polled once a second. The first reading is the state at construction, so a tray
    // already present is not reported. Only a change from absent to present tells the windows.
    TaskbarWatch() : available_(QSystemTrayIcon::isSystemTrayAvailable())
    {
        auto* timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, [this] {
            const bool now = QSystemTrayIcon::isSystemTrayAvailable();
            if (now && !available_) {
                platform::debug::Output(L"tray: a tray host appeared");
                // As when the shell restarts: its icons count as gone, and
                // the windows are told to add theirs again. The icon
                // objects stay (Qt places them in the new tray by itself), so
                // nothing that points at them, a balloon among them, dangles.
                for (auto& [key, entry] : Icons())
                    entry.added = false;
                BroadcastTaskbarCreated();
            }
            available_ = now;
        });
        timer->start(1000);
    }

private:
    bool available_;
};

// There is one watch per process, owned by the application object. It is not created before that
// object exists, and it is created again if it was deleted.
void EnsureWatch()
{
    static QPointer<TaskbarWatch> watch;
    if (!watch && QCoreApplication::instance() != nullptr) {
        watch = new TaskbarWatch;
        watch->setParent(QCoreApplication::instance());
    }
}

// Only the parts whose uFlags bit is set change, so a modify that sets just NIF_TIP keeps the icon
// and the callback. A null hIcon leaves the current image.
void Apply(Entry& e, const NOTIFYICONDATAW& d)
{
    if ((d.uFlags & NIF_ICON) != 0 && d.hIcon != nullptr)
        e.icon->setIcon(*d.hIcon);
    if ((d.uFlags & NIF_TIP) != 0) {
        e.tip = FixedText(d.szTip, std::size(d.szTip));
        e.icon->setToolTip(QString::fromStdWString(e.tip));
    }
    if ((d.uFlags & NIF_MESSAGE) != 0)
        e.callback = d.uCallbackMessage;
}

// The low four bits choose the balloon's icon; any other value shows none.
QSystemTrayIcon::MessageIcon BalloonIcon(DWORD flags)
{
    switch (flags & 0xF) {
    case NIIF_INFO:
        return QSystemTrayIcon::Information;
    case NIIF_WARNING:
        return QSystemTrayIcon::Warning;
    case NIIF_ERROR:
        return QSystemTrayIcon::Critical;
    default:
        return QSystemTrayIcon::NoIcon;
    }
}

void ShowNotice(const NOTIFYICONDATAW& d, UINT callback)
{
    if (Notice())
        Notice()->close();
    // A uTimeout of 0 gives the notice ten seconds.
    const int timeout = d.uTimeout != 0 ? int(d.uTimeout) : 10000;
    auto* notice =
        new NoticeWindow(d.hWnd, d.uID, callback, FixedText(d.szInfoTitle, std::size(d.szInfoTitle)),
                         FixedText(d.szInfo, std::size(d.szInfo)), timeout);
    Notice() = notice;
    notice->show();
}

} // namespace

bool TrayAvailable()
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

BOOL Shell_NotifyIcon(DWORD message, const NOTIFYICONDATAW* data)
{
    if (data == nullptr || data->hWnd == nullptr)
        return FALSE;
    EnsureWatch();
    const NOTIFYICONDATAW& d = *data;
    auto& icons = Icons();
    const Key key{d.hWnd, d.uID};
    auto it = icons.find(key);
    // An entry whose icon object was deleted elsewhere is dropped first. After that, NIM_ADD
    // builds a new icon, and modify or delete fail as they would for an unknown icon.
    if (it != icons.end() && !it->second.icon) {
        icons.erase(it);
        it = icons.end();
    }
    switch (message) {
    case NIM_ADD: {
        if (!TrayAvailable())
            return FALSE;
        // After a new tray host, the owner's add reuses the kept icon object. A second add of an
        // icon already added fails, like a duplicate add.
        if (it != icons.end()) {
            if (it->second.added)
                return FALSE;
            it->second.added = true;
            Apply(it->second, d);
            it->second.icon->show();
            return TRUE;
        }
        Entry e;
        e.owner = d.hWnd;
        e.icon = new QSystemTrayIcon(QCoreApplication::instance());
        Apply(e, d);
        QSystemTrayIcon* icon = e.icon.data();
        const UINT id = d.uID;
        // The handlers capture the key, not the entry, and look it up on each signal, since the
        // entry may be gone. They are bound to the icon, so they end with it.
        QObject::connect(
            icon, &QSystemTrayIcon::activated, icon, [key, id](QSystemTrayIcon::ActivationReason r) {
                auto found = Icons().find(key);
                if (found == Icons().end() || !found->second.owner || found->second.callback == 0)
                    return;
                // Other activation reasons, such as a middle click, post nothing.
                LPARAM mouse = 0;
                if (r == QSystemTrayIcon::Context)
                    mouse = WM_RBUTTONUP;
                else if (r == QSystemTrayIcon::DoubleClick)
                    mouse = WM_LBUTTONDBLCLK;
                else if (r == QSystemTrayIcon::Trigger)
                    mouse = WM_LBUTTONUP;
                if (mouse != 0)
                    PostMessage(found->second.owner, found->second.callback, id, mouse);
            });
        QObject::connect(icon, &QSystemTrayIcon::messageClicked, icon, [key, id] {
            auto found = Icons().find(key);
            if (found != Icons().end() && found->second.owner && found->second.callback != 0)
                PostMessage(found->second.owner, found->second.callback, id, NIN_BALLOONUSERCLICK);
        });
        icon->show();
        icons.emplace(key, std::move(e));
        return TRUE;
    }
    case NIM_MODIFY: {
        // Modifying an icon that is not there succeeds only for a balloon, which then shows as a
        // notice. That notice reports clicks only when the same call sets NIF_MESSAGE.
        if (it == icons.end()) {
            if ((d.uFlags & NIF_INFO) == 0)
                return FALSE;
            ShowNotice(d, (d.uFlags & NIF_MESSAGE) != 0 ? d.uCallbackMessage : 0);
            return TRUE;
        }
        Entry& e = it->second;
        Apply(e, d);
        if ((d.uFlags & NIF_INFO) != 0) {
            // The tray draws a balloon only at an icon it has placed; one
            // not placed yet (a host that just started) gets the notice.
            if (TrayAvailable() && QSystemTrayIcon::supportsMessages() && !e.icon->geometry().isEmpty())
                e.icon->showMessage(
                    QString::fromStdWString(FixedText(d.szInfoTitle, std::size(d.szInfoTitle))),
                    QString::fromStdWString(FixedText(d.szInfo, std::size(d.szInfo))),
                    BalloonIcon(d.dwInfoFlags), int(d.uTimeout));
            else
                ShowNotice(d, e.callback);
        }
        return TRUE;
    }
    case NIM_DELETE:
        if (it == icons.end())
            return FALSE;
        // Deleting the object takes the icon out of the tray. The entry goes with it, so a later
        // modify of the same key fails.
        delete it->second.icon.data();
        icons.erase(it);
        return TRUE;
    default:
        return FALSE;
    }
}

// Names compare without case. Each new name takes the next number from 0xC000 in the order of
// first registration: the first gets 0xC000, the second 0xC001. Asking for a name again returns
// its first number.
UINT RegisterWindowMessage(std::wstring_view name)
{
    static std::map<std::wstring, UINT> numbers;
    const std::wstring key = platform::text::ToLower(name);
    auto it = numbers.find(key);
    if (it != numbers.end())
        return it->second;
    const UINT number = 0xC000 + UINT(numbers.size());
    numbers.emplace(key, number);
    return number;
}

bool TrayIconShown(const QObject* owner, UINT id)
{
    auto it = Icons().find(Key{owner, id});
    // An icon counts as shown only while its entry exists, its object is alive and it is visible.
    return it != Icons().end() && it->second.icon && it->second.icon->isVisible();
}

std::wstring TrayIconTooltip(const QObject* owner, UINT id)
{
    auto it = Icons().find(Key{owner, id});
    return it == Icons().end() ? std::wstring() : it->second.tip;
}

QRect TrayIconGeometry(const QObject* owner, UINT id)
{
    auto it = Icons().find(Key{owner, id});
    return it == Icons().end() || !it->second.icon ? QRect() : it->second.icon->geometry();
}

void CloseNotice(const QObject* owner)
{
    // A notice belonging to another owner stays open. This one is deleted at once rather than
    // closed.
    auto* notice = static_cast<NoticeWindow*>(Notice().data());
    if (notice != nullptr && notice->Owner() == owner)
        delete notice;
}

QWidget* CurrentNotice()
{
    return Notice().data();
}

void BroadcastTaskbarCreated()
{
    // The number is the one any window gets by registering "TaskbarCreated" in any letter case.
    // Each top-level window handles it synchronously, as after a shell restart.
    const UINT message = RegisterWindowMessage(L"TaskbarCreated");
    for (QWidget* w : QApplication::topLevelWidgets())
        SendMessage(w, message, 0, 0);
}

} // namespace platform::ui
