// IStringUtil.h - text conversions: a 32-digit hexadecimal digest text to its
// 16 bytes. A new object for every request.
#pragma once

#include <string>

#include "ExtUnknown.h"
#include "UtilityIds.h"
#include "platform/wintypes.h"

class IStringUtil : public CExtUnknown {
public:
    // For a text of exactly 32 characters: a new 17-byte buffer (the 17th
    // byte 0) whose first 16 bytes are the digit pairs read as base-16
    // numbers, in order; 1. Any other length: 0 and nothing allocated. The
    // buffer goes back through FreeBytes.
    virtual BOOL HexToBytes(const std::wstring& text, BYTE** bytes) = 0;
    // Null is ignored.
    virtual void FreeBytes(BYTE* bytes) = 0;
};
