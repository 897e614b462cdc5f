// EngineClock.h - time as the engine's worker loops see it: the tick count,
// sleeps, and waits on an event with a time-out. The program runs on the
// system clock; tests hand the managers a clock of their own, so minimum
// stage times and polling steps cost no real time.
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
};

// The real clock; one object for the whole process.
IEngineClock* SystemEngineClock();
