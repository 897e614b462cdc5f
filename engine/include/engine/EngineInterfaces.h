// EngineInterfaces.h - the scanning-engine host as its user (the malware
// module) sees it: the host (ICorvath), its scan and clean managers, the
// receivers a caller hands to their jobs, and the militia (the malware rows
// of the definitions) as the scan controllers look findings up in it.
//
// Operations keep their declared order; nothing returned by a getter carries
// a new reference unless its comment says so. Receivers are counted through
// the shared virtual base IRefCount.
#pragma once

#include <string>

#include "ExtUnknown.h"
#include "ICleanController.h"
#include "IFileEntry.h"
#include "IMalDBWrapper.h"
#include "IScanController.h"
#include "IScanOptions.h"
#include "ITraceResult.h"
#include "ITraceResultList.h"
#include "platform/registry.h"
#include "platform/wintypes.h"

class ISwitchyard;
class IIgnoreManager;
class IThreatSuppressionManager;
class IQuarantineManager;
class ILoggingManager;
class IFilterDriverManager;
class IAppPathManager;
class IStorageSink;
class IRegistryUtil;

// ---------------------------------------------------------------- receivers

class IRefCount {
public:
    virtual LONG AddRef() = 0;
    // Deletes the object when the count was 1.
    virtual LONG Release() = 0;

protected:
    ~IRefCount() = default;
};

// Told on the scan job's thread of every finding and, once, of the job's end.
class IScanManagerResultHandler : public virtual IRefCount {
public:
    virtual LONG AddResult(ITraceResult* finding) = 0;
    // `value`: the number of items the job scanned.
    virtual void OnScanComplete(LONG value) = 0;
};

// Told on the clean job's thread of every cleaned finding, of the progress
// (at most every 100 ms) and, once, of the clean status at the end.
class ICleanManagerResultHandler : public virtual IRefCount {
public:
    virtual LONG AddResult(ITraceResult* finding) = 0;
    // 1 done, 2 a restart finishes the clean.
    virtual void OnCleanComplete(LONG status) = 0;
    virtual void OnProgress(LONG kind, const std::wstring& text, LONG calls) = 0;
    // Before OnCleanComplete, when the clean did not remove every selected
    // finding: all of them are marked failed and what the clean changed is
    // taken back. `reason` says why, and whether the machine is as it was.
    virtual void OnCleanFailed(const std::wstring& reason) = 0;
};

// ----------------------------------------------------------------- managers

// Scan kinds of GetScanStatus: 0 the current file (count: items scanned),
// 1 the last finding's malware name (count: findings).
class IScanManager {
public:
    // Starts a full scan; the job id (ids start at 1).
    virtual LONG Scan(IScanManagerResultHandler* handler, IScanOptions* options) = 0;
    virtual LONG StartFileScan(IFileEntry* file, IScanManagerResultHandler* handler) = 0;
    virtual LONG StartFileScanByPath(const std::wstring& path, IScanManagerResultHandler* handler) = 0;
    // Runs on the caller's thread; the job id.
    virtual LONG ScanFileForFilter(IFileEntry* file, IScanManagerResultHandler* handler) = 0;
    virtual LONG StartRegistryKeyScan(platform::reg::HKEY root, const std::wstring& keyPath,
                                      IScanManagerResultHandler* handler) = 0;
    virtual LONG StartRegistryValueScan(platform::reg::HKEY root, const std::wstring& keyPath,
                                        const std::wstring& valueName,
                                        IScanManagerResultHandler* handler) = 0;
    virtual LONG StartHostFileScan(const std::wstring& path, IScanManagerResultHandler* handler) = 0;
    virtual void BroadcastValue(LONG value) = 0;
    virtual void Pause(LONG jobId) = 0;
    virtual void Resume(LONG jobId) = 0;
    // Returns at once; the job ends, gets its completion and leaves the
    // table on a stop thread.
    virtual void StopScaning(LONG jobId) = 0;
    // Returns when every job has ended, got its completion and left the table.
    virtual void StopAllScans() = 0;
    // Nothing written for an id not in the table.
    virtual void GetScanStatus(LONG jobId, LONG* kind, std::wstring* text, LONG* count) = 0;
    // New options, one reference for the caller.
    virtual IScanOptions* CreateScanOptions() = 0;
    // The caller is done with the job's findings (its scan and any clean of
    // them have ended): the specialists let go of what they keep for it.
    virtual void ReleaseResults(LONG jobId) = 0;
    virtual ~IScanManager() = default;
};

