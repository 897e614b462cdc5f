// sentinel_switchyard_test.cpp - the specialists as the engine host drives
// them: the real extension manager loads Utility.zxm and Sentinel.zxm from a
// program folder, the definitions come from a script run through the
// definitions service, and a temporary prefix holds planted files, hosts
// lines, keys and values. A scan gives exactly the planted findings; a clean
// through the real janitor fills one quarantine entry whose restore gives
// everything back.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <set>

#include "IAppPathManager.h"
#include "IFileTraceResult.h"
#include "IIgnoreManager.h"
#include "IJanitorManager.h"
#include "IMalDBWrapper.h"
#include "IPathTokenReplacer.h"
#include "IQuarantineManager.h"
#include "ISpecialist.h"
#include "ISwitchyard.h"
#include "UtilityIds.h"
#include "platform/fs.h"
#include "platform/library.h"
#include "switchyard_fixture.h"
#include "tests/support/RegistryReset.h"

namespace {

using namespace sentineltest;
using testsupport::ReadBytes;
using testsupport::WriteBytes;
using namespace std::string_literals;

using SentinelThroughSwitchyard = SwitchyardFixture;

TEST_F(SentinelThroughSwitchyard, ScanFindsExactlyThePlantedItemsAndCleanIsUndoneByRestore)
{
    // ---- files: bytes the test writes
    const std::string evil = "MZ\x90\x00 harmless test bytes that a definition names"s;
    // Same length as evil but different bytes, so only the digest tells the two apart.
    const std::string other = "MZ\x90\x00 harmless test bytes that no definition name"s;
    ASSERT_EQ(evil.size(), other.size());
    WriteBytes(drive_ / "scan" / "evil.exe", evil);
    WriteBytes(drive_ / "scan" / "same.exe", other);   // same size, another digest
    WriteBytes(drive_ / "scan" / "quiet.exe", evil);   // on the ignore list
    WriteBytes(drive_ / "outside" / "evil.exe", evil); // outside every scan path

    // ---- hosts lines (CR LF, a NUL byte in a line that stays)
    const stdfs::path hosts = drive_ / "windows" / "system32" / "drivers" / "etc" / "hosts";
    // localhost is not defined and stays. evil.example is defined and goes. The commented copy of
    // it does not match and stays. quiet.example is ignored and stays. The keep\0me line checks
    // that a NUL byte survives the rewrite.
    const std::string hostsBytes = std::string("127.0.0.1 localhost\r\n0.0.0.0 evil.example\r\n"
                                               "# 0.0.0.0 evil.example\r\n0.0.0.0 quiet.example\r\nkeep") +
                                   std::string(1, '\0') + "me\r\n";
    WriteBytes(hosts, hostsBytes);

    // ---- keys and values: both views, and the user's branch
    PlantKey(reg::HKEY_LOCAL_MACHINE, L"Software\\EvilCorp\\Sub", KEY_WOW64_64KEY);
    // A subkey holding a value under EvilCorp, so the restore has to bring back a whole tree, not
    // just one key.
    PlantValue(reg::HKEY_LOCAL_MACHINE, L"Software\\EvilCorp\\Sub", KEY_WOW64_64KEY, L"kept", REG_SZ,
               L"data");
    PlantKey(reg::HKEY_LOCAL_MACHINE, L"Software\\EvilCorp", KEY_WOW64_32KEY);
    PlantKey(reg::HKEY_LOCAL_MACHINE, L"Software\\QuietCorp", KEY_WOW64_64KEY);
    // SkippedCorp's definition sits under join -1, and the scan gives no finding for it.
    PlantKey(reg::HKEY_LOCAL_MACHINE, L"Software\\SkippedCorp", KEY_WOW64_64KEY);
    PlantKey(reg::HKEY_CURRENT_USER, L"Software\\EvilUser", KEY_WOW64_64KEY);
    const std::wstring run = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
    // EvilRun's data differs only in case from the hijacked column and is still found; GoodRun
    // equals its good data and is not found.
    PlantValue(reg::HKEY_LOCAL_MACHINE, run, KEY_WOW64_64KEY, L"EvilRun", REG_SZ, L"C:\\scan\\evil.exe");
    PlantValue(reg::HKEY_LOCAL_MACHINE, run, KEY_WOW64_64KEY, L"GoodRun", REG_SZ, L"C:\\good.exe");
    const std::wstring mainKey = L"Software\\Microsoft\\Internet Explorer\\Main";
    // The start page differs from its good data and is found; its REG_EXPAND_SZ type is checked
    // after the repair.
    PlantValue(reg::HKEY_LOCAL_MACHINE, mainKey, KEY_WOW64_64KEY, L"Start Page", REG_EXPAND_SZ,
               L"http://BAD.example/");

    // ---- definitions
    testsupport::DefinitionsScript defs;
    const int trojan = defs.Malware("Trojan.Planted", 5);
    const int fileJoin = defs.Join(trojan, kFileGuid);
    FileDefinition(defs, fileJoin, "C:\\scan", "evil.exe", drive_ / "scan" / "evil.exe");
    // same.exe and quiet.exe rows take their signature from evil.exe: same.exe has other bytes and
    // misses, while quiet.exe matches but is on the ignore list.
    FileDefinition(defs, fileJoin, "C:\\scan", "same.exe", drive_ / "scan" / "evil.exe");
    FileDefinition(defs, fileJoin, "C:\\scan", "quiet.exe", drive_ / "scan" / "evil.exe");
    // This row matches its file exactly, but C:\outside is not among the scan paths.
    FileDefinition(defs, fileJoin, "C:\\outside", "evil.exe", drive_ / "outside" / "evil.exe");
    const int hostsJoin = defs.Join(trojan, kHostsGuid);
    defs.HostsLine(hostsJoin, "0.0.0.0", "evil.example");
    defs.HostsLine(hostsJoin, "0.0.0.0", "quiet.example");
    const int keyJoin = defs.Join(trojan, kKeyGuid);
    defs.Key(keyJoin, "Software\\EvilCorp", 3);
    defs.Key(keyJoin, "Software\\QuietCorp", 3);
    defs.Key(-1, "Software\\SkippedCorp", 3);
    defs.Key(keyJoin, "Software\\EvilUser", 2);
    const int valueJoin = defs.Join(trojan, kValueGuid);
    // Join 0 keys only carry the value rows below; they give no key finding.
    const int runKey = defs.Key(0, "Software\\Microsoft\\Windows\\CurrentVersion\\Run", 3);
    defs.Value(valueJoin, runKey, "EvilRun", "", "C:\\SCAN\\EVIL.EXE");
    defs.Value(valueJoin, runKey, "GoodRun", "C:\\good.exe", "");
    const int mainId = defs.Key(0, "Software\\Microsoft\\Internet Explorer\\Main", 3);
    defs.Value(valueJoin, mainId, "Start Page", "http://good.example/", "");

    ASSERT_NO_FATAL_FAILURE(Load(defs));
    // The ignore entries are lower-case while the planted names are not; quiet.exe and QuietCorp
    // are still left in place after the clean.
    auto* ignore = Get<IIgnoreManager>(IID_IIgnoreManager);
    ignore->AddFile(L"c:\\scan\\quiet.exe", L"Trojan.Planted");
    const std::wstring hostsWin = L"C:\\windows\\system32\\drivers\\etc\\hosts";
    ignore->AddHostsLine(hostsWin, L"0.0.0.0 quiet.example", L"Trojan.Planted");
    ignore->AddRegistryKey(reg::HKEY_LOCAL_MACHINE, L"software\\quietcorp", L"Trojan.Planted");

    CExtUnknown* files = Specialist(CLSID_CommonFileSpecialist);
    CExtUnknown* hostsSpecialist = Specialist(CLSID_CommonHostFileSpecialist);
    CExtUnknown* keys = Specialist(CLSID_CommonRegistryKeySpecialist);
    CExtUnknown* values = Specialist(CLSID_CommonRegistryValueSpecialist);
    ASSERT_TRUE(files && hostsSpecialist && keys && values);

    // ---- scan
    auto options = Ref<ScanOptions>::Adopt(new ScanOptions);
    options->AddPath(L"C:\\scan");
    options->SetOption1(1);
    options->SetOption2(1);
    // Every join maps to the same malware data, so every finding ends up named Trojan.Planted.
    ScanJob scan(1, options.get(),
                 {{fileJoin, {1, L"Trojan.Planted", 5, 1}},
                  {hostsJoin, {1, L"Trojan.Planted", 5, 1}},
                  {keyJoin, {1, L"Trojan.Planted", 5, 1}},
                  {valueJoin, {1, L"Trojan.Planted", 5, 1}}});
    // All four specialists report into one job, so their findings share one list and one run of
    // trace numbers.
    for (CExtUnknown* s : {files, hostsSpecialist, keys, values})
        StepOf<IScanningSpecialist>(s, IID_IScanningSpecialist)->Scan(&scan);

    // Item text, category and (for registry findings) view of every finding.
    std::multiset<std::tuple<std::wstring, LONG>> found;
    std::set<LONG> numbers;
    FindingList* results = scan.Results();
    for (LONG i = 0; i < results->GetCount(); ++i) {
        ITraceResult* f = results->GetAt(i);
        // Item paths come back lower-case; the user's key starts with the lower-cased SID.
        found.insert({f->GetItemPath(), f->GetCategory()});
        numbers.insert(f->GetTraceNumber());
        EXPECT_EQ(f->GetMalwareName(), L"Trojan.Planted");
        f->SetSelected(1);
    }
    const std::wstring userKey = platform::text::ToLower(sid_) + L"\\software\\eviluser";
    // Seven findings: category 0 for the file, 2 for the hosts file, and 1 for the registry.
    // software\evilcorp comes twice, once per view.
    const std::multiset<std::tuple<std::wstring, LONG>> expected = {
        {L"c:\\scan\\evil.exe", 0},
        {hostsWin, 2},
        {L"software\\evilcorp", 1},
        {L"software\\evilcorp", 1},
        {userKey, 1},
        {L"software\\microsoft\\windows\\currentversion\\run\\evilrun", 1},
        {L"software\\microsoft\\internet explorer\\main\\start page", 1},
    };
    EXPECT_EQ(found, expected);
    // Trace numbers run from 0 to 6 across all four specialists, one per finding, with no repeats.
    EXPECT_EQ(numbers, (std::set<LONG>{0, 1, 2, 3, 4, 5, 6}));

    // The file finding shows its second interface to a library that did not
    // make it. The two key findings are one per view: both views' keys go in
    // the clean below.
    for (LONG i = 0; i < results->GetCount(); ++i) {
        ITraceResult* f = results->GetAt(i);
        // Findings of result type 2 are expected to be the file finding, checked through its
        // second interface.
        if (f->GetResultType() != 2)
            continue;
        auto* file = dynamic_cast<IFileTraceResult*>(f);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(std::wstring(file->GetPath()), L"c:\\scan\\evil.exe");
        EXPECT_EQ(file->GetSpecJoinId(), fileJoin);
    }

    // ---- clean: one janitor for the job, one quarantine entry
    auto* janitors = Get<IJanitorManager>(IID_IJanitorManager);
    {
        // The job's janitor finishes its entry when the job ends.
        CleanJob clean(1, results, janitors);
        // Each specialist cleans under the same job, so all of them share the one janitor the job
        // makes, and so one quarantine entry.
        for (CExtUnknown* s : {files, hostsSpecialist, keys, values})
            StepOf<ICleaningSpecialist>(s, IID_ICleaningSpecialist)->Clean(&clean);
        // All seven selected findings are reported cleaned, each with state 1.
        EXPECT_EQ(clean.Cleaned().size(), 7u);
        for (const auto& f : clean.Cleaned())
            EXPECT_EQ(f->GetCleanState(), 1) << platform::text::ToUtf8(f->GetItemPath());
    }

    testsupport::ResetRegistry();
    EXPECT_FALSE(stdfs::exists(drive_ / "scan" / "evil.exe"));
    EXPECT_TRUE(stdfs::exists(drive_ / "scan" / "quiet.exe"));
    EXPECT_TRUE(stdfs::exists(drive_ / "outside" / "evil.exe"));
    // Only the evil.example line is gone; the localhost, commented, ignored and NUL-carrying lines
    // stay byte for byte.
    EXPECT_EQ(ReadBytes(hosts), std::string("127.0.0.1 localhost\r\n# 0.0.0.0 evil.example\r\n"
                                            "0.0.0.0 quiet.example\r\nkeep") +
                                    std::string(1, '\0') + "me\r\n");
    EXPECT_FALSE(KeyThere(reg::HKEY_LOCAL_MACHINE, L"Software\\EvilCorp", KEY_WOW64_64KEY));
    EXPECT_FALSE(KeyThere(reg::HKEY_LOCAL_MACHINE, L"Software\\EvilCorp", KEY_WOW64_32KEY));
    EXPECT_TRUE(KeyThere(reg::HKEY_LOCAL_MACHINE, L"Software\\QuietCorp", KEY_WOW64_64KEY));
    EXPECT_TRUE(KeyThere(reg::HKEY_LOCAL_MACHINE, L"Software\\SkippedCorp", KEY_WOW64_64KEY));
    EXPECT_FALSE(KeyThere(reg::HKEY_CURRENT_USER, L"Software\\EvilUser", KEY_WOW64_64KEY));
    // EvilRun has no good data, so it is deleted rather than repaired, and ValueOf gives type 0;
    // GoodRun is untouched.
    EXPECT_EQ(ValueOf(reg::HKEY_LOCAL_MACHINE, run, KEY_WOW64_64KEY, L"EvilRun").first, 0u);
    EXPECT_EQ(ValueOf(reg::HKEY_LOCAL_MACHINE, run, KEY_WOW64_64KEY, L"GoodRun").second, L"C:\\good.exe");
    // The repair keeps the value's string type.
    EXPECT_EQ(ValueOf(reg::HKEY_LOCAL_MACHINE, mainKey, KEY_WOW64_64KEY, L"Start Page"),
              std::make_pair(DWORD(REG_EXPAND_SZ), std::wstring(L"http://good.example/")));

    auto* quarantine = Get<IQuarantineManager>(IID_IQuarantineManager);
    QuarantineEntryList* entries = quarantine->LoadAllEntries();
    ASSERT_NE(entries, nullptr);
    // The whole clean job went into one quarantine entry.
    ASSERT_EQ(entries->size(), 1u);
    // The id is taken before the list is freed; the entry is then loaded by that id.
    const LONG entryId = (*entries)[0]->GetEntryId();
    quarantine->FreeEntries(entries);

    // ---- restore gives everything back
    IQuarantineEntry* entry = quarantine->LoadEntry(entryId);
    ASSERT_NE(entry, nullptr);
    QuarantineItemList* items = entry->GetItems();
    // Each restore must give non-zero; a failure prints the item's type and display text.
    for (IQuarantineData* item : *items)
        EXPECT_NE(item->Restore(), 0)
            << item->GetItemType() << " " << platform::text::ToUtf8(item->GetDisplayText());
    // The items go back to their entry before the entry itself is released.
    entry->FreeItems(items);
    entry->Release();

    testsupport::ResetRegistry();
    EXPECT_EQ(ReadBytes(drive_ / "scan" / "evil.exe"), evil);
    const std::string restoredHosts = ReadBytes(hosts);
    // The removed line is back; only its presence is checked, not its place in the file.
    EXPECT_NE(restoredHosts.find("\r\n0.0.0.0 evil.example\r\n"), std::string::npos) << restoredHosts;
    // The nested key and its value are back, so deleting EvilCorp had saved its whole tree.
    EXPECT_TRUE(KeyThere(reg::HKEY_LOCAL_MACHINE, L"Software\\EvilCorp\\Sub", KEY_WOW64_64KEY));
    EXPECT_EQ(ValueOf(reg::HKEY_LOCAL_MACHINE, L"Software\\EvilCorp\\Sub", KEY_WOW64_64KEY, L"kept").second,
              L"data");
    EXPECT_TRUE(KeyThere(reg::HKEY_LOCAL_MACHINE, L"Software\\EvilCorp", KEY_WOW64_32KEY));
    EXPECT_TRUE(KeyThere(reg::HKEY_CURRENT_USER, L"Software\\EvilUser", KEY_WOW64_64KEY));
    EXPECT_EQ(ValueOf(reg::HKEY_LOCAL_MACHINE, run, KEY_WOW64_64KEY, L"EvilRun").second,
              L"C:\\scan\\evil.exe");
    // The repaired value is back with both its bad text and its REG_EXPAND_SZ type.
    EXPECT_EQ(ValueOf(reg::HKEY_LOCAL_MACHINE, mainKey, KEY_WOW64_64KEY, L"Start Page"),
              std::make_pair(DWORD(REG_EXPAND_SZ), std::wstring(L"http://BAD.example/")));
}

} // namespace
