// BaseFrameWnd.cpp - the skinned main-window base.
#include "ui/BaseFrameWnd.h"

#include "platform/ui/services.h"
#include "ui/BaseDlg.h"
#include "ui/DrawUtils.h"
#include "ui/ThemeColors.h"
#include "ui/UiContext.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QShortcut>
#include <QToolTip>

namespace ui {

using namespace platform::ui;

namespace {

constexpr int kMinWidth = 800;
constexpr int kMinHeight = 580;
constexpr int kTopButtonSize = 31;
constexpr int kPageInset = 8;
// The page area spans (9, 40) to the client's size less 10 on each axis.
static_assert(kMinWidth - 18 - 2 * kPageInset == kDefaultPageWidth);
static_assert(kMinHeight - 49 - 2 * kPageInset == kDefaultPageHeight);

// Slot i of images_ is loaded from path i, so the image index constants used when painting refer
// to positions in this list.
const wchar_t* const kFrameImagePaths[] = {
    L"images/Main/bg.png",
    L"images/Main/upper_left.png",
    L"images/Main/upper_right.png",
    L"images/Main/upper_stretch.png",
    L"images/Main/lower_left.png",
    L"images/Main/lower_right.png",
    L"images/Main/lower_stretch.png",
    L"images/Main/left_stretch.png",
    L"images/Main/right_stretch.png",
    L"images/Main/Tabs/tab_left.png",
    L"images/Main/Tabs/tab_right.png",
    L"images/Main/Tabs/tab_stretch.png",
    L"images/Main/Tabs/active_tab_left.png",
    L"images/Main/Tabs/active_tab_right.png",
    L"images/Main/Tabs/active_tab_stretch.png",
};

// The colour's own alpha is replaced, not scaled.
QColor WithAlpha(DWORD argb, int alpha)
{
    QColor c = ArgbColor(argb);
    c.setAlpha(alpha);
    return c;
}

// A horizontal band fading between transparent and `colour` with the blend
// factors at their positions (0: transparent, 1: the colour).
void FillGlowBand(QPainter& g, qreal x, qreal y, qreal w, qreal h, DWORD colour,
                  std::initializer_list<std::pair<qreal, qreal>> blend)
{
    if (w <= 0 || h <= 0)
        return;
    QLinearGradient grad(QPointF(x, 0), QPointF(x + w, 0));
    const QColor full = ArgbColor(colour);
    for (const auto& [position, factor] : blend)
        grad.setColorAt(position, WithAlpha(colour, qRound(full.alpha() * factor)));
    g.fillRect(QRectF(x, y, w, h), grad);
}

void DrawStretched(QPainter& g, const QImage* image, int x, int y, int w, int h)
{
    // Nothing is drawn for a missing image or an empty target. The image is scaled to fill the
    // rectangle.
    if (image == nullptr || image->isNull() || w <= 0 || h <= 0)
        return;
    g.drawImage(QRect(x, y, w, h), *image);
}

int Iw(const QImage* image)
{
    // A missing image counts as zero wide and zero high, so the layout arithmetic still works.
    return image != nullptr ? image->width() : 0;
}

int Ih(const QImage* image)
{
    return image != nullptr ? image->height() : 0;
}

} // namespace

CBaseFrameWnd::CBaseFrameWnd(QWidget* parent) : QWidget(parent)
{
    for (int i = 0; i < kFrameImageCount; ++i) {
        images_[i] = LoadSkinImage(kFrameImagePaths[i]);
        // Every frame image is drawn on every paint. A missing one ends the program as an
        // installation error.
        if (!images_[i])
            ExitWithInstallationError();
    }
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Mouse tracking delivers moves with no button held, which the hover highlight of tabs and top
    // buttons needs.
    setMouseTracking(true);
    setMinimumSize(kMinWidth, kMinHeight);
    // The tabs for the keyboard: Ctrl+Tab and Ctrl+Page Down to the next,
    // with Shift or Page Up to the one before, wherever the focus is.
    const std::pair<QKeySequence, int> steps[] = {
        {QKeySequence(Qt::CTRL | Qt::Key_Tab), 1},
        {QKeySequence(Qt::CTRL | Qt::Key_PageDown), 1},
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), -1},
        {QKeySequence(Qt::CTRL | Qt::Key_Backtab), -1},
        {QKeySequence(Qt::CTRL | Qt::Key_PageUp), -1},
    };
    for (const auto& [keys, by] : steps) {
        auto* shortcut = new QShortcut(keys, this);
        // A structured binding cannot be captured directly by a lambda before C++20, so the step
        // is copied into its own capture.
        connect(shortcut, &QShortcut::activated, this, [this, by = by] { StepTab(by); });
    }
}

