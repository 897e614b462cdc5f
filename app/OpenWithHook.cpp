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
// others are skipped.
template <typename Act> void ForEachCommandKey(Act act)
{
    for (const wchar_t* path : kCommandKeys) {
        reg::Key key;
        if (key.Open(reg::HKEY_CLASSES_ROOT, path, Access()) == ERROR_SUCCESS)
            act(key.get());
    }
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

void InstallOpenWithHook(const std::wstring& programFolder, const std::wstring& appName)
{
    const std::wstring saved = appName + L".old";
    const std::wstring command = OpenWithHookCommand(programFolder);
    ForEachCommandKey([&](reg::HKEY key) {
        // The first install's saved command is kept: installing again must
        // not save the hook's own command over it. Any length is kept, so
        // whatever was there can always be put back.
        DWORD type = 0;
        std::vector<std::uint8_t> data;
        if (reg::QueryValue(key, saved, nullptr, &data) == ERROR_FILE_NOT_FOUND &&
            reg::QueryValue(key, L"", &type, &data) == ERROR_SUCCESS)
            reg::SetValue(key, saved, type, data);
        reg::SetString(key, L"", command);
    });
}

void RemoveOpenWithHook(const std::wstring& appName)
{
    const std::wstring saved = appName + L".old";
    ForEachCommandKey([&](reg::HKEY key) {
        DWORD type = 0;
        std::vector<std::uint8_t> data;
        // Written back before the saved copy goes, so a failed write loses
        // nothing.
        if (reg::QueryValue(key, saved, &type, &data) == ERROR_SUCCESS &&
            reg::SetValue(key, L"", type, data) == ERROR_SUCCESS)
            reg::DeleteValue(key, saved);
    });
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

void InstallOpenWithHook()
{
    InstallOpenWithHook(ThisProgramFolder(), GetAppName());
}

void RemoveOpenWithHook()
{
    RemoveOpenWithHook(GetAppName());
}

bool IsOpenWithHookInstalled()
{
    return IsOpenWithHookInstalled(ThisProgramFolder());
}

} // namespace app
