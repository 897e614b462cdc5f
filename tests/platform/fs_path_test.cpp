// fs_path_test.cpp - Windows paths on the prefix: drive table, resolution
// without regard to case, normalisation, long names, the temporary folder and
// per-thread WOW64 redirection.
#include <fcntl.h>
#include <sys/stat.h>

#include <thread>

#include "fs_test_prefix.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/lasterror.h"
#include "platform/regkey.h"
#include "platform/sync.h"

namespace fs = platform::fs;
using fstest::PrefixTest;

namespace {

// Adds nothing to PrefixTest; every test leans on its prefix_, driveC_ and base_ folders and its
// helpers Touch, MkDir and C, which name places under drive_c.
class FsPathTest : public PrefixTest {};

TEST_F(FsPathTest, DrivesComeFromDosdevices)
{
    auto drives = fs::Drives();
    ASSERT_EQ(drives.size(), 2u);
    EXPECT_EQ(drives[0].letter, L'C');
    EXPECT_EQ(drives[0].target, driveC_);
    EXPECT_EQ(drives[1].letter, L'Z');
    EXPECT_EQ(drives[1].target, std::filesystem::path("/"));
    // The mask sets bit n for letter 'A'+n, so C is bit 2 (4) and Z is bit 25 (33554432), and the
    // expected value is 33554436.
    EXPECT_EQ(fs::GetLogicalDrives(), (1u << 2) | (1u << 25));

    // Any letter the prefix links counts; a broken link does not.
    std::filesystem::create_directory_symlink(base_ / "home", prefix_ / "dosdevices" / "h:");
    // q: leads to a folder never created, so its bit 16 stays clear below, while h: adds bit 7
    // (128).
    std::filesystem::create_directory_symlink(base_ / "nowhere", prefix_ / "dosdevices" / "q:");
    EXPECT_EQ(fs::GetLogicalDrives(), (1u << 2) | (1u << 7) | (1u << 25));
    // HostPath gives the drive's target in its canonical form, joined with the rest of the Windows
    // path.
    EXPECT_EQ(fs::HostPath(L"h:\\x.txt").value(), std::filesystem::canonical(base_ / "home") / "x.txt");
}

// What a drive's link leads to is kept between lookups: a link pointed
// elsewhere, removed, or whose folder moved, and another prefix, show at the
// next lookup, however soon it comes.
TEST_F(FsPathTest, KeptDrivesFollowTheirLinks)
{
    namespace sfs = std::filesystem;
    const auto links = prefix_ / "dosdevices";
    sfs::create_directories(base_ / "one");
    sfs::create_directories(base_ / "two");
    // Both targets are canonical, so the expected host paths are spelled the way HostPath spells a
    // drive's target.
    const auto one = sfs::canonical(base_ / "one");
    const auto two = sfs::canonical(base_ / "two");
    sfs::create_directory_symlink(one, links / "d:");
    EXPECT_EQ(fs::HostPath(L"D:\\f").value(), one / "f");

    // The link is replaced right after a lookup, so a target kept from that lookup must not answer
    // the next one.
    sfs::remove(links / "d:");
    sfs::create_directory_symlink(two, links / "d:");
    EXPECT_EQ(fs::HostPath(L"D:\\f").value(), two / "f");

    // Its folder moves away: no drive; a link left in the old place leads
    // to the folder's new place.
    sfs::rename(two, base_ / "three");
    // Once the folder is renamed, the link dangles: D: resolves to nothing and its bit 3 drops out
    // of the mask.
    EXPECT_FALSE(fs::HostPath(L"D:\\f").has_value());
    EXPECT_EQ(fs::GetLogicalDrives() & (1u << 3), 0u);
    // A link left at the old place makes the drive link usable again through two hops, and the
    // answer is the folder's canonical new place.
    sfs::create_directory_symlink(base_ / "three", two);
    EXPECT_EQ(fs::HostPath(L"D:\\f").value(), sfs::canonical(base_ / "three") / "f");

    sfs::remove(links / "d:");
    EXPECT_FALSE(fs::HostPath(L"D:\\f").has_value());
    // A letter with no link left reports DRIVE_NO_ROOT_DIR rather than failing.
    EXPECT_EQ(fs::GetDriveType(L"D:\\"), DRIVE_NO_ROOT_DIR);

    const auto other = base_ / "other";
    // A second prefix is made; changing WINEPREFIX alone must make C: follow that prefix's drive_c
    // on the very next lookup.
    ASSERT_TRUE(platform::prefix::EnsureCreated(other));
    ::setenv("WINEPREFIX", other.c_str(), 1);
    EXPECT_EQ(fs::HostPath(L"C:\\x").value(), sfs::canonical(other / "drive_c") / "x");
    ::setenv("WINEPREFIX", prefix_.c_str(), 1);
    EXPECT_EQ(fs::HostPath(L"C:\\x").value(), driveC_ / "x");
}

TEST_F(FsPathTest, OnlyThePrefixsOwnDisksAreFixed)
{
    std::filesystem::create_directories(prefix_ / "drive_d");
    // The relative target is resolved from the dosdevices folder, so d: lands on prefix_/drive_d,
    // a disk of the prefix's own.
    std::filesystem::create_directory_symlink("../drive_d", prefix_ / "dosdevices" / "d:");
    std::filesystem::create_directories(base_ / "media");
    std::filesystem::create_directory_symlink(base_ / "media", prefix_ / "dosdevices" / "e:");

    // Drives leading into the prefix are fixed; Z: at the host root and E: at an outside folder
    // count as remote. A bare "c:" or a subfolder still gives its drive's type, and an empty root
    // or a UNC root gives DRIVE_NO_ROOT_DIR.
    struct Case {
        const wchar_t* root;
        DWORD type;
    } cases[] = {
        {L"C:\\", DRIVE_FIXED},       {L"c:", DRIVE_FIXED},     {L"C:\\windows", DRIVE_FIXED},
        {L"D:\\", DRIVE_FIXED},       {L"Z:\\", DRIVE_REMOTE},  {L"E:\\", DRIVE_REMOTE},
        {L"Q:\\", DRIVE_NO_ROOT_DIR}, {L"", DRIVE_NO_ROOT_DIR}, {L"\\\\server\\share", DRIVE_NO_ROOT_DIR},
    };
    // The loop has no SCOPED_TRACE, so the root is printed with a failure instead.
    for (const auto& c : cases)
        EXPECT_EQ(fs::GetDriveType(c.root), c.type) << platform::text::ToUtf8(c.root);

    // A kind the prefix records wins.
    platform::reg::Key key;
    // Kinds are read from the 64-bit view of this key, one string value per drive, named by its
    // lowercase letter and colon.
    ASSERT_EQ(key.Create(platform::reg::HKEY_LOCAL_MACHINE, L"Software\\Wine\\Drives",
                         KEY_ALL_ACCESS | KEY_WOW64_64KEY),
              ERROR_SUCCESS);
    ASSERT_EQ(platform::reg::SetString(key.get(), L"e:", L"cdrom"), ERROR_SUCCESS);
    ASSERT_EQ(platform::reg::SetString(key.get(), L"d:", L"network"), ERROR_SUCCESS);
    key.Close();
    // A recorded kind beats what the link suggests: e: becomes DRIVE_CDROM, and d:, a prefix disk,
    // becomes DRIVE_REMOTE.
    EXPECT_EQ(fs::GetDriveType(L"E:\\"), DRIVE_CDROM);
    EXPECT_EQ(fs::GetDriveType(L"D:\\"), DRIVE_REMOTE);
}

TEST_F(FsPathTest, ResolvesComponentsWithoutRegardToCase)
{
    // Both same/abc and same/ABC exist, so a spelling that matches neither exactly forces a choice
    // between them.
    Touch("Program Files/Foo/Bar.TXT");
    // Case folding must reach past ASCII: the case table asks for this name with its first letter
    // in the other case.
    Touch("\xc3\x84rger.txt"); // "Ärger.txt"
    Touch("same/abc");
    Touch("same/ABC");
    struct Case {
        const wchar_t* windows;
        std::string host; // relative to drive_c
    } cases[] = {
        {L"C:\\Program Files\\Foo\\Bar.TXT", "Program Files/Foo/Bar.TXT"},
        {L"c:\\PROGRAM FILES\\foo\\bar.txt", "Program Files/Foo/Bar.TXT"},
        {L"C:/program files/FOO/BAR.txt", "Program Files/Foo/Bar.TXT"},
        {L"\\\\?\\C:\\program files\\foo\\bar.txt", "Program Files/Foo/Bar.TXT"},
        {L"\\\\.\\C:\\program files\\foo\\bar.txt", "Program Files/Foo/Bar.TXT"},
        {L"C:\\Program Files\\.\\Foo\\..\\foo\\\\bar.txt", "Program Files/Foo/Bar.TXT"},
        {L"C:\\Program Files\\Foo\\Bar.TXT. . ", "Program Files/Foo/Bar.TXT"},
        {L"C:\\\x00e4RGER.TXT", "\xc3\x84rger.txt"},
        // Missing names are kept as written, so new files get the caller's spelling.
        {L"C:\\program files\\foo\\New.txt", "Program Files/Foo/New.txt"},
        {L"C:\\PROGRAM FILES\\Missing\\Sub\\x.txt", "Program Files/Missing/Sub/x.txt"},
        // An exact match wins; otherwise the choice is stable.
        {L"C:\\same\\abc", "same/abc"},
        {L"C:\\same\\ABC", "same/ABC"},
        {L"C:\\same\\Abc", "same/ABC"},
        {L"C:\\..\\..\\windows", "windows"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::text::ToUtf8(c.windows));
        auto host = fs::HostPath(c.windows);
        // An ASSERT inside the loop ends the whole test on the first path that fails to resolve.
        ASSERT_TRUE(host.has_value());
        EXPECT_EQ(*host, driveC_ / c.host);
    }
    // Z: maps to the host root, and existing host names are matched without regard to case there
    // too: BIN finds bin.
    EXPECT_EQ(fs::HostPath(L"Z:\\usr\\BIN").value(), std::filesystem::path("/usr/bin"));
}

TEST_F(FsPathTest, CaseLookupFollowsChangesToFolders)
{
    Touch("dir/Alpha");
    // An old folder's listing is kept for the next lookups...
    struct timespec old[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, C("dir").c_str(), old, 0), 0);
    EXPECT_EQ(fs::HostPath(L"C:\\DIR\\ALPHA").value(), C("dir/Alpha"));
    // ...and dropped once the folder changes.
    std::filesystem::rename(C("dir/Alpha"), C("dir/Beta"));
    EXPECT_EQ(fs::HostPath(L"C:\\dir\\BETA").value(), C("dir/Beta"));
    // Alpha is gone, so the name counts as missing and is kept as written.
    EXPECT_EQ(fs::HostPath(L"C:\\dir\\ALPHA").value(), C("dir/ALPHA"));
    // INVALID_FILE_ATTRIBUTES shows that the dropped listing no longer answers for Alpha.
    EXPECT_EQ(fs::GetFileAttributes(L"C:\\dir\\alpha"), INVALID_FILE_ATTRIBUTES);
}