void CBaseFrameWnd::StepTab(int by)
{
    const int count = TabCount();
    if (!navigationEnabled_ || count == 0)
        return;
    // With no tab selected, for example while ShowPage shows a page, stepping counts from tab 0.
    const int from = selectedTab_ < 0 ? 0 : selectedTab_;
    // The double modulo wraps both ways. With 4 tabs, stepping back from 0 gives ((0 - 1) % 4 + 4)
    // % 4 = 3. SelectTabInternal may still refuse through CanSelectTab, leaving the selection as
    // it was.
    SelectTabInternal(((from + by) % count + count) % count);
    // The keyboard goes on in the page the tab shows.
    if (selectedTab_ >= 0 && tabs_[selectedTab_].page != nullptr && tabs_[selectedTab_].page->isVisible())
        tabs_[selectedTab_].page->setFocus(Qt::TabFocusReason);
}

CBaseFrameWnd::~CBaseFrameWnd() = default;

bool CBaseFrameWnd::Create()
{
    // The caption font: the message font, bold, 12 pixels high.
    captionFont_ = QApplication::font();
    captionFont_.setPixelSize(12);
    captionFont_.setWeight(QFont::Bold);
    setFont(captionFont_);

    IProfile& profile = Profile();
    // Position defaults to the origin and size to the minimum. A stored size below the minimum is
    // raised to it.
    int x = static_cast<int>(profile.GetInt(L"", L"XPos", 0));
    int y = static_cast<int>(profile.GetInt(L"", L"YPos", 0));
    const int w = static_cast<int>(profile.GetInt(L"", L"Width", kMinWidth));
    const int h = static_cast<int>(profile.GetInt(L"", L"Height", kMinHeight));
    // A window closed while minimised stored the far-off position minimised
    // windows get; it opens at the origin instead.
    if (x < 0)
        x = 0;
    if (y < 0)
        y = 0;
    // placing_ stops the move and resize events caused by restoring the placement from being
    // written straight back to the profile.
    placing_ = true;
    move(x, y);
    resize(std::max(w, kMinWidth), std::max(h, kMinHeight));
    placing_ = false;
    // created_ is set before layout and OnCreate, so tabs added in OnCreate lay themselves out at
    // once. A result of -1 from OnCreate fails creation.
    created_ = true;
    RecalcLayout();
    if (OnCreate() == -1)
        return false;
    // Top buttons added during creation take their places now.
    RecalcLayout();
    return true;
}

// ------------------------------------------------------------------ tabs

int CBaseFrameWnd::MeasureCaption(const std::wstring& caption) const
{
    const QFontMetrics fm(font());
    const int width = fm.horizontalAdvance(QString::fromStdWString(caption));
    // Narrow captions get a fixed 65 and wider ones get 5 extra pixels. So 40 gives 65, and 80
    // gives 85.
    return width < 60 ? 65 : width + 5;
}

int CBaseFrameWnd::AddTab(const std::wstring& caption, QWidget* page, std::unique_ptr<QImage> image)
{
    Tab tab;
    tab.image = std::move(image);
    tab.caption = caption;
    tab.page = page;
    tab.contentWidth = MeasureCaption(caption);
    tabs_.push_back(std::move(tab));
    const int index = static_cast<int>(tabs_.size()) - 1;
    // A page not selected is hidden. The first tab's page is hidden too, but SelectTabInternal
    // shows it just below.
    if (page != nullptr && index != selectedTab_)
        page->hide();
    if (created_)
        RecalcLayout();
    // Whenever no tab is selected, including after ShowPage, the newly added tab is selected,
    // subject to CanSelectTab.
    if (selectedTab_ == -1)
        SelectTabInternal(index);
    return index;
}

int CBaseFrameWnd::AddTopButton(UINT command, const std::wstring& tooltip, std::unique_ptr<QImage> normal,
                                std::unique_ptr<QImage> hover, std::unique_ptr<QImage> pressed)
{
    TopButton button;
    button.normal = std::move(normal);
    button.hover = std::move(hover);
    button.pressed = std::move(pressed);
    button.command = command;
    // The tooltip buffer holds 99 characters and the terminator.
    button.tooltip = tooltip.substr(0, 99);
    topButtons_.push_back(std::move(button));
    return static_cast<int>(topButtons_.size()) - 1;
}

