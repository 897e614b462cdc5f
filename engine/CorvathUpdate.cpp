// CorvathUpdate.cpp - the host's dormant services: the real-time monitor of
// the outside monitoring library, the LSP interface and the engine extension
// (bound only by init code bits no caller sets), the definitions update job
// and the statistics upload.
//
// The statistics go by HTTPS, verified against the trust store (or the
// program's CA setting), to the host of the program setting "STATS_HOST";
// without a host nothing is sent and the upload fails. The export file is
// written into a folder the upload creates for itself, so no file or link
// that was there before is written through.
#include <filesystem>
#include <system_error>

#include <pugixml.hpp>

#include "CleanManager.h"
#include "Corvath.h"
#include "IMalwareStatsDB.h"
#include "JobAccount.h"
#include "MilitiaManager.h"
#include "PrivacyDefinitionsFile.h"
#include "SafeStore.h"
#include "ScanManager.h"
#include "SpecialistManager.h"
#include "SysHelpers.h"
#include "UtilityIds.h"
#include "platform/debug.h"
#include "platform/fs.h"
#include "platform/hostfile.h"
#include "platform/http.h"
#include "platform/text.h"

namespace {

// The statistics service's base address; empty when no host is set.
std::string StatsBase()
{
    // A missing settings file, or one that does not parse, gives an empty base, which stops the
    // upload.
    std::string bytes;
    pugi::xml_document document;
    if (!platform::hostfile::ReadRegularFile(platform::lib::ProgramFolder() / "settings.xml", bytes) ||
        !document.load_buffer(bytes.data(), bytes.size()))
        return {};
    // The STATS_HOST text is trimmed before HttpsBase builds the base address from it.
    const std::wstring host = platform::text::Trim(
        platform::text::FromUtf8(document.child("settings").child("STATS_HOST").text().as_string()));
    return platform::http::HttpsBase(platform::text::ToUtf8(host));
}

// A new folder of its own under `parent`; empty when none could be made.
std::wstring NewPrivateFolder(const std::wstring& parent)
{
    // Up to 100 names are tried. Each is the current file time modulo 1000000007 plus the attempt
    // number, so a remainder of 500 tries ZoravStats-500, then -501, and so on.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::wstring folder =
            parent + L"\\ZoravStats-" +
            std::to_wstring(GetCurrentFileTime() % 1000000007ull + ULONGLONG(attempt));
        // Only a directory this call creates is returned, so an existing folder of the same name
        // is never used.
        if (platform::fs::CreateDirectory(folder))
            return folder;
    }
    return {};
}

bool ReadWholeFile(const std::wstring& path, std::string& bytes)
{
    std::filesystem::path host;
    if (!platform::fs::ToHostPath(path, host))
        return false;
    std::error_code ec;
    // The size is read first so the whole file can be taken in one ReadFile.
    const auto size = std::filesystem::file_size(host, ec);
    if (ec)
        return false;
    HANDLE file =
        platform::fs::CreateFile(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    bytes.assign(std::size_t(size), '\0');
    DWORD read = 0;
    const bool ok =
        bytes.empty() ||
        (platform::fs::ReadFile(file, bytes.data(), DWORD(bytes.size()), &read) && read == bytes.size());
    platform::fs::CloseHandle(file);
    return ok;
}

} // namespace

// -------------------------------------------------------- real-time monitor

