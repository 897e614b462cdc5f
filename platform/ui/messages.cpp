// messages.cpp - window messages as Qt events.
#include "platform/ui/messages.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThread>

namespace platform::ui {

WindowMessageEvent::WindowMessageEvent(UINT msg, WPARAM w, LPARAM l)
    : QEvent(EventType()), message(msg), wParam(w), lParam(l)
{
}

QEvent::Type WindowMessageEvent::EventType()
{
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

WindowMessageEvent* WindowMessageEvent::From(QEvent* e)
{
    if (e == nullptr || e->type() != EventType())
        return nullptr;
    return static_cast<WindowMessageEvent*>(e);
}

BOOL PostMessage(QObject* target, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (target == nullptr)
        return FALSE;
    // Qt takes the event and drops it should the target be deleted first.
    QCoreApplication::postEvent(target, new WindowMessageEvent(msg, wParam, lParam));
    return TRUE;
}

LRESULT SendMessage(QObject* target, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (target == nullptr)
        return 0;
    WindowMessageEvent ev(msg, wParam, lParam);
    if (target->thread() == QThread::currentThread()) {
        QCoreApplication::sendEvent(target, &ev);
        return ev.result;
    }
    // Another thread owns the window: run the handler there and wait for it,
    // as SendMessage does across threads.
    QPointer<QObject> guard(target);
    QMetaObject::invokeMethod(
        target,
        [guard, &ev] {
            if (guard)
                QCoreApplication::sendEvent(guard.data(), &ev);
        },
        Qt::BlockingQueuedConnection);
    return ev.result;
}

} // namespace platform::ui
