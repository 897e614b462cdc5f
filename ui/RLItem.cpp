// RLItem.cpp - the item row of a grouped list.
#include "ui/RLItem.h"

#include "ui/GroupList.h"
#include "ui/RLIRoot.h"
#include "ui/ThemeColors.h"

#include <QPainter>

namespace ui {

CRLItem::~CRLItem() = default;

CRLIRoot* CRLItem::Root() const
{
    // Null when the parent is not a CRLIRoot.
    return dynamic_cast<CRLIRoot*>(parent);
}

bool CRLItem::RootCheckable() const
{
    const CRLIRoot* root = Root();
    // The root's flag decides when there is a root; a detached item falls back on its own flag.
    return root != nullptr ? root->checkable != 0 : checkable != 0;
}

int CRLItem::ContentX(int left) const
{
    // The content starts at 45 px under a checkable root and at 30 px otherwise. The box, the
    // caption and the hit zones are all measured from here.
    return RootCheckable() ? left + 45 : left + 30;
}

DWORD CRLItem::GetBackColor()
{
    return Theme().list.item_bg;
}

DWORD CRLItem::GetTextColor()
{
    // Alternate rows use the link colour.
    return alternate ? Theme().link_text : Theme().list.item_text;
}

DWORD CRLItem::GetFirstColumnColor()
{
    return Theme().list.item_first_col;
}

std::vector<QRect> CRLItem::KeyTargets(const RECT& row)
{
    if (!checkable)
        return {};
    return {CheckBoxTarget(row)};
}

QRect CRLItem::CheckBoxTarget(const RECT& row) const
{
    // A 13x13 box at ContentX, 6 px down, covering the same place Draw puts the glyph (x + 1..x +
    // 13).
    return QRect(ContentX(row.left), row.top + 6, 13, 13);
}

int CRLItem::DrawColumn(int, int, int, int, int, QPainter&)
{
    // The default draws nothing and returns 1, which lets Draw write the column text. Returning 0
    // skips that text.
    return 1;
}

void CRLItem::DrawBackground(QPainter& dc, const RECT& rect)
{
    // The whole row first takes the first-column colour. The item background then starts at 42 px,
    // or 27 px, leaving a band at the left.
    dc.fillRect(QRect(rect.left, rect.top, rect.Width(), rect.Height()), ArgbColor(GetFirstColumnColor()));
    const int from = rect.left + (RootCheckable() ? 42 : 27);
    if (rect.right > from)
        dc.fillRect(QRect(from, rect.top, rect.right - from, rect.Height()), ArgbColor(GetBackColor()));
}

void CRLItem::DrawCaption(QPainter& dc, const RECT& rect)
{
    const int x = ContentX(rect.left);
    // The caption starts 17 px past ContentX when there is a box and 5 px past it otherwise.
    const int from = checkable ? x + 17 : x + 5;
    const int column0 = list != nullptr ? list->GetColumnWidth(0) : -1;
    // A list without columns lets the caption run to the row's end.
    const int to = column0 >= 0 ? rect.left + column0 - 26 : rect.right;
    const int drawn = DrawRowText(dc, QRect(from, rect.top, to - from, rect.Height()), caption,
                                  GetTextColor(), captionElide);
    const QImage* trailing = alternate ? alternateTrailingImage.get() : trailingImage.get();
    if (trailing != nullptr && !trailing->isNull())
        dc.drawImage(QPoint(from + drawn + 5, rect.top + 2), *trailing);
}

int CRLItem::Draw(QPainter& dc, const RECT& rect, int bottom)
{
    int height = kRowHeight;
    if (!PreDraw(dc, rect, bottom, height))
        return height;
    const RECT row{rect.left, rect.top, rect.right, rect.top + height};
    DrawBackground(dc, row);
    if (icon != nullptr && !icon->isNull())
        dc.drawImage(QPoint(row.left + 2, row.top + 2), *icon);
    if (checkable) {
        const int x = ContentX(row.left);
        const CThemeColors& theme = Theme();
        dc.save();
        dc.setRenderHint(QPainter::Antialiasing);
        DrawCheckGlyph(dc, RECT{x + 1, row.top + 6, x + 13, row.top + 18}, checkState,
                       ArgbToGdi(GetBackColor()), ArgbToGdi(theme.checkbox.box),
                       ArgbToGdi(theme.checkbox.shade), ArgbToGdi(theme.checkbox.box));
        dc.restore();
    }
    DrawCaption(dc, row);
    if (list != nullptr) {
        int columnLeft = row.left;
        // Column j's text starts after the widths of columns 0..j and spans column j + 1's width.
        // For example, with widths 200 and 80, columns[0] is drawn at left + 200, 80 px wide. The
        // loop stops at the first negative width.
        for (std::size_t j = 0; j < columns.size(); ++j) {
            const int w = list->GetColumnWidth(static_cast<int>(j));
            const int next = list->GetColumnWidth(static_cast<int>(j) + 1);
            if (w < 0 || next < 0)
                break;
            columnLeft += w;
            const int columnRight = columnLeft + next;
            if (DrawColumn(static_cast<int>(j), columnLeft, row.top, columnRight, row.bottom, dc))
                DrawRowText(dc, QRect(columnLeft, row.top, next, height), columns[j], GetTextColor(),
                            Qt::ElideRight);
        }
    }
    PostDraw(dc, row, bottom, height);
    return height;
}

} // namespace ui
