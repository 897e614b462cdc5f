// FifoWatch.h - a FIFO with somebody at its writing end: code under test
// that opens it for reading is noticed, and let go at once with an empty
// read instead of waiting for ever, so a fault shows as a failed check and
// not as a test that never ends.
//
// Header-only; include it as "tests/support/FifoWatch.h".
#pragma once

#include <fcntl.h>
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
    }
    FifoWatch(const FifoWatch&) = delete;
    FifoWatch& operator=(const FifoWatch&) = delete;

    bool Made() const { return made_; }
    // True once anybody has had the FIFO open for reading.
    bool Opened() const { return opened_; }

private:
    std::filesystem::path fifo_;
    bool made_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<bool> opened_{false};
    std::thread thread_;
};

} // namespace testsupport
