// FilterDriverProtocol.h - the byte layouts spoken on the filter driver's
// port, checked on the way in. All integers little-endian; names UTF-16LE,
// not terminated.
//
// Notification, driver to client (at most kNotificationBufferSize bytes):
//    0 u32 reply length   4 (4 bytes)   8 u64 message id
//   16 u32 command (1: scan a file)   20 u32 flags (bit 0: no reply wanted)
//   24 u32 (unused)   28 u32 name offset, from offset 40   32 u32 name bytes
//   36 u32 volume index (1-based)   40 u32 file id A   44 u32 file id B
//   48 u64 file size   40 + name offset: the path below the volume root
// Reply, client to driver: u32 status, u32 0, u64 message id, and for a
// scanned file u32 verdict (1 clean, 2 infected, 0 without a callback): 20
// bytes; for another command the 16-byte head alone.
// Requests, client to driver: u32 command, u32 0, u32 payload bytes, then
//   1 add to the verdict cache: u32 1, u32 value, u16 name bytes, name, 2 zero bytes
//   2 look up: u32 1, u16 name bytes, name, 2 zero bytes; answer u32
//   3 read a range: u32 file id B, u32 file id A, u64 offset, u32 count,
//     4 zero bytes; answer the bytes
//   4 flush one volume: u32 volume index
//   5 attach a volume: a 4096-byte block: u32 its index, u32 1, the drive
//     designator ("C:"), zeros; answer u32 status (0: attached)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace filterport {

inline constexpr std::size_t kNotificationBufferSize = 4144;
inline constexpr std::size_t kNotificationBodyOffset = 16;
inline constexpr std::size_t kNameBase = 40;
inline constexpr std::size_t kFileRecordEnd = 56;
// The client's name buffer: 2048 wide characters, terminator included.
inline constexpr std::size_t kMaxNameChars = 2047;
inline constexpr std::size_t kReplySize = 20;
inline constexpr std::size_t kReplyHeadSize = 16;
inline constexpr std::size_t kAttachBlockSize = 4096;
inline constexpr std::uint32_t kCommandScanFile = 1;

enum Request : std::uint32_t {
    REQUEST_ADD = 1,
    REQUEST_LOOKUP = 2,
    REQUEST_READ_RANGE = 3,
    REQUEST_FLUSH = 4,
    REQUEST_ATTACH = 5,
};

// Why a notification was refused.
enum class FrameError {
    None,
    TooShort,      // not even the message id and the command
    TooLong,       // more than the receive buffer
    NoFileRecord,  // a scan notification without its file record
    NameOutside,   // name offset and length reach past the frame
    OddNameLength, // a UTF-16 name of an odd number of bytes
    NameTooLong,   // more than the client's name buffer
};

struct Notification {
    std::uint32_t replyLength = 0;
    std::uint64_t messageId = 0;
    std::uint32_t command = 0;
    std::uint32_t flags = 0;
    std::uint32_t volumeIndex = 0;
    std::uint32_t fileIdA = 0;
    std::uint32_t fileIdB = 0;
    std::uint64_t fileSize = 0;
    std::wstring name;
    bool NoReplyWanted() const { return (flags & 1) != 0; }
};

// Checks and reads a notification of `size` bytes, of which the first
// min(size, kNotificationBufferSize) are at `data`. The head (message id,
// command, flags) is read whenever the frame holds it, so that an error can
// be answered.
FrameError ParseNotification(const std::uint8_t* data, std::size_t size, Notification* out);

std::vector<std::uint8_t> BuildReply(std::uint64_t messageId, std::uint32_t status, bool withVerdict,
                                     std::uint32_t verdict);
// Requests; an empty result when the name does not fit its u16 length.
std::vector<std::uint8_t> BuildAddRequest(const std::wstring& name, std::uint32_t value);
std::vector<std::uint8_t> BuildLookupRequest(const std::wstring& name);
std::vector<std::uint8_t> BuildReadRangeRequest(std::uint32_t fileIdA, std::uint32_t fileIdB,
                                                std::uint64_t offset, std::uint32_t count);
std::vector<std::uint8_t> BuildFlushRequest(std::uint32_t volumeIndex);
std::vector<std::uint8_t> BuildAttachRequest(std::uint32_t index, const std::wstring& designator);

std::uint32_t ReadU32(const std::uint8_t* p);

} // namespace filterport
