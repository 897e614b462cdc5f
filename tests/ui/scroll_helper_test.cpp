// scroll_helper_test.cpp - the scroll helper over a recording window, and the
// scroll bars of a Qt widget.
#include "ui/ScrollHelper.h"

#include <QApplication>
#include <QScrollBar>
#include <QWidget>

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace ui;

// A window of a given size whose bars and scrolls are recorded. The bars
// take room only while they can scroll, as they would with a window whose
// bars hide.
class FakeWindow : public IScrollWindow {
public:
    int width = 200, height = 100;
    int barWidth = 17, barHeight = 17;
    UINT lines = 3;
    ScrollBarInfo info[2];
    int track[2] = {0, 0};
    std::vector<std::pair<int, int>> scrolls;

    RECT ClientRect() const override { return RECT{0, 0, width, height}; }
    RECT WindowRectInClient() const override { return RECT{0, 0, width, height}; }
    ScrollBarInfo GetScrollInfo(int bar) const override { return info[bar]; }
    int GetTrackPos(int bar) const override { return track[bar]; }
    void SetScrollInfo(int bar, const ScrollBarInfo& i, bool) override { info[bar] = i; }
    void SetScrollPos(int bar, int position, bool) override { info[bar].position = position; }
    void ScrollWindow(int dx, int dy) override { scrolls.emplace_back(dx, dy); }
    int VerticalBarWidth() const override { return barWidth; }
    int HorizontalBarHeight() const override { return barHeight; }
    UINT WheelScrollLines() const override { return lines; }
};

TEST(ScrollHelperTest, WithoutWindowNothingHappens)
{
    ScrollHelper helper;
    helper.SetDisplaySize(500, 500);
    helper.UpdateScrollBars();
    helper.ScrollVertical(kScrollLineForward);
    EXPECT_EQ(helper.OnMouseWheel(-120), 0);
    EXPECT_EQ(helper.VerticalPos(), 0);
    EXPECT_EQ(helper.PageHeight(), 0);
}

TEST(ScrollHelperTest, SetsBarsFromContentAndView)
{
    FakeWindow window;
    ScrollHelper helper;
    helper.AttachWnd(&window);
    helper.SetDisplaySize(150, 400);
    helper.UpdateScrollBars();
    // Width fits: no horizontal page; height does not: page = view height.
    EXPECT_EQ(helper.PageWidth(), 0);
    EXPECT_EQ(window.info[SB_HORZ].maximum, 0);
    EXPECT_EQ(helper.PageHeight(), 100);
    EXPECT_EQ(window.info[SB_VERT].maximum, 399);
    EXPECT_EQ(window.info[SB_VERT].page, 100);
    EXPECT_TRUE(window.scrolls.empty());
}

TEST(ScrollHelperTest, WheelLinesAndPages)
{
    FakeWindow window;
    ScrollHelper helper;
    helper.AttachWnd(&window);
    helper.SetDisplaySize(150, 1000);
    helper.UpdateScrollBars();

    // With 3 wheel lines, one notch down moves 60 pixels.
    EXPECT_EQ(helper.OnMouseWheel(-120), 1);
    EXPECT_EQ(helper.VerticalPos(), 60);
    ASSERT_EQ(window.scrolls.size(), 1u);
    EXPECT_EQ(window.scrolls.back(), std::make_pair(0, -60));
    // Up again.
    EXPECT_EQ(helper.OnMouseWheel(120), 1);
    EXPECT_EQ(helper.VerticalPos(), 0);
    // Two notches at once with 6 lines: four line steps.
    window.lines = 6;
    helper.OnMouseWheel(-240);
    EXPECT_EQ(helper.VerticalPos(), 240);
    // A small delta still moves one line.
    window.lines = 3;
    helper.OnMouseWheel(-30);
    EXPECT_EQ(helper.VerticalPos(), 300);
    // One screen per notch: a page.
    window.lines = WHEEL_PAGESCROLL;
    helper.OnMouseWheel(-120);
    EXPECT_EQ(helper.VerticalPos(), 400);

    // Without a vertical range the wheel does nothing.
    FakeWindow small;
    ScrollHelper fits;
    fits.AttachWnd(&small);
    fits.SetDisplaySize(100, 50);
    fits.UpdateScrollBars();
    EXPECT_EQ(fits.OnMouseWheel(-120), 0);
    EXPECT_TRUE(small.scrolls.empty());
}

