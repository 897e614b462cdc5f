// ntfs_volume.cpp - reading an NTFS volume through a Device: records, files
// with their attribute lists, streams, folders and the allocation bitmap.
#include "platform/ntfs.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "platform/hostfile.h"
#include "platform/text.h"

namespace platform::ntfs {

namespace {

// Limits that keep a damaged volume from costing unbounded work.
constexpr std::size_t kMaxExtensionRecords = 4096;
constexpr std::size_t kMaxIndexBlocks = 1u << 20;

// kMaxExtensionRecords caps the distinct extension records LoadFile will read for one file, and
// kMaxIndexBlocks caps how many distinct index blocks one ListFolder call visits.
class FileDevice final : public Device {
public:
    FileDevice(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    ~FileDevice() override { ::close(fd_); }
    // done is reset first. A read at or past the end sets ERROR_HANDLE_EOF and succeeds only for a
    // zero-length request. A short read still returns true with done below size, so callers
    // compare done themselves.
    bool ReadAt(std::uint64_t offset, void* buffer, std::size_t size, std::size_t& done,
                DWORD& error) override
    {
        done = 0;
        if (offset >= size_) {
            error = ERROR_HANDLE_EOF;
            return size == 0;
        }
        // For example, size_ 1000, offset 900 and size 512 request only 100 bytes from the host.
        size = std::size_t(std::min<std::uint64_t>(size, size_ - offset));
        const ssize_t n = hostfile::ReadAt(fd_, offset, buffer, size);
        if (n < 0) {
            // EIO becomes ERROR_CRC, so a media error can be told apart from other read failures,
            // which all report ERROR_READ_FAULT.
            error = errno == EIO ? ERROR_CRC : ERROR_READ_FAULT;
            return false;
        }
        done = std::size_t(n);
        return true;
    }
    std::uint64_t Size() const override { return size_; }

private:
    int fd_;
    std::uint64_t size_;
};

// In-memory Device with the same end-of-data rules as FileDevice, so code above it behaves the
// same on either.
class BytesDevice final : public Device {
public:
    explicit BytesDevice(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    bool ReadAt(std::uint64_t offset, void* buffer, std::size_t size, std::size_t& done,
                DWORD& error) override
    {
        done = 0;
        if (offset >= bytes_.size()) {
            error = ERROR_HANDLE_EOF;
            return size == 0;
        }
        // For example, a 10-byte vector read at offset 8 for 4 bytes gives done 2.
        done = std::size_t(std::min<std::uint64_t>(size, bytes_.size() - offset));
        std::memcpy(buffer, bytes_.data() + offset, done);
        return true;
    }
    std::uint64_t Size() const override { return bytes_.size(); }

private:
    std::vector<std::uint8_t> bytes_;
};

// Reads bytes of a non-resident stream through its runs; parts no run
// covers, sparse runs and everything at or past `initialized` read as zeros.
bool ReadThroughRuns(Device& dev, const std::vector<Run>& runs, std::uint32_t bytesPerCluster,
                     std::uint64_t initialized, std::uint64_t offset, std::uint8_t* out, std::size_t size,
                     DWORD& error)
{
    // Only what no read fills is cleared: a large read would otherwise
    // write every byte twice.
    if (offset >= initialized) {
        std::memset(out, 0, size);
        return true;
    }
    const std::size_t wanted = size;
    // For example, initialized 5000, offset 4096 and size 4096 clip size to 904, and the remaining
    // 3192 bytes are zeroed here before any device read.
    size = std::size_t(std::min<std::uint64_t>(size, initialized - offset));
    std::memset(out + size, 0, wanted - size);
    std::size_t pos = 0;
    while (pos < size) {
        const std::uint64_t at = offset + pos;
        // upper_bound needs runs sorted by vcn, as MergePieces leaves them. The run before the
        // first run that starts after vcn is the only one that can hold it.
        const std::int64_t vcn = std::int64_t(at / bytesPerCluster);
        auto it = std::upper_bound(runs.begin(), runs.end(), vcn,
                                   [](std::int64_t v, const Run& r) { return v < r.vcn; });
        // No run starts at or before this cluster, so the offset lies before the first run.
        if (it == runs.begin()) {
            error = ERROR_FILE_CORRUPT;
            return false;
        }
        const Run& run = *std::prev(it);
        const std::uint64_t runStart = std::uint64_t(run.vcn) * bytesPerCluster;
        const std::uint64_t runBytes = run.count * bytesPerCluster;
        if (at >= runStart + runBytes) {
            error = ERROR_FILE_CORRUPT; // a hole in the run list
            return false;
        }
        // Each pass stays inside one run. With 4096-byte clusters, a run at vcn 2 with count 3
        // covers bytes 8192 to 20479, so at 10000 reads at most 10480 bytes.
        const std::size_t n = std::size_t(std::min<std::uint64_t>(size - pos, runStart + runBytes - at));
        // A negative lcn marks a sparse run, which reads as zeros without touching the device.
        if (run.lcn >= 0) {
            std::size_t done = 0;
            if (!dev.ReadAt(std::uint64_t(run.lcn) * bytesPerCluster + (at - runStart), out + pos, n, done,
                            error))
                return false;
            // The device ended before the clusters the run claims, which is reported as end of
            // data rather than accepted as a short read.
            if (done != n) {
                error = ERROR_HANDLE_EOF;
                return false;
            }
        } else {
            std::memset(out + pos, 0, n);
        }
        pos += n;
    }
    return true;
}

// Joins the pieces of a stream that an attribute list spread over several
// records into the piece at VCN 0 (which carries the sizes).
void MergePieces(std::vector<Attribute>& attrs)
{
    // merged keeps first-seen order. Resident attributes, and non-resident ones whose type or name
    // differs, never match anything, so they pass through unchanged.
    std::vector<Attribute> merged;
    for (Attribute& a : attrs) {
        auto same = std::find_if(merged.begin(), merged.end(), [&](const Attribute& m) {
            return m.type == a.type && m.name == a.name && m.nonResident && a.nonResident;
        });
        if (same == merged.end()) {
            merged.push_back(std::move(a));
            continue;
        }
        // When the VCN-0 piece turns up after others, it takes their runs and is swapped into the
        // merged slot, so the entry keeps that piece's sizes and fields. The swapped-out piece is
        // discarded with a.
        if (a.startVcn == 0) { // the sizes live in the first piece
            a.runs.insert(a.runs.end(), same->runs.begin(), same->runs.end());
            std::swap(*same, a);
        } else {
            same->runs.insert(same->runs.end(), a.runs.begin(), a.runs.end());
        }
    }
    for (Attribute& m : merged) {
        if (!m.nonResident)
            continue;
        // Pieces from extension records can arrive in any order, and ReadThroughRuns' binary
        // search needs vcn order.
        std::stable_sort(m.runs.begin(), m.runs.end(),
                         [](const Run& x, const Run& y) { return x.vcn < y.vcn; });
        // Overlapping pieces are damage: keep only the runs that follow on.
        std::vector<Run> clean;
        std::int64_t next = 0;
        // For example, runs at vcn 0 count 4, vcn 2 count 3 and vcn 4 count 2 keep the first and
        // third, with next ending at 6. A gap between runs is kept and only surfaces as
        // ERROR_FILE_CORRUPT when read.
        for (const Run& r : m.runs) {
            if (r.vcn < next)
                continue;
            clean.push_back(r);
            next = r.vcn + std::int64_t(r.count);
        }
        m.runs = std::move(clean);
        // lastVcn is recomputed from the kept runs, and is -1 when none remain.
        m.lastVcn = next - 1;
    }
    attrs = std::move(merged);
}

} // namespace

std::unique_ptr<Device> OpenDevice(const std::string& hostPath, DWORD& error)
{
    // A block device, or an image that is a plain file on a disk: a FIFO or
    // a file of the kernel's views named as a volume is never opened, let
    // alone read.
    struct stat look {};
    // stat follows links. Only a path that is a block device is opened with plain open; every
    // other path goes through hostfile::OpenRegularForReading.
    const bool block = ::stat(hostPath.c_str(), &look) == 0 && S_ISBLK(look.st_mode);
    const int fd =
        block ? ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC) : hostfile::OpenRegularForReading(hostPath);
    if (fd < 0) {
        // The errno of the failed open is mapped; anything but a missing file or denied access
        // becomes ERROR_NOT_READY.
        error = errno == ENOENT   ? ERROR_FILE_NOT_FOUND
                : errno == EACCES ? ERROR_ACCESS_DENIED
                                  : ERROR_NOT_READY;
        return nullptr;
    }
    struct stat st;
    std::uint64_t size = 0;
    // A regular file's size comes from st_size and a block device's from BLKGETSIZE64. A failed
    // ioctl leaves size 0, so every later read hits end of data and Volume::Open cannot read its
    // boot sector.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        size = std::uint64_t(st.st_size);
    } else if (S_ISBLK(st.st_mode)) {
        if (::ioctl(fd, BLKGETSIZE64, &size) != 0)
            size = 0;
    } else {
        ::close(fd);
        // Any other file type is closed and rejected.
        error = ERROR_NOT_READY;
        return nullptr;
    }
    // FileDevice now owns fd and closes it.
    return std::make_unique<FileDevice>(fd, size);
}

std::unique_ptr<Device> MemoryDevice(std::vector<std::uint8_t> bytes)
{
    return std::make_unique<BytesDevice>(std::move(bytes));
}

// Returns the first attribute whose type and name match exactly, with case counting. The pointer
// aims into attributes and lasts only while that vector is unchanged.
const Attribute* File::Find(std::uint32_t type, std::u16string_view name) const
{
    for (const Attribute& a : attributes)
        if (a.type == type && a.name == name)
            return &a;
    return nullptr;
}

// Fills the caller's names, and the returned pointer aims into it. The first parsed name outside
// the DOS namespace wins; otherwise the last DOS name is returned, or nullptr when no resident
// file-name attribute parses.
const FileName* File::PrimaryName(std::vector<FileName>& names) const
{
    names.clear();
    for (const Attribute& a : attributes) {
        FileName fn;
        if (a.type == kAttrFileName && !a.nonResident && ParseFileName(a.value, fn))
            names.push_back(std::move(fn));
    }
    const FileName* dos = nullptr;
    for (const FileName& fn : names) {
        if (fn.nameSpace != kNameDos)
            return &fn;
        dos = &fn;
    }
    return dos;
}

std::shared_ptr<Volume> Volume::Open(std::unique_ptr<Device> device, DWORD& error)
{
    std::shared_ptr<Volume> v(new Volume);
    v->device_ = std::move(device);
    // Only the first 512 bytes decide whether the volume is recognized; a shorter device fails as
    // unrecognized.
    std::vector<std::uint8_t> sector(512);
    std::size_t done = 0;
    if (!v->device_->ReadAt(0, sector.data(), sector.size(), done, error))
        return nullptr;
    if (done != sector.size() || !ParseBootSector(sector, v->boot_)) {
        error = ERROR_UNRECOGNIZED_VOLUME;
        return nullptr;
    }
    const BootSector& b = v->boot_;
    // Record 0 first, read straight from where the boot sector puts it.
    std::vector<std::uint8_t> rec(b.bytesPerRecord);
    // Record 0 sits at mftLcn times bytesPerCluster: lcn 786432 with 4096-byte clusters is byte
    // 3221225472.
    if (!v->device_->ReadAt(std::uint64_t(b.mftLcn) * b.bytesPerCluster, rec.data(), rec.size(), done, error))
        return nullptr;
    FileRecord mft;
    if (done != rec.size() || !ApplyFixups(rec) || !ParseFileRecord(rec, 0, b.totalClusters, mft) ||
        !mft.InUse()) {
        error = ERROR_DISK_CORRUPT;
        return nullptr;
    }
    const Attribute* data = nullptr;
    // There is no break, so the last unnamed non-resident data attribute starting at VCN 0 wins.
    for (const Attribute& a : mft.attributes)
        if (a.type == kAttrData && a.name.empty() && a.nonResident && a.startVcn == 0)
            data = &a;
    if (!data || data->runs.empty()) {
        error = ERROR_DISK_CORRUPT;
        return nullptr;
    }
    // These three fields must be set before LoadFile below. ReadRecord bounds record numbers by
    // mftDataSize_ and reads through mftRuns_, which for now hold only the first piece's runs.
    v->mftRuns_ = data->runs;
    v->mftDataSize_ = data->dataSize;
    v->mftValidLength_ = data->initializedSize;
    // A large table keeps the rest of its run list in extension records,
    // which the first piece reaches.
    File whole;
    // LoadFile merges the pieces from extension records, and the merged data attribute then
    // replaces the partial run list.
    if (!v->LoadFile(0, whole, error)) {
        error = ERROR_DISK_CORRUPT;
        return nullptr;
    }
    if (const Attribute* all = whole.Find(kAttrData))
        v->mftRuns_ = all->runs;

    // Read straight into the table it becomes: a second 128 KB buffer is
    // fresh memory, on a virtual machine a costly fault every 4 KB.
    File upcase;
    // The upcase table is optional: any failure leaves upcase_ empty and Upper falls back to
    // text::ToUpperChar. Errors from this step are overwritten below.
    const Attribute* upcaseData =
        v->LoadFile(kUpcaseRecord, upcase, error) ? upcase.Find(kAttrData) : nullptr;
    // 1 << 17 bytes hold 65536 two-byte entries, one for each char16_t value.
    if (upcaseData != nullptr && upcaseData->dataSize == (1 << 17)) {
        v->upcase_.resize(65536);
        std::size_t got = 0;
        if (v->ReadStream(*upcaseData, 0, v->upcase_.data(), 1 << 17, got, error) && got == (1 << 17)) {
            auto* bytes = reinterpret_cast<const std::uint8_t*>(v->upcase_.data());
            for (std::size_t i = 0; i < 65536; ++i)
                v->upcase_[i] = Le16(bytes + 2 * i); // in place: each reads only its own two bytes
        } else {
            v->upcase_.clear();
        }
    }
    // Clears any error the optional upcase step left behind.
    error = ERROR_SUCCESS;
    return v;
}

std::uint64_t Volume::RecordCount() const
{
    // Integer division drops a trailing partial record: 262144000 bytes of 1024-byte records give
    // 256000.
    return mftDataSize_ / boot_.bytesPerRecord;
}

// Reads one record through the table's runs, with bytes past mftValidLength_ read as zeros. The
// buffer is resized to one record and then has fixups applied, so callers can reuse it.
bool Volume::ReadRecord(std::uint64_t number, std::vector<std::uint8_t>& buffer, DWORD& error)
{
    if (number >= RecordCount()) {
        error = ERROR_FILE_NOT_FOUND;
        return false;
    }
    buffer.resize(boot_.bytesPerRecord);
    if (!ReadThroughRuns(*device_, mftRuns_, boot_.bytesPerCluster, mftValidLength_,
                         number * boot_.bytesPerRecord, buffer.data(), buffer.size(), error))
        return false;
    if (!ApplyFixups(buffer)) {
        error = ERROR_FILE_CORRUPT;
        return false;
    }
    return true;
}

// Returns raw records with no fixups applied. The check never adds first and count, so it cannot
// overflow: with 100 records, first 90 and count 20 is rejected because 20 exceeds 10.
bool Volume::ReadRawRecords(std::uint64_t first, std::uint64_t count, std::vector<std::uint8_t>& buffer,
                            DWORD& error)
{
    if (first > RecordCount() || count > RecordCount() - first) {
        error = ERROR_FILE_NOT_FOUND;
        return false;
    }
    buffer.resize(std::size_t(count) * boot_.bytesPerRecord);
    return ReadThroughRuns(*device_, mftRuns_, boot_.bytesPerCluster, mftValidLength_,
                           first * boot_.bytesPerRecord, buffer.data(), buffer.size(), error);
}

// Only a base record in use is accepted; an extension record or a free one reports
// ERROR_FILE_NOT_FOUND. Its attributes are then joined with those of every extension record that
// its attribute list names.
bool Volume::LoadFile(std::uint64_t number, File& out, DWORD& error)
{
    std::vector<std::uint8_t> buffer;
    if (!ReadRecord(number, buffer, error))
        return false;
    FileRecord base;
    if (!ParseFileRecord(buffer, number, boot_.totalClusters, base)) {
        error = ERROR_FILE_CORRUPT;
        return false;
    }
    if (!base.InUse() || base.baseRef != 0) {
        error = ERROR_FILE_NOT_FOUND;
        return false;
    }
    File file;
    file.number = number;
    file.sequence = base.sequence;
    file.directory = base.IsDirectory();
    file.attributes = std::move(base.attributes);
    if (const Attribute* list = file.Find(kAttrAttributeList)) {
        file.hasAttributeList = true;
        std::vector<std::uint8_t> bytes;
        std::vector<AttributeListEntry> entries;
        // The attribute list itself is read whole, but only up to 1 MB.
        if (!ReadWholeStream(*list, bytes, error, 1 << 20) || !ParseAttributeList(bytes, entries)) {
            error = ERROR_FILE_CORRUPT;
            return false;
        }
        // The set drops duplicate references and orders them by full reference value. Entries
        // pointing at the base record itself need no extra read.
        std::set<std::uint64_t> extensions;
        for (const AttributeListEntry& e : entries)
            if (RefRecord(e.ref) != number)
                extensions.insert(e.ref);
        if (extensions.size() > kMaxExtensionRecords) {
            error = ERROR_FILE_CORRUPT;
            return false;
        }
        for (std::uint64_t ref : extensions) {
            FileRecord ext;
            // Each extension must be in use, point back to this base, and carry the sequence its
            // reference names. A stale reference fails the whole load as corrupt.
            if (!ReadRecord(RefRecord(ref), buffer, error) ||
                !ParseFileRecord(buffer, RefRecord(ref), boot_.totalClusters, ext) || !ext.InUse() ||
                RefRecord(ext.baseRef) != number || ext.sequence != RefSequence(ref)) {
                error = ERROR_FILE_CORRUPT;
                return false;
            }
            for (Attribute& a : ext.attributes)
                file.attributes.push_back(std::move(a));
        }
    }
    MergePieces(file.attributes);
    out = std::move(file);
    return true;
}

// Clips the request to dataSize. Reading at or past the end, or reading zero bytes, succeeds with
// done 0. For example, dataSize 100, offset 90 and size 50 read 10 bytes.
bool Volume::ReadStream(const Attribute& attr, std::uint64_t offset, void* buffer, std::size_t size,
                        std::size_t& done, DWORD& error)
{
    done = 0;
    const std::uint64_t length = attr.dataSize;
    if (offset >= length || size == 0)
        return true;
    const std::size_t n = std::size_t(std::min<std::uint64_t>(size, length - offset));
    if (!attr.nonResident) {
        // A resident value must really hold the bytes that dataSize promises.
        if (offset + n > attr.value.size()) {
            error = ERROR_FILE_CORRUPT;
            return false;
        }
        std::memcpy(buffer, attr.value.data() + offset, n);
        done = n;
        return true;
    }
    if (attr.flags & 0x4001) { // compressed or encrypted: not served by this reader
        error = ERROR_NOT_SUPPORTED;
        return false;
    }
    // Bytes past initializedSize come back as zeros from ReadThroughRuns.
    if (!ReadThroughRuns(*device_, attr.runs, boot_.bytesPerCluster, attr.initializedSize, offset,
                         static_cast<std::uint8_t*>(buffer), n, error))
        return false;
    done = n;
    return true;
}

bool Volume::ReadWholeStream(const Attribute& attr, std::vector<std::uint8_t>& out, DWORD& error,
                             std::uint64_t limit)
{
    // limit is checked before the resize, so a damaged size cannot force a huge allocation.
    if (attr.dataSize > limit) {
        error = ERROR_FILE_CORRUPT;
        return false;
    }
    out.resize(std::size_t(attr.dataSize));
    std::size_t done = 0;
    if (!ReadStream(attr, 0, out.data(), out.size(), done, error))
        return false;
    out.resize(done);
    return true;
}

namespace {

// The entries of a node whose header starts at `header`, `available` bytes on.
bool NodeEntries(const std::uint8_t* header, std::size_t available, std::vector<IndexEntry>& out)
{
    if (available < 8)
        return false;
    // Both offsets are little-endian and relative to the node header. For example, first 0x10 and
    // end 0x58 leave 72 bytes of entries, and first must clear the 16-byte header.
    const std::size_t first = Le32(header);
    const std::size_t end = Le32(header + 4);
    if (first < 0x10 || first > end || end > available)
        return false;
    return ParseIndexNode({header + first, end - first}, out);
}

// Names are listed, and looked up, in the folders' $I30 index.
const Attribute* FolderIndexRoot(const File& folder)
{
    const Attribute* root = folder.Find(kAttrIndexRoot, u"$I30");
    // Requires the directory flag and a resident $I30 root of at least 0x20 bytes, which covers
    // the 0x10 bytes before the node header and the node header itself.
    if (!folder.directory || !root || root->nonResident || root->value.size() < 0x20)
        return nullptr;
    return root;
}

} // namespace

// ERROR_DIRECTORY means the file has no usable root; ERROR_FILE_CORRUPT means the root's node does
// not parse.
bool Volume::IndexRoot(const File& folder, std::vector<IndexEntry>& entries, DWORD& error) const
{
    const Attribute* root = FolderIndexRoot(folder);
    if (!root) {
        error = ERROR_DIRECTORY;
        return false;
    }
    if (!NodeEntries(root->value.data() + 0x10, root->value.size() - 0x10, entries)) {
        error = ERROR_FILE_CORRUPT;
        return false;
    }
    return true;
}

// Returns false with no error code for any failure; callers treat that as one lost block.
bool Volume::ReadIndexBlock(const File& folder, std::int64_t vcn, std::vector<IndexEntry>& entries)
{
    const Attribute* root = FolderIndexRoot(folder);
    const Attribute* alloc = folder.Find(kAttrIndexAllocation, u"$I30");
    if (!root || !alloc)
        return false;
    const std::uint32_t blockSize = Le32(root->value.data() + 8);
    if (blockSize < 512 || blockSize > 65536 || blockSize % 512 != 0)
        return false;
    // Block numbers count clusters, or 512-byte units when a block is
    // smaller than a cluster.
    const std::uint64_t unit = blockSize >= boot_.bytesPerCluster ? boot_.bytesPerCluster : 512;
    std::vector<std::uint8_t> block(blockSize);
    std::size_t done = 0;
    DWORD readError = 0;
    // Checks the block number's range, a full read, the "INDX" signature and the fixups. readError
    // is discarded.
    if (std::uint64_t(vcn) > alloc->dataSize / unit ||
        !ReadStream(*alloc, std::uint64_t(vcn) * unit, block.data(), block.size(), done, readError) ||
        done != block.size() || std::memcmp(block.data(), "INDX", 4) != 0 || !ApplyFixups(block))
        return false;
    // The node header of an index block starts 0x18 bytes in.
    return NodeEntries(block.data() + 0x18, block.size() - 0x18, entries);
}

// Walks the tree depth-first using pending as a stack, so output follows visiting order, not
// collation order. End entries carry only a child pointer. seen stops revisits, and its size caps
// the walk.
bool Volume::ListFolder(const File& folder, std::vector<DirEntry>& out, DWORD& error)
{
    std::vector<IndexEntry> entries;
    if (!IndexRoot(folder, entries, error))
        return false;
    out.clear();
    std::vector<std::int64_t> pending;
    std::set<std::int64_t> seen;
    std::size_t next = 0;
    while (true) {
        for (; next < entries.size(); ++next) {
            // e is not const, so its name is moved out instead of copied.
            IndexEntry& e = entries[next];
            if (e.child >= 0)
                pending.push_back(e.child);
            if (!e.end)
                out.push_back(DirEntry{e.ref, std::move(e.name)});
        }
        if (pending.empty() || seen.size() >= kMaxIndexBlocks)
            break;
        const std::int64_t vcn = pending.back();
        pending.pop_back();
        if (!seen.insert(vcn).second)
            continue; // a loop in a damaged tree
        entries.clear();
        // next restarts at 0 because entries now holds a fresh block.
        next = 0;
        // A damaged block loses its own entries; the others stay.
        if (!ReadIndexBlock(folder, vcn, entries))
            entries.clear();
    }
    return true;
}

bool Volume::NamesEqual(std::u16string_view a, std::u16string_view b) const
{
    // Names must have equal length. Characters match when they are identical or when Upper maps
    // both to the same unit; no collation takes part.
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i] && Upper(a[i]) != Upper(b[i]))
            return false;
    }
    return true;
}

