/*
 * Fetches the packages of driver and software items into a folder, one subfolder per package named
 * from the item's name and MD5. Each item first gets a search for an earlier file whose MD5
 * matches. Failing that, its download URL and then its package path are fetched over HTTP, with
 * the MD5 checked by the transfer. Progress is kept in a status record that other threads read
 * through GetStatus under a lock. The atomic cancelCode is checked between steps and in the
 * progress callback; depending on its value it stops the whole run, the current item or one
 * source. A process-wide list remembers paths that could not be removed, so they can be retried
 * later.
 */
#include "drivers/DownloadHelper.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "common/Md5Context.h"
#include "drivers/DBManager.h"
#include "platform/fs.h"
#include "platform/hostfile.h"
#include "platform/http.h"
#include "platform/text.h"

namespace drivers {

namespace stdfs = std::filesystem;

namespace {

// The characters a Windows file name cannot hold.
bool IsForbidden(wchar_t c)
{
    return std::wstring_view(L"/\\:*\"?<>|").find(c) != std::wstring_view::npos;
}

// Drops forbidden characters rather than replacing them, so "Name: A/B" becomes "Name AB".
std::wstring WithoutForbidden(std::wstring_view text)
{
    std::wstring out;
    for (wchar_t c : text)
        if (!IsForbidden(c))
            out += c;
    return out;
}

// Uses 1048576 bytes to the megabyte, so 1572864 bytes gives "1.50 MB".
std::wstring Megabytes(double bytes)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f MB", bytes / 1048576.0);
    return platform::text::FromUtf8(buf);
}

// How the dialog shows a host path: through the prefix's drives.
std::wstring ShownPath(const stdfs::path& host)
{
    // Falls back to the host path as text when it cannot be mapped to a Windows path.
    std::wstring shown = platform::fs::ToWindowsPath(host);
    return shown.empty() ? platform::text::FromUtf8(host.string()) : shown;
}

std::mutex g_pendingLock;
// Paths whose removal failed and that the caller asked to remember; every access holds
// g_pendingLock.
std::vector<stdfs::path> g_pending;

// Success means the path no longer exists. symlink_status is used so that a dangling link still
// counts as present.
bool RemoveNow(const stdfs::path& p)
{
    std::error_code ec;
    stdfs::remove_all(p, ec);
    return !stdfs::exists(stdfs::symlink_status(p, ec)); // a missing path sets ec too
}

} // namespace

// Returns true when the path is gone. Otherwise, if `remember` is set, the path is added to the
// pending list once; a duplicate is not added again.
bool RemovePath(const stdfs::path& path, bool remember)
{
    if (RemoveNow(path))
        return true;
    if (remember) {
        std::lock_guard g(g_pendingLock);
        if (std::find(g_pending.begin(), g_pending.end(), path) == g_pending.end())
            g_pending.push_back(path);
    }
    return false;
}

void RetryPendingRemovals()
{
    std::lock_guard g(g_pendingLock);
    // Entries removed now leave the list, and those still failing stay for the next retry.
    std::erase_if(g_pending, RemoveNow);
}

std::vector<stdfs::path> PendingRemovals()
{
    std::lock_guard g(g_pendingLock);
    return g_pending;
}

void ForgetPendingRemovals()
{
    std::lock_guard g(g_pendingLock);
    g_pending.clear();
}

// Text starting with "/" is already a host path. Any other text is mapped from its Windows form
// and may give no path.
std::optional<stdfs::path> CDownloadHelper::HostPathOf(const std::wstring& shown)
{
    if (!shown.empty() && shown[0] == L'/')
        return stdfs::path(platform::text::ToUtf8(shown));
    return platform::fs::HostPath(shown);
}

std::wstring CDownloadHelper::PackageName(const CDrvItem& item)
{
    return WithoutForbidden(item.name + L" " + item.packageMd5);
}

stdfs::path CDownloadHelper::PackageFile(const stdfs::path& itemFolder, const std::wstring& name,
                                         const std::string& url)
{
    const std::size_t dot = url.rfind('.');
    if (dot == std::string::npos)
        return {};
    const std::wstring ext = WithoutForbidden(platform::text::FromUtf8(url.substr(dot)));
    return itemFolder / platform::text::ToUtf8(name + ext);
}

