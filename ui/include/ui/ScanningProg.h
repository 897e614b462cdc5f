// ScanningProg.h - CScanningProg, the scan page's strip of scan steps
// (registry, process, driver, privacy ...). Each step is a glass tile with a
// caption, an image, a state mark and a status text; the active step slides
// into the highlight frame in the middle, where a magnifier circles while
// that step runs.
//
// Timers (by id, on the strip): 101 every 5 ms while the strip slides, 102
// every 100 ms while the magnifier circles.
//
// Window thread only: the scan page brings the steps its engine threads
// report to the window thread before it calls the strip.
#pragma once

#include "platform/ui/messages.h"
#include "platform/ui/timers.h"
#include "ui/DrawUtils.h"

#include <QFont>
#include <QImage>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ui {

inline constexpr UINT kScanningProgControlId = 9866;

class CScanningProg : public QWidget {
    Q_OBJECT
public:
    static constexpr UINT_PTR kSlideTimer = 101;
    static constexpr UINT_PTR kPulseTimer = 102;
    static constexpr int kStepWidth = 125;
    static constexpr int kStepPitch = 135;

    struct Step {
        int id = 0;
        std::wstring caption;
        int count = 0;
        std::unique_ptr<QImage> image;
        RECT rect;
        bool state = false;
    };

    // Loads the state and magnifier images; a missing one shows the
    // installation message and ends the process.
    explicit CScanningProg(QWidget* parent = nullptr);
    ~CScanningProg() override;

    // Makes the strip a visible child of `parent` at (0, 0, 300, 300) and
    // makes its fonts. FALSE when it cannot.
    BOOL Create(QWidget* parent);
    // Returns the step's index; the strip takes the image.
    int AddStep(int id, const std::wstring& caption, std::unique_ptr<QImage> image);
    // Only these steps are shown, in this order.
    void SetSteps(const std::vector<int>& ids);
    void ResetSteps();
    // The first step with the id: state set with the count. Unknown ids do nothing.
    void SetStepState(int id, int count);
    // Slides the step with the id into the frame (an id not shown keeps the
    // active step, which still snaps into place).
    void SetActiveStep(int id);

    // ---- state
    const std::vector<Step>& Steps() const { return steps_; }
    const std::vector<int>& DisplayOrder() const { return display_; }
    int ActiveIndex() const { return active_; }
    int ScrollOffset() const { return scroll_; }
    bool IsScrolling() const { return scrolling_; }
    RECT Frame() const { return frame_; }
    QPoint MagnifierBase() const { return magnifierBase_; }
    int PulseX() const { return pulseX_; }
    int PulseY() const { return pulseY_; }
    int PulsePhase() const { return phase_; }
    platform::ui::WindowTimers& Timers() { return timers_; }
    // The status text a step at a display position shows, and whether it is
    // drawn in the "detected" colour and bold font.
    std::wstring StatusText(int position, bool* detected = nullptr) const;
    // The state mark of a step at a display position (null for the active one).
    const QImage* StateImage(int position) const;

    // Where time comes from (milliseconds, wrapping); tests set their own.
    void SetTickSource(std::function<DWORD()> source) { tick_ = std::move(source); }

    // Paints the strip as it shows itself into `g` at 0, 0.
    void Draw(QPainter& g);

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void hideEvent(QHideEvent* e) override;

private:
    void Layout();
    void Slide();
    void Pulse();
    DWORD Now() const;

    QFont boldFont_, regularFont_;
    std::vector<Step> steps_;
    std::vector<int> display_;
    RECT frame_;
    int active_ = 0;
    int scroll_ = 0;
    bool scrolling_ = false;
    std::unique_ptr<QImage> unknownImage_, checkImage_, errorImage_, magnifier_;
    QPoint magnifierBase_;
    int pulseX_ = 10, pulseY_ = 10;
    int phase_ = 0;
    long long lastPulse_ = -1;
    std::function<DWORD()> tick_;
    platform::ui::WindowTimers timers_;
};

} // namespace ui
