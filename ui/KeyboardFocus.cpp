// KeyboardFocus.cpp - focus rectangle and Enter for the skinned controls.
#include "ui/KeyboardFocus.h"

#include "ui/GroupList.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPen>

namespace ui {

namespace {

// Object name that marks an outline child, so HasOutline can find an existing one and OutlineFocus
// or DotFocus never stack a second outline on the same control.
const char kOutlineName[] = "focusOutline";

// Lies over the whole control, lets the mouse through and paints only a
// frame, so the control beneath shows as it is: a frame in the highlight
// colour along a view's edge, or a dotted one inside a button's.
class FocusOutline : public QWidget {
public:
    // The outline is a child of the control, so it moves with the control and is deleted with it.
    // The event filter installed below keeps its size and visibility in step with the control.
    FocusOutline(QWidget* control, bool dotted) : QWidget(control), control_(control), dotted_(dotted)
    {
        setObjectName(QLatin1String(kOutlineName));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        // The outline must never take the focus itself, or the control would lose the focus the
        // outline is meant to show.
        setFocusPolicy(Qt::NoFocus);
        control->installEventFilter(this);
        Follow();
    }

protected:
    // Returns false for every event, so the control still handles its own focus, resize and show
    // events. The outline only watches them.
    bool eventFilter(QObject*, QEvent* e) override
    {
        switch (e->type()) {
        case QEvent::FocusIn:
        case QEvent::FocusOut:
        case QEvent::Resize:
        case QEvent::Show:
            Follow();
            break;
        default:
            break;
        }
        return false;
    }

    void paintEvent(QPaintEvent*) override
    {
        QPainter g(this);
        if (dotted_) {
            // The dotted frame sits 3 px inside the control's edge, and DrawFocusRect then insets
            // it slightly more.
            DrawFocusRect(g, QRectF(rect()).adjusted(3, 3, -3, -3),
                          control_->palette().color(QPalette::ButtonText));
            return;
        }
        g.setPen(QPen(control_->palette().color(QPalette::Highlight), 2));
        g.setBrush(Qt::NoBrush);
        // A 2 px pen is centred on a rectangle inset by 1, so the stroke covers about the
        // outermost 2 px of the control without being clipped at the widget edge.
        g.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
    }

private:
    void Follow()
    {
        // The geometry is the control's own rect, because the outline is its child. It is shown
        // only while the control has the focus, and raise() keeps it above the control's other
        // children so they cannot hide the frame.
        setGeometry(control_->rect());
        setVisible(control_->hasFocus());
        raise();
    }

    QWidget* control_;
    bool dotted_;
};

bool HasOutline(QWidget* control)
{
    // Only direct children are searched, so an outline on a nested control does not count for its
    // parent.
    return control->findChild<QWidget*>(QLatin1String(kOutlineName), Qt::FindDirectChildrenOnly) != nullptr;
}

} // namespace

void OutlineFocus(QAbstractScrollArea* view)
{
    if (view != nullptr && !HasOutline(view))
        new FocusOutline(view, false);
}

void DotFocus(QAbstractButton* button)
{
    if (button != nullptr && !HasOutline(button))
        new FocusOutline(button, true);
}

void OutlineFocusOfViews(QWidget* root)
{
    if (root == nullptr)
        return;
    for (QAbstractScrollArea* view : root->findChildren<QAbstractScrollArea*>()) {
        // Views that Tab cannot reach, and CGroupList views, get no outline.
        if (!(view->focusPolicy() & Qt::TabFocus) || qobject_cast<CGroupList*>(view) != nullptr)
            continue;
        OutlineFocus(view);
    }
}

void DrawFocusRect(QPainter& g, const QRectF& r, const QColor& colour)
{
    // save and restore keep the caller's pen, brush and render hints unchanged.
    g.save();
    g.setRenderHint(QPainter::Antialiasing, false);
    QPen pen(colour, 1, Qt::DotLine);
    g.setPen(pen);
    g.setBrush(Qt::NoBrush);
    // With antialiasing off, the half-pixel offsets and the shrink on the right and bottom keep
    // the one-pixel dotted line on whole pixels inside r.
    g.drawRect(r.adjusted(0.5, 0.5, -1.5, -1.5));
    g.restore();
}

bool ClickOnEnter(QAbstractButton* button, QKeyEvent* e)
{
    // Other keys return false, so the caller can pass them on to the button's normal handling.
    if (e->key() != Qt::Key_Return && e->key() != Qt::Key_Enter)
        return false;
    // The key is accepted even when it auto-repeats or the button is disabled, so it does not
    // travel on to the parent. Only a fresh press on an enabled button clicks.
    e->accept();
    if (!e->isAutoRepeat() && button->isEnabled())
        button->click();
    return true;
}

} // namespace ui
