// ScrollHelper.cpp - the scroll helper and the scroll bars of a Qt widget.
#include "ui/ScrollHelper.h"

#include <QApplication>
#include <QEvent>
#include <QScrollBar>
#include <QStyle>
#include <QWidget>

#include <algorithm>
#include <cstdlib>

namespace ui {

namespace {
// Pixels moved by one line step; a wheel notch is turned into a whole number of these steps, and
// CWindowScrollBars gives its bars the same 60 as their single step.
inline constexpr int kLineStep = 60;
} // namespace

// ------------------------------------------------------------------ helper

int ScrollHelper::UpdateBar(int bar, int extent, int content, int& page, int& position)
{
    // The window's stored position before the update. The returned amount is how far the contents
    // must shift to match the new position, and ScrollWindow moves them by it.
    const int current = window_->GetScrollInfo(bar).position;
    int amount;
    if (extent < content) {
        // Keep the same relative place when the view changes size.
        if (page > 0 && position > 0)
            position = static_cast<int>(static_cast<long long>(position) * extent / page);
        page = extent;
        // Keeps the position below the last reachable offset. Example: content 1000 and extent 400
        // cap it at 599, and a current 250 with a new 200 returns an amount of 50.
        position = std::min(position, content - extent - 1);
        amount = current - position;
    } else {
        // When everything fits, the bar is reset to 0 and the amount is the whole current offset,
        // which moves the contents back to the origin.
        page = 0;
        position = 0;
        amount = current;
    }
    ScrollBarInfo info;
    info.minimum = 0;
    // CWindowScrollBars::SetScrollInfo turns maximum - page + 1 into the top of the Qt range, so
    // maximum is the last content pixel, not the last position.
    info.maximum = page > 0 ? content - 1 : 0;
    info.page = page;
    info.position = position;
    window_->SetScrollInfo(bar, info, true);
    return amount;
}

void ScrollHelper::UpdateScrollBars()
{
    if (window_ == nullptr)
        return;
    const RECT view = GetViewRect();
    // Both bars are sized from the same view rectangle taken before either is updated. pageWidth_,
    // horizontalPos_ and the vertical pair are updated in place through the references.
    const int dx = UpdateBar(SB_HORZ, view.Width(), contentWidth_, pageWidth_, horizontalPos_);
    const int dy = UpdateBar(SB_VERT, view.Height(), contentHeight_, pageHeight_, verticalPos_);
    // The contents are shifted once for both axes together, and only when one of them actually
    // moved.
    if (dx != 0 || dy != 0)
        window_->ScrollWindow(dx, dy);
}

void ScrollHelper::Scroll(int bar, int code, int content, int page, int& position)
{
    // Any code outside 0 to kScrollThumbTrack is ignored, as is every call made without a window.
    if (window_ == nullptr || code < 0 || code > kScrollThumbTrack)
        return;
    // Nothing scrolls while the content fits the view.
    if (page <= 0)
        return;
    int move = 0;
    switch (code) {
    case kScrollLineBack:
        move = -kLineStep;
        break;
    case kScrollLineForward:
        move = kLineStep;
        break;
    case kScrollPageBack:
        move = -page;
        break;
    case kScrollPageForward:
        move = page;
        break;
    default: // thumb position and thumb track
        // Thumb codes jump to the position recorded while dragging, and the move is the difference
        // from the current position.
        move = window_->GetTrackPos(bar) - position;
        break;
    }
    // Example: content 1000, page 400 and position 550 with a page forward give a move of 400,
    // which would reach 950. It is cut to 50, so the position becomes 600.
    const int maximum = content - page;
    if (position + move > maximum)
        move = maximum - position;
    if (position + move < 0)
        move = -position;
    // No move means no bar update and no repaint.
    if (move == 0)
        return;
    position += move;
    window_->SetScrollPos(bar, position, true);
    // The contents move opposite to the position: scrolling down by 60 shifts them up by 60.
    if (bar == SB_HORZ)
        window_->ScrollWindow(-move, 0);
    else
        window_->ScrollWindow(0, -move);
}

void ScrollHelper::ScrollHorizontal(int code)
{
    Scroll(SB_HORZ, code, contentWidth_, pageWidth_, horizontalPos_);
}

void ScrollHelper::ScrollVertical(int code)
{
    Scroll(SB_VERT, code, contentHeight_, pageHeight_, verticalPos_);
}

int ScrollHelper::OnMouseWheel(int delta)
{
    // Returns 1 when the wheel event was used and 0 when it should go elsewhere, for example when
    // the vertical bar has no range.
    if (window_ == nullptr)
        return 0;
    const ScrollBarInfo info = window_->GetScrollInfo(SB_VERT);
    if (info.minimum == info.maximum)
        return 0;
    const UINT lines = window_->WheelScrollLines();
    // In page mode each event scrolls one page, whatever its size. A zero or negative delta always
    // counts as forward (down).
    if (lines == WHEEL_PAGESCROLL) {
        ScrollVertical(delta <= 0 ? kScrollPageForward : kScrollPageBack);
        return 1;
    }
    // The formula is (|delta| / 120) * lines / 3, and at least 1. Example: delta -120 with 3 lines
    // gives 1 step forward (60 px). Delta 240 with 6 lines gives 4 steps back. Delta 40 gives 0,
    // which is raised to 1.
    const long long steps = std::max<long long>(1, static_cast<long long>(std::abs(delta) / 120) * lines / 3);
    // Each step is a separate ScrollVertical, which clamps and repaints on its own, so steps past
    // an end do nothing.
    for (long long i = 0; i < steps; ++i)
        ScrollVertical(delta <= 0 ? kScrollLineForward : kScrollLineBack);
    return 1;
}

int ScrollHelper::GetTrackPos(int bar) const
{
    return window_ != nullptr ? window_->GetTrackPos(bar) : 0;
}

RECT ScrollHelper::GetViewRect() const
{
    // Without a window the view is empty, so UpdateBar treats every content as overflowing.
    if (window_ == nullptr)
        return {};
    RECT rect = window_->ClientRect();
    const RECT window = window_->WindowRectInClient();
    const int barWidth = window_->VerticalBarWidth();
    const int barHeight = window_->HorizontalBarHeight();
    // If the window has room for a bar beyond the client edge, that room is counted back in.
    // Example: window right 500, client right 483 and bar width 17 give a view right of 500. The
    // bars are then chosen for the full area, not the area they already take.
    if (window.right - rect.right >= barWidth)
        rect.right += barWidth;
    if (window.bottom - rect.bottom >= barHeight)
        rect.bottom += barHeight;
    return rect;
}

// ------------------------------------------------------------- Qt window

CWindowScrollBars::CWindowScrollBars(QWidget* window)
    : QObject(window), window_(window), horizontal_(new QScrollBar(Qt::Horizontal, window)),
      vertical_(new QScrollBar(Qt::Vertical, window))
{
    horizontal_->setObjectName(QStringLiteral("hscroll"));
    vertical_->setObjectName(QStringLiteral("vscroll"));
    // Both bars stay hidden until SetScrollInfo finds something to scroll.
    horizontal_->hide();
    vertical_->hide();
    // User actions on either bar go to OnAction tagged with that bar's id.
    connect(horizontal_, &QScrollBar::actionTriggered, this,
            [this](int action) { OnAction(SB_HORZ, action); });
    connect(vertical_, &QScrollBar::actionTriggered, this, [this](int action) { OnAction(SB_VERT, action); });
    // The filter watches for resizes of the window so the bars can be placed again.
    window_->installEventFilter(this);
}

CWindowScrollBars::~CWindowScrollBars()
{
    if (window_ != nullptr)
        window_->removeEventFilter(this);
}

int CWindowScrollBars::VerticalBarWidth() const
{
    return vertical_->sizeHint().width();
}

int CWindowScrollBars::HorizontalBarHeight() const
{
    return horizontal_->sizeHint().height();
}

UINT CWindowScrollBars::WheelScrollLines() const
{
    const int lines = QApplication::wheelScrollLines();
    // A non-positive application setting falls back to 3 lines.
    return lines > 0 ? static_cast<UINT>(lines) : 3;
}

RECT CWindowScrollBars::WindowRectInClient() const
{
    return RECT{0, 0, window_->width(), window_->height()};
}

RECT CWindowScrollBars::ClientRect() const
{
    RECT r = WindowRectInClient();
    if (shown_[SB_VERT])
        r.right = std::max<LONG>(0, r.right - VerticalBarWidth());
    if (shown_[SB_HORZ])
        r.bottom = std::max<LONG>(0, r.bottom - HorizontalBarHeight());
    return r;
}

ScrollBarInfo CWindowScrollBars::GetScrollInfo(int bar) const
{
    // Index 0 is horizontal. Any bar id other than SB_VERT reads the horizontal slot.
    return info_[bar == SB_VERT ? 1 : 0];
}

int CWindowScrollBars::GetTrackPos(int bar) const
{
    // Holds the live drag position from OnAction. Every SetScrollInfo or SetScrollPos resets it to
    // the stored position.
    return trackPos_[bar == SB_VERT ? 1 : 0];
}

void CWindowScrollBars::SetScrollInfo(int bar, const ScrollBarInfo& info, bool redraw)
{
    const int i = bar == SB_VERT ? 1 : 0;
    info_[i] = info;
    trackPos_[i] = info.position;
    QScrollBar* sb = Bar(bar);
    // Keeps the bar from emitting its signals while its range and value are changed here.
    const QSignalBlocker block(sb);
    const int page = std::max(0, info.page);
    // Qt's range counts slider values, not content pixels. Example: minimum 0, maximum 999 and
    // page 400 give a top of 600. A page of 0 is treated as 1.
    const int top = std::max(info.minimum, info.maximum - std::max(page, 1) + 1);
    sb->setRange(info.minimum, top);
    sb->setPageStep(std::max(1, page));
    sb->setSingleStep(60);
    sb->setValue(info.position);
    // A bar with nothing to scroll goes away: an empty bar that moves nothing
    // only takes room from the contents.
    const bool scrolls = page > 0 && info.maximum > info.minimum && page <= info.maximum - info.minimum;
    sb->setEnabled(scrolls);
    // The layout is redone only when visibility changes. The bars are placed before being shown so
    // they appear at their final size.
    if (shown_[i] != scrolls) {
        shown_[i] = scrolls;
        PlaceBars();
        sb->setVisible(scrolls);
    }
    if (redraw)
        sb->update();
}

void CWindowScrollBars::SetScrollPos(int bar, int position, bool redraw)
{
    const int i = bar == SB_VERT ? 1 : 0;
    // Changes only the position. The range and the shown state stay as the last SetScrollInfo left
    // them.
    info_[i].position = position;
    trackPos_[i] = position;
    QScrollBar* sb = Bar(bar);
    const QSignalBlocker block(sb);
    sb->setValue(position);
    if (redraw)
        sb->update();
}

void CWindowScrollBars::ScrollWindow(int dx, int dy)
{
    // Child windows move with the contents; the window repaints its own.
    for (QObject* child : window_->children()) {
        // Non-widget children, both scroll bars and separate top-level windows stay where they
        // are.
        auto* w = qobject_cast<QWidget*>(child);
        if (w == nullptr || w == horizontal_ || w == vertical_ || w->isWindow())
            continue;
        w->move(w->pos() + QPoint(dx, dy));
    }
    // The window's own contents are not copied; the whole widget is repainted at the new offsets.
    window_->update();
}

void CWindowScrollBars::PlaceBars()
{
    const int w = window_->width(), h = window_->height();
    const int bw = VerticalBarWidth(), bh = HorizontalBarHeight();
    // shown_[1] is the vertical bar and shown_[0] the horizontal bar. Each bar is shortened by the
    // other's thickness only while that other bar is shown, so the corner is not covered twice.
    const int right = shown_[1] ? bw : 0;
    const int bottom = shown_[0] ? bh : 0;
    vertical_->setGeometry(w - bw, 0, bw, std::max(0, h - bottom));
    horizontal_->setGeometry(0, h - bh, std::max(0, w - right), bh);
    // Raised so that child widgets moved by ScrollWindow never cover the bars.
    vertical_->raise();
    horizontal_->raise();
}

bool CWindowScrollBars::eventFilter(QObject* watched, QEvent* e)
{
    if (watched == window_ && e->type() == QEvent::Resize)
        PlaceBars();
    // The resize is passed on, so the window still sees it.
    return QObject::eventFilter(watched, e);
}

void CWindowScrollBars::OnAction(int bar, int action)
{
    QScrollBar* sb = Bar(bar);
    const int i = bar == SB_VERT ? 1 : 0;
    // Actions without a code, such as jumps to the minimum or maximum, stop after the slider has
    // been reset.
    int code = -1;
    switch (action) {
    case QAbstractSlider::SliderSingleStepSub:
        code = kScrollLineBack;
        break;
    case QAbstractSlider::SliderSingleStepAdd:
        code = kScrollLineForward;
        break;
    case QAbstractSlider::SliderPageStepSub:
        code = kScrollPageBack;
        break;
    case QAbstractSlider::SliderPageStepAdd:
        code = kScrollPageForward;
        break;
    case QAbstractSlider::SliderMove:
        code = kScrollThumbTrack;
        // A drag records where the thumb is. The slider itself is snapped back below.
        trackPos_[i] = sb->sliderPosition();
        break;
    default:
        break;
    }
    // The bar moves only when the window sets it.
    sb->setSliderPosition(info_[i].position);
    if (code < 0)
        return;
    const UINT message = bar == SB_VERT ? 0x0115 /* WM_VSCROLL */ : 0x0114 /* WM_HSCROLL */;
    // The track position goes in the high 16 bits and the scroll code in the low bits. Only the
    // low 16 bits of the position fit.
    const WPARAM wParam = (static_cast<WPARAM>(trackPos_[i] & 0xFFFF) << 16) | static_cast<WPARAM>(code);
    platform::ui::SendMessage(window_, message, wParam, 0);
}

} // namespace ui
