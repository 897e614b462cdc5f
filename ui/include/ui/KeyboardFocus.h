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
class QAbstractScrollArea;
class QKeyEvent;
class QPainter;
class QWidget;

namespace ui {

// A one-pixel dotted rectangle just inside `r`.
void DrawFocusRect(QPainter& g, const QRectF& r, const QColor& colour);

// Return or Enter on the focused button clicks it (true: the key was
// taken); any other key is left to the button.
bool ClickOnEnter(QAbstractButton* button, QKeyEvent* e);

// A list, tree, table or text view shows nothing of the focus when it has
// no current row to mark (empty, or a text that cannot be selected): this
// frames the whole view in the highlight colour while it has the focus.
// Once per view; the frame is a child of the view.
void OutlineFocus(QAbstractScrollArea* view);

// A dialog's default push button looks the same with and without the
// focus (the style marks it as the default either way): this draws the
// dotted frame inside it while it has the focus. Once per button.
void DotFocus(QAbstractButton* button);

// OutlineFocus for every view inside `root` that Tab stops on and that does
// not show the focus by itself (the grouped list draws its own).
void OutlineFocusOfViews(QWidget* root);

} // namespace ui
