// shelllink.cpp - the shell link binary format and the ShellLink object.
#include "platform/shelllink.h"

#include <algorithm>
#include <cstring>

#include "platform/env.h"
#include "platform/fs.h"
#include "platform/lasterror.h"
#include "platform/text.h"

namespace platform::shell {

namespace {

namespace txt = platform::text;

constexpr DWORD kHeaderSize = 0x4C;
constexpr std::size_t kMaxLinkFile = 1u << 20;
constexpr std::size_t kFixedAnsiChars = 260;    // bytes of the ANSI half of a string block
constexpr std::size_t kFixedUnicodeChars = 260; // UTF-16 units of its Unicode half
constexpr DWORD kStringBlockSize = 8 + kFixedAnsiChars + 2 * kFixedUnicodeChars; // 0x314

// Link info flags.
constexpr DWORD kVolumeIdAndLocalBasePath = 0x1;
constexpr DWORD kCommonNetworkRelativeLinkAndPathSuffix = 0x2;
// Network link flags.
constexpr DWORD kValidDevice = 0x1;
constexpr DWORD kValidNetType = 0x2;

// The structure flags that BuildShellLink decides from the data itself.
constexpr DWORD kStructureFlags = SLDF_HAS_ID_LIST | SLDF_HAS_LINK_INFO | SLDF_HAS_NAME | SLDF_HAS_RELPATH |
                                  SLDF_HAS_WORKINGDIR | SLDF_HAS_ARGS | SLDF_HAS_ICONLOCATION | SLDF_UNICODE |
                                  SLDF_HAS_EXP_SZ | SLDF_HAS_DARWINID | SLDF_HAS_EXP_ICON_SZ;

// My Computer, the root of the file-system part of the shell namespace:
// {20D04FE0-3AEA-1069-A2D8-08002B30309D}.
constexpr std::uint8_t kMyComputer[16] = {0xE0, 0x4F, 0xD0, 0x20, 0xEA, 0x3A, 0x69, 0x10,
                                          0xA2, 0xD8, 0x08, 0x00, 0x2B, 0x30, 0x30, 0x9D};

// A bounds-checked view of a byte range.
class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

    std::size_t size() const { return m_size; }
    // Written as two comparisons so that offset + count is never formed; a large count cannot wrap
    // around and pass the check.
    bool Has(std::size_t offset, std::size_t count) const
    {
        return offset <= m_size && count <= m_size - offset;
    }
    // U16, U32 and At do no bounds checks of their own, so callers first prove the range with Has
    // or with a size check they have already made.
    std::uint16_t U16(std::size_t offset) const
    {
        return std::uint16_t(m_data[offset] | (m_data[offset + 1] << 8));
    }
    std::uint32_t U32(std::size_t offset) const
    {
        return std::uint32_t(m_data[offset]) | (std::uint32_t(m_data[offset + 1]) << 8) |
               (std::uint32_t(m_data[offset + 2]) << 16) | (std::uint32_t(m_data[offset + 3]) << 24);
    }
    const std::uint8_t* At(std::size_t offset) const { return m_data + offset; }

    // A zero-terminated ANSI text starting at `offset`, ended by the range.
    bool Ansi(std::size_t offset, std::wstring& out) const
    {
        // Fails when the range ends before a zero byte, so a name is never read from past the
        // view's end.
        if (offset > m_size)
            return false;
        std::size_t end = offset;
        while (end < m_size && m_data[end] != 0)
            ++end;
        if (end == m_size)
            return false;
        out = txt::FromAnsi(std::string_view(reinterpret_cast<const char*>(m_data + offset), end - offset));
        return true;
    }
    // A zero-terminated UTF-16LE text starting at `offset`.
    bool Unicode(std::size_t offset, std::wstring& out) const
    {
        if (offset > m_size)
            return false;
        std::size_t end = offset;
        // Walks two bytes at a time from offset, so a terminator must be a zero pair at an even
        // distance from offset. A trailing odd byte with no pair before it makes the text fail.
        while (end + 1 < m_size && (m_data[end] != 0 || m_data[end + 1] != 0))
            end += 2;
        if (end + 1 >= m_size)
            return false;
        out = txt::FromUtf16LE(m_data + offset, end - offset);
        return true;
    }
    // Unchecked. Callers pass an offset and count they have just tested with Has, and the new
    // view's offsets start at zero.
    Reader Sub(std::size_t offset, std::size_t count) const { return Reader(m_data + offset, count); }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
};

// Builds a little-endian byte vector by appending. Sizes and offsets that are known only later are
// first written as zero placeholders and then overwritten with PutU32, which needs the four bytes
// to exist already.
class Writer {
public:
    std::vector<std::uint8_t> bytes;

