// GroupList.cpp - the grouped list window.
#include "ui/GroupList.h"

#include "platform/text.h"
#include "ui/KeyboardFocus.h"
#include "ui/MemDC.h"
#include "ui/RLIGroup.h"
#include "ui/RLIRoot.h"
#include "ui/RLItem.h"
#include "ui/ThemeColors.h"
#include "ui/UiContext.h"

#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>
#include <unordered_set>
#include <utility>

namespace ui {

using namespace platform::ui;

CGroupList::CGroupList(QWidget* parent) : QAbstractScrollArea(parent)
{
    setObjectName(QString::number(kGroupListControlId));
    setWindowTitle(QStringLiteral("GroupList"));
    // WS_BORDER: one dark pixel around the client area.
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(1);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setAutoFillBackground(false);
    font_ = CreateThemeFont(-1, false, false, false);
    font_.setWeight(QFont::Normal);
    setFont(font_);

    // The bars report their actions as scroll messages; the list decides the
    // position and puts the bar back where it decided.
    auto route = [this](QScrollBar* bar, bool vertical) {
        connect(bar, &QAbstractSlider::actionTriggered, this, [this, bar, vertical](int action) {
            int code = -1;
            switch (action) {
            case QAbstractSlider::SliderSingleStepAdd:
                code = SB_LINEDOWN;
                break;
            case QAbstractSlider::SliderSingleStepSub:
                code = SB_LINEUP;
                break;
            case QAbstractSlider::SliderPageStepAdd:
                code = SB_PAGEDOWN;
                break;
            case QAbstractSlider::SliderPageStepSub:
                code = SB_PAGEUP;
                break;
            case QAbstractSlider::SliderMove:
                code = SB_THUMBTRACK;
                break;
            case QAbstractSlider::SliderToMinimum:
                code = SB_TOP;
                break;
            case QAbstractSlider::SliderToMaximum:
                code = SB_BOTTOM;
                break;
            default:
                break;
            }
            if (code >= 0)
                OnScroll(vertical, code, bar->sliderPosition());
            bar->setSliderPosition(vertical ? vPos_ : hPos_);
        });
    };
    route(verticalScrollBar(), true);
    route(horizontalScrollBar(), false);
}

// The destructor deletes the rows parked in detachedItems_ and every group, but only clears items_
// without deleting the rows it lists.
CGroupList::~CGroupList()
{
    // Rows go without a word to the parent, which may be going too.
    for (CRLItem* item : detachedItems_)
        delete item;
    detachedItems_.clear();
    items_.clear();
    for (CRLIGroup* group : groups_)
        delete group;
    groups_.clear();
}

// Create reparents only when a different parent is given. Setting created_ is what lets
// PostChanged send change notices, so no notice reaches a parent before Create. It always returns
// TRUE.
BOOL CGroupList::Create(QWidget* parent)
{
    if (parent != nullptr && parentWidget() != parent)
        setParent(parent);
    created_ = true;
    show();
    return TRUE;
}

// Inside a batch the notice is only recorded, and EndBatch sends it once. Before Create, or with
// no parent, nothing is posted at all.
void CGroupList::PostChanged()
{
    if (batchDepth_ > 0) {
        batchChanged_ = true;
        return;
    }
    if (created_ && parentWidget() != nullptr)
        PostMessage(parentWidget(), WM_GROUPLIST_CHANGED, 0, 0);
}

QRect CGroupList::ClientRect() const
{
    return viewport()->rect();
}

// A bar counts as shown by the policy that RecalcLayout sets, not by whether the widget is
// visible. Both bars start off in the constructor.
bool CGroupList::VerticalBarShown() const
{
    return verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn;
}

bool CGroupList::HorizontalBarShown() const
{
    return horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOn;
}

// The text is chosen in this order: the text from SetEmptyText, then toolkit string 285, then a
// built-in English sentence when that string is empty.
std::wstring CGroupList::EmptyText() const
{
    if (!emptyText_.empty())
        return emptyText_;
    std::wstring text = LoadToolkitString(285);
    return text.empty() ? std::wstring(L"There are no items to display.") : text;
}

void CGroupList::SetEmptyText(const std::wstring& text)
{
    emptyText_ = text;
}

// ------------------------------------------------------------------ content

void CGroupList::Reset()
{
    // RemoveAll with a redraw empties the list. ResizeColumns then recomputes shared column widths
    // and, through RecalcLayout, scroll ranges that fall back to zero.
    RemoveAll(true);
    ResizeColumns();
}

// AddItem returns whatever the group's AddChild returns, or 0 for a null row or group. The row is
// listed and given this list before AddChild runs. After a 0 return the row has been deleted, so
// the caller must not use the pointer again.
int CGroupList::AddItem(CRLItem* item, CRLIGroup* group, int rootIndex)
{
    if (group == nullptr || item == nullptr)
        return 0;
    items_.push_back(item);
    item->list = this;
    const int accepted = group->AddChild(item, rootIndex);
    if (accepted) {
        // Within a batch the layout waits for EndBatch, so adding many rows costs one layout.
        if (batchDepth_ > 0)
            batchLayout_ = true;
        else
            RecalcLayout();
    } else {
        // Owned by the list from here on: a row no root took is not kept.
        items_.pop_back();
        delete item;
    }
    viewport()->update();
    PostChanged();
    return accepted;
}

int CGroupList::AddItemToGroup(CRLItem* item, const std::wstring& groupCaption, int rootIndex)
{
    // AddGroup returns the existing group when the caption is already known. Only a group new here
    // gets the given settings: checkable, no image, not collapsible.
    return AddItem(item, AddGroup(groupCaption, 1, nullptr, 0), rootIndex);
}

// Only checkable groups add to the array. The array is appended to and not cleared first.
void CGroupList::GetCheckedData(std::vector<UINT_PTR>& array)
{
    for (CRLIGroup* group : groups_)
        if (group->checkable)
            group->GetCheckedData(array);
}

bool CGroupList::RemoveByData(UINT_PTR data)
{
    // During a click this only checks that some row with this data is still in a group, meaning it
    // has a non-null parent. It then queues the data and reports that check. The removal itself
    // runs in RunDeferredRemovals after ClickAt.
    if (clickDepth_ > 0) {
        // A row's own click handling asked for this: the walk is still on the
        // rows, so the removal runs when the click is done.
        bool exists = false;
        for (CRLItem* item : items_)
            if (item->data == data && item->parent != nullptr)
                exists = true;
        if (exists)
            deferredRemovals_.push_back(data);
        return exists;
    }
    // Outside a click the search stops at the first group that gives up a row. One call removes
    // one row, even when other rows carry the same data.
    for (CRLIGroup* group : groups_) {
        if (CRLItem* item = group->RemoveByData(data)) {
            items_.erase(std::remove(items_.begin(), items_.end(), item), items_.end());
            delete item;
            Redraw();
            return true;
        }
    }
    return false;
}

// While a click is running, the row is parked and deleted when the click is done, so the group
// walk still in progress never meets freed memory.
void CGroupList::ItemDetached(CRLItem* item)
{
    if (clickDepth_ > 0) {
        detachedItems_.push_back(item);
        return;
    }
    items_.erase(std::remove(items_.begin(), items_.end(), item), items_.end());
    delete item;
    Redraw();
}

// ForgetItems drops the pointers from items_ only. Deleting them, if needed, is the caller's job.
void CGroupList::ForgetItems(const std::vector<CRLItem*>& gone)
{
    if (gone.empty())
        return;
    // One pass over the array, however many rows go.
    const std::unordered_set<const CRLItem*> set(gone.begin(), gone.end());
    items_.erase(
        std::remove_if(items_.begin(), items_.end(), [&](CRLItem* item) { return set.count(item) != 0; }),
        items_.end());
}

// Nothing happens while a click is still running, so only the outermost ClickAt drains the queues.
// Both queues are swapped into locals first. Work done while draining therefore cannot change the
// vectors being walked.
void CGroupList::RunDeferredRemovals()
{
    if (clickDepth_ > 0 || (detachedItems_.empty() && deferredRemovals_.empty()))
        return;
    std::vector<CRLItem*> detached;
    detached.swap(detachedItems_);
    ForgetItems(detached);
    for (CRLItem* item : detached)
        delete item;
    std::vector<UINT_PTR> removals;
    removals.swap(deferredRemovals_);
    // clickDepth_ is 0 here, so each call takes the direct path. Data whose row went away in the
    // meantime just returns false.
    for (UINT_PTR data : removals)
        RemoveByData(data);
    Redraw();
}

// The root's rows are taken out of items_ from root->items before the group clears the root.
void CGroupList::ClearRoot(CRLIRoot* root)
{
    if (root == nullptr)
        return;
    ForgetItems(root->items);
    if (CRLIGroup* group = root->Group())
        group->ClearRoot(root);
    Redraw();
}

// Pending removals are dropped rather than run. Groups are swapped out of groups_ before they are
// deleted. A change notice is posted even when redraw is false.
void CGroupList::RemoveAll(bool redraw)
{
    deferredRemovals_.clear();
    for (CRLItem* item : detachedItems_)
        delete item;
    detachedItems_.clear();
    items_.clear();
    std::vector<CRLIGroup*> gone;
    gone.swap(groups_);
    for (CRLIGroup* group : gone)
        delete group;
    // This must be cleared together with groups_. Otherwise AddGroup would hand back a deleted
    // group for an old caption, and new groups would carry the old root captions.
    groupMap_.clear();
    rootCaptions_.clear();
    if (redraw) {
        RecalcLayout();
        viewport()->update();
    }
    PostChanged();
}

// The caption is the key. A repeat call returns the first group unchanged and ignores checkable,
// image and collapsible; the image passed in that call is released when the unique_ptr goes out of
// scope.
CRLIGroup* CGroupList::AddGroup(const std::wstring& caption, int checkable, std::unique_ptr<QImage> image,
                                int collapsible)
{
    if (auto it = groupMap_.find(caption); it != groupMap_.end())
        return it->second;
    CRLIGroup* group = MakeGroup(caption, checkable, std::move(image), collapsible);
    group->caption = caption;
    groupMap_[caption] = group;
    groups_.push_back(group);
    RecalcLayout();
    return group;
}

// The caption is not used here, because AddGroup sets it afterwards. Each new group is given
// rootCaptions_, so roots added earlier appear in groups made later.
CRLIGroup* CGroupList::MakeGroup(const std::wstring&, int checkable, std::unique_ptr<QImage> image,
                                 int collapsible)
{
    return new CRLIGroup(this, rootCaptions_, checkable, std::move(image), collapsible);
}

// With toExisting false the caption is only recorded, so it reaches groups made later but not
// existing ones.
void CGroupList::AddRoot(const std::wstring& caption, bool toExisting)
{
    rootCaptions_.push_back(caption);
    if (toExisting)
        for (CRLIGroup* group : groups_)
            group->AddRoot(caption);
}

// The match is case-insensitive. With roots "Local" and "Remote", "remote" returns 1. "Other" is
// added to every group and returns 2.
int CGroupList::FindOrAddRoot(const std::wstring& caption)
{
    for (std::size_t i = 0; i < rootCaptions_.size(); ++i)
        if (platform::text::CompareNoCase(rootCaptions_[i], caption) == 0)
            return static_cast<int>(i);
    AddRoot(caption, true);
    return static_cast<int>(rootCaptions_.size()) - 1;
}

// Both root image lookups return no image for any caption.
const QImage* CGroupList::GetRootImage(const std::wstring&)
{
    return nullptr;
}

const QImage* CGroupList::GetRootExpandedImage(const std::wstring&)
{
    return nullptr;
}

// In a batch only the layout is marked as needed. EndBatch then does the layout and the repaint.
void CGroupList::Redraw()
{
    if (batchDepth_ > 0) {
        batchLayout_ = true;
        return;
    }
    RecalcLayout();
    viewport()->update();
}

void CGroupList::BeginBatch()
{
    ++batchDepth_;
}

// Calls with the depth already 0 are ignored, and only the outermost EndBatch acts. It sorts
// first, then lays out, then updates, then sends one change notice. Each flag is reset as it is
// read, so a request made during these steps starts clean.
void CGroupList::EndBatch()
{
    if (batchDepth_ == 0 || --batchDepth_ > 0)
        return;
    if (std::exchange(batchSort_, false))
        SortItems();
    if (std::exchange(batchLayout_, false))
        RecalcLayout();
    viewport()->update();
    if (std::exchange(batchChanged_, false))
        PostChanged();
}

// Rows are sorted inside each root only; groups and roots keep their order.
void CGroupList::SortItems()
{
    if (batchDepth_ > 0) {
        batchSort_ = true;
        return;
    }
    for (CRLIGroup* group : groups_)
        for (CRLIRoot* root : group->roots)
            root->SortItems();
    viewport()->update();
}

// ------------------------------------------------------------------ columns

void CGroupList::AddColumn(int kind, int width)
{
    // Columns of kind kColumnShared get their width from SizeColumns. Other kinds keep the width
    // given here.
    columns_.push_back(Column{kind, width});
}

// Shared columns split the width that fixed columns leave, with at least 100 each. Example: client
// width 500, fixed columns 120 and 80, two shared columns. Free width is 300, so each shared
// column gets 150.
void CGroupList::SizeColumns(bool skipLayout)
{
    if (!columns_.empty()) {
        int fixed = 0, shared = 0;
        for (const Column& c : columns_) {
            if (c.kind == kColumnShared)
                ++shared;
            else
                fixed += c.width;
        }
        const int free = ClientRect().width() - fixed;
        for (Column& c : columns_) {
            if (c.kind != kColumnShared)
                continue;
            // With 150 free for two shared columns, each gets 100, not 75. totalColumnWidth_ then
            // exceeds the client width, and RecalcLayout turns that into horizontal scrolling.
            c.width = free < 1 ? 100 : std::max(100, free / shared);
        }
        totalColumnWidth_ = 0;
        for (const Column& c : columns_)
            totalColumnWidth_ += c.width;
    }
    // A list without columns still follows its new size: its scroll range
    // depends on the client height.
    if (!skipLayout)
        RecalcLayout();
}

void CGroupList::ResizeColumns()
{
    SizeColumns(false);
}

// An out-of-range index is ignored. Neither totals nor layout are recomputed, and a shared
// column's width is overwritten at the next SizeColumns.
void CGroupList::SetColumnWidth(int index, int width)
{
    if (index >= 0 && index < static_cast<int>(columns_.size()))
        columns_[index].width = width;
}

// The result is -1 for an index outside the columns.
int CGroupList::GetColumnWidth(int index) const
{
    if (index < 0 || index >= static_cast<int>(columns_.size()))
        return -1;
    return columns_[index].width;
}

// ------------------------------------------------------------------- layout

RECT CGroupList::ScrollOffsetRect() const
{
    // The content rectangle in viewport coordinates is the client area grown by both ranges in
    // scroll units, then moved up and left by the positions. With vPos_ 3, its top sits 3 *
    // kScrollUnit pixels above the client top.
    const QRect c = ClientRect();
    RECT r{c.left(), c.top(), c.left() + c.width() + hRange_ * kScrollUnit,
           c.top() + c.height() + vRange_ * kScrollUnit};
    const int dx = hPos_ * kScrollUnit, dy = vPos_ * kScrollUnit;
    r.left -= dx;
    r.right -= dx;
    r.top -= dy;
    r.bottom -= dy;
    return r;
}

void CGroupList::SyncBars()
{
    // syncing_ marks the span in which the list sets the bars' values itself.
    syncing_ = true;
    QScrollBar* v = verticalScrollBar();
    v->setRange(0, vRange_);
    v->setSingleStep(1);
    // This page step matches OnScroll's page: the client height less 5 pixels in whole units, at
    // least 1. The horizontal page is one unit.
    v->setPageStep(std::max(1, (ClientRect().height() - 5) / kScrollUnit));
    v->setValue(vPos_);
    QScrollBar* h = horizontalScrollBar();
    h->setRange(0, hRange_);
    h->setSingleStep(1);
    h->setPageStep(1);
    h->setValue(hPos_);
    syncing_ = false;
}

// Content height is the sum of each non-empty group's height plus a 1-pixel gap after each.
void CGroupList::RecalcLayout()
{
    QRect client = ClientRect();
    int content = 0;
    for (CRLIGroup* group : groups_)
        if (const int h = group->GetHeight(); h > 0)
            content += h + 1;

    bool changed = false, hidden = false;
    if (content > client.height()) {
        // The range is the overflow rounded up to whole units, at least 1. With a 20-pixel unit,
        // content 530 and client 400 give (130 + 19) / 20 = 7.
        const int range = std::max(1, (content - client.height() + kScrollUnit - 1) / kScrollUnit);
        if (range != vRange_) {
            vRange_ = range;
            vPos_ = std::clamp(vPos_, 0, vRange_);
            changed = true;
            // Showing the bar narrows the client area. Shared columns are resized without layout,
            // to avoid recursing, and the client is read again for the horizontal test below.
            const bool wasHidden = !VerticalBarShown();
            setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
            SyncBars();
            if (wasHidden) {
                // The bar took its width from the client area.
                SizeColumns(true);
                client = ClientRect();
            }
        }
    } else if (vRange_ != 0) {
        vRange_ = 0;
        vPos_ = 0;
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        SizeColumns(true);
        client = ClientRect();
        hidden = true;
    }

    if (totalColumnWidth_ > client.width()) {
        // The horizontal range rounds to the nearest unit, at least 1. With a 20-pixel unit, 25
        // pixels of overflow give (25 + 10) / 20 = 1.
        const int range = std::max(1, (totalColumnWidth_ - client.width() + kScrollUnit / 2) / kScrollUnit);
        if (range != hRange_) {
            hRange_ = range;
            hPos_ = std::clamp(hPos_, 0, hRange_);
            changed = true;
            setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        }
    } else if (hRange_ != 0) {
        hRange_ = 0;
        hPos_ = 0;
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        hidden = true;
    }
    // The bars are synced every time, and an immediate repaint follows only when a range or a
    // bar's visibility changed.
    SyncBars();
    if (changed || hidden)
        viewport()->repaint();
}

// ---------------------------------------------------------------- scrolling

void CGroupList::OnScroll(bool vertical, int code, int thumb)
{
    // Line and page moves and thumb positions are all clamped to 0..range. An unchanged position
    // returns without a repaint.
    int pos = vertical ? vPos_ : hPos_;
    const int range = vertical ? vRange_ : hRange_;
    const int page = vertical ? std::max(1, (ClientRect().height() - 5) / kScrollUnit) : 1;
    switch (code) {
    case SB_LINEUP:
        pos -= 1;
        break;
    case SB_LINEDOWN:
        pos += 1;
        break;
    case SB_PAGEUP:
        pos -= page;
        break;
    case SB_PAGEDOWN:
        pos += page;
        break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK:
        pos = thumb;
        break;
    default:
        return; // top, bottom and end-scroll do nothing
    }
    pos = std::clamp(pos, 0, range);
    if (pos == (vertical ? vPos_ : hPos_))
        return;
    (vertical ? vPos_ : hPos_) = pos;
    SyncBars();
    viewport()->repaint();
}

// The low word of wParam is the scroll code and the high word is the signed thumb position; lParam
// is never read. Unknown messages return 0.
LRESULT CGroupList::WindowProc(UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
    case WM_VSCROLL:
    case WM_HSCROLL:
        OnScroll(message == WM_VSCROLL, static_cast<int>(wParam & 0xFFFF),
                 static_cast<int>(static_cast<std::int16_t>((wParam >> 16) & 0xFFFF)));
        return 0;
    case WM_MOUSEWHEEL: {
        // The wheel delta travels in the high word. The cast to int16 restores its sign.
        const int delta = static_cast<std::int16_t>((wParam >> 16) & 0xFFFF);
        if (delta == 0)
            return 0;
        // 120 makes one unit, and any nonzero delta moves at least one. Example: -240 scrolls down
        // 2 units, and 60 scrolls up 1.
        const int units = std::max(1, std::abs(delta) / 120);
        const int pos = std::clamp(delta < 0 ? vPos_ + units : vPos_ - units, 0, vRange_);
        if (pos != vPos_) {
            vPos_ = pos;
            SyncBars();
            viewport()->repaint();
        }
        return 0;
    }
    default:
        return 0;
    }
}