// Inside a walk's scope a folder is read once, even one changed a moment ago,
// so is a drive. The scope's end (the outermost one) lets them be seen as
// they are now.
TEST_F(FsPathTest, WalkScopeReadsEachFolderOnce)
{
    Touch("dir/Alpha");
    {
        // Until this outermost scope ends, each folder listing and each drive lookup is taken once
        // and reused.
        fs::FolderListingScope walk;
        EXPECT_EQ(fs::HostPath(L"C:\\DIR\\ALPHA").value(), C("dir/Alpha"));
        std::filesystem::rename(C("dir/Alpha"), C("dir/Beta"));
        {
            // An inner scope ending must leave what the outer scope holds untouched.
            fs::FolderListingScope inner;
        }
        // Still answered from the listing taken before the rename, although the file is now Beta.
        EXPECT_EQ(fs::HostPath(L"C:\\dir\\ALPHA").value(), C("dir/Alpha"));
        // Beta is not in that listing, so BETA counts as missing and keeps its spelling.
        EXPECT_EQ(fs::HostPath(L"C:\\dir\\BETA").value(), C("dir/BETA"));
        // The exact spelling is still asked of the folder itself.
        EXPECT_EQ(fs::HostPath(L"C:\\dir\\Beta").value(), C("dir/Beta"));
        // A drive is asked once too.
        EXPECT_FALSE(fs::HostPath(L"H:\\x.txt"));
        // H: was looked up as missing already in this scope, so the new link stays unseen until
        // the scope ends.
        std::filesystem::create_directory_symlink(base_ / "home", prefix_ / "dosdevices" / "h:");
        EXPECT_FALSE(fs::HostPath(L"H:\\x.txt"));
    }
    // With the scope gone, dir is read again and BETA finds the real Beta.
    EXPECT_EQ(fs::HostPath(L"C:\\dir\\BETA").value(), C("dir/Beta"));
    EXPECT_EQ(fs::HostPath(L"C:\\dir\\ALPHA").value(), C("dir/ALPHA"));
    EXPECT_EQ(fs::HostPath(L"H:\\x.txt").value(), std::filesystem::canonical(base_ / "home") / "x.txt");
}