    void U16(std::uint32_t v)
    {
        bytes.push_back(std::uint8_t(v));
        bytes.push_back(std::uint8_t(v >> 8));
    }
    void U32(std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(std::uint8_t(v >> (8 * i)));
    }
    void Raw(const void* data, std::size_t size)
    {
        const auto* p = static_cast<const std::uint8_t*>(data);
        bytes.insert(bytes.end(), p, p + size);
    }
    void Raw(const std::vector<std::uint8_t>& data) { bytes.insert(bytes.end(), data.begin(), data.end()); }
    void AnsiZ(std::wstring_view s)
    {
        const std::string a = txt::ToAnsi(s);
        Raw(a.data(), a.size());
        bytes.push_back(0);
    }
    void UnicodeZ(std::wstring_view s) { Raw(txt::ToUtf16LE(s, true)); }
    void PutU32(std::size_t offset, std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            bytes[offset + i] = std::uint8_t(v >> (8 * i));
    }
    std::size_t size() const { return bytes.size(); }
};

// A FILETIME is stored as its low dword followed by its high dword, 8 bytes in all.
FILETIME ReadTime(const Reader& r, std::size_t offset)
{
    return FILETIME{r.U32(offset), r.U32(offset + 4)};
}

bool EndsWithSeparator(const std::wstring& s)
{
    return !s.empty() && (s.back() == L'\\' || s.back() == L'/');
}

// Adds a backslash only when one is needed. For example, "C:\" plus "a" gives "C:\a" and "dir"
// plus "a" gives "dir\a". An empty path just takes the name.
void AppendComponent(std::wstring& path, std::wstring_view name)
{
    if (!path.empty() && !EndsWithSeparator(path))
        path += L'\\';
    path += name;
}

// The long name that a file entry's extension block (signature 0xBEEF0004)
// keeps beside the 8.3 primary name. The fields before it grow with the
// block's version.
bool ExtensionLongName(const Reader& item, std::size_t offset, std::wstring& name)
{
    // The block opens with a U16 size, a U16 version and the U32 signature. It must fit inside the
    // item and hold at least those 8 bytes.
    if (!item.Has(offset, 8))
        return false;
    const std::size_t extSize = item.U16(offset);
    const std::uint16_t version = item.U16(offset + 2);
    if (item.U32(offset + 4) != 0xBEEF0004u || extSize < 8 || !item.Has(offset, extSize))
        return false;
    const Reader ext = item.Sub(offset, extSize);
    // The name follows a fixed 18 bytes plus fields that depend on the version. Version 3 puts it
    // at 20, version 7 at 38, version 8 at 42 and version 9 or later at 46.
    std::size_t next = 18;
    if (version >= 7)
        next += 2 + 8 + 8;
    if (version >= 3)
        next += 2;
    if (version >= 9)
        next += 4;
    if (version >= 8)
        next += 4;
    return ext.Unicode(next, name) && !name.empty();
}

// The file-system path an item id list spells: My Computer, a drive, then
// folders and files; or a network location and what follows it. Empty for
// lists that leave the file system (control panel items, other roots).
std::wstring IdListPath(const Reader& list)
{
    // Any item that cannot be placed in a file-system path turns the whole result empty, not a
    // partial path.
    std::wstring path;
    std::size_t offset = 0;
    bool first = true;
    while (list.Has(offset, 2)) {
        const std::size_t itemSize = list.U16(offset);
        // A zero size ends the list. Running out of bytes without it also ends the loop with the
        // path built so far.
        if (itemSize == 0)
            break;
        if (itemSize < 3 || !list.Has(offset, itemSize))
            return {};
        const Reader item = list.Sub(offset, itemSize);
        const std::uint8_t type = item.At(2)[0];
        switch (type & 0x70) {
        case 0x10: // a root folder, named by its class id
            // The class-id root is accepted only as the first item and only when it is the My
            // Computer id. It adds nothing to the path.
            if (!first || itemSize < 20 || std::memcmp(item.At(4), kMyComputer, 16) != 0)
                return {};
            break;
        case 0x20: { // a drive: "C:\"
            std::wstring drive;
            if (!item.Ansi(3, drive) || drive.size() < 2 || drive[1] != L':')
                return {};
            // A drive item resets the path, so "C:" from the text becomes "C:\" and later items
            // append to it.
            path = drive.substr(0, 2) + L"\\";
            break;
        }
        case 0x30: { // a folder or file
            if (path.empty() || itemSize < 15)
                return {};
            std::wstring primary;
            std::size_t end = 14;
            // This type bit selects a UTF-16 primary name over an ANSI one. The end offset is then
            // where the extension block would start.
            if (type & 0x04) {
                if (!item.Unicode(14, primary))
                    return {};
                end = 14 + 2 * (primary.size() + 1);
            } else {
                if (!item.Ansi(14, primary))
                    return {};
                end = 14 + primary.size() + 1;
                // An ANSI name is padded to an even offset. For example, "DOCS" ends at 14+4+1 =
                // 19, which becomes 20. The Unicode "DOCS" ends at 14+2*5 = 24.
                if (end % 2)
                    ++end;
            }
            std::wstring longName;
            // The extension's long name is preferred. When that block is absent or malformed, the
            // primary (8.3) name is used.
            AppendComponent(path, ExtensionLongName(item, end, longName) ? longName : primary);
            break;
        }
        case 0x40: { // a network location: "\\server\share"
            std::wstring location;
            if (!item.Ansi(5, location) || !location.starts_with(L"\\\\"))
                return {};
            // A network item replaces any path so far, so "\\server\share" becomes the base for
            // later folder and file items.
            path = location;
            break;
        }
        default:
            return {};
        }
        first = false;
        offset += itemSize;
    }
    return path;
}

// Fills drive type, serial number and volume label from the VolumeID structure, using offsets
// relative to its own start. It fails when the structure or label falls outside the link info.
bool ParseVolumeId(const Reader& info, std::size_t offset, ShellLinkData& link)
{
    if (!info.Has(offset, 16))
        return false;
    const std::size_t size = info.U32(offset);
    if (size < 16 || !info.Has(offset, size))
        return false;
    const Reader vol = info.Sub(offset, size);
    link.driveType = vol.U32(4);
    link.driveSerialNumber = vol.U32(8);
    const std::size_t labelOffset = vol.U32(12);
    // A label offset of 0x14 means the header holds one more field, at 16, with the offset of a
    // UTF-16 label. Any other value is the offset of an ANSI label.
    if (labelOffset == 0x14) {
        if (!vol.Has(16, 4) || !vol.Unicode(vol.U32(16), link.volumeLabel))
            return false;
    } else if (!vol.Ansi(labelOffset, link.volumeLabel)) {
        return false;
    }
    return true;
}

// Reads the network part of the link info. All name offsets are relative to this structure's own
// start.
bool ParseNetworkLink(const Reader& info, std::size_t offset, ShellLinkData& link)
{
    if (!info.Has(offset, 20))
        return false;
    const std::size_t size = info.U32(offset);
    if (size < 20 || !info.Has(offset, size))
        return false;
    const Reader net = info.Sub(offset, size);
    const DWORD flags = net.U32(4);
    const std::size_t netNameOffset = net.U32(8);
    const std::size_t deviceNameOffset = net.U32(12);
    link.networkProviderType = (flags & kValidNetType) ? net.U32(16) : 0;
    // An ANSI net-name offset past 0x14 means the header is long enough for the Unicode offsets at
    // 20 and 24, and the Unicode names are then used instead.
    if (netNameOffset > 0x14 && net.Has(20, 8)) {
        if (!net.Unicode(net.U32(20), link.netName))
            return false;
        if ((flags & kValidDevice) && !net.Unicode(net.U32(24), link.deviceName))
            return false;
    } else {
        if (!net.Ansi(netNameOffset, link.netName))
            return false;
        if ((flags & kValidDevice) && !net.Ansi(deviceNameOffset, link.deviceName))
            return false;
    }
    link.hasNetworkPath = true;
    return true;
}

// On success, offset moves past the whole LinkInfo structure. On failure it is left unchanged and
// the caller rejects the file.
bool ParseLinkInfo(const Reader& r, std::size_t& offset, ShellLinkData& link)
{
    if (!r.Has(offset, 4))
        return false;
    const std::size_t size = r.U32(offset);
    if (size < 0x1C || !r.Has(offset, size))
        return false;
    const Reader info = r.Sub(offset, size);
    const std::size_t headerSize = info.U32(4);
    if (headerSize < 0x1C || headerSize > size)
        return false;
    const DWORD flags = info.U32(8);
    // A header of at least 0x24 bytes carries the Unicode offsets for the local base path (at 28)
    // and the suffix (at 32).
    const bool unicode = headerSize >= 0x24;
    if (flags & kVolumeIdAndLocalBasePath) {
        if (!ParseVolumeId(info, info.U32(12), link))
            return false;
        const bool ok = unicode ? info.Unicode(info.U32(28), link.localBasePath)
                                : info.Ansi(info.U32(16), link.localBasePath);
        if (!ok)
            return false;
        link.hasLocalPath = true;
    }
    if ((flags & kCommonNetworkRelativeLinkAndPathSuffix) && !ParseNetworkLink(info, info.U32(20), link))
        return false;
    // A Unicode suffix is used when its offset is non-zero. Otherwise the ANSI suffix is read, and
    // a zero ANSI offset leaves the suffix empty.
    if (unicode && info.U32(32) != 0) {
        if (!info.Unicode(info.U32(32), link.commonPathSuffix))
            return false;
    } else if (info.U32(24) != 0 && !info.Ansi(info.U32(24), link.commonPathSuffix)) {
        return false;
    }
    // Advances by the declared size, not by what was read, so any padding inside the structure is
    // skipped.
    offset += size;
    return true;
}

// The U16 prefix counts characters, not bytes. For example, a count of 5 in a Unicode link reads
// 10 bytes, and offset advances by 12 in all.
bool ParseString(const Reader& r, std::size_t& offset, bool unicode, std::wstring& out)
{
    if (!r.Has(offset, 2))
        return false;
    const std::size_t count = r.U16(offset);
    offset += 2;
    const std::size_t bytes = unicode ? 2 * count : count;
    if (!r.Has(offset, bytes))
        return false;
    out = unicode ? txt::FromUtf16LE(r.At(offset), bytes)
                  : txt::FromAnsi(std::string_view(reinterpret_cast<const char*>(r.At(offset)), bytes));
    offset += bytes;
    return true;
}

// The target text of an environment or installer block: the Unicode half
// when it holds anything, else the ANSI half.
bool ParseStringBlock(const Reader& block, std::wstring& out)
{
    // Blocks shorter than the fixed 0x314 bytes are rejected. The halves start after the 8-byte
    // size and signature, with the ANSI half first.
    if (block.size() < kStringBlockSize)
        return false;
    std::wstring unicode;
    const Reader wide = block.Sub(8 + kFixedAnsiChars, 2 * kFixedUnicodeChars);
    if (wide.Unicode(0, unicode) && !unicode.empty()) {
        out = unicode;
        return true;
    }
    const Reader narrow = block.Sub(8, kFixedAnsiChars);
    return narrow.Ansi(0, out);
}

void WriteStringBlock(Writer& w, DWORD signature, std::wstring_view text)
{
    w.U32(kStringBlockSize);
    w.U32(signature);
    std::string ansi = txt::ToAnsi(text);
    // Cuts the text to 259 bytes and then pads to 260 with zeros, so the fixed half always ends in
    // a terminator. A 300-character text keeps its first 259 bytes. The Unicode half is treated
    // the same way in 16-bit units.
    ansi.resize(kFixedAnsiChars - 1);
    ansi.resize(kFixedAnsiChars, '\0');
    w.Raw(ansi.data(), ansi.size());
    std::vector<std::uint8_t> wide = txt::ToUtf16LE(text);
    wide.resize(2 * (kFixedUnicodeChars - 1));
    wide.resize(2 * kFixedUnicodeChars, 0);
    w.Raw(wide);
}

// Writes the counted form ParseString reads. The U16 count is the number of UTF-16 units, that is,
// half the byte length.
void WriteString(Writer& w, std::wstring_view s)
{
    const std::vector<std::uint8_t> wide = txt::ToUtf16LE(s);
    w.U16(std::uint32_t(wide.size() / 2));
    w.Raw(wide);
}

// Every offset written in the 36-byte header and the network header is relative to the start of
// its own structure. The total size is patched in last, once every string has been appended.
void WriteLinkInfo(Writer& w, const ShellLinkData& link)
{
    // A header of 0x24 bytes: the optional Unicode offsets are there, so
    // names outside the ANSI code page survive.
    Writer info;
    info.U32(0); // size, patched below
    info.U32(0x24);
    info.U32((link.hasLocalPath ? kVolumeIdAndLocalBasePath : 0) |
             (link.hasNetworkPath ? kCommonNetworkRelativeLinkAndPathSuffix : 0));
    // These six zeros fill header offsets 12 to 32. Each one is patched to the current size just
    // before the structure or string it points at is appended.
    for (int i = 0; i < 6; ++i)
        info.U32(0); // VolumeID, LocalBasePath, network, suffix, LocalBasePathUnicode, suffixUnicode
    if (link.hasLocalPath) {
        // The VolumeID starts where the header and any earlier parts end. Its size is patched once
        // its label has been appended.
        info.PutU32(12, std::uint32_t(info.size()));
        const std::size_t vol = info.size();
        info.U32(0); // size
        info.U32(link.driveType);
        info.U32(link.driveSerialNumber);
        // A label offset of 0x10 puts the ANSI label right after the 16-byte VolumeID header.
        // Because it is not 0x14, ParseVolumeId reads it as ANSI.
        info.U32(0x10);
        info.AnsiZ(link.volumeLabel);
        info.PutU32(vol, std::uint32_t(info.size() - vol));
        info.PutU32(16, std::uint32_t(info.size()));
        info.AnsiZ(link.localBasePath);
    }
    if (link.hasNetworkPath) {
        info.PutU32(20, std::uint32_t(info.size()));
        const std::size_t net = info.size();
        const bool device = !link.deviceName.empty();
        info.U32(0); // size
        info.U32((device ? kValidDevice : 0) | (link.networkProviderType ? kValidNetType : 0));
        // The 28-byte network header has size, flags, net-name offset, device offset, provider
        // type and the two Unicode offsets. Because 0x1C is past 0x14, ParseNetworkLink prefers
        // the Unicode names written below.
        info.U32(0x1C); // the ANSI net name follows the 28-byte header
        info.U32(0);    // device name offset, patched below
        info.U32(link.networkProviderType);
        info.U32(0); // net name (Unicode) offset
        info.U32(0); // device name (Unicode) offset
        info.AnsiZ(link.netName);
        if (device) {
            info.PutU32(net + 12, std::uint32_t(info.size() - net));
            info.AnsiZ(link.deviceName);
        }
        // Both ANSI and UTF-16 copies of each name are written.
        info.PutU32(net + 20, std::uint32_t(info.size() - net));
        info.UnicodeZ(link.netName);
        if (device) {
            info.PutU32(net + 24, std::uint32_t(info.size() - net));
            info.UnicodeZ(link.deviceName);
        }
        info.PutU32(net, std::uint32_t(info.size() - net));
    }
    info.PutU32(24, std::uint32_t(info.size()));
    info.AnsiZ(link.commonPathSuffix);
    if (link.hasLocalPath) {
        info.PutU32(28, std::uint32_t(info.size()));
        info.UnicodeZ(link.localBasePath);
    }
    info.PutU32(32, std::uint32_t(info.size()));
    info.UnicodeZ(link.commonPathSuffix);
    // Patched last, so the size covers the header, the optional parts and all the suffix strings.
    info.PutU32(0, std::uint32_t(info.size()));
    w.Raw(info.bytes);
}

// Needs at least one character after the two leading separators, so "\\" alone is not treated as a
// share.
bool IsUncPath(std::wstring_view p)
{
    return p.size() > 2 && (p[0] == L'\\' || p[0] == L'/') && (p[1] == L'\\' || p[1] == L'/');
}

} // namespace

