// FailingNew.cpp - the operator new of FailingNew.h.
#include "tests/support/FailingNew.h"

#include "tests/support/MallocNewDelete.h"

namespace {
// -1: disarmed; otherwise the allocations still to succeed before one fails.
thread_local long g_allocationsBeforeFailure = -1;
thread_local bool g_failed = false;
} // namespace

namespace testsupport {

void FailAllocationAfter(long n)
{
    g_failed = false;
    g_allocationsBeforeFailure = n;
}

bool DisarmAllocationFailure()
{
    g_allocationsBeforeFailure = -1;
    const bool failed = g_failed;
    g_failed = false;
    return failed;
}

} // namespace testsupport

void* operator new(std::size_t size)
{
    if (g_allocationsBeforeFailure == 0) {
        g_allocationsBeforeFailure = -1;
        g_failed = true;
        throw std::bad_alloc();
    }
    if (g_allocationsBeforeFailure > 0)
        --g_allocationsBeforeFailure;
    return testsupport::MallocOrThrow(size);
}
