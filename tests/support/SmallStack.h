// SmallStack.h - runs a piece of a test on a thread with a small stack: a
// walk that calls itself once per level of its input then runs out of stack
// at once, whatever stack the machine gives its threads, where a walk that
// keeps its place on a stack of its own goes through.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <exception>
#include <functional>
#include <stdexcept>

namespace testsupport {

// Far less than a walk of a hundred thousand levels takes at one call a
// level, and room enough for everything else (under the sanitizers too).
inline constexpr std::size_t kSmallStack = 1024 * 1024;

// Runs `work` on a thread of its own with a stack of `bytes`, and waits for
// it. An exception `work` throws is thrown again here.
inline void OnSmallStack(const std::function<void()>& work, std::size_t bytes = kSmallStack)
{
    struct Job {
        const std::function<void()>* work;
        std::exception_ptr failure;
    } job{&work, nullptr};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, bytes);
    pthread_t thread;
    const int made = pthread_create(
        &thread, &attr,
        [](void* p) -> void* {
            auto* j = static_cast<Job*>(p);
            try {
                (*j->work)();
            } catch (...) {
                j->failure = std::current_exception();
            }
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    if (made != 0)
        throw std::runtime_error("no thread for the test's work");
    pthread_join(thread, nullptr);
    if (job.failure)
        std::rethrow_exception(job.failure);
}

} // namespace testsupport
