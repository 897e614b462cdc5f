// hookwarden_switchyard_test.cpp - the registry-hook specialist as the engine
// host drives it: the file specialist of Sentinel.zxm reports a planted
// harmless file, HookWarden.zxm receives the finding and reports the
// registry entries that start that file. Every hook kind is planted once
// beside look-alikes that start a file of the same name elsewhere; the clean
// goes through the job's janitor and the quarantine's restore puts the
// registry back. The Winsock catalog is numbered again after a clean.
#include <set>

#include "IJanitorManager.h"
#include "IQuarantineManager.h"
#include "platform/regkey.h"
#include "switchyard_fixture.h"
#include "tests/support/RegistryReset.h"

namespace {

using namespace sentineltest;
using testsupport::WriteBytes;
using namespace std::string_literals;

using HookWardenThroughSwitchyard = SwitchyardFixture;

// Every registry access in this file uses the 64-bit view, so the values planted and the values
// checked after the clean and the restore are in the same view.
constexpr REGSAM k64 = KEY_WOW64_64KEY;
const reg::HKEY HKLM = reg::HKEY_LOCAL_MACHINE;

// Prefixes that end in a backslash get a class id or key name appended; the others are used as
// whole key paths.
const std::wstring kIe = L"Software\\Microsoft\\Internet Explorer\\";
const std::wstring kCv = L"Software\\Microsoft\\Windows\\CurrentVersion\\";
const std::wstring kWinlogon = L"Software\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon";
const std::wstring kWindows = L"Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows";
const std::wstring kServices = L"SYSTEM\\CurrentControlSet\\Services\\";
const std::wstring kKnownDlls = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\KnownDLLs";
const std::wstring kSetup = L"SOFTWARE\\Microsoft\\Active Setup\\Installed Components\\";
const std::wstring kProtocols =
    L"SYSTEM\\CurrentControlSet\\Services\\WinSock2\\Parameters\\Protocol_Catalog9";
const std::wstring kNameSpaces =
    L"SYSTEM\\CurrentControlSet\\Services\\WinSock2\\Parameters\\NameSpace_Catalog5";

// A class id per hook kind and one per look-alike.
std::wstring Hook(int kind)
{
    wchar_t text[64];
    // The kind fills the last two digits of the class id. For example, kind 4 gives
    // {11111111-0000-0000-0000-000000000004}, so each kind from 2 to 19 gets its own id.
    std::swprintf(text, 64, L"{11111111-0000-0000-0000-0000000000%02d}", kind);
    return text;
}
std::wstring LookAlike(int kind)
{
    wchar_t text[64];
    // Same layout with another first group, so a look-alike never shares a class id with the hook
    // of the same kind.
    std::swprintf(text, 64, L"{22222222-0000-0000-0000-0000000000%02d}", kind);
    return text;
}

// A COM class whose in-process server is the file.
void PlantClass(const std::wstring& clsid, const std::wstring& server)
{
    // Writes the unnamed default value of InprocServer32, which is where a class id planted below
    // leads to a file path.
    PlantValue(HKLM, L"Software\\Classes\\CLSID\\" + clsid + L"\\InprocServer32", k64, L"", REG_SZ, server);
}

// The ASSERTs return from this helper on failure, so a failed plant stops here and the test's
// later checks still run.
void PlantBinary(const std::wstring& path, const std::wstring& name, const std::string& bytes)
{
    reg::Key key;
    ASSERT_EQ(key.Create(HKLM, path, KEY_ALL_ACCESS | k64), 0);
    ASSERT_EQ(reg::SetValue(key.get(), name, REG_BINARY, bytes.data(), DWORD(bytes.size())), 0);
}

// Reads a value as raw bytes so binary catalog items can be compared byte for byte. Gives an empty
// vector when the key cannot be opened.
std::vector<std::uint8_t> RawValue(const std::wstring& path, const std::wstring& name)
{
    reg::Key key;
    std::vector<std::uint8_t> data;
    if (key.Open(HKLM, path, KEY_READ | k64) == 0) {
        reg::QueryValue(key.get(), name, nullptr, &data);
        key.Close();
    }
    return data;
}

DWORD Count(const std::wstring& catalog)
{
    reg::Key key;
    // If the key cannot be opened, the count stays 0xFFFFFFFF, so a missing catalog cannot pass
    // the expected counts of 0, 1 or 4.
    DWORD n = 0xFFFFFFFF;
    if (key.Open(HKLM, catalog, KEY_READ | k64) == 0) {
        reg::QueryDword(key.get(), L"Num_Catalog_Entries", &n);
        key.Close();
    }
    return n;
}

std::vector<std::wstring> Entries(const std::wstring& catalog)
{
    std::vector<std::wstring> names;
    reg::Key key;
    if (key.Open(HKLM, catalog + L"\\Catalog_Entries", KEY_READ | k64) != 0)
        return names;
    std::wstring name;
    // Enumerates subkeys by index until EnumKey returns nonzero, so the names come back in the
    // order the registry enumerates them.
    for (DWORD i = 0; reg::EnumKey(key.get(), i, &name) == 0; ++i)
        names.push_back(name);
    return names;
}

// A packed catalog item: the library path as narrow text, then other bytes.
std::string PackedItem(const std::string& library)
{
    // The NUL is added as its own string because a NUL inside a plain literal would end the copy
    // there. For "C:\\scan\\evil.dll" this gives 16 text bytes, a 0 byte, then 0x01, 0x02 and the
    // trailing text.
    return library + std::string(1, '\0') + "\x01\x02 protocol data"s;
}

class HookJob {
public:
    // Scans the folder with the file specialist and the hook specialist as
    // the host's receiver.
    HookJob(CExtUnknown* files, CExtUnknown* hooks, const std::vector<std::wstring>& folders, int fileJoin)
        : m_hooks(hooks)
    {
        m_options = Ref<ScanOptions>::Adopt(new ScanOptions);
        for (const auto& folder : folders)
            m_options->AddPath(folder);
        // Option 1 turns on registry scanning; without it the hook specialist searches nothing for
        // a reported file.
        m_options->SetOption1(1);
        // Job id 7 must match the clean job's id, because the hook specialist keeps its findings
        // per job. The map gives the file join the name Trojan.Planted, which every hook finding
        // then carries.
        m_scan = std::make_unique<ScanJob>(
            7, m_options.get(), std::map<LONG, MalwareData>{{fileJoin, {1, L"Trojan.Planted", 5, 1}}});
        m_receiver = StepOf<ITraceResultReceiver>(hooks, IID_ITraceResultReceiver);
        // The hook specialist must be a receiver before the scan starts, so that each file finding
        // is passed to it as it is reported.
        m_scan->AddReceiver(m_receiver.get());
        // The results are read right after construction, so the whole file pass and the hook
        // searches it triggers have finished by then.
        StepOf<IScanningSpecialist>(files, IID_IScanningSpecialist)->Scan(m_scan.get());
    }

