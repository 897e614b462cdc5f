// Tests of the file and folder utilities kept for tools: backslashes, sizes,
// times, folder contents deleted, sized, copied and moved, short paths and
// class-root values.
#include "SysHelpers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "platform/fs.h"
#include "platform/registry.h"
#include "platform/regkey.h"
#include "platform/text.h"
#include "syshelpers_fixture.h"
#include "tests/support/DeepFolders.h"

namespace fsys = std::filesystem;
namespace pfs = platform::fs;
namespace reg = platform::reg;

namespace {

using SysHelpersFolderUtil = SysHelpersTest;
using SysHelpersDeepTree = SysHelpersTest;

TEST(SysHelpersBackslash, AddAndRemoveAfterTrimming)
{
    // Each case gives the input, then the text expected after AddTrailingBackslash and after
    // RemoveTrailingBackslash.
    struct Case {
        const wchar_t* in;
        const wchar_t* added;
        const wchar_t* removed;
    } cases[] = {
        {L"C:\\dir", L"C:\\dir\\", L"C:\\dir"},         {L"C:\\dir\\", L"C:\\dir\\", L"C:\\dir"},
        {L"C:\\dir \t\r\n", L"C:\\dir\\", L"C:\\dir"},  {L"C:\\dir\\  ", L"C:\\dir\\", L"C:\\dir"},
        {L"C:\\dir\\\\", L"C:\\dir\\\\", L"C:\\dir\\"}, {L"", L"\\", L""},
    };
    // Both helpers first trim trailing blanks, tabs, CR and LF, then add or drop a single
    // backslash. So "C:\dir\\" keeps both backslashes when one is added and loses only one when
    // removed, and an empty input becomes a lone backslash.
    for (const auto& c : cases) {
        // Each helper gets its own copy, so one helper's change never feeds the other.
        std::wstring added = c.in, removed = c.in;
        AddTrailingBackslash(added);
        RemoveTrailingBackslash(removed);
        EXPECT_EQ(added, c.added) << platform::text::ToUtf8(c.in);
        EXPECT_EQ(removed, c.removed) << platform::text::ToUtf8(c.in);
    }
}

TEST_F(SysHelpersFolderUtil, FileSizesAndTimes)
{
    fsys::path file = Host("files/f.bin");
    WriteBytes(file, std::string(1234, 'x'));
    // The 1234 bytes written come back from both size functions. A folder and a missing path both
    // give 0 rather than an error.
    EXPECT_EQ(GetFileSize64(Win(file)), 1234u);
    EXPECT_EQ(GetFileSizeAsDouble(Win(file)), 1234.0);
    EXPECT_EQ(GetFileSize64(Win(Host("files"))), 0u); // a folder
    EXPECT_EQ(GetFileSize64(Win(Host("files/none"))), 0u);
    EXPECT_EQ(GetFileSizeAsDouble(Win(Host("files/none"))), 0.0);

    // 2009-07-14 01:02:03.456 UTC, a Tuesday.
    const ULONGLONG kTime = 128920069234560000ull;
    // U64ToFileTime splits the tick count into the two FILETIME halves. The same value is then set
    // as both access and write time, and creation time is left alone.
    FILETIME ft = U64ToFileTime(kTime);
    HANDLE h = pfs::CreateFile(Win(file), GENERIC_WRITE, 0, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(pfs::SetFileTime(h, nullptr, &ft, &ft));
    pfs::CloseHandle(h);
    SYSTEMTIME st{};
    // With false, the fields match the UTC time in the comment above one by one, down to the
    // milliseconds and the weekday.
    ASSERT_TRUE(GetFileLastWriteTime(Win(file), st, false));
    EXPECT_EQ(st.wYear, 2009);
    EXPECT_EQ(st.wMonth, 7);
    EXPECT_EQ(st.wDay, 14);
    EXPECT_EQ(st.wDayOfWeek, 2);
    EXPECT_EQ(st.wHour, 1);
    EXPECT_EQ(st.wMinute, 2);
    EXPECT_EQ(st.wSecond, 3);
    EXPECT_EQ(st.wMilliseconds, 456);
    // A folder and a missing file both make the call fail, whatever the last argument.
    EXPECT_FALSE(GetFileLastWriteTime(Win(Host("files")), st, false));
    EXPECT_FALSE(GetFileLastWriteTime(Win(Host("files/none")), st, true));

    // Touch clears the read-only attribute and moves the write time to now.
    ASSERT_TRUE(pfs::SetFileAttributes(Win(file), FILE_ATTRIBUTE_READONLY));
    // The time is taken before the touch, so the new write time must not fall behind it.
    ULONGLONG before = GetCurrentFileTime();
    EXPECT_TRUE(TouchFile(Win(file)));
    EXPECT_EQ(pfs::GetFileAttributes(Win(file)) & FILE_ATTRIBUTE_READONLY, 0u);
    pfs::FileAttributeData data;
    ASSERT_TRUE(pfs::GetFileAttributesEx(Win(file), &data));
    // The 10000 added is one millisecond in 100-ns ticks. It absorbs GetCurrentFileTime's rounding
    // to whole milliseconds.
    EXPECT_GE(FileTimeToU64(data.ftLastWriteTime) + 10000, before);
    // Touching a missing file fails instead of creating it.
    EXPECT_FALSE(TouchFile(Win(Host("files/none"))));
}

TEST_F(SysHelpersFolderUtil, CreateFolderPathMakesEveryLevel)
{
    // Three missing levels below "made" are created by a single call.
    EXPECT_TRUE(CreateFolderPath(Win(Host("made")) + L"\\one\\two\\three"));
    EXPECT_TRUE(fsys::is_directory(Host("made/one/two/three")));
    // A trailing backslash and levels that already exist still count as success.
    EXPECT_TRUE(CreateFolderPath(Win(Host("made")) + L"\\one\\two\\")); // all there already
    WriteBytes(Host("made/file"), "x");
    // The call fails when one level of the path is a file.
    EXPECT_FALSE(CreateFolderPath(Win(Host("made/file")) + L"\\below"));
}

TEST_F(SysHelpersFolderUtil, DeleteFolderContentsByPatternAndDepth)
{
    // The same tree is rebuilt from nothing before each case, so each case's deletions leave the
    // next case unaffected. It includes a dot-named file and a dot-named folder.
    auto build = [&] {
        fsys::remove_all(Host("work"));
        WriteBytes(Host("work/a.log"), "a");
        WriteBytes(Host("work/b.txt"), "b");
        WriteBytes(Host("work/.hidden.log"), "h");
        WriteBytes(Host("work/sub/c.log"), "c");
        WriteBytes(Host("work/sub/d.txt"), "d");
        WriteBytes(Host("work/.dotdir/e.log"), "e");
    };
    std::wstring work = Win(Host("work"));

    build();
    // With a pattern and recursion, matching files go at every level. Non-matching files stay, and
    // so do entries whose names start with a dot, including everything below .dotdir.
    EXPECT_TRUE(DeleteFolderContents(work, true, L"*.log"));
    EXPECT_FALSE(fsys::exists(Host("work/a.log")));
    EXPECT_FALSE(fsys::exists(Host("work/sub/c.log")));
    EXPECT_TRUE(fsys::exists(Host("work/b.txt")));
    EXPECT_TRUE(fsys::exists(Host("work/sub/d.txt")));
    EXPECT_TRUE(fsys::exists(Host("work/.hidden.log")));
    EXPECT_TRUE(fsys::exists(Host("work/.dotdir/e.log")));

    build();
    // Without recursion, every top-level file goes and the subfolder is left untouched.
    EXPECT_TRUE(DeleteFolderContents(work, false));
    EXPECT_FALSE(fsys::exists(Host("work/b.txt")));
    EXPECT_TRUE(fsys::exists(Host("work/sub/c.log")));

    build();
    // Recursion without a pattern empties subfolders and then removes them, yet dot-named entries
    // still survive.
    EXPECT_TRUE(DeleteFolderContents(work, true));
    EXPECT_FALSE(fsys::exists(Host("work/sub"))); // emptied and removed
    EXPECT_TRUE(fsys::exists(Host("work/.hidden.log")));

    // Cancelled before the first entry: false, nothing deleted.
    build();
    platform::Event cancel(true, true);
    EXPECT_FALSE(DeleteFolderContents(work, true, {}, &cancel));
    EXPECT_TRUE(fsys::exists(Host("work/a.log")));
    // The size walk reports cancellation as -1.0, which keeps it apart from a real size of 0.
    EXPECT_EQ(GetFolderSizeEx(work, true, {}, &cancel), -1.0);

    EXPECT_FALSE(DeleteFolderContents(Win(Host("work/a.log")))); // not a folder
    // Deleting a folder that does not exist counts as success.
    EXPECT_TRUE(DeleteFolder(Win(Host("work/none"))));
}

TEST_F(SysHelpersFolderUtil, FolderSizeExCopyAndMove)
{
    // The sizes 10, 20 and 40 let each total show which files were counted. The 1000 bytes behind
    // the link would show if the link were followed.
    WriteBytes(Host("src/a.log"), std::string(10, 'a'));
    WriteBytes(Host("src/b.txt"), std::string(20, 'b'));
    WriteBytes(Host("src/sub/c.log"), std::string(40, 'c'));
    WriteBytes(Host("outside/x"), std::string(1000, 'x'));
    fsys::create_directory_symlink(Host("outside"), Host("src/link"));
    std::wstring src = Win(Host("src"));

    // 70 is 10+20+40, so the linked folder is skipped (1070 otherwise). 30 is the top level alone,
    // 50 the two .log files, and a file path gives 0.
    EXPECT_EQ(GetFolderSizeEx(src), 70.0);
    EXPECT_EQ(GetFolderSizeEx(src, false), 30.0);
    EXPECT_EQ(GetFolderSizeEx(src, true, L"*.log"), 50.0);
    EXPECT_EQ(GetFolderSizeEx(Win(Host("src/a.log"))), 0.0);

    // Copies overwrite and leave the source alone; links are not copied.
    WriteBytes(Host("copy/a.log"), "old");
    // The old three-byte a.log in the destination is replaced by the ten-byte source.
    EXPECT_TRUE(CopyFolderAll(src, Win(Host("copy"))));
    EXPECT_EQ(ReadBytes(Host("copy/a.log")), std::string(10, 'a'));
    EXPECT_EQ(ReadBytes(Host("copy/sub/c.log")), std::string(40, 'c'));
    EXPECT_FALSE(fsys::exists(Host("copy/link")));
    EXPECT_EQ(GetFolderSizeEx(src), 70.0);

    // With a pattern, only matching files move, and they keep their subfolders. Non-matches stay
    // in the source, and the link's target survives.
    EXPECT_TRUE(MoveFolder(src, Win(Host("moved")), L"*.log"));
    EXPECT_TRUE(fsys::exists(Host("moved/sub/c.log")));
    EXPECT_FALSE(fsys::exists(Host("moved/b.txt")));
    EXPECT_FALSE(fsys::exists(Host("src/a.log")));
    EXPECT_TRUE(fsys::exists(Host("src/b.txt")));
    EXPECT_TRUE(fsys::exists(Host("outside/x")));

    // A missing source fails and leaves no destination folder behind.
    EXPECT_FALSE(CopyFolderAll(Win(Host("missing")), Win(Host("copy2"))));
    EXPECT_FALSE(fsys::exists(Host("copy2")));

    // The link is removed first, so DeleteFolder is checked on the plain tree only.
    fsys::remove(Host("src/link"));
    EXPECT_TRUE(DeleteFolder(src));
    EXPECT_FALSE(fsys::exists(Host("src")));
}

TEST_F(SysHelpersFolderUtil, ShortPathsShortcutsAndClassesRoot)
{
    WriteBytes(Host("Long Folder Name/file.txt"), "x");
    std::wstring folder = Win(Host("Long Folder Name"));
    std::wstring file = folder + L"\\file.txt";
    // When no short name is found, or the path is missing, GetShortPath returns its input
    // unchanged.
    EXPECT_EQ(GetShortPath(file), file); // the prefix keeps no 8.3 names
    EXPECT_EQ(GetShortPath(L"C:\\no such\\file"), L"C:\\no such\\file");
    // IsPathPrefixOf is one-way: the folder is a prefix of its file, never the reverse.
    EXPECT_TRUE(IsPathPrefixOf(folder, file));
    EXPECT_FALSE(IsPathPrefixOf(file, folder));

    EXPECT_EQ(ResolveShortcut(file), L""); // not a .lnk name

    reg::Key key;
    // The key's default (empty-named) value is a string, and "number" is a DWORD.
    ASSERT_EQ(key.Create(reg::HKEY_CLASSES_ROOT, L".tavlotest", KEY_WRITE), 0);
    reg::SetString(key.get(), L"", L"tavlotest.file");
    reg::SetDword(key.get(), L"number", 5);
    key.Close();
    EXPECT_EQ(ReadClassesRootValue(L".tavlotest", L""), L"tavlotest.file");
    // A DWORD value and a missing key both read as empty text, the same as an empty string.
    EXPECT_EQ(ReadClassesRootValue(L".tavlotest", L"number"), L"");
    EXPECT_EQ(ReadClassesRootValue(L".nothing", L""), L"");
}

// A shell link with a link-info block: header, then the block with the
// volume id, the ANSI base path and suffix, and (wide) their UTF-16 forms.
std::string MakeShortcut(const std::string& ansiBase, const std::u16string& wideBase, bool wide)
{
    // Appends v as four bytes, lowest byte first.
    auto u32 = [](std::string& b, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b += char((v >> (8 * i)) & 0xFF);
    };
    // The header is 0x4C bytes and starts with its own size. Bytes 4 to 19 hold the clsid table.
    std::string header(0x4C, '\0');
    header[0] = 0x4C;
    const unsigned char clsid[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                     0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
    header.replace(4, 16, reinterpret_cast<const char*>(clsid), 16);
    header[0x14] = char(0x02 | (wide ? 0x80 : 0)); // HasLinkInfo, IsUnicode

    // The link-info header is seven dwords (28 = 0x1C) in the ANSI form, or nine (36 = 0x24) with
    // the two wide offsets.
    const std::uint32_t headerSize = wide ? 0x24 : 0x1C;
    const std::string volumeId(0x11, '\x01');
    std::string body = volumeId;
    // Every offset counts from the start of the link-info block, header included. For the ANSI
    // form the base path starts at 0x1C + 0x11 = 0x2D.
    const std::uint32_t baseOffset = headerSize + std::uint32_t(body.size());
    body += ansiBase + '\0';
    const std::uint32_t suffixOffset = headerSize + std::uint32_t(body.size());
    // The suffix is empty: a lone NUL right after the base path's NUL.
    body += '\0';
    std::uint32_t baseOffsetW = 0, suffixOffsetW = 0;
    if (wide) {
        baseOffsetW = headerSize + std::uint32_t(body.size());
        for (char16_t c : wideBase) {
            body += char(c & 0xFF);
            body += char(c >> 8);
        }
        // Wide strings end in a two-byte NUL, and the empty wide suffix is that terminator alone.
        body += std::string(2, '\0');
        suffixOffsetW = headerSize + std::uint32_t(body.size());
        body += std::string(2, '\0');
    }
    std::string info;
    // The first dword is the whole block's size: header plus body.
    u32(info, headerSize + std::uint32_t(body.size()));
    u32(info, headerSize);
    u32(info, 1); // VolumeIDAndLocalBasePath
    // The volume id starts right after the header, so its offset equals headerSize. The next field
    // after the base offset is left zero.
    u32(info, headerSize);
    u32(info, baseOffset);
    u32(info, 0);
    u32(info, suffixOffset);
    if (wide) {
        u32(info, baseOffsetW);
        u32(info, suffixOffsetW);
    }
    // The file ends with the link-info block; nothing follows it.
    return header + info + body;
}

TEST_F(SysHelpersFolderUtil, ResolveShortcutReadsTheLinkInfo)
{
    fsys::path ansiLink = Host("links/app.lnk");
    // The ANSI base path holds byte 0xE9, which must come back as U+00E9.
    WriteBytes(ansiLink, MakeShortcut("C:\\Program Files\\App\\caf\xe9.exe", u"", false));
    EXPECT_EQ(ResolveShortcut(Win(ansiLink)), L"C:\\Program Files\\App\\caf\u00e9.exe");

    fsys::path wideLink = Host("links/wide.LNK");
    // The ANSI base is a "?" placeholder, so a match shows the wide path wins. The upper-case .LNK
    // extension is accepted too.
    WriteBytes(wideLink, MakeShortcut("C:\\?.exe", u"C:\\\u4e2d.exe", true));
    EXPECT_EQ(ResolveShortcut(Win(wideLink)), L"C:\\\u4e2d.exe");

    // Damaged links give nothing: cut short, or offsets pointing outside.
    std::string bytes = MakeShortcut("C:\\x.exe", u"", false);
    // The cuts fall inside the header, right at its end, and three bytes short of the end of the
    // body.
    for (std::size_t cut : {std::size_t(10), std::size_t(0x4C), bytes.size() - 3}) {
        WriteBytes(ansiLink, bytes.substr(0, cut));
        EXPECT_EQ(ResolveShortcut(Win(ansiLink)), L"") << cut;
    }
    std::string bad = bytes;
    // Byte 0x4C+16 is the low byte of the fifth link-info dword, the base path offset. The block
    // is 0x1C + 0x11 + 9 + 1 = 55 bytes, so offset 0xF0 (240) lies outside it.
    bad[0x4C + 16] = char(0xF0); // base path offset far past the block
    WriteBytes(ansiLink, bad);
    EXPECT_EQ(ResolveShortcut(Win(ansiLink)), L"");
    EXPECT_EQ(ResolveShortcut(Win(Host("links/none.lnk"))), L"");
}

// Chains of folders walked on a small stack, three times deeper than a walk
// calling itself per level could go on it: each walk keeps its way down on a
// list of its own, and gets the whole chain right. (Each folder is found by
// its full path, which costs the system the square of the depth, so the
// chains are kept short and the stacks small; a copy makes each folder's
// path anew, and takes a buffer of 64 KiB on the stack besides.)
TEST_F(SysHelpersDeepTree, WalksKeepTheirWayDownOffTheStack)
{
    // top holds the folder chain, and twin is the copy's destination.
    const fsys::path top = Host("t"), twin = Host("u");
    struct Case {
        const char* name;
        int levels;
        std::size_t stack;
        std::function<void(int levels)> walk;
    } cases[] = {
        {"GetFolderSize", 300, 32 << 10,
         [&](int) {
             ULONGLONG count = 0;
             // The 5 bytes are "12345" in the single file at the bottom of the chain.
             EXPECT_EQ(GetFolderSize(Win(top), &count), 5u);
             EXPECT_EQ(count, 1u);
         }},
        {"GetFolderSizeEx", 300, 32 << 10, [&](int) { EXPECT_EQ(GetFolderSizeEx(Win(top)), 5.0); }},
        {"CopyFolder", 150, 96 << 10,
         [&](int levels) {
             EXPECT_TRUE(CopyFolderAll(Win(top), Win(twin)));
             // The copy must hold as many levels as the source, with the bottom file intact.
             EXPECT_EQ(testsupport::FolderChainDepth(twin), levels);
             EXPECT_EQ(GetFileSize64(testsupport::ChainPath(Win(twin), levels) + L"\\bottom.bin"), 5u);
         }},
        {"DeleteFolderContents", 300, 32 << 10,
         [&](int) {
             EXPECT_TRUE(DeleteFolderContents(Win(top)));
             EXPECT_TRUE(fsys::is_empty(top));
         }},
        {"DeleteDirectoryTree", 300, 32 << 10,
         [&](int) {
             BOOL reboot = FALSE;
             // 0 is taken as success, and the whole chain, top folder included, must be gone.
             EXPECT_EQ(DeleteDirectoryTree(Win(top), TRUE, &reboot, FALSE), 0u);
             EXPECT_FALSE(fsys::exists(top));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case builds its own chain, and both trees are removed after it, so cases never
        // share a tree.
        ASSERT_TRUE(testsupport::MakeFolderChain(top, c.levels, "d", "bottom.bin", "12345"));
        // The walk runs inside a stack of c.stack bytes, and the runner must report success.
        ASSERT_TRUE(testsupport::RunOnSmallStack([&] { c.walk(c.levels); }, c.stack));
        fsys::remove_all(top);
        fsys::remove_all(twin);
    }
}

} // namespace
