// safestore_bench: our LZMA-alone coder next to `xz --format=lzma` at the
// same settings, and our file MD5 next to `md5sum`, on the same files in
// one run. The peers run as subprocesses (argument vectors), so their times
// include a process start (a few milliseconds); the data sizes keep that
// small against the work. Peers that are not installed are skipped.
//
//   safestore_bench [--benchmark_filter=...]   (TAVLO_BENCH_MB sets the
//   LZMA input size, default 4; MD5 reads a file 8 times that size)
//
// And one step as a whole process, to time beside the peer's (run.sh):
//
//   safestore_bench --compress <in> <out>     LZMA-alone, the codec's settings
//   safestore_bench --decompress <in> <out>
//   safestore_bench --md5 <prefix> <Windows path>   prints the file's MD5
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Md5Checksum.h"
#include "Md5Digest.h"
#include "SafeStore.h"
#include "tests/support/RunTool.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

// The LZMA settings every caller of the codec uses, spelled for xz.
const char kXzSettings[] = "--lzma1=dict=16MiB,lc=3,lp=0,pb=2,mode=normal,nice=128,mf=bt4";

struct Setup {
    fs::path root;   // temporary prefix
    fs::path plain;  // LZMA input
    fs::path packed; // our stream of it
    fs::path big;    // MD5 input
    Bytes plainBytes;
    Bytes packedBytes;
    std::string xz;
    std::string md5sum;
};
Setup g;

using testsupport::FindTool;

int Run(const std::vector<std::string>& argv, const fs::path& in, const fs::path& out)
{
    return testsupport::RunToolWithFiles(argv, in, out);
}

// Text-like data: repeated words with noise, as registry dumps and XML are.
Bytes MakeData(size_t size, uint32_t seed)
{
    static const char* const kWords[] = {
        "registry ",   "value ",   "HKEY_LOCAL_MACHINE\\",    "Software\\", "driver ",
        "<item id=\"", "\"/>\r\n", "C:\\Windows\\System32\\", "0x",         "privacy "};
    std::mt19937 rng(seed);
    Bytes out;
    out.reserve(size);
    while (out.size() < size) {
        if (rng() % 8 == 0) {
            out.push_back(static_cast<unsigned char>('a' + rng() % 26));
            continue;
        }
        for (const char* w = kWords[rng() % 10]; *w && out.size() < size; ++w)
            out.push_back(static_cast<unsigned char>(*w));
    }
    return out;
}

void WriteFile(const fs::path& p, const Bytes& b)
{
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

std::wstring Win(const std::string& name)
{
    return L"C:\\" + std::wstring(name.begin(), name.end());
}

// ------------------------------------------------------------------ LZMA

void BM_LzmaCompress_Ours(benchmark::State& state)
{
    for (auto _ : state) {
        unsigned char* out = nullptr;
        uint32_t n = 0;
        if (SafeStore::CompressBuffer(g.plainBytes.data(), static_cast<uint32_t>(g.plainBytes.size()), &out,
                                      &n) != SafeStore::SS_OK) {
            state.SkipWithError("CompressBuffer failed");
            break;
        }
        state.counters["ratio"] = double(g.plainBytes.size()) / n;
        delete[] out;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(g.plainBytes.size()));
}

void BM_LzmaCompress_Xz(benchmark::State& state)
{
    if (g.xz.empty()) {
        state.SkipWithError("xz is not installed");
        return;
    }
    const fs::path out = g.root / "xz.lzma";
    for (auto _ : state) {
        if (Run({g.xz, "--format=lzma", kXzSettings, "-c", "-T1"}, g.plain, out) != 0) {
            state.SkipWithError("xz failed");
            break;
        }
    }
    state.counters["ratio"] = double(g.plainBytes.size()) / double(fs::file_size(out));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(g.plainBytes.size()));
}

void BM_LzmaDecompress_Ours(benchmark::State& state)
{
    for (auto _ : state) {
        unsigned char* out = nullptr;
        uint32_t n = 0;
        if (SafeStore::DecompressBuffer(g.packedBytes.data(), static_cast<uint32_t>(g.packedBytes.size()),
                                        &out, &n) != SafeStore::SS_OK) {
            state.SkipWithError("DecompressBuffer failed");
            break;
        }
        delete[] out;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(g.plainBytes.size()));
}

