// ClusterView.h - CClusterView, the defragmenter page's cluster map: the
// volume drawn as a grid of 8 x 8 squares, each standing for an equal share
// of the volume's clusters and showing whether the files there are
// fragmented, unfragmented, of unknown state or unmovable, or whether the
// clusters are free.
//
// The volume is first cut into blocks (about 35842 of them, whatever its
// size, so a large volume costs no more than a small one); file extents are
// counted into the blocks, and the blocks into the drawn cells. Cluster
// numbers and counts are 64-bit throughout.
//
// Threads: SetVolumeBitmap and AddFileExtents are called on the
// defragmenter's worker threads; everything else on the window thread. One
// lock guards the lists and totals; redraws are posted to the window thread.
#pragma once

#include "MaintEngine/Defrag.h"

#include <QImage>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class QPainter;

namespace app {

struct EXTENT_STRUCT {
    std::int64_t firstCluster = 0;
    std::uint64_t length = 0;
    std::uint16_t kind = 3; // 2 unfragmented, 3 fragmented
};

struct VISUAL_CLUSTER_STRUCT {
    std::uint64_t endCluster = 0; // first cluster after the block or cell
    std::uint64_t fragmented = 0;
    std::uint64_t unfragmented = 0;
    std::uint64_t used = 0;
    std::uint32_t state = 0; // 0 none, 1 unmovable, 2 unfragmented, 3 fragmented
};

class CClusterView : public QWidget {
    Q_OBJECT
public:
    static constexpr UINT kId = 1340;
    static constexpr int kCellSize = 8;
    static constexpr int kGap = 1;
    static constexpr std::uint64_t kBlocksWanted = 35842;
    // What the map area says while it has no map of the selected volume.
    static constexpr const char* kNoMapText =
        "Select a volume and click Analyze to see how its files lie on the disk.";

    explicit CClusterView(QWidget* parent = nullptr);
    ~CClusterView() override;

    // Builds the blocks from the analysis's volume bitmap; empties both
    // extent lists and clears the analysis-complete flag.
    void SetVolumeBitmap(const DefragAnalysis& analysis);
    // The same from a bitmap of one bit a cluster (benchmarks, tests).
    void SetBitmap(std::int64_t firstCluster, std::int64_t clusters, const std::uint8_t* bits);
    void Clear();
    // Queues a file's extents to be counted in (added) or out.
    void AddFileExtents(const ExtentList* extents, bool added);
    void ApplyPendingExtents();
    int GetFragmentedPercent() const;
    void DrawLegend(QPainter& g, int left, int top, int right) const;

    void SetAnalysisComplete(bool complete);
    void SetShowMap(bool show);
    bool ShowMap() const { return showMap_; }

    // For tests and benchmarks.
    std::uint64_t ClustersPerBlock() const { return clustersPerBlock_; }
    std::vector<VISUAL_CLUSTER_STRUCT> Blocks() const;
    std::vector<VISUAL_CLUSTER_STRUCT> Cells() const;
    // Rebuilds the cells for the widget's size now (the grid follows resizes
    // by itself).
    void RebuildCells();

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void RebuildCellsLocked();
    void CountIn(std::vector<EXTENT_STRUCT>& runs, bool add, bool touchUsed);
    void PostRedraw();
    const QImage* ImageFor(const VISUAL_CLUSTER_STRUCT& cell) const;

    mutable std::mutex lock_;
    std::vector<EXTENT_STRUCT> added_;
    std::vector<EXTENT_STRUCT> removed_;
    std::vector<VISUAL_CLUSTER_STRUCT> blocks_;
    std::vector<VISUAL_CLUSTER_STRUCT> cells_;
    int columns_ = 0, rows_ = 0;
    std::int64_t firstCluster_ = 0;
    std::uint64_t totalClusters_ = 0;
    std::uint64_t clustersPerBlock_ = 8;
    bool analysisComplete_ = false;
    std::atomic<bool> showMap_{true};
    std::unique_ptr<QImage> frag_, unfrag_, unmove_, unknown_;
};

} // namespace app
