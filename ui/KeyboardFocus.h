// KeyboardFocus.h - what the skinned controls share for users of the
// keyboard: the dotted rectangle that shows which control has the focus
// (the skin draws no frame of its own that would), and Enter pressing the
// focused button as Space does.
//
// Window thread only.
#pragma once

#include <QColor>
#include <QRectF>

class QAbstractButton;
class QKeyEvent;
class QPainter;

namespace ui {

// A one-pixel dotted rectangle just inside `r`.
void DrawFocusRect(QPainter& g, const QRectF& r, const QColor& colour);

// Return or Enter on the focused button clicks it (true: the key was
// taken); any other key is left to the button.
bool ClickOnEnter(QAbstractButton* button, QKeyEvent* e);

} // namespace ui
