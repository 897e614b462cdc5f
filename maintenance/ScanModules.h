// ScanModules.h - the scanning modules as the scan manager, the clean
// manager's results and the facade drive them. Each module implements its
// face here; the scan manager owns them (the registry module is reference
// counted, since the engine logger shares it).
//
// A module that is not part of the program is simply absent (null): its scan
// kind still runs its two stage events and its minimum time, finds nothing
// and contributes no result code.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "MaintEngine/EngineConfig.h"
#include "MaintEngine/Receivers.h"
#include "MaintEngine/Services.h"
#include "platform/sync.h"
#include "registry/RegistryProblem.h"

class CRegistryCleanerEngine;
class CEngineLogger;
class CFileCacheManager;
class ISwitchyard;
class IEngineClock;

// Number of registry categories, one switch byte each.
inline constexpr int kRegistryOptionCount = kRegProblemTypeCount;
// The malware module's option block: three 32-bit switches (processes,
// startup items, browser helper objects).
inline constexpr int kMalwareOptionBytes = 12;

// The registry module: owner of the registry cleaner engine. It is the
// engine's event sink (ISorvaneScanCallBack) during a scan and turns its
// events into results and progress snapshots.
class IRegistryModule : public ISorvaneScanCallBack {
public:
    virtual LONG AddRef() = 0;
    // Deletes the module at zero.
    virtual LONG Release() = 0;
    // The engine, or null when the module has none (the registry stage then
    // ends at once).
    virtual CRegistryCleanerEngine* GetEngine() = 0;
    // The live block of the 11 category switches (non-zero: scan it).
    virtual BYTE* GetCategorySwitches() = 0;
    // Keeps the switches now rather than when the module ends:
    // ERROR_SUCCESS, or why they were not kept (platform/regpending.h).
    virtual LONG SaveCategorySwitches() { return ERROR_SUCCESS; }
    // Automatic reset; signalled when the engine's scan ends, cancelled or not.
    virtual platform::Event GetScanDoneEvent() = 0;
    // Fixes the problem of a registry result on the clean thread, marking
    // the result cleaned or failed. Returns the code the clean's end carries
    // (CleanFinishCode): kCleanFinishedMachineInUse when the fix was refused
    // because Wine holds the machine, else 0.
    virtual DWORD FixProblem(IScanResult* result, ICleanProgressReciever* receiver) = 0;
    // Fixes the problems of registry results that a clean meets in a row,
    // as FixProblem would one after another (each result marked cleaned or
    // failed, the code as above), stopping when the receiver says the clean
    // was stopped. A module may write the registry once for many of them.
    virtual DWORD FixProblems(const std::vector<IScanResult*>& results, ICleanProgressReciever* receiver)
    {
        DWORD code = 0;
        for (IScanResult* result : results) {
            if (receiver && !receiver->IsCleaning())
                break;
            if (DWORD c = FixProblem(result, receiver))
                code = c;
        }
        return code;
    }
    // The technical-support log's whole text, collected now; empty without
    // a log. Runs on the support-log thread.
    virtual std::wstring GetTechLogText() = 0;
};

// The malware module: the check of processes, startup items and browser
// helper objects, and the cleaner of its findings.
class IMalwareModule {
public:
    virtual ~IMalwareModule() = default;
    // The whole check; the body of the worker thread the scan loop starts.
    // Ends by signalling the done event.
    virtual void RunCheck() = 0;
    // Automatic reset, signalled at the end of each check.
    virtual platform::Event GetDoneEvent() = 0;
    // Asks a running check to stop at its next item.
    virtual void SetStopFlag() = 0;
    // 0, or 1 when the file-reputation service did not answer.
    virtual DWORD GetResultCode() = 0;
    // The live option block (kMalwareOptionBytes).
    virtual BYTE* GetOptions() = 0;
    // Keeps the options now rather than when the module ends: ERROR_SUCCESS,
    // or why they were not kept (platform/regpending.h).
    virtual LONG SaveOptions() { return ERROR_SUCCESS; }
    // The clean of one malware result, on the clean thread; the module's code.
    virtual DWORD Clean(IScanResult* result, ICleanProgressReciever* receiver) = 0;
    // Where cleaned items are recorded for the support log (not owned).
    virtual void SetLogSink(CEngineLogger* logger) = 0;
};

