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

#include <QCoreApplication>

#include <future>
#include <set>

#include "driver_fixture.h"
#include "driver_service.h"
#include "drivers/DrvBackend.h"
#include "platform/devices.h"
#include "platform/fs.h"
#include "platform/library.h"
#include "platform/restore.h"
#include "platform/text.h"
#include "platform/ui/services.h"
#include "tests/support/HostPaths.h"
#include "tests/support/RegistryReset.h"
#include "tests/support/TestDeadline.h"
#include "tests/support/UiDoubles.h"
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
    std::wstring ChooseSetup(int method, const std::vector<SSetupPriorityStruct>* candidates) override
    {
        methods.push_back(method);
        if (!candidates)
            return {};
        offered.insert(offered.end(), candidates->begin(), candidates->end());
        return choose ? choose(*candidates) : std::wstring();
    }
    void OnInstallComplete(int result) override { done.set_value(result); }
    void OnReinstallComplete(int result) override { done.set_value(result); }
    // The job's result, once it has ended however long that takes on a busy
    // machine (the test's time limit stops a job that never ends); the
    // window thread's events (the installation's questions) are handled
    // meanwhile when there is an application.
    int Wait()
    {
        auto f = done.get_future();
        while (f.wait_for(10ms) != std::future_status::ready)
            if (QCoreApplication::instance())
                QCoreApplication::processEvents();
        return f.get();
    }
    std::vector<int> results, methods;
    std::vector<int32_t> confirmed;
    std::vector<SSetupPriorityStruct> offered;
    std::function<std::wstring(const std::vector<SSetupPriorityStruct>&)> choose;
    std::promise<int> done;
};

// The window thread's application, made once: the installation's questions
// then go to this thread, as in the program.
QCoreApplication& App()
{
    static int argc = 1;
    static char name[] = "drivers_install_test";
    static char* argv[] = {name, nullptr};
    static auto* app = new QCoreApplication(argc, argv);
    return *app;
}

// The message box and shell services of a test, restored at its end.
struct ScriptedServices {
    platform::ui::ScriptedMessageBoxes boxes;
    platform::ui::RecordingShell shell;
    platform::ui::MessageBoxService* oldBoxes = platform::ui::SetMessageBoxService(&boxes);
    platform::ui::ShellService* oldShell = platform::ui::SetShellService(&shell);
    ~ScriptedServices()
    {
        platform::ui::SetMessageBoxService(oldBoxes);
        platform::ui::SetShellService(oldShell);
    }
};

// A shell that cannot show anything.
class FailingShell : public platform::ui::ShellService {
public:
    DWORD Open(const std::wstring&) override { return ERROR_INVALID_PARAMETER; }
    DWORD OpenFolder(const std::wstring&) override { return ERROR_DIRECTORY; }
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
                                       "env > '" +
                                           (base_ / "runner.env").string() +
                                           "'\n"
                                           "pwd > '" +
                                           (base_ / "runner.pwd").string() +
                                           "'\n"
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
        // Every host folder is on drive Z:, as in Wine's own prefixes.
        stdfs::create_directory_symlink("/", base_ / "prefix/dosdevices/z:");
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
    template <class Fn> static bool Eventually(Fn fn) { return testsupport::WaitUntil(fn); }

    SDrvBackendConfig config;
    Callback callback;
};

