// ResultsHandler.cpp - finding lists, the malware clean's receiver and the
// start of its full scan.
#include "ResultsHandler.h"

#include <utility>

#include "platform/fs.h"

// Indexes outside [0, count) give null.
ITraceResult* CTraceResultList::GetAt(LONG index)
{
    if (index < 0 || std::size_t(index) >= m_items.size())
        return nullptr;
    return m_items[std::size_t(index)].get();
}

// A null finding adds nothing and gives 0. Otherwise the list takes a shared reference of its own.
// If the push throws, the result is 0.
LONG CTraceResultList::Add(ITraceResult* finding)
{
    return NoThrow<LONG>(0, [&]() -> LONG {
        if (!finding)
            return 0;
        m_items.push_back(Ref<ITraceResult>::Share(finding));
        return 1;
    });
}

CResultsHandler::~CResultsHandler() = default;

void CResultsHandler::OnScanComplete(LONG)
{
    // The completion value is ignored: the state depends only on whether any findings were
    // collected. The done event is set after the state, so a waiter reads the final state.
    m_state = m_findings.GetCount() > 0 ? RESULTS_SCAN_FOUND : RESULTS_SCAN_EMPTY;
    m_done.Set();
}

void CResultsHandler::OnCleanComplete(LONG status)
{
    m_cleanResult = status;
    m_state = RESULTS_CLEANED;
    m_done.Set();
}

void CResultsHandler::OnCleanFailed(const std::wstring& reason)
{
    // The latest reason replaces the earlier one. If copying it fails, the old reason stays.
    NoThrow([&] {
        std::lock_guard lock(m_failureLock);
        m_cleanFailure = reason;
    });
}

std::wstring CResultsHandler::TakeCleanFailure()
{
    std::lock_guard lock(m_failureLock);
    // The stored reason is swapped for an empty string, so each reason is taken only once.
    return std::exchange(m_cleanFailure, std::wstring());
}

// Resets the clean result, the done event and the state before building options. It returns 0 for
// a null argument or when options cannot be made. Otherwise it returns the job id from Scan, which
// is 0 if the job could not start. The id is also stored on the handler.
LONG StartMalwareScan(IScanManager* manager, CResultsHandler* handler)
{
    if (!manager || !handler)
        return 0;
    handler->SetCleanResult(1);
    handler->DoneEvent().Reset();
    handler->SetState(RESULTS_SCANNING);
    auto options = Ref<IScanOptions>::Adopt(manager->CreateScanOptions());
    if (!options)
        return 0;
    options->SetOption2(1);
    options->SetOption4(1);
    options->SetOption0(1);
    options->SetOption11(1);
    options->SetOption1(1);
    options->SetOption3(1);
    options->SetOption11(1);
    // The machine's fixed drives only: the host's own file system (Z:) is
    // not part of the machine and counts as remote.
    for (const platform::fs::Drive& drive : platform::fs::Drives()) {
        // Builds a root such as "C:\\" from the drive letter.
        std::wstring root{drive.letter, L':', L'\\'};
        if (platform::fs::GetDriveType(root) == DRIVE_FIXED)
            options->AddPath(root);
    }
    const LONG id = manager->Scan(handler->ScanHandler(), options.get());
    handler->SetScanJobId(id);
    return id;
}