void CGroupList::scrollContentsBy(int, int)
{
    // The list paints from its own positions; the bars only report.
}

// ------------------------------------------------------------------- events

bool CGroupList::event(QEvent* e)
{
    // Every window message event is answered by WindowProc and marked handled, even one it does
    // not know.
    if (auto* m = WindowMessageEvent::From(e)) {
        m->result = WindowProc(m->message, m->wParam, m->lParam);
        m->handled = true;
        return true;
    }
    return QAbstractScrollArea::event(e);
}

bool CGroupList::viewportEvent(QEvent* e)
{
    switch (e->type()) {
    case QEvent::Resize:
        // The client area changed size: columns and ranges follow.
        ResizeColumns();
        return false;
    case QEvent::ToolTip: {
        auto* help = static_cast<QHelpEvent*>(e);
        // Tips appear only when toolTips_ is set, and only over rows that ToolHitTest reports as
        // hit. The event is consumed either way, so the base class shows no tip of its own.
        CRLItem* item = toolTips_ ? ToolHitTest(help->pos()) : nullptr;
        if (item != nullptr) {
            // As rich text the tip wraps, so a long caption can be read whole.
            const QString tip =
                QStringLiteral("<p>%1</p>").arg(QString::fromStdWString(item->caption).toHtmlEscaped());
            QToolTip::showText(help->globalPos(), tip, viewport());
        } else
            QToolTip::hideText();
        return true;
    }
    default:
        return QAbstractScrollArea::viewportEvent(e);
    }
}

