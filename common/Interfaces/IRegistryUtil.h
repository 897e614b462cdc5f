// IRegistryUtil.h - the engine's registry toolkit: makes key and value
// objects (IRegistryKey.h, IRegistryValue.h) and answers hive names, display
// paths and path components.
//
// A new object for every request; the objects it makes belong to the caller,
// with one reference each. Nothing here keeps state, and nothing but
// ValueExists touches the registry. Hive names and key paths compare without
// regard to case.
#pragma once

#include <string>

#include "ExtUnknown.h"
#include "IRegistryKey.h"
#include "IRegistryValue.h"
#include "UtilityIds.h"
#include "platform/registry.h"
#include "platform/wintypes.h"

class IRegistryUtil : public CExtUnknown {
public:
    // A closed key object; nothing is opened. Null only when memory runs out.
    virtual IRegistryKey* OpenKey(platform::reg::HKEY root, const std::wstring& path, LONG view) = 0;
    // A value object with that type and no data; nothing is read.
    virtual IRegistryValue* OpenValue(platform::reg::HKEY root, const std::wstring& keyPath,
                                      const std::wstring& name, DWORD type, LONG view) = 0;
    // Closed key object with the value's root, key path and view.
    virtual IRegistryKey* KeyOfValue(IRegistryValue* value) = 0;
    // "HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER", "HKEY_USERS" in any case;
    // null for anything else (short names included).
    virtual platform::reg::HKEY RootFromName(const std::wstring& name) = 0;
    // The long name of those three roots; empty for any other.
    virtual std::wstring NameFromRoot(platform::reg::HKEY root) = 0;
    // KeyDisplayPath of the value's key, "\" and the value name; empty for null.
    virtual std::wstring ValueDisplayPath(IRegistryValue* value) = 0;
    // Short hive name, "\", key path. An HKEY_USERS key shows as "HKCU" with
    // its first component (the user's SID) dropped; a root without a short
    // name shows as "\" and the path.
    virtual std::wstring KeyDisplayPath(IRegistryKey* key) = 0;
    // "HKLM", "HKCU", "HKU" for the long names in any case; empty otherwise.
    virtual std::wstring ShortRootName(const std::wstring& longName) = 0;
    // 1 and the text when the key path's last component (after a backslash)
    // is a braced GUID.
    virtual BOOL GetGuidKeyName(IRegistryKey* key, std::wstring& name) = 0;
    // 1 when the value's name is a braced GUID.
    virtual BOOL IsValueGuid(IRegistryValue* value) = 0;
    // In place; 0 and the text unchanged when it holds no backslash.
    // Cuts at the last backslash (the backslash goes too).
    virtual BOOL TrimLastComponent(std::wstring& path) = 0;
    // Removes everything up to and including the first backslash.
    virtual BOOL TrimFirstComponent(std::wstring& path) = 0;
    // Keeps only the text after the last backslash.
    virtual BOOL LastComponent(std::wstring& path) = 0;
    // 1 when the key opens for reading and writing in that view and holds
    // the value.
    virtual BOOL ValueExists(platform::reg::HKEY root, const std::wstring& keyPath, const std::wstring& name,
                             LONG view) = 0;
    // Section ids of the malware definitions: 1 HKEY_CLASSES_ROOT,
    // 2 HKEY_CURRENT_USER, 4 HKEY_USERS, 5 HKEY_CURRENT_CONFIG, 6 HKEY_DYN_DATA,
    // every other id HKEY_LOCAL_MACHINE.
    virtual platform::reg::HKEY RootFromSectionId(int sectionId) = 0;
};