class ICleanManager {
public:
    // `jobId`: the id of the scan whose findings are cleaned. The handler
    // must live until its OnCleanComplete.
    virtual void Clean(LONG jobId, ITraceResultList* findings, ICleanManagerResultHandler* handler) = 0;
    virtual void Pause(LONG jobId) = 0;
    virtual void Resume(LONG jobId) = 0;
    // Returns when the job has ended and left the table.
    virtual void StopClean(LONG jobId) = 0;
    virtual void StopAllCleans() = 0;
    virtual ~ICleanManager() = default;
};

// ------------------------------------------------------------------ militia

class IMilitia {
public:
    virtual void GetName(std::wstring& name) = 0;
    virtual LONG GetMalwareId() = 0;
    virtual std::int16_t GetThreatLevel() = 0;
    virtual LONG GetRemoveByDefault() = 0;
    virtual ~IMilitia() = default;
};

class IMilitiaManager {
public:
    virtual ~IMilitiaManager() = default;
    // True when there was a table to delete.
    virtual bool UnloadData() = 0;
    virtual LONG GetCount() = 0;
    virtual IMilitia* GetAt(LONG index) = 0;
    virtual void Register(IMilitia* militia, LONG joinId) = 0;
    virtual IMilitia* FindByJoinId(LONG joinId) = 0;
};

// ---------------------------------------------------------------- the host

// Host states (GetState).
enum : LONG {
    CORVATH_STATE_CONSTRUCTED = 0,
    CORVATH_STATE_INITIALISED = 1,
    CORVATH_STATE_LOADING = 2,
    CORVATH_STATE_BINDING_MONITOR = 3,
    CORVATH_STATE_LOADED = 4,
    CORVATH_STATE_FAILED = 5,
};

// Result codes of InitEx and of the loading sequence.
enum : LONG {
    CORVATH_OK = 1,
    CORVATH_SPECIALISTS_FAILED = 5,
    CORVATH_SCAN_MANAGER_FAILED = 7,
    CORVATH_CLEAN_MANAGER_FAILED = 8,
    CORVATH_MONITOR_LIBRARY = 9,
    CORVATH_MONITOR_GETOBJECT = 10,
    CORVATH_MONITOR_DELETEOBJECT = 11,
    CORVATH_MONITOR_NO_OBJECT = 12,
    CORVATH_NO_SWITCHYARD_FILE = 13,
    CORVATH_SWITCHYARD_LOAD = 14,
    CORVATH_SWITCHYARD_EXPORT = 15,
    CORVATH_NO_MALWARE = 16,
    CORVATH_DATABASE_OPEN = 17,
    CORVATH_NO_DATABASE_SERVICE = 18,
    CORVATH_DATABASE_NOT_READY = 19,
    CORVATH_NO_APP_PATHS = 21,
};

// Update states (GetUpdateStatus).
enum : LONG {
    CORVATH_UPDATE_NONE = 0,
    CORVATH_UPDATE_RUNNING = 1,
    CORVATH_UPDATE_DONE = 2,
    CORVATH_UPDATE_NO_THREAD = 3,
    CORVATH_UPDATE_ENGINE_PREPARE = 4,
    CORVATH_UPDATE_ENGINE_APPLY = 5,
    CORVATH_UPDATE_DATABASE = 6,
    CORVATH_UPDATE_BOTH = 7,
};

// Init code bits.
enum : DWORD {
    CORVATH_INIT_MONITOR = 0x1,   // the real-time monitor and the LSP interface
    CORVATH_INIT_EXTENSION = 0x2, // the engine extension
};

class IStartupList;
class IBHOList;
class IScheduleManager;

