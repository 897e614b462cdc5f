// MftParser.h - the defragmenter's list of files, read straight from an NTFS
// volume's master file table through the raw volume ("\\.\C:").
//
// `CMFTParser` opens the volume read-only (it never writes), reads the boot
// sector and the table's own run list (`OpenMft`), then every file record in
// 32 KB pieces, several to a read (`ReadAllRecords`; a piece the table's
// bitmap marks wholly free is not read), keeping one entry per file or
// folder record in use. `GetRecordEntry` gives an entry with its full path,
// made by walking the parents.
//
// What a damaged table does: a record whose update sequence does not match
// (a torn write) is dropped, as is one whose fields do not fit the record; a
// parent walk stops at a parent whose sequence number differs from the one
// its child names (the record was reused), at a loop, and after 4096 levels.
// Records are numbered by their place in the table (48-bit), not by the
// 32-bit copy in their header.
//
// One parser belongs to one thread; it has no lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "MaintEngine/Receivers.h"
#include "platform/big_alloc.h"
#include "platform/ntfs.h"
#include "platform/wintypes.h"

// One name of a file: a folder and a name in it. A file with hard links has
// several, and any of them may live in an extension record.
struct MftName {
    std::uint64_t parentRecord = 0;
    WORD parentSequence = 0;
    BYTE nameSpace = 1; // 0 POSIX, 1 Win32, 2 DOS, 3 Win32 and DOS
    std::wstring name;
};

struct MftFileEntry {
    DWORD fileFlag = 1;   // 1 a file, 0 a folder
    DWORD attributes = 0; // from the file name
    std::uint64_t recordNumber = 0;
    std::uint64_t parentRecord = 0;
    // The sizes of the unnamed data stream (the file name's copy of them is
    // only updated now and then); the file name's when there is none.
    std::uint64_t allocatedSize = 0;
    std::uint64_t realSize = 0;
    std::wstring shortName;  // DOS name space
    std::wstring longName;   // any other
    WORD sequence = 0;       // the record's sequence number
    WORD parentSequence = 0; // the sequence number the parent reference names
    // Every name, those of its extension records included; the fields above
    // hold the first Win32 (else POSIX) one and its parent.
    std::vector<MftName> names;
    bool haveDataSizes = false; // the sizes come from the data stream
};

// The stream whose clusters the defragmenter looks at (a file's unnamed data
// stream, a folder's "$I30" index allocation), as a handle to the file on the
// volume gives it; kept when the parser is asked to (KeepStreams) and the
// record holds the whole of it.
struct MftStream {
    bool known = false;       // false: open the file to learn it
    bool nonResident = false; // false: no clusters (none, or kept in the record)
    std::uint64_t dataSize = 0;
    std::vector<platform::ntfs::Run> runs;
};

// An entry with its full path ("C:\folder\file"); empty path for an index past
// the end.
struct MftRecordEntry {
    MftFileEntry entry;
    std::wstring path;
    MftStream stream;
};

// What a pass over every file needs of an entry, without the names and
// their strings an MftRecordEntry carries.
struct MftRecordBrief {
    DWORD fileFlag = 1;             // 1 a file, 0 a folder
    std::uint64_t parentRecord = 0; // the folder its path runs through
    std::wstring path;
    MftStream stream;
};

// A run of the table: its first cluster (-1: none on disk) and its length in
// bytes.
struct MftRun {
    std::int64_t cluster = 0;
    std::uint64_t bytes = 0;
};

class CMFTParser {
public:
    explicit CMFTParser(const std::wstring& drive);
    virtual ~CMFTParser();
    CMFTParser(const CMFTParser&) = delete;
    CMFTParser& operator=(const CMFTParser&) = delete;

    // Reads the boot sector and the table's run list; false when the volume
    // cannot be read or is not NTFS, or record 0 does not decode.
    bool OpenMft();
    // Reads every record after the first 16, asking `parent` (may be null)
    // between records whether to stop. False when a read failed with an error
    // other than ERROR_CRC (the entries read so far stay).
    bool ReadAllRecords(IDefragParent* parent);
    std::size_t GetRecordCount() const { return entries_.size(); }
    MftRecordEntry GetRecordEntry(std::size_t index) const;
    // The same path, stream and kind into `out`, whose room is reused (a
    // pass over a million entries then allocates only what it keeps);
    // false past the end.
    bool GetRecordBrief(std::size_t index, MftRecordBrief& out) const;
    // Every path of an entry, one a name (hard links), its DOS name only when
    // it has no other; empty past the end.
    std::vector<std::wstring> GetRecordPaths(std::size_t index) const;

    // Decodes the records of one piece of the table in place (the first at
    // table index `firstIndex`) into the entries; records 0 to 15 are
    // skipped. Used by ReadAllRecords, and by benchmarks and fuzzing with the
    // geometry set by SetGeometry.
    void DecodePiece(std::uint8_t* piece, std::size_t size, std::uint64_t firstIndex);
    void SetGeometry(std::uint32_t bytesPerRecord, std::uint32_t bytesPerSector,
                     std::uint32_t bytesPerCluster);
    // Makes room for `inUse` entries of a table of `tableRecords` records
    // (ReadAllRecords does, from the table's size and bitmap).
    void ReserveRecords(std::uint64_t inUse, std::uint64_t tableRecords);

