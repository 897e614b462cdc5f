// Installing packages on a prefix through a scripted program runner: the
// argument vector and WINEPREFIX it gets, the wait for what the setup leaves
// running (an msiexec excepted), the two-minute question, cancel, the items
// that must not run (changed package, no runner, same package), the restore
// point around each installation and the re-installation by hand; and a
// setup program the test assembles, run by Debian's Wine on a prefix of its
// own where Wine is installed.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <future>

#include "driver_fixture.h"
#include "drivers/DrvBackend.h"
#include "platform/library.h"
#include "platform/restore.h"
#include "platform/text.h"
#include "tests/support/WineMachine.h"

using namespace drvtest;
using namespace drivers;
using namespace std::chrono_literals;

namespace {

class Callback : public IDrvCallback {
public:
    void OnScanComplete(int, ItemArray*, CGeneralInfo*) override {}
    int ConfirmInstall(CDrvItem* item) override
    {
        // The state each item has when it comes up.
        confirmed.push_back(item->state);
        return 1;
    }
    int OnItemInstalled(CDrvItem*, int result) override
    {
        results.push_back(result);
        return 0; // the driver module's answer
    }
    void OnInstallComplete(int result) override { done.set_value(result); }
    void OnReinstallComplete(int result) override { done.set_value(result); }
    int Wait()
    {
        auto f = done.get_future();
        EXPECT_EQ(f.wait_for(60s), std::future_status::ready);
        return f.valid() ? f.get() : -1;
    }
    std::vector<int> results;
    std::vector<int32_t> confirmed;
    std::promise<int> done;
};

class InstallTest : public DriverTest {
protected:
    void SetUp() override
    {
        DriverTest::SetUp();
        MakeDriveC();
        // Stand-ins of the programs a setup leaves running: copies of the
        // shell, so their image names are theirs.
        for (const char* name : {"child.exe", "msiexec.exe"})
            stdfs::copy_file("/bin/sh", base_ / name);
        for (const char* fifo : {"child.fifo", "msi.fifo"})
            ASSERT_EQ(::mkfifo((base_ / fifo).c_str(), 0600), 0);
        WriteFile(base_ / "runner.sh", "#!/bin/sh\n"
                                       "echo \"$WINEPREFIX|$*\" >> '" +
                                           (base_ / "runner.log").string() +
                                           "'\n"
                                           "'" +
                                           (base_ / "msiexec.exe").string() + "' -c 'read x < \"$0\"' '" +
                                           (base_ / "msi.fifo").string() +
                                           "' &\n"
                                           "'" +
                                           (base_ / "child.exe").string() + "' -c 'read x < \"$0\"' '" +
                                           (base_ / "child.fifo").string() +
                                           "' &\n"
                                           "exit 0\n");
        stdfs::permissions(base_ / "runner.sh", stdfs::perms::owner_all);
        config.allUsersFolder = L"C:\\ProgramData\\Tavlo\\";
        config.install.runner = (base_ / "runner.sh").string();
        config.install.prefix = (base_ / "prefix").string();
    }

    void TearDown() override
    {
        // The stand-ins this test started and that still wait are ended, by
        // their ids.
        std::error_code ec;
        for (const auto& e : stdfs::directory_iterator("/proc", ec)) {
            const std::string name = e.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            const stdfs::path exe = stdfs::read_symlink(e.path() / "exe", ec);
            if (!ec && (exe == base_ / "child.exe" || exe == base_ / "msiexec.exe")) {
                ::kill(std::stoi(name), SIGKILL);
                ::waitpid(std::stoi(name), nullptr, 0);
            }
        }
        DriverTest::TearDown();
    }

    // A program package of its own content.
    std::unique_ptr<CDrvSoftware> Program(const std::string& file, const std::string& content)
    {
        WriteFile(base_ / "pkg" / file, content);
        auto item = std::make_unique<CDrvSoftware>();
        item->status = kStatusProductOutdated;
        item->name = platform::text::FromUtf8(file);
        item->localPackagePath = platform::text::FromUtf8((base_ / "pkg" / file).string());
        item->packageMd5 =
            platform::text::FromUtf8(Shell("md5sum '" + (base_ / "pkg" / file).string() + "'").substr(0, 32));
        return item;
    }

    std::vector<std::string> RunnerCalls() const
    {
        std::vector<std::string> calls;
        std::istringstream in(ReadFile(base_ / "runner.log"));
        for (std::string line; std::getline(in, line);)
            calls.push_back(line);
        return calls;
    }

