// registry_specialist_test.cpp - which values count as hijacked, the option
// gate, what the key and value cleans report when the janitor fails, and
// that a repair writes the good data in the value's own type.
#include <set>

#include <gtest/gtest.h>

#include "IRegistryUtil.h"
#include "inprocess_support.h"
#include "platform/regkey.h"

namespace {

using namespace sentineltest;

// Every fixture test plants under this key in the 64-bit view of HKEY_LOCAL_MACHINE.
const std::wstring kKey = L"Software\\HijackTest";

class RegistrySpecialistTest : public ::testing::Test {
protected:
    // The HijackTest tree is dropped before each test, so values planted by an earlier test cannot
    // turn up as findings.
    void SetUp() override
    {
        reg::Key key;
        key.Open(reg::HKEY_LOCAL_MACHINE, L"Software", KEY_ALL_ACCESS | KEY_WOW64_64KEY);
        reg::DeleteTree(key.get(), L"HijackTest");
        key.Close();
        // Option 1 at 1 opens the scan gate for every test here; HijackRules also checks the
        // closed case.
        options_->SetOption1(1);
    }

    World world_;
    Ref<ScanOptions> options_ = Ref<ScanOptions>::Adopt(new ScanOptions);
};

TEST_F(RegistrySpecialistTest, HijackRules)
{
    // good and hijacked are the definition row's columns; found says whether the planted data
    // should give a finding.
    struct Case {
        const wchar_t* name;
        const wchar_t* data;
        const char* good;
        const char* hijacked;
        bool found;
    };
    const Case cases[] = {
        {L"Token", L"C:\\WINDOWS\\evil.exe", "", "%windir%\\evil.exe", true},
        {L"Other", L"C:\\windows\\fine.exe", "", "%windir%\\evil.exe", false},
        {L"Good", L"http://Home.example/", "http://home.example/", "", false},
        {L"NotGood", L"http://bad.example/", "http://home.example/", "", true},
        {L"Any", L"whatever", "", "", true},
        {L"Ignored", L"whatever", "", "", false},
    };
    testsupport::DefinitionsScript defs;
    const int join = defs.Join(defs.Malware("Hijack.Values"), kValueGuid);
    const int key = defs.Key(0, platform::text::ToUtf8(kKey), 3);
    for (const Case& c : cases) {
        PlantValue(reg::HKEY_LOCAL_MACHINE, kKey, KEY_WOW64_64KEY, c.name, REG_SZ, c.data);
        defs.Value(join, key, platform::text::ToUtf8(c.name), c.good, c.hijacked);
    }
    world_.Load(defs);
    // The ignore entry is added after Load, because the ignore service is reached through the
    // loaded world's host.
    Ref<IIgnoreManager>::Adopt(world_.Host().Get<IIgnoreManager>(IID_IIgnoreManager))
        ->AddRegistryValue(reg::HKEY_LOCAL_MACHINE, kKey, L"Ignored", L"");

    auto values = world_.Make<CCommonRegistryValueSpecialist>();
    // A fresh ScanOptions has every option at 0, which keeps the gate closed: no findings come
    // back.
    auto closed = Ref<ScanOptions>::Adopt(new ScanOptions);
    ScanJob gated(1, closed.get(), {});
    values->Scan(&gated);
    EXPECT_EQ(gated.Results()->GetCount(), 0);

    ScanJob scan(2, options_.get(), {});
    values->Scan(&scan);
    std::set<std::wstring> found;
    // Item paths are the lower-cased key path and value name, with no hive in front.
    for (LONG i = 0; i < scan.Results()->GetCount(); ++i)
        found.insert(scan.Results()->GetAt(i)->GetItemPath());
    std::set<std::wstring> expected;
    for (const Case& c : cases)
        if (c.found)
            expected.insert(platform::text::ToLower(kKey + L"\\" + c.name));
    EXPECT_EQ(found, expected);
    bool ignoredLogged = false;
    // The ignored value gives no finding but is logged. Its data carries the hive name and the
    // lower-cased path, and its malware text is built from the join id.
    for (const auto& [event, data, malware] : world_.Events())
        ignoredLogged |= event == L"IGNORED_REGVALUE_FOUND" &&
                         data == L"HKEY_LOCAL_MACHINE\\" + platform::text::ToLower(kKey) + L"\\ignored" &&
                         malware == L"MalDataID-" + std::to_wstring(join);
    EXPECT_TRUE(ignoredLogged);
}

TEST_F(RegistrySpecialistTest, FailedJanitorLeavesKeysAndValuesInPlace)
{
    PlantKey(reg::HKEY_LOCAL_MACHINE, kKey + L"\\Gone", KEY_WOW64_64KEY);
    PlantValue(reg::HKEY_LOCAL_MACHINE, kKey, KEY_WOW64_64KEY, L"Start", REG_SZ, L"bad");
    testsupport::DefinitionsScript defs;
    const int keyJoin = defs.Join(defs.Malware("Hijack.Keys"), kKeyGuid);
    const int valueJoin = defs.Join(defs.Malware("Hijack.Values"), kValueGuid);
    defs.Key(keyJoin, platform::text::ToUtf8(kKey) + "\\Gone", 3);
    defs.Value(valueJoin, defs.Key(0, platform::text::ToUtf8(kKey), 3), "Start", "good", "bad");
    world_.Load(defs);
    auto keys = world_.Make<CCommonRegistryKeySpecialist>();
    auto values = world_.Make<CCommonRegistryValueSpecialist>();

    // Both specialists report into one job under id 3, so the clean below finds both findings in
    // one list.
    ScanJob scan(3, options_.get(), {});
    keys->Scan(&scan);
    values->Scan(&scan);
    ASSERT_EQ(scan.Results()->GetCount(), 2);
    // Both findings are marked selected before the clean runs.
    for (LONG i = 0; i < 2; ++i)
        scan.Results()->GetAt(i)->SetSelected(1);

    // No janitor is served: nothing may change, and both report failure.
    CleanJob clean(3, scan.Results(), nullptr);
    keys->Clean(&clean);
    values->Clean(&clean);
    // Both findings are still handed back as cleaned, with state 2 where a repair below gives 1.
    ASSERT_EQ(clean.Cleaned().size(), 2u);
    for (const auto& f : clean.Cleaned())
        EXPECT_EQ(f->GetCleanState(), 2);
    EXPECT_TRUE(KeyThere(reg::HKEY_LOCAL_MACHINE, kKey + L"\\Gone", KEY_WOW64_64KEY));
    EXPECT_EQ(ValueOf(reg::HKEY_LOCAL_MACHINE, kKey, KEY_WOW64_64KEY, L"Start").second, L"bad");
    std::vector<std::wstring> cleanEvents;
    for (const auto& [event, data, malware] : world_.Events())
        if (event.find(L"_FAIL") != std::wstring::npos)
            cleanEvents.push_back(event);
    EXPECT_EQ(cleanEvents, (std::vector<std::wstring>{L"REGKEY_DELETE_FAIL", L"REGVALUE_UPDATE_FAIL"}));

    // A clean of a job under which nothing was cached touches nothing.
    CleanJob other(99, scan.Results(), world_.Janitors().get());
    keys->Clean(&other);
    values->Clean(&other);
    EXPECT_TRUE(other.Cleaned().empty());
    // The job would have made a janitor on any GetJanitor call, so a null here shows neither
    // specialist asked for one.
    EXPECT_EQ(other.Janitor(), nullptr);
}

TEST_F(RegistrySpecialistTest, RepairsWriteTheGoodDataInTheValuesOwnType)
{
    using Bytes = std::vector<std::uint8_t>;
    // Each case's bytes come from this same UTF-16LE helper; multi adds two more zero bytes after
    // "good" to end the REG_MULTI_SZ list.
    auto utf16 = [](const std::wstring& text) { return platform::text::ToUtf16LE(text, true); };
    Bytes multi = utf16(L"good");
    multi.insert(multi.end(), {0, 0});
    struct Case {
        const wchar_t* name;
        DWORD type;
        Bytes hijacked;
        const char* good;
        bool repaired;
        Bytes after; // when repaired
    } cases[] = {
        {L"Dword", REG_DWORD, {5, 0, 0, 0}, "0x1", true, {1, 0, 0, 0}},
        {L"DwordDecimal", REG_DWORD, {5, 0, 0, 0}, "258", true, {2, 1, 0, 0}},
        {L"DwordNoNumber", REG_DWORD, {5, 0, 0, 0}, "banana", false, {}},
        {L"Multi", REG_MULTI_SZ, utf16(L"evil.dll"), "good", true, multi},
        {L"Binary", REG_BINARY, {0xde, 0xad}, "01 02 0a", true, {1, 2, 10}},
        {L"BinaryOdd", REG_BINARY, {0xde, 0xad}, "01 2", false, {}},
        {L"Expand", REG_EXPAND_SZ, utf16(L"%temp%\\evil.exe"), "%windir%\\good.exe", true,
         utf16(L"%windir%\\good.exe")},
        {L"Text", REG_SZ, utf16(L"http://bad.example/"), "http://home.example/", true,
         utf16(L"http://home.example/")},
    };
    testsupport::DefinitionsScript defs;
    const int join = defs.Join(defs.Malware("Hijack.Typed"), kValueGuid);
    const int key = defs.Key(0, platform::text::ToUtf8(kKey), 3);
    for (const Case& c : cases) {
        reg::Key k;
        ASSERT_EQ(k.Create(reg::HKEY_LOCAL_MACHINE, kKey, KEY_ALL_ACCESS | KEY_WOW64_64KEY), 0);
        ASSERT_EQ(reg::SetValue(k.get(), c.name, c.type, c.hijacked), 0);
        // The hijacked column is empty, which counts any data as hijacked, so every case is found,
        // whatever its good text.
        defs.Value(join, key, platform::text::ToUtf8(c.name), c.good, "");
    }
    world_.Load(defs);
    auto values = world_.Make<CCommonRegistryValueSpecialist>();
    ScanJob scan(4, options_.get(), {});
    values->Scan(&scan);
    ASSERT_EQ(scan.Results()->GetCount(), LONG(std::size(cases)));
    for (LONG i = 0; i < scan.Results()->GetCount(); ++i)
        scan.Results()->GetAt(i)->SetSelected(1);
    // A real janitor is served here, unlike the failing-janitor test.
    CleanJob clean(4, scan.Results(), world_.Janitors().get());
    values->Clean(&clean);

    for (const Case& c : cases) {
        SCOPED_TRACE(platform::text::ToUtf8(c.name));
        reg::Key k;
        ASSERT_EQ(k.Open(reg::HKEY_LOCAL_MACHINE, kKey, KEY_READ | KEY_WOW64_64KEY), 0);
        DWORD type = 0;
        Bytes data;
        ASSERT_EQ(reg::QueryValue(k.get(), c.name, &type, &data), 0);
        EXPECT_EQ(type, c.type);
        // Values that are not repaired keep their planted bytes and their type.
        EXPECT_EQ(data, c.repaired ? c.after : c.hijacked);
        for (LONG i = 0; i < scan.Results()->GetCount(); ++i) {
            ITraceResult* r = scan.Results()->GetAt(i);
            // Findings are matched to cases by their lower-cased path; state 1 means repaired and
            // state 2 means left as it was.
            if (r->GetItemPath() == platform::text::ToLower(kKey + L"\\" + c.name)) {
                EXPECT_EQ(r->GetCleanState(), c.repaired ? 1 : 2);
            }
        }
    }
}

} // namespace
