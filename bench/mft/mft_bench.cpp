// mft_bench.cpp - how fast the MFT reader decodes records.
//
//   mft_bench                       Google Benchmark: 1,000,000 generated
//                                   records decoded from memory (target:
//                                   1,000,000 records a second on one core),
//                                   then every path made.
//   mft_bench --image=<file>        the reader on an NTFS image served as D:
//                                   of a temporary prefix: seconds to open,
//                                   to read every record, to make every path
//                                   (compare.sh runs it beside ntfsls -R).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "maintenance/MftParser.h"
#include "platform/prefix.h"
#include "tests/support/MftRecords.h"

namespace {

constexpr std::size_t kRecords = 1000000;
constexpr std::size_t kRecordSize = 1024;
constexpr std::size_t kPiece = 0x8000;

// A table of folders of 1,000 files each under the root, records 16 on.
const std::vector<std::uint8_t>& Table()
{
    static const std::vector<std::uint8_t> table = [] {
        std::vector<std::uint8_t> t(kRecords * kRecordSize);
        std::uint32_t folder = 5;
        for (std::uint32_t n = 16; n < kRecords; ++n) {
            std::uint8_t* r = t.data() + std::size_t(n) * kRecordSize;
            if ((n - 16) % 1000 == 0) {
                testsupport::WriteMftRecord(
                    r, kRecordSize, n,
                    {{testsupport::MftRef(5), 1, u"Folder " + std::u16string(1, u'A' + n % 26)}}, true);
                folder = n;
                continue;
            }
            std::u16string name = u"document number ";
            for (std::uint32_t v = n; v != 0; v /= 10)
                name.insert(name.begin() + 16, char16_t(u'0' + v % 10));
            testsupport::WriteMftRecord(r, kRecordSize, n, {{testsupport::MftRef(folder), 1, name + u".txt"}},
                                        false, 1, n % 4000);
        }
        return t;
    }();
    return table;
}

void BM_DecodeRecords(benchmark::State& state)
{
    const std::vector<std::uint8_t>& table = Table();
    std::vector<std::uint8_t> piece(kPiece);
    for (auto _ : state) {
        CMFTParser parser(L"D:");
        parser.SetGeometry(kRecordSize, 512, 4096);
        for (std::size_t offset = 0; offset < table.size(); offset += kPiece) {
            // The reader decodes in place, so each piece is a fresh copy, as a read gives it.
            std::memcpy(piece.data(), table.data() + offset, kPiece);
            parser.DecodePiece(piece.data(), kPiece, offset / kRecordSize);
        }
        benchmark::DoNotOptimize(parser.GetRecordCount());
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(kRecords));
}
BENCHMARK(BM_DecodeRecords)->Unit(benchmark::kMillisecond);

void BM_AllPaths(benchmark::State& state)
{
    const std::vector<std::uint8_t>& table = Table();
    CMFTParser parser(L"D:");
    parser.SetGeometry(kRecordSize, 512, 4096);
    std::vector<std::uint8_t> piece(kPiece);
    for (std::size_t offset = 0; offset < table.size(); offset += kPiece) {
        std::memcpy(piece.data(), table.data() + offset, kPiece);
        parser.DecodePiece(piece.data(), kPiece, offset / kRecordSize);
    }
    for (auto _ : state) {
        std::size_t chars = 0;
        for (std::size_t i = 0; i < parser.GetRecordCount(); ++i)
            chars += parser.GetRecordEntry(i).path.size();
        benchmark::DoNotOptimize(chars);
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(parser.GetRecordCount()));
}
BENCHMARK(BM_AllPaths)->Unit(benchmark::kMillisecond);

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The reader on a real image, served as D: of a prefix made for the run.
int RunOnImage(const std::filesystem::path& image)
{
    char tmpl[] = "/tmp/tavlo-mft-bench-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr)
        return 1;
    const std::filesystem::path prefix = std::filesystem::path(tmpl) / "prefix";
    std::filesystem::create_directories(prefix / "dosdevices");
    std::filesystem::create_symlink(std::filesystem::absolute(image), prefix / "dosdevices" / "d::");
    ::setenv("WINEPREFIX", prefix.c_str(), 1);

    auto start = std::chrono::steady_clock::now();
    CMFTParser parser(L"D:");
    const bool opened = parser.OpenMft();
    const double open = Seconds(start);
    start = std::chrono::steady_clock::now();
    const bool read = opened && parser.ReadAllRecords(nullptr);
    const double records = Seconds(start);
    start = std::chrono::steady_clock::now();
    std::size_t chars = 0;
    for (std::size_t i = 0; i < parser.GetRecordCount(); ++i)
        chars += parser.GetRecordEntry(i).path.size();
    const double paths = Seconds(start);
    std::printf("open %.3f s, read %.3f s (%zu entries), paths %.3f s (%zu characters)%s\n", open, records,
                parser.GetRecordCount(), paths, chars, read ? "" : " - the read failed");
    std::filesystem::remove_all(tmpl);
    return read ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--image=", 0) == 0)
            return RunOnImage(arg.substr(8));
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
