// security_test.cpp - tokens of the prefix's users: which user a process
// runs as, SID texts, and shell folders for another user's token.
#include <unistd.h>

#include <gtest/gtest.h>

#include "fs_test_prefix.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/lasterror.h"
#include "platform/registry.h"
#include "platform/regkey.h"
#include "platform/security.h"

namespace {

namespace sec = platform::security;
namespace env = platform::env;

// The SID that the running process's token reports; OpenProcessToken on the test's own pid must
// yield it.
constexpr wchar_t kPrefixUserSid[] = L"S-1-5-21-0-0-0-1000";
constexpr wchar_t kOtherSid[] = L"S-1-5-21-0-0-0-1001";

// Adds a second user to the prefix and makes that user's roaming AppData folder, so tests can ask
// for folders of a user other than the caller.
class SecurityTest : public fstest::PrefixTest {
protected:
    void SetUp() override
    {
        PrefixTest::SetUp();
        // If the base SetUp failed, there is no prefix to write into, so the rest is skipped.
        if (HasFatalFailure())
            return;
        platform::reg::Key key;
        ASSERT_EQ(key.Create(platform::reg::HKEY_LOCAL_MACHINE,
                             std::wstring(L"Software\\Microsoft\\Windows NT\\CurrentVersion\\"
                                          L"ProfileList\\") +
                                 kOtherSid,
                             KEY_ALL_ACCESS | KEY_WOW64_64KEY),
                  ERROR_SUCCESS);
        // REG_SZ data goes to SetValue as raw UTF-16LE bytes.
        auto data = platform::text::ToUtf16LE(L"C:\\users\\bob", true);
        ASSERT_EQ(platform::reg::SetValue(key.get(), L"ProfileImagePath", REG_SZ, data), ERROR_SUCCESS);
        key.Close();
        // Only AppData\Roaming is made for bob; Desktop is not, and the not-found case in
        // FoldersOfAnotherUser relies on that.
        MkDir("users/bob/AppData/Roaming");
    }

