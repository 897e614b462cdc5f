// DuplicateFileScanner.h - finds sets of identical files below a folder:
// files grouped by size, narrowed by a checksum of their first kilobyte, then
// by the digest of the whole file.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "MaintEngine/MaintRecords.h"
#include "MaintEngine/Receivers.h"
#include "MaintEngine/Services.h"
#include "maintenance/MappedVector.h"

// The face the scan thread reports through.
class IDuplicateFileScannerPrivate {
public:
    virtual void SetScanProgress(DWORD stage, const std::wstring& path, double fraction, DWORD countFile) = 0;
    virtual void AddDuplicates(DWORD count) = 0;
    virtual void AddDuplicateGroup(CDuplicateFileList group) = 0;
    virtual bool IsScanCancelled() = 0;
    virtual void Finish() = 0;
    virtual bool IsExcluded(const std::wstring& path) = 0;

protected:
    ~IDuplicateFileScannerPrivate() = default;
};

// Category bits of the scan's mask.
inline constexpr DWORD kDupAudio = 1, kDupVideo = 2, kDupImages = 4, kDupDocuments = 8, kDupOther = 16;
// Stages of the progress.
inline constexpr DWORD kDupStageCollecting = 2, kDupStageQuickKeys = 3, kDupStageDigests = 4,
                       kDupStageFinished = 5;

class CDuplicateFileScanner final : public IDuplicateFileScanner, public IDuplicateFileScannerPrivate {
public:
    // `categories` maps a lower-case extension with its dot (".mp3") to its
    // category bit; any other extension is "other".
    CDuplicateFileScanner(IDuplicateFileScanResultsReceiver* receiver,
                          std::map<std::wstring, DWORD> categories);
    // Cancels a running scan and waits for its thread: the page may drop the
    // scanner while it still walks.
    ~CDuplicateFileScanner() override;

    // IDuplicateFileScanner
    void AddFolder(const std::wstring& folder, DWORD includeSubfolders, DWORD categories) override;
    void CancelScan() override;
    void GetScanProgress(DWORD* stage, DWORD* filesCounted, DWORD* duplicatesFound, double* fraction,
                         std::wstring* path) override;
    void GetResults(std::vector<CDuplicateFileList>* groups) override;

    // IDuplicateFileScannerPrivate
    void SetScanProgress(DWORD stage, const std::wstring& path, double fraction, DWORD countFile) override;
    void AddDuplicates(DWORD count) override;
    void AddDuplicateGroup(CDuplicateFileList group) override;
    bool IsScanCancelled() override;
    void Finish() override;
    bool IsExcluded(const std::wstring& path) override;

    // Adds a folder the walk never enters: environment variables expanded,
    // lower case, with a final backslash.
    void AddExcludedFolder(const std::wstring& folder);
    // The category bit of a file name.
    DWORD CategoryOf(const std::wstring& name) const;

    // What one open of a file tells before its bytes are compared: the quick
    // key (Adler-32 of the first min(size, 1024) bytes; `keyed` false when
    // the file cannot be opened or read) and which file it is.
    struct QuickLook {
        std::uint32_t key = 0;
        bool keyed = false;
        struct {
            dev_t device = 0;
            ino_t inode = 0;
            nlink_t links = 0; // 0 when unknown
        } identity;
    };
    static QuickLook Look(const std::string& host, ULONGLONG size);
    // The digest text of the whole file; empty when it cannot be read or is
    // not a regular file. `cancel` is looked at between pieces.
    static std::wstring DigestText(const std::string& host, const std::atomic<bool>* cancel = nullptr);

private:
    // Every file the walk found, compactly (defined with the walk).
    struct Found;

    // Files of one set found to hold the same bytes, by their index in the
    // set (walk order), with the digest they share.
    struct SameFiles {
        std::wstring md5;
        std::vector<std::size_t> indexes;
    };

    void Run(std::wstring folder, bool includeSubfolders, DWORD categories);
    void Walk(const std::wstring& folder, bool includeSubfolders, DWORD categories, Found& found);
    void Compare(Found& found);
    // The classes of equal files of one set (equal size and quick key; their
    // host paths), in digest text order; files that cannot be read are in none.
    static std::vector<SameFiles> CompareSet(const std::vector<std::string>& hosts, ULONGLONG size,
                                             const std::atomic<bool>& cancel);
    void EmitSet(const Found& found, std::span<const std::uint32_t> files,
                 const std::vector<SameFiles>& classes, double& done, double total);

    IDuplicateFileScanResultsReceiver* m_receiver;
    const std::map<std::wstring, DWORD> m_categories;

    std::mutex m_lock;
    DWORD m_filesCounted = 0;
    DWORD m_duplicatesFound = 0;
    double m_fraction = -1.0;
    std::wstring m_path;
    DWORD m_stage = 0;
    // The groups found, each one's digest and paths packed (one byte a
    // character below 0x80) in one text: GetResults hands out wide copies,
    // and keeping the groups wide as well held every path twice. Mapped
    // apart from the heap of the scan's thread, which would keep their
    // pages after the scanner is gone.
    struct StoredGroup {
        DWORD category = 0;
        DWORD made = 0;
        ULONGLONG size = 0;
        std::size_t text =
            0; // in m_resultText: the digest, each path, then each host path, each after its length
        std::uint32_t paths = 0;
    };
    MappedVector<StoredGroup> m_results;
    MappedVector<char> m_resultText;
    std::set<std::wstring> m_excluded;

    std::atomic<bool> m_cancel{false};
    bool m_started = false;
    std::thread m_thread;
};
