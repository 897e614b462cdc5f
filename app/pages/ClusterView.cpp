// ClusterView.cpp - the defragmenter page's cluster map.
#include "app/pages/ClusterView.h"

#include "ui/DrawUtils.h"
#include "ui/ThemeColors.h"

#include <QFontMetrics>
#include <QMetaObject>
#include <QPainter>
#include <QResizeEvent>

#include <algorithm>
#include <bit>
#include <cstring>

namespace app {

namespace {

// Picks a block's or cell's state by majority: more unfragmented clusters gives 2, more fragmented
// gives 3, and a tie (including 0 and 0) gives 0. It never returns 1.
std::uint32_t StateOf(const VISUAL_CLUSTER_STRUCT& c)
{
    if (c.unfragmented > c.fragmented)
        return 2;
    if (c.fragmented > c.unfragmented)
        return 3;
    return 0;
}

// Set bits of `bytes` bytes from `p`.
std::uint64_t CountBits(const std::uint8_t* p, std::size_t bytes)
{
    // Counts eight bytes at a time through memcpy, so `p` needs no alignment, then counts the
    // leftover bytes one by one. For example, 11 bytes give one 64-bit word and three single
    // bytes.
    std::uint64_t n = 0;
    std::size_t i = 0;
    for (; i + 8 <= bytes; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, p + i, 8);
        n += std::uint64_t(std::popcount(word));
    }
    for (; i < bytes; ++i)
        n += std::uint64_t(std::popcount(p[i]));
    return n;
}

// Stops at zero instead of wrapping, so taking 8 from 5 leaves 0.
void Subtract(std::uint64_t& from, std::uint64_t amount)
{
    from -= std::min(from, amount);
}

} // namespace

CClusterView::CClusterView(QWidget* parent) : QWidget(parent)
{
    setObjectName(QString::number(kId));
    setAttribute(Qt::WA_OpaquePaintEvent);
    frag_ = ui::LoadSkinImage(L"images/defrag/c_frag.png");
    unfrag_ = ui::LoadSkinImage(L"images/defrag/c_unfrag.png");
    unmove_ = ui::LoadSkinImage(L"images/defrag/c_unmove.png");
    unknown_ = ui::LoadSkinImage(L"images/defrag/c_unknown.png");
}

CClusterView::~CClusterView() = default;

void CClusterView::PostRedraw()
{
    QMetaObject::invokeMethod(
        this, [this] { update(); }, Qt::QueuedConnection);
}

void CClusterView::SetVolumeBitmap(const DefragAnalysis& analysis)
{
    SetBitmap(analysis.bitmapStart, analysis.bitmapSize, analysis.bitmap.data());
}

// Blocks always start at cluster 0. totalClusters_ is firstCluster plus the count, so it is one
// past the bitmap's last cluster, and a negative count is treated as 0. For example, 1,000,000
// clusters give 1,000,000 / 35842 = 27, rounded down to 24 a block, and 1,000,000 / 24 + 1 = 41667
// blocks. 100 clusters give the minimum of 8 a block and 13 blocks.
void CClusterView::SetBitmap(std::int64_t firstCluster, std::int64_t clusters, const std::uint8_t* bits)
{
    {
        std::lock_guard lock(lock_);
        added_.clear();
        removed_.clear();
        analysisComplete_ = false;
        firstCluster_ = firstCluster;
        totalClusters_ = std::uint64_t(firstCluster + std::max<std::int64_t>(clusters, 0));
        clustersPerBlock_ = std::max<std::uint64_t>(8, totalClusters_ / kBlocksWanted) & ~std::uint64_t(7);
        const std::uint64_t count = totalClusters_ / clustersPerBlock_ + 1;
        blocks_.assign(std::size_t(count), VISUAL_CLUSTER_STRUCT{});
        // Block ends are multiples of 8 and the bitmap starts at one, so each
        // block counts whole bytes of it (the last one up to the volume's end).
        std::uint64_t begin = 0;
        for (std::size_t i = 0; i < blocks_.size(); ++i) {
            const bool last = i + 1 == blocks_.size();
            // The last block ends one past totalClusters_ and takes whatever the full-size blocks
            // leave.
            const std::uint64_t end = last ? totalClusters_ + 1 : (i + 1) * clustersPerBlock_;
            blocks_[i].endCluster = end;
            // Only the part of the block that the bitmap covers, [firstCluster, totalClusters_),
            // is counted.
            const std::uint64_t from = std::max<std::uint64_t>(begin, std::uint64_t(firstCluster));
            const std::uint64_t to = std::min(end, totalClusters_);
            if (bits && to > from) {
                const std::uint64_t a = from - std::uint64_t(firstCluster),
                                    b = to - std::uint64_t(firstCluster);
                blocks_[i].used = CountBits(bits + a / 8, std::size_t(b / 8 - a / 8));
                // Cluster c is bit c % 8 of byte c / 8, lowest bit first.
                for (std::uint64_t c = b / 8 * 8; c < b; ++c) // the volume's last, partial byte
                    blocks_[i].used += (bits[c / 8] >> (c % 8)) & 1;
            }
            begin = end;
        }
        RebuildCellsLocked();
    }
    // The redraw is posted only after the lock is released, and it reaches the window thread even
    // when a worker called this.
    PostRedraw();
}

