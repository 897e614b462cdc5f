// VistaProgressBar.cpp - the glow progress bar.
#include "ui/VistaProgressBar.h"

#include "platform/sync.h"
#include "ui/DrawUtils.h"
#include "ui/MemDC.h"
#include "ui/RLIBase.h"
#include "ui/ThemeColors.h"

#include <QPainter>

namespace ui {

using namespace platform::ui;

CVistaProgressBar::CVistaProgressBar(QWidget* parent) : QFrame(parent), timers_(this)
{
    // Draw fills every contents pixel, so Qt need not clear first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    glow_ = LoadSkinImage(L"images/general/progress_glow.png");
    if (!glow_)
        ExitWithInstallationError();
    // The glow starts just left of the visible area.
    offset_ = -glow_->width();
}

CVistaProgressBar::~CVistaProgressBar() = default;

DWORD CVistaProgressBar::Now() const
{
    // A tick_ function, when set, replaces the platform clock.
    return tick_ ? tick_() : platform::GetTickCount();
}

BOOL CVistaProgressBar::Create(QWidget* parent, const QRect& rect, UINT id, bool border, bool visible)
{
    if (parent != nullptr && parentWidget() != parent)
        setParent(parent);
    if (id != 0)
        setObjectName(QString::number(id));
    if (border) {
        setFrameStyle(QFrame::Box | QFrame::Plain);
        setLineWidth(1);
    }
    setGeometry(rect);
    setVisible(visible);
    return TRUE;
}

void CVistaProgressBar::showEvent(QShowEvent* e)
{
    QFrame::showEvent(e);
    // The reference time is reset on show, so time spent hidden does not make the glow jump.
    previousTick_ = Now();
    // The timer fires every 20 ms, but the step is computed from elapsed time, so late ticks do
    // not slow the sweep.
    timers_.SetTimer(kAnimationTimer, 20);
}

void CVistaProgressBar::hideEvent(QHideEvent* e)
{
    QFrame::hideEvent(e);
    timers_.KillTimer(kAnimationTimer);
}

LRESULT CVistaProgressBar::WindowProc(UINT message, WPARAM wParam, LPARAM)
{
    // Messages other than this timer are ignored and answer 0.
    if (message != WM_TIMER || wParam != kAnimationTimer)
        return 0;
    // Unsigned subtraction keeps the step correct across a wrap of the tick counter. A 20 ms tick
    // moves the glow 20 * 5 / 10 = 10 pixels.
    const DWORD now = Now();
    // Half a pixel per millisecond.
    offset_ += static_cast<int>(static_cast<DWORD>(now - previousTick_) * 5u / 10u);
    previousTick_ = now;
    // Once the glow passes the right edge it restarts fully hidden at the left.
    if (offset_ > contentsRect().width())
        offset_ = -glow_->width();
    repaint();
    return 0;
}

bool CVistaProgressBar::event(QEvent* e)
{
    // Every window-message event is consumed here and never reaches QFrame.
    if (auto* m = WindowMessageEvent::From(e)) {
        m->result = WindowProc(m->message, m->wParam, m->lParam);
        m->handled = true;
        return true;
    }
    return QFrame::event(e);
}

void CVistaProgressBar::paintEvent(QPaintEvent*)
{
    QPainter screen(this);
    // Draw works from the contents' origin. The frame is drawn afterwards, untranslated, on top of
    // it.
    screen.translate(contentsRect().topLeft());
    Draw(screen);
    screen.resetTransform();
    drawFrame(&screen);
}

void CVistaProgressBar::Draw(QPainter& g)
{
    const QRect client(0, 0, contentsRect().width(), contentsRect().height());
    // The buffer starts filled with the theme's client colour.
    CMemDC2 buffer(&g, ArgbToGdi(Theme().client), &client);
    QPainter& dc = buffer.Dc();
    dc.setRenderHint(QPainter::Antialiasing);
    const RECT r{0, 0, client.width(), client.height()};
    // The layers are the base glow, then the moving glow image, then a fill over the upper half.
    FillRadialGlow(dc, r, 0, RGB(230, 230, 230), RGB(200, 200, 200), kCornersAll);
    dc.drawImage(QPoint(offset_, 0), *glow_);
    dc.fillRect(QRectF(r.left - 0.5, r.top - 0.5, client.width(), client.height() / 2.0),
                ArgbColor(0x64FFFFFF));
}

} // namespace ui
