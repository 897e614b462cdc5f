// walk_road_test.cpp - every tab and tool as a user walks them: the test build
// on a sample machine whose D: is an NTFS image, in a real X display
// (Xvfb :97) with a window manager (openbox) and a tray (trayer), at the
// default size and maximised, in one start of the program. A picture of
// every page goes to the artifacts folder ("screen-walk-*.png") and every
// page's layout is checked where it is taken. Besides, the road checks what
// a user meets first:
//
//   - the process manager shows its rows while the file look-up of a
//     machine's program is held back by the look-up service, and fills the
//     row in once the service answers;
//   - the counts agree after the scan, an Ignore, an untick and the clean:
//     the overall results' rows add up to the Detected Items box, and the
//     tray says as many problems;
//   - the real folder picker opens at the machine's C:\ and offers it first,
//     with every place's name and every date read whole;
//   - maximised, the schedule lists take the height the window gained;
//   - the defragmenter lists C: and D: with D:, the NTFS volume, selected;
//   - every question lies wholly on the main window.
//
// Skipped where Xvfb, openbox, xdotool, trayer, openssl, xz or ntfs-3g's
// tools are missing, or the display is taken.
#include "tests/e2e/ScreenFixture.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/HttpsTestServer.h"
#include "tests/support/NtfsImage.h"
#include "tests/support/SampleMachine.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <sstream>

namespace {

using namespace e2e;
namespace sample = testsupport::sample;

// The package name the look-up service gives the planted program.
constexpr char kPackage[] = "NapperSuite";

class WalkRoadTest : public ScreenFixture {
protected:
    WalkRoadTest() : ScreenFixture(97) {}

    void SetUp() override
    {
        if (testsupport::FindTool("trayer").empty() || !testsupport::HaveNtfsTools() ||
            !testsupport::TestCa::Available())
            GTEST_SKIP() << "trayer, openssl, xz or ntfs-3g's tools are not installed";
        ScreenFixture::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        // The restore point before the clean is the main road's; here it
        // would only make the walk slower.
        SetProfileDword(L"RestorePointBeforeClean", 0);
        trayer_ =
            Spawn({"trayer", "--edge", "bottom", "--align", "right", "--widthtype", "request", "--height",
                   "32", "--SetDockType", "true", "--transparent", "false", "--tint", "0xdddddd"},
                  {"DISPLAY=" + display_}, temp_ / "trayer.log");
        ASSERT_GT(trayer_, 0);

        // D: is a small NTFS volume; C: is the machine's folder.
        const fs::path image = testsupport::UnpackNtfsImage("s512-c4096", temp_);
        ASSERT_FALSE(image.empty());
        fs::create_symlink(image, Prefix() / "dosdevices" / "d::");
        if (!fs::exists(Prefix() / "dosdevices" / "d:")) {
            fs::create_directories(temp_ / "drive-d");
            fs::create_symlink(temp_ / "drive-d", Prefix() / "dosdevices" / "d:");
        }

        // A program of the machine's, running, for the process manager.
        napperFile_ = Prefix() / "drive_c" / "Program Files" / "Napper" / napperName_;
        fs::create_directories(napperFile_.parent_path());
        fs::copy_file("/bin/sleep", napperFile_);
        napperMd5_ =
            sample::Upper(testsupport::RunTool({"md5sum", napperFile_.string()}).output.substr(0, 32));

        // The look-up service holds back its answer about that program until
        // the road says so, as a slow service would.
        asked_ = temp_ / "look-up-asked";
        release_ = temp_ / "look-up-release";
        service_ = std::make_unique<testsupport::HttpsTestServer>(testsupport::SharedLocalhostCert());
        ASSERT_TRUE(service_->Running());
        const std::string md5 = napperMd5_, name = napperName_;
        const fs::path asked = asked_, release = release_;
        service_->Handle(
            "POST", sample::kLookUpPath,
            [md5, name, release, asked](const testsupport::TestRequest& q, testsupport::TestReply& r) {
                // The document comes as UTF-16LE.
                std::string body;
                for (std::size_t i = 0; i < q.body.size(); i += 2)
                    body += char(std::toupper(static_cast<unsigned char>(q.body[i])));
                r.body = "<P_MD5></P_MD5>";
                if (body.find(md5) == std::string::npos)
                    return;
                std::ofstream{asked};
                testsupport::WaitUntil([&] { return fs::exists(release); }, std::chrono::milliseconds(50));
                r.body = "<P_MD5><C_MAINT><P><MD5>" + md5 + "</MD5><F_Nm>" + name +
                         "</F_Nm><F_Rec>2</F_Rec><P_Nm>" + kPackage + "</P_Nm></P></C_MAINT></P_MD5>";
            });
        service_->Handle(
            "POST", sample::kBadMd5Path,
            [](const testsupport::TestRequest&, testsupport::TestReply& r) { r.body = "thanks"; });
        drvtest::SetSettings(program_ / "settings.xml",
                             {{"LOOKUP_SCAN_HOST", service_->HostPort()},
                              {"LOOKUP_REPUTATION_HOST", service_->HostPort()},
                              {"TLS_CA_FILE", testsupport::SharedTestCa()->CaCert().string()}});
    }