// Empties the blocks but keeps totalClusters_ and clustersPerBlock_, so the rebuilt cells hold no
// counts and draw nothing.
void CClusterView::Clear()
{
    {
        std::lock_guard lock(lock_);
        added_.clear();
        removed_.clear();
        blocks_.clear();
        RebuildCellsLocked();
    }
    PostRedraw();
}

// Each extent runs from the previous nextVcn, starting at startingVcn, to its own nextVcn. Extents
// with lcn -1 are left out, but the VCN still advances past them.
void CClusterView::AddFileExtents(const ExtentList* extents, bool added)
{
    if (!extents)
        return;
    std::vector<EXTENT_STRUCT> runs;
    std::int64_t vcn = extents->startingVcn;
    for (const ExtentList::Extent& e : extents->extents) {
        if (e.lcn != -1 && e.nextVcn > vcn)
            runs.push_back({e.lcn, std::uint64_t(e.nextVcn - vcn), 3});
        vcn = e.nextVcn;
    }
    // A file is unfragmented (kind 2) only if each run starts where the one before it ends, as
    // with 100+10 and then 110. A run at 200 after 100+10 makes all its runs kind 3. No runs, or
    // one run, count as contiguous.
    bool contiguous = true;
    for (std::size_t i = 1; i < runs.size(); ++i)
        contiguous =
            contiguous && runs[i].firstCluster == runs[i - 1].firstCluster + std::int64_t(runs[i - 1].length);
    if (contiguous)
        for (EXTENT_STRUCT& r : runs)
            r.kind = 2;
    // The runs are built without the lock, and it is held only for the append. The 20000 extra
    // slots keep worker threads from reallocating on most files.
    std::lock_guard lock(lock_);
    std::vector<EXTENT_STRUCT>& list = added ? added_ : removed_;
    if (list.capacity() < list.size() + runs.size())
        list.reserve(list.size() + runs.size() + 20000);
    list.insert(list.end(), runs.begin(), runs.end());
}

// The caller holds lock_. The runs are emptied at the end, so each queued run is counted once.
// With no blocks, they are dropped.
void CClusterView::CountIn(std::vector<EXTENT_STRUCT>& runs, bool add, bool touchUsed)
{
    if (blocks_.empty()) {
        runs.clear();
        return;
    }
    std::sort(runs.begin(), runs.end(),
              [](const EXTENT_STRUCT& a, const EXTENT_STRUCT& b) { return a.firstCluster < b.firstCluster; });
    for (const EXTENT_STRUCT& r : runs) {
        if (r.firstCluster < 0)
            continue;
        std::uint64_t lcn = std::uint64_t(r.firstCluster), left = r.length;
        while (left > 0) {
            // A run that crosses a block's end is split there.
            std::size_t i = std::size_t(std::min<std::uint64_t>(lcn / clustersPerBlock_, blocks_.size() - 1));
            VISUAL_CLUSTER_STRUCT& b = blocks_[i];
            const std::uint64_t take =
                i + 1 == blocks_.size() || b.endCluster <= lcn ? left : std::min(left, b.endCluster - lcn);
            std::uint64_t& count = r.kind == 2 ? b.unfragmented : b.fragmented;
            if (add) {
                count += take;
                if (touchUsed)
                    b.used += take;
            } else {
                Subtract(count, take);
                // Counting out always lowers used as well; touchUsed only applies when counting
                // in.
                Subtract(b.used, take);
            }
            b.state = StateOf(b);
            lcn += take;
            left -= take;
        }
    }
    runs.clear();
}