// Only the vertical angle delta is used. It is packed into the high word the way WM_MOUSEWHEEL
// carries it.
void CGroupList::wheelEvent(QWheelEvent* e)
{
    const int delta = e->angleDelta().y();
    WindowProc(WM_MOUSEWHEEL, WPARAM(static_cast<std::uint16_t>(static_cast<std::int16_t>(delta))) << 16, 0);
    e->accept();
}

// Buttons other than the left one are ignored so that they pass on to the parent.
void CGroupList::mousePressEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton) {
        e->ignore();
        return;
    }
    setFocus(Qt::MouseFocusReason);
    // The keyboard goes on from the row the mouse pressed.
    const std::vector<ShownRow> rows = ShownRows();
    // Subtracting the scrolled content top turns the press into ShownRows coordinates. A press on
    // a gap between rows leaves the current row as it was.
    const int y = e->position().toPoint().y() - ScrollOffsetRect().top;
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (y >= rows[i].top && y < rows[i].top + rows[i].height) {
            current_ = static_cast<int>(i);
            target_ = 0;
        }
    ClickAt(e->position().toPoint());
    e->accept();
}

// ----------------------------------------------------------------- keyboard

std::vector<CGroupList::ShownRow> CGroupList::ShownRows() const
{
    std::vector<ShownRow> rows;
    int y = 0;
    for (CRLIGroup* group : groups_) {
        const int h = group->GetHeight();
        if (h == 0)
            continue;
        rows.push_back({group, y, kGroupHeaderHeight});
        if (group->unfolded) {
            int rootTop = y + kGroupHeaderHeight;
            for (CRLIRoot* root : group->roots) {
                if (root->items.empty())
                    continue;
                rows.push_back({root, rootTop, kRowHeight});
                if (root->unfolded)
                    for (std::size_t i = 0; i < root->items.size(); ++i)
                        rows.push_back(
                            {root->items[i], rootTop + kRowHeight * (1 + static_cast<int>(i)), kRowHeight});
                // Roots are 1 pixel apart. The second row of the first root therefore starts at
                // kGroupHeaderHeight + 2 * kRowHeight.
                rootTop += root->GetHeight() + 1;
            }
        }
        y += h + 1;
    }
    return rows;
}

