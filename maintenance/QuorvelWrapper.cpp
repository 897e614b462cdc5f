/*
 * Wraps the driver back end as the engine's driver module. The constructor fills the back-end
 * configuration from the engine configuration and the user registry key, then creates and
 * initializes the back end with this object as its callback. StartScan uses two profile counters
 * to decide whether the back end may answer from its cached reply. OnScanComplete, called back by
 * the back end, turns its items into driver results, sets the result code, stores the reply
 * checksum and signals the done event. The download calls share one listener pointer under
 * m_listenerLock; StartDownload sets it, and it is cleared when the download completes or fails to
 * start.
 */
#include "maintenance/QuorvelWrapper.h"

#include "maintenance/EngineSettings.h"
#include "maintenance/MaintIgnoreManager.h"
#include "maintenance/ScanResultObjects.h"
#include "platform/debug.h"
#include "platform/registry.h"
#include "platform/regkey.h"
#include "platform/text.h"

namespace reg = platform::reg;

namespace {

const wchar_t kCachedScanCount[] = L"CACHEDSCANCOUNT";
const wchar_t kScanCount[] = L"SCANCOUNT";
const wchar_t kCachedMd5[] = L"CACHEDMD5";
const wchar_t kDefaultDownloadFolder[] = L"C:\\Downloads";

// How many scans may answer from the cached reply between two fresh
// exchanges: a few at first, more once the program is used often.
DWORD CachedScanLimit(DWORD scanCount)
{
    // Example: with SCANCOUNT 12 the limit is 5, so cached counts 0 to 4 may still use the cache;
    // from SCANCOUNT 30 on, the limit is 10.
    return scanCount < 30 ? 5 : 10;
}

} // namespace

CQuorvelWrapper::CQuorvelWrapper(const ScanModuleContext& context, drivers::SDrvBackendConfig config)
    : m_config(context.config), m_results(context.resultReceiver), m_progress(context.progressReceiver)
{
    // Copied out so the service addresses can still be read after config has been moved into the
    // back end.
    std::wstring programFolder;
    if (m_config) {
        programFolder = m_config->programFolder;
        config.programFolder = programFolder;
        config.allUsersFolder = m_config->commonDataFolder;
        std::filesystem::path userFolder;
        // The user folder is set only when a user data folder is configured and
        // ResolveEngineFolder succeeds; otherwise the caller's value stays.
        if (!m_config->userDataFolder.empty() && ResolveEngineFolder(m_config->userDataFolder, userFolder))
            config.userFolder = userFolder.string();
        reg::Key key;
        if (key.Open(m_config->userRootKey, UserKeyPath(), KEY_READ) == ERROR_SUCCESS) {
            std::wstring md5;
            // A missing CACHEDMD5 value leaves the caller's cachedMd5 as it was.
            if (reg::QueryString(key.get(), kCachedMd5, &md5) == ERROR_SUCCESS)
                config.cachedMd5 = platform::text::ToUtf8(md5);
            key.Close();
        }
    }
    config.softwareScan = 0;
    config.flag2 = config.flag3 = 1;
    // Callers may supply their own clock and cache-miss hook; only empty ones are filled here.
    if (!config.clock)
        config.clock = context.clock;
    if (!config.cacheMissed)
        config.cacheMissed = [this] { WriteProfileInt(kCachedScanCount, 0); };
    // config is moved here, which is why programFolder was copied beforehand.
    m_backend = std::make_unique<drivers::CDrvBackend>(std::move(config));
    // Initialize receives this as the IDrvCallback, so the back end delivers OnScanComplete and
    // the download callbacks to this object.
    m_backend->Initialize(this);
    m_backend->SetDownloadFolder(kDefaultDownloadFolder);
    if (!programFolder.empty()) {
        const std::wstring service = ReadProgramSetting(programFolder, "DRIVER_SERVICE_URL");
        // A setting that is empty or only whitespace counts as no service; without a program
        // folder, m_serviceConfigured keeps its default of true.
        m_serviceConfigured = service.find_first_not_of(L" \t\r\n") != std::wstring::npos;
        m_backend->SetClientUpdateUrl(service);
        m_backend->SetInstallationDataUrl(ReadProgramSetting(programFolder, "INSTALL_DATA_SERVICE_URL"));
    }
}

CQuorvelWrapper::~CQuorvelWrapper()
{
    m_backend.reset(); // ends and joins a running job first
}

// ------------------------------------------------------------------ profile

