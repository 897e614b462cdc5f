// The duplicate-file scanner over a temporary prefix: grouping, what is
// never read, what is never entered, 64-bit sizes and cancel.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "maintenance/DuplicateFileScanner.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "tests/support/ReservedNames.h"
#include "tests/support/RunTool.h"
#include "tests/support/TempPrefix.h"
#include "tests/support/TestDeadline.h"

namespace {

using testsupport::TempPrefix;
using testsupport::WriteBytes;
namespace stdfs = std::filesystem;

class FinishWaiter : public IDuplicateFileScanResultsReceiver {
public:
    void OnDuplicateScanFinished() override
    {
        std::lock_guard lock(m_mutex);
        ++m_calls;
        m_done.notify_all();
    }
    bool Wait()
    {
        std::unique_lock lock(m_mutex);
        return m_done.wait_until(lock, testsupport::TestDeadline(), [&] { return m_calls > 0; });
    }
    int Calls()
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    int m_calls = 0;
};

std::map<std::wstring, DWORD> Categories()
{
    return {{L".mp3", kDupAudio}, {L".txt", kDupDocuments}, {L".jpg", kDupImages}, {L".avi", kDupVideo}};
}

// Bytes the process has read through system calls so far.
unsigned long long BytesRead()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    unsigned long long value = 0;
    while (io >> key >> value)
        if (key == "rchar:")
            return value;
    return 0;
}

std::string Pattern(std::size_t size, char seed)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = char(seed + i * 7 % 251);
    return bytes;
}

void MakeSparse(const stdfs::path& path, unsigned long long size, const std::string& tail)
{
    WriteBytes(path, "");
    ASSERT_EQ(::truncate(path.c_str(), off_t(size - tail.size())), 0);
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out.write(tail.data(), std::streamsize(tail.size()));
}

struct ScanOutcome {
    std::vector<CDuplicateFileList> groups;
    DWORD stage = 0, counted = 0, duplicates = 0;
    double fraction = 0;
};

ScanOutcome Scan(const std::wstring& folder, DWORD categories, bool subfolders = true)
{
    FinishWaiter waiter;
    ScanOutcome out;
    {
        CDuplicateFileScanner scanner(&waiter, Categories());
        scanner.AddFolder(folder, subfolders ? 1 : 0, categories);
        EXPECT_TRUE(waiter.Wait());
        scanner.GetScanProgress(&out.stage, &out.counted, &out.duplicates, &out.fraction, nullptr);
        scanner.GetResults(&out.groups);
    }
    EXPECT_EQ(waiter.Calls(), 1);
    return out;
}

class DuplicateScanner : public ::testing::Test {
protected:
    TempPrefix prefix{"dupes"};
    stdfs::path Dir() const { return prefix.DriveC() / "Data"; }
};

