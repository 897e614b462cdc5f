// GroupList.h - CGroupList, the owner-drawn, scrollable list on which every
// result and manager list is built: groups (36-pixel headers), roots inside
// each group (26-pixel category headers) and items inside each root
// (26-pixel rows with check box, icon, caption and further columns). The
// rows draw and hit-test themselves (RLIGroup.h, RLIRoot.h, RLItem.h); the
// list owns them, lays them out, scrolls them in units of 30 pixels, paints
// them through a memory context and posts WM_GROUPLIST_CHANGED to its parent
// when the content or the check marks change.
//
// Derived lists add their own item (and root) classes and override the
// hooks; the list has no selection and no drag and drop. For the keyboard
// the list keeps a current row among the rows shown: the arrow keys, Home,
// End and the page keys move it (Left and Right among the zones the row
// presses, CRLIBase::KeyTargets), Space or Enter click its current zone as
// the mouse would, and the list shows it with a dotted frame while it has
// the focus.
//
// Window thread only: a caller that receives rows on another thread brings
// them to the window thread before it adds them. Rows are never deleted
// while a click walks them: removals asked for during a click run right
// after it.
//
// A caller that adds or removes many rows at a time (a scan's results as
// they arrive) does so inside a batch (CGroupList::Batch): the layout, the
// sorting, the redraw and the change message then happen once, when the
// batch ends, instead of once per row. Counts stay right at every step.
#pragma once

#include "platform/ui/messages.h"
#include "ui/DrawUtils.h"
#include "ui/RLIBase.h"

#include <QAbstractScrollArea>
#include <QFont>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ui {

class CRLIGroup;
class CRLIRoot;
class CRLItem;

// Posted to the list's parent (wParam 0, lParam 0) when the content or the
// check marks changed.
inline constexpr UINT WM_GROUPLIST_CHANGED = platform::ui::WM_USER + 875; // 1899

// Scroll messages the list answers (Win32 numbers and codes).
inline constexpr UINT WM_HSCROLL = 0x0114;
inline constexpr UINT WM_VSCROLL = 0x0115;
inline constexpr UINT WM_MOUSEWHEEL = 0x020A;
inline constexpr int SB_LINEUP = 0;
inline constexpr int SB_LINELEFT = 0;
inline constexpr int SB_LINEDOWN = 1;
inline constexpr int SB_LINERIGHT = 1;
inline constexpr int SB_PAGEUP = 2;
inline constexpr int SB_PAGELEFT = 2;
inline constexpr int SB_PAGEDOWN = 3;
inline constexpr int SB_PAGERIGHT = 3;
inline constexpr int SB_THUMBPOSITION = 4;
inline constexpr int SB_THUMBTRACK = 5;
inline constexpr int SB_TOP = 6;
inline constexpr int SB_BOTTOM = 7;
inline constexpr int SB_ENDSCROLL = 8;

// Column kinds.
inline constexpr int kColumnShared = 0; // shares the free width (at least 100 pixels)
inline constexpr int kColumnFixed = 1;

inline constexpr int kScrollUnit = 30;
// The control id (and object name) of a list window.
inline constexpr UINT kGroupListControlId = 999;

