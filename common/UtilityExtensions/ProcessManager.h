// ProcessManager.h - CProcessManager, ends the processes running from a file
// (IProcessManager.h has the contract), and the matching rule it shares with
// the janitor.
#pragma once

#include <string>
#include <vector>

#include "ExtUnknownImpl.h"
#include "IProcessManager.h"

class CProcessManager : public CExtUnknownImpl<IProcessManager, IID_IProcessManager> {
public:
    CProcessManager() = default;

    LONG TerminateProcessByPath(const std::wstring& path, BOOL withDescendants) override;

private:
    ~CProcessManager() override = default;
};

// The ids of the processes whose image is the file at the Windows path: both
// sides resolved to the canonical host file, compared whole. A process whose
// image was deleted runs no file any more and never matches. Empty when the
// path names no place on this machine.
std::vector<DWORD> ProcessesRunningFrom(const std::wstring& path);
