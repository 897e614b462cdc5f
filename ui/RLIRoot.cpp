// RLIRoot.cpp - the root row of a grouped list.
#include "ui/RLIRoot.h"

#include "platform/text.h"
#include "ui/GroupList.h"
#include "ui/RLIGroup.h"
#include "ui/RLItem.h"
#include "ui/ThemeColors.h"

#include <QFontMetrics>
#include <QLinearGradient>
#include <QPainter>

#include <algorithm>

namespace ui {

CRLIRoot::~CRLIRoot()
{
    // Deletes every item the root still holds.
    RemoveAll();
}

CRLIGroup* CRLIRoot::Group() const
{
    // Null when the parent is not a CRLIGroup.
    return dynamic_cast<CRLIGroup*>(parent);
}

int CRLIRoot::IndexOf(const CRLItem* item) const
{
    auto it = std::find(items.begin(), items.end(), item);
    // Returns -1 when `item` is not in this root.
    return it == items.end() ? -1 : static_cast<int>(it - items.begin());
}

DWORD CRLIRoot::GetBackColor()
{
    return Theme().list.root_bg;
}

DWORD CRLIRoot::GetGradientEndColor()
{
    return Theme().list.root_bg2;
}

DWORD CRLIRoot::GetTextColor()
{
    return Theme().list.root_text;
}

int CRLIRoot::GetHeight()
{
    // A folded root is its header row alone; an unfolded one adds one kRowHeight per item, so 3
    // items give 4*kRowHeight. An empty root still reports kRowHeight here, but its callers skip
    // empty roots.
    return unfolded ? kRowHeight + kRowHeight * static_cast<int>(items.size()) : kRowHeight;
}

int CRLIRoot::GetCount()
{
    return static_cast<int>(items.size());
}

void CRLIRoot::DrawBackground(QPainter& dc, const RECT& rect)
{
    // The line above the header, then the gradient below it.
    dc.fillRect(QRect(rect.left, rect.top, rect.Width(), 1), ArgbColor(Theme().list.line));
    // The gradient runs 24 px down from just below the line. The fill is kRowHeight - 1 tall, so
    // the line plus the fill make one row.
    QLinearGradient gradient(QPointF(0, rect.top + 1), QPointF(0, rect.top + 1 + 24));
    gradient.setColorAt(0, ArgbColor(GetBackColor()));
    gradient.setColorAt(1, ArgbColor(GetGradientEndColor()));
    dc.fillRect(QRect(rect.left, rect.top + 1, rect.Width(), kRowHeight - 1), gradient);
}

void CRLIRoot::DrawCaption(QPainter& dc, const RECT& rect)
{
    // The list supplies the root's image by caption. An unfolded root uses the expanded image when
    // one exists.
    const QImage* image = nullptr;
    if (list != nullptr) {
        image = list->GetRootImage(rootCaption);
        if (unfolded) {
            if (const QImage* expanded = list->GetRootExpandedImage(rootCaption))
                image = expanded;
        }
    }
    if (image != nullptr && !image->isNull())
        dc.drawImage(QPoint(rect.left + 2, rect.top + 2), *image);
    // The text begins at 47 px when there is a check box at 31..43 and at 30 px when there is
    // none.
    const int from = rect.left + (checkable ? 47 : 30);
    dc.save();
    dc.setFont(RowFont(dc, 12, 400));
    DrawRowText(dc, QRect(from, rect.top, rect.right - from, kRowHeight), rootCaption, GetTextColor(),
                Qt::ElideNone);
    dc.restore();
    if (checkable) {
        const CThemeColors& theme = Theme();
        dc.save();
        dc.setRenderHint(QPainter::Antialiasing);
        DrawCheckGlyph(dc, RECT{rect.left + 31, rect.top + 7, rect.left + 43, rect.top + 19}, checkState,
                       ArgbToGdi(GetBackColor()), ArgbToGdi(theme.checkbox.box),
                       ArgbToGdi(theme.checkbox.shade), ArgbToGdi(theme.checkbox.box));
        dc.restore();
    }
}

int CRLIRoot::Draw(QPainter& dc, const RECT& rect, int bottom)
{
    // An empty root draws nothing and reports a height of 0, unlike GetHeight.
    if (items.empty())
        return 0;
    int height = GetHeight();
    // A root that lies wholly above y = 0 returns its height without painting.
    if (rect.top + height <= 0)
        return height;
    const RECT header{rect.left, rect.top, rect.right, rect.top + kRowHeight};
    // The header is painted only when part of it is below y = 0.
    if (header.bottom > 0) {
        DrawBackground(dc, header);
        DrawCaption(dc, header);
    }
    if (unfolded) {
        // Items are drawn one per kRowHeight and stop at `bottom`. Rows above y = 0 are skipped,
        // but y still advances past them.
        int y = rect.top + kRowHeight;
        for (CRLItem* item : items) {
            if (y >= bottom)
                break;
            if (y + kRowHeight > 0)
                item->Draw(dc, RECT{rect.left, y, rect.right, y + kRowHeight}, bottom);
            y += kRowHeight;
        }
    }
    PostDraw(dc, RECT{rect.left, rect.top, rect.right, rect.top + height}, bottom, height);
    return height;
}

std::vector<QRect> CRLIRoot::KeyTargets(const RECT& row)
{
    std::vector<QRect> targets;
    // The box target at 31,7, 14x12, matches the click zone left + 31..45.
    if (checkable)
        targets.emplace_back(row.left + 31, row.top + 7, 14, 12);
    if (collapsible) {
        // The caption folds and unfolds: the frame goes round its text.
        const int from = row.left + (checkable ? 47 : 30);
        QFont font = list != nullptr ? list->ListFont() : QFont();
        font.setPixelSize(12);
        const int text = QFontMetrics(font).horizontalAdvance(QString::fromStdWString(rootCaption)) + 4;
        const int width = std::clamp(text, 1, std::max(1, int(row.right) - from));
        targets.emplace_back(from - 2, row.top + 3, width, kRowHeight - 6);
    }
    return targets;
}

// Flips the mark, then RecountChecks sets the count and tri-state from every item. The group's
// count is left alone here; CRLIGroup::OnClick recounts after the root answers.
int CRLIRoot::ToggleItem(CRLItem* item)
{
    item->checkState = item->checkState ? 0 : 1;
    checkedCount += item->checkState ? 1 : -1;
    RecountChecks();
    return kRowCheckChanged;
}

int CRLIRoot::OnClick(int left, int top, int right, int bottom, int x, int y)
{
    (void)bottom;
    // A y outside this root's span gives kRowMiss, so the group goes on to ask the next root.
    if (y < top || y >= top + GetHeight())
        return kRowMiss;
    if (y < top + kRowHeight) {
        const int hook = HitTestHook(left, top, right, top + kRowHeight, x, y);
        if (hook != kRowMiss)
            return hook;
        // The box zone is inclusive, left + 31 to left + 45. SetCheck gives every item the same
        // mark as the root.
        if (checkable && x >= left + 31 && x <= left + 45) {
            // A partly checked root becomes clear.
            SetCheck(checkState == 0 ? 1 : 0);
            return kRowCheckChanged;
        }
        if (collapsible) {
            unfolded = unfolded ? 0 : 1;
            return kRowFolded;
        }
        return kRowClicked;
    }
    if (!unfolded)
        return kRowMiss;
    // Each item row is kRowHeight tall below the header. For example, with top 100, y = 100 +
    // kRowHeight + 5 gives index 0.
    const int index = (y - top - kRowHeight) / kRowHeight;
    if (index < 0 || index >= static_cast<int>(items.size()))
        return kRowMiss;
    CRLItem* item = items[index];
    const int itemTop = top + kRowHeight + index * kRowHeight;
    // The item's own hook comes first; a check or remove answer from it is handled here in the
    // root.
    const int hook = item->HitTestHook(left, itemTop, right, itemTop + kRowHeight, x, y);
    if (hook == kRowCheckChanged)
        return ToggleItem(item);
    if (hook == kRowRemoveItem) {
        // RemoveItem detaches the item and adjusts the counts. The item is then deleted either by
        // the list or, with no list, right here.
        RemoveItem(index);
        // The list forgets and deletes it once the click is done.
        if (list != nullptr)
            list->ItemDetached(item);
        else
            delete item;
        return kRowRemoveItem;
    }
    if (hook != kRowMiss)
        return hook;
    // On a non-checkable item, any click is a plain click.
    if (!item->checkable)
        return kRowClicked;
    const int ix = item->ContentX(left);
    // The box spans 14 px from ContentX, inclusive, at the same place CheckBoxTarget reports.
    if (x >= ix && x <= ix + 13)
        return ToggleItem(item);
    return kRowClicked;
}

// Mirrors OnClick without changing any state. `item` is filled only for a click inside the first
// column of a checkable root's item row, away from the box.
int CRLIRoot::ToolHitTest(int left, int top, int right, int bottom, int x, int y, CRLItem*& item)
{
    (void)bottom;
    item = nullptr;
    if (y < top || y >= top + GetHeight())
        return kRowMiss;
    if (y < top + kRowHeight) {
        // The same zone as a click on the root's box.
        if (checkable && x >= left + 31 && x <= left + 45)
            return kRowCheckChanged;
        return kRowClicked;
    }
    if (!unfolded)
        return kRowMiss;
    const int index = (y - top - kRowHeight) / kRowHeight;
    if (index < 0 || index >= static_cast<int>(items.size()))
        return kRowMiss;
    // With a non-checkable root, an item row answers kRowClicked with no item.
    if (!checkable)
        return kRowClicked;
    // The item box zone, left + 45 to left + 58, matches ContentX for a checkable root.
    if (x >= left + 45 && x <= left + 45 + 13)
        return kRowCheckChanged;
    const int column0 = list != nullptr ? list->GetColumnWidth(0) : -1;
    // A negative width means the list has no columns, so the first column runs to `right`.
    const int column0Right = column0 >= 0 ? left + column0 : right;
    if (x >= left && x < column0Right)
        item = items[index];
    return kRowClicked;
}

// Adopts `item`. A root that is checked or partly checked marks each new item checked. Returns the
// root's unfolded flag.
int CRLIRoot::AddItem(CRLItem* item)
{
    item->parent = this;
    item->list = list;
    if (checkState != 0)
        item->checkState = 1;
    items.push_back(item);
    if (item->checkState != 0)
        ++checkedCount;
    StateFromCount();
    return unfolded;
}

// Sets the tri-state from the count: 0 for none, 1 for all, 2 for some. For example, 2 of 5
// checked gives 2, and an empty root gives 0.
void CRLIRoot::StateFromCount()
{
    if (checkedCount <= 0)
        checkState = 0;
    else if (checkedCount >= static_cast<int>(items.size()))
        checkState = 1;
    else
        checkState = 2;
}

void CRLIRoot::SetItemCheck(CRLItem* item, int state)
{
    const bool was = item->checkState != 0;
    item->checkState = state;
    // The delta is -1, 0 or +1. Only a change between checked and clear moves the root's count
    // and, in constant time, the count of a checkable group.
    const int delta = (state != 0 ? 1 : 0) - (was ? 1 : 0);
    if (delta == 0)
        return;
    checkedCount = std::max(0, checkedCount + delta);
    StateFromCount();
    if (CRLIGroup* group = Group(); group != nullptr && group->checkable)
        group->checkedCount = std::max(0, group->checkedCount + delta);
}

void CRLIRoot::GetCheckedData(std::vector<UINT_PTR>& array)
{
    // Appends without clearing `array`.
    for (CRLItem* item : items)
        if (item->checkState != 0)
            array.push_back(item->data);
}

// Gives every item and the root the same state and sets the count to all or none. The group's
// count is not changed here; AddChild takes the difference, and clicks lead to a group recount.
void CRLIRoot::SetCheck(int state)
{
    for (CRLItem* item : items)
        item->checkState = state;
    checkState = state;
    checkedCount = state != 0 ? static_cast<int>(items.size()) : 0;
}

// Recounts from the items, linear in their number, then sets the tri-state.
void CRLIRoot::RecountChecks()
{
    checkedCount = 0;
    for (CRLItem* item : items)
        if (item->checkState != 0)
            ++checkedCount;
    StateFromCount();
}

void CRLIRoot::RemoveAll()
{
    std::vector<CRLItem*> gone;
    // The member is emptied before the deletes, and the count is reset after them.
    gone.swap(items);
    for (CRLItem* item : gone)
        delete item;
    checkedCount = 0;
}

CRLItem* CRLIRoot::RemoveItem(int index)
{
    // Returns null for an index out of range. Otherwise the detached item is returned with no
    // parent, and the caller owns it.
    if (index < 0 || index >= static_cast<int>(items.size()))
        return nullptr;
    CRLItem* item = items[index];
    items.erase(items.begin() + index);
    item->parent = nullptr;
    const bool checked = item->checkState != 0;
    if (checked)
        checkedCount = std::max(0, checkedCount - 1);
    // Only a root that sits under a group changes the group's item count here.
    if (CRLIGroup* group = Group()) {
        group->itemCount = std::max(0, group->itemCount - 1);
        if (group->itemCount > 0) {
            // The counts follow the one row that went, in constant time, so
            // taking many rows away stays linear.
            StateFromCount();
            if (checked && group->checkable)
                group->checkedCount = std::max(0, group->checkedCount - 1);
            if (list != nullptr)
                list->Redraw();
        }
    }
    return item;
}

void CRLIRoot::SortItems()
{
    if (items.size() < 2)
        return;
    // A stable sort keeps equal rows in the order they were added. Rows compare by caption,
    // ignoring case, then column by column up to the shorter column list; rows equal that far
    // count as equal.
    std::stable_sort(items.begin(), items.end(), [](const CRLItem* a, const CRLItem* b) {
        if (const int c = platform::text::CompareNoCase(a->caption, b->caption); c != 0)
            return c < 0;
        const std::size_t n = std::min(a->columns.size(), b->columns.size());
        for (std::size_t j = 0; j < n; ++j)
            if (const int c = platform::text::CompareNoCase(a->columns[j], b->columns[j]); c != 0)
                return c < 0;
        return false;
    });
}

} // namespace ui