    // Keeps each base record's stream (MftRecordEntry::stream) while
    // reading: the analysis then needs no handle to each file.
    void KeepStreams(bool keep) { keepStreams_ = keep; }

    // Hands each record ReadAllRecords reads to `check` too (null: none),
    // fix-ups applied once for both, and reads the stretches of free records
    // the check covers as well. `tableRuns` is the table as the check's
    // volume maps it: when the runs read here map it otherwise, or a read
    // fails or is cut short, the check is left unfinished.
    void ShareRecords(platform::ntfs::RecordCheck* check, std::vector<platform::ntfs::Run> tableRuns);

    const std::vector<MftRun>& Runs() const { return runs_; }
    std::uint32_t BytesPerRecord() const { return bytesPerRecord_; }

private:
    // An entry as kept while reading: a few numbers, its names in names_ and
    // their text in chars_ (a byte a character when each is below 0x100, as
    // most names' are, else UTF-16 as on disk), so that a table of a million
    // records costs a million small structs rather than millions of strings.
    // Each byte kept is memory first touched while reading, which on a
    // virtual machine costs far more than the decoding.
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
    struct Name {
        std::uint64_t parentRecord = 0;
        std::uint32_t text = 0;     // its first byte in chars_
        std::uint32_t next = kNone; // the entry's next name
        WORD parentSequence = 0;
        BYTE nameSpace = 1;
        BYTE length = 0;
        bool wide = false; // UTF-16 in chars_; else one byte a character
    };
    struct Entry {
        std::uint64_t recordNumber = 0;
        std::uint64_t allocatedSize = 0;
        std::uint64_t realSize = 0;
        DWORD attributes = 0;
        std::uint32_t firstName = kNone;
        std::uint32_t primary = kNone; // the name it is known by (see ChoosePrimary)
        std::uint32_t stream = kNone;  // in streams_; kNone: not known
        WORD sequence = 0;
        bool folder = false;
        bool haveDataSizes = false;
    };
    struct Stream {
        std::uint64_t dataSize = 0;
        std::uint32_t firstRun = 0, runCount = 0;
        bool nonResident = false;
    };

