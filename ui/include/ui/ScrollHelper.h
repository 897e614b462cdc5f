// ScrollHelper.h - pixel-exact scrolling for a window that draws a large
// content area of its own. The helper keeps the two scroll positions, sets
// the window's scroll bars from the content size and the client size, and
// scrolls the window's contents when a position changes. The owner forwards
// its size, scroll and wheel messages and draws its content shifted by
// minus the two positions.
//
// The helper works on the window through IScrollWindow: the scroll bars and
// the window operations it needs, with Win32 meaning. CWindowScrollBars is
// that face for a Qt widget: two scroll bars along its right and bottom
// edges whose moves reach the widget as WM_HSCROLL and WM_VSCROLL window
// messages. Window thread only.
#pragma once

#include "platform/ui/messages.h"
#include "ui/DrawUtils.h"

#include <QObject>

#include <climits>

class QScrollBar;
class QWidget;

namespace ui {

// Scroll bars.
inline constexpr int SB_HORZ = 0;
inline constexpr int SB_VERT = 1;
// The wheel-scroll-lines value that means "one screen per notch".
inline constexpr UINT WHEEL_PAGESCROLL = UINT_MAX;

// Scroll codes of WM_HSCROLL and WM_VSCROLL (the same numbers for both bars).
inline constexpr int kScrollLineBack = 0;
inline constexpr int kScrollLineForward = 1;
inline constexpr int kScrollPageBack = 2;
inline constexpr int kScrollPageForward = 3;
inline constexpr int kScrollThumbPosition = 4;
inline constexpr int kScrollThumbTrack = 5;

// The scroll information of one bar, as SetScrollInfo takes it: a bar
// covers minimum to maximum with a thumb of `page`; a bar that cannot
// scroll is shown disabled.
struct ScrollBarInfo {
    int minimum = 0;
    int maximum = 0;
    int page = 0;
    int position = 0;
};

class IScrollWindow {
public:
    virtual ~IScrollWindow() = default;
    // The client rectangle (without the shown bars), at (0, 0).
    virtual RECT ClientRect() const = 0;
    // The whole window rectangle in client coordinates.
    virtual RECT WindowRectInClient() const = 0;
    virtual ScrollBarInfo GetScrollInfo(int bar) const = 0;
    // The thumb's position while it is dragged.
    virtual int GetTrackPos(int bar) const = 0;
    // Sets the bar; a bar that cannot scroll is disabled, not hidden.
    virtual void SetScrollInfo(int bar, const ScrollBarInfo& info, bool redraw) = 0;
    virtual void SetScrollPos(int bar, int position, bool redraw) = 0;
    // Moves the contents (painting and child windows) by dx, dy pixels.
    virtual void ScrollWindow(int dx, int dy) = 0;
    virtual int VerticalBarWidth() const = 0;
    virtual int HorizontalBarHeight() const = 0;
    // The system's wheel-scroll-lines setting.
    virtual UINT WheelScrollLines() const = 0;
};

class ScrollHelper {
public:
    ScrollHelper() = default;

    // The window whose bars and contents are scrolled (null: none, the
    // helper then does nothing). Stays the caller's.
    void AttachWnd(IScrollWindow* window) { window_ = window; }
    void DetachWnd() { window_ = nullptr; }
    IScrollWindow* Window() const { return window_; }

    // The size of the whole content (set by the owner; call
    // UpdateScrollBars afterwards).
    void SetDisplaySize(int width, int height)
    {
        contentWidth_ = width;
        contentHeight_ = height;
    }
    int ContentWidth() const { return contentWidth_; }
    int ContentHeight() const { return contentHeight_; }
    int PageWidth() const { return pageWidth_; }
    int PageHeight() const { return pageHeight_; }
    int HorizontalPos() const { return horizontalPos_; }
    int VerticalPos() const { return verticalPos_; }

    // Recomputes both bars from the content and the view; after changing the
    // content size and on every WM_SIZE.
    void UpdateScrollBars();
    // WM_HSCROLL and WM_VSCROLL codes.
    void ScrollHorizontal(int code);
    void ScrollVertical(int code);
    // WM_MOUSEWHEEL's delta; 1 when it acted, 0 when the vertical bar has no
    // range.
    int OnMouseWheel(int delta);
    int GetTrackPos(int bar) const;
    // The client rectangle as it would be without scroll bars.
    RECT GetViewRect() const;

private:
    // Sets one bar for a view extent; returns how far the contents must
    // scroll (positive: towards the origin).
    int UpdateBar(int bar, int extent, int content, int& page, int& position);
    void Scroll(int bar, int code, int content, int page, int& position);

    IScrollWindow* window_ = nullptr;
    int pageWidth_ = 0, pageHeight_ = 0;
    int contentWidth_ = 0, contentHeight_ = 0;
    int horizontalPos_ = 0, verticalPos_ = 0;
};

// The scroll bars of a Qt widget. Both bars stay hidden until their first
// SetScrollInfo; from then on they are shown (disabled while they cannot
// scroll) along the right and bottom edges. A user's move of a bar is sent
// to the widget as WM_HSCROLL or WM_VSCROLL with the code in the low word,
// without moving the bar itself: the widget's handler decides.
class CWindowScrollBars : public QObject, public IScrollWindow {
    Q_OBJECT
public:
    explicit CWindowScrollBars(QWidget* window);
    ~CWindowScrollBars() override;

    RECT ClientRect() const override;
    RECT WindowRectInClient() const override;
    ScrollBarInfo GetScrollInfo(int bar) const override;
    int GetTrackPos(int bar) const override;
    void SetScrollInfo(int bar, const ScrollBarInfo& info, bool redraw) override;
    void SetScrollPos(int bar, int position, bool redraw) override;
    void ScrollWindow(int dx, int dy) override;
    int VerticalBarWidth() const override;
    int HorizontalBarHeight() const override;
    UINT WheelScrollLines() const override;

    QScrollBar* Bar(int bar) const { return bar == SB_VERT ? vertical_ : horizontal_; }
    // Places the bars along the window's edges (after a resize).
    void PlaceBars();

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void OnAction(int bar, int action);

    QWidget* window_;
    QScrollBar* horizontal_;
    QScrollBar* vertical_;
    ScrollBarInfo info_[2];
    int trackPos_[2] = {0, 0};
    bool shown_[2] = {false, false};
};

} // namespace ui
