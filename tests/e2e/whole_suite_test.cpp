// whole_suite_test.cpp - the whole suite as a new user meets it: the full
// sample machine of the README (scripts/make-sample-prefix.sh --all, with its
// loopback look-up and driver services), the test build of the program from
// the sample's own program folder, in a real X display (Xvfb :89) with a
// window manager, every road taken with the display's pointer and keys:
//
//   the four-kind scan (registry, malware, privacy, drivers) and each kind's
//   results; Fix All with the restore point first; the restore point
//   manager making a point; the startup manager switching an item off; the
//   process manager ending a program; the browser object manager switching
//   a helper off; a Windows tweak; the driver manager listing the outdated
//   driver; the duplicate finder recycling copies; the visual disk browser
//   on D:; the defragmenter on D:; a scan schedule; a general setting;
//   About's support log.
//
// A picture of every page goes to the artifacts folder ("screen-whole-*"),
// at the default size and, for a few pages, maximised.
// Then the machine is checked against what each action promised: fixed
// entries gone and in the .reg backups, the quarantine restoring the malware
// byte for byte, the traces gone, the sentinels untouched, the NTFS image
// clean under ntfsfix -n with every file's bytes unchanged.
//
// Skipped where Xvfb, openbox, xdotool, openssl or ntfs-3g's tools are
// missing, or the display is taken.
#include "tests/e2e/MalwareChecks.h"
#include "tests/e2e/ResultsChecks.h"
#include "tests/e2e/ScreenFixture.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/NtfsImage.h"

#include <map>
#include <sstream>

