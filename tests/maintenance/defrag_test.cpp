// defrag_test.cpp - the defragmenter's passes on mkntfs images with
// fragmented files, checked with ntfs-3g's tools (ntfsfix -n, ntfscat,
// ntfsinfo, ntfsls); failing moves and cancel; the free-run and gap search
// and the cluster count on small tables.
#include <atomic>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "MaintEngine/Services.h"
#include "maintenance/Defrag.h"
#include "platform/fs.h"
#include "platform/lasterror.h"
#include "platform/ntfs.h"
#include "platform/text.h"
#include "platform/volume.h"
#include "tests/platform/ntfs_drive_fixture.h"
#include "tests/support/DeepFolders.h"
#include "tests/support/NtfsLibrary.h"
#include "tests/support/NtfsPatch.h"
#include "tests/support/VolumeReadFaults.h"
#include "tests/support/WriteFaults.h"

namespace {

namespace ntfs = platform::ntfs;
namespace stdfs = std::filesystem;
using platform::text::FromUtf8;
using testsupport::OracleRun;

// Records what a pass reports.
struct Recorder : IDefragParent {
    // started and finished hold every code the pass reported, in order. analysis owns the latest
    // analysis handed over, and moves holds each reported move with the path it was for.
    std::vector<DWORD> started, finished;
    std::vector<std::wstring> messages;
    std::vector<int> types;
    DefragAnalysis* analysis = nullptr;
    std::vector<std::pair<std::wstring, ExtentPair>> moves;
    std::function<bool()> cancel;

