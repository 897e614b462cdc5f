// Md5Checksum.h: CMD5Checksum, the MD5 helper of the driver updater
// (digests of downloaded files and of buffers), as 32 lower-case
// hexadecimal characters.
#pragma once

#include <string>

#include "platform/wintypes.h"

class CMD5Checksum {
public:
    // The digest of the whole file, read while others are denied writing;
    // an empty text when the file cannot be opened or read.
    static std::wstring GetMD5(const std::wstring& filePath);
    // The digest of `length` bytes at `buffer`; an empty text for a null
    // buffer with a non-zero length.
    static std::wstring GetMD5(const BYTE* buffer, UINT length);

    CMD5Checksum() = default;
    virtual ~CMD5Checksum() = default;
};
