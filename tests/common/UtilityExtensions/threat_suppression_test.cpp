// threat_suppression_test.cpp - the changes the suite made itself: values
// with their data, keys, texts and text pairs.
#include <gtest/gtest.h>

#include "IRegistryUtil.h"
#include "IThreatSuppressionManager.h"
#include "utilclean_support.h"

namespace {

using platform::reg::HKEY_CURRENT_USER;
using platform::reg::HKEY_LOCAL_MACHINE;

// Each test gets a fresh TestHost, so the manager starts from whatever state a new factory gives
// it. The fixture holds one counted reference to each service, taken in SetUp and released in
// TearDown.
class ThreatSuppression : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Get returns a reference the fixture owns. The ASSERT_NE checks below stop the test
        // before any body can dereference a null service.
        manager_ = host_.Get<IThreatSuppressionManager>(IID_IThreatSuppressionManager);
        util_ = host_.Get<IRegistryUtil>(IID_IRegistryUtil);
        ASSERT_NE(manager_, nullptr);
        ASSERT_NE(util_, nullptr);
    }
    void TearDown() override
    {
        // The null checks matter because a failing ASSERT in SetUp can leave either pointer null,
        // and TearDown still runs.
        if (manager_)
            manager_->Release();
        if (util_)
            util_->Release();
    }

    // Opens a REG_SZ value object under root and key and stores text as its data. The caller owns
    // the returned reference and must Release it.
    IRegistryValue* Value(platform::reg::HKEY root, const std::wstring& key, const std::wstring& name,
                          const std::wstring& text)
    {
        IRegistryValue* value = util_->OpenValue(root, key, name, REG_SZ, 1);
        value->SetString(text);
        return value;
    }

    // host_ is declared before the pointers, so it is destroyed after them. The services it handed
    // out are released in TearDown, before its factory goes.
    cleantest::TestHost host_;
    IThreatSuppressionManager* manager_ = nullptr;
    IRegistryUtil* util_ = nullptr;
};

// A second request to the same host must give the very pointer SetUp got. It is still a reference
// of its own, so it needs its own Release.
TEST_F(ThreatSuppression, IsOneObjectPerFactory)
{
    auto* again = host_.Get<IThreatSuppressionManager>(IID_IThreatSuppressionManager);
    EXPECT_EQ(again, manager_);
    again->Release();
}

// Texts compare without regard to case, and equal texts in different case are counted, not merged.
// After adding "C:\x" and "c:\X", one RemoveText still leaves the text suppressed; only the second
// removal clears it.
TEST_F(ThreatSuppression, TextsIgnoreCaseAndCountDuplicates)
{
    manager_->AddText(L"c:\\windows\\tasks\\a.job");
    EXPECT_EQ(manager_->IsTextSuppressed(L"C:\\WINDOWS\\Tasks\\A.JOB"), 1);
    EXPECT_EQ(manager_->IsTextSuppressed(L"C:\\WINDOWS\\Tasks\\B.JOB"), 0);

    manager_->AddText(L"C:\\x");
    manager_->AddText(L"c:\\X");
    manager_->RemoveText(L"C:\\X");
    EXPECT_EQ(manager_->IsTextSuppressed(L"c:\\x"), 1);
    manager_->RemoveText(L"c:\\x");
    EXPECT_EQ(manager_->IsTextSuppressed(L"c:\\x"), 0);
}