LONG CCorvath::LoadAndStartMonitor(const std::wstring& folder, DWORD value)
{
    // Without the monitor bit this returns success without loading anything.
    if (!(m_initCode & CORVATH_INIT_MONITOR))
        return CORVATH_OK;
    // Bound from the program folder only.
    m_monitorLibrary = platform::lib::LoadLibrary(L"Vellorin.dll");
    if (!m_monitorLibrary)
        return CORVATH_MONITOR_LIBRARY;
    m_getDllObject =
        reinterpret_cast<PFN_GetDllObject>(platform::lib::GetProcAddress(m_monitorLibrary, "GetDllObject"));
    if (!m_getDllObject)
        return CORVATH_MONITOR_GETOBJECT;
    m_deleteDllObject = reinterpret_cast<PFN_DeleteDllObject>(
        platform::lib::GetProcAddress(m_monitorLibrary, "DeleteDllObject"));
    if (!m_deleteDllObject)
        return CORVATH_MONITOR_DELETEOBJECT;
    m_monitor = m_getDllObject();
    if (!m_monitor)
        return CORVATH_MONITOR_NO_OBJECT;
    // The object is given the yard, both managers, the value and the data folder before Start.
    m_monitor->SetSwitchyard(m_yard);
    m_monitor->SetScanManager(GetScanManager());
    m_monitor->SetCleanManager(GetCleanManager());
    m_monitor->SetValue(value);
    m_monitor->SetDataFolder(folder);
    m_monitor->Start();
    return CORVATH_OK;
}

void CCorvath::StopAndDeleteMonitor()
{
    if (!(m_initCode & CORVATH_INIT_MONITOR) || !m_monitor)
        return;
    // The monitor is stopped, then deleted through the library's own export, and the library is
    // freed only after that.
    m_monitor->Stop();
    if (m_deleteDllObject)
        m_deleteDllObject(m_monitor);
    m_monitor = nullptr;
    platform::lib::FreeLibrary(m_monitorLibrary);
    m_monitorLibrary = nullptr;
}

CExtUnknown* CCorvath::GetLSPInterface()
{
    if (!(m_initCode & CORVATH_INIT_MONITOR))
        return nullptr;
    return Cached(m_lsp, IID_ILSPInterface);
}

IEngineExtension* CCorvath::GetEngineExtension()
{
    // Without the extension bit, no lookup is made, and whatever m_extension already holds is
    // returned, possibly null.
    if (!(m_initCode & CORVATH_INIT_EXTENSION))
        return m_extension.get();
    return Cached(m_extension, IID_IEngineExtension);
}

// ------------------------------------------------------------------ updates

bool CCorvath::CanUpdateDatabase()
{
    // Out of memory: the jobs' locks cannot be read, so no update.
    return NoThrow(false, [&] {
        IStorageSink* sink = GetStorageSink();
        // Without a sink there are no locks to read, so updating is allowed.
        if (!sink)
            return true;
        LONG locks = 0;
        sink->GetValue(CJobAccount::kLockCount, &locks);
        // Any positive lock count blocks the update.
        return locks <= 0;
    });
}

FILETIME* CCorvath::GetDatabaseTime(FILETIME* time)
{
    if (!time)
        return time;
    const FILETIME database = m_db ? m_db->GetLastUpdate() : FILETIME{};
    // The FILETIME halves are joined into one 64-bit value, so a high part of 1 and a low part of
    // 2 give 0x100000002.
    const ULONGLONG db = (ULONGLONG(database.dwHighDateTime) << 32) | database.dwLowDateTime;
    IEngineExtension* extension = GetEngineExtension();
    const ULONGLONG engine = extension ? extension->GetDefinitionsTime() : 0;
    // The later of the database time and the extension's definitions time is returned. Either side
    // counts as 0 when it is absent.
    const ULONGLONG later = db > engine ? db : engine;
    time->dwLowDateTime = DWORD(later);
    time->dwHighDateTime = DWORD(later >> 32);
    return time;
}

LONG CCorvath::GetUpdateStatus(LONG* databaseProgress, LONG* engineProgress)
{
    // Both progress outputs are optional.
    if (databaseProgress)
        *databaseProgress = m_databaseProgress.load();
    if (engineProgress)
        *engineProgress = m_engineProgress.load();
    return m_updateState.load();
}

