// file_util_test.cpp - paths, pattern matching, wildcard expansion, ANSI text
// files, file entries and recursive deletion on the temporary prefix.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <functional>

#include <gtest/gtest.h>

#include "ExtUnknownImpl.h"
#include "FileUtil.h"
#include "IJanitor.h"
#include "IProcessManager.h"
#include "platform/fs.h"
#include "platform/lasterror.h"
#include "platform/registry.h"
#include "platform/regkey.h"
#include "platform/text.h"
#include "spine_test_prefix.h"
#include "tests/support/DeepFolders.h"
#include "tests/support/FailingNew.h"
#include "tests/support/TempPrefix.h"

namespace {

namespace stdfs = std::filesystem;
namespace fs = platform::fs;
using spinetest::TempPrefix;

stdfs::path DriveC()
{
    return TempPrefix::Base() / "prefix" / "drive_c";
}

using testsupport::ReadBytes;
using testsupport::WriteBytes;

// Copies and sorts a found list, since FindFiles gives names in listing order; a null list gives
// an empty vector.
std::vector<std::wstring> Sorted(FileList* list)
{
    std::vector<std::wstring> v = list ? *list : std::vector<std::wstring>();
    std::sort(v.begin(), v.end());
    return v;
}

// Records what DeleteTree hands to the retry object and the failure sink.
class FakeProcessManager : public CExtUnknownImpl<IProcessManager, IID_IProcessManager> {
public:
    // Records each path it is asked to end and expects DeleteTree to ask for descendants too.
    LONG TerminateProcessByPath(const std::wstring& path, BOOL withDescendants) override
    {
        ended.push_back(path);
        EXPECT_TRUE(withDescendants);
        return 0;
    }
    std::vector<std::wstring> ended;
};

// A stack object with no reference counting; only DeleteOnReboot records what it is given, in call
// order.
class FakeJanitor : public IJanitor {
public:
    void AddRef() override {}
    void Release() override {}
    LONG ReplaceRegistryValueData(IRegistryValue*, DWORD, const BYTE*, DWORD) override { return 0; }
    LONG CreateRegistryValue(IRegistryValue*) override { return 0; }
    LONG QuarantineRegistryValue(IRegistryValue*) override { return 0; }
    LONG CreateRegistryKey(IRegistryKey*) override { return 0; }
    LONG QuarantineRegistryKey(IRegistryKey*) override { return 0; }
    LONG QuarantineFile(std::wstring, BOOL) override { return 0; }
    LONG RenameFile(std::wstring, std::wstring) override { return 0; }
    LONG OpenTextFile(const std::wstring&, HANDLE*, std::wstring&) override { return 0; }
    LONG SaveTextFile(HANDLE, const std::wstring&) override { return 0; }
    LONG Reserved11(DWORD, DWORD, DWORD, DWORD) override { return 0; }
    LONG BeginChangeFile(const std::wstring&, HANDLE) override { return 0; }
    LONG Reserved13(DWORD, DWORD) override { return 1; }
    LONG QuarantineHostsLine(const std::wstring&, const std::wstring&) override { return 1; }
    LONG DeleteOnReboot(const std::wstring& path) override
    {
        onReboot.push_back(path);
        return 0;
    }
    IQuarantineEntry* GetQuarantineEntry() override { return nullptr; }
    std::wstring GetFailure() override { return {}; }
    BOOL TakeBack() override { return TRUE; }
    virtual ~FakeJanitor() = default;
    std::vector<std::wstring> onReboot;
};

class FileUtilTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = DriveC() / "ut";
        stdfs::remove_all(root_);
        stdfs::create_directories(root_);
        util_ = new CFileUtil();
    }
    void TearDown() override
    {
        util_->Release();
        std::error_code ec;
        // Write permission on root_ is given back before removal, and the error_code forms keep
        // teardown from throwing when something cannot go.
        stdfs::permissions(root_, stdfs::perms::owner_all, stdfs::perm_options::add, ec);
        stdfs::remove_all(root_, ec);
    }

    stdfs::path root_; // C:\ut
    CFileUtil* util_ = nullptr;
};

// ------------------------------------------------------------ path texts

