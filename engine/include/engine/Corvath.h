// Corvath.h - CCorvath, the scanning-engine host: it loads its own extension
// manager from the program folder, takes the Utility services through it,
// opens (or rebuilds) the definitions database "database.db" and, on a
// loading thread, loads the specialists, the militia and the scan and clean
// managers. Callers poll GetState until the state is 4 (or the code is no
// longer 1), run scans and cleans through the managers, then Shutdown and
// delete the host.
//
// The host has no lock: InitEx, ReplaceDatabase and Shutdown run on the
// caller's thread and never while the loading thread runs; the state and the
// result code are atomic, read by GetState from any thread.
#pragma once

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "EngineInterfaces.h"
#include "IAppPathManager.h"
#include "IFilterDriverManager.h"
#include "IMalDBWrapper.h"
#include "ISpecialistClientWrapper.h"
#include "IStorageSink.h"
#include "ISwitchyard.h"
#include "Ref.h"
#include "platform/library.h"

class IIgnoreManager;
class IThreatSuppressionManager;
class IQuarantineManager;
class ILoggingManager;
class IRegistryUtil;

class CCorvath : public ICorvath, public ILSPProvider, public ISpecialistClientWrapper {
public:
    CCorvath();
    virtual ~CCorvath();
    CCorvath(const CCorvath&) = delete;
    CCorvath& operator=(const CCorvath&) = delete;

    // ICorvath
    LONG InitEx(const std::wstring& dataFolder, DWORD processId, DWORD initCode) override;
    BOOL LoadAsync(DWORD value) override;
    LONG GetState(LONG* state) override;
    void Shutdown() override;
    IScanManager* GetScanManager() override;
    ICleanManager* GetCleanManager() override;
    IIgnoreManager* GetIgnoreManager() override;
    IThreatSuppressionManager* GetThreatSuppressionManager() override;
    void* GetRealTimeMonitor() override { return m_monitor; }
    IQuarantineManager* GetQuarantineManager() override;
    ILoggingManager* GetLoggingManager() override;
    IMalDBWrapper* GetDatabase() override { return m_db.get(); }
    // The startup, browser-helper-object and schedule lists are served by
    // no plug-in yet: their getters answer null.
    IStartupList* GetStartupList() override { return nullptr; }
    IBHOList* GetBHOList() override { return nullptr; }
    CExtUnknown* GetLSPInterface() override;
    IScheduleManager* GetScheduleManager() override { return nullptr; }
    IRegistryUtil* GetRegistryUtil() override;
    ISwitchyard* GetSwitchyardInterface() override { return m_yard; }
    bool CanUpdateDatabase() override;
    LONG IsDatabaseReady() override;
    FILETIME* GetDatabaseTime(FILETIME* time) override;
    LONG GetUpdateStatus(LONG* databaseProgress, LONG* engineProgress) override;
    bool StartUpdate(const UpdatePathList& files, bool fullReplace, bool uploadStats, bool updateEngine,
                     bool updateDatabase) override;
    IFilterDriverManager* GetFilterDriverManager() override;

    // CCorvath's own
    virtual IAppPathManager* GetAppPathManager() { return m_appPaths.get(); }
    virtual IEngineExtension* GetEngineExtension();
    virtual IStorageSink* GetStorageSink();
    // Builds the definitions from the script in a new file beside
    // "database.db" and puts it in place only when every statement ran; a
    // refused or failing script leaves the held definitions answering and
    // their file unchanged. True when the script ran.
    virtual bool ReplaceDatabase(std::string script);
    // Why the last ReplaceDatabase returned false ("the script holds a
    // recursive query", "database or disk is full"...).
    std::wstring DefinitionsFailure() const { return m_definitionsFailure; }

    // Stops the definitions script that runs now (ReplaceDatabase, an
    // update) and every later one of this host; from any thread once
    // InitEx has returned. The definitions held before stay.
    void StopScripts();
    // Deletes what a rebuild that never ended (the program killed half-way)
    // left in the data folder; no engine host may be rebuilding there.
    static void RemoveLeftoverRebuild(const std::wstring& dataFolder);

    // ISpecialistClientWrapper
    void GetInterface(const GUID& id, CExtUnknown** out) override;

    // Sends the statistics; true when the service answered "1" (the
    // statistics are then dropped, otherwise the old ones are purged).
    bool UploadStats();

private:
    void LoadSequence();
    void Fail(LONG code);
    LONG LoadAndStartMonitor(const std::wstring& folder, DWORD value);
    void StopAndDeleteMonitor();
    void UpdateThread(UpdatePathList files, bool fullReplace, bool uploadStats, bool updateEngine,
                      bool updateDatabase);
    bool UpdateDatabaseFiles(const UpdatePathList& files, bool fullReplace);
    void CloseDatabase();
    std::wstring DatabasePath();
    // The member, asked of the extension manager once while it is null.
    template <class T> T* Cached(Ref<T>& member, const GUID& id)
    {
        if (m_yard && !member)
            member = Ref<T>::Adopt(GetExtService<T>(m_yard, id));
        return member.get();
    }

    ISwitchyard* m_yard = nullptr;
    platform::lib::HMODULE m_library = nullptr;
    std::atomic<DWORD> m_loadValue{0};
    std::atomic<LONG> m_result{CORVATH_OK};
    std::atomic<LONG> m_state{CORVATH_STATE_CONSTRUCTED};
    std::atomic<LONG> m_updateState{CORVATH_UPDATE_NONE};
    std::atomic<DWORD> m_initCode{0};
    std::atomic<LONG> m_engineProgress{0};
    std::atomic<LONG> m_databaseProgress{0};
    platform::lib::HMODULE m_monitorLibrary = nullptr;
    PFN_GetDllObject m_getDllObject = nullptr;
    PFN_DeleteDllObject m_deleteDllObject = nullptr;
    IRealTimeMonitor* m_monitor = nullptr;
    Ref<IAppPathManager> m_appPaths;
    Ref<IIgnoreManager> m_ignore;
    Ref<IThreatSuppressionManager> m_suppression;
    Ref<IQuarantineManager> m_quarantine;
    Ref<ILoggingManager> m_log;
    Ref<IMalDBWrapper> m_db;
    Ref<IFilterDriverManager> m_filter;
    Ref<ILSPInterface> m_lsp;
    Ref<IRegistryUtil> m_registry;
    Ref<IEngineExtension> m_extension;
    Ref<IStorageSink> m_sink;
    std::thread m_loader;
    std::thread m_updater;
    std::wstring m_definitionsFailure;
};