// Inside a walk scope, whether a path exists is answered from its folder's
// listing; the answers and errors are those the disk gives outside one.
TEST_F(FsPathTest, WalkScopeAnswersExistenceAsTheDiskDoes)
{
    Touch("dir/Alpha.dll");
    Touch("dir/sub/x.txt");
    // On a host that tells case apart, dir and Dir are two folders; whichever one the lookup picks
    // decides whether other.txt is found, and the scope must pick the same one.
    Touch("Dir/other.txt"); // a second spelling of the folder
    Touch("file.txt");
    MkDir("windows/system32");
    Touch("windows/system32/native.dll");
    MkDir("windows/syswow64");
    Touch("windows/syswow64/wow.dll");
    // A folder link and a dangling file link check that existence through links matches the disk's
    // own answer.
    std::filesystem::create_directory_symlink(C("dir"), C("linked"));
    std::filesystem::create_symlink(C("nowhere"), C("dir/dangling"));
    const wchar_t* const paths[] = {
        L"C:\\dir\\Alpha.dll",
        L"C:\\DIR\\ALPHA.DLL",
        L"c:\\dir\\alpha.dll\\",
        L"C:\\dir\\Beta.dll",
        L"C:\\Dir\\other.txt",
        L"C:\\dir\\other.txt",
        L"C:\\dir\\sub",
        L"C:\\dir\\sub\\X.TXT",
        L"C:\\missing\\x.txt",
        L"C:\\file.txt\\x",
        L"C:\\linked\\alpha.dll",
        L"C:\\dir\\dangling",
        L"C:\\dir\\.\\sub\\..\\Alpha.dll",
        L"C:\\windows\\system32\\native.dll",
        L"C:\\windows\\system32\\wow.dll",
        L"C:\\",
        L"Q:\\x",
        L"C:\\a<b",
        // Forms a plain full path parse leaves to the full one.
        L"C:/dir/Alpha.dll",
        L"c:\\dir\\\\sub\\x.txt",
        L"C:\\dir\\Alpha.dll.",
        L"C:\\dir\\Alpha.dll  ",
        L"C:\\dir.\\Alpha.dll",
        L"C:\\dir\\sub\\..",
        L"C:\\dir\\a|b\\x.txt",
        L"C:\\dir\\*.dll",
        L"C:dir\\Alpha.dll",
    };
    // Each path is asked twice, first with redirection on and then off, because system32 names
    // lead to syswow64 only while it is on.
    for (bool redirected : {true, false}) {
        void* old = nullptr;
        if (!redirected) {
            // old receives the state that the revert below puts back.
            ASSERT_TRUE(fs::Wow64DisableWow64FsRedirection(&old));
        }
        for (const wchar_t* path : paths) {
            SCOPED_TRACE(platform::text::ToUtf8(path) + (redirected ? " redirected" : ""));
            // Starting both calls from the same marker value means that a call which leaves the
            // last error alone still compares equal.
            platform::SetLastError(0xdead);
            // The answer outside any scope is the reference for the scoped calls.
            const BOOL outside = fs::PathFileExists(path);
            const DWORD outsideError = platform::GetLastError();
            // A fresh scope for each path, ending with the loop body, so each comparison starts
            // from a first listing.
            fs::FolderListingScope walk;
            platform::SetLastError(0xdead);
            EXPECT_EQ(fs::PathFileExists(path), outside);
            EXPECT_EQ(platform::GetLastError(), outsideError);
            // The second call must be answered from the listing the first call stored, with the
            // same result.
            EXPECT_EQ(fs::PathFileExists(path), outside); // again, from what is kept
        }
        if (!redirected) {
            ASSERT_TRUE(fs::Wow64RevertWow64FsRedirection(old));
        }
    }
    // A scope keeps the folders as they were when first listed.
    fs::FolderListingScope walk;
    // dir is listed here, so the file created next stays unseen for as long as this scope lives.
    EXPECT_FALSE(fs::PathFileExists(L"C:\\dir\\later.txt"));
    Touch("dir/later.txt");
    EXPECT_FALSE(fs::PathFileExists(L"C:\\dir\\later.txt"));
}

