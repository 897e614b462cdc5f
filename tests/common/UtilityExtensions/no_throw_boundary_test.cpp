// no_throw_boundary_test.cpp - memory running out inside a Utility operation
// or the plug-in's entry point gives the operation's failure value; nothing
// is thrown at the caller.
#include <string>

#include <gtest/gtest.h>

#include "IFileEntry.h"
#include "IFileUtil.h"
#include "IIgnoreManager.h"
#include "IRegistryKey.h"
#include "IRegistryUtil.h"
#include "IRegistryValue.h"
#include "platform/regkey.h"
#include "tests/support/BoundaryFailure.h"
#include "utility_test_support.h"

namespace {

namespace reg = platform::reg;
using testsupport::ExpectFailureValueOnEveryFailedAllocation;
using testsupport::GaveNull;

} // namespace

// The helper is handed the entry point itself and the host; whatever it checks along the way, a
// working factory must still come back at the end.
TEST(UtilityNoThrow, EntryPointGivesNullWhenTheFactoryCannotBeMade)
{
    utiltest::TestHost host;
    const auto factory = Ref<IExtensionFactory>::Adopt(
        testsupport::FactoryAfterCheckingEntryPoint(GetExtensionFactory, &host));
    EXPECT_TRUE(factory);
}

// Each case lambda turns an operation's result into one bool: true when it gave that operation's
// failure value, an empty string, FALSE or a null object, so a single helper can drive every
// operation alike.
TEST(UtilityNoThrow, OperationsGiveTheirFailureValue)
{
    utiltest::TestHost host;
    utiltest::DriveCFolder folder("nothrow");
    const std::wstring textFile = folder.Win(L"notes.txt");
    // The file exists and holds text, so ReadFileText cannot fail merely because the file is
    // missing; only the failed allocation should make it fail.
    testsupport::WriteBytes(platform::fs::HostPath(textFile).value(), "some text");

    IFileUtil* files = host.Get<IFileUtil>(IID_IFileUtil);
    IRegistryUtil* registry = host.Get<IRegistryUtil>(IID_IRegistryUtil);
    IIgnoreManager* ignore = host.Get<IIgnoreManager>(IID_IIgnoreManager);
    ASSERT_TRUE(files && registry && ignore);
    // Key and value are opened and filled before any failure is armed, so KeyDisplayPath and
    // GetDataText below work on real objects.
    IRegistryKey* key =
        registry->OpenKey(reg::HKEY_LOCAL_MACHINE, L"Software\\Tavlo\\A rather long key name", 0);
    ASSERT_NE(key, nullptr);
    IRegistryValue* value = registry->OpenValue(
        reg::HKEY_LOCAL_MACHINE, L"Software\\Tavlo\\A rather long key name", L"Name", REG_SZ, 0);
    ASSERT_NE(value, nullptr);
    value->SetString(L"a text long enough to need memory of its own");

    // Arguments are made before the failure is armed: only the operation's
    // own allocations fail.
    const std::wstring longFolder = L"C:\\a folder with a long name";
    const std::wstring longName = L"and a file name";
    const std::wstring longKey = L"Software\\A long key path";
    std::wstring entryPath = textFile; // normalised in place, the same each time
    // what names the case in the helper's messages; call must be callable again and again, since
    // the same operation is run once for each allocation that is made to fail.
    const struct {
        const char* what;
        std::function<bool()> call;
    } cases[] = {
        {"IFileUtil::JoinPath", [&] { return files->JoinPath(longFolder, longName).empty(); }},
        {"IFileUtil::ReadFileText",
         [&] {
             std::wstring text;
             return files->ReadFileText(textFile, text) == FALSE;
         }},
        {"IFileUtil::NewFileEntry", [&] { return GaveNull(files->NewFileEntry(entryPath, FALSE)); }},
        {"IRegistryUtil::OpenKey",
         [&] { return GaveNull(registry->OpenKey(reg::HKEY_CURRENT_USER, longKey, 0)); }},
        {"IRegistryUtil::KeyDisplayPath", [&] { return registry->KeyDisplayPath(key).empty(); }},
        {"IRegistryValue::GetDataText", [&] { return value->GetDataText().empty(); }},
        {"IIgnoreManager::MakeFileResult",
         [&] { return GaveNull(ignore->MakeFileResult(longFolder, longName)); }},
    };
    for (const auto& c : cases)
        ExpectFailureValueOnEveryFailedAllocation(c.what, c.call);

    // Everything obtained above is released only after every case has run; values and keys go
    // before the registry that opened them.
    value->Release();
    key->Release();
    ignore->Release();
    registry->Release();
    files->Release();
}
