// ntfs.h - the on-disk structures of an NTFS volume, decoded read-only.
//
// Two levels. The decoding functions take a byte buffer and never read
// outside it: every offset and length found on disk is checked against the
// buffer before it is used, and damage gives false (or skips the entry),
// never a crash or a read past the end. `Volume` reads a volume through a
// `Device` (an image file or a block device) with those functions: the boot
// sector, file records (with their attribute lists), streams, folders
// through their $I30 indexes, the allocation bitmap.
//
// `Volume` never writes. Moving clusters (the defragmenter's FSCTL_MOVE_FILE)
// is `VolumeWriter`'s, beside it, built on the same run lists and bitmap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/big_alloc.h"
#include "platform/wintypes.h"

namespace platform::ntfs {

// Record numbers with special meaning.
inline constexpr std::uint64_t kMftRecord = 0;
inline constexpr std::uint64_t kVolumeRecord = 3;
inline constexpr std::uint64_t kRootRecord = 5;
inline constexpr std::uint64_t kBitmapRecord = 6;
inline constexpr std::uint64_t kUpcaseRecord = 10;
inline constexpr std::uint64_t kFirstUserRecord = 16; // 0..15: the volume's own files

// Attribute types.
enum : std::uint32_t {
    kAttrStandardInformation = 0x10,
    kAttrAttributeList = 0x20,
    kAttrFileName = 0x30,
    kAttrVolumeName = 0x60,
    kAttrVolumeInformation = 0x70,
    kAttrData = 0x80,
    kAttrIndexRoot = 0x90,
    kAttrIndexAllocation = 0xA0,
    kAttrBitmap = 0xB0,
    kAttrEnd = 0xFFFFFFFFu,
};

// File-name name spaces.
enum : std::uint8_t { kNamePosix = 0, kNameWin32 = 1, kNameDos = 2, kNameWin32AndDos = 3 };

// A file reference: the low 48 bits are the record number, the high 16 its
// sequence number (which changes each time the record is reused).
inline std::uint64_t RefRecord(std::uint64_t ref)
{
    return ref & 0x0000FFFFFFFFFFFFull;
}
inline std::uint16_t RefSequence(std::uint64_t ref)
{
    return std::uint16_t(ref >> 48);
}

// Little-endian reads; the caller has checked the bounds.
inline std::uint16_t Le16(const std::uint8_t* p)
{
    return std::uint16_t(p[0] | (p[1] << 8));
}
inline std::uint32_t Le32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}
inline std::uint64_t Le64(const std::uint8_t* p)
{
    return std::uint64_t(Le32(p)) | (std::uint64_t(Le32(p + 4)) << 32);
}

// ---------------------------------------------------------------- decoding

struct BootSector {
    std::uint32_t bytesPerSector = 0;
    std::uint32_t sectorsPerCluster = 0;
    std::uint32_t bytesPerCluster = 0;
    std::uint64_t totalSectors = 0;
    std::uint64_t totalClusters = 0;
    std::int64_t mftLcn = 0;
    std::int64_t mftMirrorLcn = 0;
    std::uint32_t bytesPerRecord = 0;
    std::uint32_t bytesPerIndexRecord = 0;
    std::uint64_t serialNumber = 0;
};

// The size given by a boot-sector "clusters per record" byte: 0x80 or less
// counts clusters, a larger value v means 2^(256 - v) bytes. 0 when the
// value makes no sense (a shift past 31 bits).
std::uint64_t RecordSizeFromBootByte(std::uint8_t value, std::uint32_t bytesPerCluster);

// Checks the OEM name "NTFS    ", the geometry (power-of-two sector size
// 256..4096, cluster size up to 2 MB, record sizes 256..64 KB and a whole
// number of 512-byte strides) and that the table lies inside the volume.
bool ParseBootSector(std::span<const std::uint8_t> sector, BootSector& out);

// Undoes the update sequence of a FILE or INDX record in place. The array
// (offset at 0x04, count at 0x06) must lie inside the record before the first
// stride end, and count - 1 must equal the number of 512-byte strides. The
// last two bytes of every stride must equal the sequence number (a torn
// write otherwise): false, and the record is not used.
bool ApplyFixups(std::span<std::uint8_t> record);