TEST_F(FsPathTest, BadPathsAnswerWin32Errors)
{
    // UNC forms give ERROR_BAD_NETPATH; device, volume and bare drive forms give
    // ERROR_NOT_SUPPORTED; '<' or '*' in the last name gives ERROR_INVALID_NAME, but '|' in a
    // folder on the way gives ERROR_PATH_NOT_FOUND.
    struct Case {
        const wchar_t* path;
        DWORD error;
    } cases[] = {
        {L"", ERROR_PATH_NOT_FOUND},
        {L"\\\\server\\share\\file.txt", ERROR_BAD_NETPATH},
        {L"//server/share", ERROR_BAD_NETPATH},
        {L"\\\\?\\UNC\\server\\share", ERROR_BAD_NETPATH},
        {L"\\\\.\\PhysicalDrive0", ERROR_NOT_SUPPORTED},
        {L"\\\\.\\C:", ERROR_NOT_SUPPORTED},
        {L"\\\\?\\C:", ERROR_NOT_SUPPORTED},
        {L"\\\\?\\Volume{01234567-0000-0000-0000-000000000000}\\x", ERROR_NOT_SUPPORTED},
        {L"\\??\\GLOBALROOT\\Device", ERROR_NOT_SUPPORTED},
        {L"Q:\\file.txt", ERROR_PATH_NOT_FOUND},
        {L"C:\\a<b", ERROR_INVALID_NAME},
        {L"C:\\dir\\x*.txt", ERROR_INVALID_NAME},
        {L"C:\\a|b\\c", ERROR_PATH_NOT_FOUND},
        {L"1:\\x", ERROR_INVALID_NAME},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::text::ToUtf8(c.path));
        platform::SetLastError(0xdead);
        // The marker proves that a failing ToHostPath leaves its output argument untouched.
        std::filesystem::path host = "/marker";
        EXPECT_FALSE(fs::ToHostPath(c.path, host));
        EXPECT_EQ(platform::GetLastError(), c.error);
        EXPECT_EQ(host, std::filesystem::path("/marker"));
        // The same path must also fail through GetFileAttributes.
        EXPECT_EQ(fs::GetFileAttributes(c.path), INVALID_FILE_ATTRIBUTES);
    }
}

