// volume.cpp - NTFS drives of the prefix, volume information, free space and
// the volume control codes.
#include "platform/volume.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/lasterror.h"
#include "platform/ntfs.h"
#include "platform/prefix.h"
#include "platform/text.h"
#include "platform/volume_private.h"

namespace fsys = std::filesystem;

namespace platform::volume {

namespace {

// One slot per drive letter, indexed by letter minus 'A'. The device file's path and its stat
// identity (device, inode, modification time, size) sit beside the opened volume. NtfsVolume hands
// back the cached volume only while every one of these still matches, so a replaced or rewritten
// image is opened afresh.
struct CachedDrive {
    std::string link;
    dev_t dev = 0;
    ino_t ino = 0;
    struct timespec mtime {};
    off_t size = 0;
    std::shared_ptr<ntfs::Volume> volume;
};
// Guards g_drives. It is held across the whole open in NtfsVolume, so two threads asking for one
// letter at once open it only once; the second waits and then finds the slot filled.
std::mutex g_driveMutex;
CachedDrive g_drives[26];

// Sets the last error and returns FALSE, so a failing path can end with a single `return
// Fail(code)`.
BOOL Fail(DWORD code)
{
    SetLastError(code);
    return FALSE;
}

// Takes an optional "\\?\" or "\\.\" prefix, then needs a colon as the second character. For
// example L"\\?\c:\" gives 'C', while L"c" and L"1:" give 0.
wchar_t DriveLetterOf(std::wstring_view root)
{
    if (root.size() >= 4 && (root.substr(0, 4) == L"\\\\?\\" || root.substr(0, 4) == L"\\\\.\\"))
        root.remove_prefix(4);
    if (root.size() < 2 || root[1] != L':')
        return 0;
    const wchar_t c = text::ToUpperChar(root[0]);
    return c >= L'A' && c <= L'Z' ? c : 0;
}

// A null buffer means the caller does not want this text, and that counts as success. The size is
// counted in wchar_t and must leave room for the terminator, so "NTFS" needs 5; anything shorter
// fails with ERROR_BAD_LENGTH and writes nothing.
bool CopyText(const std::wstring& text, wchar_t* buffer, DWORD size)
{
    if (!buffer)
        return true;
    if (size < text.size() + 1) {
        SetLastError(ERROR_BAD_LENGTH);
        return false;
    }
    std::copy(text.begin(), text.end(), buffer);
    buffer[text.size()] = L'\0';
    return true;
}

// The host's mount that holds `path`: its file-system type as the mount
// table spells it ("ext4", "tmpfs", "overlay").
std::wstring HostFileSystemName(const fsys::path& path)
{
    // The error code is ignored. On failure weakly_canonical returns an empty path, which then
    // matches only the "/" mount.
    std::error_code ec;
    const std::string target = fsys::weakly_canonical(path, ec).native();
    std::ifstream in("/proc/self/mountinfo");
    std::string line, best, bestType;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, parent, devno, root, mountPoint;
        // The first five mountinfo fields are mount ID, parent ID, major:minor, root and mount
        // point. The optional fields after them vary in number, so the type is read from just
        // after the " - " separator instead.
        fields >> id >> parent >> devno >> root >> mountPoint;
        const std::size_t dash = line.find(" - ");
        if (dash == std::string::npos)
            continue;
        std::istringstream tail(line.substr(dash + 3));
        std::string type;
        tail >> type;
        // A mount holds the target when it is the target itself, is "/", or is a prefix followed
        // by '/'. For example "/mnt/a" holds "/mnt/a/x" but not "/mnt/ab".
        const bool under =
            target == mountPoint || mountPoint == "/" ||
            (target.size() > mountPoint.size() && target.compare(0, mountPoint.size(), mountPoint) == 0 &&
             target[mountPoint.size()] == '/');
        // The longest matching mount point wins. With ">=", a later line of equal length replaces
        // an earlier one, so the mount listed last over the same point decides the type.
        if (under && mountPoint.size() >= best.size()) {
            best = mountPoint;
            bestType = type;
        }
    }
    // Empty when no line matched, for example if the mount table could not be opened.
    return text::FromUtf8(bestType);
}

// A set bit means a used cluster. Whole bytes go through popcount; the tail clusters are then
// tested bit by bit, so bits past `total` in the last byte never count. For total 19: bytes 0 and
// 1 are popcounted, then clusters 16, 17 and 18 from bits 0 to 2 of byte 2. The bitmap must hold
// at least (total + 7) / 8 bytes.
std::uint64_t CountFreeClusters(const std::vector<std::uint8_t>& bitmap, std::uint64_t total)
{
    std::uint64_t used = 0;
    const std::uint64_t whole = total / 8;
    for (std::uint64_t i = 0; i < whole; ++i)
        used += std::uint64_t(std::popcount(bitmap[i]));
    for (std::uint64_t c = whole * 8; c < total; ++c)
        used += (bitmap[c / 8] >> (c % 8)) & 1;
    return total - used;
}

} // namespace

