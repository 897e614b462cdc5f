// The registry road on prefixes made by Debian's own Wine: a prefix fresh
// from "wineboot -i" scans clean; entries planted with "wine reg add" in both
// views are found and fixed, "wine reg query" no longer sees them, and a plain
// "wine regedit /s" of each backup brings them back in their own view; the
// same entries on a second prefix are still found; while a Wine server runs on
// the prefix a fix changes no byte, says why, and is not remembered.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <mutex>

#include "../registry/fixes/FixTestSupport.h"
#include "MaintTestSupport.h"
#include "common/RegBackup.h"
#include "maintenance/MaintEngine.h"
#include "maintenance/ScanResultObjects.h"
#include "platform/fs.h"
#include "platform/regkey.h"
#include "registry/CleanSweep.h"
#include "tests/support/RegistryReset.h"
#include "tests/support/WineMachine.h"

namespace {

namespace stdfs = std::filesystem;
namespace reg = platform::reg;
using platform::text::ToUtf8;
using testsupport::RunWine;

const std::string kAppPaths = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";
const std::string kRun = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// Redirected: the 32-bit view keeps its own copy below Wow6432Node.
const std::string kGone32 = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\TavloGone32";

using Recorder = mainttest::RoadRecorder;

CRegistryProblem* ProblemOf(IScanResult* result)
{
    auto* registry = dynamic_cast<IScanResultRegistry*>(result);
    return registry ? registry->GetProblem() : nullptr;
}

std::string Describe(const std::vector<IScanResult*>& results)
{
    std::string out;
    for (IScanResult* r : results)
        if (CRegistryProblem* p = ProblemOf(r))
            out += ToUtf8(p->ProblemText()) + "\n";
    return out;
}

// The value names of the results of one category.
std::vector<std::wstring> Names(const std::vector<IScanResult*>& results, REGPROBLEM_TYPE type)
{
    std::vector<std::wstring> names;
    for (IScanResult* r : results)
        if (CRegistryProblem* p = ProblemOf(r); p && p->type == type)
            names.push_back(p->valueName());
    std::sort(names.begin(), names.end());
    return names;
}

// The three hive files, byte for byte.
std::string RawHives(const stdfs::path& prefix)
{
    std::string all;
    for (const char* hive : {"system.reg", "user.reg", "userdef.reg"})
        all += fixtest::ReadFile(prefix / hive) + '\0';
    return all;
}

int Query(const stdfs::path& prefix, const std::string& key, const std::string& view,
          const std::string& value = {})
{
    std::vector<std::string> argv = {"wine", "reg", "query", key};
    if (value.empty())
        argv.push_back("/ve");
    else
        argv.insert(argv.end(), {"/v", value});
    argv.push_back(view);
    return RunWine(prefix, argv).exitCode;
}

void Add(const stdfs::path& prefix, const std::string& key, const std::string& view, const std::string& value,
         const std::string& data)
{
    std::vector<std::string> argv = {"wine", "reg", "add", key};
    if (value.empty())
        argv.push_back("/ve");
    else
        argv.insert(argv.end(), {"/v", value});
    argv.insert(argv.end(), {"/d", data, "/f", view});
    const auto r = RunWine(prefix, argv);
    ASSERT_EQ(r.exitCode, 0) << r.output;
}

// Plants what a user's uninstalled programs leave behind: an application
// path to a missing program, an uninstall entry of a missing 32-bit program
// and a run entry of the user, beside a valid application path.
void Plant(const stdfs::path& prefix)
{
    Add(prefix, kAppPaths + "tavlogone.exe", "/reg:64", "", "C:\\gone\\tavlogone.exe");
    Add(prefix, kGone32, "/reg:32", "UninstallString", "C:\\gone\\uninst32.exe");
    Add(prefix, kAppPaths + "tavlovalid.exe", "/reg:64", "", "C:\\windows\\notepad.exe");
    Add(prefix, kRun, "/reg:64", "TavloGone", "\"C:\\gone\\run.exe\" /min");
    testsupport::EndWineServer(prefix);
}

class WineRoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        TAVLO_REQUIRE_WINE();
        ASSERT_FALSE(testsupport::WineTemplate::Path().empty());
        config.appName = L"Halvex";
        config.companyName = L"Tavlo";
        config.programFolder = L"C:\\Tavlo\\";
        config.commonDataFolder = L"C:\\ProgramData\\Tavlo\\Halvex\\";
        config.userKeyPath = L"Software\\Tavlo\\Halvex\\";
        config.machineKeyPath = config.userKeyPath;
    }

    void TearDown() override
    {
        engine.reset();
        testsupport::ResetRegistry();
        for (const stdfs::path& p : used)
            testsupport::EndWineServer(p);
    }

    stdfs::path NewPrefix(const std::string& name)
    {
        const stdfs::path folder = dir.Path() / name;
        stdfs::create_directories(folder);
        const stdfs::path prefix = testsupport::CopyWinePrefix(folder);
        used.push_back(prefix);
        return prefix;
    }

    // Points the program at `prefix` and starts the engine afresh.
    void Use(const stdfs::path& prefix)
    {
        engine.reset();
        reg::Flush();
        env.reset();
        env = std::make_unique<testsupport::ScopedEnv>("WINEPREFIX", prefix.string());
        testsupport::ResetRegistry();
        MaintEngineOptions options;
        options.clock = &clock;
        engine = std::make_unique<CMaintEngine>(config, options);
        engine->GetScanManager()->AddEventReciever(&recorder);
        engine->GetScanManager()->AddResultReciever(&recorder);
        engine->AddCleanEventReciever(&recorder);
    }

    std::vector<IScanResult*> Scan() { return mainttest::ScanAndWait(*engine, recorder, kRegistryOnly); }

    void CleanAll(const std::vector<IScanResult*>& results)
    {
        for (IScanResult* r : results)
            r->SetChecked(1);
        DWORD noRestorePoint = 0;
        engine->GetCleanManager()->Clean(results, &noRestorePoint);
        ASSERT_EQ(recorder.cleanDone.Wait(240000), WAIT_OBJECT_0);
        while (engine->GetCleanManager()->IsRunning())
            platform::Sleep(1);
    }

    static stdfs::path DataFolder(const stdfs::path& prefix)
    {
        return prefix / "drive_c" / "ProgramData" / "Tavlo" / "Halvex";
    }

    inline static const DWORD kRegistryOnly[] = {1, 0};

    testsupport::TempDir dir{"wine-road"};
    std::vector<stdfs::path> used;
    std::unique_ptr<testsupport::ScopedEnv> env;
    mainttest::FakeClock clock;
    EngineConfig config;
    Recorder recorder;
    std::unique_ptr<CMaintEngine> engine;
};

} // namespace