struct Run {
    std::int64_t vcn = 0;    // first virtual cluster of the run
    std::int64_t lcn = -1;   // first cluster on the volume; -1: sparse
    std::uint64_t count = 0; // clusters
};

// Decodes a mapping-pairs array starting at `startVcn`. Stops at a 0 header
// byte; a field that runs past the buffer, a length of 0 or a size field
// above 8 bytes, a cluster number that turns negative, or more clusters than
// `maxClusters` is damage: false.
bool DecodeRuns(std::span<const std::uint8_t> pairs, std::int64_t startVcn, std::uint64_t maxClusters,
                std::vector<Run>& out);

// One attribute of a file record (or of an extension record).
struct Attribute {
    std::uint32_t type = 0;
    std::u16string name;
    std::uint16_t flags = 0; // 0x0001 compressed, 0x4000 encrypted, 0x8000 sparse
    std::uint16_t id = 0;
    bool nonResident = false;
    std::vector<std::uint8_t> value; // resident value
    std::int64_t startVcn = 0, lastVcn = -1;
    std::uint64_t allocatedSize = 0, dataSize = 0, initializedSize = 0;
    std::vector<Run> runs;
};

struct FileRecord {
    std::uint64_t number = 0;
    std::uint16_t sequence = 0;
    std::uint16_t flags = 0;   // 0x1 in use, 0x2 directory
    std::uint64_t baseRef = 0; // 0 for a base record
    std::vector<Attribute> attributes;
    bool InUse() const { return (flags & 1) != 0; }
    bool IsDirectory() const { return (flags & 2) != 0; }
};

// Decodes a record whose fix-ups are applied. `number` is the record's place
// in the table (the header's own number is checked when present). False on a
// wrong signature or any attribute that does not fit.
bool ParseFileRecord(std::span<const std::uint8_t> record, std::uint64_t number, std::uint64_t maxClusters,
                     FileRecord& out);

// An attribute as it lies in a record, nothing copied: its name and
// resident value point into the record, its runs into the walker's buffer.
struct AttributeView {
    std::uint32_t type = 0;
    const std::uint8_t* name = nullptr; // UTF-16LE, nameChars code units
    std::size_t nameChars = 0;
    std::uint16_t flags = 0;
    std::uint16_t id = 0;
    bool nonResident = false;
    std::span<const std::uint8_t> value;
    std::int64_t startVcn = 0, lastVcn = -1;
    std::uint64_t allocatedSize = 0, dataSize = 0, initializedSize = 0;
    std::span<const Run> runs;
    bool NameIs(std::u16string_view wanted) const;
};

// Visits the attributes of a record whose fix-ups are applied, with every
// check ParseFileRecord makes (it is built on this), reusing `runs` for
// each attribute's run list. Attributes before a damaged one are visited
// before the walk gives false: a caller keeps nothing until it ends well.
bool WalkFileRecord(std::span<const std::uint8_t> record, std::uint64_t number, std::uint64_t maxClusters,
                    std::vector<Run>& runs, const std::function<void(const AttributeView&)>& visit);

struct FileName {
    std::uint64_t parentRef = 0;
    std::uint64_t creation = 0, modification = 0, access = 0;
    std::uint64_t allocatedSize = 0, dataSize = 0;
    std::uint32_t attributes = 0;
    std::uint8_t nameSpace = 0;
    std::u16string name;
};
bool ParseFileName(std::span<const std::uint8_t> value, FileName& out);

// An entry of an attribute list.
struct AttributeListEntry {
    std::uint32_t type = 0;
    std::int64_t startVcn = 0;
    std::uint64_t ref = 0;
    std::uint16_t id = 0;
    std::u16string name;
};
bool ParseAttributeList(std::span<const std::uint8_t> value, std::vector<AttributeListEntry>& out);

// Entries of one index node (the entries area of an INDEX_ROOT or of an INDX
// block). Each entry with a key gives a file name; `subnodes` gets the
// child block numbers (VCNs) the node points at.
struct IndexEntry {
    std::uint64_t ref = 0;
    FileName name;
    // The block (VCN) of the names sorting before this one; -1 for none.
    std::int64_t child = -1;
    // The node's closing entry: no name, only the child of the names after
    // the last one.
    bool end = false;
};
// The entries of one index node in their order on disk, the closing one
// included (its name empty).
bool ParseIndexNode(std::span<const std::uint8_t> entries, std::vector<IndexEntry>& out);