TEST_F(DuplicateScanner, GroupsIdenticalFilesOnly)
{
    const std::string big = Pattern(5000, 'a');
    std::string tailDiffers = big;
    tailDiffers.back() ^= 1;
    WriteBytes(Dir() / "one.txt", "abc");
    WriteBytes(Dir() / "sub" / "two.txt", "abc");
    WriteBytes(Dir() / "sub" / "deeper" / "three.mp3", "abc"); // another category, same bytes
    WriteBytes(Dir() / "head.txt", big);
    WriteBytes(Dir() / "tail.txt", tailDiffers); // same first KB, different end
    WriteBytes(Dir() / "empty1.txt", "");
    WriteBytes(Dir() / "empty2.txt", "");
    WriteBytes(Dir() / "hidden.txt", "abc");
    WriteBytes(Dir() / "readonly.txt", "abc");
    ASSERT_TRUE(platform::fs::SetFileAttributes(L"C:\\Data\\hidden.txt", FILE_ATTRIBUTE_HIDDEN));
    ASSERT_TRUE(platform::fs::SetFileAttributes(L"C:\\Data\\readonly.txt", FILE_ATTRIBUTE_READONLY));

    const ScanOutcome all = Scan(L"C:\\Data", kDupDocuments | kDupAudio);
    ASSERT_EQ(all.groups.size(), 1u);
    const CDuplicateFileList& group = all.groups[0];
    EXPECT_EQ(group.md5, L"900150983cd24fb0d6963f7d28e17f72"); // md5 of "abc"
    EXPECT_EQ(group.size, 3u);
    EXPECT_EQ(group.made, 1u);
    // In the order one walk finds them: a subfolder's files where the
    // subfolder is listed, before the names that follow it.
    EXPECT_EQ(group.paths,
              (std::vector<std::wstring>{L"C:\\Data\\one.txt", L"C:\\Data\\sub\\deeper\\three.mp3",
                                         L"C:\\Data\\sub\\two.txt"}));
    EXPECT_EQ(group.category, CDuplicateFileScanner(nullptr, Categories()).CategoryOf(group.paths[0]));
    // Empty files are counted, hidden and read-only ones are not.
    EXPECT_EQ(all.counted, 7u);
    EXPECT_EQ(all.duplicates, 3u);
    EXPECT_EQ(all.stage, kDupStageFinished);
    EXPECT_EQ(all.fraction, 100.0);

    // Documents only: the audio twin is neither counted nor grouped.
    const ScanOutcome docs = Scan(L"C:\\Data", kDupDocuments);
    ASSERT_EQ(docs.groups.size(), 1u);
    EXPECT_EQ(docs.groups[0].paths.size(), 2u);
    EXPECT_EQ(docs.counted, 6u);

    // Without subfolders only the top folder's files are looked at.
    EXPECT_TRUE(Scan(L"C:\\Data", kDupOther, false).groups.empty());

    // No category: told at once, nothing found.
    const ScanOutcome none = Scan(L"C:\\Data", 0);
    EXPECT_TRUE(none.groups.empty());
    EXPECT_EQ(none.counted, 0u);
}

TEST_F(DuplicateScanner, SetsSplitWhereTheirBytesPart)
{
    // Several read pieces long, so classes split mid-file and at the end.
    const std::string a = Pattern(3 << 20, 'a');
    auto changed = [&](std::size_t at) {
        std::string copy = a;
        copy[at] ^= 0x5a;
        return copy;
    };
    WriteBytes(Dir() / "a1.bin", a);
    WriteBytes(Dir() / "x" / "b.bin", changed(2 << 20));
    WriteBytes(Dir() / "a2.bin", a);
    WriteBytes(Dir() / "x" / "c.bin", changed(a.size() - 1));
    WriteBytes(Dir() / "x" / "c2.bin", changed(a.size() - 1));
    WriteBytes(Dir() / "x" / "d.bin", changed(1500));
    WriteBytes(Dir() / "y" / "a3.bin", a);
    // More copies than are compared side by side: digested one by one.
    for (int i = 0; i < 70; ++i)
        WriteBytes(Dir() / "many" / ("m" + std::to_string(i) + ".txt"), "the same few bytes");

    const ScanOutcome outcome = Scan(L"C:\\Data", kDupOther);
    std::map<std::size_t, std::vector<std::wstring>> bySetSize;
    for (const CDuplicateFileList& group : outcome.groups)
        bySetSize[group.paths.size()] = group.paths;
    ASSERT_EQ(outcome.groups.size(), 3u);
    EXPECT_EQ(bySetSize[3],
              (std::vector<std::wstring>{L"C:\\Data\\a1.bin", L"C:\\Data\\a2.bin", L"C:\\Data\\y\\a3.bin"}));
    EXPECT_EQ(bySetSize[2], (std::vector<std::wstring>{L"C:\\Data\\x\\c.bin", L"C:\\Data\\x\\c2.bin"}));
    EXPECT_EQ(bySetSize[70].size(), 70u);
    for (const CDuplicateFileList& group : outcome.groups) {
        const auto host = platform::fs::HostPath(group.paths.front());
        ASSERT_TRUE(host);
        const testsupport::ToolResult sum = testsupport::RunTool({"md5sum", host->string()});
        EXPECT_EQ(platform::text::ToUtf8(group.md5), sum.output.substr(0, 32));
    }
    EXPECT_EQ(outcome.duplicates, 75u);
}

