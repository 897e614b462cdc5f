// fs_prefix_create_test.cpp - making our own prefix when there is none, and
// leaving every existing one alone.
#include <unistd.h>

#include "fs_test_prefix.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/prefix.h"
#include "platform/registry.h"
#include "tests/support/WineMachine.h"

#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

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

// A making stopped while wineboot works: its whole process group ends (the
// helpers it started too), the new machine's Wine server is told to end,
// and nothing is left where the prefix or its hidden work folder would be.
// Stand-ins for wineboot and wineserver on PATH record what they were asked.
TEST_F(PrefixCreateTest, AStoppedMakingEndsWinebootAndKeepsNothing)
{
    const auto bin = base_ / "bin";
    std::filesystem::create_directories(bin);
    const auto write = [&](const char* name, const std::string& text) {
        std::ofstream(bin / name) << text;
        std::filesystem::permissions(bin / name, std::filesystem::perms::owner_all);
    };
    // wineboot: a helper in the background, then a long wait; both ids noted.
    write("wineboot", "#!/bin/sh\nmkdir -p \"$WINEPREFIX/drive_c/windows/system32\"\n"
                      "sleep 300 &\necho $! > \"" +
                          (base_ / "helper.pid").string() +
                          "\"\n"
                          "echo $$ > \"" +
                          (base_ / "wineboot.pid").string() + "\"\nwait\n");
    write("wineserver",
          "#!/bin/sh\necho \"$1 $WINEPREFIX\" >> \"" + (base_ / "wineserver.log").string() + "\"\n");
    const char* oldPath = std::getenv("PATH");
    testsupport::ScopedEnv path("PATH", bin.string() + ":" + (oldPath ? oldPath : "/usr/bin:/bin"));

    const auto root = base_ / "data" / "tavlo" / "prefix";
    std::atomic<bool> cancel{false};
    std::mutex mu;
    std::vector<std::wstring> steps;
    platform::prefix::MakingWatch watch;
    watch.cancel = &cancel;
    watch.step = [&](const std::wstring& step) {
        std::lock_guard lock(mu);
        steps.push_back(step);
        // Stopped once wineboot is at work and its helper is up.
        if (step == L"Installing the Windows system files")
            cancel = true;
    };
    // The helper's id file may come a moment after the folder; the stop
    // waits for it so that the helper is surely started.
    const auto helperFile = base_ / "helper.pid";
    watch.step = [&, inner = watch.step](const std::wstring& step) {
        while (step == L"Installing the Windows system files" && !std::filesystem::exists(helperFile))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        inner(step);
    };
    EXPECT_EQ(platform::prefix::EnsureCreatedWatched(root, platform::prefix::Maker::WinebootFirst, watch),
              platform::prefix::Making::Cancelled);
    EXPECT_EQ(steps.front(), L"Starting Wine");
    EXPECT_FALSE(std::filesystem::exists(root));
    for (const auto& e : std::filesystem::directory_iterator(root.parent_path()))
        ADD_FAILURE() << "left behind: " << e.path();
    for (const char* file : {"wineboot.pid", "helper.pid"}) {
        long pid = 0;
        std::ifstream(base_ / file) >> pid;
        ASSERT_GT(pid, 0) << file;
        // Gone, or an unreaped corpse of a helper whose parent was ended.
        std::string stat;
        std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/stat"), stat);
        EXPECT_TRUE(stat.empty() || stat.find(") Z ") != std::string::npos) << file << ": " << stat;
    }
    const std::string server = fstest::ReadFile(base_ / "wineserver.log");
    EXPECT_NE(server.find("-k " + (root.parent_path() / ".tavlo-prefix-").string()), std::string::npos)
        << server;
    // The next making starts again from nothing.
    EXPECT_TRUE(platform::prefix::NeedsCreating(root));
}

} // namespace
