// cacheindex_test.cpp - browser-cache index files: records of a generated
// file agree with what `msiecfexport` reads from it, and damaged headers and
// records are passed over without reading past the bytes present.
#include <functional>

#include <gtest/gtest.h>

#include "platform/cacheindex.h"
#include "tests/support/ReaderFiles.h"
#include "tests/support/RunTool.h"
#include "tests/support/TempPrefix.h"

namespace {

namespace cache = platform::urlcache;
using Bytes = std::vector<std::uint8_t>;

using testsupport::kCacheFirstBlock;
using Planted = testsupport::CacheRecord;

// Builds the bytes of an index file whose folder table holds the given names and whose records are
// the planted ones, each record naming its folder by an index into that table.
Bytes IndexFile(const std::vector<std::string>& folders, const std::vector<Planted>& records)
{
    return testsupport::CacheIndexFile(folders, records);
}

using Triple = std::tuple<std::string, std::string, std::string>; // url, name, folder

// Flattens the parser's records into (url, name, folder) triples so a whole file's result compares
// in one EXPECT_EQ; the folder comes back as a name from the table, not as an index.
std::vector<Triple> Read(const Bytes& b)
{
    std::vector<Triple> out;
    for (const auto& r : cache::UrlRecords(b.data(), b.size()))
        out.emplace_back(r.url, r.fileName, r.folder);
    return out;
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
    // msiecfexport reads a path, so the same bytes are written to a temporary index.dat, while the
    // parser is given them in memory.
    const Bytes bytes = IndexFile(folders, planted);
    testsupport::TempDir dir("cacheindex");
    const auto file = dir.Path() / "index.dat";
    testsupport::WriteBytes(file, std::string(bytes.begin(), bytes.end()));

    std::string output;
    const std::vector<Triple> expected = testsupport::MsiecfexportRecords(file.string(), &output);
    // Checking the tool's count against the planted records first keeps a tool that read nothing
    // from making an empty parse look right; the tool's output is shown on failure.
    ASSERT_EQ(expected.size(), planted.size()) << output;
    EXPECT_EQ(Read(bytes), expected);
}

TEST(CacheIndex, DamagedHeadersAndRecordsArePassedOver)
{
    const std::vector<std::string> folders = {"ABCDEFGH", "ZYXWVUTS"};
    const Planted good{"http://example.test/x.htm", "x[1].htm", 1, 2};
    // good names folder index 1, so it reads back with the table's second name, "ZYXWVUTS".
    const Triple goodRead{good.url, good.name, "ZYXWVUTS"};
    // The offset the damage cases below write to, one block size past kCacheFirstBlock.
    const std::size_t first = kCacheFirstBlock + cache::kBlockSize;

    struct Case {
        const char* what;
        std::function<void(Bytes&)> damage;
        std::vector<Triple> expected;
    };
    // A damaged header drops every record, while a damaged record costs only itself: each record
    // case still expects the other good record to be read.
    const std::vector<Case> cases = {
        {"intact", [](Bytes&) {}, {goodRead, goodRead}},
        {"80 bytes", [](Bytes& b) { b.resize(80); }, {}},
        {"four folders in fewer than 160 bytes",
         [](Bytes& b) {
             // Four folders are claimed while the table holds two, and the file is cut to 159
             // bytes, too short for four.
             b[72] = 4;
             b.resize(159);
         },
         {}},
        {"block count 0", [&](Bytes& b) { b[first + 4] = 0; }, {goodRead}},
        {"blocks past the end", [&](Bytes& b) { b[first + 2 * 128 + 4] = 9; }, {goodRead}},
        {"folder index past the table", [&](Bytes& b) { b[first + 56] = 2; }, {goodRead}},
        {"file name offset past the record",
         [&](Bytes& b) {
             // Both bytes of the record's file name offset are set to 0xFF, putting it far past
             // the record's end.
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
        // A fresh file for each case keeps every damage on its own.
        Bytes b = IndexFile(folders, {good, good});
        c.damage(b);
        EXPECT_EQ(Read(b), c.expected) << c.what;
    }
}

} // namespace
