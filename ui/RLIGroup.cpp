// RLIGroup.cpp - the group row of a grouped list.
#include "ui/RLIGroup.h"

#include "platform/text.h"
#include "ui/GroupList.h"
#include "ui/RLIRoot.h"
#include "ui/RLItem.h"
#include "ui/ThemeColors.h"
#include "ui/UiContext.h"

#include <QPainter>

#include <algorithm>

namespace ui {

namespace {

// Loads the toolkit string with this id and falls back to the given English text when the load
// comes back empty, so a missing resource still yields a usable format string.
std::wstring TextOr(UINT id, const wchar_t* fallback)
{
    std::wstring text = LoadToolkitString(id);
    return text.empty() ? std::wstring(fallback) : text;
}

// Hands `ask` each root that has rows, with its top and bottom as the roots
// lie below the header starting at `top`, until one answers other than
// kRowMiss; that answer, or kRowMiss.
template <typename Ask> int AskRoots(const std::vector<CRLIRoot*>& roots, int top, Ask ask)
{
    // Roots start under the group header, and each later root starts one pixel below the bottom of
    // the one before. This is the same gap that GetHeight and Draw add. For example, with top 0
    // and a first root 78 high, the second root's top is kGroupHeaderHeight + 79.
    int rootTop = top + kGroupHeaderHeight;
    for (CRLIRoot* root : roots) {
        // Empty roots take no space and are skipped, which keeps hit tests lined up with Draw,
        // since Draw skips them too.
        if (root->items.empty())
            continue;
        const int h = root->GetHeight();
        const int result = ask(root, rootTop, rootTop + h);
        if (result != kRowMiss)
            return result;
        rootTop += h + 1;
    }
    return kRowMiss;
}

} // namespace

// The group owns the header image. Each caption becomes a root that copies the group's checkable
// and collapsible flags, so both are set before the loop. The qualified call runs this class's
// AddRoot rather than dispatching virtually.
CRLIGroup::CRLIGroup(CGroupList* owner, const std::vector<std::wstring>& rootCaptions, int checkableFlag,
                     std::unique_ptr<QImage> headerImage, int collapsibleFlag)
    : image(std::move(headerImage)), collapsible(collapsibleFlag)
{
    list = owner;
    checkable = checkableFlag;
    for (const std::wstring& rootCaption : rootCaptions)
        CRLIGroup::AddRoot(rootCaption);
}

CRLIGroup::~CRLIGroup()
{
    // Deleting each root also deletes its items, because the root's destructor empties itself.
    RemoveAll();
}

DWORD CRLIGroup::GetBackColor()
{
    return Theme().list.group_bg;
}

DWORD CRLIGroup::GetTextColor()
{
    return Theme().list.group_txt;
}

DWORD CRLIGroup::GetBorderColor()
{
    return Theme().list.group_border;
}

// The group owns the new root. The flags are copied at this moment, so later changes to the
// group's flags do not reach roots that already exist.
CRLIRoot* CRLIGroup::AddRoot(const std::wstring& rootCaption)
{
    auto* root = new CRLIRoot;
    root->rootCaption = rootCaption;
    root->checkable = checkable;
    root->collapsible = collapsible;
    AppendRoot(root);
    return root;
}

// Takes ownership of `root`, which RemoveAll later deletes. Wiring the list and parent here lets
// the root reach the group through Group().
void CRLIGroup::AppendRoot(CRLIRoot* root)
{
    root->list = list;
    root->parent = this;
    roots.push_back(root);
}

// Returns 0 and leaves `item` untouched for an out-of-range index, so the caller still owns it.
// Returns 1 once the root has taken it.
int CRLIGroup::AddChild(CRLItem* item, int rootIndex)
{
    if (rootIndex < 0 || rootIndex >= static_cast<int>(roots.size()))
        return 0;
    CRLIRoot* root = roots[rootIndex];
    item->parent = root;
    item->checkable = checkable;
    const bool first = root->items.empty();
    // The root's count before the add. After AddItem, and SetCheck when that applies, the
    // difference is what the group's count gains. For example, the first item of a checked group
    // makes 0 become 1, so the group gains 1.
    const int before = root->checkedCount;
    root->AddItem(item);
    // When the first item arrives in a root of a fully checked group, the whole root is checked.
    // Later items in that root are then marked by AddItem, because the root's checkState is no
    // longer 0.
    if (first && checkState == 1)
        root->SetCheck(1);
    ++itemCount;
    // The counts follow the one row that came, in constant time: a walk
    // over every row per row added makes a long scan's list quadratic.
    if (checkable)
        checkedCount += root->checkedCount - before;
    return 1;
}

// Appends the data of each checked item, root by root in order, without clearing `array`. A
// non-checkable group appends nothing.
void CRLIGroup::GetCheckedData(std::vector<UINT_PTR>& array)
{
    if (!checkable)
        return;
    for (CRLIRoot* root : roots)
        root->GetCheckedData(array);
}

// A full recount, linear in the row count. It is used after clicks and clears, where the change to
// the counts is not known in advance. Each root also recomputes its tri-state here.
void CRLIGroup::RecountChecked()
{
    if (!checkable)
        return;
    checkedCount = 0;
    for (CRLIRoot* root : roots) {
        root->RecountChecks();
        checkedCount += root->checkedCount;
    }
}

// The singular format is used only when there is exactly one item. For example, a checkable group
// with 3 items and 1 checked gives "1 of 3 items selected".
std::wstring CRLIGroup::GetSummaryText()
{
    if (checkable) {
        const std::wstring format =
            itemCount == 1 ? TextOr(155, L"%d of %d item selected") : TextOr(160, L"%d of %d items selected");
        return platform::text::Format(format.c_str(), checkedCount, itemCount);
    }
    const std::wstring format = itemCount == 1 ? TextOr(257, L"%d item") : TextOr(167, L"%d items");
    return platform::text::Format(format.c_str(), itemCount);
}

// The height is 0 when every root is empty, so such a group draws nothing. A folded group is the
// header alone. Otherwise the height is the header plus each non-empty root's height plus 1 gap
// pixel; for example, two roots of kRowHeight and 3*kRowHeight add 4*kRowHeight + 2.
int CRLIGroup::GetHeight()
{
    bool any = false;
    for (CRLIRoot* root : roots)
        any = any || !root->items.empty();
    if (!any)
        return 0;
    if (!unfolded)
        return kGroupHeaderHeight;
    int height = kGroupHeaderHeight;
    for (CRLIRoot* root : roots)
        if (!root->items.empty())
            height += root->GetHeight() + 1;
    return height;
}

int CRLIGroup::GetCount()
{
    return itemCount;
}

void CRLIGroup::DrawBackground(QPainter& dc, const RECT& rect)
{
    // Only the header band is filled even though `rect` spans the whole group, because the roots
    // paint their own backgrounds.
    dc.fillRect(QRect(rect.left, rect.top, rect.Width(), kGroupHeaderHeight), ArgbColor(GetBackColor()));
}

void CRLIGroup::DrawCaption(QPainter& dc, const RECT& rect)
{
    dc.save();
    dc.setFont(RowFont(dc, 13, 600));
    // The caption box begins 44 px in, clear of the 32-pixel image at left + 2, and ends 50 px
    // before the right edge. The summary is right-aligned in a 175-wide box at the foot of the
    // header.
    DrawRowText(dc, QRect(rect.left + 44, rect.top + 2, (rect.right - 50) - (rect.left + 44), 32), caption,
                GetTextColor(), Qt::ElideNone);
    const std::wstring summary = GetSummaryText();
    if (!summary.empty()) {
        dc.setFont(RowFont(dc, 10, 400));
        DrawRowText(dc, QRect(rect.right - 180, rect.top + 19, 175, 15), summary, GetTextColor(),
                    Qt::ElideNone, Qt::AlignRight, Qt::AlignBottom);
    }
    // Restoring the painter keeps the caption fonts from reaching the roots that are drawn next.
    dc.restore();
}

int CRLIGroup::Draw(QPainter& dc, const RECT& rect, int bottom)
{
    int height = GetHeight();
    // Even when PreDraw declines to draw, the height is still returned so the caller can advance
    // past this group.
    if (!PreDraw(dc, rect, bottom, height))
        return height;
    // Skips painting a group that lies wholly below `bottom` or above y = 0, but still reports its
    // height.
    if (height == 0 || rect.top >= bottom || rect.top + height <= 0)
        return height;
    const RECT whole{rect.left, rect.top, rect.right, rect.top + height};
    DrawBackground(dc, whole);
    if (image != nullptr && !image->isNull()) {
        dc.save();
        dc.setRenderHint(QPainter::Antialiasing);
        dc.setRenderHint(QPainter::SmoothPixmapTransform);
        dc.drawImage(QRect(rect.left + 2, rect.top + 2, 32, 32), *image);
        dc.restore();
    }
    DrawCaption(dc, whole);
    // Records on each paint the y coordinate where the roots begin.
    rootsTop = rect.top + kGroupHeaderHeight;
    if (unfolded) {
        int y = rootsTop;
        for (CRLIRoot* root : roots) {
            if (root->items.empty())
                continue;
            if (y >= bottom)
                break;
            // Each root is advanced by the height it returns plus one gap pixel, matching
            // GetHeight and AskRoots.
            const int h = root->Draw(dc, RECT{rect.left, y, rect.right, y + root->GetHeight()}, bottom);
            y += h + 1;
        }
    }
    // The line in the gap row below the group.
    dc.fillRect(QRect(rect.left, rect.top + height, rect.Width(), 1), ArgbColor(GetBorderColor()));
    // PostDraw receives the rect of the whole group, not just the header.
    PostDraw(dc, whole, bottom, height);
    return height;
}

std::vector<QRect> CRLIGroup::KeyTargets(const RECT& row)
{
    if (!collapsible)
        return {};
    // A collapsible group offers one rectangle, inset 2 px inside the header. Its width is at
    // least 1, so a very narrow row still gives a valid rect.
    return {QRect(row.left + 2, row.top + 2, std::max(1, row.Width() - 4), kGroupHeaderHeight - 4)};
}

// The order is the hook first, then the header, then the roots. A header click toggles folding on
// a collapsible group and is a plain click otherwise. A click below the header of a folded group,
// or one that no root claims, is kRowNothing.
int CRLIGroup::OnClick(int left, int top, int right, int bottom, int x, int y)
{
    const int hook = HitTestHook(left, top, right, bottom, x, y);
    if (hook != kRowMiss)
        return hook;
    if (y >= top && y < top + kGroupHeaderHeight) {
        if (!collapsible)
            return kRowClicked;
        unfolded = unfolded ? 0 : 1;
        return kRowFolded;
    }
    if (!unfolded)
        return kRowNothing;
    const int result = AskRoots(roots, top, [&](CRLIRoot* root, int rootTop, int rootBottom) {
        return root->OnClick(left, rootTop, right, rootBottom, x, y);
    });
    if (result == kRowMiss)
        return kRowNothing;
    // The root may have flipped item or root marks without updating the group's count, so the
    // group recounts after any answer from a root.
    RecountChecked();
    return result;
}

int CRLIGroup::ToolHitTest(int left, int top, int right, int bottom, int x, int y, CRLItem*& item)
{
    (void)bottom;
    // `item` is cleared first. The header then answers without an item, and only a root can fill
    // it in.
    item = nullptr;
    if (y >= top && y < top + kGroupHeaderHeight)
        return kRowClicked;
    if (!unfolded)
        return kRowNothing;
    const int result = AskRoots(roots, top, [&](CRLIRoot* root, int rootTop, int rootBottom) {
        return root->ToolHitTest(left, rootTop, right, rootBottom, x, y, item);
    });
    return result == kRowMiss ? kRowNothing : result;
}

void CRLIGroup::RemoveAll()
{
    std::vector<CRLIRoot*> gone;
    // The member is emptied before any delete runs.
    gone.swap(roots);
    for (CRLIRoot* root : gone)
        delete root;
}

// Removes only the first item whose data matches, searching the roots in order. The detached item
// is returned for the caller to own, or null when nothing matches. RLIRoot::RemoveItem adjusts the
// counts.
CRLItem* CRLIGroup::RemoveByData(UINT_PTR data)
{
    for (CRLIRoot* root : roots)
        for (std::size_t i = 0; i < root->items.size(); ++i)
            if (root->items[i]->data == data)
                return root->RemoveItem(static_cast<int>(i));
    return nullptr;
}

int CRLIGroup::ClearRoot(CRLIRoot* root)
{
    // Returns 0 when `root` does not belong to this group.
    if (std::find(roots.begin(), roots.end(), root) == roots.end())
        return 0;
    // The item count is taken off before RemoveAll empties the root and its count drops to 0. The
    // floor at 0 keeps the count from going negative. The root stays in the group, empty, so it no
    // longer draws or takes height.
    itemCount = std::max(0, itemCount - root->GetCount());
    root->RemoveAll();
    // The summary must not go on counting marks of rows that are gone.
    RecountChecked();
    if (list != nullptr)
        list->Redraw();
    return 1;
}

} // namespace ui