// The index is clamped to the shown rows, and the target to the row's key targets, with 0 when the
// row has none. With no rows at all, nothing is current.
void CGroupList::SetCurrentRow(int index, int target)
{
    const std::vector<ShownRow> rows = ShownRows();
    if (rows.empty()) {
        current_ = -1;
        target_ = 0;
        viewport()->update();
        return;
    }
    current_ = std::clamp(index, 0, static_cast<int>(rows.size()) - 1);
    const ShownRow& row = rows[static_cast<std::size_t>(current_)];
    const std::vector<QRect> targets = row.row->KeyTargets(ClientRectOf(row));
    target_ = targets.empty() ? 0 : std::clamp(target, 0, static_cast<int>(targets.size()) - 1);
    // Into view: whole scroll units, the row's top first when it does not fit.
    const int height = ClientRect().height();
    int pos = vPos_;
    if (row.top + row.height > pos * kScrollUnit + height)
        pos = (row.top + row.height - height + kScrollUnit - 1) / kScrollUnit;
    if (row.top < pos * kScrollUnit)
        pos = row.top / kScrollUnit;
    pos = std::clamp(pos, 0, vRange_);
    if (pos != vPos_) {
        vPos_ = pos;
        SyncBars();
    }
    viewport()->update();
}

// The row's rectangle in viewport coordinates spans the full content width.
RECT CGroupList::ClientRectOf(const ShownRow& row) const
{
    const RECT r = ScrollOffsetRect();
    return RECT{r.left, r.top + row.top, r.right, r.top + row.top + row.height};
}

