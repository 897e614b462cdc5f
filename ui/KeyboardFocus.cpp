// KeyboardFocus.cpp - focus rectangle and Enter for the skinned controls.
#include "ui/KeyboardFocus.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QPainter>
#include <QPen>

namespace ui {

void DrawFocusRect(QPainter& g, const QRectF& r, const QColor& colour)
{
    g.save();
    g.setRenderHint(QPainter::Antialiasing, false);
    QPen pen(colour, 1, Qt::DotLine);
    g.setPen(pen);
    g.setBrush(Qt::NoBrush);
    g.drawRect(r.adjusted(0.5, 0.5, -1.5, -1.5));
    g.restore();
}

bool ClickOnEnter(QAbstractButton* button, QKeyEvent* e)
{
    if (e->key() != Qt::Key_Return && e->key() != Qt::Key_Enter)
        return false;
    e->accept();
    if (!e->isAutoRepeat() && button->isEnabled())
        button->click();
    return true;
}

} // namespace ui
