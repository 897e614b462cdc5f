// registry_bench.cpp - how fast the prefix registry is read and written.
// Throughput is in bytes of registry text (the fixture system.reg, 1.6 MB of
// a fresh prefix): parse and write in memory, and load and save through the
// store with its file I/O (the save includes fsync and rename). The load's
// target is half the speed of md5sum reading the same file, as a program of
// its own, in the same run (BM_Md5sumMachineHive).
//
//   registry_bench --load=<prefix>   loads the prefix's machine hive as a
//                                    program's first use of HKLM does, and
//                                    ends: a whole process to time beside
//                                    `md5sum <prefix>/system.reg` (run.sh).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/regfile.h"
#include "platform/registry.h"
#include "platform/regkey.h"
#include "tests/support/HostPaths.h"
#include "tests/support/RegistryReset.h"

namespace {

namespace stdfs = std::filesystem;
using namespace platform::reg;

std::string Fixture(const char* name)
{
    std::ifstream in(stdfs::path(TAVLO_TEST_FIXTURES) / "wine-prefix" / name, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A temporary prefix with the fixture hives, removed at exit.
class Prefix {
public:
    Prefix()
    {
        std::string tmpl = (stdfs::temp_directory_path() / "tavlo-regbench-XXXXXX").string();
        if (!::mkdtemp(tmpl.data()))
            std::abort();
        dir_ = tmpl;
        for (const char* f : {"system.reg", "user.reg", "userdef.reg"})
            stdfs::copy_file(stdfs::path(TAVLO_TEST_FIXTURES) / "wine-prefix" / f, dir_ / f);
        stdfs::create_directories(dir_ / "server");
        ::setenv("WINEPREFIX", dir_.c_str(), 1);
        testsupport::UseHostPath(&platform::hostpaths::HostPaths::wineServerDir, (dir_ / "server").string());
        testsupport::ResetRegistry();
    }
    ~Prefix()
    {
        testsupport::ResetRegistry();
        std::error_code ec;
        stdfs::remove_all(dir_, ec);
    }

private:
    stdfs::path dir_;
};

void BM_ParseSystemReg(benchmark::State& state)
{
    const std::string text = Fixture("system.reg");
    for (auto _ : state) {
        detail::HiveText meta;
        detail::Node root;
        bool ok = detail::ParseRegistryText(text, meta, root, nullptr);
        benchmark::DoNotOptimize(ok);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}
BENCHMARK(BM_ParseSystemReg)->Unit(benchmark::kMillisecond);

void BM_WriteSystemReg(benchmark::State& state)
{
    const std::string text = Fixture("system.reg");
    detail::HiveText meta;
    detail::Node root;
    if (!detail::ParseRegistryText(text, meta, root, nullptr))
        std::abort();
    for (auto _ : state) {
        std::string out = detail::WriteRegistryText(meta, root);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}
BENCHMARK(BM_WriteSystemReg)->Unit(benchmark::kMillisecond);

// First use of HKLM: the file is read and parsed. Letting go of the tree
// the last round loaded is not part of loading (a program loads a hive once);
// it happens outside the timing.
void BM_StoreLoadMachineHive(benchmark::State& state)
{
    Prefix prefix;
    const auto size = std::int64_t(Fixture("system.reg").size());
    for (auto _ : state) {
        state.PauseTiming();
        testsupport::ResetRegistry();
        state.ResumeTiming();
        Key k;
        if (k.Open(HKEY_LOCAL_MACHINE, L"Software\\Microsoft", KEY_READ) != 0)
            std::abort();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * size);
}
BENCHMARK(BM_StoreLoadMachineHive)->Unit(benchmark::kMillisecond)->UseRealTime();

// md5sum of the same file, read 32 times by one md5sum a round so that its
// start is not what is measured; its output is thrown away. Both this and
// the load are timed by the clock on the wall.
void BM_Md5sumMachineHive(benchmark::State& state)
{
    Prefix prefix;
    const std::string file = (stdfs::path(std::getenv("WINEPREFIX")) / "system.reg").string();
    const auto size = std::int64_t(stdfs::file_size(file));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    constexpr int kTimes = 32;
    std::vector<char*> argv{const_cast<char*>("md5sum"), const_cast<char*>("-b")};
    for (int i = 0; i < kTimes; ++i)
        argv.push_back(const_cast<char*>(file.c_str()));
    argv.push_back(nullptr);
    for (auto _ : state) {
        pid_t pid = 0;
        int status = 0;
        if (posix_spawnp(&pid, "md5sum", &actions, nullptr, argv.data(), environ) != 0 ||
            ::waitpid(pid, &status, 0) != pid || status != 0) {
            state.SkipWithError("md5sum did not run");
            break;
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * size * kTimes);
}
BENCHMARK(BM_Md5sumMachineHive)->Unit(benchmark::kMillisecond)->UseRealTime();

// One value change: the whole machine hive is written (temp file, fsync, rename).
void BM_StoreSaveMachineHive(benchmark::State& state)
{
    Prefix prefix;
    const auto size = std::int64_t(Fixture("system.reg").size());
    Key k;
    if (k.Open(HKEY_LOCAL_MACHINE, L"System\\Select", KEY_ALL_ACCESS) != 0)
        std::abort();
    DWORD n = 0;
    for (auto _ : state) {
        if (SetDword(k.get(), L"Bench", ++n) != 0)
            std::abort();
    }
    k.Close();
    state.SetBytesProcessed(std::int64_t(state.iterations()) * size);
}
BENCHMARK(BM_StoreSaveMachineHive)->Unit(benchmark::kMillisecond);

// The machine hive of `prefix` loaded by a process of its own; prints the
// keys right below HKLM\Software (its 64-bit view), so that a hive that
// did not load shows.
int LoadOnce(const char* prefix)
{
    ::setenv("WINEPREFIX", prefix, 1);
    Key k;
    if (k.Open(HKEY_LOCAL_MACHINE, L"Software", KEY_READ | KEY_WOW64_64KEY) != 0) {
        std::fprintf(stderr, "HKLM\\Software did not open\n");
        return 1;
    }
    KeyInfo info;
    if (QueryInfoKey(k.get(), &info) != 0)
        return 1;
    std::printf("HKLM\\Software: %lu keys\n", static_cast<unsigned long>(info.subKeys));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--load=", 7) == 0)
            return LoadOnce(argv[i] + 7);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
