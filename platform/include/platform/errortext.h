// errortext.h - the system's message texts for Win32 error codes, as the
// message table of the system answers them (FormatMessage from the system,
// default language). Each text ends with "\r\n" the way the system table
// stores it; callers that want one line strip the line ends themselves.
#pragma once

#include <string>

#include "platform/wintypes.h"

namespace platform {

// The English text for `code`. Codes the table does not hold answer
// "Unknown error" (without line end).
std::wstring SystemErrorText(DWORD code);
// The same text as one line, without its line end.
std::wstring SystemErrorLine(DWORD code);

} // namespace platform
