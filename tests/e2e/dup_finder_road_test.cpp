// dup_finder_road_test.cpp - the duplicate finder end to end on the real Tavlo
// binary under the offscreen platform: the disk hub, Duplicate Finder, a
// folder chosen in the folder picker, the scan, the grouped results, and one
// copy of each set recycled. The recycled copies are in the freedesktop
// Trash under their original paths (the desktop's trash-list agrees) and
// their twins are untouched. Screenshots of the hub, the options, the
// progress and the results go to the artifacts folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "tests/support/RunTool.h"
#include "tests/support/TempPrefix.h"

namespace {

namespace fs = std::filesystem;
using namespace testsupport;

// A small machine at `prefix`: drive C, and Z: for the host's "/" as Wine
// makes it.
void MakeMachine(const fs::path& prefix)
{
    for (const char* folder : {"drive_c/windows/system32", "drive_c/Data/more", "dosdevices", "home"})
        fs::create_directories(prefix / folder);
    fs::create_symlink("../drive_c", prefix / "dosdevices" / "c:");
    fs::create_symlink("/", prefix / "dosdevices" / "z:");
    WriteBytes(prefix / "system.reg", kSystemRegHead);
    WriteBytes(prefix / "user.reg", kUserRegHead + kNoEmailFormProfile);
    WriteBytes(prefix / "userdef.reg", kUserdefRegHead);
}

// Runs the test build with the script's lines on the machine at `prefix`;
// its Trash is below `temp`/xdg and its trace goes to the result.
ToolResult RunScript(const fs::path& temp, const fs::path& prefix, const std::string& lines)
{
    const fs::path script = temp / "script.txt";
    WriteBytes(script, lines);
    fs::create_directories(temp / "run");
    fs::permissions(temp / "run", fs::perms::owner_all, fs::perm_options::replace);
    ScopedEnv envs[] = {{"WINEPREFIX", prefix.string()},
                        {"HOME", (prefix / "home").string()},
                        {"XDG_DATA_HOME", (temp / "xdg").string()},
                        {"XDG_RUNTIME_DIR", (temp / "run").string()},
                        {"QT_QPA_PLATFORM", "offscreen"},
                        {"TAVLO_UI_AUTOANSWER", "1"},
                        {"TAVLO_TRACE", "1"},
                        {"TAVLO_TEST_SCRIPT", script.string()}};
    return RunTool({TAVLO_PROGRAM_DIR "/Tavlo-test"});
}

TEST(DupFinderRoad, HubScanResultsAndRecycle)
{
    TempDir temp("e2e-dupes");
    const fs::path prefix = temp.Path() / "prefix";
    MakeMachine(prefix);
    const fs::path data = prefix / "drive_c" / "Data";
    WriteBytes(data / "report.txt", "the same report");
    WriteBytes(data / "more" / "report copy.txt", "the same report");
    WriteBytes(data / "song.mp3", std::string(5000, 's'));
    WriteBytes(data / "more" / "song.mp3", std::string(5000, 's'));
    WriteBytes(data / "alone.txt", "nothing like it");

    const fs::path artifacts = TAVLO_ARTIFACTS_DIR;
    fs::create_directories(artifacts);
    const std::string a = artifacts.string();
    const ToolResult run = RunScript(temp.Path(), prefix,
                                     "hub 2\n"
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

// A host name may hold backslashes, and so ".." between them: the file
// "x\..\..\sentinel.txt" in the chosen folder is listed under the Windows
// path Wine shows for it, which leads to a file outside the folder. Recycle
// Items and Move Items take the listed file itself, by its host path, on C:
// and on Z: (the host's "/"); the file the Windows path reaches, never
// listed, stays as it was. The Trash records the recycled file's own host
// path.
TEST(DupFinderRoad, RecycleAndMoveTakeTheListedFileNotWhereItsWindowsPathLeads)
{
    const std::string bytes = "the same bytes in the listed file, its twin and the sentinel";
    const std::string weird = "x\\..\\..\\sentinel.txt";
    const struct {
        const char* name;
        bool onZ;
        bool move;
    } cases[] = {{"C: recycle", false, false},
                 {"C: move", false, true},
                 {"Z: recycle", true, false},
                 {"Z: move", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir temp("e2e-dupes-odd");
        const fs::path prefix = temp.Path() / "prefix";
        MakeMachine(prefix);
        // <parent>/Dups is the chosen folder; <parent>/sentinel.txt is where
        // the odd name's Windows path leads.
        const fs::path parent = c.onZ ? temp.Path() / "chosen" : prefix / "drive_c" / "Data";
        const fs::path dups = parent / "Dups";
        WriteBytes(dups / "twin.txt", bytes);
        WriteBytes(dups / weird, bytes);
        WriteBytes(parent / "sentinel.txt", bytes);
        const fs::path target = c.onZ ? temp.Path() / "target" : prefix / "drive_c" / "Target";
        fs::create_directories(target);
        auto windows = [&](const fs::path& host) {
            if (!c.onZ)
                return "C:\\" + host.lexically_relative(prefix / "drive_c").string();
            std::string path = "Z:" + host.string();
            std::replace(path.begin(), path.end(), '/', '\\');
            return path;
        };
        const std::string actOn = c.move ? "folder " + windows(target) + "\nclick 1037\n" : "click 1036\n";
        const ToolResult run =
            RunScript(temp.Path(), prefix,
                      "hub 2\nwait 1152\nclick 1152\nwait dlg317\nfolder " + windows(dups) +
                          "\nclick 1006\nclick 1001\nwait dlg320\nunfold dlg320\n"
                          "dump dlg320 " +
                          (temp.Path() / "rows.txt").string() + "\nclick 1041\n" + actOn + "exit 0\n");
        ASSERT_EQ(run.exitCode, 0) << run.output;
        const std::string rows = ReadBytes(temp.Path() / "rows.txt");
        EXPECT_NE(rows.find(windows(dups) + "\\" + weird), std::string::npos) << rows;
        EXPECT_EQ(rows.find(windows(parent / "sentinel.txt")), std::string::npos) << rows;

        EXPECT_EQ(ReadBytes(parent / "sentinel.txt"), bytes);
        EXPECT_EQ(ReadBytes(dups / "twin.txt"), bytes);
        EXPECT_FALSE(fs::exists(dups / weird));
        const fs::path trash = temp.Path() / "xdg" / "Trash";
        if (c.move) {
            EXPECT_EQ(ReadBytes(target / weird), bytes);
            EXPECT_FALSE(fs::exists(trash / "files" / weird));
        } else {
            EXPECT_EQ(ReadBytes(trash / "files" / weird), bytes);
            // The record names the file's own host path, its backslashes
            // encoded as a URI does.
            std::string encoded = (dups / weird).string();
            for (std::size_t at = encoded.find('\\'); at != std::string::npos; at = encoded.find('\\', at))
                encoded.replace(at, 1, "%5C");
            EXPECT_NE(ReadBytes(trash / "info" / (weird + ".trashinfo")).find("\nPath=" + encoded + "\n"),
                      std::string::npos)
                << ReadBytes(trash / "info" / (weird + ".trashinfo"));
            EXPECT_FALSE(fs::exists(target / weird));
        }
        EXPECT_EQ(run.output.find("left alone"), std::string::npos) << run.output;
    }
}

} // namespace
