// SpecialistManager.h - the specialist plug-in objects the definitions list,
// made through the host's extension manager and kept by the braced
// lower-case text of their class id; the broadcasts address all of them in
// the order of those texts. Filled on the loading thread, emptied after every
// job stopped: no lock.
#pragma once

#include <map>
#include <string>

#include "EngineInterfaces.h"
#include "ISpecialist.h"
#include "ISpecialistClientWrapper.h"
#include "Ref.h"
#include "Singletons.h"

// The steps asked of every specialist before and after a full scan's Scan
// calls (no delivered specialist answers them).
class ISetupScanningSpecialist : public CExtUnknown {
public:
    virtual void SetupScan(IScanController* controller) = 0;
};
class IFinishScanningSpecialist : public CExtUnknown {
public:
    virtual void FinishScan(IScanController* controller) = 0;
};

class CSpecialistManager {
public:
    CSpecialistManager() = default;
    ~CSpecialistManager() = default;
    CSpecialistManager(const CSpecialistManager&) = delete;
    CSpecialistManager& operator=(const CSpecialistManager&) = delete;

    // Always 1: a class id that no plug-in serves is skipped.
    LONG Load(ISwitchyard* yard, ISpecialistDBWrapper* definitions, ISpecialistClientWrapper* host);
    void DeleteAllSpecialists();
    std::size_t Count() const { return m_specialists.size(); }

    void BeforeScan(IScanController* controller);
    // Waits while the job is paused before each specialist and ends when it
    // is asked to stop.
    void Scan(IScanController* controller);
    void AfterScan(IScanController* controller);
    // True when any specialist reported the file.
    bool ScanFileAllSpecialists(IScanController* controller, IFileEntry* file);
    void ReceiveTraceResult(IScanController* controller, ITraceResult* finding);
    void SetupClean(ICleanController* controller);
    void Clean(ICleanController* controller);
    void FinishClean(ICleanController* controller);
    // Every specialist lets go of the findings it keeps for the job.
    void ReleaseData(LONG jobId);

private:
    // Calls `call` with the step interface of every specialist that has it.
    template <class Step, class Call> void ForEach(const GUID& iid, Call&& call);

    ISwitchyard* m_yard = nullptr;
    std::map<std::wstring, Ref<ISpecialist>> m_specialists;
};

using CSpecialistManagerSingleton = CSingletonHolder<CSpecialistManager>;
