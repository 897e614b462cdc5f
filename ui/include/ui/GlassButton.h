// GlassButton.h - the push button of the skinned pages. It paints its
// parent's background beneath itself and then either an image (normal or
// hover) or a glass body in gradient colours, optionally an icon or a
// looping frame animation, and its caption in a theme font. A click sends
// WM_COMMAND with the control id to the parent, as a dialog button does, and
// gives the keyboard focus back to the parent. Reached by Tab, it shows the
// focus and Enter or Space presses it.
//
// Timers (by id, on the button): 1000 every 100 ms while the mouse is over
// it, 100 every 100 ms while the animation runs and the button is visible.
// Window thread only.
#pragma once

#include "platform/ui/messages.h"
#include "platform/ui/timers.h"

#include <QFont>
#include <QImage>
#include <QPushButton>

#include <memory>
#include <string>
#include <vector>

namespace ui {

class CGlassButton : public QPushButton {
    Q_OBJECT
public:
    // `id` is the control id: the object name and the command sent on a click.
    explicit CGlassButton(QWidget* parent = nullptr, UINT id = 0);
    ~CGlassButton() override;

    UINT ControlId() const { return id_; }
    // Sets the control id (and the object name) of a button made without one.
    void SetControlId(UINT id);
    void SetCaption(const std::wstring& caption);
    std::wstring Caption() const;

    // Sets the icon drawn above the caption (null when it cannot be loaded).
    void SetIcon(const std::wstring& path);
    // Images replace the glass body; the hover image shows under the mouse.
    void SetImages(const std::wstring& normalPath, const std::wstring& hoverPath);
    // Loads "<prefix><n>.<extension>" for n from first to last, skipping
    // files that cannot be loaded.
    void SetAnimationFrames(const std::wstring& prefix, const std::wstring& extension, int first, int last);
    // Starts looping the frames (nothing happens without any).
    void StartAnimation();

    // Gradient colours of the glass body (ARGB).
    void SetGradient(DWORD start, DWORD end) { gradStart_ = start, gradEnd_ = end; }
    void SetHoverGradient(DWORD start, DWORD end) { hoverStart_ = start, hoverEnd_ = end; }
    void SetTextColour(DWORD argb) { textColour_ = argb; }
    // The thin 0.5-pixel border and the grey glass when disabled.
    void SetThinBorder(bool thin) { thinBorder_ = thin; }
    // Large captions are underlined.
    void SetUnderline(bool underline) { underline_ = underline; }

    // ---- state
    bool IsHover() const { return hover_; }
    bool IsAnimating() const { return animating_; }
    int FrameCount() const { return static_cast<int>(frames_.size()); }
    int FrameIndex() const { return frameIndex_; }
    bool HasIcon() const { return iconSet_; }
    const QImage* Icon() const { return icon_.get(); }
    // The font the caption is drawn in at the button's present size.
    const QFont& CaptionFont() const;
    platform::ui::WindowTimers& Timers() { return timers_; }

    // Paints the button as it shows itself, onto `g` at the origin.
    void Draw(QPainter& g);

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;

private:
    void SetHover();
    void ClearHover();

    UINT id_;
    bool thinBorder_ = false;
    DWORD gradStart_, gradEnd_, hoverStart_, hoverEnd_, textColour_;
    bool underline_ = false;
    bool hover_ = false;
    bool iconSet_ = false;
    std::unique_ptr<QImage> icon_;
    const QImage* currentFrame_ = nullptr;
    std::unique_ptr<QImage> normalImage_, hoverImage_;
    bool animating_ = false;
    int frameIndex_ = 0;
    std::vector<std::unique_ptr<QImage>> frames_;
    platform::ui::WindowTimers timers_;
};

} // namespace ui