QWidget* CBaseFrameWnd::TabPage(int index) const
{
    // Out-of-range indices give null, an empty rectangle, 0 or an empty string rather than
    // failing.
    if (index < 0 || index >= TabCount())
        return nullptr;
    return tabs_[index].page;
}

QRect CBaseFrameWnd::TabRect(int index) const
{
    if (index < 0 || index >= TabCount())
        return {};
    return tabs_[index].rect;
}

QRect CBaseFrameWnd::TopButtonRect(int index) const
{
    if (index < 0 || index >= TopButtonCount())
        return {};
    return topButtons_[index].rect;
}

UINT CBaseFrameWnd::TopButtonCommand(int index) const
{
    if (index < 0 || index >= TopButtonCount())
        return 0;
    return topButtons_[index].command;
}

std::wstring CBaseFrameWnd::TopButtonTooltip(int index) const
{
    if (index < 0 || index >= TopButtonCount())
        return {};
    return topButtons_[index].tooltip;
}

QRect CBaseFrameWnd::PageRect() const
{
    // Pages sit 8 pixels inside the page area on every side.
    return pageArea_.adjusted(kPageInset, kPageInset, -kPageInset, -kPageInset);
}

void CBaseFrameWnd::PlacePage(QWidget* page)
{
    if (page == nullptr)
        return;
    // The page is reparented to the frame so its geometry is in frame coordinates.
    if (page->parentWidget() != this)
        page->setParent(this);
    page->setGeometry(PageRect());
}

void CBaseFrameWnd::SetTabPage(int index, QWidget* page)
{
    if (index < 0 || index >= TabCount())
        return;
    Tab& tab = tabs_[index];
    // Replacing the selected tab's page hides the old one and shows the new one in place. For
    // other tabs the page is only positioned.
    if (index == selectedTab_) {
        if (tab.page != nullptr && tab.page != page)
            tab.page->hide();
        tab.page = page;
        if (page != nullptr) {
            PlacePage(page);
            page->show();
        }
        return;
    }
    tab.page = page;
    PlacePage(page);
}

void CBaseFrameWnd::ShowPage(QWidget* page)
{
    // Only one page is hidden here: the selected tab's page if it differs, otherwise the page
    // shown before.
    if (selectedTab_ >= 0 && tabs_[selectedTab_].page != nullptr && tabs_[selectedTab_].page != page)
        tabs_[selectedTab_].page->hide();
    else if (shownPage_ != nullptr && shownPage_ != page)
        shownPage_->hide();
    if (page != nullptr) {
        PlacePage(page);
        page->show();
    }
    shownPage_ = page;
    // Clearing the selection stops any tab being painted selected while a page outside the tabs is
    // shown.
    selectedTab_ = -1;
    update();
}

void CBaseFrameWnd::SelectTab(int index)
{
    if (index < 0 || index >= TabCount())
        return;
    SelectTabInternal(index);
}

void CBaseFrameWnd::SelectTabInternal(int index)
{
    // CanSelectTab can refuse, leaving pages and selection untouched. The index is not
    // range-checked here; every caller passes a valid one.
    if (!CanSelectTab())
        return;
    QWidget* next = tabs_[index].page;
    if (selectedTab_ >= 0 && tabs_[selectedTab_].page != nullptr && tabs_[selectedTab_].page != next)
        tabs_[selectedTab_].page->hide();
    // Both the previous tab's page and any page from ShowPage are hidden, so only the new tab's
    // page remains visible.
    if (shownPage_ != nullptr && shownPage_ != next)
        shownPage_->hide();
    shownPage_ = nullptr;
    selectedTab_ = index;
    if (next != nullptr) {
        PlacePage(next);
        next->show();
    }
    update();
    // OnTabSelected runs after the new page is shown and the repaint is queued.
    OnTabSelected();
}

void CBaseFrameWnd::EnableNavigation(bool enabled)
{
    navigationEnabled_ = enabled;
    // A repaint is needed because tab images, captions and hover glows change with this flag.
    update();
}

// ---------------------------------------------------------------- layout

