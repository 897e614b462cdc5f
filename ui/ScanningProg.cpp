// ScanningProg.cpp - the scan page's step strip.
#include "ui/ScanningProg.h"

#include "platform/sync.h"
#include "platform/text.h"
#include "ui/MemDC.h"
#include "ui/RLIBase.h"
#include "ui/ThemeColors.h"
#include "ui/TransparentParent.h"
#include "ui/UiContext.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>

namespace ui {

using namespace platform::ui;

namespace {

// Falls back to the given text when the toolkit string for `id` comes back empty.
std::wstring TextOr(UINT id, const wchar_t* fallback)
{
    std::wstring text = LoadToolkitString(id);
    return text.empty() ? std::wstring(fallback) : text;
}

// One line, centred, top-aligned, cut with an ellipsis when too wide.
void DrawStepText(QPainter& g, const RECT& r, const std::wstring& text, const QFont& font, DWORD argb)
{
    const QFontMetricsF fm(font);
    // The text is cut at the right to the rect's width.
    const QString cut = fm.elidedText(QString::fromStdWString(text), Qt::ElideRight, r.Width());
    const QBrush brush(ArgbColor(argb));
    DrawThemeString(&g, r.left, r.top, r.Width(), r.Height(), cut.toStdWString(), &font, &brush,
                    kStringAlignCenter, kStringAlignNear, false, false, kStringFormatNoWrap);
}

} // namespace

CScanningProg::CScanningProg(QWidget* parent) : QWidget(parent), timers_(this)
{
    setObjectName(QString::number(kScanningProgControlId));
    setWindowTitle(QStringLiteral("ProgressTab"));
    setAttribute(Qt::WA_OpaquePaintEvent);
    unknownImage_ = LoadSkinImage(L"images/progress/add_unknown.png");
    checkImage_ = LoadSkinImage(L"images/progress/add_check.png");
    errorImage_ = LoadSkinImage(L"images/progress/add_error.png");
    magnifier_ = LoadSkinImage(L"images/progress/scan.png");
    // All four images are required; if any fails to load, the program exits with an installation
    // error.
    if (!unknownImage_ || !checkImage_ || !errorImage_ || !magnifier_)
        ExitWithInstallationError();
}

CScanningProg::~CScanningProg() = default;

DWORD CScanningProg::Now() const
{
    // A set tick_ supplies the time; otherwise the system tick count is used.
    return tick_ ? tick_() : platform::GetTickCount();
}

BOOL CScanningProg::Create(QWidget* parent)
{
    if (parent != nullptr && parentWidget() != parent)
        setParent(parent);
    setGeometry(0, 0, 300, 300);
    boldFont_ = CreateThemeFont(-1, true, false, false);
    regularFont_ = CreateThemeFont(-1, false, false, false);
    show();
    // Layout runs once the widget is shown, using the size it has at that point.
    Layout();
    return TRUE;
}

// Returns the step's index in steps_, not its id. A step shows only once SetSteps lists its id.
int CScanningProg::AddStep(int id, const std::wstring& caption, std::unique_ptr<QImage> image)
{
    Step step;
    step.id = id;
    step.caption = caption;
    step.image = std::move(image);
    steps_.push_back(std::move(step));
    return static_cast<int>(steps_.size()) - 1;
}

void CScanningProg::SetSteps(const std::vector<int>& ids)
{
    // The order of ids here gives each step's position. An id with no step gets no rect.
    display_ = ids;
    Layout();
}

// Clears every result and returns to the first position at once, with no slide.
void CScanningProg::ResetSteps()
{
    for (Step& step : steps_) {
        step.state = false;
        step.count = 0;
    }
    active_ = 0;
    scroll_ = 0;
    scrolling_ = false;
    Layout();
}

// Only the first step with `id` changes, and it is repainted at once. An unknown id is ignored.
void CScanningProg::SetStepState(int id, int count)
{
    for (Step& step : steps_) {
        if (step.id == id) {
            step.state = true;
            step.count = count;
            repaint();
            return;
        }
    }
}

void CScanningProg::SetActiveStep(int id)
{
    // Any slide still going finishes at once.
    scroll_ = active_ * kStepPitch;
    // An id that is not displayed keeps the previous position, but the slide timer still starts.
    // The pulse stops during the slide, and the slide ticks every 5 ms.
    auto it = std::find(display_.begin(), display_.end(), id);
    if (it != display_.end())
        active_ = static_cast<int>(it - display_.begin());
    scrolling_ = true;
    timers_.KillTimer(kPulseTimer);
    lastPulse_ = -1;
    timers_.SetTimer(kSlideTimer, 5);
}

void CScanningProg::Layout()
{
    constexpr int kMargin = 8;
    const int l = 0, t = 0, r = width(), b = height();
    const int n = static_cast<int>(display_.size());
    // Steps are kStepPitch apart. For example, 4 steps span kStepWidth + 3*kStepPitch.
    const int strip = kStepWidth + kStepPitch * std::max(0, n - 1);
    // Every step shows whole. When the strip fits the width it stays put,
    // centred, and the frame moves along it; otherwise the strip slides
    // under the frame, which sits left of the middle as far as the last step
    // needs to fit at the right.
    int frameLeft = 0, stripLeft = 0;
    if (strip + 2 * kMargin <= r - l) {
        stripLeft = l + (r - l - strip) / 2;
        frameLeft = stripLeft + scroll_;
    } else {
        // The frame sits 62 px left of the middle, pulled left so the strip's end fits within the
        // margin, and never left of the margin.
        frameLeft = std::max(l + kMargin, std::min((l + r) / 2 - 62, r - kMargin - strip));
        stripLeft = frameLeft - scroll_;
    }
    frame_ = RECT{frameLeft, t + 8, frameLeft + kStepWidth, b - 9};
    magnifierBase_ = QPoint(frameLeft + 10, t + 28);
    for (std::size_t p = 0; p < display_.size(); ++p) {
        for (Step& step : steps_) {
            if (step.id != display_[p])
                continue;
            const int x = stripLeft + kStepPitch * static_cast<int>(p);
            step.rect = RECT{x, t + 8, x + kStepWidth, b - 9};
            break;
        }
    }
}

void CScanningProg::Slide()
{
    // Moves 8 px per tick toward the active step. It snaps to the target on arrival, so a pitch
    // that is not a multiple of 8 still stops exactly.
    const int target = active_ * kStepPitch;
    bool reached = true;
    if (scroll_ < target) {
        scroll_ += 8;
        reached = scroll_ >= target;
    } else if (scroll_ > target) {
        scroll_ -= 8;
        reached = scroll_ <= target;
    }
    // On arrival, the slide timer ends and the 100 ms pulse begins.
    if (reached) {
        scroll_ = target;
        timers_.KillTimer(kSlideTimer);
        timers_.SetTimer(kPulseTimer, 100);
        scrolling_ = false;
    }
    Layout();
    repaint();
}

void CScanningProg::Pulse()
{
    const DWORD now = Now();
    // The step is 16 px on the first pulse or when pulses come within 151 ms of each other; a
    // longer gap doubles it to 32 px.
    const int s =
        (lastPulse_ == -1 || static_cast<DWORD>(now - static_cast<DWORD>(lastPulse_)) < 151) ? 16 : 32;
    // The magnifier travels the square 10..55: right, down, left, then up. In phases 0 and 1 the
    // overshoot carries onto the next axis; for example, x 50 + 16 = 66 becomes x = 55 and y + 11.
    switch (phase_) {
    case 0:
        pulseX_ += s;
        if (pulseX_ >= 55) {
            pulseY_ += pulseX_ - 55;
            pulseX_ = 55;
            phase_ = 1;
        }
        break;
    case 1:
        pulseY_ += s;
        if (pulseY_ >= 55) {
            pulseX_ += 55 - pulseY_;
            pulseY_ = 55;
            phase_ = 2;
        }
        break;
    case 2:
        pulseX_ -= s;
        if (pulseX_ <= 10) {
            pulseX_ = 10;
            phase_ = 3;
        }
        break;
    default:
        pulseY_ -= s;
        if (pulseY_ <= 10) {
            pulseY_ = 10;
            phase_ = 0;
        }
        break;
    }
    // Only the frame's area is repainted.
    update(frame_.ToQRect());
    lastPulse_ = now;
}

LRESULT CScanningProg::WindowProc(UINT message, WPARAM wParam, LPARAM)
{
    // Only timer messages are handled, dispatched by timer id. Everything else returns 0.
    if (message != WM_TIMER)
        return 0;
    if (wParam == kSlideTimer)
        Slide();
    else if (wParam == kPulseTimer)
        Pulse();
    return 0;
}

bool CScanningProg::event(QEvent* e)
{
    // Window-message events go to WindowProc, and their result is stored and marked handled.
    if (auto* m = WindowMessageEvent::From(e)) {
        m->result = WindowProc(m->message, m->wParam, m->lParam);
        m->handled = true;
        return true;
    }
    return QWidget::event(e);
}

void CScanningProg::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    Layout();
}

