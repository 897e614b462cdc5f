// VistaProgressBar.h - CVistaProgressBar, a busy indicator without a
// position: a grey trough across which a glow sweeps from left to right,
// over and over, while the control is visible (timer 100, every 20 ms).
// Window thread only.
#pragma once

#include "platform/ui/messages.h"
#include "platform/ui/timers.h"

#include <QFrame>
#include <QImage>

#include <functional>
#include <memory>

namespace ui {

class CVistaProgressBar : public QFrame {
    Q_OBJECT
public:
    static constexpr UINT_PTR kAnimationTimer = 100;

    // Loads the glow image; a missing one shows the installation message
    // and ends the process.
    explicit CVistaProgressBar(QWidget* parent = nullptr);
    ~CVistaProgressBar() override;

    // Makes the bar a child of `parent` at `rect`, with a border when asked,
    // visible when asked; `id` becomes its object name.
    BOOL Create(QWidget* parent, const QRect& rect, UINT id, bool border, bool visible);

    int Offset() const { return offset_; }
    int GlowWidth() const { return glow_ ? glow_->width() : 0; }
    platform::ui::WindowTimers& Timers() { return timers_; }
    // Where time comes from (milliseconds, wrapping); tests set their own.
    void SetTickSource(std::function<DWORD()> source) { tick_ = std::move(source); }

    // Paints the client area as it shows itself into `g` at 0, 0.
    void Draw(QPainter& g);

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;

private:
    DWORD Now() const;

    DWORD previousTick_ = 0;
    int offset_ = 0;
    std::unique_ptr<QImage> glow_;
    std::function<DWORD()> tick_;
    platform::ui::WindowTimers timers_;
};

} // namespace ui
