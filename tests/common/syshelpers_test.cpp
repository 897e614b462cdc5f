// Tests of the system helpers that are not about files: GUID texts, version
// and WOW64 facts, environment expansion, program and user facts, registry
// view deletes and system error texts.
#include "SysHelpers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/env.h"
#include "platform/fs.h"
#include "platform/library.h"
#include "platform/registry.h"
#include "platform/regkey.h"
#include "platform/text.h"
#include "syshelpers_fixture.h"

namespace reg = platform::reg;

namespace {

using SysHelpersMachine = SysHelpersTest;

// ---------------------------------------------------------------- GUIDs

TEST(SysHelpersGuid, NilGuidIsThirtyEightCharacters)
{
    // Braces, 32 digits and 4 dashes make 38 characters.
    std::wstring text = GuidToString(GUID_NULL);
    EXPECT_EQ(text, L"{00000000-0000-0000-0000-000000000000}");
    EXPECT_EQ(text.size(), 38u);
}

TEST(SysHelpersGuid, HexadecimalLettersAreLowerCaseAndRoundTrip)
{
    const GUID guid{0x6B29FC40, 0xCA47, 0x1067, {0xB3, 0x1D, 0x00, 0xDD, 0x01, 0x06, 0x62, 0xDA}};
    std::wstring text = GuidToString(guid);
    // The output uses lower-case hexadecimal letters.
    EXPECT_EQ(text, L"{6b29fc40-ca47-1067-b31d-00dd010662da}");
    // StringToGuid takes the bare form, digits of either case.
    EXPECT_EQ(StringToGuid(text.substr(1, 36)), guid);
    EXPECT_EQ(StringToGuid(L"6B29FC40-CA47-1067-B31D-00DD010662DA"), guid);
    const GUID allOnes{0xFFFFFFFF, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
    // Every field has its top bit set, yet each still prints at its fixed width.
    EXPECT_EQ(GuidToString(allOnes), L"{ffffffff-ffff-ffff-ffff-ffffffffffff}");
}

TEST(SysHelpersGuid, StringToGuidGivesNilForOtherShapes)
{
    const wchar_t* bad[] = {
        L"",
        L"{6b29fc40-ca47-1067-b31d-00dd010662da}", // braced
        L"6b29fc40-ca47-1067-b31d-00dd010662d",    // short
        L"6b29fc40-ca47-1067-b31d-00dd010662da0",  // long
        L"6b29fc40ca47-1067-b31d-00dd010662da-",   // dash misplaced
        L"6b29fc4g-ca47-1067-b31d-00dd010662da",   // not hexadecimal
    };
    // GUID_NULL doubles as the failure value, so a nil text and a bad text give the same result.
    for (const wchar_t* text : bad)
        EXPECT_EQ(StringToGuid(text), GUID_NULL) << text;
}

TEST(SysHelpersGuid, IsGuidStringTable)
{
    struct Case {
        const wchar_t* text;
        bool expected;
    } cases[] = {
        // accepted
        {L"{6b29fc40-ca47-1067-b31d-00dd010662da}", true},
        {L"{6B29FC40-CA47-1067-B31D-00DD010662DA}", true},
        {L"{6b29FC40-ca47-1067-B31d-00dd010662Da}", true},
        {L"{00000000-0000-0000-0000-000000000000}", true},
        // wrong shape
        {L"6b29fc40-ca47-1067-b31d-00dd010662da", false},
        {L"{6b29fc40-ca47-1067-b31d-00dd010662da", false},
        {L"6b29fc40-ca47-1067-b31d-00dd010662da}", false},
        {L" {6b29fc40-ca47-1067-b31d-00dd010662da}", false},
        {L"{6b29fc40-ca47-1067-b31d-00dd010662da} ", false},
        {L"{6b29fc40-ca47-1067-b31d-00dd010662da}\n", false},
        {L"{6b29fc40-ca47-1067-b31d-00dd010662d}", false},
        {L"{6b29fc40-ca47-1067-b31d-00dd010662da0}", false},
        {L"{6b29fc40ca47-1067-b31d-00dd010662da-}", false},
        {L"{6b29fc4g-ca47-1067-b31d-00dd010662da}", false},
        {L"(6b29fc40-ca47-1067-b31d-00dd010662da)", false},
        {L"", false},
        // non-ASCII anywhere
        {L"{6b29fc40-ca47-1067-b31d-00dd010662d\u00e9}", false},
        {L"{\uff16b29fc40-ca47-1067-b31d-00dd010662da}", false}, // full-width digit
        {L"{6b29fc40-ca47-1067-b31d-00dd010662da}\u00a0", false},
    };
    // Only the braced 38-character shape with ASCII hexadecimal digits of either case passes;
    // surrounding blanks or newlines fail.
    for (const auto& c : cases)
        EXPECT_EQ(IsGuidString(c.text), c.expected) << platform::text::ToUtf8(c.text);
}

TEST(SysHelpersGuid, HasNonAsciiChars)
{
    EXPECT_FALSE(HasNonAsciiChars(L""));
    // The explicit length of 8 keeps both control characters. 0x01 and 0x7F both still count as
    // ASCII.
    EXPECT_FALSE(HasNonAsciiChars(std::wstring(L"plain \x01\x7f", 8)));
    EXPECT_TRUE(HasNonAsciiChars(L"caf\u00e9"));
    // Any code unit above 0x7F counts, 0x80 included, as does a character outside the basic plane.
    EXPECT_TRUE(HasNonAsciiChars(L"\x80"));
    EXPECT_TRUE(HasNonAsciiChars(L"x\U0001F600"));
}

// ------------------------------------------------------- numbers and time

TEST(SysHelpersNumbers, MakeUInt64PutsHighAboveLow)
{
    EXPECT_EQ(MakeUInt64(0, 0), 0u);
    // The first argument is the low half: MakeUInt64(1, 2) is 2 << 32 | 1.
    EXPECT_EQ(MakeUInt64(1, 2), 0x0000000200000001ull);
    EXPECT_EQ(MakeUInt64(0xFFFFFFFFu, 0), 0xFFFFFFFFull);
    EXPECT_EQ(MakeUInt64(0xFFFFFFFFu, 0xFFFFFFFFu), 0xFFFFFFFFFFFFFFFFull);
}

TEST(SysHelpersNumbers, CurrentFileTimeIsUtcInWholeMilliseconds)
{
    // 116444736000000000 is the tick count from 1601 to 1970. Milliseconds times 10000 turns Unix
    // milliseconds into FILETIME ticks.
    auto toFileTime = [](std::chrono::system_clock::time_point t) {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
        return 116444736000000000ull + ULONGLONG(ms) * 10000ull;
    };
    ULONGLONG before = toFileTime(std::chrono::system_clock::now());
    ULONGLONG now = GetCurrentFileTime();
    ULONGLONG after = toFileTime(std::chrono::system_clock::now());
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);
    // A whole number of milliseconds is a multiple of 10000 ticks.
    EXPECT_EQ(now % 10000, 0u);
}

TEST(SysHelpersErrorText, OneLineSystemTexts)
{
    EXPECT_EQ(FormatSystemError(ERROR_FILE_NOT_FOUND), L"The system cannot find the file specified.");
    EXPECT_EQ(FormatSystemError(ERROR_ACCESS_DENIED), L"Access is denied.");
    EXPECT_EQ(FormatSystemError(ERROR_DIR_NOT_EMPTY), L"The directory is not empty.");
    // A code with no system text falls back to "Unknown error".
    EXPECT_EQ(FormatSystemError(0x7FFFFFF0u), L"Unknown error");
    // Every code below 5000 yields some text, and line ends from system messages never survive.
    for (DWORD code = 0; code < 5000; ++code) {
        std::wstring text = FormatSystemError(code);
        EXPECT_FALSE(text.empty()) << code;
        EXPECT_EQ(text.find_first_of(L"\r\n"), std::wstring::npos) << code;
    }
}

// ------------------------------------------------- facts of the machine

TEST_F(SysHelpersMachine, VersionAndServicePackOfTheMachine)
{
    // The prefix is Windows 7 with Service Pack 1.
    EXPECT_DOUBLE_EQ(GetOSVersion(), 6.1);
    // The prefix's CurrentVersion "6.1" reads as the number 6.1, and Service Pack 1 as 1.0.
    EXPECT_DOUBLE_EQ(GetServicePackVersion(), 1.0);

    // Service Pack 3 of XP.
    reg::Key key;
    for (REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
        // Both registry views are changed, so the test holds whichever view the helpers read.
        ASSERT_EQ(key.Open(reg::HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows NT\\CurrentVersion",
                           KEY_SET_VALUE | view),
                  0);
        reg::SetString(key.get(), L"CurrentVersion", L"5.1");
        reg::SetString(key.get(), L"CSDVersion", L"Service Pack 3");
        key.Close();
    }
    ASSERT_EQ(
        key.Open(reg::HKEY_LOCAL_MACHINE, L"System\\CurrentControlSet\\Control\\Windows", KEY_SET_VALUE), 0);
    // The Windows key's DWORD moves from 0x100 to 0x300, in step with the "Service Pack 3" string,
    // so the expected 3.0 holds whichever source is read.
    reg::SetDword(key.get(), L"CSDVersion", 0x300);
    key.Close();
    EXPECT_DOUBLE_EQ(GetOSVersion(), 5.1);
    EXPECT_DOUBLE_EQ(GetServicePackVersion(), 3.0);
}

TEST_F(SysHelpersMachine, RedirectionSwitchIsPerThread)
{
    // In this prefix the test process reports running under WOW64.
    EXPECT_TRUE(IsWow64());
    ASSERT_TRUE(platform::fs::Wow64FsRedirectionEnabled());
    // A nonzero result means the switch succeeded.
    EXPECT_NE(DisableWow64FsRedirection(), 0);
    EXPECT_FALSE(platform::fs::Wow64FsRedirectionEnabled());
    bool otherThreadEnabled = false;
    // A new thread still sees redirection on, so turning it off touched only the calling thread.
    std::thread([&] { otherThreadEnabled = platform::fs::Wow64FsRedirectionEnabled(); }).join();
    EXPECT_TRUE(otherThreadEnabled);
    EXPECT_NE(EnableWow64FsRedirection(), 0);
    EXPECT_TRUE(platform::fs::Wow64FsRedirectionEnabled());
    // Switching on twice is harmless.
    EXPECT_NE(EnableWow64FsRedirection(), 0);
    EXPECT_TRUE(platform::fs::Wow64FsRedirectionEnabled());
}

TEST_F(SysHelpersMachine, ProgramFilesFoldersAreExpandedAndLowerCase)
{
    // The x86 folder comes from GetProgramFilesFolder, the 64-bit one from GetProgramFilesW6432,
    // and both are lower-cased.
    std::wstring w6432 = GetProgramFilesW6432();
    std::wstring x86 = GetProgramFilesFolder();
    EXPECT_EQ(w6432, platform::text::ToLower(platform::env::Expand(L"%ProgramW6432%")));
    EXPECT_EQ(x86, platform::text::ToLower(platform::env::Expand(L"%ProgramFiles%")));
    EXPECT_EQ(w6432, L"c:\\program files");
    EXPECT_EQ(x86, L"c:\\program files (x86)");
    // Kept: a second call answers the same text.
    EXPECT_EQ(GetProgramFilesW6432(), w6432);
}

TEST_F(SysHelpersMachine, ExpandEnvVarsInPlace)
{
    struct Case {
        std::wstring in, out;
    } cases[] = {
        {L"%SystemRoot%\\system32", L"C:\\windows\\system32"},
        {L"%windir%", L"C:\\windows"},
        {L"no variables", L"no variables"},
        {L"%TavloUndefinedVariable%\\x", L"%TavloUndefinedVariable%\\x"},
        {L"100%", L"100%"},
        {L"", L""},
    };
    // Comparisons are lower-cased because the expanded SystemRoot casing need not match
    // "C:\windows".
    for (auto& c : cases) {
        std::wstring text = c.in;
        ExpandEnvVars(text);
        EXPECT_EQ(platform::text::ToLower(text), platform::text::ToLower(c.out))
            << platform::text::ToUtf8(c.in);
    }

    // An expansion longer than 1024 characters is kept whole.
    std::wstring longValue(3000, L'x');
    reg::Key key;
    // The test relies on ExpandEnvVars seeing a variable written to the user's Environment key
    // just before.
    ASSERT_EQ(key.Create(reg::HKEY_CURRENT_USER, L"Environment", KEY_SET_VALUE), 0);
    reg::SetString(key.get(), L"TAVLO_LONG", longValue);
    key.Close();
    std::wstring text = L"[%TAVLO_LONG%]";
    ExpandEnvVars(text);
    EXPECT_EQ(text, L"[" + longValue + L"]");
}

TEST_F(SysHelpersMachine, ProgramPathAndUser)
{
    std::wstring folder = GetModuleFolder();
    std::wstring full = platform::lib::ModuleFileName();
    ASSERT_FALSE(folder.empty());
    // The folder has no trailing backslash, and the name-only form carries no extension.
    EXPECT_NE(folder.back(), L'\\');
    EXPECT_EQ(full, folder + L"\\" + GetModuleFileNameOnly());
    EXPECT_EQ(GetModuleFileNameOnly(), L"common_syshelpers_test");

    std::wstring sid = GetCurrentUserSid();
    EXPECT_EQ(sid, platform::env::UserSid());
    // The SID must match the platform's own and start with "S-1-5-".
    EXPECT_EQ(sid.rfind(L"S-1-5-", 0), 0u) << platform::text::ToUtf8(sid);
}

TEST_F(SysHelpersMachine, DeleteRegistryKeyViewDeletesInTheNamedViewOnly)
{
    const wchar_t* kKey = L"Software\\TavloViewTest";
    // The key is created in both views so a delete can be checked against the other view.
    for (REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
        reg::Key key;
        ASSERT_EQ(key.Create(reg::HKEY_LOCAL_MACHINE, kKey, KEY_WRITE | view), 0);
    }
    // Existence is probed by opening in the given view; the key closes when it leaves scope.
    auto exists = [&](REGSAM view) {
        reg::Key key;
        if (key.Open(reg::HKEY_LOCAL_MACHINE, kKey, KEY_READ | view) != 0)
            return false;
        return true;
    };
    EXPECT_EQ(DeleteRegistryKeyView(reg::HKEY_LOCAL_MACHINE, kKey, KEY_WOW64_64KEY), LONG(ERROR_SUCCESS));
    EXPECT_FALSE(exists(KEY_WOW64_64KEY));
    EXPECT_TRUE(exists(KEY_WOW64_32KEY));
    // A second delete in the same view finds nothing and returns ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(DeleteRegistryKeyView(reg::HKEY_LOCAL_MACHINE, kKey, KEY_WOW64_64KEY),
              LONG(ERROR_FILE_NOT_FOUND));

    // A key with subkeys is refused.
    reg::Key key;
    ASSERT_EQ(
        key.Create(reg::HKEY_LOCAL_MACHINE, std::wstring(kKey) + L"\\Child", KEY_WRITE | KEY_WOW64_32KEY), 0);
    key.Close();
    // A key with a subkey is refused with ERROR_ACCESS_DENIED, and the key stays in place.
    EXPECT_EQ(DeleteRegistryKeyView(reg::HKEY_LOCAL_MACHINE, kKey, KEY_WOW64_32KEY),
              LONG(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(exists(KEY_WOW64_32KEY));
}

} // namespace