TEST_F(FileUtilTest, NormalizeJoinContains)
{
    // Forward slashes become backslashes, trailing separators go and only ASCII letters are
    // lowered: "C:\" becomes "c:", two backslashes become one, and É stays as it is.
    struct {
        const wchar_t* in;
        const wchar_t* out;
    } const norm[] = {
        {L"C:/Windows/System32/", L"c:\\windows\\system32"}, {L"C:\\", L"c:"}, {L"\\\\", L"\\"}, {L"", L""},
        {L"\u00C9T\u00C9\\X", L"\u00C9t\u00C9\\x"}, // only A to Z change
    };
    for (const auto& c : norm) {
        std::wstring s = c.in;
        util_->NormalizePath(s);
        EXPECT_EQ(s, c.out);
    }

    // JoinPath puts one separator between the parts. A leading backslash of the second part is
    // dropped, an empty first part leaves no separator and an empty second part leaves a trailing
    // one. Only one leading backslash is taken off, so "a" joined with two backslashes and b keeps
    // two.
    EXPECT_EQ(util_->JoinPath(L"", L"\\x"), L"x");
    EXPECT_EQ(util_->JoinPath(L"C:\\a\\", L"b"), L"C:\\a\\b");
    EXPECT_EQ(util_->JoinPath(L"C:\\a", L"\\b"), L"C:\\a\\b");
    EXPECT_EQ(util_->JoinPath(L"C:\\a", L""), L"C:\\a\\");
    EXPECT_EQ(util_->JoinPath(L"a", L"\\\\b"), L"a\\\\b");

    // PathContains normalises both arguments in place before comparing, as the texts read
    // afterwards show.
    std::wstring text = L"C:/Program Files/App/", part = L"PROGRAM FILES\\";
    EXPECT_TRUE(util_->PathContains(text, part));
    EXPECT_EQ(text, L"c:\\program files\\app");
    EXPECT_EQ(part, L"program files");
    std::wstring other = L"D:\\x";
    EXPECT_FALSE(util_->PathContains(text, other));
}

TEST_F(FileUtilTest, ComparePaths)
{
    // A star matches within a part that has no dot or separator, and it may match nothing. A ?
    // takes one character that is not a separator, and the two separators match each other. A
    // backtick makes the next character literal, and letters must match in case.
    struct {
        const wchar_t* pattern;
        const wchar_t* text;
        BOOL match;
    } const cases[] = {
        // normal
        {L"*.exe", L"setup.exe", TRUE},
        {L"*.exe", L"setup.tmp.exe", FALSE},
        {L"*", L"name", TRUE},
        {L"*", L"a.b", FALSE},
        {L"*.*", L"a.b", TRUE},
        {L"?:\\temp", L"c:\\temp", TRUE},
        {L"?:\\temp", L"c:\\", FALSE},
        {L"c:\\*\\x.dll", L"c:\\windows\\x.dll", TRUE},
        {L"c:\\*\\x.dll", L"c:\\a\\b\\x.dll", FALSE},
        {L"c:\\*", L"c:\\", TRUE},
        {L"c:/a\\b", L"c:\\a/b", TRUE},
        {L"a\x1A"
         L".txt",
         L"abc.txt", TRUE},
        {L"`*.txt", L"*.txt", TRUE},
        {L"`*.txt", L"a.txt", FALSE},
        {L"a``b", L"a`b", TRUE},
        {L"?", L"\\", FALSE},
        {L"a?", L"a", FALSE},
        // case counts
        {L"*.EXE", L"setup.exe", FALSE},
        {L"c:\\x", L"C:\\x", FALSE},
        {L"\u00e9*", L"\u00e9t\u00e9", TRUE},
        // malformed
        {L"a`", L"a", FALSE},
        {L"", L"a", FALSE},
        {L"a", L"", FALSE},
    };
    for (const auto& c : cases)
        EXPECT_EQ(util_->ComparePaths(c.pattern, c.text), c.match)
            << platform::text::ToUtf8(c.pattern) << " ~ " << platform::text::ToUtf8(c.text);
    // A null pattern or a null text never matches.
    EXPECT_FALSE(util_->ComparePaths(nullptr, L"a"));
    EXPECT_FALSE(util_->ComparePaths(L"a", nullptr));

    // Many stars against a long component that never matches: a search
    // that tried every run would not come back.
    const std::wstring stars = std::wstring(200, L'*') + L"b";
    const std::wstring as(2000, L'a');
    // 200 stars and then b against 2000 a's must fail in bounded time; with a closing star, and a
    // b at the end of the text, the same shape matches.
    EXPECT_FALSE(util_->ComparePaths(stars.c_str(), as.c_str()));
    EXPECT_TRUE(util_->ComparePaths((stars + L"*").c_str(), (as + L"b").c_str()));
}