    // Profile path of the prefix's own user, named after the host account.
    std::wstring Me() const { return L"C:\\users\\" + fstest::HostUser(); }
};

TEST_F(SecurityTest, OpenProcessToken)
{
    // A non-null start value shows that a failed call resets the output token to nullptr.
    HANDLE token = reinterpret_cast<HANDLE>(0x1);
    for (DWORD pid : {DWORD(0), DWORD(0x7ffffff0)}) {
        // Clearing the last error first proves that the ERROR_INVALID_PARAMETER checked next was
        // set by this call.
        platform::SetLastError(0);
        EXPECT_FALSE(sec::OpenProcessToken(pid, sec::TOKEN_QUERY, &token)) << pid;
        EXPECT_EQ(platform::GetLastError(), ERROR_INVALID_PARAMETER);
        EXPECT_EQ(token, nullptr);
    }
    // A valid pid with no place to store the token is refused the same way.
    EXPECT_FALSE(sec::OpenProcessToken(DWORD(::getpid()), sec::TOKEN_QUERY, nullptr));
    EXPECT_EQ(platform::GetLastError(), ERROR_INVALID_PARAMETER);

    ASSERT_TRUE(sec::OpenProcessToken(DWORD(::getpid()), sec::TOKEN_QUERY, &token));
    std::wstring text;
    EXPECT_TRUE(sec::GetTokenUserSid(token, &text));
    EXPECT_EQ(text, kPrefixUserSid);
    EXPECT_TRUE(sec::GetTokenProfilePath(token, &text));
    EXPECT_EQ(text, Me());
    EXPECT_TRUE(sec::CloseToken(token));
}

TEST_F(SecurityTest, OpenUserTokenAndBadHandles)
{
    HANDLE token = nullptr;
    EXPECT_FALSE(sec::OpenUserToken(L"S-1-5-21-9-9-9-9", &token));
    EXPECT_EQ(platform::GetLastError(), sec::ERROR_NONE_MAPPED);
    EXPECT_FALSE(sec::OpenUserToken(L"", &token));
    EXPECT_EQ(platform::GetLastError(), ERROR_INVALID_PARAMETER);

    // Lower-case input is accepted, yet the text read back is the registered upper-case form.
    ASSERT_TRUE(sec::OpenUserToken(L"s-1-5-21-0-0-0-1001", &token)) << "SIDs compare ignoring case";
    std::wstring text;
    EXPECT_TRUE(sec::GetTokenUserSid(token, &text));
    EXPECT_EQ(text, kOtherSid);
    EXPECT_TRUE(sec::CloseToken(token));

    // A closed token is refused like a foreign pointer: nothing is read
    // through either.
    const HANDLE closed = token;
    int notAToken = 0;
    // Null, the invalid-handle value, a pointer to a plain int and an already closed token all
    // fail with ERROR_INVALID_HANDLE, and none of them can be closed.
    for (HANDLE bad : {HANDLE(nullptr), INVALID_HANDLE_VALUE, HANDLE(&notAToken), closed}) {
        EXPECT_FALSE(sec::GetTokenUserSid(bad, &text));
        EXPECT_EQ(platform::GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_FALSE(sec::CloseToken(bad));
    }
    std::wstring path = L"untouched";
    // FolderPath answers a bad token with E_HANDLE and empties the output instead of leaving the
    // caller's text in place.
    EXPECT_EQ(sec::FolderPath(env::CSIDL_APPDATA, HANDLE(&notAToken), env::SHGFP_TYPE_CURRENT, path),
              E_HANDLE);
    EXPECT_EQ(path, L"");
    path = L"untouched";
    EXPECT_EQ(sec::FolderPath(env::CSIDL_APPDATA, closed, env::SHGFP_TYPE_CURRENT, path), E_HANDLE);
    EXPECT_EQ(path, L"");
}

TEST_F(SecurityTest, FoldersOfAnotherUser)
{
    HANDLE bob = nullptr;
    ASSERT_TRUE(sec::OpenUserToken(kOtherSid, &bob));
    struct Case {
        int csidl;
        HRESULT hr;
        const wchar_t* path;
    };
    const Case cases[] = {
        // inside the profile: the other user's
        {env::CSIDL_APPDATA, S_OK, L"C:\\users\\bob\\AppData\\Roaming"},
        {env::CSIDL_PROFILE, S_OK, L"C:\\users\\bob"},
        // not made for bob: not found, unless the caller does not ask to verify
        {env::CSIDL_DESKTOPDIRECTORY, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), L""},
        {env::CSIDL_DESKTOPDIRECTORY | env::CSIDL_FLAG_DONT_VERIFY, S_OK, L"C:\\users\\bob\\Desktop"},
        // machine-wide: everyone's
        {env::CSIDL_WINDOWS, S_OK, L"C:\\windows"},
        {env::CSIDL_COMMON_APPDATA, S_OK, L"C:\\ProgramData"},
        {env::CSIDL_COMMON_DESKTOPDIRECTORY, S_OK, L"C:\\users\\Public\\Desktop"},
        // virtual folders have no path for anyone
        {env::CSIDL_DRIVES, E_FAIL, L""},
    };
    for (const Case& c : cases) {
        // The preset text shows that a failing call clears the path to empty.
        std::wstring path = L"untouched";
        EXPECT_EQ(sec::FolderPath(c.csidl, bob, env::SHGFP_TYPE_CURRENT, path), c.hr) << c.csidl;
        EXPECT_EQ(path, c.path) << c.csidl;
    }

    // With the create flag the folder is made.
    std::wstring path;
    // Favorites does not exist beforehand; CSIDL_FLAG_CREATE makes it, so the call succeeds and
    // the folder is on disk afterward.
    EXPECT_EQ(
        sec::FolderPath(env::CSIDL_FAVORITES | env::CSIDL_FLAG_CREATE, bob, env::SHGFP_TYPE_CURRENT, path),
        S_OK);
    EXPECT_EQ(path, L"C:\\users\\bob\\Favorites");
    EXPECT_TRUE(platform::fs::PathIsDirectory(path));

    // The buffer form, and the calling process's user without a token.
    wchar_t buffer[MAX_PATH];
    EXPECT_EQ(sec::SHGetFolderPath(env::CSIDL_APPDATA, bob, env::SHGFP_TYPE_CURRENT, buffer), S_OK);
    EXPECT_STREQ(buffer, L"C:\\users\\bob\\AppData\\Roaming");
    // A null token means the calling process's user, so the path lies under Me() and not under
    // bob.
    EXPECT_EQ(sec::SHGetFolderPath(env::CSIDL_APPDATA, nullptr, env::SHGFP_TYPE_CURRENT, buffer), S_OK);
    EXPECT_EQ(std::wstring(buffer), Me() + L"\\AppData\\Roaming");
    EXPECT_TRUE(sec::CloseToken(bob));
}

} // namespace
