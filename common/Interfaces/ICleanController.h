// ICleanController.h - a running clean job as the specialists see it.
//
// The engine host's clean controller; its job part is the virtual base
// ICorvathController, whose GetId is the id of the scan job whose findings
// the clean removes. Operations the specialists call:
//   GetFindings     the list the job was started with, no reference added;
//   ReportCleaned   hands a handled finding to the job's result handler;
//   ReportProgress  (kind, text) counted, forwarded at most every 101 ms;
//   RaiseStatus     the job's status becomes n when larger (2: a restart
//                   finishes the clean);
//   GetJanitor      the job's one janitor, with a reference the caller
//                   releases; null when none can be made.
#pragma once

#include <string>

#include "ICorvathController.h"
#include "IJanitor.h"
#include "ITraceResultList.h"
#include "platform/wintypes.h"

class ICleanController : public virtual ICorvathController {
public:
    virtual ITraceResultList* GetFindings() = 0;
    virtual LONG ReportCleaned(ITraceResult* finding) = 0;
    virtual void ReportProgress(LONG kind, const std::wstring& text) = 0;
    virtual void RaiseStatus(LONG status) = 0;
    virtual void ResetStatus() = 0;
    virtual LONG GetCleanStatus() = 0;
    virtual IJanitor* GetJanitor() = 0;
};