TEST(ScrollHelperTest, ClampsLinesPagesAndThumb)
{
    FakeWindow window;
    ScrollHelper helper;
    helper.AttachWnd(&window);
    helper.SetDisplaySize(150, 430);
    helper.UpdateScrollBars(); // page 100: positions 0 to 330

    helper.ScrollVertical(kScrollLineBack); // already at the top
    EXPECT_EQ(helper.VerticalPos(), 0);
    EXPECT_TRUE(window.scrolls.empty());

    helper.ScrollVertical(kScrollPageForward);
    EXPECT_EQ(helper.VerticalPos(), 100);
    // A thumb drag past the end stops at content - page.
    window.track[SB_VERT] = 5000;
    helper.ScrollVertical(kScrollThumbTrack);
    EXPECT_EQ(helper.VerticalPos(), 330);
    EXPECT_EQ(window.info[SB_VERT].position, 330);
    EXPECT_EQ(window.scrolls.back(), std::make_pair(0, -230));
    helper.ScrollVertical(kScrollLineForward);
    EXPECT_EQ(helper.VerticalPos(), 330);
    // Thumb position to a place inside.
    window.track[SB_VERT] = 10;
    helper.ScrollVertical(kScrollThumbPosition);
    EXPECT_EQ(helper.VerticalPos(), 10);
    // Codes above 5 are ignored.
    const std::size_t before = window.scrolls.size();
    helper.ScrollVertical(6);
    helper.ScrollVertical(7);
    helper.ScrollVertical(8);
    EXPECT_EQ(window.scrolls.size(), before);
    EXPECT_EQ(helper.VerticalPos(), 10);
}

TEST(ScrollHelperTest, ResizeKeepsPlaceAndLimitsPosition)
{
    FakeWindow window;
    ScrollHelper helper;
    helper.AttachWnd(&window);
    helper.SetDisplaySize(150, 400);
    helper.UpdateScrollBars();
    window.track[SB_VERT] = 300;
    helper.ScrollVertical(kScrollThumbTrack);
    ASSERT_EQ(helper.VerticalPos(), 300); // content - page

    // The view grows to 200: the position is rescaled (x 2 = 600) and then
    // limited to content - view - 1.
    window.height = 200;
    helper.UpdateScrollBars();
    EXPECT_EQ(helper.PageHeight(), 200);
    EXPECT_EQ(helper.VerticalPos(), 199);
    EXPECT_EQ(window.scrolls.back(), std::make_pair(0, 300 - 199));

    // The view shrinks to 50: 199 x 50 / 200 = 49.
    window.height = 50;
    helper.UpdateScrollBars();
    EXPECT_EQ(helper.VerticalPos(), 49);

    // The content shrinks below the view: everything scrolls back to the origin.
    window.track[SB_VERT] = 340;
    helper.ScrollVertical(kScrollThumbTrack);
    helper.SetDisplaySize(100, 40);
    helper.UpdateScrollBars();
    EXPECT_EQ(helper.VerticalPos(), 0);
    EXPECT_EQ(helper.HorizontalPos(), 0);
    EXPECT_EQ(helper.PageHeight(), 0);
    EXPECT_EQ(window.scrolls.back(), std::make_pair(0, 340));
}

TEST(ScrollHelperTest, ViewRectAddsBackShownBars)
{
    // A window whose client area lost 17 pixels to each bar.
    class BarredWindow : public FakeWindow {
    public:
        RECT ClientRect() const override { return RECT{0, 0, width - 17, height - 17}; }
    } window;
    ScrollHelper helper;
    helper.AttachWnd(&window);
    const RECT view = helper.GetViewRect();
    EXPECT_EQ(view, (RECT{0, 0, 200, 100}));
    // Without room for a bar nothing is added.
    FakeWindow plain;
    helper.AttachWnd(&plain);
    EXPECT_EQ(helper.GetViewRect(), (RECT{0, 0, 200, 100}));
}

// A widget that hands its scroll messages to the helper, as the owner does.
class ScrolledWidget : public QWidget {
public:
    ScrollHelper helper;
    int scrollMessages = 0;

protected:
    bool event(QEvent* e) override
    {
        if (auto* m = platform::ui::WindowMessageEvent::From(e)) {
            if (m->message == 0x0115) {
                ++scrollMessages;
                helper.ScrollVertical(static_cast<int>(m->wParam & 0xFFFF));
            }
            m->handled = true;
            return true;
        }
        return QWidget::event(e);
    }
};

TEST(ScrollHelperTest, QtBarsMoveChildrenAndReportActions)
{
    ScrolledWidget widget;
    widget.resize(300, 200);
    CWindowScrollBars bars(&widget);
    QWidget child(&widget);
    child.setGeometry(10, 120, 50, 20);
    widget.helper.AttachWnd(&bars);
    widget.helper.SetDisplaySize(280, 1000);
    widget.helper.UpdateScrollBars();
    EXPECT_FALSE(bars.Bar(SB_VERT)->isHidden());
    EXPECT_TRUE(bars.Bar(SB_VERT)->isEnabled());
    // Nothing to scroll sideways: no horizontal bar.
    EXPECT_TRUE(bars.Bar(SB_HORZ)->isHidden());
    EXPECT_EQ(widget.helper.PageHeight(), 200);

    // The user's line step reaches the widget as WM_VSCROLL; the child moves up.
    bars.Bar(SB_VERT)->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(widget.scrollMessages, 1);
    EXPECT_EQ(widget.helper.VerticalPos(), 60);
    EXPECT_EQ(bars.Bar(SB_VERT)->value(), 60);
    EXPECT_EQ(child.pos(), QPoint(10, 60));
    // The bars themselves stay in place.
    EXPECT_EQ(bars.Bar(SB_VERT)->x(), widget.width() - bars.VerticalBarWidth());
}

} // namespace
