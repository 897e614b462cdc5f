// no_throw_boundary_test.cpp - memory running out in the Sentinel plug-in's
// entry point, while its factory makes a specialist or inside an operation
// of a finding gives the failure value; nothing is thrown at the caller.
#include <functional>

#include <gtest/gtest.h>

#include "IIgnoreManager.h"
#include "IRegistryUtil.h"
#include "ISpecialist.h"
#include "TraceResult.h"
#include "inprocess_support.h"
#include "platform/regkey.h"
#include "tests/support/BoundaryFailure.h"
#include "utility_test_support.h"

// Every specialist class id goes through the factory that the plug-in's GetExtensionFactory entry
// point hands back for a host of the test's own. Each CreateInstance call is run under the
// helper's failing allocations, and the lambda's true, meaning null came back, is the failure
// value each run must give.
TEST(SentinelNoThrow, EntryPointAndFactoryGiveNull)
{
    utiltest::TestHost host;
    auto factory = Ref<IExtensionFactory>::Adopt(
        testsupport::FactoryAfterCheckingEntryPoint(GetExtensionFactory, &host));
    // Without a factory, every CreateInstance in the loop below would go through a null pointer.
    ASSERT_TRUE(factory);
    // The label only names the case in failure messages; the class id is what reaches
    // CreateInstance.
    const struct {
        const char* what;
        GUID id;
    } specialists[] = {{"file specialist", CLSID_CommonFileSpecialist},
                       {"registry key specialist", CLSID_CommonRegistryKeySpecialist},
                       {"registry value specialist", CLSID_CommonRegistryValueSpecialist},
                       {"hosts file specialist", CLSID_CommonHostFileSpecialist}};
    for (const auto& s : specialists)
        testsupport::ExpectFailureValueOnEveryFailedAllocation(
            s.what, [&] { return testsupport::GaveNull(factory->CreateInstance(s.id)); });
}

// Both findings are built directly, with no specialist behind them. The failure value of
// GetItemPath is an empty path, and the failure value of AddToIgnoreList is 0.
TEST(SentinelNoThrow, FindingOperationsGiveTheirFailureValue)
{
    utiltest::TestHost host;
    auto registry = Ref<IRegistryUtil>::Adopt(host.Get<IRegistryUtil>(IID_IRegistryUtil));
    auto ignore = Ref<IIgnoreManager>::Adopt(host.Get<IIgnoreManager>(IID_IIgnoreManager));
    ASSERT_TRUE(registry && ignore);
    // The path is kept well past a short-string buffer, so a copy of it has to allocate and can
    // meet an injected failure.
    auto key = Ref<IRegistryKey>::Adopt(registry->OpenKey(
        platform::reg::HKEY_LOCAL_MACHINE, L"Software\\A key path long enough to be copied", 0));
    ASSERT_TRUE(key);
    auto keyFinding = Ref<CRegistryKeyTraceResult>::Adopt(new CRegistryKeyTraceResult(key, 1));
    auto fileFinding =
        Ref<CFileTraceResult>::Adopt(new CFileTraceResult(7, L"c:\\a folder with a long name\\file.exe", 2));

    // The checks run only after both findings exist, so the injected failures land inside the two
    // operations and not in their setup.
    testsupport::ExpectFailureValueOnEveryFailedAllocation("registry key finding's GetItemPath",
                                                           [&] { return keyFinding->GetItemPath().empty(); });
    testsupport::ExpectFailureValueOnEveryFailedAllocation(
        "file finding's AddToIgnoreList", [&] { return fileFinding->AddToIgnoreList(ignore.get()) == 0; });
}

namespace {

// The definitions service as the specialists reach it, counting the query
// lists it hands out and those handed back.
class CountingDefinitions final : public ISpecialistDBWrapper {
public:
    // Holds the wrapped service without a reference; the World under test must outlive this
    // wrapper.
    explicit CountingDefinitions(ISpecialistDBWrapper* inner) : m_inner(inner) {}
    void Query(const std::wstring& sql, ISpecialistDataList** list) override
    {
        // The inner query runs first; a list is counted only when it comes back non-null, so a
        // query that yields nothing adds nothing.
        m_inner->Query(sql, list);
        if (*list)
            ++open;
    }
    void FreeList(ISpecialistDataList* list) override
    {
        // A null list handed back is still forwarded but is not counted, so it cannot push the
        // count below the lists really given out.
        if (list)
            --open;
        m_inner->FreeList(list);
    }
    // Rows and specialist GUID lists are forwarded uncounted; only query lists are tracked.
    ISpecialistDBData* GetRowById(const std::wstring& table, DWORD id) override
    {
        return m_inner->GetRowById(table, id);
    }
    ISpecialistDBData* QueryRow(const std::wstring& sql) override { return m_inner->QueryRow(sql); }
    LONG CountRows(const std::wstring& table, DWORD id) override { return m_inner->CountRows(table, id); }
    void FreeRow(ISpecialistDBData* row) override { m_inner->FreeRow(row); }
    SpecialistGuidList* GetSpecialistGuids() override { return m_inner->GetSpecialistGuids(); }
    void FreeSpecialistGuids(SpecialistGuidList* list) override { m_inner->FreeSpecialistGuids(list); }