// ------------------------------------------------------------ FindFiles

TEST_F(FileUtilTest, FindFilesExpandsEveryComponent)
{
    WriteBytes(root_ / "a" / "x.txt", "1");
    WriteBytes(root_ / "a" / "y.log", "2");
    WriteBytes(root_ / "b" / "x.txt", "3");
    WriteBytes(root_ / "c.d" / "x.txt", "4");
    WriteBytes(root_ / "c.d" / "deep" / "x.txt", "5");
    stdfs::create_directories(TempPrefix::Base() / "outside");
    WriteBytes(TempPrefix::Base() / "outside" / "x.txt", "6");
    stdfs::create_directory_symlink(TempPrefix::Base() / "outside", root_ / "link");

    // In FindFiles a star does match a dotted folder name such as c.d, and *. keeps only names
    // without an extension. The link is never entered, and the literal parts of a result keep the
    // pattern's own case.
    struct {
        const wchar_t* pattern;
        std::vector<std::wstring> found;
    } const cases[] = {
        {L"C:\\ut\\*\\x.txt", {L"C:\\ut\\a\\x.txt", L"C:\\ut\\b\\x.txt", L"C:\\ut\\c.d\\x.txt"}},
        {L"C:\\ut\\?\\x.txt", {L"C:\\ut\\a\\x.txt", L"C:\\ut\\b\\x.txt"}},
        {L"C:\\ut\\a\\*.*", {L"C:\\ut\\a\\x.txt", L"C:\\ut\\a\\y.log"}},
        {L"C:\\ut\\*.", {L"C:\\ut\\a", L"C:\\ut\\b"}}, // no extension (and no link)
        {L"C:\\UT\\*\\*\\X.TXT", {L"C:\\UT\\c.d\\deep\\X.TXT"}},
        {L"C:\\ut\\a\\x.txt", {L"C:\\ut\\a\\x.txt"}},
        {L"c:\\UT\\A\\X.TXT", {L"c:\\UT\\A\\X.TXT"}}, // the pattern text itself
        {L"C:\\ut\\a\\missing.txt", {}},
        {L"C:\\ut\\*\\missing.txt", {}},
        {L"C:\\nowhere\\*\\x.txt", {}},
        {L"", {}},
    };
    for (const auto& c : cases) {
        // A list comes back even for no match or an empty pattern, and each one is handed back
        // with FreeFileList, which also takes null.
        FileList* list = util_->FindFiles(c.pattern);
        ASSERT_NE(list, nullptr);
        std::vector<std::wstring> want = c.found;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(Sorted(list), want) << platform::text::ToUtf8(c.pattern);
        util_->FreeFileList(list);
    }
    util_->FreeFileList(nullptr);
}

TEST_F(FileUtilTest, FindFilesTakesFoundNamesLiterally)
{
    // Names that Windows forbids can exist on the host; expanding them again
    // as patterns would loop or find the wrong files.
    WriteBytes(root_ / "a*b" / "x.txt", "1");
    WriteBytes(root_ / "aZb" / "x.txt", "2");
    WriteBytes(root_ / "q?" / "x.txt", "3");
    // The host name is UTF-8 and comes back as é in the found path.
    WriteBytes(root_ / "\xc3\xa9t\xc3\xa9" / "x.txt", "4");
    FileList* list = util_->FindFiles(L"C:\\ut\\*\\x.txt");
    ASSERT_NE(list, nullptr);
    std::vector<std::wstring> got = Sorted(list);
    // aZb is found once, and at most four results show that no found name was expanded again as a
    // pattern.
    EXPECT_EQ(std::count(got.begin(), got.end(), L"C:\\ut\\aZb\\x.txt"), 1) << "listed once";
    EXPECT_EQ(std::count(got.begin(), got.end(), L"C:\\ut\\\u00e9t\u00e9\\x.txt"), 1);
    EXPECT_LE(got.size(), 4u);
    util_->FreeFileList(list);
}