// A file's identity, so that two spellings of one name are told apart and
// two names of one file are not.
std::pair<dev_t, ino_t> Identity(const stdfs::path& host)
{
    struct stat st {};
    EXPECT_EQ(::lstat(host.c_str(), &st), 0) << host;
    return {st.st_dev, st.st_ino};
}

using Groups = std::set<std::set<std::pair<dev_t, ino_t>>>;

TEST_F(DuplicateScanner, GroupsMatchJdupesWithCaseOnlyNamesAndHardLinks)
{
    WriteBytes(Dir() / "Index.html", "upper page");
    WriteBytes(Dir() / "index.html", "lower page");
    WriteBytes(Dir() / "sub" / "copy.html", "upper page");
    WriteBytes(Dir() / "README", "read me");
    WriteBytes(Dir() / "readme", "read me");
    // Names of one file: not a copy of each other, whether or not a real copy exists.
    WriteBytes(Dir() / "solo.bin", "linked, no copy");
    stdfs::create_hard_link(Dir() / "solo.bin", Dir() / "sub" / "solo-link.bin");
    WriteBytes(Dir() / "pair.bin", "linked, with a copy");
    stdfs::create_hard_link(Dir() / "pair.bin", Dir() / "sub" / "pair-link.bin");
    WriteBytes(Dir() / "sub" / "pair-copy.bin", "linked, with a copy");

    Groups ours;
    for (const CDuplicateFileList& group : Scan(L"C:\\Data", kDupOther).groups) {
        std::set<std::pair<dev_t, ino_t>> files;
        for (const std::wstring& path : group.paths) {
            const auto host = platform::fs::HostPath(path);
            ASSERT_TRUE(host) << platform::text::ToUtf8(path);
            files.insert(Identity(*host));
        }
        EXPECT_EQ(files.size(), group.paths.size()) << "two names of one file in a group";
        ours.insert(files);
    }

    const testsupport::ToolResult peer = testsupport::RunTool({"jdupes", "-r", "-q", Dir().string()});
    ASSERT_EQ(peer.exitCode, 0) << peer.output;
    Groups theirs;
    std::set<std::pair<dev_t, ino_t>> current;
    std::istringstream lines(peer.output);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty()) {
            if (!current.empty())
                theirs.insert(current);
            current.clear();
        } else {
            current.insert(Identity(line));
        }
    }
    if (!current.empty())
        theirs.insert(current);
    EXPECT_EQ(theirs.size(), 3u);
    EXPECT_EQ(ours, theirs);
}

TEST_F(DuplicateScanner, ReadsOnlyTheFirstKilobyteWhenHeadsDiffer)
{
    constexpr std::size_t kSize = 4 << 20;
    WriteBytes(Dir() / "a.bin", Pattern(kSize, 'a'));
    WriteBytes(Dir() / "b.bin", Pattern(kSize, 'b'));
    const unsigned long long before = BytesRead();
    const ScanOutcome outcome = Scan(L"C:\\Data", kDupOther);
    const unsigned long long read = BytesRead() - before;
    EXPECT_TRUE(outcome.groups.empty());
    // Two quick keys (1 KB each) and the folder listing, never a whole file.
    EXPECT_LT(read, 256u * 1024u);
}