void CBaseFrameWnd::RecalcLayout()
{
    const int cw = width(), ch = height();
    if (cw <= 0 || ch <= 0)
        return;
    // At 800 by 580 the page area runs from (9, 40) to (790, 570).
    pageArea_ = QRect(QPoint(9, 40), QPoint(cw - 9 - 1, ch - 9 - 1));

    // Top buttons from the last added, right to left without gaps.
    int right = cw - 14;
    for (auto it = topButtons_.rbegin(); it != topButtons_.rend(); ++it) {
        // At width 800 with two buttons, the last spans x 755 to 785 and the first 724 to 754. The
        // strip then starts 5 further left, at 719.
        it->rect = QRect(right - kTopButtonSize, 7, kTopButtonSize, kTopButtonSize);
        right -= kTopButtonSize;
    }
    // With no buttons the strip is zero wide at cw - 14, so it contains no point and tabs end at
    // cw - 14.
    const int stripLeft = topButtons_.empty() ? cw - 14 : right - 5;
    topStrip_ = QRect(QPoint(stripLeft, 7), QPoint(cw - 14 - 1, 38 - 1));

    // Tabs from the last, right-aligned against the top-button strip.
    int tabRight = topStrip_.left();
    for (auto it = tabs_.rbegin(); it != tabs_.rend(); ++it) {
        const int w = it->contentWidth + 34;
        // Tabs are 34 wider than their content, 35 high, with 3-pixel gaps. A 65-wide caption
        // ending at 719 gives a tab spanning 620 to 718.
        it->rect = QRect(tabRight - w, 5, w, 35);
        tabRight -= w + 3;
    }
    const int firstLeft = tabs_.empty() ? topStrip_.left() : tabs_.front().rect.left();
    // The tab strip reaches 3 pixels left of the first tab and up to the top-button strip. It is
    // used for hit testing.
    tabStrip_ = QRect(QPoint(firstLeft - 3, 5), QPoint(topStrip_.left() - 1, 40 - 1));

    // Only the visible page gets the new geometry here; the loop below then moves every tab page
    // parented to the frame.
    if (selectedTab_ >= 0 && tabs_[selectedTab_].page != nullptr)
        PlacePage(tabs_[selectedTab_].page);
    else if (shownPage_ != nullptr)
        PlacePage(shownPage_);
    // Pages of other tabs follow too, so they are in place when shown.
    for (const Tab& tab : tabs_)
        if (tab.page != nullptr && tab.page->parentWidget() == this)
            tab.page->setGeometry(PageRect());
}

void CBaseFrameWnd::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    RecalcLayout();
    // Each resize and move writes the placement, so the profile always holds the last one.
    SavePlacement();
}

void CBaseFrameWnd::moveEvent(QMoveEvent* e)
{
    QWidget::moveEvent(e);
    SavePlacement();
}

void CBaseFrameWnd::SavePlacement()
{
    // Nothing is stored before Create finishes, while Create restores the placement, or when the
    // frame is embedded rather than a top-level window.
    if (!created_ || placing_ || !isWindow())
        return;
    IProfile& profile = Profile();
    profile.WriteInt(L"", L"XPos", x());
    profile.WriteInt(L"", L"YPos", y());
    profile.WriteInt(L"", L"Width", width());
    profile.WriteInt(L"", L"Height", height());
}

// ---------------------------------------------------------------- painting

void CBaseFrameWnd::paintEvent(QPaintEvent*)
{
    QPainter screen(this);
    const int w = width(), h = height();
    // Later layers draw over earlier ones: frame, then top buttons, then tabs, all into the buffer
    // before it is copied.
    background_.Create(&screen, RGB(0, 0, 0), 0, 0, w, h);
    PaintFrame(background_);
    PaintTopButtons(background_);
    PaintTabs(background_);
    background_.CopyToTarget();
}