// ----------------------------------------------------------- the volume

// Where a volume's bytes come from.
class Device {
public:
    virtual ~Device() = default;
    // Reads `size` bytes at `offset`. Fills `done` with the bytes read; false
    // with a Win32 code in `error` on failure (ERROR_HANDLE_EOF past the end).
    virtual bool ReadAt(std::uint64_t offset, void* buffer, std::size_t size, std::size_t& done,
                        DWORD& error) = 0;
    virtual std::uint64_t Size() const = 0;
};

// A device over an image file or a block device, opened read-only.
std::unique_ptr<Device> OpenDevice(const std::string& hostPath, DWORD& error);
// A device over bytes in memory (tests, fuzzing, benchmarks).
std::unique_ptr<Device> MemoryDevice(std::vector<std::uint8_t> bytes);

// A file as the volume sees it: its base record with the attributes of its
// extension records merged in (runs of one stream joined in VCN order).
struct File {
    std::uint64_t number = 0;
    std::uint16_t sequence = 0;
    bool directory = false;
    std::vector<Attribute> attributes;
    bool hasAttributeList = false;
    const Attribute* Find(std::uint32_t type, std::u16string_view name = {}) const;
    // The name to show: a Win32 or POSIX name before a DOS one.
    const FileName* PrimaryName(std::vector<FileName>& names) const;
};

// One name in a folder listing.
struct DirEntry {
    std::uint64_t ref = 0;
    FileName name;
};

// Shared by every handle on the drive; reads only, so any thread may call it.
class Volume {
public:
    // Reads the boot sector, the table's own record and $UpCase. False with a
    // Win32 code (ERROR_UNRECOGNIZED_VOLUME for a volume that is not NTFS,
    // ERROR_DISK_CORRUPT for damage).
    static std::shared_ptr<Volume> Open(std::unique_ptr<Device> device, DWORD& error);

    const BootSector& Boot() const { return boot_; }
    Device& Dev() { return *device_; }
    std::uint64_t RecordCount() const; // records the table holds
    std::uint64_t MftValidDataLength() const { return mftValidLength_; }
    const std::vector<Run>& MftRuns() const { return mftRuns_; }

    // One record with fix-ups applied; false (ERROR_FILE_CORRUPT) when torn,
    // ERROR_FILE_NOT_FOUND past the table, or the device's read error.
    bool ReadRecord(std::uint64_t number, std::vector<std::uint8_t>& buffer, DWORD& error);
    // Records [first, first + count) in one read, as on disk: the caller
    // applies each one's fix-ups. False (ERROR_FILE_NOT_FOUND past the
    // table, or the device's read error) says nothing of which record
    // failed: ReadRecord tells.
    bool ReadRawRecords(std::uint64_t first, std::uint64_t count, std::vector<std::uint8_t>& buffer,
                        DWORD& error);
    // A file in use with its extension records merged.
    bool LoadFile(std::uint64_t number, File& out, DWORD& error);

    // Bytes of a stream (resident or not; sparse and uninitialised parts read
    // as zeros). `done` may be short at the end of the stream.
    bool ReadStream(const Attribute& attr, std::uint64_t offset, void* buffer, std::size_t size,
                    std::size_t& done, DWORD& error);
    // The whole stream (refused above `limit` bytes).
    bool ReadWholeStream(const Attribute& attr, std::vector<std::uint8_t>& out, DWORD& error,
                         std::uint64_t limit = 256ull << 20);

    // Every name in a folder, from its $I30 index (both name spaces of a
    // file appear as separate entries, as on disk).
    bool ListFolder(const File& folder, std::vector<DirEntry>& out, DWORD& error);
    // Finds a name in a folder without regard to case ($UpCase); false with
    // ERROR_FILE_NOT_FOUND when absent.
    bool FindInFolder(const File& folder, std::u16string_view name, DirEntry& out, DWORD& error);
    // Compares names the way the volume's index does.
    bool NamesEqual(std::u16string_view a, std::u16string_view b) const;
    // The index's order of names: upper-cased code units, then the shorter.
    int CollateNames(std::u16string_view a, std::u16string_view b) const;

