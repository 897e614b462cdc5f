// EmailEdit.cpp - the e-mail field that takes typing only.
#include "app/EmailEdit.h"

#include "platform/ui/messages.h"

#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMouseEvent>

namespace app {

namespace {

bool MovesText(const QKeyEvent* e)
{
    return e->matches(QKeySequence::Paste) || e->matches(QKeySequence::Cut) ||
           (e->key() == Qt::Key_Insert && (e->modifiers() & Qt::ShiftModifier)) ||
           (e->key() == Qt::Key_Delete && (e->modifiers() & Qt::ShiftModifier));
}

} // namespace

CEmailEdit::CEmailEdit(QWidget* parent) : QLineEdit(parent)
{
    setAcceptDrops(false);
    setContextMenuPolicy(Qt::NoContextMenu);
    setDragEnabled(false);
}

bool CEmailEdit::event(QEvent* e)
{
    if (auto* m = platform::ui::WindowMessageEvent::From(e)) {
        m->handled = true;
        m->result = (m->message == WM_CUT || m->message == WM_PASTE || m->message == WM_CONTEXTMENU) ? 1 : 0;
        return true;
    }
    // A paste or cut key is taken here before any shortcut of the window
    // sees it, and then swallowed as a key press.
    if (e->type() == QEvent::ShortcutOverride && MovesText(static_cast<QKeyEvent*>(e))) {
        e->accept();
        return true;
    }
    return QLineEdit::event(e);
}

void CEmailEdit::keyPressEvent(QKeyEvent* e)
{
    if (MovesText(e)) {
        e->accept();
        return;
    }
    QLineEdit::keyPressEvent(e);
}

void CEmailEdit::contextMenuEvent(QContextMenuEvent* e)
{
    e->accept();
}

void CEmailEdit::mousePressEvent(QMouseEvent* e)
{
    if (e->button() == Qt::MiddleButton) {
        e->accept();
        return;
    }
    QLineEdit::mousePressEvent(e);
}

void CEmailEdit::mouseReleaseEvent(QMouseEvent* e)
{
    // The X selection is pasted on the middle button's release.
    if (e->button() == Qt::MiddleButton) {
        e->accept();
        return;
    }
    QLineEdit::mouseReleaseEvent(e);
}

void CEmailEdit::dragEnterEvent(QDragEnterEvent* e)
{
    e->ignore();
}

void CEmailEdit::dragMoveEvent(QDragMoveEvent* e)
{
    e->ignore();
}

void CEmailEdit::dropEvent(QDropEvent* e)
{
    e->ignore();
}

} // namespace app
