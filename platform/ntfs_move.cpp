// ntfs_move.cpp - moving the clusters of a file on an NTFS volume: the
// exclusive writer, the mapping-pairs encoder and the crash-safe order of a
// move (data, target marks, record, then the old clusters).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/ntfs.h"

namespace platform::ntfs {

namespace {

// Same stride as the format code; Protect walks records in these units.
constexpr std::size_t kStride = 512;
// Data is copied at most 1 MiB at a time, so memory use does not grow with the size of the range.
constexpr std::size_t kCopyChunk = 1u << 20;

DWORD ErrorFromErrno(int e)
{
    switch (e) {
    case EACCES:
    case EPERM:
        return ERROR_ACCESS_DENIED;
    case EROFS:
        return ERROR_WRITE_PROTECT;
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case EBUSY:
    case EAGAIN:
        return ERROR_SHARING_VIOLATION;
    case ENOSPC:
        return ERROR_DISK_FULL;
    // Any errno without a closer match becomes a write fault.
    default:
        return ERROR_WRITE_FAULT;
    }
}

// The fewest bytes that hold `v` as a two's-complement number.
unsigned SignedBytes(std::int64_t v)
{
    // Example: 200 needs 2 bytes, since one byte holds only -128..127, while -128 needs 1.
    // Anything wider than 7 bytes stops at 8.
    unsigned n = 1;
    while (n < 8) {
        const std::int64_t limit = std::int64_t(1) << (8 * n - 1);
        if (v >= -limit && v < limit)
            break;
        ++n;
    }
    return n;
}

void PutLe(std::vector<std::uint8_t>& out, std::int64_t v, unsigned bytes)
{
    // Writes the low `bytes` bytes, lowest first; the caller picks a width that keeps the sign.
    for (unsigned i = 0; i < bytes; ++i)
        out.push_back(std::uint8_t(std::uint64_t(v) >> (8 * i)));
}

void PutLe16(std::uint8_t* p, std::uint16_t v)
{
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
}
void PutLe32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = std::uint8_t(v >> (8 * i));
}

// Puts the update sequence back over a record whose fix-ups were applied:
// each stride's last two bytes go into the array and `usn` takes their
// place. With the record's own sequence number this gives back the bytes as
// they were on disk.
void Protect(std::vector<std::uint8_t>& record, std::uint16_t usn)
{
    // The array offset comes from the header field at 4, as in ApplyFixups.
    std::uint8_t* usa = record.data() + Le16(record.data() + 4);
    PutLe16(usa, usn);
    for (std::size_t i = 1; i <= record.size() / kStride; ++i) {
        std::uint8_t* end = record.data() + i * kStride - 2;
        // Each stride's real last two bytes are saved into array element i before the check value
        // overwrites them, the reverse of ApplyFixups.
        usa[2 * i] = end[0];
        usa[2 * i + 1] = end[1];
        PutLe16(end, usn);
    }
}

std::string Unescape(const std::string& s) // mountinfo writes " " as "\040"
{
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Needs three characters after the backslash; \040 becomes a space. A backslash not
        // followed by three octal digits is kept as it is.
        if (s[i] == '\\' && i + 3 < s.size()) {
            const std::string oct = s.substr(i + 1, 3);
            if (oct.size() == 3 && oct.find_first_not_of("01234567") == std::string::npos) {
                out.push_back(char(std::strtol(oct.c_str(), nullptr, 8)));
                i += 3;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    return out;
}

bool SameFile(const struct stat& a, const std::string& path)
{
    struct stat b;
    // Compares device and inode, so another path to the same image still matches.
    return ::stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// True when the image is mounted (the mount table names it as a source) or
// backs a loop device.
bool ImageInUse(const struct stat& st)
{
    std::ifstream mounts("/proc/self/mountinfo");
    std::string line;
    while (std::getline(mounts, line)) {
        // In mountinfo the fields after " - " are the filesystem type and then the mount source.
        const std::size_t dash = line.find(" - ");
        if (dash == std::string::npos)
            continue;
        std::istringstream tail(line.substr(dash + 3));
        std::string type, source;
        tail >> type >> source;
        source = Unescape(source);
        // Only absolute paths can name the image file; other sources are skipped.
        if (!source.empty() && source.front() == '/' && SameFile(st, source))
            return true;
    }
    std::error_code ec;
    // If /sys/block cannot be read, ec is set and the loop is empty, so the check falls through to
    // false.
    for (const auto& dev : std::filesystem::directory_iterator("/sys/block", ec)) {
        std::ifstream backing(dev.path() / "loop" / "backing_file");
        std::string name;
        // Devices without a loop/backing_file fail to open and are skipped.
        if (backing && std::getline(backing, name) && SameFile(st, name))
            return true;
    }
    return false;
}

} // namespace

// Inverse of DecodeRuns: each LCN is stored as the signed difference from the last real run, and
// sparse runs (lcn < 0) get a header with no offset bytes. Example: 8 clusters at LCN 1000 after
// LCN 0 give header 0x21, count 08, delta E8 03. A zero byte ends the list.
std::vector<std::uint8_t> EncodeRuns(const std::vector<Run>& runs)
{
    std::vector<std::uint8_t> out;
    std::int64_t lcn = 0;
    for (const Run& r : runs) {
        // Counts also use the signed width, so 128 takes two bytes and never reads back as a
        // negative count.
        const unsigned lenSize = SignedBytes(std::int64_t(r.count));
        if (r.lcn < 0) {
            out.push_back(std::uint8_t(lenSize));
            PutLe(out, std::int64_t(r.count), lenSize);
            continue;
        }
        const std::int64_t delta = r.lcn - lcn;
        const unsigned offSize = SignedBytes(delta);
        out.push_back(std::uint8_t(offSize << 4 | lenSize));
        PutLe(out, std::int64_t(r.count), lenSize);
        PutLe(out, delta, offSize);
        // Only real runs move the base, matching DecodeRuns.
        lcn = r.lcn;
    }
    out.push_back(0);
    return out;
}

// Returns runs with VCNs vcn..vcn+count-1 mapped from lcn on. Overlapping runs are trimmed to
// their parts before and after; all pieces are then sorted and neighbours merged. Example: run VCN
// 0-9 at LCN 100, replacing VCN 3-4 with LCN 500, gives 0-2 at 100, 3-4 at 500 and 5-9 at 105.
std::vector<Run> ReplaceRunRange(const std::vector<Run>& runs, std::int64_t vcn, std::int64_t lcn,
                                 std::uint64_t count)
{
    const std::int64_t end = vcn + std::int64_t(count);
    std::vector<Run> pieces;
    for (const Run& r : runs) {
        const std::int64_t rs = r.vcn, re = r.vcn + std::int64_t(r.count);
        if (re <= vcn || rs >= end) {
            pieces.push_back(r);
            continue;
        }
        if (rs < vcn)
            pieces.push_back({rs, r.lcn, std::uint64_t(vcn - rs)});
        // The tail keeps its place on disk, starting end - rs clusters into the old run.
        if (re > end)
            pieces.push_back({end, r.lcn < 0 ? -1 : r.lcn + (end - rs), std::uint64_t(re - end)});
    }
    pieces.push_back({vcn, lcn, count});
    std::sort(pieces.begin(), pieces.end(), [](const Run& a, const Run& b) { return a.vcn < b.vcn; });
    std::vector<Run> out;
    for (const Run& r : pieces) {
        if (!out.empty()) {
            Run& last = out.back();
            const bool follows = last.vcn + std::int64_t(last.count) == r.vcn;
            // Pieces merge when contiguous in VCN and either both sparse or continuing on disk, so
            // clusters moved back beside their neighbours become one run again.
            if (follows && ((last.lcn < 0 && r.lcn < 0) ||
                            (last.lcn >= 0 && r.lcn == last.lcn + std::int64_t(last.count)))) {
                last.count += r.count;
                continue;
            }
        }
        out.push_back(r);
    }
    return out;
}

// Opens the host path for writing only when no one else can be writing it, keeps the bitmap's data
// attribute and records every cluster claim from a volume check. error is set on every path; on
// failure w's destructor closes any descriptor already opened.
std::unique_ptr<VolumeWriter> VolumeWriter::Open(const std::string& hostPath, std::shared_ptr<Volume> volume,
                                                 DWORD& error)
{
    struct stat st;
    if (!volume || ::stat(hostPath.c_str(), &st) != 0) {
        error = ERROR_PATH_NOT_FOUND;
        return nullptr;
    }
    std::unique_ptr<VolumeWriter> w(new VolumeWriter);
    if (S_ISBLK(st.st_mode)) {
        // O_EXCL on a block device: the kernel refuses it while the device is
        // mounted or held exclusively by anyone else.
        w->fd_ = ::open(hostPath.c_str(), O_RDWR | O_EXCL | O_CLOEXEC);
        if (w->fd_ < 0) {
            error = ErrorFromErrno(errno);
            return nullptr;
        }
    } else if (S_ISREG(st.st_mode)) {
        // A regular file is an image; it is refused while mounted or behind a loop device, which
        // O_EXCL does not detect for files.
        if (ImageInUse(st)) {
            error = ERROR_SHARING_VIOLATION;
            return nullptr;
        }
        w->fd_ = ::open(hostPath.c_str(), O_RDWR | O_CLOEXEC);
        if (w->fd_ < 0) {
            error = ErrorFromErrno(errno);
            return nullptr;
        }
        // A write lock over the whole image, which ntfs-3g's tools (and a
        // second writer here) also ask for before they write.
        struct flock fl {};
        // l_start and l_len stay zero from the value-initialization, and a zero length reaches to
        // the end of the file however it grows. The lock belongs to this open file description and
        // goes when it is closed.
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        if (::fcntl(w->fd_, F_OFD_SETLK, &fl) != 0) {
            error = ERROR_SHARING_VIOLATION;
            return nullptr;
        }
    } else {
        // Neither a block device nor a regular file.
        error = ERROR_NOT_READY;
        return nullptr;
    }
    File bitmap;
    // The bitmap's data must be non-resident, since bitmap writes go straight through its runs.
    if (!volume->LoadFile(kBitmapRecord, bitmap, error) || !bitmap.Find(kAttrData) ||
        !bitmap.Find(kAttrData)->nonResident) {
        error = ERROR_DISK_CORRUPT;
        return nullptr;
    }
    w->bitmap_ = *bitmap.Find(kAttrData);
    // Before the first write: a volume whose bookkeeping is wrong would
    // have the moves free, and later writes overwrite, what a file still uses.
    VolumeCheck check;
    if (!CheckVolume(*volume, check, error))
        return nullptr;
    if (!check.Sound()) {
        error = ERROR_DISK_CORRUPT;
        return nullptr;
    }
    // Claims are keyed by their first LCN so that Claimed and MoveClaim can search them in order.
    for (const ClusterClaim& c : check.claims)
        w->claims_.emplace(c.lcn, c);
    w->volume_ = std::move(volume);
    error = ERROR_SUCCESS;
    return w;
}

VolumeWriter::~VolumeWriter()
{
    if (fd_ >= 0)
        ::close(fd_); // also drops the lock
}

// fdatasync makes written data durable; MoveClusters calls this between steps so each step is on
// disk before the next begins.
bool VolumeWriter::Flush(DWORD& error)
{
    if (::fdatasync(fd_) != 0) {
        error = ErrorFromErrno(errno);
        return false;
    }
    return true;
}

// Writes size bytes at a byte offset of a stream described by runs, which must be sorted by VCN;
// each pass writes up to the end of the run holding the current byte. A byte before the first run,
// in a sparse run or past the last one fails with ERROR_FILE_CORRUPT, with earlier parts possibly
// already written.
bool VolumeWriter::WriteThroughRuns(const std::vector<Run>& runs, std::uint64_t offset,
                                    const std::uint8_t* data, std::size_t size, DWORD& error)
{
    const std::uint32_t bpc = volume_->Boot().bytesPerCluster;
    std::size_t pos = 0;
    while (pos < size) {
        const std::uint64_t at = offset + pos;
        const std::int64_t vcn = std::int64_t(at / bpc);
        // upper_bound finds the first run starting after vcn, so the one before it is the only run
        // that can hold vcn. Example: with 4096-byte clusters, byte 10000 is in VCN 2.
        auto it = std::upper_bound(runs.begin(), runs.end(), vcn,
                                   [](std::int64_t v, const Run& r) { return v < r.vcn; });
        if (it == runs.begin() || std::prev(it)->lcn < 0 ||
            at >= std::uint64_t(std::prev(it)->vcn + std::int64_t(std::prev(it)->count)) * bpc) {
            error = ERROR_FILE_CORRUPT;
            return false;
        }
        const Run& run = *std::prev(it);
        const std::uint64_t runEnd = std::uint64_t(run.vcn + std::int64_t(run.count)) * bpc;
        const std::size_t n = std::size_t(std::min<std::uint64_t>(size - pos, runEnd - at));
        const std::uint64_t disk = std::uint64_t(run.lcn) * bpc + (at - std::uint64_t(run.vcn) * bpc);
        for (std::size_t done = 0; done < n;) {
            // A short write continues from where it stopped, and EINTR retries.
            const ssize_t w = ::pwrite(fd_, data + pos + done, n - done, off_t(disk + done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                error = w < 0 ? ErrorFromErrno(errno) : ERROR_WRITE_FAULT;
                return false;
            }
            done += std::size_t(w);
        }
        pos += n;
    }
    return true;
}

// A short read means the bitmap stream ends before the bytes asked for, which is treated as
// damage.
bool VolumeWriter::ReadBitmapBytes(std::uint64_t firstByte, std::size_t count, std::vector<std::uint8_t>& out,
                                   DWORD& error)
{
    out.assign(count, 0);
    std::size_t done = 0;
    if (!volume_->ReadStream(bitmap_, firstByte, out.data(), count, done, error))
        return false;
    if (done != count) {
        error = ERROR_DISK_CORRUPT;
        return false;
    }
    return true;
}

bool VolumeWriter::SetBitmapRange(std::uint64_t lcn, std::uint64_t count, bool used, DWORD& error)
{
    // Example: LCN 10, count 7 covers clusters 10-16, bits 2-7 of byte 1 and bit 0 of byte 2;
    // reading the bytes first keeps the other bits in those edge bytes.
    const std::uint64_t first = lcn / 8, last = (lcn + count - 1) / 8;
    std::vector<std::uint8_t> bytes;
    if (!ReadBitmapBytes(first, std::size_t(last - first + 1), bytes, error))
        return false;
    for (std::uint64_t c = lcn; c < lcn + count; ++c) {
        const std::uint8_t bit = std::uint8_t(1u << (c % 8));
        std::uint8_t& b = bytes[std::size_t(c / 8 - first)];
        b = used ? std::uint8_t(b | bit) : std::uint8_t(b & ~bit);
    }
    // The bitmap stream's byte offset equals the byte index, so the bytes go straight through the
    // bitmap's own runs.
    return WriteThroughRuns(bitmap_.runs, first, bytes.data(), bytes.size(), error);
}

// Updates the in-memory claims after a move: this record's claims lose the part inside
// from..from+count-1, keep the parts outside it, and gain one claim at the new place. Claims of
// other records are left alone.
void VolumeWriter::MoveClaim(std::uint64_t record, std::int64_t from, std::int64_t to, std::uint64_t count)
{
    const std::int64_t end = from + std::int64_t(count);
    // The claims of this record that overlap [from, end) are cut around it.
    auto it = claims_.upper_bound(from);
    // Steps back one so a claim starting before from but reaching into it is found too.
    if (it != claims_.begin())
        --it;
    while (it != claims_.end() && it->first < end) {
        const ClusterClaim c = it->second;
        const std::int64_t cEnd = c.lcn + std::int64_t(c.count);
        if (c.record != record || cEnd <= from) {
            ++it;
            continue;
        }
        it = claims_.erase(it);
        if (c.lcn < from)
            claims_.emplace(c.lcn, ClusterClaim{c.lcn, std::uint64_t(from - c.lcn), record});
        // The kept tail starts at end, so after inserting it and resuming from it the loop stops
        // there.
        if (cEnd > end)
            it = claims_.emplace(end, ClusterClaim{end, std::uint64_t(cEnd - end), record}).first;
    }
    claims_.emplace(to, ClusterClaim{to, count, record});
}

// True when any claim overlaps lcn..lcn+count-1. With claims not overlapping each other, only the
// last one starting at or before lcn can reach in from the left, and any starting inside the range
// overlaps it. Example: a claim at 100 for 5 clusters makes 104 claimed but not 105.
bool VolumeWriter::Claimed(std::int64_t lcn, std::uint64_t count) const
{
    const std::int64_t end = lcn + std::int64_t(count);
    auto it = claims_.upper_bound(lcn);
    if (it != claims_.begin()) {
        auto before = std::prev(it);
        if (before->first + std::int64_t(before->second.count) > lcn)
            return true;
    }
    return it != claims_.end() && it->first < end;
}

// Moves count clusters of a stream from VCN vcn to free clusters from lcn. Every check and the new
// record come before the first write; then data, bitmap marks, record and the freeing of old
// clusters follow, each flushed. runs gets the old list once writing begins and the new list once
// the record is written.
bool VolumeWriter::MoveClusters(std::uint64_t record, std::uint16_t sequence, std::uint32_t type,
                                std::u16string_view name, std::int64_t vcn, std::int64_t lcn,
                                std::uint64_t count, std::vector<Run>& runs, DWORD& error)
{
    const BootSector& boot = volume_->Boot();
    if (record < kFirstUserRecord) {
        error = ERROR_ACCESS_DENIED; // the volume's own files stay where they are
        return false;
    }
    std::vector<std::uint8_t> rec;
    if (!volume_->ReadRecord(record, rec, error))
        return false;
    FileRecord parsed;
    // Only a base record in use whose sequence matches the caller's is moved, so a record reused
    // since the caller read it is refused.
    if (!ParseFileRecord(rec, record, boot.totalClusters, parsed) || !parsed.InUse() || parsed.baseRef != 0 ||
        parsed.sequence != sequence) {
        error = ERROR_FILE_NOT_FOUND;
        return false;
    }
    // Find the stream's attribute in the record, by walking it again for its
    // byte offset.
    std::size_t attrOffset = 0;
    const Attribute* attr = nullptr;
    {
        // Starts at the first attribute and adds each attribute's length; parsed.attributes holds
        // them in the order WalkFileRecord visited them, so the running offset stays in step.
        std::size_t off = Le16(rec.data() + 0x14);
        for (const Attribute& a : parsed.attributes) {
            // Only the first extent (startVcn 0) of a non-resident stream with exactly this type
            // and name qualifies.
            if (a.type == type && a.name == name && a.nonResident && a.startVcn == 0) {
                attr = &a;
                attrOffset = off;
                break;
            }
            off += Le32(rec.data() + off + 4);
        }
    }
    if (!attr) {
        error = ERROR_INVALID_PARAMETER;
        return false;
    }
    const std::uint64_t allocatedClusters = attr->allocatedSize / boot.bytesPerCluster;
    // Streams with any of these flag bits are refused, and so is one spread over several extents,
    // seen as lastVcn + 1 differing from the allocated clusters.
    if ((attr->flags & 0x4001) || std::uint64_t(attr->lastVcn + 1) != allocatedClusters) {
        error = ERROR_NOT_SUPPORTED;
        return false;
    }
    // The range must lie wholly on disk, the target inside the volume.
    if (vcn < 0 || count == 0 || lcn < 0 || std::uint64_t(vcn) + count > allocatedClusters ||
        std::uint64_t(lcn) + count > boot.totalClusters) {
        error = ERROR_INVALID_PARAMETER;
        return false;
    }
    const std::int64_t end = vcn + std::int64_t(count);
    struct Piece {
        std::int64_t from, to;
        std::uint64_t clusters;
    };
    std::vector<Piece> pieces; // old place -> new place
    std::uint64_t covered = 0;
    for (const Run& r : attr->runs) {
        const std::int64_t s = std::max(vcn, r.vcn), e = std::min(end, r.vcn + std::int64_t(r.count));
        if (s >= e)
            continue;
        if (r.lcn < 0) {
            error = ERROR_INVALID_PARAMETER; // a sparse part has nothing to move
            return false;
        }
        // Each overlap of a run with the range becomes a piece: run VCN 4-11 at LCN 200 and range
        // VCN 6-9 to LCN 900 give from 202, to 900, 4 clusters.
        pieces.push_back({r.lcn + (s - r.vcn), lcn + (s - vcn), std::uint64_t(e - s)});
        covered += std::uint64_t(e - s);
    }
    // covered falls short when part of the range has no run at all.
    if (covered != count) {
        error = ERROR_INVALID_PARAMETER;
        return false;
    }
    {
        const std::int64_t targetEnd = lcn + std::int64_t(count);
        std::vector<std::uint8_t> bits;
        // Reads only the bitmap bytes covering the target; c / 8 - lcn / 8 indexes into them.
        if (!ReadBitmapBytes(std::uint64_t(lcn) / 8, std::size_t((targetEnd - 1) / 8 - lcn / 8 + 1), bits,
                             error))
            return false;
        for (std::int64_t c = lcn; c < targetEnd; ++c)
            if (bits[std::size_t(c / 8 - lcn / 8)] & (1u << (c % 8))) {
                error = ERROR_ACCESS_DENIED; // the target is not free
                return false;
            }
        if (Claimed(lcn, count)) {
            error = ERROR_ACCESS_DENIED; // marked free, yet a run list names it
            return false;
        }
    }
    // The new record, built and checked before anything is written.
    const std::vector<Run> newRuns = ReplaceRunRange(attr->runs, vcn, lcn, count);
    const std::vector<std::uint8_t> pairs = EncodeRuns(newRuns);
    const std::size_t oldLength = Le32(rec.data() + attrOffset + 4);
    const std::size_t pairsOffset = Le16(rec.data() + attrOffset + 0x20);
    // Attributes stay 8-byte aligned: pairs at offset 0x40 taking 11 bytes give 75, rounded up to
    // 80.
    const std::size_t newLength = (pairsOffset + pairs.size() + 7) & ~std::size_t(7);
    const std::size_t inUse = Le32(rec.data() + 0x18);
    const std::size_t allocated = std::min<std::size_t>(Le32(rec.data() + 0x1C), rec.size());
    // Only the record's allocated size, capped by the buffer, may be used.
    if (inUse - oldLength + newLength > allocated) {
        error = ERROR_INSUFFICIENT_BUFFER; // the run list no longer fits the record
        return false;
    }
    // Builds the record as everything up to the old run list, then the new pairs, then whatever
    // followed the old attribute, shifted by the change in length; the rest stays zero.
    std::vector<std::uint8_t> updated(rec.size(), 0);
    std::copy(rec.begin(), rec.begin() + std::ptrdiff_t(attrOffset + pairsOffset), updated.begin());
    std::copy(pairs.begin(), pairs.end(), updated.begin() + std::ptrdiff_t(attrOffset + pairsOffset));
    std::copy(rec.begin() + std::ptrdiff_t(attrOffset + oldLength), rec.begin() + std::ptrdiff_t(inUse),
              updated.begin() + std::ptrdiff_t(attrOffset + newLength));
    PutLe32(updated.data() + attrOffset + 4, std::uint32_t(newLength));
    PutLe32(updated.data() + 0x18, std::uint32_t(inUse - oldLength + newLength));
    // The current check value is array element 0, at the offset given in the header.
    const std::uint16_t oldUsn = Le16(rec.data() + Le16(rec.data() + 4));
    std::uint16_t newUsn = std::uint16_t(oldUsn + 1);
    // Wraps to 1, skipping 0 and 0xFFFF.
    if (newUsn == 0 || newUsn == 0xFFFF)
        newUsn = 1;
    Protect(updated, newUsn);
    // This copy, protected with the old check value, rebuilds the record as on disk and is written
    // back if the new record fails.
    std::vector<std::uint8_t> original = rec;
    Protect(original, oldUsn);
    // Record n starts at n * bytesPerRecord in the MFT stream.
    const std::uint64_t recordOffset = record * boot.bytesPerRecord;

    runs = attr->runs;
    // 1. Copy the data and make it durable.
    std::vector<std::uint8_t> chunk;
    const std::uint32_t bpc = boot.bytesPerCluster;
    // The copy comes before any metadata changes, so a crash here leaves only copies in clusters
    // still marked free.
    for (const Piece& p : pieces) {
        const std::uint64_t bytes = p.clusters * bpc;
        for (std::uint64_t done = 0; done < bytes;) {
            const std::size_t n = std::size_t(std::min<std::uint64_t>(kCopyChunk, bytes - done));
            chunk.resize(n);
            std::size_t got = 0;
            if (!volume_->Dev().ReadAt(std::uint64_t(p.from) * bpc + done, chunk.data(), n, got, error))
                return false;
            if (got != n) {
                error = ERROR_HANDLE_EOF;
                return false;
            }
            // A short or failed write aborts with the bitmap and record untouched.
            const ssize_t w = ::pwrite(fd_, chunk.data(), n, off_t(std::uint64_t(p.to) * bpc + done));
            if (w != ssize_t(n)) {
                error = w < 0 ? ErrorFromErrno(errno) : ERROR_WRITE_FAULT;
                return false;
            }
            done += n;
        }
    }
    if (!Flush(error))
        return false;
    // 2. Mark the target in use; undone when anything before the record fails.
    auto unmark = [&] {
        // Errors while unmarking are ignored so the caller sees the first failure; the flush runs
        // only if the bitmap write worked.
        DWORD ignored = 0;
        if (SetBitmapRange(std::uint64_t(lcn), count, false, ignored))
            Flush(ignored);
    };
    if (!SetBitmapRange(std::uint64_t(lcn), count, true, error) || !Flush(error)) {
        unmark();
        return false;
    }
    // 3. The record: from here on the file lives at its new place.
    if (!WriteThroughRuns(volume_->MftRuns(), recordOffset, updated.data(), updated.size(), error)) {
        DWORD ignored = 0;
        // Best-effort rollback: the original bytes go back, then the target is unmarked.
        WriteThroughRuns(volume_->MftRuns(), recordOffset, original.data(), original.size(), ignored);
        unmark();
        return false;
    }
    runs = newRuns;
    // The in-memory claims follow the record so that Claimed below sees the new layout.
    for (const Piece& p : pieces)
        MoveClaim(record, p.from, p.to, p.clusters);
    // Whether or not the flush reached the disk, both places hold the data
    // and stay marked: the file is whole either way.
    if (!Flush(error))
        return false;
    // 4. Free the old clusters, but none another run list still names.
    for (const Piece& p : pieces) {
        for (std::int64_t c = p.from, end = p.from + std::int64_t(p.clusters); c < end;) {
            std::int64_t stop = c;
            // Frees old clusters in stretches no claim names, stepping over claimed ones; old
            // clusters 50-53 with 52 still claimed free 50-51 and 53.
            while (stop < end && !Claimed(stop, 1))
                ++stop;
            if (stop > c && !SetBitmapRange(std::uint64_t(c), std::uint64_t(stop - c), false, error))
                return false;
            // max moves the loop past a claimed cluster, where stop equals c.
            c = std::max(stop, c + 1);
        }
    }
    if (!Flush(error))
        return false;
    error = ERROR_SUCCESS;
    return true;
}

} // namespace platform::ntfs
