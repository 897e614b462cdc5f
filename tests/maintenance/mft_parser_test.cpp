// mft_parser_test.cpp - the MFT reader on mkntfs images (paths, sizes and run
// lists against ntfs-3g's tools, read faults, cancel) and on crafted records
// (name spaces, torn records, parent walks through damage).
#include <algorithm>
#include <bit>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "maintenance/Defrag.h"
#include "maintenance/MftParser.h"
#include "platform/fs.h"
#include "platform/ntfs.h"
#include "platform/text.h"
#include "platform/volume.h"
#include "tests/platform/fs_test_prefix.h"
#include "tests/platform/ntfs_drive_fixture.h"
#include "tests/support/MftRecords.h"
#include "tests/support/NtfsImage.h"
#include "tests/support/NtfsPatch.h"
#include "tests/support/VolumeReadFaults.h"

namespace {

namespace stdfs = std::filesystem;
using platform::text::FromUtf8;
using platform::text::ToUtf8;

// ------------------------------------------------------------ the images

class MftImageTest : public fstest::NtfsDriveFixture {
protected:
    void TearDown() override
    {
        testsupport::FailVolumeReads({});
        fstest::NtfsDriveFixture::TearDown();
    }
    // Paths the parser gives, for entries below the root folder.
    static std::map<std::wstring, MftFileEntry> Paths(const CMFTParser& p)
    {
        std::map<std::wstring, MftFileEntry> paths;
        for (std::size_t i = 0; i < p.GetRecordCount(); ++i) {
            MftRecordEntry e = p.GetRecordEntry(i);
            paths.emplace(e.path, e.entry);
        }
        return paths;
    }
};

INSTANTIATE_TEST_SUITE_P(Images, MftImageTest, ::testing::ValuesIn(testsupport::kNtfsImages));

TEST_P(MftImageTest, PathsSizesAndRunsMatchNtfs3g)
{
    CMFTParser parser(L"D:");
    ASSERT_TRUE(parser.OpenMft());
    ASSERT_TRUE(parser.ReadAllRecords(nullptr));
    const auto ours = Paths(parser);

    // Every path ntfsls lists is there, except the extra names of the file
    // with many hard links (one entry a record, with its last long name).
    const auto theirs = testsupport::NtfslsPaths(image_, base_);
    std::size_t compared = 0;
    for (std::string path : theirs) {
        if (path.rfind("/Links/", 0) == 0)
            continue;
        const bool folder = path.back() == '/';
        if (folder)
            path.pop_back();
        std::wstring windows = L"D:" + FromUtf8(path);
        std::replace(windows.begin(), windows.end(), L'/', L'\\');
        auto it = ours.find(windows);
        ASSERT_NE(it, ours.end()) << path;
        EXPECT_EQ(it->second.fileFlag, folder ? 0u : 1u) << path;
        ++compared;
    }
    EXPECT_GT(compared, 150u);
    // Nothing else but the volume's own files below $Extend.
    for (const auto& [path, entry] : ours) {
        if (path.rfind(L"D:\\$", 0) == 0 || path.rfind(L"D:\\Links\\", 0) == 0)
            continue;
        std::string shown = ToUtf8(path.substr(2));
        std::replace(shown.begin(), shown.end(), '\\', '/');
        EXPECT_TRUE(theirs.count(shown) || theirs.count(shown + "/")) << shown;
    }

    // Sizes and parents: the fragmented file against ntfscat and ntfsinfo.
    const MftFileEntry& frag = ours.at(L"D:\\Docs\\fragmented.bin");
    EXPECT_EQ(frag.realSize, testsupport::NtfscatBytes(image_, "/Docs/fragmented.bin", base_).size());
    const std::string info = testsupport::OracleOutput({"ntfsinfo", "-F", "/Docs", image_.string()}, base_);
    EXPECT_NE(info.find("Dumping Inode " + std::to_string(frag.parentRecord) + " "), std::string::npos);
    EXPECT_EQ(ours.at(L"D:\\Docs\\Deep\\Deeper\\Deepest\\leaf.txt").realSize, 12u);

    // The table's own run list.
    const auto runs = testsupport::NtfsinfoRuns(image_, "/$MFT", "$DATA", base_);
    ASSERT_FALSE(runs.empty());
    ASSERT_FALSE(parser.Runs().empty());
    EXPECT_EQ(parser.Runs().front().cluster, runs.front().lcn);
}

// ------------------------------------------------------------ the whole volume

class MftListingTest : public fstest::NtfsDriveFixture {};

INSTANTIATE_TEST_SUITE_P(Listing, MftListingTest, ::testing::Values("listing"));

// Every name of the volume ("/Folder/", "/Folder/file"), folders whose own
// name lives in an extension record and every name of a hard-linked file
// included, is what ntfsls -R and find on the mounted image list.
TEST_P(MftListingTest, EveryNameOfTheVolumeAsNtfslsAndFindList)
{
    CMFTParser parser(L"D:");
    ASSERT_TRUE(parser.OpenMft());
    ASSERT_TRUE(parser.ReadAllRecords(nullptr));
    std::set<std::string> ours;
    for (std::size_t i = 0; i < parser.GetRecordCount(); ++i) {
        const MftRecordEntry e = parser.GetRecordEntry(i);
        const std::vector<std::wstring> paths = parser.GetRecordPaths(i);
        EXPECT_TRUE(std::find(paths.begin(), paths.end(), e.path) != paths.end()) << ToUtf8(e.path);
        for (const std::wstring& path : paths) {
            std::string shown = ToUtf8(path.substr(2));
            std::replace(shown.begin(), shown.end(), '\\', '/');
            if (shown.rfind("/$", 0) != 0)
                ours.insert(shown + (e.entry.fileFlag == 0 ? "/" : ""));
        }
    }
    const std::set<std::string> ntfsls = testsupport::NtfslsPaths(image_, base_);
    std::set<std::string> find;
    {
        std::ifstream in(stdfs::path(TAVLO_TEST_FIXTURES) / "ntfs" / "listing.find.txt");
        for (std::string line; std::getline(in, line);)
            find.insert(line);
    }
    ASSERT_GT(find.size(), 3000u);
    EXPECT_EQ(ntfsls, find) << "the two oracles disagree";
    std::vector<std::string> missing, extra;
    std::set_difference(find.begin(), find.end(), ours.begin(), ours.end(), std::back_inserter(missing));
    std::set_difference(ours.begin(), ours.end(), find.begin(), find.end(), std::back_inserter(extra));
    EXPECT_TRUE(missing.empty()) << missing.size() << " missing, the first " << missing.front();
    EXPECT_TRUE(extra.empty()) << extra.size() << " not on the volume, the first " << extra.front();
    // The hard-linked file is one entry, under its first name.
    const auto linked = std::count_if(
        ours.begin(), ours.end(), [](const std::string& p) { return p.find("linked") != std::string::npos; });
    EXPECT_EQ(linked, 3);
}

// Cancels after a number of questions.
class CancelAfter : public IDefragParent {
public:
    explicit CancelAfter(int n) : left_(n) {}
    void OnDefragStarted(DWORD) override {}
    void OnDefragFinished(DWORD) override {}
    void OnDefragProgress(const std::wstring&, int, int, void*) override {}
    bool IsCancelled() override { return left_-- <= 0; }

private:
    int left_;
};

TEST_P(MftImageTest, ReadFaultsAndCancel)
{
    CMFTParser full(L"D:");
    ASSERT_TRUE(full.ReadAllRecords(nullptr));
    const std::size_t all = full.GetRecordCount();
    ASSERT_GT(all, 150u);

    // A sector of the table whose check fails is read through: the same
    // entries.
    testsupport::FailVolumeReads(
        [](std::uint64_t offset, std::uint64_t) { return offset >= 4096 ? DWORD(ERROR_CRC) : DWORD(0); });
    CMFTParser crc(L"D:");
    EXPECT_TRUE(crc.ReadAllRecords(nullptr));
    EXPECT_EQ(crc.GetRecordCount(), all);

    // Any other error ends the reading with the entries so far.
    int reads = 0;
    testsupport::FailVolumeReads(
        [&reads](std::uint64_t, std::uint64_t) { return ++reads > 4 ? DWORD(ERROR_READ_FAULT) : DWORD(0); });
    CMFTParser broken(L"D:");
    EXPECT_FALSE(broken.ReadAllRecords(nullptr));
    EXPECT_LT(broken.GetRecordCount(), all);
    testsupport::FailVolumeReads({});

    CancelAfter cancel(100);
    CMFTParser cancelled(L"D:");
    EXPECT_TRUE(cancelled.ReadAllRecords(&cancel));
    EXPECT_LE(cancelled.GetRecordCount(), 100u);
    EXPECT_GT(cancelled.GetRecordCount(), 0u);

    CMFTParser none(L"Q:");
    EXPECT_FALSE(none.OpenMft());
    EXPECT_FALSE(none.ReadAllRecords(nullptr));
}

// A volume check handed each record as the reader reads the table comes to
// what the check reading the table itself comes to, on a sound volume and
// on a torn record; it is left unfinished, never wrong, when the reader's
// table lies elsewhere than the volume's, a sector fails its check, or the
// reading stops early. The listing is the same either way.
TEST_P(MftImageTest, ACheckHandedTheRecordsAsTheyAreReadEqualsTheCheckOnItsOwn)
{
    namespace ntfs = platform::ntfs;
    auto same = [](const ntfs::VolumeCheck& a, const ntfs::VolumeCheck& b) {
        EXPECT_EQ(a.dirty, b.dirty);
        EXPECT_EQ(a.damagedRecords, b.damagedRecords);
        EXPECT_EQ(a.firstDamaged, b.firstDamaged);
        EXPECT_EQ(a.damage, b.damage);
        EXPECT_EQ(a.sharedClusters, b.sharedClusters);
        EXPECT_EQ(a.freeButNamed, b.freeButNamed);
        ASSERT_EQ(a.claims.size(), b.claims.size());
        for (std::size_t i = 0; i < a.claims.size(); ++i) {
            EXPECT_EQ(a.claims[i].lcn, b.claims[i].lcn);
            EXPECT_EQ(a.claims[i].count, b.claims[i].count);
            EXPECT_EQ(a.claims[i].record, b.claims[i].record);
        }
    };
    // The reader hands the check the records of the table as `runs` (the
    // volume's own when empty) maps it; true when the check finished.
    auto list = [] {
        CMFTParser plain(L"D:");
        EXPECT_TRUE(plain.ReadAllRecords(nullptr));
        return Paths(plain).size();
    };
    std::size_t listed = list();
    auto shared = [&](std::vector<ntfs::Run> runs, IDefragParent* parent, ntfs::VolumeCheck& out) {
        DWORD error = 0;
        const auto volume = platform::volume::NtfsVolume(L'D', error);
        ntfs::RecordCheck check;
        EXPECT_TRUE(volume && check.Begin(*volume, error));
        CMFTParser parser(L"D:");
        parser.ShareRecords(&check, runs.empty() ? volume->MftRuns() : runs);
        EXPECT_TRUE(parser.ReadAllRecords(parent));
        if (parent == nullptr) {
            EXPECT_EQ(Paths(parser).size(), listed);
        }
        return check.Finish(out, error);
    };
    auto own = [](ntfs::VolumeCheck& out) {
        DWORD error = 0;
        const auto volume = platform::volume::NtfsVolume(L'D', error);
        return volume && ntfs::CheckVolume(*volume, out, error);
    };

    ntfs::VolumeCheck handed, alone;
    ASSERT_TRUE(own(alone));
    ASSERT_TRUE(shared({}, nullptr, handed));
    EXPECT_TRUE(alone.Sound());
    same(handed, alone);

    // The table one cluster further on: not the table the check covers.
    DWORD error = 0;
    std::vector<ntfs::Run> moved = platform::volume::NtfsVolume(L'D', error)->MftRuns();
    ASSERT_FALSE(moved.empty());
    moved.front().lcn += 1;
    EXPECT_FALSE(shared(moved, nullptr, handed));

    testsupport::FailVolumeReads(
        [](std::uint64_t offset, std::uint64_t) { return offset >= 4096 ? DWORD(ERROR_CRC) : DWORD(0); });
    EXPECT_FALSE(shared({}, nullptr, handed));
    testsupport::FailVolumeReads({});

    CancelAfter cancel(100);
    EXPECT_FALSE(shared({}, &cancel, handed));

    const std::uint64_t torn = testsupport::NtfsRecordOf(image_, u"/Docs/fragmented.bin");
    ASSERT_TRUE(testsupport::EditNtfsRecord(
        image_, torn, [](auto&) {}, true));
    listed = list();
    ASSERT_TRUE(own(alone));
    EXPECT_EQ(alone.damagedRecords, 1u);
    EXPECT_EQ(alone.firstDamaged, torn);
    ASSERT_TRUE(shared({}, nullptr, handed));
    same(handed, alone);
}

// Stretches of free records (by the table's bitmap) are not read, and what
// is read gives the same entries as reading every record, which is what
// happens when the bitmap cannot be read.
TEST_P(MftImageTest, FreeStretchesOfTheTableAreNotRead)
{
    struct Read {
        std::map<std::wstring, MftFileEntry> paths;
        std::uint64_t tableBytes = 0, bytesRead = 0;
    };
    // `failRead`: the n-th read of the volume fails (0: none).
    auto read = [](int failRead) {
        Read r;
        int reads = 0;
        testsupport::FailVolumeReads([&](std::uint64_t, std::uint64_t) {
            return ++reads == failRead ? DWORD(ERROR_READ_FAULT) : DWORD(0);
        });
        CMFTParser parser(L"D:");
        EXPECT_TRUE(parser.OpenMft());
        for (const MftRun& run : parser.Runs())
            r.tableBytes += run.bytes;
        testsupport::FailVolumeReads([&r](std::uint64_t, std::uint64_t size) {
            r.bytesRead += size;
            return DWORD(0);
        });
        EXPECT_TRUE(parser.ReadAllRecords(nullptr));
        testsupport::FailVolumeReads({});
        r.paths = Paths(parser);
        return r;
    };
    const Read skipping = read(0);
    // The boot sector, record 0, then the bitmap: its read fails.
    const Read whole = read(3);
    EXPECT_EQ(whole.bytesRead, whole.tableBytes);
    EXPECT_LT(skipping.bytesRead, skipping.tableBytes);
    EXPECT_GT(skipping.paths.size(), 150u);
    ASSERT_EQ(skipping.paths.size(), whole.paths.size());
    for (const auto& [path, entry] : whole.paths) {
        auto it = skipping.paths.find(path);
        ASSERT_NE(it, skipping.paths.end()) << ToUtf8(path);
        EXPECT_EQ(it->second.recordNumber, entry.recordNumber);
        EXPECT_EQ(it->second.realSize, entry.realSize);
    }
}

// The streams the table gives the defragmenter's analysis are what a handle
// to each file gives: the same extents, from the same first cluster, and
// the same size.
TEST_P(MftImageTest, StreamsFromTheTableAreWhatTheFilesHandlesGive)
{
    CMFTParser parser(L"D:");
    parser.KeepStreams(true);
    ASSERT_TRUE(parser.ReadAllRecords(nullptr));
    std::size_t known = 0, withClusters = 0;
    MftRecordBrief brief; // reused from entry to entry, as the analysis does
    for (std::size_t i = 0; i < parser.GetRecordCount(); ++i) {
        const MftRecordEntry e = parser.GetRecordEntry(i);
        ASSERT_TRUE(parser.GetRecordBrief(i, brief));
        EXPECT_EQ(brief.path, e.path);
        EXPECT_EQ(brief.fileFlag, e.entry.fileFlag);
        EXPECT_EQ(brief.parentRecord, e.entry.parentRecord);
        EXPECT_EQ(brief.stream.known, e.stream.known);
        EXPECT_EQ(brief.stream.dataSize, e.stream.dataSize);
        EXPECT_EQ(brief.stream.runs.size(), e.stream.runs.size());
        if (!e.stream.known || e.path.rfind(L"D:\\$", 0) == 0)
            continue;
        ++known;
        HANDLE h = CDefrag::OpenFileForDefrag(e.path, e.entry.fileFlag);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << ToUtf8(e.path);
        ExtentList theirs;
        const bool has = CDefrag::GetRetrievalPointers(h, theirs);
        std::int64_t size = 0;
        platform::fs::GetFileSizeEx(h, &size);
        platform::fs::CloseHandle(h);
        const bool ours = e.stream.nonResident && !e.stream.runs.empty();
        ASSERT_EQ(ours, has) << ToUtf8(e.path);
        if (!has)
            continue;
        ++withClusters;
        EXPECT_EQ(e.entry.fileFlag ? std::int64_t(e.stream.dataSize) : 0, size) << ToUtf8(e.path);
        ASSERT_EQ(e.stream.runs.size(), theirs.extents.size()) << ToUtf8(e.path);
        EXPECT_EQ(e.stream.runs.front().vcn, theirs.startingVcn);
        for (std::size_t r = 0; r < theirs.extents.size(); ++r) {
            EXPECT_EQ(e.stream.runs[r].lcn, theirs.extents[r].lcn) << ToUtf8(e.path);
            EXPECT_EQ(e.stream.runs[r].vcn + std::int64_t(e.stream.runs[r].count), theirs.extents[r].nextVcn);
        }
    }
    EXPECT_GT(known, 150u);
    EXPECT_GT(withClusters, 5u);
    EXPECT_FALSE(parser.GetRecordBrief(parser.GetRecordCount(), brief));
}

// A volume made byte by byte: the boot sector, and a table at cluster 16
// mapped by record 0 whose other records are `records` (empty ones left
// zero).
std::vector<std::uint8_t> CraftedVolume(std::size_t recordSize, std::size_t clusterSize,
                                        const std::vector<std::vector<std::uint8_t>>& records)
{
    constexpr std::size_t kMftLcn = 16;
    const std::size_t tableBytes = records.size() * recordSize;
    std::vector<std::uint8_t> image(
        std::max<std::size_t>(std::size_t(1) << 20, kMftLcn * clusterSize + tableBytes + clusterSize));
    auto put = [&](std::uint8_t* at, std::uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            at[i] = std::uint8_t(v >> (8 * i));
    };
    std::uint8_t* boot = image.data();
    std::memcpy(boot + 3, "NTFS    ", 8);
    put(boot + 0x0B, 512, 2);
    boot[0x0D] = std::uint8_t(clusterSize / 512);
    put(boot + 0x28, image.size() / 512, 8);
    put(boot + 0x30, kMftLcn, 8);
    put(boot + 0x38, 8, 8); // the mirror
    // Clusters a file record (a negative power of two below a cluster).
    boot[0x40] = recordSize >= clusterSize ? std::uint8_t(recordSize / clusterSize)
                                           : std::uint8_t(-std::bit_width(recordSize - 1));
    boot[0x44] = 4; // clusters an index block
    std::uint8_t* table = image.data() + kMftLcn * clusterSize;
    for (std::size_t n = 1; n < records.size(); ++n)
        if (!records[n].empty())
            std::memcpy(table + n * recordSize, records[n].data(), recordSize);
    // Record 0: the table's own data, one run over its clusters.
    std::uint8_t* r = table;
    std::memcpy(r, "FILE", 4);
    put(r + 0x04, 0x30, 2);
    put(r + 0x06, recordSize / 512 + 1, 2);
    put(r + 0x10, 1, 2);
    put(r + 0x14, 0x40, 2);
    put(r + 0x16, 1, 2);
    put(r + 0x18, 0x90, 4);
    put(r + 0x1C, recordSize, 4);
    std::uint8_t* a = r + 0x40;
    put(a, 0x80, 4);
    put(a + 0x04, 0x48, 4);
    a[0x08] = 1;
    put(a + 0x0A, 0x40, 2);
    const std::uint64_t clusters = (tableBytes + clusterSize - 1) / clusterSize;
    put(a + 0x18, clusters - 1, 8); // last VCN
    put(a + 0x20, 0x40, 2);
    for (std::size_t at : {0x28, 0x30, 0x38}) // allocated, data and initialized sizes
        put(a + at, tableBytes, 8);
    const std::vector<std::uint8_t> run = platform::ntfs::EncodeRuns({{0, kMftLcn, clusters}});
    std::memcpy(a + 0x40, run.data(), std::min<std::size_t>(run.size(), 8));
    put(r + 0x88, 0xFFFFFFFFu, 4);
    put(r + 0x30, 7, 2);
    for (std::size_t i = 1; i <= recordSize / 512; ++i) {
        std::memcpy(r + 0x30 + 2 * i, r + i * 512 - 2, 2);
        put(r + i * 512 - 2, 7, 2);
    }
    return image;
}

// Three 1 KB clusters a record (3 KB, which does not divide the reader's
// 32 KB pieces): a table of 48 records, the files "file 16" to "file 47"
// in the root.
std::vector<std::uint8_t> ThreeClusterRecordVolume()
{
    constexpr std::size_t kRec = 3072;
    std::vector<std::vector<std::uint8_t>> records(48);
    for (std::uint32_t n = 16; n < records.size(); ++n)
        records[n] = testsupport::MftRecord(
            n, {{testsupport::MftRef(5), 1, u"file " + platform::text::ToUtf16(std::to_wstring(n))}}, false,
            1, 3, kRec);
    return CraftedVolume(kRec, 1024, records);
}

class MftRecordSizeTest : public fstest::PrefixTest {};

TEST_F(MftRecordSizeTest, RecordsThatDoNotDivideAPieceAreAllRead)
{
    const stdfs::path image = base_ / "three-cluster-records.img";
    const std::vector<std::uint8_t> bytes = ThreeClusterRecordVolume();
    std::ofstream(image, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    stdfs::create_symlink(image, prefix_ / "dosdevices" / "d::");

    CMFTParser parser(L"D:");
    ASSERT_TRUE(parser.OpenMft());
    EXPECT_EQ(parser.BytesPerRecord(), 3072u);
    ASSERT_TRUE(parser.ReadAllRecords(nullptr));
    std::set<std::wstring> paths, expected;
    for (std::size_t i = 0; i < parser.GetRecordCount(); ++i)
        paths.insert(parser.GetRecordEntry(i).path);
    for (int n = 16; n < 48; ++n)
        expected.insert(L"D:\\file " + std::to_wstring(n));
    EXPECT_EQ(paths, expected);
}

// A table large enough to be read on several threads, damaged here and
// there (at the edges of its stretches too), whose extension records come
// before and after their base in other stretches: the entries are what one
// pass over the same bytes in order makes. A read that fails half-way ends
// the listing there, with every entry before it.
TEST_F(MftRecordSizeTest, ATableReadOnSeveralThreadsListsWhatOneReadInOrderLists)
{
    constexpr std::uint32_t kRecords = 4096;
    constexpr std::size_t kRec = 1024;
    using testsupport::MftRef;
    std::vector<std::vector<std::uint8_t>> records(kRecords);
    std::uint32_t folder = 5;
    for (std::uint32_t n = 16; n < kRecords; ++n) {
        const std::u16string number = platform::text::ToUtf16(std::to_wstring(n));
        if (n % 100 == 0) {
            records[n] = testsupport::MftRecord(n, {{MftRef(5), 1, u"dir " + number}}, true);
            folder = n;
        } else {
            records[n] = testsupport::MftRecord(n, {{MftRef(folder), 1, u"f" + number}}, false, 1, n);
        }
    }
    auto extension = [&](std::uint32_t n, std::uint64_t baseRef, std::u16string name) {
        records[n] = testsupport::MftRecord(n, {{MftRef(5), 1, std::move(name)}});
        std::memcpy(records[n].data() + 0x20, &baseRef, 8);
    };
    records[3000] = testsupport::MftRecord(3000, {}); // its name comes from 700, read first
    extension(700, MftRef(3000), u"named early");
    records[400] = testsupport::MftRecord(400, {{MftRef(5), 1, u"f400"}});
    extension(3500, MftRef(400), u"second name of f400");
    extension(1000, MftRef(401, 9), u"wrong sequence");
    extension(1001, MftRef(5), u"extends the root");
    extension(1002, MftRef(1002), u"extends itself");
    for (std::uint32_t n = 16; n < kRecords; ++n) {
        if (n % 96 == 0 || n % 256 == 0)
            std::fill(records[n].begin(), records[n].end(), std::uint8_t(n)); // not a record at all
        else if (n % 96 == 95 || n % 256 == 1)
            records[n][1022] ^= 0xFF; // torn
    }
    const std::vector<std::uint8_t> bytes = CraftedVolume(kRec, 4096, records);
    const stdfs::path image = base_ / "stretches.img";
    std::ofstream(image, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    stdfs::create_symlink(image, prefix_ / "dosdevices" / "d::");

    // Every entry: its paths, kind and size.
    using Listing = std::map<std::uint64_t, std::tuple<std::vector<std::wstring>, DWORD, std::uint64_t>>;
    auto listing = [](const CMFTParser& p) {
        Listing out;
        for (std::size_t i = 0; i < p.GetRecordCount(); ++i) {
            const MftRecordEntry e = p.GetRecordEntry(i);
            out[e.entry.recordNumber] = {p.GetRecordPaths(i), e.entry.fileFlag, e.entry.realSize};
        }
        return out;
    };
    CMFTParser inOrder(L"D:");
    inOrder.SetGeometry(kRec, 512, 4096);
    std::vector<std::uint8_t> table(bytes.begin() + 16 * 4096, bytes.begin() + 16 * 4096 + kRecords * kRec);
    inOrder.DecodePiece(table.data(), table.size(), 0);
    const Listing expected = listing(inOrder);
    // The damage and the extensions did what they should.
    ASSERT_EQ(expected.count(96), 0u);
    ASSERT_EQ(expected.count(95), 0u);
    ASSERT_EQ(std::get<0>(expected.at(3000)), std::vector<std::wstring>{L"D:\\named early"});
    ASSERT_EQ(std::get<0>(expected.at(400)).size(), 2u);
    ASSERT_EQ(expected.count(1000) + expected.count(1001) + expected.count(1002), 0u);
    ASSERT_EQ(expected.count(401), 1u);
    ASSERT_GT(expected.size(), 3500u);

    CMFTParser parser(L"D:");
    ASSERT_TRUE(parser.ReadAllRecords(nullptr));
    EXPECT_EQ(listing(parser), expected);

    constexpr std::uint64_t kFailFrom = 16 * 4096 + 2048 * kRec;
    testsupport::FailVolumeReads([](std::uint64_t offset, std::uint64_t) {
        return offset >= kFailFrom ? DWORD(ERROR_READ_FAULT) : DWORD(0);
    });
    CMFTParser broken(L"D:");
    EXPECT_FALSE(broken.ReadAllRecords(nullptr));
    testsupport::FailVolumeReads({});
    const Listing part = listing(broken);
    EXPECT_LT(part.size(), expected.size());
    for (const auto& [number, entry] : expected) {
        if (number < 2048 && number != 3000 && number != 400) { // those two are named from past 2048
            EXPECT_TRUE(part.count(number) && part.at(number) == entry) << number;
        }
    }
    for (const auto& [number, entry] : part) {
        EXPECT_LT(number, 2048u + 256u);
    }
}

// ----------------------------------------------------------- crafted records

constexpr std::size_t kRecord = 1024;

using Name = testsupport::MftName;
using testsupport::MftRecord;
std::vector<std::uint8_t> Record(std::uint32_t number, const std::vector<Name>& names, bool folder = false,
                                 std::uint16_t sequence = 1, std::size_t dataSize = 3)
{
    return MftRecord(number, names, folder, sequence, dataSize, kRecord);
}
std::uint64_t Ref(std::uint64_t record, std::uint16_t sequence = 1)
{
    return testsupport::MftRef(record, sequence);
}

// A table of records at the given numbers (others empty), decoded.
struct Table {
    explicit Table(std::uint32_t bytesPerSector = 512) : parser(L"C:")
    {
        parser.SetGeometry(kRecord, bytesPerSector, 4096);
    }
    void Add(std::uint64_t number, std::vector<std::uint8_t> record) { records[number] = std::move(record); }
    void Decode()
    {
        for (auto& [number, bytes] : records)
            parser.DecodePiece(bytes.data(), bytes.size(), number);
    }
    std::wstring PathOf(std::uint64_t record) const
    {
        for (std::size_t i = 0; i < parser.GetRecordCount(); ++i) {
            MftRecordEntry e = parser.GetRecordEntry(i);
            if (e.entry.recordNumber == record)
                return e.path;
        }
        return L"<none>";
    }
    std::map<std::uint64_t, std::vector<std::uint8_t>> records;
    CMFTParser parser;
};

TEST(MftCraftedTest, NamesAndNameSpaces)
{
    Table t(4096); // 4096-byte sectors: the update sequence still covers 512-byte strides
    t.Add(20, Record(20, {{Ref(5), 1, u"Folder"}}, true));
    t.Add(21, Record(21, {{Ref(20), 2, u"DOSONLY.TXT"}}));
    t.Add(22, Record(22, {{Ref(20), 2, u"LONGNA~1.TXT"}, {Ref(20), 1, u"Long name.txt"}}));
    t.Add(23, Record(23, {{Ref(20), 0, u"posix \U0001F600.txt"}}, false, 1, 5000));
    t.Add(24, Record(24, {{Ref(11), 1, u"under extend"}}));
    t.Add(25, Record(25, {})); // no name: left out
    t.Add(3, Record(3, {{Ref(5), 1, u"$Volume"}}));
    t.Decode();
    EXPECT_EQ(t.parser.GetRecordCount(), 5u);
    EXPECT_EQ(t.PathOf(21), L"C:\\Folder\\DOSONLY.TXT");
    EXPECT_EQ(t.PathOf(22), L"C:\\Folder\\Long name.txt");
    EXPECT_EQ(t.PathOf(23), L"C:\\Folder\\posix \U0001F600.txt");
    EXPECT_EQ(t.PathOf(24), L"C:\\under extend"); // its parent is not in the table
    EXPECT_EQ(t.PathOf(25), L"<none>");
    EXPECT_EQ(t.PathOf(3), L"<none>"); // the volume's own files are skipped

    const MftRecordEntry folder = t.parser.GetRecordEntry(0);
    EXPECT_EQ(folder.entry.fileFlag, 0u);
    const MftRecordEntry past = t.parser.GetRecordEntry(99);
    EXPECT_TRUE(past.path.empty());
    EXPECT_EQ(past.entry.fileFlag, 1u);
    EXPECT_EQ(past.entry.recordNumber, 0u);
}

TEST(MftCraftedTest, DamagedRecordsAreDropped)
{
    Table t;
    auto torn = Record(30, {{Ref(5), 1, u"torn"}});
    torn[1022] ^= 0xFF; // the second stride was not written with the first
    t.Add(30, torn);
    auto misplaced = Record(31, {{Ref(5), 1, u"copy"}});
    t.Add(40, misplaced); // its header says 31
    auto overlong = Record(32, {{Ref(5), 1, u"overlong"}});
    overlong[0x38 + 0x18 + 0x40] = 250; // the name runs past its value
    t.Add(32, overlong);
    auto badLength = Record(33, {{Ref(5), 1, u"x"}});
    std::uint32_t huge = 0x7FFFFFF0;
    std::memcpy(&badLength[0x38 + 4], &huge, 4);
    t.Add(33, badLength);
    auto free = Record(34, {{Ref(5), 1, u"free"}});
    free[0x16] = 0;
    t.Add(34, free);
    auto badCount = Record(35, {{Ref(5), 1, u"count"}});
    badCount[6] = 9; // more strides than the record holds
    t.Add(35, badCount);
    t.Add(36, Record(36, {{Ref(5), 1, u"good"}}));
    t.Decode();
    ASSERT_EQ(t.parser.GetRecordCount(), 1u);
    EXPECT_EQ(t.PathOf(36), L"C:\\good");
}

TEST(MftCraftedTest, ParentWalkEndsOnLoopsAndReusedRecords)
{
    Table t;
    // 50 and 51 name each other as parents.
    t.Add(50, Record(50, {{Ref(51), 1, u"a"}}, true));
    t.Add(51, Record(51, {{Ref(50), 1, u"b"}}, true));
    t.Add(52, Record(52, {{Ref(50), 1, u"in loop"}}));
    // 60 was reused (sequence 2) since 61 was put in it (sequence 1).
    t.Add(60, Record(60, {{Ref(5), 1, u"new owner"}}, true, 2));
    t.Add(61, Record(61, {{Ref(60, 1), 1, u"orphan"}}));
    // A 48-bit parent number is not its low 32 bits.
    t.Add(62, Record(62, {{Ref((std::uint64_t(1) << 32) | 60, 2), 1, u"far parent"}}));
    t.Decode();
    EXPECT_EQ(t.PathOf(52), L"C:\\b\\a\\in loop");
    EXPECT_EQ(t.PathOf(61), L"C:\\orphan");
    EXPECT_EQ(t.PathOf(62), L"C:\\far parent");
    EXPECT_EQ(t.PathOf(60), L"C:\\new owner");
}

TEST(MftCraftedTest, BootGeometryAndRuns)
{
    EXPECT_EQ(platform::ntfs::RecordSizeFromBootByte(0xF6, 4096), 1024u);
    EXPECT_EQ(platform::ntfs::RecordSizeFromBootByte(2, 4096), 8192u);
    EXPECT_EQ(platform::ntfs::RecordSizeFromBootByte(0x80, 512), 65536u);
    EXPECT_EQ(platform::ntfs::RecordSizeFromBootByte(0x81, 512), 0u); // 2^127: nonsense

    // 0x21: one length byte, two offset bytes; a negative offset moves back.
    const std::uint8_t pairs[] = {0x21, 0x10, 0x00, 0x01, 0x21, 0x08, 0x80, 0xFF, 0x01, 0x05, 0x00};
    std::vector<platform::ntfs::Run> runs;
    ASSERT_TRUE(platform::ntfs::DecodeRuns(pairs, 0, 0, runs));
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].lcn, 256);
    EXPECT_EQ(runs[1].lcn, 128);
    EXPECT_EQ(runs[1].vcn, 16);
    EXPECT_EQ(runs[2].lcn, -1); // sparse
    EXPECT_EQ(runs[2].vcn, 24);

    struct Bad {
        std::vector<std::uint8_t> bytes;
        std::uint64_t max;
    } bad[] = {
        {{0x21, 0x10, 0x00}, 0},                // offset past the end
        {{0x21, 0x10, 0x00, 0x80, 0x00}, 0},    // negative cluster
        {{0x09, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 0}, // length field above 8 bytes
        {{0x11, 0x00, 0x05, 0x00}, 0},          // zero length
        {{0x11, 0x10, 0x7F, 0x00}, 100},        // past the volume
        {{0x11, 0x10, 0x05}, 0},                // no end marker
    };
    for (const Bad& b : bad) {
        runs.clear();
        EXPECT_FALSE(platform::ntfs::DecodeRuns(b.bytes, 0, b.max, runs));
    }
}

} // namespace
