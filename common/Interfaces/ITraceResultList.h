// ITraceResultList.h - a list of findings as the engine host keeps them: the
// results of a scan job, and the list a clean job was started with.
//
// Counted (1 at construction); each listed finding holds one reference,
// released when the list goes. GetAt hands a finding out without a new
// reference; the index must be below GetCount.
#pragma once

#include "ITraceResult.h"
#include "platform/wintypes.h"

class ITraceResultList {
public:
    virtual void AddRef() = 0;
    virtual void Release() = 0;
    virtual void Reserved2() = 0;
    virtual void Reserved3() = 0;
    virtual LONG GetCount() = 0;
    virtual ITraceResult* GetAt(LONG index) = 0;
    // Takes a reference on the finding and appends it; the host's result.
    virtual LONG Add(ITraceResult* finding) = 0;
    virtual ~ITraceResultList() = default;
};
