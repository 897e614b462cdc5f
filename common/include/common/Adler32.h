// Adler32.h - the RFC 1950 checksum the signature look-up and the duplicate
// finder's quick key share.
#pragma once

#include <cstddef>

#include "platform/wintypes.h"

// The checksum of the bytes, continuing from `adler` (1 to start).
DWORD Adler32(DWORD adler, const BYTE* bytes, std::size_t length);