char16_t Volume::Upper(char16_t c) const
{
    // With the table loaded, every char16_t value indexes one of its 65536 entries.
    if (upcase_.empty())
        return char16_t(text::ToUpperChar(wchar_t(c)));
    return char16_t(upcase_[c]);
}

// Compares uppercased code units first, then length, and returns -1, 0 or 1. For example, "ab"
// against "ABC" gives -1, because the shorter name is a prefix of the other.
int Volume::CollateNames(std::u16string_view a, std::u16string_view b) const
{
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        const char16_t x = Upper(a[i]), y = Upper(b[i]);
        if (x != y)
            return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Down the B-tree the volume keeps sorted: a few blocks instead of the whole
// folder, which made a walk over every file of a large folder quadratic.
bool Volume::DescendIndex(const File& folder, std::u16string_view name, DirEntry& out)
{
    std::vector<IndexEntry> entries;
    DWORD error = 0;
    if (!IndexRoot(folder, entries, error))
        return false;
    // The depth cap ends the descent in a tree damaged into a cycle.
    for (int depth = 0; depth < 64; ++depth) {
        std::int64_t child = -1;
        for (IndexEntry& e : entries) {
            // An end entry counts as greater than any name. The first entry greater than the name,
            // or the end entry, gives the child subtree to search next.
            const int order = e.end ? -1 : CollateNames(name, e.name.name);
            if (order == 0) {
                out = DirEntry{e.ref, std::move(e.name)};
                return true;
            }
            if (order < 0) {
                child = e.child;
                break;
            }
        }
        entries.clear();
        // A leaf, or an unreadable block, ends the descent with false and leaves the decision to
        // FindInFolder's full listing.
        if (child < 0 || !ReadIndexBlock(folder, child, entries))
            return false;
    }
    return false;
}

bool Volume::FindInFolder(const File& folder, std::u16string_view name, DirEntry& out, DWORD& error)
{
    if (DescendIndex(folder, name, out))
        return true;
    // Not on the sorted path: the whole listing decides, so a tree that is
    // damaged or sorted otherwise still finds every name it holds.
    std::vector<DirEntry> entries;
    if (!ListFolder(folder, entries, error))
        return false;
    // The first match in listing order wins, using the same case rules as NamesEqual.
    for (DirEntry& e : entries) {
        if (NamesEqual(e.name.name, name)) {
            out = std::move(e);
            return true;
        }
    }
    error = ERROR_FILE_NOT_FOUND;
    return false;
}

bool Volume::ReadBitmap(std::vector<std::uint8_t>& out, DWORD& error)
{
    File bitmap;
    // A failed load keeps LoadFile's error code; a missing or unreadable data stream is reported
    // as ERROR_DISK_CORRUPT instead.
    if (!LoadFile(kBitmapRecord, bitmap, error))
        return false;
    const Attribute* data = bitmap.Find(kAttrData);
    if (!data || !ReadWholeStream(*data, out, error)) {
        error = ERROR_DISK_CORRUPT;
        return false;
    }
    // At least one bit per cluster is required: 1000000 clusters need 125000 bytes.
    if (out.size() * 8 < boot_.totalClusters) {
        error = ERROR_DISK_CORRUPT;
        return false;
    }
    return true;
}

// Any failure yields an empty string. The value is read as little-endian UTF-16, and a trailing
// odd byte is dropped, so 7 bytes give 3 characters.
std::u16string Volume::Label()
{
    File vol;
    DWORD error = 0;
    if (!LoadFile(kVolumeRecord, vol, error))
        return {};
    const Attribute* name = vol.Find(kAttrVolumeName);
    if (!name || name->nonResident)
        return {};
    std::u16string label(name->value.size() / 2, u'\0');
    for (std::size_t i = 0; i < label.size(); ++i)
        label[i] = char16_t(Le16(name->value.data() + 2 * i));
    return label;
}

} // namespace platform::ntfs