std::wstring CQuorvelWrapper::UserKeyPath() const
{
    // Trailing backslashes are stripped, so a path ending in one or more of them names the same
    // subkey.
    std::wstring path = m_config ? m_config->userKeyPath : std::wstring();
    while (!path.empty() && path.back() == L'\\')
        path.pop_back();
    return path;
}

// Returns false when there is no configuration, the key cannot be opened or the value cannot be
// read.
bool CQuorvelWrapper::ReadProfileInt(const wchar_t* name, DWORD& value) const
{
    if (!m_config)
        return false;
    reg::Key key;
    if (key.Open(m_config->userRootKey, UserKeyPath(), KEY_READ) != ERROR_SUCCESS)
        return false;
    const bool found = reg::QueryDword(key.get(), name, &value) == ERROR_SUCCESS;
    return found;
}

void CQuorvelWrapper::WriteProfileInt(const wchar_t* name, DWORD value) const
{
    if (!m_config)
        return;
    reg::Key key;
    // Create rather than Open, so the first write works even before the user key exists.
    if (key.Create(m_config->userRootKey, UserKeyPath(), KEY_ALL_ACCESS) != ERROR_SUCCESS) {
        platform::debug::Output(L"Driver module: the profile value could not be written");
        return;
    }
    reg::SetDword(key.get(), name, value);
}

void CQuorvelWrapper::WriteProfileString(const wchar_t* name, const std::wstring& value) const
{
    if (!m_config)
        return;
    reg::Key key;
    if (key.Create(m_config->userRootKey, UserKeyPath(), KEY_ALL_ACCESS) != ERROR_SUCCESS)
        return;
    reg::SetString(key.get(), name, value);
}

// --------------------------------------------------------------------- scan

bool CQuorvelWrapper::StartScan()
{
    // Cleared first so a result code from an earlier scan does not remain while this one runs.
    m_scanResultCode = 0;
    DWORD stored = 0;
    // -1 marks a missing counter: the cache is then skipped this time and the counter is written
    // as 0, so the next scan may use it.
    const LONG cached = ReadProfileInt(kCachedScanCount, stored) ? LONG(stored) : -1;
    bool useCache = false;
    LONG next = 0;
    if (cached >= 0) {
        DWORD scanCount = 0;
        ReadProfileInt(kScanCount, scanCount); // unsigned: a negative count counts as large
        // Trace: SCANCOUNT 12 and CACHEDSCANCOUNT 4 give 4 < 5, so the cache is used and 5 is
        // stored; the next scan sees 5, which is not below 5, makes a fresh exchange and stores 0.
        if (cached < LONG(CachedScanLimit(scanCount))) {
            useCache = true;
            next = cached + 1;
        }
    }
    // Written before the back end starts, so the counter advances even when the start below fails.
    WriteProfileInt(kCachedScanCount, DWORD(next));
    // Anything but kDone means no scan started, and the done event will not be signalled.
    if (m_backend->StartScan(useCache) != drivers::kDone) {
        platform::debug::Output(L"Error Starting Driver Scanning");
        return false;
    }
    return true;
}

void CQuorvelWrapper::PumpScanProgress()
{
    drivers::CScanStatus status;
    // The status is read on every call; without a progress receiver nothing is passed on.
    m_backend->GetScanStatus(&status);
    if (m_progress)
        m_progress->SetProgress(
            new CScanProgressDrivers(status.text, DWORD(status.stage), double(status.count)));
}

void CQuorvelWrapper::OnScanComplete(int result, drivers::ItemArray* items, drivers::CGeneralInfo*)
{
    // Items are reported only when both the array and a result receiver exist; the result code and
    // checksum below are updated either way.
    if (items && m_results) {
        for (const std::unique_ptr<CDrvItem>& item : *items) {
            // A driver on the ignore list is never reported, whatever the
            // service said of it.
            if (!item || item->state == drivers::kStateIgnored)
                continue;
            const int32_t status = item->status;
            // Only these three statuses become results; items with any other status are dropped.
            if (status == drivers::kStatusDriverUpToDate || status == drivers::kStatusDriverNotListed ||
                status == drivers::kStatusDriverOutdated)
                m_results->OnScanResult(new CScanResultDriver(item.get(), this));
        }
    }
    // Without a driver service nothing was asked, so nothing failed: the
    // results say the service is not set up.
    m_scanResultCode = result == drivers::kError && m_serviceConfigured ? 1 : 0;
    // Kept as CACHEDMD5, which the constructor hands back to the next back end as cachedMd5.
    WriteProfileString(kCachedMd5, platform::text::FromUtf8(m_backend->CachedMd5()));
    // Signalled last, so a waiter finds the results, the result code and the checksum already in
    // place.
    m_scanDone.Set();
}

