// SandBoxManager.h - CSandBoxManager, the once-per-object hand-over to the
// outside sandbox helper library (ISandBoxManager.h has the contract).
#pragma once

#include <string>
#include <vector>

#include "ExtUnknownImpl.h"
#include "ISandBoxManager.h"
#include "platform/sync.h"

class ISwitchyard;

class CSandBoxManager : public CExtUnknownImpl<ISandBoxManager, IID_ISandBoxManager> {
public:
    // The host is not used.
    explicit CSandBoxManager(ISwitchyard* host = nullptr);

    LONG Prepare() override;

    // The helper library's Windows name, looked up in the program folder only.
    static constexpr const wchar_t* kLibraryName = L"Velmoth.dll";
    // The list files the library reads from the temporary folder, in the
    // order they are written.
    static const std::vector<std::wstring>& ListFileNames();

private:
    ~CSandBoxManager() override = default;

    // Writes one list file (UTF-16LE, no byte-order mark, no terminator),
    // replacing any entry of that name without writing through it, and
    // schedules it for deletion at the next restart. False on the first
    // failure.
    static bool WriteListFile(const std::wstring& path, const std::wstring& text);

    // The once-gate: the first caller wins, later ones return at once.
    platform::CriticalSection m_gateLock;
    bool m_done = false;
};
