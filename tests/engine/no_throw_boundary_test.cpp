// no_throw_boundary_test.cpp - memory running out while the scan manager
// hands out scan options gives null, and a scan started then is refused with
// 0; while the host checks the jobs' update locks it says no update. Nothing
// is thrown at the caller.
#include <gtest/gtest.h>

#include "ResultsHandler.h"
#include "ScanManager.h"
#include "engine_fixture.h"
#include "tests/support/BoundaryFailure.h"

TEST(EngineNoThrow, ScanOptionsGiveNullAndTheScanIsRefused)
{
    using testsupport::ExpectFailureValueOnEveryFailedAllocation;
    CScanManager manager;
    ExpectFailureValueOnEveryFailedAllocation(
        "CreateScanOptions", [&] { return testsupport::GaveNull(manager.CreateScanOptions()); });

    // No options, no scan: the start answers 0 rather than reaching through
    // a null object.
    auto handler = Ref<CResultsHandler>::Adopt(new CResultsHandler);
    testsupport::FailAllocationAfter(0);
    const LONG job = StartMalwareScan(&manager, handler.get());
    EXPECT_TRUE(testsupport::DisarmAllocationFailure());
    EXPECT_EQ(job, 0);
}

class EngineHostNoThrow : public enginetest::EngineFixture {};

TEST_F(EngineHostNoThrow, NoUpdateWhenTheLocksCannotBeRead)
{
    ASSERT_EQ(Init(), CORVATH_OK);
    // The first call fetches the storage service, which the host keeps.
    EXPECT_TRUE(host_->CanUpdateDatabase());
    testsupport::ExpectFailureValueOnEveryFailedAllocation("CanUpdateDatabase",
                                                           [&] { return !host_->CanUpdateDatabase(); });
    EXPECT_TRUE(host_->CanUpdateDatabase());
}
