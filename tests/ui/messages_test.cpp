// messages_test.cpp - window messages and timers by id.
#include "platform/ui/messages.h"
#include "platform/ui/timers.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace platform::ui;

namespace {

struct Msg {
    UINT message;
    WPARAM w;
    LPARAM l;
    Qt::HANDLE thread;
};

// Stands in for a window: it records every window message it handles and answers with the message
// number times ten, so 1679 comes back as 16790 and the tests can check what SendMessage returns.
class Window : public QObject {
public:
    std::vector<Msg> got;
    WindowTimers timers{this};
    // Id of a timer whose own WM_TIMER handler kills it.
    UINT_PTR killInHandler = 0;

    bool event(QEvent* e) override
    {
        if (auto* m = WindowMessageEvent::From(e)) {
            got.push_back({m->message, m->wParam, m->lParam, QThread::currentThreadId()});
            // Killing the timer from inside its own handler checks that the timer does not fire
            // again once the handler has run.
            if (m->message == WM_TIMER && m->wParam == killInHandler)
                timers.KillTimer(killInHandler);
            m->result = LRESULT(m->message) * 10;
            return true;
        }
        return QObject::event(e);
    }
};

// Runs the event loop on the calling thread for about ms milliseconds, at most 5 ms per slice, so
// that posted messages and timers get delivered.
void Pump(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

} // namespace

TEST(Messages, SendRunsTheHandlerAndReturnsItsResult)
{
    Window w;
    EXPECT_EQ(SendMessage(&w, 1679, 7, -3), 16790);
    ASSERT_EQ(w.got.size(), 1u);
    EXPECT_EQ(w.got[0].w, 7u);
    EXPECT_EQ(w.got[0].l, -3);
    // A null target gets no handler: SendMessage returns 0 and PostMessage returns FALSE.
    EXPECT_EQ(SendMessage(nullptr, 1679), 0);
    EXPECT_EQ(PostMessage(nullptr, 1679), FALSE);
}

TEST(Messages, PostFromAWorkerArrivesOnTheWindowThreadInOrder)
{
    Window w;
    std::thread worker([&] {
        for (UINT i = 0; i < 5; ++i)
            PostMessage(&w, 2009, i, 0);
    });
    worker.join();
    // The worker has finished, but its messages arrive only when this thread runs its event loop.
    EXPECT_TRUE(w.got.empty()) << "posted messages wait for the window's thread";
    Pump(50);
    ASSERT_EQ(w.got.size(), 5u);
    for (UINT i = 0; i < 5; ++i) {
        EXPECT_EQ(w.got[i].w, i);
        EXPECT_EQ(w.got[i].thread, QThread::currentThreadId());
    }
}

TEST(Messages, SendFromAnotherThreadWaitsForTheWindowThread)
{
    Window w;
    LRESULT result = 0;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        result = SendMessage(&w, 2010, 2, 0);
        done = true;
    });
    // This thread must keep running its event loop, or the worker's SendMessage never returns,
    // because the handler runs on the window's thread.
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    worker.join();
    EXPECT_EQ(result, 20100);
    ASSERT_EQ(w.got.size(), 1u);
    EXPECT_EQ(w.got[0].thread, QThread::currentThreadId());
}

TEST(Timers, SetKillAndFireById)
{
    Window w;
    EXPECT_EQ(w.timers.SetTimer(0, 100), 0u) << "id 0 is no timer";
    EXPECT_EQ(w.timers.SetTimer(100, 100), 100u);
    EXPECT_EQ(w.timers.SetTimer(1036, 200), 1036u);
    EXPECT_EQ(w.timers.SetTimer(100, 600000), 100u) << "same id restarts with the new period";
    EXPECT_EQ(w.timers.Interval(100), 600000u);
    EXPECT_TRUE(w.timers.Fire(1036));
    ASSERT_EQ(w.got.size(), 1u);
    EXPECT_EQ(w.got[0].message, WM_TIMER);
    EXPECT_EQ(w.got[0].w, 1036u);
    EXPECT_TRUE(w.timers.KillTimer(1036));
    EXPECT_FALSE(w.timers.KillTimer(1036));
    EXPECT_FALSE(w.timers.Fire(1036));
    EXPECT_FALSE(w.timers.IsActive(1036));
}

TEST(Timers, AOneShotKilledInItsHandlerFiresOnce)
{
    Window w;
    w.killInHandler = 7;
    w.timers.SetTimer(7, 10);
    // A 10 ms period over 120 ms leaves room for many firings, so a count of one shows the kill in
    // the handler took effect.
    Pump(120);
    int count = 0;
    for (const Msg& m : w.got)
        count += m.message == WM_TIMER && m.w == 7;
    EXPECT_EQ(count, 1);
}
