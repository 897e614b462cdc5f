// Services.h - the engine's services that the pages use: ignore list,
// processes, startup items and browser helper objects, Windows optimisation,
// drivers, duplicate files, disk tools, defragmenter, restore points and the
// install survey.
#pragma once

#include "MaintEngine/EngineConfig.h"
#include "MaintEngine/Receivers.h"

#include <cstdint>
#include <list>
#include <string>
#include <utility>
#include <vector>

// ------------------------------------------------------------- ignore list

class IIgnoreEntry {
public:
    // 0 process, 1 registry, 2 privacy, 3 driver.
    virtual DWORD GetType() = 0;
    // The text entries are compared by.
    virtual std::wstring GetKeyText() = 0;
    virtual LONG Release() = 0;
    virtual LONG AddRef() = 0;
    virtual ~IIgnoreEntry() = default;
};

class IIgnoreProcessEntry {
public:
    virtual std::wstring GetMD5() = 0;
    virtual std::wstring GetFilePath() = 0;
    virtual std::wstring GetVersion() = 0;
};

class IIgnoreRegistryEntry {
public:
    virtual std::wstring GetKey() = 0;
    virtual std::wstring GetValueName() = 0;
    virtual std::wstring GetValue() = 0;
    virtual DWORD Is64Bit() = 0;
};

class IIgnorePrivacyEntry {
public:
    virtual std::wstring GetApplication() = 0;
    virtual std::wstring GetCategory() = 0;
    virtual std::wstring GetEntry() = 0;
};

class IIgnoreDriverEntry {
public:
    virtual DWORD GetId() = 0;
    virtual std::wstring GetHardwareId() = 0;
    virtual std::wstring GetName() = 0;
    virtual std::wstring GetCompany() = 0;
    virtual std::wstring GetTypeText() = 0;
};

class IProcess;

// Every operation runs under the manager's own lock.
class IMaintIgnoreManager {
public:
    virtual DWORD IsIgnored(IScanResult* result) = 0;
    virtual DWORD AddResult(IScanResult* result) = 0;
    // 1 added; 0 when an equal entry is held or no entry can be made.
    virtual DWORD AddEntry(IProcess* process) = 0;
    virtual DWORD Contains(IProcess* process) = 0;
    // The entries in their order, each with a reference for the caller.
    virtual void GetEntries(std::vector<IIgnoreEntry*>& entries) = 0;
    // 1 removed; 0 when the entry is not held, or when the list without it
    // cannot be saved (it then stays listed).
    virtual DWORD RemoveEntry(IIgnoreEntry* entry) = 0;
    virtual ~IMaintIgnoreManager() = default;
};

// --------------------------------------------------------------- processes

class IProcess {
public:
    virtual LONG AddRef() = 0;
    virtual LONG Release() = 0;
    virtual std::wstring GetPath() = 0;
    virtual std::wstring GetFileName() = 0;
    virtual std::wstring GetFolder() = 0;
    virtual std::wstring GetMD5() = 0;
    virtual DWORD GetProcessId() = 0;
    virtual LONG GetThreadCount() = 0;
    virtual LONG GetHandleCount() = 0;
    virtual LONG GetPriority() = 0;
    // The low 32 bits are the CPU percent.
    virtual LONGLONG GetCpuUsage() = 0;
    virtual ULONGLONG GetPrivateBytes() = 0;
    // Null until ITaskManager::LookUpProcessFiles.
    virtual FileInfoRecord* GetFileRecord() = 0;
    virtual DWORD GetFlagA() = 0;
    virtual ~IProcess() = default;
    virtual DWORD GetFlagB() = 0;
};

// A process list holds one reference on each process; only
// ITaskManager::FreeProcesses deletes it.
using ProcessList = std::list<IProcess*>;

// The caller never releases the task manager.
class ITaskManager {
public:
    virtual ProcessList* GetProcesses(DWORD allowDuplicates) = 0;
    virtual void RefreshProcesses(ProcessList* list, DWORD addNew) = 0;
    virtual void LookUpProcessFiles(ProcessList* list) = 0;
    virtual void StartCpuSampling(ProcessList* list) = 0;
    virtual void FreeProcesses(ProcessList* list) = 0;
    // Ends the process of a list, only while its id still runs the image
    // it was listed with, started at the moment it was listed with; never
    // the program itself or a process the system cannot do without.
    // ERROR_SUCCESS when the signal went; ERROR_INVALID_PARAMETER when the
    // process is gone (its id may run another one now); ERROR_ACCESS_DENIED
    // when refused.
    virtual DWORD EndProcess(IProcess* process) = 0;
};

