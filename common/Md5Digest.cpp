// Md5Digest.cpp: MD5 of narrow texts and of files.
#include "Md5Digest.h"

#include <cstring>

#include "Md5Context.h"
#include "SysHelpers.h"
#include "platform/lasterror.h"

void GetBufferMD5(const char* text, std::wstring& out)
{
    if (text == nullptr)
        return;
    CMd5Context md5;
    md5.Update(text, std::strlen(text));
    std::uint8_t digest[16];
    if (md5.Final(digest))
        out += CMd5Context::ToText(digest);
}

void GetFileMD5(const std::wstring& path, std::wstring& out)
{
    std::wstring text;
    bool opened = false;
    // As the C runtime opens for "rb": others may read and write meanwhile.
    if (Md5OfFile(path, FILE_SHARE_READ | FILE_SHARE_WRITE, text, opened)) {
        out += text;
        return;
    }
    if (opened)
        out += FormatSystemError(platform::GetLastError());
}
