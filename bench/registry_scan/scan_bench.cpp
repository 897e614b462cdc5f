// scan_bench.cpp - a full registry-cleaner scan (all eleven categories) of a
// synthetic machine: about 300,000 registry keys and a drive_c of a few
// thousand files (tests/support/SyntheticRegistryMachine.h).
//
// The counters report registry keys per second (keys of the prefix / scan
// time), the items the scan announced, the file-system questions it asked,
// the problems it found, and per registry key the file questions and the
// bytes the scan allocated. The small machine (one twentieth) is the one the
// result test scans, for quick profiles.
//
// With TAVLO_SCAN_MACHINE naming a machine prefix, BM_MachineRegistryScan
// scans that machine as it is, so a bench of the whole program can set the
// engine's time beside its own on the very same registry
// (bench/scan_program/run.sh).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>

#include "platform/sync.h"
#include "registry/CategoryFileTest.h"
#include "registry/RegistryCleanerEngine.h"
#include "registry/Wow64Views.h"
#include "tests/support/SyntheticRegistryMachine.h"

// Every byte the program asks of operator new, counted so the scan's
// allocations per key can be reported beside its time.
namespace {
std::atomic<std::uint64_t> g_allocatedBytes{0};
}

// The replacement pair below is malloc/free underneath; GCC cannot see that
// and warns about a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size)
{
    g_allocatedBytes.fetch_add(size, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
#pragma GCC diagnostic pop

namespace {

// A "Vm...:" line of /proc/self/status, in bytes (0 when not found).
double StatusBytes(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == field) {
            double kib = 0;
            status >> kib;
            return kib * 1024;
        }
        status.ignore(1 << 12, '\n');
    }
    return 0;
}

class DoneSink : public ISorvaneScanCallBack {
public:
    void OnScanEvent(UINT message, WPARAM, LPARAM) override
    {
        if (message == REGSCAN_SCAN_ITEM)
            ++items;
        else if (message == REGSCAN_PROBLEM_FOUND)
            ++problems;
        else if (message == REGSCAN_SCAN_DONE)
            done.Set();
    }
    long items = 0;
    long problems = 0;
    platform::Event done{true, false};
};

// The keys of a machine's three hive files: the lines that open a key.
long KeysOfMachine(const std::filesystem::path& root)
{
    long keys = 0;
    for (const char* hive : {"system.reg", "user.reg", "userdef.reg"}) {
        std::ifstream in(root / hive, std::ios::binary);
        std::string line;
        while (std::getline(in, line))
            keys += !line.empty() && line[0] == '[' ? 1 : 0;
    }
    return keys;
}

// A full scan of the machine at `root` (WINEPREFIX names it) with `keys`
// registry keys.
void ScanMachine(benchmark::State& state, const std::filesystem::path& root, long keys)
{
    double hiveBytes = 0;
    for (const char* hive : {"system.reg", "user.reg", "userdef.reg"}) {
        std::error_code ec;
        const auto bytes = std::filesystem::file_size(root / hive, ec);
        hiveBytes += ec ? 0 : double(bytes);
    }
    const double rssBeforeLoad = StatusBytes("VmRSS:");
    // Loads the hives: the tree's memory is what this adds.
    BuildWow64KeyTables();
    const double rssAfterLoad = StatusBytes("VmRSS:");
    CRegistryProblemList problems;
    std::vector<std::wstring> ignoreTexts;
    std::vector<REGPROBLEM_TYPE> ignoreTypes;
    MultipleDetectionList repeats;
    CRegistryCleanerEngine engine(1, nullptr, &problems, &ignoreTexts, &ignoreTypes, {}, {}, {}, &repeats);
    BYTE flags[kRegProblemTypeCount];
    for (auto& f : flags)
        f = 1;
    long items = 0, found = 0;
    std::uint64_t checks = 0, allocated = 0;
    for (auto _ : state) {
        DoneSink sink;
        engine.SetEventSink(&sink);
        engine.SetCategoryFlags(flags);
        ResetFileChecks();
        const std::uint64_t allocatedBefore = g_allocatedBytes.load();
        if (!engine.StartScan() || sink.done.Wait(15 * 60 * 1000) != WAIT_OBJECT_0) {
            state.SkipWithError("the scan did not finish");
            break;
        }
        items = sink.items;
        found = sink.problems;
        checks = FileChecksIssued();
        allocated = g_allocatedBytes.load() - allocatedBefore;
    }
    engine.SetEventSink(nullptr);
    const double iterations = double(state.iterations());
    state.counters["registry_keys"] = double(keys);
    state.counters["keys_per_second"] =
        benchmark::Counter(double(keys) * iterations, benchmark::Counter::kIsRate);
    state.counters["items"] = double(items);
    state.counters["file_checks"] = double(checks);
    state.counters["problems"] = double(found);
    state.counters["file_checks_per_key"] = double(checks) / double(keys);
    state.counters["bytes_allocated_per_key"] = double(allocated) / double(keys);
    // Memory beside the hives' size on disk: the loaded tree, and the
    // process's peak once the scan is done (the machine's generation is
    // streamed to its files and holds next to nothing).
    state.counters["hive_bytes"] = hiveBytes;
    state.counters["tree_bytes"] = rssAfterLoad - rssBeforeLoad;
    state.counters["peak_rss_bytes"] = StatusBytes("VmHWM:");
    state.counters["peak_rss_per_hive_byte"] = hiveBytes > 0 ? StatusBytes("VmHWM:") / hiveBytes : 0;
}

void RegistryScan(benchmark::State& state, const testsupport::SyntheticMachineSize& size)
{
    const testsupport::SyntheticRegistryMachine machine(size);
    ScanMachine(state, machine.Root(), machine.Keys());
}

void BM_MachineRegistryScan(benchmark::State& state, const std::filesystem::path& root)
{
    const testsupport::PrefixInUse use(root);
    ScanMachine(state, root, KeysOfMachine(root));
}

// Registered only when a machine is named.
[[maybe_unused]] const bool g_machineRegistered = [] {
    const char* root = std::getenv("TAVLO_SCAN_MACHINE");
    if (root == nullptr || *root == 0)
        return false;
    benchmark::RegisterBenchmark("BM_MachineRegistryScan", BM_MachineRegistryScan,
                                 std::filesystem::path(root))
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->MeasureProcessCPUTime()
        ->UseRealTime();
    return true;
}();

void BM_FullRegistryScan(benchmark::State& state)
{
    RegistryScan(state, testsupport::SyntheticMachineSize::Full());
}
void BM_SmallRegistryScan(benchmark::State& state)
{
    RegistryScan(state, testsupport::SyntheticMachineSize::Small());
}

BENCHMARK(BM_FullRegistryScan)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(BM_SmallRegistryScan)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
