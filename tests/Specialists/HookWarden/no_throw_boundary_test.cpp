// no_throw_boundary_test.cpp - memory running out in the HookWarden
// plug-in's entry point or while its factory makes the specialist gives
// null; nothing is thrown at the extension manager.
#include <gtest/gtest.h>

#include "ISpecialist.h"
#include "tests/support/BoundaryFailure.h"
#include "utility_test_support.h"

TEST(HookWardenNoThrow, EntryPointAndFactoryGiveNull)
{
    utiltest::TestHost host;
    auto factory = Ref<IExtensionFactory>::Adopt(
        testsupport::FactoryAfterCheckingEntryPoint(GetExtensionFactory, &host));
    ASSERT_TRUE(factory);
    testsupport::ExpectFailureValueOnEveryFailedAllocation(
        "CreateInstance", [&] { return testsupport::GaveNull(factory->CreateInstance(CLSID_HookWarden)); });
}
