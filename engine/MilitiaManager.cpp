// MilitiaManager.cpp - the malware entries of the definitions and their join map.
#include "MilitiaManager.h"

#include "SysHelpers.h"
#include "platform/debug.h"

// Unloading frees the entries and joins. It does nothing if nothing was loaded.
CMilitiaManager::~CMilitiaManager()
{
    UnloadData();
}

// Returns false when nothing is loaded. Otherwise it deletes every entry, which the manager owns.
// The joins are cleared too, so none keeps naming a deleted entry.
bool CMilitiaManager::UnloadData()
{
    if (!m_loaded)
        return false;
    for (CMilitia* entry : m_entries)
        delete entry;
    m_entries.clear();
    m_joins.clear();
    m_loaded = false;
    return true;
}

// Indexes outside [0, count) give null.
IMilitia* CMilitiaManager::GetAt(LONG index)
{
    if (index < 0 || std::size_t(index) >= m_entries.size())
        return nullptr;
    return m_entries[std::size_t(index)];
}

void CMilitiaManager::Register(IMilitia* militia, LONG joinId)
{
    // A second registration under the same join id replaces the first one.
    m_joins[joinId] = militia;
}

void CMilitiaManager::Forget(const IMilitia* militia)
{
    // Removes every join whose value is `militia`, whatever its id.
    std::erase_if(m_joins, [militia](const auto& join) { return join.second == militia; });
}

IMilitia* CMilitiaManager::FindByJoinId(LONG joinId)
{
    const auto it = m_joins.find(joinId);
    return it == m_joins.end() ? nullptr : it->second;
}

// Returns 16 when there is no database, no row list, an empty list, or a failure. It returns 1
// only when every row became an entry. m_loaded is set before filling, so entries made before a
// failure stay in the table and UnloadData still frees them.
LONG CMilitiaManager::Load(ISwitchyard* yard, IMalDBWrapper* database)
{
    LONG result = 16;
    m_yard = yard;
    if (!database)
        return result;
    const ULONGLONG start = GetCurrentFileTime();
    MalwareRecordList* rows = database->GetMalwareList();
    if (!rows)
        return result;
    m_loaded = true;
    int loaded = 0;
    // A table short of entries would scan without some of the definitions
    // and say nothing: the load fails instead.
    bool whole = true;
    try {
        m_entries.reserve(rows->size());
        for (const MalwareRecord& row : *rows) {
            CMilitia* entry =
                CMilitiaFactorySingleton::Instance().Create(yard, database->GetMilitiaDBWrapper(), row);
            if (!entry) {
                whole = false;
                break;
            }
            m_entries.push_back(entry);
            ++loaded;
            result = 1;
        }
    } catch (const std::bad_alloc&) {
        whole = false;
    }
    const float seconds = float(GetCurrentFileTime() - start) / 10000000.0f;
    // A windowed program has no console: the line goes to the debug output.
    if (!whole) {
        platform::debug::OutputF(L"Loading Militia: Failed, out of memory after %d of %d\n", loaded,
                                 int(rows->size()));
        // The same failure line is printed whether the factory returned null or memory ran out.
        result = 16;
    } else {
        platform::debug::OutputF(L"Loading Militia: Done [%d loaded] [%.8f seconds]\n", loaded,
                                 double(seconds));
    }
    // The row list is returned to the database on both paths.
    database->FreeMalwareList(rows);
    return result;
}

// Allocation failure gives null. Each join of the row is registered with the manager singleton,
// not with the caller. If memory runs out part-way, the join list is freed, every join already
// registered for the entry is forgotten, and the entry is deleted.
CMilitia* CMilitiaFactory::Create(ISwitchyard*, IMilitiaDBWrapper* view, const MalwareRecord& row)
{
    auto* entry = new (std::nothrow) CMilitia;
    if (!entry)
        return nullptr;
    const SpecialistJoinList* joins = nullptr;
    try {
        entry->m_view = view;
        entry->m_malwareId = row.MalwareID;
        entry->m_name = row.Name;
        // The row's threat level is narrowed to 16 bits.
        entry->m_threatLevel = std::int16_t(row.ThreatLevel);
        entry->m_removeByDefault = row.RemoveByDefault;
        if (view) {
            joins = view->GetSpecialistJoins(row.MalwareID);
            if (joins) {
                for (const SpecialistJoin& join : *joins)
                    CMilitiaManagerSingleton::Instance().Register(entry, join.MalSpecJoinId);
                view->FreeSpecialistJoins(joins);
            }
        }
    } catch (const std::bad_alloc&) {
        // Short of memory part-way: no join may keep naming an entry that
        // is deleted here, and the caller sees no entry.
        if (joins)
            view->FreeSpecialistJoins(joins);
        CMilitiaManagerSingleton::Instance().Forget(entry);
        delete entry;
        return nullptr;
    }
    return entry;
}