TEST_F(WineRoad, FreshPrefixIsCleanPlantedEntriesAreFixedAndTheirBackupsRestoreThemInTheirView)
{
    const stdfs::path first = NewPrefix("first");
    Use(first);
    const std::vector<IScanResult*> fresh = Scan();
    EXPECT_TRUE(fresh.empty()) << "a prefix fresh from wineboot -i has problems:\n" << Describe(fresh);

    Plant(first);
    // A second machine with the same leftovers, made before the first is fixed.
    const stdfs::path second = NewPrefix("second");
    stdfs::remove_all(second);
    ASSERT_EQ(testsupport::RunTool({"cp", "-a", first.string(), second.string()}).exitCode, 0);

    Use(first);
    std::vector<IScanResult*> found = Scan();
    const std::vector<std::wstring> appPaths = {L"tavlogone.exe"}, uninstall = {L"TavloGone32"};
    EXPECT_EQ(Names(found, REGPROBLEM_APP_PATHS), appPaths) << Describe(found);
    EXPECT_EQ(Names(found, REGPROBLEM_UNINSTALL), uninstall) << Describe(found);
    EXPECT_EQ(Names(found, REGPROBLEM_STARTUP), std::vector<std::wstring>{L"TavloGone"}) << Describe(found);
    EXPECT_EQ(found.size(), 3u) << Describe(found);

    CleanAll(found);
    EXPECT_EQ(recorder.cleanCode.load(), DWORD(kCleanFinishedOk));
    for (IScanResult* r : found)
        EXPECT_EQ(r->GetCleanState(), DWORD(kCleanStateCleaned)) << ToUtf8(ProblemOf(r)->ProblemText());
    engine.reset(); // writes what it learnt
    ASSERT_EQ(reg::Flush(), LONG(ERROR_SUCCESS));

    // Wine no longer sees them; the valid entry stays.
    EXPECT_NE(Query(first, kAppPaths + "tavlogone.exe", "/reg:64"), 0);
    EXPECT_NE(Query(first, kGone32, "/reg:32", "UninstallString"), 0);
    EXPECT_NE(Query(first, kRun, "/reg:64", "TavloGone"), 0);
    EXPECT_EQ(Query(first, kAppPaths + "tavlovalid.exe", "/reg:64"), 0);
    // The program starts under Wine still.
    EXPECT_EQ(RunWine(first, {"wine", "cmd", "/c", "exit", "0"}).exitCode, 0);

    // What the engine learnt lives in the machine's data folder.
    EXPECT_TRUE(stdfs::exists(DataFolder(first) / "multipledetction.dat"));
    EXPECT_FALSE(stdfs::exists(first / "drive_c" / "Tavlo" / "multipledetction.dat"));

    // A plain regedit import of each backup puts every entry back in its view.
    std::vector<stdfs::path> backups;
    for (const auto& e : stdfs::directory_iterator(DataFolder(first) / "Backup"))
        if (e.path().extension() == ".reg")
            backups.push_back(e.path());
    ASSERT_EQ(backups.size(), 2u);
    for (const stdfs::path& b : backups) {
        const auto r = RunWine(first, {"wine", "regedit", "/s", ToUtf8(platform::fs::ToWindowsPath(b))});
        EXPECT_EQ(r.exitCode, 0) << r.output;
    }
    testsupport::EndWineServer(first);
    EXPECT_EQ(Query(first, kAppPaths + "tavlogone.exe", "/reg:64"), 0);
    EXPECT_EQ(Query(first, kGone32, "/reg:32", "UninstallString"), 0);
    EXPECT_NE(Query(first, kGone32, "/reg:64", "UninstallString"), 0) << "restored into the 64-bit view";
    EXPECT_EQ(Query(first, kRun, "/reg:64", "TavloGone"), 0);
    testsupport::EndWineServer(first);

    // Fixing the first machine hides nothing on the second.
    Use(second);
    found = Scan();
    EXPECT_EQ(Names(found, REGPROBLEM_APP_PATHS), appPaths) << Describe(found);
    EXPECT_EQ(Names(found, REGPROBLEM_UNINSTALL), uninstall) << Describe(found);
    EXPECT_EQ(Names(found, REGPROBLEM_STARTUP), std::vector<std::wstring>{L"TavloGone"}) << Describe(found);
}

