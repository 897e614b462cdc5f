// fs_find_test.cpp - the Windows wildcard rules and folder listings.
#include <sys/xattr.h>

#include <algorithm>
#include <vector>

#include "fs_test_prefix.h"
#include "platform/fs.h"
#include "platform/lasterror.h"

namespace fs = platform::fs;
using fstest::PrefixTest;

namespace {

TEST(FsWildcard, MatchesAsWindowsDoes)
{
    struct Case {
        const wchar_t* pattern;
        const wchar_t* name;
        bool match;
    } cases[] = {
        // plain stars
        {L"*", L"abc", true},
        {L"*", L".hidden", true},
        {L"a*b", L"ab", true},
        {L"a*b", L"axx.yb", true},
        {L"a*b", L"abc", false},
        // "*.*" is every name, dot or not
        {L"*.*", L"abc", true},
        {L"*.*", L"a.b.c", true},
        // "*." is the names without a dot
        {L"*.", L"abc", true},
        {L"*.", L"a.b", false},
        // extensions
        {L"*.txt", L"a.txt", true},
        {L"*.txt", L"A.TXT", true},
        {L"*.txt", L"a.b.txt", true},
        {L"*.txt", L".txt", true},
        {L"*.txt", L"a.txt.bak", false},
        {L"*.txt", L"txt", false},
        {L"*.t*", L"a.tx.b", true},
        {L"a.*", L"a", true},
        {L"a.*", L"a.b", true},
        {L"a.*", L"ab", false},
        // '?' is one character, or none at the end or before a dot
        {L"a?c", L"abc", true},
        {L"a?c", L"ac", false},
        {L"a?c", L"abbc", false},
        {L"a?c", L"a.c", false},
        {L"ab?", L"ab", true},
        {L"ab??", L"ab", true},
        {L"ab??", L"abcde", false},
        {L"a?.txt", L"a.txt", true},
        {L"a?.txt", L"ab.txt", true},
        {L"????????.???", L"readme.md", true},
        // exact names and trailing dots
        {L"Readme", L"README", true},
        {L"readme.", L"readme", true},
        {L"readme.", L"readme.txt", false},
        // case folding beyond ASCII
        {L"\x00c4*", L"\x00e4pfel", true},
        {L"*\x03a3", L"\x03bf\x03c3", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::text::ToUtf8(std::wstring(c.pattern) + L" ~ " + c.name));
        EXPECT_EQ(fs::MatchesWildcard(c.pattern, c.name), c.match);
    }
}

// Patterns far longer than a matcher that goes a call deeper per token and
// character could follow on any stack (a definition may hold such a one).
TEST(FsWildcard, LongPatterns)
{
    // The stars are followed by "y" in one row, so the matcher must run through 200000 stars and
    // still answer no. In the "marks" row, 200000 marks match "abc" because marks at the end may
    // match nothing.
    const std::wstring stars(200000, L'*');
    const std::wstring marks(200000, L'?');
    struct Case {
        const char* name;
        std::wstring pattern;
        const wchar_t* file;
        bool match;
    } cases[] = {
        {"stars then a letter", stars + L"x", L"abcx", true},
        {"stars then a missing letter", stars + L"y", L"abcx", false},
        {"marks", marks, L"abc", true},
        {"marks then an extension", marks + L".txt", L"abc.txt", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fs::MatchesWildcard(c.pattern, c.file), c.match);
    }
}

class FsFindTest : public PrefixTest {
protected:
    // Every test gets list/ with seven empty files, big.bin of 70000 bytes and the subfolder sub.
    void SetUp() override
    {
        PrefixTest::SetUp();
        // If the prefix could not be made, no files are created and the test stops at the fatal
        // failure.
        if (HasFatalFailure())
            return;
        for (const char* f : {"a.txt", "B.TXT", "abc", "ac", "a.c", "readme", ".hidden"})
            Touch(std::string("list/") + f);
        Touch("list/big.bin", std::string(70000, 'x'));
        MkDir("list/sub");
    }

