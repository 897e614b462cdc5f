// RLItem.h - an item row of a grouped list: a check box (when its root is
// checkable), an icon, a caption, an optional trailing image and further
// column texts. Pages derive their own items and attach the entry the row
// stands for as its data word. Window thread only.
#pragma once

#include "ui/RLIBase.h"

#include <vector>

namespace ui {

class CRLIRoot;

class CRLItem : public CRLIBase {
public:
    CRLItem() = default;
    ~CRLItem() override;

    int Draw(QPainter& dc, const RECT& rect, int bottom) override;
    void DrawBackground(QPainter& dc, const RECT& rect) override;
    void DrawCaption(QPainter& dc, const RECT& rect) override;
    DWORD GetBackColor() override;
    DWORD GetTextColor() override;
    std::vector<QRect> KeyTargets(const RECT& row) override;

    // Column `index` (list column index + 1) in its rectangle: 1 lets the list
    // draw the column text there; a derived item draws its own content and
    // returns 0.
    virtual int DrawColumn(int index, int left, int top, int right, int bottom, QPainter& dc);
    virtual DWORD GetFirstColumnColor();

    // The root the item is in (null before it is added).
    CRLIRoot* Root() const;
    // Whether the item's row shows a check box (its root is checkable).
    bool RootCheckable() const;
    // Where the check box and caption start: left + 45 with a check box,
    // else left + 30.
    int ContentX(int left) const;
    // The check box's zone in the row's line.
    QRect CheckBoxTarget(const RECT& row) const;

    std::vector<std::wstring> columns;
    UINT_PTR data = 0;
    // Where a caption too long for its column is cut. Rows whose distinctive
    // part is at the end (a registry key's last name, a view suffix) cut in
    // the middle.
    Qt::TextElideMode captionElide = Qt::ElideRight;
};

} // namespace ui