TEST_F(FileUtilTest, FindFilesOnEveryFixedDrive)
{
    // D: is a second fixed drive, E: one the prefix marks as a CD drive.
    const stdfs::path d = TempPrefix::Base() / "drive_d";
    const stdfs::path e = TempPrefix::Base() / "drive_e";
    WriteBytes(d / "ut" / "x.txt", "d");
    WriteBytes(e / "ut" / "x.txt", "e");
    const stdfs::path dosdevices = TempPrefix::Base() / "prefix" / "dosdevices";
    // The dosdevices links give the prefix its D: and E: drives, and the registry values set their
    // types; the cdrom one is left out of the drive list.
    stdfs::create_directory_symlink(d, dosdevices / "d:");
    stdfs::create_directory_symlink(e, dosdevices / "e:");
    platform::reg::Key key;
    ASSERT_EQ(key.Create(platform::reg::HKEY_LOCAL_MACHINE, L"Software\\Wine\\Drives",
                         KEY_ALL_ACCESS | KEY_WOW64_64KEY),
              0);
    platform::reg::SetString(key.get(), L"e:", L"cdrom");
    platform::reg::SetString(key.get(), L"d:", L"hd");
    WriteBytes(root_ / "x.txt", "c");

    // A fresh object is made because an object keeps the drive set it saw when it was made, as the
    // check on util_ below shows.
    auto* util = new CFileUtil();
    FileList* drives = util->GetLogicalDrives();
    ASSERT_NE(drives, nullptr);
    EXPECT_NE(std::find(drives->begin(), drives->end(), L"C:\\"), drives->end());
    EXPECT_NE(std::find(drives->begin(), drives->end(), L"D:\\"), drives->end());
    EXPECT_EQ(std::find(drives->begin(), drives->end(), L"E:\\"), drives->end());
    EXPECT_TRUE(std::is_sorted(drives->begin(), drives->end()));
    util->FreeDriveList(drives);
    util->FreeDriveList(nullptr);

    FileList* list = util->FindFiles(L"?:\\ut\\x.txt");
    ASSERT_NE(list, nullptr);
    // A ? in the drive letter walks the fixed drives in order, so C: comes before D:.
    EXPECT_EQ(*list, (FileList{L"C:\\ut\\x.txt", L"D:\\ut\\x.txt"})) << "drive by drive";
    util->FreeFileList(list);
    list = util->FindFiles(L"?:\\u?\\*.txt");
    EXPECT_EQ(*list, (FileList{L"C:\\ut\\x.txt", L"D:\\ut\\x.txt"}));
    util->FreeFileList(list);
    util->Release();

    // An object made before D: came keeps the drives it saw then.
    FileList* earlier = util_->GetLogicalDrives();
    EXPECT_EQ(std::find(earlier->begin(), earlier->end(), L"D:\\"), earlier->end());
    util_->FreeDriveList(earlier);

    // The registry values and the links are removed so that later tests see neither D: nor E:.
    platform::reg::DeleteValue(key.get(), L"e:");
    platform::reg::DeleteValue(key.get(), L"d:");
    key.Close();
    stdfs::remove(dosdevices / "d:");
    stdfs::remove(dosdevices / "e:");
}

// ------------------------------------------------------------ text files