    // Collects names in the order the search returns them. On failure it stores the last error and
    // returns an empty list; on success it stores 0. A do-while is needed because FindFirstFile
    // has already filled d with the first entry.
    std::vector<std::wstring> List(const std::wstring& pattern, DWORD* error = nullptr)
    {
        std::vector<std::wstring> names;
        fs::FindData d;
        platform::SetLastError(0);
        HANDLE h = fs::FindFirstFile(pattern, &d);
        if (h == INVALID_HANDLE_VALUE) {
            if (error)
                *error = platform::GetLastError();
            return names;
        }
        do
            names.push_back(d.cFileName);
        while (fs::FindNextFile(h, &d));
        // The loop must end because the entries ran out, not because of another error.
        EXPECT_EQ(platform::GetLastError(), ERROR_NO_MORE_FILES);
        EXPECT_TRUE(fs::FindClose(h));
        if (error)
            *error = 0;
        return names;
    }
};

// The expected lists fix the order: "." and ".." first, then names compared without case, so
// "B.TXT" sits between "ac" and "big.bin". "*." keeps only names without a dot, "." and ".." among
// them. A pattern with no wildcard lists just that entry, and forward slashes with a lower-case
// drive letter are accepted.
TEST_F(FsFindTest, ListsWithPatterns)
{
    using V = std::vector<std::wstring>;
    struct Case {
        const wchar_t* pattern;
        V names;
    } cases[] = {
        {L"C:\\list\\*",
         {L".", L"..", L".hidden", L"a.c", L"a.txt", L"abc", L"ac", L"B.TXT", L"big.bin", L"readme", L"sub"}},
        {L"C:\\LIST\\*.txt", {L"a.txt", L"B.TXT"}},
        {L"c:/list/a?c", {L"abc"}},
        {L"C:\\list\\*.", {L".", L"..", L"abc", L"ac", L"readme", L"sub"}},
        {L"C:\\list\\A.TXT", {L"a.txt"}},
        {L"C:\\list\\sub", {L"sub"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::text::ToUtf8(c.pattern));
        EXPECT_EQ(List(c.pattern), c.names);
    }
    // A drive's root has no "." or "..".
    V root = List(L"C:\\*");
    EXPECT_EQ(std::count(root.begin(), root.end(), L"."), 0);
    EXPECT_EQ(std::count(root.begin(), root.end(), L"windows"), 1);
}

TEST_F(FsFindTest, FailuresAndHandleMisuse)
{
    DWORD err = 0;
    // A missing folder and a file used as a folder both give ERROR_PATH_NOT_FOUND; no match and an
    // empty pattern after the backslash give ERROR_FILE_NOT_FOUND; a UNC path gives
    // ERROR_BAD_NETPATH.
    EXPECT_TRUE(List(L"C:\\nodir\\*", &err).empty());
    EXPECT_EQ(err, ERROR_PATH_NOT_FOUND);
    EXPECT_TRUE(List(L"C:\\list\\readme\\*", &err).empty());
    EXPECT_EQ(err, ERROR_PATH_NOT_FOUND);
    EXPECT_TRUE(List(L"C:\\list\\*.zzz", &err).empty());
    EXPECT_EQ(err, ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(List(L"C:\\list\\", &err).empty());
    EXPECT_EQ(err, ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(List(L"\\\\server\\share\\*", &err).empty());
    EXPECT_EQ(err, ERROR_BAD_NETPATH);

    fs::FindData d;
    platform::SetLastError(0);
    // 0x42 is a value no search returned, so FindNextFile refuses it.
    EXPECT_FALSE(fs::FindNextFile(reinterpret_cast<HANDLE>(0x42), &d));
    EXPECT_EQ(platform::GetLastError(), ERROR_INVALID_HANDLE);
    HANDLE h = fs::FindFirstFile(L"C:\\list\\*", &d);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // CloseHandle refuses a search handle and leaves it open, which is why the FindClose after it
    // succeeds and a second FindClose fails.
    EXPECT_FALSE(fs::CloseHandle(h)); // a search is closed with FindClose
    EXPECT_TRUE(fs::FindClose(h));
    EXPECT_FALSE(fs::FindClose(h));
    EXPECT_EQ(platform::GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(FsFindTest, FindDataDescribesEntries)
{
    std::filesystem::create_directory_symlink(C("list/sub"), C("list/link"));
    ASSERT_EQ(::setxattr(C("list/readme").c_str(), "user.DOSATTRIB", "0x6", 3, 0), 0);
    // Each pattern names one entry exactly, so the returned data is that entry's.
    auto one = [&](const wchar_t* pattern) {
        fs::FindData d;
        HANDLE h = fs::FindFirstFile(pattern, &d);
        EXPECT_NE(h, INVALID_HANDLE_VALUE);
        if (h != INVALID_HANDLE_VALUE)
            fs::FindClose(h);
        return d;
    };
    fs::FindData big = one(L"C:\\list\\big.bin");
    EXPECT_EQ(big.nFileSizeLow, 70000u);
    EXPECT_EQ(big.nFileSizeHigh, 0u);
    // big.bin has no stored attribute, so it reads as archive. Its short name is empty.
    EXPECT_EQ(big.dwFileAttributes, FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_NE(FileTimeToU64(big.ftLastWriteTime), 0u);
    EXPECT_TRUE(big.cAlternateFileName.empty());

    EXPECT_EQ(one(L"C:\\list\\sub").dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(one(L"C:\\list\\link").dwFileAttributes,
              FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT);
    EXPECT_EQ(one(L"C:\\list\\.hidden").dwFileAttributes, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
    // The stored 0x6 gives hidden and system, and no archive bit is added.
    EXPECT_EQ(one(L"C:\\list\\readme").dwFileAttributes, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
}

TEST_F(FsFindTest, HostFolderListingMatchesTheWindowsOne)
{
    // Names, attributes, sizes and order as FindFirstFile gives them, each
    // with its host name: a walk going down by host names sees what a walk
    // by Windows paths would.
    std::filesystem::create_directory_symlink(C("list/sub"), C("list/link"));
    ASSERT_EQ(::setxattr(C("list/readme").c_str(), "user.DOSATTRIB", "0x6", 3, 0), 0);
    Touch("list/sub/Inner.dat", "12345");
    std::vector<fs::HostFolderEntry> entries;
    // The host listing goes first; the Windows listing of the same folder is then gathered, with
    // "." and ".." left out.
    ASSERT_TRUE(fs::ListHostFolder(C("list"), entries));
    std::vector<fs::FindData> windows;
    fs::FindData d;
    HANDLE h = fs::FindFirstFile(L"C:\\list\\*", &d);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    do
        if (d.cFileName != L"." && d.cFileName != L"..")
            windows.push_back(d);
    while (fs::FindNextFile(h, &d));
    fs::FindClose(h);
    // Both lists must have the same length and agree position by position, so the order must
    // match, not just the contents.
    ASSERT_EQ(entries.size(), windows.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(entries[i].hostName);
        EXPECT_EQ(entries[i].data.cFileName, windows[i].cFileName);
        EXPECT_EQ(platform::text::FromUtf8(entries[i].hostName), windows[i].cFileName);
        EXPECT_EQ(entries[i].data.dwFileAttributes, windows[i].dwFileAttributes);
        EXPECT_EQ(entries[i].data.nFileSizeLow, windows[i].nFileSizeLow);
    }
    // The same vector is passed again and must end up holding only sub's one entry, Inner.dat with
    // its 5 bytes.
    ASSERT_TRUE(fs::ListHostFolder(C("list/sub"), entries));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].data.nFileSizeLow, 5u);
    platform::SetLastError(0);
    // A missing folder returns false with ERROR_PATH_NOT_FOUND.
    EXPECT_FALSE(fs::ListHostFolder(C("list/none"), entries));
    EXPECT_EQ(platform::GetLastError(), ERROR_PATH_NOT_FOUND);
}

} // namespace
