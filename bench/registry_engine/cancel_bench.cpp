// cancel_bench.cpp - how soon the registry cleaner engine's scan stops after
// the cancel flag is set, on a large synthetic registry.
//
// A temporary prefix gets a system.reg of 300,000 keys (300 groups of 1,000
// keys with one path value each) below HKLM\SOFTWARE\Classes. A category that
// walks the whole machine hive recursively, the way the file-reference
// category does (enumeration helpers of the engine, an item event per key, a
// look at every value), runs on the engine's scan thread. Each iteration
// starts a scan, lets it examine a given number of keys, sets the cancel flag
// and measures the time until the engine's end event (1704) arrives. The
// target is 200 ms; the counters report the worst case seen.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "bench/common/BenchPrefix.h"
#include "platform/registry.h"
#include "platform/regkey.h"
#include "platform/sync.h"
#include "registry/RegistryCleanerEngine.h"
#include "registry/Wow64Views.h"

namespace reg = platform::reg;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kGroups = 300;
constexpr int kKeysPerGroup = 1000;

// A prefix of its own; the user's real one is never touched.
class SyntheticPrefix : public benchsupport::BenchPrefix {
public:
    SyntheticPrefix() : BenchPrefix("regbench", Fill) {}

private:
    static void Fill(std::ostream& sys)
    {
        char line[256];
        for (int g = 0; g < kGroups; ++g) {
            for (int k = 0; k < kKeysPerGroup; ++k) {
                std::snprintf(
                    line, sizeof line,
                    "[Software\\\\Classes\\\\Bench\\\\g%03d\\\\k%04d] 1797098228\n#time=1dd8a62345508de\n"
                    "\"Path\"=\"C:\\\\Bench\\\\g%03d\\\\app%04d.exe /x\"\n\n",
                    g, k, g, k);
                sys << line;
            }
        }
    }
};

// Walks a key and everything below it in the 64-bit view, as the
// file-reference category walks HKEY_LOCAL_MACHINE.
void Walk(CRegistryCleanerEngine& e, reg::HKEY parent, const std::wstring& path, const std::wstring& text,
          std::size_t& pathValues)
{
    e.NotifyScanItem(text);
    platform::reg::Key key;
    if (key.Open(parent, path, KEY_READ | KEY_WOW64_64KEY) != ERROR_SUCCESS)
        return;
    e.ForEachSubKey(key.get(), 299, [&](const std::wstring& name) {
        Walk(e, key.get(), name, text + L"\\" + name, pathValues);
        return true;
    });
    e.ForEachValue(key.get(), 2048, 2048, [&](const std::wstring&, DWORD type, const BYTE* data, DWORD size) {
        if (type == REG_SZ && size > 6 && data[2] == ':' && data[4] == '\\')
            ++pathValues;
        return true;
    });
}

class WalkScanner : public IRegistryCategoryScanner {
public:
    void Scan(CRegistryCleanerEngine& e) override
    {
        e.RunCategoryPasses(REGPROBLEM_FILE_REFERENCES, [&](bool is64, bool) {
            if (is64)
                Walk(e, reg::HKEY_LOCAL_MACHINE, L"", L"HKEY_LOCAL_MACHINE", pathValues);
        });
    }
    std::size_t pathValues = 0;
};

// Counts item events and signals once `threshold` keys have been examined.
class Sink : public ISorvaneScanCallBack {
public:
    void OnScanEvent(UINT message, WPARAM, LPARAM) override
    {
        if (message == REGSCAN_SCAN_ITEM && ++items == threshold)
            reached.Set();
        else if (message == REGSCAN_SCAN_DONE) {
            doneAt = Clock::now();
            done.Set();
        }
    }
    std::size_t items = 0;
    std::size_t threshold = 0;
    Clock::time_point doneAt;
    platform::Event reached{true, false};
    platform::Event done{true, false};
};

struct Fixture {
    SyntheticPrefix prefix;
    CRegistryProblemList problems;
    std::vector<std::wstring> ignoreTexts;
    std::vector<REGPROBLEM_TYPE> ignoreTypes;
    MultipleDetectionList repeats;
    std::unique_ptr<CRegistryCleanerEngine> engine;
    Sink sink;

    Fixture()
    {
        BuildWow64KeyTables();
        // Constructing the engine reads App Paths, which loads the hive: the
        // load is not part of what is measured.
        engine = std::make_unique<CRegistryCleanerEngine>(
            1, nullptr, &problems, &ignoreTexts, &ignoreTypes, std::vector<std::wstring>{},
            std::vector<std::wstring>{}, std::vector<std::wstring>{}, &repeats);
        engine->SetWow64(true);
        for (int i = 0; i < kRegProblemTypeCount; ++i)
            engine->SetCategoryScanner(static_cast<REGPROBLEM_TYPE>(i), nullptr);
        engine->SetCategoryScanner(REGPROBLEM_FILE_REFERENCES, std::make_unique<WalkScanner>());
        engine->SetEventSink(&sink);
        BYTE flags[kRegProblemTypeCount] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
        engine->SetCategoryFlags(flags);
    }
};

Fixture& SharedFixture()
{
    static Fixture fixture;
    return fixture;
}

// Argument: how many keys the scan examines before the cancel.
void BM_CancelLatency(benchmark::State& state)
{
    Fixture& f = SharedFixture();
    double worstMs = 0, totalMs = 0;
    std::int64_t runs = 0;
    for (auto _ : state) {
        f.sink.items = 0;
        f.sink.threshold = static_cast<std::size_t>(state.range(0));
        f.sink.reached.Reset();
        f.sink.done.Reset();
        if (!f.engine->StartScan()) {
            state.SkipWithError("scan thread did not start");
            break;
        }
        if (f.sink.reached.Wait(120000) != WAIT_OBJECT_0) {
            state.SkipWithError("the scan never reached the cancel point");
            break;
        }
        const auto cancelAt = Clock::now();
        f.engine->CancelScan();
        if (f.sink.done.Wait(120000) != WAIT_OBJECT_0) {
            state.SkipWithError("the scan did not end");
            break;
        }
        const double seconds = std::chrono::duration<double>(f.sink.doneAt - cancelAt).count();
        state.SetIterationTime(seconds);
        worstMs = std::max(worstMs, seconds * 1000);
        totalMs += seconds * 1000;
        ++runs;
    }
    state.counters["worst_ms"] = worstMs;
    state.counters["mean_ms"] = runs ? totalMs / runs : 0;
    state.counters["within_200ms"] = worstMs <= 200.0 ? 1 : 0;
    state.counters["keys_before_cancel"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_CancelLatency)
    ->Arg(1000)
    ->Arg(100000)
    ->Arg(250000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

// For scale: the whole walk of the synthetic registry without a cancel.
void BM_FullWalk(benchmark::State& state)
{
    Fixture& f = SharedFixture();
    for (auto _ : state) {
        f.sink.items = 0;
        f.sink.threshold = 0;
        f.sink.done.Reset();
        const auto start = Clock::now();
        f.engine->StartScan();
        f.sink.done.Wait(600000);
        state.SetIterationTime(std::chrono::duration<double>(f.sink.doneAt - start).count());
    }
    state.counters["keys"] = static_cast<double>(f.sink.items);
    state.counters["keys_per_s"] = benchmark::Counter(static_cast<double>(f.sink.items) * state.iterations(),
                                                      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FullWalk)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

BENCHMARK_MAIN();