TEST_F(DuplicateScanner, NeverEntersLinksOrExcludedFolders)
{
    const stdfs::path outside = prefix.Root() / "outside";
    WriteBytes(outside / "x.txt", "linked twin");
    WriteBytes(Dir() / "x.txt", "linked twin");
    stdfs::create_directory_symlink(outside, Dir() / "linkdir");
    stdfs::create_symlink(Dir() / "x.txt", Dir() / "alias.txt");
    // The Windows folder is excluded, files directly in it too.
    WriteBytes(prefix.DriveC() / "windows" / "w1.txt", "windows twin");
    WriteBytes(prefix.DriveC() / "windows" / "system32" / "w2.txt", "windows twin");
    WriteBytes(Dir() / "fifo-neighbour.txt", "fifo");
    ASSERT_EQ(::mkfifo((Dir() / "pipe.txt").c_str(), 0600), 0);

    const ScanOutcome outcome = Scan(L"C:\\", kDupOther);
    EXPECT_TRUE(outcome.groups.empty());
}

TEST_F(DuplicateScanner, FoldersBelowTheTopKeepTheirAttributesAndNames)
{
    // Below the top folder the walk goes by host names: what the stored
    // attributes of a folder say, and names differing only in case, count
    // as they do in a listing by Windows path.
    WriteBytes(Dir() / "Kept" / "k.txt", "twin");
    WriteBytes(Dir() / "kept" / "k.txt", "twin");
    WriteBytes(Dir() / "HiddenDir" / "h.txt", "twin");
    WriteBytes(Dir() / "SystemDir" / "s.txt", "twin");
    WriteBytes(Dir() / "Deep" / "er" / "x.txt", "twin");
    ASSERT_TRUE(platform::fs::SetFileAttributes(L"C:\\Data\\HiddenDir", FILE_ATTRIBUTE_HIDDEN));
    ASSERT_TRUE(platform::fs::SetFileAttributes(L"C:\\Data\\SystemDir", FILE_ATTRIBUTE_SYSTEM));
    // The top folder as the user typed it, in another case than on disk.
    const ScanOutcome outcome = Scan(L"c:\\DATA", kDupOther);
    ASSERT_EQ(outcome.groups.size(), 1u);
    EXPECT_EQ(outcome.groups[0].paths,
              (std::vector<std::wstring>{L"c:\\DATA\\Deep\\er\\x.txt", L"c:\\DATA\\Kept\\k.txt",
                                         L"c:\\DATA\\kept\\k.txt"}));
    EXPECT_EQ(outcome.counted, 3u);
}

TEST_F(DuplicateScanner, NamesOutsideAsciiComeBackAsTheyAre)
{
    // The walk keeps names packed, a character below 0x80 in a byte and any
    // other in several; each must come back whole, and each file must still
    // open by its host name where that differs from its Windows name.
    const std::wstring top = L"C:\\D\u00e4t\u00e4";
    const std::vector<std::wstring> names = {L"plain.txt", L"\u00dcn\u00ef\\\u00e7\u00f8d\u00e9.txt",
                                             L"\u65e5\u672c\\\U0001F600.txt",
                                             L"deep\\\u0416\u0416\u0416\u0416\u0416\u0416\\x\u00ff.txt"};
    for (const std::wstring& name : names) {
        const auto host = platform::fs::HostPath(top + L"\\" + name);
        ASSERT_TRUE(host);
        WriteBytes(*host, "same bytes in every name");
    }
    const ScanOutcome outcome = Scan(top, kDupOther);
    ASSERT_EQ(outcome.groups.size(), 1u);
    std::set<std::wstring> found(outcome.groups[0].paths.begin(), outcome.groups[0].paths.end());
    std::set<std::wstring> expected;
    for (const std::wstring& name : names)
        expected.insert(top + L"\\" + name);
    EXPECT_EQ(found, expected);
}

