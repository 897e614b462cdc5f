// CategoryFileReferences.cpp - category 7, file and path references: every
// string value under HKEY_LOCAL_MACHINE that holds a full file path (outside
// SYSTEM and the part of SOFTWARE that is not Classes) must name a file.
#include <optional>
#include <set>
#include <vector>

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
bool LooksLikeFilePath(std::wstring_view p)
{
    if (p.size() <= 2 || p[1] != L':' || p[2] != L'\\')
        return false;
    if (p.find(L':', 3) != std::wstring_view::npos || p.find_first_of(L"?*%") != std::wstring_view::npos)
        return false;
    if (p.back() == L'\\')
        return false;
    const std::size_t dot = p.rfind(L'.');
    return dot != std::wstring_view::npos && dot > p.rfind(L'\\');
}

// The path, and the path with ".exe" added, made in one kept text.
bool ExistsAsFile(std::wstring_view path, bool is64Bit)
{
    thread_local std::wstring withExe;
    if (FileExistsInView(path, is64Bit))
        return true;
    withExe.assign(path);
    withExe += L".exe";
    return FileExistsInView(withExe, is64Bit);
}

// Steps 1 to 4 of the reference test; `reduced` is the path the App Paths
// and search-path tests use.
bool Found(CRegistryCleanerEngine& engine, std::wstring_view data, std::wstring_view reduced,
           std::wstring_view path, bool is64Bit)
{
    if (IsAppPathName(engine, reduced, is64Bit) || FindOnPath(reduced, is64Bit))
        return true;
    // A full path that is `reduced` was tested as it stands just now.
    if (!(path == reduced && FindOnPathTestsExistence(reduced)) && FileExistsInView(path, is64Bit))
        return true;
    for (const std::wstring_view separator : {L";", L",", L" -"}) {
        const std::size_t at = path.find(separator);
        if (at != std::wstring_view::npos && ExistsAsFile(path.substr(0, at), is64Bit))
            return true;
    }
    thread_local std::wstring withExe;
    withExe.assign(path);
    withExe += L".exe";
    if (FileExistsInView(withExe, is64Bit))
        return true;
    return FileExistsInView(data, is64Bit);
}

// The texts of the key a walk is at. Each level appends its name to them and
// takes it off again when its key is done, so a key's texts are made without
// copying its parent's; the folded path is what the walk's rules look at.
// The value texts serve one value at a time. `keys` holds the open keys
// above the key, from where the walk began: where the walk stops, they tell
// where its deep branch begins.
struct WalkTexts {
    std::wstring full;  // "HKEY_LOCAL_MACHINE\..."
    std::wstring path;  // below the root
    std::wstring lower; // `path` folded
    std::wstring value;
    std::wstring reduced;
    std::wstring reduced32;
    std::vector<reg::HKEY> keys;
};

