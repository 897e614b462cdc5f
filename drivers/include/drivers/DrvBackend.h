// DrvBackend.h - the driver back end: runs the driver scan (inventory,
// ignore list, request, service exchange or cached reply, reply parsing,
// history) on one job thread at a time and keeps the ignore list and the
// scan history.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "drivers/DBManager.h"
#include "drivers/DownloadHelper.h"
#include "drivers/DrvItem.h"
#include "drivers/InstallationHelper.h"
#include "drivers/PackageSetup.h"
#include "drivers/ServerExchange.h"
#include "platform/threadgroup.h"

class IEngineClock;

namespace drivers {

struct SDrvBackendConfig {
    std::wstring programFolder;
    std::wstring allUsersFolder; // Windows path: drv_db.db
    std::string userFolder;      // host path: Client.txt, Server.txt, LogFile.txt
    int32_t softwareScan = 0;
    int32_t flag2 = 1, flag3 = 1;

    std::string caFile;                        // optional extra trust anchor for the service
    std::chrono::milliseconds timeout{120000}; // the whole service call
    std::string cachedMd5;                     // the stored "CACHEDMD5" value
    IEngineClock* clock = nullptr;             // the pause per device; null: real time

    // The space available to this user on the volume of a host folder;
    // false when it cannot be read (the download is then refused). Empty:
    // the file system's answer.
    std::function<bool(const std::filesystem::path&, std::uint64_t&)> freeSpace;
    std::chrono::milliseconds downloadTimeout{3600000}; // one package
    // Called on the scan thread when a scan that may use the cached reply
    // finds none it can use (the owner restarts its count of cached scans).
    std::function<void()> cacheMissed;
    // How packages are installed on the prefix (runner, waits, backups).
    SInstallSettings install;
};

class IDrvCallback {
public:
    virtual ~IDrvCallback() = default;
    // On the scan thread, after the state is back to idle. On success the
    // items and the description stay the back end's until the next scan
    // or its destruction; after a failure or a cancel both are null.
    virtual void OnScanComplete(int result, ItemArray* items, CGeneralInfo* info) = 0;
    // On the download thread, around each item and once at the end of the
    // job (after the state is back to idle).
    virtual void OnItemDownloadStarted(CDrvItem*) {}
    virtual void OnItemDownloaded(CDrvItem*, int /*result*/) {}
    virtual void OnDownloadComplete(int /*result*/) {}
    // The installation's questions; nothing is installed unless asked and
    // agreed.
    virtual int ConfirmInstall(CDrvItem*) { return 0; }
    // Told the install method; with the ranked candidates of a package
    // (method 2), returns the path of the one to run (one of the list; empty:
    // the first).
    virtual std::wstring ChooseSetup(int /*method*/, const std::vector<SSetupPriorityStruct>* /*candidates*/)
    {
        return {};
    }
    virtual int OnItemInstalled(CDrvItem*, int /*result*/) { return 0; }
    virtual void OnInstallComplete(int /*result*/) {}
    virtual void OnReinstallComplete(int /*result*/) {}
};

enum : int32_t {
    kStateScanRunning = 1,
    kStateDownloadRunning = 2,
    kStateInstallRunning = 3,
    kStateReinstallRunning = 4,
    kStateIdle = 5
};

class CDrvBackend {
public:
    explicit CDrvBackend(SDrvBackendConfig config);
    // Cancels a running scan and waits for its thread: every step of the
    // scan ends on the cancel flag or its time-out.
    virtual ~CDrvBackend();
    CDrvBackend(const CDrvBackend&) = delete;
    CDrvBackend& operator=(const CDrvBackend&) = delete;

    int Initialize(IDrvCallback* callback);
    std::wstring GetMachineId();
    int GetState() const { return m_state.load(); }
    int StartScan(bool useCachedReply);
    int CancelScan();
    int GetScanStatus(CScanStatus* status) const;
    // The service address ("https://host[:port]"); empty: no service.
    void SetClientUpdateUrl(const std::wstring& url);
    // The installation-data service ("https://host[:port]"); empty: no
    // report of a failed installation is sent.
    void SetInstallationDataUrl(const std::wstring& url);
    // How a failed installation is reported (address, trust, time-out, log).
    SInstallReportContext InstallReportContext(const std::atomic<bool>* cancel);
    // The checksum of the request Server.txt answers, to be stored as
    // "CACHEDMD5" by the owner.
    std::string CachedMd5() const;

