// BaseDlg.cpp - the page base.
#include "ui/BaseDlg.h"

#include "ui/KeyboardFocus.h"

#include "ui/DrawUtils.h"
#include "ui/ThemeColors.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace ui {

using namespace platform::ui;

// Object names are "dlg" followed by the decimal id, so id 130 gives "dlg130".
QString DialogObjectName(UINT id)
{
    return QStringLiteral("dlg%1").arg(id);
}

void NotifyParent(QWidget* control, UINT id, UINT code)
{
    if (control == nullptr || control->parentWidget() == nullptr)
        return;
    // The notification code goes in the high 16 bits and the id in the low 16, as in WM_COMMAND.
    // For example, code 1 and id 1001 give 0x000103E9. Both are masked to 16 bits, so higher bits
    // are dropped.
    const WPARAM wParam = (WPARAM(code & 0xFFFF) << 16) | (id & 0xFFFF);
    // The lParam carries the sending control, so the parent can tell which widget sent the
    // command.
    platform::ui::SendMessage(control->parentWidget(), WM_COMMAND, wParam, reinterpret_cast<LPARAM>(control));
}

CBaseDlg::CBaseDlg(UINT dialogId, QWidget* parent, const std::wstring& pageTitle)
    : QWidget(parent), dialogId_(dialogId), pageTitle_(pageTitle)
{
    setObjectName(DialogObjectName(dialogId));
    // Qt does not erase the widget before paintEvent, which lays the whole page down through
    // background_ itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // The page takes the focus when given it or clicked, but is no stop of
    // Tab: a stop there would show nothing.
    setFocusPolicy(Qt::ClickFocus);
    logo_ = LoadSkinImage(L"images/main/bg_logo.png");
    navBackground_ = LoadSkinImage(L"images/main/nav_bg.png");
    backImage_ = LoadSkinImage(L"images/main/nav_back.png");
    forwardImage_ = LoadSkinImage(L"images/main/nav_forward.png");
    // Every page draws these; without them the skin is broken.
    if (!logo_ || !navBackground_ || !backImage_ || !forwardImage_)
        ExitWithInstallationError();
    hide();
}

CBaseDlg::~CBaseDlg() = default;

bool CBaseDlg::Create(QWidget* parent)
{
    // The page is reparented only when a different parent is passed, and it stays hidden until the
    // frame shows it.
    if (parent != nullptr && parentWidget() != parent)
        setParent(parent);
    hide();
    // created_ is set before OnInitDialog, so ShowNavButtons or EnableNavButtons called during
    // initialisation already repaint. Focus outlining runs afterwards, so it also covers the
    // controls made there.
    created_ = true;
    const bool made = OnInitDialog();
    OutlineFocusOfViews(this);
    return made;
}

void CBaseDlg::SetHeader(const QImage* image, const std::wstring& title, const std::wstring& description)
{
    headerShown_ = true;
    // The pointer is kept, not the image, so the image must stay valid for as long as the header
    // is painted. Nothing is repainted here.
    headerImage_ = image;
    title_ = title;
    description_ = description;
}

void CBaseDlg::ShowNavButtons(bool show)
{
    navShown_ = show;
    // The buttons are drawn only inside DrawHeader, so a page without a header needs no repaint.
    if (created_ && headerShown_)
        update();
}

void CBaseDlg::EnableNavButtons(bool back, bool forward)
{
    backEnabled_ = back;
    forwardEnabled_ = forward;
    if (created_ && headerShown_ && navShown_)
        update();
}

QRect CBaseDlg::BackButtonRect() const
{
    const int r = width();
    // This rectangle must match where DrawHeader draws the back button: right edge less 67, y 15,
    // at the image's size. For a 766-wide page it starts at x 699. Clicks are tested against it.
    return QRect(r - 67, 15, backImage_ ? backImage_->width() : 0, backImage_ ? backImage_->height() : 0);
}

QRect CBaseDlg::ForwardButtonRect() const
{
    const int r = width();
    return QRect(r - 37, 15, forwardImage_ ? forwardImage_->width() : 0,
                 forwardImage_ ? forwardImage_->height() : 0);
}

// ---------------------------------------------------------------- painting

