// driver_road_test.cpp - the driver pages end to end on the real program
// offscreen: a machine with three display adapters in a fixture /sys, a
// loopback HTTPS driver service (test CA) that finds all three out of date,
// the download folder chosen on the driver update settings page, a
// drivers-only scan from the home screen (the service holds its answer so
// the scanning page can be pictured), one driver ignored, one downloaded
// (the service paces the package) and one whose package does not match its
// digest; then a main scan, its driver results, and Install Drivers showing
// the stored scan. The driver database is read back with `sqlite3`, the
// package with `md5sum`.
#include "tests/e2e/ProgramFixture.h"
#include "tests/e2e/ScreenFixture.h"

#include <algorithm>
#include <random>

namespace e2e {
namespace {

using testsupport::HttpsTestServer;
using testsupport::TestReply;
using testsupport::TestRequest;

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return lines;
}

// The line of a "rows" dump whose row caption holds `name`, or empty.
std::string RowOf(const std::string& rows, const std::string& name)
{
    for (const std::string& line : Lines(rows))
        if (Contains(line, name))
            return line;
    return {};
}

// Three display adapters that the loopback driver service finds out of
// date: Card Two's package matches its digest, Card Three's does not. The
// service holds its answer until the file "release" exists in the test's
// folder.
template <class Base> class DriverMachine : public Base {
protected:
    using Base::Base;
    bool SampleThroughWine() const override { return false; }

    void SetUp() override
    {
        Base::SetUp();
        if (this->HasFatalFailure() || this->IsSkipped())
            return;
        if (testsupport::FindTool("sqlite3").empty() || testsupport::FindTool("md5sum").empty())
            GTEST_SKIP() << "sqlite3 or md5sum is not installed";
        const fs::path temp = this->temp_;
        drvtest::WritePciDevices(temp / "sys", 3);
        std::ofstream(temp / "pci.ids") << "10de  NVIDIA Corporation\n\t0641  Card One\n\t0642  Card Two\n"
                                           "\t0643  Card Three\nC 03  Display controller\n";

        // The package of Card Two and its digest as md5sum gives it.
        std::string package(600 * 1024, '\0');
        std::mt19937 random(31);
        std::generate(package.begin(), package.end(), [&random] { return char(random() & 0xFF); });
        std::ofstream(temp / "package.zip", std::ios::binary) << package;
        md5_ =
            Lines(testsupport::RunTool({"md5sum", (temp / "package.zip").string()}).output)[0].substr(0, 32);
        ASSERT_EQ(md5_.size(), 32u);

        server_ = std::make_unique<HttpsTestServer>(testsupport::SharedLocalhostCert());
        ASSERT_TRUE(server_->Running());
        const std::wstring base = platform::text::FromUtf8(server_->BaseUrl());
        auto driver = [&](int id, const std::wstring& md5, const wchar_t* file) {
            return drvtest::DriverElement(id, L"OUTOFDATE",
                                          L"<FileSize>614400</FileSize><MD5>" + md5 +
                                              L"</MD5><Driver_Version>9.1.0.1</Driver_Version>"
                                              L"<Driver_Download_URL>" +
                                              base + file + L"</Driver_Download_URL>");
        };
        const std::wstring md5 = platform::text::FromUtf8(md5_);
        const std::string reply = drvtest::SoapReply(
            L"<ServerUpdate><Drivers>" + driver(1, md5, L"/one.zip") + driver(2, md5, L"/two.zip") +
                driver(3, L"00112233445566778899aabbccddeeff", L"/three.zip") + L"</Drivers></ServerUpdate>",
            temp / "reply.bin");
        const fs::path release = temp / "release";
        server_->Handle("POST", "/ClientService2/ClientUpdateService.asmx",
                        [reply, release](const TestRequest&, TestReply& r) {
                            // Held until the test has pictured the scanning page.
                            testsupport::WaitUntil([&] { return fs::exists(release); },
                                                   std::chrono::milliseconds(50));
                            r.contentType = "text/xml";
                            r.body = reply;
                        });
        for (const char* path : {"/two.zip", "/three.zip"})
            server_->Handle("GET", path, [package](const TestRequest&, TestReply& r) {
                r.contentType = "application/zip";
                r.body = package;
                r.chunkSize = 64 * 1024;
                r.paceMs = 250;
            });
        drvtest::PointSettingsAt(this->program_ / "settings.xml", server_->BaseUrl(),
                                 testsupport::SharedTestCa()->CaCert().string());
    }

    std::vector<std::string> DeviceNames() const
    {
        return {"TAVLO_PCI_IDS=" + (this->temp_ / "pci.ids").string()};
    }

    std::string Sql(const std::string& query)
    {
        return testsupport::RunTool({"sqlite3", (this->Data() / "drv_db.db").string(), query}).output;
    }

    std::unique_ptr<HttpsTestServer> server_;
    std::string md5_;
};

using DriverRoadTest = DriverMachine<ProgramFixture>;

class DriverScreenTest : public DriverMachine<ScreenFixture> {
protected:
    DriverScreenTest() : DriverMachine<ScreenFixture>(81) {}
};

TEST_F(DriverRoadTest, SettingsScanIgnoreDownloadAndTheMainScan)
{
    auto art = [this](const char* name) { return (artifacts_ / name).string(); };
    const std::vector<std::string> env = DeviceNames();
    RunTavlo("drivers",
             {
                 "wait MainFrame",
                 "shelllog " + Path("opened.txt"),
                 "open Driver Update Settings",
                 "wait 1348",
                 "folder C:\\DriverPackages",
                 "click 1348",
                 "grab MainFrame " + art("e2e-driver-update-settings.png"),
                 "open Driver Manager",
                 "wait 1352",
                 "pause 1500", // the stage text shows while the service holds its answer
                 "grab MainFrame " + art("e2e-driver-manager-scanning.png"),
                 "touch " + Path("release"),
                 "gone 1352",
                 "rows dlg418 " + Path("found.txt"),
                 "grab MainFrame " + art("e2e-driver-manager-list.png"),
                 "action dlg418 2 Card One", // Ignore, answered Yes
                 "pause 300",
                 "action dlg418 1 Card Two", // Download, answered Yes
                 "wait dlg421",
                 "pause 1300",
                 "grab dlg421 " + art("e2e-driver-download.png"),
                 "wait 23", // the package is there: "Open Folder"
                 "click 23",
                 "gone dlg421",
                 "pause 300",
                 "rows dlg418 " + Path("after-download.txt"),
                 "action dlg418 1 Card Three", // its package does not match its digest
                 "wait dlg421",
                 "gone dlg421",
                 "pause 300",
                 "rows dlg418 " + Path("after-mismatch.txt"),
                 "hub 0",
                 "wait 1001",
                 "click 1001", // the main scan
                 "wait dlg315",
                 "summary " + Path("summary.txt"),
                 "send dlg419 2064 105", // the driver row's link
                 "wait dlg290",
                 "rows dlg290 " + Path("driver-results.txt"),
                 "grab MainFrame " + art("e2e-driver-results.png"),
                 "send dlg419 273 1170", // Install Drivers (WM_COMMAND)
                 "wait dlg418",
                 "pause 300",
                 "rows dlg418 " + Path("stored.txt"),
                 "exit 0",
             },
             {}, 0, env);
    const std::string log = ReadText(temp_ / "drivers.log");

    // The settings page wrote the folder.
    const fs::path folder = Prefix() / "drive_c" / "DriverPackages";
    EXPECT_TRUE(fs::is_directory(folder));

    // All three were found out of date.
    const std::string found = ReadText(temp_ / "found.txt");
    for (const char* card : {"Card One", "Card Two", "Card Three"})
        EXPECT_TRUE(Contains(RowOf(found, card), "Outdated Drivers")) << found;

    // Card One is ignored by its first hardware ID.
    const std::string ignored = Sql("select hardwareid from ignore_item");
    EXPECT_TRUE(Contains(ignored, "VEN_10DE&DEV_0641")) << ignored;
    EXPECT_FALSE(Contains(ignored, "DEV_0642"));

    // Card Two's package is in the folder with the reply's digest and moved
    // to "Downloaded Drivers" with "Open"; its folder was opened.
    const std::string afterDownload = ReadText(temp_ / "after-download.txt");
    EXPECT_TRUE(RowOf(afterDownload, "Card One").empty()) << afterDownload;
    EXPECT_TRUE(Contains(RowOf(afterDownload, "Card Two"), "Downloaded Drivers\t")) << afterDownload;
    EXPECT_TRUE(Contains(RowOf(afterDownload, "Card Two"), "\tOpen\tIgnore")) << afterDownload;
    std::vector<fs::path> packages;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            packages.push_back(entry.path());
    ASSERT_EQ(packages.size(), 1u) << "only the verified package stays";
    EXPECT_EQ(testsupport::RunTool({"md5sum", packages[0].string()}).output.substr(0, 32), md5_);
    const std::string opened = ReadText(temp_ / "opened.txt");
    EXPECT_TRUE(Contains(opened, "C:\\DriverPackages\\")) << opened;

    // Card Three's package failed its digest: deleted, the server error shown,
    // the row left where it was.
    EXPECT_TRUE(Contains(log, "MessageBox: There was an error communicating with the server. Please check"))
        << log;
    EXPECT_TRUE(Contains(RowOf(ReadText(temp_ / "after-mismatch.txt"), "Card Three"), "Outdated Drivers\t"));

    // The download is in the history: state 5 and the package's path.
    const std::string history = Sql("select state, filepath from history_items where name like '%Card Two%'");
    EXPECT_TRUE(Contains(history, "5|C:\\DriverPackages\\")) << history;

    // The main scan's driver results, without the ignored driver.
    const std::string summary = ReadText(temp_ / "summary.txt");
    EXPECT_TRUE(Contains(summary, "2\t1\t2\t")) << summary; // drivers: scanned, 2 found
    const std::string results = ReadText(temp_ / "driver-results.txt");
    EXPECT_TRUE(RowOf(results, "Card One").empty()) << results;
    EXPECT_TRUE(Contains(RowOf(results, "Card Two"), "Outdated Drivers\t")) << results;
    EXPECT_TRUE(Contains(RowOf(results, "Card Three"), "Outdated Drivers\t")) << results;

    // Install Drivers: the stored scan, the downloaded driver with "Open".
    const std::string stored = ReadText(temp_ / "stored.txt");
    EXPECT_TRUE(RowOf(stored, "Card One").empty()) << stored;
    EXPECT_TRUE(Contains(RowOf(stored, "Card Two"), "Downloaded Drivers\t")) << stored;
    EXPECT_TRUE(Contains(RowOf(stored, "Card Three"), "Outdated Drivers\t")) << stored;
}

// A FIFO planted at the driver log (a program of the machine can make one in
// the user's data folder): a start with a driver service set up and the
// Driver Manager with and without one go on without the log, instead of
// waiting at its open. Each run is stopped after two minutes, so a start
// that waits fails the test rather than holding it.
TEST_F(DriverRoadTest, AFifoAtTheDriverLogLeavesTheDriverToolsWorkingWithoutIt)
{
    fs::path log;
    for (const auto& user : fs::directory_iterator(Prefix() / "drive_c" / "users"))
        if (user.path().filename() != "Public" && fs::is_directory(user.path() / "AppData" / "Roaming"))
            log = user.path() / "AppData" / "Roaming" / "Tavlo" / "Halvex" / "LogFile.txt";
    ASSERT_FALSE(log.empty()) << "the sample machine has no user profile";
    fs::create_directories(log.parent_path());
    ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
    std::ofstream(temp_ / "release"); // the service answers at once

    const std::vector<std::string> env = DeviceNames();
    EXPECT_EQ(RunTavlo("start", {"wait MainFrame", "pause 1000", "exit 0"}, {}, 0, env), 0);
    EXPECT_EQ(RunTavlo("manager",
                       {"wait MainFrame", "open Driver Manager", "wait 1352", "gone 1352",
                        "rows dlg418 " + Path("found.txt"), "exit 0"},
                       {}, 0, env),
              0);
    const std::string found = ReadText(temp_ / "found.txt");
    for (const char* card : {"Card One", "Card Two", "Card Three"})
        EXPECT_TRUE(Contains(RowOf(found, card), "Outdated Drivers")) << found;

    // Without a driver service the Driver Manager opens all the same.
    drvtest::SetSettings(program_ / "settings.xml", {{"DRIVER_SERVICE_URL", ""}});
    EXPECT_EQ(
        RunTavlo("no-service", {"wait MainFrame", "open Driver Manager", "pause 2000", "exit 0"}, {}, 0, env),
        0);
    EXPECT_TRUE(fs::is_fifo(log)) << "the FIFO is left as it was";
}

// A file stands where the chosen download folder should be: Download says
// the package cannot be saved there and why, not that the server could not
// be reached (nothing was asked of it), and the file and the row stay.
TEST_F(DriverRoadTest, ADownloadFolderThatIsAFileIsToldAsTheCause)
{
    const fs::path file = Prefix() / "drive_c" / "DriverPackages";
    std::ofstream(file) << "a user's file";
    std::ofstream(temp_ / "release"); // the service answers at once
    EXPECT_EQ(RunTavlo("folder-file",
                       {
                           "wait MainFrame",
                           "open Driver Update Settings",
                           "wait 1348",
                           "folder C:\\DriverPackages",
                           "click 1348",
                           "open Driver Manager",
                           "wait 1352",
                           "gone 1352",
                           "action dlg418 1 Card Two", // Download, answered Yes
                           "gone dlg421",
                           "pause 300",
                           "rows dlg418 " + Path("after.txt"),
                           "exit 0",
                       },
                       {}, 0, DeviceNames()),
              0);
    const std::string log = ReadText(temp_ / "folder-file.log");
    EXPECT_TRUE(Contains(log, "MessageBox: The driver was not downloaded: its package cannot be saved in "
                              "C:\\DriverPackages (a file stands in its place)."))
        << log;
    EXPECT_FALSE(Contains(log, "communicating with the server")) << log;
    EXPECT_EQ(ReadText(file), "a user's file");
    EXPECT_TRUE(Contains(RowOf(ReadText(temp_ / "after.txt"), "Card Two"), "Outdated Drivers\t"))
        << ReadText(temp_ / "after.txt");
}

// The driver pages as a user sees them: a real X display (Xvfb :81) with a
// window manager, at the default size and maximised.
TEST_F(DriverScreenTest, DriverPagesOnARealDisplay)
{
    const std::vector<std::string> road = {
        "wait 1001",
        "shelllog " + Path("opened.txt"),
        "touch " + Path("release"),
        "open Driver Update Settings",
        "wait 1348",
        "folder C:\\DriverPackages",
        "xclick 1348",
        Shot("driver-01-settings"),
        "layout MainFrame",
        "open Driver Manager",
        "wait 1352",
        "gone 1352",
        Shot("driver-02-list"),
        "layout MainFrame",
        "action dlg418 1 Card Two",
        "waitmodal",
        "xbutton Yes",
        "wait dlg421",
        "pause 1300",
        Shot("driver-03-download"),
        "layout MainFrame",
        "wait 23",
        "xclick 23",
        "gone dlg421",
        "maximize MainFrame",
        "pause 300",
        Shot("driver-04-list-max"),
        "layout MainFrame",
        "open Driver Update Settings",
        "wait 1348",
        Shot("driver-05-settings-max"),
        "layout MainFrame",
        "normal MainFrame",
        "exit 0",
    };
    ASSERT_EQ(RunTavlo("driver-screens", road, {}, 0,
                       {"DISPLAY=" + display_, "QT_QPA_PLATFORM=xcb", DeviceNames()[0]}),
              0);
    ExpectEveryShotSaved();
}

} // namespace
} // namespace e2e
