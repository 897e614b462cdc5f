// FindingsCache.cpp
#include "FindingsCache.h"

LONG FindingsCache::Count(LONG jobId) const
{
    std::lock_guard lock(m_lock);
    const auto it = m_jobs.find(jobId);
    return it == m_jobs.end() ? 0 : LONG(it->second.size());
}

Ref<ITraceResult> FindingsCache::Get(LONG jobId, LONG index) const
{
    std::lock_guard lock(m_lock);
    const auto it = m_jobs.find(jobId);
    // Unknown jobs and negative or out-of-range indexes give null; an unknown job also counts as 0
    // in Count.
    if (it == m_jobs.end() || index < 0 || std::size_t(index) >= it->second.size())
        return nullptr;
    return it->second[std::size_t(index)];
}

void FindingsCache::Add(LONG jobId, Ref<ITraceResult> finding)
{
    if (!finding)
        return;
    std::lock_guard lock(m_lock);
    // operator[] creates the job's list when its first finding arrives.
    m_jobs[jobId].push_back(std::move(finding));
}

void FindingsCache::Release(LONG jobId)
{
    std::vector<Ref<ITraceResult>> gone;
    {
        std::lock_guard lock(m_lock);
        const auto it = m_jobs.find(jobId);
        if (it == m_jobs.end())
            return;
        // The findings move out while the lock is held and are released when `gone` leaves scope.
        // The lock is dropped by then, so no finding's release runs under it.
        gone = std::move(it->second);
        m_jobs.erase(it);
    }
}

void FindingsCache::ReleaseAll()
{
    std::map<LONG, std::vector<Ref<ITraceResult>>> gone;
    {
        std::lock_guard lock(m_lock);
        // The same as Release, for every job at once.
        gone.swap(m_jobs);
    }
}