void CBaseFrameWnd::PaintFrame(QPainter& g)
{
    const CThemeColors& theme = Theme();
    const int W = width(), H = height();

    // Without glass the client starts as the system's button-shadow to
    // button-highlight gradient.
    {
        const QPalette pal = QApplication::palette();
        QLinearGradient grad(QPointF(0, 0), QPointF(0, H));
        grad.setColorAt(0, pal.color(QPalette::Dark));
        grad.setColorAt(1, pal.color(QPalette::Light));
        g.setRenderHint(QPainter::Antialiasing, true);
        g.fillRect(QRect(0, 0, W, H), grad);
    }

    // Frame body: the start colour holds for the upper half.
    {
        QPainterPath body;
        AddRoundRectPath(body, 0, 0, W - 1, H - 1, 16, kCornersAll);
        QLinearGradient grad(QPointF(0, 0), QPointF(0, H - 1));
        grad.setColorAt(0, ArgbColor(theme.frame_grad_start));
        // Equal stops at 0 and 0.5 keep the start colour over the top half, and only the lower
        // half fades to the end colour.
        grad.setColorAt(0.5, ArgbColor(theme.frame_grad_start));
        grad.setColorAt(1, ArgbColor(theme.frame_grad_end));
        g.fillPath(body, grad);
    }

    // Frame images, nearest-neighbour.
    g.setRenderHint(QPainter::SmoothPixmapTransform, false);
    const QImage* ul = images_[kUpperLeft].get();
    const QImage* ur = images_[kUpperRight].get();
    const QImage* ll = images_[kLowerLeft].get();
    const QImage* lr = images_[kLowerRight].get();
    const QImage* us = images_[kUpperStretch].get();
    const QImage* ls = images_[kLowerStretch].get();
    const QImage* lst = images_[kLeftStretch].get();
    const QImage* rst = images_[kRightStretch].get();
    // Each stretch runs between its two corner images and is one pixel wider than the gap, so no
    // seam shows. The side stretches fill the height between the corners.
    DrawStretched(g, us, Iw(ul), 0, W - Iw(ul) - Iw(ur) + 1, Ih(us));
    DrawStretched(g, ul, 0, 0, Iw(ul), Ih(ul));
    DrawStretched(g, ur, W - Iw(ur), 0, Iw(ur), Ih(ur));
    DrawStretched(g, ls, Iw(ll), H - Ih(ls), W - Iw(ll) - Iw(lr) + 1, Ih(ls));
    DrawStretched(g, ll, 0, H - Ih(ll), Iw(ul), Ih(ll));
    DrawStretched(g, lr, W - Iw(lr), H - Ih(lr), Iw(lr), Ih(lr));
    DrawStretched(g, lst, 0, Ih(ul), Iw(lst), H - Ih(ul) - Ih(ll));
    DrawStretched(g, rst, W - Iw(rst), Ih(ur), Iw(rst), H - Ih(ur) - Ih(lr));

    // Page area, its two top corners rounded.
    const QRect pa = pageArea_;
    if (pa.isValid()) {
        g.save();
        QPainterPath clip;
        // The clip starts one pixel below the page area's top. The background image is inset 2
        // pixels at the sides and 3 at the top.
        AddRoundRectPath(clip, pa.left(), pa.top() + 1, pa.width(), pa.height() - 1, 26,
                         kCornerTopLeft | kCornerTopRight);
        g.setClipPath(clip);
        g.setRenderHint(QPainter::SmoothPixmapTransform, true);
        if (const QImage* bg = images_[kBg].get())
            g.drawImage(QRect(pa.left() + 2, pa.top() + 3, pa.width() - 4, pa.height() - 4), *bg);
        g.restore();
    }
}

void CBaseFrameWnd::PaintTopButtons(QPainter& g)
{
    g.setRenderHint(QPainter::Antialiasing, true);
    g.setRenderHint(QPainter::SmoothPixmapTransform, true);
    for (int i = TopButtonCount() - 1; i >= 0; --i) {
        const TopButton& b = topButtons_[i];
        const QImage* image = b.normal.get();
        // A hot top button shows its pressed image while the mouse button is held on it, and its
        // hover image otherwise. Images are scaled into the 31 by 31 rectangle.
        if (hotKind_ == 1 && hotItem_ == i)
            image = hotState_ == 1 ? b.pressed.get() : b.hover.get();
        if (image != nullptr && !image->isNull())
            g.drawImage(b.rect, *image);
    }
}