bool CCorvath::StartUpdate(const UpdatePathList& files, bool fullReplace, bool uploadStats, bool updateEngine,
                           bool updateDatabase)
{
    m_databaseProgress = 0;
    m_engineProgress = 0;
    // Progress and state are reset before the previous update thread is joined.
    m_updateState = CORVATH_UPDATE_RUNNING;
    if (m_updater.joinable())
        m_updater.join();
    if (!NoThrow([&] {
            // The file list and flags are copied into the thread, so the caller's list need not
            // outlive the call.
            m_updater = std::thread([this, files, fullReplace, uploadStats, updateEngine, updateDatabase] {
                UpdateThread(files, fullReplace, uploadStats, updateEngine, updateDatabase);
            });
        })) {
        // A thread that could not be created is reported through its own state.
        m_updateState = CORVATH_UPDATE_NO_THREAD;
        return false;
    }
    return true;
}

bool CCorvath::UpdateDatabaseFiles(const UpdatePathList& files, bool fullReplace)
{
    const std::wstring live = DatabasePath();
    const std::wstring backup = m_appPaths->GetPath(APP_PATH_DATA_COPY) + L"\\database.backup";
    // Without a backup copy nothing is attempted, and the live file stays as it is.
    if (!platform::fs::CopyFile(live, backup, FALSE))
        return false;
    bool outcome = false;
    if (fullReplace) {
        std::string script;
        if (!files.empty()) {
            SafeStore::IOInterface::CSSFileIn in;
            unsigned char* buffer = nullptr;
            SafeStore::IOInterface::CSSMemoryOut out(&buffer, true, 4096, 4096);
            // Full replace reads only the first file, decrypting and decompressing it into an SQL
            // script. An empty result counts as a failure.
            if (in.Open(files.front()) == 0 &&
                SafeStore::DecryptAndDecompress(PrivacyDefinitionsKey().c_str(), &in, &out) == 0) {
                std::uint64_t size = 0;
                out.GetSize(&size);
                script.assign(reinterpret_cast<const char*>(buffer), std::size_t(size));
                outcome = !script.empty();
            }
        }
        // The same safe rebuild as ReplaceDatabase: a script that cannot be
        // read or run leaves the definitions as they were.
        outcome = outcome && ReplaceDatabase(std::move(script));
    } else {
        LONG version = m_db->GetVersion();
        // The incremental path applies every file, starting from the current database version.
        outcome = m_db->ApplyIncrementalUpdates(files, &version) != FALSE;
    }
    if (!outcome) {
        // On failure the backup is copied back over the live file while the database is closed,
        // and the file is then reopened.
        m_db->Close();
        platform::fs::CopyFile(backup, live, FALSE);
        m_db->Open(live);
    }
    CMilitiaManager* militia = CMilitiaManagerSingleton::Peek();
    // Specialists and militia are reloaded from the database whether the update succeeded or not,
    // but only when UnloadData succeeds.
    if (militia && militia->UnloadData()) {
        CSpecialistManager& specialists = CSpecialistManagerSingleton::Instance();
        specialists.DeleteAllSpecialists();
        specialists.Load(m_yard, m_db->GetSpecialistDBWrapper(), this);
        militia->Load(m_yard, m_db.get());
    }
    // The filter's verdict cache is flushed after every database update attempt.
    if (IFilterDriverManager* filter = GetFilterDriverManager())
        filter->FlushVerdictCache();
    return outcome;
}