TEST_F(WineRoad, WhileWineHoldsThePrefixAFixChangesNothingSaysWhyAndIsNotRemembered)
{
    const stdfs::path prefix = NewPrefix("busy");
    Plant(prefix);
    Use(prefix);
    const std::vector<IScanResult*> found = Scan();
    ASSERT_EQ(found.size(), 3u) << Describe(found);

    {
        testsupport::RunningWineServer server(prefix);
        ASSERT_TRUE(server.Up()) << "wineserver -p did not start";
        const std::string before = RawHives(prefix);
        CleanAll(found);
        EXPECT_EQ(recorder.cleanCode.load(), DWORD(kCleanFinishedMachineInUse));
        for (IScanResult* r : found)
            EXPECT_EQ(r->GetCleanState(), DWORD(kCleanStateFailed)) << ToUtf8(ProblemOf(r)->ProblemText());
        EXPECT_TRUE(RawHives(prefix) == before) << "a hive changed while Wine held the prefix";
        engine.reset();
        EXPECT_TRUE(RawHives(prefix) == before);
    }
    EXPECT_FALSE(stdfs::exists(DataFolder(prefix) / "multipledetction.dat"));
    EXPECT_FALSE(stdfs::exists(DataFolder(prefix) / "Backup"));
    EXPECT_EQ(Query(prefix, kAppPaths + "tavlogone.exe", "/reg:64"), 0);

    // Once Wine is gone the same fix goes through.
    testsupport::EndWineServer(prefix);
    Use(prefix);
    const std::vector<IScanResult*> again = Scan();
    ASSERT_EQ(again.size(), 3u) << Describe(again);
    CleanAll(again);
    EXPECT_EQ(recorder.cleanCode.load(), DWORD(kCleanFinishedOk));
    for (IScanResult* r : again)
        EXPECT_EQ(r->GetCleanState(), DWORD(kCleanStateCleaned));
}