    // Lets one waiting stand-in end.
    void Release(const char* fifo) { std::ofstream(base_ / fifo) << "\n"; }

    // Until the condition holds (the installation runs on its own thread).
    template <class Fn> static bool Eventually(Fn fn)
    {
        for (int i = 0; i < 3000 && !fn(); ++i)
            std::this_thread::sleep_for(10ms);
        return fn();
    }

    SDrvBackendConfig config;
    Callback callback;
};

TEST_F(InstallTest, TheRunnerGetsThePackageAndTheWaitCoversWhatTheSetupLeftRunning)
{
    auto item = Program("tool.exe", "MZ tool");
    CDrvBackend backend(config);
    backend.Initialize(&callback);
    ASSERT_EQ(backend.StartInstall({item.get()}), 1);
    ASSERT_TRUE(Eventually([&] { return RunnerCalls().size() == 1; }));
    EXPECT_EQ(RunnerCalls()[0], config.install.prefix + "|" + (base_ / "pkg/tool.exe").string());
    // The setup ended; its child still runs, and the item is still installing.
    int32_t kind = 0, phase = 0, number = 0, count = 0;
    const CDrvItem* current = nullptr;
    ASSERT_EQ(backend.GetInstallStatus(&kind, &phase, &number, &count, &current), 1);
    EXPECT_EQ(std::vector<int>({kind, phase, number, count}), std::vector<int>({2, 2, 1, 1}));
    EXPECT_EQ(current, item.get());
    EXPECT_EQ(item->state, kStateInstalling);
    // The msiexec stand-in is never waited for: the child alone holds it.
    Release("child.fifo");
    EXPECT_EQ(callback.Wait(), 1);
    EXPECT_EQ(item->state, kStateInstalled);
    EXPECT_EQ(item->setupNote, L"tool.exe");
    EXPECT_EQ(callback.results, std::vector<int>{1});
    EXPECT_NE(backend.LogText().find("Install completed for individual item."), std::string::npos);
}

TEST_F(InstallTest, AnsweringNoToTheQuestionEndsTheWaitAndCancelEndsItAtOnce)
{
    std::atomic<int> asked{0};
    std::atomic<long long> clock{0};
    config.install.now = [&clock] { return std::chrono::milliseconds(clock += 60000); };
    config.install.keepWaiting = [&asked] { return ++asked < 2; }; // yes once, then no
    auto item = Program("tool.exe", "MZ tool");
    {
        CDrvBackend backend(config);
        backend.Initialize(&callback);
        ASSERT_EQ(backend.StartInstall({item.get()}), 1);
        EXPECT_EQ(callback.Wait(), 1);
        EXPECT_EQ(asked.load(), 2);
        EXPECT_EQ(item->state, kStateInstalled); // finished as far as the wait goes
    }
    Release("child.fifo");

    // An installer database goes through msiexec /i; a cancel during the
    // wait ends it with the item declined.
    callback.done = {};
    config.install.keepWaiting = nullptr;
    config.install.now = nullptr;
    auto msi = Program("setup.msi", "msi");
    CDrvBackend backend(config);
    backend.Initialize(&callback);
    ASSERT_EQ(backend.StartInstall({msi.get()}), 1);
    ASSERT_TRUE(Eventually([&] { return RunnerCalls().size() == 2; }));
    EXPECT_EQ(RunnerCalls()[1], config.install.prefix + "|msiexec /i " + (base_ / "pkg/setup.msi").string());
    ASSERT_TRUE(Eventually([&] { return msi->state == kStateInstalling; }));
    EXPECT_EQ(backend.CancelInstall(), 1);
    EXPECT_EQ(callback.Wait(), 2);
    EXPECT_EQ(msi->state, kStateInstallDeclined);
}

TEST_F(InstallTest, WhatMustNotRunDoesNot)
{
    auto changed = Program("changed.exe", "MZ one");
    WriteFile(base_ / "pkg/changed.exe", "MZ two"); // after its checksum was taken
    auto first = Program("same.exe", "MZ same");
    auto second = Program("same.exe", "MZ same");
    CDrvBackend backend(config);
    backend.Initialize(&callback);
    ASSERT_EQ(backend.StartInstall({changed.get(), first.get(), second.get()}), 1);
    ASSERT_TRUE(Eventually([&] { return RunnerCalls().size() == 1; }));
    Release("child.fifo");
    EXPECT_EQ(callback.Wait(), 1);
    EXPECT_EQ(changed->state, kStateInstallFailed);
    EXPECT_EQ(first->state, kStateInstalled);
    EXPECT_EQ(second->state, kStateInstalled); // the same package is not run again
    EXPECT_EQ(RunnerCalls().size(), 1u);
    // Marked as the same package once the first was installed: every item
    // starts at 6 (to install), the second comes up at 13.
    EXPECT_EQ(callback.confirmed, (std::vector<int32_t>{6, 6, kStateSamePackage}));

    // No runner: nothing runs and the log says why.
    callback.done = {};
    config.install.runner = (base_ / "no-such-runner").string();
    CDrvBackend without(config);
    without.Initialize(&callback);
    auto item = Program("tool.exe", "MZ tool");
    ASSERT_EQ(without.StartInstall({item.get()}), 1);
    EXPECT_EQ(callback.Wait(), 1);
    EXPECT_EQ(item->state, kStateInstallFailed);
    EXPECT_NE(without.LogText().find("No program runner"), std::string::npos);
}

TEST_F(InstallTest, EachInstallationIsBracketedByARestorePointOfItsKind)
{
    // The restore point client library of the build's program folder makes
    // points of this test's prefix.
    platform::lib::SetProgramFolder(TAVLO_PROGRAM_DIR);
    auto item = Program("tool.exe", "MZ tool");
    item->company = L"Probe Co";
    // A driver package that is a setup program, for a device of no class.
    auto driver = std::make_unique<CDrvDriver>();
    WriteFile(base_ / "pkg" / "drvsetup.exe", "MZ driver setup");
    driver->status = kStatusDriverOutdated;
    driver->company = L"Probe Co";
    driver->name = L"Probe Adapter";
    driver->localPackagePath = platform::text::FromUtf8((base_ / "pkg" / "drvsetup.exe").string());
    driver->packageMd5 = platform::text::FromUtf8(
        Shell("md5sum '" + (base_ / "pkg" / "drvsetup.exe").string() + "'").substr(0, 32));
    CDrvBackend backend(config);
    backend.Initialize(&callback);
    backend.SetRestorePoint(true);
    ASSERT_EQ(backend.StartInstall({item.get(), driver.get()}), 1);
    for (std::size_t run = 1; run <= 2; ++run) {
        ASSERT_TRUE(Eventually([&] { return RunnerCalls().size() == run; }));
        // The point was made before the package ran; the installation goes on.
        int32_t kind = 0, phase = 0, number = 0, count = 0;
        const CDrvItem* current = nullptr;
        ASSERT_EQ(backend.GetInstallStatus(&kind, &phase, &number, &count, &current), 1);
        EXPECT_EQ(phase, 2);
        Release("child.fifo");
    }
    EXPECT_EQ(callback.Wait(), 1);
    EXPECT_EQ(item->state, kStateInstalled);
    EXPECT_EQ(driver->state, kStateInstalled);

    // Drivers first, then programs, each its own point.
    std::vector<platform::restore::RestorePoint> points;
    ASSERT_EQ(platform::restore::List(&points), DWORD(ERROR_SUCCESS));
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0].description, L"Probe Co Probe Adapter");
    EXPECT_EQ(points[0].restorePointType, platform::restore::DEVICE_DRIVER_INSTALL);
    EXPECT_EQ(points[1].description, L"Probe Co tool.exe");
    EXPECT_EQ(points[1].restorePointType, platform::restore::APPLICATION_INSTALL);
    for (const platform::restore::RestorePoint& point : points)
        EXPECT_EQ(point.eventType, platform::restore::END_SYSTEM_CHANGE);
    const std::string log = backend.LogText();
    EXPECT_LT(log.find("Restore Point set."), log.find("Install Started for individual item."));
    EXPECT_NE(log.find("End of the restore point."), std::string::npos);

    // Without the flag no point is made.
    callback.done = {};
    auto other = Program("other.exe", "MZ other");
    CDrvBackend plain(config);
    plain.Initialize(&callback);
    ASSERT_EQ(plain.StartInstall({other.get()}), 1);
    ASSERT_TRUE(Eventually([&] { return RunnerCalls().size() == 3; }));
    Release("child.fifo");
    EXPECT_EQ(callback.Wait(), 1);
    points.clear();
    ASSERT_EQ(platform::restore::List(&points), DWORD(ERROR_SUCCESS));
    EXPECT_EQ(points.size(), 2u);
}

