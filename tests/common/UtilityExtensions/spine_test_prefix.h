// spine_test_prefix.h - one temporary machine prefix for a whole test
// program of the plug-in spine, with a second user ("bob") of the prefix
// besides the prefix's own user.
//
// HOME, XDG_DATA_HOME, WINEPREFIX and the Wine-server folder all point into
// a temporary folder, so nothing reaches the user's real prefix or home. The
// prefix is made once per program: the plug-in modules each keep their own
// copy of the platform layer, which reads the prefix named by WINEPREFIX on
// first use and keeps it.
#pragma once

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/env.h"
#include "platform/library.h"
#include "platform/prefix.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "tests/support/HostPaths.h"
#include "tests/support/RegistryReset.h"

namespace spinetest {

namespace stdfs = std::filesystem;

inline constexpr wchar_t kOtherSid[] = L"S-1-5-21-0-0-0-1001";
inline constexpr wchar_t kOtherName[] = L"bob";

class TempPrefix : public ::testing::Environment {
public:
    void SetUp() override
    {
        std::string pattern = (stdfs::temp_directory_path() / "tavlo-spine-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        base_ = pattern;
        stdfs::create_directories(base_ / "home");
        stdfs::create_directories(base_ / "wine-server");
        ::setenv("HOME", (base_ / "home").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (base_ / "data").c_str(), 1);
        testsupport::UseHostPath(&platform::hostpaths::HostPaths::wineServerDir,
                                 (base_ / "wine-server").string());
        ::setenv("WINEPREFIX", (base_ / "prefix").c_str(), 1);

        // The prefix is made from the program's own template.
        platform::lib::SetProgramFolder(stdfs::path(TAVLO_SOURCE_DIR) / "resources");
        ASSERT_TRUE(platform::prefix::EnsureCreated(base_ / "prefix"));
        testsupport::ResetRegistry();
        AddOtherUser();
    }

    void TearDown() override
    {
        testsupport::ResetRegistry();
        std::error_code ec;
        stdfs::remove_all(base_, ec);
    }

    static const stdfs::path& Base() { return base_; }

    // The prefix user's profile folder as Windows sees it ("C:\users\root").
    static std::wstring MyProfile() { return L"C:\\users\\" + MyName(); }
    static std::wstring MyName()
    {
        passwd* pw = getpwuid(getuid());
        return platform::text::FromUtf8(pw ? pw->pw_name : "user");
    }
    static std::wstring OtherProfile() { return std::wstring(L"C:\\users\\") + kOtherName; }

private:
    // A second user listed in ProfileList, whose profile holds the same
    // folders as the prefix user's.
    void AddOtherUser()
    {
        using namespace platform::reg;
        HKEY key = nullptr;
        std::wstring path =
            std::wstring(L"Software\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\") + kOtherSid;
        ASSERT_EQ(CreateKey(HKEY_LOCAL_MACHINE, path, KEY_ALL_ACCESS | KEY_WOW64_64KEY, &key), ERROR_SUCCESS);
        std::wstring profile = OtherProfile();
        std::vector<std::uint8_t> data = platform::text::ToUtf16LE(profile, true);
        ASSERT_EQ(SetValue(key, L"ProfileImagePath", REG_SZ, data.data(), DWORD(data.size())), ERROR_SUCCESS);
        CloseKey(key);

        const stdfs::path users = base_ / "prefix" / "drive_c" / "users";
        const stdfs::path mine = users / platform::text::ToUtf8(MyName());
        const stdfs::path theirs = users / platform::text::ToUtf8(kOtherName);
        stdfs::create_directories(theirs);
        for (auto it = stdfs::recursive_directory_iterator(mine); it != stdfs::recursive_directory_iterator();
             ++it) {
            if (it->is_symlink()) {
                it.disable_recursion_pending();
                stdfs::create_directories(theirs / stdfs::relative(it->path(), mine));
            } else if (it->is_directory()) {
                stdfs::create_directories(theirs / stdfs::relative(it->path(), mine));
            }
        }
    }

    static inline stdfs::path base_;
};

} // namespace spinetest
