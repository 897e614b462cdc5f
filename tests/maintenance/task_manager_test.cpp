// task_manager_test.cpp - the process manager over the real /proc: children
// the test starts (copies of host programs inside the prefix's drive C) show
// their Windows paths, threads, private bytes and CPU share as /proc tells
// them; ended children leave at the next refresh. Only the test's own
// children are ever ended.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "ISwitchyard.h"
#include "MaintTestSupport.h"
#include "maintenance/TaskManager.h"
#include "platform/text.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/RunTool.h"
#include "tests/support/TestDeadline.h"
#include "tests/support/UtilityHost.h"

namespace {

namespace stdfs = std::filesystem;
using testsupport::ChildProcess;

// The sampler's 900 ms pass, taken instead until `pid` has spent at least
// `ticks` clock ticks of CPU (or a stop comes): a condition, not a period.
class CpuWorkClock final : public IEngineClock {
public:
    CpuWorkClock(unsigned pid, long long ticks) : m_pid(pid), m_ticks(ticks) {}
    DWORD GetTickCount() override { return 0; }
    void Sleep(DWORD) override {}
    DWORD Wait(const platform::Event& event, DWORD) override
    {
        const long long start = testsupport::ProcCpuTicks(m_pid);
        for (int i = 0; i < 3000; ++i) {
            if (event.Wait(5) == WAIT_OBJECT_0)
                return WAIT_OBJECT_0;
            if (testsupport::ProcCpuTicks(m_pid) - start >= m_ticks)
                break;
        }
        return WAIT_TIMEOUT;
    }

private:
    unsigned m_pid;
    long long m_ticks;
};

IProcess* Find(ProcessList* list, unsigned pid)
{
    for (IProcess* process : *list)
        if (process->GetProcessId() == pid)
            return process;
    return nullptr;
}

class TaskManagerTest : public ::testing::Test {
protected:
    stdfs::path Copy(const char* from, const std::string& name)
    {
        const stdfs::path target = prefix_.DriveC() / "Tools" / name;
        stdfs::create_directories(target.parent_path());
        stdfs::copy_file(from, target, stdfs::copy_options::overwrite_existing);
        return target;
    }