void CBaseDlg::paintEvent(QPaintEvent*)
{
    QPainter screen(this);
    const int w = width(), h = height();
    const QImage* parentImage = nullptr;
    // Only a transparent page over a transparent parent copies the parent's background under
    // itself. Any other page is laid on plain white with no logo or header.
    const bool overParent = transparent_ && TransparentParentOf(this) != nullptr;
    if (overParent) {
        parentImage = ParentBackground(this);
        if (parentImage == nullptr)
            return; // the parent has not painted yet: nothing to lay the page on
        const QPoint at = PositionInParent(this);
        // The parent image is read at the page's own position, so the page blends into whatever
        // the parent painted beneath it.
        background_.CreateFrom(&screen, *parentImage, 0, 0, w, h, at.x(), at.y());
        if (!pageTitle_.empty() && logo_) {
            background_.save();
            background_.setRenderHint(QPainter::Antialiasing);
            background_.setRenderHint(QPainter::SmoothPixmapTransform);
            // The logo sits 10 pixels in from the bottom-right corner.
            background_.drawImage(QPoint(w - logo_->width() - 10, h - logo_->height() - 10), *logo_);
            background_.restore();
        }
        if (headerShown_)
            DrawHeader(background_);
    } else {
        background_.Create(&screen, RGB(255, 255, 255), 0, 0, w, h);
    }
    // Page content goes on top of the background and header, and only then is the buffer copied to
    // the screen.
    DrawPageContent(background_);
    background_.CopyToTarget();
}

void CBaseDlg::DrawHeader(QPainter& g)
{
    const CThemeColors& theme = Theme();
    const int R = width();
    g.save();
    g.setRenderHint(QPainter::Antialiasing);
    g.setRenderHint(QPainter::SmoothPixmapTransform);
    DrawHeaderGlass(g, 1, 10, R - 1, 90, false);
    int x = 20;
    if (headerImage_ != nullptr && !headerImage_->isNull()) {
        g.drawImage(QPoint(10, 0), *headerImage_);
        // Text starts 20 pixels in, or 20 past the header image. A 48-wide image puts the title at
        // x 68.
        x = headerImage_->width() + 20;
    }
    if (!title_.empty())
        DrawThemeString(&g, x, 10, (R - 61) - x, 40, title_, &theme.TitleFont, &theme.bodyTextBrush,
                        kStringAlignNear, kStringAlignNear);
    if (!description_.empty())
        DrawThemeString(&g, x + 5, 50, (R - 7) - (x + 5), 40, description_, &theme.DescriptionFont,
                        &theme.bodyTextBrush, kStringAlignNear, kStringAlignNear);
    if (navShown_) {
        if (navBackground_)
            g.drawImage(QPoint(R - 75, 10), *navBackground_);
        auto button = [&](const QImage* image, int x0, bool enabled) {
            if (image == nullptr)
                return;
            if (enabled)
                g.drawImage(QPoint(x0, 15), *image);
            else
                DrawImageGrey(g, image, x0, 15, image->width(), image->height(), 0);
        };
        // The x positions equal those in BackButtonRect and ForwardButtonRect. Disabled buttons
        // are drawn grey but still occupy their rectangles.
        button(backImage_.get(), R - 67, backEnabled_);
        button(forwardImage_.get(), R - 37, forwardEnabled_);
    }
    g.restore();
}

// ------------------------------------------------------------------ input

void CBaseDlg::mouseReleaseEvent(QMouseEvent* e)
{
    // A click acts on release. A click on a disabled button is taken by nothing but still reaches
    // QWidget.
    if (navShown_ && e->button() == Qt::LeftButton) {
        const QPoint p = e->position().toPoint();
        if (BackButtonRect().contains(p)) {
            if (backEnabled_)
                OnNavBack();
        } else if (ForwardButtonRect().contains(p)) {
            if (forwardEnabled_)
                OnNavForward();
        }
    }
    QWidget::mouseReleaseEvent(e);
}

void CBaseDlg::keyPressEvent(QKeyEvent* e)
{
    switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        // A page is no dialog: the keys end here, never in a page's Cancel
        // (the scan page's would throw its results away) nor in the window.
        e->accept();
        return;
    default:
        QWidget::keyPressEvent(e);
    }
}

LRESULT CBaseDlg::WindowProc(UINT message, WPARAM wParam, LPARAM)
{
    if (message == WM_COMMAND)
        return OnCommand(static_cast<UINT>(wParam & 0xFFFF), static_cast<UINT>((wParam >> 16) & 0xFFFF)) ? 0
                                                                                                         : 1;
    return 0;
}

bool CBaseDlg::event(QEvent* e)
{
    // Window messages arrive wrapped in events. They are answered through WindowProc and marked
    // handled, so Qt goes no further with them.
    if (auto* m = WindowMessageEvent::From(e)) {
        m->result = WindowProc(m->message, m->wParam, m->lParam);
        m->handled = true;
        return true;
    }
    return QWidget::event(e);
}

} // namespace ui
