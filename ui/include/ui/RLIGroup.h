// RLIGroup.h - a group row of a grouped list: a 36-pixel header with an
// optional 32 x 32 image, a caption and a summary of selected and total
// items, and its roots below. Groups are used as they are; the list creates
// them. Window thread only.
#pragma once

#include "ui/RLIBase.h"

#include <vector>

namespace ui {

class CRLIRoot;
class CRLItem;

class CRLIGroup : public CRLIBase {
public:
    // One root per root caption of the list, in order. The group takes the
    // image.
    CRLIGroup(CGroupList* list, const std::vector<std::wstring>& rootCaptions, int checkable,
              std::unique_ptr<QImage> image, int collapsible);
    // Deletes its roots and their items.
    ~CRLIGroup() override;

    int Draw(QPainter& dc, const RECT& rect, int bottom) override;
    void DrawBackground(QPainter& dc, const RECT& rect) override;
    void DrawCaption(QPainter& dc, const RECT& rect) override;
    DWORD GetBackColor() override;
    DWORD GetTextColor() override;
    std::vector<QRect> KeyTargets(const RECT& row) override;

    // rootIndex names an existing root; returns 1 when the item was taken.
    virtual int AddChild(CRLItem* item, int rootIndex);
    virtual void GetCheckedData(std::vector<UINT_PTR>& array);
    virtual void RecountChecked();
    virtual std::wstring GetSummaryText();
    virtual DWORD GetBorderColor();
    // 0 without items, 36 folded, 36 + (height + 1) of each root with items.
    virtual int GetHeight();
    virtual int OnClick(int left, int top, int right, int bottom, int x, int y);
    virtual int ToolHitTest(int left, int top, int right, int bottom, int x, int y, CRLItem*& item);
    // Deletes every root with its items.
    virtual void RemoveAll();
    virtual int GetCount();
    virtual CRLIRoot* AddRoot(const std::wstring& rootCaption);
    // Takes the first item with this data word out of its root (the item is
    // handed to the caller); null when none has it.
    virtual CRLItem* RemoveByData(UINT_PTR data);
    // Deletes the items of one of its roots; 0 when the root is not its own.
    virtual int ClearRoot(CRLIRoot* root);

    // Adopts a root made elsewhere (a derived list's own root class).
    void AppendRoot(CRLIRoot* root);

    int checkedCount = 0;
    int itemCount = 0;
    std::vector<CRLIRoot*> roots;
    int rootsTop = 0;
    std::unique_ptr<QImage> image;
    int collapsible = 0;
    int unfolded = 1;
};

} // namespace ui
