// cacheindex_test.cpp - browser-cache index files: records of a generated
// file agree with what `msiecfexport` reads from it, and damaged headers and
// records are passed over without reading past the bytes present.
#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/cacheindex.h"
#include "tests/support/RunTool.h"
#include "tests/support/TempPrefix.h"

namespace {

namespace cache = platform::urlcache;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kFirstBlock = 0x4000;

void Put32(Bytes& b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = std::uint8_t(v >> (8 * i));
}

void PutText(Bytes& b, std::size_t at, const std::string& text)
{
    std::copy(text.begin(), text.end(), b.begin() + std::ptrdiff_t(at));
    b[at + text.size()] = 0;
}

struct Planted {
    std::string url, name;
    int folder;
    int blocks;
};

// An index file with a header, folder table, allocation map, one hash table
// and the records in consecutive blocks, the last ending at the file's end.
Bytes IndexFile(const std::vector<std::string>& folders, const std::vector<Planted>& records)
{
    std::size_t blocks = 1; // the hash table
    for (const auto& r : records)
        blocks += std::size_t(r.blocks);
    Bytes b(kFirstBlock + blocks * cache::kBlockSize, 0);
    const std::string signature = "Client UrlCache MMF Ver 5.2";
    PutText(b, 0, signature);
    Put32(b, 28, std::uint32_t(b.size()));
    Put32(b, 32, std::uint32_t(kFirstBlock));
    Put32(b, 36, std::uint32_t(blocks));
    Put32(b, 40, std::uint32_t(blocks));
    Put32(b, 72, std::uint32_t(folders.size()));
    for (std::size_t i = 0; i < folders.size(); ++i)
        std::copy(folders[i].begin(), folders[i].end(), b.begin() + std::ptrdiff_t(80 + 12 * i));
    for (std::size_t i = 0; i < blocks; ++i)
        b[0x250 + i / 8] |= std::uint8_t(1u << (i % 8));
    std::copy_n("HASH", 4, b.begin() + std::ptrdiff_t(kFirstBlock));
    Put32(b, kFirstBlock + 4, 1);
    std::size_t at = kFirstBlock + cache::kBlockSize;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const Planted& r = records[i];
        std::copy_n("URL ", 4, b.begin() + std::ptrdiff_t(at));
        Put32(b, at + 4, std::uint32_t(r.blocks));
        Put32(b, at + 52, 104);
        b[at + 56] = std::uint8_t(r.folder);
        PutText(b, at + 104, r.url);
        const std::size_t nameOffset = 104 + r.url.size() + 1;
        Put32(b, at + 60, std::uint32_t(nameOffset));
        PutText(b, at + nameOffset, r.name);
        Put32(b, kFirstBlock + 16 + 8 * i, 0x1000 + std::uint32_t(i) * 0x80);
        Put32(b, kFirstBlock + 20 + 8 * i, std::uint32_t(at));
        at += std::size_t(r.blocks) * cache::kBlockSize;
    }
    return b;
}

using Triple = std::tuple<std::string, std::string, std::string>; // url, name, folder

std::vector<Triple> Read(const Bytes& b)
{
    std::vector<Triple> out;
    for (const auto& r : cache::UrlRecords(b.data(), b.size()))
        out.emplace_back(r.url, r.fileName, r.folder);
    return out;
}

std::string After(const std::string& line, const std::string& label)
{
    if (line.rfind(label, 0) != 0)
        return {};
    const auto colon = line.find(": ");
    return colon == std::string::npos ? std::string() : line.substr(colon + 2);
}

TEST(CacheIndex, RecordsAgreeWithMsiecfexport)
{
    const std::vector<std::string> folders = {"ABCDEFGH", "Q1W2E3R4", "ZYXWVUTS"};
    const std::vector<Planted> planted = {
        {"http://example.test/page.htm", "page[1].htm", 0, 2},
        {"http://example.test/a/logo.png?x=1", "logo[2].png", 2, 2},
        {"https://example.test/" + std::string(300, 'p') + ".js", "long[1].js", 1, 4},
        {"http://e.t/", "e[1].css", 1, 1}, // one block that ends at the file's end
    };
    const Bytes bytes = IndexFile(folders, planted);
    testsupport::TempDir dir("cacheindex");
    const auto file = dir.Path() / "index.dat";
    testsupport::WriteBytes(file, std::string(bytes.begin(), bytes.end()));

    const auto export_ = testsupport::RunTool({"msiecfexport", file.string()});
    ASSERT_EQ(export_.exitCode, 0) << export_.output;
    std::vector<Triple> expected;
    std::istringstream lines(export_.output);
    std::string line, url, name;
    while (std::getline(lines, line)) {
        if (auto v = After(line, "Location"); !v.empty())
            url = v;
        if (auto v = After(line, "Filename"); !v.empty())
            name = v;
        if (auto v = After(line, "Cache directory index"); !v.empty()) {
            const auto open = v.rfind('(');
            expected.emplace_back(url, name, v.substr(open + 1, v.size() - open - 2));
        }
    }
    ASSERT_EQ(expected.size(), planted.size()) << export_.output;
    EXPECT_EQ(Read(bytes), expected);
}

TEST(CacheIndex, DamagedHeadersAndRecordsArePassedOver)
{
    const std::vector<std::string> folders = {"ABCDEFGH", "ZYXWVUTS"};
    const Planted good{"http://example.test/x.htm", "x[1].htm", 1, 2};
    const Triple goodRead{good.url, good.name, "ZYXWVUTS"};
    const std::size_t first = kFirstBlock + cache::kBlockSize;

    struct Case {
        const char* what;
        std::function<void(Bytes&)> damage;
        std::vector<Triple> expected;
    };
    const std::vector<Case> cases = {
        {"intact", [](Bytes&) {}, {goodRead, goodRead}},
        {"80 bytes", [](Bytes& b) { b.resize(80); }, {}},
        {"four folders in fewer than 160 bytes",
         [](Bytes& b) {
             b[72] = 4;
             b.resize(159);
         },
         {}},
        {"block count 0", [&](Bytes& b) { b[first + 4] = 0; }, {goodRead}},
        {"blocks past the end", [&](Bytes& b) { b[first + 2 * 128 + 4] = 9; }, {goodRead}},
        {"folder index past the table", [&](Bytes& b) { b[first + 56] = 2; }, {goodRead}},
        {"file name offset past the record",
         [&](Bytes& b) {
             b[first + 60] = 0xFF;
             b[first + 61] = 0xFF;
         },
         {goodRead}},
        {"URL without its end",
         [&](Bytes& b) { std::fill(b.begin() + first + 104, b.begin() + first + 256, 'u'); },
         {goodRead}},
        {"last record cut short", [](Bytes& b) { b.resize(b.size() - 1); }, {goodRead}},
    };
    for (const auto& c : cases) {
        Bytes b = IndexFile(folders, {good, good});
        c.damage(b);
        EXPECT_EQ(Read(b), c.expected) << c.what;
    }
}

} // namespace
