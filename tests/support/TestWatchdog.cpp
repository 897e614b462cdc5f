// TestWatchdog.cpp - a time limit for each test of a program that runs many
// tests in one process (ctest then only knows the whole program's time).
// With TAVLO_TEST_TIMEOUT=<seconds> in the environment, a test still running
// after that long is named on the standard error and the program ends, so a
// hang fails within the limit and says which test hung. Without the variable
// nothing is installed: ctest's own per-test limit applies.
// A test that passes a third of its limit is named too (and the program goes
// on): the limits are set at three times a test's time on the slowest machine
// CI runs on, so such a test is near failing there and its limit (or the test)
// needs looking at. scripts/ci-report.sh gathers these lines.
// Every program also keeps each test's start, for the waits of
// tests/support/TestDeadline.h.
#include "tests/support/TestDeadline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

namespace tavlo_test_watchdog {

class Watchdog final : public testing::EmptyTestEventListener {
public:
    explicit Watchdog(std::chrono::seconds limit) : limit_(limit)
    {
        // Left running at exit: it only waits, and a joined thread would
        // make every program's end wait for it.
        std::thread([this] { Watch(); }).detach();
    }

    void OnTestStart(const testing::TestInfo& info) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        name_ = std::string(info.test_suite_name()) + "." + info.name();
        started_ = std::chrono::steady_clock::now();
        deadline_ = started_ + limit_;
        running_ = true;
        wake_.notify_all();
    }

    void OnTestEnd(const testing::TestInfo&) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = false;
        wake_.notify_all();
        const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_);
        if (took * 3 > limit_) {
            std::printf("*** slow test: %s took %.1f s, more than a third of its %lld s limit\n",
                        name_.c_str(), took.count(), static_cast<long long>(limit_.count()));
            std::fflush(stdout);
        }
    }

private:
    void Watch()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            if (!running_) {
                wake_.wait(lock);
                continue;
            }
            const auto deadline = deadline_;
            if (wake_.wait_until(lock, deadline) == std::cv_status::timeout && running_ &&
                deadline_ == deadline) {
                std::fprintf(stderr, "\n*** %s did not end within %lld s: the program is stopped.\n",
                             name_.c_str(), static_cast<long long>(limit_.count()));
                std::fflush(stderr);
                std::fflush(stdout);
                ::_exit(124);
            }
        }
    }

    const std::chrono::seconds limit_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::string name_;
    std::chrono::steady_clock::time_point started_{};
    std::chrono::steady_clock::time_point deadline_{};
    bool running_ = false;
};

namespace {

// The running test's start, for every program (with or without the watchdog).
std::atomic<std::chrono::steady_clock::rep> testStarted{
    std::chrono::steady_clock::now().time_since_epoch().count()};

const bool startsRecorded = [] {
    struct Recorder final : testing::EmptyTestEventListener {
        void OnTestStart(const testing::TestInfo&) override
        {
            testStarted = std::chrono::steady_clock::now().time_since_epoch().count();
        }
    };
    testing::UnitTest::GetInstance()->listeners().Append(new Recorder);
    return true;
}();

const bool installed = [] {
    const char* text = std::getenv("TAVLO_TEST_TIMEOUT");
    if (text == nullptr || *text == '\0')
        return false;
    const long seconds = std::strtol(text, nullptr, 10);
    if (seconds <= 0)
        return false;
    // gtest owns and deletes its listeners when the program ends, while the
    // watch thread may still hold this one: keep it apart from them.
    static Watchdog* const watchdog = new Watchdog(std::chrono::seconds(seconds));
    struct Forward final : testing::EmptyTestEventListener {
        void OnTestStart(const testing::TestInfo& info) override { watchdog->OnTestStart(info); }
        void OnTestEnd(const testing::TestInfo& info) override { watchdog->OnTestEnd(info); }
    };
    testing::UnitTest::GetInstance()->listeners().Append(new Forward);
    return true;
}();

} // namespace

} // namespace tavlo_test_watchdog

namespace testsupport {

std::chrono::seconds TestTimeLimit()
{
    if (const char* text = std::getenv("TAVLO_TEST_TIMEOUT"); text != nullptr && *text != '\0') {
        const long seconds = std::strtol(text, nullptr, 10);
        if (seconds > 0)
            return std::chrono::seconds(seconds);
    }
    return std::chrono::seconds(TAVLO_TEST_LIMIT_SECONDS);
}

std::chrono::steady_clock::time_point TestDeadline()
{
    const std::chrono::seconds limit = TestTimeLimit();
    const auto reserve = std::max<std::chrono::seconds>(limit / 10, std::chrono::seconds(5));
    const std::chrono::steady_clock::time_point started{
        std::chrono::steady_clock::duration(tavlo_test_watchdog::testStarted.load())};
    return started + (limit > reserve ? limit - reserve : limit);
}

std::chrono::milliseconds TimeLeftInTest()
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(TestDeadline() -
                                                                            std::chrono::steady_clock::now());
    return std::max(left, std::chrono::milliseconds(1000));
}

} // namespace testsupport
