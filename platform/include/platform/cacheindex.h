// cacheindex.h - the read side of a browser-cache index file ("index.dat"
// of a Content.IE5 cache): the cache folders of its header and the URL
// records found anywhere in it by their signature.
//
// An index file is outside input: every offset, length, count and index is
// checked against the bytes present. A record that does not hold together
// (no blocks, blocks past the end, a folder index past the table, a text
// that leaves the record) is passed over by one byte, so the scan never
// stalls; a record that ends exactly at the end of the file is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform::urlcache {

struct UrlRecord {
    std::size_t offset = 0; // of the record in the file
    std::string folder;     // the cache folder's 8-character name
    std::string fileName;   // the cached file's name (ANSI)
    std::string url;        // where it came from (ANSI)
};

inline constexpr std::size_t kBlockSize = 128;

// The 8-character names of the header's cache folders; none when the file
// is too short for the count it claims.
std::vector<std::string> CacheFolders(const std::uint8_t* data, std::size_t size);
// Every URL record, in file order.
std::vector<UrlRecord> UrlRecords(const std::uint8_t* data, std::size_t size);

} // namespace platform::urlcache