    ~Recorder() { FreeAnalysis(analysis); }
    void OnDefragStarted(DWORD code) override { started.push_back(code); }
    void OnDefragFinished(DWORD result) override { finished.push_back(result); }
    // Type 1 hands over an analysis: the one held before is freed and replaced, and the last one
    // is freed by the destructor. Types 2 and 3 carry a move record, which is copied and then
    // freed here. Type 4 carries a message in the path argument. Every type, others included, is
    // appended to types.
    void OnDefragProgress(const std::wstring& path, int, int type, void* data) override
    {
        types.push_back(type);
        if (type == 1) {
            FreeAnalysis(analysis);
            analysis = static_cast<DefragAnalysis*>(data);
        } else if (type == 2 || type == 3) {
            auto* pair = static_cast<ExtentPair*>(data);
            moves.emplace_back(path, *pair);
            FreeMoveRecord(pair);
        } else if (type == 4) {
            messages.push_back(path);
        }
    }
    // With no cancel hook set, the pass is never cancelled.
    bool IsCancelled() override { return cancel && cancel(); }
};

// Each extent ends at its nextVcn, so its length is nextVcn minus where the previous extent ended.
// For example, startingVcn 0 with extents (4, lcn 100) and (9, lcn 50) gives runs (0, 100, 4) and
// (4, 50, 5), the same form as ntfsinfo's runs.
std::vector<OracleRun> AsRuns(const ExtentList& list)
{
    std::vector<OracleRun> runs;
    std::int64_t vcn = list.startingVcn;
    for (const auto& e : list.extents) {
        runs.push_back({vcn, e.lcn, e.nextVcn - vcn});
        vcn = e.nextVcn;
    }
    return runs;
}

class DefragImageTest : public fstest::NtfsDriveFixture {
protected:
    // The write fault is disarmed before the fixture's own tear-down, so a failed assertion that
    // left one armed cannot break the fixture's cleanup or the next test.
    void TearDown() override
    {
        testsupport::DisarmWriteFault();
        fstest::NtfsDriveFixture::TearDown();
    }
    // Every file's bytes (as ntfs-3g's library reads them, the way ntfscat
    // does) by path, and every path ntfsls lists.
    std::map<std::string, std::size_t> Contents()
    {
        // Folders and paths starting with /Links/another map to 0 and are compared only for being
        // listed. Every other file maps to the hash of its bytes, so comparing two maps catches a
        // file that was lost, added or changed.
        std::map<std::string, std::size_t> out;
        const testsupport::NtfsLibraryVolume volume(image_);
        EXPECT_TRUE(volume.Mounted()) << "ntfs-3g's library cannot mount " << image_;
        for (const std::string& path : testsupport::NtfslsPaths(image_, base_)) {
            out[path] = 0;
            if (path.back() != '/' && path.rfind("/Links/another", 0) != 0)
                out[path] = std::hash<std::string>{}(volume.Bytes(path));
        }
        return out;
    }
    // ntfsfix -n checks the image without writing to it, and only exit status 0 counts as a sound
    // volume.
    bool Clean()
    {
        return testsupport::RunToolWithFiles({testsupport::FindTool("ntfsfix"), "-n", image_.string()}, {},
                                             base_ / "ntfsfix.out") == 0;
    }
    std::vector<OracleRun> Runs(const std::string& path)
    {
        return testsupport::NtfsinfoRuns(image_, path, "$DATA", base_);
    }
    // kept is the analysis a pass updated in place, and fresh is a new one read from the volume.
    // Equal counters, bitmap and records show that the pass kept its copy in step with what it
    // wrote.
    static void ExpectSameAnalysis(const DefragAnalysis& kept, const DefragAnalysis& fresh)
    {
        EXPECT_EQ(kept.totalClusters, fresh.totalClusters);
        EXPECT_EQ(kept.fragmentedClusters, fresh.fragmentedClusters);
        EXPECT_TRUE(kept.bitmap == fresh.bitmap) << "the kept bitmap copy differs from the volume's";
        EXPECT_EQ(kept.records.size(), fresh.records.size());
        for (const auto& [path, record] : fresh.records) {
            auto it = kept.records.find(path);
            ASSERT_NE(it, kept.records.end()) << platform::text::ToUtf8(path);
            EXPECT_TRUE(it->second == record) << platform::text::ToUtf8(path);
        }
    }
};

// Runs every image listed in kNtfsImages.
INSTANTIATE_TEST_SUITE_P(Images, DefragImageTest, ::testing::ValuesIn(testsupport::kNtfsImages));

// Cases one geometry shows as well as all: only their images are unpacked.
class DefragOneImageTest : public DefragImageTest {};
INSTANTIATE_TEST_SUITE_P(Images, DefragOneImageTest, ::testing::Values("s512-c4096"));
class DefragTwoImagesTest : public DefragImageTest {};
INSTANTIATE_TEST_SUITE_P(Images, DefragTwoImagesTest, ::testing::Values("s512-c4096", "s4096-c4096"));

TEST_P(DefragImageTest, DefragmentationAndCompactionKeepTheVolumeAndTheAnalysisSound)
{
    // The two readers must agree on the fragmented file first, since Contents reads through the
    // library while later checks compare against ntfscat.
    const auto before = Contents();
    EXPECT_TRUE(testsupport::NtfsLibraryVolume(image_).Bytes("/Docs/fragmented.bin") ==
                testsupport::NtfscatBytes(image_, "/Docs/fragmented.bin", base_))
        << "ntfs-3g's library and ntfscat read the file differently";
    Recorder analysed;
    CDefrag::RunAnalysis(L"D:", &analysed, true);
    ASSERT_EQ(analysed.finished, (std::vector<DWORD>{0}));
    ASSERT_TRUE(analysed.analysis);
    DefragAnalysis& kept = *analysed.analysis;
    const auto frag = kept.records.find(L"D:\\Docs\\fragmented.bin");
    ASSERT_NE(frag, kept.records.end());
    EXPECT_TRUE(frag->second.fragmented);
    // Before any move, the analysis's extents for the file match ntfsinfo's runs.
    EXPECT_EQ(AsRuns(frag->second.extents), Runs("/Docs/fragmented.bin"));
    // A file stored inside its record has no extents and is left out.
    EXPECT_EQ(kept.records.count(L"D:\\Docs\\readme.txt"), 0u);
    EXPECT_GT(kept.fragmentedClusters, 0u);

    Recorder defrag;
    // The defragmentation gets the kept analysis and updates it in place, which the checks after
    // it rely on: its fragmentedClusters must reach 0, and it must match a fresh analysis.
    CDefrag::RunDefrag(L"D:", &defrag, &kept);
    EXPECT_EQ(defrag.finished, (std::vector<DWORD>{0}))
        << (defrag.messages.empty() ? std::string() : platform::text::ToUtf8(defrag.messages[0]));
    ASSERT_FALSE(defrag.moves.empty());
    EXPECT_TRUE(Clean());
    EXPECT_EQ(Contents(), before);
    const auto runs = Runs("/Docs/fragmented.bin");
    EXPECT_EQ(runs.size(), 1u) << "one run after defragmentation";
    EXPECT_EQ(kept.fragmentedClusters, 0u);
    {
        Recorder fresh;
        CDefrag::RunAnalysis(L"D:", &fresh, true);
        ASSERT_TRUE(fresh.analysis);
        ExpectSameAnalysis(kept, *fresh.analysis);
    }

    Recorder compact;
    // Compaction also gets the kept analysis, and afterwards that analysis must again equal a
    // fresh one.
    CDefrag::RunCompaction(L"D:", &compact, &kept);
    EXPECT_EQ(compact.finished, (std::vector<DWORD>{0}));
    EXPECT_TRUE(Clean());
    EXPECT_EQ(Contents(), before);
    Recorder fresh;
    CDefrag::RunAnalysis(L"D:", &fresh, true);
    ASSERT_TRUE(fresh.analysis);
    ExpectSameAnalysis(kept, *fresh.analysis);
    // Compaction keeps which files it is done with to itself: a
    // defragmentation with the same analysis still sees the volume as it is.
    for (const auto& [path, record] : kept.records)
        EXPECT_NE(record.firstCluster, -1) << platform::text::ToUtf8(path);
}

TEST_P(DefragTwoImagesTest, AFailingMoveIsReportedAndLeavesTheFileWhole)
{
    const std::string bytes = testsupport::NtfscatBytes(image_, "/Docs/fragmented.bin", base_);
    const std::wstring path = L"D:\\Docs\\fragmented.bin";

    // The target taken: the pass's bitmap copy says free what the volume uses.
    {
        // The volume lives in a block of its own, so it is gone before the tools read the image.
        auto volume = CDefrag::OpenDefragVolume(L"D:");
        ASSERT_TRUE(volume);
        const std::int64_t used = Runs("/Docs/big.bin")[0].lcn;
        // With the bitmap copy marked free and the MFT zone emptied, nothing keeps the search off
        // clusters big.bin uses. The refused move is reported with error code 5 and with a move
        // record whose before and after are the same.
        CDefrag::MarkBitmapRange(volume->bitmap, 0, 0, std::uint64_t(used + 200), false);
        volume->data.MftZoneStart = volume->data.MftZoneEnd = 0;
        Recorder r;
        std::uint64_t processed = 0;
        EXPECT_FALSE(CDefrag::DefragFile(path, 1, *volume, &r, processed, 1, nullptr, nullptr));
        ASSERT_EQ(r.messages.size(), 1u);
        EXPECT_NE(r.messages[0].find(L"error code 5"), std::wstring::npos);
        ASSERT_EQ(r.moves.size(), 1u) << "the extents as they now are still go out";
        EXPECT_EQ(r.moves[0].second.before, r.moves[0].second.after);
    }
    // A write error at each write and sync of the first extent's move, in
    // the order the move makes them (the copy, the target's marks, the
    // record, the old clusters' marks).
    using testsupport::WriteStep;
    // Each pair names the kind of step to fail and a number passed to FailWriteStep. For every
    // pair the move must fail with error code 29 and report the file's real runs, ntfsfix must
    // find nothing wrong, and ntfscat must read the same bytes as before.
    for (auto [step, passing] : {std::pair{WriteStep::WriteAt, 0L},
                                 {WriteStep::SyncData, 0L},
                                 {WriteStep::WriteAt, 1L},
                                 {WriteStep::WriteAt, 2L},
                                 {WriteStep::SyncData, 2L},
                                 {WriteStep::WriteAt, 3L}}) {
        SCOPED_TRACE(std::string(testsupport::Name(step)) + " " + std::to_string(passing));
        Recorder r;
        {
            auto volume = CDefrag::OpenDefragVolume(L"D:");
            ASSERT_TRUE(volume);
            std::uint64_t processed = 0;
            testsupport::FailWriteStep(step, passing);
            EXPECT_FALSE(CDefrag::DefragFile(path, 1, *volume, &r, processed, 1, nullptr, nullptr));
            EXPECT_TRUE(testsupport::DisarmWriteFault());
        }
        ASSERT_EQ(r.messages.size(), 1u);
        EXPECT_NE(r.messages[0].find(L"error code 29"), std::wstring::npos);
        ASSERT_EQ(r.moves.size(), 1u);
        EXPECT_EQ(AsRuns(r.moves[0].second.after), Runs("/Docs/fragmented.bin"));
        EXPECT_TRUE(Clean());
        EXPECT_TRUE(testsupport::NtfscatBytes(image_, "/Docs/fragmented.bin", base_) == bytes);
    }
    // The pass reports the failure with code 2.
    testsupport::FailWriteStep(WriteStep::WriteAt, 0);
    Recorder pass;
    // A whole pass, given no analysis, hits the first write and finishes with code 2 instead of 0.
    CDefrag::RunDefrag(L"D:", &pass, nullptr);
    EXPECT_TRUE(testsupport::DisarmWriteFault());
    EXPECT_EQ(pass.finished, (std::vector<DWORD>{2}));
}

TEST_P(DefragOneImageTest, CancelInTheMiddleOfAFileLeavesACleanVolume)
{
    const std::string bytes = testsupport::NtfscatBytes(image_, "/Docs/fragmented.bin", base_);
    const std::size_t extents = Runs("/Docs/fragmented.bin").size();
    Recorder r;
    int asked = 0;
    // The cancel hook answers false for the first three asks and true from the fourth on, so the
    // pass stops in the middle of the file's moves.
    r.cancel = [&] { return ++asked > 3; };
    {
        auto volume = CDefrag::OpenDefragVolume(L"D:");
        ASSERT_TRUE(volume);
        std::uint64_t processed = 0;
        // DefragFile returns true on a cancel. The file is left partly moved: more runs than one,
        // fewer than before, and exactly the runs the last move record reported.
        EXPECT_TRUE(
            CDefrag::DefragFile(L"D:\\Docs\\fragmented.bin", 1, *volume, &r, processed, 1, nullptr, nullptr));
    }
    ASSERT_EQ(r.moves.size(), 1u);
    const auto now = Runs("/Docs/fragmented.bin");
    EXPECT_EQ(AsRuns(r.moves[0].second.after), now);
    EXPECT_GT(now.size(), 1u) << "partly moved";
    EXPECT_LT(now.size(), extents);
    EXPECT_TRUE(Clean());
    EXPECT_TRUE(testsupport::NtfscatBytes(image_, "/Docs/fragmented.bin", base_) == bytes);
}

TEST_P(DefragOneImageTest, FilesWithNothingOnDiskAndVolumesThatAreNotNtfs)
{
    auto volume = CDefrag::OpenDefragVolume(L"D:");
    ASSERT_TRUE(volume);
    // readme.txt is stored inside its record and empty.dat has no data, so neither yields a move
    // or a message.
    for (const wchar_t* path : {L"D:\\Docs\\readme.txt", L"D:\\Docs\\empty.dat"}) {
        Recorder r;
        std::uint64_t processed = 0;
        EXPECT_TRUE(CDefrag::DefragFile(path, 1, *volume, &r, processed, 1, nullptr, nullptr));
        EXPECT_TRUE(r.messages.empty());
        EXPECT_TRUE(r.moves.empty());
    }
    volume.reset();
    // C: is a folder of the host: no volume, code 1 and no analysis.
    Recorder c;
    EXPECT_EQ(CDefrag::RunAnalysis(L"C:", &c, true), nullptr);
    EXPECT_EQ(c.finished, (std::vector<DWORD>{1}));
    EXPECT_EQ(c.analysis, nullptr);
    // A pass on its worker thread, waited for by its parent.
    Recorder threaded;
    StartAnalysis(L"D:", &threaded);
    WaitForDefragPasses(&threaded);
    EXPECT_EQ(threaded.started, (std::vector<DWORD>{0}));
    EXPECT_EQ(threaded.finished, (std::vector<DWORD>{0}));
    EXPECT_TRUE(threaded.analysis);
}

// A chain of folders on a volume whose table cannot be read (every read of
// the raw volume fails): the files are listed by walking the folders, which
// keeps its way down on a list of its own and so finds the bottom of a
// chain three times deeper than a walk calling itself per folder could
// follow on a small stack.
TEST_P(DefragOneImageTest, AFolderWalkOfADeepChainKeepsOffTheStack)
{
    // 300 levels are walked on a 64 KiB stack (64 << 10 bytes). Every raw read fails with
    // ERROR_READ_FAULT, so the table cannot be used.
    constexpr int kLevels = 300;
    ASSERT_TRUE(testsupport::MakeNtfsFolderChain(image_, "Chain", kLevels, "d", "bottom.bin",
                                                 std::string(5000, 'b')));
    testsupport::FailVolumeReads([](std::uint64_t, std::uint64_t) -> DWORD { return ERROR_READ_FAULT; });
    Recorder r;
    ASSERT_TRUE(testsupport::RunOnSmallStack([&] { CDefrag::RunAnalysis(L"D:", &r, true); }, 64 << 10));
    // The read fault is removed before any assertion, so a failure here cannot leave reads failing
    // for later tests.
    testsupport::FailVolumeReads({});
    ASSERT_NE(r.analysis, nullptr);
    EXPECT_NE(r.analysis->records.find(testsupport::ChainPath(L"D:\\Chain", kLevels) + L"\\bottom.bin"),
              r.analysis->records.end());
}

// ------------------------------------------------------------ damaged volumes

std::string FileBytes(const stdfs::path& file)
{
    // Reads the whole file as bytes; used to show that an image was not written to at all.
    std::ifstream in(file, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class DamagedVolumeTest : public DefragImageTest {
protected:
    // A copy of the unpacked image is kept so each damage case can start again from undamaged
    // bytes. Nothing is copied when the fixture skipped or failed.
    void SetUp() override
    {
        DefragImageTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        pristine_ = base_ / "pristine.img";
        stdfs::copy_file(image_, pristine_);
    }
    std::uint64_t Record(const std::u16string& path)
    {
        // A record number of 0 is taken as no record found for the path and fails the test.
        const std::uint64_t n = testsupport::NtfsRecordOf(image_, path);
        EXPECT_NE(n, 0u) << platform::text::ToUtf8(platform::text::FromUtf16(path));
        return n;
    }
    // Five of the pads get a cluster of five others into their run lists.
    bool CrossLinkFive()
    {
        // Pads 40 and 42, 44 and 46, 48 and 50, 52 and 54, and 56 and 58 are linked in pairs. The
        // first link that fails ends the loop with false.
        for (int i = 0; i < 5; ++i) {
            const auto pad = [](int n) {
                return u"/Pads/pad " + platform::text::ToUtf16(std::to_wstring(n));
            };
            if (!testsupport::CrossLinkNtfsFiles(image_, Record(pad(40 + 4 * i)), Record(pad(42 + 4 * i))))
                return false;
        }
        return true;
    }
    // Writes files through ntfs-3g's library until no more than `spare`
    // clusters are free (or nothing more fits): filler 1, filler 2, ...
    void Fill(std::uint64_t spare)
    {
        int files = 0;
        // At most 24 files are written. Each round reopens the volume to read the free count after
        // the last write, then tries free minus spare clusters, halving after each failed write:
        // with 100 free and spare 4 it tries 96, then 48, then 24, and so on. A free count at or
        // below spare, or a failed one-cluster write, ends the fill.
        for (int attempt = 0; attempt < 24; ++attempt) {
            auto volume = CDefrag::OpenDefragVolume(L"D:");
            ASSERT_TRUE(volume);
            const std::uint64_t free = std::uint64_t(volume->data.FreeClusters);
            const std::uint64_t bpc = volume->data.BytesPerCluster;
            // The volume is released before ntfscp writes to the image.
            volume.reset();
            if (free <= spare)
                return;
            for (std::uint64_t clusters = free - spare; clusters > 0; clusters /= 2) {
                const stdfs::path filler = base_ / "filler.bin";
                {
                    std::ofstream out(filler, std::ios::binary | std::ios::trunc);
                    // Each filler holds a single letter: A for the first file, B for the next,
                    // wrapping after Z.
                    std::string chunk(bpc, char('A' + files % 26));
                    for (std::uint64_t c = 0; c < clusters; ++c)
                        out.write(chunk.data(), std::streamsize(chunk.size()));
                }
                if (testsupport::RunToolWithFiles({testsupport::FindTool("ntfscp"), "-f", image_.string(),
                                                   filler.string(), "/filler " + std::to_string(files + 1)},
                                                  {}, base_ / "ntfscp.out") == 0) {
                    ++files;
                    break;
                }
                if (clusters == 1)
                    return; // nothing more fits
            }
        }
    }
    stdfs::path pristine_;
};

// One geometry shows damage as well as all: only its image is unpacked.
INSTANTIATE_TEST_SUITE_P(Images, DamagedVolumeTest, ::testing::Values("s512-c4096"));

TEST_P(DamagedVolumeTest, AVolumeWhoseBookkeepingIsWrongIsAnalysedButNeverWritten)
{
    const auto edit = [&](const std::u16string& path,
                          const std::function<void(std::vector<std::uint8_t>&)>& fn, bool tear = false) {
        return testsupport::EditNtfsRecord(image_, Record(path), fn, tear);
    };
    // A torn record is made by rewriting the record with no byte changed and tear set.
    const auto torn = [&] {
        return edit(
            u"/Pads/pad 30", [](auto&) {}, true);
    };
    const auto tooLong = [&] {
        return edit(u"/Pads/pad 32", [](std::vector<std::uint8_t>& rec) {
            const std::size_t a = testsupport::NtfsAttributeAt(rec, ntfs::kAttrData);
            rec[a + 5] = 0x20; // 8 KB and more: past the record
        });
    };
    const auto pastTheEnd = [&] {
        return edit(u"/Docs/big.bin", [](std::vector<std::uint8_t>& rec) {
            const std::size_t a = testsupport::NtfsAttributeAt(rec, ntfs::kAttrData);
            // The run list starts at the offset stored in the attribute at 0x20. The low four bits
            // of its first byte give the size of the length field and the high four bits the size
            // of the offset field, so the byte written is the last, most significant byte of the
            // first run's offset.
            std::uint8_t* pairs = rec.data() + a + ntfs::Le16(rec.data() + a + 0x20);
            const unsigned lengthBytes = pairs[0] & 0x0F, offsetBytes = pairs[0] >> 4;
            pairs[lengthBytes + offsetBytes] = 0x7F; // the first cluster far past the volume
        });
    };
    struct Case {
        const char* what;
        std::function<bool()> damage;
        std::vector<std::wstring> says;
    } cases[] = {
        {"five files cross-linked into five others",
         [&] { return CrossLinkFive(); },
         {L"5 clusters are claimed by more than one file"}},
        {"the dirty flag", [&] { return testsupport::SetNtfsDirty(image_, true); }, {L"dirty flag is set"}},
        {"a torn record", torn, {L"1 file records are damaged", L"update sequence"}},
        {"an attribute longer than its record", tooLong, {L"attributes"}},
        {"a run list past the end of the volume", pastTheEnd, {L"run list"}},
        {"clusters in use marked free",
         [&] { return testsupport::FreeNtfsClustersOf(image_, Record(u"/Pads/pad 34")); },
         {L"1 clusters in use by files are marked free in $Bitmap"}},
        {"damage sprinkled over the table",
         [&] { return torn() && tooLong() && pastTheEnd(); },
         {L"3 file records are damaged"}},
    };
    // Each case starts from the pristine copy, so damage only adds up where one case applies
    // several kinds.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        stdfs::copy_file(pristine_, image_, stdfs::copy_options::overwrite_existing);
        ASSERT_TRUE(c.damage());
        // The damaged image's bytes, compared at the end to show that nothing this case runs
        // writes to the image.
        const std::string bytes = FileBytes(image_);

        Recorder analysed;
        CDefrag::RunAnalysis(L"D:", &analysed, true);
        ASSERT_TRUE(analysed.analysis);
        // The analysis still finishes, with a refusal that names each expected part, and it still
        // lists the fragmented file.
        for (const std::wstring& part : c.says)
            EXPECT_NE(analysed.analysis->refusal.find(part), std::wstring::npos)
                << platform::text::ToUtf8(analysed.analysis->refusal);
        EXPECT_TRUE(analysed.analysis->records.count(L"D:\\Docs\\fragmented.bin"));

        Recorder defrag;
        CDefrag::RunDefrag(L"D:", &defrag, analysed.analysis);
        // The defragmentation refuses with code 3, moves nothing and reports the same refusal in
        // its own analysis.
        EXPECT_EQ(defrag.finished, (std::vector<DWORD>{3}));
        EXPECT_TRUE(defrag.moves.empty());
        ASSERT_TRUE(defrag.analysis);
        EXPECT_EQ(defrag.analysis->refusal, analysed.analysis->refusal);
        // Compaction's refusal is checked on the first case only.
        if (&c == &cases[0]) {
            Recorder compact;
            CDefrag::RunCompaction(L"D:", &compact, analysed.analysis);
            EXPECT_EQ(compact.finished, (std::vector<DWORD>{3}));
        }
        // Even the raw control code refuses before its first write.
        {
            HANDLE raw =
                platform::fs::CreateFile(L"\\\\.\\D:", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
            HANDLE file = CDefrag::OpenFileForDefrag(L"D:\\Docs\\fragmented.bin", 1);
            ASSERT_NE(raw, INVALID_HANDLE_VALUE);
            ASSERT_NE(file, INVALID_HANDLE_VALUE);
            const std::int64_t free = CDefrag::FindFreeRun(1, *CDefrag::OpenDefragVolume(L"D:"));
            // MOVE_FILE_DATA holds the file handle, the starting VCN 0, the target LCN and a count
            // of 1 cluster.
            platform::volume::MOVE_FILE_DATA m{file, 0, free, 1};
            EXPECT_FALSE(platform::volume::DeviceIoControl(raw, platform::volume::FSCTL_MOVE_FILE, &m,
                                                           sizeof m, nullptr, 0, nullptr));
            EXPECT_EQ(platform::GetLastError(), DWORD(ERROR_DISK_CORRUPT));
            platform::fs::CloseHandle(file);
            platform::fs::CloseHandle(raw);
        }
        EXPECT_TRUE(FileBytes(image_) == bytes) << "the image was written to";
    }
}

// Every file of D: with the hash of its bytes, read through the drive.
std::map<std::wstring, std::size_t> DriveContents(const std::wstring& folder = L"D:\\")
{
    // Folders are walked by recursion and their maps merged in, skipping . and .. entries. A file
    // that cannot be opened still appears, with the hash of no bytes read.
    std::map<std::wstring, std::size_t> out;
    platform::fs::FindData d;
    HANDLE find = platform::fs::FindFirstFile(folder + L"*", &d);
    if (find == INVALID_HANDLE_VALUE)
        return out;
    do {
        if (d.cFileName == L"." || d.cFileName == L"..")
            continue;
        const std::wstring path = folder + d.cFileName;
        if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            out.merge(DriveContents(path + L"\\"));
            continue;
        }
        std::string bytes;
        HANDLE h = platform::fs::CreateFile(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
        char buffer[65536];
        DWORD got = 0;
        while (h != INVALID_HANDLE_VALUE && platform::fs::ReadFile(h, buffer, sizeof buffer, &got) && got > 0)
            bytes.append(buffer, got);
        if (h != INVALID_HANDLE_VALUE)
            platform::fs::CloseHandle(h);
        out[path] = std::hash<std::string>{}(bytes);
    } while (platform::fs::FindNextFile(find, &d));
    platform::fs::FindClose(find);
    return out;
}

TEST_P(DamagedVolumeTest, CrossLinkedFilesKeepTheirBytesThroughADefragmentationAndALaterFill)
{
    ASSERT_TRUE(CrossLinkFive());
    const auto before = DriveContents();
    // More than 200 files must be found, so a walk that stopped early cannot pass the comparison.
    ASSERT_GT(before.size(), 200u);
    std::map<std::string, std::string> pads; // the ten cross-linked files, as ntfscat reads them
    for (int n = 40; n < 60; n += 2) {
        const std::string path = "/Pads/pad " + std::to_string(n);
        pads[path] = testsupport::NtfscatBytes(image_, path, base_);
    }
    Recorder defrag;
    CDefrag::RunDefrag(L"D:", &defrag, nullptr);
    // The damaged volume is refused with code 3, so no clusters are freed by moves.
    EXPECT_EQ(defrag.finished, (std::vector<DWORD>{3}));
    // A fill that takes what a move would have freed.
    Fill(4);
    auto after = DriveContents();
    // The fill's own files are dropped before comparing, so every other file must hash as it did
    // before.
    std::erase_if(after, [](const auto& file) { return file.first.rfind(L"D:\\filler ", 0) == 0; });
    EXPECT_EQ(after, before);
    for (const auto& [path, bytes] : pads)
        EXPECT_TRUE(testsupport::NtfscatBytes(image_, path, base_) == bytes) << path;
}

TEST_P(DamagedVolumeTest, TheClosingAnalysisIsTheVolumeAsItIsAndNamesWhatStayedInPieces)
{
    // Sound: everything moves, and the closing analysis is a fresh one.
    {
        Recorder analysed;
        CDefrag::RunAnalysis(L"D:", &analysed, true);
        ASSERT_TRUE(analysed.analysis);
        EXPECT_TRUE(analysed.analysis->refusal.empty()) << platform::text::ToUtf8(analysed.analysis->refusal);
        Recorder defrag;
        CDefrag::RunDefrag(L"D:", &defrag, analysed.analysis);
        EXPECT_EQ(defrag.finished, (std::vector<DWORD>{0}));
        ASSERT_TRUE(defrag.analysis);
        // On a sound volume, the closing analysis is marked afterMoves and nothing is left
        // unmoved.
        EXPECT_TRUE(defrag.analysis->afterMoves);
        EXPECT_EQ(defrag.analysis->filesNotMoved, 0u);
        EXPECT_EQ(defrag.analysis->fragmentedClusters, 0u);
        Recorder fresh;
        CDefrag::RunAnalysis(L"D:", &fresh, true);
        ASSERT_TRUE(fresh.analysis);
        ExpectSameAnalysis(*defrag.analysis, *fresh.analysis);
    }
    // Full: no free run takes the fragmented file, and the report says so.
    stdfs::copy_file(pristine_, image_, stdfs::copy_options::overwrite_existing);
    // With no more than 8 clusters free, no run can take the fragmented file. The volume is still
    // sound, so the refusal stays empty, but at least one file is not moved, the reason is named,
    // and the file stays fragmented.
    Fill(8);
    Recorder defrag;
    CDefrag::RunDefrag(L"D:", &defrag, nullptr);
    ASSERT_TRUE(defrag.analysis);
    EXPECT_TRUE(defrag.analysis->refusal.empty());
    EXPECT_GE(defrag.analysis->filesNotMoved, 1u);
    EXPECT_NE(defrag.analysis->notMovedReasons.find(L"no free space long enough for them"),
              std::wstring::npos);
    EXPECT_GT(defrag.analysis->fragmentedClusters, 0u);
    EXPECT_TRUE(defrag.analysis->records.at(L"D:\\Docs\\fragmented.bin").fragmented);
    Recorder fresh;
    CDefrag::RunAnalysis(L"D:", &fresh, true);
    ASSERT_TRUE(fresh.analysis);
    ExpectSameAnalysis(*defrag.analysis, *fresh.analysis);
    EXPECT_TRUE(Clean());
}

// ------------------------------------------------------------ small tables

// A volume of `bits` ("1" in use, "0" free, one character a cluster).
DefragVolume TableVolume(const std::string& bits)
{
    // Cluster i is bit i % 8 of byte i / 8, lowest bit first. For example, "1100111" gives
    // bitmapSize 7 and a single byte 0x73 (bits 0, 1, 4, 5 and 6).
    DefragVolume v;
    v.bitmapSize = std::int64_t(bits.size());
    v.bitmap.assign((bits.size() + 7) / 8, 0);
    for (std::size_t i = 0; i < bits.size(); ++i)
        if (bits[i] == '1')
            v.bitmap[i / 8] |= std::uint8_t(1u << (i % 8));
    v.data.BytesPerCluster = 4096;
    v.data.MftValidDataLength = 0;
    return v;
}

TEST(DefragTables, CountFileClusters)
{
    struct Case {
        const char* what;
        ExtentList extents;
        std::uint64_t clusters;
        bool fragmented;
    } cases[] = {
        {"one extent", {0, {{4, 100}}}, 4, false},
        {"extents that follow on", {0, {{2, 100}, {5, 102}}}, 5, false},
        {"extents apart", {0, {{2, 100}, {5, 50}}}, 5, true},
        {"a sparse extent between contiguous ones", {0, {{2, 100}, {10, -1}, {13, 102}}}, 5, false},
        {"a sparse start", {0, {{8, -1}, {10, 7}}}, 2, false},
    };
    // Each extent is (nextVcn, lcn), with lcn -1 for the sparse ones. In the sparse-between case,
    // vcns 0-1 sit at 100-101, vcns 2-9 are sparse and not counted, and vcns 10-12 start at 102,
    // right after 101: 5 clusters, not fragmented. A sparse start counts only its 2 clusters at 7.
    for (const Case& c : cases) {
        // fragmented starts as the opposite of the expected answer, so a call that never writes it
        // fails the test.
        bool fragmented = !c.fragmented;
        EXPECT_EQ(CDefrag::CountFileClusters(c.extents, fragmented), c.clusters) << c.what;
        EXPECT_EQ(fragmented, c.fragmented) << c.what;
    }
}

TEST(DefragTables, FreeRunsAndGaps)
{
    struct RunCase {
        const char* what;
        std::string bits;
        std::uint64_t clusters;
        std::int64_t zoneStart, zoneEnd;
        std::int64_t expected;
    } runs[] = {
        {"an exact fit is taken", "1100111", 2, 0, 0, 2},
        {"the first fit", "10001000", 3, 0, 0, 1},
        {"too small everywhere", "1010101", 2, 0, 0, -1},
        {"one cluster in two pieces needs only itself", "1101", 1, 0, 0, 2},
        {"never inside the MFT zone", "1000001000", 3, 1, 5, 7},
    };
    // Traced: in 1100111, clusters 2-3 are free and fit exactly. In 10001000, the first run of
    // three starts at 1. In 1010101, no two free clusters touch. In 1101, the lone free cluster 2
    // is enough for one. With the zone at 1-5, the free run 1-5 is passed over for 7-9.
    for (const RunCase& c : runs) {
        DefragVolume v = TableVolume(c.bits);
        v.data.MftZoneStart = c.zoneStart;
        v.data.MftZoneEnd = c.zoneEnd;
        EXPECT_EQ(CDefrag::FindFreeRun(c.clusters, v), c.expected) << c.what;
    }
    // Gaps avoid the zone, the MFT and its mirror as well as used clusters.
    DefragVolume v = TableVolume("1000100000000000");
    v.data.MftStartLcn = 2;
    v.data.MftValidDataLength = 4096; // one cluster
    v.data.Mft2StartLcn = 6;
    v.data.MftZoneStart = 9;
    v.data.MftZoneEnd = 11;
    struct GapCase {
        std::int64_t from, start, length;
    } gaps[] = {{0, 1, 1}, {2, 3, 1}, {4, 5, 1}, {6, 7, 2}, {9, 11, 5}, {16, 16, 0}};
    // From 0, the gap is cluster 1, cut off by the MFT at 2. From 6 it is clusters 7-8, cut off by
    // the zone. From 9 it starts at 11, so the zone takes 9 and 10, and it runs to the end for 5
    // clusters. From 16, the end, its length is 0.
    for (const GapCase& g : gaps) {
        std::int64_t start = -1, length = -1;
        CDefrag::FindFreeGap(v, g.from, start, length);
        EXPECT_EQ(start, g.start) << "from " << g.from;
        EXPECT_EQ(length, g.length) << "from " << g.from;
    }
}

} // namespace
