// messages.h - window messages on Qt: a message is an event carrying the
// Win32 triple (message, wParam, lParam) and the handler's result.
//
// A window that takes messages overrides QObject::event() and hands every
// WindowMessageEvent to its window procedure:
//
//     bool event(QEvent* e) override {
//         if (auto* m = platform::ui::WindowMessageEvent::From(e)) {
//             m->result = WindowProc(m->message, m->wParam, m->lParam);
//             m->handled = true;
//             return true;
//         }
//         return QWidget::event(e);
//     }
//
// PostMessage may be called from any thread (engine workers post their
// page-state changes this way); SendMessage runs the handler before it
// returns, blocking the calling thread when the window lives on another one.
#pragma once

#include "platform/wintypes.h"

#include <QEvent>

class QObject;

namespace platform::ui {

// Standard message numbers the program uses.
constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUERYENDSESSION = 0x0011;
constexpr UINT WM_ENDSESSION = 0x0016;
constexpr UINT WM_COPYDATA = 0x004A;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_SYSCOMMAND = 0x0112;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_USER = 0x0400;
constexpr UINT WM_APP = 0x8000;

// WM_SYSCOMMAND codes.
constexpr WPARAM SC_MINIMIZE = 0xF020;
constexpr WPARAM SC_MAXIMIZE = 0xF030;
constexpr WPARAM SC_CLOSE = 0xF060;
constexpr WPARAM SC_RESTORE = 0xF120;

// The record WM_COPYDATA points at through lParam. The data stays valid only
// while the handler runs.
struct COPYDATASTRUCT {
    std::uintptr_t dwData = 0;
    DWORD cbData = 0;
    const void* lpData = nullptr;
};

class WindowMessageEvent : public QEvent {
public:
    WindowMessageEvent(UINT msg, WPARAM w, LPARAM l);

    // The event type, registered with Qt once per process.
    static QEvent::Type EventType();
    // The event as a window message, or null for any other event.
    static WindowMessageEvent* From(QEvent* e);

    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    LRESULT result = 0;
    bool handled = false;
};

// Queues the message for the target's thread. FALSE when the target is null.
BOOL PostMessage(QObject* target, UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);

// Delivers the message and returns the handler's result (0 when the target is
// null, gone, or does not handle window messages).
LRESULT SendMessage(QObject* target, UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);

} // namespace platform::ui