namespace {

// What "wine reg export" of a key gives: each key's lines (its values, a
// value's continuation lines joined), by key.
using RegTree = std::map<std::string, std::vector<std::string>>;

RegTree Export(const stdfs::path& prefix, const std::string& key, const std::string& name)
{
    stdfs::create_directories(prefix / "drive_c" / "tavlo-exports");
    const auto r =
        RunWine(prefix, {"wine", "reg", "export", key, "C:\\tavlo-exports\\" + name, "/reg:64", "/y"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    const std::string text = fixtest::Utf16FileText(prefix / "drive_c" / "tavlo-exports" / name);
    RegTree tree;
    std::vector<std::string>* current = nullptr;
    std::string pending;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!pending.empty()) {
            line = pending + line.substr(line.find_first_not_of(' '));
            pending.clear();
        }
        if (!line.empty() && line.back() == '\\' && line.front() != '[') {
            pending = line.substr(0, line.size() - 1);
            continue;
        }
        if (line.size() > 2 && line.front() == '[' && line.back() == ']')
            current = &tree[line.substr(1, line.size() - 2)];
        else if (!line.empty() && current)
            current->push_back(line);
    }
    return tree;
}

// The tree without the program's own settings, which it writes when it ends.
RegTree WithoutOwnSettings(RegTree tree)
{
    std::erase_if(tree, [](const auto& entry) {
        return entry.first.starts_with("HKEY_CURRENT_USER\\Software\\Tavlo");
    });
    return tree;
}

// Every key of `part` is in `whole` with at least its lines; the first one
// missing is named.
std::string MissingFrom(const RegTree& part, const RegTree& whole)
{
    for (const auto& [key, lines] : part) {
        const auto found = whole.find(key);
        if (found == whole.end())
            return "[" + key + "]";
        for (const std::string& line : lines)
            if (std::find(found->second.begin(), found->second.end(), line) == found->second.end())
                return "[" + key + "] " + line;
    }
    return {};
}

// The keys a fresh prefix holds below `path` (in the 64-bit view) with no
// value anywhere below them, appended to `out`; whether `path` itself has a
// value below it.
bool ValuelessKeys(reg::HKEY root, const std::wstring& path, std::vector<std::wstring>& out)
{
    reg::Key key;
    if (key.Open(root, path, KEY_READ | KEY_WOW64_64KEY, REG_OPTION_OPEN_LINK) != LONG(ERROR_SUCCESS))
        return true;
    std::wstring name;
    bool valued = reg::EnumValue(key.get(), 0, &name) == LONG(ERROR_SUCCESS);
    std::vector<std::wstring> children;
    for (DWORD i = 0; reg::EnumKey(key.get(), i, &name) == LONG(ERROR_SUCCESS); ++i)
        children.push_back(path.empty() ? name : path + L"\\" + name);
    for (const std::wstring& child : children)
        valued = ValuelessKeys(root, child, out) || valued;
    if (!valued && !path.empty())
        out.push_back(path);
    return valued;
}

} // namespace

