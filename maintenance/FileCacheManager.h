// FileCacheManager.h - CFileCacheManager, what the engine knows about
// executable files, keyed by their MD5: the file-reputation service's verdict
// (recommendation, threat level, malware name) and the catalogue data of known
// software. It completes lists of records from this cache and, for MD5s it
// does not know, from the scan host's database look-up; reports files the
// service does not know to the reputation host; fetches the database script
// of the malware clean; and keeps the cache in "filecachedb.xml" between runs,
// with a weekly flush of malware verdicts and a monthly flush of everything.
//
// The two hosts are the settings.xml entries LOOKUP_SCAN_HOST and
// LOOKUP_REPUTATION_HOST ("host" or "host:port", or an "https://" base);
// empty, nothing is sent and a look-up answers 0 (no answer from the
// server). Every request goes over HTTPS with verification
// (platform/http.h). Programs of the host system (paths on a drive that
// stands for a host folder, such as Z:) are never looked up or reported.
//
// Look-ups may run on several threads at once; the destructor waits for the
// running ones, then saves.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "IFileUtil.h"
#include "ISignatureManager.h"
#include "MaintEngine/EngineConfig.h"
#include "MaintEngine/MaintRecords.h"
#include "Ref.h"
#include "platform/wintypes.h"

class ISwitchyard;

// A program of the host system: a path on a drive that stands for a host
// folder (Z:, the host's "/"), or one that names no drive of the machine.
// Such files are never looked up, reported or acted on.
bool IsHostProgram(const std::wstring& path);

// What the program leaves at its defaults and tests replace.
struct FileCacheOptions {
    // Seconds since 1 January 1970 UTC, for the flush dates; empty: the
    // system clock.
    std::function<std::int64_t()> now;
    // Runs while a save's new file is complete but not yet in place (a test
    // ends the process there).
    std::function<void()> beforeSaveRename;
    // Runs when the destructor has closed the cache to new look-ups, before
    // it waits for the running ones.
    std::function<void()> onClosing;
};

// The file's MD5 through the Utility services, as 32 hexadecimal digits in
// lower case, or upper case when asked; empty without the
// services or when the file cannot be read.
std::wstring FileMD5Text(IFileUtil* files, ISignatureManager* signatures, const std::wstring& path,
                         bool upperCase);

class CFileCacheManager {
public:
    // `folder`: where filecachedb.xml lives (the machine's data folder; empty:
    // the program folder), made when the cache is first saved; the hosts are
    // read from settings.xml in `programFolder`.
    CFileCacheManager(const std::wstring& programFolder, ISwitchyard* extensions, const EngineConfig* config,
                      FileCacheOptions options = {}, const std::wstring& folder = {});
    // Waits for running look-ups, saves the cache and frees it.
    virtual ~CFileCacheManager();

    CFileCacheManager(const CFileCacheManager&) = delete;
    CFileCacheManager& operator=(const CFileCacheManager&) = delete;

    // The file's MD5 as 32 upper-case hexadecimal digits; empty without the
    // Utility services or when the file cannot be read.
    std::wstring ComputeFileMD5(const std::wstring& path);

    // Completes the caller's records (path and MD5 filled): cached values,
    // signer, version texts, and the service's answer for unknown MD5s.
    // 1, or 0 when the service was asked and gave no usable answer. Without
    // a scan host no service is asked: what is known here is all there is,
    // and that is no failure (1).
    BOOL LookUpRecords(const std::vector<FileInfoRecord*>& records);

    // The database script for the records, as the scan host sent it; empty
    // when there is none.
    std::wstring GetDatabaseScript(const std::vector<FileInfoRecord*>& records);

    // Whether settings.xml names a scan host (one that cannot be used, such
    // as a plain "http://" one, counts: its look-ups fail).
    bool OnlineLookupsConfigured() const { return m_scanHostSet; }

    // The cache file's path (host form), for the program's own use.
    const std::filesystem::path& CacheFile() const { return m_cacheFile; }
    // Records held (for tests and diagnostics).
    std::size_t CachedCount();

private:
    using NotFoundSet = std::set<std::wstring>;

    BOOL QueryDatabase(const std::vector<FileInfoRecord*>& ask, NotFoundSet& notFound);
    // False when the reply is no look-up reply at all.
    bool ParseReply(const std::wstring& reply, const std::set<std::wstring>& asked, NotFoundSet& notFound);
    void ReportUnknown(const std::vector<FileInfoRecord*>& records, NotFoundSet notFound);
    std::wstring PostRequest(const std::wstring& body, const char* path, const std::string& host,
                             std::uint64_t maxReply);
    static std::wstring LookupDocument(const std::vector<FileInfoRecord*>& records);

    void Load();
    void Save();
    struct FlushDue {
        bool malware = false;
        bool complete = false;
    };
    FlushDue CheckFlushDates();

    // Counts a look-up in and out, so the save can wait for it.
    class ActiveLookup;

    std::wstring m_moduleName; // the running program's file name, lower case
    std::filesystem::path m_cacheFile;
    ISwitchyard* m_extensions = nullptr;
    Ref<IFileUtil> m_fileUtil;
    Ref<ISignatureManager> m_signatures;
    std::map<std::wstring, std::unique_ptr<FileInfoRecord>> m_cache;
    std::mutex m_lock;
    const EngineConfig* m_config = nullptr;

    FileCacheOptions m_options;
    std::string m_scanHost;
    bool m_scanHostSet = false;
    std::string m_reputationHost;
    // Set when a damaged cache file could not be set aside: it is then never
    // written over.
    bool m_keepFile = false;

    std::mutex m_activeLock;
    std::condition_variable m_activeDone;
    int m_active = 0;
    bool m_closing = false;
};