// Runs on the window thread, so it calls update() directly. Additions are counted before removals.
void CClusterView::ApplyPendingExtents()
{
    {
        std::lock_guard lock(lock_);
        // Moved files bring their new clusters into use; an analysis counts
        // clusters the bitmap already has in use.
        const bool moving = !removed_.empty();
        CountIn(added_, true, moving);
        CountIn(removed_, false, true);
        RebuildCellsLocked();
    }
    update();
}

void CClusterView::RebuildCells()
{
    std::lock_guard lock(lock_);
    RebuildCellsLocked();
}

// The caller holds lock_.
void CClusterView::RebuildCellsLocked()
{
    cells_.clear();
    const std::size_t n = std::size_t(std::max(columns_, 0)) * std::size_t(std::max(rows_, 0));
    if (n < 2)
        return; // no share of the volume per cell
    // perCell divides by n - 1, so n - 1 full cells stay within the volume and the last cell ends
    // one past totalClusters_. For example, 1000 clusters in 10 cells gives cells ending at 111,
    // 222, … 999, and a last cell ending at 1001.
    const std::uint64_t perCell = std::max<std::uint64_t>(1, totalClusters_ / (n - 1));
    cells_.assign(n, VISUAL_CLUSTER_STRUCT{});
    for (std::size_t i = 0; i < n; ++i)
        cells_[i].endCluster = i + 1 == n ? totalClusters_ + 1 : (i + 1) * perCell;
    // Each block's counts are shared among the cells it overlaps, by the
    // clusters each holds of it: on a small volume a block can span several
    // cells, and each of them shows what its own clusters hold.
    std::size_t c = 0;
    std::uint64_t blockStart = 0;
    for (const VISUAL_CLUSTER_STRUCT& b : blocks_) {
        const std::uint64_t length = b.endCluster > blockStart ? b.endCluster - blockStart : 0;
        std::uint64_t givenF = 0, givenU = 0, givenUsed = 0;
        while (true) {
            const std::uint64_t cellStart = c == 0 ? 0 : cells_[c - 1].endCluster;
            // The last cell a block reaches gets what the rounded-down shares left, so no counts
            // are lost. For example, a block of 24 clusters with 12 fragmented, over cells of 10,
            // gives 5, then 5, then 2.
            const bool lastForBlock = c + 1 == n || cells_[c].endCluster >= b.endCluster;
            VISUAL_CLUSTER_STRUCT& cell = cells_[c];
            if (lastForBlock || length == 0) {
                cell.fragmented += b.fragmented - givenF;
                cell.unfragmented += b.unfragmented - givenU;
                cell.used += b.used - givenUsed;
                // c does not advance here: the next block starts in the cell this one ended in.
                break;
            }
            const std::uint64_t overlap = cell.endCluster - std::max(cellStart, blockStart);
            const std::uint64_t f = b.fragmented * overlap / length, u = b.unfragmented * overlap / length,
                                used = b.used * overlap / length;
            cell.fragmented += f;
            cell.unfragmented += u;
            cell.used += used;
            givenF += f;
            givenU += u;
            givenUsed += used;
            ++c;
        }
        blockStart = b.endCluster;
    }
    for (VISUAL_CLUSTER_STRUCT& cell : cells_)
        cell.state = StateOf(cell);
}

// Counts the share of file clusters that are in fragmented files, rounded down. For example, 30
// fragmented and 70 unfragmented give 30. It returns 0 when nothing has been counted.
int CClusterView::GetFragmentedPercent() const
{
    std::lock_guard lock(lock_);
    std::uint64_t f = 0, u = 0;
    for (const VISUAL_CLUSTER_STRUCT& b : blocks_) {
        f += b.fragmented;
        u += b.unfragmented;
    }
    return f + u == 0 ? 0 : int(f * 100 / (f + u));
}

// This flag decides how cells holding used clusters but no counted files are drawn; see ImageFor.
void CClusterView::SetAnalysisComplete(bool complete)
{
    {
        std::lock_guard lock(lock_);
        analysisComplete_ = complete;
    }
    PostRedraw();
}

// showMap_ is atomic, so this does not take the lock.
void CClusterView::SetShowMap(bool show)
{
    showMap_ = show;
    PostRedraw();
}

