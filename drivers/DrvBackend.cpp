/*
 * Runs the driver tool's jobs one at a time on worker threads: scan, download, install and
 * reinstall. It also fronts the ignore-list and scan-history database. Each Start method moves the
 * atomic m_state from idle to its job's state under m_jobLock, joins finished threads, resets that
 * job's cancel flags and starts a thread through m_threads. Each thread sets m_state back to idle
 * and then reports through the IDrvCallback given to Initialize. Cancel and status calls only
 * check m_state and touch the helpers' flags, so other threads can call them while a job runs.
 */
#include "drivers/DrvBackend.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "drivers/HardwareScan.h"
#include "drivers/ServerExchange.h"
#include "drivers/SoftwareScan.h"
#include "platform/clock.h"
#include "platform/debug.h"
#include "platform/fs.h"
#include "platform/hostfile.h"
#include "platform/text.h"

namespace drivers {

CDrvBackend::CDrvBackend(SDrvBackendConfig config)
    : m_config(std::move(config)), m_db(m_config.allUsersFolder)
{
    // Sets a null callback and the idle state, so jobs can run before a caller registers a
    // callback; completion reports are skipped until then.
    Initialize(nullptr);
    // The machine's data folder is made by its first writer.
    std::filesystem::path dataFolder;
    // Only a non-empty folder is created, and create_directories failures are absorbed by ec; with
    // an empty setting dataFolder stays empty, which later leaves the default backup folder unset.
    if (!m_config.allUsersFolder.empty() && platform::fs::ToHostPath(m_config.allUsersFolder, dataFolder)) {
        std::error_code ec;
        std::filesystem::create_directories(dataFolder, ec);
    }
    // m_dbOpen is fixed here: the ignore-list and history calls below return 0 without touching
    // m_db when this open did not return 1.
    m_dbOpen = m_db.Open() == 1;
    m_helper.dataFolder = m_config.userFolder;
    m_helper.caFile = m_config.caFile;
    m_helper.timeout = m_config.timeout;
    m_helper.cachedMd5 = m_config.cachedMd5;
    // Sleeps go through the injected clock when one is configured and otherwise block the calling
    // thread; the hardware scan's pause after each kept device uses this.
    IEngineClock* clock = m_config.clock;
    m_helper.sleep = [clock](std::chrono::milliseconds ms) {
        if (clock)
            clock->Sleep(DWORD(ms.count()));
        else
            std::this_thread::sleep_for(ms);
    };
    if (!m_config.userFolder.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(m_config.userFolder, ec);
        // The log names this machine (its id): for this account only, also
        // when an older log was readable by others. Anything but a plain file
        // in its place (a FIFO would hold every open) leaves the driver tools
        // without their log.
        const std::filesystem::path logPath = std::filesystem::path(m_config.userFolder) / "LogFile.txt";
        // O_NOFOLLOW refuses a symbolic link at the log path, and O_TRUNC starts a fresh log for
        // each backend.
        const int fd = platform::hostfile::OpenRegularFile(logPath, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND |
                                                                        O_NOFOLLOW);
        if (fd >= 0) {
            ::fchmod(fd, 0600);
            // The descriptor is owned by a shared_ptr captured in logSink, so it is closed when
            // the last copy of that sink is released, as when the destructor clears it.
            const std::shared_ptr<const int> log(new int(fd), [](const int* p) {
                ::close(*p);
                delete p;
            });
            m_helper.logSink = [log](const std::string& line) { platform::hostfile::WriteAll(*log, line); };
        } else {
            const bool notAFile = errno == EINVAL;
            platform::debug::Output(L"drivers: no log: " + platform::text::FromUtf8(logPath.string()) +
                                    (notAFile ? L" is not a plain file" : L" cannot be written"));
        }
    }
    // Download and install lines go through m_helper.Log, so all jobs share one log text and one
    // sink.
    m_download.log = [this](const std::string& line) { m_helper.Log(line); };
    m_download.caFile = m_config.caFile;
    m_download.totalTimeout = m_config.downloadTimeout;
    m_install.settings = m_config.install;
    // A device's registry key is saved beside the machine's other backups
    // before an INF driver is recorded for it.
    if (m_install.settings.backupFolder.empty() && !dataFolder.empty())
        m_install.settings.backupFolder = dataFolder / "Backup";
    m_install.log = [this](const std::string& line) { m_helper.Log(line); };
    m_helper.Log("\r\n Backend construcor called.");
}

CDrvBackend::~CDrvBackend()
{
    // Every job kind is told to stop before the threads are closed: the scan flag, the download
    // cancel code, and the install flag plus its wake event, so an install waiting on that event
    // sees the cancel.
    m_helper.cancel = true;
    m_download.cancelCode = kStopRun;
    m_install.cancel = true;
    m_install.wake.Set();
    {
        std::lock_guard<std::mutex> g(m_jobLock);
        // Destroyed from a job's own callback, that thread is let go:
        // nothing is left to run after it.
        m_threads.Close();
    }
    // Clear retries pending removals, then ForgetPendingRemovals drops whatever is still pending;
    // the last log line is written before logSink is cleared, which releases the log file.
    Clear();
    ForgetPendingRemovals();
    m_helper.Log("\r\n Backend destructor called.");
    m_helper.logSink = nullptr;
}

int CDrvBackend::Initialize(IDrvCallback* callback)
{
    // Stores the callback and sets the state to idle; the result is always kDone.
    m_callback = callback;
    m_state = kStateIdle;
    m_helper.Log("\r\n Backend Initiallized.");
    return kDone;
}

std::wstring CDrvBackend::GetMachineId()
{
    return CHardwareScan::GetMachineId();
}

void CDrvBackend::SetClientUpdateUrl(const std::wstring& url)
{
    // The new URL is dropped, not queued, so it must be set again after the scan to take effect.
    if (m_state == kStateScanRunning)
        return; // read by the running scan
    m_helper.serviceUrl = platform::text::ToUtf8(url);
}

void CDrvBackend::SetInstallationDataUrl(const std::wstring& url)
{
    // m_folderLock guards this URL as well as the download folder, since InstallReportContext
    // reads it when an install starts.
    std::lock_guard g(m_folderLock);
    m_installDataUrl = platform::text::ToUtf8(url);
}

SInstallReportContext CDrvBackend::InstallReportContext(const std::atomic<bool>* cancel)
{
    // cancel is stored as a pointer, so the flag must outlive the context; StartInstall passes
    // m_install.cancel.
    SInstallReportContext context;
    {
        std::lock_guard g(m_folderLock);
        context.serviceUrl = m_installDataUrl;
    }
    context.caFile = m_config.caFile;
    context.cancel = cancel;
    context.log = [this](const std::string& line) { m_helper.Log(line); };
    return context;
}

std::string CDrvBackend::CachedMd5() const
{
    // While a scan runs, the value given at construction is returned instead of the helper's copy,
    // which the scan uses.
    return m_state == kStateScanRunning ? m_config.cachedMd5 : m_helper.cachedMd5;
}

void CDrvBackend::JoinFinished()
{
    // Called with m_jobLock held and no scan running.
    m_threads.JoinAll();
}

void CDrvBackend::Clear()
{
    m_helper.Log("\r\n Backend clear function called.");
    // Pending removals are retried before the items are dropped; status, items and general info
    // are then reset, so a new or failed scan shows nothing of the last one.
    RetryPendingRemovals();
    m_helper.ResetStatus();
    m_items.clear();
    m_info = {};
}

int CDrvBackend::StartScan(bool useCachedReply)
{
    // The lock serialises the Start calls and GetLastScanItems; the exchange moves idle to running
    // only if no job of any kind is active, so a second Start gets kError.
    std::lock_guard<std::mutex> g(m_jobLock);
    int32_t idle = kStateIdle;
    if (!m_state.compare_exchange_strong(idle, kStateScanRunning))
        return kError;
    m_helper.Log("\r\n Scan started Initiallized.");
    // Earlier threads are joined and old results cleared only after the state switch, so no other
    // Start can interleave.
    JoinFinished();
    Clear();
    // The cache choice and a cleared cancel flag must be in place before the thread starts, since
    // RunPipeline reads them.
    m_useCache = useCachedReply;
    m_helper.cancel = false;
    try {
        m_threads.Start([this] { ScanThread(); });
    } catch (const std::system_error&) {
        m_state = kStateIdle;
        return kError;
    }
    return kDone;
}

int CDrvBackend::CancelScan()
{
    if (m_state != kStateScanRunning)
        return kError;
    m_helper.Log("\r\n Scan Cancelled.");
    // Only sets the flag; the pipeline steps notice it at their Cancelled checks.
    m_helper.cancel = true;
    return kDone;
}

int CDrvBackend::GetScanStatus(CScanStatus* status) const
{
    // Status is only given while a scan runs; once it ends, results come through OnScanComplete.
    if (m_state != kStateScanRunning || !status)
        return kError;
    *status = m_helper.Status();
    return kDone;
}

void CDrvBackend::ScanThread()
{
    m_helper.Log("\r\n Scanning thread started.");
    const int result = RunPipeline();
    // A failed or cancelled scan clears partial items, and the callback then gets null item and
    // info pointers.
    if (result != kDone)
        Clear();
    // m_state returns to idle before the callback, so status calls made inside it already see no
    // running scan.
    m_state = kStateIdle;
    m_helper.Log("\r\n Scan process completed.");
    if (m_callback)
        m_callback->OnScanComplete(result, result == kDone ? &m_items : nullptr,
                                   result == kDone ? &m_info : nullptr);
}

int CDrvBackend::RunPipeline()
{
    // Steps run in order, and the first result other than kDone ends the pipeline with that
    // result; the software scan runs only when configured.
    CHardwareScan hardware;
    int rc = hardware.Scan(m_helper, m_items, m_info);
    if (rc != kDone)
        return rc;
    if (m_config.softwareScan && (rc = CSoftwareScan::Scan(m_helper, m_items, m_info)) != kDone)
        return rc;
    if ((rc = IgnoreStep()) != kDone)
        return rc;
    std::wstring request;
    if ((rc = CXMLHelper::BuildRequest(&m_info, request, &m_items, m_helper)) != kDone)
        return rc;
    bool parsed = false;
    // With a cache requested, a stored reply for this request is parsed first. A cancel during
    // that parse ends the scan, while a missing reply or any other parse failure calls cacheMissed
    // and falls back to the server.
    if (m_useCache) {
        std::wstring cached;
        if (ReadCachedReply(m_helper, request, cached)) {
            m_helper.SetStage(4);
            rc = ParseReply(cached, &m_items, m_helper);
            if (rc == kCancelled)
                return rc;
            parsed = rc == kDone;
        }
        if (!parsed && m_config.cacheMissed)
            m_config.cacheMissed();
    }
    if (!parsed) {
        std::wstring reply;
        if ((rc = CServerCommunicator::Exchange(request, reply, m_helper)) != kDone)
            return rc;
        if ((rc = ParseReply(reply, &m_items, m_helper)) != kDone)
            return rc;
    }
    // History is stored only after a reply parsed, and its outcome does not change the scan's
    // result.
    HistoryStep();
    return kDone;
}

int CDrvBackend::IgnoreStep()
{
    m_helper.Log("\r\n Ignore Item Started.");
    m_helper.SetStatusItem(nullptr);
    // Uses its own database object on the scan thread rather than m_db; no items or a failed open
    // leaves every item unmarked and still counts as success.
    CDBManager db(m_config.allUsersFolder);
    if (m_items.empty() || db.Open() != 1)
        return kDone;
    // Cancel is checked once per item, before its lookup.
    for (auto it = m_items.rbegin(); it != m_items.rend(); ++it) {
        if (m_helper.Cancelled()) {
            m_helper.Log("\r\n Returning from Ignore Item as user pressed cancel.");
            return kCancelled;
        }
        if (db.IsIgnored(**it))
            (*it)->state = kStateIgnored;
    }
    m_helper.Log("\r\n Ignore Item completed.");
    return kDone;
}

void CDrvBackend::HistoryStep()
{
    m_helper.Log("\r\nStarting history.");
    CDBManager db(m_config.allUsersFolder);
    // No items or a failed open skips storing without failing the scan.
    if (m_items.empty() || db.Open() != 1)
        return;
    db.StoreScan(m_items);
    m_helper.Log("\r\nDone history.");
}

int CDrvBackend::AddIgnoreItem(const CDrvItem& item)
{
    // These calls return 0 when the database did not open at construction and otherwise pass on
    // the database's own result.
    return m_dbOpen ? m_db.AddIgnoredItem(item) : 0;
}

int CDrvBackend::GetIgnoreItems(std::vector<std::unique_ptr<CIgnoredItem>>& out)
{
    return m_dbOpen ? m_db.GetIgnoredItems(out) : 0;
}

int CDrvBackend::RemoveIgnoreItem(int32_t id)
{
    if (!m_dbOpen)
        return 0;
    // The item is built from the id alone, with empty texts and a zero last field; while the
    // database is open the result is 1 whatever the removal did.
    m_db.RemoveIgnoredItem(CIgnoredItem(id, {}, {}, {}, {}, 0));
    return 1;
}

int CDrvBackend::RemoveAllIgnoreItems()
{
    if (!m_dbOpen)
        return 0;
    m_db.RemoveAllIgnoredItems();
    return 1;
}

int CDrvBackend::GetScanHistory(std::vector<std::unique_ptr<CHistoryScan>>& out)
{
    return m_dbOpen ? m_db.GetScanHistory(out) : 0;
}

std::unique_ptr<ItemArray> CDrvBackend::GetLastScanItems()
{
    std::lock_guard<std::mutex> g(m_jobLock);
    // Refused while any job runs or without a database; current scan results are cleared before
    // the last stored scan is loaded, and a 0 from the database gives null.
    if (m_state != kStateIdle || !m_dbOpen)
        return nullptr;
    JoinFinished();
    Clear();
    auto items = std::make_unique<ItemArray>();
    if (m_db.GetLastScanItems(*items) == 0)
        return nullptr;
    return items;
}

int CDrvBackend::DeleteScanHistory(int32_t scanId)
{
    return m_dbOpen ? m_db.DeleteScan(scanId) : 0;
}

int CDrvBackend::ClearScanHistory()
{
    return m_dbOpen ? m_db.DeleteAllScans() : 0;
}

// ------------------------------------------------------------- downloads

bool CDrvBackend::ResolveFolder(const std::wstring& folder, std::filesystem::path& host) const
{
    // An empty folder never resolves; a path starting with '/' is used as a host path unchanged,
    // and any other path goes through ToHostPath.
    if (folder.empty())
        return false;
    if (folder[0] == L'/') {
        host = platform::text::ToUtf8(folder);
        return true;
    }
    return platform::fs::ToHostPath(folder, host);
}

void CDrvBackend::SetDownloadFolder(const std::wstring& folder)
{
    std::lock_guard g(m_folderLock);
    m_downloadFolder = folder;
}

std::wstring CDrvBackend::GetDownloadFolder() const
{
    std::lock_guard g(m_folderLock);
    return m_downloadFolder;
}

namespace {

// The megabytes at the start of a size text ("12.50 MB"); 0 when none.
double LeadingMegabytes(const std::wstring& text)
{
    const std::string narrow = platform::text::ToUtf8(text);
    char* end = nullptr;
    const double value = std::strtod(narrow.c_str(), &end);
    // strtod reads the leading number: "12.50 MB" gives 12.5, while text with no number, or a
    // value of zero or below, gives 0.
    return end != narrow.c_str() && value > 0 ? value : 0.0;
}

} // namespace

int CDrvBackend::StartDownload(const std::vector<CDrvItem*>& items)
{
    std::lock_guard<std::mutex> g(m_jobLock);
    int32_t idle = kStateIdle;
    // An empty list is refused before the state changes.
    if (items.empty() || !m_state.compare_exchange_strong(idle, kStateDownloadRunning))
        return kError;
    std::filesystem::path folder;
    std::error_code ec;
    bool usable = ResolveFolder(GetDownloadFolder(), folder);
    // A missing folder is created once; a folder that still is not a directory returns kNoFolder
    // with the state reset.
    if (usable && !std::filesystem::is_directory(folder, ec)) {
        std::filesystem::create_directories(folder, ec);
        usable = std::filesystem::is_directory(folder, ec);
        if (!usable)
            m_helper.Log("\r\n Unable to create a download location.");
    }
    if (!usable) {
        m_helper.Log("\r\n Download location is not valid.");
        m_state = kStateIdle;
        return kNoFolder;
    }
    double megabytes = 0;
    for (const CDrvItem* item : items)
        if (item)
            megabytes += LeadingMegabytes(item->packageSize) + 0.01;
    // The sum is truncated to whole megabytes before scaling: 15.52 becomes 15, that is 15728640
    // bytes.
    const std::uint64_t needed = std::uint64_t(megabytes) * 1048576u;
    std::uint64_t available = 0;
    bool known = false;
    // An injected freeSpace reporter replaces the file-system query; unknown free space refuses
    // the download, as does free space not above the need.
    if (m_config.freeSpace) {
        known = m_config.freeSpace(folder, available);
    } else {
        const std::filesystem::space_info space = std::filesystem::space(folder, ec);
        known = !ec;
        available = space.available;
    }
    if (!known || available <= needed) {
        m_helper.Log("\r\n Disk spcae is not sufficient for Download Operation to proceed.");
        m_state = kStateIdle;
        return 4;
    }
    m_helper.Log("\r\n Download Started.");
    // Finished threads are joined and the download's cancel code and status reset only after the
    // folder and space checks pass.
    JoinFinished();
    m_download.cancelCode = kDownloadRunning;
    m_download.ResetStatus();
    try {
        // The item pointers and folder are copied into the thread; the items themselves must stay
        // alive until OnDownloadComplete.
        m_threads.Start([this, items, folder] { DownloadThread(items, folder); });
    } catch (const std::system_error&) {
        m_state = kStateIdle;
        return kError;
    }
    return kDone;
}

void CDrvBackend::DownloadThread(std::vector<CDrvItem*> items, std::filesystem::path folder)
{
    m_helper.Log("\r\n Download Thread Started.");
    CDBManager db(m_config.allUsersFolder);
    // The thread opens its own database and passes null to DownloadItems when the open fails.
    const bool dbOpen = db.Open() == 1;
    DownloadEvents events;
    // Per-item events stay empty when there is no callback.
    if (m_callback) {
        events.started = [this](CDrvItem* item) { m_callback->OnItemDownloadStarted(item); };
        events.finished = [this](CDrvItem* item, int result) { m_callback->OnItemDownloaded(item, result); };
    }
    const int result = m_download.DownloadItems(items, folder, events, dbOpen ? &db : nullptr);
    // The state goes idle before OnDownloadComplete, as in the scan thread.
    m_state = kStateIdle;
    m_helper.Log("\r\n Download Process completed.");
    if (m_callback)
        m_callback->OnDownloadComplete(result);
}

int CDrvBackend::CancelDownload(int32_t code)
{
    if (m_state != kStateDownloadRunning)
        return kError;
    m_helper.Log("\r\n Returning from Download as user pressed cancel.");
    // The code is stored as given; the download reads it through cancelCode.
    m_download.cancelCode = code;
    return kDone;
}

int CDrvBackend::GetDownloadStatus(CDLStatus* status) const
{
    if (m_state != kStateDownloadRunning || !status)
        return kError;
    return m_download.GetStatus(status);
}

int CDrvBackend::IsDownloaded(const std::wstring& folder, CDrvItem* item)
{
    std::filesystem::path host;
    if (!item || !ResolveFolder(folder, host))
        return 0;
    // A fresh CDownloadHelper does the check without touching m_download; the result is 1 only
    // when FindExistingPackage returns exactly 1, and 0 for a null item or an unresolvable folder.
    CDownloadHelper probe;
    return probe.FindExistingPackage(host, item) == 1 ? 1 : 0;
}

// ---------------------------------------------------------- installation

int CDrvBackend::StartInstall(const std::vector<CDrvItem*>& items)
{
    std::lock_guard<std::mutex> g(m_jobLock);
    int32_t idle = kStateIdle;
    if (items.empty() || !m_state.compare_exchange_strong(idle, kStateInstallRunning))
        return kError;
    m_helper.Log("\r\n Install Process Started.");
    JoinFinished();
    {
        CDBManager db(m_config.allUsersFolder);
        const bool open = db.Open() == 1;
        // Each non-null item not awaiting verification gets state 6 before the thread starts, and
        // its history row is updated when the database opened.
        for (CDrvItem* item : items)
            if (item && item->state != kStateAwaitingVerification) {
                item->state = 6;
                if (open)
                    db.UpdateHistoryItem(item);
            }
    }
    // cancel and wake are reset before the report context is built, since that context points at
    // m_install.cancel, which CancelInstall sets before signalling wake.
    m_install.cancel = false;
    m_install.wake.Reset();
    m_install.report = InstallReportContext(&m_install.cancel);
    try {
        m_threads.Start([this, items] { InstallThread(items); });
    } catch (const std::system_error&) {
        m_state = kStateIdle;
        return kError;
    }
    return kDone;
}

void CDrvBackend::InstallThread(std::vector<CDrvItem*> items)
{
    m_helper.Log("\r\n Install Thread Started.");
    m_install.status.Reset();
    // The restore-point setting is copied at thread start, so later changes to m_restorePoint are
    // not seen by this install.
    m_install.settings.restorePoint = m_restorePoint;
    CHardwareScan hardware;
    // General system info is refreshed for each install.
    hardware.FillGeneralInfo(m_helper, m_install.info);
    CDBManager db(m_config.allUsersFolder);
    const bool open = db.Open() == 1;
    const int result = m_install.InstallItems(items, m_callback, open ? &db : nullptr);
    m_state = kStateIdle;
    m_helper.Log("\r\n Install Process completed.");
    if (m_callback)
        m_callback->OnInstallComplete(result);
}

int CDrvBackend::CancelInstall()
{
    if (m_state != kStateInstallRunning)
        return kError;
    m_helper.Log("\r\n Returning from Install as user pressed cancel.");
    m_install.cancel = true;
    m_install.wake.Set();
    return kDone;
}

int CDrvBackend::GetInstallStatus(int32_t* kind, int32_t* phase, int32_t* number, int32_t* count,
                                  const CDrvItem** item) const
{
    // An install must be running and all five outputs must be non-null.
    if (m_state != kStateInstallRunning || !kind || !phase || !number || !count || !item)
        return kError;
    *kind = m_install.status.kind;
    *phase = m_install.status.phase;
    *number = m_install.status.number;
    *count = m_install.status.count;
    *item = m_install.status.item;
    return kDone;
}

int CDrvBackend::SignalInstallEvent()
{
    // Sets the wake event in any state, waking an install that waits on it.
    m_install.wake.Set();
    return kDone;
}

int CDrvBackend::StartReinstall(CDrvItem* item)
{
    std::lock_guard<std::mutex> g(m_jobLock);
    int32_t idle = kStateIdle;
    if (!item || !m_state.compare_exchange_strong(idle, kStateReinstallRunning))
        return kError;
    JoinFinished();
    // Phase 0 means neither download nor install has begun; CancelReinstall uses the phase to
    // choose what to stop.
    m_reinstallPhase = 0;
    m_download.cancelCode = kDownloadRunning;
    m_install.cancel = false;
    m_install.wake.Reset();
    m_helper.Log("\r\n Re-Install Process started.");
    try {
        m_threads.Start([this, item] { ReinstallThread(item); });
    } catch (const std::system_error&) {
        m_state = kStateIdle;
        return kError;
    }
    return kDone;
}

void CDrvBackend::ReinstallThread(CDrvItem* item)
{
    m_helper.Log("\r\n Re-Install Thread started.");
    // result starts at 1, so an existing package goes straight to install; a download result other
    // than 1 skips the install and is reported instead.
    int result = 1;
    const std::optional<std::filesystem::path> package = CDownloadHelper::HostPathOf(item->localPackagePath);
    std::error_code ec;
    // A download is needed when the stored package path does not map to a host path or is not a
    // regular file.
    if (!package || !std::filesystem::is_regular_file(*package, ec)) {
        m_reinstallPhase = 1;
        m_download.ResetStatus();
        std::filesystem::path folder;
        // An unresolvable download folder gives kNoFolder without downloading.
        result =
            ResolveFolder(GetDownloadFolder(), folder) ? m_download.DownloadSingle(item, folder) : kNoFolder;
    }
    if (result == 1) {
        m_reinstallPhase = 2;
        m_install.status.Reset();
        m_install.settings.restorePoint = m_restorePoint;
        result = m_install.ReinstallItem(*item);
    }
    // Phase and both cancel flags are reset before the state goes idle, so a cancel given during
    // this reinstall does not carry over.
    m_reinstallPhase = 0;
    m_download.cancelCode = kDownloadRunning;
    m_install.cancel = false;
    m_state = kStateIdle;
    m_helper.Log("\r\n Re-Install Process completed.");
    if (m_callback)
        m_callback->OnReinstallComplete(result);
}

int CDrvBackend::CancelReinstall()
{
    if (m_state != kStateReinstallRunning)
        return kError;
    m_helper.Log("\r\n Re-Install Process cancelled.");
    // The download is stopped only in phase 1; the install flag and wake are set in every phase,
    // so a cancel before phase 2 also stops the install.
    if (m_reinstallPhase == 1)
        m_download.cancelCode = kStopRun;
    m_install.cancel = true;
    m_install.wake.Set();
    return kDone;
}

} // namespace drivers