void BM_LzmaDecompress_Xz(benchmark::State& state)
{
    if (g.xz.empty()) {
        state.SkipWithError("xz is not installed");
        return;
    }
    for (auto _ : state) {
        if (Run({g.xz, "--format=lzma", "-d", "-c"}, g.packed, g.root / "xz.out") != 0) {
            state.SkipWithError("xz -d failed");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(g.plainBytes.size()));
}

// ------------------------------------------------------------------- MD5

void BM_FileMd5_GetFileMD5(benchmark::State& state)
{
    for (auto _ : state) {
        std::wstring out;
        GetFileMD5(Win("big.bin"), out);
        if (out.size() != 32) {
            state.SkipWithError("GetFileMD5 failed");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fs::file_size(g.big)));
}

void BM_FileMd5_CMD5Checksum(benchmark::State& state)
{
    for (auto _ : state) {
        if (CMD5Checksum::GetMD5(Win("big.bin")).size() != 32) {
            state.SkipWithError("CMD5Checksum failed");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fs::file_size(g.big)));
}

void BM_FileMd5_md5sum(benchmark::State& state)
{
    if (g.md5sum.empty()) {
        state.SkipWithError("md5sum is not installed");
        return;
    }
    for (auto _ : state) {
        if (Run({g.md5sum, "-b", g.big.string()}, {}, {}) != 0) {
            state.SkipWithError("md5sum failed");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fs::file_size(g.big)));
}

BENCHMARK(BM_LzmaCompress_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LzmaCompress_Xz)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LzmaDecompress_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LzmaDecompress_Xz)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FileMd5_GetFileMD5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FileMd5_CMD5Checksum)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FileMd5_md5sum)->Unit(benchmark::kMillisecond)->UseRealTime();

// A file's bytes in one read, as the quarantine reads a file it packs.
Bytes ReadAll(const char* path)
{
    std::error_code ec;
    Bytes bytes(static_cast<size_t>(fs::file_size(path, ec)));
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
}

// One step of the codec or the digest as a whole process: its exit code.
int RunStep(int argc, char** argv)
{
    const std::string step = argv[1];
    if (step == "--md5" && argc == 4) {
        setenv("WINEPREFIX", argv[2], 1);
        std::wstring out;
        GetFileMD5(std::wstring(argv[3], argv[3] + std::strlen(argv[3])), out);
        std::printf("%ls\n", out.c_str());
        return out.size() == 32 ? 0 : 1;
    }
    if ((step != "--compress" && step != "--decompress") || argc != 4)
        return 2;
    const Bytes in = ReadAll(argv[2]);
    unsigned char* out = nullptr;
    uint32_t n = 0;
    const int32_t code =
        step == "--compress"
            ? SafeStore::CompressBuffer(in.data(), static_cast<uint32_t>(in.size()), &out, &n)
            : SafeStore::DecompressBuffer(in.data(), static_cast<uint32_t>(in.size()), &out, &n);
    if (code != SafeStore::SS_OK)
        return 1;
    std::ofstream f(argv[3], std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(out), static_cast<std::streamsize>(n));
    delete[] out;
    return f.good() ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strncmp(argv[1], "--", 2) == 0 && std::strncmp(argv[1], "--benchmark", 11) != 0)
        return RunStep(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;

    // A throw-away prefix: C: is its drive_c, where the files live.
    std::string templ = (fs::temp_directory_path() / "tavlo-bench-XXXXXX").string();
    if (mkdtemp(templ.data()) == nullptr)
        return 1;
    g.root = templ;
    fs::create_directories(g.root / "drive_c");
    fs::create_directories(g.root / "dosdevices");
    fs::create_directory_symlink("../drive_c", g.root / "dosdevices" / "c:");
    setenv("WINEPREFIX", g.root.c_str(), 1);

    size_t mb = 4;
    if (const char* v = std::getenv("TAVLO_BENCH_MB"); v && std::atoi(v) > 0)
        mb = static_cast<size_t>(std::atoi(v));
    g.plainBytes = MakeData(mb << 20, 1);
    g.plain = g.root / "plain.bin";
    WriteFile(g.plain, g.plainBytes);
    unsigned char* packed = nullptr;
    uint32_t n = 0;
    if (SafeStore::CompressBuffer(g.plainBytes.data(), static_cast<uint32_t>(g.plainBytes.size()), &packed,
                                  &n) != SafeStore::SS_OK)
        return 1;
    g.packedBytes.assign(packed, packed + n);
    delete[] packed;
    g.packed = g.root / "packed.lzma";
    WriteFile(g.packed, g.packedBytes);

    g.big = g.root / "drive_c" / "big.bin";
    {
        std::ofstream f(g.big, std::ios::binary | std::ios::trunc);
        const Bytes chunk = MakeData(1 << 20, 2);
        for (size_t i = 0; i < mb * 8; ++i)
            f.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
    }
    g.xz = FindTool("xz");
    g.md5sum = FindTool("md5sum");

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(g.root, ec);
    return 0;
}
