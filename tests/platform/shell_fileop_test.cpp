// Recycling into the freedesktop Trash and moving without overwriting.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "platform/shellfileop.h"
#include "tests/support/RunTool.h"
#include "tests/support/TempPrefix.h"

namespace {

using namespace testsupport;
namespace stdfs = std::filesystem;

// Each test gets its own prefix and XDG data folder. Members are built in declaration order, so
// data exists before xdg points XDG_DATA_HOME at it. The variable is restored before the folder is
// removed.
class ShellFileOp : public ::testing::Test {
protected:
    TempPrefix prefix{"shellop"};
    TempDir data{"xdg"};
    ScopedEnv xdg{"XDG_DATA_HOME", data.Path().string()};
};

TEST_F(ShellFileOp, RecycledFilesAreInTheTrashUnderTheirOriginalPath)
{
    // The space and percent sign in the name must be percent-encoded in the trashinfo Path line,
    // which is checked below.
    WriteBytes(prefix.DriveC() / "Docs" / "a b%.txt", "one");
    WriteBytes(prefix.DriveC() / "Other" / "a b%.txt", "two"); // same name: its own slot
    stdfs::create_symlink(prefix.DriveC() / "Docs" / "a b%.txt", prefix.DriveC() / "link.txt");
    // One result per input, in input order, so indexes 0 to 4 match the five paths.
    const auto results = platform::shell::RecycleFiles(
        {L"C:\\Docs\\a b%.txt", L"C:\\Other\\a b%.txt", L"C:\\link.txt", L"C:\\Docs", L"C:\\missing.txt"});
    ASSERT_EQ(results.size(), 5u);
    EXPECT_EQ(results[0].error, ERROR_SUCCESS);
    EXPECT_EQ(results[1].error, ERROR_SUCCESS);
    EXPECT_EQ(results[2].error, ERROR_ACCESS_DENIED); // a link is never taken
    EXPECT_EQ(results[3].error, ERROR_ACCESS_DENIED); // nor a folder
    EXPECT_EQ(results[4].error, ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(stdfs::exists(prefix.DriveC() / "Docs" / "a b%.txt"));
    // The refused link stays where it was.
    EXPECT_TRUE(stdfs::is_symlink(prefix.DriveC() / "link.txt"));

    const stdfs::path trash = data.Path() / "Trash";
    EXPECT_EQ(ReadBytes(trash / "files" / "a b%.txt"), "one");
    // The second file with the same name gets the suffix (2) before its extension, so both survive
    // in files.
    EXPECT_EQ(ReadBytes(trash / "files" / "a b% (2).txt"), "two");
    // The info file is named after the trashed file plus .trashinfo.
    const std::string info = ReadBytes(trash / "info" / "a b%.txt.trashinfo");
    EXPECT_NE(info.find("[Trash Info]\nPath=/"), std::string::npos);
    // The space becomes %20 and % becomes %25, and the path is the host path under drive_c.
    EXPECT_NE(info.find("/drive_c/Docs/a%20b%25.txt\n"), std::string::npos);

    // The desktop's own trash tools agree, where installed.
    if (std::system("command -v trash-list >/dev/null 2>&1") == 0) {
        const ToolResult listed = RunTool({"trash-list"});
        EXPECT_NE(listed.output.find((prefix.DriveC() / "Docs" / "a b%.txt").string()), std::string::npos)
            << listed.output;
        EXPECT_NE(listed.output.find((prefix.DriveC() / "Other" / "a b%.txt").string()), std::string::npos);
    }
}

// A trash the user keeps elsewhere through a link: the file goes there, as
// every program of the desktop puts it, but the folder the link leads to
// keeps its mode.
TEST_F(ShellFileOp, ALinkedTrashKeepsTheModeOfWhatItLeadsTo)
{
    const stdfs::path elsewhere = data.Path() / "elsewhere";
    stdfs::create_directories(elsewhere);
    // The mode is set explicitly so the check below can see whether RecycleFiles changed it.
    stdfs::permissions(elsewhere, stdfs::perms(0755), stdfs::perm_options::replace);
    stdfs::create_directory_symlink(elsewhere, data.Path() / "Trash");
    WriteBytes(prefix.DriveC() / "old.txt", "old");
    const auto results = platform::shell::RecycleFiles({L"C:\\old.txt"});
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].error, ERROR_SUCCESS);
    EXPECT_EQ(ReadBytes(elsewhere / "files" / "old.txt"), "old");
    EXPECT_EQ(stdfs::status(elsewhere).permissions(), stdfs::perms(0755));
    // The link itself is not replaced by a real folder.
    EXPECT_TRUE(stdfs::is_symlink(data.Path() / "Trash"));
}

TEST_F(ShellFileOp, MoveRenamesOnCollisionAndNeverOverwrites)
{
    WriteBytes(prefix.DriveC() / "From" / "song.mp3", "new");
    WriteBytes(prefix.DriveC() / "From" / "noext", "plain");
    WriteBytes(prefix.DriveC() / "To" / "song.mp3", "kept");
    // With song.mp3 and song (2).mp3 both taken, the first free name is song (3).mp3.
    WriteBytes(prefix.DriveC() / "To" / "song (2).mp3", "kept too");
    const auto results = platform::shell::MoveFiles({L"C:\\From\\song.mp3", L"C:\\From\\noext"}, L"C:\\To");
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].error, ERROR_SUCCESS);
    EXPECT_EQ(results[0].newPath, L"C:\\To\\song (3).mp3");
    EXPECT_EQ(ReadBytes(prefix.DriveC() / "To" / "song.mp3"), "kept");
    EXPECT_EQ(ReadBytes(prefix.DriveC() / "To" / "song (2).mp3"), "kept too");
    EXPECT_EQ(ReadBytes(prefix.DriveC() / "To" / "song (3).mp3"), "new");
    // Without a collision the file keeps its name, with or without an extension.
    EXPECT_EQ(ReadBytes(prefix.DriveC() / "To" / "noext"), "plain");

    // A destination folder that does not exist fails the move and leaves the source in place.
    const auto bad = platform::shell::MoveFiles({L"C:\\To\\noext"}, L"C:\\Nowhere");
    EXPECT_EQ(bad[0].error, ERROR_PATH_NOT_FOUND);
    EXPECT_TRUE(stdfs::exists(prefix.DriveC() / "To" / "noext"));
}

} // namespace
