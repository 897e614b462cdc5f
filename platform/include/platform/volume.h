// volume.h - disks and volumes: volume information, free space, the raw
// volume and the file-system control codes of NTFS volumes.
//
// A drive whose dosdevices entry "x::" names an image file or a block device
// that holds an NTFS volume is an NTFS drive served by this layer, read-only:
// it counts as a fixed drive, its files are reached through the files
// module's calls (CreateFile, ReadFile, GetFileSizeEx, FindFirstFile, ...)
// by way of its own $I30 indexes, without regard to case, and "\\.\X:" opens
// the raw volume for sector reads and the control codes below. Nothing on
// such a drive can be written: an opening that asks for write access fails
// with ERROR_WRITE_PROTECT. The volume's own files (record numbers below 16)
// are never listed.
//
// Every call that fails sets the thread's last error to a Win32 code.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "platform/wintypes.h"

namespace platform::ntfs {
class Volume;
}

namespace platform::volume {

inline constexpr DWORD FSCTL_GET_NTFS_VOLUME_DATA = 0x00090064;
inline constexpr DWORD FSCTL_GET_VOLUME_BITMAP = 0x0009006F;
inline constexpr DWORD FSCTL_GET_RETRIEVAL_POINTERS = 0x00090073;
inline constexpr DWORD FSCTL_MOVE_FILE = 0x00090074;

// The control codes' buffers, laid out as the codes define them.
struct NTFS_VOLUME_DATA_BUFFER {
    std::int64_t VolumeSerialNumber;
    std::int64_t NumberSectors;
    std::int64_t TotalClusters;
    std::int64_t FreeClusters;
    std::int64_t TotalReserved;
    DWORD BytesPerSector;
    DWORD BytesPerCluster;
    DWORD BytesPerFileRecordSegment;
    DWORD ClustersPerFileRecordSegment;
    std::int64_t MftValidDataLength;
    std::int64_t MftStartLcn;
    std::int64_t Mft2StartLcn;
    std::int64_t MftZoneStart;
    std::int64_t MftZoneEnd;
};
static_assert(sizeof(NTFS_VOLUME_DATA_BUFFER) == 96);

struct STARTING_LCN_INPUT_BUFFER {
    std::int64_t StartingLcn;
};
struct VOLUME_BITMAP_BUFFER {
    std::int64_t StartingLcn;
    std::int64_t BitmapSize; // clusters from StartingLcn to the end
    BYTE Buffer[1];          // one bit a cluster, set = in use
};
inline constexpr DWORD kVolumeBitmapHeader = 16;

struct STARTING_VCN_INPUT_BUFFER {
    std::int64_t StartingVcn;
};
struct RETRIEVAL_POINTERS_BUFFER {
    DWORD ExtentCount;
    std::int64_t StartingVcn;
    struct Extent {
        std::int64_t NextVcn;
        std::int64_t Lcn; // -1: a sparse (virtual) extent
    } Extents[1];
};
static_assert(sizeof(RETRIEVAL_POINTERS_BUFFER) == 32);
inline constexpr DWORD kRetrievalPointersHeader = 16;

struct MOVE_FILE_DATA {
    HANDLE FileHandle;
    std::int64_t StartingVcn;
    std::int64_t StartingLcn;
    DWORD ClusterCount;
};
static_assert(sizeof(MOVE_FILE_DATA) == 32);

// DeviceIoControl with the codes above.
// - FSCTL_GET_NTFS_VOLUME_DATA on a raw volume handle: 96 bytes. The MFT zone
//   (the clusters kept free for the table to grow) starts right after the
//   table's valid data and ends an eighth of the volume past the table's
//   start, as a freshly mounted volume reserves it.
// - FSCTL_GET_VOLUME_BITMAP on a raw volume handle: from the starting LCN
//   (rounded down to a multiple of 8). An output buffer too small for the
//   rest gives ERROR_MORE_DATA with the part that fits; one smaller than the
//   header ERROR_INSUFFICIENT_BUFFER; a start past the end
//   ERROR_INVALID_PARAMETER.
// - FSCTL_GET_RETRIEVAL_POINTERS on a file handle: the extents of its data
//   (a folder: its index allocation; a "::$ATTRIBUTE_LIST" opening: the
//   non-resident attribute list) from the starting VCN. A resident or empty
//   stream, or a start at or past its end, gives ERROR_HANDLE_EOF; too small
//   a buffer ERROR_MORE_DATA with the extents that fit.
// - FSCTL_MOVE_FILE on a raw volume handle, with a MOVE_FILE_DATA naming a
//   file or folder handle of the same drive: moves that many clusters of its
//   data (a folder: its index allocation) from the starting VCN to the free
//   clusters at the starting LCN, in the order and with the refusals of
//   `ntfs::VolumeWriter::MoveClusters`. The first move takes the volume
//   exclusively for as long as the raw handle stays open (refused with
//   ERROR_SHARING_VIOLATION while it is mounted or another holds it); the
//   file handle's extents follow the move.
// `returned` gets the bytes written, also with ERROR_MORE_DATA.
BOOL DeviceIoControl(HANDLE device, DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                     DWORD* returned);

// GetVolumeInformationW for a root ("D:\"). An NTFS drive gives its label,
// serial number, 255 and "NTFS"; a drive backed by a host folder gives the
// host file system's type name (as the host's mount table spells it) and an
// empty label. Buffers (may be null) are sized in characters with the
// terminator; too small: ERROR_BAD_LENGTH.
BOOL GetVolumeInformation(std::wstring_view root, wchar_t* volumeName, DWORD volumeNameSize,
                          DWORD* serialNumber, DWORD* maxComponentLength, DWORD* fileSystemFlags,
                          wchar_t* fileSystemName, DWORD fileSystemNameSize);

// GetDiskFreeSpaceExW for any path on a drive: an NTFS drive counts its
// bitmap's free clusters; a folder-backed one asks the host (statvfs).
BOOL GetDiskFreeSpaceEx(std::wstring_view path, std::uint64_t* freeBytesToCaller, std::uint64_t* totalBytes,
                        std::uint64_t* totalFreeBytes);

// True when the letter is an NTFS drive served here.
bool IsNtfsDrive(wchar_t letter);
// The volume of an NTFS drive (shared with open handles), null with a Win32
// code otherwise.
std::shared_ptr<ntfs::Volume> NtfsVolume(wchar_t letter, DWORD& error);

} // namespace platform::volume
