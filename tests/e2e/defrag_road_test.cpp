// defrag_road_test.cpp - the defragmenter end to end on the real Tavlo binary
// under the offscreen platform, on a prefix whose D: is an NTFS image with
// a fragmented file: the disk hub, Defrag, D: selected, Analyze, "Defrag"
// answered in the question, the defragmentation. Pictures of the map after
// the analysis and after the defragmentation go to the artifacts folder; the
// image is then checked with ntfs-3g's tools.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/NtfsImage.h"
#include "tests/support/RunTool.h"
#include "tests/support/TempPrefix.h"

namespace {

namespace fs = std::filesystem;
using namespace testsupport;

TEST(DefragRoad, HubAnalyzeAnswerDefragAndACleanImage)
{
    if (!HaveNtfsTools() || FindTool("ntfsfix").empty())
        GTEST_SKIP() << "ntfs-3g's tools or xz are not installed";
    TempDir temp("e2e-defrag");
    const fs::path prefix = temp.Path() / "prefix";
    for (const char* folder : {"drive_c/windows/system32", "dosdevices", "home"})
        fs::create_directories(prefix / folder);
    fs::create_symlink("../drive_c", prefix / "dosdevices" / "c:");
    WriteBytes(prefix / "system.reg", kSystemRegHead);
    WriteBytes(prefix / "user.reg", kUserRegHead + kNoEmailFormProfile);
    WriteBytes(prefix / "userdef.reg", kUserdefRegHead);
    const fs::path image = UnpackNtfsImage("s512-c4096", temp.Path());
    ASSERT_FALSE(image.empty());
    fs::create_symlink(image, prefix / "dosdevices" / "d::");
    const std::string before = NtfscatBytes(image, "/Docs/fragmented.bin", temp.Path());
    ASSERT_GT(NtfsinfoRuns(image, "/Docs/fragmented.bin", "$DATA", temp.Path()).size(), 1u);

    const fs::path artifacts = TAVLO_ARTIFACTS_DIR;
    fs::create_directories(artifacts);
    const std::string a = artifacts.string();
    const fs::path script = temp.Path() / "script.txt";
    // 1154 is the hub's Defrag button; 1000 the volume list, 1338 Analyze;
    // 23 the question's first button, "Defrag".
    WriteBytes(script, "hub 2\n"
                       "wait 1154\n"
                       "click 1154\n"
                       "wait dlg415\n"
                       "select 1000 (D:\n"
                       "click 1338\n"
                       "wait 23\n"
                       "grab dlg415 " +
                           a +
                           "/e2e-defrag-analysed.png\n"
                           "click 23\n"
                           "wait 1000\n"
                           "grab dlg415 " +
                           a +
                           "/e2e-defrag-done.png\n"
                           "dump 1000 " +
                           (temp.Path() / "volumes.txt").string() + "\nexit 0\n");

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
    EXPECT_NE(run.output.find("MessageBox: Defragmentation completed successfully."), std::string::npos)
        << run.output;
    const std::string volumes = ReadBytes(temp.Path() / "volumes.txt");
    EXPECT_NE(volumes.find("Fixture (D:)\tNTFS"), std::string::npos) << volumes;
    EXPECT_NE(volumes.find("\t0%"), std::string::npos) << volumes;

    EXPECT_EQ(RunToolWithFiles({FindTool("ntfsfix"), "-n", image.string()}, {}, temp.Path() / "ntfsfix.out"),
              0);
    EXPECT_TRUE(NtfscatBytes(image, "/Docs/fragmented.bin", temp.Path()) == before);
    EXPECT_EQ(NtfsinfoRuns(image, "/Docs/fragmented.bin", "$DATA", temp.Path()).size(), 1u);
}

} // namespace