TEST_F(InstallTest, ReinstallShowsThePackageFolderForAnInstallationByHand)
{
    std::vector<stdfs::path> shown;
    bool canShow = true;
    config.install.openFolder = [&](const stdfs::path& folder) {
        shown.push_back(folder);
        return canShow;
    };
    auto item = Program("tool.exe", "MZ tool");
    {
        CDrvBackend backend(config);
        backend.Initialize(&callback);
        EXPECT_EQ(backend.StartReinstall(nullptr), 3);
        ASSERT_EQ(backend.StartReinstall(item.get()), 1);
        EXPECT_EQ(callback.Wait(), 1);
        EXPECT_EQ(backend.GetReinstallPhase(), 0);
    }
    EXPECT_EQ(shown, std::vector<stdfs::path>{base_ / "pkg"});
    EXPECT_EQ(item->state, kStateInstalled);
    EXPECT_TRUE(RunnerCalls().empty()); // nothing runs: the user installs

    // A folder that cannot be shown fails the item.
    callback.done = {};
    canShow = false;
    CDrvBackend backend(config);
    backend.Initialize(&callback);
    ASSERT_EQ(backend.StartReinstall(item.get()), 1);
    EXPECT_EQ(callback.Wait(), 3);
    EXPECT_EQ(item->state, kStateInstallFailed);
    EXPECT_NE(backend.LogText().find("Re-Install Process completed."), std::string::npos);
}

