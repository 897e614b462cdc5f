// CategoryFileReferences.cpp - category 7, file and path references: every
// string value under HKEY_LOCAL_MACHINE that holds a full file path (outside
// SYSTEM and the part of SOFTWARE that is not Classes) must name a file.
#include <optional>
#include <set>

#include "platform/regkey.h"
#include "platform/text.h"
#include "registry/CategoryFileTest.h"
#include "registry/CategoryScanners.h"
#include "registry/RegistryCleanerEngine.h"
#include "registry/Wow64Views.h"

namespace reg = platform::reg;
using platform::text::ToLower;

namespace {

constexpr DWORD kSubKeyChars = 299;
constexpr DWORD kValueNameChars = 2047;
constexpr DWORD kValueDataBytes = 2047;
const wchar_t kMachine[] = L"HKEY_LOCAL_MACHINE";

// A reduced value worth testing: "X:\...", no further ":" and no wildcard or
// unexpanded variable, and a file name with an extension.
bool LooksLikeFilePath(const std::wstring& p)
{
    if (p.size() <= 2 || p[1] != L':' || p[2] != L'\\')
        return false;
    if (p.find(L':', 3) != std::wstring::npos || p.find_first_of(L"?*%") != std::wstring::npos)
        return false;
    if (p.back() == L'\\')
        return false;
    const std::size_t dot = p.rfind(L'.');
    return dot != std::wstring::npos && dot > p.rfind(L'\\');
}

bool ExistsAsFile(const std::wstring& path, bool is64Bit)
{
    return FileExistsInView(path, is64Bit) || FileExistsInView(path + L".exe", is64Bit);
}

// Steps 1 to 4 of the reference test; `reduced` is the path the App Paths
// and search-path tests use.
bool Found(CRegistryCleanerEngine& engine, const std::wstring& data, const std::wstring& reduced,
           const std::wstring& path, bool is64Bit)
{
    if (IsAppPathName(engine, reduced, is64Bit) || FindOnPath(reduced, is64Bit) ||
        FileExistsInView(path, is64Bit))
        return true;
    for (const wchar_t* separator : {L";", L",", L" -"}) {
        const std::size_t at = path.find(separator);
        if (at != std::wstring::npos && ExistsAsFile(path.substr(0, at), is64Bit))
            return true;
    }
    if (FileExistsInView(path + L".exe", is64Bit))
        return true;
    return FileExistsInView(data, is64Bit);
}

// `parent` (may be null) is the open key of the path's parent and `name` the
// path's last component: the key is opened from there rather than walked to
// from the root again (in either view a name below a key leads where the
// whole path does).
void ScanKeyValuesRecursive(CRegistryCleanerEngine& engine, reg::HKEY root, const std::wstring& path,
                            const std::wstring& fullText, bool is64Bit, reg::HKEY parent = nullptr,
                            const std::wstring* name = nullptr)
{
    engine.NotifyScanItem(fullText);
    platform::reg::Key key;
    const REGSAM access = kCategoryAccess | Wow64ViewFlag(is64Bit);
    const LONG opened = parent && name ? key.Open(parent, *name, access) : key.Open(root, path, access);
    if (opened != ERROR_SUCCESS)
        return;
    const bool secondPass = engine.IsWow64() && !is64Bit;
    const bool machine = fullText.starts_with(kMachine);

    // The child's path, folded, is only looked at: it is folded into one kept
    // text (each step folds it again before the next walk goes deeper).
    thread_local std::wstring relative;
    engine.ForEachSubKey(key.get(), kSubKeyChars, [&](const std::wstring& name) {
        relative.assign(path);
        if (!path.empty())
            relative += L'\\';
        relative += name;
        for (wchar_t& c : relative)
            c = c < 0x80 ? ((c >= L'A' && c <= L'Z') ? wchar_t(c + 32) : c) : platform::text::ToLowerChar(c);
        if (relative.find(L"wow6432node") != std::wstring::npos)
            return true;
        if (machine) {
            if (relative.starts_with(L"software\\") &&
                relative.find(L"software\\classes") == std::wstring::npos)
                return true;
            if (relative.starts_with(L"system\\") || relative.starts_with(L"software\\classes\\installer"))
                return true;
        }
        std::wstring childText;
        childText.reserve(fullText.size() + 1 + name.size());
        childText += fullText;
        childText += L'\\';
        childText += name;
        if (secondPass && !IsWow64RedirectedKey(childText))
            return true;
        std::wstring childPath;
        childPath.reserve(path.size() + 1 + name.size());
        childPath += path;
        if (!path.empty())
            childPath += L'\\';
        childPath += name;
        ScanKeyValuesRecursive(engine, root, childPath, childText, is64Bit, key.get(), &name);
        return true;
    });

    // Whether the key is one of the redirected ones, asked once for all its
    // values.
    std::optional<bool> redirectedKey;
    engine.ForEachValue(key.get(), kValueNameChars, kValueDataBytes,
                        [&](const std::wstring& name, DWORD type, const BYTE* data, DWORD size) {
                            if ((type != REG_SZ && type != REG_EXPAND_SZ) || size < 4)
                                return true;
                            std::wstring text;
                            if (!ValueDataText(type, data, size, text))
                                return true;
                            const std::wstring reduced = ReduceCommandLine(text, is64Bit);
                            if (!LooksLikeFilePath(reduced))
                                return true;
                            if (Found(engine, text, reduced, reduced, is64Bit))
                                return true;
                            // A shared key serves both kinds of program: its file may be one
                            // of the 32-bit view.
                            if (is64Bit && !redirectedKey)
                                redirectedKey = IsWow64RedirectedKey(fullText);
                            if (is64Bit && !*redirectedKey) {
                                const std::wstring reduced32 = ReduceCommandLine(text, false);
                                if (Found(engine, text, reduced, reduced32, false))
                                    return true;
                            }
                            if (MayStillResolve(reduced, is64Bit))
                                return true;
                            ReportProblem(engine, fullText, name, text, REGPROBLEM_FILE_REFERENCES, is64Bit);
                            return true;
                        });
}

void FileReferencesPass(CRegistryCleanerEngine& engine, bool is64Bit, bool secondPass)
{
    if (!secondPass) {
        ScanKeyValuesRecursive(engine, reg::HKEY_LOCAL_MACHINE, L"", kMachine, is64Bit);
        return;
    }
    // The table holds an entry once per build of the tables; a key walked
    // twice would report its problems twice.
    std::set<std::wstring> walked;
    for (const RedirectedEntry& entry : RedirectedKeysContaining(kMachine)) {
        if (engine.IsCancelled())
            return;
        if (!walked.insert(ToLower(entry.text)).second)
            continue;
        ScanKeyValuesRecursive(engine, reg::HKEY_LOCAL_MACHINE, entry.subKeyPath, entry.text, false);
    }
}

} // namespace

void ScanFileReferences(CRegistryCleanerEngine& engine)
{
    engine.RunCategoryPasses(REGPROBLEM_FILE_REFERENCES, [&](bool is64Bit, bool secondPass) {
        FileReferencesPass(engine, is64Bit, secondPass);
    });
}
