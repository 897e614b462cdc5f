// IgnoreManager.h - CIgnoreManager, the ignore list kept in memory and in
// Ignore.db (IIgnoreManager.h has the contract), and CIgnoreResult, one item.
#pragma once

#include "Ref.h"
#include <atomic>
#include <map>
#include <memory>
#include <string>

#include "ExtUnknownImpl.h"
#include "IAppPathManager.h"
#include "IIgnoreManager.h"
#include "IRegistryUtil.h"
#include "ISQLiteWrapper.h"
#include "platform/sync.h"

class ISwitchyard;
struct sqlite3;

class CIgnoreResult : public RefCounted<IIgnoreResult> {
public:
    CIgnoreResult(std::wstring path, LONG typeId, std::wstring title, std::wstring description);

    std::wstring GetTitle() override { return m_title; }
    std::wstring GetDescription() override { return m_description; }
    std::wstring GetPath() override { return m_path; }
    LONG GetTypeID() override { return m_typeId; }
    bool Equals(IIgnoreResult* other) override;

protected:
    virtual ~CIgnoreResult() = default;

private:
    std::wstring m_path;
    LONG m_typeId;
    std::wstring m_title;
    std::wstring m_description;
};

class CIgnoreManager : public CExtUnknownImpl<IIgnoreManager, IID_IIgnoreManager> {
public:
    // Fetches the registry utility, the application-path manager and the SQL
    // service from the host and loads the list from Ignore.db in the data
    // folder (path id 1). Without a host, or without a data folder, the list
    // starts empty and is never stored.
    explicit CIgnoreManager(ISwitchyard* host);

    void Save() override;
    LONG AddTraceResult(ITraceResult* finding) override;
    LONG AddFile(const std::wstring& path, const std::wstring& title) override;
    LONG AddHostsLine(const std::wstring& hostsFile, const std::wstring& line,
                      const std::wstring& title) override;
    LONG AddRegistryKey(platform::reg::HKEY root, const std::wstring& keyPath,
                        const std::wstring& title) override;
    LONG AddRegistryKeyObject(IRegistryKey* key, const std::wstring& title) override;
    LONG AddRegistryValue(platform::reg::HKEY root, const std::wstring& keyPath, const std::wstring& name,
                          const std::wstring& title) override;
    LONG AddRegistryValueObject(IRegistryValue* value, const std::wstring& title) override;
    LONG RemoveTraceResult(ITraceResult* finding) override;
    LONG RemoveFile(const std::wstring& path) override;
    LONG RemoveHostsLine(const std::wstring& hostsFile, const std::wstring& line) override;
    LONG RemoveRegistryKey(platform::reg::HKEY root, const std::wstring& keyPath) override;
    LONG RemoveRegistryKeyObject(IRegistryKey* key) override;
    LONG RemoveRegistryValue(platform::reg::HKEY root, const std::wstring& keyPath,
                             const std::wstring& name) override;
    LONG RemoveRegistryValueObject(IRegistryValue* value) override;
    LONG RemoveEntry(const std::wstring& path, LONG typeId) override;
    LONG IsTraceResultIgnored(ITraceResult* finding) override;
    LONG IsFileIgnored(const std::wstring& path) override;
    LONG IsHostsLineIgnored(const std::wstring& hostsFile, const std::wstring& line) override;
    LONG IsRegistryKeyIgnored(platform::reg::HKEY root, const std::wstring& keyPath) override;
    LONG IsRegistryKeyObjectIgnored(IRegistryKey* key) override;
    LONG IsRegistryValueIgnored(platform::reg::HKEY root, const std::wstring& keyPath,
                                const std::wstring& name) override;
    LONG IsRegistryValueObjectIgnored(IRegistryValue* value) override;
    LONG IsEntryIgnored(const std::wstring& path, LONG typeId) override;
    IgnoreResultList* GetIgnoreList() override;
    void FreeIgnoreList(IgnoreResultList* list) override;
    void AddResult(IIgnoreResult* item) override;
    void RemoveResult(IIgnoreResult* item) override;
    LONG IsResultIgnored(IIgnoreResult* item) override;
    IIgnoreResult* MakeFileResult(const std::wstring& path, const std::wstring& title) override;
    IIgnoreResult* MakeHostsLineResult(const std::wstring& hostsFile, const std::wstring& line,
                                       const std::wstring& title) override;
    IIgnoreResult* MakeRegistryKeyResult(IRegistryKey* key, const std::wstring& title) override;
    IIgnoreResult* MakeRegistryValueResult(IRegistryValue* value, const std::wstring& title) override;
    IIgnoreResult* MakeResult(const std::wstring& path, LONG typeId) override;

private:
    ~CIgnoreManager() override;

    enum class Action { Add, Remove, Test };
    // Runs the action on a temporary item, whose reference it takes over: the
    // Is answer for Test, else 1 when the item could be built (and, for Add,
    // stored).
    LONG Apply(Action action, IIgnoreResult* item);
    // AddResult's work; false when the item could not be stored.
    bool Store(IIgnoreResult* item);
    // Saves under the lock; `onlyIfChanged` skips an unchanged list.
    void SaveList(bool onlyIfChanged);

    Ref<IRegistryUtil> m_registry;
    Ref<IAppPathManager> m_appPaths;
    Ref<ISQLiteWrapper> m_sql;
    sqlite3* m_db = nullptr;

    // The store: items keyed by their exact path.
    platform::CriticalSection m_lock;
    std::map<std::wstring, Ref<IIgnoreResult>> m_items;
    // The list differs from what Ignore.db held when it was loaded or last
    // saved.
    bool m_changed = false;
};
