// CategoryEmptyKeys.cpp - category 9, empty registry keys: keys of the user
// hives under HKEY_USERS that hold neither values nor subkeys.
#include <set>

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
const wchar_t* const kExcluded[] = {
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

bool ScanEmptyKeysRecursive(CRegistryCleanerEngine& engine, reg::HKEY root, const std::wstring& path,
                            const std::wstring& parentText, bool is64Bit)
{
    std::wstring keyText;
    keyText.reserve(parentText.size() + 1 + path.size());
    keyText += parentText;
    keyText += L'\\';
    keyText += path;
    {
        // Folded into one kept text: it is only searched, before any deeper
        // key folds it again.
        thread_local std::wstring lower;
        lower.assign(keyText);
        for (wchar_t& c : lower)
            c = c < 0x80 ? ((c >= L'A' && c <= L'Z') ? wchar_t(c + 32) : c) : platform::text::ToLowerChar(c);
        for (const wchar_t* excluded : kExcluded)
            if (lower.find(excluded) != std::wstring::npos)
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
        ReportProblem(engine, std::move(keyText), L"(Default)", L"", REGPROBLEM_EMPTY_KEYS, is64Bit);
        return true;
    }
    if (info.subKeys == 0)
        return false;

    // The default user's profile is the template of every new user; its
    // empty keys are wanted. The hive is named ".DEFAULT" on Windows and
    // ".Default" in a prefix.
    if (platform::text::EqualsNoCase(path, L".DEFAULT"))
        return false;
    const std::wstring& fullText = path.empty() ? parentText : keyText;
    engine.ForEachSubKey(key.get(), kSubKeyChars, [&](const std::wstring& name) {
        engine.NotifyScanItem(parentText);
        ScanEmptyKeysRecursive(engine, key.get(), name, fullText, is64Bit);
        return true;
    });
    return false;
}

void EmptyKeysPass(CRegistryCleanerEngine& engine, bool is64Bit, bool secondPass)
{
    if (!secondPass) {
        ScanEmptyKeysRecursive(engine, reg::HKEY_USERS, L"", L"HKEY_USERS", is64Bit);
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
        ScanEmptyKeysRecursive(engine, reg::HKEY_USERS, entry.subKeyPath, L"HKEY_USERS", false);
    }
}

} // namespace

void ScanEmptyKeys(CRegistryCleanerEngine& engine)
{
    engine.RunCategoryPasses(REGPROBLEM_EMPTY_KEYS, [&](bool is64Bit, bool secondPass) {
        EmptyKeysPass(engine, is64Bit, secondPass);
    });
}