// Returns an empty string on any open, read or digest failure. Such a result never matches an
// item's digest, because FindExistingPackage rejects an empty one first.
std::wstring CDownloadHelper::FileMd5(const stdfs::path& file)
{
    // A plain file, read as far as it reached when opened.
    struct stat st {};
    const int fd = platform::hostfile::OpenRegularForReading(file, O_NOFOLLOW, &st);
    if (fd < 0)
        return {};
    CMd5Context md5;
    const bool read =
        platform::hostfile::ReadAtMost(fd, std::uint64_t(st.st_size),
                                       [&](const char* data, std::size_t n) { md5.Update(data, n); }) >= 0;
    ::close(fd);
    if (!read)
        return {};
    std::uint8_t digest[16];
    return md5.Final(digest) ? CMd5Context::ToText(digest) : std::wstring();
}

void CDownloadHelper::Log(const char* text)
{
    if (log)
        log(std::string("\r\n ") + text);
}

// Returns 3 for a null pointer; otherwise copies the status under the lock and returns 1.
int CDownloadHelper::GetStatus(CDLStatus* out) const
{
    if (!out)
        return 3;
    std::lock_guard lock(m_statusLock);
    *out = m_status;
    return 1;
}

void CDownloadHelper::SetStatus(const CDLStatus& status)
{
    std::lock_guard lock(m_statusLock);
    m_status = status;
}

void CDownloadHelper::ResetStatus()
{
    std::lock_guard lock(m_statusLock);
    m_status.Reset();
}

// Replaces the whole status, so the target path, URL and percent of the previous item go back to
// their defaults.
void CDownloadHelper::StartStatus(CDrvItem* item, int32_t kind)
{
    CDLStatus s;
    s.kind = kind;
    s.item = item;
    s.totalSize = item->packageSize;
    s.downloadedSize = Megabytes(0);
    SetStatus(s);
}

// Returns false only when an earlier item in this run with the same MD5 was downloaded, this item
// is already marked downloaded, and both share a local path that is still a regular file.
// ShareDownloadedPackage sets up exactly that state for later duplicates.
bool CDownloadHelper::NeedsDownload(const std::map<std::wstring, CDrvItem*>& done, CDrvItem* item) const
{
    auto it = done.find(item->packageMd5);
    if (it == done.end())
        return true;
    const CDrvItem* first = it->second;
    if (first->state != kStateDownloaded || item->state != kStateDownloaded)
        return true;
    const std::optional<stdfs::path> host = HostPathOf(first->localPackagePath);
    std::error_code ec;
    if (!host || !stdfs::is_regular_file(*host, ec))
        return true;
    return first->localPackagePath != item->localPackagePath;
}

void CDownloadHelper::ShareDownloadedPackage(const std::vector<CDrvItem*>& items, CDrvItem* item)
{
    // Copies the path and state to every other item with the same MD5, including items earlier in
    // the list.
    for (CDrvItem* other : items)
        if (other && other != item && other->packageMd5 == item->packageMd5) {
            other->localPackagePath = item->localPackagePath;
            other->state = item->state;
        }
}

// Returns 3 for an empty list or folder, 2 when a cancel ends the run, and otherwise 1; a single
// item's failure only sets that item's state.
int CDownloadHelper::DownloadItems(const std::vector<CDrvItem*>& items, const stdfs::path& folder,
                                   const DownloadEvents& events, CDBManager* db)
{
    if (items.empty() || folder.empty()) {
        Log("Download Process Failed and returning Error.");
        return 3;
    }
    std::map<std::wstring, CDrvItem*> done;
    int result = 1;
    for (CDrvItem* item : items) {
        if (cancelCode != kDownloadRunning) {
            Log("Returning from Download as user pressed cancel.");
            result = 2;
            break;
        }
        if (!item)
            continue;
        StartStatus(item, item->IsDriver() ? 2 : 1);
        if (events.started)
            events.started(item);
        int itemResult = 1;
        const bool fetch = NeedsDownload(done, item);
        if (fetch) {
            itemResult = FindExistingPackage(folder, item);
            // A stop code from the search ends the item without a download.
            if (itemResult != 1 && itemResult != kStopRun && itemResult != kStopItem) {
                Log("Download Started for individual item.");
                itemResult = DownloadItem(folder, item);
            }
            if (itemResult == 1) {
                done[item->packageMd5] = item;
                item->state = kStateDownloaded;
            } else if (itemResult == kStopRun || itemResult == kStopItem) {
                item->state = kStateDownloadCancelled;
            } else if (itemResult == 3) {
                Log("Error occurred, Download Failed for individual item.");
                item->state = kStateDownloadFailed;
            } else if (itemResult == kNoPackage) {
                Log("The driver service has no package for this item.");
                item->state = kStateDownloadFailed;
            } else if (itemResult == kNoFolder) {
                item->state = kStateDownloadFailed;
            }
        }
        // The history row is updated even for skipped items, before the finished event sees the
        // item.
        if (db)
            db->UpdateHistoryItem(item);
        if (events.finished)
            events.finished(item, itemResult);
        if (fetch) {
            if (itemResult == 1) {
                ShareDownloadedPackage(items, item);
            } else if (itemResult == kStopRun) {
                Log("Returning from Download as user pressed cancel.");
                result = 2;
                break;
            } else if (itemResult == kStopItem) {
                // A stop for one item resets the cancel code, so the next item runs.
                cancelCode = kDownloadRunning;
            }
        }
        Log("Download completed for individual item.");
        result = 1;
    }
    return result;
}