    int AddIgnoreItem(const CDrvItem& item);
    int GetIgnoreItems(std::vector<std::unique_ptr<CIgnoredItem>>& out);
    int RemoveIgnoreItem(int32_t id);
    int RemoveAllIgnoreItems();
    int GetScanHistory(std::vector<std::unique_ptr<CHistoryScan>>& out);
    // The items of the newest stored scan left to install (state 6) or to
    // verify (state 11), in a new array the caller owns; null while a job
    // runs or when the database cannot be read. Clears the last scan's
    // items first.
    std::unique_ptr<ItemArray> GetLastScanItems();
    int DeleteScanHistory(int32_t scanId);
    int ClearScanHistory();

    // The download of the packages of `items` (which stay the caller's and
    // must outlive the job) into the download folder: 1 started, 3 another
    // job runs or no items, 4 not enough disk space, 5 bad download folder.
    int StartDownload(const std::vector<CDrvItem*>& items);
    // A Windows path of the prefix (or a host path).
    void SetDownloadFolder(const std::wstring& folder);
    std::wstring GetDownloadFolder() const;
    // Only while a download runs: stores the stop code (2 ends the job); 1,
    // else 3.
    int CancelDownload(int32_t code);
    // Only while a download runs: a copy of its status; 1, else 3.
    int GetDownloadStatus(CDLStatus* status) const;
    // 1 when the item's verified package lies in `folder`, else 0.
    int IsDownloaded(const std::wstring& folder, CDrvItem* item);

    // Installs `items` (which stay the caller's and must outlive the job),
    // asking the callback about each: 1 started, 3 another job runs or no
    // items. Every item not awaiting its verification is marked to install
    // (state 6) first.
    int StartInstall(const std::vector<CDrvItem*>& items);
    // Only while an installation runs: 1, else 3.
    int CancelInstall();
    int GetInstallStatus(int32_t* kind, int32_t* phase, int32_t* number, int32_t* count,
                         const CDrvItem** item) const;
    // Releases a manual installation's wait: 1.
    int SignalInstallEvent();
    // Whether installations are bracketed by restore points (read when an
    // installation starts).
    void SetRestorePoint(bool on) { m_restorePoint = on; }
    bool GetRestorePoint() const { return m_restorePoint; }

    // The re-installation of one item (which stays the caller's and must
    // outlive the job): a package no longer there is downloaded again
    // (phase 1), then its folder is shown for a manual installation (phase
    // 2); OnReinstallComplete gets the last result. 1 started, 3 another job
    // runs or no item.
    int StartReinstall(CDrvItem* item);
    // Only while a re-installation runs: 1, else 3.
    int CancelReinstall();
    int32_t GetReinstallPhase() const { return m_reinstallPhase; }

    std::string LogText() const { return m_helper.LogText(); }

private:
    void InstallThread(std::vector<CDrvItem*> items);
    void ReinstallThread(CDrvItem* item);
    void DownloadThread(std::vector<CDrvItem*> items, std::filesystem::path folder);
    bool ResolveFolder(const std::wstring& folder, std::filesystem::path& host) const;
    void ScanThread();
    int RunPipeline();
    int IgnoreStep();
    void HistoryStep();
    void Clear();
    void JoinFinished();

    SDrvBackendConfig m_config;
    IDrvCallback* m_callback = nullptr;
    std::atomic<int32_t> m_state{kStateIdle};
    // The job threads: the running one and those that ended (a thread that
    // started the next job from its callback is joined later).
    platform::ThreadGroup m_threads;
    std::mutex m_jobLock;
    CScanHelper m_helper;
    bool m_useCache = false;
    ItemArray m_items;
    CGeneralInfo m_info;
    CDBManager m_db;
    bool m_dbOpen = false;
    CDownloadHelper m_download;
    CInstallationHelper m_install;
    std::atomic<bool> m_restorePoint{false};
    std::atomic<int32_t> m_reinstallPhase{0};
    mutable std::mutex m_folderLock;
    std::wstring m_downloadFolder;
    std::string m_installDataUrl;
};

} // namespace drivers
