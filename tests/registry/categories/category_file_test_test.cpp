// category_file_test_test.cpp - the missing-file test: how command lines are
// cut down to a path, which view a path is looked for in, and what is never
// called missing.
#include <gtest/gtest.h>

#include "CategoryTestSupport.h"
#include "registry/CategoryFileTest.h"

using namespace cattest;

namespace {

struct TextCase {
    const wchar_t* source;
    const wchar_t* expected;
};

TEST(RemoveCommandPrefix, TakesThePathOfFolderAndRegsvr32Texts)
{
    const TextCase cases[] = {
        {L"Folder:\"C:\\Data\\x\"", L"C:\\Data\\x"},
        {L"folder:C:\\Data", L"C:\\Data"},
        {L"regsvr32 /s \"C:\\Lib\\x.dll\"", L"C:\\Lib\\x.dll"},
        {L"C:\\Tools\\app.exe /x", L"C:\\Tools\\app.exe /x"},
        {L"REGSVR32 C:\\x.dll", L"REGSVR32 C:\\x.dll"}, // the search is case-sensitive
    };
    for (const auto& c : cases)
        EXPECT_EQ(RemoveCommandPrefix(c.source), c.expected) << platform::text::ToUtf8(c.source);
}

TEST(ReduceCommandLine, CutsCommandLinesToTheProgramPath)
{
    CategoryPrefix prefix; // for the environment the expansion uses
    const TextCase cases[] = {
        {L"\"C:\\Program Files\\App\\app.exe\" /s", L"C:\\Program Files\\App\\app.exe"},
        {L"\"\"C:\\x.exe\"\"", L"C:\\x.exe"},
        {L"C:\\Tools\\app.exe /switch", L"C:\\Tools\\app.exe"},
        {L"C:\\windows\\system32\\shell32.dll,3", L"C:\\windows\\system32\\shell32.dll"},
        {L"C:\\Lib\\a.ocx\\sub", L"C:\\Lib\\a.ocx"},
        {L"C:\\x.dllhost\\y.exe -a", L"C:\\x.dllhost\\y.exe"}, // an extension inside a name does not end it
        {L"C:\\a.exe.bak", L"C:\\a.exe."},                     // one character past the last extension stays
        {L"C:\\Tools\\tool /x", L"C:\\Tools\\tool"},
        {L"C:\\Docs\\readme.txt", L"C:\\Docs\\readme.txt"},
        {L"C:\\x.EXE", L"C:\\x.EXE"},
        {L"%SystemRoot%\\system32\\x.dll", L"C:\\windows\\system32\\x.dll"},
        {L"%ProgramFiles%\\App\\app.exe", L"C:\\Program Files (x86)\\App\\app.exe"},
        {L"%UNDEFINED%\\x.exe", L"%UNDEFINED%\\x.exe"},
        {L"C:\\Lib\\Mixed.DlL,2", L"C:\\Lib\\Mixed.DlL"},
        {L"C:\\Ünï\\prög.Exe -q", L"C:\\Ünï\\prög.Exe"},
        {L"\"C:\\open quote\\x.exe", L"C:\\open quote\\x.exe"},
    };
    // The same text reduced into one kept buffer, longest first: each result
    // is exactly its own, whatever the buffer held before.
    std::wstring kept = L"a much longer text than any of the cases reduce to, left in the buffer";
    for (const auto& c : cases) {
        EXPECT_EQ(ReduceCommandLine(c.source, false), c.expected) << platform::text::ToUtf8(c.source);
        ReduceCommandLine(c.source, false, kept);
        EXPECT_EQ(kept, c.expected) << platform::text::ToUtf8(c.source);
    }
}

TEST(ValueDataText, DecodesStringValuesUpToTheirFirstNul)
{
    struct Case {
        DWORD type;
        std::vector<BYTE> data;
        bool isText;
        std::wstring expected;
    };
    const Case cases[] = {
        {REG_SZ, {'a', 0, 'b', 0, 0, 0}, true, L"ab"},
        {REG_EXPAND_SZ, {'%', 0, 'x', 0}, true, L"%x"},                 // no terminator
        {REG_MULTI_SZ, {'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}, true, L"a"}, // the first string
        {REG_SZ, {'a', 0, 'b'}, true, L"a"},                            // an odd last byte is no character
        {REG_SZ, {0x3D, 0xD8, 0x00, 0xDE}, true, std::wstring(1, wchar_t(0x1F600))},
        {REG_SZ, {0x3D, 0xD8, 'x', 0}, true, std::wstring{wchar_t(0xD83D), L'x'}}, // a lone surrogate stays
        {REG_SZ, {0x3D, 0xD8, 0, 0, 0x00, 0xDE}, true, std::wstring(1, wchar_t(0xD83D))},
        {REG_SZ, {}, true, L""},
        {REG_DWORD, {1, 0, 0, 0}, false, L"kept"},
    };
    std::wstring out;
    for (const auto& c : cases) {
        // A text read before is replaced; another type leaves it alone.
        out = c.isText ? L"a longer text left over from an earlier value" : L"kept";
        EXPECT_EQ(ValueDataText(c.type, c.data.data(), DWORD(c.data.size()), out), c.isText);
        EXPECT_EQ(out, c.expected);
    }
}

TEST(IsWineConfigKey, MatchesTheWineKeyOfAnyHiveAndWhatLiesBelowIt)
{
    const std::pair<const wchar_t*, bool> cases[] = {
        {L"HKEY_CURRENT_USER\\Software\\Wine", true},
        {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\WINE\\Drivers", true},
        {L"HKEY_USERS\\S-1-5-21\\software\\wine\\", true},
        {L"HKEY_LOCAL_MACHINE\\Software\\Wow6432Node\\Software\\Wine", true},
        {L"HKEY_CURRENT_USER\\Software\\Winery", false},
        {L"HKEY_CURRENT_USER\\Software\\Wine Tools", false},
        {L"HKEY_CURRENT_USER\\MySoftware\\Wine", false},
        {L"HKEY_CURRENT_USER\\Software\\Win", false},
        {L"\\Software\\Wine", true},
        {L"", false},
    };
    for (const auto& [key, expected] : cases)
        EXPECT_EQ(IsWineConfigKey(key), expected) << platform::text::ToUtf8(key);
}

TEST(ReduceCommandLine, SixtyFourBitViewMeansTheNativeProgramFolders)
{
    CategoryPrefix prefix;
    const struct {
        const wchar_t* source;
        bool is64Bit;
        const wchar_t* expected;
    } cases[] = {
        {L"%ProgramFiles%\\App\\app.exe", true, L"C:\\Program Files\\App\\app.exe"},
        {L"%programfiles%\\App\\app.exe", true, L"C:\\Program Files\\App\\app.exe"},
        {L"%CommonProgramFiles%\\x.dll", true, L"C:\\Program Files\\Common Files\\x.dll"},
        {L"%CommonProgramFiles%\\x.dll", false, L"C:\\Program Files (x86)\\Common Files\\x.dll"},
        {L"%ProgramFiles(x86)%\\x.exe", true, L"C:\\Program Files (x86)\\x.exe"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReduceCommandLine(c.source, c.is64Bit), c.expected) << platform::text::ToUtf8(c.source);
}

TEST(FileTests, SystemFolderDependsOnTheView)
{
    CategoryPrefix prefix;
    prefix.File("windows/syswow64/only32.dll");
    prefix.File("windows/system32/only64.dll");
    EXPECT_FALSE(FileExistsInView(L"C:\\windows\\system32\\only32.dll", true));
    EXPECT_TRUE(FileExistsInView(L"C:\\windows\\system32\\only32.dll", false));
    EXPECT_TRUE(FileExistsInView(L"C:\\windows\\system32\\only64.dll", true));
    EXPECT_FALSE(FileExistsInView(L"C:\\windows\\system32\\only64.dll", false));
    EXPECT_TRUE(FindOnPath(L"only32.dll", false));
    EXPECT_FALSE(FindOnPath(L"only32.dll", true));
    EXPECT_TRUE(FindOnPath(L"only64.dll", true));
    // The switch is put back after each question.
    EXPECT_TRUE(platform::fs::Wow64FsRedirectionEnabled());
}

TEST(MayStillResolve, NeverCallsMissingWhatWindowsCouldStillFind)
{
    CategoryPrefix prefix;
    prefix.File("Program Files/App/setup.com");
    prefix.File("windows/notepad.exe");
    prefix.File("windows/system32/good.dll");
    prefix.Drive('e', prefix.Root() / "cdrom");
    String(reg::HKEY_LOCAL_MACHINE, L"Software\\Wine\\Drives", k64, L"e:", L"cdrom");
    const struct {
        const wchar_t* path;
        bool mayResolve;
    } cases[] = {
        {L"", true},
        {L"C:\\Vendor\\%APPHOME%\\x.exe", true},             // a variable the prefix does not define
        {L"Q:\\Apps\\x.exe", true},                          // no such drive
        {L"E:\\setup.exe", true},                            // removable media
        {L"\\\\server\\share\\x.exe", true},                 // network
        {L"C:\\Program Files\\App\\setup.com remove", true}, // unquoted program with arguments
        {L"notepad", true},                                  // a bare name with a PATHEXT extension
        {L"\\SystemRoot\\system32\\good.dll", true},         // the kernel's spelling
        {L"\\??\\C:\\windows\\system32\\good.dll", true},
        {L"system32\\good.dll", true}, // relative to the Windows folder
        {L"C:\\Missing\\x.exe", false},
        {L"C:\\Program Files\\Gone\\app.exe -tray", false},
        {L"gone", false},
        {L"\\SystemRoot\\system32\\gone.dll", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MayStillResolve(c.path, true), c.mayResolve) << platform::text::ToUtf8(c.path);
}

// The cache keeps each answer under the exact path, kind and view: paths that
// differ only in a non-ASCII character (even one with the same low byte as
// another) or only in case are separate questions.
TEST(FileTestCache, KeepsEachAnswerUnderItsExactPathKindAndView)
{
    FileTestCache cache;
    const struct {
        const wchar_t* path;
        bool answer;
    } remembered[] = {
        {L"C:\\Data\\caf\u00E9.dll", true},  {L"C:\\Data\\caf\u01E9.dll", false},
        {L"C:\\Data\\caf\u00C9.dll", false}, {L"C:\\Data\\x\U0001F600.exe", true},
        {L"c:\\data\\x.exe", true},          {L"", false},
    };
    for (const auto& r : remembered)
        cache.Remember(L'e', false, r.path, r.answer);
    for (const auto& r : remembered) {
        const bool* answer = cache.Answer(L'e', false, r.path);
        ASSERT_NE(answer, nullptr) << platform::text::ToUtf8(r.path);
        EXPECT_EQ(*answer, r.answer) << platform::text::ToUtf8(r.path);
        EXPECT_EQ(cache.Answer(L'e', true, r.path), nullptr);
        EXPECT_EQ(cache.Answer(L'f', false, r.path), nullptr);
    }
    for (const wchar_t* unknown : {L"C:\\Data\\caf.dll", L"C:\\Data\\cafe.dll", L"C:\\Data\\caf\u02E9.dll",
                                   L"C:\\Data\\x.exe", L"C:\\Data\\caf\u00E9.dl"})
        EXPECT_EQ(cache.Answer(L'e', false, unknown), nullptr) << platform::text::ToUtf8(unknown);
}

} // namespace
