// MilitiaManager.h - the militia: one CMilitia per malware row of the
// definitions, and the map from every specialist join id (MalSpecJoinId) to
// its malware, through which a scan completes each finding with its malware
// data. Filled on the host's loading thread, read by the job threads, emptied
// after every job stopped: no lock.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "EngineInterfaces.h"
#include "Singletons.h"

class CMilitia final : public IMilitia {
public:
    void GetName(std::wstring& name) override { name = m_name; }
    LONG GetMalwareId() override { return m_malwareId; }
    std::int16_t GetThreatLevel() override { return m_threatLevel; }
    LONG GetRemoveByDefault() override { return m_removeByDefault; }
    ~CMilitia() override = default;

    IMilitiaDBWrapper* m_view = nullptr;
    LONG m_malwareId = 0;
    std::wstring m_name;
    std::int16_t m_threatLevel = -1;
    LONG m_removeByDefault = 1;
};

class CMilitiaManager final : public IMilitiaManager {
public:
    CMilitiaManager() = default;
    ~CMilitiaManager() override;
    CMilitiaManager(const CMilitiaManager&) = delete;
    CMilitiaManager& operator=(const CMilitiaManager&) = delete;

    bool UnloadData() override;
    LONG GetCount() override { return LONG(m_entries.size()); }
    IMilitia* GetAt(LONG index) override;
    void Register(IMilitia* militia, LONG joinId) override;
    IMilitia* FindByJoinId(LONG joinId) override;
    // Drops every join that names `militia` (an entry that could not be
    // made whole and is deleted).
    void Forget(const IMilitia* militia);

    // 1 when the database held at least one malware row, else 16.
    LONG Load(ISwitchyard* yard, IMalDBWrapper* database);

private:
    ISwitchyard* m_yard = nullptr;
    bool m_loaded = false;
    std::vector<CMilitia*> m_entries;
    std::map<LONG, IMilitia*> m_joins;
};

class CMilitiaFactory {
public:
    virtual ~CMilitiaFactory() = default;
    // A new entry for the row, registered under all its join ids.
    CMilitia* Create(ISwitchyard* yard, IMilitiaDBWrapper* view, const MalwareRecord& row);
};

using CMilitiaManagerSingleton = CSingletonHolder<CMilitiaManager>;
using CMilitiaFactorySingleton = CSingletonHolder<CMilitiaFactory>;