// Fills link from an in-memory shell link. It returns false on a bad header or a malformed
// section, and link may then keep the fields that were read before the failure.
bool ParseShellLink(const std::uint8_t* data, std::size_t size, ShellLinkData& link)
{
    // Resets every field first, so values from an earlier parse never leak into this one.
    link = ShellLinkData{};
    if (!data)
        return false;
    const Reader r(data, size);
    if (!r.Has(0, kHeaderSize) || r.U32(0) != kHeaderSize)
        return false;
    const GUID& clsid = CLSID_ShellLink;
    // The class id is compared field by field in its little-endian stored form. Bytes 66 to 75 of
    // the header are not read.
    if (r.U32(4) != clsid.Data1 || r.U16(8) != clsid.Data2 || r.U16(10) != clsid.Data3 ||
        std::memcmp(r.At(12), clsid.Data4, 8) != 0)
        return false;
    link.linkFlags = r.U32(20);
    link.fileAttributes = r.U32(24);
    link.creationTime = ReadTime(r, 28);
    link.accessTime = ReadTime(r, 36);
    link.writeTime = ReadTime(r, 44);
    link.fileSize = r.U32(52);
    link.iconIndex = INT(r.U32(56));
    link.showCommand = r.U32(60);
    link.hotKey = r.U16(64);

    // The sections follow the header in a fixed order: ID list, link info, strings, extra data.
    // Each one is present only when its flag is set.
    std::size_t offset = kHeaderSize;
    if (link.linkFlags & SLDF_HAS_ID_LIST) {
        if (!r.Has(offset, 2))
            return false;
        const std::size_t listSize = r.U16(offset);
        offset += 2;
        if (!r.Has(offset, listSize))
            return false;
        link.idList.assign(r.At(offset), r.At(offset) + listSize);
        // The raw list is kept as-is so BuildShellLink can write it back. Only a readable
        // file-system path is derived from it.
        link.idListPath = IdListPath(r.Sub(offset, listSize));
        offset += listSize;
    }
    if ((link.linkFlags & SLDF_HAS_LINK_INFO) && !ParseLinkInfo(r, offset, link))
        return false;

    // SLDF_UNICODE decides whether every counted string is read as UTF-16 or as ANSI.
    const bool unicode = (link.linkFlags & SLDF_UNICODE) != 0;
    const struct {
        DWORD flag;
        std::wstring* field;
    } strings[] = {
        {SLDF_HAS_NAME, &link.name},
        {SLDF_HAS_RELPATH, &link.relativePath},
        {SLDF_HAS_WORKINGDIR, &link.workingDir},
        {SLDF_HAS_ARGS, &link.arguments},
        {SLDF_HAS_ICONLOCATION, &link.iconLocation},
    };
    // The table's order is the order the strings appear in the file, and BuildShellLink writes
    // them in the same order.
    for (const auto& s : strings)
        if ((link.linkFlags & s.flag) && !ParseString(r, offset, unicode, *s.field))
            return false;

    // Extra data: blocks until one of size < 4 (normally the 4-byte zero).
    while (r.Has(offset, 4)) {
        const std::size_t blockSize = r.U32(offset);
        if (blockSize < 4)
            break;
        // A size from 4 to 7, or a block running past the data, is a malformed file rather than
        // the end of the list.
        if (blockSize < 8 || !r.Has(offset, blockSize))
            return false;
        const Reader block = r.Sub(offset, blockSize);
        const DWORD signature = block.U32(4);
        bool known = false;
        if (signature == EXP_SZ_LINK_SIG)
            known = ParseStringBlock(block, link.envTarget);
        else if (signature == EXP_DARWIN_ID_SIG)
            known = ParseStringBlock(block, link.darwinId);
        else if (signature == EXP_SZ_ICON_SIG)
            known = ParseStringBlock(block, link.iconEnvTarget);
        // Unknown blocks, and known ones that fail to parse, are kept byte for byte so a rebuilt
        // link still carries them. A repeated known signature overwrites the earlier value.
        if (!known)
            link.otherBlocks.emplace_back(r.At(offset), r.At(offset) + blockSize);
        offset += blockSize;
    }
    return true;
}

