// IRegistryKey.h - a registry key as the engine passes it around: root, path
// and registry view, an optional open handle, and the lists of subkeys and
// values that the loads fill.
//
// An entity, not a service: it begins with AddRef and Release, and the
// implementing class's deleting destructor follows the operations below.
// A new key object is closed and its lists are empty. Open keeps a handle
// until Close; releasing the object does not close it, so whoever opens
// closes. The listed subkeys and values belong to the key: GetSubKey and
// GetValue hand them out without a new reference, valid until the next load
// of that list or the key's destruction.
//
// Registry view: 1 (any non-zero value) the 64-bit view, 0 the 32-bit view.
// Access: reading is KEY_READ, reading and writing (Open with flag 0, Create,
// Exists, CreateKeyPath) is KEY_READ | KEY_WRITE, each with the view's flag.
// Results named "code" are Win32 error codes, 0 for success.
#pragma once

#include <string>

#include "IRegistryValue.h"
#include "platform/registry.h"
#include "platform/wintypes.h"

class IRegistryKey {
public:
    virtual void AddRef() = 0;
    virtual void Release() = 0;
    // Same root, path and view; closed, with empty lists. Null when memory runs out.
    virtual IRegistryKey* Clone() = 0;
    virtual platform::reg::HKEY GetRoot() = 0;
    // The path below the root, without a leading backslash.
    virtual std::wstring GetPath() = 0;
    virtual LONG GetView() = 0;
    virtual DWORD GetSubKeyCount() = 0;
    // Null for an index past the end.
    virtual IRegistryKey* GetSubKey(DWORD index) = 0;
    virtual DWORD GetValueCount() = 0;
    virtual IRegistryValue* GetValue(DWORD index) = 0;
    // 1 when the key opens for reading and writing; the key object's own
    // handle is not touched.
    virtual BOOL Exists() = 0;
    // 1 when the value list holds a value of the same name and type, the same
    // key path (ignoring case) and the same root.
    virtual BOOL ContainsValue(IRegistryValue* value) = 0;
    virtual BOOL IsSameKey(platform::reg::HKEY root, const std::wstring& path) = 0;
    virtual BOOL IsSame(IRegistryKey* other) = 0;
    // CreateKeyPath with the key's own root, path and view: code.
    virtual LONG Create() = 0;
    // Opens the key (reading only when the flag is set) and keeps the handle: code.
    virtual LONG Open(BOOL readOnly) = 0;
    virtual LONG Close() = 0;
    // Rebuilds the subkey list from the open key. Recursive: opens the key
    // for reading and writing, loads its values and subkeys and those of
    // every key below, and closes each key again. 0 when the lists are
    // whole; otherwise a code, and what could be listed is kept (keys more
    // than platform::reg::kMaxWalkDepth levels below are not listed, and
    // such a tree gives ERROR_NOT_SUPPORTED).
    virtual LONG LoadSubKeys(BOOL recursive) = 0;
    // Rebuilds the value list from the open key; the default value is listed
    // only when it is set. 0 when the list is whole, as above.
    virtual LONG LoadValues() = 0;
    // Closed key for the path up to its last backslash; null when the path
    // has none or only a leading one.
    virtual IRegistryKey* GetParent() = 0;
    // Opens the key, or creates it after creating its missing parents: code.
    virtual LONG CreateKeyPath(platform::reg::HKEY root, const std::wstring& path, LONG view) = 0;
    // MakeValue with the other value's name, type, data and size.
    virtual IRegistryValue* MakeValueFrom(IRegistryValue* value) = 0;
    // A value object of this key (its root, path and view). With data (size
    // above 0) it holds a copy of them; without, the value is read by name
    // from the open key, and null is returned when that fails.
    virtual IRegistryValue* MakeValue(const std::wstring& name, DWORD type, const BYTE* data, DWORD size) = 0;
    // Sets the value's name to its type and data in the open key: code.
    virtual LONG WriteValue(IRegistryValue* value) = 0;
    // Deletes every listed subkey's tree (subkeys that were not loaded are
    // not visited), then the key itself in its view: code.
    virtual LONG DeleteTree() = 0;
    // Deletes the value of that name from the open key: code.
    virtual LONG DeleteValue(IRegistryValue* value) = 0;

protected:
    ~IRegistryKey() = default;
};