void CScanningProg::hideEvent(QHideEvent* e)
{
    // Stopping the pulse and resetting lastPulse_ makes the next pulse start with the small step.
    // The slide timer is not stopped here.
    timers_.KillTimer(kPulseTimer);
    lastPulse_ = -1;
    QWidget::hideEvent(e);
}

// ----------------------------------------------------------------- painting

std::wstring CScanningProg::StatusText(int position, bool* detected) const
{
    // The active position always reads "Scanning". A position out of range gives empty text, and
    // `detected` is set only when a scanned step has a positive count.
    if (detected != nullptr)
        *detected = false;
    if (position == active_)
        return TextOr(4000, L"Scanning");
    if (position < 0 || position >= static_cast<int>(display_.size()))
        return {};
    for (const Step& step : steps_) {
        if (step.id != display_[position])
            continue;
        if (!step.state)
            return TextOr(4001, L"Not Scanned");
        if (step.count <= 0)
            return TextOr(4003, L"No Items");
        if (detected != nullptr)
            *detected = true;
        const std::wstring format = step.count == 1 ? TextOr(4004, L"%d Item") : TextOr(4002, L"%d Items");
        return platform::text::Format(format.c_str(), step.count);
    }
    return {};
}

const QImage* CScanningProg::StateImage(int position) const
{
    // The active position and positions out of range get no mark. An unscanned step gets the
    // unknown mark, a count of 0 gets the check mark, and any count above 0 gets the error mark.
    if (position == active_ || position < 0 || position >= static_cast<int>(display_.size()))
        return nullptr;
    for (const Step& step : steps_) {
        if (step.id != display_[position])
            continue;
        if (!step.state)
            return unknownImage_.get();
        return step.count < 1 ? checkImage_.get() : errorImage_.get();
    }
    return nullptr;
}

