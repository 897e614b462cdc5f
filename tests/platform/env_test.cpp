// env_test.cpp - the prefix's environment, special folders, Windows version
// and user facts.
#include <algorithm>
#include <cwchar>
#include <thread>

#include "fs_test_prefix.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/lasterror.h"
#include "platform/registry.h"
#include "platform/regkey.h"
#include "platform/sync.h"
#include "tests/support/RegistryReset.h"

namespace env = platform::env;
namespace reg = platform::reg;
using fstest::PrefixTest;

namespace {

class EnvTest : public PrefixTest {
protected:
    void SetUp() override
    {
        PrefixTest::SetUp();
        user_ = fstest::HostUser();
        profile_ = L"C:\\users\\" + user_;
    }

    // Creates or opens the key in the 64-bit view and writes one string value, REG_SZ unless
    // another type is given.
    void SetString(reg::HKEY root, const wchar_t* path, const wchar_t* name, const wchar_t* value,
                   DWORD type = REG_SZ)
    {
        reg::Key key;
        ASSERT_EQ(key.Create(root, path, KEY_ALL_ACCESS | KEY_WOW64_64KEY), ERROR_SUCCESS);
        ASSERT_EQ(reg::SetString(key.get(), name, value, type), ERROR_SUCCESS);
    }

