// defrag_bench.cpp - the defragmenter's cluster map: the map of a 2 TB
// volume (2^29 clusters of 4 KiB), its bitmap loaded, 1,000,000 files'
// extents applied, and a redraw (cells rebuilt and painted offscreen at
// 1920 x 1080; target: under 100 ms). The analysis of a real volume is
// defrag_volume's (defrag_volume.cpp).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <vector>

#include "app/pages/ClusterView.h"
#include "ui/ThemeColors.h"

namespace {

constexpr std::int64_t kClusters = std::int64_t(1) << 29;
constexpr std::size_t kFiles = 1000000;

// A bitmap with about half the volume in use, in runs.
const std::vector<std::uint8_t>& Bitmap()
{
    static const std::vector<std::uint8_t> bits = [] {
        std::vector<std::uint8_t> b(std::size_t(kClusters / 8));
        std::mt19937 rng(7);
        for (std::size_t i = 0; i < b.size(); i += 64)
            std::fill_n(b.begin() + std::ptrdiff_t(i), 64, (rng() & 1) ? 0xFF : 0x00);
        return b;
    }();
    return bits;
}

// 1,000,000 files, one in ten in two pieces apart.
const std::vector<ExtentList>& Files()
{
    static const std::vector<ExtentList> files = [] {
        std::vector<ExtentList> f(kFiles);
        std::mt19937_64 rng(11);
        for (ExtentList& e : f) {
            const std::int64_t lcn = std::int64_t(rng() % std::uint64_t(kClusters - 1000));
            if (rng() % 10 == 0)
                e = {0, {{16, lcn}, {32, (lcn + 5000) % (kClusters - 100)}}};
            else
                e = {0, {{32, lcn}}};
        }
        return f;
    }();
    return files;
}

void BM_BitmapLoad(benchmark::State& state)
{
    app::CClusterView view;
    for (auto _ : state)
        view.SetBitmap(0, kClusters, Bitmap().data());
}
BENCHMARK(BM_BitmapLoad)->Unit(benchmark::kMillisecond);

void BM_ApplyMillionFiles(benchmark::State& state)
{
    app::CClusterView view;
    view.SetBitmap(0, kClusters, Bitmap().data());
    for (auto _ : state) {
        for (const ExtentList& e : Files())
            view.AddFileExtents(&e, true);
        view.ApplyPendingExtents();
    }
}
BENCHMARK(BM_ApplyMillionFiles)->Unit(benchmark::kMillisecond);

void BM_RedrawFullHd(benchmark::State& state)
{
    app::CClusterView view;
    view.resize(1920, 1080);
    view.SetBitmap(0, kClusters, Bitmap().data());
    for (const ExtentList& e : Files())
        view.AddFileExtents(&e, true);
    view.ApplyPendingExtents();
    QImage canvas(1920, 1080, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        view.RebuildCells();
        QPainter p(&canvas);
        view.render(&p);
    }
    state.counters["cells"] = double(view.Cells().size());
    if (!view.Cells().empty() && canvas.pixel(4, 4) == QColor(Qt::white).rgb())
        state.SkipWithError("the first cell was not drawn (no skin images?)");
}
BENCHMARK(BM_RedrawFullHd)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication qapp(argc, argv);
    // The map's cell images come from the built program's skin.
    ui::SetSkinFolder(std::filesystem::path(TAVLO_PROGRAM_DIR).wstring());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