class CGroupList : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit CGroupList(QWidget* parent = nullptr);
    // Deletes every row.
    ~CGroupList() override;

    // ---- the list's own operations, in slot order
    // Makes the list a visible child of `parent`; 0 when it cannot.
    virtual BOOL Create(QWidget* parent);
    virtual void Reset();
    // Takes the item and returns 1; with a null group nothing happens, the
    // caller keeps the item and 0 is returned.
    virtual int AddItem(CRLItem* item, CRLIGroup* group, int rootIndex);
    virtual int AddItemToGroup(CRLItem* item, const std::wstring& groupCaption, int rootIndex);
    virtual void GetCheckedData(std::vector<UINT_PTR>& array);
    // Removes and deletes the first item with the data word; true on a hit.
    // While a click is being handled the removal waits until the click is
    // done (and answers true when such an item exists now).
    virtual bool RemoveByData(UINT_PTR data);
    virtual void ClearRoot(CRLIRoot* root);
    virtual CGroupList* GetListWnd() { return this; }
    virtual int GetItemCount() const { return static_cast<int>(items_.size()); }
    virtual void RemoveAll(bool redraw);
    virtual void AddColumn(int kind, int width);
    virtual void SizeColumns(bool skipLayout);
    virtual void ResizeColumns();
    virtual void SetColumnWidth(int index, int width);
    virtual int GetColumnWidth(int index) const;
    virtual int GetColumnCount() const { return static_cast<int>(columns_.size()); }
    // The group of that caption, made when absent (then with the image);
    // an existing one is returned unchanged.
    virtual CRLIGroup* AddGroup(const std::wstring& caption, int checkable, std::unique_ptr<QImage> image,
                                int collapsible);
    virtual void AddRoot(const std::wstring& caption, bool toExisting);
    virtual const QImage* GetRootImage(const std::wstring& rootCaption);
    virtual const QImage* GetRootExpandedImage(const std::wstring& rootCaption);
    virtual void Redraw();
    virtual void SortItems();
    virtual void SetEmptyText(const std::wstring& text);

    // The index of the root caption (without regard to case), added to every
    // group when absent.
    int FindOrAddRoot(const std::wstring& caption);

    // ---- batches (they nest; the outermost one's end does the work)
    void BeginBatch();
    void EndBatch();
    bool InBatch() const { return batchDepth_ > 0; }
    // A batch for the life of the object.
    class Batch {
    public:
        explicit Batch(CGroupList& list) : list_(list) { list_.BeginBatch(); }
        ~Batch() { list_.EndBatch(); }
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

    private:
        CGroupList& list_;
    };

    // ---- layout and state
    void RecalcLayout();
    // The client rectangle in list coordinates.
    RECT ScrollOffsetRect() const;
    QRect ClientRect() const;
    int VerticalRange() const { return vRange_; }
    int HorizontalRange() const { return hRange_; }
    int VerticalPos() const { return vPos_; }
    int HorizontalPos() const { return hPos_; }
    int TotalColumnWidth() const { return totalColumnWidth_; }
    bool VerticalBarShown() const;
    bool HorizontalBarShown() const;
    const std::vector<CRLIGroup*>& Groups() const { return groups_; }
    const std::vector<CRLItem*>& Items() const { return items_; }
    const std::vector<std::wstring>& RootCaptions() const { return rootCaptions_; }
    std::wstring EmptyText() const;
    const QFont& ListFont() const { return font_; }

    // The list's click walk for a point of the client area (what a left
    // button press does); returns the code that reached the list.
    int ClickAt(QPoint client);
    // The tool-tip hit test for a point of the client area: the item whose
    // caption a tip shows, or null.
    CRLItem* ToolHitTest(QPoint client) const;
    void EnableToolTips(bool enable) { toolTips_ = enable; }

    // Paints the list as it shows itself into `g` (the client area at 0, 0).
    void Draw(QPainter& g);

    // ---- keyboard
    // A row as the list shows it now: its top and height in list
    // coordinates (0 at the top of the content, before scrolling).
    struct ShownRow {
        CRLIBase* row;
        int top;
        int height;
    };
    // The groups, the roots with items and the unfolded items, top to bottom.
    std::vector<ShownRow> ShownRows() const;
    // The keyboard's row (an index into ShownRows, -1 for none) and its zone.
    int CurrentRow() const { return current_; }
    int CurrentTarget() const { return target_; }
    // Moves the keyboard's row (clamped) and scrolls it into view.
    void SetCurrentRow(int index, int target = 0);
    // The current row's line and zones (client coordinates); false without one.
    bool CurrentRowRect(QRect& line, std::vector<QRect>& targets);

    // Scroll and wheel messages (WM_VSCROLL, WM_HSCROLL with the code in the
    // low word and the thumb position in the high word; WM_MOUSEWHEEL with
    // the signed delta in the high word).
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);

protected:
    // Makes the row of a new group; a derived list makes its own group class
    // (which then makes its own roots).
    virtual CRLIGroup* MakeGroup(const std::wstring& caption, int checkable, std::unique_ptr<QImage> image,
                                 int collapsible);
    bool event(QEvent* e) override;
    bool viewportEvent(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void scrollContentsBy(int dx, int dy) override;

    void PostChanged();

private:
    struct Column {
        int kind;
        int width;
    };
    void OnScroll(bool vertical, int code, int thumb);
    void DrawKeyboardFocus(QPainter& dc);
    // A shown row's line in client coordinates, after scrolling.
    RECT ClientRectOf(const ShownRow& row) const;
    void SyncBars();
    void RunDeferredRemovals();
    // Takes these rows out of the item array (they are not deleted).
    void ForgetItems(const std::vector<CRLItem*>& gone);
    int VisibleGroupTop(int index) const;

    std::wstring emptyText_;
    std::vector<CRLIGroup*> groups_;
    std::vector<std::wstring> rootCaptions_;
    int vRange_ = 0, hRange_ = 0;
    int vPos_ = 0, hPos_ = 0;
    int totalColumnWidth_ = 0;
    std::vector<CRLItem*> items_;
    std::map<std::wstring, CRLIGroup*> groupMap_;
    std::vector<Column> columns_;
    QFont font_;
    bool created_ = false;
    bool toolTips_ = false;
    bool syncing_ = false;
    int clickDepth_ = 0;
    int current_ = -1;
    int target_ = 0;
    std::vector<UINT_PTR> deferredRemovals_;
    std::vector<CRLItem*> detachedItems_;
    // What the running batch owes at its end.
    int batchDepth_ = 0;
    bool batchLayout_ = false;
    bool batchSort_ = false;
    bool batchChanged_ = false;

    friend class CRLIRoot;
    // An item a hook asked to remove (result 5) was taken out of its root:
    // the list forgets and deletes it once the click is done.
    void ItemDetached(CRLItem* item);
};

} // namespace ui
