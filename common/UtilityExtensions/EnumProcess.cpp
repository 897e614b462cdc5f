// EnumProcess.cpp - process and module walks over platform::process.
#include "EnumProcess.h"

#include <cstdint>

#include "platform/lasterror.h"

namespace proc = platform::process;

namespace {
std::uint32_t LittleEndian32(const unsigned char* p)
{
    // e.g. bytes 0x80 0 0 0 give 128.
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}
} // namespace

CEnumProcess::CEnumProcess() = default;

int CEnumProcess::SetMethod(int method)
{
    // KEEP and NONE are never stored; a value with a bit outside the available ones, such as 8,
    // leaves the method as it was.
    if (method != ENUM_METHOD_KEEP && method != ENUM_METHOD_NONE &&
        (method & GetAvailableMethods()) == method)
        m_method = method;
    return m_method;
}

bool CEnumProcess::FillProcess(CProcessEntry& entry)
{
    if (m_method == ENUM_METHOD_PSAPI) {
        // Walks the ids captured by GetProcessFirst; the list is not re-read between calls.
        if (m_processCursor >= m_processIds.size())
            return false;
        entry.processId = m_processIds[m_processCursor++];
        std::wstring path;
        if (proc::ImagePath(entry.processId, path)) {
            entry.path = path;
        } else {
            const DWORD error = platform::GetLastError();
            // Access denied and invalid parameter both read as a security restriction and every
            // other error as kError; the entry is still returned, so the walk goes on.
            entry.path = (error == ERROR_ACCESS_DENIED || error == ERROR_INVALID_PARAMETER)
                             ? kSecurityRestriction
                             : kError;
        }
        return true;
    }
    if (m_method == ENUM_METHOD_TOOLHELP) {
        if (m_processCursor >= m_snapshot.size())
            return false;
        const auto& row = m_snapshot[m_processCursor++];
        entry.processId = row.processId;
        entry.path = row.exeFile;
        return true;
    }
    // Any other method gives no entries.
    return false;
}

bool CEnumProcess::GetProcessFirst(CProcessEntry& entry)
{
    // Both lists are cleared so that a method change between walks leaves nothing from the other
    // method.
    m_processCursor = 0;
    m_processIds.clear();
    m_snapshot.clear();
    if (m_method == ENUM_METHOD_PSAPI)
        m_processIds = proc::EnumProcesses();
    else if (m_method == ENUM_METHOD_TOOLHELP)
        m_snapshot = proc::Snapshot();
    return FillProcess(entry);
}

bool CEnumProcess::GetProcessNext(CProcessEntry& entry)
{
    return FillProcess(entry);
}

bool CEnumProcess::FillModule(DWORD processId, CModuleEntry& entry)
{
    if (m_moduleCursor >= m_modules.size())
        return false;
    const auto& module = m_modules[m_moduleCursor++];
    entry.path = module.path;
    entry.module = module.base;
    // The image base costs two memory reads per module, so it is only read when enabled.
    entry.imageBase = m_readImageBase ? ReadImageBase(processId, module.base) : 0;
    return true;
}

bool CEnumProcess::GetModuleFirst(DWORD processId, CModuleEntry& entry)
{
    m_moduleCursor = 0;
    m_modules.clear();
    // Method NONE or a failed module read leaves an empty list, so FillModule returns false at
    // once.
    if (m_method == ENUM_METHOD_NONE || !proc::Modules(processId, m_modules))
        m_modules.clear();
    return FillModule(processId, entry);
}

bool CEnumProcess::GetModuleNext(DWORD processId, CModuleEntry& entry)
{
    return FillModule(processId, entry);
}

ULONGLONG CEnumProcess::ReadImageBase(DWORD processId, ULONGLONG base)
{
    unsigned char dos[64];
    if (!proc::ReadProcessMemory(processId, base, dos, sizeof(dos), nullptr) || dos[0] != 'M' ||
        dos[1] != 'Z')
        return 0;
    // The DOS header names the offset of the PE signature in its 4 bytes at offset 60.
    const std::uint32_t offset = LittleEndian32(dos + 60);
    unsigned char nt[248];
    if (!proc::ReadProcessMemory(processId, base + offset, nt, sizeof(nt), nullptr))
        return 0;
    if (nt[0] != 'P' || nt[1] != 'E' || nt[2] != 0 || nt[3] != 0)
        return 0;
    // 52 = 4 signature bytes + 20 file header bytes + 28, where the 32-bit optional header keeps
    // its ImageBase.
    return LittleEndian32(nt + 52);
}
