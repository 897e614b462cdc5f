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

// What starts the system timer behind each window timer. The real one
// starts a Qt timer; a caller that keeps time itself may install one that
// starts none, so timers set anywhere in the process are kept (IsActive,
// Interval) but elapse only through Fire.
class TimerSource {
public:
    virtual ~TimerSource() = default;
    // The id of the timer started for `timers` (its timerEvent receives
    // it), 0 when none could be started, or a negative number for a timer
    // kept without one.
    virtual int Start(WindowTimers& timers, int intervalMs) = 0;
};

// Installs a source for the timers set from now on (null restores the real
// one); returns the previous one. The caller keeps ownership.
TimerSource* SetTimerSource(TimerSource* source);

} // namespace platform::ui
