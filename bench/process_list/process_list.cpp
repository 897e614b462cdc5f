// process_list.cpp - the process manager's GetProcesses and a
// RefreshProcesses round over the real /proc, for run.sh:
//
//   process_list_bench [--children N] [benchmark flags]   Google Benchmark
//   process_list_bench --once [--list]                     one GetProcesses,
//                                                          printing the count
//                                                          (for hyperfine), and
//                                                          with --list each
//                                                          process id listed
//
// With --children N the program first starts N sleeping children of its own
// (ended when it exits). WINEPREFIX names the machine (run.sh makes one).
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "ISwitchyard.h"
#include "maintenance/TaskManager.h"
#include "tests/support/UtilityHost.h"

extern char** environ;

namespace {

std::vector<pid_t> g_children;

void StartChildren(int count)
{
    char sleep[] = "sleep";
    char seconds[] = "600";
    char* argv[] = {sleep, seconds, nullptr};
    for (int i = 0; i < count; ++i) {
        pid_t pid = 0;
        if (::posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ) == 0)
            g_children.push_back(pid);
    }
}

void EndChildren()
{
    for (pid_t pid : g_children)
        ::kill(pid, SIGKILL);
    for (pid_t pid : g_children)
        ::waitpid(pid, nullptr, 0);
    g_children.clear();
}

void BM_GetProcesses(benchmark::State& state)
{
    testsupport::UtilityHost host;
    CTaskManager manager(&host, nullptr);
    std::size_t count = 0;
    for (auto _ : state) {
        ProcessList* list = manager.GetProcesses(1);
        count = list ? list->size() : 0;
        manager.FreeProcesses(list);
    }
    state.counters["processes"] = double(count);
}
BENCHMARK(BM_GetProcesses)->Unit(benchmark::kMillisecond);

void BM_RefreshProcesses(benchmark::State& state)
{
    testsupport::UtilityHost host;
    CTaskManager manager(&host, nullptr);
    ProcessList* list = manager.GetProcesses(1);
    for (auto _ : state)
        manager.RefreshProcesses(list, 1);
    state.counters["processes"] = double(list ? list->size() : 0);
    manager.FreeProcesses(list);
}
BENCHMARK(BM_RefreshProcesses)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    std::vector<char*> rest;
    bool once = false;
    bool listIds = false;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--once") == 0) {
            once = true;
        } else if (std::strcmp(argv[i], "--list") == 0) {
            listIds = true;
        } else if (std::strcmp(argv[i], "--children") == 0 && i + 1 < argc) {
            StartChildren(std::stoi(argv[++i]));
        } else {
            rest.push_back(argv[i]);
        }
    }
    if (once) {
        testsupport::UtilityHost host;
        CTaskManager manager(&host, nullptr);
        ProcessList* list = manager.GetProcesses(1);
        std::printf("%zu\n", list ? list->size() : std::size_t(0));
        if (list && listIds)
            for (IProcess* process : *list)
                std::printf("%lu\n", static_cast<unsigned long>(process->GetProcessId()));
        manager.FreeProcesses(list);
        EndChildren();
        return 0;
    }
    int count = int(rest.size());
    benchmark::Initialize(&count, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    EndChildren();
    return 0;
}