// A file whose name holds a character Windows reserves is a copy like any
// other: the group holds every one under the name Wine shows the machine's
// programs, and each is read by its host name.
TEST_F(DuplicateScanner, NamesWindowsReservesAreFoundAsWineShowsThem)
{
    TAVLO_REQUIRE_WINE();
    ASSERT_TRUE(testsupport::ReservedNames::PlantInto(Dir()));
    const ScanOutcome outcome = Scan(L"C:\\Data", kDupOther);
    ASSERT_EQ(outcome.groups.size(), 1u);
    EXPECT_EQ(testsupport::ReservedNames::Below(outcome.groups[0].paths, L"C:\\Data"),
              testsupport::ReservedNames::Shown());
    EXPECT_EQ(outcome.groups[0].size, testsupport::ReservedNames::Bytes().size());
    // Each file comes with its host path, the file the walk found, which
    // the tools act on: every planted file once.
    ASSERT_EQ(outcome.groups[0].hosts.size(), outcome.groups[0].paths.size());
    std::set<stdfs::path> hosts(outcome.groups[0].hosts.begin(), outcome.groups[0].hosts.end());
    std::set<stdfs::path> planted;
    for (const auto& entry : stdfs::directory_iterator(Dir()))
        planted.insert(entry.path());
    EXPECT_EQ(hosts, planted);
}

// Two files of 4 GiB and 3 bytes, zeros up to their last bytes, which part
// them, and a file of three zeros, their size modulo 2^32. A size cut to 32
// bits would put the three in one class and find them the same (three zero
// bytes each, read at the start); kept whole, the small one stands alone and
// the large ones part at their last bytes, read past 4 GiB, without reading
// the gigabytes before them.
TEST_F(DuplicateScanner, SizesAboveFourGigabytesKeepTheirValue)
{
    constexpr unsigned long long kSize = (4ull << 30) + 3;
    MakeSparse(Dir() / "huge1.img", kSize, "xyz");
    MakeSparse(Dir() / "huge2.img", kSize, "xyw");
    WriteBytes(Dir() / "small.img", std::string("\0\0\0", 3));
    const unsigned long long before = BytesRead();
    const ScanOutcome outcome = Scan(L"C:\\Data", kDupOther);
    EXPECT_TRUE(outcome.groups.empty()) << outcome.groups.size() << " group(s), the first of "
                                        << (outcome.groups.empty() ? 0 : outcome.groups[0].size) << " bytes";
    EXPECT_EQ(outcome.counted, 3u);
    EXPECT_LT(BytesRead() - before, 16ull << 20);
}

TEST_F(DuplicateScanner, CancelKeepsTheGroupsFoundSoFar)
{
    WriteBytes(Dir() / "s1.txt", "small");
    WriteBytes(Dir() / "s2.txt", "small");
    MakeSparse(Dir() / "b1.bin", 512ull << 20, "end");
    MakeSparse(Dir() / "b2.bin", 512ull << 20, "end");
    FinishWaiter waiter;
    CDuplicateFileScanner scanner(&waiter, Categories());
    scanner.AddFolder(L"C:\\Data", 1, kDupOther);
    std::vector<CDuplicateFileList> groups;
    while (groups.empty() && std::chrono::steady_clock::now() < testsupport::TestDeadline()) {
        scanner.GetResults(&groups);
        std::this_thread::yield();
    }
    scanner.CancelScan();
    ASSERT_TRUE(waiter.Wait());
    groups.clear();
    scanner.GetResults(&groups);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].size, 5u);
    DWORD stage = 0;
    scanner.GetScanProgress(&stage, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(stage, kDupStageFinished);
}

TEST_F(DuplicateScanner, DroppedMidScanStopsAndJoins)
{
    MakeSparse(Dir() / "b1.bin", 256ull << 20, "end");
    MakeSparse(Dir() / "b2.bin", 256ull << 20, "end");
    FinishWaiter waiter;
    {
        CDuplicateFileScanner scanner(&waiter, Categories());
        scanner.AddFolder(L"C:\\Data", 1, kDupOther);
        scanner.AddFolder(L"C:\\Data", 1, kDupOther); // refused: one scan per scanner
    }
    EXPECT_EQ(waiter.Calls(), 1);
}

} // namespace
