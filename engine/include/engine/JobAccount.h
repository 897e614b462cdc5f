// JobAccount.h - what every live scan or clean job holds in the services it
// shares with the rest of the engine: a raised "DBUpdateLockCount" (so no
// definitions update runs under it) and its statistics session, saved when
// the job goes. Also the init code the host stored for the extension manager.
#pragma once

#include "IMalwareStatsDB.h"
#include "IStorageSink.h"
#include "ISwitchyard.h"
#include "Ref.h"
#include "UtilityIds.h"

class CJobAccount {
public:
    // `stats` null: the job keeps no statistics.
    CJobAccount(IStorageSink* sink, IMalwareStatsDB* stats, LONG sessionType)
        : m_sink(Ref<IStorageSink>::Share(sink)), m_stats(Ref<IMalwareStatsDB>::Share(stats))
    {
        if (m_sink)
            m_sink->IncrementValue(kLockCount);
        if (m_stats)
            m_stats->NewSession(sessionType, &m_session);
    }
    ~CJobAccount()
    {
        if (m_stats && m_session)
            m_stats->SaveSession(&m_session);
        delete m_session; // only when the save did not take it
        m_stats.reset();
        if (m_sink)
            m_sink->DecrementValue(kLockCount);
    }
    CJobAccount(const CJobAccount&) = delete;
    CJobAccount& operator=(const CJobAccount&) = delete;

    // A malware the job found or cleaned.
    void CountMalware(LONG malwareId)
    {
        if (m_session)
            m_session->Add(malwareId);
    }

    static constexpr wchar_t kLockCount[] = L"DBUpdateLockCount";

private:
    Ref<IStorageSink> m_sink;
    Ref<IMalwareStatsDB> m_stats;
    IMalwareStatsSession* m_session = nullptr;
};

// "CorvathInitCode" as the host stored it; 0 when it stored none.
inline LONG StoredInitCode(ISwitchyard* yard)
{
    LONG code = 0;
    if (auto sink = Ref<IStorageSink>::Adopt(GetExtService<IStorageSink>(yard, IID_IStorageSink)))
        sink->GetValue(L"CorvathInitCode", &code);
    return code;
}
