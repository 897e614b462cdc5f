// main_road_test.cpp - the main road of the program end to end, on the real
// Tavlo binary under the offscreen platform: a sample machine made by
// scripts/make-sample-prefix.sh (broken entries in five registry
// categories), a scan started from the home page's button, the overall
// results, the registry results, one problem ignored, Fix All for the rest.
// Afterwards the fixed entries are gone and backed up, the ignored one is
// still there, and a second run of the program does not report it.
//
// The program runs from a private copy of the program folder with a
// temporary prefix, home and runtime folder of its own (the ignore list, the
// backups and the repeat-detection file live in the machine's data folder
// inside the prefix, so a second sample machine shows its problems again); a
// scripted user (TAVLO_TEST_SCRIPT, app/TestScript.h) clicks through it and
// TAVLO_UI_AUTOANSWER answers its questions with their first button (Yes).
#include "platform/fs.h"
#include "platform/regkey.h"
#include "tests/e2e/ProgramFixture.h"
#include "tests/e2e/ResultsChecks.h"
#include "tests/support/NtfsImage.h"
#include "tests/support/RegistryReset.h"
#include "tests/support/WineMachine.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

namespace {

using namespace e2e;

class MainRoadTest : public ProgramFixture {
protected:
    bool SampleThroughWine() const override { return false; }

