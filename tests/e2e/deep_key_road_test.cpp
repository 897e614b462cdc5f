// deep_key_road_test.cpp - keys a hundred thousand levels deep in the user's
// and the machine's hive, as any program of the machine can write them and
// Wine reads, changes and saves them: a start, a scan, the support log, Fix
// All of the broken entries beside them with its restore point, and a roll
// back to that point all work on the real program, and so does a scan
// nobody watches. After each, every deep key is in its hive as it was, and
// Wine reads and saves it the same. The scan and the support log stop where
// Windows stops (512 levels) and say so; the scan's results, and the account
// of the scan nobody watches, name the keys where it stopped.
#include "tests/e2e/ProgramFixture.h"
#include "tests/support/WineMachine.h"

namespace {

using namespace e2e;

constexpr std::size_t kLevels = 100000;

// A deep key's line as a hive spells it: `top` and kLevels keys "a" below.
std::string DeepKeyLine(const std::string& top)
{
    std::string line = "[" + top;
    line.reserve(line.size() + 3 * kLevels + 16);
    for (std::size_t i = 0; i < kLevels; ++i)
        line += "\\\\a";
    return line + "]";
}

struct DeepKey {
    const char* hive;
    std::string top; // as the hive spells it
};

// What the scan says of the deep keys below Classes: each by its path down to
// the first key of its own branch (Classes and CLSID have other subkeys),
// every name whole, then its last names.
const std::string kStoppedNote =
    "The scan did not look at keys more than 512 levels deep, deeper than Windows keeps them, below "
    "HKEY_LOCAL_MACHINE\\Software\\Classes\\CLSID\\{0D0DEE90-1111-2222-3333-444455556666}\\...\\a\\a (512 "
    "levels down) and HKEY_LOCAL_MACHINE\\Software\\Classes\\TavloDeepBranchNumberOne\\...\\a\\a (512 levels "
    "down). They are left as they are.";

const DeepKey kDeepKeys[] = {
    {"user.reg", "Software\\\\Deep"},
    {"system.reg", "Software\\\\Classes\\\\TavloDeepBranchNumberOne"},
    {"system.reg", "Software\\\\Classes\\\\CLSID\\\\{0D0DEE90-1111-2222-3333-444455556666}"},
    {"system.reg",
     "Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Explorer\\\\Browser Helper Objects\\\\Deep"},
};

// The block of the key whose line begins `keyLine` (its line to the blank
// line after it); empty when the hive has none.
std::string BlockOf(const std::string& hive, const std::string& keyLine)
{
    const std::size_t at = hive.find("\n" + keyLine);
    if (at == std::string::npos)
        return {};
    const std::size_t end = hive.find("\n\n", at + 1);
    return hive.substr(at + 1, (end == std::string::npos ? hive.size() : end) - at - 1);
}

class DeepKeyRoadTest : public ProgramFixture {
protected:
    // Asks Wine to read the machine, add a key beside the deep ones and save
    // it; the exit codes.
    void WineReadsAndSaves(const std::string& probe)
    {
        for (const char* root : {"HKCU", "HKLM"}) {
            const testsupport::ToolResult r = testsupport::RunWine(
                Prefix(), {"wine", "reg", "add", std::string(root) + "\\Software\\" + probe, "/v", "seen",
                           "/d", "1", "/f", "/reg:64"});
            EXPECT_EQ(r.exitCode, 0) << r.output;
        }
        testsupport::EndWineServer(Prefix());
    }

    // Each deep key's block as the hives hold it now.
    std::vector<std::string> DeepBlocks()
    {
        std::vector<std::string> blocks;
        for (const DeepKey& key : kDeepKeys)
            blocks.push_back(BlockOf(ReadText(Prefix() / key.hive), DeepKeyLine(key.top)));
        return blocks;
    }

