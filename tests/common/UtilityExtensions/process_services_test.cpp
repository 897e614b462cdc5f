// process_services_test.cpp - the process list and ending processes by the
// exact file they run from. Every process ended here is one the test
// started.
#include <algorithm>
#include <cstdlib>
#include <map>

#include <gtest/gtest.h>

#include "EnumProcess.h"
#include "IProcessListManager.h"
#include "IProcessManager.h"
#include "platform/library.h"
#include "platform/process.h"
#include "tests/support/DeepFolders.h"
#include "tests/support/TestDeadline.h"
#include "utilclean_support.h"

namespace {

using cleantest::Child;
using cleantest::CopySleep;

std::vector<std::wstring> Paths(IProcessListManager* list, bool modules)
{
    std::vector<std::wstring> out;
    const LONG count = modules ? list->GetModuleCount() : list->GetProcessCount();
    for (LONG i = 0; i < count; ++i) {
        std::wstring path;
        if (modules)
            list->GetModulePath(i, path);
        else
            list->GetProcessPath(i, path);
        out.push_back(path);
    }
    return out;
}

TEST(ProcessList, ListsEachImageAndModuleOnce)
{
    cleantest::ScratchFolder folder("plist");
    CopySleep(folder.Host("Bin/Twin.exe"));
    Child first(folder.Host("Bin/Twin.exe"), {"twin", "30"});
    Child second(folder.Host("Bin/Twin.exe"), {"twin", "30"});
    ASSERT_NE(first.Pid(), 0u);
    ASSERT_NE(second.Pid(), 0u);

    cleantest::TestHost host;
    auto* list = host.Get<IProcessListManager>(IID_IProcessListManager);
    ASSERT_NE(list, nullptr);
    auto* again = host.Get<IProcessListManager>(IID_IProcessListManager);
    EXPECT_NE(again, list) << "a new object for every request";
    again->Release();

    list->Refresh();
    const auto processes = Paths(list, false);
    const auto modules = Paths(list, true);
    const std::wstring twin = folder.Win(L"Bin\\Twin.exe");
    EXPECT_EQ(std::count(processes.begin(), processes.end(), twin), 1) << "two processes, one path";
    EXPECT_EQ(std::count(modules.begin(), modules.end(), twin), 0)
        << "an image is not listed again as a module";
    EXPECT_EQ(std::count(processes.begin(), processes.end(), platform::lib::ModuleFileName()), 1);
    // Each file once, however many processes load it.
    for (const auto* paths : {&processes, &modules}) {
        auto sorted = *paths;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
    }
    EXPECT_TRUE(std::any_of(modules.begin(), modules.end(),
                            [](const std::wstring& p) { return p.find(L"libc.so") != std::wstring::npos; }));
    for (const auto& p : processes)
        EXPECT_EQ(p.find(L"N/A"), std::wstring::npos);

    std::wstring outside = L"unchanged";
    list->GetProcessPath(list->GetProcessCount(), outside);
    EXPECT_EQ(outside, L"");

    // A second refresh only appends what was not seen before (other
    // programs may start meanwhile): the lists keep their order, and the
    // twins' path is still there once.
    list->Refresh();
    const auto processesAgain = Paths(list, false);
    const auto modulesAgain = Paths(list, true);
    ASSERT_GE(processesAgain.size(), processes.size());
    ASSERT_GE(modulesAgain.size(), modules.size());
    EXPECT_TRUE(std::equal(processes.begin(), processes.end(), processesAgain.begin()));
    EXPECT_TRUE(std::equal(modules.begin(), modules.end(), modulesAgain.begin()));
    EXPECT_EQ(std::count(processesAgain.begin(), processesAgain.end(), twin), 1);
    for (const auto* paths : {&processesAgain, &modulesAgain}) {
        auto sorted = *paths;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
    }
    list->Release();
}

TEST(ProcessList, MethodTwoGivesFileNamesAndMethodsOnlyChangeWhenAvailable)
{
    CEnumProcess walk;
    EXPECT_EQ(walk.GetMethod(), CEnumProcess::ENUM_METHOD_TOOLHELP);
    EXPECT_EQ(walk.SetMethod(CEnumProcess::ENUM_METHOD_KEEP), CEnumProcess::ENUM_METHOD_TOOLHELP);
    EXPECT_EQ(walk.SetMethod(8), CEnumProcess::ENUM_METHOD_TOOLHELP);
    bool self = false;
    CEnumProcess::CProcessEntry entry;
    for (bool more = walk.GetProcessFirst(entry); more; more = walk.GetProcessNext(entry))
        if (entry.processId == platform::process::GetCurrentProcessId()) {
            self = true;
            EXPECT_EQ(entry.path.find(L'\\'), std::wstring::npos);
        }
    EXPECT_TRUE(self);

    EXPECT_EQ(walk.SetMethod(CEnumProcess::ENUM_METHOD_PSAPI), CEnumProcess::ENUM_METHOD_PSAPI);
    CEnumProcess::CModuleEntry module;
    ASSERT_TRUE(walk.GetModuleFirst(platform::process::GetCurrentProcessId(), module));
    EXPECT_EQ(module.path, platform::lib::ModuleFileName());
    EXPECT_EQ(module.imageBase, 0u) << "an ELF image has no PE base";
}

TEST(ProcessManager, EndsOnlyTheProcessesOfThatExactFile)
{
    cleantest::ScratchFolder folder("pkill");
    CopySleep(folder.Host("apps/Target.exe"));
    CopySleep(folder.Host("apps/Target.exe.bak"));
    CopySleep(folder.Host("apps/sub/Target.exe"));
    Child target(folder.Host("apps/Target.exe"), {"target", "30"});
    Child longer(folder.Host("apps/Target.exe.bak"), {"longer", "30"});
    Child elsewhere(folder.Host("apps/sub/Target.exe"), {"elsewhere", "30"});
    ASSERT_TRUE(target.Running() && longer.Running() && elsewhere.Running());

    cleantest::TestHost host;
    auto* manager = host.Get<IProcessManager>(IID_IProcessManager);
    ASSERT_NE(manager, nullptr);
    // A shorter text inside the image path is no match either.
    EXPECT_EQ(manager->TerminateProcessByPath(folder.Win(L"apps\\Target"), FALSE), 0);
    EXPECT_TRUE(target.Running());

    // The path is compared as the file it names, in any letter case.
    std::wstring upper = platform::text::ToUpper(folder.Win(L"apps\\Target.exe"));
    EXPECT_EQ(manager->TerminateProcessByPath(upper, FALSE), 0);
    EXPECT_EQ(target.Wait(), SIGKILL);
    EXPECT_TRUE(longer.Running());
    EXPECT_TRUE(elsewhere.Running());
    manager->Release();
}

TEST(ProcessManager, EndsDescendantsWhenAsked)
{
    cleantest::ScratchFolder folder("ptree");
    // A shell from the prefix that starts a sleep of its own and waits.
    const auto shell = folder.Host("tools/launcher.exe");
    std::filesystem::create_directories(shell.parent_path());
    std::filesystem::copy_file("/bin/sh", shell);
    Child parent(shell, {"launcher", "-c", "/bin/sleep 30 & wait"});
    ASSERT_NE(parent.Pid(), 0u);
    DWORD grandchild = 0;
    testsupport::WaitUntil(
        [&] {
            for (const auto& row : platform::process::Snapshot())
                if (row.parentProcessId == parent.Pid())
                    grandchild = row.processId;
            return grandchild != 0;
        },
        std::chrono::milliseconds(1));
    ASSERT_NE(grandchild, 0u);

    cleantest::TestHost host;
    auto* manager = host.Get<IProcessManager>(IID_IProcessManager);
    EXPECT_EQ(manager->TerminateProcessByPath(folder.Win(L"tools\\launcher.exe"), TRUE), 0);
    // The descendant goes first, so the shell may end by itself just before
    // its own signal arrives; either way it is gone.
    parent.Wait();
    EXPECT_FALSE(parent.Running());
    // The grandchild was ended too (its parent reaped by init, so poll).
    const bool gone = testsupport::WaitUntil(
        [&] {
            std::wstring image;
            return !platform::process::ImagePath(grandchild, image);
        },
        std::chrono::milliseconds(1));
    EXPECT_TRUE(gone);
    manager->Release();
}

// A chain of processes, each the parent of the next, longer than a walk
// calling itself per process could follow on a small stack: every one of
// them is ended.
TEST(ProcessManager, EndsALongChainOfDescendantsOffTheStack)
{
    constexpr int kChain = 500;
    cleantest::ScratchFolder folder("pchain");
    const auto shell = folder.Host("tools/launcher.exe");
    std::filesystem::create_directories(shell.parent_path());
    std::filesystem::copy_file("/bin/sh", shell);
    // Each shell starts the next and waits for it; the last one sleeps.
    const auto script = folder.Host("tools/chain.sh");
    cleantest::WriteBytes(script, "if [ \"$1\" -gt 0 ]; then /bin/sh \"$0\" $(($1 - 1)) & wait; "
                                  "else exec /bin/sleep 30; fi\n");
    Child parent(shell, {"launcher", script.string(), std::to_string(kChain)});
    ASSERT_NE(parent.Pid(), 0u);
    std::vector<DWORD> chain;
    const bool started = testsupport::WaitUntil(
        [&] {
            std::map<DWORD, DWORD> childOf;
            for (const auto& row : platform::process::Snapshot())
                childOf[row.parentProcessId] = row.processId;
            chain.clear();
            for (auto it = childOf.find(parent.Pid()); it != childOf.end(); it = childOf.find(it->second))
                chain.push_back(it->second);
            return chain.size() == std::size_t(kChain);
        },
        std::chrono::milliseconds(5));
    ASSERT_TRUE(started) << chain.size() << " of " << kChain << " processes started";

    cleantest::TestHost host;
    auto* manager = host.Get<IProcessManager>(IID_IProcessManager);
    ASSERT_TRUE(testsupport::RunOnSmallStack(
        [&] { EXPECT_EQ(manager->TerminateProcessByPath(folder.Win(L"tools\\launcher.exe"), TRUE), 0); },
        32 << 10));
    parent.Wait();
    EXPECT_FALSE(parent.Running());
    const bool gone = testsupport::WaitUntil(
        [&] {
            return std::none_of(chain.begin(), chain.end(), [](DWORD pid) {
                std::wstring image;
                return platform::process::ImagePath(pid, image);
            });
        },
        std::chrono::milliseconds(1));
    EXPECT_TRUE(gone);
    manager->Release();
}

// Other test processes may run from this program's own file, so the call
// that names it runs in a child started from a private copy of the program.
TEST(ProcessManager, RefusesTheProgramsOwnProcess)
{
    cleantest::TestHost host;
    auto* manager = host.Get<IProcessManager>(IID_IProcessManager);
    EXPECT_EQ(manager->TerminateProcessByPath(L"C:\\no\\such\\file.exe", TRUE), 0);
    if (std::getenv("TAVLO_TEST_SELF_END")) {
        EXPECT_EQ(manager->TerminateProcessByPath(platform::lib::ModuleFileName(), TRUE),
                  LONG(ERROR_ACCESS_DENIED));
        manager->Release();
        return;
    }
    manager->Release();

    cleantest::ScratchFolder folder("pself");
    const auto copy = folder.Host("self-copy");
    std::filesystem::copy_file("/proc/self/exe", copy);
    std::string filter = "--gtest_filter=ProcessManager.RefusesTheProgramsOwnProcess";
    std::string program = "self-copy";
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    env.emplace_back("TAVLO_TEST_SELF_END=1");
    std::vector<char*> envp, argv{program.data(), filter.data(), nullptr};
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, copy.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status)) << "the child ended itself";
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
}

} // namespace
