// SysHelpers.cpp - system facts, WOW64 switches, GUID texts, environment
// expansion, program and user facts, and system error texts.
//
// The WOW64 calls that a Windows build looks up in kernel32 and advapi32 on
// every call (IsWow64Process, Wow64EnableWow64FsRedirection,
// RegDeleteKeyExW) are always there in our platform layer, so they are called
// directly; the layer decides what the process is (a 32-bit process on 64-bit
// Windows).
#include "SysHelpers.h"

#include <chrono>

#include "platform/env.h"
#include "platform/errortext.h"
#include "platform/filetime.h"
#include "platform/fs.h"
#include "platform/library.h"
#include "platform/msi.h"
#include "platform/text.h"

namespace {

std::wstring ExpandedLowerCase(const wchar_t* reference)
{
    std::wstring text = reference;
    ExpandEnvVars(text);
    return platform::text::ToLower(text);
}

} // namespace

int HexDigitValue(wchar_t c)
{
    if (c >= L'0' && c <= L'9')
        return c - L'0';
    if (c >= L'a' && c <= L'f')
        return c - L'a' + 10;
    if (c >= L'A' && c <= L'F')
        return c - L'A' + 10;
    return -1;
}

// ------------------------------------------------------------ system facts

double GetOSVersion()
{
    platform::env::OsVersion version;
    if (!platform::env::GetVersionEx(&version))
        return 0.0;
    return double(version.dwMajorVersion) + double(version.dwMinorVersion) * 0.1;
}

double GetServicePackVersion()
{
    platform::env::OsVersion version;
    if (!platform::env::GetVersionEx(&version))
        return 0.0;
    return double(version.wServicePackMajor) + double(version.wServicePackMinor) * 0.1;
}

bool IsWow64()
{
    return platform::env::IsWow64();
}

BOOL DisableWow64FsRedirection()
{
    void* previous = nullptr;
    return platform::fs::Wow64DisableWow64FsRedirection(&previous);
}

BOOL EnableWow64FsRedirection()
{
    // The layer hands out the state before a disable as its token, null for
    // "on"; giving that back switches redirection on for this thread.
    platform::fs::Wow64RevertWow64FsRedirection(nullptr);
    return platform::fs::Wow64FsRedirectionEnabled() ? TRUE : FALSE;
}

ULONGLONG MakeUInt64(DWORD low, DWORD high)
{
    return (ULONGLONG(high) << 32) + low;
}

ULONGLONG GetCurrentFileTime()
{
    // The system clock read as Windows reads it for a SYSTEMTIME: whole
    // milliseconds.
    auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count();
    return platform::filetime::FromUnixMilliseconds(ms);
}

std::wstring GetProgramFilesW6432()
{
    static std::wstring s_programFilesW6432;
    if (s_programFilesW6432.empty())
        s_programFilesW6432 = ExpandedLowerCase(L"%ProgramW6432%");
    return s_programFilesW6432;
}

std::wstring GetProgramFilesFolder()
{
    static std::wstring s_programFiles;
    if (s_programFiles.empty())
        s_programFiles = ExpandedLowerCase(L"%ProgramFiles%");
    return s_programFiles;
}

void ExpandEnvVars(std::wstring& text)
{
    // Sized from the expansion itself, so a long expansion is never cut.
    std::wstring buffer(1025, L'\0');
    DWORD needed = platform::env::ExpandEnvironmentStrings(text, buffer.data(), DWORD(buffer.size()));
    if (needed > buffer.size()) {
        buffer.assign(needed, L'\0');
        needed = platform::env::ExpandEnvironmentStrings(text, buffer.data(), DWORD(buffer.size()));
    }
    if (needed == 0 || needed > buffer.size())
        return;
    buffer.resize(needed - 1);
    text = std::move(buffer);
}

std::wstring GetModuleFolder()
{
    std::wstring path = platform::lib::ModuleFileName();
    std::size_t slash = path.rfind(L'\\');
    if (slash == std::wstring::npos)
        return std::wstring();
    path.resize(slash);
    return path;
}

std::wstring GetModuleFileNameOnly()
{
    return GetFileNameFromPath(platform::lib::ModuleFileName());
}

std::wstring GetCurrentUserSid()
{
    return platform::env::UserSid();
}

std::wstring FormatSystemError(DWORD code)
{
    std::wstring text = platform::text::Format(L"%s", platform::SystemErrorText(code).c_str());
    std::erase_if(text, [](wchar_t c) { return c == L'\n' || c == L'\r'; });
    return text;
}

// ---------------------------------------------------------------- GUIDs

std::wstring GuidToString(GUID guid)
{
    return platform::text::GuidText(guid, false);
}

GUID StringToGuid(std::wstring_view text)
{
    GUID guid{};
    if (text.size() != 36 || !platform::msi::ParseGuid(L"{" + std::wstring(text) + L"}", guid))
        return GUID_NULL;
    return guid;
}

bool HasNonAsciiChars(std::wstring_view text)
{
    for (wchar_t c : text)
        if (std::uint32_t(c) > 0x7F)
            return true;
    return false;
}

bool IsGuidString(std::wstring_view text)
{
    GUID guid{};
    return platform::msi::ParseGuid(text, guid);
}

// ------------------------------------------------------------- registry

LONG DeleteRegistryKeyView(platform::reg::HKEY root, std::wstring_view subKey, REGSAM viewMask)
{
    return platform::reg::DeleteKey(root, subKey, viewMask);
}
