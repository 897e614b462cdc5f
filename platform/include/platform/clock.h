// clock.h - time as the program's waiting code sees it: the tick count,
// sleeps, waits on an event with a time-out, and the calendar time. The
// program runs on the system clock; tests hand the objects that wait (the
// engine's managers, the janitor) a clock of their own, so minimum stage
// times, pauses between attempts and polling steps cost no real time.
#pragma once

#include "platform/sync.h"
#include "platform/wintypes.h"

class IEngineClock {
public:
    virtual ~IEngineClock() = default;
    // Milliseconds, wrapping at 2^32 like GetTickCount.
    virtual DWORD GetTickCount() = 0;
    virtual void Sleep(DWORD ms) = 0;
    // WAIT_OBJECT_0 when the event is (or becomes) signalled within the
    // time-out, WAIT_TIMEOUT otherwise. An automatic-reset event is consumed.
    virtual DWORD Wait(const platform::Event& event, DWORD timeoutMs) = 0;
    // The calendar time in UTC. A clock that plays only the tick count keeps
    // the real calendar.
    virtual SYSTEMTIME GetSystemTime();
};

// The real clock; one object for the whole process.
IEngineClock* SystemEngineClock();
