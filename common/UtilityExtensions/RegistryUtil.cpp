// RegistryUtil.cpp - registry key and value objects, hive names and the
// display form of registry paths.
#include "RegistryUtil.h"

#include <new>

#include "RegistryAccess.h"
#include "RegistryKey.h"
#include "RegistryValue.h"
#include "common/SysHelpers.h"
#include "platform/regkey.h"
#include "platform/text.h"

namespace reg = platform::reg;

namespace {

// One row per hive this file names; a root outside the table has no long or short name here.
struct Hive {
    reg::HKEY root;
    const wchar_t* longName;
    const wchar_t* shortName;
};

// Only these three hives are named, so HKEY_CLASSES_ROOT, HKEY_CURRENT_CONFIG and HKEY_DYN_DATA,
// which RootFromSectionId can return, give an empty name in NameFromRoot and a path starting with
// a backslash in DisplayPath.
const Hive kHives[] = {
    {reg::HKEY_LOCAL_MACHINE, L"HKEY_LOCAL_MACHINE", L"HKLM"},
    {reg::HKEY_CURRENT_USER, L"HKEY_CURRENT_USER", L"HKCU"},
    {reg::HKEY_USERS, L"HKEY_USERS", L"HKU"},
};

const Hive* HiveByRoot(reg::HKEY root)
{
    for (const Hive& h : kHives) {
        if (h.root == root)
            return &h;
    }
    return nullptr;
}

// Matches long names only, ignoring case: "hkey_current_user" finds the HKCU row, while "HKCU"
// itself finds nothing.
const Hive* HiveByLongName(const std::wstring& name)
{
    for (const Hive& h : kHives) {
        if (platform::text::EqualsNoCase(name, h.longName))
            return &h;
    }
    return nullptr;
}

} // namespace

// The key starts closed with empty lists; if allocation fails, NoThrow yields null, so callers
// check before use.
IRegistryKey* CRegistryUtil::OpenKey(reg::HKEY root, const std::wstring& path, LONG view)
{
    return NoThrow<IRegistryKey*>(nullptr,
                                  [&]() -> IRegistryKey* { return new CRegistryKey(root, path, view); });
}

IRegistryValue* CRegistryUtil::OpenValue(reg::HKEY root, const std::wstring& keyPath,
                                         const std::wstring& name, DWORD type, LONG view)
{
    return NoThrow<IRegistryValue*>(
        nullptr, [&]() -> IRegistryValue* { return new CRegistryValue(root, keyPath, name, type, view); });
}

// The new key names the key that holds the value (same root, path and view), not the value itself;
// a null value gives null.
IRegistryKey* CRegistryUtil::KeyOfValue(IRegistryValue* value)
{
    if (!value)
        return nullptr;
    return NoThrow<IRegistryKey*>(nullptr, [&]() -> IRegistryKey* {
        return new CRegistryKey(value->GetRoot(), value->GetKeyPath(), value->GetView());
    });
}

// Unknown or short names give a null root: "HKLM" returns nullptr while "HKEY_LOCAL_MACHINE"
// returns reg::HKEY_LOCAL_MACHINE.
reg::HKEY CRegistryUtil::RootFromName(const std::wstring& name)
{
    return NoThrow<reg::HKEY>(nullptr, [&]() -> reg::HKEY {
        const Hive* h = HiveByLongName(name);
        return h ? h->root : nullptr;
    });
}

std::wstring CRegistryUtil::NameFromRoot(reg::HKEY root)
{
    return NoThrow<std::wstring>(std::wstring(), [&]() -> std::wstring {
        const Hive* h = HiveByRoot(root);
        return h ? h->longName : L"";
    });
}

std::wstring CRegistryUtil::ShortRootName(const std::wstring& longName)
{
    return NoThrow<std::wstring>(std::wstring(), [&]() -> std::wstring {
        const Hive* h = HiveByLongName(longName);
        return h ? h->shortName : L"";
    });
}

std::wstring CRegistryUtil::DisplayPath(reg::HKEY root, std::wstring path)
{
    // The hive table itself, not this object's interface operations: those
    // answer an empty name when memory runs out, and "\\path" would pass
    // for a whole display path.
    const Hive* h = HiveByRoot(root);
    std::wstring hive = h ? h->shortName : L"";
    // A key of another user shows as that user's HKCU: the SID goes.
    if (root == reg::HKEY_USERS) {
        hive = L"HKCU";
        TrimFirstComponent(path);
    }
    // A root outside the table with path "Software" yields "\Software".
    return hive + L'\\' + path;
}

