// Corvath.cpp - the engine host: initialisation, the loading sequence, the
// definitions rebuild, shutdown and the cached service getters.
#include "Corvath.h"

#include <filesystem>
#include <system_error>

#include "CleanManager.h"
#include "IIgnoreManager.h"
#include "ILoggingManager.h"
#include "IPathTokenReplacer.h"
#include "IQuarantineManager.h"
#include "IRegistryUtil.h"
#include "IThreatSuppressionManager.h"
#include "MilitiaManager.h"
#include "PTimer.h"
#include "ScanManager.h"
#include "SpecialistManager.h"
#include "UtilityIds.h"
#include "platform/fs.h"

namespace {
// Name of the storage-sink value under which InitEx stores the init code.
const wchar_t kInitCode[] = L"CorvathInitCode";
// Appended to the APP_PATH_DATA_COPY folder to form the live database path.
const wchar_t kDatabaseName[] = L"\\database.db";
// The rebuilt definitions are made here first.
const wchar_t kRebuildName[] = L"\\database.rebuild";

std::wstring ProgramFolderText()
{
    std::wstring folder = platform::fs::ToWindowsPath(platform::lib::ProgramFolder());
    // Trailing backslashes are trimmed, but never below three characters, so a drive root keeps
    // its backslash. "C:\Prog\\" becomes "C:\Prog", while "C:\" stays as is.
    while (folder.size() > 3 && folder.back() == L'\\')
        folder.pop_back();
    return folder;
}

// The file and the journal SQLite may have left beside it.
void DeleteDatabaseFile(const std::wstring& path)
{
    platform::fs::DeleteFile(path);
    // The journal file is deleted along with the database, so no leftover journal is applied to a
    // new file of the same name.
    platform::fs::DeleteFile(path + L"-journal");
}
} // namespace

CCorvath::CCorvath() = default;

CCorvath::~CCorvath()
{
    // Both worker threads are joined before any member they use is released.
    if (m_loader.joinable())
        m_loader.join();
    if (m_updater.joinable())
        m_updater.join();
    m_appPaths.reset();
    m_ignore.reset();
    m_extension.reset();
    m_suppression.reset();
    m_quarantine.reset();
    m_log.reset();
    CloseDatabase();
    m_filter.reset();
    m_lsp.reset();
    m_registry.reset();
    m_sink.reset();

    // The singletons are destroyed only after the host's own services are released and the
    // database is closed.
    CMilitiaFactorySingleton::Destroy();
    CMilitiaManagerSingleton::Destroy();
    CCleanManagerSingleton::Destroy();
    CScanManagerSingleton::Destroy();
    CSpecialistManagerSingleton::Destroy();

    if (m_library && m_yard) {
        auto del = reinterpret_cast<PFN_DeleteSwitchyard>(
            platform::lib::GetProcAddress(m_library, "DeleteSwitchyard"));
        // The yard is deleted and the library freed only when the export is found. Otherwise both
        // stay as they are.
        if (del) {
            del(m_yard);
            m_yard = nullptr;
            platform::lib::FreeLibrary(m_library);
            m_library = nullptr;
        }
    }
}

// ----------------------------------------------------------- initialisation