// Serializes link and always emits Unicode strings. Each section's flag comes from whether its
// data is present, not from the caller's flags.
std::vector<std::uint8_t> BuildShellLink(const ShellLinkData& link)
{
    // The caller's structure bits are cleared and all other flag bits are kept, so a stale "has
    // name" flag cannot announce a string that is not written.
    DWORD flags = (link.linkFlags & ~kStructureFlags) | SLDF_UNICODE;
    if (!link.idList.empty())
        flags |= SLDF_HAS_ID_LIST;
    // Link info is written only when there is a local or network path. SLDF_FORCE_NO_LINKINFO in
    // the caller's flags suppresses it even then.
    const bool linkInfo =
        (link.hasLocalPath || link.hasNetworkPath) && !(link.linkFlags & SLDF_FORCE_NO_LINKINFO);
    if (linkInfo)
        flags |= SLDF_HAS_LINK_INFO;
    if (!link.name.empty())
        flags |= SLDF_HAS_NAME;
    if (!link.relativePath.empty())
        flags |= SLDF_HAS_RELPATH;
    if (!link.workingDir.empty())
        flags |= SLDF_HAS_WORKINGDIR;
    if (!link.arguments.empty())
        flags |= SLDF_HAS_ARGS;
    if (!link.iconLocation.empty())
        flags |= SLDF_HAS_ICONLOCATION;
    if (!link.envTarget.empty())
        flags |= SLDF_HAS_EXP_SZ;
    if (!link.darwinId.empty())
        flags |= SLDF_HAS_DARWINID;
    if (!link.iconEnvTarget.empty())
        flags |= SLDF_HAS_EXP_ICON_SZ;

    Writer w;
    w.U32(kHeaderSize);
    w.U32(CLSID_ShellLink.Data1);
    w.U16(CLSID_ShellLink.Data2);
    w.U16(CLSID_ShellLink.Data3);
    w.Raw(CLSID_ShellLink.Data4, 8);
    w.U32(flags);
    w.U32(link.fileAttributes);
    for (const FILETIME* t : {&link.creationTime, &link.accessTime, &link.writeTime}) {
        w.U32(t->dwLowDateTime);
        w.U32(t->dwHighDateTime);
    }
    w.U32(link.fileSize);
    w.U32(std::uint32_t(link.iconIndex));
    w.U32(link.showCommand);
    w.U16(link.hotKey);
    // Ten zero bytes finish the 76-byte header after the hot key.
    w.U16(0);
    w.U32(0);
    w.U32(0);

    if (flags & SLDF_HAS_ID_LIST) {
        w.U16(std::uint32_t(link.idList.size()));
        w.Raw(link.idList);
    }
    if (linkInfo)
        WriteLinkInfo(w, link);
    // Empty strings are skipped, which matches the flags computed above, so reading the file back
    // leaves them empty.
    for (const std::wstring* s :
         {&link.name, &link.relativePath, &link.workingDir, &link.arguments, &link.iconLocation})
        if (!s->empty())
            WriteString(w, *s);
    if (!link.envTarget.empty())
        WriteStringBlock(w, EXP_SZ_LINK_SIG, link.envTarget);
    if (!link.darwinId.empty())
        WriteStringBlock(w, EXP_DARWIN_ID_SIG, link.darwinId);
    if (!link.iconEnvTarget.empty())
        WriteStringBlock(w, EXP_SZ_ICON_SIG, link.iconEnvTarget);
    for (const auto& block : link.otherBlocks)
        w.Raw(block);
    // A zero-size block ends the extra data. The parser stops at any size below 4.
    w.U32(0);
    return std::move(w.bytes);
}