    // The allocation bitmap (one bit a cluster, set = in use).
    bool ReadBitmap(std::vector<std::uint8_t>& out, DWORD& error);
    std::u16string Label();

private:
    Volume() = default;
    char16_t Upper(char16_t c) const;
    // The folder's $I30 root node, and a reader of its blocks by number.
    bool IndexRoot(const File& folder, std::vector<IndexEntry>& entries, DWORD& error) const;
    bool ReadIndexBlock(const File& folder, std::int64_t vcn, std::vector<IndexEntry>& entries);
    bool DescendIndex(const File& folder, std::u16string_view name, DirEntry& out);
    std::unique_ptr<Device> device_;
    BootSector boot_;
    std::vector<Run> mftRuns_;
    std::uint64_t mftDataSize_ = 0;
    std::uint64_t mftValidLength_ = 0;
    std::vector<std::uint16_t> upcase_;
};

// ------------------------------------------------------------- the check

// Clusters one record's run lists name (an extension record's count for its
// base record).
struct ClusterClaim {
    std::int64_t lcn = 0;
    std::uint64_t count = 0;
    std::uint64_t record = 0;
};

// What stands between a volume and a write to it. A writer relies on the
// volume's own bookkeeping: a cluster two files name, or one a file names
// that the bitmap calls free, is handed out again by the next allocation,
// and a record that does not decode hides the clusters it names.
struct VolumeCheck {
    bool dirty = false; // $Volume's dirty flag: not shut down cleanly, or a check is due
    // In-use records that fail their checks; the first one and why.
    std::uint64_t damagedRecords = 0;
    std::uint64_t firstDamaged = 0;
    std::string damage; // "update sequence", "attributes", "run list", "attribute list"
    // Clusters named by more than one run list; the first such place.
    std::uint64_t sharedClusters = 0;
    std::int64_t firstShared = -1;
    std::uint64_t sharedBy[2] = {0, 0};
    // Clusters a run list names that $Bitmap marks free; the first one.
    std::uint64_t freeButNamed = 0;
    std::int64_t firstFree = -1;
    std::uint64_t freeNamedBy = 0;
    // Every claim, in cluster order (only whole when the volume is sound).
    BigVector<ClusterClaim> claims;

    bool Sound() const { return !dirty && damagedRecords == 0 && sharedClusters == 0 && freeButNamed == 0; }
};

// Reads every record the table holds in use, with the files' attribute
// lists, and the allocation bitmap. False (with a Win32 code) only when
// they cannot be read at all; damage is reported in `out`.
bool CheckVolume(Volume& volume, VolumeCheck& out, DWORD& error);

// CheckVolume in steps, for a reader that goes through the table anyway
// (the defragmenter's listing) and hands each record over as it passes, so
// that the table is read once for both.
class RecordCheck {
public:
    // The dirty flag, the table's bitmap and the allocation bitmap; false
    // (with a Win32 code) when they cannot be read. `clusterBits`, when
    // given, is the allocation bitmap already read (from cluster 0, a bit a
    // cluster): it is used where it lies, and must outlive the check.
    bool Begin(Volume& volume, DWORD& error, std::span<const std::uint8_t> clusterBits = {});
    // The check covers records [0, Records()), each handed over once, in
    // order; a record out of turn leaves it unfinished.
    std::uint64_t Records() const { return records_; }
    // A record as read: its fix-ups are applied here, in place; false when
    // it is torn.
    bool Add(std::uint64_t n, std::span<std::uint8_t> record);
    // A record whose fix-ups are applied, and one that was torn.
    void AddFixed(std::uint64_t n, std::span<const std::uint8_t> record);
    void AddTorn(std::uint64_t n);
    // Every record was handed over, in order.
    bool Complete() const { return begun_ && next_ == records_; }
    // What CheckVolume would give; false (ERROR_INVALID_FUNCTION) unless
    // Complete().
    bool Finish(VolumeCheck& out, DWORD& error);

private:
    bool Expect(std::uint64_t n);
    static void Conclude(VolumeCheck& out, std::span<const std::uint8_t> clusterBits);

    Volume* volume_ = nullptr;
    VolumeCheck out_;
    std::vector<std::uint8_t> inUse_;    // the table's bitmap
    std::vector<std::uint8_t> readBits_; // $Bitmap, when read here
    std::span<const std::uint8_t> clusterBits_;
    std::vector<Run> runs_;
    std::uint64_t records_ = 0;
    std::uint64_t next_ = 0;
    bool begun_ = false;
};

