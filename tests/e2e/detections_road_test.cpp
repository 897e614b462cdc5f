// The remembered detections (multipledetction.dat in the machine's data
// folder) on the real program: a file that repeats one record or holds
// lines of nothing costs the scan neither time nor memory beyond what its
// records of use do, and is not written back larger; a write that fails at
// the end leaves the old file and no part of the new one; a link in the
// file's place is not followed; -shutdown ends a scan with such a file.
#include "ProgramFixture.h"

#include <sys/resource.h>

namespace {

using namespace e2e;

// The record a fix of the sample machine's application path leaves.
const char kAppPathRecord[] =
    "(64bit): hkey_local_machine\\software\\microsoft\\windows\\currentversion\\app "
    "paths\\tavlosample.exe|c:\\program files\\tavlo sample\\tavlosample.exe";

class DetectionsRoadTest : public ProgramFixture {
protected:
    bool SampleThroughWine() const override { return false; }

    void SetUp() override
    {
        ProgramFixture::SetUp();
        // The registry kind of scan alone: what the records cost is not lost
        // among the other kinds'.
        for (const wchar_t* kind : {L"DoDriverScan", L"DoPrivacyScan", L"DoProcessScan"})
            SetProfileDword(kind, 0);
    }

    fs::path Records() const { return Data() / "multipledetction.dat"; }

    void WriteRecords(const std::string& bytes) const { WriteRecords(bytes, 1); }
    // The file holding `bytes` `times` over, written a piece at a time: the
    // test's own memory stays small, as its children start with it.
    void WriteRecords(const std::string& bytes, std::size_t times) const
    {
        fs::create_directories(Data());
        std::ofstream out(Records(), std::ios::binary);
        for (std::size_t i = 0; i < times; ++i)
            out << bytes;
    }

    // The names in the data folder that hold the file's name, other than
    // the file: what a write left of itself.
    std::vector<std::string> Leftovers() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(Data())) {
            const std::string name = entry.path().filename().string();
            if (name != "multipledetction.dat" && Contains(name, "multipledetction.dat"))
                names.push_back(name);
        }
        return names;
    }

    // A scan whose registry results are dumped to `name`.txt.
    std::vector<std::string> ScanAndDump(const std::string& name) const
    {
        return {"wait 1001",
                "click 1001",
                "wait dlg315 600000",
                "send dlg419 2064 104",
                "wait dlg290",
                "unfold dlg290",
                "dump dlg290 " + Path(name + ".txt"),
                "exit 0"};
    }

    // Runs the program to its end with what it cost.
    ChildEnd RunMeasured(const std::string& name, const std::vector<std::string>& commands,
                         const std::vector<std::string>& moreEnv = {},
                         std::chrono::milliseconds limit = testsupport::TimeLeftInTest())
    {
        const pid_t pid = StartTavlo(name, commands, {}, moreEnv);
        return WaitChildMeasured(pid, limit);
    }
};

// A scan with a file of 200,000 copies of one record, or of 150 MB of empty
// lines, costs about what a scan without it does, in processor time and in
// memory; the repeated record still keeps its problem out of the results,
// and the file goes back holding what it held of use, no larger.
TEST_F(DetectionsRoadTest, RecordsOfNoMoreUseCostTheScanNothing)
{
    const ChildEnd without = RunMeasured("without", ScanAndDump("without"));
    ASSERT_EQ(without.code, 0) << ReadText(temp_ / "without.log");
    ASSERT_TRUE(Contains(ReadText(temp_ / "without.txt"), kAppPathRow));

    const std::string record = std::string(kAppPathRecord) + "\r\n4\r\n";
    const struct {
        const char* name;
        std::string piece;
        std::size_t times;
        bool appPathLeftOut;
        std::string after; // the file the run leaves; empty: as it was
    } cases[] = {
        // copies of one record, of two ages
        {"repeated", record + "2\r\n" + record + "0\r\n", 100000, true, record + "0\r\n"},
        {"empty-lines", std::string(1u << 20, '\n'), 150, false, ""},
    };
    for (const auto& c : cases) {
        WriteRecords(c.piece, c.times);
        const ChildEnd with = RunMeasured(c.name, ScanAndDump(c.name), {"TAVLO_TRACE=1"});
        const std::string log = ReadText(temp_ / (std::string(c.name) + ".log"));
        ASSERT_EQ(with.code, 0) << c.name << ":\n" << log;
        EXPECT_EQ(Contains(ReadText(temp_ / (std::string(c.name) + ".txt")), kAppPathRow), !c.appPathLeftOut)
            << c.name;
        // In step with the records of use: a cost that grows with the
        // records' square, or with the lines, is many times this.
        EXPECT_LE(with.cpuSeconds, 2 * without.cpuSeconds)
            << c.name << ": " << with.cpuSeconds << " s of processor time against " << without.cpuSeconds;
        EXPECT_LE(with.peakKiB, 2 * without.peakKiB)
            << c.name << ": " << with.peakKiB << " KiB at the peak against " << without.peakKiB;
        if (c.after.empty()) {
            EXPECT_EQ(fs::file_size(Records()), c.piece.size() * c.times) << c.name;
        } else {
            EXPECT_TRUE(ReadText(Records()) == c.after)
                << c.name << ": " << ReadText(Records()).substr(0, 400);
        }
        EXPECT_TRUE(Leftovers().empty()) << c.name;
    }
}

