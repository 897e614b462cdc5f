// FindingsCache.h - the findings one specialist made, per scan job id, so
// that the clean job of that scan finds them again by trace number.
//
// Each cached finding holds one reference. Every operation takes the cache's
// lock: several jobs may use one specialist at once.
#pragma once

#include <map>
#include <mutex>
#include <vector>

#include "ITraceResult.h"
#include "Ref.h"

class FindingsCache {
public:
    LONG Count(LONG jobId) const;
    // The finding at the index (a reference of the caller's own), or null.
    Ref<ITraceResult> Get(LONG jobId, LONG index) const;
    // Caches the finding (a null finding is ignored).
    void Add(LONG jobId, Ref<ITraceResult> finding);
    void Release(LONG jobId);
    void ReleaseAll();

private:
    mutable std::mutex m_lock;
    std::map<LONG, std::vector<Ref<ITraceResult>>> m_jobs;
};