TEST_F(InstallTest, TheRunnerGetsThePackageAndTheWaitCoversWhatTheSetupLeftRunning)
{
    // What the program was started with that is none of a setup's business.
    testsupport::ScopedEnv secrets[] = {{"TAVLO_DRIVER_SERVICE_PASSWORD", "secret"},
                                        {"TAVLO_QUARANTINE_KEY", "key"},
                                        {"SSH_AUTH_SOCK", "/tmp/agent"},
                                        {"LC_TIME", "C.UTF-8"}};
    auto item = Program("tool.exe", "MZ tool");
    CDrvBackend backend(config);
    backend.Initialize(&callback);
    ASSERT_EQ(backend.StartInstall({item.get()}), 1);
    ASSERT_TRUE(Eventually([&] { return RunnerCalls().size() == 1; }));
    EXPECT_EQ(RunnerCalls()[0], config.install.prefix + "|" + (base_ / "pkg/tool.exe").string());
    // A small environment, and the package's folder to work in.
    std::set<std::string> names;
    std::string prefixLine;
    {
        std::istringstream env(ReadFile(base_ / "runner.env"));
        for (std::string line; std::getline(env, line);) {
            const std::string name = line.substr(0, line.find('='));
            // The shell running the stand-in adds its own few.
            if (name != "PWD" && name != "SHLVL" && name != "_" && name != "OLDPWD")
                names.insert(name);
            if (name == "WINEPREFIX")
                prefixLine = line;
        }
    }
    for (const std::string& name : names)
        EXPECT_TRUE(name == "PATH" || name == "HOME" || name == "USER" || name == "LOGNAME" ||
                    name == "LANG" || name == "LANGUAGE" || name.rfind("LC_", 0) == 0 || name == "DISPLAY" ||
                    name == "WAYLAND_DISPLAY" || name == "XAUTHORITY" || name == "XDG_RUNTIME_DIR" ||
                    name == "WINEDEBUG" || name == "WINEPREFIX")
            << name << " reached the setup";
    EXPECT_TRUE(names.count("PATH") && names.count("LC_TIME"));
    EXPECT_EQ(prefixLine, "WINEPREFIX=" + config.install.prefix);
    EXPECT_EQ(ReadFile(base_ / "runner.pwd"), (base_ / "pkg").string() + "\n");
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
    std::atomic<long long> clock{0};
    config.install.now = [&clock] { return std::chrono::milliseconds(clock += 60000); };
    ScriptedServices services;
    services.boxes.Answer(platform::ui::IDYES);
    services.boxes.Answer(platform::ui::IDNO);
    auto item = Program("tool.exe", "MZ tool");
    {
        CDrvBackend backend(config);
        backend.Initialize(&callback);
        ASSERT_EQ(backend.StartInstall({item.get()}), 1);
        EXPECT_EQ(callback.Wait(), 1);
        EXPECT_EQ(item->state, kStateInstalled); // finished as far as the wait goes
    }
    // Asked twice in the program's message box: yes, then no.
    const auto calls = services.boxes.Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_NE(calls[0].text.find(L"Would you like to continue waiting on this installation?"),
              std::wstring::npos);
    EXPECT_EQ(calls[0].type & platform::ui::MB_TYPEMASK, platform::ui::MB_YESNO);
    Release("child.fifo");

    // An installer database goes through msiexec /i; a cancel during the
    // wait ends it with the item declined.
    callback.done = {};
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
    ScriptedServices services;
    auto item = Program("tool.exe", "MZ tool");
    {
        CDrvBackend backend(config);
        backend.Initialize(&callback);
        EXPECT_EQ(backend.StartReinstall(nullptr), 3);
        ASSERT_EQ(backend.StartReinstall(item.get()), 1);
        EXPECT_EQ(callback.Wait(), 1);
        EXPECT_EQ(backend.GetReinstallPhase(), 0);
    }
    // Shown through the shell service, by its path on the prefix's drive.
    EXPECT_EQ(services.shell.Opened(), std::vector<std::wstring>{platform::fs::ToWindowsPath(base_ / "pkg")});
    EXPECT_EQ(item->state, kStateInstalled);
    EXPECT_TRUE(RunnerCalls().empty()); // nothing runs: the user installs

    // A folder that cannot be shown fails the item.
    callback.done = {};
    FailingShell failing;
    platform::ui::SetShellService(&failing);
    CDrvBackend backend(config);
    backend.Initialize(&callback);
    ASSERT_EQ(backend.StartReinstall(item.get()), 1);
    EXPECT_EQ(callback.Wait(), 3);
    EXPECT_EQ(item->state, kStateInstallFailed);
    EXPECT_NE(backend.LogText().find("The package folder could not be shown."), std::string::npos);
}

// A driver package (a zip) of the given files, made by `zip`.
std::unique_ptr<CDrvDriver> ZippedDriver(const stdfs::path& base, const std::string& name,
                                         const std::vector<std::string>& files)
{
    const stdfs::path src = base / (name + ".src");
    std::string list;
    for (const std::string& f : files) {
        WriteFile(src / f, "MZ " + name + " " + f);
        list += " '" + f + "'";
    }
    const stdfs::path pkg = base / name / (name + ".zip");
    stdfs::create_directories(pkg.parent_path());
    Shell("cd '" + src.string() + "' && zip -q '" + pkg.string() + "'" + list);
    auto item = std::make_unique<CDrvDriver>();
    item->status = kStatusDriverOutdated;
    item->name = platform::text::FromUtf8(name);
    item->localPackagePath = platform::text::FromUtf8(pkg.string());
    item->packageMd5 = platform::text::FromUtf8(Shell("md5sum '" + pkg.string() + "'").substr(0, 32));
    return item;
}

