// tray.h - the notification area ("system tray") on Qt, as the shell's icon
// calls give it: icons by owner window and id, their tooltips, balloons and
// the callback message that reports mouse actions on them, plus the
// process-wide message numbers registered by name ("TaskbarCreated").
//
// A tray exists only while a tray host runs on the desktop. Without one
// nothing is faked: adding an icon fails and leaves nothing behind. A
// balloon then shows as a small notice window at the bottom right of the
// screen (title, text, closed after its time-out) whose click reports
// NIN_BALLOONUSERCLICK as the balloon's would. When a tray host appears (or
// comes back after it ended), every top-level window that takes window
// messages is sent the "TaskbarCreated" message, so its icons can be added
// again.
//
// Callback messages are posted to the owner with the icon id in wParam and
// the mouse message in lParam: WM_RBUTTONUP for the context click,
// WM_LBUTTONDBLCLK for a double click, WM_LBUTTONUP for a single one,
// NIN_BALLOONUSERCLICK for a click on the balloon or notice.
//
// Window thread only.
#pragma once

#include "platform/wintypes.h"

#include <string>
#include <string_view>

class QIcon;
class QObject;
class QWidget;
class QRect;

namespace platform::ui {

constexpr DWORD NIM_ADD = 0;
constexpr DWORD NIM_MODIFY = 1;
constexpr DWORD NIM_DELETE = 2;

constexpr UINT NIF_MESSAGE = 0x01;
constexpr UINT NIF_ICON = 0x02;
constexpr UINT NIF_TIP = 0x04;
constexpr UINT NIF_INFO = 0x10;

constexpr DWORD NIIF_NONE = 0;
constexpr DWORD NIIF_INFO = 1;
constexpr DWORD NIIF_WARNING = 2;
constexpr DWORD NIIF_ERROR = 3;

constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
constexpr UINT WM_RBUTTONUP = 0x0205;
constexpr LPARAM NIN_BALLOONUSERCLICK = 0x0405; // 1029

// An icon the caller keeps alive while the tray shows it.
using HICON = const QIcon*;

struct NOTIFYICONDATAW {
    DWORD cbSize = sizeof(NOTIFYICONDATAW);
    QObject* hWnd = nullptr;
    UINT uID = 0;
    UINT uFlags = 0;
    UINT uCallbackMessage = 0;
    HICON hIcon = nullptr;
    wchar_t szTip[128] = {};
    wchar_t szInfo[256] = {};
    UINT uTimeout = 0; // ms
    wchar_t szInfoTitle[64] = {};
    DWORD dwInfoFlags = 0;
};

// NIM_ADD fails when the icon exists or no tray host runs; NIM_MODIFY and
// NIM_DELETE fail when the icon does not exist, except that a balloon
// (NIF_INFO) of an icon the tray cannot show becomes the notice window
// (TRUE).
BOOL Shell_NotifyIcon(DWORD message, const NOTIFYICONDATAW* data);

// True while a tray host runs.
bool TrayAvailable();

// RegisterWindowMessageW: one number (0xC000 and up) per name, compared
// without case, the same for the whole process.
UINT RegisterWindowMessage(std::wstring_view name);

// ---- what the tray shows (tests, the scripted user)
bool TrayIconShown(const QObject* owner, UINT id);
std::wstring TrayIconTooltip(const QObject* owner, UINT id);
// The icon's place on the screen (empty when unknown or not shown).
QRect TrayIconGeometry(const QObject* owner, UINT id);
// The notice window now open (object name "TrayNotice"), or null.
QWidget* CurrentNotice();
// Closes the notice window of that owner, if one is open (its window goes).
void CloseNotice(const QObject* owner);
// Sends "TaskbarCreated" to the top-level windows now, as a tray host that
// appears does.
void BroadcastTaskbarCreated();

} // namespace platform::ui
