// fs_prefix_create_test.cpp - making our own prefix when there is none, and
// leaving every existing one alone.
#include <unistd.h>

#include "fs_test_prefix.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/prefix.h"
#include "platform/registry.h"
#include "tests/support/WineMachine.h"

namespace fs = platform::fs;
using fstest::TempBase;

namespace {

class PrefixCreateTest : public TempBase {};

TEST_F(PrefixCreateTest, BuildsAFreshPrefixUnderXdgDataHome)
{
    const auto root = platform::prefix::Root();
    ASSERT_EQ(root, base_ / "data" / "tavlo" / "prefix");
    ASSERT_FALSE(std::filesystem::exists(root));
    ASSERT_TRUE(platform::prefix::EnsureCreated(root));

    EXPECT_EQ(std::filesystem::read_symlink(root / "dosdevices" / "c:"), std::filesystem::path("../drive_c"));
    EXPECT_EQ(std::filesystem::read_symlink(root / "dosdevices" / "z:"), std::filesystem::path("/"));
    const std::string user = platform::text::ToUtf8(fstest::HostUser());
    for (std::string rel :
         {"windows/system32/drivers/etc", "windows/syswow64", "ProgramData/Microsoft/Windows",
          "Program Files (x86)/Common Files", "users/Public/Documents"}) {
        EXPECT_TRUE(std::filesystem::is_directory(root / "drive_c" / rel)) << rel;
    }
    for (std::string rel :
         {"AppData/Roaming/Microsoft/Windows/Start Menu/Programs/StartUp", "Documents", "Temp"}) {
        // Real folders inside the prefix, not links into the user's home.
        auto p = root / "drive_c" / "users" / user / rel;
        EXPECT_TRUE(std::filesystem::is_directory(p)) << rel;
        EXPECT_FALSE(std::filesystem::is_symlink(p)) << rel;
    }
    EXPECT_TRUE(std::filesystem::is_regular_file(root / "drive_c/windows/system32/drivers/etc/hosts"));

    // The registry names this user and machine, and nothing of the template's
    // place-holders is left.
    for (const char* f : {"system.reg", "user.reg", "userdef.reg"}) {
        std::string text = fstest::ReadFile(root / f);
        EXPECT_EQ(text.rfind("WINE REGISTRY Version 2\n", 0), 0u) << f;
        EXPECT_EQ(text.find("@TAVLO_"), std::string::npos) << f;
    }
    EXPECT_NE(fstest::ReadFile(root / "user.reg").find("\"USERPROFILE\"=\"C:\\\\users\\\\" + user + "\""),
              std::string::npos);

    // The layer works on it as on any prefix.
    EXPECT_EQ(platform::env::UserName(), fstest::HostUser());
    EXPECT_TRUE(fs::PathIsDirectory(L"C:\\Windows\\System32\\drivers\\etc"));
    EXPECT_EQ(platform::env::Expand(L"%APPDATA%"),
              L"C:\\users\\" + fstest::HostUser() + L"\\AppData\\Roaming");
    // No half-made folder is left beside it.
    int entries = 0;
    for (auto& e : std::filesystem::directory_iterator(root.parent_path())) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 1);
}

TEST_F(PrefixCreateTest, NeverTouchesWhatIsThere)
{
    const auto root = base_ / "data" / "tavlo" / "prefix";
    ASSERT_TRUE(platform::prefix::EnsureCreated(root));
    // A second call keeps the prefix as it is now.
    fstest::WriteFile(root / "system.reg", "WINE REGISTRY Version 2\n;; changed\n");
    std::filesystem::create_directories(root / "drive_c" / "mine");
    ASSERT_TRUE(platform::prefix::EnsureCreated(root));
    EXPECT_EQ(fstest::ReadFile(root / "system.reg"), "WINE REGISTRY Version 2\n;; changed\n");
    EXPECT_TRUE(std::filesystem::exists(root / "drive_c" / "mine"));

    // A folder that holds something else is not a prefix and is not filled.
    const auto other = base_ / "other";
    fstest::WriteFile(other / "notes.txt", "keep");
    EXPECT_FALSE(platform::prefix::EnsureCreated(other));
    EXPECT_EQ(fstest::ReadFile(other / "notes.txt"), "keep");
    EXPECT_FALSE(std::filesystem::exists(other / "system.reg"));

    // An empty folder is filled.
    const auto empty = base_ / "empty";
    std::filesystem::create_directories(empty);
    EXPECT_TRUE(platform::prefix::EnsureCreated(empty));
    EXPECT_TRUE(std::filesystem::exists(empty / "system.reg"));
}

TEST_F(PrefixCreateTest, WithoutTemplateNothingIsMade)
{
    platform::lib::SetProgramFolder(base_ / "no-program");
    const auto root = base_ / "data" / "tavlo" / "prefix";
    EXPECT_FALSE(platform::prefix::EnsureCreated(root));
    EXPECT_FALSE(std::filesystem::exists(root));
    EXPECT_NE(log_.find(L"no template"), std::wstring::npos);
}

// With Wine installed the default prefix is Wine's own: real system files,
// so Windows programs run on it, made without a display.
TEST_F(PrefixCreateTest, WinebootMakesAPrefixWindowsProgramsRunOn)
{
    TAVLO_REQUIRE_WINE();
    const auto root = base_ / "data" / "tavlo" / "prefix";
    ASSERT_TRUE(platform::prefix::EnsureCreated(root, platform::prefix::Maker::WinebootFirst));
    EXPECT_GT(std::filesystem::file_size(root / "drive_c/windows/system32/kernel32.dll"), 0u);
    EXPECT_NE(fstest::ReadFile(root / "system.reg").find("#arch=win64"), std::string::npos);
    const auto run = testsupport::RunWine(root, {"wine", "cmd", "/c", "echo", "ran"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("ran"), std::string::npos) << run.output;
    testsupport::EndWineServer(root);
    // Nothing half-made is left beside it.
    for (const auto& e : std::filesystem::directory_iterator(root.parent_path()))
        EXPECT_EQ(e.path().filename(), "prefix");
}

} // namespace
