// pagecodec_bench.cpp - the cost of the page codec on a fixed workload.
//
// One iteration builds a database from nothing and works on it: 6000 rows
// inserted in 60 transactions, 6000 indexed look-ups, a full scan, 600
// updates in 6 transactions. It runs on the bare default VFS, through the
// shim unkeyed, and through the shim keyed, in two settings:
//   service: as the Utility extension keeps its keyed databases (a page cache
//            of 24,000 pages, SQLite's default synchronous=FULL, rollback
//            journal);
//   stress:  a 64-page cache and synchronous=OFF, so nearly every page access
//            reaches the file and no disk flush hides the coding; this shows
//            the bare cost per coded page (AES-128-OFB is serial by nature,
//            about 3.5 us per 4 KiB page with AES instructions).
// The summary at the end gives the keyed overhead in processor time of each.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "PageCodec.h"
#include "PageCodecVfs.h"

namespace {

enum class Mode { BareVfs, ShimPlain, ShimKeyed };

std::string TempFolder()
{
    static std::string folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "tavlo-pcbench-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            std::abort();
        return pattern;
    }();
    return folder;
}

void Exec(sqlite3* db, const char* sql)
{
    char* err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        std::fprintf(stderr, "%s: %s\n", sql, err ? err : "?");
        std::abort();
    }
}

struct Setting {
    const char* pragmas;
    const char* journalMode;
};
const Setting kService = {"PRAGMA cache_size=24000", "delete"};
const Setting kStressDelete = {"PRAGMA cache_size=64; PRAGMA synchronous=OFF", "delete"};
const Setting kStressWal = {"PRAGMA cache_size=64; PRAGMA synchronous=OFF", "wal"};

void Workload(Mode mode, const Setting& setting)
{
    const std::string path = TempFolder() + "/bench.db";
    for (const char* suffix : {"", "-journal", "-wal", "-shm"})
        std::remove((path + suffix).c_str());
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                    mode == Mode::BareVfs ? "unix" : PAGECODEC_VFS_NAME);
    if (mode == Mode::ShimKeyed && SetCodecKey(db, "7D0F94E2A61B4d52B37C0E9F1A84D6C3", 32) != 0)
        std::abort();
    Exec(db, setting.pragmas);
    Exec(db, (std::string("PRAGMA journal_mode=") + setting.journalMode).c_str());
    Exec(db, "CREATE TABLE items(id INTEGER PRIMARY KEY, name TEXT, data BLOB); CREATE INDEX iname ON items(name)");

    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO items(name, data) VALUES (printf('item-%08d-%s', ?1, hex(randomblob(30))),"
                           " randomblob(200))",
                       -1, &insert, nullptr);
    for (int t = 0; t < 60; ++t) {
        Exec(db, "BEGIN");
        for (int i = 0; i < 100; ++i) {
            sqlite3_bind_int(insert, 1, (t * 100 + i) * 7919 % 6000);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        Exec(db, "COMMIT");
    }
    sqlite3_finalize(insert);

    sqlite3_stmt* lookup = nullptr;
    sqlite3_prepare_v2(db, "SELECT length(data) FROM items WHERE name >= printf('item-%08d', ?1) LIMIT 1", -1, &lookup,
                       nullptr);
    long long total = 0;
    for (int i = 0; i < 6000; ++i) {
        sqlite3_bind_int(lookup, 1, i * 104729 % 6000);
        if (sqlite3_step(lookup) == SQLITE_ROW)
            total += sqlite3_column_int(lookup, 0);
        sqlite3_reset(lookup);
    }
    sqlite3_finalize(lookup);
    benchmark::DoNotOptimize(total);
    Exec(db, "SELECT sum(length(data)) FROM items");
    for (int t = 0; t < 6; ++t)
        Exec(db, ("UPDATE items SET data = randomblob(200) WHERE id % 60 = " + std::to_string(t)).c_str());
    sqlite3_close(db);
}

void RegisterAll()
{
    const struct {
        const char* name;
        const Setting* setting;
    } settings[] = {{"service", &kService}, {"stress_delete", &kStressDelete}, {"stress_wal", &kStressWal}};
    const struct {
        const char* name;
        Mode mode;
    } modes[] = {{"bare_vfs", Mode::BareVfs}, {"shim_plain", Mode::ShimPlain}, {"shim_keyed", Mode::ShimKeyed}};
    for (const auto& s : settings)
        for (const auto& m : modes) {
            const Setting* setting = s.setting;
            const Mode mode = m.mode;
            benchmark::RegisterBenchmark((std::string("BM_Workload/") + s.name + "_" + m.name).c_str(),
                                         [setting, mode](benchmark::State& state) {
                                             for (auto _ : state)
                                                 Workload(mode, *setting);
                                         })
                ->Unit(benchmark::kMillisecond)
                ->MinTime(1.0)
                ->Repetitions(3)
                ->ReportAggregatesOnly(true);
        }
}

// Console output as usual, plus the median CPU time of each benchmark kept for
// the summary: the codec costs processor time only, while the wall time of the
// service setting is mostly the disk's flushes, which vary from run to run.
class Collector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
                times[r.run_name.function_name] = r.cpu_accumulated_time / double(r.iterations);
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

} // namespace

int main(int argc, char** argv)
{
    if (PageCodecVfsInstall() != SQLITE_OK)
        return 1;
    RegisterAll();
    benchmark::Initialize(&argc, argv);
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    std::printf("\nTarget: the keyed service workload within 15%% of the unkeyed one.\n");
    for (const char* setting : {"service", "stress_delete", "stress_wal"}) {
        const std::string base = std::string("BM_Workload/") + setting;
        const auto bare = collector.times.find(base + "_bare_vfs");
        const auto plain = collector.times.find(base + "_shim_plain");
        const auto keyed = collector.times.find(base + "_shim_keyed");
        if (bare == collector.times.end() || plain == collector.times.end() || keyed == collector.times.end())
            continue;
        std::printf("%-14s keyed CPU overhead %+6.1f%% against the bare VFS, %+6.1f%% against the plain shim\n",
                    setting, (keyed->second / bare->second - 1) * 100, (keyed->second / plain->second - 1) * 100);
    }
    std::filesystem::remove_all(TempFolder());
    benchmark::Shutdown();
    return 0;
}
