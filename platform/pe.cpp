// The PE headers and the version resource.
#include "platform/pe.h"

#include <filesystem>

#include "platform/fs.h"
#include "platform/hostfile.h"
#include "platform/pe_private.h"
#include "platform/text.h"

namespace platform::pe {

namespace detail {

// Returns false when the Windows path has no host equivalent; otherwise reads the regular file up
// to limit.
bool ReadFile(std::wstring_view windowsPath, std::string& bytes, std::size_t limit)
{
    std::filesystem::path host;
    if (!fs::ToHostPath(windowsPath, host))
        return false;
    return hostfile::ReadRegularFile(host, bytes, limit);
}

// Takes ownership of the bytes and reads the headers in order: the 'MZ' start, the signature
// offset at 0x3C, the COFF header, the optional header's data directories, and finally the section
// table. Each step is bounds-checked against the file size.
bool Image::Parse(std::string fileBytes)
{
    bytes = std::move(fileBytes);
    const std::string& b = bytes;
    if (b.size() < 0x40 || b[0] != 'M' || b[1] != 'Z')
        return false;
    const std::size_t pe = U32(b, 0x3C);
    // 24 bytes covers the 4-byte signature plus the 20-byte COFF header.
    if (pe > b.size() || b.size() - pe < 24 || b.compare(pe, 4, std::string("PE\0\0", 4)) != 0)
        return false;
    const std::size_t coff = pe + 4;
    const std::size_t sectionCount = U16(b, coff + 2);
    const std::size_t optionalSize = U16(b, coff + 16);
    const std::size_t optional = coff + 20;
    if (optional + optionalSize > b.size() || optionalSize < 2)
        return false;
    const std::uint16_t magic = U16(b, optional);
    // The magic decides where the directory count sits: 92 or 108 bytes into the optional header.
    // Any other magic is rejected.
    std::size_t countAt = 0;
    if (magic == 0x10B)
        countAt = 92;
    else if (magic == 0x20B)
        countAt = 108;
    else
        return false;
    if (optionalSize < countAt + 4)
        return false;
    // The checksum sits 64 bytes into the optional header in both layouts.
    checksumOffset = optional + 64;
    std::size_t count = U32(b, optional + countAt);
    const std::size_t firstDirectory = optional + countAt + 4;
    // The count is clipped to what the declared header holds. For example, optionalSize 224 with
    // countAt 92 puts the first directory at 96, allowing (224 - 96) / 8 = 16 directories.
    count = std::min<std::size_t>(count, (optional + optionalSize - firstDirectory) / 8);
    directories.clear();
    for (std::size_t i = 0; i < count; ++i)
        directories.push_back({U32(b, firstDirectory + 8 * i), U32(b, firstDirectory + 8 * i + 4)});
    // The value is 0 when the directory table is too short to include the certificate entry.
    certDirectoryOffset = count > kCertificateDirectory ? firstDirectory + 8 * kCertificateDirectory : 0;

    const std::size_t table = optional + optionalSize;
    // At most 96 sections are accepted, and all of their 40-byte entries must lie inside the file.
    if (sectionCount > 96 || table + 40 * sectionCount > b.size())
        return false;
    sections.clear();
    for (std::size_t i = 0; i < sectionCount; ++i) {
        const std::size_t s = table + 40 * i;
        // Fields come from offsets 12, 8, 20 and 16 of each entry.
        sections.push_back({U32(b, s + 12), U32(b, s + 8), U32(b, s + 20), U32(b, s + 16)});
    }
    return true;
}

// Returns the first section whose raw data holds the whole range. For example, a section at 0x1000
// with raw offset 0x400 and raw size 0x200 maps rva 0x1010 with length 0x20 to 0x410. A range past
// the end of the file fails without trying later sections.
bool Image::RvaToOffset(std::uint32_t rva, std::uint32_t length, std::size_t& offset) const
{
    for (const Section& s : sections) {
        if (rva < s.virtualAddress)
            continue;
        const std::uint64_t inSection = rva - s.virtualAddress;
        if (inSection + length > s.rawSize)
            continue;
        const std::uint64_t at = s.rawOffset + inSection;
        if (at + length > bytes.size())
            return false;
        offset = static_cast<std::size_t>(at);
        return true;
    }
    return false;
}

} // namespace detail

namespace {

using detail::U16;
using detail::U32;

constexpr std::uint32_t kVersionType = 16; // RT_VERSION
// kMaxDepth bounds how deeply ParseNode recurses into children.
constexpr int kMaxDepth = 8;

// The target of one entry of a resource directory level: the entry with the
// numeric id `wanted`, or the first entry when `wanted` is 0. The target has
// its top bit set when it is a directory of the next level.
bool PickEntry(const std::string& b, std::size_t sectionEnd, std::size_t directory, std::uint32_t wanted,
               std::uint32_t& target)
{
    if (directory + 16 > sectionEnd)
        return false;
    // The directory header is 16 bytes, with the named and numbered entry counts at 12 and 14,
    // followed by 8-byte entries. An empty directory fails.
    const std::size_t count = std::size_t(U16(b, directory + 12)) + U16(b, directory + 14);
    const std::size_t first = directory + 16;
    if (count == 0 || first + 8 * count > sectionEnd)
        return false;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t entry = first + 8 * i;
        if (wanted == 0 || U32(b, entry) == wanted) {
            target = U32(b, entry + 4);
            return true;
        }
    }
    return false;
}

bool FindVersionData(const detail::Image& image, std::size_t& offset, std::size_t& size)
{
    if (image.directories.size() <= detail::kResourceDirectory)
        return false;
    const detail::DataDirectory dir = image.directories[detail::kResourceDirectory];
    std::size_t base = 0;
    // The resource directory must map into a section's raw data, and end then bounds every offset
    // below.
    if (dir.size == 0 || !image.RvaToOffset(dir.address, dir.size, base))
        return false;
    const std::string& b = image.bytes;
    const std::size_t end = base + dir.size;
    // Type, then name (id 1 when there is one, else the first), then the
    // first language.
    std::uint32_t next = 0;
    if (!PickEntry(b, end, base, kVersionType, next) || !(next & 0x80000000u))
        return false;
    // Subdirectory offsets are relative to the start of the resource directory, after masking off
    // the top bit.
    const std::size_t names = base + (next & 0x7FFFFFFFu);
    if (!PickEntry(b, end, names, 1, next) && !PickEntry(b, end, names, 0, next))
        return false;
    if (!(next & 0x80000000u))
        return false;
    const std::size_t languages = base + (next & 0x7FFFFFFFu);
    // The language entry must be a leaf, with its top bit clear.
    if (!PickEntry(b, end, languages, 0, next) || (next & 0x80000000u))
        return false;
    const std::size_t leaf = base + next;
    if (leaf + 16 > end)
        return false;
    // The leaf holds the data's RVA at +0 and its size at +4, and that range is mapped through the
    // sections in turn.
    size = U32(b, leaf + 4);
    return image.RvaToOffset(U32(b, leaf), static_cast<std::uint32_t>(size), offset);
}

std::size_t Align4(std::size_t at, std::size_t origin)
{
    // Rounds up to a multiple of 4 measured from origin: origin 100 and at 105 give 108.
    return origin + ((at - origin + 3) & ~std::size_t(3));
}

// A VS_VERSIONINFO block and its children: wLength, wValueLength, wType, the
// key, padding, the value, padding, the children up to wLength.
bool ParseNode(const std::string& b, std::size_t origin, std::size_t at, std::size_t limit, int depth,
               VersionResource::Node& node)
{
    // length counts the whole node, its 6-byte header included, and every part must fit inside
    // both the node and limit.
    if (depth > kMaxDepth || at + 6 > limit)
        return false;
    const std::size_t length = U16(b, at);
    const std::size_t valueLength = U16(b, at + 2);
    const std::uint16_t type = U16(b, at + 4);
    if (length < 6 || at + length > limit)
        return false;
    const std::size_t end = at + length;
    std::size_t p = at + 6;
    while (p + 2 <= end && U16(b, p) != 0) {
        node.key.push_back(static_cast<char16_t>(U16(b, p)));
        p += 2;
    }
    if (p + 2 > end)
        return false;
    p = Align4(p + 2, origin);
    // Type 1 marks text, whose valueLength counts two-byte units: 5 means 10 bytes. Either way the
    // value is clipped to the node's end.
    const std::size_t valueBytes = std::min(type == 1 ? valueLength * 2 : valueLength, end > p ? end - p : 0);
    if (type == 1) {
        for (std::size_t q = p; q + 2 <= p + valueBytes; q += 2) {
            const std::uint16_t c = U16(b, q);
            if (c == 0)
                break;
            node.text.push_back(static_cast<char16_t>(c));
        }
    } else {
        node.data.assign(b.begin() + static_cast<std::ptrdiff_t>(p),
                         b.begin() + static_cast<std::ptrdiff_t>(p + valueBytes));
    }
    p = Align4(p + valueBytes, origin);
    // Children are read until a zero length or a child that fails to parse. Either stops the loop
    // quietly, and the node still succeeds.
    while (p + 6 <= end) {
        const std::size_t childLength = U16(b, p);
        if (childLength == 0)
            break;
        VersionResource::Node child;
        if (!ParseNode(b, origin, p, end, depth + 1, child))
            break;
        node.children.push_back(std::move(child));
        p = Align4(p + childLength, origin);
    }
    return true;
}

bool KeyEquals(const std::u16string& key, std::wstring_view part)
{
    // Keys compare without regard to case, after conversion to wide text.
    return text::EqualsNoCase(text::FromUtf16(key), part);
}

// Splits the path on backslashes, skipping repeats, and descends through the first child whose key
// matches each part. An empty path, or one made only of backslashes, returns the root.
const VersionResource::Node* Find(const VersionResource::Node& root, std::wstring_view subBlock)
{
    const VersionResource::Node* node = &root;
    std::size_t p = 0;
    while (p < subBlock.size()) {
        while (p < subBlock.size() && subBlock[p] == L'\\')
            ++p;
        if (p == subBlock.size())
            break;
        std::size_t q = subBlock.find(L'\\', p);
        if (q == std::wstring_view::npos)
            q = subBlock.size();
        const std::wstring_view part = subBlock.substr(p, q - p);
        const VersionResource::Node* next = nullptr;
        for (const auto& child : node->children)
            if (KeyEquals(child.key, part)) {
                next = &child;
                break;
            }
        if (!next)
            return nullptr;
        node = next;
        p = q;
    }
    return node;
}

} // namespace