// ------------------------------------------------------------- ignore list

DWORD CQuorvelWrapper::AddIgnoreItem(CDrvItem* item)
{
    // A null item returns 0 without reaching the back end.
    return item ? DWORD(m_backend->AddIgnoreItem(*item)) : 0;
}

DWORD CQuorvelWrapper::RemoveIgnoreEntry(IIgnoreEntry* entry)
{
    if (!entry)
        return 0;
    const DWORD type = entry->GetType();
    // Entries of other types are not held by the driver database; their type is returned
    // untouched.
    if (type != kIgnoreDriver)
        return type;
    auto* driver = dynamic_cast<IIgnoreDriverEntry*>(entry);
    // An entry of the driver type that is not an IIgnoreDriverEntry returns 0.
    return driver ? DWORD(m_backend->RemoveIgnoreItem(int32_t(driver->GetId()))) : 0;
}

void CQuorvelWrapper::GetIgnoreEntries(std::vector<IIgnoreEntry*>& entries)
{
    std::vector<std::unique_ptr<CIgnoredItem>> records;
    // Each non-null record becomes a new entry appended to the caller's vector, which is not
    // cleared first.
    m_backend->GetIgnoreItems(records);
    for (const std::unique_ptr<CIgnoredItem>& record : records)
        if (record)
            entries.push_back(new CIgnoreDriverEntry(*record));
}

// ---------------------------------------------------------------- downloads

std::vector<IScanResult*>* CQuorvelWrapper::GetLastScanResults()
{
    std::vector<std::unique_ptr<drivers::CHistoryScan>> history;
    // Results come only from a return of 1 with a non-null newest stored scan; otherwise null is
    // returned.
    if (m_backend->GetScanHistory(history) != 1 || history.empty() || !history.front())
        return nullptr;
    // The vector and each result are allocated here and go to the caller.
    auto* results = new std::vector<IScanResult*>;
    for (const std::unique_ptr<CDrvItem>& item : history.front()->items)
        if (item)
            results->push_back(new CScanResultDriver(item.get(), this));
    // The results point at the newest scan's items: it stays while the
    // module lives.
    m_keptScans.push_back(std::move(history.front()));
    return results;
}

DWORD CQuorvelWrapper::StartDownload(IScanResult* result, IDriverDownloader* listener)
{
    auto* driver = dynamic_cast<IScanResultDriver*>(result);
    // The result must be of the driver type (3) and carry an item.
    if (!result || result->GetType() != 3 || !driver || !driver->GetItem())
        return 3;
    if (m_backend->GetState() != drivers::kStateIdle)
        return 3; // the running job keeps its listener
    {
        // Set under the lock because the download thread's callbacks read m_listener.
        std::lock_guard lock(m_listenerLock);
        m_listener = listener;
        // m_downloadItems is replaced by a one-item list on every download.
        m_downloadItems.assign(1, driver->GetItem());
    }
    const int started = m_backend->StartDownload(m_downloadItems);
    // When the back end does not return kDone, the listener is dropped so a later callback does
    // not reach it.
    if (started != drivers::kDone) {
        std::lock_guard lock(m_listenerLock);
        m_listener = nullptr;
    }
    return DWORD(started);
}

DWORD CQuorvelWrapper::IsDownloaded(IScanResult* result, const std::wstring& folder)
{
    auto* driver = dynamic_cast<IScanResultDriver*>(result);
    if (!result || result->GetType() != 3 || !driver || !m_backend)
        return 0;
    // Only a back-end answer of exactly 1 counts as downloaded; any other value gives 0.
    return m_backend->IsDownloaded(folder, driver->GetItem()) == 1 ? 1 : 0;
}

void CQuorvelWrapper::OnItemDownloadStarted(CDrvItem* item)
{
    std::lock_guard lock(m_listenerLock);
    if (m_listener)
        m_listener->OnDownloadStarted(item);
}

void CQuorvelWrapper::OnItemDownloaded(CDrvItem* item, int result)
{
    std::lock_guard lock(m_listenerLock);
    if (m_listener)
        m_listener->OnDownloadStatus(item, result);
}

void CQuorvelWrapper::OnDownloadComplete(int result)
{
    std::lock_guard lock(m_listenerLock);
    if (m_listener)
        m_listener->OnDownloadFinished(result);
    // Cleared after the final notice, so further download callbacks reach no one until
    // StartDownload sets a new listener.
    m_listener = nullptr;
}
