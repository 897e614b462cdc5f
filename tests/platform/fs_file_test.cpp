// fs_file_test.cpp - attributes and file handles: DOS attributes kept in the
// mode bits and the "user.DOSATTRIB" attribute, share modes, creation
// dispositions, reading, writing, seeking, sizes and times.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fs_test_prefix.h"
#include "platform/fs.h"
#include "platform/hostfile.h"
#include "platform/lasterror.h"
#include "tests/support/FifoWatch.h"

namespace fs = platform::fs;
using fstest::PrefixTest;

namespace {

std::string DosAttribText(const std::filesystem::path& p)
{
    char buf[64];
    ssize_t n = ::getxattr(p.c_str(), "user.DOSATTRIB", buf, sizeof(buf));
    return n < 0 ? std::string("<none>") : std::string(buf, size_t(n));
}

class FsFileTest : public PrefixTest {};

// Every case works on the same host file or folder in turn, so each one starts from whatever the
// previous case left. Read-only never shows in the stored text (system plus read-only stores
// "0x4") because it lives in the mode bits. Archive alone leaves no attribute at all, and a folder
// reads back with FILE_ATTRIBUTE_DIRECTORY added to what was set.
TEST_F(FsFileTest, AttributesRoundTrip)
{
    Touch("f.txt", "data");
    MkDir("dir");
    struct Case {
        const wchar_t* path;
        DWORD set;
        DWORD get;
        std::string xattr; // what is stored beside the file
    } cases[] = {
        {L"C:\\f.txt", FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_HIDDEN, "0x2"},
        {L"C:\\f.txt", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE,
         FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE, "0x22"},
        {L"C:\\f.txt", FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY,
         FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY, "0x4"},
        {L"C:\\f.txt", FILE_ATTRIBUTE_NORMAL, FILE_ATTRIBUTE_NORMAL, "0x0"},
        {L"C:\\f.txt", FILE_ATTRIBUTE_ARCHIVE, FILE_ATTRIBUTE_ARCHIVE, "<none>"},
        {L"C:\\DIR", FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN, "0x2"},
        {L"C:\\dir", 0, FILE_ATTRIBUTE_DIRECTORY, "<none>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::text::ToUtf8(c.path) + " " + std::to_string(c.set));
        ASSERT_TRUE(fs::SetFileAttributes(c.path, c.set));
        EXPECT_EQ(fs::GetFileAttributes(c.path), c.get);
        // "C:\\DIR" and "C:\\dir" resolve to the same host folder, so the attribute is checked on
        // the file the layer actually changed, whatever case the Windows path used.
        EXPECT_EQ(DosAttribText(fs::HostPath(c.path).value()), c.xattr);
    }

    // Read-only is the mode without write bits, both ways.
    ASSERT_TRUE(fs::SetFileAttributes(L"C:\\f.txt", FILE_ATTRIBUTE_READONLY));
    struct stat st;
    ASSERT_EQ(::stat(C("f.txt").c_str(), &st), 0);
    // The 0222 mask covers the write bits of owner, group and others; all of them must be cleared.
    EXPECT_EQ(st.st_mode & 0222, 0u);
    ASSERT_TRUE(fs::SetFileAttributes(L"C:\\f.txt", FILE_ATTRIBUTE_ARCHIVE));
    ASSERT_EQ(::stat(C("f.txt").c_str(), &st), 0);
    // Dropping read-only must bring back at least the owner's write bit.
    EXPECT_NE(st.st_mode & S_IWUSR, 0u);
    ::chmod(C("f.txt").c_str(), 0444);
    // A chmod done outside the layer is seen too: mode 0444 alone reads as read-only. Archive is
    // added because the previous call left no stored attribute.
    EXPECT_EQ(fs::GetFileAttributes(L"C:\\f.txt"), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);

    // Values other tools wrote are read back, hexadecimal or decimal text.
    ::chmod(C("f.txt").c_str(), 0644);
    // The five bytes include a trailing NUL, as some tools write it. 0x26 is hidden, system and
    // archive; read-only is absent because the mode is back to 0644.
    ASSERT_EQ(::setxattr(C("f.txt").c_str(), "user.DOSATTRIB", "0x26\0", 5, 0), 0);
    EXPECT_EQ(fs::GetFileAttributes(L"C:\\f.txt"),
              FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE);
    // A bare decimal "2" with no NUL and no "0x" is read as hidden.
    ASSERT_EQ(::setxattr(C("f.txt").c_str(), "user.DOSATTRIB", "2", 1, 0), 0);
    EXPECT_EQ(fs::GetFileAttributes(L"C:\\f.txt"), FILE_ATTRIBUTE_HIDDEN);

    // Dot-files count as hidden; links are reparse points.
    Touch(".profile");
    // No attribute is stored for ".profile"; the leading dot alone makes it hidden.
    EXPECT_EQ(fs::GetFileAttributes(L"C:\\.profile"), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
    std::filesystem::create_symlink(C("f.txt"), C("flink"));
    // A link to a file reports only the reparse point, without the target's archive bit.
    EXPECT_EQ(fs::GetFileAttributes(L"C:\\flink"), FILE_ATTRIBUTE_REPARSE_POINT);
    std::filesystem::create_symlink(C("missing"), C("dangling"));
    // A dangling link gives the same answer, so the link's target is not consulted here.
    EXPECT_EQ(fs::GetFileAttributes(L"C:\\dangling"), FILE_ATTRIBUTE_REPARSE_POINT);

    // Cleared first, so the error code checked next can only come from this call.
    platform::SetLastError(0);
    EXPECT_EQ(fs::GetFileAttributes(L"C:\\none.txt"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(platform::GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(fs::GetFileAttributes(L"C:\\nodir\\none.txt"), INVALID_FILE_ATTRIBUTES);
    // A missing file in an existing folder gives ERROR_FILE_NOT_FOUND; a missing parent folder
    // gives ERROR_PATH_NOT_FOUND.
    EXPECT_EQ(platform::GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_FALSE(fs::SetFileAttributes(L"C:\\none.txt", FILE_ATTRIBUTE_HIDDEN));
    EXPECT_EQ(platform::GetLastError(), ERROR_FILE_NOT_FOUND);

    fs::FileAttributeData data;
    ASSERT_TRUE(fs::GetFileAttributesEx(L"C:\\f.txt", &data));
    // "data" was written by Touch, so the size is 4 bytes.
    EXPECT_EQ(data.nFileSizeLow, 4u);
    EXPECT_TRUE(fs::PathFileExists(L"c:\\F.TXT"));
    EXPECT_TRUE(fs::PathIsDirectory(L"c:\\dir"));
    EXPECT_FALSE(fs::PathIsDirectory(L"c:\\f.txt"));
}

// The second opening succeeds only if each handle's access is allowed by the other's share mode.
// In the second row the first shares only reading, so a writer is refused. In the fourth row the
// first writes while the second would share only reading, so the second is refused as well.
// FILE_READ_ATTRIBUTES asks for no data and conflicts with nothing, while DELETE needs
// FILE_SHARE_DELETE from the handle already open.
TEST_F(FsFileTest, ShareModesConflictAsOnWindows)
{
    Touch("shared.txt", "x");
    const DWORD R = GENERIC_READ, W = GENERIC_WRITE, SR = FILE_SHARE_READ, SW = FILE_SHARE_WRITE,
                SD = FILE_SHARE_DELETE;
    struct Case {
        DWORD access1, share1, access2, share2;
        bool secondOpens;
    } cases[] = {
        {R, SR, R, SR, true},
        {R, SR, W, SR | SW, false}, // the first does not let others write
        {R, SR | SW, W, SR | SW, true},
        {W, SR | SW, R, SR, false}, // the second would deny the first's writing
        {R, 0, R, SR, false},
        {R, 0, FILE_READ_ATTRIBUTES, 0, true}, // no data access, no conflict
        {R | W, SR | SW | SD, DELETE, SR | SW | SD, true},
        {R, SR, DELETE, SR | SW | SD, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.access1) + "/" + std::to_string(c.share1) + " then " +
                     std::to_string(c.access2) + "/" + std::to_string(c.share2));
        HANDLE a = fs::CreateFile(L"C:\\shared.txt", c.access1, c.share1, OPEN_EXISTING, 0);
        ASSERT_NE(a, INVALID_HANDLE_VALUE);
        platform::SetLastError(0);
        // The second path differs only in case, so both openings must be found to name the same
        // file.
        HANDLE b = fs::CreateFile(L"C:\\SHARED.TXT", c.access2, c.share2, OPEN_EXISTING, 0);
        if (c.secondOpens) {
            EXPECT_NE(b, INVALID_HANDLE_VALUE);
            if (b != INVALID_HANDLE_VALUE)
                fs::CloseHandle(b);
        } else {
            EXPECT_EQ(b, INVALID_HANDLE_VALUE);
            EXPECT_EQ(platform::GetLastError(), ERROR_SHARING_VIOLATION);
        }
        // The first handle is closed on every pass, so no case inherits a conflict from the one
        // before it.
        fs::CloseHandle(a);
    }

    // Deleting and renaming count as delete access.
    HANDLE h = fs::CreateFile(L"C:\\shared.txt", R, SR, OPEN_EXISTING, 0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The open handle shares no deleting, so both the delete and the rename that follows are
    // refused.
    EXPECT_FALSE(fs::DeleteFile(L"C:\\shared.txt"));
    EXPECT_EQ(platform::GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_FALSE(fs::MoveFile(L"C:\\shared.txt", L"C:\\moved.txt"));
    EXPECT_EQ(platform::GetLastError(), ERROR_SHARING_VIOLATION);
    fs::CloseHandle(h);
    h = fs::CreateFile(L"C:\\shared.txt", R, SR | SD, OPEN_EXISTING, 0);
    // With FILE_SHARE_DELETE given, deletion succeeds while the handle is still open; after the
    // close the path no longer exists.
    EXPECT_TRUE(fs::DeleteFile(L"C:\\shared.txt"));
    fs::CloseHandle(h);
    EXPECT_FALSE(fs::PathFileExists(L"C:\\shared.txt"));
}

// A program of the machine can plant a FIFO where a path points: it opens for
// its attributes only, and no data opening (nor the host's regular-file
// opener) so much as opens it, which would hand its writer a reader.
TEST_F(FsFileTest, AFifoNeverOpensAsData)
{
    testsupport::FifoWatch fifo(C("pipe.exe"));
    // The FIFO helper must have made the FIFO before the cases run; its Opened() check at the end
    // shows no opening below reached the FIFO.
    ASSERT_TRUE(fifo.Made());
    const struct {
        DWORD access;
        DWORD disposition;
        bool opens;
    } cases[] = {
        {GENERIC_READ, OPEN_EXISTING, false},
        {GENERIC_WRITE, OPEN_EXISTING, false},
        {GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, false},
        {GENERIC_WRITE, TRUNCATE_EXISTING, false},
        {GENERIC_WRITE, CREATE_ALWAYS, false},
        {FILE_READ_ATTRIBUTES, OPEN_EXISTING, true},
    };
    // Every data access and every creating disposition is refused with ERROR_ACCESS_DENIED. This
    // includes CREATE_ALWAYS, which therefore does not replace the FIFO either; only the
    // attribute-only opening gets a handle.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.access) + " " + std::to_string(c.disposition));
        HANDLE h = fs::CreateFile(L"C:\\pipe.exe", c.access, FILE_SHARE_READ, c.disposition, 0);
        EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens);
        if (h != INVALID_HANDLE_VALUE)
            fs::CloseHandle(h);
        else
            EXPECT_EQ(platform::GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    }
    std::string bytes;
    // The host reader is given a 1 << 20 byte limit and must still refuse, without reading
    // anything.
    EXPECT_FALSE(platform::hostfile::ReadRegularFile(C("pipe.exe"), bytes, 1 << 20, 0));
    EXPECT_LT(platform::hostfile::OpenRegularForReading(C("pipe.exe"), O_NOFOLLOW), 0);
    EXPECT_TRUE(std::filesystem::is_fifo(C("pipe.exe"))) << "the FIFO is left as it was";
    EXPECT_FALSE(fifo.Opened()) << "the FIFO was opened";
}

// The kernel's views call their entries regular files, yet a read of one
// can wait for ever (/proc/kmsg) or act on the computer, and a device never
// runs dry (/dev/zero): none opens as data, neither through the layer nor
// through the host's opener, while a plain file of a drive does. Attribute
// openings still work.
TEST_F(FsFileTest, FilesOfTheKernelsViewsAndDevicesNeverOpenAsData)
{
    // This plain file of the drive is the control case: the one entry that must open as data.
    Touch("plain.exe", "MZ");
    const struct {
        const wchar_t* windows;
        std::filesystem::path host;
        bool opens;
    } cases[] = {
        {L"C:\\plain.exe", C("plain.exe"), true},
        {L"Z:\\proc\\kmsg", "/proc/kmsg", false},
        {L"Z:\\proc\\self\\status", "/proc/self/status", false},
        {L"Z:\\sys\\kernel\\uevent_seqnum", "/sys/kernel/uevent_seqnum", false},
        {L"Z:\\dev\\zero", "/dev/zero", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host.string());
        // Host paths this machine lacks are skipped, so the test runs where /proc/kmsg or another
        // entry is missing.
        if (!std::filesystem::exists(c.host))
            continue; // not on this computer
        // The Z: paths name the same host files as the host column, so the layer and the host
        // opener are each asked about the same entry.
        HANDLE h = fs::CreateFile(c.windows, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
        EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens);
        if (h != INVALID_HANDLE_VALUE)
            fs::CloseHandle(h);
        else
            EXPECT_EQ(platform::GetLastError(), DWORD(ERROR_ACCESS_DENIED));
        h = fs::CreateFile(c.windows, FILE_READ_ATTRIBUTES, FILE_SHARE_READ, OPEN_EXISTING, 0);
        // The attribute-only opening must succeed for every case, kernel files and devices
        // included.
        EXPECT_NE(h, INVALID_HANDLE_VALUE);
        fs::CloseHandle(h);
        std::string bytes;
        // ReadRegularFile and OpenRegularForReading must agree with the layer: true or a
        // descriptor only for the plain file.
        EXPECT_EQ(platform::hostfile::ReadRegularFile(c.host, bytes, 1 << 20), c.opens);
        const int fd = platform::hostfile::OpenRegularForReading(c.host);
        EXPECT_EQ(fd >= 0, c.opens);
        if (fd >= 0)
            ::close(fd);
    }
}

// Every file Tavlo writes, appends to, creates or locks in a machine opens
// through the writing form of the gate: a plain file opens (a new one is
// made, a link followed unless O_NOFOLLOW), and a FIFO, a socket, a device,
// a folder or a file of the kernel's views is refused with EINVAL, never
// opened, waited for or cut.
TEST_F(FsFileTest, TheWritingGateOpensPlainFilesAloneAndNeverWaits)
{
    Touch("plain.txt", "12345");
    Touch("kept.txt", "12345");
    MkDir("folder");
    std::filesystem::create_symlink(C("kept.txt"), C("link.txt"));
    testsupport::FifoWatch fifo(C("pipe"));
    ASSERT_TRUE(fifo.Made());
    // A socket's address is short: it is made in a folder of its own.
    char socketFolder[] = "/tmp/tavlo-gate-XXXXXX";
    ASSERT_NE(::mkdtemp(socketFolder), nullptr);
    const std::filesystem::path socketPath = std::filesystem::path(socketFolder) / "s";
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socketPath.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // After bind and listen, socketPath is a live socket file for the gate to meet.
    ASSERT_EQ(::listen(listener, 1), 0);

    const struct {
        std::filesystem::path file;
        int flags;
        int error; // 0: it opens
        // sizeAfter is the size seen through the returned stat; it is -1 where the opening is
        // refused and there is nothing to check.
        std::int64_t sizeAfter;
    } cases[] = {
        {C("plain.txt"), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0, 0},
        {C("new.txt"), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0, 0},
        {C("link.txt"), O_WRONLY | O_APPEND, 0, 5},
        {C("link.txt"), O_WRONLY | O_TRUNC | O_NOFOLLOW, ELOOP, -1},
        {C("pipe"), O_WRONLY | O_CREAT | O_TRUNC, EINVAL, -1},
        {C("pipe"), O_RDONLY | O_CREAT | O_NOFOLLOW, EINVAL, -1},
        {C("pipe"), O_RDWR | O_APPEND, EINVAL, -1},
        {socketPath, O_WRONLY | O_CREAT | O_APPEND, EINVAL, -1},
        {"/dev/null", O_WRONLY | O_CREAT | O_TRUNC, EINVAL, -1},
        {C("folder"), O_RDONLY | O_CREAT, EINVAL, -1},
        {"/proc/self/status", O_WRONLY | O_APPEND, EINVAL, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.string() + " " + std::to_string(c.flags));
        struct stat st {};
        errno = 0;
        // Mode 0600 applies only when a file is created. st receives the stat of what was opened,
        // so for the followed link it describes kept.txt.
        const int fd = platform::hostfile::OpenRegularFile(c.file, c.flags, 0600, &st);
        if (c.error != 0) {
            EXPECT_LT(fd, 0);
            // The link opened with O_NOFOLLOW fails with ELOOP; every special file fails with
            // EINVAL, even a read-only opening of the FIFO that carries O_CREAT.
            EXPECT_EQ(errno, c.error);
        } else {
            ASSERT_GE(fd, 0) << std::strerror(errno);
            // Whatever the gate does to avoid waiting, the descriptor it returns must not carry
            // O_NONBLOCK.
            EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << "the descriptor blocks as usual";
            EXPECT_TRUE(S_ISREG(st.st_mode));
            // O_TRUNC gives 0, a new file is 0, and an append through the link keeps kept.txt at
            // 5.
            EXPECT_EQ(st.st_size, c.sizeAfter);
            ::close(fd);
        }
        // A descriptor that opened where a refusal was expected is still closed, so one failing
        // case does not leak into the rest.
        if (fd >= 0 && c.error != 0)
            ::close(fd);
    }
    // The same gate below an open folder, as the instance lock takes it.
    const int folder = ::open(C("").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    EXPECT_LT(platform::hostfile::OpenRegularFileAt(folder, "pipe", O_RDONLY | O_CREAT | O_NOFOLLOW), 0);
    // Relative to a folder descriptor the FIFO is refused the same way, with EINVAL.
    EXPECT_EQ(errno, EINVAL);
    const int lock = platform::hostfile::OpenRegularFileAt(folder, "x.lock", O_RDONLY | O_CREAT | O_NOFOLLOW);
    // x.lock does not exist yet, so O_CREAT makes it and a descriptor comes back.
    EXPECT_GE(lock, 0);
    ::close(lock);
    ::close(folder);

    EXPECT_FALSE(fifo.Opened()) << "the FIFO was opened";
    EXPECT_TRUE(std::filesystem::is_fifo(C("pipe"))) << "the FIFO is left as it was";
    EXPECT_EQ(std::filesystem::file_size(C("kept.txt")), 5u) << "a refused link's target is not cut";
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
    // PlainOrMissing is true for a regular file or an absent path, and false for the FIFO.
    EXPECT_FALSE(platform::hostfile::PlainOrMissing(C("pipe")));
    EXPECT_TRUE(platform::hostfile::PlainOrMissing(C("plain.txt")));
    EXPECT_TRUE(platform::hostfile::PlainOrMissing(C("missing.txt")));
    ::close(listener);
    // The socket is bound outside the prefix, so its temporary folder is removed here.
    std::filesystem::remove_all(socketFolder);
}

TEST_F(FsFileTest, CreationDispositions)
{
    // Rows run in order on exists.txt: the first three see its 5 bytes, and TRUNCATE_EXISTING
    // leaves it empty before CREATE_ALWAYS runs.
    Touch("exists.txt", "12345");
    struct Case {
        const wchar_t* path;
        DWORD disposition;
        bool opens;
        DWORD lastError;
        std::int64_t sizeAfter; // -1: not checked
    } cases[] = {
        {L"C:\\exists.txt", CREATE_NEW, false, ERROR_FILE_EXISTS, 5},
        {L"C:\\exists.txt", OPEN_EXISTING, true, ERROR_SUCCESS, 5},
        {L"C:\\exists.txt", OPEN_ALWAYS, true, ERROR_ALREADY_EXISTS, 5},
        {L"C:\\exists.txt", TRUNCATE_EXISTING, true, ERROR_SUCCESS, 0},
        {L"C:\\exists.txt", CREATE_ALWAYS, true, ERROR_ALREADY_EXISTS, 0},
        {L"C:\\new1.txt", OPEN_EXISTING, false, ERROR_FILE_NOT_FOUND, -1},
        {L"C:\\nodir\\new.txt", CREATE_ALWAYS, false, ERROR_PATH_NOT_FOUND, -1},
        {L"C:\\new2.txt", OPEN_ALWAYS, true, ERROR_SUCCESS, 0},
        {L"C:\\new3.txt", CREATE_NEW, true, ERROR_SUCCESS, 0},
        {L"C:\\new4.txt", TRUNCATE_EXISTING, false, ERROR_FILE_NOT_FOUND, -1},
        {L"C:\\new5.txt", 0, false, ERROR_INVALID_PARAMETER, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::text::ToUtf8(c.path) + " " + std::to_string(c.disposition));
        // 0xdead is set first, so a row expecting ERROR_SUCCESS fails if the call leaves the last
        // error untouched. Disposition 0 must give ERROR_INVALID_PARAMETER.
        platform::SetLastError(0xdead);
        HANDLE h =
            fs::CreateFile(c.path, GENERIC_READ | GENERIC_WRITE, 0, c.disposition, FILE_ATTRIBUTE_NORMAL);
        EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens);
        EXPECT_EQ(platform::GetLastError(), c.lastError);
        if (h != INVALID_HANDLE_VALUE) {
            // The size starts at -2, so a GetFileSizeEx that writes nothing shows up as a
            // mismatch.
            std::int64_t size = -2;
            EXPECT_TRUE(fs::GetFileSizeEx(h, &size));
            if (c.sizeAfter >= 0) {
                EXPECT_EQ(size, c.sizeAfter);
            }
            fs::CloseHandle(h);
        }
    }

    // New files take the attributes asked for, plus archive.
    HANDLE h = fs::CreateFile(L"C:\\hidden.txt", GENERIC_WRITE, 0, CREATE_NEW,
                              FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    // The file is created read-only, but the creating handle was asked for writing and keeps that
    // right.
    EXPECT_TRUE(fs::WriteFile(h, "ok", 2, &written)); // the creating handle may still write
    fs::CloseHandle(h);
    EXPECT_EQ(fs::GetFileAttributes(L"C:\\hidden.txt"),
              FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);

    // Overwriting a hidden file has to name the attribute again.
    Touch("h2.txt", "old");
    ASSERT_TRUE(fs::SetFileAttributes(L"C:\\h2.txt", FILE_ATTRIBUTE_HIDDEN));
    // CREATE_ALWAYS with FILE_ATTRIBUTE_NORMAL over a hidden file is refused with
    // ERROR_ACCESS_DENIED.
    EXPECT_EQ(fs::CreateFile(L"C:\\h2.txt", GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(platform::GetLastError(), ERROR_ACCESS_DENIED);
    h = fs::CreateFile(L"C:\\h2.txt", GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_HIDDEN);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    fs::CloseHandle(h);
    EXPECT_EQ(fs::GetFileAttributes(L"C:\\h2.txt"), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);

    // Read-only files refuse writers and deletion, whoever asks.
    platform::SetLastError(0);
    // hidden.txt was created read-only, so opening it for writing and deleting it both fail, while
    // a read opening still works.
    EXPECT_EQ(fs::CreateFile(L"C:\\hidden.txt", GENERIC_WRITE, 0, OPEN_EXISTING, 0), INVALID_HANDLE_VALUE);
    EXPECT_EQ(platform::GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(fs::DeleteFile(L"C:\\hidden.txt"));
    EXPECT_EQ(platform::GetLastError(), ERROR_ACCESS_DENIED);
    h = fs::CreateFile(L"C:\\hidden.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    fs::CloseHandle(h);

    // Folders open only with backup semantics.
    EXPECT_EQ(fs::CreateFile(L"C:\\windows", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0),
              INVALID_HANDLE_VALUE);
    // A folder opened without FILE_FLAG_BACKUP_SEMANTICS fails with ERROR_ACCESS_DENIED.
    EXPECT_EQ(platform::GetLastError(), ERROR_ACCESS_DENIED);
    h = fs::CreateFile(L"C:\\windows", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(fs::CloseHandle(h));
    // A second close of the same handle fails with ERROR_INVALID_HANDLE.
    EXPECT_FALSE(fs::CloseHandle(h));
    EXPECT_EQ(platform::GetLastError(), ERROR_INVALID_HANDLE);

    // Delete-on-close.
    h = fs::CreateFile(L"C:\\scratch.tmp", GENERIC_WRITE | DELETE, 0, CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(fs::PathFileExists(L"C:\\scratch.tmp"));
    fs::CloseHandle(h);
    EXPECT_FALSE(fs::PathFileExists(L"C:\\scratch.tmp"));
}

TEST_F(FsFileTest, ReadWriteSeekSizeTimes)
{
    HANDLE h = fs::CreateFile(L"C:\\data.bin", GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS, 0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    ASSERT_TRUE(fs::WriteFile(h, "hello world", 11, &n));
    EXPECT_EQ(n, 11u);

    // After seeking to 6 in the 11-byte file, a 16-byte read returns the last 5 bytes, 11 - 6 = 5.
    EXPECT_EQ(fs::SetFilePointer(h, 6, nullptr, FILE_BEGIN), 6u);
    char buf[16] = {};
    ASSERT_TRUE(fs::ReadFile(h, buf, sizeof(buf), &n));
    EXPECT_EQ(n, 5u);
    EXPECT_EQ(std::string(buf, n), "world");
    ASSERT_TRUE(fs::ReadFile(h, buf, sizeof(buf), &n)); // at the end: success, nothing read
    EXPECT_EQ(n, 0u);

    // FILE_END - 5 from 11 is 6, and FILE_CURRENT - 1 gives 5. Then -10 from 5 would land at -5,
    // so the call fails with ERROR_NEGATIVE_SEEK.
    EXPECT_EQ(fs::SetFilePointer(h, -5, nullptr, FILE_END), 6u);
    EXPECT_EQ(fs::SetFilePointer(h, -1, nullptr, FILE_CURRENT), 5u);
    platform::SetLastError(0);
    EXPECT_EQ(fs::SetFilePointer(h, -10, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(platform::GetLastError(), ERROR_NEGATIVE_SEEK);
    EXPECT_EQ(fs::SetFilePointer(h, 0, nullptr, FILE_CURRENT), 5u); // unchanged by the failure

    LONG high = 1; // 4 GiB + 3, a sparse extension past the end
    // The low 32 bits come back as 3 and high stays 1: the position is past the end, and nothing
    // is written there.
    EXPECT_EQ(fs::SetFilePointer(h, 3, &high, FILE_BEGIN), 3u);
    EXPECT_EQ(high, 1);
    std::int64_t pos = 0;
    ASSERT_TRUE(fs::SetFilePointerEx(h, 5, &pos, FILE_BEGIN));
    EXPECT_EQ(pos, 5);
    // Moving back to 5 and cutting there leaves "hello" and drops the 11-byte tail, so the distant
    // position adds nothing to the size.
    ASSERT_TRUE(fs::SetEndOfFile(h));
    // sizeHigh starts at 7, so the test fails unless GetFileSize writes the high part, which must
    // be 0.
    DWORD sizeHigh = 7;
    EXPECT_EQ(fs::GetFileSize(h, &sizeHigh), 5u);
    EXPECT_EQ(sizeHigh, 0u);

    FILETIME write = U64ToFileTime(132000000000000000ull); // 2019-04-14
    // Only the last-write time is given; the null pointers leave creation and access times alone.
    ASSERT_TRUE(fs::SetFileTime(h, nullptr, nullptr, &write));
    FILETIME got{}, access{};
    ASSERT_TRUE(fs::GetFileTime(h, nullptr, &access, &got));
    EXPECT_EQ(FileTimeToU64(got), FileTimeToU64(write));
    ASSERT_TRUE(fs::FlushFileBuffers(h));
    fs::CloseHandle(h);
    fs::FileAttributeData data;
    ASSERT_TRUE(fs::GetFileAttributesEx(L"C:\\data.bin", &data));
    // The time set through the handle is still there after the close, read this time by path.
    EXPECT_EQ(FileTimeToU64(data.ftLastWriteTime), FileTimeToU64(write));

    // Access rights are checked per handle.
    h = fs::CreateFile(L"C:\\data.bin", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
    platform::SetLastError(0);
    // This handle has only read access, so writing, cutting and setting times are each refused.
    EXPECT_FALSE(fs::WriteFile(h, "x", 1, &n));
    EXPECT_EQ(platform::GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(fs::SetEndOfFile(h));
    EXPECT_FALSE(fs::SetFileTime(h, nullptr, nullptr, &write));
    fs::CloseHandle(h);
    // Reading through the handle just closed fails with ERROR_INVALID_HANDLE.
    EXPECT_FALSE(fs::ReadFile(h, buf, 1, &n));
    EXPECT_EQ(platform::GetLastError(), ERROR_INVALID_HANDLE);
}

} // namespace
