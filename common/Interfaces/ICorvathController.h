// ICorvathController.h - the job side of a running engine job (a scan, a
// clean, a technical-support log), as the worker and its manager see it.
//
// The base implementation is CCorvathManager::CCorvathController
// (framework/CorvathManager.h). Job interfaces that derive from this one do
// so virtually, so a job class carries one shared controller part.
#pragma once

#include <string>

#include "platform/wintypes.h"

class ICorvathController {
public:
    virtual ~ICorvathController() = default;
    // 1 once Stop was called, else 0.
    virtual LONG IsStopRequested() = 0;
    // Returns at once while the job runs; blocks while it is paused.
    virtual void WaitWhilePaused() = 0;
    // The job id the manager gave; it never changes.
    virtual LONG GetId() = 0;
    virtual LONG GetStatus() = 0;
    virtual void SetStatus(LONG status) = 0;
    // Filled by a derived controller with its progress (a scan: the stage
    // kind, the status text, the item count); the base writes nothing.
    virtual void GetCurrentStatus(LONG* kind, std::wstring* text, LONG* count) = 0;
    virtual void Pause() = 0;
    virtual void Resume() = 0;
    // 1 when this call set the stop flag (and woke a paused job), 0 when the
    // job was already stopping.
    virtual LONG Stop() = 0;
    // Passed on to an observer by a derived controller; the base ignores it.
    virtual void Notify(LONG value) = 0;
};
