// Defrag.h - the defragmenter's passes (analysis, defragmentation,
// compaction) and the operations they share, over the volume control codes.
//
// Each pass runs on a worker thread of its own and reports through the
// page's IDefragParent; the public face is Services.h (StartAnalysis,
// StartDefrag, StartCompaction) and MaintEngine/Defrag.h. The operations are
// public here so tests can drive them one by one.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "MaintEngine/Defrag.h"
#include "MaintEngine/Receivers.h"
#include "platform/volume.h"
#include "platform/wintypes.h"

// An open volume for one pass: its handle, its bitmap (kept up to date by
// the pass as it moves clusters) and its NTFS volume data.
struct DefragVolume {
    HANDLE handle = nullptr;
    std::int64_t bitmapStart = 0;
    std::int64_t bitmapSize = 0;
    platform::BigVector<std::uint8_t> bitmap; // one bit a cluster
    platform::volume::NTFS_VOLUME_DATA_BUFFER data{};
    ~DefragVolume();

    bool InUse(std::int64_t lcn) const;
    std::int64_t MftEnd() const;    // MFT start + valid data length in clusters
    std::int64_t MirrorEnd() const; // the same length from the mirror's start
};

class CDefrag {
public:
    // "\\.\" + drive; null (last error set) when the volume does not open or
    // is not NTFS.
    static std::unique_ptr<DefragVolume> OpenDefragVolume(const std::wstring& drive);
    static HANDLE OpenFileForDefrag(const std::wstring& path, DWORD isFile);
    // False (last error set; ERROR_HANDLE_EOF for a resident or empty
    // stream) when the file has no extents.
    static bool GetRetrievalPointers(HANDLE file, ExtentList& out);
    // Clusters on disk and whether the real extents do not follow on.
    static std::uint64_t CountFileClusters(const ExtentList& extents, bool& fragmented);
    static void ReportDefragMessage(IDefragParent* parent, const wchar_t* format, ...);

    // The first run of `clusters` free clusters outside the MFT zone; -1
    // when there is none.
    static std::int64_t FindFreeRun(std::uint64_t clusters, const DefragVolume& volume);
    // The next free gap at or after `from` that avoids the MFT zone, the MFT
    // and its mirror; length 0 when the bitmap ends first.
    static void FindFreeGap(const DefragVolume& volume, std::int64_t from, std::int64_t& start,
                            std::int64_t& length);
    // Moves every real extent, in order, to follow on from `target`; stops
    // at the first failed move (returns its code) or when cancelled. 0 when
    // all moved.
    static DWORD MoveFileExtents(HANDLE file, const DefragVolume& volume, const ExtentList& extents,
                                 std::int64_t target, IDefragParent* parent);
    static void MarkBitmapRange(platform::BigVector<std::uint8_t>& bitmap, std::int64_t bitmapStart,
                                std::int64_t lcn, std::uint64_t count, bool used);

    // Analyses the file at `path` into `record` and the analysis (under its
    // path). False when it was not added (cancelled, did not open, no
    // extents).
    static bool AnalyzeFile(std::wstring path, DefragAnalysis& analysis, IDefragParent* parent,
                            DefragFileRecord record, std::uint64_t& analysed, std::uint64_t inUse);
    // Adds a file whose extents and size are known to the analysis, under
    // its path, and reports it to `parent`.
    static void AddAnalysed(std::wstring path, DefragAnalysis& analysis, IDefragParent* parent,
                            DefragFileRecord record, ExtentList extents, std::int64_t fileSize,
                            std::uint64_t& analysed, std::uint64_t inUse);
    // Defragments one file. False when it did not open, its extents could
    // not be read, or a move failed. `record` (may be null) is the
    // analysis's record of the file, brought up to date after a move. A
    // fragmented file left in pieces counts under its reason in `notMoved`
    // (may be null).
    static bool DefragFile(const std::wstring& path, DWORD isFile, DefragVolume& volume,
                           IDefragParent* parent, std::uint64_t& processed, std::uint64_t total,
                           DefragAnalysis* analysis, DefragFileRecord* record,
                           std::map<std::wstring, std::uint64_t>* notMoved = nullptr);

    // Why nothing may be written to the drive's volume: its dirty flag,
    // damaged records, clusters two run lists name or named but marked
    // free. Empty when it is sound.
    static std::wstring WriteRefusal(const std::wstring& drive);

    // The passes, run on the calling thread (the Start functions run them on
    // a worker thread). Defragmentation and compaction check the volume
    // before their first move and refuse one WriteRefusal names (result 3,
    // nothing written); either way they end with a fresh analysis of the
    // volume, handed over like any other (progress types 1 and 0), which
    // carries the refusal and the files left in pieces.
    static DefragAnalysis* RunAnalysis(const std::wstring& drive, IDefragParent* parent, bool reportStart);
    static void RunDefrag(const std::wstring& drive, IDefragParent* parent, DefragAnalysis* analysis);
    static void RunCompaction(const std::wstring& drive, IDefragParent* parent, DefragAnalysis* analysis);
};
