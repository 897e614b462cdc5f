// ThemeLabel.cpp - the transparent themed text window.
#include "ui/ThemeLabel.h"

#include "ui/DrawUtils.h"
#include "ui/MemDC.h"
#include "ui/ThemeColors.h"
#include "ui/TransparentParent.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace ui {

CThemeLabel::CThemeLabel(QWidget* parent, UINT id, const std::wstring& text) : QWidget(parent), text_(text)
{
    // The label starts with the theme's body-text and client colours.
    textColour_ = Theme().body_text;
    backgroundColour_ = Theme().client;
    // An id of 0 leaves the object name unset.
    if (id != 0)
        setObjectName(QString::number(id));
    setAttribute(Qt::WA_OpaquePaintEvent, TransparentParentOf(this) != nullptr);
}

CThemeLabel::~CThemeLabel() = default;

void CThemeLabel::SetText(const std::wstring& text)
{
    text_ = text;
    update();
}

void CThemeLabel::SetFont(int points, bool bold)
{
    // The new font shows at the next repaint, because no update is requested here.
    font_ = CreateThemeFont(points, bold, false, false);
}

const QFont& CThemeLabel::Font()
{
    // Unless SetFont ran first, the font is built lazily on first use with point size -1.
    if (!font_)
        font_ = CreateThemeFont(-1, false, false, false);
    return *font_;
}

QRect CThemeLabel::MeasureText(QPainter* g)
{
    const QFont& font = Font();
    const QString text = QString::fromStdWString(text_);
    QSizeF size;
    // The caller's painter is borrowed and restored afterwards, so setting the font here does not
    // leak into the caller's drawing.
    if (g != nullptr) {
        g->save();
        g->setFont(font);
        size = g->boundingRect(QRectF(0, 0, 1e6, 1e6), Qt::AlignLeft | Qt::AlignTop, text).size();
        g->restore();
    } else {
        // Without a painter, a painter on a 1x1 image is used for measuring.
        QImage one(1, 1, QImage::Format_ARGB32);
        QPainter p(&one);
        p.setFont(font);
        size = p.boundingRect(QRectF(0, 0, 1e6, 1e6), Qt::AlignLeft | Qt::AlignTop, text).size();
    }
    qreal w = size.width(), h = size.height();
    // The border counts on both sides, and +1 before truncation rounds up. For example, 50.4 x
    // 15.2 with a border of 2 becomes 54.4 x 19.2, and then 55 x 20.
    if (borderWidth_ > 0) {
        w += 2 * borderWidth_;
        h += 2 * borderWidth_;
    }
    return QRect(0, 0, int(w + 1), int(h + 1));
}

void CThemeLabel::paintEvent(QPaintEvent*)
{
    PaintOverParent(this, [this](QPainter& g) { Draw(g); });
}

void CThemeLabel::Draw(QPainter& g)
{
    g.save();
    g.setRenderHint(QPainter::Antialiasing);
    const QFont& font = Font();
    QRectF textRect(0, 0, width(), height());
    if (borderWidth_ > 0) {
        const float b = borderWidth_;
        const int bi = int(b);
        // The outline is inset by half the border width, so the pen stroke, which is centred on
        // the path, stays inside the widget. Its corners have radius 5.
        const QPainterPath outline = CreateRoundRectPath(bi / 2, bi / 2, width() - bi, height() - bi, 5);
        g.setPen(QPen(ArgbColor(borderColour_), b));
        g.setBrush(Qt::NoBrush);
        g.drawPath(outline);
        // The text keeps clear of the whole border width on every side.
        textRect.adjust(b, b, -b, -b);
    }
    const QBrush brush(ArgbColor(textColour_));
    // An ellipsis-character trim draws one aligned line through DrawThemeString. A path trim
    // elides the middle of a single line. Any other mode wraps the text and clips it to the box.
    if (trimming_ == kStringTrimmingEllipsisCharacter) {
        DrawThemeString(&g, textRect.x(), textRect.y(), textRect.width(), textRect.height(), text_, &font,
                        &brush, kStringAlignNear, kStringAlignNear, false, true);
    } else if (trimming_ == kStringTrimmingEllipsisPath) {
        g.setFont(font);
        g.setPen(QPen(brush, 1));
        const QString shown =
            QFontMetricsF(font).elidedText(QString::fromStdWString(text_), Qt::ElideMiddle, textRect.width());
        g.drawText(textRect, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, shown);
    } else {
        g.setFont(font);
        g.setPen(QPen(brush, 1));
        g.setClipRect(textRect);
        g.drawText(textRect, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, QString::fromStdWString(text_));
    }
    g.restore();
}

void CThemeLabel::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    // Wrapping and elision depend on the width, so a resize forces a repaint.
    update();
}

} // namespace ui