void CBaseFrameWnd::PaintTabs(QPainter& g)
{
    const CThemeColors& theme = Theme();
    g.setRenderHint(QPainter::Antialiasing, true);
    // Tabs are painted from the last, so tab 0 is drawn on top where glows overlap.
    for (int i = TabCount() - 1; i >= 0; --i) {
        const Tab& tab = tabs_[i];
        const QRect r = tab.rect;
        const bool selected = i == selectedTab_;
        g.setRenderHint(QPainter::SmoothPixmapTransform, false);
        const QImage* left = images_[selected ? kActiveTabLeft : kTabLeft].get();
        const QImage* right = images_[selected ? kActiveTabRight : kTabRight].get();
        const QImage* stretch = images_[selected ? kActiveTabStretch : kTabStretch].get();
        DrawStretched(g, left, r.left(), r.top(), Iw(left), Ih(left));
        DrawStretched(g, right, r.left() + r.width() - Iw(right), r.top(), Iw(right), Ih(right));
        DrawStretched(g, stretch, r.left() + Iw(left), r.top(), r.width() - Iw(left) - Iw(right),
                      Ih(stretch));

        if (selected) {
            // The glow line fades in left of the tab and out right of it.
            const qreal y = r.top() + r.height() + 1;
            // The glow spans the tab plus about 28 pixels on each side. For a 99-wide tab, leftW =
            // 97 / 2 + 30 = 78 with integer division. The second band is 77 wide, 155 in all,
            // starting 29 left of the tab.
            const qreal leftW = (r.width() - 2) / 2 + 30;
            const qreal x0 = r.left() - 29;
            FillGlowBand(g, x0, y, leftW, 5, theme.tab_highlight, {{0, 0}, {0.3, 0.9}, {1, 1}});
            FillGlowBand(g, x0 + leftW, y, leftW - 1, 5, theme.tab_highlight, {{0, 1}, {0.7, 0.9}, {1, 0}});
        }

        int imageW = 0;
        if (const QImage* image = tab.image.get(); image != nullptr && !image->isNull()) {
            imageW = image->width();
            const int ix = r.left() + 8;
            // The image is centred in the tab below its 4-pixel top margin. In a 35-high tab a
            // 16-high image lands at top + 4 + 15 - 8 = top + 11.
            const int iy = r.top() + 4 + (r.height() - 4) / 2 - image->height() / 2;
            if (hotKind_ == 0 && hotItem_ == i && navigationEnabled_) {
                QPainterPath ellipse;
                ellipse.addEllipse(QRectF(r.left() + 1, iy - 7, image->width() + 14, image->height() + 14));
                // The hover halo keeps the highlight colour. It has alpha 0xAA at its centre and
                // fades to fully transparent at its edge.
                const DWORD centre = (theme.tab_highlight & 0x00FFFFFFu) | 0xAA000000u;
                FillPathGradient(g, ellipse, ellipse.boundingRect().center(), centre,
                                 theme.tab_highlight & 0x00FFFFFFu, 0.4, 0.4);
            }
            if (navigationEnabled_)
                g.drawImage(QPoint(ix, iy), *image);
            else
                DrawImageGrey(g, image, ix, iy, image->width(), image->height(), 0);
        }

        // The caption keeps clear of the image: it is centred in the room
        // right of it.
        const QRect text(QPoint(r.left() + (imageW > 0 ? 8 + imageW : 0), r.top() + 4),
                         QPoint(r.right() - 2, r.bottom()));
        g.setFont(captionFont_);
        // A tab that takes no clicks looks it: greyed like its image.
        QColor caption = ArgbColor(theme.tab_text);
        // The selected tab keeps full-strength text even while navigation is disabled.
        if (!navigationEnabled_ && !selected)
            caption.setAlpha(caption.alpha() / 2);
        g.setPen(caption);
        g.drawText(text, Qt::AlignCenter | Qt::TextSingleLine | Qt::TextDontClip,
                   QString::fromStdWString(tab.caption));
    }
}

// ------------------------------------------------------------------ mouse

void CBaseFrameWnd::ClearHot()
{
    const bool had = hotKind_ != -1;
    hotKind_ = -1;
    hotState_ = -1;
    hotItem_ = -1;
    // A repaint is made only if something was hot, so moves over nothing stay cheap.
    if (had)
        update();
}

void CBaseFrameWnd::HitTest(QPoint point, int state)
{
    // kind is 0 for a tab and 1 for a top button; state is 0 for hover and 1 for pressed. The page
    // area clears any hot item.
    if (pageArea_.contains(point)) {
        ClearHot();
        return;
    }
    auto consider = [&](int kind, int index) {
        // A move over the item already pressed does not demote it to hover. A repeated hit on the
        // same item in the same state repaints nothing.
        if (hotKind_ == kind && hotItem_ == index && (hotState_ == state || hotState_ == 1))
            return;
        hotKind_ = kind;
        hotItem_ = index;
        hotState_ = state;
        update();
    };
    if (tabStrip_.contains(point)) {
        for (int i = 0; i < TabCount(); ++i)
            if (tabs_[i].rect.contains(point)) {
                consider(0, i);
                return;
            }
        // Points between tabs or between buttons leave the hot item as it was.
        return; // in the strip, on no tab
    }
    if (topStrip_.contains(point)) {
        for (int i = 0; i < TopButtonCount(); ++i)
            if (topButtons_[i].rect.contains(point)) {
                consider(1, i);
                return;
            }
        return;
    }
    ClearHot();
}

