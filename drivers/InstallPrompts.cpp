#include "drivers/InstallPrompts.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <memory>
#include <mutex>

#include "platform/fs.h"
#include "platform/ui/services.h"

namespace drivers {

namespace {

// Shared by the waiting thread and the window thread, which may answer after
// the waiter has gone.
struct Question {
    std::mutex lock;
    platform::Event answered{true, false};
    int answer = 0;
    bool abandoned = false;
    QPointer<QDialog> box; // window thread only
};

// Closes the question's box once it is up; the window thread's own modal
// loop runs this.
void TakeDown(const std::shared_ptr<Question>& q)
{
    QPointer<QDialog> box;
    {
        std::lock_guard g(q->lock);
        box = q->box;
    }
    if (box)
        box->reject();
}

} // namespace

int AskUser(const std::wstring& text, UINT type, const platform::Event& wake)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread())
        return platform::ui::MessageBox(nullptr, text, L"", type);
    auto q = std::make_shared<Question>();
    QMetaObject::invokeMethod(
        app,
        [q, text, type] {
            {
                std::lock_guard g(q->lock);
                if (q->abandoned)
                    return;
            }
            if (qobject_cast<QApplication*>(QCoreApplication::instance()))
                // Runs inside the box's own loop: the box is the top modal
                // dialog then, and can be taken down if the wait ends first.
                QTimer::singleShot(0, [q] {
                    bool abandoned = false;
                    {
                        std::lock_guard g(q->lock);
                        q->box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
                        abandoned = q->abandoned;
                    }
                    if (abandoned)
                        TakeDown(q);
                });
            const int answer = platform::ui::MessageBox(nullptr, text, L"", type);
            std::lock_guard g(q->lock);
            q->box = nullptr;
            q->answer = answer;
            q->answered.Set();
        },
        Qt::QueuedConnection);
    const std::vector<platform::Event> events{q->answered, wake};
    const DWORD which = platform::Event::WaitMultiple(events, false);
    std::lock_guard g(q->lock);
    if (which == WAIT_OBJECT_0 || q->answered.IsSet())
        return q->answer;
    q->abandoned = true;
    QMetaObject::invokeMethod(
        app, [q] { TakeDown(q); }, Qt::QueuedConnection);
    return 0;
}

bool ShowPackageFolder(const std::filesystem::path& folder)
{
    std::error_code ec;
    if (folder.empty() || !std::filesystem::is_directory(std::filesystem::symlink_status(folder, ec)))
        return false;
    const std::wstring shown = platform::fs::ToWindowsPath(folder);
    return !shown.empty() && platform::ui::ShellOpenFolder(shown) == ERROR_SUCCESS;
}

} // namespace drivers
