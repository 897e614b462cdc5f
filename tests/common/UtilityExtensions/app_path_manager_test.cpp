// app_path_manager_test.cpp - paths by id, and the user chosen from a
// process: its SID text and its shell folders.
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "AppPathManager.h"
#include "platform/env.h"
#include "platform/registry.h"
#include "platform/regkey.h"
#include "platform/text.h"
#include "spine_test_prefix.h"

namespace {

using spinetest::TempPrefix;
namespace env = platform::env;

constexpr wchar_t kPrefixUserSid[] = L"S-1-5-21-0-0-0-1000";

struct ManagerHolder {
    CAppPathManager* manager = new CAppPathManager();
    ~ManagerHolder() { manager->Release(); }
};

TEST(AppPathManager, PathsByIdReplaceAndDefaultToEmpty)
{
    ManagerHolder h;
    for (int id = 0; id <= 3; ++id)
        h.manager->SetPath(id, L"C:\\path" + std::to_wstring(id));
    EXPECT_EQ(h.manager->GetPath(5), L"");
    EXPECT_EQ(h.manager->GetPath(-1), L"");
    h.manager->SetPath(APP_PATH_DATA, L"X");
    h.manager->SetPath(APP_PATH_DATA, L"Y");
    EXPECT_EQ(h.manager->GetPath(APP_PATH_DATA), L"Y");
    EXPECT_EQ(h.manager->GetPath(APP_PATH_PROGRAM), L"C:\\path2");
}

TEST(AppPathManager, CurrentProcessGivesThePrefixUser)
{
    ManagerHolder h;
    EXPECT_EQ(h.manager->GetUserToken(), nullptr);
    // Before a user is chosen, folders are the calling process's user's.
    EXPECT_EQ(h.manager->GetFolderPath(env::CSIDL_APPDATA), TempPrefix::MyProfile() + L"\\AppData\\Roaming");

    h.manager->SetUserFromProcess(static_cast<DWORD>(::getpid()));
    EXPECT_NE(h.manager->GetUserToken(), nullptr);
    EXPECT_EQ(h.manager->GetPath(APP_PATH_USER_SID), kPrefixUserSid);
    EXPECT_EQ(h.manager->GetFolderPath(env::CSIDL_APPDATA), TempPrefix::MyProfile() + L"\\AppData\\Roaming");
    EXPECT_EQ(h.manager->GetFolderPath(env::CSIDL_COMMON_APPDATA), L"C:\\ProgramData");
    // A folder the shell cannot resolve (virtual) comes back empty.
    EXPECT_EQ(h.manager->GetFolderPath(env::CSIDL_DRIVES), L"");
}

TEST(AppPathManager, UnreadableProcessKeepsTheEarlierUserText)
{
    ManagerHolder h;
    h.manager->SetUserFromProcess(0x7ffffff0); // no such process
    EXPECT_EQ(h.manager->GetUserToken(), nullptr);
    EXPECT_EQ(h.manager->GetPath(APP_PATH_USER_SID), L"") << "id 0 is set, to the (empty) earlier text";

    h.manager->SetUserFromProcess(static_cast<DWORD>(::getpid()));
    ASSERT_EQ(h.manager->GetPath(APP_PATH_USER_SID), kPrefixUserSid);
    h.manager->SetUserFromProcess(0x7ffffff0);
    EXPECT_EQ(h.manager->GetUserToken(), nullptr) << "the earlier token is closed, not kept";
    EXPECT_EQ(h.manager->GetPath(APP_PATH_USER_SID), kPrefixUserSid);
}

// A process of another host account runs as the prefix user whose profile
// bears that account's name; without such a profile it cannot be read.
TEST(AppPathManager, ProcessOfAnotherAccount)
{
    passwd* nobody = ::getpwnam("nobody");
    if (::geteuid() != 0 || !nobody)
        GTEST_SKIP() << "needs root and a 'nobody' account to start a process as another user";

    // gate: the parent closes it to let the child end; ready: the child
    // reports that it runs as the other account.
    int gate[2], ready[2];
    ASSERT_EQ(::pipe(gate), 0);
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(gate[1]);
        ::close(ready[0]);
        char ok = (::setgid(nobody->pw_gid) == 0 && ::setuid(nobody->pw_uid) == 0) ? 1 : 0;
        (void)::write(ready[1], &ok, 1);
        char c;
        (void)::read(gate[0], &c, 1);
        ::_exit(ok ? 0 : 2);
    }
    ::close(gate[0]);
    ::close(ready[1]);
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(ok, 1);

    {
        ManagerHolder h;
        h.manager->SetUserFromProcess(static_cast<DWORD>(child));
        EXPECT_EQ(h.manager->GetUserToken(), nullptr);
        EXPECT_EQ(h.manager->GetPath(APP_PATH_USER_SID), L"");
    }

    // Give the prefix a user of that name.
    const std::wstring sid = L"S-1-5-21-0-0-0-1002";
    platform::reg::Key key;
    ASSERT_EQ(key.Create(platform::reg::HKEY_LOCAL_MACHINE,
                         L"Software\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\" + sid,
                         KEY_ALL_ACCESS | KEY_WOW64_64KEY),
              ERROR_SUCCESS);
    auto data = platform::text::ToUtf16LE(L"C:\\users\\nobody", true);
    ASSERT_EQ(platform::reg::SetValue(key.get(), L"ProfileImagePath", REG_SZ, data), ERROR_SUCCESS);
    key.Close();
    std::filesystem::create_directories(TempPrefix::Base() / "prefix/drive_c/users/nobody/AppData/Roaming");
    {
        ManagerHolder h;
        h.manager->SetUserFromProcess(static_cast<DWORD>(child));
        EXPECT_NE(h.manager->GetUserToken(), nullptr);
        EXPECT_EQ(h.manager->GetPath(APP_PATH_USER_SID), sid);
        EXPECT_EQ(h.manager->GetFolderPath(env::CSIDL_APPDATA), L"C:\\users\\nobody\\AppData\\Roaming");
        // Folders the other user does not have are not made up.
        EXPECT_EQ(h.manager->GetFolderPath(env::CSIDL_DESKTOPDIRECTORY), L"");
        // Machine-wide folders are everyone's.
        EXPECT_EQ(h.manager->GetFolderPath(env::CSIDL_WINDOWS), L"C:\\windows");
    }
    platform::reg::DeleteTree(platform::reg::HKEY_LOCAL_MACHINE,
                              L"Software\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\" + sid,
                              KEY_WOW64_64KEY);

    ::close(gate[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

} // namespace