// `parent` (may be null) is the open key of the path's parent and `name` the
// path's last component: the key is opened from there rather than walked to
// from the root again (in either view a name below a key leads where the
// whole path does). `machine`: the walk is below HKEY_LOCAL_MACHINE.
// `depth`: levels below where the walk began; at platform::reg::kMaxWalkDepth
// the key's values are looked at, its subkeys are not.
void ScanKeyValuesRecursive(CRegistryCleanerEngine& engine, reg::HKEY root, WalkTexts& texts, bool machine,
                            bool is64Bit, std::size_t depth = 0, reg::HKEY parent = nullptr,
                            const std::wstring* name = nullptr)
{
    engine.NotifyScanItem(texts.full);
    platform::reg::Key key;
    const REGSAM access = kCategoryAccess | Wow64ViewFlag(is64Bit);
    const LONG opened = parent && name ? key.Open(parent, *name, access) : key.Open(root, texts.path, access);
    if (opened != ERROR_SUCCESS)
        return;
    const bool secondPass = engine.IsWow64() && !is64Bit;

    const bool deepest = depth == platform::reg::kMaxWalkDepth;
    if (reg::KeyInfo info;
        deepest && reg::QueryInfoKey(key.get(), &info) == ERROR_SUCCESS && info.subKeys > 0)
        engine.NoteWalkStopped(texts.full, depth, [&](std::size_t level) {
            reg::KeyInfo above;
            return reg::QueryInfoKey(texts.keys[level], &above) != ERROR_SUCCESS || above.subKeys > 1;
        });
    texts.keys.push_back(key.get());
    engine.ForEachSubKey(deepest ? nullptr : key.get(), kSubKeyChars, [&](const std::wstring& name) {
        const std::size_t fullSize = texts.full.size();
        const std::size_t pathSize = texts.path.size();
        const std::size_t lowerSize = texts.lower.size();
        if (!texts.path.empty()) {
            texts.path += L'\\';
            texts.lower += L'\\';
        }
        texts.path += name;
        AppendLower(texts.lower, name);
        texts.full += L'\\';
        texts.full += name;
        using namespace std::string_view_literals;
        const std::wstring_view relative = texts.lower;
        bool skip = relative.find(L"wow6432node"sv) != std::wstring_view::npos;
        if (!skip && machine) {
            if (relative.starts_with(L"software\\"sv) &&
                relative.find(L"software\\classes"sv) == std::wstring_view::npos)
                skip = true;
            else if (relative.starts_with(L"system\\"sv) ||
                     relative.starts_with(L"software\\classes\\installer"sv))
                skip = true;
        }
        if (!skip && secondPass && !IsWow64RedirectedKey(texts.full))
            skip = true;
        if (!skip)
            ScanKeyValuesRecursive(engine, root, texts, machine, is64Bit, depth + 1, key.get(), &name);
        texts.full.resize(fullSize);
        texts.path.resize(pathSize);
        texts.lower.resize(lowerSize);
        return true;
    });
    texts.keys.pop_back();

    // Whether the key is one of the redirected ones, asked once for all its
    // values.
    std::optional<bool> redirectedKey;
    engine.ForEachValue(key.get(), kValueNameChars, kValueDataBytes,
                        [&](const std::wstring& name, DWORD type, const BYTE* data, DWORD size) {
                            if ((type != REG_SZ && type != REG_EXPAND_SZ) || size < 4)
                                return true;
                            std::wstring& text = texts.value;
                            if (!ValueDataText(type, data, size, text))
                                return true;
                            std::wstring& reduced = texts.reduced;
                            ReduceCommandLine(text, is64Bit, reduced);
                            if (!LooksLikeFilePath(reduced))
                                return true;
                            if (Found(engine, text, reduced, reduced, is64Bit))
                                return true;
                            // A shared key serves both kinds of program: its file may be one
                            // of the 32-bit view.
                            if (is64Bit && !redirectedKey)
                                redirectedKey = IsWow64RedirectedKey(texts.full);
                            if (is64Bit && !*redirectedKey) {
                                ReduceCommandLine(text, false, texts.reduced32);
                                if (Found(engine, text, reduced, texts.reduced32, false))
                                    return true;
                            }
                            if (MayStillResolve(reduced, is64Bit))
                                return true;
                            ReportProblem(engine, texts.full, name, text, REGPROBLEM_FILE_REFERENCES,
                                          is64Bit);
                            return true;
                        });
}

// Walks the tree of HKEY_LOCAL_MACHINE\<path>, whose text is `text`.
void ScanTree(CRegistryCleanerEngine& engine, std::wstring_view path, std::wstring_view text, bool is64Bit)
{
    WalkTexts texts;
    texts.full.assign(text);
    texts.path.assign(path);
    AppendLower(texts.lower, path);
    ScanKeyValuesRecursive(engine, reg::HKEY_LOCAL_MACHINE, texts, texts.full.starts_with(kMachine), is64Bit);
}

void FileReferencesPass(CRegistryCleanerEngine& engine, bool is64Bit, bool secondPass)
{
    if (!secondPass) {
        ScanTree(engine, L"", kMachine, is64Bit);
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
        ScanTree(engine, entry.subKeyPath, entry.text, false);
    }
}

} // namespace

void ScanFileReferences(CRegistryCleanerEngine& engine)
{
    engine.RunCategoryPasses(REGPROBLEM_FILE_REFERENCES, [&](bool is64Bit, bool secondPass) {
        FileReferencesPass(engine, is64Bit, secondPass);
    });
}
