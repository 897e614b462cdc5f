// DownloadHelper.h - the download side of the driver back end: fetches the
// packages of out-of-date drivers and programs, each into a folder of its
// own under the download folder, and keeps the status the download dialog
// polls.
//
// A package is only ever seen under its final name once its MD5 equals the
// one the driver service announced: the bytes arrive in "<name>.part", which
// is renamed after the check and removed otherwise. HTTPS sources are
// verified; a plain-HTTP source is fetched too, since the digest from the
// verified service reply decides whether anything keeps it. A source of any
// other scheme is refused.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "drivers/DrvItem.h"

namespace drivers {

class CDBManager;

// Removes a file, or a folder with its contents (a link itself, never what it
// leads to). When that fails, the path is kept, unless `remember` is off,
// for the back end's next clear step to try again. True when it is gone.
bool RemovePath(const std::filesystem::path& path, bool remember = true);
// Tries every kept path again; the ones gone now leave the list.
void RetryPendingRemovals();
// The kept paths; emptied when the back end goes.
std::vector<std::filesystem::path> PendingRemovals();
void ForgetPendingRemovals();

// The download's callback: what the back end forwards to its IDrvCallback.
struct DownloadEvents {
    std::function<void(CDrvItem*)> started;
    std::function<void(CDrvItem*, int)> finished;
};

// Item states a download writes.
enum : int32_t { kStateDownloadCancelled = 3, kStateDownloadFailed = 4, kStateDownloaded = 5 };

// Cancel codes: 12 running; 2 ends the run, 10 abandons the current item,
// 11 abandons the current source (the alternative one is tried).
enum : int32_t { kDownloadRunning = 12, kStopRun = 2, kStopItem = 10, kStopSource = 11 };

// An item's result when the service has no package for it: its reply named no
// source, or every source answered that there is no such file (404 or 410).
// That is an answer, not a failure to reach the service, and is told apart
// from 3 so the user is not sent to check a connection that works.
enum : int32_t { kNoPackage = 4 };

// An item's result (and the start's answer) when the folder its package goes
// to cannot be made or is no folder: nothing was asked of the service, and
// the user is told of the folder, not sent to check a connection.
enum : int32_t { kNoFolder = 5 };

class CDownloadHelper {
public:
    CDownloadHelper() = default;
    virtual ~CDownloadHelper() = default;
    CDownloadHelper(const CDownloadHelper&) = delete;
    CDownloadHelper& operator=(const CDownloadHelper&) = delete;

    // 1 done (single items may have failed or have no package), 2 stopped by
    // code 2, 3 bad arguments. `db` (may be null) gets each item's history row.
    int DownloadItems(const std::vector<CDrvItem*>& items, const std::filesystem::path& folder,
                      const DownloadEvents& events, CDBManager* db);
    // One item, for the re-install path: 1, 2, 3, kNoPackage, 5 (folder not
    // usable) or 10.
    int DownloadSingle(CDrvItem* item, const std::filesystem::path& folder);
    // 1 when a package with the item's MD5 lies in its folder under
    // `folder` (the item's local path is then set), else 3 (or a stop code).
    int FindExistingPackage(const std::filesystem::path& folder, CDrvItem* item);

    int GetStatus(CDLStatus* out) const;
    void SetStatus(const CDLStatus& status);
    void ResetStatus();

    std::atomic<int32_t> cancelCode{kDownloadRunning};

    // Settings of the transfer.
    std::string caFile;                              // empty: the process default
    std::chrono::milliseconds connectTimeout{5000};  // as the service's hosts expect
    std::chrono::milliseconds totalTimeout{3600000}; // one package
    std::uint64_t maxPackageBytes = std::uint64_t(8) << 30;

    std::function<void(const std::string&)> log;

    // The package name of an item ("<name> <md5>" without the characters a
    // file name cannot hold), and the file a source URL gives in `folder`
    // (empty when the URL has no "." to take an extension from).
    static std::wstring PackageName(const CDrvItem& item);
    static std::filesystem::path PackageFile(const std::filesystem::path& itemFolder,
                                             const std::wstring& name, const std::string& url);
    // The host path of a package path as items keep it (a Windows path of
    // the prefix, or a host path where no drive reaches the file).
    static std::optional<std::filesystem::path> HostPathOf(const std::wstring& shown);
    // The lower-case MD5 text of a host file; empty when it cannot be read.
    static std::wstring FileMd5(const std::filesystem::path& file);

private:
    bool NeedsDownload(const std::map<std::wstring, CDrvItem*>& done, CDrvItem* item) const;
    void ShareDownloadedPackage(const std::vector<CDrvItem*>& items, CDrvItem* item);
    int DownloadItem(const std::filesystem::path& folder, CDrvItem* item);
    // One transfer: 1, 3 (with `error`), kNoPackage (the source answered 404
    // or 410), or the stop code that aborted it.
    int TransferUrlToFile(const std::string& url, const std::filesystem::path& target,
                          const std::wstring& md5, std::string& error);
    void StartStatus(CDrvItem* item, int32_t kind);
    void Log(const char* text);

    mutable std::mutex m_statusLock;
    CDLStatus m_status;
};

} // namespace drivers