void CBaseFrameWnd::mousePressEvent(QMouseEvent* e)
{
    if (navigationEnabled_ && e->button() == Qt::LeftButton)
        HitTest(e->position().toPoint(), 1);
    QWidget::mousePressEvent(e);
}

void CBaseFrameWnd::mouseMoveEvent(QMouseEvent* e)
{
    if (navigationEnabled_)
        HitTest(e->position().toPoint(), 0);
    QWidget::mouseMoveEvent(e);
}

void CBaseFrameWnd::mouseReleaseEvent(QMouseEvent* e)
{
    if (navigationEnabled_ && e->button() == Qt::LeftButton) {
        const QPoint p = e->position().toPoint();
        // The item acted on is the one pressed, and only if the release lands in its rectangle.
        // Releasing elsewhere just clears the pressed state.
        const int kind = hotKind_, item = hotItem_, state = hotState_;
        if (state == 1) {
            if (kind == 1 && topButtons_[item].rect.contains(p)) {
                ClearHot();
                // The command goes in the low word with a zero code, which WindowProc takes as the
                // command id.
                platform::ui::SendMessage(this, WM_COMMAND, topButtons_[item].command, 0);
            } else if (kind == 0 && tabs_[item].rect.contains(p)) {
                ClearHot();
                SelectTabInternal(item);
            }
        }
        ClearHot();
    }
    QWidget::mouseReleaseEvent(e);
}

void CBaseFrameWnd::leaveEvent(QEvent* e)
{
    // The mouse left the window: nothing under it is hot any more.
    if (hotState_ != 1)
        ClearHot();
    QWidget::leaveEvent(e);
}

// -------------------------------------------------------------- messages

LRESULT CBaseFrameWnd::WindowProc(UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
    case WM_COMMAND:
        // Only the low word is passed on. The result is 0 when OnCommand handled the command.
        return OnCommand(static_cast<UINT>(wParam & 0xFFFF)) ? 0 : 1;
    case WM_QUERYENDSESSION:
        // While IsBusy reports work running, the user is asked before the session may end.
        // Answering No returns FALSE, which refuses.
        if (IsBusy()) {
            const int answer = MessageBox(
                this, L"You currently have a scan running.  Are you sure you want to shutdown your computer?",
                L"", MB_YESNO);
            if (answer == IDNO)
                return FALSE;
        }
        return TRUE;
    case WM_ENDSESSION:
        // A nonzero wParam means the session really is ending, so Shutdown runs.
        if (wParam != 0)
            Shutdown();
        return 0;
    default:
        return 0;
    }
}

bool CBaseFrameWnd::event(QEvent* e)
{
    if (auto* m = WindowMessageEvent::From(e)) {
        m->result = WindowProc(m->message, m->wParam, m->lParam);
        m->handled = true;
        return true;
    }
    if (e->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(e);
        // Top buttons are searched from the last. Tabs show a tip only while navigation is
        // disabled, only when one is set, and never on the selected tab.
        for (int i = TopButtonCount() - 1; i >= 0; --i) {
            if (topButtons_[i].rect.contains(help->pos())) {
                QToolTip::showText(help->globalPos(), QString::fromStdWString(topButtons_[i].tooltip), this,
                                   topButtons_[i].rect);
                return true;
            }
        }
        // Tabs that take no clicks say why.
        if (!navigationEnabled_ && !disabledTabsTip_.empty())
            for (int i = 0; i < TabCount(); ++i)
                if (tabs_[i].rect.contains(help->pos()) && i != selectedTab_) {
                    QToolTip::showText(help->globalPos(), QString::fromStdWString(disabledTabsTip_), this,
                                       tabs_[i].rect);
                    return true;
                }
        // Anywhere else the tip is hidden, the event is ignored, and it is still reported as
        // handled.
        QToolTip::hideText();
        e->ignore();
        return true;
    }
    return QWidget::event(e);
}

} // namespace ui