// Returns 2 for a run stop and otherwise the item's own result, including a single-item stop code
// as it is. The status kind here comes from the status being driver-outdated, not from IsDriver.
int CDownloadHelper::DownloadSingle(CDrvItem* item, const stdfs::path& folder)
{
    if (!item || folder.empty()) {
        Log("Error occurred, Download Failed for individual item.");
        return 3;
    }
    if (cancelCode != kDownloadRunning)
        return 2;
    std::error_code ec;
    stdfs::create_directories(folder, ec);
    if (!stdfs::is_directory(folder, ec)) {
        Log("Download location is not valid.");
        return kNoFolder;
    }
    StartStatus(item, item->status == kStatusDriverOutdated ? 2 : 1);
    int result = FindExistingPackage(folder, item);
    if (result != 1 && result != kStopRun && result != kStopItem) {
        Log("Download Started for individual item.");
        result = DownloadItem(folder, item);
    }
    if (result == 1) {
        item->state = kStateDownloaded;
    } else if (result == kStopRun || result == kStopItem) {
        item->state = kStateDownloadCancelled;
    } else if (result == 3) {
        Log("Error occurred, Download Failed for individual item.");
        item->state = kStateDownloadFailed;
    } else if (result == kNoPackage) {
        Log("The driver service has no package for this item.");
        item->state = kStateDownloadFailed;
    } else if (result == kNoFolder) {
        item->state = kStateDownloadFailed;
    }
    if (result == kStopRun) {
        Log("Returning from Download as user pressed cancel.");
        return 2;
    }
    Log("Download completed for individual item.");
    return result;
}

// Returns 1 and sets the local path when a file matches; 3 when nothing matches or the folder
// cannot be read; or the cancel code when a cancel arrives during the search. Only non-link
// subfolders and files whose names contain the MD5 text are hashed.
int CDownloadHelper::FindExistingPackage(const stdfs::path& folder, CDrvItem* item)
{
    // Without a digest nothing on disk can be trusted as the package.
    if (item->packageMd5.empty())
        return 3;
    const std::string md5 = platform::text::ToUtf8(item->packageMd5);
    std::error_code ec;
    for (stdfs::directory_iterator dir(folder, ec), end; !ec && dir != end; dir.increment(ec)) {
        if (cancelCode != kDownloadRunning)
            return cancelCode;
        const std::string name = dir->path().filename().string();
        if (dir->is_symlink() || !dir->is_directory() || name.find(md5) == std::string::npos)
            continue;
        std::error_code inner;
        for (stdfs::directory_iterator f(dir->path(), inner), fend; !inner && f != fend; f.increment(inner)) {
            if (cancelCode != kDownloadRunning)
                return cancelCode;
            const std::string file = f->path().filename().string();
            // A transfer's file (Tavlo's mark, or the ".part" of older
            // versions) is no package, whole as its bytes may be.
            if (f->is_symlink() || !f->is_regular_file() || file.find(md5) == std::string::npos ||
                f->path().extension() == ".part" || !platform::hostfile::TemporaryFor(file).empty())
                continue;
            if (FileMd5(f->path()) == item->packageMd5) {
                item->localPackagePath = ShownPath(f->path());
                return cancelCode == kDownloadRunning ? 1 : cancelCode.load();
            }
        }
    }
    return 3;
}

