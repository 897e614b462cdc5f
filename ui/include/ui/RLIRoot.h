// RLIRoot.h - a root row of a grouped list: a 26-pixel category header with
// an optional check box and image, and the items below it. The root keeps
// its check box consistent with its items (clear, checked or partly
// checked) and deletes its items when it is emptied. Window thread only.
#pragma once

#include "ui/RLIBase.h"

#include <vector>

namespace ui {

class CRLItem;
class CRLIGroup;

class CRLIRoot : public CRLIBase {
public:
    CRLIRoot() = default;
    // Deletes its items.
    ~CRLIRoot() override;

    int Draw(QPainter& dc, const RECT& rect, int bottom) override;
    void DrawBackground(QPainter& dc, const RECT& rect) override;
    void DrawCaption(QPainter& dc, const RECT& rect) override;
    DWORD GetBackColor() override;
    DWORD GetTextColor() override;
    std::vector<QRect> KeyTargets(const RECT& row) override;

    virtual DWORD GetGradientEndColor();
    // The root's rectangle (list coordinates, its full height) and the point;
    // -1 when the point is not in the root.
    virtual int OnClick(int left, int top, int right, int bottom, int x, int y);
    // As OnClick without changing anything or asking hooks; `item` names the
    // item under the point when the answer is kRowClicked.
    virtual int ToolHitTest(int left, int top, int right, int bottom, int x, int y, CRLItem*& item);
    // 26 folded, 26 + 26 per item unfolded.
    virtual int GetHeight();
    // Takes the item; returns the unfolded flag.
    virtual int AddItem(CRLItem* item);
    // Appends the data word of every checked item.
    virtual void GetCheckedData(std::vector<UINT_PTR>& array);
    // Every item and the root take the state.
    virtual void SetCheck(int state);
    virtual void RecountChecks();
    // Deletes every item.
    virtual void RemoveAll();
    virtual int GetCount();
    // Takes the item out of the root without deleting it; the caller owns it
    // from then on. Null for an index out of range.
    virtual CRLItem* RemoveItem(int index);
    // By caption, then by the column texts, without regard to case.
    virtual void SortItems();

    // Checks or clears one of its items; its own and its group's counts
    // follow in constant time.
    void SetItemCheck(CRLItem* item, int state);

    CRLIGroup* Group() const;
    // The row index of the item, or -1.
    int IndexOf(const CRLItem* item) const;

    std::vector<CRLItem*> items;
    std::wstring rootCaption;
    int checkedCount = 0;
    int unfolded = 1;
    int collapsible = 1;

private:
    // Toggles the item's mark (a click on its box or a hook's 2).
    int ToggleItem(CRLItem* item);
    // The box from the checked count: clear, checked or partly checked.
    void StateFromCount();
};

} // namespace ui