TEST_F(FsPathTest, HostPathsBecomeWindowsPaths)
{
    // drive_c itself becomes the drive root, with its trailing backslash.
    EXPECT_EQ(fs::ToWindowsPath(driveC_), L"C:\\");
    EXPECT_EQ(fs::ToWindowsPath(driveC_ / "windows" / "win.ini"), L"C:\\windows\\win.ini");
    // Spelled through the prefix's own link, still C:.
    EXPECT_EQ(fs::ToWindowsPath(prefix_ / "dosdevices" / "c:" / "users"), L"C:\\users");
    // Host paths outside every prefix drive fall to Z:, and the host root becomes Z:\.
    EXPECT_EQ(fs::ToWindowsPath("/usr/share/doc"), L"Z:\\usr\\share\\doc");
    EXPECT_EQ(fs::ToWindowsPath("/"), L"Z:\\");
}

TEST_F(FsPathTest, FullPathNormalisesLikeWindows)
{
    // Any case is accepted, and the current directory is kept in the spelling found on disk.
    ASSERT_TRUE(fs::SetCurrentDirectory(L"c:\\USERS"));
    EXPECT_EQ(fs::CurrentDirectory(), L"C:\\users");
    struct Case {
        const wchar_t* in;
        const wchar_t* out;
    } cases[] = {
        {L"C:\\a\\b\\..\\c", L"C:\\a\\c"},
        {L"c:/a//b/./", L"C:\\a\\b\\"},
        {L"C:\\a\\b.  ", L"C:\\a\\b"},
        {L"C:\\..\\..", L"C:\\"},
        {L"x.txt", L"C:\\users\\x.txt"},
        {L"..\\windows\\*.ini", L"C:\\windows\\*.ini"},
        {L"\\temp", L"C:\\temp"},
        {L"C:rel", L"C:\\users\\rel"},
        {L"D:rel", L"D:\\rel"},
        {L"\\\\?\\C:\\keep. ", L"C:\\keep. "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::text::ToUtf8(c.in));
        EXPECT_EQ(fs::FullPath(c.in), c.out);
    }

    // Buffer rules: too small answers the size needed with the terminator.
    wchar_t buf[32];
    wchar_t* filePart = nullptr;
    const std::wstring want = L"C:\\users\\file.txt";
    // want is 17 characters; a buffer of 17 leaves no room for the terminator, so 18 comes back.
    // With 18, the answer is 17, the length copied.
    EXPECT_EQ(fs::GetFullPathName(L"file.txt", DWORD(want.size()), buf, &filePart), want.size() + 1);
    EXPECT_EQ(fs::GetFullPathName(L"file.txt", DWORD(want.size() + 1), buf, &filePart), want.size());
    EXPECT_EQ(std::wstring(buf), want);
    ASSERT_NE(filePart, nullptr);
    EXPECT_EQ(std::wstring(filePart), L"file.txt");
    // A path ending in a separator has no file part, so filePart is set to null; 7 is the length
    // of C:\dir\.
    EXPECT_EQ(fs::GetFullPathName(L"C:\\dir\\", 32, buf, &filePart), 7u);
    EXPECT_EQ(filePart, nullptr);
}