// ------------------------------------------------------------ the writer

// Encodes a run list as a mapping-pairs array (with its closing 0), the
// form DecodeRuns reads: lengths and cluster deltas in the fewest bytes that
// keep their sign, a sparse run without a cluster field.
std::vector<std::uint8_t> EncodeRuns(const std::vector<Run>& runs);

// `runs` with the clusters [vcn, vcn + count) placed at `lcn`, adjacent runs
// that follow on joined. The range must be covered by runs on disk.
std::vector<Run> ReplaceRunRange(const std::vector<Run>& runs, std::int64_t vcn, std::int64_t lcn,
                                 std::uint64_t count);

// Moves clusters of files on one volume. Holds the volume exclusively while
// it lives: an image file gets an open-file-description write lock (the lock
// ntfs-3g's tools take too), a block device is opened with O_EXCL (which the
// kernel refuses while the device is mounted), and an image that is mounted
// (named by the mount table or backing a loop device) is refused.
class VolumeWriter {
public:
    // ERROR_SHARING_VIOLATION when the volume is mounted or locked by
    // another, ERROR_WRITE_PROTECT / ERROR_ACCESS_DENIED when it cannot be
    // opened for writing, ERROR_DISK_CORRUPT when CheckVolume does not find
    // it sound (dirty, damaged records, clusters shared or named but free):
    // nothing is written to such a volume.
    static std::unique_ptr<VolumeWriter> Open(const std::string& hostPath, std::shared_ptr<Volume> volume,
                                              DWORD& error);
    ~VolumeWriter();
    VolumeWriter(const VolumeWriter&) = delete;
    VolumeWriter& operator=(const VolumeWriter&) = delete;

    // Moves the clusters [vcn, vcn + count) of the non-resident stream
    // (type, name) of file record `record` (whose sequence number must be
    // `sequence`) to the free clusters starting at `lcn`. The order keeps the
    // file whole whatever step fails: copy and flush the data, mark the
    // target in use and flush, rewrite the record and flush, then free the
    // old clusters. A failure before the record is written leaves the
    // record and (after undoing the marks) the bitmap as they were; after
    // it, the file already lives at its new place and the old clusters may
    // stay marked in use (lost space, never a damaged file). An old cluster
    // that another run list still names stays marked in use.
    // Refusals, before anything is written: ERROR_ACCESS_DENIED for a
    // volume file (records below 16) or a target not free;
    // ERROR_INVALID_PARAMETER for a range not wholly on disk or a target past
    // the volume; ERROR_NOT_SUPPORTED for a compressed or encrypted stream or
    // one whose run list does not lie whole in the base record;
    // ERROR_INSUFFICIENT_BUFFER when the new run list does not fit the
    // record; ERROR_FILE_NOT_FOUND when the record no longer holds the file.
    // `runs` gets the stream's run list as it is on disk afterwards.
    bool MoveClusters(std::uint64_t record, std::uint16_t sequence, std::uint32_t type,
                      std::u16string_view name, std::int64_t vcn, std::int64_t lcn, std::uint64_t count,
                      std::vector<Run>& runs, DWORD& error);

private:
    VolumeWriter() = default;
    bool WriteThroughRuns(const std::vector<Run>& runs, std::uint64_t offset, const std::uint8_t* data,
                          std::size_t size, DWORD& error);
    bool ReadBitmapBytes(std::uint64_t firstByte, std::size_t count, std::vector<std::uint8_t>& out,
                         DWORD& error);
    bool SetBitmapRange(std::uint64_t lcn, std::uint64_t count, bool used, DWORD& error);
    bool Flush(DWORD& error);
    // The claims as the moves change them: [lcn, lcn + count) of `record`
    // given up, then taken at `to`.
    void MoveClaim(std::uint64_t record, std::int64_t from, std::int64_t to, std::uint64_t count);
    // True when a record's run list names a cluster of [lcn, lcn + count).
    bool Claimed(std::int64_t lcn, std::uint64_t count) const;

    int fd_ = -1;
    // Which record's run lists name each range of clusters, by first cluster.
    std::map<std::int64_t, ClusterClaim> claims_;
    std::shared_ptr<Volume> volume_;
    Attribute bitmap_; // $Bitmap's data stream
};

} // namespace platform::ntfs
