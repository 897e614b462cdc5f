// CategoryStartupItems.cpp - category 6, Windows startup items: the run keys
// of the machine and the user, and the start-menu order entries of programs
// that are gone.
#include "platform/env.h"
#include "platform/regkey.h"
#include "registry/CategoryFileTest.h"
#include "registry/CategoryScanners.h"
#include "registry/RegistryCleanerEngine.h"
#include "registry/Wow64Views.h"

namespace reg = platform::reg;

namespace {

// This relative path is opened under both the machine root and the user root.
const wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// The full-text forms serve as reported key text and as the names ExamineInPass decides on.
const wchar_t kMachineRunText[] = L"HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t kUserRunText[] = L"HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t kMenuOrderText[] =
    L"HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\MenuOrder";
const wchar_t kShellFoldersKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
// Both menu-order trees are walked, index 0 then index 1; only the second also sends the two
// joined paths as progress.
const wchar_t* const kMenuOrderKeys[2] = {
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\MenuOrder\\Start Menu\\Programs",
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\MenuOrder\\Start Menu2\\Programs",
};

// True only when all three lookups fail. MayStillResolve is left out here and added by RunKey
// alone, so menu-order entries are judged without it.
bool Missing(CRegistryCleanerEngine& engine, const std::wstring& path, bool is64Bit)
{
    return !IsAppPathName(engine, path, is64Bit) && !FindOnPath(path, is64Bit) &&
           !FileExistsInView(path, is64Bit);
}

// `keyText` is written into problems, while the notification always shows the relative run key
// whichever root is used.
void RunKey(CRegistryCleanerEngine& engine, reg::HKEY root, const wchar_t* keyText, bool is64Bit)
{
    engine.NotifyScanItem(kRunKey);
    platform::reg::Key key;
    if (key.Open(root, kRunKey, kCategoryAccess | Wow64ViewFlag(is64Bit)) != ERROR_SUCCESS)
        return;
    engine.ForEachValue(key.get(), kNameChars, kDataBytes,
                        [&](const std::wstring& name, DWORD type, const BYTE* data, DWORD size) {
                            // The unnamed default value of the run key is skipped.
                            if (name.empty())
                                return true;
                            std::wstring command;
                            if (!ValueDataText(type, data, size, command))
                                return true;
                            // The command is stripped of its prefix and reduced to a path; an
                            // empty result cannot be judged.
                            const std::wstring path =
                                ReduceCommandLine(RemoveCommandPrefix(command), is64Bit);
                            if (path.empty())
                                return true;
                            // The reported value is the full command, not the reduced path.
                            if (Missing(engine, path, is64Bit) && !MayStillResolve(path, is64Bit))
                                ReportProblem(engine, keyText, name, command, REGPROBLEM_STARTUP, is64Bit);
                            return true;
                        });
}

void MenuOrder(CRegistryCleanerEngine& engine, bool is64Bit)
{
    // One view flag covers both the machine and the user opens in this pass.
    const REGSAM view = Wow64ViewFlag(is64Bit);
    engine.NotifyScanItem(kShellFoldersKey);
    std::wstring common;
    {
        platform::reg::Key key;
        // When the value cannot be read, `common` is cleared; a failed open also leaves it empty,
        // and the joined path then becomes "\name".
        if (key.Open(reg::HKEY_LOCAL_MACHINE, kShellFoldersKey, kCategoryAccess | view) == ERROR_SUCCESS &&
            !ReadStringValue(key.get(), L"Common Programs", kDataBytes, common))
            common.clear();
    }
    std::wstring user;
    wchar_t buffer[MAX_PATH] = {};
    // The user's Programs folder; it stays empty when the lookup fails.
    if (platform::env::SHGetSpecialFolderPath(buffer, platform::env::CSIDL_PROGRAMS, FALSE))
        user = buffer;

    // The loop stops before the second tree once the scan is cancelled.
    for (int i = 0; i < 2 && !engine.IsCancelled(); ++i) {
        const bool startMenu2 = i == 1;
        engine.NotifyScanItem(kMenuOrderKeys[i]);
        platform::reg::Key key;
        if (key.Open(reg::HKEY_CURRENT_USER, kMenuOrderKeys[i], kCategoryAccess | view) != ERROR_SUCCESS)
            continue;
        const std::wstring keyText = L"HKEY_CURRENT_USER\\" + std::wstring(kMenuOrderKeys[i]);
        engine.ForEachSubKey(key.get(), kNameChars, [&](const std::wstring& name) {
            const std::wstring inCommon = common + L"\\" + name;
            const std::wstring inUser = user + L"\\" + name;
            if (startMenu2) {
                engine.NotifyScanItem(inUser);
                engine.NotifyScanItem(inCommon);
            }
            // An entry is reported only when it is missing in both folders, with the common-folder
            // path as its value.
            if (Missing(engine, inCommon, is64Bit) && Missing(engine, inUser, is64Bit))
                ReportProblem(engine, keyText, name, inCommon, REGPROBLEM_STARTUP, is64Bit);
            return true;
        });
    }
}

void StartupPass(CRegistryCleanerEngine& engine, bool is64Bit, bool secondPass)
{
    // ExamineInPass decides which pass handles each of the three areas, with cancellation checked
    // between them.
    if (CRegistryCleanerEngine::ExamineInPass(kMachineRunText, secondPass))
        RunKey(engine, reg::HKEY_LOCAL_MACHINE, kMachineRunText, is64Bit);
    if (!engine.IsCancelled() && CRegistryCleanerEngine::ExamineInPass(kUserRunText, secondPass))
        RunKey(engine, reg::HKEY_CURRENT_USER, kUserRunText, is64Bit);
    if (!engine.IsCancelled() && CRegistryCleanerEngine::ExamineInPass(kMenuOrderText, secondPass))
        MenuOrder(engine, is64Bit);
}

} // namespace

void ScanStartupItems(CRegistryCleanerEngine& engine)
{
    engine.RunCategoryPasses(
        REGPROBLEM_STARTUP, [&](bool is64Bit, bool secondPass) { StartupPass(engine, is64Bit, secondPass); });
}