// Gets rid of whatever the item's folder held and creates it again. symlink_status makes sure a
// link is not accepted as that folder. On any result other than 1, the folder is removed and the
// local path cleared.
int CDownloadHelper::DownloadItem(const stdfs::path& folder, CDrvItem* item)
{
    const std::wstring name = PackageName(*item);
    if (name.empty()) {
        Log("Unable to create a download location.");
        return 3;
    }
    const stdfs::path itemFolder = folder / platform::text::ToUtf8(name);
    std::error_code ec;
    if (stdfs::is_directory(stdfs::symlink_status(itemFolder, ec)))
        RemovePath(itemFolder);
    stdfs::create_directories(itemFolder, ec);
    if (!stdfs::is_directory(stdfs::symlink_status(itemFolder, ec))) {
        Log("Unable to create a download location.");
        return kNoFolder;
    }
    int result = 3;
    // Until a source fails in another way, every source said it has no such
    // package (or there was none to ask).
    bool onlyMissing = true;
    // The download URL is tried before the package path.
    for (const std::wstring* source : {&item->downloadUrl, &item->packagePath}) {
        if (source->empty())
            continue;
        const std::string url = platform::text::ToUtf8(*source);
        const stdfs::path target = PackageFile(itemFolder, name, url);
        if (target.empty()) {
            onlyMissing = false;
            continue; // no extension to name the package by: invalid data
        }
        // A file left by an earlier attempt is removed before the transfer.
        stdfs::remove(target, ec);
        CDLStatus s;
        GetStatus(&s);
        s.targetPath = ShownPath(target);
        s.url = *source;
        SetStatus(s);
        std::string error;
        const int r = TransferUrlToFile(url, target, item->packageMd5, error);
        if (r == 1) {
            item->localPackagePath = ShownPath(target);
            return 1;
        }
        if (log && !error.empty())
            log("\r\n " + error);
        // Stopping one source resets the cancel code and moves on to the next source.
        if (r == kStopSource) {
            onlyMissing = false;
            cancelCode = kDownloadRunning;
            continue;
        }
        if (r == kNoPackage)
            continue;
        if (r == 3) {
            onlyMissing = false;
            continue;
        }
        result = r; // a stop code ends the item
        onlyMissing = false;
        break;
    }
    // A 404 from the URL with an empty package path gives kNoPackage. A timeout (3) followed by a
    // 404 keeps 3.
    if (onlyMissing)
        result = kNoPackage;
    RemovePath(itemFolder);
    item->localPackagePath.clear();
    return result;
}

// Returns 1 when the file is stored with a matching MD5; the cancel code for a cancelled transfer;
// kNoPackage for HTTP 404 or 410; and 3 otherwise, with the reason in `error`.
int CDownloadHelper::TransferUrlToFile(const std::string& url, const stdfs::path& target,
                                       const std::wstring& md5, std::string& error)
{
    if (md5.empty()) {
        error = "Error: the package has no checksum to verify it by";
        return 3;
    }
    namespace http = platform::http;
    http::Request request;
    request.url = url;
    request.caFile = caFile;
    request.connectTimeout = connectTimeout;
    request.totalTimeout = totalTimeout;
    request.maxReplyBytes = maxPackageBytes;
    const auto start = std::chrono::steady_clock::now();
    request.progress = [this, start](std::uint64_t received, std::uint64_t total) {
        // Returning false aborts the transfer once the cancel code is no longer kDownloadRunning.
        if (cancelCode != kDownloadRunning)
            return false;
        CDLStatus s;
        GetStatus(&s);
        s.totalSize = Megabytes(double(total));
        s.downloadedSize = Megabytes(double(received));
        // A total of 0 gives 0 percent; 5 of 20 bytes gives 25.
        s.percent = total ? int32_t(received * 100 / total) : 0;
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Average bytes per second since the start, capped at the largest int32_t.
        s.speed = seconds > 0 ? int32_t(std::min(double(received) / seconds, 2147483647.0)) : 0;
        SetStatus(s);
        return true;
    };
    const http::Response response =
        http::Download(request, target, http::Digest{"MD5", platform::text::ToUtf8(md5)}, true);
    if (response.Ok())
        return 1;
    error = response.error.empty() ? http::ResultName(response.result) : response.error;
    if (response.result == http::Result::Cancelled) {
        const int32_t code = cancelCode;
        if (code != kDownloadRunning)
            return code;
    }
    if (response.result == http::Result::HttpStatus && (response.status == 404 || response.status == 410))
        return kNoPackage;
    return 3;
}

} // namespace drivers
