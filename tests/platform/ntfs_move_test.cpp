// ntfs_move_test.cpp - FSCTL_MOVE_FILE on mkntfs images: moves checked with
// ntfs-3g's tools (ntfsfix -n, ntfscat, ntfsinfo), refusals, a failure at
// every step of a move, and the volume held exclusively.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "platform/fs.h"
#include "platform/lasterror.h"
#include "platform/ntfs.h"
#include "platform/volume.h"
#include "tests/platform/ntfs_drive_fixture.h"
#include "tests/support/WriteFaults.h"

namespace {

namespace fs = platform::fs;
namespace vol = platform::volume;
namespace ntfs = platform::ntfs;
using platform::GetLastError;
using testsupport::OracleRun;

// Helpers for the move tests. Handles made through Open are kept in handles_ and closed by
// CloseAll. Runs, Clean and Bitmap read the image file itself, through ntfs-3g's tools or a fresh
// NTFS reader, so they see only what the moves actually wrote there.
class NtfsMoveTest : public fstest::NtfsDriveFixture {
protected:
    void TearDown() override
    {
        // Disarmed before the handles close, so a fault that a failed case left armed cannot reach
        // the writes made later.
        testsupport::DisarmWriteFault();
        CloseAll();
        fstest::NtfsDriveFixture::TearDown();
    }
    void CloseAll()
    {
        for (HANDLE h : handles_)
            fs::CloseHandle(h);
        handles_.clear();
    }
    HANDLE Open(const std::wstring& path, DWORD flags = 0)
    {
        // Only the raw volume path \\.\D: is six characters long, so only it is opened with
        // GENERIC_READ; files get FILE_READ_ATTRIBUTES. Both share read and write, so the volume
        // and several files can be open at once.
        HANDLE h = fs::CreateFile(path, path.size() == 6 ? GENERIC_READ : FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, flags);
        EXPECT_NE(h, INVALID_HANDLE_VALUE) << platform::text::ToUtf8(path);
        handles_.push_back(h);
        return h;
    }
    // Moves clusters through the control code; the Win32 code, 0 on success.
    DWORD Move(HANDLE volume, HANDLE file, std::int64_t vcn, std::int64_t lcn, DWORD count)
    {
        vol::MOVE_FILE_DATA m{file, vcn, lcn, count};
        // No output buffer is asked for: the result is the success flag alone, and on failure the
        // code comes from GetLastError.
        return vol::DeviceIoControl(volume, vol::FSCTL_MOVE_FILE, &m, sizeof m, nullptr, 0, nullptr)
                   ? 0
                   : GetLastError();
    }
    std::vector<OracleRun> Runs(const std::string& path)
    {
        // The $DATA runs as ntfsinfo reports them inside the image, an outside view of the file's
        // layout.
        return testsupport::NtfsinfoRuns(image_, path, "$DATA", base_);
    }
    bool Clean()
    {
        // ntfsfix -n checks the image without changing it; exit status 0 is taken to mean the
        // volume is consistent. Its output goes to a file under base_.
        return testsupport::RunToolWithFiles({testsupport::FindTool("ntfsfix"), "-n", image_.string()}, {},
                                             base_ / "ntfsfix.out") == 0;
    }
    std::vector<std::uint8_t> Bitmap()
    {
        DWORD error = 0;
        // Opened anew on each call, so the bitmap is read from the image as it now stands and not
        // from any cached state.
        auto device = ntfs::OpenDevice(image_.string(), error);
        auto v = ntfs::Volume::Open(std::move(device), error);
        std::vector<std::uint8_t> bits;
        EXPECT_TRUE(v && v->ReadBitmap(bits, error));
        return bits;
    }
    static bool Used(const std::vector<std::uint8_t>& bits, std::int64_t lcn)
    {
        // Bit lcn % 8 of byte lcn / 8, for example lcn 19 is bit 3 of byte 2. lcn must lie below
        // bits.size() * 8.
        return (bits[std::size_t(lcn / 8)] >> (lcn % 8)) & 1;
    }
    // The first run of `count` free clusters after `from`.
    std::int64_t FreeRun(std::uint64_t count, std::int64_t from = 0)
    {
        const auto bits = Bitmap();
        std::uint64_t n = 0;
        for (std::int64_t c = from; c < std::int64_t(bits.size() * 8); ++c) {
            // n counts the free clusters in a row and drops to 0 at any used one. With count 3 and
            // clusters 10, 11 and 12 free, n reaches 3 at c = 12 and the start 12 - 3 + 1 = 10 is
            // returned; -1 means no such run exists.
            n = Used(bits, c) ? 0 : n + 1;
            if (n == count)
                return c - std::int64_t(count) + 1;
        }
        return -1;
    }
    std::vector<HANDLE> handles_;
};

// Runs once for each fixture image.
INSTANTIATE_TEST_SUITE_P(Images, NtfsMoveTest, ::testing::ValuesIn(testsupport::kNtfsImages));

// Cases one geometry shows as well as all: only their images are unpacked.
class NtfsMoveOneImageTest : public NtfsMoveTest {};
INSTANTIATE_TEST_SUITE_P(Images, NtfsMoveOneImageTest, ::testing::Values("s512-c4096"));
class NtfsMoveSmallClusterTest : public NtfsMoveTest {};
INSTANTIATE_TEST_SUITE_P(Images, NtfsMoveSmallClusterTest, ::testing::Values("s512-c512"));

TEST_P(NtfsMoveTest, MovingEveryExtentTogetherLeavesOneRunAndTheSameBytes)
{
    const std::string before = testsupport::NtfscatBytes(image_, "/Docs/fragmented.bin", base_);
    const auto runs = Runs("/Docs/fragmented.bin");
    ASSERT_GT(runs.size(), 2u);
    std::int64_t clusters = 0;
    for (const OracleRun& r : runs)
        clusters += r.count;
    // One free stretch large enough for every cluster of the file, so the extents can be laid end
    // to end.
    const std::int64_t target = FreeRun(std::uint64_t(clusters));
    ASSERT_GE(target, 0);

    HANDLE volume = Open(L"\\\\.\\D:");
    HANDLE file = Open(L"D:\\Docs\\fragmented.bin", FILE_FLAG_NO_BUFFERING);
    std::int64_t at = target;
    // Each extent goes right after the one moved before it, so the file's clusters end up
    // contiguous from target.
    for (const OracleRun& r : runs) {
        ASSERT_EQ(Move(volume, file, r.vcn, at, DWORD(r.count)), 0u) << "vcn " << r.vcn;
        at += r.count;
    }
    // The handle's own extents follow the move.
    std::vector<std::uint8_t> out(64);
    // Asks for the layout from VCN 0 through the same file handle the moves used.
    vol::STARTING_VCN_INPUT_BUFFER in{0};
    DWORD got = 0;
    ASSERT_TRUE(vol::DeviceIoControl(file, vol::FSCTL_GET_RETRIEVAL_POINTERS, &in, sizeof in, out.data(),
                                     DWORD(out.size()), &got));
    std::int64_t lcn = 0;
    // In the retrieval pointers output, the extent count starts at offset 0 and the first extent's
    // LCN at offset 24, after the starting VCN and the first extent's next VCN.
    std::memcpy(&lcn, out.data() + 24, 8);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(lcn, target);
    CloseAll(); // ntfs-3g's tools wait for the lock the raw handle holds

    EXPECT_TRUE(Clean());
    EXPECT_TRUE(testsupport::NtfscatBytes(image_, "/Docs/fragmented.bin", base_) == before);
    // One run: VCN 0 at target, covering every cluster.
    EXPECT_EQ(Runs("/Docs/fragmented.bin"), (std::vector<OracleRun>{{0, target, clusters}}));
    // The bitmap follows: the new place in use, the old places free.
    const auto bits = Bitmap();
    for (std::int64_t c = target; c < target + clusters; ++c)
        EXPECT_TRUE(Used(bits, c));
    // Only the first cluster of each old run is checked.
    for (const OracleRun& r : runs)
        EXPECT_FALSE(Used(bits, r.lcn)) << r.lcn;
}

TEST_P(NtfsMoveOneImageTest, RefusalsChangeNothing)
{
    const std::string big = testsupport::NtfscatBytes(image_, "/Docs/big.bin", base_);
    const auto bigRuns = Runs("/Docs/big.bin");
    const auto sparseRuns = Runs("/Docs/sparse.bin");
    ASSERT_FALSE(bigRuns.empty());
    HANDLE volume = Open(L"\\\\.\\D:");
    HANDLE bigFile = Open(L"D:\\Docs\\big.bin");
    HANDLE sparse = Open(L"D:\\Docs\\sparse.bin");
    HANDLE resident = Open(L"D:\\Docs\\readme.txt");
    // Eight free clusters. Cases that must fail for some other reason aim here, so a busy target
    // is never what refuses them.
    const std::int64_t freeLcn = FreeRun(8);
    std::int64_t hole = -1;
    // The VCN of the last hole (a run with a negative LCN) in sparse.bin.
    for (const OracleRun& r : sparseRuns)
        if (r.lcn < 0)
            hole = r.vcn;
    ASSERT_GE(hole, 0);
    // Device and file are separate fields, so one case can pass a file handle where the volume
    // handle belongs.
    struct Case {
        const char* what;
        HANDLE device, file;
        std::int64_t vcn, lcn;
        DWORD count;
        DWORD code;
    } cases[] = {
        {"target in use", volume, bigFile, 0, bigRuns[0].lcn + 1, 1, ERROR_ACCESS_DENIED},
        {"target past the volume", volume, bigFile, 0, std::int64_t(1) << 40, 1, ERROR_INVALID_PARAMETER},
        {"range past the file", volume, bigFile, bigRuns.back().vcn + bigRuns.back().count, freeLcn, 1,
         ERROR_INVALID_PARAMETER},
        {"no clusters", volume, bigFile, 0, freeLcn, 0, ERROR_INVALID_PARAMETER},
        {"a sparse range", volume, sparse, hole, freeLcn, 1, ERROR_INVALID_PARAMETER},
        {"a resident file", volume, resident, 0, freeLcn, 1, ERROR_HANDLE_EOF},
        {"a file handle as the volume", bigFile, bigFile, 0, freeLcn, 1, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Move(c.device, c.file, c.vcn, c.lcn, c.count), c.code) << c.what;
    // The volume is held while the raw handle that moved stays open.
    DWORD error = 0;
    auto v = vol::NtfsVolume(L'D', error);
    ASSERT_TRUE(v);
    // The writer takes the image path and the volume that NtfsVolume found for D:.
    auto writer = ntfs::VolumeWriter::Open(image_.string(), v, error);
    ASSERT_FALSE(writer);
    EXPECT_EQ(error, ERROR_SHARING_VIOLATION);
    CloseAll();
    EXPECT_EQ(Runs("/Docs/big.bin"), bigRuns);
    EXPECT_TRUE(testsupport::NtfscatBytes(image_, "/Docs/big.bin", base_) == big);
    // freeLcn was the target of several refused moves and must still be free.
    EXPECT_FALSE(Used(Bitmap(), freeLcn));
    EXPECT_TRUE(Clean());

    // The volume's own files are never moved.
    writer = ntfs::VolumeWriter::Open(image_.string(), v, error);
    ASSERT_TRUE(writer);
    std::vector<ntfs::Run> runs;
    // Called on the writer itself, past the control code's own checks: a move within the bitmap's
    // own record is still refused.
    EXPECT_FALSE(
        writer->MoveClusters(ntfs::kBitmapRecord, 6, ntfs::kAttrData, u"", 0, freeLcn, 1, runs, error));
    EXPECT_EQ(error, ERROR_ACCESS_DENIED);
}

TEST_P(NtfsMoveOneImageTest, AnImageHeldByAnotherIsRefused)
{
    const auto runs = Runs("/Docs/fragmented.bin");
    // The target is sized for the file's second run, so the file must have at least two runs.
    const std::int64_t target = FreeRun(std::uint64_t(runs[1].count));
    // Another process holds the image's write lock, as ntfs-3g does while it
    // has the image open for writing.
    int ready[2], release[2];
    // ready carries the child's answer, 'y' if it took the lock and 'n' if not; the child then
    // blocks reading release until the parent writes to it.
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const std::string path = image_.string();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = ::open(path.c_str(), O_RDWR);
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        // l_start and l_len are zero, so the lock covers the whole file. fcntl locks belong to a
        // process, which is why a second process is needed to conflict with this one.
        const char ok = fd >= 0 && ::fcntl(fd, F_SETLK, &fl) == 0 ? 'y' : 'n';
        (void)!::write(ready[1], &ok, 1);
        char c;
        (void)!::read(release[0], &c, 1);
        ::_exit(0);
    }
    char ok = 0;
    // The parent waits for the answer, so the lock is held before the move is tried.
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    EXPECT_EQ(ok, 'y');
    HANDLE volume = Open(L"\\\\.\\D:");
    HANDLE file = Open(L"D:\\Docs\\fragmented.bin");
    EXPECT_EQ(Move(volume, file, runs[1].vcn, target, DWORD(runs[1].count)), ERROR_SHARING_VIOLATION);
    (void)!::write(release[1], "x", 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    for (int fd : {ready[0], ready[1], release[0], release[1]})
        ::close(fd);
    // Once it is let go, the same handles move.
    EXPECT_EQ(Move(volume, file, runs[1].vcn, target, DWORD(runs[1].count)), 0u);
    CloseAll();

    // An image behind a loop device may be mounted through it: refused.
    if (::geteuid() != 0 || testsupport::FindTool("losetup").empty())
        GTEST_SKIP() << "no loop devices here";
    // -f takes the first free loop device, --show prints its name, -r attaches it read-only.
    const testsupport::ToolResult loop = testsupport::RunTool({"losetup", "-f", "--show", "-r", path});
    if (loop.exitCode != 0)
        GTEST_SKIP() << "no loop device could be set up: " << loop.output;
    // The device name is the first line of losetup's output.
    std::string device = loop.output.substr(0, loop.output.find_first_of("\r\n"));
    volume = Open(L"\\\\.\\D:");
    file = Open(L"D:\\Docs\\fragmented.bin");
    EXPECT_EQ(Move(volume, file, 0, FreeRun(1), 1), ERROR_SHARING_VIOLATION);
    testsupport::RunTool({"losetup", "-d", device});
}

TEST_P(NtfsMoveSmallClusterTest, ARunListThatOutgrowsItsRecordIsRefused)
{
    // Every other cluster of big.bin goes to its own free place, apart from
    // the others, until its run list no longer fits the record.
    const std::string bytes = testsupport::NtfscatBytes(image_, "/Docs/big.bin", base_);
    const auto original = Runs("/Docs/big.bin");
    ASSERT_EQ(original.size(), 1u);
    HANDLE volume = Open(L"\\\\.\\D:");
    HANDLE file = Open(L"D:\\Docs\\big.bin");
    const auto bits = Bitmap();
    std::vector<std::int64_t> spots; // free clusters with a free one on either side
    // Clusters in steps of three whose neighbours on both sides are free. No two spots touch, and
    // no spot touches a used cluster, so each moved cluster stays a run of its own. At most 400
    // are taken.
    for (std::int64_t c = 1; c + 1 < std::int64_t(bits.size() * 8) && spots.size() < 400; c += 3)
        if (!Used(bits, c - 1) && !Used(bits, c) && !Used(bits, c + 1))
            spots.push_back(c);
    DWORD code = 0;
    std::vector<OracleRun> lastGood = original;
    std::size_t moves = 0;
    // Moving one odd VCN out of a run splits it into three runs. For example, moving VCN 1 of a
    // single run leaves VCN 0, VCN 1 at its spot, and VCN 2 onward, which is two runs more per
    // move. moves grows only after a success, so on break it is the index of the refused move.
    for (std::int64_t vcn = 1; vcn < original[0].count && moves < spots.size(); vcn += 2, ++moves) {
        code = Move(volume, file, vcn, spots[moves], 1);
        if (code != 0)
            break;
    }
    // The loop must have stopped on this error, not because it ran out of spots or VCNs, which
    // would leave code at 0.
    ASSERT_EQ(code, ERROR_INSUFFICIENT_BUFFER) << "after " << moves << " moves";
    EXPECT_GT(moves, 20u);
    CloseAll();
    EXPECT_TRUE(Clean());
    EXPECT_TRUE(testsupport::NtfscatBytes(image_, "/Docs/big.bin", base_) == bytes);
    const auto now = Runs("/Docs/big.bin");
    // After k successful moves the file has 2k + 1 runs.
    EXPECT_EQ(now.size(), 2 * moves + 1) << "the refused move changed nothing";
    // The spot the refused move aimed at stays free.
    EXPECT_FALSE(Used(Bitmap(), spots[moves]));
}

TEST_P(NtfsMoveTest, AFailureAtAnyStepLeavesTheFileWhole)
{
    using testsupport::WriteStep;
    const std::string before = testsupport::NtfscatBytes(image_, "/Docs/fragmented.bin", base_);
    // Each write and sync of a move failing in turn, in the order the move
    // makes them: the copy and its sync, the target's marks and their sync,
    // the record and its sync, then the old clusters' marks.
    struct Case {
        WriteStep step;
        long passing;       // calls of that kind that go through first
        bool recordWritten; // the file lives at its new place afterwards
    } cases[] = {
        {WriteStep::WriteAt, 0, false},  {WriteStep::SyncData, 0, false}, {WriteStep::WriteAt, 1, false},
        {WriteStep::SyncData, 1, false}, {WriteStep::WriteAt, 2, false},  {WriteStep::SyncData, 2, true},
        {WriteStep::WriteAt, 3, true},
    };
    // The cases fail, in order, the copy, its sync, the target's marks, their sync, the record,
    // its sync, and the old clusters' marks. The record counts as written from the failed record
    // sync onward, because its write went through first.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(testsupport::Name(c.step)) + " " + std::to_string(c.passing));
        // Read again on each round, because an earlier case may already have moved the second run.
        // The target is found on the current bitmap.
        const auto runs = Runs("/Docs/fragmented.bin");
        const OracleRun moved = runs[1];
        const std::int64_t target = FreeRun(std::uint64_t(moved.count));
        HANDLE volume = Open(L"\\\\.\\D:");
        HANDLE file = Open(L"D:\\Docs\\fragmented.bin");
        testsupport::FailWriteStep(c.step, c.passing);
        EXPECT_EQ(Move(volume, file, moved.vcn, target, DWORD(moved.count)), ERROR_WRITE_FAULT);
        EXPECT_TRUE(testsupport::DisarmWriteFault());
        CloseAll();

        EXPECT_TRUE(Clean());
        EXPECT_TRUE(testsupport::NtfscatBytes(image_, "/Docs/fragmented.bin", base_) == before);
        const auto after = Runs("/Docs/fragmented.bin");
        const auto bits = Bitmap();
        if (c.recordWritten) {
            ASSERT_GT(after.size(), 1u);
            EXPECT_EQ(after[1].lcn, target);
            EXPECT_TRUE(Used(bits, moved.lcn)) << "the old clusters stay marked, lost but safe";
        } else {
            EXPECT_EQ(after, runs);
            EXPECT_FALSE(Used(bits, target)) << "the target's marks were undone";
        }
        // Whatever happened, the clusters the file's second run now names are marked in use.
        EXPECT_TRUE(Used(bits, after[1].lcn));
    }
}

} // namespace