// CurrentRowRect returns false when there is no current row, or when the index outlived rows that
// were folded or removed.
bool CGroupList::CurrentRowRect(QRect& line, std::vector<QRect>& targets)
{
    const std::vector<ShownRow> rows = ShownRows();
    if (current_ < 0 || current_ >= static_cast<int>(rows.size()))
        return false;
    const ShownRow& row = rows[static_cast<std::size_t>(current_)];
    const RECT own = ClientRectOf(row);
    line = own.ToQRect();
    targets = row.row->KeyTargets(own);
    return true;
}

// Keys move the current row through ShownRows. Left and Right move between the row's key targets,
// and SetCurrentRow clamps both.
void CGroupList::keyPressEvent(QKeyEvent* e)
{
    const int count = static_cast<int>(ShownRows().size());
    if (count == 0) {
        QAbstractScrollArea::keyPressEvent(e);
        return;
    }
    // Page is the rows that fit in the client area, less one, at least 1. A 200-pixel client with
    // 20-pixel rows moves 9.
    const int page = std::max(1, ClientRect().height() / kRowHeight - 1);
    // at keeps a stale current_ inside the rows. Up and Down from no current row go to row 0.
    const int at = std::clamp(current_, 0, count - 1);
    switch (e->key()) {
    case Qt::Key_Up:
        SetCurrentRow(current_ < 0 ? 0 : at - 1);
        break;
    case Qt::Key_Down:
        SetCurrentRow(current_ < 0 ? 0 : at + 1);
        break;
    case Qt::Key_PageUp:
        SetCurrentRow(at - page);
        break;
    case Qt::Key_PageDown:
        SetCurrentRow(at + page);
        break;
    case Qt::Key_Home:
        SetCurrentRow(0);
        break;
    case Qt::Key_End:
        SetCurrentRow(count - 1);
        break;
    case Qt::Key_Left:
        SetCurrentRow(at, target_ - 1);
        break;
    case Qt::Key_Right:
        SetCurrentRow(at, target_ + 1);
        break;
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter: {
        // A held key does not repeat the click.
        if (e->isAutoRepeat())
            break;
        QRect line;
        std::vector<QRect> targets;
        if (current_ < 0)
            SetCurrentRow(0);
        if (!CurrentRowRect(line, targets) || targets.empty())
            break;
        const int target = std::clamp(target_, 0, static_cast<int>(targets.size()) - 1);
        // Pressing the centre of the chosen target goes through ClickAt, the same path as a mouse
        // press.
        ClickAt(targets[static_cast<std::size_t>(target)].center());
        // The click may have folded or removed rows: the row stays in range.
        SetCurrentRow(current_, target_);
        break;
    }
    default:
        QAbstractScrollArea::keyPressEvent(e);
        return;
    }
    e->accept();
}

