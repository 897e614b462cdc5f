// IProcessListManager.h - the files of the running processes: the image of
// every process and every module loaded into one, each file once, as full
// long Windows paths. A new object for every request; one owner at a time.
#pragma once

#include <string>

#include "ExtUnknown.h"
#include "UtilityIds.h"
#include "platform/wintypes.h"

class IProcessListManager : public CExtUnknown {
public:
    // Adds what runs now: each process's image to the process list, then
    // its modules to the module list. A path already seen (as a process or
    // a module) and a path with no file behind it are not listed; the lists
    // only grow.
    virtual void Refresh() = 0;
    virtual LONG GetProcessCount() = 0;
    virtual LONG GetModuleCount() = 0;
    // The path at the index (0 to count - 1); an index outside gives an
    // empty text.
    virtual void GetProcessPath(LONG index, std::wstring& path) = 0;
    virtual void GetModulePath(LONG index, std::wstring& path) = 0;
};
