// FailingNew.h - lets a test make one allocation of its own thread fail. A
// program that uses it adds tests/support/FailingNew.cpp to its sources,
// which replaces operator new for the whole program.
#pragma once

namespace testsupport {

// After n more allocations of this thread succeed, the next one throws
// std::bad_alloc; the failure then disarms itself.
void FailAllocationAfter(long n);
// Disarms; true when the armed failure happened.
bool DisarmAllocationFailure();

// Runs body(n) for n = 0, 1, ... until it returns false. The body prepares,
// arms FailAllocationAfter(n) around the one call under test, disarms before
// it checks anything (its checks allocate freely) and returns whether the
// armed failure happened. Returns the number of runs in which one did.
template <class Body> long ForEachFailingAllocation(Body body, long limit = 5000)
{
    long failed = 0;
    for (long n = 0; n < limit; ++n) {
        if (!body(n))
            break;
        ++failed;
    }
    DisarmAllocationFailure();
    return failed;
}

} // namespace testsupport
