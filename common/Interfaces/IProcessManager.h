// IProcessManager.h - ends the processes that run from a given file. A new
// object for every request.
//
// A process matches only when its whole image path, resolved to the file it
// names, is the given file: a path that merely contains the given text, or
// is contained in it, is another file. The calling program's own process
// and the system's critical processes (platform::process::IsCriticalProcess)
// are never ended.
#pragma once

#include <string>

#include "ExtUnknown.h"
#include "UtilityIds.h"
#include "platform/wintypes.h"

class IProcessManager : public CExtUnknown {
public:
    // Ends every process running from the file at `path`, alone (0) or after
    // its descendants, deepest first (1). 0 when every such process was
    // ended (or none runs); otherwise the Win32 code of the first process
    // that could not be ended (ERROR_ACCESS_DENIED for a refused one).
    virtual LONG TerminateProcessByPath(const std::wstring& path, BOOL withDescendants) = 0;
};
