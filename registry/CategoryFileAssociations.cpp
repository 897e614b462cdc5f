// CategoryFileAssociations.cpp - category 10, file associations: an
// extension whose file type opens with a program that is gone.
#include "platform/regkey.h"
#include "registry/CategoryFileTest.h"
#include "registry/CategoryScanners.h"
#include "registry/RegistryCleanerEngine.h"
#include "registry/Wow64Views.h"

namespace reg = platform::reg;

namespace {

constexpr DWORD kSubKeyChars = 299;
constexpr DWORD kValueBytes = 2047;

// For each extension key of HKEY_CLASSES_ROOT in this view, follows its default value (the file
// type) to the type's shell\open\command. The extension is reported only when the command reduces
// to a drive-qualified path and every lookup for that path fails.
void FileAssociationsPass(CRegistryCleanerEngine& engine, bool is64Bit)
{
    const REGSAM access = kCategoryAccess | Wow64ViewFlag(is64Bit);
    platform::reg::Key root;
    if (root.Open(reg::HKEY_CLASSES_ROOT, L"", access) != ERROR_SUCCESS)
        return;
    engine.ForEachSubKey(root.get(), kSubKeyChars, [&](const std::wstring& extension) {
        // Only extension keys such as ".txt" are looked at; class ids and ProgIDs are skipped.
        if (extension.empty() || extension.front() != L'.')
            return true;
        std::wstring fileType;
        {
            platform::reg::Key key;
            if (key.Open(reg::HKEY_CLASSES_ROOT, extension, access) != ERROR_SUCCESS ||
                !ReadStringValue(key.get(), L"", kValueBytes, fileType))
                return true;
        }
        const std::wstring commandKey = fileType + L"\\shell\\open\\command";
        engine.NotifyScanItem(commandKey + L"\\");
        platform::reg::Key key;
        std::wstring command;
        if (key.Open(reg::HKEY_CLASSES_ROOT, commandKey, access) != ERROR_SUCCESS ||
            !ReadStringValue(key.get(), L"", kValueBytes, command))
            return true;
        const std::wstring path = ReduceCommandLine(RemoveCommandPrefix(command), is64Bit);
        // Only paths like "C:\app.exe" are tested: a bare "app.exe" or a relative name returns
        // without a report.
        if (path.size() < 2 || path[1] != L':')
            return true;
        if (IsAppPathName(engine, path, is64Bit) || FindOnPath(path, is64Bit) ||
            FileExistsInView(path, is64Bit))
            return true;
        // A path with no dot at all, such as "C:\Tools\app", still counts as present when
        // "C:\Tools\app.exe" exists.
        if (path.find(L'.') == std::wstring::npos && FileExistsInView(path + L".exe", is64Bit))
            return true;
        if (MayStillResolve(path, is64Bit))
            return true;
        // The report names the extension key and its file type, not the command key.
        ReportProblem(engine, L"HKEY_CLASSES_ROOT\\" + extension, L"(Default)", fileType,
                      REGPROBLEM_FILE_ASSOCIATIONS, is64Bit);
        return true;
    });
}

} // namespace

void ScanFileAssociations(CRegistryCleanerEngine& engine)
{
    // The second-pass flag is ignored, so every pass runs the same check in its own view.
    engine.RunCategoryPasses(REGPROBLEM_FILE_ASSOCIATIONS,
                             [&](bool is64Bit, bool) { FileAssociationsPass(engine, is64Bit); });
}