// Broken entries planted under every collection the categories clean, in
// both views; Fix All through the clean manager. Every key and value of the
// fresh prefix is still there for "wine reg export", nothing but the planted
// entries went, and a plain "wine regedit /s" of the backups gives back the
// exported tree exactly.
TEST_F(WineRoad, FixAllTakesOnlyThePlantedEntriesAndThePlainImportOfItsBackupsGivesThemBack)
{
    const stdfs::path prefix = NewPrefix("roots");

    // The keys the fixes leave in place include every key this prefix holds
    // with no value below it (the keys with a value keep their parents).
    {
        testsupport::ScopedEnv at("WINEPREFIX", prefix.string());
        testsupport::ResetRegistry();
        std::vector<std::wstring> machine, user;
        ValuelessKeys(reg::HKEY_LOCAL_MACHINE, L"", machine);
        ValuelessKeys(reg::HKEY_CURRENT_USER, L"", user);
        std::string missing;
        for (const std::wstring& k : machine)
            if (!CCleanSweep::IsMachineSetupKey(reg::HKEY_LOCAL_MACHINE, k, KEY_WOW64_64KEY))
                missing += "{false, \"" + ToUtf8(platform::text::ToLower(k)) + "\"},\n";
        for (const std::wstring& k : user)
            if (!CCleanSweep::IsMachineSetupKey(reg::HKEY_CURRENT_USER, k, KEY_WOW64_64KEY))
                missing += "{true, \"" + ToUtf8(platform::text::ToLower(k)) + "\"},\n";
        EXPECT_TRUE(missing.empty()) << "keys of a fresh prefix missing from registry/MachineSetupKeys.inc:\n"
                                     << missing;
        EXPECT_GT(machine.size(), 100u);
        testsupport::ResetRegistry();
    }

    const RegTree freshMachine = Export(prefix, "HKLM\\Software", "fresh-machine.reg");
    const RegTree freshUser = Export(prefix, "HKCU\\Software", "fresh-user.reg");
    const std::string planted = R"reg(Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\Software\Classes\CLSID\{7A0D0E01-0000-4000-8000-0000000AB064}\InprocServer32]
@="C:\\gone\\tavlo64.dll"

[HKEY_LOCAL_MACHINE\Software\Classes\Wow6432Node\CLSID\{7A0D0E01-0000-4000-8000-0000000AB032}\InprocServer32]
@="C:\\gone\\tavlo32.dll"

[HKEY_LOCAL_MACHINE\Software\Microsoft\Windows\CurrentVersion\Uninstall\TavloGone64]
"UninstallString"="C:\\gone\\uninst64.exe"

[HKEY_LOCAL_MACHINE\Software\Wow6432Node\Microsoft\Windows\CurrentVersion\Uninstall\TavloGone32]
"UninstallString"="C:\\gone\\uninst32.exe"

[HKEY_LOCAL_MACHINE\Software\Microsoft\Windows\CurrentVersion\App Paths\tavlogone64.exe]
@="C:\\gone\\app64.exe"

[HKEY_LOCAL_MACHINE\Software\Wow6432Node\Microsoft\Windows\CurrentVersion\App Paths\tavlogone32.exe]
@="C:\\gone\\app32.exe"

[HKEY_LOCAL_MACHINE\Software\Microsoft\Windows\CurrentVersion\SharedDLLs]
"C:\\gone\\shared64.dll"=dword:00000001

[HKEY_LOCAL_MACHINE\Software\Wow6432Node\Microsoft\Windows\CurrentVersion\SharedDLLs]
"C:\\gone\\shared32.dll"=dword:00000001

[HKEY_LOCAL_MACHINE\Software\Microsoft\Windows\CurrentVersion\Run]
"TavloGone64"="C:\\gone\\run64.exe"

[HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Run]
"TavloGoneUser"="C:\\gone\\runuser.exe"

[HKEY_LOCAL_MACHINE\Software\Microsoft\Windows NT\CurrentVersion\Fonts]
"Tavlo Gone (TrueType)"="tavlogone.ttf"

[HKEY_LOCAL_MACHINE\Software\Microsoft\Windows\Help]
"tavlogone.hlp"="C:\\gone"
)reg";
    {
        std::u16string text = u"\xFEFF";
        for (char16_t c : platform::text::ToUtf16(platform::text::FromUtf8(planted)))
            text += c == u'\n' ? std::u16string(u"\r\n") : std::u16string(1, c);
        const std::vector<std::uint8_t> bytes = Utf16LEBytes(text);
        std::ofstream(prefix / "drive_c" / "tavlo-exports" / "planted.reg", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        const auto r =
            RunWine(prefix, {"wine", "reg", "import", "C:\\tavlo-exports\\planted.reg", "/reg:64"});
        ASSERT_EQ(r.exitCode, 0) << r.output;
    }
    const RegTree beforeMachine = Export(prefix, "HKLM\\Software", "before-machine.reg");
    const RegTree beforeUser = Export(prefix, "HKCU\\Software", "before-user.reg");
    testsupport::EndWineServer(prefix);

    Use(prefix);
    const std::vector<IScanResult*> found = Scan();
    EXPECT_EQ(found.size(), 12u) << Describe(found);
    CleanAll(found);
    for (IScanResult* r : found)
        EXPECT_EQ(r->GetCleanState(), DWORD(kCleanStateCleaned)) << ToUtf8(ProblemOf(r)->ProblemText());
    engine.reset();
    ASSERT_EQ(reg::Flush(), LONG(ERROR_SUCCESS));

    // Nothing of the fresh prefix went; nothing came but the program's own
    // settings; what went is what was planted (some keys show twice, also
    // through Wine's link from Software\Wow6432Node\Classes).
    const RegTree afterMachine = Export(prefix, "HKLM\\Software", "after-machine.reg");
    const RegTree afterUser = WithoutOwnSettings(Export(prefix, "HKCU\\Software", "after-user.reg"));
    EXPECT_EQ(MissingFrom(freshMachine, afterMachine), "");
    EXPECT_EQ(MissingFrom(freshUser, afterUser), "");
    EXPECT_EQ(MissingFrom(afterMachine, beforeMachine), "");
    EXPECT_EQ(MissingFrom(afterUser, beforeUser), "");
    for (const auto& [key, lines] : beforeMachine)
        if (!afterMachine.contains(key)) {
            const std::wstring lower = platform::text::ToLower(platform::text::FromUtf8(key));
            EXPECT_TRUE(lower.find(L"tavlogone") != std::wstring::npos ||
                        lower.find(L"{7a0d0e01") != std::wstring::npos)
                << key;
        }
    for (const char* planted : {"Classes\\CLSID\\{7A0D0E01-0000-4000-8000-0000000AB064}",
                                "Classes\\Wow6432Node\\CLSID\\{7A0D0E01-0000-4000-8000-0000000AB032}",
                                "Microsoft\\Windows\\CurrentVersion\\Uninstall\\TavloGone64",
                                "Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\TavloGone32",
                                "Microsoft\\Windows\\CurrentVersion\\App Paths\\tavlogone64.exe"})
        EXPECT_FALSE(afterMachine.contains(std::string("HKEY_LOCAL_MACHINE\\Software\\") + planted))
            << planted;
    EXPECT_NE(MissingFrom(beforeMachine, afterMachine), "");
    EXPECT_NE(MissingFrom(beforeUser, afterUser), "");
    // The collections stay, and Wine finds them in their views.
    EXPECT_EQ(Query(prefix, "HKLM\\Software\\Classes\\CLSID", "/reg:32"), 0);
    EXPECT_EQ(Query(prefix, "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall", "/reg:64"), 0);

    // A plain import of each backup gives the tree back exactly.
    for (const auto& e : stdfs::directory_iterator(DataFolder(prefix) / "Backup"))
        if (e.path().extension() == ".reg") {
            const auto r =
                RunWine(prefix, {"wine", "regedit", "/s", ToUtf8(platform::fs::ToWindowsPath(e.path()))});
            EXPECT_EQ(r.exitCode, 0) << r.output;
        }
    EXPECT_TRUE(Export(prefix, "HKLM\\Software", "restored-machine.reg") == beforeMachine);
    EXPECT_TRUE(WithoutOwnSettings(Export(prefix, "HKCU\\Software", "restored-user.reg")) == beforeUser);
}
