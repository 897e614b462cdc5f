// PreparingMachine.cpp - the window of the first start while the prefix is
// made.
#include "app/PreparingMachine.h"

#include "platform/text.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace app {

namespace {

QString Q(const std::wstring& s)
{
    return QString::fromStdWString(s);
}

QString Elapsed(qint64 ms)
{
    const qint64 s = ms / 1000;
    return QStringLiteral("Time so far: %1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

class PreparingWindow : public QDialog {
public:
    explicit PreparingWindow(std::atomic<bool>& cancel) : cancel_(cancel)
    {
        setWindowTitle(Q(kPreparingTitle));
        setObjectName(QStringLiteral("PreparingMachine"));
        auto* layout = new QVBoxLayout(this);
        auto* heading = new QLabel(Q(kPreparingTitle), this);
        QFont bold = heading->font();
        bold.setBold(true);
        bold.setPointSizeF(bold.pointSizeF() * 1.3);
        heading->setFont(bold);
        auto* about = new QLabel(
            QStringLiteral("This is the first start on this computer: Wine is setting up the Windows machine "
                           "that %1 maintains (wineboot). It takes about 20 seconds, up to two minutes on a "
                           "slow computer, and happens only once.")
                .arg(QApplication::applicationDisplayName()),
            this);
        about->setWordWrap(true);
        step_ = new QLabel(QStringLiteral("Starting Wine"), this);
        step_->setObjectName(QStringLiteral("PreparingStep"));
        auto* bar = new QProgressBar(this);
        bar->setRange(0, 0); // how far wineboot is, nobody can tell
        bar->setTextVisible(false);
        time_ = new QLabel(Elapsed(0), this);
        time_->setObjectName(QStringLiteral("PreparingTime"));
        cancelButton_ = new QPushButton(QStringLiteral("Cancel"), this);
        cancelButton_->setObjectName(QStringLiteral("PreparingCancel"));
        cancelButton_->setToolTip(
            QStringLiteral("Stop Wine and keep nothing; the next start prepares it again"));
        cancelButton_->setDefault(true);
        connect(cancelButton_, &QPushButton::clicked, this, [this] { Cancel(); });
        auto* buttons = new QHBoxLayout;
        buttons->addWidget(time_);
        buttons->addStretch();
        buttons->addWidget(cancelButton_);
        layout->addWidget(heading);
        layout->addWidget(about);
        layout->addSpacing(6);
        layout->addWidget(step_);
        layout->addWidget(bar);
        layout->addLayout(buttons);
        setMinimumWidth(460);
        clock_.start();
        auto* tick = new QTimer(this);
        connect(tick, &QTimer::timeout, this, [this] { time_->setText(Elapsed(clock_.elapsed())); });
        tick->start(1000);
    }

    void SetStep(const QString& step)
    {
        if (!cancel_.load())
            step_->setText(step);
    }

protected:
    // Escape and the window's close box stop the making, as Cancel does;
    // the window stays until Wine is ended and the folder removed.
    void reject() override { Cancel(); }
    void closeEvent(QCloseEvent* e) override
    {
        e->ignore();
        Cancel();
    }

private:
    void Cancel()
    {
        if (cancel_.exchange(true))
            return;
        cancelButton_->setEnabled(false);
        step_->setText(QStringLiteral("Stopping Wine and removing the half-made machine..."));
    }

    std::atomic<bool>& cancel_;
    QLabel* step_ = nullptr;
    QLabel* time_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QElapsedTimer clock_;
};

// The making's stop flag while a making runs, for the signal handler.
std::atomic<std::atomic<bool>*> g_stopFlag{nullptr};

void StopOnSignal(int)
{
    if (std::atomic<bool>* flag = g_stopFlag.load())
        flag->store(true);
}

// While the machine is made, Ctrl+C, a hang-up or a polite kill stop it as
// Cancel does: wineboot runs in a process group of its own, so without
// this it would go on alone after the program ended.
class StopSignals {
public:
    explicit StopSignals(std::atomic<bool>& flag)
    {
        g_stopFlag = &flag;
        struct sigaction action {};
        action.sa_handler = StopOnSignal;
        sigemptyset(&action.sa_mask);
        for (int i = 0; i < 3; ++i)
            ::sigaction(kSignals[i], &action, &old_[i]);
    }
    ~StopSignals()
    {
        for (int i = 0; i < 3; ++i)
            ::sigaction(kSignals[i], &old_[i], nullptr);
        g_stopFlag = nullptr;
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    static constexpr int kSignals[3] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction old_[3]{};
};

} // namespace

platform::prefix::Making PrepareMachine(const std::filesystem::path& root, platform::prefix::Maker maker,
                                        const std::function<void(QWidget& window)>& onShown)
{
    std::atomic<bool> cancel{false};
    static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");
    const StopSignals stopSignals(cancel);
    PreparingWindow window(cancel);
    window.show();
    window.raise();
    std::fprintf(stderr, "%s: this first start sets up the Windows machine at %s\n",
                 platform::text::ToUtf8(kPreparingTitle).c_str(), root.c_str());
    std::fflush(stderr);
    if (onShown)
        onShown(window);

    QPointer<PreparingWindow> guarded(&window);
    platform::prefix::MakingWatch watch;
    watch.cancel = &cancel;
    watch.step = [guarded](const std::wstring& step) {
        const QString text = Q(step);
        QMetaObject::invokeMethod(
            guarded.data(),
            [guarded, text] {
                if (guarded)
                    guarded->SetStep(text);
            },
            Qt::QueuedConnection);
    };
    QEventLoop loop;
    std::atomic<platform::prefix::Making> result{platform::prefix::Making::Failed};
    // The window appears before Wine starts: the event loop runs while the
    // making goes on in its own thread, which is joined before returning.
    std::thread maker_thread([&] {
        result = platform::prefix::EnsureCreatedWatched(root, maker, watch);
        QMetaObject::invokeMethod(
            &loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    loop.exec();
    maker_thread.join();
    window.hide();
    return result.load();
}

} // namespace app
