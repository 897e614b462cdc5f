// cluster_view_test.cpp - the cluster map: block sizes of small and large
// volumes, how a file's extents are classed and counted, the cells of a
// grid, the fragmentation percentage, and what a map looks like.
#include "MainWindowFixture.h"
#include "app/pages/ClusterView.h"

namespace {

using app::CClusterView;
using testing_main::Pump;

class ClusterViewTest : public testing_main::MainWindowTest {};

std::vector<std::uint8_t> Bits(std::int64_t clusters, std::int64_t usedFrom, std::int64_t usedTo)
{
    std::vector<std::uint8_t> bits(std::size_t((clusters + 7) / 8), 0);
    for (std::int64_t c = usedFrom; c < usedTo; ++c)
        bits[std::size_t(c / 8)] |= std::uint8_t(1u << (c % 8));
    return bits;
}

TEST_F(ClusterViewTest, BlocksFollowTheVolumeSize)
{
    struct Case {
        std::int64_t clusters;
        std::uint64_t perBlock;
        std::size_t blocks;
    } cases[] = {
        {1000, 8, 126},
        {100000000, 2784, 100000000 / 2784 + 1},
        {std::int64_t(1) << 33, ((std::uint64_t(1) << 33) / 35842) & ~7ull, 0}, // past 32 bits
    };
    for (const Case& c : cases) {
        CClusterView view;
        const auto bits = Bits(c.clusters, 0, std::min<std::int64_t>(c.clusters, 100));
        view.SetBitmap(0, c.clusters, bits.data());
        EXPECT_EQ(view.ClustersPerBlock(), c.perBlock) << c.clusters;
        const auto blocks = view.Blocks();
        if (c.blocks) {
            EXPECT_EQ(blocks.size(), c.blocks) << c.clusters;
        }
        EXPECT_EQ(blocks.back().endCluster, std::uint64_t(c.clusters) + 1);
        std::uint64_t used = 0;
        for (const auto& b : blocks)
            used += b.used;
        EXPECT_EQ(used, std::min<std::uint64_t>(std::uint64_t(c.clusters), 100));
    }
}

TEST_F(ClusterViewTest, ExtentsAreClassedCountedAndMovedAway)
{
    CClusterView view;
    const auto bits = Bits(1000, 0, 1000);
    view.SetBitmap(0, 1000, bits.data());
    EXPECT_EQ(view.GetFragmentedPercent(), 0) << "no file clusters counted yet";
    const ExtentList contiguous{0, {{2, 100}, {5, 102}, {9, 105}}}; // three runs that follow on
    const ExtentList apart{0, {{4, 500}, {8, 600}}};                // two runs apart
    const ExtentList sparse{0, {{10, 700}, {20, -1}, {30, 900}}};   // a hole between
    view.AddFileExtents(&contiguous, true);
    view.AddFileExtents(&apart, true);
    view.AddFileExtents(nullptr, true);
    view.ApplyPendingExtents();
    auto blocks = view.Blocks();
    EXPECT_EQ(blocks[100 / 8].unfragmented, 4u); // 100..103 of block 12
    EXPECT_EQ(blocks[104 / 8].unfragmented, 5u); // 104..108, the run split at the block's end
    EXPECT_EQ(blocks[500 / 8].fragmented, 4u);
    EXPECT_EQ(blocks[500 / 8].state, 3u);
    EXPECT_EQ(view.GetFragmentedPercent(), 8 * 100 / 17);
    // The sparse file's runs do not follow on: both go in as fragmented,
    // the hole not at all.
    view.AddFileExtents(&sparse, true);
    view.ApplyPendingExtents();
    blocks = view.Blocks();
    EXPECT_EQ(blocks[700 / 8].fragmented + blocks[704 / 8].fragmented, 10u);
    EXPECT_EQ(blocks[900 / 8].fragmented + blocks[904 / 8].fragmented, 10u);
    // A move: the fragmented file leaves, its new place comes in.
    const ExtentList moved{0, {{8, 300}}};
    view.AddFileExtents(&moved, true);
    view.AddFileExtents(&apart, false);
    view.ApplyPendingExtents();
    blocks = view.Blocks();
    EXPECT_EQ(blocks[500 / 8].fragmented, 0u);
    EXPECT_EQ(blocks[500 / 8].used, 4u); // 8 in use from the bitmap, 4 moved away
    EXPECT_EQ(blocks[300 / 8].unfragmented, 4u);
}

TEST_F(ClusterViewTest, CellsTakeTheBlocksAndTheMapIsDrawn)
{
    Open();
    CClusterView view;
    view.resize(9 * 20 + 2, 9 * 10 + 2); // 20 x 10 cells
    view.show();
    Pump();
    const auto bits = Bits(20000, 0, 6000);
    view.SetBitmap(0, 20000, bits.data());
    const ExtentList frag{0, {{1000, 0}, {2000, 5000}}};
    const ExtentList whole{0, {{3000, 10000}}};
    view.AddFileExtents(&frag, true);
    view.AddFileExtents(&whole, true);
    view.ApplyPendingExtents();
    const auto cells = view.Cells();
    ASSERT_EQ(cells.size(), 200u);
    const std::uint64_t perCell = 20000 / 199;
    EXPECT_EQ(cells[0].endCluster, perCell);
    EXPECT_EQ(cells.back().endCluster, 20001u);
    EXPECT_EQ(cells[0].state, 3u);
    EXPECT_EQ(cells[10000 / perCell + 1].state, 2u);
    EXPECT_EQ(cells[199].state, 0u);
    EXPECT_EQ(cells[199].used, 0u);
    Pump();
    Save(view, "cluster_view_cells.png");
    const QImage shot = view.grab().toImage();
    EXPECT_NE(shot.pixel(4, 4), QColor(Qt::white).rgb()) << "the first cell is drawn";
    EXPECT_EQ(shot.pixel(1 + 19 * 9 + 4, 1 + 9 * 9 + 4), QColor(Qt::white).rgb()) << "the last cell is free";
}

} // namespace