// The driver module: wrapper of the driver back end.
class IDriverModule {
public:
    virtual ~IDriverModule() = default;
    // Starts the back end's scan. False when the back end refused to start
    // (another job runs): then nothing will signal the done event, and the
    // scan loop does not wait for it.
    virtual bool StartScan() = 0;
    // Automatic reset, signalled when the back end reports the scan's end.
    virtual platform::Event GetScanDoneEvent() = 0;
    // The back end's cancel of the running scan.
    virtual void CancelScan() = 0;
    // Hands a fresh progress snapshot of the back end's status to the scan
    // manager.
    virtual void PumpScanProgress() = 0;
    // 0, or 1 after a failed web-service exchange.
    virtual DWORD GetScanResultCode() = 0;
    // The face the driver page uses.
    virtual IDriverManager* GetDriverManager() = 0;

    // The driver ignore list, kept in the back end's database, for the
    // ignore-list manager.
    // Adds the item; 1 added, 0 when the database is not open.
    virtual DWORD AddIgnoreItem(CDrvItem* item) = 0;
    // A driver entry (type 3) is removed from the database (its result);
    // another entry only gives back its type.
    virtual DWORD RemoveIgnoreEntry(IIgnoreEntry* entry) = 0;
    // Appends a new driver entry (one reference, the caller's) for every
    // ignored driver.
    virtual void GetIgnoreEntries(std::vector<IIgnoreEntry*>& entries) = 0;
};

// The privacy module: definitions, scan and clean of traces.
class IPrivacyModule {
public:
    virtual ~IPrivacyModule() = default;
    // The scan, on the calling (scan) thread.
    virtual void Scan() = 0;
    // The clean of one privacy result, on the clean thread; the module's code.
    // While Wine holds the machine nothing is touched: the result is marked
    // failed and the code is ERROR_SHARING_VIOLATION.
    virtual DWORD Clean(IScanResult* result, ICleanProgressReciever* receiver) = 0;
    virtual DWORD GetCategoryCount() = 0;
    // Null for an index out of range.
    virtual IPrivacyCatagory* GetCategory(DWORD index) = 0;
    virtual void ResetSelectionToDefaults() = 0;
    virtual void SetLogSink(CEngineLogger* logger) = 0;
    // Keeps the selection now rather than when the module ends:
    // ERROR_SUCCESS, or why it was not kept (platform/regpending.h).
    virtual LONG SaveSelection() { return ERROR_SUCCESS; }
};

// What a module is built with.
struct ScanModuleContext {
    IScanResultReciever* resultReceiver = nullptr;     // the scan manager
    IScanProgressReciever* progressReceiver = nullptr; // the scan manager
    const EngineConfig* config = nullptr;              // the facade's copy
    ITaskManager* taskManager = nullptr;
    ISwitchyard* extensions = nullptr;
    CFileCacheManager* fileCache = nullptr;
    IEngineClock* clock = nullptr; // the scan manager's; null: real time
};

// The modules of one scan manager. The registry module comes with one
// reference, which the scan manager takes over.
struct ScanModuleSet {
    IRegistryModule* registry = nullptr;
    std::unique_ptr<IDriverModule> drivers;
    std::unique_ptr<IPrivacyModule> privacy;
    std::unique_ptr<IMalwareModule> malware;
    std::unique_ptr<IMaintIgnoreManager> ignore;
};

// Builds the modules, in the order registry, drivers, privacy, malware,
// ignore list (which is given the driver module).
using ScanModuleFactory = std::function<void(const ScanModuleContext& context, ScanModuleSet& modules)>;

// The modules that are part of the program.
void CreateProgramScanModules(const ScanModuleContext& context, ScanModuleSet& modules);

// The folder of what the engine keeps about this machine (multipledetction.dat,
// ignorelist.db, the registry backups, the logs), with a trailing backslash:
// the configuration's common data folder, which lies inside the machine's
// prefix, so every machine keeps its own and the program folder may be
// read-only; the program folder for a configuration without one. Made on
// first use by whoever writes there. Empty without a configuration.
std::wstring MachineDataFolder(const EngineConfig* config);

// The ignore list while the program has none of its own: nothing is ignored
// and nothing can be added, so every result reaches the pages.
std::unique_ptr<IMaintIgnoreManager> CreateEmptyIgnoreList();