    mainttest::TempPrefix prefix_;
    testsupport::UtilityHost host_;
};

TEST_F(TaskManagerTest, ShowsChildrenAsProcTellsAndFollowsThem)
{
    const stdfs::path idle = Copy("/bin/sleep", "Idle.exe");
    const stdfs::path spin = Copy("/bin/sh", "Spin.exe");
    ChildProcess idle1(idle, {"Idle.exe", "300"});
    ChildProcess idle2(idle, {"Idle.exe", "300"});
    ChildProcess spinner(spin, {"Spin.exe", "-c", "while :; do :; done"});
    ASSERT_NE(idle1.Pid(), 0u);
    ASSERT_NE(spinner.Pid(), 0u);

    CpuWorkClock clock(spinner.Pid(), 30);
    CTaskManager manager(&host_, nullptr, &clock);
    ProcessList* list = manager.GetProcesses(1);
    ASSERT_NE(list, nullptr);

    IProcess* first = Find(list, idle1.Pid());
    ASSERT_NE(first, nullptr);
    ASSERT_NE(Find(list, idle2.Pid()), nullptr);
    EXPECT_EQ(first->GetPath(), L"C:\\Tools\\Idle.exe");
    EXPECT_EQ(first->GetFileName(), L"Idle.exe");
    EXPECT_EQ(first->GetFolder(), L"C:\\Tools");
    EXPECT_EQ(first->GetPriority(), 8);
    for (const ChildProcess* child : {&idle1, &spinner}) {
        IProcess* process = Find(list, child->Pid());
        ASSERT_NE(process, nullptr);
        EXPECT_EQ(process->GetThreadCount(), testsupport::ProcStatus(child->Pid(), "Threads"));
        const long long privateKb = testsupport::ProcStatus(child->Pid(), "RssAnon") +
                                    testsupport::ProcStatus(child->Pid(), "VmSwap");
        EXPECT_NEAR(double(process->GetPrivateBytes()), double(privateKb * 1024), 64 * 1024.0);
        EXPECT_GE(process->GetHandleCount(), 3);
    }
    // The image's digest, as md5sum gives it.
    const auto md5 = testsupport::RunTool({"md5sum", idle.string()});
    EXPECT_EQ(platform::text::ToUtf8(first->GetMD5()), md5.output.substr(0, 32));

    // One process per image unless duplicates are asked for.
    ProcessList* unique = manager.GetProcesses(0);
    ASSERT_NE(unique, nullptr);
    EXPECT_EQ(std::count_if(unique->begin(), unique->end(),
                            [](IProcess* p) { return p->GetPath() == L"C:\\Tools\\Idle.exe"; }),
              1);
    manager.FreeProcesses(unique);

    // The share of the pass before the latest start is shown.
    EXPECT_EQ(Find(list, spinner.Pid())->GetCpuUsage(), 0);
    manager.StartCpuSampling(list);
    manager.JoinSampler();
    manager.StartCpuSampling(list);
    manager.JoinSampler();
    const long ncpu = ::sysconf(_SC_NPROCESSORS_ONLN);
    const LONGLONG spinning = Find(list, spinner.Pid())->GetCpuUsage();
    // At most one processor's whole share; less when the machine is busy.
    EXPECT_GE(spinning, 1) << "of " << ncpu << " processors";
    EXPECT_LE(spinning, 100 / ncpu + 1);
    EXPECT_EQ(Find(list, idle1.Pid())->GetCpuUsage(), 0);

    // A refresh keeps a running process's object; an ended one leaves; a new
    // one comes only when asked for.
    idle2.End();
    ChildProcess late(idle, {"Idle.exe", "300"});
    manager.RefreshProcesses(list, 0);
    EXPECT_EQ(Find(list, idle1.Pid()), first);
    EXPECT_EQ(first->GetMD5(), platform::text::FromUtf8(md5.output.substr(0, 32)));
    EXPECT_EQ(Find(list, idle2.Pid()), nullptr);
    EXPECT_EQ(Find(list, late.Pid()), nullptr);
    manager.RefreshProcesses(list, 1);
    EXPECT_NE(Find(list, late.Pid()), nullptr);
    EXPECT_EQ(Find(list, idle1.Pid()), first);
    manager.FreeProcesses(list);
}

TEST_F(TaskManagerTest, WithoutUtilityServicesThereIsNoList)
{
    CTaskManager manager(nullptr, nullptr, nullptr);
    EXPECT_EQ(manager.GetProcesses(1), nullptr);
}

TEST_F(TaskManagerTest, ARunningPassIsStoppedAndJoinedWhenTheManagerGoes)
{
    const stdfs::path idle = Copy("/bin/sleep", "Idle.exe");
    ChildProcess child(idle, {"Idle.exe", "300"});
    // A clock whose waits between two samples end only by the stop (or at
    // the test's deadline, which the test then reports).
    class SlowClock final : public IEngineClock {
    public:
        DWORD GetTickCount() override { return 0; }
        void Sleep(DWORD) override {}
        DWORD Wait(const platform::Event& event, DWORD) override
        {
            const DWORD result = event.Wait(testsupport::MillisecondsLeftInTest());
            if (result != WAIT_OBJECT_0)
                waitedOut = true;
            return result;
        }
        std::atomic<bool> waitedOut{false};
    } clock;
    auto manager = std::make_unique<CTaskManager>(&host_, nullptr, &clock);
    ProcessList* list = manager->GetProcesses(1);
    ASSERT_NE(list, nullptr);
    IProcess* process = Find(list, child.Pid());
    ASSERT_NE(process, nullptr);
    process->AddRef();
    manager->StartCpuSampling(list);
    manager->StartCpuSampling(list); // a pass runs: nothing more
    manager->FreeProcesses(list);
    manager.reset();
    EXPECT_FALSE(clock.waitedOut) << "the pass waited out its interval: the manager did not stop it";
    // The pass gave its reference back: ours is the last.
    EXPECT_EQ(process->Release(), 0);
}

} // namespace

TEST_F(TaskManagerTest, EndsAListedProcessOnlyWhileItsIdRunsIt)
{
    const stdfs::path idle = Copy("/bin/sleep", "Idle.exe");
    ChildProcess target(idle, {"Idle.exe", "300"});
    ChildProcess bystander(idle, {"Idle.exe", "300"});
    ASSERT_NE(target.Pid(), 0u);
    CTaskManager manager(&host_, nullptr, nullptr);
    ProcessList* list = manager.GetProcesses(1);
    ASSERT_NE(list, nullptr);
    IProcess* own = Find(list, ::getpid());
    IProcess* victim = Find(list, target.Pid());
    ASSERT_NE(victim, nullptr);
    // The program itself is never ended.
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(manager.EndProcess(own), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_EQ(manager.EndProcess(nullptr), DWORD(ERROR_INVALID_PARAMETER));

    EXPECT_EQ(manager.EndProcess(victim), DWORD(ERROR_SUCCESS));
    // Killed, waiting for the test (its parent) to reap it.
    EXPECT_TRUE(testsupport::EndedUnreaped(target.Pid()));
    EXPECT_EQ(::kill(pid_t(bystander.Pid()), 0), 0) << "nothing else ends";
    // Ended and gone: nothing is sent a second time.
    EXPECT_EQ(manager.EndProcess(victim), DWORD(ERROR_INVALID_PARAMETER));
    // Not reaped yet, it has no image any more: the next refresh drops it.
    manager.RefreshProcesses(list, 1);
    EXPECT_EQ(Find(list, target.Pid()), nullptr);
    EXPECT_NE(Find(list, bystander.Pid()), nullptr);
    manager.FreeProcesses(list);
}