// The assembled setup program: makes the folder C:\ProbeSetupRan and ends.
const char kSetupSource[] = R"(    .globl start
    .text
start:
    subq $40, %rsp
    leaq folder(%rip), %rcx
    xorl %edx, %edx
    call *__imp_CreateDirectoryA(%rip)
    xorl %ecx, %ecx
    call *__imp_ExitProcess(%rip)
    .data
folder:
    .asciz "C:\\ProbeSetupRan"
)";

TEST_F(InstallTest, ASetupProgramRunsThroughWineOnItsPrefix)
{
    TAVLO_REQUIRE_WINE();
    const std::string tools = "x86_64-w64-mingw32-";
    for (const char* tool : {"as", "dlltool", "ld"})
        if (testsupport::FindTool(tools + tool).empty())
            GTEST_SKIP() << tools << tool << " is not installed (binutils-mingw-w64)";
    // A Windows program of two calls, linked against kernel32 by name.
    const stdfs::path work = base_ / "asm";
    stdfs::create_directories(work);
    WriteFile(work / "setup.s", kSetupSource);
    WriteFile(work / "k32.def", "LIBRARY kernel32.dll\nEXPORTS\nCreateDirectoryA\nExitProcess\n");
    for (const std::vector<std::string>& step :
         {std::vector<std::string>{tools + "as", "-o", (work / "setup.o").string(),
                                   (work / "setup.s").string()},
          {tools + "dlltool", "-d", (work / "k32.def").string(), "-l", (work / "libk32.a").string()},
          {tools + "ld", "-o", (base_ / "pkg" / "probesetup.exe").string(), "--subsystem", "console", "-e",
           "start", (work / "setup.o").string(), (work / "libk32.a").string()}}) {
        stdfs::create_directories(base_ / "pkg");
        const testsupport::ToolResult built = testsupport::RunTool(step);
        ASSERT_EQ(built.exitCode, 0) << built.output;
    }
    auto item = std::make_unique<CDrvSoftware>();
    item->status = kStatusProductOutdated;
    item->name = L"Probe Setup";
    item->localPackagePath = platform::text::FromUtf8((base_ / "pkg" / "probesetup.exe").string());
    item->packageMd5 = platform::text::FromUtf8(
        Shell("md5sum '" + (base_ / "pkg" / "probesetup.exe").string() + "'").substr(0, 32));

    // A prefix of Debian's Wine of this test's own; no screen.
    stdfs::create_directories(base_ / "wine");
    const stdfs::path prefix = testsupport::CopyWinePrefix(base_ / "wine");
    ASSERT_TRUE(stdfs::exists(prefix / "system.reg"));
    testsupport::ScopedEnv quiet("WINEDEBUG", "-all");
    testsupport::ScopedEnv noScreen("DISPLAY", "");
    config.install.runner = "wine"; // from PATH, as the program's default
    config.install.prefix = prefix.string();
    {
        CDrvBackend backend(config);
        backend.Initialize(&callback);
        ASSERT_EQ(backend.StartInstall({item.get()}), 1);
        EXPECT_EQ(callback.Wait(), 1);
    }
    testsupport::EndWineServer(prefix);
    EXPECT_EQ(item->state, kStateInstalled);
    EXPECT_EQ(item->setupNote, L"probesetup.exe");
    EXPECT_TRUE(stdfs::is_directory(prefix / "drive_c" / "ProbeSetupRan"));
}

} // namespace