    void TearDown() override
    {
        if (trayer_ > 0) {
            ::kill(trayer_, SIGTERM); // the tray this test started, and only it
            WaitChild(trayer_, std::chrono::seconds(10));
        }
        // A held answer lets go before the server stops.
        if (!release_.empty())
            std::ofstream{release_};
        service_.reset();
        ScreenFixture::TearDown();
    }

    // A page of the home screen's features: opened, pictured, its layout
    // checked; a page of a few controls stands about the middle of a
    // maximised window (`block`).
    void Visit(std::vector<std::string>& road, const std::string& title, const std::string& page,
               const std::string& shot, bool block = false) const
    {
        const bool maximised = shot.ends_with("-max");
        road.insert(road.end(), {"open " + title, "wait " + page, Shot("walk-" + shot),
                                 block && maximised ? "layout MainFrame centred" : "layout MainFrame"});
    }

    // The tools of the Optimize, Disk and Settings tabs, each tab's hub
    // first; `suffix` names the pictures of one size.
    void WalkTools(std::vector<std::string>& road, const std::string& suffix) const
    {
        road.insert(road.end(), {"xtab 1", "hub 1", "wait dlg292", Shot("walk-optimize-hub" + suffix),
                                 "layout MainFrame"});
        Visit(road, "Process Manager", "1139", "process-manager" + suffix);
        road.insert(road.end(), {"clicktab 1129 1", "wait 1134", Shot("walk-performance" + suffix),
                                 "layout MainFrame", "clicktab 1129 0", "wait 1139"});
        Visit(road, "Startup Manager", "dlg322", "startup-manager" + suffix);
        Visit(road, "Browser Object Manager", "dlg324", "browser-objects" + suffix);
        Visit(road, "Optimize Windows", "dlg314", "optimize-windows" + suffix);
        road.insert(road.end(), {"open Driver Manager", "wait dlg418", "gone 1352",
                                 Shot("walk-driver-manager" + suffix), "layout MainFrame"});
        Visit(road, "File Extension Manager", "dlg422", "file-extensions" + suffix);

        road.insert(road.end(),
                    {"xtab 2", "hub 2", "wait dlg295", Shot("walk-disk-hub" + suffix), "layout MainFrame"});
        Visit(road, "Restore Point Manager", "dlg331", "restore-points" + suffix);
        Visit(road, "Duplicate Finder", "dlg317", "duplicate-finder" + suffix, true);
        road.insert(road.end(), {"hub 2", "wait dlg295", "send dlg295 273 1151", "wait dlg330",
                                 Shot("walk-disk-browser" + suffix), "layout MainFrame"});
        Visit(road, "Defrag", "dlg415", "defrag" + suffix);

        road.insert(road.end(), {"xtab 3", "hub 3", "wait dlg332", Shot("walk-settings-hub" + suffix),
                                 "layout MainFrame"});
        Visit(road, "General Settings", "dlg321", "general-settings" + suffix, true);
        Visit(road, "Scan Settings", "dlg423", "scan-settings" + suffix, true);
        Visit(road, "Registry Settings", "dlg325", "registry-settings" + suffix, true);
        Visit(road, "Privacy Settings", "dlg326", "privacy-settings" + suffix);
        Visit(road, "Ignore Settings", "dlg417", "ignore-settings" + suffix);
        Visit(road, "Driver Update Settings", "dlg420", "driver-settings" + suffix, true);
        Visit(road, "Home Screen Settings", "dlg424", "home-settings" + suffix);
        // The schedule lists' sizes, one line per page, for the check that
        // they grow with the window.
        const std::string lists = "geometry 151 " + Path("schedule-lists" + suffix + ".txt");
        Visit(road, "Scan Schedule", "dlg150", "scan-schedule" + suffix);
        road.push_back(lists);
        Visit(road, "Defrag Schedule", "dlg416", "defrag-schedule" + suffix);
        road.push_back(lists);
        road.insert(road.end(), {"send MainFrame 273 57664 0", "wait dlg291", Shot("walk-about" + suffix),
                                 "layout MainFrame"});
    }