// The program's end writes the file through a temporary one: when memory
// runs out there, the trace says so, the old file stays as it was and the
// temporary one goes; the program ends as it should. A program killed in
// the middle of that write leaves its temporary file, which the next start
// removes.
TEST_F(DetectionsRoadTest, AWriteCutShortLeavesTheOldFileAndNoPartOfTheNew)
{
    const std::string old = std::string(kAppPathRecord) + "\r\n4\r\n1\r\n";
    WriteRecords(old);
    const auto faultEnv = [this](const std::string& action) {
        return std::vector<std::string>{"TAVLO_TRACE=1", "LD_PRELOAD=" + std::string(TAVLO_PROGRAM_FAULTS),
                                        "TAVLO_FAULT_FILE=multipledetction.dat",
                                        "TAVLO_FAULT_ACTION=" + action,
                                        "TAVLO_FAULT_MARK=" + Path(action + ".mark")};
    };

    EXPECT_EQ(RunTavlo("memory", {"wait 1001", "exit 0"}, {}, 0, faultEnv("allocation")), 0);
    ASSERT_TRUE(fs::exists(temp_ / "allocation.mark")) << "the write of the file was not met";
    const std::string log = ReadText(temp_ / "memory.log");
    EXPECT_TRUE(Contains(log,
                         "multipledetction.dat could not be written (Cannot allocate memory); the file is "
                         "left as it was"))
        << log;
    EXPECT_EQ(ReadText(Records()), old);
    EXPECT_TRUE(Leftovers().empty()) << Leftovers().front();

    RunTavlo("killed", {"wait 1001", "exit 0"}, {}, -3, faultEnv("kill"));
    ASSERT_TRUE(fs::exists(temp_ / "kill.mark")) << "the write of the file was not met";
    EXPECT_EQ(ReadText(Records()), old);
    ASSERT_EQ(Leftovers().size(), 1u);
    ASSERT_EQ(RunTavlo("after-kill", {"wait 1001", "exit 0"}), 0);
    EXPECT_TRUE(Leftovers().empty()) << Leftovers().front();
    EXPECT_EQ(ReadText(Records()), old);
}

// A link in the file's place is not followed, and the trace says so: the
// records it leads to keep nothing out of the results, and the file it
// leads to stays as it was.
TEST_F(DetectionsRoadTest, ALinkInTheFilesPlaceIsNotFollowed)
{
    const std::string records = std::string(kAppPathRecord) + "\r\n4\r\n0\r\n";
    const fs::path elsewhere = temp_ / "elsewhere.dat";
    std::ofstream(elsewhere, std::ios::binary) << records;
    fs::create_directories(Data());
    fs::create_symlink(elsewhere, Records());

    ASSERT_EQ(RunTavlo("linked", ScanAndDump("linked"), {}, 0, {"TAVLO_TRACE=1"}), 0);
    EXPECT_TRUE(Contains(ReadText(temp_ / "linked.txt"), kAppPathRow));
    const std::string log = ReadText(temp_ / "linked.log");
    EXPECT_TRUE(Contains(log, "multipledetction.dat is a symbolic link, which is not followed")) << log;
    EXPECT_EQ(ReadText(elsewhere), records);
    EXPECT_TRUE(fs::is_symlink(Records()));
}

// -shutdown during a scan with 300,000 copies of one record ends the
// program at once (a scan that walked the copies without looking at its
// stop ran on for minutes).
TEST_F(DetectionsRoadTest, ShutdownEndsAScanWithManyRecords)
{
    WriteRecords(std::string(kAppPathRecord) + "\r\n4\r\n0\r\n", 300000);
    const pid_t program =
        StartTavlo("scan", {"wait 1001", "click 1001", "touch " + Path("scanning"), "wait never 600000"});
    ASSERT_GT(program, 0);
    for (int i = 0; i < 2400 && !fs::exists(temp_ / "scanning"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(fs::exists(temp_ / "scanning")) << ReadText(temp_ / "scan.log");
    EXPECT_EQ(Run(ProgramWith({"-shutdown"}), ProgramEnvironment(), temp_ / "shutdown.log"), 0)
        << ReadText(temp_ / "shutdown.log");
    const ChildEnd done = WaitChildMeasured(program, std::chrono::seconds(30));
    EXPECT_EQ(done.code, 0) << "the program did not end after -shutdown:\n" << ReadText(temp_ / "scan.log");
}

} // namespace
