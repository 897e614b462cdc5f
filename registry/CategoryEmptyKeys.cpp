// CategoryEmptyKeys.cpp - category 9, empty registry keys: keys of the user
// hives under HKEY_USERS that hold neither values nor subkeys.
#include <deque>
#include <set>
#include <string_view>
#include <vector>

#include "platform/regkey.h"
#include "platform/text.h"
#include "registry/CategoryFileTest.h"
#include "registry/CategoryScanners.h"
#include "registry/RegistryCleanerEngine.h"
#include "registry/Wow64Views.h"

namespace reg = platform::reg;

namespace {

constexpr DWORD kSubKeyChars = 299;

// Trees whose empty keys are expected: Windows and its components create
// them empty and fill them on demand.
const std::wstring_view kExcluded[] = {
    L"software\\microsoft\\windows\\currentversion\\explorer\\sessioninfo",
    L"software\\classes",
    L"_classes",
    L"software\\microsoft\\ctf",
    L"software\\microsoft\\systemcertificates",
    L"software\\policies\\microsoft\\systemcertificates",
    L"keyboard layout",
    L"software\\microsoft\\msf\\registration\\listen",
    L"software\\microsoft\\windows nt\\currentversion",
    L"software\\microsoft\\windows\\currentversion\\run",
    L"software\\microsoft\\internet explorer\\main\\featurecontrol",
    L"software\\microsoft\\protected storage system provider",
};

// The texts of the walk, one per level of depth, kept from key to key: a
// key's text and its folded copy are its parent's with its name appended.
// And whether the key at each level has more than one subkey, which tells
// where a deep branch begins.
struct EmptyKeysWalk {
    std::deque<std::wstring> texts;
    std::deque<std::wstring> lowers;
    std::vector<bool> forks;
};

// `parentText` (and `parentLower`, the same folded) name the parent of the
// key `path`; an excluded tree's name that the parent's text held would have
// ended the walk there, so only names that reach past its first `checked`
// characters are looked for.
bool ScanEmptyKeysRecursive(CRegistryCleanerEngine& engine, reg::HKEY root, const std::wstring& path,
                            const std::wstring& parentText, std::wstring_view parentLower,
                            std::size_t checked, bool is64Bit, EmptyKeysWalk& walk, std::size_t depth)
{
    if (walk.texts.size() <= depth) {
        walk.texts.resize(depth + 1);
        walk.lowers.resize(depth + 1);
        walk.forks.resize(depth + 1);
    }
    std::wstring& keyText = walk.texts[depth];
    keyText.assign(parentText);
    keyText += L'\\';
    keyText += path;
    std::wstring& lower = walk.lowers[depth];
    lower.assign(parentLower);
    lower += L'\\';
    AppendLower(lower, path);
    for (const std::wstring_view excluded : kExcluded) {
        const std::size_t from = checked >= excluded.size() ? checked - excluded.size() + 1 : 0;
        if (lower.find(excluded, from) != std::wstring::npos)
            return false;
    }

    platform::reg::Key key;
    if (key.Open(root, path, KEY_ALL_ACCESS | Wow64ViewFlag(is64Bit)) != ERROR_SUCCESS)
        return false;
    reg::KeyInfo info;
    if (reg::QueryInfoKey(key.get(), &info) != ERROR_SUCCESS)
        return false;
    if (info.subKeys == 0 && info.values == 0) {
        // A user's hive itself cannot be deleted: an empty one is no problem.
        if (parentText == L"HKEY_USERS" && path.find(L'\\') == std::wstring::npos)
            return false;
        engine.NotifyScanItem(parentText);
        ReportProblem(engine, keyText, L"(Default)", L"", REGPROBLEM_EMPTY_KEYS, is64Bit);
        return true;
    }
    if (info.subKeys == 0)
        return false;
    walk.forks[depth] = info.subKeys > 1;

    // The default user's profile is the template of every new user; its
    // empty keys are wanted. The hive is named ".DEFAULT" on Windows and
    // ".Default" in a prefix.
    if (platform::text::EqualsNoCase(path, L".DEFAULT"))
        return false;
    // Deeper than Windows keeps keys, a key's text would be longer than all
    // the texts above it together: its subkeys are not looked at, and not
    // being looked at, none of them is called empty.
    if (depth == platform::reg::kMaxWalkDepth) {
        engine.NoteWalkStopped(keyText, depth, [&](std::size_t level) { return bool(walk.forks[level]); });
        return false;
    }
    // The children's texts begin with this key's: the text without the
    // trailing "\\" of an empty path.
    const bool top = path.empty();
    const std::wstring& fullText = top ? parentText : keyText;
    const std::wstring_view fullLower = top ? parentLower : std::wstring_view(lower);
    engine.ForEachSubKey(key.get(), kSubKeyChars, [&](const std::wstring& name) {
        engine.NotifyScanItem(parentText);
        ScanEmptyKeysRecursive(engine, key.get(), name, fullText, fullLower, walk.lowers[depth].size(),
                               is64Bit, walk, depth + 1);
        return true;
    });
    return false;
}

// Walks from HKEY_USERS\\<path>, every part of whose text is looked at.
void ScanEmptyKeysFrom(CRegistryCleanerEngine& engine, const std::wstring& path, bool is64Bit)
{
    static const std::wstring kUsers = L"HKEY_USERS";
    static const std::wstring kUsersLower = L"hkey_users";
    EmptyKeysWalk walk;
    ScanEmptyKeysRecursive(engine, reg::HKEY_USERS, path, kUsers, kUsersLower, 0, is64Bit, walk, 0);
}

void EmptyKeysPass(CRegistryCleanerEngine& engine, bool is64Bit, bool secondPass)
{
    if (!secondPass) {
        ScanEmptyKeysFrom(engine, L"", is64Bit);
        return;
    }
    // The table holds an entry once per build of the tables; a key walked
    // twice would report its problems twice.
    std::set<std::wstring> walked;
    for (const RedirectedEntry& entry : RedirectedKeysContaining(L"HKEY_USERS")) {
        if (engine.IsCancelled())
            return;
        if (!walked.insert(platform::text::ToLower(entry.text)).second)
            continue;
        ScanEmptyKeysFrom(engine, entry.subKeyPath, false);
    }
}

} // namespace

void ScanEmptyKeys(CRegistryCleanerEngine& engine)
{
    engine.RunCategoryPasses(REGPROBLEM_EMPTY_KEYS, [&](bool is64Bit, bool secondPass) {
        EmptyKeysPass(engine, is64Bit, secondPass);
    });
}