TEST_F(InstallTest, APackageWithSeveralPossibleSetupsRunsTheOneChosenFromItsRankedList)
{
    if (Shell("command -v zip").empty())
        GTEST_SKIP() << "zip is not installed";
    // No setup the search would pick: two plain programs at the top.
    auto first = ZippedDriver(base_, "first", {"tool.exe", "helper.exe"});
    auto second = ZippedDriver(base_, "second", {"run.exe", "other.exe"});
    int calls = 0;
    callback.choose = [&calls](const std::vector<SSetupPriorityStruct>& list) {
        // The first time the lower ranked one, then one not in the list.
        return ++calls == 1 ? list.back().path : std::wstring(L"/bin/sh");
    };
    CDrvBackend backend(config);
    backend.Initialize(&callback);
    ASSERT_EQ(backend.StartInstall({first.get(), second.get()}), 1);
    ASSERT_TRUE(Eventually([&] { return RunnerCalls().size() == 1; }));
    Release("child.fifo");
    EXPECT_EQ(callback.Wait(), 1);
    // Each was offered its two programs, ranked by name.
    ASSERT_EQ(callback.offered.size(), 4u);
    EXPECT_EQ(stdfs::path(platform::text::ToUtf8(callback.offered[0].path)).filename(), "helper.exe");
    EXPECT_EQ(callback.offered[0].priority, 1);
    EXPECT_EQ(callback.offered[1].priority, 2);
    EXPECT_EQ(callback.methods, (std::vector<int>{2, 2}));
    ASSERT_EQ(RunnerCalls().size(), 1u);
    EXPECT_EQ(RunnerCalls()[0], config.install.prefix + "|" + (base_ / "first/Extract/tool.exe").string());
    EXPECT_EQ(first->installMethod, 2);
    EXPECT_EQ(first->setupNote, L"tool.exe");
    EXPECT_EQ(first->state, kStateInstalled);
    // A choice outside the list runs nothing.
    EXPECT_EQ(second->state, kStateInstallFailed);
    EXPECT_FALSE(stdfs::exists(base_ / "first/Extract"));
    EXPECT_FALSE(stdfs::exists(base_ / "second/Extract"));
}

