// TestDeadline.h - how long the running test may still take: the limit ctest
// gives each test of the program (cmake/Tavlo.cmake), counted from the
// test's start. A wait in a test gives up there, not at a shorter limit of
// its own: a slow or loaded machine makes a test slow, never failed, and
// only a hang reaches the limit.
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>

namespace testsupport {

// The running test's time limit: TAVLO_TEST_TIMEOUT when set (a program run
// as one ctest test), else the limit ctest was given for the program's
// tests.
std::chrono::seconds TestTimeLimit();

// When a wait in the running test gives up: its start plus its limit, less
// a tenth (at least five seconds) so that the wait can still say what it
// waited for before the test is stopped.
std::chrono::steady_clock::time_point TestDeadline();

// What is left until TestDeadline, never less than a second.
std::chrono::milliseconds TimeLeftInTest();

// The same in milliseconds, for the waits that take a number.
inline std::uint32_t MillisecondsLeftInTest()
{
    return static_cast<std::uint32_t>(TimeLeftInTest().count());
}

// Asks `done` until it holds or TestDeadline passes, `step` apart (zero: the
// thread only yields); whether it holds.
template <class Done>
bool WaitUntil(Done done, std::chrono::microseconds step = std::chrono::milliseconds(10))
{
    while (!done()) {
        if (std::chrono::steady_clock::now() >= TestDeadline())
            return done();
        if (step.count() > 0)
            std::this_thread::sleep_for(step);
        else
            std::this_thread::yield();
    }
    return true;
}

} // namespace testsupport
