// IMaintEngine.h - the maintenance engine facade as the application and its
// pages use it. The main window owns the one facade (CMaintEngine implements
// this interface); every other engine object is reached through it.
// Threads: every operation is called on the window thread unless it says
// otherwise.
#pragma once

#include "MaintEngine/EngineConfig.h"
#include "MaintEngine/EngineProtocol.h"
#include "MaintEngine/Services.h"

#include <memory>
#include <string>
#include <vector>

class IEngineClock;

// A key below which a registry walk did not go, as a user finds it: its
// path from its root key down to the top of its deep branch, then, when
// more than a few names lie below that, \...\ and its last names.
struct StoppedWalk {
    std::wstring key;
    DWORD depth = 0; // levels below its root key
};

// The scan manager.
class IMaintScanManager {
public:
    // The two receiver lists, appended to at the main window's creation,
    // before any scan (no lock is taken).
    virtual void AddResultReciever(IScanResultReciever* receiver) = 0;
    virtual void AddEventReciever(IScanEventReciever* receiver) = 0;
    // The current snapshot with a reference for the caller, or null.
    virtual IScanProgress* GetProgress() = 0;
    // Whether the scan loop runs (read under the manager's lock).
    virtual bool IsRunning() = 0;
    // The stop request: clears the running flag under the manager's lock.
    virtual void StopScan() = 0;
    virtual IMaintIgnoreManager* GetIgnoreManager() = 0;
    virtual IScanSettings* GetScanSettings() = 0;
    // Whether the engine has the module that scans this kind (a ScanKind): a
    // kind without one is never scanned, whatever the scan list asks.
    virtual bool ServesKind(DWORD kind) = 0;
    // The folder where fixes leave their backups (the .reg files of the
    // registry and the files moved aside), as the engine names it; empty
    // when the engine keeps none.
    virtual std::wstring GetBackupFolder() = 0;
    // How many registry problems the last scan left out because they were
    // fixed before and have come back (0 for an engine that keeps no such
    // records).
    virtual DWORD GetRepeatsLeftOut() { return 0; }
    // Where the last scan's registry walks stopped, at the depth below which
    // none goes (platform::reg::kMaxWalkDepth): how many keys they did not
    // walk below, and the first few of them in `first`.
    virtual DWORD GetWalksStopped(std::vector<StoppedWalk>* first)
    {
        (void)first;
        return 0;
    }
};

// The clean manager.
class IMaintCleanManager {
public:
    // Takes a reference on each result and starts the clean thread; a
    // restore point is made first when *restorePointFlag is non-zero (the
    // integer stays the caller's until the clean ends).
    virtual void Clean(const std::vector<IScanResult*>& results, DWORD* restorePointFlag) = 0;
    virtual ICleanProgress* GetProgress() = 0;
    virtual bool IsRunning() = 0;
    // Clears the running flag under the manager's lock: cleaning stops
    // before the next result.
    virtual void StopClean() = 0;
    // Read under the manager's lock after cleaning.
    virtual bool IsRebootRequired() = 0;
    // After a clean that was to make a restore point first and went ahead
    // without one: why none was made, in words for the user. Empty when the
    // point was made or none was asked for.
    virtual std::wstring RestorePointFailure() { return {}; }
};

class IMaintEngine {
public:
    virtual ~IMaintEngine() = default;

    // Never null once the facade exists.
    virtual IMaintScanManager* GetScanManager() = 0;
    virtual IMaintCleanManager* GetCleanManager() = 0;
    // Zero-terminated scan kinds (ScanKind: 1 registry, 2 process and
    // malware, 3 drivers, 4 privacy; others skipped). The array is copied
    // before this returns. One scan runs at a time.
    virtual void StartScan(const DWORD* kinds) = 0;
    virtual void AddCleanEventReciever(ICleanEventReciever* receiver) = 0;
    virtual ITaskManager* GetTaskManager() = 0;
    virtual IStartupListAdaptor* GetStartupList() = 0;
    virtual IBHOAdaptor* GetBHOList() = 0;
    // The shell icon of an existing file, cached by path; never destroyed by
    // the caller; null when there is none. (An opaque icon handle.)
    virtual void* GetFileIcon(const std::wstring& path) = 0;
    // The optimisation module the Windows optimisation page stores here
    // (null until set); the facade deletes it.
    virtual IOptimizationModule* GetOptimizationModule() = 0;
    virtual void SetOptimizationModule(IOptimizationModule* module) = 0;
    virtual IDriverManager* GetDriverManager() = 0;
    // A new scanner the caller owns, or null.
    virtual IDuplicateFileScanner*
    CreateDuplicateFileScanner(IDuplicateFileScanResultsReceiver* receiver) = 0;
    // The file-extension look-up address for the extension (one leading "."
    // dropped); empty when the service's host is not configured.
    virtual std::wstring BuildFileExtensionUrl(const std::wstring& text, int productId,
                                               const std::wstring& vendorId) = 0;
    // Writes the support-log package on a worker thread and calls the
    // callback once there; returns at once.
    virtual void SaveSupportLog(const std::wstring& path, IEngineLogCallback* callback) = 0;
    // Whether this engine has the module that scans `kind`: a kind it does
    // not serve is skipped by a scan and has no results page to show.
    virtual bool ServesKind(ScanKind kind) = 0;
};

// Makes the facade from a copy of the configuration (CMaintEngine).
std::unique_ptr<IMaintEngine> CreateMaintEngine(const EngineConfig& config);
// The same with the clock of the engine's waits and dates (null: the
// system clock).
std::unique_ptr<IMaintEngine> CreateMaintEngine(const EngineConfig& config, IEngineClock* clock);

// Drops the repeat-detection records of the machine `config` names (its
// multipledetction.dat), before any registry module reads them. After a roll
// back the registry holds again what earlier fixes removed, and the records
// carry no date to tell which fixes the roll back undid; a scan then reports
// whatever is there. True when no record is left (no file was there, or it is
// gone).
bool ForgetRepeatDetection(const EngineConfig* config);
