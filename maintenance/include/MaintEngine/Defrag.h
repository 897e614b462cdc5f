// Defrag.h - what the defragmenter's passes hand the page: the analysis of a
// volume, one record per analysed file or folder, and the pair of extent
// lists of a moved file.
//
// The passes themselves are started through Services.h (StartAnalysis,
// StartDefrag, StartCompaction); the analysis belongs to the page from the
// type-1 progress call on and is freed with FreeAnalysis, a move record with
// FreeMoveRecord.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/big_alloc.h"
#include "platform/wintypes.h"

class IDefragParent;

// A file's extents as FSCTL_GET_RETRIEVAL_POINTERS gives them: the starting
// virtual cluster, then per extent the virtual cluster after it and the
// cluster it starts at on the volume (-1: a virtual, sparse extent).
struct ExtentList {
    struct Extent {
        std::int64_t nextVcn = 0;
        std::int64_t lcn = -1;
        bool operator==(const Extent&) const = default;
    };
    std::int64_t startingVcn = 0;
    // From the heap, or (an analysis's records) from the analysis's arena.
    std::vector<Extent, platform::ArenaAllocator<Extent>> extents;
    bool operator==(const ExtentList&) const = default;
};

// One analysed file or folder; its full path is its key in the analysis's
// map (and the path of the progress call that reports it), kept once.
struct DefragFileRecord {
    DWORD fileFlag = 1;            // 1 a file, 0 a folder
    std::int64_t firstCluster = 0; // the first extent's cluster
    std::uint64_t clusters = 0;    // clusters allocated
    std::uint64_t bytes = 0;       // clusters x bytes per cluster
    std::int64_t fileSize = 0;     // GetFileSizeEx
    bool fragmented = false;
    ExtentList extents;
    bool operator==(const DefragFileRecord&) const = default;
};

// A record's path as the analysis keeps it: its characters in the
// analysis's arena (see DefragAnalysis::paths). Looked up by any wide text.
using DefragPath = std::basic_string<wchar_t, std::char_traits<wchar_t>, platform::ArenaAllocator<wchar_t>>;
struct DefragPathLess {
    using is_transparent = void;
    bool operator()(std::wstring_view a, std::wstring_view b) const noexcept { return a < b; }
};

struct DefragAnalysis {
    // The volume bitmap as FSCTL_GET_VOLUME_BITMAP gave it: one bit a cluster
    // from `bitmapStart`, set = in use.
    std::int64_t bitmapStart = 0;
    std::int64_t bitmapSize = 0; // clusters
    platform::BigVector<std::uint8_t> bitmap;
    std::int64_t mftZoneStart = 0, mftZoneEnd = 0;
    std::int64_t mftStart = 0, mftEnd = 0;
    std::int64_t mirrorStart = 0, mirrorEnd = 0;
    std::uint64_t totalClusters = 0;      // of every analysed file
    std::uint64_t fragmentedClusters = 0; // of the fragmented ones
    std::uint32_t bytesPerCluster = 0;
    // By full path; the nodes of a large volume's map come from a pool of
    // large pages (see platform::NodeAllocator), the paths' characters and
    // the records' extents from this arena (a heap chunk a path was a fresh
    // page every few dozen files). Declared first, so that it outlives the
    // records.
    std::unique_ptr<platform::Arena> paths = std::make_unique<platform::Arena>();
    std::map<DefragPath, DefragFileRecord, DefragPathLess,
             platform::NodeAllocator<std::pair<const DefragPath, DefragFileRecord>>>
        records;
    // Why nothing may be written to the volume ("" when it may): its dirty
    // flag, damaged file records, clusters claimed twice or claimed but
    // marked free. Every pass that moves clusters refuses such a volume.
    std::wstring refusal;
    // On the analysis a moving pass makes of the volume after its moves: it
    // made one, and the files it left where they were, with why
    // ("no free space long enough for them (12)").
    bool afterMoves = false;
    std::uint64_t filesNotMoved = 0;
    std::wstring notMovedReasons;
};

// A moved file's extents before and after the move.
struct ExtentPair {
    ExtentList before;
    ExtentList after;
};

// Waits until every pass started for `parent` has ended (the parent should
// have asked them to stop through IsCancelled first). Never call it from a
// pass's own thread, i.e. from inside an IDefragParent call.
void WaitForDefragPasses(IDefragParent* parent);
