// defrag_road_test.cpp - the defragmenter end to end on the real Tavlo binary
// under the offscreen platform, on a prefix whose D: is an NTFS image with
// a fragmented file: the disk hub, Defrag, D: selected, Analyze, "Defrag"
// answered in the question, the defragmentation. Pictures of the map after
// the analysis and after the defragmentation go to the artifacts folder; the
// image is then checked with ntfs-3g's tools. Once more with a folder the
// mover refuses: the end gives the true account.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/NtfsImage.h"
#include "tests/support/NtfsPatch.h"
#include "tests/support/RunTool.h"
#include "tests/support/TempPrefix.h"

namespace {

namespace fs = std::filesystem;
using namespace testsupport;

// The machine with the fixture image as D:, the image changed by `patch`
// first; then the disk hub, Defrag, D:, Analyze, "Defrag" answered. What
// the program said, the volume list afterwards and the image.
struct DefragRoadRun {
    fs::path image;
    std::string before; // /Docs/fragmented.bin before
    std::string output;
    std::string volumes;
};

DefragRoadRun RunDefragRoad(TempDir& temp, const std::string& shots,
                            const std::function<void(const fs::path&)>& patch = {})
{
    DefragRoadRun run;
    const fs::path prefix = temp.Path() / "prefix";
    for (const char* folder : {"drive_c/windows/system32", "dosdevices", "home"})
        fs::create_directories(prefix / folder);
    fs::create_symlink("../drive_c", prefix / "dosdevices" / "c:");
    WriteBytes(prefix / "system.reg", kSystemRegHead);
    WriteBytes(prefix / "user.reg", kUserRegHead + kNoEmailFormProfile);
    WriteBytes(prefix / "userdef.reg", kUserdefRegHead);
    run.image = UnpackNtfsImage("s512-c4096", temp.Path());
    EXPECT_FALSE(run.image.empty());
    if (run.image.empty())
        return run;
    if (patch)
        patch(run.image);
    fs::create_symlink(run.image, prefix / "dosdevices" / "d::");
    run.before = NtfscatBytes(run.image, "/Docs/fragmented.bin", temp.Path());
    EXPECT_GT(NtfsinfoRuns(run.image, "/Docs/fragmented.bin", "$DATA", temp.Path()).size(), 1u);

    const fs::path artifacts = TAVLO_ARTIFACTS_DIR;
    fs::create_directories(artifacts);
    const std::string a = artifacts.string() + "/" + shots;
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
                           "-analysed.png\n"
                           "click 23\n"
                           "wait 1000\n"
                           "grab dlg415 " +
                           a +
                           "-done.png\n"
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
    const ToolResult result = RunTool({TAVLO_PROGRAM_DIR "/Tavlo-test"});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    run.output = result.output;
    run.volumes = ReadBytes(temp.Path() / "volumes.txt");
    EXPECT_NE(run.volumes.find("Fixture (D:)\tNTFS"), std::string::npos) << run.volumes;
    return run;
}

bool HaveDefragTools()
{
    return HaveNtfsTools() && !FindTool("ntfsfix").empty();
}

TEST(DefragRoad, HubAnalyzeAnswerDefragAndACleanImage)
{
    if (!HaveDefragTools())
        GTEST_SKIP() << "ntfs-3g's tools or xz are not installed";
    TempDir temp("e2e-defrag");
    const DefragRoadRun run = RunDefragRoad(temp, "e2e-defrag");
    EXPECT_NE(run.output.find("MessageBox: Defragmentation completed successfully."), std::string::npos)
        << run.output;
    EXPECT_NE(run.volumes.find("\t0%"), std::string::npos) << run.volumes;

    EXPECT_EQ(
        RunToolWithFiles({FindTool("ntfsfix"), "-n", run.image.string()}, {}, temp.Path() / "ntfsfix.out"),
        0);
    EXPECT_TRUE(NtfscatBytes(run.image, "/Docs/fragmented.bin", temp.Path()) == run.before);
    EXPECT_EQ(NtfsinfoRuns(run.image, "/Docs/fragmented.bin", "$DATA", temp.Path()).size(), 1u);
}

// A folder in pieces whose index allocation says it holds one cluster more
// than its run list reaches: the mover leaves it where it is (as it does a
// stream whose run list goes on in another record). The pass still moves
// everything else, and its end says how many stayed and why, and how
// fragmented the volume is now, as the list does; nothing speaks of
// programs that use the volume.
TEST(DefragRoad, AFolderTheMoverRefusesIsCountedWithItsReasonAndTheRestIsMoved)
{
    if (!HaveDefragTools())
        GTEST_SKIP() << "ntfs-3g's tools or xz are not installed";
    TempDir temp("e2e-defrag-refused");
    const DefragRoadRun run = RunDefragRoad(temp, "e2e-defrag-refused", [](const fs::path& image) {
        const std::uint64_t pads = NtfsRecordOf(image, u"/Pads");
        ASSERT_NE(pads, 0u);
        ASSERT_TRUE(EditNtfsRecord(image, pads, [](std::vector<std::uint8_t>& rec) {
            const std::size_t a = NtfsAttributeAt(rec, platform::ntfs::kAttrIndexAllocation);
            ASSERT_NE(a, 0u);
            const std::uint64_t allocated = platform::ntfs::Le64(rec.data() + a + 0x28);
            const std::uint64_t more = allocated + 4096;
            for (int i = 0; i < 8; ++i)
                rec[a + 0x28 + std::size_t(i)] = std::uint8_t(more >> (8 * i));
        }));
    });
    EXPECT_EQ(run.output.find("did not complete"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("Close the programs"), std::string::npos) << run.output;
    const std::string said = "MessageBox: Defragmentation finished, but 1 file could not be moved: they are "
                             "compressed or encrypted, or their run list spans several records (1).";
    const std::size_t at = run.output.find(said);
    ASSERT_NE(at, std::string::npos) << run.output;
    // "The data on volume D: is now N% fragmented.", and the list says N%.
    const std::string now = "The data on volume D: is now ";
    const std::size_t figure = run.output.find(now, at);
    ASSERT_NE(figure, std::string::npos) << run.output;
    const std::string percent =
        run.output.substr(figure + now.size(), run.output.find('%', figure) - figure - now.size() + 1);
    EXPECT_NE(run.volumes.find("\t" + percent), std::string::npos) << percent << " in " << run.volumes;
    // Everything else moved: the file in pieces is whole, and the folder
    // stayed in its pieces.
    EXPECT_EQ(NtfsinfoRuns(run.image, "/Docs/fragmented.bin", "$DATA", temp.Path()).size(), 1u);
    EXPECT_TRUE(NtfscatBytes(run.image, "/Docs/fragmented.bin", temp.Path()) == run.before);
    EXPECT_GT(NtfsinfoRuns(run.image, "/Pads", "$INDEX_ALLOCATION", temp.Path()).size(), 1u);
}

} // namespace
