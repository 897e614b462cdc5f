// RegistrySettings.cpp - the cleaner's settings and text helpers.
#include "registry/RegistrySettings.h"

#include "platform/env.h"
#include "platform/fs.h"
#include "platform/regkey.h"

namespace reg = platform::reg;

namespace {

// Each setting lives one level below SOFTWARE, so the name "Cleaner" gives "SOFTWARE\Cleaner". The
// name is appended as it is, so a name holding backslashes reaches deeper.
std::wstring SettingsKey(std::wstring_view name)
{
    return L"SOFTWARE\\" + std::wstring(name);
}

bool IsUserOrMachine(reg::HKEY root)
{
    return root == reg::HKEY_CURRENT_USER || root == reg::HKEY_LOCAL_MACHINE;
}

} // namespace

reg::HKEY RootKeyFromName(std::wstring_view name)
{
    const std::pair<const wchar_t*, std::uint32_t> roots[] = {
        {L"HKEY_CLASSES_ROOT", 0x80000000u},     {L"HKEY_CURRENT_USER", 0x80000001u},
        {L"HKEY_LOCAL_MACHINE", 0x80000002u},    {L"HKEY_USERS", 0x80000003u},
        {L"HKEY_PERFORMANCE_DATA", 0x80000004u}, {L"HKEY_CURRENT_CONFIG", 0x80000005u},
        {L"HKEY_DYN_DATA", 0x80000006u},
    };
    // The match is exact and case-sensitive, so "hkey_users" and "HKEY_USERS\x" both give null.
    // The value passes through std::int32_t first, which sign-extends it: 0x80000002u becomes
    // -2147483646, a handle with every upper bit set on a 64-bit build.
    for (const auto& [text, value] : roots)
        if (name == text)
            return reinterpret_cast<reg::HKEY>(std::intptr_t(std::int32_t(value)));
    return nullptr;
}

bool FindFileOnPath(std::wstring_view name, std::wstring& found)
{
    if (name.empty())
        return false;
    // A control character or any of these reserved characters, backslash and slash included, ends
    // the search, so only a bare file name is looked up and never a path.
    for (const wchar_t c : name)
        if (c < 0x20 || std::wstring_view(L"<>:\"/\\|?*").find(c) != std::wstring_view::npos)
            return false;
    std::wstring path;
    platform::env::GetVariable(L"PATH", path);
    std::size_t start = 0;
    // The "<=" lets the segment after the last ';' be read; after it, start is size()+1 and the
    // loop ends. For PATH "C:\a;;C:\b" the folders tried are "C:\a", then "" (skipped), then
    // "C:\b", and the first folder holding the name wins.
    while (start <= path.size()) {
        std::size_t end = path.find(L';', start);
        if (end == std::wstring::npos)
            end = path.size();
        const std::wstring folder = path.substr(start, end - start);
        start = end + 1;
        if (folder.empty())
            continue;
        const std::wstring candidate = folder + L"\\" + std::wstring(name);
        if (platform::fs::GetFileAttributes(candidate) != INVALID_FILE_ATTRIBUTES) {
            found = candidate;
            return true;
        }
    }
    return false;
}

std::wstring InternetErrorText(DWORD)
{
    return {};
}

std::wstring CutCommandLine(std::wstring_view commandLine)
{
    const std::size_t dot = commandLine.find(L'.');
    if (dot == std::wstring_view::npos)
        return std::wstring(commandLine);
    // For "C:\Tools\app.exe /q" the first dot is in ".exe" and the first blank after it comes
    // before "/q", so "C:\Tools\app.exe" is returned. With no blank after the dot, substr up to
    // npos keeps the whole text.
    const std::size_t blank = commandLine.find(L' ', dot);
    return std::wstring(commandLine.substr(0, blank));
}

bool WriteSettingText(reg::HKEY root, std::wstring_view name, std::wstring_view valueName,
                      std::wstring_view value)
{
    if (!IsUserOrMachine(root))
        return false;
    reg::Key key;
    return key.Create(root, SettingsKey(name), KEY_WRITE) == ERROR_SUCCESS &&
           reg::SetString(key.get(), valueName, value) == ERROR_SUCCESS;
}

bool WriteSettingNumberText(std::wstring_view name, std::wstring_view valueName, long value)
{
    return WriteSettingText(reg::HKEY_CURRENT_USER, name, valueName, std::to_wstring(value));
}

int WriteMachineSettingDword(std::wstring_view name, std::wstring_view valueName, DWORD value)
{
    reg::Key key;
    return key.Create(reg::HKEY_LOCAL_MACHINE, SettingsKey(name), KEY_WRITE) == ERROR_SUCCESS &&
                   reg::SetDword(key.get(), valueName, value) == ERROR_SUCCESS
               ? 1
               : 0;
}

std::wstring ReadSettingText(reg::HKEY root, std::wstring_view name, std::wstring_view valueName)
{
    reg::Key key;
    LONG rc;
    // Under HKEY_CLASSES_ROOT the name is the whole subkey; Create also makes a missing key, even
    // for this read.
    if (root == reg::HKEY_CLASSES_ROOT)
        rc = key.Create(root, name, KEY_READ | KEY_WRITE);
    else if (IsUserOrMachine(root))
        rc = key.Create(root, SettingsKey(name), KEY_READ | KEY_WRITE);
    else
        return {};
    std::wstring value;
    if (rc != ERROR_SUCCESS || reg::QueryString(key.get(), valueName, &value) != ERROR_SUCCESS)
        return {};
    // Keeps at most the first 511 characters.
    if (value.size() > 511)
        value.resize(511);
    return value;
}

DWORD ReadSettingDword(reg::HKEY root, std::wstring_view name, std::wstring_view valueName, DWORD fallback)
{
    if (!IsUserOrMachine(root))
        return fallback;
    reg::Key key;
    DWORD value = 0;
    // Unlike the other helpers, this uses Open and does not create a missing key; a missing key
    // and a missing value both give fallback.
    if (key.Open(root, SettingsKey(name), KEY_READ) != ERROR_SUCCESS ||
        reg::QueryDword(key.get(), valueName, &value) != ERROR_SUCCESS)
        return fallback;
    return value;
}
