// timers.h - window timers by id, as SetTimer/KillTimer give them: each
// window keeps its own ids; an elapsed timer delivers WM_TIMER with the id in
// wParam to the window's message handler (platform/ui/messages.h).
#pragma once

#include "platform/wintypes.h"

#include <QObject>

#include <map>

namespace platform::ui {

class WindowTimers : public QObject {
    Q_OBJECT
public:
    // The owner receives the WM_TIMER messages; the timers end with it.
    explicit WindowTimers(QObject* owner);

    // Starts or restarts the timer `id` (a running timer of that id is
    // replaced, as SetTimer does). Returns the id, 0 for id 0.
    UINT_PTR SetTimer(UINT_PTR id, UINT elapseMs);
    // FALSE when no timer of that id runs.
    BOOL KillTimer(UINT_PTR id);

    bool IsActive(UINT_PTR id) const;
    // The interval of a running timer, 0 when none runs.
    UINT Interval(UINT_PTR id) const;
    // Delivers one WM_TIMER for a running timer now, without waiting for it:
    // tests drive time-based behaviour this way. FALSE when none runs.
    BOOL Fire(UINT_PTR id);
    // Tests of real-time periods: while held, timers set anywhere in the
    // process are kept (IsActive, Interval) but never elapse by themselves.
    static void HoldForTests(bool held);

protected:
    void timerEvent(QTimerEvent* e) override;

private:
    struct Entry {
        int qtId;
        UINT interval;
    };
    QObject* owner_;
    std::map<UINT_PTR, Entry> timers_;
};

// HoldForTests for the life of a test's scope.
struct TimersHeldForTests {
    TimersHeldForTests() { WindowTimers::HoldForTests(true); }
    ~TimersHeldForTests() { WindowTimers::HoldForTests(false); }
    TimersHeldForTests(const TimersHeldForTests&) = delete;
    TimersHeldForTests& operator=(const TimersHeldForTests&) = delete;
};

} // namespace platform::ui
