// Tests of the file helpers: whole-file ANSI texts, the recursive delete with
// its delete-at-restart fallback, folder sizes, and file names of paths.
#include "SysHelpers.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/fs.h"
#include "platform/text.h"
#include "syshelpers_fixture.h"

namespace fsys = std::filesystem;
namespace pfs = platform::fs;

namespace {

using SysHelpersFileText = SysHelpersTest;
using SysHelpersDeleteTree = SysHelpersTest;
using SysHelpersFolderSize = SysHelpersTest;

// ---------------------------------------------------------- file texts

TEST_F(SysHelpersFileText, AnsiRoundTripThroughFiles)
{
    // The expected bytes are the characters' Windows-1252 codes, so the helpers convert through
    // that ANSI code page in both directions.
    struct Case {
        const char* name;
        std::wstring text;
        std::string bytes; // as the file holds them
    } cases[] = {
        {"empty", L"", ""},
        {"plain", L"hosts line\r\n127.0.0.1 localhost\r\n", "hosts line\r\n127.0.0.1 localhost\r\n"},
        {"windows-1252", L"caf\u00e9 \u20ac \u2122", "caf\xe9 \x80 \x99"},
    };
    fsys::path host = Host("texts/file.txt");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The helper writes over existing content and cuts off the rest.
        WriteBytes(host, "previous content that is longer than any case");
        EXPECT_EQ(WriteStringToFile(Win(host), c.text), 1);
        EXPECT_EQ(ReadBytes(host), c.bytes);
        // The marker shows that a successful read replaces the whole string.
        std::wstring back = L"marker";
        EXPECT_EQ(ReadFileToString(Win(host), back), 1);
        EXPECT_EQ(back, c.text);
    }
}

TEST_F(SysHelpersFileText, CharactersOutsideTheCodePageBecomeQuestionMarks)
{
    fsys::path host = Host("texts/wide.txt");
    WriteBytes(host, "");
    // Chinese characters have no Windows-1252 code, so each becomes one question mark and the call
    // still reports success.
    EXPECT_EQ(WriteStringToFile(Win(host), L"\u4e2d\u6587"), 1);
    EXPECT_EQ(ReadBytes(host), "??");
}

TEST_F(SysHelpersFileText, WriteToMissingFileCreatesNothing)
{
    fsys::path host = Host("texts/missing.txt");
    // A missing file, or a missing folder, gives 0 and no file is created.
    EXPECT_EQ(WriteStringToFile(Win(host), L"text"), 0);
    EXPECT_FALSE(fsys::exists(host));
    EXPECT_EQ(WriteStringToFile(Win(Host("no such folder/x.txt")), L"text"), 0);
}

TEST_F(SysHelpersFileText, WriteStringToHandleWithEmptyTextEmptiesTheFile)
{
    fsys::path host = Host("texts/handle.txt");
    WriteBytes(host, "0123456789");
    HANDLE file =
        pfs::CreateFile(Win(host), GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // Wherever the file position is, the text goes to the start.
    pfs::SetFilePointer(file, 5, nullptr, FILE_BEGIN);
    // The text is written from the start of the file and the rest is cut off, so an empty text
    // leaves a file of 0 bytes although the position was 5.
    EXPECT_EQ(WriteStringToHandle(file, L""), 1);
    std::wstring text = L"marker";
    // Reading through the same handle also starts at the beginning.
    EXPECT_EQ(ReadHandleToString(file, text), 1);
    EXPECT_EQ(text, L"");
    pfs::CloseHandle(file);
    EXPECT_EQ(ReadBytes(host), "");
}

TEST_F(SysHelpersFileText, ReadStopsAtTheFirstZeroByte)
{
    // The read stops at the first zero byte, and a zero at the very start still counts as a
    // successful read of an empty text.
    struct Case {
        const char* name;
        std::string bytes;
        std::wstring text;
    } cases[] = {
        {"empty file", "", L""},
        {"zero in the middle", std::string("ab\0cd", 5), L"ab"},
        {"zero first", std::string("\0abc", 4), L""},
        {"zero last", std::string("abc\0", 4), L"abc"},
    };
    fsys::path host = Host("texts/read.txt");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(host, c.bytes);
        std::wstring text = L"marker";
        EXPECT_EQ(ReadFileToString(Win(host), text), 1);
        EXPECT_EQ(text, c.text);
    }
}

