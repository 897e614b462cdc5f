// TraceManager.cpp - numbers findings per job under one lock, so findings
// reported by several specialists at once never share a number.
#include "TraceManager.h"

#include <new>

#include "CriticalSectionLock.h"

CTraceManager::CTraceManager() : m_store(std::make_unique<CounterStore>()) {}

CTraceManager::~CTraceManager() = default;

LONG CTraceManager::NextTraceNumber(LONG jobId)
{
    CriticalSectionLock lock(m_store->lock);
    auto it = m_store->lastNumbers.find(jobId);
    if (it != m_store->lastNumbers.end())
        return ++it->second;
    // Not remembered: the job's next finding gets 0 again.
    NoThrow([&] { m_store->lastNumbers.emplace(jobId, 0); });
    return 0;
}
