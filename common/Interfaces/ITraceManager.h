// ITraceManager.h - numbers the findings of each scan job: 0, 1, 2 ... in the
// order they are reported, across every specialist of the job.
//
// One object per extension manager, shared by the specialists of both
// specialist plug-ins; safe from any thread.
#pragma once

#include "ExtUnknown.h"
#include "UtilityIds.h"
#include "platform/wintypes.h"

class ITraceManager : public CExtUnknown {
public:
    // 0 for a job id not seen before, else one more than the job's last
    // number. Counters live as long as the object.
    virtual LONG NextTraceNumber(LONG jobId) = 0;
};