LONG CCorvath::InitEx(const std::wstring& dataFolder, DWORD processId, DWORD initCode)
{
    // Each failing step returns its own code. The state becomes initialised only after every step
    // has passed.
    CPTimer timer(L"CCorvath::InitEx()", 1, true);
    m_initCode = initCode;

    const std::wstring program = ProgramFolderText();
    {
        CPTimer step(L"LoadSwitchyard()", 1, false);
        std::error_code ec;
        const auto file = platform::lib::ProgramFolder() /
                          std::filesystem::path(platform::lib::HostLibraryName(L"Switchyard.dll"));
        // The library file must exist in the program folder before a load is tried, which gives a
        // missing file its own error code.
        if (!std::filesystem::exists(file, ec))
            return CORVATH_NO_SWITCHYARD_FILE;
        m_library = platform::lib::LoadLibrary(L"Switchyard.dll");
        if (!m_library)
            return CORVATH_SWITCHYARD_LOAD;
        auto get =
            reinterpret_cast<PFN_GetSwitchyard>(platform::lib::GetProcAddress(m_library, "GetSwitchyard"));
        if (!get)
            return CORVATH_SWITCHYARD_EXPORT;
        // The yard is created with the trimmed program folder text.
        m_yard = get(program);
    }

    // The init code is stored in the sink, and CCleanManager::Load reads it back through
    // StoredInitCode.
    if (auto sink = Ref<IStorageSink>::Adopt(GetExtService<IStorageSink>(m_yard, IID_IStorageSink)))
        sink->SetValue(kInitCode, LONG(initCode));

    m_appPaths = Ref<IAppPathManager>::Adopt(GetExtService<IAppPathManager>(m_yard, IID_IAppPathManager));
    if (!m_appPaths)
        return CORVATH_NO_APP_PATHS;
    // The user is set from the process before GetUserToken is read below for the token table.
    m_appPaths->SetUserFromProcess(processId);

    {
        CPTimer step(L"BuildAppPaths()", 1, false);
        platform::fs::CreateFolderTree(dataFolder);
        m_appPaths->SetPath(APP_PATH_DATA, dataFolder);
        // The data folder and its copy path are set to the same folder. DatabasePath and the
        // rebuild file are built from the copy path.
        m_appPaths->SetPath(APP_PATH_DATA_COPY, dataFolder);
        m_appPaths->SetPath(APP_PATH_PROGRAM, program);
    }
    {
        CPTimer step(L"Init IPathTokenReplacer", 1, false);
        if (auto tokens = Ref<IPathTokenReplacer>::Adopt(
                GetExtService<IPathTokenReplacer>(m_yard, IID_IPathTokenReplacer)))
            tokens->BuildTokenTable(m_appPaths->GetUserToken());
    }
    {
        CPTimer step(L"OpenDatabase()", 1, false);
        m_db = Ref<IMalDBWrapper>::Adopt(GetExtService<IMalDBWrapper>(m_yard, IID_IMalDBWrapper));
        if (!m_db)
            return CORVATH_NO_DATABASE_SERVICE;
        // This depends on APP_PATH_DATA_COPY being set above. Without it the path would be just
        // "\database.db".
        if (!m_db->Open(DatabasePath()))
            return CORVATH_DATABASE_OPEN;
    }
    m_state = CORVATH_STATE_INITIALISED;
    return CORVATH_OK;
}

std::wstring CCorvath::DatabasePath()
{
    // Without app paths, only the file name is returned.
    return (m_appPaths ? m_appPaths->GetPath(APP_PATH_DATA_COPY) : std::wstring()) + kDatabaseName;
}

