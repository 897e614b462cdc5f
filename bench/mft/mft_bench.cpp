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
//   mft_bench --image=<file> --list   every name the reader gives, one a
//                                   line as ntfsls -R -F shows them
//                                   ("/folder/", "/folder/file"), sorted.
//   mft_bench --image=<file> --browse the same through the drive's folder
//                                   listing, as the disk browser reads it
//                                   (listing.sh compares both with ntfsls
//                                   and find).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "maintenance/MftParser.h"
#include "platform/fs.h"
#include "platform/prefix.h"
#include "platform/text.h"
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
        parser.ReserveRecords(kRecords, kRecords); // as the reader does from the table's size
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
    // As a pass over every file makes them (the defragmenter's analysis).
    std::size_t chars = 0;
    MftRecordBrief brief;
    for (std::size_t i = 0; i < parser.GetRecordCount(); ++i) {
        parser.GetRecordBrief(i, brief);
        chars += brief.path.size();
    }
    const double paths = Seconds(start);
    std::printf("open %.3f s, read %.3f s (%zu entries), paths %.3f s (%zu characters)%s\n", open, records,
                parser.GetRecordCount(), paths, chars, read ? "" : " - the read failed");
    std::filesystem::remove_all(tmpl);
    return read ? 0 : 1;
}

// A prefix whose D: is the image, for the run; its folder, empty on failure.
std::filesystem::path ServeAsD(const std::filesystem::path& image)
{
    char tmpl[] = "/tmp/tavlo-mft-list-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr)
        return {};
    const std::filesystem::path prefix = std::filesystem::path(tmpl) / "prefix";
    std::filesystem::create_directories(prefix / "dosdevices");
    std::filesystem::create_symlink(std::filesystem::absolute(image), prefix / "dosdevices" / "d::");
    ::setenv("WINEPREFIX", prefix.c_str(), 1);
    return tmpl;
}

std::string Shown(const std::wstring& windowsPath, bool folder)
{
    std::string path = platform::text::ToUtf8(windowsPath.substr(2));
    std::replace(path.begin(), path.end(), '\\', '/');
    return path + (folder ? "/" : "");
}

int ListImage(const std::filesystem::path& image, bool browse)
{
    const std::filesystem::path scratch = ServeAsD(image);
    if (scratch.empty())
        return 1;
    std::set<std::string> paths;
    bool ok = true;
    if (browse) {
        std::vector<std::wstring> folders{L"D:\\"};
        while (!folders.empty()) {
            const std::wstring folder = folders.back();
            folders.pop_back();
            platform::fs::FindData d;
            HANDLE h = platform::fs::FindFirstFile(folder + L"*", &d);
            if (h == INVALID_HANDLE_VALUE) {
                ok = false;
                continue;
            }
            do {
                if (d.cFileName == L"." || d.cFileName == L"..")
                    continue;
                const bool isFolder = (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
                paths.insert(Shown(folder + d.cFileName, isFolder));
                if (isFolder)
                    folders.push_back(folder + d.cFileName + L"\\");
            } while (platform::fs::FindNextFile(h, &d));
            platform::fs::FindClose(h);
        }
    } else {
        CMFTParser parser(L"D:");
        ok = parser.OpenMft() && parser.ReadAllRecords(nullptr);
        for (std::size_t i = 0; i < parser.GetRecordCount(); ++i) {
            const bool folder = parser.GetRecordEntry(i).entry.fileFlag == 0;
            for (const std::wstring& path : parser.GetRecordPaths(i))
                if (path.rfind(L"D:\\$", 0) != 0)
                    paths.insert(Shown(path, folder));
        }
    }
    for (const std::string& p : paths)
        std::printf("%s\n", p.c_str());
    std::filesystem::remove_all(scratch);
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    std::string image;
    bool list = false, browse = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--image=", 0) == 0)
            image = arg.substr(8);
        list = list || arg == "--list";
        browse = browse || arg == "--browse";
    }
    if (!image.empty())
        return list || browse ? ListImage(image, browse) : RunOnImage(image);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