bool VersionResource::Load(std::wstring_view windowsPath)
{
    *this = VersionResource();
    std::string bytes;
    return detail::ReadFile(windowsPath, bytes) && Parse(std::move(bytes));
}

bool VersionResource::Parse(std::string fileBytes)
{
    *this = VersionResource();
    detail::Image image;
    if (!image.Parse(std::move(fileBytes)))
        return false;
    std::size_t offset = 0, size = 0;
    if (!FindVersionData(image, offset, size))
        return false;
    // The root must parse within the leaf's bounds and carry the key VS_VERSION_INFO. Offsets are
    // aligned from the start of the resource data.
    if (!ParseNode(image.bytes, offset, offset, offset + size, 0, m_root) ||
        !KeyEquals(m_root.key, L"VS_VERSION_INFO"))
        return false;
    const auto& fixed = m_root.data;
    // The fixed block is used only when it has at least 52 bytes and starts with the four bytes
    // checked. Each version is built as high word then low word, from offsets 8 and 12, and 16 and
    // 20.
    if (fixed.size() >= 52 && fixed[0] == 0xBD && fixed[1] == 0x04 && fixed[2] == 0xEF && fixed[3] == 0xFE) {
        const std::string raw(fixed.begin(), fixed.end());
        m_fileVersion = (std::uint64_t(U32(raw, 8)) << 32) | U32(raw, 12);
        m_productVersion = (std::uint64_t(U32(raw, 16)) << 32) | U32(raw, 20);
    }
    if (const Node* translation = Find(m_root, L"\\VarFileInfo\\Translation")) {
        const std::string raw(translation->data.begin(), translation->data.end());
        // Each 4 bytes form one translation; a trailing partial group is ignored.
        for (std::size_t i = 0; i + 4 <= raw.size(); i += 4)
            m_translations.push_back(U32(raw, i));
    }
    return true;
}

std::optional<std::wstring> VersionResource::QueryString(std::wstring_view subBlock) const
{
    const Node* node = Find(m_root, subBlock);
    // A path naming the root yields nothing. Any other found node gives its text, which is empty
    // for a node that holds binary data.
    if (!node || node == &m_root)
        return std::nullopt;
    return text::FromUtf16(node->text);
}

bool GetVersionStrings(std::wstring_view windowsPath, VersionStrings& out)
{
    VersionResource resource;
    if (!resource.Load(windowsPath) || resource.Translations().empty())
        return false;
    // Only the first translation is used, with its low 16 bits written first: 0x04B00409 gives the
    // block "\StringFileInfo\040904b0\". A missing string reads as empty.
    const std::uint32_t first = resource.Translations().front();
    const std::wstring block =
        text::Format(L"\\StringFileInfo\\%04x%04x\\", unsigned(first & 0xFFFF), unsigned(first >> 16));
    auto read = [&](const wchar_t* name) {
        return resource.QueryString(block + name).value_or(std::wstring());
    };
    out.companyName = read(L"CompanyName");
    out.productName = read(L"ProductName");
    out.productVersion = read(L"ProductVersion");
    out.fileDescription = read(L"FileDescription");
    return true;
}

} // namespace platform::pe