    std::wstring user_;
    std::wstring profile_;
};

TEST_F(EnvTest, ExpandsTheVariablesWindowsSets)
{
    // MyTool is itself expandable, so reading it back as C:\windows\tool shows that user variables
    // are expanded as they are loaded.
    SetString(reg::HKEY_CURRENT_USER, L"Environment", L"MyTool", L"%windir%\\tool", REG_EXPAND_SZ);
    // The user's Path is appended to the system's after a ';', as the %Path% case below expects.
    SetString(reg::HKEY_CURRENT_USER, L"Environment", L"Path", L"%USERPROFILE%\\bin", REG_EXPAND_SZ);
    // Names match in any case (%systemroot%, %MYTOOL%); the x86 Program Files and
    // PROCESSOR_ARCHITECTURE x86 with a W6432 of AMD64 are what a 32-bit process on 64-bit Windows
    // sees.
    struct Case {
        std::wstring in;
        std::wstring out;
    } cases[] = {
        {L"%SystemRoot%\\system32", L"C:\\windows\\system32"},
        {L"%windir%", L"C:\\windows"},
        {L"%systemroot%", L"C:\\windows"},
        {L"%SystemDrive%\\", L"C:\\"},
        {L"%ProgramFiles%", L"C:\\Program Files (x86)"},
        {L"%ProgramFiles(x86)%", L"C:\\Program Files (x86)"},
        {L"%ProgramW6432%", L"C:\\Program Files"},
        {L"%CommonProgramFiles%", L"C:\\Program Files (x86)\\Common Files"},
        {L"%CommonProgramW6432%", L"C:\\Program Files\\Common Files"},
        {L"%ALLUSERSPROFILE%|%ProgramData%|%PUBLIC%", L"C:\\ProgramData|C:\\ProgramData|C:\\users\\Public"},
        {L"%USERPROFILE%", profile_},
        {L"%APPDATA%", profile_ + L"\\AppData\\Roaming"},
        {L"%LOCALAPPDATA%", profile_ + L"\\AppData\\Local"},
        {L"%TEMP%|%TMP%", profile_ + L"\\Temp|" + profile_ + L"\\Temp"}, // the user's, not the system's
        {L"%USERNAME%", user_},
        {L"%HOMEDRIVE%%HOMEPATH%", profile_},
        {L"%PROCESSOR_ARCHITECTURE%/%PROCESSOR_ARCHITEW6432%", L"x86/AMD64"},
        {L"%ComSpec%", L"C:\\windows\\system32\\cmd.exe"},
        {L"%MYTOOL%", L"C:\\windows\\tool"},
        {L"%Path%", L"C:\\windows\\system32;C:\\windows;C:\\windows\\system32\\wbem;C:"
                    L"\\windows\\system32\\WindowsPowershell\\v1.0;" +
                        profile_ + L"\\bin"},
        // what is not a defined name stays as written
        {L"%UNDEFINED_NAME%\\x", L"%UNDEFINED_NAME%\\x"},
        {L"100%", L"100%"},
        {L"%%", L"%%"},
        {L"a%b", L"a%b"},
        {L"%HOME%", L"%HOME%"}, // the host's environment does not show through
        {L"", L""},
    };
    for (const Case& c : cases) {
        // The input is shown on failure, converted because the trace takes narrow text.
        SCOPED_TRACE(platform::text::ToUtf8(c.in));
        EXPECT_EQ(env::Expand(c.in), c.out);
    }
    // The computer name is not fixed, so it is compared with ComputerName rather than with a
    // literal.
    EXPECT_EQ(env::Expand(L"%COMPUTERNAME%"), env::ComputerName());
}

TEST_F(EnvTest, BufferSizesCountTheTerminator)
{
    wchar_t buf[32];
    std::wmemset(buf, L'#', 32);
    // "C:\windows" is 10 characters, so 11 with the NUL; a 5-slot buffer still gets 4 characters
    // and a NUL at buf[4], and buf[5] is left alone.
    EXPECT_EQ(env::ExpandEnvironmentStrings(L"%windir%", buf, 5), 11u); // "C:\windows" + NUL
    EXPECT_EQ(buf[4], 0);
    EXPECT_EQ(buf[5], L'#');
    // A null buffer of size 0 only asks for the size needed.
    EXPECT_EQ(env::ExpandEnvironmentStrings(L"%windir%", nullptr, 0), 11u);
    EXPECT_EQ(env::ExpandEnvironmentStrings(L"%windir%", buf, 11), 11u);
    EXPECT_EQ(std::wstring(buf), L"C:\\windows");

    // Too small a buffer returns the size needed, 11, while one big enough returns the length
    // without the NUL, 10; the name matches in any case.
    EXPECT_EQ(env::GetEnvironmentVariable(L"windir", buf, 5), 11u);
    EXPECT_EQ(env::GetEnvironmentVariable(L"WINDIR", buf, 32), 10u);
    // The last error is cleared first, so only the failed lookup itself can set
    // ERROR_ENVVAR_NOT_FOUND.
    platform::SetLastError(0);
    EXPECT_EQ(env::GetEnvironmentVariable(L"NO_SUCH_VAR", buf, 32), 0u);
    EXPECT_EQ(platform::GetLastError(), ERROR_ENVVAR_NOT_FOUND);

    EXPECT_EQ(env::GetWindowsDirectory(buf, 32), 10u);
    // GetSystemDirectory into 5 slots returns 20, since "C:\windows\system32" is 19 characters
    // plus the NUL.
    EXPECT_EQ(env::GetSystemDirectory(buf, 5), 20u);
    EXPECT_EQ(env::SystemWow64Directory(), L"C:\\windows\\SysWOW64");
    // The 32-bit view on 64-bit Windows is why the SysWOW64 folder exists and IsWow64 holds.
    EXPECT_TRUE(env::IsWow64());
}

TEST_F(EnvTest, SpecialFolders)
{
    struct Case {
        int csidl;
        std::wstring path;
    } cases[] = {
        {env::CSIDL_APPDATA, profile_ + L"\\AppData\\Roaming"},
        {env::CSIDL_LOCAL_APPDATA, profile_ + L"\\AppData\\Local"},
        {env::CSIDL_COMMON_APPDATA, L"C:\\ProgramData"},
        {env::CSIDL_PROGRAM_FILES, L"C:\\Program Files (x86)"},
        {env::CSIDL_PROGRAM_FILESX86, L"C:\\Program Files (x86)"},
        {env::CSIDL_PROGRAM_FILES_COMMON, L"C:\\Program Files (x86)\\Common Files"},
        {env::CSIDL_WINDOWS, L"C:\\windows"},
        {env::CSIDL_SYSTEM, L"C:\\windows\\system32"},
        {env::CSIDL_SYSTEMX86, L"C:\\windows\\SysWOW64"},
        {env::CSIDL_FONTS, L"C:\\windows\\Fonts"},
        {env::CSIDL_PROFILE, profile_},
        {env::CSIDL_PERSONAL, profile_ + L"\\Documents"},
        {env::CSIDL_DESKTOPDIRECTORY, profile_ + L"\\Desktop"},
        {env::CSIDL_FAVORITES, profile_ + L"\\Favorites"},
        {env::CSIDL_PROGRAMS, profile_ + L"\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs"},
        {env::CSIDL_STARTUP,
         profile_ + L"\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\StartUp"},
        {env::CSIDL_COMMON_PROGRAMS, L"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs"},
        {env::CSIDL_COMMON_STARTUP, L"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\StartUp"},
        {env::CSIDL_COMMON_DESKTOPDIRECTORY, L"C:\\users\\Public\\Desktop"},
        {env::CSIDL_RECENT, profile_ + L"\\AppData\\Roaming\\Microsoft\\Windows\\Recent"},
        {env::CSIDL_SENDTO, profile_ + L"\\AppData\\Roaming\\Microsoft\\Windows\\SendTo"},
        {env::CSIDL_TEMPLATES, profile_ + L"\\AppData\\Roaming\\Microsoft\\Windows\\Templates"},
        {env::CSIDL_INTERNET_CACHE, profile_ + L"\\AppData\\Local\\Microsoft\\Windows\\INetCache"},
        {env::CSIDL_COOKIES, profile_ + L"\\AppData\\Local\\Microsoft\\Windows\\INetCookies"},
        {env::CSIDL_HISTORY, profile_ + L"\\AppData\\Local\\Microsoft\\Windows\\History"},
        {env::CSIDL_MYVIDEO, profile_ + L"\\Videos"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.csidl);
        wchar_t path[MAX_PATH];
        // Each known place comes back as S_OK in a MAX_PATH buffer.
        EXPECT_EQ(env::SHGetFolderPath(c.csidl, env::SHGFP_TYPE_CURRENT, path), S_OK);
        EXPECT_EQ(std::wstring(path), c.path);
    }

    // A user's own choice in User Shell Folders wins over the default place.
    SetString(reg::HKEY_CURRENT_USER,
              L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders", L"Personal",
              L"%USERPROFILE%\\My Stuff", REG_EXPAND_SZ);
    std::wstring p;
    // SHGFP_TYPE_CURRENT checks that the folder exists; My Stuff does not, so the call fails with
    // ERROR_FILE_NOT_FOUND as an HRESULT and leaves p empty.
    EXPECT_EQ(env::FolderPath(env::CSIDL_PERSONAL, env::SHGFP_TYPE_CURRENT, p),
              HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_TRUE(p.empty());
    // CSIDL_FLAG_DONT_VERIFY skips that check and gives the user's choice with %USERPROFILE%
    // expanded.
    EXPECT_EQ(env::FolderPath(env::CSIDL_PERSONAL | env::CSIDL_FLAG_DONT_VERIFY, 0, p), S_OK);
    EXPECT_EQ(p, profile_ + L"\\My Stuff");
    // SHGFP_TYPE_DEFAULT ignores User Shell Folders and gives the standard place.
    EXPECT_EQ(env::FolderPath(env::CSIDL_PERSONAL, env::SHGFP_TYPE_DEFAULT, p), S_OK);
    EXPECT_EQ(p, profile_ + L"\\Documents");
    wchar_t buf[MAX_PATH];
    // TRUE asks for the folder to be created, which PathIsDirectory then confirms.
    EXPECT_TRUE(env::SHGetSpecialFolderPath(buf, env::CSIDL_PERSONAL, TRUE));
    EXPECT_EQ(std::wstring(buf), profile_ + L"\\My Stuff");
    EXPECT_TRUE(platform::fs::PathIsDirectory(buf));

    // CSIDL_DRIVES has no file system path and gives E_FAIL, while 0x77 is an id the call does not
    // know and gives E_INVALIDARG.
    EXPECT_EQ(env::FolderPath(env::CSIDL_DRIVES, 0, p), E_FAIL);
    EXPECT_EQ(env::FolderPath(0x77, 0, p), E_INVALIDARG);
    EXPECT_FALSE(env::SHGetSpecialFolderPath(buf, env::CSIDL_CDBURN_AREA, FALSE));
}

// The environment block, the Windows folder and the folders' places are
// kept between calls: a change to the registry, made on any thread, and
// another prefix show at the next call.
TEST_F(EnvTest, KeptValuesFollowTheRegistry)
{
    const wchar_t* shellFolders =
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
    std::wstring p;
    // place clears p first so a failed call cannot leave the last answer behind, and it passes
    // DONT_VERIFY so the places need not exist.
    auto place = [&](int csidl) {
        p.clear();
        EXPECT_EQ(env::FolderPath(csidl | env::CSIDL_FLAG_DONT_VERIFY, env::SHGFP_TYPE_CURRENT, p), S_OK);
        return p;
    };
    // Both values are read before any change, so the answers below show that kept values are
    // replaced and not just filled in on first use.
    EXPECT_EQ(env::Expand(L"%MyTool%"), L"%MyTool%");
    EXPECT_EQ(place(env::CSIDL_PERSONAL), profile_ + L"\\Documents");

    SetString(reg::HKEY_CURRENT_USER, L"Environment", L"MyTool", L"one");
    EXPECT_EQ(env::Expand(L"%MyTool%"), L"one");
    SetString(reg::HKEY_CURRENT_USER, L"Environment", L"MyTool", L"two");
    EXPECT_EQ(env::Expand(L"%MyTool%"), L"two");
    // The shell folder holds %MyTool%, so its place follows every later change to the variable:
    // two\Docs, then three\Docs.
    SetString(reg::HKEY_CURRENT_USER, shellFolders, L"Personal", L"%MyTool%\\Docs", REG_EXPAND_SZ);
    EXPECT_EQ(place(env::CSIDL_PERSONAL), L"two\\Docs");
    SetString(reg::HKEY_CURRENT_USER, L"Environment", L"MyTool", L"three");
    EXPECT_EQ(place(env::CSIDL_PERSONAL), L"three\\Docs");
    reg::Key key;
    ASSERT_EQ(key.Open(reg::HKEY_CURRENT_USER, L"Environment", KEY_ALL_ACCESS | KEY_WOW64_64KEY),
              ERROR_SUCCESS);
    // Once the value is deleted the name is undefined, so it stays as written.
    ASSERT_EQ(reg::DeleteValue(key.get(), L"MyTool"), ERROR_SUCCESS);
    key.Close();
    EXPECT_EQ(env::Expand(L"%MyTool%"), L"%MyTool%");

    // A thread that asked before the Windows folder moved sees the new one,
    // in its own answers and in the redirection of its paths.
    std::wstring before, after;
    std::filesystem::path mappedBefore, mappedAfter;
    platform::Event asked, moved;
    // The worker reads the Windows folder and one path's host mapping, signals asked, waits for
    // moved and reads both again: asked puts its first reads before the change, and moved puts its
    // second reads after it.
    std::thread worker([&] {
        before = env::WindowsDirectory();
        mappedBefore = platform::fs::HostPath(L"C:\\winnt\\system32\\x.dll").value_or("");
        asked.Set();
        moved.Wait();
        after = env::WindowsDirectory();
        mappedAfter = platform::fs::HostPath(L"C:\\winnt\\system32\\x.dll").value_or("");
    });
    asked.Wait();
    // The main thread reads the Windows folder before the change too, so its kept value has to be
    // replaced as well.
    EXPECT_EQ(place(env::CSIDL_WINDOWS), L"C:\\windows");
    SetString(reg::HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows NT\\CurrentVersion", L"SystemRoot",
              L"C:\\winnt");
    moved.Set();
    worker.join();
    EXPECT_EQ(before, L"C:\\windows");
    EXPECT_EQ(after, L"C:\\winnt");
    // Before the move C:\winnt is an ordinary folder and system32 maps as written; afterwards
    // winnt is the Windows folder, and a 32-bit process's system32 under it goes to SysWOW64.
    EXPECT_EQ(mappedBefore, C("winnt/system32/x.dll"));
    EXPECT_EQ(mappedAfter, C("winnt/SysWOW64/x.dll"));
    EXPECT_EQ(env::Expand(L"%windir%"), L"C:\\winnt");
    EXPECT_EQ(place(env::CSIDL_WINDOWS), L"C:\\winnt");

    // Another prefix: nothing of this one's is left.
    SetString(reg::HKEY_CURRENT_USER, L"Environment", L"MyTool", L"mine");
    const auto other = base_ / "other";
    ASSERT_TRUE(platform::prefix::EnsureCreated(other));
    ::setenv("WINEPREFIX", other.c_str(), 1);
    // With WINEPREFIX naming the other prefix, the next calls after ResetRegistry read that
    // prefix's registry: MyTool is undefined there and windir is C:\windows again.
    testsupport::ResetRegistry();
    EXPECT_EQ(env::Expand(L"%MyTool%|%windir%"), L"%MyTool%|C:\\windows");
    EXPECT_EQ(place(env::CSIDL_PERSONAL), profile_ + L"\\Documents");
    EXPECT_EQ(env::WindowsDirectory(), L"C:\\windows");
}

TEST_F(EnvTest, WindowsVersionFromTheRegistry)
{
    // The default prefix reports version 6.1, build 7601, Service Pack 1, on a workstation.
    env::OsVersion v;
    ASSERT_TRUE(env::GetVersionEx(&v));
    EXPECT_EQ(v.dwMajorVersion, 6u);
    EXPECT_EQ(v.dwMinorVersion, 1u);
    EXPECT_EQ(v.dwBuildNumber, 7601u);
    EXPECT_EQ(v.dwPlatformId, VER_PLATFORM_WIN32_NT);
    EXPECT_EQ(v.szCSDVersion, L"Service Pack 1");
    EXPECT_EQ(v.wServicePackMajor, 1);
    EXPECT_EQ(v.wServicePackMinor, 0);
    EXPECT_EQ(v.wProductType, VER_NT_WORKSTATION);

    // A prefix set to a later Windows carries the numbers as DWORDs.
    reg::Key key;
    ASSERT_EQ(key.Open(reg::HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows NT\\CurrentVersion",
                       KEY_ALL_ACCESS | KEY_WOW64_64KEY),
              ERROR_SUCCESS);
    // The major and minor numbers go in as DWORD values and the build as a string; an empty
    // CSDVersion gives empty service pack text.
    reg::SetDword(key.get(), L"CurrentMajorVersionNumber", 10);
    reg::SetDword(key.get(), L"CurrentMinorVersionNumber", 0);
    reg::SetString(key.get(), L"CurrentBuildNumber", L"19045");
    reg::SetString(key.get(), L"CSDVersion", L"");
    key.Close();
    ASSERT_TRUE(env::GetVersionEx(&v));
    EXPECT_EQ(v.dwMajorVersion, 10u);
    EXPECT_EQ(v.dwMinorVersion, 0u);
    EXPECT_EQ(v.dwBuildNumber, 19045u);
    EXPECT_TRUE(v.szCSDVersion.empty());

    // Clearing the last error first shows that the null argument itself sets
    // ERROR_INVALID_PARAMETER.
    platform::SetLastError(0);
    EXPECT_FALSE(env::GetVersionEx(nullptr));
    EXPECT_EQ(platform::GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(EnvTest, UserAndMachineFacts)
{
    // The prefix gives the user this fixed SID.
    EXPECT_EQ(env::UserSid(), L"S-1-5-21-0-0-0-1000");
    EXPECT_EQ(env::UserName(), user_);
    const std::wstring computer = env::ComputerName();
    EXPECT_FALSE(computer.empty());
    // The computer name is checked only for being non-empty and in upper case.
    EXPECT_EQ(computer, platform::text::ToUpper(computer));

    wchar_t buf[64];
    // A size of 1 fails with ERROR_INSUFFICIENT_BUFFER and writes back the size needed: the name
    // plus its NUL.
    DWORD size = 1;
    platform::SetLastError(0);
    EXPECT_FALSE(env::GetUserName(buf, &size));
    EXPECT_EQ(platform::GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(size, user_.size() + 1);
    size = 64;
    ASSERT_TRUE(env::GetUserName(buf, &size));
    EXPECT_EQ(std::wstring(buf), user_);
    // On success GetUserName's size also counts the NUL, while GetComputerName's size below does
    // not.
    EXPECT_EQ(size, user_.size() + 1);
    size = 64;
    ASSERT_TRUE(env::GetComputerName(buf, &size));
    EXPECT_EQ(size, computer.size());

    // Profiles: the registry's, then other folders under C:\users.
    MkDir("users/guest");
    // The registry's profile comes first with its SID, and a folder under users with no registry
    // profile follows with an empty SID.
    auto profiles = env::UserProfiles();
    ASSERT_EQ(profiles.size(), 2u);
    EXPECT_EQ(profiles[0].sid, L"S-1-5-21-0-0-0-1000");
    EXPECT_EQ(profiles[0].profilePath, profile_);
    EXPECT_EQ(profiles[0].userName, user_);
    EXPECT_TRUE(profiles[1].sid.empty());
    EXPECT_EQ(profiles[1].profilePath, L"C:\\users\\guest");
}

} // namespace
