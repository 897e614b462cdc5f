// OpenWithHook.cpp - the open-with hook for files of unknown type.
#include "app/OpenWithHook.h"

#include "app/AppSettings.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/library.h"
#include "platform/regkey.h"

#include <cstdint>
#include <vector>

namespace app {

namespace reg = platform::reg;

namespace {

const wchar_t* const kCommandKeys[] = {L"Unknown\\shell\\openas\\command",
                                       L"Unknown\\shell\\opendlg\\command"};

// On 64-bit Windows the native keys, not the copies 32-bit programs see.
REGSAM Access()
{
    return KEY_READ | KEY_WRITE | (platform::env::IsWow64() ? KEY_WOW64_64KEY : 0);
}

// Runs `act` on each command key that exists and may be written; the
// others are skipped. The first failure of `act` (a LONG), or of writing the
// hive afterwards; ERROR_FILE_NOT_FOUND when no key could be opened.
template <typename Act> LONG ForEachCommandKey(Act act)
{
    LONG result = ERROR_FILE_NOT_FOUND;
    for (const wchar_t* path : kCommandKeys) {
        reg::Key key;
        if (key.Open(reg::HKEY_CLASSES_ROOT, path, Access()) != ERROR_SUCCESS)
            continue;
        const LONG rc = act(key.get());
        if (result == LONG(ERROR_FILE_NOT_FOUND) || result == LONG(ERROR_SUCCESS))
            result = rc;
    }
    if (result != LONG(ERROR_SUCCESS))
        return result;
    // The box on the settings page says what the file holds.
    return reg::Flush();
}

std::wstring ThisProgramFolder()
{
    std::wstring folder = platform::fs::ToWindowsPath(platform::lib::ProgramFolder());
    while (folder.size() > 3 && folder.back() == L'\\')
        folder.pop_back();
    return folder;
}

} // namespace

std::wstring OpenWithHookCommand(const std::wstring& programFolder)
{
    std::wstring helper = programFolder;
    if (!helper.empty() && helper.back() != L'\\')
        helper += L'\\';
    helper += L"drennow.exe";
    return L"\"" + helper + L"\" \"%1\"";
}

LONG InstallOpenWithHook(const std::wstring& programFolder, const std::wstring& appName)
{
    const std::wstring saved = appName + L".old";
    const std::wstring command = OpenWithHookCommand(programFolder);
    return ForEachCommandKey([&](reg::HKEY key) {
        // The first install's saved command is kept: installing again must
        // not save the hook's own command over it. Any length is kept, so
        // whatever was there can always be put back.
        DWORD type = 0;
        std::vector<std::uint8_t> data;
        if (reg::QueryValue(key, saved, nullptr, &data) == ERROR_FILE_NOT_FOUND &&
            reg::QueryValue(key, L"", &type, &data) == ERROR_SUCCESS)
            if (const LONG rc = reg::SetValue(key, saved, type, data))
                return rc;
        return reg::SetString(key, L"", command);
    });
}

LONG RemoveOpenWithHook(const std::wstring& appName)
{
    const std::wstring saved = appName + L".old";
    return ForEachCommandKey([&](reg::HKEY key) {
        DWORD type = 0;
        std::vector<std::uint8_t> data;
        // Written back before the saved copy goes, so a failed write loses
        // nothing.
        if (reg::QueryValue(key, saved, &type, &data) != ERROR_SUCCESS)
            return LONG(ERROR_SUCCESS);
        if (const LONG rc = reg::SetValue(key, L"", type, data))
            return rc;
        return reg::DeleteValue(key, saved);
    });
}

std::wstring OpenWithHookUnavailable()
{
    reg::Key key;
    if (key.Open(reg::HKEY_CLASSES_ROOT, kCommandKeys[0],
                 KEY_READ | (platform::env::IsWow64() ? KEY_WOW64_64KEY : 0)) == ERROR_SUCCESS)
        return {};
    return L"Not available on this machine: it has no open-with command for files of unknown type "
           L"(HKEY_CLASSES_ROOT\\Unknown\\shell\\openas\\command) to point at Tavlo.";
}

bool IsOpenWithHookInstalled(const std::wstring& programFolder)
{
    reg::Key key;
    std::wstring value;
    return key.Open(reg::HKEY_CLASSES_ROOT, kCommandKeys[0],
                    KEY_READ | (platform::env::IsWow64() ? KEY_WOW64_64KEY : 0)) == ERROR_SUCCESS &&
           reg::QueryString(key.get(), L"", &value) == ERROR_SUCCESS &&
           value.find(OpenWithHookCommand(programFolder)) != std::wstring::npos;
}

LONG InstallOpenWithHook()
{
    return InstallOpenWithHook(ThisProgramFolder(), GetAppName());
}

LONG RemoveOpenWithHook()
{
    return RemoveOpenWithHook(GetAppName());
}

bool IsOpenWithHookInstalled()
{
    return IsOpenWithHookInstalled(ThisProgramFolder());
}

} // namespace app
