// no_throw_boundary_test.cpp - memory running out in the HookWarden
// plug-in's entry point or while its factory makes the specialist gives
// null; nothing is thrown at the extension manager.
#include <gtest/gtest.h>

#include "ISpecialist.h"
#include "tests/support/BoundaryFailure.h"
#include "utility_test_support.h"

extern "C" IExtensionFactory* GetExtensionFactory(ISwitchyard* host);

TEST(HookWardenNoThrow, EntryPointAndFactoryGiveNull)
{
    using testsupport::ExpectFailureValueOnEveryFailedAllocation;
    using testsupport::GaveNull;
    utiltest::TestHost host;
    ExpectFailureValueOnEveryFailedAllocation("GetExtensionFactory",
                                              [&] { return GaveNull(GetExtensionFactory(&host)); });

    IExtensionFactory* factory = GetExtensionFactory(&host);
    ASSERT_NE(factory, nullptr);
    ExpectFailureValueOnEveryFailedAllocation(
        "CreateInstance", [&] { return GaveNull(factory->CreateInstance(CLSID_HookWarden)); });
    factory->Release();
}
