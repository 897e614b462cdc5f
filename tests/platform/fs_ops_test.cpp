// fs_ops_test.cpp - folders, deleting, copying, moving, and the operations
// deferred to the next restart.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <set>
#include <string>

#include "fs_test_prefix.h"
#include "platform/fs.h"
#include "platform/hostfile.h"
#include "platform/lasterror.h"
#include "platform/registry.h"
#include "platform/regkey.h"
#include "tests/support/RegistryReset.h"

namespace fs = platform::fs;
namespace reg = platform::reg;
using fstest::PrefixTest;

namespace {

class FsOpsTest : public PrefixTest {
protected:
    std::vector<std::uint8_t> PendingBytes()
    {
        reg::Key key;
        std::vector<std::uint8_t> data;
        if (key.Open(reg::HKEY_LOCAL_MACHINE, L"System\\CurrentControlSet\\Control\\Session Manager",
                     KEY_READ) != ERROR_SUCCESS) {
            return data;
        }
        DWORD type = 0;
        if (reg::QueryValue(key.get(), L"PendingFileRenameOperations", &type, &data) == ERROR_SUCCESS) {
            EXPECT_EQ(type, REG_MULTI_SZ);
        }
        return data;
    }
};

TEST_F(FsOpsTest, FoldersAndDeletion)
{
    Touch("file.txt");
    EXPECT_TRUE(fs::CreateDirectory(L"C:\\New"));
    EXPECT_TRUE(fs::CreateDirectory(L"c:\\NEW\\child"));
    EXPECT_TRUE(std::filesystem::is_directory(C("New/child")));
    EXPECT_TRUE(fs::RemoveDirectory(L"C:\\new\\CHILD"));
    EXPECT_TRUE(fs::RemoveDirectory(L"C:\\new"));
    EXPECT_TRUE(fs::DeleteFile(L"C:\\FILE.TXT"));
    EXPECT_FALSE(std::filesystem::exists(C("New")));
    EXPECT_FALSE(std::filesystem::exists(C("file.txt")));

    // Links are removed themselves, never what they point at.
    MkDir("target");
    Touch("target/inside");
    std::filesystem::create_directory_symlink(C("target"), C("dirlink"));
    std::filesystem::create_symlink(C("target/inside"), C("filelink"));
    EXPECT_FALSE(fs::DeleteFile(L"C:\\dirlink"));
    EXPECT_EQ(platform::GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(fs::RemoveDirectory(L"C:\\dirlink"));
    EXPECT_TRUE(fs::DeleteFile(L"C:\\filelink"));
    EXPECT_TRUE(std::filesystem::exists(C("target/inside")));
}

TEST_F(FsOpsTest, ErrorsOfFailedSteps)
{
    Touch("file.txt");
    MkDir("full/sub");
    struct Case {
        const char* what;
        std::function<BOOL()> call;
        DWORD error;
    } cases[] = {
        {"mkdir again", [] { return fs::CreateDirectory(L"C:\\FULL"); }, ERROR_ALREADY_EXISTS},
        {"mkdir no parent", [] { return fs::CreateDirectory(L"C:\\a\\b"); }, ERROR_PATH_NOT_FOUND},
        {"rmdir not empty", [] { return fs::RemoveDirectory(L"C:\\full"); }, ERROR_DIR_NOT_EMPTY},
        {"rmdir file", [] { return fs::RemoveDirectory(L"C:\\file.txt"); }, ERROR_DIRECTORY},
        {"delete folder", [] { return fs::DeleteFile(L"C:\\full"); }, ERROR_ACCESS_DENIED},
        {"delete missing", [] { return fs::DeleteFile(L"C:\\none.txt"); }, ERROR_FILE_NOT_FOUND},
        {"delete missing dir", [] { return fs::DeleteFile(L"C:\\none\\x.txt"); }, ERROR_PATH_NOT_FOUND},
        {"move onto existing", [] { return fs::MoveFileEx(L"C:\\file.txt", L"C:\\full\\sub", 0); },
         ERROR_ALREADY_EXISTS},
        {"move missing", [] { return fs::MoveFile(L"C:\\none.txt", L"C:\\x.txt"); }, ERROR_FILE_NOT_FOUND},
        {"move to nothing", [] { return fs::MoveFileEx(L"C:\\file.txt", nullptr, 0); },
         ERROR_INVALID_PARAMETER},
        {"copy onto existing", [] { return fs::CopyFile(L"C:\\file.txt", L"C:\\file.txt", TRUE); },
         ERROR_SHARING_VIOLATION},
        {"copy folder", [] { return fs::CopyFile(L"C:\\full", L"C:\\x", FALSE); }, ERROR_ACCESS_DENIED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        platform::SetLastError(0);
        EXPECT_FALSE(c.call());
        EXPECT_EQ(platform::GetLastError(), c.error);
    }
}

TEST_F(FsOpsTest, CopyAndMove)
{
    Touch("src.txt", "content");
    ASSERT_TRUE(fs::SetFileAttributes(L"C:\\src.txt", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY));
    struct timespec times[2] = {{0, UTIME_NOW}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, C("src.txt").c_str(), times, 0), 0);

    ASSERT_TRUE(fs::CopyFile(L"C:\\SRC.TXT", L"C:\\copy.txt", TRUE));
    EXPECT_EQ(fstest::ReadFile(C("copy.txt")), "content");
    EXPECT_EQ(fs::GetFileAttributes(L"C:\\copy.txt"),
              FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);
    fs::FileAttributeData data;
    ASSERT_TRUE(fs::GetFileAttributesEx(L"C:\\copy.txt", &data));
    EXPECT_EQ(FileTimeToU64(data.ftLastWriteTime), (1000000000ull + kFileTimeUnixEpochSeconds) * 10000000ull);
    platform::SetLastError(0);
    EXPECT_FALSE(fs::CopyFile(L"C:\\src.txt", L"C:\\copy.txt", TRUE));
    EXPECT_EQ(platform::GetLastError(), ERROR_FILE_EXISTS);
    EXPECT_FALSE(fs::CopyFile(L"C:\\src.txt", L"C:\\copy.txt", FALSE)); // the copy is read-only now
    EXPECT_EQ(platform::GetLastError(), ERROR_ACCESS_DENIED);

    Touch("other.txt", "other");
    Touch("target.txt", "old");
    EXPECT_FALSE(fs::MoveFileEx(L"C:\\other.txt", L"C:\\target.txt", 0));
    EXPECT_EQ(platform::GetLastError(), ERROR_ALREADY_EXISTS);
    ASSERT_TRUE(fs::MoveFileEx(L"C:\\other.txt", L"C:\\TARGET.TXT", MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(fstest::ReadFile(C("target.txt")), "other");
    EXPECT_FALSE(std::filesystem::exists(C("other.txt")));

    // A change of case only renames the entry.
    ASSERT_TRUE(fs::MoveFile(L"C:\\target.txt", L"C:\\Target.TXT"));
    EXPECT_TRUE(std::filesystem::exists(C("Target.TXT")));
    EXPECT_FALSE(std::filesystem::exists(C("target.txt")));

    // Folders move whole.
    MkDir("tree/inner");
    Touch("tree/inner/f");
    ASSERT_TRUE(fs::MoveFile(L"C:\\tree", L"C:\\users\\moved"));
    EXPECT_TRUE(std::filesystem::exists(C("users/moved/inner/f")));
}

TEST_F(FsOpsTest, DelayedOperationsRunAtRestart)
{
    Touch("old.dll", "old");
    Touch("new.dll", "new");
    Touch("gone.txt");
    MkDir("emptydir");
    Touch("keep.txt", "keep");
    Touch("blocker.txt", "blocker");

    // Another program's pending entry stays in front of ours.
    reg::Key key;
    ASSERT_EQ(key.Create(reg::HKEY_LOCAL_MACHINE, L"System\\CurrentControlSet\\Control\\Session Manager",
                         KEY_ALL_ACCESS),
              ERROR_SUCCESS);
    auto list = [](std::initializer_list<const wchar_t*> items) {
        std::wstring s;
        for (const wchar_t* i : items) {
            s += i;
            s += L'\0';
        }
        return s + L'\0';
    };
    const std::wstring earlier = list({L"\\??\\C:\\keep.txt", L"\\??\\C:\\kept.txt"});
    ASSERT_EQ(reg::SetValue(key.get(), L"PendingFileRenameOperations", REG_MULTI_SZ,
                            platform::text::ToUtf16LE(earlier)),
              ERROR_SUCCESS);
    key.Close();

    ASSERT_TRUE(fs::MoveFileEx(L"C:\\gone.txt", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
    ASSERT_TRUE(fs::MoveFileEx(L"c:/new.dll", L"C:\\old.dll",
                               MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING));
    ASSERT_TRUE(fs::MoveFileEx(L"C:\\emptydir", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
    ASSERT_TRUE(fs::MoveFileEx(L"C:\\blocker.txt", L"C:\\keep.txt", MOVEFILE_DELAY_UNTIL_REBOOT));
    platform::SetLastError(0);
    EXPECT_FALSE(fs::MoveFileEx(L"C:\\x", L"C:\\y", MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_COPY_ALLOWED));
    EXPECT_EQ(platform::GetLastError(), ERROR_INVALID_PARAMETER);

    // Nothing happened yet; the list holds the pairs the way Windows writes them.
    EXPECT_TRUE(std::filesystem::exists(C("gone.txt")));
    const std::wstring expected = list(
        {L"\\??\\C:\\keep.txt", L"\\??\\C:\\kept.txt", L"\\??\\C:\\gone.txt", L"", L"\\??\\C:\\new.dll",
         L"!\\??\\C:\\old.dll", L"\\??\\C:\\emptydir", L"", L"\\??\\C:\\blocker.txt", L"\\??\\C:\\keep.txt"});
    EXPECT_EQ(PendingBytes(), platform::text::ToUtf16LE(expected));
    auto ops = fs::PendingFileOperations();
    ASSERT_EQ(ops.size(), 5u);
    EXPECT_EQ(ops[2].source, L"C:\\new.dll");
    EXPECT_EQ(ops[2].target, L"C:\\old.dll");
    EXPECT_TRUE(ops[2].replaceExisting);
    EXPECT_TRUE(ops[1].target.empty());

    // The list is in the prefix's registry file, so it outlives this program.
    ASSERT_EQ(reg::Flush(), ERROR_SUCCESS);
    testsupport::ResetRegistry();
    EXPECT_EQ(PendingBytes(), platform::text::ToUtf16LE(expected));

    // The restart: keep->kept, gone deleted, new->old replacing, the empty
    // folder removed; blocker->keep runs once keep is gone.
    EXPECT_EQ(fs::RunPendingFileOperations(), 5);
    EXPECT_EQ(fstest::ReadFile(C("kept.txt")), "keep");
    EXPECT_FALSE(std::filesystem::exists(C("gone.txt")));
    EXPECT_EQ(fstest::ReadFile(C("old.dll")), "new");
    EXPECT_FALSE(std::filesystem::exists(C("new.dll")));
    EXPECT_FALSE(std::filesystem::exists(C("emptydir")));
    EXPECT_EQ(fstest::ReadFile(C("keep.txt")), "blocker");
    EXPECT_TRUE(PendingBytes().empty());
    EXPECT_EQ(fs::RunPendingFileOperations(), 0);
}

// What cannot be done is asked for once however often it is asked (a clean
// that fails again), and the restart names each operation it could not
// carry out with its error; one whose file is gone already has nothing
// left to do.
TEST_F(FsOpsTest, RestartSkipsWhatCannotBeDoneAndSaysWhy)
{
    Touch("a.txt", "a");
    Touch("b.txt", "b");
    MkDir("full/x");
    for (const wchar_t* full : {L"C:\\full", L"c:\\FULL", L"C:\\full"}) {
        ASSERT_TRUE(fs::MoveFileEx(L"C:\\a.txt", L"C:\\b.txt", MOVEFILE_DELAY_UNTIL_REBOOT)); // no replace
        ASSERT_TRUE(fs::MoveFileEx(full, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));              // not empty
        ASSERT_TRUE(fs::MoveFileEx(L"C:\\missing.txt", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
    }
    // Replacing is another operation than moving beside.
    ASSERT_TRUE(
        fs::MoveFileEx(L"C:\\a.txt", L"C:\\b.txt", MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING));
    ASSERT_EQ(fs::PendingFileOperations().size(), 4u);

    std::vector<fs::PendingFileFailure> notDone;
    EXPECT_EQ(fs::RunPendingFileOperations(&notDone), 1);
    EXPECT_EQ(fstest::ReadFile(C("b.txt")), "a");
    EXPECT_TRUE(std::filesystem::exists(C("full/x")));
    EXPECT_TRUE(PendingBytes().empty());
    ASSERT_EQ(notDone.size(), 2u);
    EXPECT_EQ(notDone[0].operation.source, L"C:\\a.txt");
    EXPECT_EQ(notDone[0].operation.target, L"C:\\b.txt");
    EXPECT_EQ(notDone[0].error, DWORD(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(notDone[1].operation.source, L"C:\\full");
    EXPECT_EQ(notDone[1].error, DWORD(ERROR_DIR_NOT_EMPTY));
}

} // namespace

namespace {

// What is held is acted on: a folder reached without links and held open
// stays the place of the deletion and the write after its path is swapped
// for a link to somewhere else, and a link on the way is never followed.
TEST_F(FsOpsTest, AHeldFolderIsActedOnWhateverItsPathLeadsToLater)
{
    const std::filesystem::path base = driveC_ / "held";
    const std::filesystem::path outside = base_ / "outside";
    for (const auto& folder : {base / "a" / "b", outside / "b"})
        std::filesystem::create_directories(folder);
    fstest::WriteFile(base / "a" / "b" / "victim.txt", "inside");
    fstest::WriteFile(outside / "b" / "victim.txt", "outside");

    const int held = platform::hostfile::OpenFolderBelow(base, "a/b");
    ASSERT_GE(held, 0);
    // The path now leads out of the drive.
    std::filesystem::rename(base / "a", base / "moved");
    std::filesystem::create_directory_symlink(outside, base / "a");

    EXPECT_TRUE(fs::DeleteFileAt(held, "victim.txt"));
    EXPECT_FALSE(std::filesystem::exists(base / "moved" / "b" / "victim.txt"));
    EXPECT_EQ(fstest::ReadFile(outside / "b" / "victim.txt"), "outside");
    EXPECT_TRUE(platform::hostfile::ReplaceFileAt(
        held, "new.txt", 0600, [](int fd) { return platform::hostfile::WriteAll(fd, "written"); }));
    EXPECT_EQ(fstest::ReadFile(base / "moved" / "b" / "new.txt"), "written");
    EXPECT_FALSE(std::filesystem::exists(outside / "b" / "new.txt"));
    ::close(held);

    // Walked again, the link on the way stops the walk.
    errno = 0;
    EXPECT_EQ(platform::hostfile::OpenFolderBelow(base, "a/b"), -1);
    EXPECT_TRUE(errno == ELOOP || errno == ENOTDIR) << errno;
    EXPECT_EQ(platform::hostfile::OpenFolderBelow(base, "../held"), -1);

    // A held folder's entries: a folder is refused, a link goes itself.
    const int moved = platform::hostfile::OpenFolderBelow(base, "moved");
    ASSERT_GE(moved, 0);
    std::filesystem::create_symlink(outside / "b" / "victim.txt", base / "moved" / "link.txt");
    platform::SetLastError(0);
    EXPECT_FALSE(fs::DeleteFileAt(moved, "b"));
    EXPECT_EQ(platform::GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(fs::DeleteFileAt(moved, "link.txt"));
    EXPECT_EQ(fstest::ReadFile(outside / "b" / "victim.txt"), "outside");
    ::close(moved);
}

// After the last file of a folder went, the climb toward the base removes
// each folder left empty, and stops where the way down no longer holds: at
// a folder that holds something, a folder moved elsewhere meanwhile (within
// the base or out of it), and a name another folder took. The base stays.
TEST_F(FsOpsTest, TheClimbAfterADeletionStopsWhereTheWayDownNoLongerHolds)
{
    namespace sfs = std::filesystem;
    const sfs::path base = driveC_ / "climb";
    const sfs::path outside = base_ / "outside";
    const struct {
        const char* name;
        std::function<void()> change;
        std::set<std::string> inBase, inOutside;
    } cases[] = {
        {"nothing changed", [] {}, {}, {}},
        {"a holds a file",
         [&] { fstest::WriteFile(base / "a" / "keep.txt", "kept"); },
         {"a", "a/keep.txt"},
         {}},
        {"b moved up into the base", [&] { sfs::rename(base / "a" / "b", base / "b2"); }, {"a", "b2"}, {}},
        {"another folder took b's name",
         [&] {
             sfs::rename(base / "a" / "b", base / "a" / "old");
             sfs::create_directory(base / "a" / "b");
         },
         {"a", "a/b", "a/old"},
         {}},
        {"a moved out of the base", [&] { sfs::rename(base / "a", outside / "a"); }, {}, {"a"}},
    };
    auto listing = [](const sfs::path& top) {
        std::set<std::string> names;
        for (auto it = sfs::recursive_directory_iterator(top); it != sfs::recursive_directory_iterator();
             ++it)
            names.insert(it->path().lexically_relative(top).string());
        return names;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sfs::create_directories(base / "a" / "b" / "c");
        sfs::create_directories(outside);
        fstest::WriteFile(base / "a" / "b" / "c" / "trace.txt", "trace");
        std::vector<platform::hostfile::FolderId> way;
        const int folder = platform::hostfile::OpenFolderBelow(base, "a/b/c", way);
        ASSERT_GE(folder, 0);
        ASSERT_EQ(way.size(), 4u);
        ASSERT_TRUE(fs::DeleteFileAt(folder, "trace.txt"));
        c.change();
        platform::hostfile::RemoveEmptiedFolders(folder, "a/b/c", way);
        EXPECT_TRUE(sfs::is_directory(base));
        EXPECT_EQ(listing(base), c.inBase);
        EXPECT_EQ(listing(outside), c.inOutside);
        sfs::remove_all(base);
        sfs::remove_all(outside);
    }
}

// Tavlo's own folders inside a data folder, and the attributes it sets: a
// link planted where one of those folders belongs (or on the way to it) is
// refused as such, a link whose attributes are set is changed itself, and
// what a link leads to outside the machine keeps its mode and contents.
TEST_F(FsOpsTest, OwnFoldersAndAttributesNeverGoThroughALink)
{
    namespace sfs = std::filesystem;
    const sfs::path outside = base_ / "outside";
    sfs::create_directories(outside);
    fstest::WriteFile(outside / "kept.txt", "kept");
    sfs::permissions(outside, sfs::perms(0755), sfs::perm_options::replace);
    sfs::permissions(outside / "kept.txt", sfs::perms(0444), sfs::perm_options::replace);
    MkDir("Data");
    struct Case {
        const char* name;
        const char* link; // planted below C:\Data, to the folder outside or its file
        bool toFile;
        const wchar_t* folder;
        DWORD error;
    };
    const Case cases[] = {
        {"a link in the folder's place, named in another case", "Logs", false, L"C:\\data\\LOGS",
         ERROR_STOPPED_ON_SYMLINK},
        {"a link on the way", "Backup", false, L"C:\\Data\\Backup\\Set1", ERROR_STOPPED_ON_SYMLINK},
        {"a link to a file", "Quarantine", true, L"C:\\Data\\Quarantine", ERROR_STOPPED_ON_SYMLINK},
        {"a file in its place", nullptr, false, L"C:\\Data\\kept.txt", ERROR_PATH_NOT_FOUND},
        {"nothing there yet", nullptr, false, L"C:\\Data\\New\\Deeper", ERROR_SUCCESS},
        {"outside the base", nullptr, false, L"C:\\Elsewhere", ERROR_BAD_PATHNAME},
    };
    Touch("Data/kept.txt");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.link)
            sfs::create_symlink(c.toFile ? outside / "kept.txt" : outside, C(std::string("Data/") + c.link));
        platform::SetLastError(0);
        EXPECT_EQ(fs::CreateOwnFolder(L"C:\\Data\\", c.folder), c.error == ERROR_SUCCESS ? TRUE : FALSE);
        EXPECT_EQ(platform::GetLastError(), c.error);
    }
    EXPECT_TRUE(sfs::is_directory(sfs::symlink_status(C("Data/New/Deeper"))));
    EXPECT_FALSE(sfs::exists(C("Elsewhere")));

    // The attributes of a link are its own: none asked is no change, and
    // read-only cannot be kept on it; the file it leads to keeps its mode.
    sfs::create_symlink(outside / "kept.txt", C("Data/linked.txt"));
    EXPECT_TRUE(fs::SetFileAttributes(L"C:\\Data\\linked.txt", FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(sfs::status(outside / "kept.txt").permissions(), sfs::perms(0444));
    platform::SetLastError(0);
    EXPECT_FALSE(fs::SetFileAttributes(L"C:\\Data\\linked.txt", FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(platform::GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(sfs::is_symlink(C("Data/linked.txt")));

    EXPECT_EQ(sfs::status(outside).permissions(), sfs::perms(0755));
    EXPECT_EQ(sfs::status(outside / "kept.txt").permissions(), sfs::perms(0444));
    EXPECT_EQ(fstest::ReadFile(outside / "kept.txt"), "kept");
    std::vector<std::string> names;
    for (const auto& entry : sfs::directory_iterator(outside))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"kept.txt"});
}

} // namespace