// The first focus makes row 0 current, so the focus mark appears on a row.
void CGroupList::focusInEvent(QFocusEvent* e)
{
    if (current_ < 0 && !ShownRows().empty())
        current_ = 0;
    QAbstractScrollArea::focusInEvent(e);
    viewport()->update();
}

void CGroupList::focusOutEvent(QFocusEvent* e)
{
    QAbstractScrollArea::focusOutEvent(e);
    viewport()->update();
}

// ClickAt walks the groups as they are drawn, with 1-pixel gaps. The first group holding y gets
// the click with its rectangle. A gap, or a point below the last group, returns kRowNothing.
int CGroupList::ClickAt(QPoint p)
{
    const RECT r = ScrollOffsetRect();
    int y = r.top;
    int result = kRowNothing;
    // While clickDepth_ is raised, removals that the row requests are queued instead of done.
    ++clickDepth_;
    for (CRLIGroup* group : groups_) {
        const int h = group->GetHeight();
        if (h == 0)
            continue;
        if (p.y() >= y && p.y() < y + h) {
            result = group->OnClick(r.left, y, r.right, y + h, p.x(), p.y());
            break;
        }
        y += h + 1;
    }
    --clickDepth_;
    // A fold changes heights, so the ranges are recomputed. A check change or click also repaints
    // the parent and sends a change notice.
    if (result == kRowFolded) {
        RecalcLayout();
        viewport()->update();
    } else if (result == kRowCheckChanged || result == kRowClicked) {
        viewport()->update();
        PostChanged();
        if (parentWidget() != nullptr)
            parentWidget()->update();
    }
    // Queued removals run after the click result is handled. A nested ClickAt leaves them to the
    // outermost one.
    RunDeferredRemovals();
    return result;
}

