// FilterDriverProtocol.cpp
#include "FilterDriverProtocol.h"

namespace filterport {

namespace {

// Joins two little-endian words, the low one first: the bytes 01 00 00 00 02 00 00 00 give
// 0x0000000200000001.
std::uint64_t ReadU64(const std::uint8_t* p)
{
    return std::uint64_t(ReadU32(p)) | std::uint64_t(ReadU32(p + 4)) << 32;
}

// Appends the low byte first, so 0x1234 goes out as 34 12.
void PutU16(std::vector<std::uint8_t>& out, std::uint16_t v)
{
    out.push_back(std::uint8_t(v));
    out.push_back(std::uint8_t(v >> 8));
}

// Appends four bytes, lowest first: 0x01020304 goes out as 04 03 02 01.
void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(std::uint8_t(v >> (8 * i)));
}

void PutU64(std::vector<std::uint8_t>& out, std::uint64_t v)
{
    PutU32(out, std::uint32_t(v));
    PutU32(out, std::uint32_t(v >> 32));
}

// Each wchar_t is cut to 16 bits; the add and lookup builders check NameFits first, so nothing is
// lost there.
void PutName(std::vector<std::uint8_t>& out, const std::wstring& name)
{
    for (const wchar_t c : name)
        PutU16(out, std::uint16_t(c));
}

// Names travel as UTF-16 code units; characters beyond the BMP are not part
// of Windows paths on this layer and are refused with the rest.
bool NameFits(const std::wstring& name)
{
    // The byte length must fit the u16 length field: 32767 characters give 65534 bytes and pass,
    // while 32768 give 65536 and are refused.
    if (name.size() * 2 > 0xFFFF)
        return false;
    for (const wchar_t c : name)
        if (std::uint32_t(c) > 0xFFFF)
            return false;
    return true;
}

// The 12-byte request head is the command, a zero word and the payload length; reserving head plus
// payload lets the builder append without regrowing.
std::vector<std::uint8_t> Head(std::uint32_t command, std::size_t payload)
{
    std::vector<std::uint8_t> out;
    out.reserve(12 + payload);
    PutU32(out, command);
    PutU32(out, 0);
    PutU32(out, std::uint32_t(payload));
    return out;
}

} // namespace

std::uint32_t ReadU32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

FrameError ParseNotification(const std::uint8_t* data, std::size_t size, Notification* out)
{
    *out = Notification{};
    // 24 bytes reach to the end of the flags word at offset 20, the last field of the head.
    if (size < 24)
        return FrameError::TooShort;
    // The head is read first, so that even an oversized frame (whose first
    // kNotificationBufferSize bytes the caller holds) can be answered.
    out->replyLength = ReadU32(data);
    out->messageId = ReadU64(data + 8);
    out->command = ReadU32(data + 16);
    out->flags = ReadU32(data + 20);
    if (size > kNotificationBufferSize)
        return FrameError::TooLong;
    // Only a scan notification carries a file record; the others are done once the head is read.
    if (out->command != kCommandScanFile)
        return FrameError::None;
    if (size < kFileRecordEnd)
        return FrameError::NoFileRecord;
    // Offset and length are widened to 64 bits, so their sum with kNameBase cannot wrap even when
    // both are 0xFFFFFFFF.
    const std::uint64_t nameOffset = ReadU32(data + 28);
    const std::uint64_t nameBytes = ReadU32(data + 32);
    out->volumeIndex = ReadU32(data + 36);
    out->fileIdA = ReadU32(data + 40);
    out->fileIdB = ReadU32(data + 44);
    out->fileSize = ReadU64(data + 48);
    // For a 100-byte frame with offset 0, 60 name bytes end exactly at 100 and pass, while 62
    // reach past it and are refused.
    if (kNameBase + nameOffset + nameBytes > size)
        return FrameError::NameOutside;
    if (nameBytes % 2 != 0)
        return FrameError::OddNameLength;
    if (nameBytes / 2 > kMaxNameChars)
        return FrameError::NameTooLong;
    const std::uint8_t* name = data + kNameBase + nameOffset;
    out->name.reserve(std::size_t(nameBytes / 2));
    // Each pair of bytes, low byte first, becomes one UTF-16 code unit.
    for (std::size_t i = 0; i < nameBytes; i += 2)
        out->name.push_back(wchar_t(name[i] | name[i + 1] << 8));
    return FrameError::None;
}

// Builds the 16-byte head (kReplyHeadSize), plus the 4-byte verdict for 20 bytes (kReplySize).
std::vector<std::uint8_t> BuildReply(std::uint64_t messageId, std::uint32_t status, bool withVerdict,
                                     std::uint32_t verdict)
{
    std::vector<std::uint8_t> out;
    PutU32(out, status);
    PutU32(out, 0);
    PutU64(out, messageId);
    if (withVerdict)
        PutU32(out, verdict);
    return out;
}

std::vector<std::uint8_t> BuildAddRequest(const std::wstring& name, std::uint32_t value)
{
    if (!NameFits(name))
        return {};
    // The payload is 4 + 4 + 2 length bytes + the name + 2 terminator bytes, which is the name's
    // bytes plus 12.
    auto out = Head(REQUEST_ADD, name.size() * 2 + 12);
    PutU32(out, 1);
    PutU32(out, value);
    PutU16(out, std::uint16_t(name.size() * 2));
    PutName(out, name);
    PutU16(out, 0);
    return out;
}

std::vector<std::uint8_t> BuildLookupRequest(const std::wstring& name)
{
    if (!NameFits(name))
        return {};
    // The payload is 4 + 2 length bytes + the name + 2 terminator bytes, which is the name's bytes
    // plus 8.
    auto out = Head(REQUEST_LOOKUP, name.size() * 2 + 8);
    PutU32(out, 1);
    PutU16(out, std::uint16_t(name.size() * 2));
    PutName(out, name);
    PutU16(out, 0);
    return out;
}

std::vector<std::uint8_t> BuildReadRangeRequest(std::uint32_t fileIdA, std::uint32_t fileIdB,
                                                std::uint64_t offset, std::uint32_t count)
{
    // The payload is 4 + 4 + 8 + 4 + 4 = 24 bytes; id B is written before id A.
    auto out = Head(REQUEST_READ_RANGE, 24);
    PutU32(out, fileIdB);
    PutU32(out, fileIdA);
    PutU64(out, offset);
    PutU32(out, count);
    PutU32(out, 0);
    return out;
}

std::vector<std::uint8_t> BuildFlushRequest(std::uint32_t volumeIndex)
{
    auto out = Head(REQUEST_FLUSH, 4);
    PutU32(out, volumeIndex);
    return out;
}

std::vector<std::uint8_t> BuildAttachRequest(std::uint32_t index, const std::wstring& designator)
{
    // At most 8 characters (16 bytes) of the designator are written, after the index and the word
    // 1.
    auto out = Head(REQUEST_ATTACH, kAttachBlockSize);
    PutU32(out, index);
    PutU32(out, 1);
    PutName(out, designator.substr(0, 8));
    // Pads with zeros to the 12-byte head plus the full 4096-byte block, whatever the designator's
    // length.
    out.resize(12 + kAttachBlockSize, 0);
    return out;
}

} // namespace filterport
