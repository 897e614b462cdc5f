// no_throw_boundary_test.cpp - memory running out in the Chronicle plug-in's
// entry point or while its factory makes the shared logger gives null;
// nothing is thrown at the extension manager, and a later request still
// gets the logger.
#include <gtest/gtest.h>

#include "ICommonLogger.h"
#include "tests/support/BoundaryFailure.h"
#include "utility_test_support.h"

TEST(ChronicleNoThrow, EntryPointAndFactoryGiveNull)
{
    utiltest::TestHost host;
    auto factory = Ref<IExtensionFactory>::Adopt(
        testsupport::FactoryAfterCheckingEntryPoint(GetExtensionFactory, &host));
    ASSERT_TRUE(factory);
    // The logger is made on the first request that succeeds: every failed
    // one leaves nothing half-made behind.
    testsupport::ExpectFailureValueOnEveryFailedAllocation("CreateInstance of the logger", [&] {
        return testsupport::GaveNull(factory->CreateInstance(IID_ICommonLogger));
    });
    CExtUnknown* logger = factory->CreateInstance(IID_ICommonLogger);
    EXPECT_NE(logger, nullptr);
    if (logger)
        logger->Release();
}
