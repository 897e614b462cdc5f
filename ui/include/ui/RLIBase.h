// RLIBase.h - the base of the rows of a grouped list (CGroupList): groups,
// the roots inside them and the items inside the roots. A row draws itself
// into the list's painter, answers clicks and tool-tip hit tests with one of
// the small result codes below, and keeps the check marks consistent.
//
// Ownership: the list owns its groups, a group its roots, a root its items
// (deleted when the root is emptied). Images set on a row belong to it.
// Window thread only.
#pragma once

#include "platform/wintypes.h"
#include "ui/DrawUtils.h"

#include <QColor>
#include <QImage>

#include <QRect>

#include <memory>
#include <string>
#include <vector>

class QPainter;

namespace ui {

class CGroupList;

// What a click, a tool-tip hit test or a row's hook answers.
inline constexpr int kRowMiss = -1;        // the point is not in this row: the caller goes on
inline constexpr int kRowNothing = 0;      // nothing hit
inline constexpr int kRowFolded = 1;       // something folded or unfolded: the layout changed
inline constexpr int kRowCheckChanged = 2; // a check mark changed
inline constexpr int kRowClicked = 3;      // a row was clicked without a change
inline constexpr int kRowHandled = 4;      // a row's hook took the click; nothing more to do
inline constexpr int kRowRemoveItem = 5;   // (an item's hook) take this item out of the list

// Geometry shared by the rows and the list.
inline constexpr int kGroupHeaderHeight = 36;
inline constexpr int kRowHeight = 26;

class CRLIBase {
public:
    CRLIBase() = default;
    virtual ~CRLIBase();
    CRLIBase(const CRLIBase&) = delete;
    CRLIBase& operator=(const CRLIBase&) = delete;

    // Before drawing, with the height the row needs; a derived row may change
    // the height, or return 0 to skip its drawing.
    virtual int PreDraw(QPainter& dc, const RECT& rect, int bottom, int& height);
    // Draws the row with its top at rect.top (list coordinates; `bottom` is
    // the client bottom) and returns the height it takes.
    virtual int Draw(QPainter& dc, const RECT& rect, int bottom) = 0;
    virtual void DrawBackground(QPainter& dc, const RECT& rect) = 0;
    virtual void DrawCaption(QPainter& dc, const RECT& rect) = 0;
    virtual int PostDraw(QPainter& dc, const RECT& rect, int bottom, int& height);
    // ARGB colours.
    virtual DWORD GetBackColor() = 0;
    virtual DWORD GetTextColor() = 0;
    // A derived row answers a result code to take the click itself; -1 lets
    // the row's own handling run. A hook must not delete its row: it asks the
    // list to remove it (CGroupList::RemoveByData is deferred while a click
    // is being handled) and answers kRowHandled.
    virtual int HitTestHook(int left, int top, int right, int bottom, int x, int y);
    // Where the keyboard presses the row: the zones a click acts on (check
    // box, fold, the row's own actions), left to right, inside `row`, the
    // row's own line (list client coordinates). Space or Enter on the list
    // clicks the middle of the current zone, so hooks run as for the mouse.
    virtual std::vector<QRect> KeyTargets(const RECT& row);

    int checkable = 1;
    int alternate = 0;
    int checkState = 0;
    std::wstring caption;
    CGroupList* list = nullptr;
    CRLIBase* parent = nullptr;
    std::unique_ptr<QImage> icon;
    std::unique_ptr<QImage> trailingImage;
    std::unique_ptr<QImage> alternateTrailingImage;
};

// ---- helpers of the rows' drawing

// A GDI colour (red in the low byte) from an ARGB colour; alpha dropped.
constexpr DWORD ArgbToGdi(DWORD argb)
{
    return ((argb >> 16) & 0xFF) | (argb & 0xFF00) | ((argb & 0xFF) << 16);
}

// One line of text in the rectangle, vertically centred, left-aligned,
// without prefix characters, cut with `elide` when too long. Returns the
// width of the text as drawn.
int DrawRowText(QPainter& dc, const QRect& rect, const std::wstring& text, DWORD argb,
                Qt::TextElideMode elide = Qt::ElideRight, int horizontalAlignment = Qt::AlignLeft,
                int verticalAlignment = Qt::AlignVCenter);

// The painter's font with a character height of `pixels` and the weight.
QFont RowFont(const QPainter& dc, int pixels, int weight);

} // namespace ui