    FindingList* Results() { return m_scan->Results(); }

    // The hook findings' item texts; every hook is selected.
    std::vector<std::wstring> SelectHooks()
    {
        std::vector<std::wstring> items;
        for (LONG i = 0; i < Results()->GetCount(); ++i) {
            ITraceResult* r = Results()->GetAt(i);
            // Category 3 marks a hook finding. The file finding itself is skipped, so it is
            // neither counted nor cleaned.
            if (r->GetCategory() != 3)
                continue;
            items.push_back(r->GetItemPath());
            EXPECT_EQ(r->GetMalwareName(), L"Trojan.Planted");
            // A clean touches only selected findings, so every hook is selected here.
            r->SetSelected(1);
        }
        return items;
    }

    // The three clean passes of one clean job; the janitor finishes its
    // quarantine entry when the job ends. Returns the clean states.
    std::vector<LONG> Clean(IJanitorManager* janitors)
    {
        CleanJob clean(7, Results(), janitors);
        // The three passes run in this order on one clean job: setup, clean, then finish.
        StepOf<ISetupCleaningSpecialist>(m_hooks, IID_ISetupCleaningSpecialist)->SetupClean(&clean);
        StepOf<ICleaningSpecialist>(m_hooks, IID_ICleaningSpecialist)->Clean(&clean);
        StepOf<IFinishCleaningSpecialist>(m_hooks, IID_IFinishCleaningSpecialist)->FinishClean(&clean);
        std::vector<LONG> states;
        // States are read only after the finish pass, once the clean job has finished with every
        // finding.
        for (const auto& f : clean.Cleaned())
            states.push_back(f->GetCleanState());
        EXPECT_EQ(clean.GetCleanStatus(), 2); // the Winlogon and service cleans ask for a restart
        return states;
    }

private:
    // A borrowed pointer from the fixture; HookJob never releases it.
    CExtUnknown* m_hooks;
    Ref<ScanOptions> m_options;
    std::unique_ptr<ScanJob> m_scan;
    // The ScanJob is given only a raw pointer to the receiver, so this reference keeps the
    // receiver alive for the job.
    Ref<ITraceResultReceiver> m_receiver;
};

TEST_F(HookWardenThroughSwitchyard, EachHookKindFoundOnceCleanedThroughTheJanitorAndRestored)
{
    // The s suffix keeps the embedded 0 byte and the text after it; a plain literal would stop at
    // \x00.
    const std::string bytes = "MZ\x90\x00 harmless bytes that a file definition names"s;
    WriteBytes(drive_ / "scan" / "evil.dll", bytes);
    // The definition names only C:\scan, so any hook that leads to this copy must not be reported
    // or cleaned.
    WriteBytes(drive_ / "other" / "evil.dll", bytes); // same name, another folder
    const std::wstring evil = L"C:\\scan\\evil.dll";
    const std::wstring other = L"C:\\other\\evil.dll";

    // ---- one hook of every kind for the file, look-alikes beside them
    for (int kind : {2, 4, 16, 17}) {
        // These kinds are planted as a subkey named by the class id under the place. The next loop
        // plants kinds 3, 5 and 13 as values instead.
        const std::wstring place = kind == 2    ? kIe + L"Explorer Bars\\"
                                   : kind == 4  ? kCv + L"Explorer\\Browser Helper Objects\\"
                                   : kind == 16 ? kCv + L"Explorer\\ShellServiceObjects\\"
                                                : kCv + L"Internet Explorer\\Extensions\\";
        PlantKey(HKLM, place + Hook(kind), k64);
        PlantKey(HKLM, place + LookAlike(kind), k64);
        PlantClass(Hook(kind), evil);
        PlantClass(LookAlike(kind), other);
    }
    for (int kind : {3, 5, 13}) {
        const std::wstring place = kind == 3   ? kIe + L"ToolBar"
                                   : kind == 5 ? kIe + L"URLSearchHooks"
                                               : kCv + L"Explorer\\ShellExecuteHooks";
        // The class id is the value's name; its data stays empty.
        PlantValue(HKLM, place, k64, Hook(kind), REG_SZ, L"");
        PlantValue(HKLM, place, k64, LookAlike(kind), REG_SZ, L"");
        PlantClass(Hook(kind), evil);
        PlantClass(LookAlike(kind), other);
    }
    // Shell holds both paths. The checks after the clean expect "explorer.exe" alone, so the whole
    // value is set back rather than only cut down.
    PlantValue(HKLM, kWinlogon, k64, L"Shell", REG_SZ, L"Explorer.exe " + other + L" " + evil);
    PlantValue(HKLM, kWinlogon, k64, L"userinit", REG_SZ,
               L"C:\\windows\\system32\\userinit.exe," + evil + L",");
    PlantValue(HKLM, kWinlogon, k64, L"system", REG_SZ, evil);
    // The whole EvilPkg subkey is expected to go, while OtherPkg, which names the other copy,
    // stays.
    PlantValue(HKLM, kWinlogon + L"\\Notify\\EvilPkg", k64, L"DllName", REG_SZ, evil);
    PlantValue(HKLM, kWinlogon + L"\\Notify\\OtherPkg", k64, L"DllName", REG_SZ, other);
    PlantValue(HKLM, kWindows, k64, L"AppInit_DLLs", REG_SZ, evil);
    // The path sits inside a rundll32 command line with an ",Entry" suffix, so it is found within
    // the command rather than as the whole value.
    PlantValue(HKLM, kCv + L"Run", k64, L"EvilRun", REG_SZ, L"rundll32.exe " + evil + L",Entry");
    PlantValue(HKLM, kCv + L"Run", k64, L"OtherRun", REG_SZ, other + L" /autostart");
    // A path that leads nowhere names no file by its name alone.
    PlantValue(HKLM, kCv + L"Run", k64, L"GoneRun", REG_SZ, L"C:\\gone\\evil.dll");
    // The path is quoted and followed by arguments; the clean removes the whole service key.
    PlantValue(HKLM, kServices + L"evilsvc", k64, L"ImagePath", REG_EXPAND_SZ,
               L"\"" + evil + L"\" -k netsvcs");
    PlantValue(HKLM, kServices + L"othersvc", k64, L"ImagePath", REG_EXPAND_SZ, other);
    // The only protocol catalog entry, so after its removal the catalog is empty and its count is
    // 0.
    PlantBinary(kProtocols + L"\\Catalog_Entries\\000000000001", L"PackedCatalogItem",
                PackedItem("C:\\scan\\evil.dll"));
    // The name space entry leads to the other copy and must survive, with its count still 1.
    PlantValue(HKLM, kNameSpaces + L"\\Catalog_Entries\\000000000001", k64, L"LibraryPath", REG_SZ, other);
    PlantValue(HKLM, kKnownDlls, k64, L"evil", REG_SZ, evil);
    PlantValue(HKLM, kKnownDlls, k64, L"bare", REG_SZ, L"evil.dll"); // not on the search path
    // Kind 19 is an Active Setup StubPath under a class id subkey.
    PlantValue(HKLM, kSetup + Hook(19), k64, L"StubPath", REG_SZ, evil);
    PlantValue(HKLM, kSetup + LookAlike(19), k64, L"StubPath", REG_SZ, other);

    testsupport::DefinitionsScript defs;
    const int trojan = defs.Malware("Trojan.Planted", 5);
    const int fileJoin = defs.Join(trojan, kFileGuid);
    // Describes evil.dll in C:\scan from the bytes just written, so only the scanned copy matches.
    FileDefinition(defs, fileJoin, "C:\\scan", "evil.dll", drive_ / "scan" / "evil.dll");
    ASSERT_NO_FATAL_FAILURE(Load(defs));
    CExtUnknown* files = Specialist(CLSID_CommonFileSpecialist);
    CExtUnknown* hooks = Specialist(CLSID_HookWarden);
    ASSERT_TRUE(files && hooks);

    // ---- scan: the file and one hook per kind (2 to 17 and 19)
    HookJob run(files, hooks, {L"C:\\scan"}, fileJoin);
    const auto items = run.SelectHooks();
    // All the hook findings plus the one file finding.
    EXPECT_EQ(run.Results()->GetCount(), LONG(items.size()) + 1);
    // There are 7 class id kinds (2, 3, 4, 5, 13, 16, 17) plus Shell, userinit, system, Notify,
    // AppInit_DLLs, Run, the service, the protocol entry, KnownDLLs and Active Setup, for 17. The
    // look-alikes, GoneRun, bare, othersvc and the name space entry add none.
    EXPECT_EQ(items.size(), 17u);
    for (const auto& item : items)
        EXPECT_EQ(platform::text::ToLower(item), L"c:\\scan\\evil.dll");

    // ---- clean: every hook removed or set back
    const auto states = run.Clean(Get<IJanitorManager>(IID_IJanitorManager));
    // One state per hook, each 1, which is the cleaned state.
    EXPECT_EQ(states, std::vector<LONG>(17, 1));
    testsupport::ResetRegistry();
    for (int kind : {2, 4, 16, 17}) {
        const std::wstring place = kind == 2    ? kIe + L"Explorer Bars\\"
                                   : kind == 4  ? kCv + L"Explorer\\Browser Helper Objects\\"
                                   : kind == 16 ? kCv + L"Explorer\\ShellServiceObjects\\"
                                                : kCv + L"Internet Explorer\\Extensions\\";
        EXPECT_FALSE(KeyThere(HKLM, place + Hook(kind), k64)) << kind;
        EXPECT_TRUE(KeyThere(HKLM, place + LookAlike(kind), k64)) << kind;
    }
    for (const std::wstring& place :
         {kIe + L"ToolBar", kIe + L"URLSearchHooks", kCv + L"Explorer\\ShellExecuteHooks"}) {
        // A missing value reads as type 0, so a sum of 0 shows that none of the three hook ids is
        // left at any of the three places.
        EXPECT_EQ(ValueOf(HKLM, place, k64, Hook(3)).first + ValueOf(HKLM, place, k64, Hook(5)).first +
                      ValueOf(HKLM, place, k64, Hook(13)).first,
                  0u);
    }
    EXPECT_EQ(ValueOf(HKLM, kIe + L"ToolBar", k64, LookAlike(3)).first, DWORD(REG_SZ));
    using Value = std::pair<DWORD, std::wstring>;
    // Shell and userinit are written back to fixed values rather than to the planted text with the
    // path removed.
    EXPECT_EQ(ValueOf(HKLM, kWinlogon, k64, L"Shell"), Value(REG_SZ, L"explorer.exe"));
    EXPECT_EQ(ValueOf(HKLM, kWinlogon, k64, L"userinit"), Value(REG_SZ, L"userinit.exe,"));
    EXPECT_EQ(ValueOf(HKLM, kWinlogon, k64, L"system"), Value(REG_SZ, L""));
    EXPECT_EQ(ValueOf(HKLM, kWindows, k64, L"AppInit_DLLs"), Value(REG_SZ, L""));
    EXPECT_FALSE(KeyThere(HKLM, kWinlogon + L"\\Notify\\EvilPkg", k64));
    EXPECT_TRUE(KeyThere(HKLM, kWinlogon + L"\\Notify\\OtherPkg", k64));
    EXPECT_EQ(ValueOf(HKLM, kCv + L"Run", k64, L"EvilRun").first, 0u);
    EXPECT_NE(ValueOf(HKLM, kCv + L"Run", k64, L"OtherRun").first, 0u);
    EXPECT_NE(ValueOf(HKLM, kCv + L"Run", k64, L"GoneRun").first, 0u);
    EXPECT_FALSE(KeyThere(HKLM, kServices + L"evilsvc", k64));
    EXPECT_TRUE(KeyThere(HKLM, kServices + L"othersvc", k64));
    // The one protocol entry is gone and Num_Catalog_Entries is brought down to 0 to match.
    EXPECT_TRUE(Entries(kProtocols).empty());
    EXPECT_EQ(Count(kProtocols), 0u);
    EXPECT_EQ(Entries(kNameSpaces), std::vector<std::wstring>{L"000000000001"});
    EXPECT_EQ(Count(kNameSpaces), 1u);
    EXPECT_EQ(ValueOf(HKLM, kKnownDlls, k64, L"evil").first, 0u);
    EXPECT_NE(ValueOf(HKLM, kKnownDlls, k64, L"bare").first, 0u);
    EXPECT_EQ(ValueOf(HKLM, kSetup + Hook(19), k64, L"StubPath").first, 0u);
    EXPECT_NE(ValueOf(HKLM, kSetup + LookAlike(19), k64, L"StubPath").first, 0u);

    // ---- the quarantine's restore gives the registry back
    auto quarantine = Get<IQuarantineManager>(IID_IQuarantineManager);
    QuarantineEntryList* entries = quarantine->LoadAllEntries();
    ASSERT_NE(entries, nullptr);
    // One entry holds the whole clean job, because the janitor finishes a single quarantine entry
    // when the job ends.
    ASSERT_EQ(entries->size(), 1u);
    // The entry is loaded by its id on its own, so the list can be freed before the entry is used.
    IQuarantineEntry* entry = quarantine->LoadEntry((*entries)[0]->GetEntryId());
    quarantine->FreeEntries(entries);
    ASSERT_NE(entry, nullptr);
    QuarantineItemList* restored = entry->GetItems();
    // A nonzero result is success; the item's display text names any item that fails.
    for (IQuarantineData* item : *restored)
        EXPECT_NE(item->Restore(), 0) << platform::text::ToUtf8(item->GetDisplayText());
    // The item list is freed before the entry that gave it is released.
    entry->FreeItems(restored);
    entry->Release();

    testsupport::ResetRegistry();
    EXPECT_TRUE(KeyThere(HKLM, kCv + L"Explorer\\Browser Helper Objects\\" + Hook(4), k64));
    EXPECT_EQ(ValueOf(HKLM, kIe + L"ToolBar", k64, Hook(3)).first, DWORD(REG_SZ));
    // The restore gives back the exact original text, case included ("Explorer.exe" and both
    // paths), not the value the clean wrote.
    EXPECT_EQ(ValueOf(HKLM, kWinlogon, k64, L"Shell").second, L"Explorer.exe " + other + L" " + evil);
    EXPECT_EQ(ValueOf(HKLM, kWindows, k64, L"AppInit_DLLs").second, evil);
    EXPECT_EQ(ValueOf(HKLM, kWinlogon + L"\\Notify\\EvilPkg", k64, L"DllName").second, evil);
    EXPECT_EQ(ValueOf(HKLM, kCv + L"Run", k64, L"EvilRun").second, L"rundll32.exe " + evil + L",Entry");
    // The type survives too: the service path comes back as REG_EXPAND_SZ with its quotes and
    // arguments.
    EXPECT_EQ(ValueOf(HKLM, kServices + L"evilsvc", k64, L"ImagePath"),
              Value(REG_EXPAND_SZ, L"\"" + evil + L"\" -k netsvcs"));
    const std::string packed = PackedItem("C:\\scan\\evil.dll");
    // The binary catalog item comes back byte for byte, the NUL and the trailing bytes included.
    EXPECT_EQ(RawValue(kProtocols + L"\\Catalog_Entries\\000000000001", L"PackedCatalogItem"),
              std::vector<std::uint8_t>(packed.begin(), packed.end()));
    EXPECT_EQ(ValueOf(HKLM, kKnownDlls, k64, L"evil").second, evil);
    EXPECT_EQ(ValueOf(HKLM, kSetup + Hook(19), k64, L"StubPath").second, evil);
}

TEST_F(HookWardenThroughSwitchyard, ProtocolEntryCleanedAndCatalogNumberedAgainServicesInTheSystemFolder)
{
    WriteBytes(drive_ / "lsp" / "layer.dll", "MZ\x90\x00 harmless layered provider bytes"s);
    // Service image paths written from the system root name the prefix's
    // own system folder.
    WriteBytes(drive_ / "windows" / "system32" / "drivers" / "lspdrv.sys",
               "MZ\x90\x00 harmless driver bytes"s);
    PlantValue(HKLM, kServices + L"lspdrv", k64, L"ImagePath", REG_EXPAND_SZ,
               L"\\SystemRoot\\System32\\drivers\\lspdrv.sys");
    PlantValue(HKLM, kServices + L"lspdrv2", k64, L"ImagePath", REG_EXPAND_SZ,
               L"system32\\DRIVERS\\lspdrv.sys");
    // Clears any existing entries, so the catalog holds exactly the five planted below.
    reg::DeleteTree(HKLM, kProtocols + L"\\Catalog_Entries", k64);
    const std::string big(3000, 'x'); // more than a fixed copy buffer holds
    for (int i = 1; i <= 5; ++i) {
        wchar_t name[16];
        // %012d pads to twelve digits; i = 3 gives "000000000003".
        std::swprintf(name, 16, L"%012d", i);
        const std::wstring path = kProtocols + L"\\Catalog_Entries\\" + name;
        // Only entry 3 leads to the layer file; the others name a path with no file.
        PlantBinary(path, L"PackedCatalogItem",
                    PackedItem(i == 3 ? "C:\\lsp\\layer.dll" : "C:\\nowhere\\p.dll"));
        PlantValue(HKLM, path, k64, L"ProtocolName", REG_SZ, L"protocol " + std::to_wstring(i));
        // Entry 5 gets a large value and a subkey, so renumbering it to 4 has to carry both.
        if (i == 5) {
            PlantBinary(path, L"Big", big);
            PlantValue(HKLM, path + L"\\Sub", k64, L"Deep", REG_SZ, L"five below");
        }
    }

    testsupport::DefinitionsScript defs;
    const int trojan = defs.Malware("Trojan.Planted", 5);
    const int fileJoin = defs.Join(trojan, kFileGuid);
    FileDefinition(defs, fileJoin, "C:\\lsp", "layer.dll", drive_ / "lsp" / "layer.dll");
    FileDefinition(defs, fileJoin, "C:\\windows\\system32\\drivers", "lspdrv.sys",
                   drive_ / "windows" / "system32" / "drivers" / "lspdrv.sys");
    ASSERT_NO_FATAL_FAILURE(Load(defs));
    CExtUnknown* files = Specialist(CLSID_CommonFileSpecialist);
    CExtUnknown* hooks = Specialist(CLSID_HookWarden);
    ASSERT_TRUE(files && hooks);

    HookJob run(files, hooks, {L"C:\\lsp", L"C:\\windows\\system32\\drivers"}, fileJoin);
    // The protocol entry and the two service keys, lspdrv and lspdrv2.
    ASSERT_EQ(run.SelectHooks().size(), 3u);
    // No setup pass is run here; the clean and finish passes alone must clean all three.
    CleanJob clean(7, run.Results(), Get<IJanitorManager>(IID_IJanitorManager));
    StepOf<ICleaningSpecialist>(hooks, IID_ICleaningSpecialist)->Clean(&clean);
    StepOf<IFinishCleaningSpecialist>(hooks, IID_IFinishCleaningSpecialist)->FinishClean(&clean);
    ASSERT_EQ(clean.Cleaned().size(), 3u);
    for (const auto& f : clean.Cleaned())
        EXPECT_EQ(f->GetCleanState(), 1);

    testsupport::ResetRegistry();
    // Removing entry 3 moves 4 and 5 down to 3 and 4, while 1 and 2 keep their names.
    EXPECT_EQ(Entries(kProtocols), (std::vector<std::wstring>{L"000000000001", L"000000000002",
                                                              L"000000000003", L"000000000004"}));
    EXPECT_EQ(Count(kProtocols), 4u);
    const std::wstring entries = kProtocols + L"\\Catalog_Entries\\";
    EXPECT_EQ(ValueOf(HKLM, entries + L"000000000002", k64, L"ProtocolName").second, L"protocol 2");
    // The protocol names show the shift: 000000000003 now holds what was entry 4.
    EXPECT_EQ(ValueOf(HKLM, entries + L"000000000003", k64, L"ProtocolName").second, L"protocol 4");
    EXPECT_EQ(ValueOf(HKLM, entries + L"000000000004", k64, L"ProtocolName").second, L"protocol 5");
    // The 3000-byte value arrives whole under the new name.
    EXPECT_EQ(RawValue(entries + L"000000000004", L"Big"), std::vector<std::uint8_t>(big.begin(), big.end()));
    EXPECT_EQ(ValueOf(HKLM, entries + L"000000000004\\Sub", k64, L"Deep").second, L"five below");
    EXPECT_FALSE(KeyThere(HKLM, kServices + L"lspdrv", k64));
    EXPECT_FALSE(KeyThere(HKLM, kServices + L"lspdrv2", k64));
}

} // namespace
