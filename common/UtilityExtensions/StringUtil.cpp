// StringUtil.cpp - a 32-digit digest text to its 16 bytes.
#include "StringUtil.h"

#include <cwchar>
#include <new>

namespace {
constexpr std::size_t kDigestChars = 32;
constexpr std::size_t kBufferBytes = 17; // 16 digest bytes and a zero
} // namespace

BOOL CStringUtil::HexToBytes(const std::wstring& text, BYTE** bytes)
{
    return NoThrow<BOOL>(FALSE, [&]() -> BOOL {
        if (!bytes || text.size() != kDigestChars)
            return FALSE;
        BYTE* buffer = new (std::nothrow) BYTE[kBufferBytes]();
        if (!buffer)
            return FALSE;
        for (std::size_t i = 0; i < kDigestChars / 2; ++i) {
            // Each pair goes through the C library's base-16 conversion, so a
            // pair that is no number gives what that conversion gives (0 for
            // "zz", 1 for "1z").
            const wchar_t pair[3] = {text[2 * i], text[2 * i + 1], L'\0'};
            buffer[i] = BYTE(std::wcstoul(pair, nullptr, 16));
        }
        *bytes = buffer;
        return TRUE;
    });
}

void CStringUtil::FreeBytes(BYTE* bytes)
{
    delete[] bytes;
}