// Returns a copy taken under the lock, so callers get a consistent snapshot while workers keep
// writing.
std::vector<VISUAL_CLUSTER_STRUCT> CClusterView::Blocks() const
{
    std::lock_guard lock(lock_);
    return blocks_;
}

std::vector<VISUAL_CLUSTER_STRUCT> CClusterView::Cells() const
{
    std::lock_guard lock(lock_);
    return cells_;
}

// The caller holds lock_, which guards analysisComplete_. A cell with no used clusters returns
// null and stays white. Used clusters with no counted file show as unmovable once analysis is
// complete, and as unknown before that.
const QImage* CClusterView::ImageFor(const VISUAL_CLUSTER_STRUCT& cell) const
{
    switch (cell.state) {
    case 1:
        return unmove_.get();
    case 2:
        return unfrag_.get();
    case 3:
        return frag_.get();
    default:
        if (cell.used == 0)
            return nullptr;
        return analysisComplete_ ? unmove_.get() : unknown_.get();
    }
}

void CClusterView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    if (!showMap_) {
        // No map of this volume yet: say how to get one instead of a blank.
        p.setPen(QColor(80, 80, 80));
        p.setFont(ui::Theme().TextFont);
        p.drawText(rect().adjusted(10, 10, -10, -10), Qt::AlignCenter | Qt::TextWordWrap,
                   QString::fromLatin1(kNoMapText));
        return;
    }
    // The lock is held for the whole drawing because worker threads can rebuild cells_. cells_ is
    // only filled when columns_ times rows_ is at least 2, so columns_ is not zero below.
    std::lock_guard lock(lock_);
    const int step = kCellSize + kGap;
    for (std::size_t i = 0; i < cells_.size(); ++i) {
        const QImage* img = ImageFor(cells_[i]);
        if (!img)
            continue;
        // Cells are laid out row by row from (1, 1), 9 px apart (8 px square and 1 px gap).
        const int x = 1 + int(i % std::size_t(columns_)) * step;
        const int y = 1 + int(i / std::size_t(columns_)) * step;
        p.drawImage(QRect(x, y, kCellSize, kCellSize), *img);
    }
}

void CClusterView::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    // For example, 900 px wide gives 900 / 9 = 100 columns. The cells are rebuilt only when the
    // grid's size changes.
    const int columns = e->size().width() / (kCellSize + kGap);
    const int rows = e->size().height() / (kCellSize + kGap);
    std::lock_guard lock(lock_);
    if (columns != columns_ || rows != rows_) {
        columns_ = columns;
        rows_ = rows;
        RebuildCellsLocked();
    }
}

void CClusterView::DrawLegend(QPainter& g, int left, int top, int right) const
{
    const ui::CThemeColors& theme = ui::Theme();
    const QFontMetrics metrics(theme.TextFont);
    const QString texts[] = {QStringLiteral("Empty"), QStringLiteral("No Status"),
                             QStringLiteral("Unfragmented"), QStringLiteral("Fragmented"),
                             QStringLiteral("Unmovable")};
    const QImage* images[] = {nullptr, unknown_.get(), unfrag_.get(), frag_.get(), unmove_.get()};
    int widths = 0;
    for (const QString& t : texts)
        widths += metrics.horizontalAdvance(t);
    // Five entries take 5 squares, the text widths, five 5 px gaps after the squares and four 10
    // px gaps between entries (25 + 40 = 65). That total is centred between left and right.
    int x = left + (right - left - 5 * kCellSize - widths - 65) / 2;
    const int textHeight = metrics.height();
    const int middle = top + 10;
    g.save();
    g.setFont(theme.TextFont);
    for (int i = 0; i < 5; ++i) {
        const QRect square(x, middle - kCellSize / 2, kCellSize, kCellSize);
        if (images[i])
            g.drawImage(square, *images[i]);
        else
            g.fillRect(square, Qt::white);
        x += kCellSize + 5;
        g.setPen(QPen(theme.bodyTextBrush.color()));
        const int w = metrics.horizontalAdvance(texts[i]);
        g.drawText(QRect(x, middle - textHeight / 2, w + 2, textHeight), Qt::AlignLeft | Qt::AlignVCenter,
                   texts[i]);
        x += w + 10;
    }
    g.restore();
}

} // namespace app
