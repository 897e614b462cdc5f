// CategoryInstalledFiles.cpp - categories 1 to 5: uninstall entries, font
// entries, shared DLLs, application paths and help files, each a fixed
// machine key whose entries name files.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/env.h"
#include "platform/fs.h"
#include "platform/hostpaths.h"
#include "platform/regkey.h"
#include "platform/text.h"
#include "registry/CategoryFileTest.h"
#include "registry/CategoryScanners.h"
#include "registry/RegistryCleanerEngine.h"
#include "registry/Wow64Views.h"

namespace reg = platform::reg;
namespace fs = platform::fs;

namespace {

// The Uninstall key; each product is a subkey whose UninstallString value is the command judged.
const wchar_t kUninstallKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
// The Fonts key: each value name is a face name and its data is the font file, usually a bare name
// within a fonts folder.
const wchar_t kFontsKey[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Fonts";
// In the SharedDLLs key the value names themselves are the DLL paths, so the value data is never
// read.
const wchar_t kSharedDllsKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";
// In the App Paths key each application is a subkey, and its default (unnamed) value holds the
// path.
const wchar_t kAppPathsKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths";
// In the HELP key and the HTML Help key, each value name is a help file and its data is the folder
// holding it.
const wchar_t kHelpKey[] = L"SOFTWARE\\Microsoft\\Windows\\HELP";
const wchar_t kHtmlHelpKey[] = L"SOFTWARE\\Microsoft\\Windows\\HTML Help";
// The keys are opened relative to HKEY_LOCAL_MACHINE, so this prefix is added to build the full
// key text written into each problem.
const wchar_t kMachine[] = L"HKEY_LOCAL_MACHINE\\";

// Uninstallers that are run through another program: their command line
// names that program, not a file of the product.
const wchar_t* const kUninstallHosts[] = {L"rundll",  L"Rundll",   L"RunDll",  L"MsiExec",
                                          L"msiexec", L"s3uninst", L"S3uninst"};

// Returns the open status, ERROR_SUCCESS on success, so callers simply skip the category when the
// key is absent in the view that `is64Bit` selects.
LONG OpenMachineKey(platform::reg::Key& key, const wchar_t* path, bool is64Bit)
{
    return key.Open(reg::HKEY_LOCAL_MACHINE, path, kCategoryAccess | Wow64ViewFlag(is64Bit));
}

// A problem is reported under the Uninstall key with the product subkey as value name and its
// uninstall command as the value.
void UninstallPass(CRegistryCleanerEngine& engine, bool is64Bit)
{
    platform::reg::Key root;
    if (OpenMachineKey(root, kUninstallKey, is64Bit) != ERROR_SUCCESS)
        return;
    engine.ForEachSubKey(root.get(), kNameChars, [&](const std::wstring& product) {
        // The progress notification comes before the open, so entries that cannot be opened still
        // show up as scanned.
        engine.NotifyScanItem(std::wstring(kUninstallKey) + L"\\" + product);
        platform::reg::Key key;
        if (key.Open(root.get(), product, kCategoryAccess | Wow64ViewFlag(is64Bit)) != ERROR_SUCCESS)
            return true;
        std::wstring command;
        // A product without a readable UninstallString is not judged at all.
        if (!ReadStringValue(key.get(), L"UninstallString", kDataBytes, command))
            return true;
        // This is a case-sensitive substring test, which is why several spellings are listed: a
        // command containing "MsiExec" matches, but "MSIEXEC.EXE" matches none of them and goes on
        // to the file test.
        for (const wchar_t* host : kUninstallHosts)
            if (command.find(host) != std::wstring::npos)
                return true;
        // Only a command whose file IsMissingFile reports as missing becomes a problem.
        if (IsMissingFile(engine, command, is64Bit, false))
            ReportProblem(engine, kMachine + std::wstring(kUninstallKey), product, command,
                          REGPROBLEM_UNINSTALL, is64Bit);
        return true;
    });
}

// A user shell folder value, expanded: the shell expands these before use.
bool ReadFontsFolder(CRegistryCleanerEngine& engine, const wchar_t* path, std::wstring& folder)
{
    engine.NotifyScanItem(path);
    platform::reg::Key key;
    // The shell folder values are per user, so they are opened under HKEY_CURRENT_USER without a
    // view flag.
    if (key.Open(reg::HKEY_CURRENT_USER, path, kCategoryAccess) != ERROR_SUCCESS)
        return false;
    std::wstring value;
    if (!ReadStringValue(key.get(), L"Fonts", kDataBytes, value))
        return false;
    // The value may contain %NAME% references, which must be expanded before it can be joined with
    // a font file name.
    folder = platform::env::Expand(value);
    return true;
}

// The check is counted before the lookup. A successful find closes its handle at once, because
// only whether a match exists matters here.
bool FileFound(const std::wstring& path)
{
    CountFileCheck();
    fs::FindData data;
    HANDLE find = fs::FindFirstFile(path, &data);
    if (find == INVALID_HANDLE_VALUE)
        return false;
    fs::FindClose(find);
    return true;
}

// Wine loads fonts from its own data folders as well as from the Windows
// fonts folders, so a font file found there is present.
std::vector<std::filesystem::path> WineFontFolders()
{
    // One "fonts" subfolder is added per Wine data folder; the list is empty when the host reports
    // none.
    std::vector<std::filesystem::path> folders;
    for (const std::string& dir : platform::hostpaths::Current().wineDataDirs)
        folders.push_back(std::filesystem::path(dir) / "fonts");
    return folders;
}

// A bare font file name (as the Fonts key names the files of the fonts
// folder) present in one of Wine's font folders. Wine's file names are in
// lower case.
bool InWineFontFolder(const std::vector<std::filesystem::path>& folders, const std::wstring& file)
{
    // Empty names and names containing a separator or drive colon, such as "C:\x\a.ttf" or
    // "sub\a.ttf", are never looked up here.
    if (file.empty() || file.find_first_of(L"\\/:") != std::wstring::npos)
        return false;
    // The name is tried first as written and then in lower case: "Arial.TTF" is checked as
    // "Arial.TTF", then as "arial.ttf".
    for (const std::wstring& name : {file, platform::text::ToLower(file)}) {
        // The name is converted to UTF-8 to form a path on the host file system.
        const std::string host = platform::text::ToUtf8(name);
        for (const std::filesystem::path& folder : folders) {
            // This is the error_code overload, so a folder that is missing or unreadable counts as
            // "not found" instead of throwing.
            std::error_code ec;
            if (std::filesystem::is_regular_file(folder / host, ec))
                return true;
        }
    }
    return false;
}

// Wine itself names its bitmap fonts for the code page under these faces
// (coure.fon, sserife.fon, serife.fon, smalle.fon and their code-page
// variants) whether its packages ship the file or not, and falls back on its
// own faces when one is missing: the entry is Wine's, not a leftover.
bool IsWineCodePageFont(const std::wstring& name, const std::wstring& file)
{
    static const wchar_t* const kFaces[] = {L"Courier", L"MS Sans Serif", L"MS Serif", L"Small Fonts"};
    // The file must be a bare name ending in ".fon" (case ignored). The face must then equal one
    // of the faces in full: "Courier" with "COURE.FON" passes, but "Courier 10,12,15" does not.
    if (file.find_first_of(L"\\/:") != std::wstring::npos || !platform::text::EndsWithNoCase(file, L".fon"))
        return false;
    for (const wchar_t* face : kFaces)
        if (platform::text::EqualsNoCase(name, face))
            return true;
    return false;
}

void FontsPass(CRegistryCleanerEngine& engine, bool is64Bit)
{
    // The Wine folders are gathered once per pass, not once per font value.
    const std::vector<std::filesystem::path> wineFonts = WineFontFolders();
    std::wstring userFonts, fonts;
    // Both shell folders are read before the Fonts key is opened; a folder that fails to read just
    // leaves its flag false.
    const bool haveUser = ReadFontsFolder(
        engine, L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders", userFonts);
    const bool haveFonts = ReadFontsFolder(
        engine, L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", fonts);
    engine.NotifyScanItem(kFontsKey);
    platform::reg::Key root;
    if (OpenMachineKey(root, kFontsKey, is64Bit) != ERROR_SUCCESS)
        return;
    // Without either folder nothing can be said about a font file name.
    if (!haveUser && !haveFonts)
        return;
    // The tests run in order, and the first one that finds the file leaves the entry alone. Only a
    // value that fails every test is reported.
    engine.ForEachValue(root.get(), kNameChars, kDataBytes,
                        [&](const std::wstring& name, DWORD type, const BYTE* data, DWORD size) {
                            std::wstring file;
                            if (!ValueDataText(type, data, size, file))
                                return true;
                            // For a bare name, a value "arial.ttf" is looked up as "<fonts
                            // folder>\arial.ttf". An absolute value makes a joined path that is
                            // not found here and is handled by FileExistsInView below.
                            if (haveFonts && FileFound(fonts + L"\\" + file))
                                return true;
                            if (haveUser && FileFound(userFonts + L"\\" + file))
                                return true;
                            if (FileExistsInView(file, is64Bit) || MayStillResolve(file, is64Bit))
                                return true;
                            if (InWineFontFolder(wineFonts, file) || IsWineCodePageFont(name, file))
                                return true;
                            // The problem records the face name as value name and the font file
                            // text as value.
                            ReportProblem(engine, kMachine + std::wstring(kFontsKey), name, file,
                                          REGPROBLEM_FONTS, is64Bit);
                            return true;
                        });
}

// The value name is both what is checked and what is reported; the reported value text is left
// empty.
void SharedDllsPass(CRegistryCleanerEngine& engine, bool is64Bit)
{
    platform::reg::Key root;
    if (OpenMachineKey(root, kSharedDllsKey, is64Bit) != ERROR_SUCCESS)
        return;
    engine.ForEachValue(root.get(), kNameChars, kDataBytes,
                        [&](const std::wstring& dll, DWORD, const BYTE*, DWORD) {
                            engine.NotifyScanItem(dll);
                            // Any one of these four tests finding the DLL keeps the entry.
                            if (IsAppPathName(engine, dll, is64Bit) || FindOnPath(dll, is64Bit) ||
                                FileExistsInView(dll, is64Bit) || MayStillResolve(dll, is64Bit))
                                return true;
                            ReportProblem(engine, kMachine + std::wstring(kSharedDllsKey), dll, L"",
                                          REGPROBLEM_SHARED_DLLS, is64Bit);
                            return true;
                        });
}

// The path read from each application subkey is judged the same way as an uninstall command.
void AppPathsPass(CRegistryCleanerEngine& engine, bool is64Bit)
{
    platform::reg::Key root;
    if (OpenMachineKey(root, kAppPathsKey, is64Bit) != ERROR_SUCCESS)
        return;
    engine.ForEachSubKey(root.get(), kNameChars, [&](const std::wstring& app) {
        engine.NotifyScanItem(std::wstring(kAppPathsKey) + L"\\" + app);
        platform::reg::Key key;
        if (key.Open(root.get(), app, kCategoryAccess | Wow64ViewFlag(is64Bit)) != ERROR_SUCCESS)
            return true;
        std::wstring path;
        // An empty name reads the subkey's default value; a subkey without one is skipped.
        if (!ReadStringValue(key.get(), L"", kDataBytes, path))
            return true;
        if (IsMissingFile(engine, path, is64Bit, false))
            ReportProblem(engine, kMachine + std::wstring(kAppPathsKey), app, path, REGPROBLEM_APP_PATHS,
                          is64Bit);
        return true;
    });
}

// Serves both help keys; `keyPath` also becomes part of the reported key text.
void HelpKeyPass(CRegistryCleanerEngine& engine, const wchar_t* keyPath, bool is64Bit)
{
    platform::reg::Key root;
    if (OpenMachineKey(root, keyPath, is64Bit) != ERROR_SUCCESS)
        return;
    engine.ForEachValue(root.get(), kNameChars, kDataBytes,
                        [&](const std::wstring& file, DWORD type, const BYTE* data, DWORD size) {
                            std::wstring folder;
                            if (!ValueDataText(type, data, size, folder))
                                return true;
                            // The folder and file are joined without doubling the separator:
                            // "C:\Help\" and "C:\Help" both give "C:\Help\a.hlp". An empty folder
                            // gives "\a.hlp".
                            const std::wstring joined = (!folder.empty() && folder.back() == L'\\')
                                                            ? folder + file
                                                            : folder + L"\\" + file;
                            // The command prefix is stripped and the text reduced to a path before
                            // the notification and the file tests.
                            const std::wstring path = ReduceCommandLine(RemoveCommandPrefix(joined), is64Bit);
                            engine.NotifyScanItem(path);
                            // The "folder:" test is run on the lower-cased joined text, so
                            // "Folder:" anywhere in it also marks the entry as left alone.
                            if (IsAppPathName(engine, path, is64Bit) ||
                                platform::text::ToLower(joined).find(L"folder:") != std::wstring::npos)
                                return true;
                            if (FindOnPath(path, is64Bit) || FileExistsInView(path, is64Bit) ||
                                MayStillResolve(path, is64Bit))
                                return true;
                            // The problem keeps the original value name and folder data, not the
                            // joined path.
                            ReportProblem(engine, kMachine + std::wstring(keyPath), file, folder,
                                          REGPROBLEM_HELP_FILES, is64Bit);
                            return true;
                        });
}

} // namespace

void ScanUninstallEntries(CRegistryCleanerEngine& engine)
{
    // The second-pass flag is ignored; each pass only switches the registry view.
    engine.RunCategoryPasses(REGPROBLEM_UNINSTALL,
                             [&](bool is64Bit, bool) { UninstallPass(engine, is64Bit); });
}

void ScanFontEntries(CRegistryCleanerEngine& engine)
{
    engine.RunCategoryPasses(REGPROBLEM_FONTS, [&](bool is64Bit, bool) { FontsPass(engine, is64Bit); });
}

void ScanSharedDlls(CRegistryCleanerEngine& engine)
{
    engine.RunCategoryPasses(REGPROBLEM_SHARED_DLLS,
                             [&](bool is64Bit, bool) { SharedDllsPass(engine, is64Bit); });
}

void ScanAppPaths(CRegistryCleanerEngine& engine)
{
    engine.RunCategoryPasses(REGPROBLEM_APP_PATHS,
                             [&](bool is64Bit, bool) { AppPathsPass(engine, is64Bit); });
}

void ScanHelpFiles(CRegistryCleanerEngine& engine)
{
    engine.RunCategoryPasses(REGPROBLEM_HELP_FILES, [&](bool is64Bit, bool) {
        // HTML Help is scanned in the same pass, but only when the user has not cancelled after
        // the HELP key.
        HelpKeyPass(engine, kHelpKey, is64Bit);
        if (!engine.IsCancelled())
            HelpKeyPass(engine, kHtmlHelpKey, is64Bit);
    });
}
