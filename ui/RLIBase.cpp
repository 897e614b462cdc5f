// RLIBase.cpp - the row base and the text drawing the rows share.
#include "ui/RLIBase.h"

#include "ui/ThemeColors.h"

#include <QFontMetrics>
#include <QPainter>

namespace ui {

CRLIBase::~CRLIBase() = default;

int CRLIBase::PreDraw(QPainter&, const RECT&, int, int&)
{
    return 1;
}

int CRLIBase::PostDraw(QPainter&, const RECT&, int, int&)
{
    return 0;
}

int CRLIBase::HitTestHook(int, int, int, int, int, int)
{
    return kRowMiss;
}

std::vector<QRect> CRLIBase::KeyTargets(const RECT&)
{
    return {};
}

int DrawRowText(QPainter& dc, const QRect& rect, const std::wstring& text, DWORD argb,
                Qt::TextElideMode elide, int horizontalAlignment, int verticalAlignment)
{
    if (rect.width() <= 0 || rect.height() <= 0 || text.empty())
        return 0;
    const QFontMetrics fm(dc.font());
    // One line: line breaks and tabs show as blanks, as a single-line text does.
    QString shown = QString::fromStdWString(text);
    shown.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    shown = fm.elidedText(shown, elide, rect.width());
    dc.save();
    dc.setPen(ArgbColor(argb | 0xFF000000));
    dc.drawText(rect, horizontalAlignment | verticalAlignment | Qt::TextSingleLine, shown);
    dc.restore();
    return fm.horizontalAdvance(shown);
}

QFont RowFont(const QPainter& dc, int pixels, int weight)
{
    QFont f = dc.font();
    f.setPixelSize(pixels);
    f.setWeight(static_cast<QFont::Weight>(weight));
    return f;
}

} // namespace ui
