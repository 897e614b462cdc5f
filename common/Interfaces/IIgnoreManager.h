// IIgnoreManager.h - the items the user chose to ignore: files, registry
// keys and values, hosts-file lines. The list lives in memory and is stored
// in the plain SQLite file "Ignore.db" in the engine's data folder.
//
// One object per extension manager. The list is loaded when the object is
// made; Save rewrites Ignore.db from it (in one transaction), and the
// object's end saves a list that changed since it was loaded or saved. Every
// list operation takes the list's lock, so scanning threads may call at once.
//
// Items are matched by their path text ignoring letter case (the kind plays
// no part); the list itself is keyed by the exact path, so two items whose
// paths differ only in case are kept apart. Paths by kind:
//   file             the path as given
//   registry key     long root name, "\", key path
//   registry value   long root name, "\", key path, "\", value name
//   hosts-file line  hosts-file path, ":", line text
// Ignore.db: table ignoreResults(id INTEGER PRIMARY KEY, path TEXT, typeID
// INTEGER, title TEXT, description TEXT); typeID 0 file, 1 registry key or
// value, 2 hosts-file line. Every stored text ends in one NUL character;
// readers take a text up to its first NUL.
#pragma once

#include <string>
#include <vector>

#include "ExtUnknown.h"
#include "IRegistryKey.h"
#include "IRegistryValue.h"
#include "UtilityIds.h"
#include "platform/registry.h"
#include "platform/wintypes.h"

class ITraceResult;

enum : LONG {
    IGNORE_TYPE_FILE = 0,
    IGNORE_TYPE_REGISTRY = 1,
    IGNORE_TYPE_HOSTS_LINE = 2,
};

// One ignored item; an entity (AddRef/Release first, the implementing
// class's deleting destructor after the operations).
class IIgnoreResult {
public:
    virtual void AddRef() = 0;
    virtual void Release() = 0;
    virtual std::wstring GetTitle() = 0;
    virtual std::wstring GetDescription() = 0;
    virtual std::wstring GetPath() = 0;
    virtual LONG GetTypeID() = 0;
    // True when the two paths are equal ignoring letter case.
    virtual bool Equals(IIgnoreResult* other) = 0;

protected:
    ~IIgnoreResult() = default;
};

using IgnoreResultList = std::vector<IIgnoreResult*>;

class IIgnoreManager : public CExtUnknown {
public:
    virtual void Save() = 0;
    // The finding's own add/remove/test, called with this manager.
    virtual LONG AddTraceResult(ITraceResult* finding) = 0;
    // The typed operations build a temporary item and pass it to AddResult,
    // RemoveResult or IsResultIgnored. Add and Remove answer 1 when the item
    // could be built; the Is operations 1 when the item is ignored.
    virtual LONG AddFile(const std::wstring& path, const std::wstring& title) = 0;
    virtual LONG AddHostsLine(const std::wstring& hostsFile, const std::wstring& line,
                              const std::wstring& title) = 0;
    virtual LONG AddRegistryKey(platform::reg::HKEY root, const std::wstring& keyPath,
                                const std::wstring& title) = 0;
    virtual LONG AddRegistryKeyObject(IRegistryKey* key, const std::wstring& title) = 0;
    virtual LONG AddRegistryValue(platform::reg::HKEY root, const std::wstring& keyPath,
                                  const std::wstring& name, const std::wstring& title) = 0;
    virtual LONG AddRegistryValueObject(IRegistryValue* value, const std::wstring& title) = 0;
    virtual LONG RemoveTraceResult(ITraceResult* finding) = 0;
    virtual LONG RemoveFile(const std::wstring& path) = 0;
    virtual LONG RemoveHostsLine(const std::wstring& hostsFile, const std::wstring& line) = 0;
    virtual LONG RemoveRegistryKey(platform::reg::HKEY root, const std::wstring& keyPath) = 0;
    virtual LONG RemoveRegistryKeyObject(IRegistryKey* key) = 0;
    virtual LONG RemoveRegistryValue(platform::reg::HKEY root, const std::wstring& keyPath,
                                     const std::wstring& name) = 0;
    virtual LONG RemoveRegistryValueObject(IRegistryValue* value) = 0;
    virtual LONG RemoveEntry(const std::wstring& path, LONG typeId) = 0;
    virtual LONG IsTraceResultIgnored(ITraceResult* finding) = 0;
    virtual LONG IsFileIgnored(const std::wstring& path) = 0;
    virtual LONG IsHostsLineIgnored(const std::wstring& hostsFile, const std::wstring& line) = 0;
    virtual LONG IsRegistryKeyIgnored(platform::reg::HKEY root, const std::wstring& keyPath) = 0;
    virtual LONG IsRegistryKeyObjectIgnored(IRegistryKey* key) = 0;
    virtual LONG IsRegistryValueIgnored(platform::reg::HKEY root, const std::wstring& keyPath,
                                        const std::wstring& name) = 0;
    virtual LONG IsRegistryValueObjectIgnored(IRegistryValue* value) = 0;
    virtual LONG IsEntryIgnored(const std::wstring& path, LONG typeId) = 0;
    // A new list of every item in path order, one reference added to each.
    virtual IgnoreResultList* GetIgnoreList() = 0;
    // Releases each item and deletes the list.
    virtual void FreeIgnoreList(IgnoreResultList* list) = 0;
    // Keeps the item (one reference) under its exact path, replacing an item
    // stored under the same exact path.
    virtual void AddResult(IIgnoreResult* item) = 0;
    // Drops the first item (in path order) that equals it.
    virtual void RemoveResult(IIgnoreResult* item) = 0;
    virtual LONG IsResultIgnored(IIgnoreResult* item) = 0;
    // New items (one reference, the caller's); null when one cannot be built
    // (a null object, no registry utility).
    virtual IIgnoreResult* MakeFileResult(const std::wstring& path, const std::wstring& title) = 0;
    virtual IIgnoreResult* MakeHostsLineResult(const std::wstring& hostsFile, const std::wstring& line,
                                               const std::wstring& title) = 0;
    virtual IIgnoreResult* MakeRegistryKeyResult(IRegistryKey* key, const std::wstring& title) = 0;
    virtual IIgnoreResult* MakeRegistryValueResult(IRegistryValue* value, const std::wstring& title) = 0;
    // Empty title and description.
    virtual IIgnoreResult* MakeResult(const std::wstring& path, LONG typeId) = 0;
};