    pid_t trayer_ = -1;
    const std::string napperName_ = testsupport::OwnProgramName("napper");
    fs::path napperFile_, asked_, release_;
    std::string napperMd5_;
    std::unique_ptr<testsupport::HttpsTestServer> service_;
};

// A line's cells, split at its tabs.
std::vector<std::string> Cells(const std::string& line)
{
    std::vector<std::string> cells;
    std::istringstream split(line);
    for (std::string cell; std::getline(split, cell, '\t');)
        cells.push_back(cell);
    return cells;
}

// One stage's counts: the overall results' rows, the box, the tray.
struct Counts {
    // Detected, summed over the overall results' rows; and detected but not
    // selected.
    int rows = 0;
    int unticked = 0;
    // Detected but not selected in the registry and privacy rows: what a
    // clean leaves of the kinds it fixes whole.
    int uncleaned = 0;
    // The Detected Items box, and the problems the tray's tip names (0:
    // none).
    int box = -1;
    int tray = -1;
    // What was read, for a failure's message.
    std::string summary;
    std::string trayText;
};

Counts ReadCounts(const fs::path& summaryFile, const fs::path& trayFile)
{
    Counts c;
    c.summary = ReadText(summaryFile);
    std::istringstream lines(c.summary);
    for (std::string line; std::getline(lines, line);) {
        const std::vector<std::string> cells = Cells(line);
        if (cells.size() == 2 && cells[0] == "box") {
            c.box = std::atoi(cells[1].c_str());
        } else if (cells.size() == 7) { // kind, scanned, detected, selected, title, subtitle, image
            const int detected = std::atoi(cells[2].c_str()), left = detected - std::atoi(cells[3].c_str());
            c.rows += detected;
            c.unticked += left;
            if (cells[4] == "Registry Problems" || cells[4] == "Privacy Files")
                c.uncleaned += left;
        }
    }
    c.trayText = ReadText(trayFile);
    const std::size_t tip = c.trayText.find("tip=");
    const std::string tipText = tip == std::string::npos ? "" : c.trayText.substr(tip + 4);
    const std::size_t problems = tipText.find(" problem");
    if (problems == std::string::npos) {
        c.tray = 0;
    } else {
        std::size_t start = problems;
        while (start > 0 && std::isdigit(static_cast<unsigned char>(tipText[start - 1])))
            --start;
        c.tray = std::atoi(tipText.substr(start, problems - start).c_str());
    }
    return c;
}

// The rows of a "table" dump: the selected mark first, then the row's cells.
std::vector<std::vector<std::string>> ReadTable(const fs::path& file)
{
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(ReadText(file));
    for (std::string line; std::getline(lines, line);)
        rows.push_back(Cells(line));
    return rows;
}

TEST_F(WalkRoadTest, EveryTabAndToolAtDefaultSizeAndMaximised)
{
    testsupport::ChildProcess napper(napperFile_, {napperName_, "300"});
    ASSERT_NE(napper.Pid(), 0u);
    auto stage = [this](const std::string& name) {
        return std::vector<std::string>{"summary " + Path("summary-" + name + ".txt"),
                                        "trayinfo " + Path("tray-" + name + ".txt")};
    };
    const std::string heldRows = Path("process-rows-held.txt");
    std::vector<std::string> road = {
        // ---------------------------------------------------- default size
        "wait 1001",
        "waittray",
        Shot("walk-home"),
        "layout MainFrame",
        // The process manager while the look-up of the planted program is held: the
        // list shows, with the row, before the service has answered.
        "open Process Manager",
        "wait 1139",
        "waitfile " + asked_.string(),
        "waitrow 1139 " + napperName_,
        "table 1139 " + heldRows,
        Shot("walk-process-manager-held"),
        "layout MainFrame",
        "touch " + release_.string(),
        std::string("waitrow 1139 ") + kPackage,
        "post dlg328 273 1163", // End Process: the question, then Cancel
        "waitmodal",
        "modalinside",
        Shot("walk-end-process-question"),
        "xbutton Cancel",
        // ------------------------------------------- the scan and its counts
        "xtab 0",
        "hub 0",
        "wait dlg130",
        "xclick 1001",
        "wait dlg315",
    };
    for (const std::string& c : stage("scan"))
        road.push_back(c);
    road.insert(road.end(), {
                                Shot("walk-summary"),
                                "layout MainFrame",
                                "xclick link104",
                                "wait dlg290",
                                "unfold dlg290",
                                Shot("walk-registry-results"),
                                "layout MainFrame",
                                std::string("xignore dlg290 ") + kAppPathRow,
                                "waitmodal",
                                "modalinside",
                                Shot("walk-ignore-question"),
                                "xbutton Yes",
                                "xclick 1171",
                                "wait dlg315",
                            });
    for (const std::string& c : stage("ignore"))
        road.push_back(c);
    road.insert(road.end(), {
                                "xclick link104",
                                "wait dlg290",
                                "unfold dlg290",
                                std::string("xcheck dlg290 ") + kUninstallRow,
                                "xclick 1171",
                                "wait dlg315",
                            });
    for (const std::string& c : stage("untick"))
        road.push_back(c);
    road.insert(road.end(), {
                                Shot("walk-summary-after-untick"),
                                "layout MainFrame",
                                "send dlg419 2064 100", // privacy's Edit, below the fold
                                "wait dlg290",
                                "unfold dlg290",
                                Shot("walk-privacy-results"),
                                "layout MainFrame",
                                "xclick 1171",
                                "wait dlg315",
                                "xclick 1012", // Fix All
                                "wait 1049",
                                Shot("walk-cleaned"),
                                "layout MainFrame",
                                "xclick 1050", // Continue
                                "wait dlg130",
                                "trayinfo " + Path("tray-clean.txt"),
                                Shot("walk-home-after-clean"),
                                "layout MainFrame",
                            });
    // -------------------------------------------------- the tools, default
    WalkTools(road, "");
    // The real folder picker of the duplicate finder, and the defragmenter's
    // volumes.
    road.insert(road.end(), {
                                "open Duplicate Finder",
                                "wait dlg317",
                                "xclick 1006", // Browse
                                "waitmodal",
                                "modalinside",
                                "pickerinfo " + Path("picker.txt"),
                                Shot("walk-folder-picker"),
                                "xkey Escape",
                                "open Defrag",
                                "wait dlg415",
                                "table 1000 " + Path("volumes.txt"),
                            });
    // ------------------------------------------------------------ maximised
    road.insert(road.end(), {"maximize MainFrame", "xtab 0", "hub 0", "wait dlg130", Shot("walk-home-max"),
                             "layout MainFrame centred"});
    WalkTools(road, "-max");
    road.insert(road.end(), {"normal MainFrame", "exit 0"});

    ASSERT_EQ(RunOnDisplay("walk-road", road), 0);
    ExpectEveryShotSaved();

    // The rows were there while the service still held its answer: the
    // planted program's row with nothing of the look-up in it yet.
    bool napperRow = false;
    for (const auto& row : ReadTable(heldRows))
        if (std::find(row.begin(), row.end(), napperName_) != row.end()) {
            napperRow = true;
            EXPECT_EQ(std::count(row.begin(), row.end(), kPackage), 0) << "the look-up had not answered";
        }
    EXPECT_TRUE(napperRow) << ReadText(heldRows);

    // Counts: the rows add up to the box and the tray names as many, at
    // every stage; an Ignore takes one away, an untick none.
    std::map<std::string, Counts> counts;
    for (const char* name : {"scan", "ignore", "untick"}) {
        const Counts c = ReadCounts(Path(std::string("summary-") + name + ".txt"),
                                    Path(std::string("tray-") + name + ".txt"));
        SCOPED_TRACE(name);
        EXPECT_GT(c.box, 0) << c.summary;
        EXPECT_EQ(c.rows, c.box) << c.summary;
        EXPECT_EQ(c.tray, c.box) << c.trayText;
        counts[name] = c;
    }
    EXPECT_EQ(counts["ignore"].box, counts["scan"].box - 1);
    EXPECT_EQ(counts["untick"].box, counts["ignore"].box);
    EXPECT_EQ(counts["untick"].unticked, counts["ignore"].unticked + 1) << counts["untick"].summary;
    // The clean fixed what was ticked; the tray names what it left of the
    // problems (startup entries and processes the scan did not tick are
    // listed, not left to fix).
    const Counts cleaned = ReadCounts(Path("summary-untick.txt"), Path("tray-clean.txt"));
    EXPECT_EQ(cleaned.tray, counts["untick"].uncleaned) << cleaned.trayText;
    EXPECT_EQ(cleaned.tray, 1) << cleaned.trayText;

    // The picker opened at the machine's C:\ and offers it first, by that
    // name; no host path is on show.
    const std::string picker = ReadText(Path("picker.txt"));
    EXPECT_TRUE(Contains(picker, "shown=C:\\\n")) << picker;
    EXPECT_TRUE(Contains(picker, "first=C:\\\n")) << picker;
    EXPECT_TRUE(Contains(picker, "firstname=C:\\\n")) << picker;
    EXPECT_TRUE(Contains(picker, "hostpath=0\n")) << picker;
    // Every place's name reads whole in the side bar, every modified date
    // in its column.
    EXPECT_TRUE(Contains(picker, "cutplaces=\n")) << picker;
    EXPECT_TRUE(Contains(picker, "cutdates=\n")) << picker;

    // Maximised, each schedule list (the scan's, then the defragmenter's)
    // takes the height the window gained.
    const auto heights = [this](const std::string& suffix) {
        std::istringstream lines(ReadText(Path("schedule-lists" + suffix + ".txt")));
        std::vector<int> found;
        std::string id;
        for (int w = 0, h = 0; lines >> id >> w >> h;)
            found.push_back(h);
        return found;
    };
    const std::vector<int> normal = heights(""), maximised = heights("-max");
    ASSERT_EQ(normal.size(), 2u);
    ASSERT_EQ(maximised.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i)
        EXPECT_GE(maximised[i], normal[i] + 200) << (i == 0 ? "scan" : "defrag") << " schedule list";

    // The defragmenter lists C: and D:, with D: selected.
    std::string selected;
    bool c = false, d = false;
    const std::string volumes = ReadText(Path("volumes.txt"));
    for (const auto& row : ReadTable(Path("volumes.txt"))) {
        const std::string name = row.size() > 1 ? row[1] : "";
        c = c || Contains(name, "(C:");
        d = d || Contains(name, "(D:");
        if (!row.empty() && row[0] == "1")
            selected += name;
    }
    EXPECT_TRUE(c && d) << volumes;
    EXPECT_TRUE(Contains(selected, "(D:") && !Contains(selected, "(C:")) << volumes;
}

} // namespace
