// EnumProcess.h - CEnumProcess, a walk over the running processes and the
// modules of one process, by either of two methods:
//   method 1 (ENUM_METHOD_PSAPI): the process ids first, then each process
//     opened for its image path, as the process-status functions do;
//   method 2 (ENUM_METHOD_TOOLHELP): a snapshot of the process table, whose
//     entries carry the image's file name only.
// Both read platform::process; both are always available here. A walk keeps
// its list between calls; a new First call replaces it.
#pragma once

#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/wintypes.h"

class CEnumProcess {
public:
    enum : int {
        ENUM_METHOD_NONE = 0,
        ENUM_METHOD_PSAPI = 1,
        ENUM_METHOD_TOOLHELP = 2,
        ENUM_METHOD_KEEP = 4, // SetMethod: keep the current method
    };

    // Path texts of processes whose image cannot be named.
    static constexpr const wchar_t* kSecurityRestriction = L"N/A (security restriction)";
    static constexpr const wchar_t* kError = L"N/A (error)";

    class CProcessEntry {
    public:
        std::wstring path; // method 1: the full image path; method 2: its file name
        DWORD processId = 0;
    };

    class CModuleEntry {
    public:
        std::wstring path;
        ULONGLONG module = 0;    // base address
        ULONGLONG imageBase = 0; // the preferred base of a PE image, else 0
    };

    // Method 2 first, as on a system that offers both.
    CEnumProcess();

    int GetAvailableMethods() const { return ENUM_METHOD_PSAPI | ENUM_METHOD_TOOLHELP; }
    // A method other than ENUM_METHOD_KEEP replaces the current one when all
    // its bits are available; the current method is returned.
    int SetMethod(int method);
    int GetMethod() const { return m_method; }
    // Whether module entries get their image base (two memory reads each).
    void SetReadImageBase(bool read) { m_readImageBase = read; }

    bool GetProcessFirst(CProcessEntry& entry);
    bool GetProcessNext(CProcessEntry& entry);
    bool GetModuleFirst(DWORD processId, CModuleEntry& entry);
    bool GetModuleNext(DWORD processId, CModuleEntry& entry);

    // The ImageBase of the PE image mapped at `base` in the process: "MZ" at
    // the base, "PE\0\0" at the offset its header names, the 32-bit field at
    // byte 52 of the 248 bytes from there; 0 in every other case.
    static ULONGLONG ReadImageBase(DWORD processId, ULONGLONG base);

private:
    bool FillProcess(CProcessEntry& entry);
    bool FillModule(DWORD processId, CModuleEntry& entry);

    int m_method = ENUM_METHOD_TOOLHELP;
    bool m_readImageBase = true;
    std::vector<DWORD> m_processIds;
    std::vector<platform::process::ProcessEntry> m_snapshot;
    std::size_t m_processCursor = 0;
    std::vector<platform::process::ModuleEntry> m_modules;
    std::size_t m_moduleCursor = 0;
};