// ---------------------------------------- startup items, browser helper objects

class IStartupEntry {
public:
    virtual std::wstring GetCommand() = 0;
    virtual DWORD GetRecommendation() = 0;
    virtual DWORD GetState() = 0;
    virtual DWORD SetState(DWORD state) = 0;
    virtual DWORD Delete() = 0;
    virtual ~IStartupEntry() = default;
};

class IBHOEntry {
public:
    virtual std::wstring GetPath() = 0;
    virtual DWORD GetRecommendation() = 0;
    virtual DWORD GetState() = 0;
    virtual DWORD SetState(DWORD state) = 0;
    virtual ~IBHOEntry() = default;
};

// The adaptors over the Utility extension's lists; owned by the facade.
// GetEntries is slow; null without the services or while the previous
// entries are not freed.
class IStartupListAdaptor {
public:
    virtual std::vector<IStartupEntry*>* GetEntries() = 0;
    virtual DWORD FreeEntries(std::vector<IStartupEntry*>* entries) = 0;
    virtual ~IStartupListAdaptor() = default;
};

class IBHOAdaptor {
public:
    virtual std::vector<IBHOEntry*>* GetEntries() = 0;
    virtual DWORD FreeEntries(std::vector<IBHOEntry*>* entries) = 0;
    virtual ~IBHOAdaptor() = default;
};

// ---------------------------------------------------- Windows optimisation

// Each test answers non-zero for yes; each write takes 1 or 0 and answers
// non-zero on success.
class IOptimizationModule {
public:
    virtual DWORD IsHibernationSupported() = 0;
    virtual DWORD IsHibernationOn() = 0;
    virtual DWORD SetHibernation(DWORD on) = 0;
    virtual DWORD IsHybridSleepSupported() = 0;
    virtual DWORD IsHybridSleepOn() = 0;
    virtual DWORD SetHybridSleep(DWORD on) = 0;
    virtual DWORD IsErrorReportingSupported() = 0;
    virtual DWORD IsErrorReportingOn() = 0;
    virtual DWORD SetErrorReporting(DWORD on) = 0;
    virtual DWORD IsPrefetchSupported() = 0;
    virtual DWORD IsPrefetchOn() = 0;
    virtual DWORD SetPrefetch(DWORD on) = 0;
    virtual DWORD CleanPrefetchFolder() = 0;
    virtual DWORD IsSearchServicePresent() = 0;
    virtual DWORD IsSearchServiceRunning() = 0;
    virtual DWORD SetSearchService(DWORD on) = 0;
    virtual DWORD IsPageFileClearingSupported() = 0;
    virtual DWORD IsPageFileClearingOn() = 0;
    virtual DWORD SetPageFileClearing(DWORD on) = 0;
    virtual ~IOptimizationModule() = default;
};

// A new optimisation module (COptimizationModule) whose setters keep their
// registry backups in the machine's data folder; the facade takes it with
// SetOptimizationModule.
IOptimizationModule* CreateOptimizationModule(const EngineConfig* config);

// ------------------------------------------------------------------ drivers

// The listener of one download job (the download dialog). Called on the
// back end's download thread.
class IDriverDownloader {
public:
    virtual void OnDownloadStarted(CDrvItem* item) = 0;
    // 1 downloaded, 2 cancelled, 3 error (BackEnds.h has the others).
    virtual void OnDownloadStatus(CDrvItem* item, int result) = 0;
    virtual void OnDownloadFinished(int result) = 0;

protected:
    ~IDriverDownloader() = default;
};