std::wstring CRegistryUtil::KeyDisplayPath(IRegistryKey* key)
{
    return NoThrow<std::wstring>(std::wstring(), [&]() -> std::wstring {
        if (!key)
            return std::wstring();
        return DisplayPath(key->GetRoot(), key->GetPath());
    });
}

std::wstring CRegistryUtil::ValueDisplayPath(IRegistryValue* value)
{
    return NoThrow<std::wstring>(std::wstring(), [&]() -> std::wstring {
        if (!value)
            return std::wstring();
        // The value name follows its key's display path: key "HKLM\Software" and name "Port" give
        // "HKLM\Software\Port".
        return DisplayPath(value->GetRoot(), value->GetKeyPath()) + L'\\' + value->GetName();
    });
}

BOOL CRegistryUtil::GetGuidKeyName(IRegistryKey* key, std::wstring& name)
{
    return NoThrow<BOOL>(FALSE, [&]() -> BOOL {
        if (!key)
            return FALSE;
        const std::wstring path = key->GetPath();
        const std::size_t slash = path.rfind(L'\\');
        // A path with no backslash fails even if the whole path is a GUID; on FALSE the name
        // argument is left as it was.
        if (slash == std::wstring::npos)
            return FALSE;
        std::wstring last = path.substr(slash + 1);
        if (!IsGuidString(last))
            return FALSE;
        name = std::move(last);
        return TRUE;
    });
}

BOOL CRegistryUtil::IsValueGuid(IRegistryValue* value)
{
    return NoThrow<BOOL>(FALSE, [&]() -> BOOL { return value && IsGuidString(value->GetName()); });
}

BOOL CRegistryUtil::TrimLastComponent(std::wstring& path)
{
    // Example: "A\B\C" becomes "A\B", and "A\B\" becomes "A\B"; with no backslash the path is
    // unchanged and FALSE is returned.
    const std::size_t slash = path.rfind(L'\\');
    if (slash == std::wstring::npos)
        return FALSE;
    path.resize(slash);
    return TRUE;
}

BOOL CRegistryUtil::TrimFirstComponent(std::wstring& path)
{
    // Example: "A\B\C" becomes "B\C"; a leading backslash removes just that character.
    const std::size_t slash = path.find(L'\\');
    if (slash == std::wstring::npos)
        return FALSE;
    path.erase(0, slash + 1);
    return TRUE;
}

BOOL CRegistryUtil::LastComponent(std::wstring& path)
{
    // Keeps what follows the last backslash: "A\B\C" becomes "C", and "A\B\" becomes empty while
    // still returning TRUE.
    const std::size_t slash = path.rfind(L'\\');
    if (slash == std::wstring::npos)
        return FALSE;
    path.erase(0, slash + 1);
    return TRUE;
}

BOOL CRegistryUtil::ValueExists(reg::HKEY root, const std::wstring& keyPath, const std::wstring& name,
                                LONG view)
{
    reg::Key key;
    // Any open failure, whatever its cause, answers FALSE, as does a failed query of the name.
    if (key.Open(root, keyPath, regaccess::kReadWrite | regaccess::ViewFlag(view)) != 0)
        return FALSE;
    return reg::QueryValue(key.get(), name, nullptr, nullptr, nullptr) == 0;
}

reg::HKEY CRegistryUtil::RootFromSectionId(int sectionId)
{
    return NoThrow<reg::HKEY>(nullptr, [&]() -> reg::HKEY {
        // Ids 1, 2, 4, 5 and 6 map to a fixed hive; every other id, 0 and 3 included, gives
        // HKEY_LOCAL_MACHINE, so any int yields a hive.
        switch (sectionId) {
        case 1:
            return reg::HKEY_CLASSES_ROOT;
        case 2:
            return reg::HKEY_CURRENT_USER;
        case 4:
            return reg::HKEY_USERS;
        case 5:
            return reg::HKEY_CURRENT_CONFIG;
        case 6:
            return reg::HKEY_DYN_DATA;
        default:
            return reg::HKEY_LOCAL_MACHINE;
        }
    });
}
