// ReaderFiles.h - outside files the tests write for the readers of
// platform/: a scheduled task's work-item file (".job") and a browser-cache
// index file ("index.dat"), laid out as the documented formats lay them out.
#pragma once

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/RunTool.h"

namespace testsupport {

using Bytes = std::vector<std::uint8_t>;

namespace detail {

inline void PutCountedText(Bytes& b, const std::wstring& text)
{
    const std::size_t count = text.empty() ? 0 : text.size() + 1;
    b.push_back(std::uint8_t(count));
    b.push_back(std::uint8_t(count >> 8));
    for (std::size_t i = 0; i < count; ++i) {
        const wchar_t c = i < text.size() ? text[i] : 0;
        b.push_back(std::uint8_t(c));
        b.push_back(std::uint8_t(c >> 8));
    }
}

inline void Put32(Bytes& b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = std::uint8_t(v >> (8 * i));
}

inline void PutZText(Bytes& b, std::size_t at, const std::string& text)
{
    std::copy(text.begin(), text.end(), b.begin() + std::ptrdiff_t(at));
    b[at + text.size()] = 0;
}

} // namespace detail

// A work item: fixed section (versions 1 and 1, texts at 70), instance
// count, the texts (application, parameters, working folder, author,
// comment), and the user data and trigger parts the reader does not look at.
inline Bytes WorkItemFile(const std::vector<std::wstring>& texts)
{
    Bytes b(68, 0);
    b[0] = 0x01;
    b[1] = 0x05;
    b[2] = 0x01;
    b[20] = 70;
    b.push_back(0);
    b.push_back(0);
    for (const auto& t : texts)
        detail::PutCountedText(b, t);
    b.insert(b.end(), {0, 0, 0, 0, 1, 0});
    return b;
}

inline constexpr std::size_t kCacheFirstBlock = 0x4000;
inline constexpr std::size_t kCacheBlock = 128;

struct CacheRecord {
    std::string url, name;
    int folder;
    int blocks;
};

// An index file with a header, folder table, allocation map, one hash table
// and the records in consecutive blocks, the last ending at the file's end.
inline Bytes CacheIndexFile(const std::vector<std::string>& folders, const std::vector<CacheRecord>& records)
{
    using detail::Put32;
    using detail::PutZText;
    std::size_t blocks = 1; // the hash table
    for (const auto& r : records)
        blocks += std::size_t(r.blocks);
    Bytes b(kCacheFirstBlock + blocks * kCacheBlock, 0);
    PutZText(b, 0, "Client UrlCache MMF Ver 5.2");
    Put32(b, 28, std::uint32_t(b.size()));
    Put32(b, 32, std::uint32_t(kCacheFirstBlock));
    Put32(b, 36, std::uint32_t(blocks));
    Put32(b, 40, std::uint32_t(blocks));
    Put32(b, 72, std::uint32_t(folders.size()));
    for (std::size_t i = 0; i < folders.size(); ++i)
        std::copy(folders[i].begin(), folders[i].end(), b.begin() + std::ptrdiff_t(80 + 12 * i));
    for (std::size_t i = 0; i < blocks; ++i)
        b[0x250 + i / 8] |= std::uint8_t(1u << (i % 8));
    std::copy_n("HASH", 4, b.begin() + std::ptrdiff_t(kCacheFirstBlock));
    Put32(b, kCacheFirstBlock + 4, 1);
    std::size_t at = kCacheFirstBlock + kCacheBlock;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const CacheRecord& r = records[i];
        std::copy_n("URL ", 4, b.begin() + std::ptrdiff_t(at));
        Put32(b, at + 4, std::uint32_t(r.blocks));
        Put32(b, at + 52, 104);
        b[at + 56] = std::uint8_t(r.folder);
        PutZText(b, at + 104, r.url);
        const std::size_t nameOffset = 104 + r.url.size() + 1;
        if (nameOffset + r.name.size() + 1 > std::size_t(r.blocks) * kCacheBlock)
            throw std::invalid_argument("a cache record's texts do not fit its blocks");
        Put32(b, at + 60, std::uint32_t(nameOffset));
        PutZText(b, at + nameOffset, r.name);
        Put32(b, kCacheFirstBlock + 16 + 8 * i, 0x1000 + std::uint32_t(i) * 0x80);
        Put32(b, kCacheFirstBlock + 20 + 8 * i, std::uint32_t(at));
        at += std::size_t(r.blocks) * kCacheBlock;
    }
    return b;
}

// The (url, file name, cache folder) triples `msiecfexport` reads from the
// index file, in its order; `output` receives what the tool printed. Empty
// when the tool fails.
inline std::vector<std::tuple<std::string, std::string, std::string>>
MsiecfexportRecords(const std::string& file, std::string* output)
{
    auto after = [](const std::string& line, const std::string& label) {
        if (line.rfind(label, 0) != 0)
            return std::string();
        const auto colon = line.find(": ");
        return colon == std::string::npos ? std::string() : line.substr(colon + 2);
    };
    std::vector<std::tuple<std::string, std::string, std::string>> records;
    const auto result = RunTool({"msiecfexport", file});
    if (output)
        *output = result.output;
    if (result.exitCode != 0)
        return records;
    std::istringstream lines(result.output);
    std::string line, url, name;
    while (std::getline(lines, line)) {
        if (auto v = after(line, "Location"); !v.empty())
            url = v;
        if (auto v = after(line, "Filename"); !v.empty())
            name = v;
        if (auto v = after(line, "Cache directory index"); !v.empty()) {
            const auto open = v.rfind('(');
            records.emplace_back(url, name, v.substr(open + 1, v.size() - open - 2));
        }
    }
    return records;
}

} // namespace testsupport
