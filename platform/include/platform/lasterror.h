// lasterror.h - the thread's last-error value, set by layer calls that report
// failure through their result the Win32 way.
#pragma once

#include "platform/wintypes.h"

namespace platform {
DWORD GetLastError();
void SetLastError(DWORD code);
} // namespace platform
