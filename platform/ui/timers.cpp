// timers.cpp - window timers by id.
#include "platform/ui/timers.h"

#include "platform/ui/messages.h"

#include <QTimerEvent>

#include <atomic>

namespace platform::ui {

namespace {

class QtTimerSource : public TimerSource {
public:
    int Start(WindowTimers& timers, int intervalMs) override
    {
        return timers.startTimer(intervalMs, Qt::PreciseTimer);
    }
};

QtTimerSource g_realSource;
std::atomic<TimerSource*> g_source{nullptr};

} // namespace

TimerSource* SetTimerSource(TimerSource* source)
{
    TimerSource* old = g_source.exchange(source == &g_realSource ? nullptr : source);
    return old != nullptr ? old : &g_realSource;
}

WindowTimers::WindowTimers(QObject* owner) : QObject(owner), owner_(owner) {}

UINT_PTR WindowTimers::SetTimer(UINT_PTR id, UINT elapseMs)
{
    if (id == 0)
        return 0;
    KillTimer(id);
    // Windows clamps tiny intervals to its minimum; a 0 here would spin.
    const UINT interval = elapseMs < 10 ? 10 : elapseMs;
    // A timer kept without a system timer never elapses; only Fire delivers it.
    TimerSource* source = g_source.load();
    const int qtId = (source != nullptr ? source : &g_realSource)
                         ->Start(*this, static_cast<int>(interval > 0x7fffffffu ? 0x7fffffffu : interval));
    if (qtId == 0)
        return 0;
    timers_[id] = Entry{qtId, elapseMs};
    return id;
}

BOOL WindowTimers::KillTimer(UINT_PTR id)
{
    auto it = timers_.find(id);
    if (it == timers_.end())
        return FALSE;
    if (it->second.qtId > 0)
        killTimer(it->second.qtId);
    timers_.erase(it);
    return TRUE;
}

bool WindowTimers::IsActive(UINT_PTR id) const
{
    return timers_.count(id) != 0;
}

UINT WindowTimers::Interval(UINT_PTR id) const
{
    auto it = timers_.find(id);
    return it == timers_.end() ? 0 : it->second.interval;
}

BOOL WindowTimers::Fire(UINT_PTR id)
{
    if (!IsActive(id))
        return FALSE;
    SendMessage(owner_, WM_TIMER, id, 0);
    return TRUE;
}

void WindowTimers::timerEvent(QTimerEvent* e)
{
    for (const auto& [id, entry] : timers_) {
        if (entry.qtId == e->timerId()) {
            // The handler may kill or restart this very timer; copy the id first.
            const UINT_PTR timerId = id;
            SendMessage(owner_, WM_TIMER, timerId, 0);
            return;
        }
    }
}

} // namespace platform::ui