// Traced through the rows below: value name (in any case) and data decide, while root and key path
// do not. The REG_DWORD probe afterwards shows the type decides as well.
TEST_F(ThreatSuppression, ValuesMatchByNameTypeAndDataWhateverTheKey)
{
    IRegistryValue* stored = Value(HKEY_CURRENT_USER, L"Software\\Run", L"Tool", L"C:\\tool.exe");
    manager_->AddValueSuppression(stored);
    // The manager keeps a copy: changing the caller's object changes nothing.
    stored->SetString(L"changed");

    // Each row opens a REG_SZ probe with its own root, key, name and data. The row's name goes
    // into the failure message, so a failing case names itself.
    struct Row {
        const char* name;
        platform::reg::HKEY root;
        const wchar_t* key;
        const wchar_t* value;
        const wchar_t* data;
        LONG expected;
    } rows[] = {
        {"same value", HKEY_CURRENT_USER, L"Software\\Run", L"Tool", L"C:\\tool.exe", 1},
        {"name in other case", HKEY_CURRENT_USER, L"Software\\Run", L"TOOL", L"C:\\tool.exe", 1},
        {"other key, same data", HKEY_LOCAL_MACHINE, L"Software\\Other", L"Tool", L"C:\\tool.exe", 1},
        {"other data", HKEY_CURRENT_USER, L"Software\\Run", L"Tool", L"C:\\evil.exe", 0},
        {"other name", HKEY_CURRENT_USER, L"Software\\Run", L"Tool2", L"C:\\tool.exe", 0},
    };
    for (const Row& row : rows) {
        IRegistryValue* probe = Value(row.root, row.key, row.value, row.data);
        EXPECT_EQ(manager_->IsValueSuppressed(probe), row.expected) << row.name;
        probe->Release();
    }
    // Same key and name as the stored value, but of type DWORD, so only the type differs.
    IRegistryValue* dword = util_->OpenValue(HKEY_CURRENT_USER, L"Software\\Run", L"Tool", REG_DWORD, 1);
    dword->SetDword(7);
    EXPECT_EQ(manager_->IsValueSuppressed(dword), 0) << "other type";
    dword->Release();

    // Removal uses the same matching as lookup. A newly opened value equal to the stored one
    // removes the entry without the caller's original object.
    IRegistryValue* same = Value(HKEY_CURRENT_USER, L"Software\\Run", L"Tool", L"C:\\tool.exe");
    manager_->RemoveValueSuppression(same);
    EXPECT_EQ(manager_->IsValueSuppressed(same), 0);
    same->Release();
    stored->Release();
}

// Key suppressions ignore case in the path but not the root. Here HKLM matches in any case, while
// the same path under HKCU does not.
TEST_F(ThreatSuppression, KeysMatchByRootAndPathIgnoringCase)
{
    IRegistryKey* key = util_->OpenKey(HKEY_LOCAL_MACHINE, L"Software\\Vendor\\Tool", 1);
    manager_->AddKeySuppression(key);
    IRegistryKey* upper = util_->OpenKey(HKEY_LOCAL_MACHINE, L"SOFTWARE\\VENDOR\\TOOL", 1);
    IRegistryKey* otherRoot = util_->OpenKey(HKEY_CURRENT_USER, L"Software\\Vendor\\Tool", 1);
    EXPECT_EQ(manager_->IsKeySuppressed(upper), 1);
    EXPECT_EQ(manager_->IsKeySuppressed(otherRoot), 0);
    // Removing through the upper-case object also clears the entry added through the mixed-case
    // one, so removal matches by path without regard to case.
    manager_->RemoveKeySuppression(upper);
    EXPECT_EQ(manager_->IsKeySuppressed(key), 0);
    key->Release();
    upper->Release();
    otherRoot->Release();
}

// Pair keys compare without regard to case. The tested value drops its line break, but each stored
// value is compared as stored. So a stored "…\r\n" never matches, while a stored "…" matches a
// tested "…\r\n".
TEST_F(ThreatSuppression, PairsCompareValuesWithoutLineBreaksAndKeysInAnyCase)
{
    const std::wstring key = L"c:\\windows\\system32\\drivers\\etc\\hosts";
    manager_->AddTextPair(key, L"0.0.0.0 ads.example\r\n");
    // The tested value loses its line break, the stored one keeps it.
    EXPECT_EQ(manager_->IsTextPairSuppressed(L"C:\\WINDOWS\\SYSTEM32\\DRIVERS\\ETC\\HOSTS",
                                             L"0.0.0.0 ads.example\r\n"),
              0);
    manager_->AddTextPair(key, L"0.0.0.0 ads.example");
    EXPECT_EQ(manager_->IsTextPairSuppressed(L"C:\\WINDOWS\\SYSTEM32\\DRIVERS\\ETC\\HOSTS",
                                             L"0.0.0.0 ads.example\r\n"),
              1);
    // Values are not upper-cased.
    EXPECT_EQ(manager_->IsTextPairSuppressed(key, L"0.0.0.0 ADS.EXAMPLE"), 0);

    // A pair whose key was never added removes nothing, and the entry added under the real key
    // still answers 1.
    manager_->RemoveTextPair(L"c:\\never\\added", L"0.0.0.0 ads.example");
    EXPECT_EQ(manager_->IsTextPairSuppressed(key, L"0.0.0.0 ads.example"), 1);
    // The value given here carries a line break, yet the test expects the entry stored without one
    // to be gone afterwards.
    manager_->RemoveTextPair(key, L"0.0.0.0 ads.example\r\n");
    EXPECT_EQ(manager_->IsTextPairSuppressed(key, L"0.0.0.0 ads.example"), 0);
}

} // namespace