    void ExpectDeepKeysAsThey(const std::vector<std::string>& were, const std::string& after)
    {
        const std::vector<std::string> now = DeepBlocks();
        for (std::size_t i = 0; i < now.size(); ++i)
            EXPECT_TRUE(now[i] == were[i]) << "after " << after << ", the deep key of " << kDeepKeys[i].hive
                                           << " below " << kDeepKeys[i].top << " is not as it was:\n"
                                           << now[i].substr(0, 200);
    }
};

TEST_F(DeepKeyRoadTest, AStartAScanFixAllAndARollBackLeaveEveryDeepKeyAsItWas)
{
    TAVLO_REQUIRE_WINE();
    for (const DeepKey& key : kDeepKeys) {
        std::ofstream hive(Prefix() / key.hive, std::ios::app | std::ios::binary);
        hive << "\n" << DeepKeyLine(key.top) << " 1700000000\n\"v\"=\"C:\\\\Gone\\\\deep.exe\"\n";
    }
    // Wine reads them and writes them back as it writes keys.
    WineReadsAndSaves("Before");
    const std::vector<std::string> planted = DeepBlocks();
    for (std::size_t i = 0; i < planted.size(); ++i)
        ASSERT_TRUE(Contains(planted[i], "\n\"v\"=\"C:\\\\Gone\\\\deep.exe\"")) << kDeepKeys[i].top;

    // A start, and a scan nobody watches ("Tavlo -scan" on a screen nobody
    // sees runs as a scheduled one does and ends with its work).
    ASSERT_EQ(RunTavlo("start", {"wait 1001", "exit 0"}), 0);
    ExpectDeepKeysAsThey(planted, "a start");
    {
        std::vector<std::string> env = ProgramEnvironment();
        env.push_back("QT_QPA_PLATFORM=offscreen");
        env.push_back("TAVLO_TEST_CLOCK=quick");
        EXPECT_EQ(Run(ProgramWith({"-scan"}), env, temp_ / "unattended.log"), 0)
            << ReadText(temp_ / "unattended.log");
    }
    EXPECT_TRUE(Contains(ReadText(temp_ / "unattended.log"), ": the scan found "))
        << ReadText(temp_ / "unattended.log");
    EXPECT_TRUE(Contains(ReadText(temp_ / "unattended.log"), ". " + kStoppedNote + "\n"))
        << ReadText(temp_ / "unattended.log");
    ExpectDeepKeysAsThey(planted, "an unattended scan");

    // The support log, from About.
    const fs::path logs = Prefix() / "drive_c" / "logs";
    fs::create_directories(logs);
    ASSERT_EQ(RunTavlo("support-log",
                       {
                           "wait 1001",
                           "send MainFrame 273 57664 0", // WM_COMMAND, the About top button
                           "wait dlg291",
                           "folder C:\\logs",
                           "click 1332", // Generate Logfile
                           "gone 414",   // the engine has written it
                           "exit 0",
                       }),
              0);
    ExpectDeepKeysAsThey(planted, "the support log");
    std::vector<fs::path> packages;
    for (const auto& entry : fs::directory_iterator(logs))
        packages.push_back(entry.path());
    ASSERT_EQ(packages.size(), 1u) << ReadText(temp_ / "support-log.log");
    const std::string document =
        testsupport::RunTool({"unzip", "-p", packages[0].string(), "logfile.xml"}).output;
    EXPECT_TRUE(Contains(document, "Browser Helper Objects\\Deep\\a\\a")) << document.substr(0, 2000);
    EXPECT_TRUE(Contains(document, "more than 512 levels deep")) << document.substr(0, 2000);
    EXPECT_LT(document.size(), 16u << 20);

    // A scan, and Fix All with its restore point.
    ASSERT_EQ(
        RunTavlo("fix", ScanAndFixAllScript({"summary " + Path("summary.txt")}), {}, 0, {"TAVLO_TRACE=1"}),
        0);
    const std::string fixLog = ReadText(temp_ / "fix.log");
    const std::string summary = ReadText(temp_ / "summary.txt");
    const std::string account = ReadText(temp_ / "account.txt");
    EXPECT_TRUE(Contains(fixLog, "Clean: restore point \"Halvex Backup\" made")) << fixLog;
    EXPECT_FALSE(KeyExists(reg::HKEY_LOCAL_MACHINE,
                           L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\tavlosample.exe"))
        << account;
    ExpectDeepKeysAsThey(planted, "a scan and Fix All");
    // The walks that stop at Windows' depth say where.
    EXPECT_TRUE(Contains(summary, "note\t" + kStoppedNote + "\n")) << summary;
    EXPECT_FALSE(Contains(account, "deep.exe")) << account;

    // The roll back to the point made before the clean, and the start after it.
    const std::string rollLog = RollBackInTheManager("roll-back", "Halvex Backup");
    EXPECT_TRUE(
        Contains(rollLog, "MessageBox: The machine was rolled back to the restore point \"Halvex Backup\""))
        << rollLog;
    EXPECT_TRUE(KeyExists(reg::HKEY_LOCAL_MACHINE,
                          L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\tavlosample.exe"));
    ExpectDeepKeysAsThey(planted, "a roll back");

    // Wine reads what Tavlo left and saves it again the same.
    WineReadsAndSaves("After");
    ExpectDeepKeysAsThey(planted, "Wine read and saved the machine again");
    const testsupport::ToolResult top =
        testsupport::RunWine(Prefix(), {"wine", "reg", "query", "HKCU\\Software\\Deep\\a\\a", "/reg:64"});
    EXPECT_EQ(top.exitCode, 0) << top.output;
    EXPECT_TRUE(Contains(top.output, "HKEY_CURRENT_USER\\Software\\Deep\\a\\a\\a")) << top.output;
    testsupport::EndWineServer(Prefix());
}

} // namespace