    bool OpenVolume();
    void CloseVolume();
    // Reads `size` bytes of the table's stream at `offset` through `volume`
    // (`sectors` holds a read that is not in whole sectors; `trouble` is set
    // when a sector failed its check); the bytes read (short at the end), -1
    // on a read error other than ERROR_CRC. Touches no other state of the
    // parser, so reader threads may call it, each with its own handle.
    std::int64_t ReadTable(HANDLE volume, std::uint64_t offset, std::uint8_t* buffer, std::size_t size,
                           std::vector<std::uint8_t>& sectors, bool& trouble) const;
    // Reads the table's bitmap (which records are in use) from record 0's
    // bitmap attribute; empty when there is none or it cannot be read.
    void ReadRecordBitmap(const std::vector<std::uint8_t>& record0, std::uint64_t totalClusters);
    // Whether the runs read here put the table's first `bytes` where
    // `tableRuns` puts them.
    bool SameTable(const std::vector<platform::ntfs::Run>& tableRuns, std::uint64_t bytes) const;
    // Whether any record in [first, first + count) is in use by the bitmap
    // (true without one).
    bool AnyInUse(std::uint64_t first, std::uint64_t count) const;
    // Where decoding puts a record's names, their text and its stream: the
    // parser's own arrays, or a reader thread's for its stretch of the table
    // until they join the parser's (indices are then the stretch's own).
    struct Sink {
        platform::BigVector<Name>& names;
        platform::BigVector<std::uint8_t>& chars;
        platform::BigVector<Stream>& streams;
        platform::BigVector<platform::ntfs::Run>& runs;
        std::vector<platform::ntfs::Run>& scratch; // the walk's, reused from record to record
    };
    Sink Own() { return {names_, chars_, streams_, streamRuns_, scratchRuns_}; }
    // A record decoded, before it joins the entries.
    struct Decoded {
        Entry entry;
        std::uint64_t base = 0; // the record it extends, 0 for a base record
        WORD baseSequence = 0;
    };
    struct Stretch;
    struct Reader;
    class Prefaulting;
    // A record in use: its names (appended to the sink) and data sizes;
    // `base` gets the record it extends (0 for a base record) and the
    // sequence number it names. `fixups`: the record's fix-ups were applied
    // already (1), it was found torn (0), or is as read (-1).
    bool DecodeRecord(std::uint8_t* record, std::uint64_t index, int fixups, Entry& entry,
                      std::uint64_t& base, WORD& baseSequence, Sink out) const;
    // Decodes one record of the table (numbers below 16 are skipped) into
    // `out`; false when it is not one to list.
    bool DecodeOne(std::uint8_t* record, std::uint64_t index, int fixups, Decoded& out, Sink sink) const;
    // Joins a decoded record to the entries, in the table's order (an
    // extension record may come before or after its base); false when it
    // is dropped.
    bool Place(Decoded& d);
    // ReadAllRecords's two ways: stretches of the table on threads of their
    // own, or one read after another here (handing each record to the
    // check when there is one).
    bool ReadInStretches(IDefragParent* parent, std::size_t pieceSize, std::size_t maxRead,
                         std::uint64_t tableBytes, unsigned helpers);
    bool ReadInOrder(IDefragParent* parent, std::size_t pieceSize, std::size_t maxRead,
                     std::uint64_t tableBytes, std::uint64_t checked);
    // Reads and decodes a stretch of the table (any thread; it touches
    // nothing of the parser's but what it reads).
    void ReadStretch(Stretch& stretch, Reader& reader, std::size_t pieceSize, std::size_t maxRead,
                     std::uint64_t tableBytes, const std::atomic<bool>& stop) const;
    // DecodePiece with each record's fix-ups known already (see
    // DecodeRecord; null: none applied).
    void DecodePiece(std::uint8_t* piece, std::size_t size, std::uint64_t firstIndex,
                     const std::int8_t* fixups);
    // Moves a stretch's names, text and streams to the end of the parser's,
    // its records' indices with them.
    void Adopt(Stretch& stretch);
    // Adds what an extension record holds to its base's entry.
    void Merge(Entry& into, const Entry& extension);
    void ChoosePrimary(Entry& e) const;
    std::uint32_t DosName(const Entry& e) const;
    void AddEntry(const Entry& entry);
    // The stream of a base record in use (fix-ups applied), when it is all
    // in the record: its index in streams_, else kNone.
    std::uint32_t KeepStream(const std::uint8_t* record, std::uint64_t index, bool folder, Sink out) const;
    // The entry of a record number, null when it has none.
    const Entry* Find(std::uint64_t record) const;
    std::uint32_t& Slot(std::uint64_t record);
    // The name shown for an entry in a path: its long name, else its DOS one.
    const Name* Shown(const Entry& e) const;
    void AppendName(std::wstring& out, const Name& n) const;
    // The path of a folder from a name's parent reference, "C:" at the root;
    // the walk ends at a loop, a reused record or after kMaxDepth levels.
    // AppendFolderPath appends it to `out` with room for `extra` characters more.
    void AppendFolderPath(std::wstring& out, std::size_t extra, std::uint64_t parent, WORD parentSequence,
                          std::uint64_t self) const;
    std::wstring WalkFolderPath(std::uint64_t parent, WORD parentSequence, std::uint64_t self) const;
    MftFileEntry MakeFileEntry(const Entry& e) const;
    void FillPathAndStream(const Entry& e, std::wstring& path, MftStream& stream) const;

    HANDLE volume_ = nullptr;
    std::uint8_t bootSector_[512] = {};
    std::vector<MftRun> runs_;
    std::vector<std::uint8_t> recordBitmap_;
    // Record number -> index in entries_ + 1 (0: none) for the numbers the
    // table holds; numbers beyond it are looked up in sparse_.
    platform::BigVector<std::uint32_t> byRecord_;
    std::unordered_map<std::uint64_t, std::uint32_t> sparse_;
    platform::BigVector<Entry> entries_;
    platform::BigVector<Name> names_;
    platform::BigVector<std::uint8_t> chars_;
    // Base records with no name of their own yet, and extension records
    // read before their base (by base record, with the sequence they name).
    std::unordered_map<std::uint64_t, Entry> nameless_;
    std::unordered_map<std::uint64_t, std::vector<std::pair<WORD, Entry>>> extensions_;
    std::wstring volumePath_;
    std::wstring drive_;
    std::uint32_t bytesPerRecord_ = 0;
    std::uint32_t bytesPerCluster_ = 0;
    std::uint32_t bytesPerSector_ = 0;
    std::uint64_t mftOffset_ = 0;
    std::vector<std::uint8_t> sectorBuffer_;
    // The last folder path made: the parent reference it was made for, the
    // records its walk went through, and the path.
    struct PathCache {
        bool valid = false;
        std::uint64_t parent = 0;
        WORD parentSequence = 0;
        std::vector<std::uint64_t> chain;
        std::wstring path;
    };
    mutable PathCache cache_;
    bool keepStreams_ = false;
    std::uint64_t expected_ = 0; // the records in use, as ReserveRecords was told
    std::uint64_t totalClusters_ = 0;
    platform::BigVector<Stream> streams_;
    platform::BigVector<platform::ntfs::Run> streamRuns_;
    std::vector<platform::ntfs::Run> scratchRuns_; // the walk's, reused from record to record
    platform::ntfs::RecordCheck* check_ = nullptr;
    std::vector<platform::ntfs::Run> checkTable_;
};
