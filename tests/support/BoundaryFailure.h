// BoundaryFailure.h - checks that an interface operation or plug-in entry
// point answers its failure value, and throws nothing, whichever of its
// allocations fails. The test program links tests/support/FailingNew.cpp.
#pragma once

#include <functional>

#include <gtest/gtest.h>

#include "IExtensionFactory.h"
#include "tests/support/FailingNew.h"

// The entry point of the one plug-in a test program is linked with.
extern "C" IExtensionFactory* GetExtensionFactory(ISwitchyard* host);

namespace testsupport {

// Runs `call` with the n-th allocation of this thread failing, for every n
// until a run goes through; each run whose allocation failed must answer the
// failure value (`call` returns whether it did) without throwing. `call`
// makes its arguments beforehand, so only the operation's own allocations
// fail.
inline void ExpectFailureValueOnEveryFailedAllocation(const char* what, const std::function<bool()>& call)
{
    const long runs = ForEachFailingAllocation([&](long n) {
        bool gaveFailure = false;
        bool threw = false;
        FailAllocationAfter(n);
        try {
            gaveFailure = call();
        } catch (...) {
            threw = true;
        }
        const bool failed = DisarmAllocationFailure();
        EXPECT_FALSE(threw) << what << ": allocation " << n << " threw across the interface";
        if (failed) {
            EXPECT_TRUE(gaveFailure) << what << ": allocation " << n
                                     << " failed, yet the result passed for good";
        }
        return failed;
    });
    EXPECT_GT(runs, 0) << what << " allocates nothing: the case tests nothing";
}

// For a `call` of an operation handing out a new object: whether it handed
// out null (an object it did hand out is released).
template <class T> bool GaveNull(T* made)
{
    if (!made)
        return true;
    made->Release();
    return false;
}

// Checks that a plug-in's entry point answers null whichever allocation
// fails, then makes the factory the rest of the test uses (null, with the
// test failed, when even that could not be made).
inline IExtensionFactory* FactoryAfterCheckingEntryPoint(IExtensionFactory* (*get)(ISwitchyard*),
                                                         ISwitchyard* host)
{
    ExpectFailureValueOnEveryFailedAllocation("GetExtensionFactory", [&] { return GaveNull(get(host)); });
    IExtensionFactory* factory = get(host);
    EXPECT_NE(factory, nullptr);
    return factory;
}

} // namespace testsupport