class IDriverManager {
public:
    // A new list of new driver results of the newest stored scan (the caller
    // owns the list and the references), or null.
    virtual std::vector<IScanResult*>* GetLastScanResults() = 0;
    // 1 started, 3 not a driver result or refused, 4 not enough disk space,
    // 5 bad download folder.
    virtual DWORD StartDownload(IScanResult* result, IDriverDownloader* listener) = 0;
    virtual DWORD CancelDownload() = 0;
    virtual void SetDownloadFolder(const std::wstring& folder) = 0;
    // 1 on success.
    virtual DWORD GetDownloadStatus(CDLStatus* status) = 0;
    virtual DWORD IsDownloaded(IScanResult* result, const std::wstring& folder) = 0;
};

// ---------------------------------------------------------- duplicate files

class IDuplicateFileScanner {
public:
    virtual ~IDuplicateFileScanner() = default;
    // Starts the scan of the folder on a new thread; categories 1 audio,
    // 2 video, 4 images, 8 documents, 16 every file.
    virtual void AddFolder(const std::wstring& folder, DWORD includeSubfolders, DWORD categories) = 0;
    virtual void CancelScan() = 0;
    // Stage 2 collecting, 3 quick checksums, 4 MD5 digests, 5 finished; the
    // fraction is 100.0 and the path empty after the end.
    virtual void GetScanProgress(DWORD* stage, DWORD* filesCounted, DWORD* duplicatesFound, double* fraction,
                                 std::wstring* path) = 0;
    virtual void GetResults(std::vector<CDuplicateFileList>* groups) = 0;
};

// ------------------------------------------------------------------- disk tools

// What a clean of folders did: the files it deleted and those it left, with
// their bytes, and why the last one was left (a Win32 code).
struct FilesCleared {
    std::uint64_t files = 0, bytes = 0;
    std::uint64_t leftFiles = 0, leftBytes = 0;
    DWORD leftError = 0;
    // Each file left, by the path Wine shows for it, with why.
    std::vector<std::pair<std::wstring, DWORD>> left;
};

// Empty the Windows and the user's temporary folders / the Recent folder and
// Explorer's recent-documents key. Both answer 1. With `cleared` the
// temporary folders' clean tells what it did.
DWORD CleanTempFolders(FilesCleared* cleared = nullptr);
DWORD ClearRecentDocuments();

// ------------------------------------------------------------ defragmenter

// Each starts a worker thread and returns at once; the drive is "C:".
void StartAnalysis(const std::wstring& drive, IDefragParent* parent);
void StartDefrag(const std::wstring& drive, IDefragParent* parent, DefragAnalysis* analysis);
void StartCompaction(const std::wstring& drive, IDefragParent* parent, DefragAnalysis* analysis);
void FreeAnalysis(DefragAnalysis* analysis);
void FreeMoveRecord(ExtentPair* record);

// ------------------------------------------------------------ restore points

// Why the last roll back failed, for the user: the cause in the system's
// words and, for a disk without room, the folder, the room the roll back
// needs there and the room free now. `hivesChanged`: the roll back began to
// replace the hives and is finished at the next start; otherwise nothing
// changed.
struct RestoreFailure {
    std::wstring cause;
    bool hivesChanged = false;
    std::wstring folder;
    ULONGLONG neededBytes = 0;
    ULONGLONG freeBytes = 0;
    // Where that disk holds the restore points: the others, oldest first, as
    // the list shows them, each with the room its removal frees.
    struct Removable {
        RestorePointRecord point;
        ULONGLONG bytes = 0;
    };
    std::vector<Removable> removable;
};

class ISystemRestoreModule {
public:
    virtual bool EnumerateRestorePoints(std::vector<RestorePointRecord>* points) = 0;
    virtual bool RemoveRestorePoint(DWORD sequenceNumber) = 0;
    virtual bool RestoreSystem(DWORD sequenceNumber) = 0;
    virtual bool AddRestorePoint(const std::wstring& description, RestorePointRecord* record) = 0;
    // After RestoreSystem answered false; empty when it cannot tell.
    virtual RestoreFailure LastRestoreFailure() const { return {}; }
    // After AddRestorePoint answered false: why this point was not made;
    // empty when the machine makes no points at all (no restore point
    // client) or it cannot tell.
    virtual std::wstring LastAddFailure() const { return {}; }
    virtual ~ISystemRestoreModule() = default;
};

// Creates the restore-point module (CSystemRestoreModule).
ISystemRestoreModule* CreateSystemRestoreModule();