namespace {

using namespace e2e;
namespace sample = testsupport::sample;

constexpr wchar_t kHelperSettings[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Ext\\Settings\\{5A3B7C10-7A1B-4C2D-9E3F-0123456789BC}";
constexpr wchar_t kMemory[] = L"System\\CurrentControlSet\\Control\\Session Manager\\Memory Management";

class WholeSuiteTest : public ScreenFixture {
protected:
    WholeSuiteTest() : ScreenFixture(89) {}
    std::vector<std::string> SampleOptions() const override { return {"--all"}; }

    void SetUp() override
    {
        if (!testsupport::TestCa::Available() || !testsupport::HaveNtfsTools() ||
            testsupport::FindTool("ntfsfix").empty())
            GTEST_SKIP() << "openssl or ntfs-3g's tools are not installed";
        ScreenFixture::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        // The sample's own program folder, services and devices.
        program_ = Prefix() / "sample" / "program";
        sysRoot_ = Prefix() / "sample" / "sys";
        stopServices_ = true;
        ASSERT_TRUE(fs::exists(Prefix() / "sample" / "services"));
    }

    void TearDown() override
    {
        if (stopServices_)
            Run({"/bin/sh", SampleScript(), "--stop", Prefix().string()}, {}, temp_ / "stop-services.log");
        ScreenFixture::TearDown();
    }

    fs::path Profile() const
    {
        for (const auto& entry : fs::directory_iterator(Prefix() / "drive_c" / "users"))
            if (entry.path().filename() != "Public")
                return entry.path();
        return {};
    }

    // Every file of the NTFS image with its bytes' digest.
    std::map<std::string, std::string> ImageDigests(const fs::path& image)
    {
        std::map<std::string, std::string> digests;
        for (const std::string& path : testsupport::NtfslsPaths(image, temp_))
            if (!path.empty() && path.back() != '/')
                digests[path] =
                    testsupport::RunTool({"md5sum"}, testsupport::NtfscatBytes(image, path, temp_))
                        .output.substr(0, 32);
        return digests;
    }

    bool stopServices_ = false;
};

TEST_F(WholeSuiteTest, EveryRoadOnTheSampleMachine)
{
    const fs::path image = Prefix() / "sample" / "drive-d.img";
    const std::map<std::string, std::string> imageBefore = ImageDigests(image);
    ASSERT_GT(imageBefore.size(), 100u);
    ASSERT_GT(testsupport::NtfsinfoRuns(image, "/Docs/fragmented.bin", "$DATA", temp_).size(), 1u);
    const fs::path evil = sample::EvilFile(Prefix());
    const std::string runBefore = RunKeyBlock(Prefix());
    const std::string hostsBefore = ReadText(sample::HostsFile(Prefix()));
    ASSERT_TRUE(Contains(runBefore, "\"SvcUpdate\"=")) << runBefore;
    const fs::path profile = Profile();
    const std::vector<fs::path> traces = {
        profile / "Temp/~sample1.tmp",
        profile / "Temp/Setup Leftovers",
        profile / "AppData/Local/Microsoft/Windows/INetCache/IE/SAMPLE01/page[1].htm",
        profile / "AppData/Local/Microsoft/Windows/History/History.IE5/index.dat",
        Prefix() / "drive_c/windows/temp/msi1234.tmp",
        Prefix() / "drive_c/windows/logs/sample-setup.log",
    };
    for (const fs::path& trace : traces)
        ASSERT_TRUE(fs::exists(trace)) << trace;
    // A program of the machine's running, for the process manager to end.
    const std::string napperName = testsupport::OwnProgramName("napper");
    const fs::path napperFile = Prefix() / "drive_c/Program Files/Napper" / napperName;
    fs::create_directories(napperFile.parent_path());
    fs::copy_file("/bin/sleep", napperFile);
    testsupport::ChildProcess napper(napperFile, {napperName, "300"});
    ASSERT_NE(napper.Pid(), 0u);
    ASSERT_TRUE(ValueExists(reg::HKEY_CURRENT_USER, std::wstring(sample::kRunKey), L"Tavlo Sample Helper"));
    fs::create_directories(Prefix() / "drive_c" / "logs");

    std::vector<std::string> road = {
        // -------------------------------------------- the four-kind scan
        "wait 1001",
        Shot("whole-01-home"),
        "layout MainFrame",
        "xclick 1001",
        "wait dlg315",
        "summary " + Path("summary.txt"),
        Shot("whole-02-overall-results"),
        "layout MainFrame",
        "xclick link104",
        "wait dlg290",
        "unfold dlg290",
        "rows dlg290 " + Path("registry-rows.txt"),
        Shot("whole-03-registry-results"),
        "layout MainFrame",
        "xclick 1171",
        "wait dlg315",
        "xclick link101",
        "wait dlg290",
        "unfold dlg290",
        "rows dlg290 " + Path("malware-rows.txt"),
        Shot("whole-04-malware-results"),
        "layout MainFrame",
        "xclick 1171",
        "wait dlg315",
        "xclick link100",
        "wait dlg290",
        "unfold dlg290",
        "rows dlg290 " + Path("privacy-rows.txt"),
        Shot("whole-05-privacy-results"),
        "layout MainFrame",
        "xclick 1171",
        "wait dlg315",
        "send dlg419 2064 105", // the drivers row's Edit, below the fold now
        "wait dlg290",
        "unfold dlg290",
        "rows dlg290 " + Path("driver-rows.txt"),
        Shot("whole-06-driver-results"),
        "layout MainFrame",
        "xclick 1171",
        "wait dlg315",
        // ---------------------------------- Fix All, restore point first
        "xclick 1012",
        "wait 1050",
        "dump 1049 " + Path("account.txt"),
        "trayinfo " + Path("tray-after-clean.txt"),
        Shot("whole-07-cleaned"),
        "layout MainFrame",
        "xclick 1050",
        // Outdated drivers were found: the driver manager is offered.
        "waitmodal",
        Shot("whole-08-driver-question"),
        "layout MainFrame",
        "xbutton No",
        "wait dlg130",
        // ------------------------------------------ restore point manager
        "xtab 2",
        "wait dlg295",
        Shot("whole-09-disk-hub"),
        "layout MainFrame",
        "xclick 1143",
        "wait dlg331",
        "xclick 1144", // Create Restore Point
        "waitmodal",
        "xbutton OK",
        "dump 1000 " + Path("points.txt"),
        Shot("whole-10-restore-points"),
        "layout MainFrame",
        // ------------------------------------------------ startup manager
        "xtab 1",
        "wait dlg292",
        Shot("whole-11-optimize-hub"),
        "layout MainFrame",
        "xclick 1150",
        "wait dlg322",
        "unfold dlg322",
        "xcheck dlg322 Tools\\helper.exe", // once the list's loader has filled it
        "rows dlg322 " + Path("startup-rows.txt"),
        Shot("whole-12-startup-manager"),
        "layout MainFrame",
        // ------------------------------------------------ process manager
        "hub 1",
        "wait dlg292",
        "xclick 1151",
        "wait 1139",
        "waitrow 1139 " + napperName,
        Shot("whole-13-process-manager"),
        "layout MainFrame",
        "post dlg328 273 1163", // End Process
        "waitmodal",
        "xbutton End process",
        "norow 1139 " + napperName,
        // ----------------------------------------- browser object manager
        "hub 1",
        "wait dlg292",
        "xclick 1149",
        "wait dlg324",
        "xcheck dlg324 toolbar.dll",
        Shot("whole-14-browser-objects"),
        "layout MainFrame",
        // ------------------------------------------ Windows tweaks
        "hub 1",
        "wait dlg292",
        "xclick 1148",
        "wait dlg314",
        "xclick 1019", // Clear Page File on Reboot
        Shot("whole-15-optimize-windows"),
        "layout MainFrame",
        // ------------------------------------------------- driver manager
        "hub 1",
        "wait dlg292",
        "xclick 1343",
        "wait dlg418",
        "gone 1352",
        Shot("whole-16-driver-manager"),
        "layout MainFrame",
    };
    const std::vector<std::string> disk = {
        // ----------------------------------------------- duplicate finder
        "hub 2",
        "wait dlg295",
        "xclick 1152",
        "wait dlg317",
        "folder C:\\Sample Files\\Duplicates",
        "xclick 1006", // Browse
        Shot("whole-17-duplicate-options"),
        "layout MainFrame",
        "xclick 1001", // Find Duplicates
        "wait dlg320",
        "unfold dlg320",
        "dump dlg320 " + Path("duplicate-rows.txt"),
        Shot("whole-18-duplicate-results"),
        "layout MainFrame",
        "xclick 1041", // Select All Duplicates
        "xclick 1036", // Recycle Items
        "waitmodal",
        "xbutton Yes",
        // ------------------------------------------- visual disk browser
        "hub 2",
        "wait dlg295",
        "send dlg295 273 1151", // the hub's Visual Disk Browser command
        "wait dlg330",
        "expand 1137 (D:)",
        "pick 1137 Docs",
        "dump 1000 " + Path("browser-rows.txt"),
        Shot("whole-19-disk-browser"),
        "layout MainFrame",
        // --------------------------------------------------- defragmenter
        "hub 2",
        "wait dlg295",
        "xclick 1154",
        "wait dlg415",
        "select 1000 (D:",
        "xclick 1338", // Analyze
        "waitmodal",
        Shot("whole-20-defrag-analysed"),
        "layout MainFrame",
        "xbutton Defrag",
        "waitmodal",
        Shot("whole-21-defrag-done"),
        "layout MainFrame",
        "xbutton OK",
        // ------------------------------------------------------ schedules
        "xtab 3",
        "wait dlg332",
        Shot("whole-22-settings-hub"),
        "layout MainFrame",
        "open Scan Schedule",
        "wait dlg150",
        "xclick 152", // New...
        "wait dlg177",
        "xclick 166", // Monday
        "xbutton OK",
        "wait dlg150",
        Shot("whole-23-scan-schedule"),
        "layout MainFrame",
        "open Defrag Schedule",
        "wait dlg416",
        Shot("whole-24-defrag-schedule"),
        "layout MainFrame",
        // ------------------------------------------------------- settings
        "open General Settings",
        "wait dlg321",
        "xclick 1156", // Automatically start scan when application starts.
        Shot("whole-25-general-settings"),
        "layout MainFrame",
        // ------------------------------------------- About and support log
        "send MainFrame 273 57664 0", // the About top button
        "wait dlg291",
        Shot("whole-26-about"),
        "layout MainFrame",
        "folder C:\\logs",
        "xclick 1332", // Generate Logfile
        "gone 414",
        "waitmodal",
        Shot("whole-27-support-log"),
        "layout MainFrame",
        "xbutton OK",
        // ------------------------------------- a few pages again, maximised
        "maximize MainFrame",
        "hub 0",
        "wait dlg130",
        Shot("whole-28-home-max"),
        "layout MainFrame",
        "hub 2",
        "wait dlg295",
        "xclick 1143",
        "wait dlg331",
        Shot("whole-29-restore-points-max"),
        "layout MainFrame",
        "hub 1",
        "wait dlg292",
        "xclick 1150",
        "wait dlg322",
        Shot("whole-30-startup-manager-max"),
        "layout MainFrame",
        "normal MainFrame",
        "exit 0",
    };
    road.insert(road.end(), disk.begin(), disk.end());
    ASSERT_EQ(RunOnDisplay("whole-road", road), 0);
    ExpectEveryShotSaved();

    // -------------------------------------------------- what the scan saw
    const std::string summary = ReadText(temp_ / "summary.txt");
    for (const char* kind : {"Registry", "Malware", "Privacy", "Driver"})
        EXPECT_TRUE(Contains(summary, kind)) << kind << " not in:\n" << summary;
    EXPECT_TRUE(Contains(summary, "4\t1\t1\t1\tMalware Detected\tRemove Threats\tred\n")) << summary;
    const std::string registryRows = ReadText(temp_ / "registry-rows.txt");
    for (const char* row : {kComRow, kUninstallRow, kAppPathRow, kRunRow, kAssociationRow})
        EXPECT_TRUE(Contains(registryRows, row)) << row << " not in:\n" << registryRows;
    EXPECT_TRUE(Contains(ReadText(temp_ / "malware-rows.txt"),
                         std::string(sample::kEvilName) + " - " + sample::kMalwareName))
        << ReadText(temp_ / "malware-rows.txt");
    const std::string privacyRows = ReadText(temp_ / "privacy-rows.txt");
    for (const char* row : {"User Temp Folder", "Windows Temp Folder", "Temporary Internet Files", "History",
                            "Run History", "Windows Logs"})
        EXPECT_TRUE(Contains(privacyRows, row)) << row << " not in:\n" << privacyRows;
    EXPECT_FALSE(ReadText(temp_ / "driver-rows.txt").empty());

    // The account of the clean, the tray and the results agree on what is
    // left: the outdated drivers a clean does not touch, and whatever failed.
    const std::string account = ReadText(temp_ / "account.txt");
    const std::string tray = ReadText(temp_ / "tray-after-clean.txt");
    EXPECT_EQ(AccountStillToFix(account), SummaryBox(summary) - NumberAfter(account, "Fixed: "))
        << account << summary;
    EXPECT_EQ(TrayProblems(tray), AccountStillToFix(account)) << tray << account;
    EXPECT_TRUE(Contains(account, "outdated driver")) << account;

    // ------------------------------------ Fix All, with the point first
    // The point made before the clean holds the machine as the scan found it.
    const std::string index = ReadText(Prefix() / "restorepoints" / "index");
    const std::size_t backupAt = index.find("description Halvex Backup\n");
    ASSERT_NE(backupAt, std::string::npos) << index;
    const std::size_t pointAt = index.rfind("point ", backupAt);
    const std::string number = index.substr(pointAt + 6, index.find('\n', pointAt) - pointAt - 6);
    const fs::path point = Prefix() / "restorepoints" / ("RP" + number);
    EXPECT_TRUE(Contains(ReadText(point / "system.reg"), "Tavlo Sample Gone")) << point;
    EXPECT_TRUE(Contains(ReadText(point / "system.reg"), "\"SvcUpdate\"=")) << point;
    // The point the manager made afterwards is listed beside it.
    const std::string points = ReadText(temp_ / "points.txt");
    EXPECT_TRUE(Contains(points, "\tHalvex Backup\t")) << points;
    EXPECT_GE(std::count(points.begin(), points.end(), '\n'), 2) << points;

    // Fixed registry entries are gone and in the backups.
    const std::wstring cv = L"Software\\Microsoft\\Windows\\CurrentVersion\\";
    EXPECT_FALSE(KeyExists(reg::HKEY_LOCAL_MACHINE, cv + L"Uninstall\\Tavlo Sample Gone"));
    EXPECT_FALSE(KeyExists(reg::HKEY_LOCAL_MACHINE, cv + L"App Paths\\tavlosample.exe"));
    EXPECT_FALSE(KeyExists(reg::HKEY_LOCAL_MACHINE, L"Software\\Classes\\.tavlosample"));
    EXPECT_FALSE(ValueExists(reg::HKEY_CURRENT_USER, cv + L"Run", L"Tavlo Sample"));
    std::string backups;
    for (const auto& entry : fs::directory_iterator(Data() / "Backup"))
        if (entry.path().extension() == ".reg")
            backups += ReadRegFile(entry.path());
    for (const char* fixed : {"Tavlo Sample Gone", "tavlosample.exe", ".tavlosample", "Tavlo Sample"})
        EXPECT_TRUE(Contains(backups, fixed)) << fixed << " not in the backups";

    // The traces are gone.
    for (const fs::path& trace : traces)
        EXPECT_FALSE(fs::exists(trace)) << trace;
    EXPECT_FALSE(ValueExists(reg::HKEY_CURRENT_USER, cv + L"Explorer\\RunMRU", L"a"));

    // The malware is gone, and its quarantine entry gives it back byte for
    // byte with its start and its hosts line.
    EXPECT_FALSE(fs::exists(evil));
    EXPECT_FALSE(Contains(RunKeyBlock(Prefix()), "\"SvcUpdate\"="));
    EXPECT_FALSE(Contains(ReadText(sample::HostsFile(Prefix())), sample::kHostsLine));
    EXPECT_EQ(RestoreQuarantine(Prefix(), program_), 1u);
    EXPECT_EQ(ReadText(evil), sample::kEvilBytes);
    EXPECT_EQ(RunKeyBlock(Prefix()), runBefore);
    EXPECT_EQ(ReadText(sample::HostsFile(Prefix())), hostsBefore);

    // ------------------------------------------------------- the tools
    // The startup manager switched the helper off; the process manager
    // ended the program, the browser object manager the helper object; the
    // tweak is set, its old value kept in a .reg backup.
    EXPECT_TRUE(Contains(ReadText(temp_ / "startup-rows.txt"), "Tools\\helper.exe"));
    EXPECT_FALSE(ValueExists(reg::HKEY_CURRENT_USER, cv + L"Run", L"Tavlo Sample Helper"));
    EXPECT_TRUE(testsupport::EndedUnreaped(napper.Pid()));
    EXPECT_EQ(DwordValue(reg::HKEY_CURRENT_USER, kHelperSettings, L"Flags"), 1);
    EXPECT_EQ(DwordValue(reg::HKEY_LOCAL_MACHINE, kMemory, L"ClearPageFileAtShutdown"), 1);
    std::string tweakBackups;
    for (const auto& entry : fs::directory_iterator(Data() / "Backup" / "Tweaks"))
        tweakBackups += ReadRegFile(entry.path());
    EXPECT_TRUE(Contains(tweakBackups, "\"ClearPageFileAtShutdown\"=dword:00000000")) << tweakBackups;
    // One file of each duplicate set is in the Trash, the other stays.
    const fs::path dupes = Prefix() / "drive_c/Sample Files/Duplicates";
    for (const auto& [one, other] :
         {std::pair{dupes / "report.txt", dupes / "Older Copies/report (copy).txt"},
          std::pair{dupes / "song.mp3", dupes / "Older Copies/song.mp3"}})
        EXPECT_NE(fs::exists(one), fs::exists(other)) << one << " and " << other;
    EXPECT_TRUE(fs::exists(dupes / "notes.txt"));
    // The browser listed D:'s Docs folder.
    EXPECT_TRUE(Contains(ReadText(temp_ / "browser-rows.txt"), "fragmented.bin\t"));
    // One scan schedule, and the setting kept.
    int jobs = 0;
    for (const auto& entry : fs::directory_iterator(Prefix() / "drive_c/windows/tasks"))
        jobs += entry.path().extension() == ".job" ? 1 : 0;
    EXPECT_EQ(jobs, 1);
    EXPECT_EQ(ProfileValue(L"ScanOnStartup"), 1);
    // The support log is a package unzip accepts.
    std::vector<fs::path> logs;
    for (const auto& entry : fs::directory_iterator(Prefix() / "drive_c/logs"))
        logs.push_back(entry.path());
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(testsupport::RunTool({"unzip", "-t", logs[0].string()}).exitCode, 0);

    // ------------------------------------------ what must not have moved
    const auto sentinels = testsupport::RunTool(
        {"sh", "-c", "cd \"$0\" && sha256sum -c sample/sentinels.sha256", Prefix().string()});
    EXPECT_EQ(sentinels.exitCode, 0) << sentinels.output;
    EXPECT_EQ(testsupport::RunToolWithFiles({testsupport::FindTool("ntfsfix"), "-n", image.string()}, {},
                                            temp_ / "ntfsfix.out"),
              0)
        << ReadText(temp_ / "ntfsfix.out");
    EXPECT_EQ(ImageDigests(image), imageBefore);
    EXPECT_EQ(testsupport::NtfsinfoRuns(image, "/Docs/fragmented.bin", "$DATA", temp_).size(), 1u);
}

} // namespace