// Builds <prefix>/dosdevices/ plus the lower-case letter and "::". For 'C' that is
// ".../dosdevices/c::". Anything that is not a letter gives an empty string.
std::string detail::DriveDevicePath(wchar_t letter)
{
    letter = text::ToUpperChar(letter);
    if (letter < L'A' || letter > L'Z')
        return {};
    return (prefix::Root() / "dosdevices" / std::string{char('a' + (letter - L'A')), ':', ':'}).native();
}

// Returns the volume for a drive letter from the cache or by opening it, and sets `error` on every
// null return. The path is stat'ed, which follows a symlink, and must reach a regular file or a
// block device.
std::shared_ptr<ntfs::Volume> NtfsVolume(wchar_t letter, DWORD& error)
{
    letter = text::ToUpperChar(letter);
    if (letter < L'A' || letter > L'Z') {
        error = ERROR_PATH_NOT_FOUND;
        return nullptr;
    }
    const std::string link = detail::DriveDevicePath(letter);
    struct stat st;
    if (::stat(link.c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) {
        error = ERROR_PATH_NOT_FOUND;
        return nullptr;
    }
    std::lock_guard lock(g_driveMutex);
    CachedDrive& slot = g_drives[letter - L'A'];
    // Every identity field must match, nanoseconds of the modification time included. A slot whose
    // open failed earlier keeps its old contents, and those can only be reused by an exact match.
    if (slot.volume && slot.link == link && slot.dev == st.st_dev && slot.ino == st.st_ino &&
        slot.size == st.st_size && slot.mtime.tv_sec == st.st_mtim.tv_sec &&
        slot.mtime.tv_nsec == st.st_mtim.tv_nsec)
        return slot.volume;
    auto device = ntfs::OpenDevice(link, error);
    if (!device)
        return nullptr;
    auto volume = ntfs::Volume::Open(std::move(device), error);
    if (!volume)
        return nullptr;
    // Replaces the slot. The previous volume lives on for as long as other holders keep their
    // shared_ptr to it.
    slot = CachedDrive{link, st.st_dev, st.st_ino, st.st_mtim, st.st_size, volume};
    return volume;
}

// The error code is thrown away: any failure, from a missing link to an unreadable boot sector,
// reads as "not NTFS".
bool IsNtfsDrive(wchar_t letter)
{
    DWORD error = 0;
    return NtfsVolume(letter, error) != nullptr;
}

// An NTFS drive is answered from its boot sector and label. Any other drive falls back to statvfs
// on the host directory the letter maps to. Each output pointer is optional.
BOOL GetVolumeInformation(std::wstring_view root, wchar_t* volumeName, DWORD volumeNameSize,
                          DWORD* serialNumber, DWORD* maxComponentLength, DWORD* fileSystemFlags,
                          wchar_t* fileSystemName, DWORD fileSystemNameSize)
{
    const wchar_t letter = DriveLetterOf(root);
    if (letter == 0)
        return Fail(ERROR_INVALID_NAME);
    DWORD error = 0;
    std::wstring label, fsName;
    // These are the defaults the NTFS branch keeps: a 255-character name limit. A host drive never
    // gets a label, so volumeName receives an empty string.
    DWORD serial = 0, maxLength = 255, flags = 0;
    if (auto volume = NtfsVolume(letter, error)) {
        label = text::FromUtf16(volume->Label());
        fsName = L"NTFS";
        // Only the low 32 bits of the 64-bit NTFS serial fit the DWORD output.
        serial = DWORD(volume->Boot().serialNumber & 0xffffffffu);
        // Case-preserving, Unicode, with ACLs and sparse files, served read-only.
        flags = 0x00000002 | 0x00000004 | 0x00000008 | 0x00000040 | 0x00080000;
    } else {
        // A letter that NtfsVolume rejected for any reason lands here, NTFS images that fail to
        // open included.
        const fsys::path target = fs::detail::DriveTarget(letter);
        if (target.empty())
            return Fail(ERROR_PATH_NOT_FOUND);
        struct statvfs sv;
        if (::statvfs(target.c_str(), &sv) != 0)
            return Fail(ERROR_NOT_READY);
        fsName = HostFileSystemName(target);
        // The low 32 bits of the host file system's ID stand in as the serial.
        serial = DWORD(sv.f_fsid & 0xffffffffu);
        maxLength = DWORD(sv.f_namemax);
        flags = 0x00000001 | 0x00000002 | 0x00000004; // case-sensitive search, preserved, Unicode
    }
    // The label is copied before the type name. If only the second buffer is too short, the label
    // has already been written, but none of the numeric outputs have.
    if (!CopyText(label, volumeName, volumeNameSize) || !CopyText(fsName, fileSystemName, fileSystemNameSize))
        return FALSE;
    if (serialNumber)
        *serialNumber = serial;
    if (maxComponentLength)
        *maxComponentLength = maxLength;
    if (fileSystemFlags)
        *fileSystemFlags = flags;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// On NTFS the bitmap is counted and the caller's free space equals the total free space. On a host
// directory, the space available to the caller comes from f_bavail, which can be less than
// f_bfree.
BOOL GetDiskFreeSpaceEx(std::wstring_view path, std::uint64_t* freeBytesToCaller, std::uint64_t* totalBytes,
                        std::uint64_t* totalFreeBytes)
{
    fs::detail::WinPath parsed;
    // A path that does not parse fails here; this function sets no error of its own for it.
    if (!fs::detail::ParseWindowsPath(path, parsed))
        return FALSE;
    DWORD error = 0;
    std::uint64_t total = 0, free = 0, callerFree = 0;
    if (auto volume = NtfsVolume(parsed.drive, error)) {
        std::vector<std::uint8_t> bitmap;
        // Unlike FSCTL_GET_NTFS_VOLUME_DATA, this reads the whole allocation bitmap into one
        // vector before counting it.
        if (!volume->ReadBitmap(bitmap, error))
            return Fail(error);
        const ntfs::BootSector& b = volume->Boot();
        // For example, 262144 clusters of 4096 bytes give 1073741824 bytes.
        total = b.totalClusters * b.bytesPerCluster;
        free = callerFree = CountFreeClusters(bitmap, b.totalClusters) * b.bytesPerCluster;
    } else {
        fsys::path host;
        // The mapped host path, not the drive root, is what statvfs is asked about.
        if (!fs::detail::MapPath(path, host))
            return FALSE;
        struct statvfs sv;
        if (::statvfs(host.c_str(), &sv) != 0)
            return Fail(fs::detail::ErrorFromErrno(errno, host));
        // Block counts are widened to 64 bits before the multiply, so large file systems do not
        // overflow.
        total = std::uint64_t(sv.f_blocks) * sv.f_frsize;
        free = std::uint64_t(sv.f_bfree) * sv.f_frsize;
        callerFree = std::uint64_t(sv.f_bavail) * sv.f_frsize;
    }
    if (freeBytesToCaller)
        *freeBytesToCaller = callerFree;
    if (totalBytes)
        *totalBytes = total;
    if (totalFreeBytes)
        *totalFreeBytes = free;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// ------------------------------------------------------------ control codes

namespace {

// The allocation bitmap's stream, which must cover every cluster.
const ntfs::Attribute* BitmapStream(ntfs::Volume& v, ntfs::File& file, DWORD& error)
{
    // Loads the $Bitmap record into the caller's `file`. The returned attribute points into that
    // file, so the file must outlive every use of the pointer.
    if (!v.LoadFile(ntfs::kBitmapRecord, file, error))
        return nullptr;
    const ntfs::Attribute* data = file.Find(ntfs::kAttrData);
    // The stream must hold at least one bit per cluster. That keeps the reads of (totalClusters +
    // 7) / 8 bytes below inside the stream; a shorter stream is treated as corruption.
    if (!data || data->dataSize * 8 < v.Boot().totalClusters) {
        error = ERROR_DISK_CORRUPT;
        return nullptr;
    }
    return data;
}

// The free clusters, the bitmap read a piece at a time: the whole map of a
// large volume in one buffer would be fresh memory, on a virtual machine a
// costly page fault every 4 KB, only to be counted.
bool CountFreeClusters(ntfs::Volume& v, std::uint64_t& freeClusters, DWORD& error)
{
    // Owns the attribute that `data` points into; it must stay alive for the whole loop.
    ntfs::File file;
    const ntfs::Attribute* data = BitmapStream(v, file, error);
    if (!data)
        return false;
    const std::uint64_t total = v.Boot().totalClusters;
    // Bytes that cover every cluster: a total of 100003 clusters needs 12501 bytes.
    const std::uint64_t bytes = (total + 7) / 8;
    // Each 16 KiB piece covers 131072 clusters. The buffer lives on the stack, so it is reused and
    // costs no fresh allocation.
    std::uint8_t piece[16384];
    std::uint64_t used = 0;
    for (std::uint64_t at = 0; at < bytes; at += sizeof piece) {
        // Every piece is full-sized except possibly the last one.
        const std::size_t n = std::size_t(std::min<std::uint64_t>(sizeof piece, bytes - at));
        std::size_t done = 0;
        if (!v.ReadStream(*data, at, piece, n, done, error))
            return false;
        // A short read of a stream already checked to be long enough means the volume is damaged.
        if (done < n) {
            error = ERROR_DISK_CORRUPT;
            return false;
        }
        if (at + n == bytes && total % 8 != 0) // bits past the volume's end are not clusters
            piece[n - 1] &= std::uint8_t((1u << (total % 8)) - 1);
        std::size_t i = 0;
        // Counts 8 bytes at a time. memcpy avoids an unaligned load, and popcount of the whole
        // word equals the sum over its bytes whatever the byte order.
        for (; i + 8 <= n; i += 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, piece + i, 8);
            used += std::uint64_t(std::popcount(word));
        }
        // Counts the 0 to 7 bytes left over after the last whole word.
        for (; i < n; ++i)
            used += std::uint64_t(std::popcount(piece[i]));
    }
    freeClusters = total - used;
    return true;
}

// Fills an NTFS_VOLUME_DATA_BUFFER. The output must hold the whole struct, and the free clusters
// are counted from the bitmap anew on each call.
BOOL VolumeData(ntfs::Volume& v, void* out, DWORD outSize, DWORD* returned)
{
    if (!out || outSize < sizeof(NTFS_VOLUME_DATA_BUFFER))
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    DWORD error = 0;
    std::uint64_t freeClusters = 0;
    if (!CountFreeClusters(v, freeClusters, error))
        return Fail(error);
    const ntfs::BootSector& b = v.Boot();
    NTFS_VOLUME_DATA_BUFFER d{};
    d.VolumeSerialNumber = std::int64_t(b.serialNumber);
    d.NumberSectors = std::int64_t(b.totalSectors);
    d.TotalClusters = std::int64_t(b.totalClusters);
    d.FreeClusters = std::int64_t(freeClusters);
    d.BytesPerSector = b.bytesPerSector;
    d.BytesPerCluster = b.bytesPerCluster;
    d.BytesPerFileRecordSegment = b.bytesPerRecord;
    // Integer division: 1024-byte records in 4096-byte clusters give 0.
    d.ClustersPerFileRecordSegment = b.bytesPerRecord / b.bytesPerCluster;
    d.MftValidDataLength = std::int64_t(v.MftValidDataLength());
    d.MftStartLcn = b.mftLcn;
    d.Mft2StartLcn = b.mftMirrorLcn;
    // The valid MFT length is rounded up to whole clusters: 262145 bytes at 4096 bytes per cluster
    // give 65.
    const std::int64_t mftClusters =
        std::int64_t((v.MftValidDataLength() + b.bytesPerCluster - 1) / b.bytesPerCluster);
    // The zone starts just past the MFT's valid data and ends an eighth of the volume past the
    // MFT's start, both clamped to the volume. The end is never before the start. For example,
    // with 80000 clusters, mftLcn 4 and 65 MFT clusters, the zone runs from 69 to 10004.
    d.MftZoneStart = std::min<std::int64_t>(b.mftLcn + mftClusters, std::int64_t(b.totalClusters));
    d.MftZoneEnd =
        std::max(d.MftZoneStart, std::min<std::int64_t>(b.mftLcn + std::int64_t(b.totalClusters / 8),
                                                        std::int64_t(b.totalClusters)));
    // Built in a local struct and copied, so `out` needs no particular alignment.
    std::memcpy(out, &d, sizeof d);
    if (returned)
        *returned = sizeof d;
    return TRUE;
}

// The input holds the starting cluster. The output is a header of the starting LCN and the cluster
// count, 8 bytes each, followed by the bitmap bytes from that cluster on.
BOOL VolumeBitmap(ntfs::Volume& v, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned)
{
    if (!in || inSize < sizeof(STARTING_LCN_INPUT_BUFFER))
        return Fail(ERROR_INVALID_PARAMETER);
    if (!out || outSize < kVolumeBitmapHeader)
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    std::int64_t start = 0;
    std::memcpy(&start, in, sizeof start);
    const ntfs::BootSector& b = v.Boot();
    // The start must name a cluster on the volume, from 0 to totalClusters - 1.
    if (start < 0 || std::uint64_t(start) >= b.totalClusters)
        return Fail(ERROR_INVALID_PARAMETER);
    // Rounded down to a multiple of 8 so the bits start on a byte boundary; a request for 13
    // reports and returns bits from 8.
    start &= ~std::int64_t(7);
    DWORD error = 0;
    ntfs::File file;
    const ntfs::Attribute* data = BitmapStream(v, file, error);
    if (!data)
        return Fail(error);
    // The count runs from the rounded start to the volume's end. With 100 clusters and start 8,
    // that is 92 clusters in 12 bytes.
    const std::int64_t clusters = std::int64_t(b.totalClusters) - start;
    const std::size_t needed = std::size_t((clusters + 7) / 8);
    // Cannot underflow, because outSize was checked above against the header size.
    const std::size_t room = outSize - kVolumeBitmapHeader;
    const std::size_t copied = std::min(needed, room);
    auto* o = static_cast<std::uint8_t*>(out);
    // The header is written before the read, so a caller told ERROR_MORE_DATA still learns the
    // full cluster count.
    std::memcpy(o, &start, 8);
    std::memcpy(o + 8, &clusters, 8);
    // Straight into the caller's buffer: a copy of a large map first would
    // be fresh memory touched for nothing.
    std::size_t done = 0;
    // Reads from byte start / 8 of the bitmap stream.
    if (!v.ReadStream(*data, std::uint64_t(start / 8), o + kVolumeBitmapHeader, copied, done, error))
        return Fail(error);
    if (done < copied)
        return Fail(ERROR_DISK_CORRUPT);
    if (copied == needed && clusters % 8 != 0) // bits past the volume's end read as free
        o[kVolumeBitmapHeader + copied - 1] &= std::uint8_t((1u << (clusters % 8)) - 1);
    // Set before the ERROR_MORE_DATA return, so a partial answer still reports how many bytes were
    // filled.
    if (returned)
        *returned = DWORD(kVolumeBitmapHeader + copied);
    if (copied < needed)
        return Fail(ERROR_MORE_DATA);
    return TRUE;
}

} // namespace

// Maps a stream's runs from a starting VCN on. The output has the extent count in its first 4
// bytes and the first run's VCN at offset 8, then one 16-byte entry per run: the next VCN after
// that run, then the run's LCN.
BOOL RetrievalPointers(const ntfs::Attribute* stream, const void* in, DWORD inSize, void* out, DWORD outSize,
                       DWORD* returned)
{
    if (!in || inSize < sizeof(STARTING_VCN_INPUT_BUFFER))
        return Fail(ERROR_INVALID_PARAMETER);
    if (!out || outSize < sizeof(RETRIEVAL_POINTERS_BUFFER))
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    std::int64_t start = 0;
    std::memcpy(&start, in, sizeof start);
    // A negative VCN is rejected as a bad parameter.
    if (start < 0)
        return Fail(ERROR_INVALID_PARAMETER);
    // A resident stream, an empty one, or no stream at all has no clusters to report, so it reads
    // as end of file.
    if (!stream || !stream->nonResident || stream->runs.empty())
        return Fail(ERROR_HANDLE_EOF);
    const std::vector<ntfs::Run>& runs = stream->runs;
    // Finds the first run that starts after `start`; the run before it is the one that may hold
    // `start`. This relies on the runs being sorted by VCN. For example, with runs at VCN 0 (10
    // clusters) and VCN 10 (5 clusters), start 12 lands on the run at 10.
    auto it = std::upper_bound(runs.begin(), runs.end(), start,
                               [](std::int64_t v, const ntfs::Run& r) { return v < r.vcn; });
    if (it == runs.begin())
        return Fail(ERROR_HANDLE_EOF);
    --it;
    // A start in a gap or past the last run's end reports end of file.
    if (start >= it->vcn + std::int64_t(it->count))
        return Fail(ERROR_HANDLE_EOF);
    const std::size_t left = std::size_t(runs.end() - it);
    // Only whole 16-byte entries fit. The earlier size check makes sure outSize holds at least the
    // header.
    const std::size_t room = (outSize - kRetrievalPointersHeader) / 16;
    const std::size_t count = std::min(left, room);
    auto* o = static_cast<std::uint8_t*>(out);
    std::memset(o, 0, kRetrievalPointersHeader);
    const DWORD extentCount = DWORD(count);
    std::memcpy(o, &extentCount, 4);
    // The reported starting VCN is that of the run holding `start`, not the requested VCN itself:
    // start 12 reports 10.
    std::memcpy(o + 8, &it->vcn, 8);
    for (std::size_t i = 0; i < count; ++i, ++it) {
        // Each entry's first field is where the next run begins: a run at VCN 10 of 5 clusters
        // gives 15.
        const std::int64_t next = it->vcn + std::int64_t(it->count);
        std::memcpy(o + kRetrievalPointersHeader + 16 * i, &next, 8);
        std::memcpy(o + kRetrievalPointersHeader + 16 * i + 8, &it->lcn, 8);
    }
    if (returned)
        *returned = DWORD(kRetrievalPointersHeader + 16 * count);
    // When not every remaining run fits, the entries that did fit are kept and ERROR_MORE_DATA is
    // returned.
    if (count < left)
        return Fail(ERROR_MORE_DATA);
    return TRUE;
}

namespace {

// FSCTL_MOVE_FILE. The handle table's lock is held only to find the two
// handles and to hand the new extents back, not while clusters are copied.
BOOL MoveFile(HANDLE device, const void* in, DWORD inSize)
{
    // The input must hold a whole MOVE_FILE_DATA. It is copied out with memcpy, so the caller's
    // buffer needs no alignment.
    if (!in || inSize < sizeof(MOVE_FILE_DATA))
        return Fail(ERROR_INVALID_PARAMETER);
    MOVE_FILE_DATA m;
    std::memcpy(&m, in, sizeof m);
    std::shared_ptr<ntfs::VolumeWriter> writer;
    std::uint64_t record = 0;
    std::uint16_t sequence = 0;
    ntfs::Attribute stream;
    {
        std::lock_guard lock(fs::detail::HandleMutex());
        auto* v = fs::detail::LookupHandle<detail::VolumeHandle>(device);
        auto* f = fs::detail::LookupHandle<detail::VolumeHandle>(m.FileHandle);
        // Both handles must be volume handles from this module: `device` a raw volume, and
        // m.FileHandle a file or folder on the same drive letter.
        if (!v || !f)
            return Fail(ERROR_INVALID_HANDLE);
        if (!v->raw || f->raw || f->letter != v->letter)
            return Fail(ERROR_INVALID_PARAMETER);
        if (!f->hasStream || !f->stream.nonResident)
            return Fail(ERROR_HANDLE_EOF); // nothing on disk to move
        // The writer is opened on the first move through this volume handle and kept on it. It is
        // built over the volume currently cached for the letter.
        if (!v->writer) {
            DWORD error = 0;
            auto current = NtfsVolume(v->letter, error);
            std::unique_ptr<ntfs::VolumeWriter> w;
            if (current)
                w = ntfs::VolumeWriter::Open(detail::DriveDevicePath(v->letter), current, error);
            if (!w)
                return Fail(error);
            v->writer = std::move(w);
        }
        // The writer, record number, sequence and a copy of the stream are taken under the lock,
        // so the cluster copy below can run without it. The shared_ptr keeps the writer alive even
        // if the handle is closed meanwhile.
        writer = v->writer;
        record = f->file.number;
        sequence = f->file.sequence;
        stream = f->stream;
    }
    std::vector<ntfs::Run> runs;
    DWORD error = 0;
    // MoveClusters can hand back runs even when it fails.
    const bool moved = writer->MoveClusters(record, sequence, stream.type, stream.name, m.StartingVcn,
                                            m.StartingLcn, m.ClusterCount, runs, error);
    // Any runs returned are stored whether or not the move succeeded, so the handle's view follows
    // what reached the disk.
    if (!runs.empty()) {
        std::lock_guard lock(fs::detail::HandleMutex());
        // The file handle is looked up again, because it may have been closed while the clusters
        // were copied.
        if (auto* f = fs::detail::LookupHandle<detail::VolumeHandle>(m.FileHandle); f && f->hasStream) {
            f->stream.runs = runs;
            // The matching attribute inside the handle's file record gets the new runs too, so
            // later lookups through `file` agree with `stream`.
            for (ntfs::Attribute& a : f->file.attributes)
                if (a.type == stream.type && a.name == stream.name && a.nonResident)
                    a.runs = runs;
        }
    }
    if (!moved)
        return Fail(error);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

} // namespace

// `returned` is zeroed before anything else. FSCTL_MOVE_FILE is dispatched before
// WithVolumeHandle, because MoveFile looks up both of its handles itself under the handle lock.
BOOL DeviceIoControl(HANDLE device, DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                     DWORD* returned)
{
    if (returned)
        *returned = 0;
    if (code == FSCTL_MOVE_FILE)
        return MoveFile(device, in, inSize);
    return detail::WithVolumeHandle(device, [&](detail::VolumeHandle& h) -> BOOL {
        switch (code) {
        case FSCTL_GET_NTFS_VOLUME_DATA:
            return VolumeData(*h.volume, out, outSize, returned);
        case FSCTL_GET_VOLUME_BITMAP:
            return VolumeBitmap(*h.volume, in, inSize, out, outSize, returned);
        case FSCTL_GET_RETRIEVAL_POINTERS:
            // Retrieval pointers describe a file's stream, so a raw volume handle is refused.
            if (h.raw)
                return Fail(ERROR_INVALID_PARAMETER);
            // A handle without a stream passes null, which RetrievalPointers answers with
            // ERROR_HANDLE_EOF.
            return RetrievalPointers(h.hasStream ? &h.stream : nullptr, in, inSize, out, outSize, returned);
        default:
            // Any other control code is unsupported on these handles.
            return Fail(ERROR_INVALID_FUNCTION);
        }
    });
}

} // namespace platform::volume
