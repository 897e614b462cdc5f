// TransButton.cpp - the transparent check box, radio button and push button.
#include "ui/TransButton.h"

#include "ui/BaseDlg.h"
#include "ui/DrawUtils.h"
#include "ui/KeyboardFocus.h"
#include "ui/MemDC.h"
#include "ui/RLIBase.h"
#include "ui/ThemeColors.h"
#include "ui/TransparentParent.h"

#include <QEnterEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>
#include <QStyleOptionButton>

namespace ui {

namespace {

// These are GDI-order colours for the mark's fill and lines and for disabled text; they are
// converted with GdiToArgb before drawing.
constexpr DWORD kMarkFillGdi = 0xFFFFFF;
constexpr DWORD kMarkLineGdi = 0x4B4B4B;
constexpr DWORD kDisabledGdi = 0x969696;
// TextRect and sizeHint use the same gap, so the size hint matches what is drawn.
constexpr int kTextGap = 5;

} // namespace

CTransButton::CTransButton(QWidget* parent, UINT id, Kind kind, const std::wstring& text)
    : QPushButton(parent), id_(id), kind_(kind)
{
    setObjectName(QString::number(id));
    setText(QString::fromStdWString(text));
    setFlat(true);
    setFont(Theme().TextFont);
    // Check boxes and radio buttons toggle on click. Auto-exclusive radio buttons uncheck their
    // siblings that share the same parent.
    if (kind != Kind::PushButton)
        setCheckable(true);
    if (kind == Kind::RadioButton)
        setAutoExclusive(true);
    // Every click, of any kind of button, is reported to the parent with the button's id and 0.
    connect(this, &QPushButton::clicked, this, [this] { NotifyParent(this, id_, 0); });
}

QRect CTransButton::MarkRect(const QRect& content)
{
    // Centred on the content's middle, one pixel up, as the mark of a
    // native check box sits.
    const int top = content.top() + content.height() / 2 - kMenuCheckHeight / 2 - 1;
    // For example, with content top 0, height 20 and a 13-pixel mark: 0 + 10 - 6 - 1 = 3.
    return QRect(content.left(), top, kMenuCheckWidth, kMenuCheckHeight);
}

QRect CTransButton::TextRect(const QRect& content)
{
    const int left = content.left() + kMenuCheckWidth + kTextGap;
    // QRect::right() is inclusive, hence the +1. On a button narrower than the mark and gap, the
    // width stops at 0 instead of going negative.
    return QRect(left, content.top(), std::max(0, content.right() + 1 - left), content.height());
}

DWORD CTransButton::TextColourGdi() const
{
    // The disabled grey wins only when greyWhenDisabled_ is set. Next comes the hover colour while
    // the pointer is over the button, and then the theme's body text.
    if (!isEnabled() && greyWhenDisabled_)
        return kDisabledGdi;
    // A hover colour of -1 means none is set.
    if (highlighted_ && hoverGdi_ != -1)
        return DWORD(hoverGdi_);
    return ArgbToGdi(Theme().body_text);
}

QSize CTransButton::sizeHint() const
{
    if (kind_ == Kind::PushButton)
        return QPushButton::sizeHint();
    // The hint covers the mark, the gap, the text and 2 spare pixels; its height is the taller of
    // the mark or a text line, plus 4.
    const QFontMetrics m(font());
    return QSize(kMenuCheckWidth + kTextGap + m.horizontalAdvance(text()) + 2,
                 std::max(kMenuCheckHeight + 4, m.height() + 4));
}

void CTransButton::paintEvent(QPaintEvent*)
{
    // Over a parent that keeps its painted image the button shows that
    // image beneath it; over any other parent nothing is filled.
    PaintOverParent(this, [this](QPainter& g) {
        if (kind_ == Kind::PushButton) {
            QStyleOptionButton option;
            initStyleOption(&option);
            option.features |= QStyleOptionButton::Flat;
            // Only the label is drawn through the style, flat, so no button face covers the
            // background beneath it.
            style()->drawControl(QStyle::CE_PushButtonLabel, &option, &g, this);
            if (hasFocus())
                DrawFocusRect(g, QRectF(rect()).adjusted(2, 2, -2, -2),
                              ArgbColor(GdiToArgb(TextColourGdi())));
            return;
        }
        DrawMarkAndText(g);
        // For check boxes and radio buttons the focus frame surrounds the text area only, reaching
        // 2 pixels left toward the mark.
        if (hasFocus())
            DrawFocusRect(g, QRectF(TextRect(rect())).adjusted(-2, 0, 0, 0),
                          ArgbColor(GdiToArgb(TextColourGdi())));
    });
}

void CTransButton::keyPressEvent(QKeyEvent* e)
{
    // A check box or radio button takes Space; Enter presses only a push
    // button.
    if (kind_ == Kind::PushButton && ClickOnEnter(this, e))
        return;
    QPushButton::keyPressEvent(e);
}

void CTransButton::DrawMarkAndText(QPainter& g)
{
    const QRect content = rect();
    const QRect mark = MarkRect(content);
    // The drawing helpers take a RECT whose right and bottom lie one past the last pixel, hence
    // left + width.
    const RECT r{mark.left(), mark.top(), mark.left() + mark.width(), mark.top() + mark.height()};
    // Saving and restoring keeps the pen and brush used for the mark from affecting the text.
    g.save();
    if (kind_ == Kind::CheckBox)
        DrawCheckBox(g, r, isChecked() ? 1 : 0, kMarkFillGdi, kMarkLineGdi, kMarkLineGdi);
    else
        DrawRadioButton(g, r.left, r.top, r.right, r.bottom, isChecked(), kMarkFillGdi, kMarkLineGdi,
                        kMarkLineGdi);
    g.restore();

    const QRect textRect = TextRect(content);
    g.setFont(font());
    g.setPen(ArgbColor(GdiToArgb(TextColourGdi())));
    // The text is cut with an ellipsis at the right so it fits on one line.
    const QString shown = QFontMetrics(font()).elidedText(text(), Qt::ElideRight, textRect.width());
    g.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}

void CTransButton::enterEvent(QEnterEvent* e)
{
    // highlighted_ feeds TextColourGdi; the update repaints the text in the hover colour.
    highlighted_ = true;
    update();
    QPushButton::enterEvent(e);
}

void CTransButton::leaveEvent(QEvent* e)
{
    highlighted_ = false;
    update();
    QPushButton::leaveEvent(e);
}

} // namespace ui
