// IScanController.h - a running scan job as the specialists see it.
//
// The engine host's scan controller; its job part (stop, pause, job id) is
// the virtual base ICorvathController. Operations the specialists call:
//   GetScanOptions     the job's options, no reference added, valid while
//                      the job runs;
//   ReportResult       fills the finding's malware data from the join id
//                      (-1: none), offers it to every ITraceResultReceiver
//                      and appends it to the job's results (one reference);
//   UpdateStatus       kind 1 counts a definition row (the status shows the
//                      joined malware's name), any other kind one item;
//   GetFlags           1 full scan, 2 files listed by the caller, 6 one file
//                      for the filter driver (bit 1 marks listed files);
//   Set/GetAttachedObject  one object kept for the job (the set adds a
//                      reference; the get adds none);
//   IsAlreadyReported / MarkReported  (path text, id) pairs of this job.
#pragma once

#include <string>

#include "ExtUnknown.h"
#include "ICorvathController.h"
#include "IScanOptions.h"
#include "ITraceResult.h"
#include "platform/wintypes.h"

// Job flags (GetFlags).
enum : LONG {
    SCAN_FLAG_FULL = 1,
    SCAN_FLAG_LISTED_FILES = 2,
    SCAN_FLAG_DRIVER_FILE = 6,
};

class IScanController : public virtual ICorvathController {
public:
    virtual IScanOptions* GetScanOptions() = 0;
    virtual LONG ReportResult(ITraceResult* finding, LONG malSpecJoinId) = 0;
    virtual void UpdateStatus(LONG kind, const std::wstring& text, LONG id) = 0;
    virtual LONG GetItemCount() = 0;
    virtual void SetFlags(LONG flags) = 0;
    virtual LONG GetFlags() = 0;
    virtual void SetAttachedObject(CExtUnknown* object) = 0;
    virtual CExtUnknown* GetAttachedObject() = 0;
    virtual LONG IsAlreadyReported(const std::wstring& path, LONG id) = 0;
    virtual void MarkReported(const std::wstring& path, LONG id) = 0;
};
