// FifoWatch.h - a FIFO with somebody at its writing end: code under test
// that opens it is noticed (the kernel reports every open through inotify,
// so even a brief one cannot slip by), and a reader is let go at once with
// an empty read instead of waiting for ever, so a fault shows as a failed
// check and not as a test that never ends.
//
// Header-only; include it as "tests/support/FifoWatch.h".
#pragma once

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

namespace testsupport {

class FifoWatch {
public:
    // Makes the FIFO (mode 0600) and starts watching it; Made() says
    // whether it could be made.
    explicit FifoWatch(std::filesystem::path fifo) : fifo_(std::move(fifo))
    {
        made_ = ::mkfifo(fifo_.c_str(), 0600) == 0;
        notify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (made_ && (notify_ < 0 || ::inotify_add_watch(notify_, fifo_.c_str(), IN_OPEN) < 0))
            made_ = false;
        thread_ = std::thread([this] {
            while (!stop_) {
                // Without a reader the non-blocking open fails (ENXIO).
                const int fd = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) {
                    opened_ = true;
                    ::close(fd);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    ~FifoWatch()
    {
        stop_ = true;
        thread_.join();
        if (notify_ >= 0)
            ::close(notify_);
    }
    FifoWatch(const FifoWatch&) = delete;
    FifoWatch& operator=(const FifoWatch&) = delete;

    bool Made() const { return made_; }
    // True once anybody has opened the FIFO (the watcher's own open succeeds
    // only when a reader is there, so it adds nothing of its own).
    bool Opened() const
    {
        alignas(inotify_event) char events[4096];
        while (notify_ >= 0 && ::read(notify_, events, sizeof events) > 0)
            opened_ = true;
        return opened_;
    }

private:
    std::filesystem::path fifo_;
    bool made_ = false;
    std::atomic<bool> stop_{false};
    int notify_ = -1;
    mutable std::atomic<bool> opened_{false};
    std::thread thread_;
};

} // namespace testsupport