    // A scripted run: scan from the home page, open the registry results and
    // dump them into `file` (the overall results into `file`.summary).
    std::vector<std::string> ScanAndDumpRegistryResults(const std::string& file) const
    {
        return {
            "wait 1001",
            "click 1001",
            "wait dlg315",
            "summary " + Path(file + ".summary"),
            "send dlg419 2064 104", // the registry row's Edit link
            "wait dlg290",
            "unfold dlg290",
            "dump dlg290 " + Path(file),
            "exit 0",
        };
    }
};

TEST_F(MainRoadTest, ScanIgnoreOneFixTheRestAndScanAgain)
{
    const std::string summaryShot = (artifacts_ / "e2e-summary.png").string();
    const std::string registryShot = (artifacts_ / "e2e-registry-results.png").string();
    fs::remove(summaryShot);
    fs::remove(registryShot);

    // Lines of the machine hive that cannot be read (a hand edit gone wrong
    // at its end): the rest of the machine is scanned and fixed, the lines
    // are named on the results and kept through the clean.
    const std::vector<std::string> unreadable = {
        R"(@=""C:\\x.exe" "%1"")",                                  // quotes not escaped
        "\"Bad hex\"=hex:0g,01",                                    // not hex
        "\"Unknown\"=blob:00",                                      // no such value form
        "stray text",                                               // no line of the format
        "\"Broken off\"=hex:00,\\\n  0g",                           // its continuation is no hex data
        "[Software\\\\Tavlo Unclosed 1797098228\n\"Orphan\"=\"x\"", // a key line that does not close
    };
    {
        std::ofstream hive(Prefix() / "system.reg", std::ios::binary | std::ios::app);
        for (const std::string& line : unreadable)
            hive << line << "\n";
    }

    // ------------------------------------------------------------ first run
    ASSERT_EQ(RunTavlo("first-run",
                       {
                           "wait 1001", // the home page's scan button
                           "barlog " + Path("bar.txt"),
                           "click 1001",  // start scan
                           "wait dlg315", // the overall results
                           "summary " + Path("summary.txt"),
                           "grab MainFrame " + summaryShot,
                           "send dlg419 2064 104", // the registry row's Edit link
                           "wait dlg290",          // the registry results
                           "unfold dlg290",
                           "dump dlg290 " + Path("found.txt"),
                           "grab MainFrame " + registryShot,
                           std::string("ignore dlg290 ") + kAppPathRow, // answered Yes
                           "dump dlg290 " + Path("after-ignore.txt"),
                           "click 1171", // the overall results again
                           "summary " + Path("before-fix.txt"),
                           "click 1012", // Fix All
                           "wait 1050",  // what the clean did, and Continue
                           "dump 1049 " + Path("account.txt"),
                           "trayinfo " + Path("tray-after-clean.txt"),
                           "click 1050",
                           "wait dlg130", // back on the home page when done
                           "exit 0",
                       },
                       {}, 0, {"TAVLO_TRACE=1"}),
              0);
    ExpectBarFollowsWork(ReadText(temp_ / "bar.txt"));
    EXPECT_TRUE(fs::exists(summaryShot));
    EXPECT_TRUE(fs::exists(registryShot));

    // Every planted entry was found, in five categories.
    const std::string found = ReadText(temp_ / "found.txt");
    for (const char* row : {kComRow, kUninstallRow, kAppPathRow, kRunRow, kAssociationRow})
        EXPECT_TRUE(Contains(found, row)) << row << " not in:\n" << found;
    // The ignored row left the list at once; the others stayed.
    const std::string afterIgnore = ReadText(temp_ / "after-ignore.txt");
    EXPECT_FALSE(Contains(afterIgnore, kAppPathRow)) << afterIgnore;
    for (const char* row : {kComRow, kUninstallRow, kRunRow, kAssociationRow})
        EXPECT_TRUE(Contains(afterIgnore, row)) << row;

    // The results and the program's log name the lines; the clean wrote the
    // machine hive and kept them as they stood.
    const std::string summary = ReadText(temp_ / "summary.txt");
    EXPECT_TRUE(Contains(summary, "note\tsystem.reg: 6 lines could not be read (")) << summary;
    EXPECT_TRUE(Contains(ReadText(temp_ / "first-run.log"), "system.reg line "));
    const std::string machineHive = ReadText(Prefix() / "system.reg");
    for (const std::string& line : unreadable)
        EXPECT_TRUE(Contains(machineHive, line + "\n")) << line;

    // ------------------------------------------------------- the machine now
    const std::wstring cv = L"Software\\Microsoft\\Windows\\CurrentVersion\\";
    EXPECT_FALSE(KeyExists(reg::HKEY_LOCAL_MACHINE, cv + L"Uninstall\\Tavlo Sample Gone"));
    EXPECT_FALSE(
        KeyExists(reg::HKEY_LOCAL_MACHINE,
                  L"Software\\Classes\\CLSID\\{5A3B7C10-7A1B-4C2D-9E3F-0123456789AB}\\InprocServer32"));
    EXPECT_FALSE(KeyExists(reg::HKEY_LOCAL_MACHINE, L"Software\\Classes\\.tavlosample"));
    EXPECT_FALSE(
        KeyExists(reg::HKEY_LOCAL_MACHINE, L"Software\\Classes\\tavlosamplefile\\shell\\open\\command"));
    EXPECT_FALSE(ValueExists(reg::HKEY_CURRENT_USER, cv + L"Run", L"Tavlo Sample"));
    // The ignored one is still there.
    EXPECT_TRUE(KeyExists(reg::HKEY_LOCAL_MACHINE, cv + L"App Paths\\tavlosample.exe"));
    // A fix takes what its problem names: the class keeps its own key.
    EXPECT_TRUE(KeyExists(reg::HKEY_LOCAL_MACHINE,
                          L"Software\\Classes\\CLSID\\{5A3B7C10-7A1B-4C2D-9E3F-0123456789AB}"));

    // The backups hold what was deleted, and not the ignored entry.
    // They live in the machine's data folder inside the prefix.
    std::string backups;
    if (fs::is_directory(Data() / "Backup"))
        for (const auto& entry : fs::directory_iterator(Data() / "Backup"))
            if (entry.path().extension() == ".reg")
                backups += ReadRegFile(entry.path());
    ASSERT_FALSE(backups.empty()) << "no .reg backup in " << (Data() / "Backup");
    EXPECT_TRUE(Contains(backups, "Windows Registry Editor Version 5.00"));
    for (const char* deleted :
         {"[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tavlo Sample Gone]",
          "\"UninstallString\"=\"C:\\\\Program Files\\\\Tavlo Sample\\\\uninstall.exe\"",
          "{5A3B7C10-7A1B-4C2D-9E3F-0123456789AB}\\InprocServer32]",
          "\"Tavlo Sample\"=", "[HKEY_LOCAL_MACHINE\\Software\\Classes\\.tavlosample]"})
        EXPECT_TRUE(Contains(backups, deleted)) << deleted << " not in:\n" << backups;
    EXPECT_FALSE(Contains(backups, "tavlosample.exe")) << backups;

    // The ignore list in the machine's data folder names the ignored entry;
    // nothing of the machine is kept in the program folder.
    const std::string ignoreList = ReadText(Data() / "ignorelist.db");
    EXPECT_TRUE(Contains(ignoreList, "valuename=\"tavlosample.exe\"")) << ignoreList;
    for (const char* kept : {"ignorelist.db", "multipledetction.dat", "Backup", "Logs"})
        EXPECT_FALSE(fs::exists(program_ / kept)) << kept;

    // ----------------------------------------------------------- second run
    ASSERT_EQ(RunTavlo("second-run", ScanAndDumpRegistryResults("found-again.txt")), 0);
    // One count everywhere: the account says what was fixed of what the
    // results offered and what is left, the tray says the same right after
    // the clean, and the next scan finds just that.
    const std::string beforeFix = ReadText(temp_ / "before-fix.txt");
    const std::string account = ReadText(temp_ / "account.txt");
    const int fixed = NumberAfter(account, "Fixed: ");
    EXPECT_EQ(SummaryDetected(beforeFix), SummaryBox(beforeFix)) << beforeFix;
    EXPECT_GT(fixed, 0) << account;
    EXPECT_EQ(AccountStillToFix(account), SummaryBox(beforeFix) - fixed) << beforeFix << account;
    EXPECT_EQ(TrayProblems(ReadText(temp_ / "tray-after-clean.txt")), AccountStillToFix(account))
        << ReadText(temp_ / "tray-after-clean.txt") << account;
    const std::string rescan = ReadText(temp_ / "found-again.txt.summary");
    EXPECT_EQ(SummaryBox(rescan), AccountStillToFix(account)) << rescan << account;
    const std::string again = ReadText(temp_ / "found-again.txt");
    for (const char* row : {kComRow, kUninstallRow, kAppPathRow, kRunRow, kAssociationRow})
        EXPECT_FALSE(Contains(again, row)) << row << " reported again:\n" << again;
    // Not reported, yet still on the machine.
    EXPECT_TRUE(KeyExists(reg::HKEY_LOCAL_MACHINE, cv + L"App Paths\\tavlosample.exe"));

    // ------------------------------------------- a second sample machine
    // What the first machine learnt does not hide the same problems here.
    prefix_ = temp_ / "prefix2";
    MakeSample(prefix_);
    ASSERT_EQ(RunTavlo("other-machine", ScanAndDumpRegistryResults("found-other.txt")), 0);
    const std::string other = ReadText(temp_ / "found-other.txt");
    for (const char* row : {kComRow, kUninstallRow, kAppPathRow, kRunRow, kAssociationRow})
        EXPECT_TRUE(Contains(other, row)) << row << " not in:\n" << other;
}

// A clean with RestorePointBeforeClean set makes "<APPNAME> Backup" first;
// the restore point manager lists it as "Modify Settings", and Restore puts
// the three registry files back as the point holds them (the fixed problems
// are back), asks for the restart and ends the program with exit code 1.
// Nothing the program writes on its way out lands on the restored files.
// The started-again program's home page and tray ask for a scan instead of
// showing the counts of the scan before, and so does the next start, until
// a scan has run.
TEST_F(MainRoadTest, RestorePointBeforeTheCleanAndRollBack)
{
    const std::string pageShot = (artifacts_ / "e2e-restore-page.png").string();
    fs::remove(pageShot);
    const std::wstring cv = L"Software\\Microsoft\\Windows\\CurrentVersion\\";
    ASSERT_TRUE(KeyExists(reg::HKEY_LOCAL_MACHINE, cv + L"Uninstall\\Tavlo Sample Gone"));
    testsupport::ResetRegistry();

    {
        // The started-again program's own script: its home page and tray.
        std::ofstream after(Path("after-restart.txt"));
        after << "wait dlg130\n"
              << "dump 1370 " << Path("home-line.txt") << "\n"
              << "trayinfo " << Path("tray-after-rollback.txt") << "\n"
              << "exit 0\n";
    }
    const int code =
        RunTavlo("restore-run",
                 {
                     "wait 1001",
                     "click 1001",  // start scan
                     "wait dlg315", // the overall results
                     "click 1012",  // Fix All, with RestorePointBeforeClean at its default 1
                     "wait 1050",   // what the clean did, and Continue
                     "click 1050",
                     "wait dlg130", // back on the home page when done
                     "click 1360",  // the home screen's Restore Point Manager
                     "wait dlg331", "dump 1000 " + Path("points.txt"), "select 1000 Halvex Backup",
                     "grab MainFrame " + pageShot,
                     "click 1143",       // Restore, answered Yes
                     "wait never 30000", // the program ends before this
                 },
                 {}, 0, {"TAVLO_TRACE=1", "TAVLO_TEST_SCRIPT_AFTER_RESTART=" + Path("after-restart.txt")});
    ASSERT_EQ(code, 0);
    const std::string log = ReadText(temp_ / "restore-run.log");
    EXPECT_TRUE(Contains(log, "Clean: restore point \"Halvex Backup\" made")) << log;
    EXPECT_TRUE(Contains(log, "restart requested")) << log;
    // Said before: what the roll back does; after it, the same process
    // starts again and names the point and the Undo point.
    EXPECT_TRUE(Contains(log, "MessageBox: Are you sure you want to restore your system to this restore "
                              "point?\n\nThe machine's registry goes back"))
        << log;
    EXPECT_TRUE(Contains(log,
                         "MessageBox: The machine was rolled back to the restore point \"Halvex Backup\". "
                         "Before that, an Undo point (\"Restore Operation\") was made"))
        << log;
    EXPECT_TRUE(fs::exists(pageShot));

    // The point made before the clean, listed as the page shows it.
    const std::string points = ReadText(temp_ / "points.txt");
    EXPECT_TRUE(Contains(points, "\tHalvex Backup\tModify Settings\n")) << points;

    // Which number it has, from the index.
    const fs::path folder = Prefix() / "restorepoints";
    const std::string index = ReadText(folder / "index");
    const std::size_t at = index.find("description Halvex Backup\n");
    ASSERT_NE(at, std::string::npos) << index;
    const std::size_t point = index.rfind("point ", at);
    const std::string number = index.substr(point + 6, index.find('\n', point) - point - 6);
    // The started-again program writes its own settings (its keys under
    // Software\Tavlo) into the restored registry; everything else is the
    // point's.
    const auto withoutOwnSettings = [](const std::string& text) {
        std::string out;
        bool own = false;
        std::size_t at = 0;
        while (at < text.size()) {
            const std::size_t end = std::min(text.find('\n', at), text.size());
            const std::string line = text.substr(at, end - at);
            if (!line.empty() && line[0] == '[')
                own =
                    line.rfind("[Software\\\\Tavlo\\\\", 0) == 0 || line.rfind("[Software\\\\Tavlo]", 0) == 0;
            if (!own)
                out += line + '\n';
            at = end + 1;
        }
        return out;
    };
    for (const char* hive : {"system.reg", "user.reg", "userdef.reg"})
        EXPECT_EQ(withoutOwnSettings(ReadText(Prefix() / hive)),
                  withoutOwnSettings(ReadText(folder / ("RP" + number) / hive)))
            << hive;
    // The roll back kept the cleaned state as its Undo point.
    EXPECT_TRUE(Contains(index, "description Restore Operation\n")) << index;

    // The started-again program's home page and tray ask for a scan: what
    // the scan before the clean counted went back with the registry, but the
    // machine is not the one it counted. So does the next start, until a
    // scan has run.
    const std::string rolledBack =
        "The machine was rolled back to a restore point: scan it again to see its problems.";
    EXPECT_EQ(ReadText(temp_ / "home-line.txt"), rolledBack);
    EXPECT_TRUE(Contains(ReadText(temp_ / "tray-after-rollback.txt"), "tip=Halvex - " + rolledBack + "\n"))
        << ReadText(temp_ / "tray-after-rollback.txt");
    std::vector<std::string> next = {"wait 1001", "dump 1370 " + Path("home-line-next.txt")};
    for (const std::string& line : ScanAndDumpRegistryResults("found-after-rollback.txt"))
        next.push_back(line);
    next.insert(next.end() - 1, {"trayinfo " + Path("tray-after-scan.txt"), "hub 0", "gone 1370 10000"});
    ASSERT_EQ(RunTavlo("next-start", next), 0);
    EXPECT_EQ(ReadText(temp_ / "home-line-next.txt"), rolledBack);
    EXPECT_TRUE(Contains(ReadText(temp_ / "tray-after-scan.txt"), " found\n"))
        << ReadText(temp_ / "tray-after-scan.txt");

    // The fixed problems are back, and the scan after the restart reports
    // every one of them: the roll back forgot that they had been fixed.
    EXPECT_TRUE(KeyExists(reg::HKEY_LOCAL_MACHINE, cv + L"Uninstall\\Tavlo Sample Gone"));
    EXPECT_TRUE(ValueExists(reg::HKEY_CURRENT_USER, cv + L"Run", L"Tavlo Sample"));
    const std::string found = ReadText(temp_ / "found-after-rollback.txt");
    for (const char* row : {kComRow, kUninstallRow, kAppPathRow, kRunRow, kAssociationRow})
        EXPECT_TRUE(Contains(found, row)) << row << " not reported after the roll back:\n" << found;
}

// The privacy road on the same sample machine: traces planted where Wine
// keeps them (temp folders, the browser's cache and history, the Run box's
// list, the recycle bin), a scan, the privacy results, Fix All; then the
// privacy settings, where an application is unticked, and a scan that leaves
// it out. Links that lead out of the prefix and files that are no traces
// stay as they were.
TEST_F(MainRoadTest, PrivacyTracesFoundAndCleanedAndAnUntickedApplicationStaysOut)
{
    const std::string resultsShot = (artifacts_ / "e2e-privacy-results.png").string();
    const std::string settingsShot = (artifacts_ / "e2e-privacy-settings.png").string();
    fs::remove(resultsShot);
    fs::remove(settingsShot);

    fs::path user;
    for (const auto& entry : fs::directory_iterator(Prefix() / "drive_c" / "users"))
        if (entry.path().filename() != "Public")
            user = entry.path();
    ASSERT_FALSE(user.empty());
    const fs::path inetCache = user / "AppData/Local/Microsoft/Windows/INetCache";
    auto write = [](const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    };
    auto plant = [&] {
        write(user / "Temp/old.tmp", "temporary");
        write(user / "Temp/sub/cache.dat", "temporary too");
        write(inetCache / "IE/page.htm", "<html></html>");
        write(user / "AppData/Local/Microsoft/Windows/History/History.IE5/index.dat", "visited");
    };
    plant();
    write(Prefix() / "drive_c/windows/temp/setup.tmp", "setup leftovers");
    write(Prefix() / "drive_c/windows/logs/setup.log", "log line");
    // What is no trace: the folder's look, and a link out of the prefix with
    // a file behind it that looks like one.
    write(user / "Temp/desktop.ini", "[.ShellClassInfo]");
    write(temp_ / "home/outside/outside.tmp", "the user's own");
    fs::create_directory_symlink(temp_ / "home/outside", user / "Temp/linked");
    write(temp_ / "home/data/Trash/files/gone.txt", "deleted earlier");
    write(temp_ / "home/data/Trash/info/gone.txt.trashinfo",
          "[Trash Info]\nPath=/tmp/gone.txt\nDeletionDate=2026-12-12T10:00:00\n");
    {
        ::setenv("WINEPREFIX", Prefix().c_str(), 1);
        testsupport::ResetRegistry();
        reg::Key key;
        ASSERT_EQ(key.Create(reg::HKEY_CURRENT_USER,
                             L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\RunMRU",
                             KEY_ALL_ACCESS),
                  ERROR_SUCCESS);
        const std::vector<std::uint8_t> data = platform::text::ToUtf16LE(L"notepad\\1", true);
        ASSERT_EQ(reg::SetValue(key.get(), L"a", REG_SZ, data), ERROR_SUCCESS);
        key.Close();
        testsupport::ResetRegistry();
    }

    ASSERT_EQ(RunTavlo("privacy-run",
                       {
                           "wait 1001",
                           "click 1001",
                           "wait dlg315",
                           "send dlg419 2064 100", // the privacy row's Edit link
                           "wait dlg290",
                           "unfold dlg290",
                           "dump dlg290 " + Path("privacy-found.txt"),
                           "grab MainFrame " + resultsShot,
                           "click 1012", // Fix All
                           "wait 1050",  // what the clean did, and Continue
                           "click 1050",
                           "wait dlg130",
                           "exit 0",
                       }),
              0);
    const std::string found = ReadText(temp_ / "privacy-found.txt");
    for (const char* row :
         {"User Temp Folder (1 File - 9 bytes)", "User Temp Folder (1 File - 13 bytes)",
          "Windows Temp Folder", "Temporary Internet Files", "History", "Run History", "Windows Logs"})
        EXPECT_TRUE(Contains(found, row)) << row << " not in:\n" << found;
    EXPECT_FALSE(Contains(found, "outside")) << found;
    // The desktop Trash is every Linux program's too: only a user who ticks
    // it has it emptied.
    EXPECT_FALSE(Contains(found, "Trash")) << found;
    for (const fs::path& kept :
         {temp_ / "home/data/Trash/files/gone.txt", temp_ / "home/data/Trash/info/gone.txt.trashinfo"})
        EXPECT_TRUE(fs::exists(kept)) << kept;

    for (const fs::path& gone :
         {user / "Temp/old.tmp", user / "Temp/sub", inetCache / "IE/page.htm",
          Prefix() / "drive_c/windows/temp/setup.tmp", Prefix() / "drive_c/windows/logs/setup.log"})
        EXPECT_FALSE(fs::exists(gone)) << gone;
    EXPECT_TRUE(fs::exists(user / "Temp/desktop.ini"));
    EXPECT_TRUE(fs::is_symlink(user / "Temp/linked"));
    EXPECT_EQ(ReadText(temp_ / "home/outside/outside.tmp"), "the user's own");
    EXPECT_TRUE(fs::is_directory(inetCache));
    EXPECT_FALSE(ValueExists(reg::HKEY_CURRENT_USER,
                             L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\RunMRU", L"a"));

    // The settings: Internet Explorer unticked, kept when the program ends.
    ASSERT_EQ(RunTavlo("privacy-settings",
                       {
                           "wait 1001",
                           "open Privacy Settings",
                           "wait dlg326",
                           "grab MainFrame " + settingsShot,
                           "tickroot dlg326 Internet Explorer",
                           "exit 0",
                       }),
              0);
    EXPECT_TRUE(fs::exists(resultsShot));
    EXPECT_TRUE(fs::exists(settingsShot));

    plant();
    ASSERT_EQ(RunTavlo("privacy-again",
                       {
                           "wait 1001",
                           "click 1001",
                           "wait dlg315",
                           "send dlg419 2064 100",
                           "wait dlg290",
                           "unfold dlg290",
                           "dump dlg290 " + Path("privacy-again.txt"),
                           "exit 0",
                       }),
              0);
    const std::string again = ReadText(temp_ / "privacy-again.txt");
    EXPECT_TRUE(Contains(again, "User Temp Folder (1 File - 9 bytes)")) << again;
    EXPECT_FALSE(Contains(again, "Temporary Internet Files")) << again;
    EXPECT_FALSE(Contains(again, "History (")) << again;
    EXPECT_TRUE(fs::exists(inetCache / "IE/page.htm"));
}

// A temporary file named with characters Windows reserves in names
// ("we:ird?name*.tmp") is shown by Wine under that name and found by the
// privacy scan; Fix All deletes it by its host name, and the next scan does
// not find it again. Clear Temporary Files deletes it the same way and
// counts it. A read-only file stays in both, named in the account with why
// (the privacy clean has it deleted at the machine's restart, which the
// scripted user accepts).
TEST_F(MainRoadTest, ATraceNamedWithReservedCharactersIsCleanedAndWhatStaysIsNamed)
{
    fs::path user;
    for (const auto& entry : fs::directory_iterator(Prefix() / "drive_c" / "users"))
        if (entry.path().filename() != "Public")
            user = entry.path();
    ASSERT_FALSE(user.empty());
    const fs::path odd = user / "Temp" / "we:ird?name*.tmp";
    const fs::path kept = user / "Temp" / "kept.tmp";
    const std::string userName = user.filename().string();
    auto plant = [&] {
        fs::create_directories(odd.parent_path());
        std::ofstream(odd, std::ios::binary) << "odd-named trace!!"; // 17 bytes
    };
    auto plantKept = [&] {
        std::ofstream(kept, std::ios::binary) << "read-only trace, kept"; // 21 bytes
        fs::permissions(kept, fs::perms::owner_read, fs::perm_options::replace);
    };
    plant();
    plantKept();
    const std::vector<std::string> scan = {"wait 1001",
                                           "click 1001",
                                           "wait dlg315",
                                           "send dlg419 2064 100", // the privacy row's Edit link
                                           "wait dlg290",
                                           "unfold dlg290"};
    auto withScan = [&](std::vector<std::string> more) {
        more.insert(more.begin(), scan.begin(), scan.end());
        return more;
    };
    ASSERT_EQ(RunTavlo("odd-clean", withScan({"dump dlg290 " + Path("odd-found.txt"), "click 1012",
                                              "wait 1050", "dump 1049 " + Path("odd-outcome.txt"),
                                              "click 1050", "wait dlg130", "exit 0"})),
              0);
    const std::string found = ReadText(temp_ / "odd-found.txt");
    EXPECT_TRUE(Contains(found, "User Temp Folder (1 File - 17 bytes)")) << found;
    EXPECT_TRUE(Contains(found, "User Temp Folder (1 File - 21 bytes)")) << found;
    EXPECT_FALSE(fs::exists(odd));
    EXPECT_FALSE(fs::exists(kept)) << "deleted at the restart";
    const std::string outcome = ReadText(temp_ / "odd-outcome.txt");
    EXPECT_FALSE(Contains(outcome, "Not cleaned")) << outcome;
    // The folder as the privacy definitions spell it, in lower case.
    std::string lowerUser = userName;
    for (char& ch : lowerUser)
        ch = char(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_TRUE(Contains(outcome, "Failed: 1 item:\n  User Temp Folder: c:\\users\\" + lowerUser +
                                      "\\temp\\kept.tmp could not be deleted: Access is denied. It is "
                                      "deleted when the machine restarts."))
        << outcome;

    ASSERT_EQ(RunTavlo("odd-again", withScan({"dump dlg290 " + Path("odd-again.txt"), "exit 0"})), 0);
    const std::string again = ReadText(temp_ / "odd-again.txt");
    EXPECT_FALSE(Contains(again, "17 bytes")) << again;

    plant();
    plantKept();
    ASSERT_EQ(RunTavlo("odd-clear-temp", {"wait 1001", "hub 2", "wait dlg295", "click 1150", "exit 0"}, {}, 0,
                       {"TAVLO_TRACE=1"}),
              0);
    EXPECT_FALSE(fs::exists(odd));
    EXPECT_TRUE(fs::exists(kept));
    const std::string log = ReadText(temp_ / "odd-clear-temp.log");
    EXPECT_TRUE(Contains(log, "MessageBox: Your temporary files have been cleared: 1 file deleted, 17 bytes "
                              "freed."))
        << log;
    EXPECT_TRUE(Contains(log, "C:\\users\\" + userName + "\\Temp\\kept.tmp: Access is denied.")) << log;
}

// A trace nothing may delete, not even the restart (a file marked immutable):
// each clean that fails leaves its deletion waiting for the restart, once
// however often the clean is tried; the restart the user then agrees to
// says which file stayed and why, rather than passing for done.
TEST_F(MainRoadTest, ADeletionLeftForTheRestartWaitsOnceAndTheRestartSaysWhatStayed)
{
    fs::path user;
    for (const auto& entry : fs::directory_iterator(Prefix() / "drive_c" / "users"))
        if (entry.path().filename() != "Public")
            user = entry.path();
    ASSERT_FALSE(user.empty());
    const fs::path stuck = user / "Temp" / "stuck.tmp";
    fs::create_directories(stuck.parent_path());
    std::ofstream(stuck, std::ios::binary) << "a trace nothing may delete";
    if (testsupport::RunTool({"chattr", "+i", stuck.string()}).exitCode != 0)
        GTEST_SKIP() << "chattr +i does not work here (it needs root and a file system that keeps the "
                        "immutable flag), and nothing else stops root deleting a file";
    struct Unmark {
        fs::path file;
        ~Unmark() { testsupport::RunTool({"chattr", "-i", file.string()}); }
    } unmark{stuck};

    // Fix All, then the program is closed on the account of the clean,
    // before the restart is offered.
    const std::vector<std::string> clean = {"wait 1001", "click 1001", "wait dlg315", "click 1012",
                                            "wait 1050"};
    for (const char* name : {"clean-1", "clean-2"}) {
        std::vector<std::string> script = clean;
        script.push_back("exit 0");
        ASSERT_EQ(RunTavlo(name, script), 0);
    }
    ::setenv("WINEPREFIX", Prefix().c_str(), 1);
    testsupport::ResetRegistry();
    std::size_t waiting = 0;
    for (const platform::fs::PendingFileOperation& op : platform::fs::PendingFileOperations())
        waiting += op.target.empty() && op.source.ends_with(L"\\stuck.tmp");
    EXPECT_EQ(waiting, 1u) << "the deletion waits once after two cleans";
    testsupport::ResetRegistry();

    // A third clean, Continue, and Yes to the restart.
    std::vector<std::string> script = clean;
    for (const char* more : {"click 1050", "wait dlg130", "exit 0"})
        script.push_back(more);
    ASSERT_EQ(RunTavlo("clean-and-restart", script), 0);
    const std::string log = ReadText(temp_ / "clean-and-restart.log");
    EXPECT_TRUE(Contains(log, "MessageBox: To finish cleaning the system needs to be rebooted.")) << log;
    const std::string said = "MessageBox: The restart could not finish everything that waited for it. 1 file "
                             "stayed:\n";
    const std::size_t at = log.find(said);
    ASSERT_NE(at, std::string::npos) << log;
    const std::string line =
        log.substr(at + said.size(), log.find('\n', at + said.size()) - at - said.size());
    EXPECT_TRUE(line.ends_with("\\stuck.tmp was not deleted: Access is denied.")) << line;
    EXPECT_TRUE(fs::exists(stuck));
    testsupport::ResetRegistry();
    EXPECT_TRUE(platform::fs::PendingFileOperations().empty())
        << "the restart took the list, as Windows does";
}

// Never scanned is never shown as clean, and every click answers. Kinds
// switched off in Scan Settings, and kinds a stopped scan never reached,
// stand grey with the reason instead of green with "None Found!". Fix All
// with nothing to clean says so and the results stay; the tray's Update says
// why it cannot look for updates.
TEST_F(MainRoadTest, NotScannedKindsSayWhyAndEveryClickAnswers)
{
    for (const wchar_t* off : {L"DoRegistryScan", L"DoProcessScan", L"DoPrivacyScan"})
        SetProfileDword(off, 0);
    ASSERT_EQ(RunTavlo("switched-off",
                       {
                           "wait 1001",
                           "send MainFrame 273 32775", // the tray's Update
                           "click 1001",
                           "wait dlg315",
                           "summary " + Path("switched-off.txt"),
                           "click 1012",       // Fix All, with nothing to clean
                           "wait dlg315 2000", // the results stay
                           "exit 0",
                       },
                       {}, 0, {"TAVLO_TRACE=1"}),
              0);
    const std::string log = ReadText(temp_ / "switched-off.log");
    EXPECT_TRUE(Contains(log, "MessageBox: Halvex cannot look for updates here: no updater is set up"))
        << log;
    EXPECT_TRUE(Contains(log, "MessageBox: Nothing is selected, so nothing was cleaned.")) << log;
    const std::string off = ReadText(temp_ / "switched-off.txt");
    for (int kind : {1, 4, 8, 16, 32}) {
        const auto row = SummaryRow(off, kind);
        ASSERT_EQ(row.size(), 7u) << kind << "\n" << off;
        EXPECT_EQ(row[1], "0") << off;
        EXPECT_EQ(row[5], "Switched off in Scan Settings") << off;
        EXPECT_EQ(row[6], "grey") << off;
    }
    EXPECT_EQ(SummaryRow(off, 2).at(1), "1") << "the drivers were scanned:\n" << off;

    // Every kind on again; Cancel at once, with the stages' real minimum
    // time: the scan stops in its first kind.
    for (const wchar_t* on : {L"DoRegistryScan", L"DoProcessScan", L"DoPrivacyScan"})
        SetProfileDword(on, 1);
    ASSERT_EQ(RunTavlo("cancelled",
                       {"wait 1001", "click 1001", "click 1013", "wait dlg315",
                        "summary " + Path("cancelled.txt"), "exit 0"},
                       {}, 0, {"TAVLO_TEST_CLOCK=real"}),
              0);
    const std::string cancelled = ReadText(temp_ / "cancelled.txt");
    for (int kind : {4, 32, 2}) {
        const auto row = SummaryRow(cancelled, kind);
        ASSERT_EQ(row.size(), 7u) << kind << "\n" << cancelled;
        EXPECT_EQ(row[5], "The scan was stopped before this") << cancelled;
        EXPECT_EQ(row[6], "grey") << cancelled;
    }
    EXPECT_FALSE(Contains(cancelled, "None Found!")) << cancelled;
}

// Asking a running instance to end, or a start with a typing slip, makes no
// machine where there is none.
// A user hive the program cannot read is named on the overall results with
// the cause, in the first screen (before the rows), however it cannot be
// read: a link that leads round in a loop, a chain of more links than the
// system follows, a file this user may write but not read (one it may not
// write at all stops the start: the user is no administrator of the
// machine). As root the permission bits stop nobody, so that run drops the
// capabilities that pass them by.
TEST_F(MainRoadTest, AUserHiveThatCannotBeReadIsNamedWithItsCauseInTheFirstScreen)
{
    const fs::path hive = Prefix() / "user.reg";
    const fs::path whole = temp_ / "user.reg.whole";
    fs::rename(hive, whole);
    const std::vector<std::string> dropRights = {"setpriv", "--bounding-set=-dac_override,-dac_read_search"};
    struct Case {
        std::string name;
        std::function<void()> plant;
        std::string cause;
        bool needsRightsDropped;
    };
    const Case cases[] = {
        {"loop",
         [&] {
             fs::create_symlink(temp_ / "loop", hive);
             fs::create_symlink(hive, temp_ / "loop");
         },
         "too many levels of symbolic links: its links lead round in a loop", false},
        {"chain",
         [&] {
             // user.reg and 40 more: one link past what the system follows.
             fs::create_directories(temp_ / "chain");
             fs::create_symlink(temp_ / "chain" / "1", hive);
             for (int i = 1; i < 40; ++i)
                 fs::create_symlink(temp_ / "chain" / std::to_string(i + 1),
                                    temp_ / "chain" / std::to_string(i));
             fs::create_symlink(whole, temp_ / "chain" / "40");
         },
         "too many levels of symbolic links: a chain of more than 40 links", false},
        {"unreadable",
         [&] {
             fs::copy_file(whole, hive);
             fs::permissions(hive, fs::perms::owner_write, fs::perm_options::replace);
         },
         "access is denied", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(hive);
        c.plant();
        launcher_.clear();
        if (c.needsRightsDropped && ::geteuid() == 0) {
            if (testsupport::RunTool({"setpriv", "--version"}).exitCode != 0) {
                std::fprintf(stderr,
                             "the row \"%s\" is left out: as root only setpriv (util-linux), "
                             "which is missing, makes the permission bits count\n",
                             c.name.c_str());
                continue;
            }
            launcher_ = dropRights;
        }
        ASSERT_EQ(
            RunTavlo(c.name,
                     {
                         "wait 1001",
                         "click 1001",
                         "wait dlg315",
                         "summary " + Path(c.name + ".summary"),
                         "grab MainFrame " + (artifacts_ / ("e2e-unread-hive-" + c.name + ".png")).string(),
                         "exit 0",
                     }),
            0);
        const std::string summary = ReadText(temp_ / (c.name + ".summary"));
        EXPECT_TRUE(Contains(summary, "warning\tThe registry file user.reg could not be read (" + c.cause +
                                          "): nothing of it was scanned or changed.\t1\n"))
            << summary;
        // Said once, as what the scan could not look at, not among the
        // quiet notes under the rows.
        EXPECT_FALSE(Contains(summary, "note\tThe registry file user.reg")) << summary;
    }
    launcher_.clear();
}

TEST_F(MainRoadTest, ShutdownAndAMistypedStartMakeNoMachine)
{
    // With no machine there is no Tavlo to close, and nothing to open a
    // window on: the slip is said and the start fails.
    for (const char* argument : {"-shutdown", "-scna"}) {
        prefix_ = temp_ / (std::string("none") + argument);
        const bool slip = std::string(argument) == "-scna";
        RunTavlo(std::string("start") + argument, {"exit 0"}, {argument}, slip ? 1 : 0);
        EXPECT_EQ(Contains(ReadText(temp_ / (std::string("start") + argument + ".log")),
                           "MessageBox: There is no machine in " + prefix_.string()),
                  slip)
            << argument;
        EXPECT_FALSE(fs::exists(prefix_)) << argument;
        EXPECT_FALSE(fs::exists(temp_ / "home" / "data" / "tavlo")) << argument;
    }
}

// A script the test build cannot read ends the run at once with the
// script's failure code and names the file, instead of leaving the window
// open for a user who never comes.
TEST_F(MainRoadTest, AScriptThatCannotBeReadEndsTheRunWithItsCode)
{
    const fs::path script = temp_ / "no-such-script.txt";
    std::vector<std::string> env = ProgramEnvironment();
    env.insert(env.end(), {"QT_QPA_PLATFORM=offscreen", "TAVLO_UI_AUTOANSWER=1",
                           "TAVLO_TEST_SCRIPT=" + script.string()});
    EXPECT_EQ(Run(ProgramWith({}), env, temp_ / "unreadable.log"), 3);
    const std::string log = ReadText(temp_ / "unreadable.log");
    EXPECT_TRUE(Contains(log, "test script: cannot read " + script.string() + "\n")) << log;
}

} // namespace

// The visual disk browser on a drive served from an NTFS image: the page
// opened by the disk hub's hidden command, D: expanded, a folder listed as
// ntfsls lists it.
TEST_F(MainRoadTest, VisualDiskBrowserListsAnNtfsImageFolder)
{
    if (!testsupport::HaveNtfsTools())
        GTEST_SKIP() << "ntfs-3g's tools or xz are not installed";
    const fs::path image = testsupport::UnpackNtfsImage("s512-c4096", temp_);
    ASSERT_FALSE(image.empty());
    fs::create_symlink(image, Prefix() / "dosdevices" / "d::");
    const std::string shot = (artifacts_ / "e2e-visual-disk-browser.png").string();
    fs::remove(shot);

    ASSERT_EQ(RunTavlo("vdb",
                       {
                           "wait 1001",
                           "send dlg295 273 1151", // the hub's Visual Disk Browser command
                           "wait dlg330",
                           "expand 1137 (D:)",
                           "pick 1137 Docs",
                           "dump 1000 " + Path("docs-rows.txt"),
                           "grab MainFrame " + shot,
                           "exit 0",
                       }),
              0);

    std::vector<std::string> ours, theirs;
    std::istringstream rows(ReadText(temp_ / "docs-rows.txt"));
    for (std::string row; std::getline(rows, row);)
        ours.push_back(row.substr(0, row.find('\t')));
    std::istringstream listed(
        testsupport::OracleOutput({"ntfsls", "-F", "-p", "/Docs", image.string()}, temp_));
    for (std::string name; std::getline(listed, name);) {
        if (name.empty() || name == "./" || name == "../")
            continue;
        if (name.back() == '/')
            name.pop_back();
        theirs.push_back(name);
    }
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
    EXPECT_EQ(ours, theirs);
    EXPECT_NE(ReadText(temp_ / "docs-rows.txt").find("fragmented.bin\t"), std::string::npos);
    EXPECT_TRUE(fs::exists(shot));
}

// Blocks planted in the user hive of a machine Wine made, one case after
// another, and what Wine reads of them; one start of the program writes its
// own settings into that hive, and Wine reads it as before.
//  - A hex value whose line ends in a backslash takes the next line as its
//    continuation, whatever it is: a key line so taken (Bbb) is no key to
//    Wine, and its value belongs to Aaa; a value that breaks off at the
//    file's end is malformed (Ccc).
//  - A value line Wine cannot read replaces the value of its name read
//    before it, and gives way to one read after it (Ddd).
//  - Wine reads a key line with text after its time, or blanks before it,
//    as its key's: of two blocks of one key the later one's values win,
//    wherever the blocks stand.
class HiveReadLikeWineTest : public ProgramFixture {};

TEST_F(HiveReadLikeWineTest, AStartLeavesWhatWineReadsOfEachBlock)
{
    TAVLO_REQUIRE_WINE();
    const std::string time = "#time=1d9a0b0c0d0e0f0\n";
    struct Case {
        const char* what;
        std::string blocks; // appended in the table's order
        std::vector<std::string> keys;
    } cases[] = {
        {"a value that takes the next key line",
         "\n[Software\\\\Aaa] 1700000000\n" + time + "\"ok\"=\"1\"\n\"evil\"=hex:41,\\\n" +
             "[Software\\\\Bbb] 1700000000\n" + time + "\"x\"=\"y\"\n",
         {"Aaa", "Bbb"}},
        {"a value line Wine cannot read",
         "\n[Software\\\\Ddd] 1700000000\n\"after\"=blob:1\n\"after\"=\"good\"\n\"before\"=\"good\"\n"
         "\"before\"=hex:zz\n",
         {"Ddd"}},
        {"a key line with text after its time, after another key's block",
         "\n[Software\\\\ProbeC] 1700000000\n" + time + "\"v\"=\"first\"\n" +
             "\n[Software\\\\ProbeA] 1700000000\n" + time + "\"ok\"=\"1\"\n" +
             "\n[Software\\\\ProbeC] 17x\n\"v\"=\"second\"\n",
         {"ProbeC", "ProbeA"}},
        {"right after its own key's block",
         "\n[Software\\\\Own] 1700000000\n\"v\"=\"first\"\n\n[Software\\\\Own] 17x\n\"v\"=\"second\"\n",
         {"Own"}},
        {"amid another key's blocks",
         "\n[Software\\\\Mid] 1700000000\n\"v\"=\"first\"\n\n[Software\\\\Amid] 1700000000\n\"x\"=\"1\"\n"
         "\n[Software\\\\Mid] 17x\n\"v\"=\"second\"\n\n[Software\\\\Amid] 1700000000\n\"y\"=\"2\"\n",
         {"Mid", "Amid"}},
        {"several blocks of one key",
         "\n[Software\\\\Sev] 1\n\"v\"=\"1\"\n\"w\"=\"1\"\n\n[Software\\\\Asev] 1\n\"ok\"=\"1\"\n"
         "\n[Software\\\\Sev] 17x\n\"v\"=\"2\"\n\"w\"=\"2\"\n\n[Software\\\\Sev] 1\n\"w\"=\"3\"\n"
         "\n[Software\\\\Sev]abc\n\"u\"=\"4\"\n",
         {"Sev", "Asev"}},
        {"a key line with blanks before it",
         "\n[Software\\\\Alead] 1\n\"ok\"=\"1\"\n\n  [Software\\\\Lead] 1\n\"v\"=\"lead\"\n",
         {"Alead", "Lead"}},
        {"at the end of the file, its last value broken off",
         "\n[Software\\\\Ccc] 1700000000\n\"v\"=\"first\"\n\n[Software\\\\Cbb] 1700000000\n\"ok\"=\"1\"\n"
         "\n[Software\\\\Ccc] 17x\n" +
             time + "\"ok\"=\"1\"\n\"v\"=\"second\"\n\"evil\"=hex:41,\\\n",
         {"Ccc", "Cbb"}},
    };
    {
        std::ofstream hive(Prefix() / "user.reg", std::ios::binary | std::ios::app);
        for (const Case& c : cases)
            hive << c.blocks;
    }
    const std::string planted = ReadText(Prefix() / "user.reg");
    // What Wine reads of the keys, each key's values or "missing". Wine
    // writes its hives back when its server ends, so the hive as planted is
    // read on a copy.
    const auto wineReads = [&](const fs::path& prefix) {
        const testsupport::ToolResult r =
            testsupport::RunWine(prefix, {"wine", "reg", "query", "HKCU\\Software", "/s"});
        testsupport::EndWineServer(prefix);
        std::map<std::string, std::string> listed;
        std::string* values = nullptr;
        std::istringstream lines(r.output);
        for (std::string line; std::getline(lines, line);) {
            line = line.substr(0, line.find_last_not_of('\r') + 1);
            if (line.rfind("HKEY_CURRENT_USER\\Software\\", 0) == 0)
                values = &listed[line.substr(std::strlen("HKEY_CURRENT_USER\\Software\\"))];
            else if (values && line.rfind("    ", 0) == 0)
                *values += line + "\n";
        }
        std::string all;
        for (const Case& c : cases)
            for (const std::string& key : c.keys) {
                const auto found = listed.find(key);
                all += key + (found == listed.end() ? " missing\n" : ":\n" + found->second);
            }
        return all;
    };
    const fs::path copy = temp_ / "before";
    ASSERT_EQ(testsupport::RunTool({"cp", "-a", Prefix().string(), copy.string()}).exitCode, 0);
    const std::string before = wineReads(copy);
    fs::remove_all(copy);
    ASSERT_TRUE(Contains(before, "Aaa:\n")) << before;
    EXPECT_TRUE(Contains(before, "evil    REG_NONE")) << before;
    EXPECT_TRUE(Contains(before, "x    REG_SZ    y")) << before;
    EXPECT_TRUE(Contains(before, "Bbb missing\n")) << before;
    EXPECT_TRUE(Contains(before, "after    REG_SZ    good\n    before    REG_NONE")) << before;
    // A key's lines of `before`.
    const auto valuesOf = [&](const std::string& key) {
        const std::size_t at = before.find("\n" + key + ":\n");
        if (at == std::string::npos)
            return std::string("missing");
        const std::size_t from = at + key.size() + 3;
        std::size_t end = from;
        while (before.compare(end, 4, "    ") == 0)
            end = before.find('\n', end) + 1;
        return before.substr(from, end - from);
    };
    for (const char* key : {"ProbeC", "Own", "Mid", "Ccc"})
        EXPECT_TRUE(Contains(valuesOf(key), "    v    REG_SZ    second\n")) << key << "\n" << before;
    EXPECT_TRUE(Contains(valuesOf("Ccc"), "    evil    REG_NONE")) << before;
    EXPECT_EQ(valuesOf("Sev"), "    u    REG_SZ    4\n    v    REG_SZ    2\n    w    REG_SZ    3\n")
        << before;
    EXPECT_EQ(valuesOf("Alead"), "    ok    REG_SZ    1\n") << before;
    EXPECT_EQ(valuesOf("Lead"), "    v    REG_SZ    lead\n") << before;

    // The program has no key Wine does not have, and reads each value Wine
    // reads.
    EXPECT_FALSE(KeyExists(reg::HKEY_CURRENT_USER, L"Software\\Bbb"));
    {
        reg::Key key;
        std::wstring value;
        ASSERT_EQ(key.Open(reg::HKEY_CURRENT_USER, L"Software\\ProbeC", KEY_READ | KEY_WOW64_64KEY),
                  ERROR_SUCCESS);
        EXPECT_EQ(reg::QueryString(key.get(), L"v", &value), ERROR_SUCCESS);
        EXPECT_EQ(value, L"second");
    }
    testsupport::ResetRegistry();

    ASSERT_EQ(RunTavlo("start", {"wait 1001", "exit 0"}), 0);
    const std::string written = ReadText(Prefix() / "user.reg");
    ASSERT_NE(written, planted) << "the start wrote nothing into the user hive";
    EXPECT_TRUE(Contains(written, "\"evil\"=hex:41,\\\n[Software\\\\Bbb] 1700000000\n")) << written;
    EXPECT_EQ(wineReads(Prefix()), before);
}
