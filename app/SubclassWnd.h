// SubclassWnd.h - CSubclassWnd, hooks that see every window message of a
// window before the window does, several of them chained on one window.
//
// Hooking puts the hook at the head of the window's chain; a message runs
// through the chain's WindowProc overrides from the head down, each passing
// it on with the base WindowProc, until the window's own procedure gets it.
// One process-wide map (CSubclassWndMap) knows each hooked window's head;
// the chain is cut when the window goes. Window messages only
// (platform/ui/messages.h); window thread only.
#pragma once

#include "platform/ui/messages.h"

class QObject;

namespace app {

class CSubclassWnd {
public:
    CSubclassWnd() = default;
    // Unhooks when still hooked.
    virtual ~CSubclassWnd();
    CSubclassWnd(const CSubclassWnd&) = delete;
    CSubclassWnd& operator=(const CSubclassWnd&) = delete;

    // With a window: this hook goes to the head of its chain (taken out of
    // any chain it was in first). Null: out of its chain. True.
    bool Hook(QObject* window);
    bool IsHooked() const { return window_ != nullptr; }
    QObject* HookedWindow() const { return window_; }

    // Passes the message on: to the next hook, or to the window's own
    // procedure after the last one.
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);

private:
    friend class CSubclassWndMap;
    QObject* window_ = nullptr;
    CSubclassWnd* next_ = nullptr;
};

} // namespace app