TEST_F(InstallTest, AnInstallationByHandEndsOnTheUsersAnswerOrOnCancel)
{
    if (Shell("command -v zip").empty())
        GTEST_SKIP() << "zip is not installed";
    App(); // the questions go to this (the window) thread
    ScriptedServices services;
    services.boxes.Answer(platform::ui::IDOK);
    // Nothing in the package to run: its folder is shown and the user asked.
    auto item = ZippedDriver(base_, "manual", {"readme.txt"});
    {
        CDrvBackend backend(config);
        backend.Initialize(&callback);
        ASSERT_EQ(backend.StartInstall({item.get()}), 1);
        EXPECT_EQ(callback.Wait(), 1); // answered OK
    }
    EXPECT_EQ(item->installMethod, 4);
    EXPECT_EQ(item->setupNote, L"Manual");
    EXPECT_EQ(item->state, kStateInstalled);
    EXPECT_EQ(services.shell.Opened(),
              std::vector<std::wstring>{platform::fs::ToWindowsPath(base_ / "manual")});
    ASSERT_EQ(services.boxes.Calls().size(), 1u);
    EXPECT_EQ(services.boxes.Calls()[0].type & platform::ui::MB_TYPEMASK, platform::ui::MB_OKCANCEL);
    EXPECT_TRUE(RunnerCalls().empty());

    // Unanswered (the window thread is busy): a cancel ends the wait, the
    // item is declined, the back end is free again, and the question never
    // shows.
    callback.done = {};
    auto again = ZippedDriver(base_, "again", {"readme.txt"});
    CDrvBackend backend(config);
    backend.Initialize(&callback);
    ASSERT_EQ(backend.StartInstall({again.get()}), 1);
    ASSERT_TRUE(Eventually([&] { return services.shell.Opened().size() == 2; }));
    EXPECT_EQ(backend.GetState(), kStateInstallRunning);
    EXPECT_EQ(backend.CancelInstall(), 1);
    EXPECT_EQ(callback.Wait(), 2);
    EXPECT_EQ(again->state, kStateInstallDeclined);
    EXPECT_EQ(backend.GetState(), kStateIdle);
    QCoreApplication::processEvents();
    EXPECT_EQ(services.boxes.Calls().size(), 1u);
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

// The assembled setup program as a program package, when binutils for
// Windows is installed (else none): two calls, linked against kernel32 by
// name.
std::unique_ptr<CDrvSoftware> AssembledSetup(const stdfs::path& base)
{
    const std::string tools = "x86_64-w64-mingw32-";
    for (const char* tool : {"as", "dlltool", "ld"})
        if (testsupport::FindTool(tools + tool).empty())
            return nullptr;
    const stdfs::path work = base / "asm";
    stdfs::create_directories(work);
    stdfs::create_directories(base / "pkg");
    WriteFile(work / "setup.s", kSetupSource);
    WriteFile(work / "k32.def", "LIBRARY kernel32.dll\nEXPORTS\nCreateDirectoryA\nExitProcess\n");
    for (const std::vector<std::string>& step :
         {std::vector<std::string>{tools + "as", "-o", (work / "setup.o").string(),
                                   (work / "setup.s").string()},
          {tools + "dlltool", "-d", (work / "k32.def").string(), "-l", (work / "libk32.a").string()},
          {tools + "ld", "-o", (base / "pkg" / "probesetup.exe").string(), "--subsystem", "console", "-e",
           "start", (work / "setup.o").string(), (work / "libk32.a").string()}}) {
        const testsupport::ToolResult built = testsupport::RunTool(step);
        EXPECT_EQ(built.exitCode, 0) << built.output;
        if (built.exitCode != 0)
            return nullptr;
    }
    auto item = std::make_unique<CDrvSoftware>();
    item->status = kStatusProductOutdated;
    item->name = L"Probe Setup";
    item->localPackagePath = platform::text::FromUtf8((base / "pkg" / "probesetup.exe").string());
    item->packageMd5 = platform::text::FromUtf8(
        Shell("md5sum '" + (base / "pkg" / "probesetup.exe").string() + "'").substr(0, 32));
    return item;
}

// A driver package of INF files only: the device's key is saved into the
// machine's data folder's Backup before the driver is recorded, never into
// whatever folder the program was started in.
TEST_F(InstallTest, AnInfPackageSavesTheDevicesKeyInTheMachinesBackupFolder)
{
    if (Shell("command -v zip").empty())
        GTEST_SKIP() << "zip is not installed";
    WritePciDevices(base_ / "sys", 1);
    testsupport::UseHostPath(&platform::hostpaths::HostPaths::sysfsRoot, (base_ / "sys").string());
    testsupport::UseHostPath(&platform::hostpaths::HostPaths::pciIds, (base_ / "none.ids").string());
    const std::vector<platform::devices::Device> devices = platform::devices::PresentDevices();
    ASSERT_EQ(devices.size(), 1u);
    SetHklm(L"SYSTEM\\CurrentControlSet\\Enum\\" + devices[0].instanceId, L"DeviceDesc", L"Old card");
    WriteFile(base_ / "card.src/card.inf", "[Version]\r\n"
                                           "Signature=\"$Windows NT$\"\r\n"
                                           "Class=Display\r\n"
                                           "ClassGUID={4d36e968-e325-11ce-bfc1-08002be10318}\r\n"
                                           "Provider=Maker\r\n"
                                           "DriverVer=05/12/2023,31.0.15.3623\r\n"
                                           "[Manufacturer]\r\n"
                                           "Maker=Maker,NTamd64\r\n"
                                           "[Maker.NTamd64]\r\n"
                                           "Card=Section,PCI\\VEN_10DE&DEV_0641\r\n");
    const stdfs::path pkg = base_ / "card/card.zip";
    stdfs::create_directories(pkg.parent_path());
    Shell("cd '" + (base_ / "card.src").string() + "' && zip -q '" + pkg.string() + "' card.inf");
    auto item = std::make_unique<CDrvDriver>();
    item->status = kStatusDriverOutdated;
    item->name = L"Maker Card";
    item->deviceInstanceId = devices[0].instanceId;
    item->matchingHardwareId = L"PCI\\VEN_10DE&DEV_0641";
    item->hardwareIdsText = L"PCI\\VEN_10DE&DEV_0641";
    item->latestVersion = L"31.0.15.3623";
    item->infName = L"card.inf";
    item->infTag = platform::text::FromUtf8(
        Shell("md5sum '" + (base_ / "card.src/card.inf").string() + "'").substr(0, 32));
    item->localPackagePath = platform::text::FromUtf8(pkg.string());
    item->packageMd5 = platform::text::FromUtf8(Shell("md5sum '" + pkg.string() + "'").substr(0, 32));

    const stdfs::path started = stdfs::current_path();
    stdfs::remove(started / "device-0.reg");
    std::string log;
    {
        CDrvBackend backend(config);
        backend.Initialize(&callback);
        ASSERT_EQ(backend.StartInstall({item.get()}), 1);
        callback.Wait();
        log = backend.LogText();
    }
    EXPECT_EQ(item->installMethod, 3);
    const stdfs::path saved = base_ / "prefix/drive_c/ProgramData/Tavlo/Backup/device-0.reg";
    ASSERT_TRUE(stdfs::exists(saved)) << log;
    const std::vector<std::uint8_t> old = platform::text::ToUtf16LE(L"Old card");
    EXPECT_NE(ReadFile(saved).find(std::string(old.begin(), old.end())), std::string::npos);
    EXPECT_FALSE(stdfs::exists(started / "device-0.reg"));
}

// One prefix fresh from wineboot for both: a driver's setup and a program.
TEST_F(InstallTest, SetupsRunThroughWineTheQuestionIsAnsweredAndTheDriverVerifies)
{
    TAVLO_REQUIRE_WINE();
    // The machine is a prefix fresh from wineboot, with one display card.
    std::error_code ec;
    stdfs::remove_all(base_ / "prefix", ec);
    const stdfs::path prefix = testsupport::CopyWinePrefix(base_);
    ASSERT_TRUE(stdfs::exists(prefix / "system.reg"));
    stdfs::create_directory_symlink("/", prefix / "dosdevices/z:", ec);
    testsupport::ResetRegistry();
    WritePciDevices(base_ / "sys", 1);
    testsupport::UseHostPath(&platform::hostpaths::HostPaths::sysfsRoot, (base_ / "sys").string());
    testsupport::UseHostPath(&platform::hostpaths::HostPaths::pciIds, (base_ / "none.ids").string());
    const std::vector<platform::devices::Device> devices = platform::devices::PresentDevices();
    ASSERT_EQ(devices.size(), 1u);
    const std::string instance = platform::text::ToUtf8(devices[0].instanceId);
    const std::string guid = "{4d36e968-e325-11ce-bfc1-08002be10318}";

    // The driver's setup: a batch file Wine's cmd runs. It records the
    // driver where the inventory reads it.
    WriteFile(base_ / "pkg/setup.bat", "@echo off\r\n"
                                       "reg add \"HKLM\\SYSTEM\\CurrentControlSet\\Enum\\" +
                                           instance + "\" /v Driver /d \"" + guid +
                                           "\\0042\" /f\r\n"
                                           "reg add \"HKLM\\SYSTEM\\CurrentControlSet\\Control\\Class\\" +
                                           guid + "\\0042\" /v DriverVersion /d 31.0.15.3623 /f\r\n");
    auto item = std::make_unique<CDrvDriver>();
    item->status = kStatusDriverOutdated;
    item->name = L"Probe Card";
    item->classGuid = platform::text::FromUtf8(guid);
    item->deviceInstanceId = devices[0].instanceId;
    item->latestVersion = L"31.0.15.3623";
    item->localPackagePath = platform::text::FromUtf8((base_ / "pkg/setup.bat").string());
    item->packageMd5 =
        platform::text::FromUtf8(Shell("md5sum '" + (base_ / "pkg/setup.bat").string() + "'").substr(0, 32));

    // A setup program of two calls, where the tools to assemble it exist.
    std::unique_ptr<CDrvSoftware> program = AssembledSetup(base_);

    App();
    ScriptedServices services; // every question answered "yes, wait on"
    testsupport::ScopedEnv quiet("WINEDEBUG", "-all");
    testsupport::ScopedEnv noScreen("DISPLAY", "");
    config.install.runner = "wine";
    config.install.prefix = prefix.string();
    // Wine's own programs outlive the setup for a moment: asked about them.
    config.install.childWait = 300ms;
    // The driver is verified once the prefix's Wine server has written the
    // registry the setup changed, however long the server takes to end on a
    // busy machine: the wait is for that, not for a time.
    config.install.serverWait = std::chrono::hours(1);
    {
        CDrvBackend backend(config);
        backend.Initialize(&callback);
        std::vector<CDrvItem*> items{item.get()};
        if (program)
            items.push_back(program.get());
        ASSERT_EQ(backend.StartInstall(items), 1);
        EXPECT_EQ(callback.Wait(), 1);
    }
    testsupport::EndWineServer(prefix);
    ASSERT_FALSE(services.boxes.Calls().empty());
    EXPECT_NE(services.boxes.Calls()[0].text.find(L"taking longer than expected"), std::wstring::npos);
    EXPECT_EQ(item->setupNote, L"setup.bat");
    // Verified: the device now reports the new driver.
    EXPECT_EQ(item->state, kStateInstalled);
    EXPECT_EQ(callback.results.front(), 1);
    if (program) {
        EXPECT_EQ(program->state, kStateInstalled);
        EXPECT_EQ(program->setupNote, L"probesetup.exe");
        EXPECT_TRUE(stdfs::is_directory(prefix / "drive_c" / "ProbeSetupRan"));
    }
}

} // namespace