void CCorvath::UpdateThread(UpdatePathList files, bool fullReplace, bool uploadStats, bool updateEngine,
                            bool updateDatabase)
{
    if (updateEngine && (m_initCode & CORVATH_INIT_EXTENSION)) {
        if (auto extension =
                Ref<IEngineExtension>::Adopt(GetExtService<IEngineExtension>(m_yard, IID_IEngineExtension))) {
            // A failed prepare sets its state and skips the apply step. Engine progress still ends
            // at 100.
            if (extension->PrepareUpdate() < 0) {
                m_updateState = CORVATH_UPDATE_ENGINE_PREPARE;
            } else {
                m_engineProgress = 50;
                if (extension->ApplyUpdate() < 0)
                    m_updateState = CORVATH_UPDATE_ENGINE_APPLY;
            }
        }
        m_engineProgress = 100;
    }
    if (updateDatabase) {
        // The monitor is stopped while the definitions change and started again afterwards.
        if ((m_initCode & CORVATH_INIT_MONITOR) && m_monitor)
            m_monitor->Stop();
        const bool outcome = m_db && m_appPaths && UpdateDatabaseFiles(files, fullReplace);
        // The statistics are either uploaded or, without an upload, purged of old entries.
        if (uploadStats) {
            UploadStats();
        } else if (auto stats = Ref<IMalwareStatsDB>::Adopt(
                       GetExtService<IMalwareStatsDB>(m_yard, IID_IMalwareStatsDB))) {
            stats->PurgeOld();
        }
        if ((m_initCode & CORVATH_INIT_MONITOR) && m_monitor)
            m_monitor->Start();
        // The progress is complete before a final state is shown.
        m_databaseProgress = 100;
        if (!outcome) {
            const LONG state = m_updateState.load();
            // A database failure after an engine failure becomes the combined state. Otherwise it
            // becomes the database state.
            m_updateState = (state == CORVATH_UPDATE_ENGINE_PREPARE || state == CORVATH_UPDATE_ENGINE_APPLY)
                                ? CORVATH_UPDATE_BOTH
                                : CORVATH_UPDATE_DATABASE;
        }
    }
    LONG running = CORVATH_UPDATE_RUNNING;
    // The state becomes DONE only if it is still RUNNING, so any error state set above is kept.
    m_updateState.compare_exchange_strong(running, CORVATH_UPDATE_DONE);
}

// --------------------------------------------------------------- statistics

bool CCorvath::UploadStats()
{
    auto stats = Ref<IMalwareStatsDB>::Adopt(GetExtService<IMalwareStatsDB>(m_yard, IID_IMalwareStatsDB));
    platform::debug::Output(L"UploadStats: START\n");
    // With no stats service or no entries, this returns false before any folder is made.
    if (!stats || stats->CountEntries() < 1)
        return false;

    // The export goes under the system temp folder, which is created when it is missing.
    std::wstring temp = L"%SystemRoot%\\Temp";
    ExpandEnvVars(temp);
    if (!platform::fs::PathIsDirectory(temp))
        platform::fs::CreateFolderTree(temp, false);
    const std::wstring folder = NewPrivateFolder(temp);
    if (folder.empty())
        return false;
    const std::wstring exportFile = folder + L"\\ZoravMalwareStats.ssf";
    bool sent = false;
    // Nothing is sent when the export fails, but the cleanup below still runs.
    if (stats->ExportStats(exportFile)) {
        std::string body;
        const std::string base = StatsBase();
        if (!base.empty() && ReadWholeFile(exportFile, body)) {
            platform::http::Request request;
            request.method = "POST";
            request.url = base + "/stats/default.aspx";
            request.body = std::move(body);
            request.headers.emplace_back("Content-Type", "application/octet-stream");
            request.headers.emplace_back("Cache-Control", "no-cache");
            const platform::http::Response reply = platform::http::Send(request);
            // Success needs an OK reply whose body is exactly "1".
            sent = reply.Ok() && platform::text::FromAnsi(reply.body) == L"1";
        }
        if (sent) {
            platform::debug::Output(L"UploadStats: Complete\n");
            // Sent statistics are dropped. Unsent ones are only purged of old entries, so the rest
            // can go on a later upload.
            stats->DropTables();
        } else {
            platform::debug::Output(L"UploadStats: Failed\n");
            stats->PurgeOld();
        }
    }
    // The export file, its XML temp file and the private folder are removed in every case.
    platform::fs::DeleteFile(exportFile);
    platform::fs::DeleteFile(exportFile + L".xmltemp");
    platform::fs::RemoveDirectory(folder);
    return sent;
}