    // Lists handed out minus lists handed back. The test reads it and sets it back to 0 after each
    // failing run.
    int open = 0;

private:
    ISpecialistDBWrapper* m_inner;
};

} // namespace

// A pass that runs out of memory half-way through the definitions' rows
// still hands every list back: a list kept holds its statement open.
TEST(SentinelNoThrow, EveryDefinitionsListGoesBackWhateverAllocationFails)
{
    using namespace sentineltest;
    const std::wstring key = L"Software\\RowsTest";
    utiltest::DriveCFolder dir("rows");
    const stdfs::path host = *platform::fs::HostPath(dir.Win());
    // Only any.dat is written; other.dat has a definition row but no file, so the load has two
    // rows to get through.
    testsupport::WriteBytes(host / "any.dat", "whatever");
    // The planted data equals the row's hijacked column "bad", so the value scan has a match to
    // report.
    PlantValue(reg::HKEY_LOCAL_MACHINE, key, KEY_WOW64_64KEY, L"Start", REG_SZ, L"bad");

    testsupport::DefinitionsScript defs;
    const int fileJoin = defs.Join(defs.Malware("Rows.File"), kFileGuid);
    defs.File(fileJoin, platform::text::ToUtf8(dir.Win()), "any.dat", "", 0);
    defs.File(fileJoin, platform::text::ToUtf8(dir.Win()), "other.dat", "", 0);
    const int valueJoin = defs.Join(defs.Malware("Rows.Value"), kValueGuid);
    defs.Value(valueJoin, defs.Key(0, platform::text::ToUtf8(key), 3), "Start", "good", "bad");
    const int hostsJoin = defs.Join(defs.Malware("Rows.Hosts"), kHostsGuid);
    defs.HostsLine(hostsJoin, "0.0.0.0", "a.example");
    World world;
    world.Load(defs);
    // Every pass below gets its definitions through this wrapper, so each list it opens is
    // counted.
    CountingDefinitions definitions(world.Definitions());
    auto options = Ref<ScanOptions>::Adopt(new ScanOptions);
    options->AddPath(dir.Win());
    // Option 1 at 1 opens the gate that, as the registry tests show, otherwise keeps the value
    // scan from reporting anything.
    options->SetOption1(1);

    const struct {
        const char* what;
        std::function<void()> pass;
    } passes[] = {
        {"file specialist's load and scan",
         [&] {
             ScanJob scan(1, options.get(), {});
             world.Make<CCommonFileSpecialist>(&definitions)->Scan(&scan);
         }},
        {"registry value specialist's scan",
         [&] {
             ScanJob scan(2, options.get(), {});
             world.Make<CCommonRegistryValueSpecialist>(&definitions)->Scan(&scan);
         }},
        {"hosts specialist's load", [&] { world.Make<CCommonHostFileSpecialist>(&definitions); }},
    };
    for (const auto& p : passes) {
        // The lambda returns whether the armed failure actually fired; the helper hands back the
        // number of runs it made.
        const long runs = testsupport::ForEachFailingAllocation([&](long n) {
            testsupport::FailAllocationAfter(n);
            try {
                p.pass();
            } catch (...) {
                // The test's own objects may fail to be made; the count is what matters.
            }
            // Disarming comes before the expectation, so gtest's own allocations while reporting
            // are not failed.
            const bool failed = testsupport::DisarmAllocationFailure();
            EXPECT_EQ(definitions.open, 0) << p.what << ": allocation " << n << " left a list open";
            // Resetting means a leak is reported against the run that caused it, not again in
            // every later run.
            definitions.open = 0;
            return failed;
        });
        // A pass that never allocated would make zero runs and check nothing, so at least one run
        // is required.
        EXPECT_GT(runs, 0) << p.what;
    }
}