class ICorvath {
public:
    virtual LONG InitEx(const std::wstring& dataFolder, DWORD processId, DWORD initCode) = 0;
    virtual BOOL LoadAsync(DWORD value) = 0;
    virtual LONG GetState(LONG* state) = 0;
    virtual void Shutdown() = 0;
    virtual IScanManager* GetScanManager() = 0;
    virtual ICleanManager* GetCleanManager() = 0;
    virtual IIgnoreManager* GetIgnoreManager() = 0;
    virtual IThreatSuppressionManager* GetThreatSuppressionManager() = 0;
    virtual void* GetRealTimeMonitor() = 0;
    virtual IQuarantineManager* GetQuarantineManager() = 0;
    virtual ILoggingManager* GetLoggingManager() = 0;
    virtual IMalDBWrapper* GetDatabase() = 0;
    virtual IStartupList* GetStartupList() = 0;
    virtual IBHOList* GetBHOList() = 0;
    virtual CExtUnknown* GetLSPInterface() = 0;
    virtual IScheduleManager* GetScheduleManager() = 0;
    virtual IRegistryUtil* GetRegistryUtil() = 0;
    virtual ISwitchyard* GetSwitchyardInterface() = 0;
    virtual bool CanUpdateDatabase() = 0;
    virtual LONG IsDatabaseReady() = 0;
    virtual FILETIME* GetDatabaseTime(FILETIME* time) = 0;
    virtual LONG GetUpdateStatus(LONG* databaseProgress, LONG* engineProgress) = 0;
    virtual bool StartUpdate(const UpdatePathList& files, bool fullReplace, bool uploadStats,
                             bool updateEngine, bool updateDatabase) = 0;
    virtual IFilterDriverManager* GetFilterDriverManager() = 0;

protected:
    ~ICorvath() = default;
};

// The host's LSP side: the one operation answers as ICorvath's.
class ILSPProvider {
public:
    virtual CExtUnknown* GetLSPInterface() = 0;

protected:
    ~ILSPProvider() = default;
};

// ---------------------------------------------------- dormant outside parts

// {5E5A2FB6-A83E-49AE-BE98-2EFE5B8A456C}
inline constexpr GUID IID_ILSPInterface{
    0x5E5A2FB6, 0xA83E, 0x49AE, {0xBE, 0x98, 0x2E, 0xFE, 0x5B, 0x8A, 0x45, 0x6C}};
// {E81AC7CA-89CE-4C52-951A-E890CF74999F}
inline constexpr GUID IID_IEngineExtension{
    0xE81AC7CA, 0x89CE, 0x4C52, {0x95, 0x1A, 0xE8, 0x90, 0xCF, 0x74, 0x99, 0x9F}};
// {42FDD2D5-7FDA-45DA-B07A-0DE5AFC47CB1}
inline constexpr GUID IID_IEngineExtensionScanner{
    0x42FDD2D5, 0x7FDA, 0x45DA, {0xB0, 0x7A, 0x0D, 0xE5, 0xAF, 0xC4, 0x7C, 0xB1}};
// {D3D7A433-4A23-41DE-AF61-58EE00DD50E6}
inline constexpr GUID IID_IEngineExtensionCleaner{
    0xD3D7A433, 0x4A23, 0x41DE, {0xAF, 0x61, 0x58, 0xEE, 0x00, 0xDD, 0x50, 0xE6}};

class ILSPInterface : public CExtUnknown {
public:
    virtual void TakeMonitor(void* monitor) = 0;
    virtual void TakeDatabase(IMalDBWrapper* database) = 0;
};

class IEngineExtension : public CExtUnknown {
public:
    virtual void Teardown() = 0;
    virtual LONG ApplyUpdate() = 0;
    virtual LONG PrepareUpdate() = 0;
    virtual ULONGLONG GetDefinitionsTime() = 0;
};

class IEngineExtensionScanner : public CExtUnknown {
public:
    virtual LONG ScanFile(IScanController* controller, const std::wstring& path, LONG option10) = 0;
    virtual void PassOption6(IScanController* controller) = 0;
    virtual void PassOption8(IScanController* controller) = 0;
    virtual void PassOption9(IScanController* controller) = 0;
    virtual void PassOption7(IScanController* controller) = 0;
    virtual void TakeValue(LONG value) = 0;
};

class IEngineExtensionCleaner : public CExtUnknown {
public:
    virtual void Clean(ICleanController* controller) = 0;
};

// The real-time monitor object of the outside monitoring library.
class IRealTimeMonitor {
public:
    virtual void SetSwitchyard(ISwitchyard* yard) = 0;
    virtual void SetScanManager(IScanManager* manager) = 0;
    virtual void SetCleanManager(ICleanManager* manager) = 0;
    virtual void SetDataFolder(const std::wstring& folder) = 0;
    virtual void SetValue(DWORD value) = 0;
    virtual void Start() = 0;
    virtual void Stop() = 0;

protected:
    ~IRealTimeMonitor() = default;
};
using PFN_GetDllObject = IRealTimeMonitor* (*)();
using PFN_DeleteDllObject = void (*)(IRealTimeMonitor* monitor);
