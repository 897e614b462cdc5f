// fixall_bench.cpp - the registry cleaner's Fix All over many broken entries,
// beside the time to write the machine hive once.
//
// A temporary prefix gets a system.reg with TAVLO_BENCH_FIXALL_ENTRIES
// (default 100,000) App Paths keys, each naming a program that does not
// exist (about 20 MB of hive). The run fixes every one: each key is backed up
// and deleted, the hive written once per batch ("batches"); the program's Fix
// All button takes the same road (bench/fixall_program times it there). The
// target is under a minute for 100,000 entries; "hive_write_ms" is what one
// whole write of the starting hive costs, the floor of any write.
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

const wchar_t kAppPaths[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths";

int Entries()
{
    const char* text = std::getenv("TAVLO_BENCH_FIXALL_ENTRIES");
    const int n = text ? std::atoi(text) : 0;
    return n > 0 ? n : 100000;
}

// App Paths keys naming programs that are not there.
void FillAppPaths(std::ostream& sys, int entries)
{
    char line[512];
    for (int k = 0; k < entries; ++k) {
        std::snprintf(line, sizeof line,
                      "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\App Paths\\\\app%06d.exe] "
                      "1797098228\n#time=1dd8a62345508de\n"
                      "@=\"C:\\\\Program Files\\\\Gone Vendor\\\\Product %06d\\\\app%06d.exe\"\n"
                      "\"Path\"=\"C:\\\\Program Files\\\\Gone Vendor\\\\Product %06d\"\n\n",
                      k, k, k, k);
        sys << line;
    }
}

class DoneSink : public ISorvaneScanCallBack {
public:
    void OnScanEvent(UINT message, WPARAM, LPARAM) override
    {
        if (message == REGSCAN_FIX_DONE)
            done.Set();
    }
    platform::Event done{true, false};
};

void BM_FixAll(benchmark::State& state)
{
    BuildWow64KeyTables();
    const int entries = Entries();
    for (auto _ : state) {
        state.PauseTiming();
        benchsupport::BenchPrefix prefix("fixallbench",
                                         [&](std::ostream& sys) { FillAppPaths(sys, entries); });
        std::filesystem::create_directories(prefix.Root() / "drive_c" / "Tavlo");
        const std::uintmax_t hiveBytes = std::filesystem::file_size(prefix.Root() / "system.reg");
        // One whole write of the starting hive: a change, then a flush.
        reg::Key key;
        reg::CreateKey(reg::HKEY_LOCAL_MACHINE, L"SOFTWARE\\Bench", KEY_ALL_ACCESS | KEY_WOW64_64KEY,
                       key.Put(), nullptr);
        reg::SetWriteDelay(std::chrono::hours(1));
        reg::SetDword(key.get(), L"x", 1);
        const auto writeStart = Clock::now();
        reg::Flush();
        const double writeMs = std::chrono::duration<double, std::milli>(Clock::now() - writeStart).count();
        reg::SetWriteDelay(std::chrono::milliseconds(0));
        key.Close();

        CRegistryProblemList problems;
        std::vector<std::wstring> ignoreTexts;
        std::vector<REGPROBLEM_TYPE> ignoreTypes;
        MultipleDetectionList repeats;
        CRegistryCleanerEngine engine(1, nullptr, &problems, &ignoreTexts, &ignoreTypes, {}, {}, {},
                                      &repeats);
        engine.CleanSweep().SetDataFolder(L"C:\\Tavlo");
        BYTE flags[kRegProblemTypeCount] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
        engine.SetCategoryFlags(flags);
        DoneSink sink;
        engine.SetEventSink(&sink);
        wchar_t name[32];
        for (int k = 0; k < entries; ++k) {
            std::swprintf(name, 32, L"app%06d.exe", k);
            problems.push_back(std::make_unique<CRegistryProblem>(
                std::wstring(L"HKEY_LOCAL_MACHINE\\") + kAppPaths, name, L"", REGPROBLEM_APP_PATHS, TRUE));
            problems.back()->checked = 1;
        }
        state.ResumeTiming();
        const auto start = Clock::now();
        engine.StartFixAll();
        sink.done.Wait(INFINITE);
        while (engine.IsFixing())
            platform::Sleep(1);
        const double fixSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.PauseTiming();
        state.counters["entries"] = entries;
        state.counters["fixed"] = engine.TotalFixed();
        state.counters["hive_mb"] = double(hiveBytes) / 1e6;
        state.counters["hive_write_ms"] = writeMs;
        state.counters["fix_all_s"] = fixSeconds;
        // Each batch writes each hive it changed once.
        state.counters["batches"] = double(engine.FixBatchesWritten());
        state.counters["target_s"] = 60;
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FixAll)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