void CScanningProg::paintEvent(QPaintEvent*)
{
    if (TransparentParentOf(this) == nullptr)
        return; // drawn only on a skinned page
    QPainter screen(this);
    Draw(screen);
}

void CScanningProg::Draw(QPainter& target)
{
    const CThemeColors& theme = Theme();
    const int w = width(), h = height();
    // Until the page has painted, the strip lies on the client colour.
    const std::unique_ptr<CMemDC2> buffer = BufferOverParent(this, &target, ArgbToGdi(theme.client));
    QPainter& g = buffer->Dc();
    g.setRenderHint(QPainter::Antialiasing);
    g.setRenderHint(QPainter::SmoothPixmapTransform);
    DrawHeaderGlass(g, 0, 0, w, h, false);
    // The clip leaves 2 px clear at each side.
    g.setClipRect(QRect(2, 0, (w - 4) - 2, h));

    for (std::size_t p = 0; p < display_.size(); ++p) {
        const Step* step = nullptr;
        for (const Step& s : steps_)
            if (s.id == display_[p]) {
                step = &s;
                break;
            }
        if (step == nullptr)
            continue;
        const RECT& r = step->rect;
        DrawGlassPanel(g, r.left + 5, r.top + 5, r.right - 5, r.bottom - 5, false, true);
        DrawStepText(g, RECT{r.left, r.top + 10, r.right, r.bottom}, step->caption, boldFont_,
                     theme.progress_text);
        if (step->image != nullptr && !step->image->isNull()) {
            // The image is centred and placed 30 px down. Its mark sits at the image's
            // bottom-right, raised 4 px.
            const int ix = r.left + (r.Width() - step->image->width()) / 2;
            const int iy = r.top + 30;
            g.drawImage(QPoint(ix, iy), *step->image);
            if (const QImage* mark = StateImage(static_cast<int>(p)))
                g.drawImage(QPoint(ix + step->image->width() - mark->width(),
                                   iy + step->image->height() - 4 - mark->height()),
                            *mark);
        }
        bool detected = false;
        const std::wstring status = StatusText(static_cast<int>(p), &detected);
        // The status occupies the bottom 25 px, in bold and the detected colour when items were
        // found.
        DrawStepText(g, RECT{r.left, r.bottom - 25, r.right, r.bottom}, status,
                     detected ? boldFont_ : regularFont_,
                     detected ? theme.progress_text_detected : theme.progress_text);
    }

    DrawRoundRectPanel(g, frame_.left, frame_.top, frame_.Width(), frame_.Height(), 20, 0x23FFFFFF,
                       0x00000000, 2, kCornersAll);
    // The magnifier is hidden while the strip slides. Otherwise it is drawn at its base plus the
    // pulse offset.
    if (!scrolling_ && magnifier_ != nullptr)
        g.drawImage(magnifierBase_ + QPoint(pulseX_, pulseY_), *magnifier_);
}

} // namespace ui
