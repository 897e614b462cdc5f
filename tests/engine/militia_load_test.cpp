// militia_load_test.cpp - the malware table loads whole or the load fails:
// one short of its rows would scan without some of the definitions.
#include <memory>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "ExtUnknownImpl.h"
#include "IMalDBWrapper.h"
#include "MilitiaManager.h"
#include "tests/support/FailingNew.h"

namespace {

// Definitions of three malware rows without specialist pairings.
class FakeDefinitions final : public CExtUnknownImpl<IMalDBWrapper, IID_IMalDBWrapper> {
public:
    LONG GetVersion() override { return 1; }
    FILETIME GetLastUpdate() override { return FILETIME{}; }
    std::wstring GetLastError() override { return {}; }
    BOOL Open(const std::wstring&) override { return TRUE; }
    BOOL Close() override { return TRUE; }
    MalwareIdList* GetMalwareIds() override { return nullptr; }
    void FreeMalwareIds(MalwareIdList* list) override { delete list; }
    // A unique_ptr holds the rows while they are built, so a failing allocation frees the partial
    // list. release hands ownership to the caller, who gives the list back through
    // FreeMalwareList.
    MalwareRecordList* GetMalwareList() override
    {
        auto rows = std::make_unique<MalwareRecordList>();
        for (LONG id : {1, 2, 3})
            rows->push_back(MalwareRecord{id, L"Malware number " + std::to_wstring(id), 10, 1});
        return rows.release();
    }
    void FreeMalwareList(MalwareRecordList* list) override { delete list; }
    IMilitiaDBWrapper* GetMilitiaDBWrapper() override { return nullptr; }
    ISpecialistDBWrapper* GetSpecialistDBWrapper() override { return nullptr; }
    IDBDataDBWrapper* GetDBDataDBWrapper() override { return nullptr; }
    ILSPDBWrapper* GetLSPDBWrapper() override { return nullptr; }
    BOOL ApplyIncrementalUpdates(const UpdatePathList&, LONG*) override { return FALSE; }
    BOOL ExecSql(const char*) override { return FALSE; }
    void ClearCache() override {}
    void StopScripts() override {}
};

TEST(MilitiaLoad, ShortOfMemoryTheLoadFailsRatherThanShort)
{
    auto definitions = Ref<FakeDefinitions>::Adopt(new FakeDefinitions);
    // The body runs with the n-th allocation failing and returns whether that failure really
    // happened, which lets the helper know when n has passed the last allocation.
    const auto runs = testsupport::ForEachFailingAllocation([&](long n) {
        // Both singletons are created before the failure is armed, so their own allocations are
        // never the ones failed.
        CMilitiaManager& militia = CMilitiaManagerSingleton::Instance();
        CMilitiaFactorySingleton::Instance();
        LONG result = 0;
        testsupport::FailAllocationAfter(n);
        try {
            result = militia.Load(nullptr, definitions.get());
        } catch (const std::bad_alloc&) {
            result = -1;
        }
        const bool failed = testsupport::DisarmAllocationFailure();
        // Accepted outcomes are the code 16, a bad_alloc that escaped (-1), or success with all
        // three rows. Success with fewer rows fails the test.
        EXPECT_TRUE(result == 16 || result == -1 || (result == 1 && militia.GetCount() == 3))
            << "allocation " << n << ": result " << result << " with " << militia.GetCount() << " of 3";
        // Destroyed after each run, so the next n loads into empty singletons.
        CMilitiaManagerSingleton::Destroy();
        CMilitiaFactorySingleton::Destroy();
        return failed;
    });
    EXPECT_GT(runs, 0);
}

} // namespace