TEST_F(SysHelpersFileText, FailedReadsLeaveTheTextAlone)
{
    std::wstring text = L"marker";
    EXPECT_EQ(ReadFileToString(Win(Host("texts/missing.txt")), text), 0);
    EXPECT_EQ(text, L"marker");

    // The helpers open without sharing: a file someone holds open is refused.
    fsys::path host = Host("texts/held.txt");
    WriteBytes(host, "held");
    // The holder shares nothing, so both helpers fail to open the file.
    HANDLE holder = pfs::CreateFile(Win(host), GENERIC_READ, 0, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    EXPECT_EQ(ReadFileToString(Win(host), text), 0);
    EXPECT_EQ(WriteStringToFile(Win(host), L"other"), 0);
    EXPECT_EQ(text, L"marker");
    pfs::CloseHandle(holder);
    // The refused write left the content intact.
    EXPECT_EQ(ReadBytes(host), "held");

    // A file of 4 GiB or more is refused rather than read as its first
    // (size mod 4 GiB) bytes. The file is sparse: it takes no disk space.
    fsys::path huge = Host("texts/huge.bin");
    WriteBytes(huge, "abc");
    // The size is 2^32 + 3 = 4294967299 bytes; taken mod 4 GiB it is 3, which would read as "abc".
    fsys::resize_file(huge, (std::uintmax_t{1} << 32) + 3);
    EXPECT_EQ(ReadFileToString(Win(huge), text), 0);
    EXPECT_EQ(text, L"marker");
    fsys::remove(huge);

    // A handle without read access cannot be read.
    HANDLE writeOnly = pfs::CreateFile(Win(host), GENERIC_WRITE, 0, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    ASSERT_NE(writeOnly, INVALID_HANDLE_VALUE);
    // A handle without read access gives 0 and leaves the text unchanged.
    EXPECT_EQ(ReadHandleToString(writeOnly, text), 0);
    EXPECT_EQ(text, L"marker");
    pfs::CloseHandle(writeOnly);
}

// ----------------------------------------------------- DeleteDirectoryTree

bool IsPending(const std::wstring& windowsPath)
{
    // Entries with an empty target are pending deletions; paths are compared without regard to
    // case, as Windows paths are.
    for (const auto& op : pfs::PendingFileOperations())
        if (platform::text::EqualsNoCase(op.source, windowsPath) && op.target.empty())
            return true;
    return false;
}

TEST_F(SysHelpersDeleteTree, MissingFolderIsError13AndTouchesNothing)
{
    BOOL reboot = FALSE;
    EXPECT_EQ(DeleteDirectoryTree(Win(Host("nothing here")), TRUE, &reboot, TRUE), 13u);
    EXPECT_FALSE(reboot);
    // Nothing is scheduled even though scheduling was allowed.
    EXPECT_TRUE(pfs::PendingFileOperations().empty());
}

TEST_F(SysHelpersDeleteTree, DeletesFilesAndSubfolders)
{
    for (BOOL removeFolder : {TRUE, FALSE}) {
        fsys::path root = Host("tree");
        WriteBytes(root / "a.txt", "a");
        WriteBytes(root / "sub" / "b.txt", "bb");
        WriteBytes(root / "sub" / "deeper" / "c.txt", "ccc");
        fsys::create_directories(root / "empty");
        BOOL reboot = FALSE;
        // With and without the trailing backslash.
        std::wstring path = Win(root) + (removeFolder ? L"" : L"\\");
        EXPECT_EQ(DeleteDirectoryTree(path, removeFolder, &reboot, TRUE), 0u);
        EXPECT_FALSE(reboot);
        EXPECT_EQ(fsys::exists(root), !removeFolder);
        if (!removeFolder) {
            EXPECT_TRUE(fsys::is_empty(root));
        }
    }
}

TEST_F(SysHelpersDeleteTree, LinkAndItsTargetAreLeftAloneAndTheFolderIsScheduled)
{
    fsys::path outside = Host("outside");
    WriteBytes(outside / "keep.txt", "keep");
    fsys::path root = Host("tree");
    WriteBytes(root / "a.txt", "a");
    fsys::create_directories(root);
    // A directory link inside the tree points to a folder outside it.
    fsys::create_directory_symlink(outside, root / "junction");

    // Without scheduling: the folder stays, nothing is recorded.
    BOOL reboot = FALSE;
    // The link is neither followed nor removed, so the folder stays non-empty; with the last
    // argument FALSE nothing is scheduled and the reboot flag stays clear.
    EXPECT_EQ(DeleteDirectoryTree(Win(root), TRUE, &reboot, FALSE), DWORD(ERROR_DIR_NOT_EMPTY));
    EXPECT_FALSE(reboot);
    EXPECT_FALSE(IsPending(Win(root)));

    // With scheduling: the folder goes on the delete-at-restart list.
    EXPECT_EQ(DeleteDirectoryTree(Win(root), TRUE, &reboot, TRUE), DWORD(ERROR_DIR_NOT_EMPTY));
    EXPECT_TRUE(reboot);
    EXPECT_TRUE(IsPending(Win(root)));

    // a.txt was already deleted by the first call; the link remains and its target's file is
    // untouched.
    EXPECT_FALSE(fsys::exists(root / "a.txt"));
    EXPECT_TRUE(fsys::is_symlink(root / "junction"));
    EXPECT_EQ(ReadBytes(outside / "keep.txt"), "keep");
}

TEST_F(SysHelpersDeleteTree, LaterSuccessDoesNotHideAnEarlierFailure)
{
    // A read-only file cannot be deleted (as on Windows); the subfolder
    // after it deletes cleanly, and the result still tells of the failure.
    fsys::path root = Host("tree");
    WriteBytes(root / "a-locked.txt", "locked");
    ASSERT_TRUE(pfs::SetFileAttributes(Win(root / "a-locked.txt"), FILE_ATTRIBUTE_READONLY));
    WriteBytes(root / "z-sub" / "b.txt", "b");

    BOOL reboot = FALSE;
    // The folder was to be kept (FALSE), yet the result still carries the access error from the
    // locked file.
    EXPECT_EQ(DeleteDirectoryTree(Win(root), FALSE, &reboot, TRUE), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(reboot);
    // The read-only file, not the folder, is scheduled for deletion at restart, and it stays on
    // disk until then.
    EXPECT_TRUE(IsPending(Win(root / "a-locked.txt")));
    EXPECT_TRUE(fsys::exists(root / "a-locked.txt"));
    EXPECT_FALSE(fsys::exists(root / "z-sub"));

    // The reboot flag pointer may be null.
    EXPECT_EQ(DeleteDirectoryTree(Win(root), TRUE, nullptr, TRUE), DWORD(ERROR_DIR_NOT_EMPTY));
}

// ---------------------------------------------------------- GetFolderSize

TEST_F(SysHelpersFolderSize, CountsFilesOnlyAndSkipsDesktopIniAndLinks)
{
    fsys::path root = Host("sized");
    WriteBytes(root / "a.txt", std::string(10, 'a'));
    WriteBytes(root / "desktop.ini", std::string(100, 'd'));
    WriteBytes(root / "sub" / "b.bin", std::string(20, 'b'));
    WriteBytes(root / "sub" / "Desktop.INI", std::string(50, 'd'));
    WriteBytes(root / "sub" / "deeper" / "c", std::string(5, 'c'));
    // A folder named desktop.ini is skipped with all it holds.
    WriteBytes(root / "sub" / "deeper" / "DESKTOP.ini" / "big", std::string(1000, 'x'));
    fsys::create_directories(root / "sub" / "empty");
    WriteBytes(Host("elsewhere") / "linked", std::string(3000, 'l'));
    fsys::create_directory_symlink(Host("elsewhere"), root / "link");

    // The count is added to, not overwritten: 7 plus the three counted files a.txt, b.bin and c
    // makes 10.
    ULONGLONG count = 7; // the helper adds to what the caller has
    // 10 + 20 + 5 = 35. The two desktop.ini files (100 and 50 bytes), the desktop.ini folder with
    // its 1000 bytes and the 3000 linked bytes are all left out.
    EXPECT_EQ(GetFolderSize(Win(root), &count), 35u);
    EXPECT_EQ(count, 10u);
    // Extra trailing backslashes do not change the result, and the count pointer may be null.
    EXPECT_EQ(GetFolderSize(Win(root) + L"\\\\\\", nullptr), 35u);
    // Only b.bin (20) and c (5) count below sub.
    EXPECT_EQ(GetFolderSize(Win(root / "sub"), nullptr), 25u);

    count = 0;
    // A missing folder gives 0 and leaves the count at 0.
    EXPECT_EQ(GetFolderSize(Win(Host("missing")), &count), 0u);
    EXPECT_EQ(count, 0u);
}

// --------------------------------------------------- GetFileNameFromPath

TEST(SysHelpersFileName, Table)
{
    // A trailing backslash stays with the last folder name, a bare root comes back whole, and both
    // slash kinds separate names, doubled ones included.
    struct Case {
        const wchar_t* path;
        const wchar_t* name;
    } cases[] = {
        {L"C:\\dir\\file.txt", L"file.txt"},
        {L"C:\\dir\\sub\\", L"sub\\"},
        {L"C:\\file", L"file"},
        {L"C:file", L"file"},
        {L"C:\\", L"C:\\"},
        {L"dir/file.txt", L"file.txt"},
        {L"dir\\\\file", L"file"},
        {L"file.txt", L"file.txt"},
        {L"\\\\server\\share", L"share"},
        {L"", L""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetFileNameFromPath(c.path), c.name) << platform::text::ToUtf8(c.path);
}

} // namespace
