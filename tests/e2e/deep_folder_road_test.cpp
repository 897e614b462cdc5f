// deep_folder_road_test.cpp - a chain of folders thousands of levels deep in
// the user's Temp, as any program of the machine can make it (Windows takes
// paths of 32,767 characters), with a trace ten levels down and one at the
// bottom: a scan and Fix All on the real program delete both traces, remove
// the chain and show the account, the program holding less than 256 MiB at
// its peak. A clean that kept every folder above its traces would need the
// square of the depth in memory: gigabytes here.
#include "tests/e2e/ProgramFixture.h"
#include "tests/support/DeepFolders.h"

namespace {

using namespace e2e;

// Deep enough that the square of the depth takes gigabytes, shallow enough to
// stay a short road: removing a folder just made can cost a file system a few
// milliseconds.
constexpr int kLevels = 6000;
constexpr long kMostKiB = 256 * 1024;
// A program that went wrong stops at 2 GiB of address space (its threads'
// stacks and heaps, reserved but mostly untouched, take most of the first)
// rather than take the test machine's memory.
constexpr char kAddressSpace[] = "--as=2147483648";

class DeepFolderRoadTest : public ProgramFixture {
protected:
    // The machine as Wine would make it is not what this road is about.
    bool SampleThroughWine() const override { return false; }
};

TEST_F(DeepFolderRoadTest, FixAllCleansADeepChainInTempWithinItsMemory)
{
    fs::path temp;
    for (const auto& entry : fs::directory_iterator(Prefix() / "drive_c" / "users"))
        if (entry.path().filename() != "Public")
            temp = entry.path() / "Temp";
    ASSERT_FALSE(temp.empty());
    const fs::path chain = temp / "chain";
    ASSERT_TRUE(testsupport::MakeFolderChain(chain, 10, "d", "ten.tmp", "a trace"));
    fs::path tenth = chain;
    for (int i = 0; i < 10; ++i)
        tenth /= "d";
    ASSERT_TRUE(testsupport::MakeFolderChain(tenth, kLevels - 10, "d", "bottom.tmp", "a trace"));

    // The walk for program shortcuts goes over the whole drive by Windows
    // paths, each looked up afresh, as far as the longest path the system
    // takes: minutes in a chain like this one. It is unticked, as a user may.
    std::vector<std::string> commands = {"wait 1001", "open Registry Settings", "wait dlg325",
                                         "click 1053", // "Program Shortcuts" off
                                         "hub 0"};
    const std::vector<std::string> fix = ScanAndFixAllScript({"summary " + Path("summary.txt")});
    commands.insert(commands.end(), fix.begin(), fix.end());
    launcher_ = {"prlimit", kAddressSpace};
    const ChildEnd end = WaitChildMeasured(StartTavlo("fix", commands));
    ASSERT_EQ(end.code, 0) << ReadText(temp_ / "fix.log");
    EXPECT_LT(end.peakKiB, kMostKiB);
    const std::string summary = ReadText(temp_ / "summary.txt");
    const std::string account = ReadText(temp_ / "account.txt");
    EXPECT_TRUE(Contains(summary, "32\t1\t2\t2\tPrivacy Files\t")) << summary;
    EXPECT_TRUE(Contains(account, "Nothing the scan found is left to fix.")) << account;
    EXPECT_FALSE(fs::exists(chain)) << testsupport::FolderChainDepth(chain) << " levels left";
    EXPECT_TRUE(fs::is_directory(temp));
}

} // namespace
