// RegistryAccess.h - the access masks that the registry objects open keys
// with, shared by CRegistryUtil, CRegistryKey and CRegistryValue.
#pragma once

#include "platform/wintypes.h"

namespace regaccess {

// Reading; reading and writing (creating, writing, deleting values, and every
// existence test, so a key that only reads counts as absent for them).
inline constexpr REGSAM kRead = KEY_READ;
inline constexpr REGSAM kReadWrite = KEY_READ | KEY_WRITE;

// The view flag of a registry object: non-zero is the 64-bit view.
inline constexpr REGSAM ViewFlag(LONG view)
{
    return view ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;
}

} // namespace regaccess
