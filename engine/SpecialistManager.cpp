// SpecialistManager.cpp - loading the specialists and the broadcasts.
#include "SpecialistManager.h"

#include "ISwitchyard.h"
#include "SysHelpers.h"

// Returns 1 on every path, including a null yard, null definitions or a null id list, so callers
// cannot tell a failed load from a good one. Ids whose service the extension manager does not give
// are skipped. m_yard is stored before the checks.
LONG CSpecialistManager::Load(ISwitchyard* yard, ISpecialistDBWrapper* definitions,
                              ISpecialistClientWrapper* host)
{
    m_yard = yard;
    if (!yard || !definitions)
        return 1;
    SpecialistGuidList* ids = definitions->GetSpecialistGuids();
    if (!ids)
        return 1;
    for (const GUID& id : *ids) {
        auto specialist = Ref<ISpecialist>::Adopt(GetExtService<ISpecialist>(yard, id));
        if (!specialist)
            continue;
        // The raw pointer is taken before the move because the moved-from Ref is empty afterwards.
        // The map's reference keeps the object alive for Initialize.
        ISpecialist* raw = specialist.get();
        // A later row with the same class id replaces (and releases) the earlier object.
        m_specialists[GuidToString(id)] = std::move(specialist);
        raw->Initialize(definitions, host);
    }
    // The id list is handed back only after the loop; the early return above happens only when
    // there is no list to free.
    definitions->FreeSpecialistGuids(ids);
    return 1;
}

void CSpecialistManager::DeleteAllSpecialists()
{
    // Clearing the map drops its references, which releases each specialist.
    m_specialists.clear();
}

void CSpecialistManager::ReleaseData(LONG jobId)
{
    // Goes to every held specialist, without asking for any interface first.
    for (auto& [key, specialist] : m_specialists)
        specialist->ReleaseData(jobId);
}

// Runs `call` on each specialist that answers `iid`, cast to Step; the others are skipped. A false
// return from `call` ends the walk. Every caller here returns true, so each broadcast reaches
// every specialist that answers.
template <class Step, class Call> void CSpecialistManager::ForEach(const GUID& iid, Call&& call)
{
    for (auto& [key, specialist] : m_specialists) {
        CExtUnknown* out = nullptr;
        specialist->QueryInterface(iid, &out);
        if (!out)
            continue;
        // Adopt takes over the reference QueryInterface handed out, so it is released at the end
        // of each pass, even on break.
        auto step = Ref<CExtUnknown>::Adopt(out);
        if (!call(static_cast<Step*>(out)))
            break;
    }
}

void CSpecialistManager::BeforeScan(IScanController* controller)
{
    ForEach<ISetupScanningSpecialist>(IID_IBeforeFullScan, [&](ISetupScanningSpecialist* step) {
        step->SetupScan(controller);
        return true;
    });
}

void CSpecialistManager::Scan(IScanController* controller)
{
    // Written out instead of using ForEach so that a paused job waits, and a stop request ends the
    // broadcast, before the next specialist begins.
    for (auto& [key, specialist] : m_specialists) {
        controller->WaitWhilePaused();
        if (controller->IsStopRequested())
            return;
        CExtUnknown* out = nullptr;
        specialist->QueryInterface(IID_IScanningSpecialist, &out);
        if (!out)
            continue;
        auto step = Ref<CExtUnknown>::Adopt(out);
        static_cast<IScanningSpecialist*>(out)->Scan(controller);
    }
}

void CSpecialistManager::AfterScan(IScanController* controller)
{
    ForEach<IFinishScanningSpecialist>(IID_IAfterFullScan, [&](IFinishScanningSpecialist* step) {
        step->FinishScan(controller);
        return true;
    });
}

bool CSpecialistManager::ScanFileAllSpecialists(IScanController* controller, IFileEntry* file)
{
    // Every answering specialist scans the file, even after one has reported it; the result is
    // true if any of them did.
    bool found = false;
    ForEach<IScanningFileSpecialist>(IID_IScanningFileSpecialist, [&](IScanningFileSpecialist* step) {
        if (step->ScanFile(controller, file))
            found = true;
        return true;
    });
    return found;
}

void CSpecialistManager::ReceiveTraceResult(IScanController* controller, ITraceResult* finding)
{
    ForEach<ITraceResultReceiver>(IID_ITraceResultReceiver, [&](ITraceResultReceiver* step) {
        step->ReceiveTraceResult(controller, finding);
        return true;
    });
}

void CSpecialistManager::SetupClean(ICleanController* controller)
{
    ForEach<ISetupCleaningSpecialist>(IID_ISetupCleaningSpecialist, [&](ISetupCleaningSpecialist* step) {
        step->SetupClean(controller);
        return true;
    });
}

void CSpecialistManager::Clean(ICleanController* controller)
{
    ForEach<ICleaningSpecialist>(IID_ICleaningSpecialist, [&](ICleaningSpecialist* step) {
        step->Clean(controller);
        return true;
    });
}

void CSpecialistManager::FinishClean(ICleanController* controller)
{
    ForEach<IFinishCleaningSpecialist>(IID_IFinishCleaningSpecialist, [&](IFinishCleaningSpecialist* step) {
        step->FinishClean(controller);
        return true;
    });
}
