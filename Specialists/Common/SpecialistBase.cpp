// SpecialistBase.cpp - the conventions every specialist shares.
#include "SpecialistBase.h"

#include "platform/lasterror.h"

namespace specialists {

void LogEvent(ILoggingManager* log, const wchar_t* event, const std::wstring& data,
              const std::wstring& malwareName)
{
    if (!log)
        return;
    // The error code is read before any other call can change it. A null log returns first and
    // reads nothing.
    const DWORD code = platform::GetLastError();
    log->LogEvent(event, data, code, malwareName, std::wstring());
}

std::wstring MalDataIdText(LONG malSpecJoinId)
{
    // Example: 42 gives "MalDataID-42".
    return L"MalDataID-" + std::to_wstring(malSpecJoinId);
}

void ForEachCleanRequest(const FindingsCache& cache, ICleanController* controller,
                         const std::function<void(ITraceResult*)>& before, const CleanHandler& handle,
                         bool pauseAndStop)
{
    if (!controller)
        return;
    const LONG jobId = controller->GetId();
    ITraceResultList* list = controller->GetFindings();
    // The cached count is taken once, before the walk.
    const LONG n = cache.Count(jobId);
    for (LONG i = 0; i < n; ++i) {
        Ref<ITraceResult> cached = cache.Get(jobId, i);
        if (!cached)
            continue;
        if (before)
            before(cached.get());
        const LONG number = cached->GetTraceNumber();
        // A null list has no entries, yet `before` and the pause test still run for each cached
        // finding.
        const LONG count = list ? list->GetCount() : 0;
        for (LONG k = 0; k < count; ++k) {
            ITraceResult* entry = list->GetAt(k);
            // Only entries with the cached trace number and GetSelected() equal to 1 match;
            // several entries can match one cached finding.
            if (entry && entry->GetTraceNumber() == number && entry->GetSelected() == 1)
                handle(cached.get(), entry);
        }
        if (pauseAndStop) {
            // The pause and stop test runs after each cached finding, not after each entry.
            controller->WaitWhilePaused();
            if (controller->IsStopRequested())
                break;
        }
    }
}

} // namespace specialists
