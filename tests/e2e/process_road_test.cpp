// process_road_test.cpp - the process manager end to end on the real Tavlo
// binary under the offscreen platform, on the sample machine: two programs
// the test starts from the machine's drive C show in the Processes tab; End
// Process, answered with "End process", ends the chosen one (it dies by the
// signal and leaves the list) and nothing else; the Performance tab shows
// its graphs. Screenshots of both tabs go to the artifacts folder.
#include "tests/e2e/ProgramFixture.h"
#include "tests/support/ChildProcess.h"

namespace {

using namespace e2e;
using testsupport::ChildProcess;

class ProcessRoadTest : public ProgramFixture {
protected:
    bool SampleThroughWine() const override { return false; }

    fs::path Plant(const std::string& name)
    {
        const fs::path target = Prefix() / "drive_c" / "Program Files" / "Napper" / name;
        fs::create_directories(target.parent_path());
        fs::copy_file("/bin/sleep", target, fs::copy_options::overwrite_existing);
        return target;
    }
};

TEST_F(ProcessRoadTest, EndProcessEndsTheChosenProgramAndNothingElse)
{
    const std::string napperName = testsupport::OwnProgramName("napper");
    const std::string keeperName = testsupport::OwnProgramName("keeper");
    ChildProcess napper(Plant(napperName), {napperName, "300"});
    ChildProcess keeper(Plant(keeperName), {keeperName, "300"});
    ASSERT_NE(napper.Pid(), 0u);
    ASSERT_NE(keeper.Pid(), 0u);

    const std::string a = artifacts_.string();
    RunTavlo("processes", {
                              "open Process Manager",
                              "wait 1139",
                              "waitrow 1139 " + keeperName,
                              "waitrow 1139 " + napperName,
                              "grab dlg327 " + a + "/e2e-processes-tab.png",
                              // WM_COMMAND of the End Process button; the
                              // question is answered as a user would.
                              "post dlg328 273 1163",
                              "waitmodal",
                              "press End process",
                              "norow 1139 " + napperName,
                              "waitrow 1139 " + keeperName,
                              "clicktab 1129 1",
                              "wait 1134",
                              "grab dlg327 " + a + "/e2e-performance-tab.png",
                              "exit 0",
                          });
    EXPECT_TRUE(testsupport::EndedUnreaped(napper.Pid())) << "the chosen program was ended";
    EXPECT_FALSE(testsupport::EndedUnreaped(keeper.Pid(), 0)) << "the other one runs on";
    EXPECT_EQ(::kill(pid_t(keeper.Pid()), 0), 0);
    for (const char* shot : {"e2e-processes-tab.png", "e2e-performance-tab.png"})
        EXPECT_GT(fs::file_size(artifacts_ / shot), 10000u) << shot;
}

} // namespace
