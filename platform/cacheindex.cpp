// cacheindex.cpp - index files: the folder count is the byte at 72, the
// folder table starts at 80 with 12-byte entries whose last 8 bytes are the
// name; a URL record is "URL ", its block count (byte 4, blocks of 128
// bytes), the folder index (byte 56), the file name's offset in the record
// (16 bits at 60) and the URL from byte 104, texts zero-terminated.
#include "platform/cacheindex.h"

#include <cstring>

namespace platform::urlcache {

namespace {

constexpr std::size_t kCountOffset = 72;
constexpr std::size_t kTableOffset = 80;
constexpr std::size_t kEntrySize = 12;
constexpr std::size_t kUrlOffset = 104;

// The zero-terminated text at `pos`, which must end before `end`.
bool TextAt(const std::uint8_t* data, std::size_t pos, std::size_t end, std::string* text)
{
    if (pos >= end)
        return false;
    const void* zero = std::memchr(data + pos, 0, end - pos);
    if (!zero)
        return false;
    text->assign(reinterpret_cast<const char*>(data + pos),
                 static_cast<const std::uint8_t*>(zero) - (data + pos));
    return true;
}

} // namespace

std::vector<std::string> CacheFolders(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> folders;
    if (!data || size <= kTableOffset)
        return folders;
    const std::size_t count = data[kCountOffset];
    // Room for the table as the format reserves it.
    if (size < kTableOffset + 20 * count)
        return folders;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = kTableOffset + kEntrySize * i;
        folders.emplace_back(reinterpret_cast<const char*>(data + at), 8);
    }
    return folders;
}

std::vector<UrlRecord> UrlRecords(const std::uint8_t* data, std::size_t size)
{
    std::vector<UrlRecord> records;
    const std::vector<std::string> folders = CacheFolders(data, size);
    if (folders.empty())
        return records;
    std::size_t pos = 0;
    while (pos + kBlockSize <= size) {
        if (std::memcmp(data + pos, "URL ", 4) != 0) {
            ++pos;
            continue;
        }
        const std::size_t blocks = data[pos + 4];
        const std::size_t folder = data[pos + 56];
        const std::size_t nameOffset = std::size_t(data[pos + 60] | (data[pos + 61] << 8));
        UrlRecord record;
        record.offset = pos;
        const bool whole = blocks > 0 && blocks * kBlockSize <= size - pos;
        const std::size_t end = pos + blocks * kBlockSize;
        if (!whole || folder >= folders.size() || !TextAt(data, pos + kUrlOffset, end, &record.url) ||
            !TextAt(data, pos + nameOffset, end, &record.fileName)) {
            ++pos;
            continue;
        }
        record.folder = folders[folder];
        records.push_back(std::move(record));
        pos = end;
    }
    return records;
}

} // namespace platform::urlcache