bool CCorvath::ReplaceDatabase(std::string script)
{
    if (!m_db || !m_appPaths)
        return false;
    // The new definitions are built in a separate file, and that file is moved over the live one
    // only after the script has run. A failed run leaves the live file untouched.
    const std::wstring live = DatabasePath();
    const std::wstring rebuild = m_appPaths->GetPath(APP_PATH_DATA_COPY) + kRebuildName;
    // The live database is closed so the connection can open the rebuild file and the move can
    // replace the live file.
    m_db->Close();
    DeleteDatabaseFile(rebuild);
    bool ran = m_db->Open(rebuild) && m_db->ExecSql(script.c_str());
    if (!ran)
        m_definitionsFailure = m_db->GetLastError();
    m_db->Close();
    if (ran) {
        ran = platform::fs::MoveFileEx(rebuild, live.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
        if (!ran)
            m_definitionsFailure = L"the new definitions could not replace the old ones";
    }
    if (!ran)
        DeleteDatabaseFile(rebuild);
    // The live file is reopened in every case, whether it now holds the new or the old
    // definitions.
    m_db->Open(live);
    return ran;
}

void CCorvath::StopScripts()
{
    if (m_db)
        m_db->StopScripts();
}

void CCorvath::RemoveLeftoverRebuild(const std::wstring& dataFolder)
{
    // An empty folder is skipped, so no path relative to the drive root is deleted.
    if (!dataFolder.empty())
        DeleteDatabaseFile(dataFolder + kRebuildName);
}

void CCorvath::CloseDatabase()
{
    if (!m_db)
        return;
    m_db->Close();
    m_db.reset();
}

// ------------------------------------------------------------------ loading

BOOL CCorvath::LoadAsync(DWORD value)
{
    m_loadValue = value;
    // A previous loader must be joined first, because assigning to a joinable std::thread calls
    // std::terminate.
    if (m_loader.joinable())
        m_loader.join();
    // NoThrow turns a failure to create the thread into a FALSE result.
    if (!NoThrow([&] { m_loader = std::thread([this] { LoadSequence(); }); })) {
        return FALSE;
    }
    return TRUE;
}

void CCorvath::Fail(LONG code)
{
    // The state goes first and GetState reads the code first: a caller that
    // sees the failure code also sees state 5.
    m_state = CORVATH_STATE_FAILED;
    m_result = code;
}

void CCorvath::LoadSequence()
{
    CPTimer timer(L"CCorvath::Load()", 1, true);
    // Version -1 or 0 counts as not ready, and 0 is also what IsDatabaseReady gives without a
    // database.
    const LONG version = IsDatabaseReady();
    if (version == -1 || version == 0)
        return Fail(CORVATH_DATABASE_NOT_READY);
    // Loading goes in the order specialists, militia, scan manager, clean manager. The first
    // failure stops the sequence and records its code.
    m_state = CORVATH_STATE_LOADING;
    {
        CPTimer step(L"CSpecialistManagerSingleton::Instance().Load()", 1, false);
        if (CSpecialistManagerSingleton::Instance().Load(m_yard, m_db->GetSpecialistDBWrapper(), this) != 1)
            return Fail(CORVATH_SPECIALISTS_FAILED);
    }
    {
        CPTimer step(L"CMilitiaManagerSingleton::Instance().Load()", 1, false);
        // Unlike the others, the militia load returns a host code, which is passed through to Fail
        // as it is.
        const LONG militia = CMilitiaManagerSingleton::Instance().Load(m_yard, m_db.get());
        if (militia != CORVATH_OK)
            return Fail(militia);
    }
    {
        CPTimer step(L"CScanManagerSingleton::Instance().Load()", 1, false);
        if (CScanManagerSingleton::Instance().Load(m_yard) != 1)
            return Fail(CORVATH_SCAN_MANAGER_FAILED);
    }
    {
        CPTimer step(L"CCleanManagerSingleton::Instance().Load()", 1, false);
        if (CCleanManagerSingleton::Instance().Load(m_yard) != 1)
            return Fail(CORVATH_CLEAN_MANAGER_FAILED);
    }
    // Only with the monitor bit is the monitor loaded and started. The LSP interface then receives
    // the monitor and the database.
    if (m_initCode & CORVATH_INIT_MONITOR) {
        m_state = CORVATH_STATE_BINDING_MONITOR;
        CPTimer step(L"LoadAndStartVellorin()", 1, false);
        const LONG bound = LoadAndStartMonitor(m_appPaths->GetPath(APP_PATH_DATA), m_loadValue);
        if (bound != CORVATH_OK)
            return Fail(bound);
        if (auto* lsp = static_cast<ILSPInterface*>(GetLSPInterface()); lsp && m_monitor) {
            lsp->TakeMonitor(m_monitor);
            lsp->TakeDatabase(m_db.get());
        }
    }
    // Set only when every step has succeeded. Each failure path returns through Fail instead.
    m_state = CORVATH_STATE_LOADED;
}

LONG CCorvath::GetState(LONG* state)
{
    // The code is read before the state, matching the order in which Fail writes them.
    const LONG code = m_result.load();
    if (state)
        *state = m_state.load();
    return code;
}

LONG CCorvath::IsDatabaseReady()
{
    return m_db ? m_db->GetVersion() : 0;
}

// ----------------------------------------------------------------- shutdown

void CCorvath::Shutdown()
{
    CPTimer timer(L"Corvath::Shutdown()", 2, true);
    // The loader is joined first, so shutdown never runs while a load is still in progress.
    if (m_loader.joinable())
        m_loader.join();
    {
        CPTimer step(L"StopAndDeleteVellorin()", 2, false);
        // The monitor is stopped before scans and cleans are stopped, since it was given both
        // managers.
        StopAndDeleteMonitor();
    }
    {
        CPTimer step(L"StopScanningAndCleaning()", 2, false);
        // Scans and cleans are stopped before any data they use is unloaded. Each manager is
        // reached through Peek and skipped when that gives null.
        if (CScanManager* scans = CScanManagerSingleton::Peek())
            scans->StopAllScans();
        if (CCleanManager* cleans = CCleanManagerSingleton::Peek())
            cleans->StopAllCleans();
    }
    {
        CPTimer step(L"CMilitiaManagerSingleton::Instance().UnloadData()", 2, false);
        if (CMilitiaManager* militia = CMilitiaManagerSingleton::Peek())
            militia->UnloadData();
    }
    {
        CPTimer step(L"CSpecialistManagerSingleton::Instance().DeleteAllSpecialists()", 2, false);
        if (CSpecialistManager* specialists = CSpecialistManagerSingleton::Peek())
            specialists->DeleteAllSpecialists();
    }
    {
        CPTimer step(L"CScanManagerSingleton::Instance().Unload()", 2, false);
        if (CScanManager* scans = CScanManagerSingleton::Peek())
            scans->Unload();
    }
    {
        CPTimer step(L"CCleanManagerSingleton::Instance().Unload()", 2, false);
        if (CCleanManager* cleans = CCleanManagerSingleton::Peek())
            cleans->Unload();
    }
    // The update thread uses the database, so it is joined before CloseDatabase.
    if (m_updater.joinable())
        m_updater.join();
    CPTimer step(L"CloseDatabase()", 2, false);
    CloseDatabase();
}

// ------------------------------------------------------------------ getters

IScanManager* CCorvath::GetScanManager()
{
    // These two return the singletons' addresses directly, with no reference added.
    return &CScanManagerSingleton::Instance();
}

ICleanManager* CCorvath::GetCleanManager()
{
    return &CCleanManagerSingleton::Instance();
}

IIgnoreManager* CCorvath::GetIgnoreManager()
{
    // Each of these getters goes through Cached with its own member and interface id.
    return Cached(m_ignore, IID_IIgnoreManager);
}

IThreatSuppressionManager* CCorvath::GetThreatSuppressionManager()
{
    return Cached(m_suppression, IID_IThreatSuppressionManager);
}

IQuarantineManager* CCorvath::GetQuarantineManager()
{
    return Cached(m_quarantine, IID_IQuarantineManager);
}

ILoggingManager* CCorvath::GetLoggingManager()
{
    return Cached(m_log, IID_ILoggingManager);
}

IRegistryUtil* CCorvath::GetRegistryUtil()
{
    return Cached(m_registry, IID_IRegistryUtil);
}

IFilterDriverManager* CCorvath::GetFilterDriverManager()
{
    return Cached(m_filter, IID_IFilterDriverManager);
}

IStorageSink* CCorvath::GetStorageSink()
{
    return Cached(m_sink, IID_IStorageSink);
}

void CCorvath::GetInterface(const GUID& id, CExtUnknown** out)
{
    // Without a yard, *out is left untouched.
    if (m_yard)
        m_yard->GetInterface(id, out);
}