TEST_F(FsPathTest, LongPathSpellsNamesAsOnDisk)
{
    Touch("Program Files/Foo/Bar.TXT");
    EXPECT_EQ(fs::LongPath(L"c:\\PROGRAM FILES\\foo\\bar.txt"), L"C:\\Program Files\\Foo\\Bar.TXT");
    wchar_t buf[8];
    // The on-disk spelling C:\Program Files needs 16 characters plus the terminator, more than 8,
    // so 17 comes back.
    EXPECT_EQ(fs::GetLongPathName(L"c:\\program files", buf, 8), 17u);

    platform::SetLastError(0);
    // A missing last name gives ERROR_FILE_NOT_FOUND, and a missing folder on the way gives
    // ERROR_PATH_NOT_FOUND.
    EXPECT_EQ(fs::GetLongPathName(L"C:\\Program Files\\Foo\\none.txt", buf, 8), 0u);
    EXPECT_EQ(platform::GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(fs::GetLongPathName(L"C:\\nodir\\none.txt", buf, 8), 0u);
    EXPECT_EQ(platform::GetLastError(), ERROR_PATH_NOT_FOUND);

    // No 8.3 names are kept: the short form of an existing path is the path.
    wchar_t shortBuf[64];
    // 20 is the length of C:\Program Files\Foo without the terminator.
    EXPECT_EQ(fs::GetShortPathName(L"C:\\Program Files\\Foo", shortBuf, 64), 20u);
    EXPECT_EQ(std::wstring(shortBuf), L"C:\\Program Files\\Foo");
}

TEST_F(FsPathTest, TempPathIsTheUsersTempFolder)
{
    const std::wstring expected = L"C:\\users\\" + fstest::HostUser() + L"\\Temp\\";
    EXPECT_EQ(fs::TempPath(), expected);
    wchar_t small[4];
    // A 4-character buffer is too small, so the size needed, terminator included, comes back.
    EXPECT_EQ(fs::GetTempPath(4, small), expected.size() + 1);

    wchar_t name[MAX_PATH];
    // With 0 as the number a free name is chosen and the file is created; only the first three
    // letters of the prefix are used.
    UINT n = fs::GetTempFileName(expected, L"tavlo", 0, name);
    ASSERT_NE(n, 0u);
    std::wstring made(name);
    EXPECT_TRUE(platform::text::StartsWithNoCase(made, expected + L"tav"));
    EXPECT_TRUE(platform::text::EndsWithNoCase(made, L".tmp"));
    EXPECT_TRUE(fs::PathFileExists(made));
    // A second call picks another free name.
    wchar_t other[MAX_PATH];
    ASSERT_NE(fs::GetTempFileName(expected, L"tavlo", 0, other), 0u);
    EXPECT_NE(std::wstring(other), made);
    // With a number given nothing is created.
    EXPECT_EQ(fs::GetTempFileName(expected, L"ab", 0x1f, name), 0x1fu);
    EXPECT_EQ(std::wstring(name), expected + L"ab1F.tmp");
    EXPECT_FALSE(fs::PathFileExists(name));
}

TEST_F(FsPathTest, RedirectionIsPerThread)
{
    Touch("windows/system32/only64.dll");
    Touch("windows/syswow64/only32.dll");
    const auto sys32 = C("windows/system32");
    const auto wow = C("windows/syswow64");

    // With redirection on, system32 leads to syswow64 except under drivers\etc, spool and
    // catroot2; Sysnative reaches the real system32 only while redirection is on.
    struct Case {
        const wchar_t* path;
        std::filesystem::path redirected; // with redirection on
        std::filesystem::path plain;      // with redirection off
    } cases[] = {
        {L"C:\\Windows\\System32\\x.dll", wow / "x.dll", sys32 / "x.dll"},
        {L"C:\\windows\\system32", wow, sys32},
        {L"C:\\windows\\system32\\drivers\\etc\\hosts", sys32 / "drivers/etc/hosts",
         sys32 / "drivers/etc/hosts"},
        {L"C:\\windows\\system32\\drivers\\x.sys", wow / "drivers/x.sys", sys32 / "drivers/x.sys"},
        {L"C:\\windows\\system32\\spool\\printers", sys32 / "spool/printers", sys32 / "spool/printers"},
        {L"C:\\windows\\system32\\catroot2\\a", sys32 / "catroot2/a", sys32 / "catroot2/a"},
        {L"C:\\windows\\Sysnative\\x.dll", sys32 / "x.dll", C("windows/Sysnative/x.dll")},
        {L"C:\\windows\\notepad.exe", C("windows/notepad.exe"), C("windows/notepad.exe")},
    };
    auto check = [&](bool redirected) {
        for (const Case& c : cases) {
            SCOPED_TRACE(platform::text::ToUtf8(c.path));
            auto host = fs::HostPath(c.path);
            ASSERT_TRUE(host.has_value());
            EXPECT_EQ(*host, redirected ? c.redirected : c.plain);
        }
    };

    EXPECT_TRUE(fs::Wow64FsRedirectionEnabled());
    check(true);
    // only32.dll lives only in syswow64, so system32 shows it while redirection is on and hides
    // only64.dll.
    EXPECT_TRUE(fs::PathFileExists(L"C:\\windows\\system32\\only32.dll"));
    EXPECT_FALSE(fs::PathFileExists(L"C:\\windows\\system32\\only64.dll"));

    // Another thread turns it off for itself only.
    platform::Event off, checked;
    std::thread other([&] {
        // old starts non-null so that the check of the null written back into it means something.
        void* old = reinterpret_cast<void*>(0x1234);
        EXPECT_TRUE(fs::Wow64DisableWow64FsRedirection(&old));
        EXPECT_EQ(old, nullptr);
        // Signals the main thread to check that its own redirection is still on while this thread
        // has it off.
        off.Set();
        check(false);
        EXPECT_TRUE(fs::PathFileExists(L"C:\\windows\\system32\\only64.dll"));
        // The revert waits until the main thread has finished its checks.
        checked.Wait();
        EXPECT_TRUE(fs::Wow64RevertWow64FsRedirection(old));
        EXPECT_TRUE(fs::Wow64FsRedirectionEnabled());
    });
    off.Wait();
    check(true);
    checked.Set();
    other.join();

    // Nested disable/revert restores each level.
    void* first = nullptr;
    void* second = nullptr;
    // Each disable stores the state before it; reverting second leaves redirection off, and
    // reverting first turns it back on.
    ASSERT_TRUE(fs::Wow64DisableWow64FsRedirection(&first));
    ASSERT_TRUE(fs::Wow64DisableWow64FsRedirection(&second));
    EXPECT_TRUE(fs::Wow64RevertWow64FsRedirection(second));
    EXPECT_FALSE(fs::Wow64FsRedirectionEnabled());
    EXPECT_TRUE(fs::Wow64RevertWow64FsRedirection(first));
    EXPECT_TRUE(fs::Wow64FsRedirectionEnabled());

    platform::SetLastError(0);
    // A null out-pointer is refused with ERROR_INVALID_PARAMETER.
    EXPECT_FALSE(fs::Wow64DisableWow64FsRedirection(nullptr));
    EXPECT_EQ(platform::GetLastError(), ERROR_INVALID_PARAMETER);
}

} // namespace