// Reads and parses a link file. It returns the system error when opening or reading fails, and
// ERROR_BAD_FORMAT for oversized, short or unparsable files.
DWORD ReadShellLinkFile(std::wstring_view path, ShellLinkData& link)
{
    HANDLE file = fs::CreateFile(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    if (file == INVALID_HANDLE_VALUE)
        return platform::GetLastError();
    DWORD high = 0;
    const DWORD size = fs::GetFileSize(file, &high);
    // Files with a non-zero high size dword, or larger than 1 MiB, are refused before the buffer
    // is allocated.
    if (size == INVALID_FILE_SIZE || high != 0 || size > kMaxLinkFile) {
        fs::CloseHandle(file);
        return ERROR_BAD_FORMAT;
    }
    std::vector<std::uint8_t> bytes(size);
    DWORD read = 0;
    // An empty file skips ReadFile and then fails in ParseShellLink on the header check.
    const BOOL ok = size == 0 || fs::ReadFile(file, bytes.data(), size, &read);
    // The error is captured before CloseHandle, which could otherwise change the last error.
    const DWORD error = ok ? ERROR_SUCCESS : platform::GetLastError();
    fs::CloseHandle(file);
    if (!ok)
        return error;
    if (read != size)
        return ERROR_BAD_FORMAT;
    return ParseShellLink(bytes.data(), bytes.size(), link) ? ERROR_SUCCESS : DWORD(ERROR_BAD_FORMAT);
}

DWORD WriteShellLinkFile(std::wstring_view path, const ShellLinkData& link)
{
    // The new link is written beside the old one and moved over it, so a
    // failed write never leaves half a shortcut behind.
    const std::vector<std::uint8_t> bytes = BuildShellLink(link);
    const std::wstring temp = std::wstring(path) + L".tavlo-new";
    HANDLE file = fs::CreateFile(temp, GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
    if (file == INVALID_HANDLE_VALUE)
        return platform::GetLastError();
    DWORD written = 0;
    BOOL ok = fs::WriteFile(file, bytes.data(), DWORD(bytes.size()), &written) && written == bytes.size();
    DWORD error = ok ? ERROR_SUCCESS : platform::GetLastError();
    // Data is flushed to disk before the rename, so the replaced link is never an unwritten file.
    if (ok && !fs::FlushFileBuffers(file)) {
        ok = FALSE;
        error = platform::GetLastError();
    }
    fs::CloseHandle(file);
    // MOVEFILE_REPLACE_EXISTING lets the new file take the old link's name in one step.
    if (ok && !fs::MoveFileEx(temp, std::wstring(path).c_str(), MOVEFILE_REPLACE_EXISTING)) {
        ok = FALSE;
        error = platform::GetLastError();
    }
    if (!ok) {
        fs::DeleteFile(temp);
        // A short write with WriteFile reporting success can leave the last error at zero, so
        // ERROR_WRITE_FAULT is returned then.
        return error ? error : DWORD(ERROR_WRITE_FAULT);
    }
    return ERROR_SUCCESS;
}

// Picks the target in priority order: environment text, local base path, network share, then the
// path derived from the ID list. With raw set, the environment text is returned unexpanded.
std::wstring LinkTargetPath(const ShellLinkData& link, bool raw)
{
    if ((link.linkFlags & SLDF_HAS_EXP_SZ) && !link.envTarget.empty())
        return raw ? link.envTarget : env::Expand(link.envTarget);
    std::wstring path;
    if (link.hasLocalPath) {
        path = link.localBasePath;
    } else if (link.hasNetworkPath) {
        path = link.netName;
    } else {
        return link.idListPath;
    }
    // Adds the common suffix to the base. For example, netName "\\srv\share" with suffix
    // "dir\f.txt" gives "\\srv\share\dir\f.txt".
    if (!link.commonPathSuffix.empty())
        AppendComponent(path, link.commonPathSuffix);
    return path;
}

// Replaces every kind of target: the ID list, link info paths and environment text. The other
// strings are left alone. An empty target leaves the link with no target at all.
void SetLinkTarget(ShellLinkData& link, std::wstring_view target)
{
    link.idList.clear();
    link.idListPath.clear();
    link.hasLocalPath = false;
    link.hasNetworkPath = false;
    link.localBasePath.clear();
    link.netName.clear();
    link.deviceName.clear();
    link.commonPathSuffix.clear();
    link.envTarget.clear();
    link.linkFlags &= ~SLDF_HAS_EXP_SZ;
    if (target.empty())
        return;

    std::wstring expanded(target);
    // Text containing '%' is kept as the environment target. Its expansion fills the local or
    // network fields, so readers without expansion still get a path.
    if (target.find(L'%') != std::wstring_view::npos) {
        link.envTarget = std::wstring(target);
        link.linkFlags |= SLDF_HAS_EXP_SZ;
        expanded = env::Expand(target);
    }
    if (IsUncPath(expanded)) {
        // "\\server\share" is the share; the rest is the common suffix.
        std::size_t end = expanded.find(L'\\', 2);
        // The second backslash search ends the share. For "\\srv\share\dir\f.txt", end is 5 and
        // then 11, which gives netName "\\srv\share" and suffix "dir\f.txt". For "\\srv", end
        // stays npos and the whole text is the net name.
        if (end != std::wstring::npos)
            end = expanded.find(L'\\', end + 1);
        link.hasNetworkPath = true;
        link.netName = expanded.substr(0, end);
        if (end != std::wstring::npos)
            link.commonPathSuffix = expanded.substr(end + 1);
        return;
    }
    link.hasLocalPath = true;
    link.localBasePath = expanded;
    // A local path is always recorded as being on a fixed drive.
    link.driveType = DRIVE_FIXED;
}

// ------------------------------------------------------------ ShellLink

HRESULT ShellLink::Load(std::wstring_view path, DWORD /*mode*/)
{
    // Parses into a local object, so a failed load leaves the current link and file name
    // untouched. A format error maps to E_FAIL and other errors map to their HRESULT.
    ShellLinkData link;
    const DWORD error = ReadShellLinkFile(path, link);
    if (error == ERROR_BAD_FORMAT)
        return E_FAIL;
    if (error != ERROR_SUCCESS)
        return HRESULT_FROM_WIN32(error);
    m_link = std::move(link);
    // The full path is remembered so that Save with an empty path and Resolve's relative lookup
    // work from the same location. The given path is used when FullPath fails.
    m_file = fs::FullPath(path);
    if (m_file.empty())
        m_file = std::wstring(path);
    return S_OK;
}

HRESULT ShellLink::Save(std::wstring_view path, BOOL remember)
{
    // An empty path means the file last loaded or remembered. With neither available, E_INVALIDARG
    // is returned.
    const std::wstring target = path.empty() ? m_file : std::wstring(path);
    if (target.empty())
        return E_INVALIDARG;
    const DWORD error = WriteShellLinkFile(target, m_link);
    if (error != ERROR_SUCCESS)
        return HRESULT_FROM_WIN32(error);
    if (remember)
        m_file = target;
    return S_OK;
}

// Returns S_OK when the target exists or there is none. Otherwise it tries the stored relative
// path beside the link file, and returns S_FALSE when that also fails.
HRESULT ShellLink::Resolve(DWORD flags)
{
    const std::wstring target = LinkTargetPath(m_link, false);
    if (target.empty() || fs::PathFileExists(target))
        return S_OK;
    if (m_link.relativePath.empty() || m_file.empty())
        return S_FALSE;
    const std::size_t slash = m_file.find_last_of(L"\\/");
    if (slash == std::wstring::npos)
        return S_FALSE;
    // For example, with m_file "C:\links\a.lnk" and relativePath "..\bin\app.exe", the candidate
    // is "C:\bin\app.exe".
    const std::wstring candidate = fs::FullPath(m_file.substr(0, slash + 1) + m_link.relativePath);
    if (candidate.empty() || !fs::PathFileExists(candidate))
        return S_FALSE;
    // Keep the relative path and the other strings; only the target moves.
    const std::wstring relative = m_link.relativePath;
    SetLinkTarget(m_link, candidate);
    m_link.relativePath = relative;
    if (flags & SLR_UPDATE)
        Save({}, TRUE);
    return S_OK;
}

HRESULT ShellLink::GetPath(wchar_t* buffer, int chars, DWORD flags) const
{
    if (!buffer || chars <= 0)
        return E_INVALIDARG;
    const std::wstring path = Path(flags);
    // Copies at most chars-1 characters and always terminates. With chars 4, "C:\x.exe" becomes
    // "C:\" and S_OK is still returned.
    const std::size_t n = std::min<std::size_t>(path.size(), std::size_t(chars - 1));
    std::copy_n(path.data(), n, buffer);
    buffer[n] = L'\0';
    return path.empty() ? S_FALSE : S_OK;
}

std::wstring ShellLink::Path(DWORD flags) const
{
    // SLGP_RAWPATH returns the environment target with its '%' variables unexpanded.
    return LinkTargetPath(m_link, (flags & SLGP_RAWPATH) != 0);
}

HRESULT ShellLink::SetPath(std::wstring_view path)
{
    SetLinkTarget(m_link, path);
    return S_OK;
}

// These setters only store the text. BuildShellLink sets or clears each string's flag from whether
// it is empty.
HRESULT ShellLink::SetArguments(std::wstring_view arguments)
{
    m_link.arguments = std::wstring(arguments);
    return S_OK;
}

HRESULT ShellLink::SetDescription(std::wstring_view description)
{
    m_link.name = std::wstring(description);
    return S_OK;
}

HRESULT ShellLink::SetWorkingDirectory(std::wstring_view folder)
{
    m_link.workingDir = std::wstring(folder);
    return S_OK;
}

HRESULT ShellLink::SetRelativePath(std::wstring_view relativePath)
{
    m_link.relativePath = std::wstring(relativePath);
    return S_OK;
}

HRESULT ShellLink::SetIconLocation(std::wstring_view iconPath, int index)
{
    // The icon path and index are stored together, and an empty path drops the icon location when
    // the link is saved.
    m_link.iconLocation = std::wstring(iconPath);
    m_link.iconIndex = index;
    return S_OK;
}

} // namespace platform::shell