TEST_F(FileUtilTest, AnsiTextFiles)
{
    const stdfs::path host = root_ / "t.txt";
    // Eight bytes in the ANSI code page, including 0xE9, 0x80 and a zero byte. The path's case
    // differs from the host file's, yet the read still finds it.
    WriteBytes(host, std::string("caf\xe9 \x80\0x", 8));
    std::wstring text = L"untouched";
    ASSERT_TRUE(util_->ReadFileText(L"C:\\ut\\T.TXT", text));
    EXPECT_EQ(text, std::wstring(L"caf\u00e9 \u20ac\0x", 8)) << "the whole file, zero bytes included";

    // Writing to a longer file first shows that a write cuts off the old tail; 日 has no ANSI byte
    // and is written as ?.
    WriteBytes(host, "a much longer text than the next one");
    EXPECT_TRUE(util_->WriteFileText(L"C:\\ut\\t.txt", L"na\u00efve \u20ac \u65e5"));
    EXPECT_EQ(ReadBytes(host), "na\xefve \x80 ?") << "ANSI bytes, the old tail cut off";
    EXPECT_TRUE(util_->WriteFileText(L"C:\\ut\\t.txt", L""));
    EXPECT_EQ(stdfs::file_size(host), 0u);
    ASSERT_TRUE(util_->ReadFileText(L"C:\\ut\\t.txt", text));
    EXPECT_EQ(text, L"");

    text = L"untouched";
    // A failed read leaves the caller's text as it was, and writing never creates a missing file.
    EXPECT_FALSE(util_->ReadFileText(L"C:\\ut\\missing.txt", text));
    EXPECT_EQ(text, L"untouched");
    EXPECT_FALSE(util_->WriteFileText(L"C:\\ut\\missing.txt", L"x"));
    EXPECT_FALSE(stdfs::exists(root_ / "missing.txt")) << "never created";
    EXPECT_FALSE(util_->ReadFileText(L"C:\\ut", text)) << "a folder";

    // Handles: opened without sharing, read and written from the start.
    WriteBytes(host, "0123456789");
    // OpenFile opens without sharing: a second open fails with ERROR_SHARING_VIOLATION, and so
    // does a read by path.
    HANDLE h = util_->OpenFile(L"C:\\ut\\t.txt");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(util_->OpenFile(L"C:\\ut\\t.txt"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(platform::GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_FALSE(util_->ReadFileText(L"C:\\ut\\t.txt", text));
    // The pointer is moved to 5, yet the whole file is read and "ab" replaces all ten bytes, so
    // both handle calls work from the start of the file.
    fs::SetFilePointer(h, 5, nullptr, FILE_BEGIN);
    ASSERT_TRUE(util_->ReadHandleText(h, text));
    EXPECT_EQ(text, L"0123456789");
    ASSERT_TRUE(util_->WriteHandleText(h, L"ab"));
    EXPECT_TRUE(util_->CloseFile(h));
    EXPECT_EQ(ReadBytes(host), "ab");
    // Invalid and null handles are refused.
    EXPECT_FALSE(util_->CloseFile(INVALID_HANDLE_VALUE));
    EXPECT_EQ(util_->OpenFile(L"C:\\ut\\missing.txt"), INVALID_HANDLE_VALUE);
    EXPECT_FALSE(util_->ReadHandleText(INVALID_HANDLE_VALUE, text));
    EXPECT_FALSE(util_->WriteHandleText(nullptr, L"x"));
}

TEST_F(FileUtilTest, FileSizeAndModuleFolder)
{
    WriteBytes(root_ / "five.bin", "12345");
    // Sizes are found without regard to case; a missing file and an empty path both give 0, the
    // same as an empty file.
    EXPECT_EQ(util_->GetFileSize(L"C:\\ut\\FIVE.bin"), 5u);
    EXPECT_EQ(util_->GetFileSize(L"C:\\ut\\none.bin"), 0u);
    EXPECT_EQ(util_->GetFileSize(L""), 0u);

    const std::wstring folder = util_->GetModuleFolder();
    EXPECT_FALSE(folder.empty());
    // The module folder has no trailing backslash and maps back to the folder of the running test
    // executable.
    EXPECT_NE(folder.back(), L'\\');
    EXPECT_EQ(fs::HostPath(folder), stdfs::canonical("/proc/self/exe").parent_path());
}

// ------------------------------------------------------------ file entries

TEST_F(FileUtilTest, EntryReadsRanges)
{
    // Byte i is i*31 cut to a char, so ranges at different offsets hold different bytes.
    std::string bytes(10000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 31);
    WriteBytes(root_ / "Data.bin", bytes);

    std::wstring path = L"C:/UT/Data.bin";
    // NewFileEntry normalises the caller's string in place and keeps that form; the size starts at
    // -1, which means unknown.
    IFileEntry* e = util_->NewFileEntry(path, FALSE);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(path, L"c:\\ut\\data.bin") << "the caller's text is normalised";
    EXPECT_STREQ(e->GetPath(), L"c:\\ut\\data.bin");
    EXPECT_EQ(e->GetSize(), -1);
    EXPECT_FALSE(e->IsDirectory());
    EXPECT_EQ(e->GetTag(), 0);

    char buf[16] = {};
    // ReadRange needs both a mapping and a known size; Unmap fails when nothing is mapped, while a
    // second Map succeeds.
    EXPECT_FALSE(e->ReadRange(buf, 0, 1)) << "not mapped";
    EXPECT_FALSE(e->Unmap());
    ASSERT_TRUE(e->Map());
    EXPECT_TRUE(e->Map()) << "already mapped";
    EXPECT_FALSE(e->ReadRange(buf, 0, 1)) << "size unknown";

    e->SetSize(10000, 0);
    // A range must end within the size: 9990+10 reaches exactly 10000 and 9990+11 goes past it.
    // Offset 10001 is past the end even for zero bytes, while 10000 with zero bytes is allowed. ~0
    // plus 2 wraps to 1 and must still be refused.
    ASSERT_TRUE(e->ReadRange(buf, 9990, 10)) << "ends exactly at the size";
    EXPECT_EQ(std::string(buf, 10), bytes.substr(9990, 10));
    EXPECT_FALSE(e->ReadRange(buf, 9990, 11));
    EXPECT_FALSE(e->ReadRange(buf, 10001, 0));
    EXPECT_TRUE(e->ReadRange(buf, 10000, 0));
    EXPECT_FALSE(e->ReadRange(buf, ~0ull, 2)) << "offset + count wraps";
    EXPECT_FALSE(e->ReadRange(nullptr, 0, 4));
    ASSERT_TRUE(e->ReadRange(buf, 4096, 16)) << "across a page";
    EXPECT_EQ(std::string(buf, 16), bytes.substr(4096, 16));

    // The mapping holds a read-sharing opening: a writer without sharing waits.
    EXPECT_EQ(util_->OpenFile(L"C:\\ut\\data.bin"), INVALID_HANDLE_VALUE);
    EXPECT_TRUE(e->Unmap());
    EXPECT_FALSE(e->Unmap());
    HANDLE h = util_->OpenFile(L"C:\\ut\\data.bin");
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    util_->CloseFile(h);

    e->SetTag(7);
    e->SetDirectory(TRUE);
    e->SetPath(L"C:\\Other\\PATH");
    EXPECT_EQ(e->GetTag(), 7);
    EXPECT_TRUE(e->IsDirectory());
    EXPECT_STREQ(e->GetPath(), L"c:\\other\\path");
    // Both halves set to all ones read back as -1, the unknown size; 1 and 2 give 2 times 2^32
    // plus 1, which is 0x200000001.
    e->SetSize(0xFFFFFFFFu, 0xFFFFFFFFu);
    EXPECT_EQ(e->GetSize(), -1);
    e->SetSize(1, 2);
    EXPECT_EQ(e->GetSize(), 0x200000001LL);
    e->Release();
}

TEST_F(FileUtilTest, EntryMapFailures)
{
    WriteBytes(root_ / "empty.bin", "");
    WriteBytes(root_ / "ten.bin", "0123456789");
    // Mapping fails for a missing file, an empty file, a folder, a size beyond the file (11 of 10
    // bytes), a drive that does not exist and a name with a character Windows forbids. A size
    // within the file maps.
    struct {
        const wchar_t* path;
        BOOL dir;
        DWORD sizeLow;
        BOOL maps;
    } const cases[] = {
        {L"C:\\ut\\missing.bin", FALSE, 0xFFFFFFFFu, FALSE},
        {L"C:\\ut\\empty.bin", FALSE, 0xFFFFFFFFu, FALSE}, // nothing to map
        {L"C:\\ut", TRUE, 0xFFFFFFFFu, FALSE},
        {L"C:\\ut\\ten.bin", FALSE, 11, FALSE}, // a view longer than the file
        {L"C:\\ut\\ten.bin", FALSE, 4, TRUE},
        {L"Q:\\nodrive.bin", FALSE, 0xFFFFFFFFu, FALSE},
        {L"C:\\ut\\bad|name.bin", FALSE, 0xFFFFFFFFu, FALSE},
    };
    for (const auto& c : cases) {
        std::wstring p = c.path;
        IFileEntry* e = util_->NewFileEntry(p, c.dir);
        ASSERT_NE(e, nullptr);
        if (c.sizeLow != 0xFFFFFFFFu)
            e->SetSize(c.sizeLow, 0);
        EXPECT_EQ(e->Map(), c.maps) << platform::text::ToUtf8(c.path);
        // Unmap is called even after a failed Map; it then just reports that nothing was mapped.
        e->Unmap();
        e->Release();
    }

    // Four bytes mapped: the entry's size may say more, the view says no.
    std::wstring p = L"C:\\ut\\ten.bin";
    IFileEntry* e = util_->NewFileEntry(p, FALSE);
    e->SetSize(4, 0);
    ASSERT_TRUE(e->Map());
    // The size is raised after only four bytes were mapped, and reads past the mapped view still
    // fail.
    e->SetSize(10, 0);
    char buf[10];
    EXPECT_TRUE(e->ReadRange(buf, 0, 4));
    EXPECT_FALSE(e->ReadRange(buf, 0, 5));
    e->Unmap();
    e->Release();
}

TEST_F(FileUtilTest, EntryOfAFileThatShrinks)
{
    const std::string bytes(3 * 4096, 'x');
    WriteBytes(root_ / "shrink.bin", bytes);
    std::wstring p = L"C:\\ut\\shrink.bin";
    IFileEntry* e = util_->NewFileEntry(p, FALSE);
    e->SetSize(DWORD(bytes.size()), 0);
    ASSERT_TRUE(e->Map());
    // The file shrinks to 100 bytes while mapped and the entry still holds a size of 12288, yet
    // reads past the new end are refused.
    ASSERT_EQ(::truncate((root_ / "shrink.bin").c_str(), 100), 0);
    char buf[64];
    EXPECT_FALSE(e->ReadRange(buf, 2 * 4096, 64)) << "pages past the new end";
    EXPECT_FALSE(e->ReadRange(buf, 90, 20)) << "bytes past the new end in its last page";
    EXPECT_TRUE(e->ReadRange(buf, 0, 64));
    e->Release(); // unmaps what the caller forgot
    HANDLE h = util_->OpenFile(p);
    EXPECT_NE(h, INVALID_HANDLE_VALUE) << "nothing left open";
    util_->CloseFile(h);
}

// An entry that could not take its new path never goes on naming the old
// file, which a caller would then map, read or delete instead.
TEST_F(FileUtilTest, EntryShortOfMemoryNamesNoOldFile)
{
    const std::wstring before = L"c:\\ut\\old.bin";
    const std::wstring after = L"C:\\ut\\A Much Longer Name Than The One Before It.bin";
    // The helper runs the body with the n-th allocation set to fail. Each run checks that the
    // entry then names either nothing or the new path in lower case, and never the old one.
    const auto runs = testsupport::ForEachFailingAllocation([&](long n) {
        std::wstring path = before;
        IFileEntry* e = util_->NewFileEntry(path, FALSE);
        testsupport::FailAllocationAfter(n);
        e->SetPath(after);
        const bool failed = testsupport::DisarmAllocationFailure();
        path = e->GetPath();
        e->Release();
        EXPECT_TRUE(path.empty() || path == platform::text::ToLower(after)) << "allocation " << n;
        EXPECT_NE(path, before) << "allocation " << n;
        return failed;
    });
    EXPECT_GT(runs, 0);
}

TEST_F(FileUtilTest, EntryKeepsLongPaths)
{
    // A shortened path could name another file: the entry keeps it whole.
    std::wstring dir = L"C:\\ut";
    stdfs::path host = root_;
    // Twelve parts of 100 lowercase letters make a path of over 1100 characters, far past the
    // classic 260-character limit. Because it is already lowercase and uses backslashes, the entry
    // gives it back unchanged.
    for (int i = 0; i < 12; ++i) {
        dir += L"\\" + std::wstring(100, wchar_t(L'a' + i));
        host /= std::string(100, char('a' + i));
    }
    WriteBytes(host / "f.bin", "abc");
    std::wstring p = dir + L"\\f.bin";
    ASSERT_GT(p.size(), 1100u);
    IFileEntry* e = util_->NewFileEntry(p, FALSE);
    EXPECT_EQ(std::wstring(e->GetPath()), p);
    e->SetSize(3, 0);
    ASSERT_TRUE(e->Map());
    char buf[3];
    ASSERT_TRUE(e->ReadRange(buf, 0, 3));
    EXPECT_EQ(std::string(buf, 3), "abc");
    e->Unmap();
    e->Release();
}

// ------------------------------------------------------------ DeleteTree

TEST_F(FileUtilTest, DeleteTreeRemovesEverything)
{
    // Files, nested folders and an empty folder all go; the path's case differs from the host
    // folder's, and neither helper is called when everything is removed.
    WriteBytes(root_ / "t" / "a.txt", "1");
    WriteBytes(root_ / "t" / "sub" / "b.txt", "2");
    WriteBytes(root_ / "t" / "sub" / "deeper" / "c.txt", "3");
    stdfs::create_directories(root_ / "t" / "empty");
    FakeProcessManager pm;
    FakeJanitor janitor;
    EXPECT_TRUE(util_->DeleteTree(L"C:\\ut\\T", &pm, &janitor));
    EXPECT_FALSE(stdfs::exists(root_ / "t"));
    EXPECT_TRUE(pm.ended.empty());
    EXPECT_TRUE(janitor.onReboot.empty());
}

TEST_F(FileUtilTest, DeleteTreeHandsOverWhatStays)
{
    WriteBytes(root_ / "t" / "keep.txt", "1");
    WriteBytes(root_ / "t" / "go.txt", "2");
    // The read-only file stays, so DeleteTree returns FALSE. It asks the process manager to end
    // whatever runs from that path, then hands the file and then its folder to the janitor for
    // deletion on reboot, in that order.
    stdfs::permissions(root_ / "t" / "keep.txt", stdfs::perms::owner_read); // the read-only attribute
    FakeProcessManager pm;
    FakeJanitor janitor;
    EXPECT_FALSE(util_->DeleteTree(L"C:\\ut\\t", &pm, &janitor));
    EXPECT_FALSE(stdfs::exists(root_ / "t" / "go.txt"));
    EXPECT_EQ(pm.ended, (std::vector<std::wstring>{L"C:\\ut\\t\\keep.txt"}));
    EXPECT_EQ(janitor.onReboot, (std::vector<std::wstring>{L"C:\\ut\\t\\keep.txt", L"C:\\ut\\t"}));
    // Without either helper the failure is still reported, with nothing to call.
    EXPECT_FALSE(util_->DeleteTree(L"C:\\ut\\t", nullptr, nullptr)) << "no retry object, no sink";

    // A path that does not exist also fails and is handed to the janitor as given.
    EXPECT_FALSE(util_->DeleteTree(L"C:\\ut\\missing", &pm, &janitor));
    EXPECT_EQ(janitor.onReboot.back(), L"C:\\ut\\missing");
}

TEST_F(FileUtilTest, DeleteTreeNeverFollowsLinks)
{
    const stdfs::path outside = TempPrefix::Base() / "precious";
    WriteBytes(outside / "data.txt", "keep me");
    WriteBytes(root_ / "t" / "a.txt", "1");
    // One link sits inside the tree and another is the top itself; both lead to a folder outside.
    stdfs::create_directory_symlink(outside, root_ / "t" / "inner");
    stdfs::create_directory_symlink(outside, root_ / "top");
    FakeJanitor janitor;

    // The link inside is neither followed nor removed, so the tree cannot go and the outside file
    // survives.
    EXPECT_FALSE(util_->DeleteTree(L"C:\\ut\\t", nullptr, &janitor)) << "the link inside stays";
    EXPECT_TRUE(stdfs::exists(outside / "data.txt"));
    EXPECT_FALSE(stdfs::exists(root_ / "t" / "a.txt"));

    // When the top path is itself a link, only the link is removed.
    EXPECT_TRUE(util_->DeleteTree(L"C:\\ut\\top", nullptr, &janitor)) << "the link itself goes";
    EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(root_ / "top")));
    EXPECT_TRUE(stdfs::exists(outside / "data.txt"));
    stdfs::remove_all(outside);
}

// A chain of folders walked on a small stack, three times deeper than a
// walk calling itself per level could go on it: the expansion of a pattern
// with a wildcard for each level and the delete keep their way down on a
// list of their own.
TEST_F(FileUtilTest, DeepChainsOffTheStack)
{
    constexpr int kLevels = 300;
    struct Case {
        const char* name;
        std::function<void()> walk;
    } cases[] = {
        {"FindFiles",
         [&] {
             FileList* found =
                 util_->FindFiles(testsupport::ChainPath(L"C:\\ut\\t", kLevels, L"*") + L"\\*.bin");
             ASSERT_NE(found, nullptr);
             EXPECT_EQ(*found, FileList{testsupport::ChainPath(L"C:\\ut\\t", kLevels) + L"\\bottom.bin"});
             util_->FreeFileList(found);
         }},
        {"DeleteTree",
         [&] {
             FakeJanitor janitor;
             EXPECT_TRUE(util_->DeleteTree(L"C:\\ut\\t", nullptr, &janitor));
             EXPECT_FALSE(stdfs::exists(root_ / "t"));
             EXPECT_TRUE(janitor.onReboot.empty());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each walk gets a fresh chain, because DeleteTree removes it; the chain is cleared again
        // after each case.
        ASSERT_TRUE(testsupport::MakeFolderChain(root_ / "t", kLevels, "d", "bottom.bin", "12345"));
        // 32 << 10 gives the walk a stack of 32768 bytes.
        ASSERT_TRUE(testsupport::RunOnSmallStack(c.walk, 32 << 10));
        stdfs::remove_all(root_ / "t");
    }
}

} // namespace
