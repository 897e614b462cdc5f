// SysHelpersPrivate.h - pieces shared by the SysHelpers sources only.
#pragma once

#include <string>

#include "platform/fs.h"

namespace syshelpers {

inline bool IsDotOrDotDot(const std::wstring& name)
{
    return name == L"." || name == L"..";
}

using platform::fs::ScopedFile;
using platform::fs::ScopedFind;

// The path with exactly the backslash it needs to take a name after it.
inline std::wstring WithBackslash(std::wstring_view folder)
{
    std::wstring base(folder);
    if (base.empty() || base.back() != L'\\')
        base += L'\\';
    return base;
}

} // namespace syshelpers