// ToolHitTest makes the same walk as ClickAt, without the click depth.
CRLItem* CGroupList::ToolHitTest(QPoint p) const
{
    const RECT r = ScrollOffsetRect();
    int y = r.top;
    for (CRLIGroup* group : groups_) {
        const int h = group->GetHeight();
        if (h == 0)
            continue;
        if (p.y() >= y && p.y() < y + h) {
            CRLItem* item = nullptr;
            const int result = group->ToolHitTest(r.left, y, r.right, y + h, p.x(), p.y(), item);
            // Only a row the group reports as kRowClicked gives a tip, and other results give
            // none.
            return result == kRowClicked ? item : nullptr;
        }
        y += h + 1;
    }
    return nullptr;
}

// ----------------------------------------------------------------- painting

void CGroupList::paintEvent(QPaintEvent*)
{
    QPainter screen(viewport());
    Draw(screen);
}

// Drawing goes through a buffer filled with the list background for the client area. Each group's
// Draw returns the height it used, and drawing stops once y passes the bottom.
void CGroupList::Draw(QPainter& g)
{
    const CThemeColors& theme = Theme();
    const QRect client = ClientRect();
    CMemDC2 buffer(&g, ArgbToGdi(theme.list.bg), &client);
    QPainter& dc = buffer.Dc();
    dc.setFont(font_);
    // The empty text shows whenever items_ is empty, even when groups exist.
    if (!items_.empty()) {
        const RECT r = ScrollOffsetRect();
        const int bottom = client.top() + client.height();
        int y = r.top;
        for (CRLIGroup* group : groups_) {
            if (group->GetHeight() == 0)
                continue;
            const int h = group->Draw(dc, RECT{r.left, y, r.right, y + group->GetHeight()}, bottom);
            y += h + 1;
            if (y > bottom)
                break;
        }
    } else {
        // The empty text is centred across the width, starting 50 pixels below the top.
        DrawThemeString(&dc, client.left(), client.top() + 50, client.width(), client.height() - 50,
                        EmptyText(), &theme.TextFont, &theme.itemTextBrush, kStringAlignCenter,
                        kStringAlignNear);
    }
    if (hasFocus())
        DrawKeyboardFocus(dc);
}

// With no current row the whole list gets the focus frame. Otherwise the row gets one, inset by 1
// pixel on the left, top and right.
void CGroupList::DrawKeyboardFocus(QPainter& dc)
{
    // The item text colour is forced opaque.
    const QColor colour = ArgbColor(Theme().list.item_text | 0xFF000000);
    QRect line;
    std::vector<QRect> targets;
    if (!CurrentRowRect(line, targets)) {
        // Nothing to stand on: the list itself shows the focus.
        DrawFocusRect(dc, QRectF(ClientRect()).adjusted(1, 1, -1, -1), colour);
        return;
    }
    // The bottom is not inset, so the frames of adjacent rows do not leave a gap.
    DrawFocusRect(dc, QRectF(line).adjusted(1, 1, -1, 0), colour);
    // The zone Space presses, when the row has a choice of them.
    if (targets.size() > 1) {
        const QRect zone = targets[static_cast<std::size_t>(std::clamp(target_, 0, int(targets.size()) - 1))];
        DrawFocusRect(dc, QRectF(zone).adjusted(-2, -2, 2, 2), colour);
    }
}

} // namespace ui
