// TrayIcon.cpp - the notification-area icon and its menu.
#include "app/TrayIcon.h"

#include <QCursor>
#include <QMenu>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <cwchar>

namespace app {

using namespace platform::ui;

namespace {

// The id is registered on the first call only and kept in the static, so every later comparison in
// WindowProc uses the same value.
UINT TaskbarCreatedMessage()
{
    static const UINT message = RegisterWindowMessage(L"TaskbarCreated");
    return message;
}

QPointer<QMenu>& OpenMenuRef()
{
    // A QPointer turns null if the menu is destroyed, so OpenMenu cannot hand out a dangling
    // pointer; OnTrayNotify sets it only while exec runs.
    static QPointer<QMenu> menu;
    return menu;
}

// Copies at most capacity - 1 characters and the terminator.
template <std::size_t N> void CopyText(wchar_t (&target)[N], const wchar_t* text)
{
    std::size_t n = 0;
    // A null text leaves the target empty; with N = 128 and a 200-character text, 127 characters
    // are copied and target[127] becomes 0.
    if (text != nullptr)
        for (; n + 1 < N && text[n] != 0; ++n)
            target[n] = text[n];
    target[n] = 0;
}

} // namespace

std::unique_ptr<QMenu> LoadPopupMenu(UINT id)
{
    // Only IDR_TRAY_MENU yields a menu. Each action carries its command id in data: OnTrayNotify
    // sends that id back as WM_COMMAND and passes it to enabled_.
    if (id != IDR_TRAY_MENU)
        return nullptr;
    auto menu = std::make_unique<QMenu>();
    menu->setObjectName(QStringLiteral("menu186"));
    const std::pair<UINT, const char*> items[] = {{ID_TRAY_LAUNCH, "Launch"},
                                                  {ID_TRAY_START_SCAN, "Start scan"},
                                                  {ID_TRAY_UPDATE, "Update"},
                                                  {ID_TRAY_EXIT, "Exit"}};
    for (const auto& [command, text] : items)
        menu->addAction(QString::fromLatin1(text))->setData(command);
    return menu;
}

// ------------------------------------------------------------------ hook

LRESULT CTrayIcon::CTrayHook::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // Both the owner and its top-level window are hooked, so the callback counts only when it
    // comes from the record's own window. Every message still goes on to the base WindowProc.
    if (message == icon_->record_.uCallbackMessage && HookedWindow() == icon_->record_.hWnd)
        icon_->OnTrayNotify(UINT(wParam), UINT(lParam));
    else if (message == TaskbarCreatedMessage())
        icon_->OnTaskbarCreated();
    return CSubclassWnd::WindowProc(message, wParam, lParam);
}

// ------------------------------------------------------------------ icon

CTrayIcon::CTrayIcon() : windowHook_(this), parentHook_(this) {}

CTrayIcon::~CTrayIcon()
{
    if (record_.hIcon != nullptr) {
        // A copy is deleted so record_ keeps its fields, and the flags name only the fields that
        // are set.
        NOTIFYICONDATAW d = record_;
        d.uFlags = (d.szTip[0] != 0 ? NIF_TIP : 0) |
                   (d.uCallbackMessage != 0 && d.hWnd != nullptr ? NIF_MESSAGE : 0);
        Shell_NotifyIcon(NIM_DELETE, &d);
    }
    // A notice that stands in for a balloon goes with the icon.
    CloseNotice(record_.hWnd);
    windowHook_.Hook(nullptr);
    parentHook_.Hook(nullptr);
}

void CTrayIcon::Attach(QWidget* owner)
{
    record_.hWnd = owner;
    record_.uCallbackMessage = WM_TRAY_NOTIFY;
    windowHook_.Hook(owner);
    QWidget* top = owner != nullptr ? owner->window() : nullptr;
    if (top != nullptr && top != owner)
        parentHook_.Hook(top);
}

