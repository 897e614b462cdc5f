// IProcessManager.h - ends the processes that run from a given file. A new
// object for every request.
#pragma once

#include <string>

#include "ExtUnknown.h"
#include "UtilityIds.h"
#include "platform/wintypes.h"

class IProcessManager : public CExtUnknown {
public:
    // Ends the process running from the path, alone (0) or after its
    // descendants (1). The result is always 0.
    virtual LONG TerminateProcessByPath(const std::wstring& path, BOOL withDescendants) = 0;
};
