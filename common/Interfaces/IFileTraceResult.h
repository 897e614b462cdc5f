// IFileTraceResult.h - the second interface of a file finding: the found
// file and the definition that matched it.
//
// Findings answer no interface look-up: a holder of an ITraceResult whose
// GetResultType is 2 reaches this interface by dynamic_cast. That works
// across libraries because the Sentinel plug-in shows the type information
// of both interfaces (default visibility) and every library declares them
// under these names.
#pragma once

#include "ITraceResult.h"
#include "platform/wintypes.h"

class __attribute__((visibility("default"))) IFileTraceResult {
public:
    // The file path; valid while the finding lives.
    virtual const wchar_t* GetPath() = 0;
    virtual LONG GetSpecJoinId() = 0;

protected:
    ~IFileTraceResult() = default;
};
