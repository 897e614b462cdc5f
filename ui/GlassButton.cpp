// GlassButton.cpp - the skinned push button.
#include "ui/GlassButton.h"

#include "platform/text.h"
#include "ui/BaseDlg.h"
#include "ui/DrawUtils.h"
#include "ui/KeyboardFocus.h"
#include "ui/MemDC.h"
#include "ui/ThemeColors.h"
#include "ui/TransparentParent.h"

#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

namespace ui {

using namespace platform::ui;

namespace {
// Timer identifiers that WindowProc uses to tell WM_TIMER messages apart; both timers run every
// 100 ms.
constexpr UINT_PTR kHoverTimer = 1000;
constexpr UINT_PTR kAnimationTimer = 100;
} // namespace

// The theme's button colours are read once, here. A nonzero id also becomes the object name.
CGlassButton::CGlassButton(QWidget* parent, UINT id) : QPushButton(parent), id_(id), timers_(this)
{
    const CThemeColors& theme = Theme();
    gradStart_ = theme.button.start;
    gradEnd_ = theme.button.end;
    hoverStart_ = theme.button.overstart;
    hoverEnd_ = theme.button.overend;
    textColour_ = theme.button.text;
    if (id != 0)
        setObjectName(QString::number(id));
    // Draw covers every pixel from its buffer, so Qt need not clear the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Mouse tracking delivers move events without a button held, so hovering is noticed as soon as
    // the cursor moves over the button.
    setMouseTracking(true);
    // Each click is forwarded to the parent together with the control id.
    connect(this, &QPushButton::clicked, this, [this] { NotifyParent(this, id_, 0); });
}

CGlassButton::~CGlassButton() = default;

void CGlassButton::SetControlId(UINT id)
{
    id_ = id;
    setObjectName(QString::number(id));
}

void CGlassButton::SetCaption(const std::wstring& caption)
{
    setText(QString::fromStdWString(caption));
}

std::wstring CGlassButton::Caption() const
{
    return text().toStdWString();
}

void CGlassButton::SetIcon(const std::wstring& path)
{
    // iconSet_ stays true even when loading fails; Draw checks icon_ separately before making room
    // for an icon.
    iconSet_ = true;
    icon_ = LoadSkinImage(path);
}

void CGlassButton::SetImages(const std::wstring& normalPath, const std::wstring& hoverPath)
{
    normalImage_ = LoadSkinImage(normalPath);
    hoverImage_ = LoadSkinImage(hoverPath);
}

void CGlassButton::SetAnimationFrames(const std::wstring& prefix, const std::wstring& extension, int first,
                                      int last)
{
    // The current frame pointer is cleared before the frames it points into are destroyed. Frames
    // that fail to load are skipped, so the indices close up.
    currentFrame_ = nullptr;
    frames_.clear();
    for (int n = first; n <= last; ++n) {
        auto frame = LoadSkinImage(platform::text::Format(L"%s%d.%s", prefix.c_str(), n, extension.c_str()));
        if (frame)
            frames_.push_back(std::move(frame));
    }
    // Keeps the index valid for the new frame list; an empty list resets it to 0.
    if (frameIndex_ >= FrameCount())
        frameIndex_ = 0;
}

void CGlassButton::StartAnimation()
{
    if (frames_.empty())
        return;
    animating_ = true;
    frameIndex_ = 0;
    currentFrame_ = frames_.front().get();
    // Every 100 ms WindowProc advances to the next frame and repaints.
    timers_.SetTimer(kAnimationTimer, 100);
    repaint();
}

const QFont& CGlassButton::CaptionFont() const
{
    const CThemeColors& theme = Theme();
    const int w = width(), h = height();
    // Icon buttons need more than 100 pixels of height and 200 of width for the title font; other
    // buttons need a height of 51. For example, a 120×60 plain button uses it.
    const bool large = iconSet_ ? (h > 100 && w > 200) : h >= 51;
    if (!large)
        return theme.ButtonFont;
    return underline_ ? theme.TitleUnderlineFont : theme.TitleFont;
}

// ---------------------------------------------------------------- painting

void CGlassButton::paintEvent(QPaintEvent*)
{
    // Without a transparent parent, nothing is painted.
    if (TransparentParentOf(this) == nullptr)
        return; // only drawn on a skinned parent
    QPainter screen(this);
    Draw(screen);
}

void CGlassButton::Draw(QPainter& target)
{
    const int w = width(), h = height();
    // Until the parent has painted, the button lies on the client colour.
    const DWORD c = Theme().client;
    // The client colour's red, green and blue bytes become the buffer's fallback background.
    std::unique_ptr<CMemDC2> buffer =
        BufferOverParent(this, &target, RGB(BYTE(c >> 16), BYTE(c >> 8), BYTE(c)));
    QPainter& g = buffer->Dc();
    g.setRenderHint(QPainter::Antialiasing);
    g.setRenderHint(QPainter::SmoothPixmapTransform);

    const bool iconLoaded = iconSet_ && icon_ != nullptr;
    // With an icon, the glass body starts a seventh of the height down; h = 70 gives 10.
    const int o = iconLoaded ? h / 7 : 0;
    const bool pressed = isDown();
    const bool enabled = isEnabled();
    // Hover looks are suppressed while the button is held down.
    const bool hoverApplies = hover_ && !pressed;
    const QImage* image = (hoverApplies && enabled && hoverImage_) ? hoverImage_.get() : normalImage_.get();

    if (enabled) {
        if (image != nullptr)
            g.drawImage(QPoint(w / 2 - image->width() / 2, 0), *image);
        else if (hoverApplies)
            DrawGlassButtonBody(g, 0, o, w, h, true, thinBorder_, hoverStart_, hoverEnd_);
        else
            DrawGlassButtonBody(g, 0, o, w, h, false, thinBorder_, gradStart_, gradEnd_);
    } else {
        // Disabled buttons show the normal image fully grey, a grey thin-border body, or the
        // disabled glass.
        if (normalImage_ != nullptr)
            DrawImageGrey(g, normalImage_.get(), w / 2 - normalImage_->width() / 2, 0, normalImage_->width(),
                          normalImage_->height(), 0);
        else if (thinBorder_)
            DrawGlassButtonBody(g, 0, o, w, h, true, true, 0xFF7A7A7A, 0xFF999999);
        else
            DrawGlassDisabled(g, 0, o, w, h);
    }

    if (iconSet_) {
        // While animating, the current frame replaces the icon.
        const QImage* top = (animating_ && currentFrame_ != nullptr) ? currentFrame_ : icon_.get();
        if (top != nullptr)
            g.drawImage(QPoint(w / 2 - top->width() / 2, 0), *top);
    }

    const std::wstring caption = Caption();
    if (!caption.empty()) {
        const QBrush brush(ArgbColor(textColour_));
        const QFont& font = CaptionFont();
        // With an icon, the caption is bottom-aligned above the lowest tenth of the button;
        // otherwise it is centred both ways.
        if (iconLoaded)
            DrawThemeString(&g, 0, 0, w, h - h / 10, caption, &font, &brush, kStringAlignCenter,
                            kStringAlignFar);
        else
            DrawThemeString(&g, 0, 0, w, h, caption, &font, &brush, kStringAlignCenter, kStringAlignCenter);
    }
    if (hasFocus())
        DrawFocusRect(g, QRectF(2, o + 2, w - 4, h - o - 4), ArgbColor(textColour_));
    buffer.reset(); // copies the buffer to the button
}

// ------------------------------------------------------------------ mouse

void CGlassButton::SetHover()
{
    // Only the transition repaints. The hover timer lets WindowProc clear hover once the cursor is
    // outside, even if no leave event arrives.
    if (hover_)
        return;
    hover_ = true;
    update();
    timers_.SetTimer(kHoverTimer, 100);
}

void CGlassButton::ClearHover()
{
    if (!hover_)
        return;
    hover_ = false;
    timers_.KillTimer(kHoverTimer);
    update();
}

void CGlassButton::mouseMoveEvent(QMouseEvent* e)
{
    SetHover();
    QPushButton::mouseMoveEvent(e);
}

void CGlassButton::enterEvent(QEnterEvent* e)
{
    SetHover();
    QPushButton::enterEvent(e);
}

void CGlassButton::leaveEvent(QEvent* e)
{
    ClearHover();
    QPushButton::leaveEvent(e);
}

void CGlassButton::mouseReleaseEvent(QMouseEvent* e)
{
    // Guarded pointers turn null if the release's click handling destroys the button or its
    // parent, so focus is only moved when both still exist.
    QPointer<QWidget> parent = parentWidget();
    QPointer<CGlassButton> self = this;
    QPushButton::mouseReleaseEvent(e);
    // The focus goes back to the page, so its keys keep working.
    if (self && parent)
        parent->setFocus();
}

void CGlassButton::keyPressEvent(QKeyEvent* e)
{
    // Keys that ClickOnEnter does not consume get the default button handling.
    if (!ClickOnEnter(this, e))
        QPushButton::keyPressEvent(e);
}

void CGlassButton::showEvent(QShowEvent* e)
{
    // animating_ survives hiding, so showing the button again resumes the frame timer that
    // hideEvent stopped.
    if (animating_)
        timers_.SetTimer(kAnimationTimer, 100);
    QPushButton::showEvent(e);
}

void CGlassButton::hideEvent(QHideEvent* e)
{
    timers_.KillTimer(kAnimationTimer);
    QPushButton::hideEvent(e);
}

LRESULT CGlassButton::WindowProc(UINT message, WPARAM wParam, LPARAM)
{
    // Only timer messages are acted on; every message returns 0.
    if (message != WM_TIMER)
        return 0;
    if (wParam == kHoverTimer) {
        if (!rect().contains(mapFromGlobal(QCursor::pos())))
            ClearHover();
    } else if (wParam == kAnimationTimer && !frames_.empty()) {
        // The index wraps to the first frame after the last.
        frameIndex_ = (frameIndex_ + 1) % FrameCount();
        currentFrame_ = frames_[frameIndex_].get();
        repaint();
    }
    return 0;
}

bool CGlassButton::event(QEvent* e)
{
    // Window-message events are answered by WindowProc and marked handled; all other events go to
    // QPushButton.
    if (auto* m = WindowMessageEvent::From(e)) {
        m->result = WindowProc(m->message, m->wParam, m->lParam);
        m->handled = true;
        return true;
    }
    return QPushButton::event(e);
}

} // namespace ui