BOOL CTrayIcon::UpdateIcon(HICON icon, const wchar_t* tooltip)
{
    DWORD action = NIM_MODIFY;
    // The flags are rebuilt on each call. A given icon is added when none is shown and modified
    // otherwise. A null icon deletes a shown icon, or does nothing and returns TRUE when none is
    // shown. wanted_ keeps the last icon asked for.
    record_.uFlags = 0;
    if (icon != nullptr) {
        action = record_.hIcon == nullptr ? NIM_ADD : NIM_MODIFY;
        record_.hIcon = icon;
        record_.uFlags |= NIF_ICON;
        wanted_ = icon;
    } else {
        if (record_.hIcon == nullptr)
            return TRUE;
        action = NIM_DELETE;
    }
    // The record holds 127 characters and the terminator; a longer tooltip
    // is cut.
    if (tooltip != nullptr)
        CopyText(record_.szTip, tooltip);
    // A null tooltip keeps the earlier text, which is sent again whenever it is not empty.
    if (record_.szTip[0] != 0)
        record_.uFlags |= NIF_TIP;
    if (record_.uCallbackMessage != 0 && record_.hWnd != nullptr)
        record_.uFlags |= NIF_MESSAGE;
    const BOOL ok = Shell_NotifyIcon(action, &record_);
    // After a failed add or modify, hIcon is cleared, so the next call tries NIM_ADD again.
    if (action == NIM_DELETE || !ok)
        record_.hIcon = nullptr;
    if (action == NIM_DELETE)
        wanted_ = nullptr;
    return ok;
}

BOOL CTrayIcon::ShowBalloon(const wchar_t* text, const wchar_t* title)
{
    // The balloon fields go into a copy, so they never stay in record_ for later UpdateIcon calls.
    NOTIFYICONDATAW d = record_;
    d.uFlags = NIF_INFO | (d.uCallbackMessage != 0 && d.hWnd != nullptr ? NIF_MESSAGE : 0);
    d.uTimeout = 90000;
    d.dwInfoFlags = NIIF_WARNING;
    CopyText(d.szInfo, text);
    CopyText(d.szInfoTitle, title);
    return Shell_NotifyIcon(NIM_MODIFY, &d);
}

void CTrayIcon::OnTaskbarCreated()
{
    // The icon asked for last, also when no tray took it before: a host
    // that starts only now gets it with the kept tooltip.
    HICON icon = record_.hIcon != nullptr ? record_.hIcon : wanted_;
    // Clearing hIcon makes UpdateIcon choose NIM_ADD, and the null tooltip keeps szTip.
    record_.hIcon = nullptr;
    UpdateIcon(icon, nullptr);
}

bool CTrayIcon::OnTrayNotify(UINT id, UINT mouseMessage)
{
    // Only icon id 0 with a right-button release or a left double click is handled; anything else
    // returns false.
    if (id != 0 || (mouseMessage != WM_RBUTTONUP && mouseMessage != WM_LBUTTONDBLCLK))
        return false;
    std::unique_ptr<QMenu> menu = LoadPopupMenu(menuId_);
    if (!menu)
        return false;
    QObject* owner = record_.hWnd;
    if (mouseMessage == WM_RBUTTONUP) {
        const QList<QAction*> actions = menu->actions();
        if (!actions.isEmpty())
            menu->setDefaultAction(actions.first());
        for (QAction* a : actions)
            a->setEnabled(!enabled_ || enabled_(a->data().toUInt()));
        if (auto* w = qobject_cast<QWidget*>(owner))
            w->activateWindow();
        OpenMenuRef() = menu.get();
        // exec runs its own event loop, so the owner may be destroyed before it returns; target is
        // checked before each message.
        QPointer<QObject> target(owner);
        QAction* chosen = menu->exec(QCursor::pos());
        OpenMenuRef() = nullptr;
        if (chosen != nullptr && target)
            SendMessage(target, WM_COMMAND, chosen->data().toUInt(), 0);
        if (target)
            PostMessage(target, WM_NULL, 0, 0);
    } else {
        // A double click sends ID_TRAY_DOUBLECLICK without showing the menu, but it still needs
        // menuId_ to load a menu.
        SendMessage(owner, WM_COMMAND, ID_TRAY_DOUBLECLICK, 0);
    }
    return true;
}

QMenu* CTrayIcon::OpenMenu()
{
    return OpenMenuRef().data();
}

} // namespace app
