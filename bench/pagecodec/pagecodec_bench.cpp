// pagecodec_bench.cpp - the cost of the page codec on a fixed workload.
//
// One iteration builds a definitions database from nothing as the scanning
// engine does (20,000 rows with two indexes, in one transaction), runs a
// scan's look-ups against it (20,000 by name that hit, 20,000 by digest that
// miss), and saves 50 statistics rows in transactions of their own. It runs
// on the bare default VFS, through the shim unkeyed, and through the shim
// keyed, in two settings:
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

    // A definitions table rebuilt in one transaction, as from a script.
    Exec(db, "CREATE TABLE defs(id INTEGER PRIMARY KEY, name TEXT, path TEXT, md5 TEXT);"
             "CREATE INDEX dname ON defs(name); CREATE INDEX dmd5 ON defs(md5);"
             "CREATE TABLE stats(id INTEGER PRIMARY KEY, def INTEGER, at INTEGER, what TEXT)");
    Exec(db, "BEGIN");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(
        db,
        "INSERT INTO defs(name, path, md5) VALUES (printf('Threat.Family.%06d', ?1),"
        " printf('C:\\Program Files\\Vendor%d\\component%d.exe', ?1 % 97, ?1), hex(randomblob(16)))",
        -1, &insert, nullptr);
    for (int i = 0; i < 20000; ++i) {
        sqlite3_bind_int(insert, 1, i * 7919 % 20000);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Exec(db, "COMMIT");

    // A scan's look-ups: names that are there, digests that are not.
    sqlite3_stmt* byName = nullptr;
    sqlite3_stmt* byMd5 = nullptr;
    sqlite3_prepare_v2(db, "SELECT id, path FROM defs WHERE name = printf('Threat.Family.%06d', ?1)", -1,
                       &byName, nullptr);
    sqlite3_prepare_v2(db, "SELECT id FROM defs WHERE md5 = hex(randomblob(16))", -1, &byMd5, nullptr);
    long long found = 0;
    for (int i = 0; i < 20000; ++i) {
        sqlite3_bind_int(byName, 1, i * 104729 % 20000);
        while (sqlite3_step(byName) == SQLITE_ROW)
            ++found;
        sqlite3_reset(byName);
        while (sqlite3_step(byMd5) == SQLITE_ROW)
            ++found;
        sqlite3_reset(byMd5);
    }
    sqlite3_finalize(byName);
    sqlite3_finalize(byMd5);
    benchmark::DoNotOptimize(found);

    // Statistics saved as they come: small transactions.
    for (int t = 0; t < 50; ++t)
        Exec(db, ("INSERT INTO stats(def, at, what) VALUES (" + std::to_string(t * 37) + ", " +
                  std::to_string(t) + ", 'found and cleaned')")
                     .c_str());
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
    } modes[] = {
        {"bare_vfs", Mode::BareVfs}, {"shim_plain", Mode::ShimPlain}, {"shim_keyed", Mode::ShimKeyed}};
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
                ->Repetitions(5)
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
        std::printf(
            "%-14s keyed CPU overhead %+6.1f%% against the bare VFS, %+6.1f%% against the plain shim\n",
            setting, (keyed->second / bare->second - 1) * 100, (keyed->second / plain->second - 1) * 100);
    }
    std::filesystem::remove_all(TempFolder());
    benchmark::Shutdown();
    return 0;
}
