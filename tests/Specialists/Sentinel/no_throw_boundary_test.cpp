// no_throw_boundary_test.cpp - memory running out in the Sentinel plug-in's
// entry point, while its factory makes a specialist or inside an operation
// of a finding gives the failure value; nothing is thrown at the caller.
#include <gtest/gtest.h>

#include "IIgnoreManager.h"
#include "IRegistryUtil.h"
#include "ISpecialist.h"
#include "TraceResult.h"
#include "platform/regkey.h"
#include "tests/support/BoundaryFailure.h"
#include "utility_test_support.h"

TEST(SentinelNoThrow, EntryPointAndFactoryGiveNull)
{
    utiltest::TestHost host;
    auto factory = Ref<IExtensionFactory>::Adopt(
        testsupport::FactoryAfterCheckingEntryPoint(GetExtensionFactory, &host));
    ASSERT_TRUE(factory);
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

TEST(SentinelNoThrow, FindingOperationsGiveTheirFailureValue)
{
    utiltest::TestHost host;
    auto registry = Ref<IRegistryUtil>::Adopt(host.Get<IRegistryUtil>(IID_IRegistryUtil));
    auto ignore = Ref<IIgnoreManager>::Adopt(host.Get<IIgnoreManager>(IID_IIgnoreManager));
    ASSERT_TRUE(registry && ignore);
    auto key = Ref<IRegistryKey>::Adopt(registry->OpenKey(
        platform::reg::HKEY_LOCAL_MACHINE, L"Software\\A key path long enough to be copied", 0));
    ASSERT_TRUE(key);
    auto keyFinding = Ref<CRegistryKeyTraceResult>::Adopt(new CRegistryKeyTraceResult(key, 1));
    auto fileFinding =
        Ref<CFileTraceResult>::Adopt(new CFileTraceResult(7, L"c:\\a folder with a long name\\file.exe", 2));

    testsupport::ExpectFailureValueOnEveryFailedAllocation("registry key finding's GetItemPath",
                                                           [&] { return keyFinding->GetItemPath().empty(); });
    testsupport::ExpectFailureValueOnEveryFailedAllocation(
        "file finding's AddToIgnoreList", [&] { return fileFinding->AddToIgnoreList(ignore.get()) == 0; });
}
