// SysHelpersPrivate.h - pieces shared by the SysHelpers sources only.
#pragma once

#include <string>

#include "platform/fs.h"

namespace syshelpers {

inline bool IsDotOrDotDot(const std::wstring& name)
{
    return name == L"." || name == L"..";
}

using platform::fs::ScopedFind;

// Closes a file handle of the layer when the block ends.
class ScopedFile {
public:
    explicit ScopedFile(HANDLE handle) : m_handle(handle) {}
    ~ScopedFile()
    {
        if (m_handle != INVALID_HANDLE_VALUE)
            platform::fs::CloseHandle(m_handle);
    }
    ScopedFile(const ScopedFile&) = delete;
    ScopedFile& operator=(const ScopedFile&) = delete;
    bool IsValid() const { return m_handle != INVALID_HANDLE_VALUE; }
    HANDLE Get() const { return m_handle; }

private:
    HANDLE m_handle;
};

// The path with exactly the backslash it needs to take a name after it.
inline std::wstring WithBackslash(std::wstring_view folder)
{
    std::wstring base(folder);
    if (base.empty() || base.back() != L'\\')
        base += L'\\';
    return base;
}

} // namespace syshelpers
