// dup_finder_road_test.cpp - the duplicate finder end to end on the real Tavlo
// binary under the offscreen platform: the disk hub, Duplicate Finder, a
// folder chosen in the folder picker, the scan, the grouped results, and one
// copy of each set recycled. The recycled copies are in the freedesktop
// Trash under their original paths (the desktop's trash-list agrees) and
// their twins are untouched. Screenshots of the hub, the options, the
// progress and the results go to the artifacts folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/RunTool.h"
#include "tests/support/TempPrefix.h"

namespace {

namespace fs = std::filesystem;
using namespace testsupport;

TEST(DupFinderRoad, HubScanResultsAndRecycle)
{
    TempDir temp("e2e-dupes");
    const fs::path prefix = temp.Path() / "prefix";
    for (const char* folder : {"drive_c/windows/system32", "drive_c/Data/more", "dosdevices", "home"})
        fs::create_directories(prefix / folder);
    fs::create_symlink("../drive_c", prefix / "dosdevices" / "c:");
    WriteBytes(prefix / "system.reg", kSystemRegHead);
    WriteBytes(prefix / "user.reg", kUserRegHead + kNoEmailFormProfile);
    WriteBytes(prefix / "userdef.reg", kUserdefRegHead);
    const fs::path data = prefix / "drive_c" / "Data";
    WriteBytes(data / "report.txt", "the same report");
    WriteBytes(data / "more" / "report copy.txt", "the same report");
    WriteBytes(data / "song.mp3", std::string(5000, 's'));
    WriteBytes(data / "more" / "song.mp3", std::string(5000, 's'));
    WriteBytes(data / "alone.txt", "nothing like it");

    const fs::path artifacts = TAVLO_ARTIFACTS_DIR;
    fs::create_directories(artifacts);
    const fs::path script = temp.Path() / "script.txt";
    const std::string a = artifacts.string();
    WriteBytes(script, "hub 2\n"
                       "wait 1152\n"
                       "grab dlg295 " +
                           a +
                           "/e2e-disk-hub.png\n"
                           "click 1152\n"
                           "wait dlg317\n"
                           "folder C:\\Data\n"
                           "click 1006\n"
                           "grab dlg317 " +
                           a +
                           "/e2e-dup-options.png\n"
                           "click 1001\n"
                           "grab dlg323 " +
                           a +
                           "/e2e-dup-progress.png\n"
                           "wait dlg320\n"
                           "unfold dlg320\n"
                           "grab dlg320 " +
                           a +
                           "/e2e-dup-results.png\n"
                           "dump dlg320 " +
                           (temp.Path() / "rows.txt").string() +
                           "\n"
                           "click 1041\n"
                           "click 1036\n"
                           "exit 0\n");

    fs::create_directories(temp.Path() / "run");
    fs::permissions(temp.Path() / "run", fs::perms::owner_all, fs::perm_options::replace);
    ScopedEnv envs[] = {{"WINEPREFIX", prefix.string()},
                        {"HOME", (prefix / "home").string()},
                        {"XDG_DATA_HOME", (temp.Path() / "xdg").string()},
                        {"XDG_RUNTIME_DIR", (temp.Path() / "run").string()},
                        {"QT_QPA_PLATFORM", "offscreen"},
                        {"TAVLO_UI_AUTOANSWER", "1"},
                        {"TAVLO_TEST_SCRIPT", script.string()}};
    const ToolResult run = RunTool({TAVLO_PROGRAM_DIR "/Tavlo-test"});
    ASSERT_EQ(run.exitCode, 0) << run.output;

    const std::string rows = ReadBytes(temp.Path() / "rows.txt");
    EXPECT_NE(rows.find("C:\\Data\\report.txt"), std::string::npos) << rows;
    EXPECT_NE(rows.find("C:\\Data\\more\\song.mp3"), std::string::npos) << rows;
    EXPECT_EQ(rows.find("alone.txt"), std::string::npos) << rows;

    // Select All keeps each set's first file; the other copy of each set is
    // in the Trash, under its original path, with its bytes.
    const ToolResult listed = RunTool({"trash-list"});
    const std::pair<fs::path, fs::path> sets[] = {{data / "report.txt", data / "more" / "report copy.txt"},
                                                  {data / "song.mp3", data / "more" / "song.mp3"}};
    int inTrash = 0;
    for (const auto& [one, other] : sets) {
        ASSERT_NE(fs::exists(one), fs::exists(other)) << one << " and " << other;
        const fs::path gone = fs::exists(one) ? other : one;
        const fs::path kept = fs::exists(one) ? one : other;
        for (const auto& entry : fs::directory_iterator(temp.Path() / "xdg" / "Trash" / "files"))
            if (ReadBytes(entry.path()) == ReadBytes(kept))
                ++inTrash;
        if (listed.exitCode == 0) {
            EXPECT_NE(listed.output.find(gone.string()), std::string::npos) << listed.output;
        }
    }
    EXPECT_EQ(inTrash, 2);
    EXPECT_TRUE(fs::exists(data / "alone.txt"));
}

} // namespace
