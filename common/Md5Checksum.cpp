// Md5Checksum.cpp: CMD5Checksum over the shared MD5 context.
#include "Md5Checksum.h"

#include "Md5Context.h"

// Only other readers may share the file, and any failure gives an empty string.
std::wstring CMD5Checksum::GetMD5(const std::wstring& filePath)
{
    std::wstring text;
    bool opened = false;
    if (!Md5OfFile(filePath, FILE_SHARE_READ, text, opened))
        return std::wstring();
    return text;
}

std::wstring CMD5Checksum::GetMD5(const BYTE* buffer, UINT length)
{
    // A null buffer of length 0 is the empty input and yields its digest.
    if (buffer == nullptr && length != 0)
        return std::wstring();
    CMd5Context md5;
    md5.Update(buffer, length);
    std::uint8_t digest[16];
    if (!md5.Final(digest))
        return std::wstring();
    return CMd5Context::ToText(digest);
}
