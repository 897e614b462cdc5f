// hive_write_road_test.cpp - the machine's registry files as the user keeps
// them, written by the real program: hives moved out of the prefix and
// linked back are written through their links by Fix All and by a roll back
// (Wine's own reading is the oracle) and the user's copies beside them stay;
// on a disk that fills up a hive write and a roll back name the real cause,
// a failed roll back takes back its Undo point, a roll back that would leave
// too little room is refused, and the next start works. A new restore point
// never takes the number of another, a clean without its restore point says
// so, and a link where the points are kept is never followed.
#include "platform/hostfile.h"
#include "tests/e2e/ProgramFixture.h"
#include "tests/e2e/SmallDisk.h"
#include "tests/support/WineMachine.h"

#include <sys/stat.h>

#include <functional>
#include <map>
#include <set>
#include <thread>

namespace {

using namespace e2e;

const char kAppPathKey[] = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\tavlosample.exe";
const char kRunKey[] = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// The files beside `file` whose names begin with its own: the temporary and
// staged files a write leaves when it goes wrong (the name with Tavlo's
// mark), and the user's own copies. In name order.
std::vector<std::string> LeftBeside(const fs::path& file)
{
    std::set<std::string> left;
    const std::string stem = file.filename().string() + ".";
    for (const auto& entry : fs::directory_iterator(file.parent_path())) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(stem, 0) == 0)
            left.insert(name);
    }
    return {left.begin(), left.end()};
}

class HiveWriteRoad : public ProgramFixture {
protected:
    // A scan and Fix All from the home page (`between` them), which makes
    // the restore point "Halvex Backup" first where there is room; the
    // clean's account goes to account.txt. The program's log.
    std::string ScanAndFixAll(const std::vector<std::string>& between = {})
    {
        EXPECT_EQ(RunTavlo("fix", ScanAndFixAllScript(between), {}, 0, {"TAVLO_TRACE=1"}), 0);
        return ReadText(temp_ / "fix.log");
    }
};

class LinkedHiveRoadTest : public HiveWriteRoad {
protected:
    // Whether Wine finds the key (and the value, when named) in the 64-bit
    // view, reading the machine through its links.
    bool WineFinds(const std::string& key, const std::string& value = {})
    {
        std::vector<std::string> argv = {"wine", "reg", "query", key};
        if (!value.empty()) {
            argv.push_back("/v");
            argv.push_back(value);
        }
        argv.push_back("/reg:64");
        const testsupport::ToolResult r = testsupport::RunWine(Prefix(), argv);
        return r.exitCode == 0;
    }
};

// system.reg moved out of the prefix and linked back, user.reg through a
// chain of two links (the inner one relative): Fix All and a roll back to the
// point it made first change the files the links lead to, the links stay,
// and Wine reads each change through them. The user's own copies of the
// hives, beside the links' targets and beside the hives in the prefix, stay
// as they are, whatever their names ("<hive>.rollback" included, and no
// start takes one for a roll back cut short); the temporary file of a write
// that was killed goes at the start, and the start says so.
TEST_F(LinkedHiveRoadTest, FixAllAndTheRollBackWriteThroughTheLinks)
{
    TAVLO_REQUIRE_WINE();
    const fs::path away = temp_ / "hives";
    fs::create_directories(away);
    fs::rename(Prefix() / "system.reg", away / "system.reg");
    fs::create_symlink(away / "system.reg", Prefix() / "system.reg");
    fs::rename(Prefix() / "user.reg", away / "user.reg");
    fs::create_symlink("user.reg", away / "user-link.reg");
    fs::create_symlink(away / "user-link.reg", Prefix() / "user.reg");
    // The user's copies, made with cp before Tavlo ever ran.
    const std::map<fs::path, std::vector<std::string>> copies = {
        {away / "system.reg", {"system.reg.AbC123", "system.reg.backup", "system.reg.rollback"}},
        {away / "user.reg", {"user.reg.backup", "user.reg.old123"}},
        {Prefix() / "system.reg", {"system.reg.old123"}},
        {Prefix() / "userdef.reg", {"userdef.reg.before", "userdef.reg.rollback"}},
    };
    std::map<fs::path, std::string> kept;
    for (const auto& [hive, names] : copies)
        for (const std::string& name : names) {
            fs::copy_file(hive, hive.parent_path() / name);
            kept[hive.parent_path() / name] = ReadText(hive);
        }
    // A hive write killed before its rename: its file, which nobody holds,
    // bears Tavlo's mark.
    const fs::path killed =
        away / ("system.reg" + std::string(platform::hostfile::kTemporaryMark) + "Ab12Cd");
    fs::copy_file(away / "system.reg", killed);
    const auto linksStand = [&] {
        EXPECT_TRUE(fs::is_symlink(Prefix() / "system.reg"));
        EXPECT_TRUE(fs::is_symlink(Prefix() / "user.reg"));
        EXPECT_TRUE(fs::is_symlink(away / "user-link.reg"));
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(away / "system.reg")));
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(away / "user.reg")));
        for (const auto& [hive, names] : copies)
            EXPECT_EQ(LeftBeside(hive), names) << hive;
    };
    ASSERT_TRUE(WineFinds(kAppPathKey));
    ASSERT_TRUE(WineFinds(kRunKey, "Tavlo Sample"));
    testsupport::EndWineServer(Prefix());

    const std::string fixLog = ScanAndFixAll();
    EXPECT_TRUE(Contains(fixLog, "Clean: restore point \"Halvex Backup\" made")) << fixLog;
    EXPECT_TRUE(Contains(fixLog, "registry: removed 1 unfinished write(s) of " +
                                     (Prefix() / "system.reg").string() + " (a link to " +
                                     (away / "system.reg").string() + ")"))
        << fixLog;
    linksStand();
    EXPECT_FALSE(Contains(ReadText(away / "system.reg"), "tavlosample.exe"));
    EXPECT_FALSE(Contains(ReadText(away / "user.reg"), "\"Tavlo Sample\"="));
    EXPECT_FALSE(WineFinds(kAppPathKey)) << ReadText(temp_ / "account.txt");
    EXPECT_FALSE(WineFinds(kRunKey, "Tavlo Sample"));
    testsupport::EndWineServer(Prefix());

    // The roll back to the point made before the clean; the program starts
    // again on the restored registry and ends.
    const std::string rollLog = RollBackInTheManager("roll-back", "Halvex Backup");
    EXPECT_TRUE(
        Contains(rollLog, "MessageBox: The machine was rolled back to the restore point \"Halvex Backup\""))
        << rollLog;
    EXPECT_FALSE(Contains(fixLog + rollLog, "interrupted")) << rollLog;
    linksStand();
    for (const auto& [copy, bytes] : kept)
        EXPECT_TRUE(ReadText(copy) == bytes) << copy << " is the user's copy no longer";
    EXPECT_TRUE(Contains(ReadText(away / "system.reg"), "tavlosample.exe"));
    EXPECT_TRUE(WineFinds(kAppPathKey));
    EXPECT_TRUE(WineFinds(kRunKey, "Tavlo Sample"));
    testsupport::EndWineServer(Prefix());
}

// A roll back in the Restore Point Manager killed just before and just after
// it wrote its journal. The next start takes back the one (its copies go, the
// registry is as it was) and finishes the other (the registry holds the
// point), and says which; system.reg is linked from elsewhere, and its copy
// goes beside the link's target. The user's own files named "<hive>.rollback"
// (beside the link, its target and a hive) are never taken for copies of a
// roll back: no start removes them or speaks of an interrupted roll back for
// them, and no roll back writes over them.
class InterruptedRollBackRoadTest : public HiveWriteRoad {
protected:
    bool SampleThroughWine() const override { return false; }
};

TEST_F(InterruptedRollBackRoadTest, TheNextStartFinishesOrTakesBackAKilledRollBackAndKeepsTheUsersFiles)
{
    const fs::path away = temp_ / "hives";
    fs::create_directories(away);
    fs::rename(Prefix() / "system.reg", away / "system.reg");
    fs::create_symlink(away / "system.reg", Prefix() / "system.reg");
    std::map<fs::path, std::string> users;
    for (const fs::path& file :
         {away / "system.reg.rollback", Prefix() / "system.reg.rollback", Prefix() / "user.reg.rollback"}) {
        users[file] = "the user's own " + file.string() + "\n";
        std::ofstream(file) << users[file];
    }
    // The user's files as they were, and nothing else beside the hives but
    // the roll back's copies (under Tavlo's mark) while it is unfinished.
    const auto usersKept = [&](bool copies) {
        for (const auto& [file, bytes] : users)
            EXPECT_TRUE(ReadText(file) == bytes) << file;
        for (const fs::path& hive : {away / "system.reg", Prefix() / "user.reg"}) {
            const std::string name = hive.filename().string();
            std::vector<std::string> left = LeftBeside(hive);
            ASSERT_FALSE(left.empty());
            EXPECT_EQ(left[0], name + ".rollback");
            EXPECT_EQ(left.size(), copies ? 2u : 1u) << hive;
            for (std::size_t i = 1; i < left.size(); ++i)
                EXPECT_TRUE(left[i].starts_with(name + std::string(platform::hostfile::kTemporaryMark)))
                    << left[i];
        }
        EXPECT_TRUE(fs::is_symlink(Prefix() / "system.reg"));
    };
    const std::vector<std::string> open = {"wait 1001", "open Restore Point Manager", "wait dlg331"};
    std::vector<std::string> point = open;
    point.insert(point.end(), {"click 1144", "exit 0"});
    ASSERT_EQ(RunTavlo("point", point), 0);
    const fs::path journal = Prefix() / "restorepoints" / "rollback.journal";

    struct Case {
        const char* when; // the kill, at the journal's rename
        bool restored;
        const char* said;
    };
    const Case cases[] = {
        {"before", false,
         "MessageBox: A roll back was interrupted before it changed the registry. The registry is as it was "
         "before; you may roll back again."},
        {"after", true,
         "MessageBox: The roll back to restore point 1 was interrupted. It has now been finished: the "
         "registry "
         "is as the point saved it."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("killed ") + c.when + " its journal");
        // A change after the point, for the roll back to take back.
        SetProfileDword(L"HiveWriteRoadMark", 1);
        ASSERT_TRUE(Contains(ReadText(Prefix() / "user.reg"), "HiveWriteRoadMark"));
        std::vector<std::string> killed = open;
        killed.insert(killed.end(), {"select 1000 Halvex Restore Point",
                                     "killatrename " + std::string(c.when) + " " + journal.string(),
                                     "click 1143", // Restore, answered Yes
                                     "wait never 30000"});
        const std::string name = std::string("killed-") + c.when;
        EXPECT_EQ(RunTavlo(name, killed, {}, -3, {"TAVLO_TRACE=1"}), -3) << "ended by its kill";
        EXPECT_FALSE(Contains(ReadText(temp_ / (name + ".log")), "interrupted"))
            << ReadText(temp_ / (name + ".log"));
        EXPECT_EQ(fs::exists(journal), std::string(c.when) == "after");
        usersKept(true);

        const std::string next = std::string("next-") + c.when;
        ASSERT_EQ(RunTavlo(next, {"wait 1001", "exit 0"}, {}, 0, {"TAVLO_TRACE=1"}), 0);
        const std::string log = ReadText(temp_ / (next + ".log"));
        EXPECT_TRUE(Contains(log, c.said)) << log;
        EXPECT_EQ(Contains(ReadText(Prefix() / "user.reg"), "HiveWriteRoadMark"), !c.restored);
        EXPECT_FALSE(fs::exists(journal));
        usersKept(false);
        // The start after that has nothing to say of a roll back.
        ASSERT_EQ(RunTavlo(next + "-again", {"wait 1001", "exit 0"}, {}, 0, {"TAVLO_TRACE=1"}), 0);
        EXPECT_FALSE(Contains(ReadText(temp_ / (next + "-again.log")), "MessageBox: ")) << "nothing to say";
    }
}

// The sample machine on a small disk of its own (a tmpfs on the prefix, root
// only), with a given room left once the program's first start is done.
class FullMachineRoadTest : public HiveWriteRoad {
protected:
    bool SampleThroughWine() const override { return false; }

    // Bytes of the three hive files now.
    std::uint64_t HiveBytes() const
    {
        std::uint64_t bytes = 0;
        for (const char* hive : {"system.reg", "user.reg", "userdef.reg"})
            bytes += fs::file_size(Prefix() / hive);
        return bytes;
    }
    std::string Index() const { return ReadText(Prefix() / "restorepoints" / "index"); }
    // The folder of the point of that description, from the index.
    fs::path PointFolder(const std::string& description) const
    {
        const std::string index = Index();
        const std::size_t at = index.find("description " + description + "\n");
        const std::size_t point = index.rfind("point ", at);
        if (at == std::string::npos || point == std::string::npos)
            return {};
        return Prefix() / "restorepoints" /
               ("RP" + index.substr(point + 6, index.find('\n', point) - point - 6));
    }
    static std::uint64_t FolderBytes(const fs::path& folder)
    {
        std::uint64_t bytes = 0;
        for (const auto& entry : fs::directory_iterator(folder))
            bytes += fs::file_size(entry.path());
        return bytes;
    }
    // Rolls back to the point of that description, answering Yes, and
    // checks that the roll back was refused for want of room on the
    // prefix's disk; gives the run's log for the rest of the checks.
    std::string RefusedRollBack(const std::string& description)
    {
        EXPECT_EQ(RunTavlo("roll-back",
                           {
                               "wait 1001",
                               "open Restore Point Manager",
                               "wait dlg331",
                               "select 1000 " + description,
                               "click 1143", // Restore, answered Yes
                               "exit 0",
                           },
                           {}, 0, {"TAVLO_TRACE=1"}),
                  0);
        const std::string log = ReadText(temp_ / "roll-back.log");
        EXPECT_TRUE(Contains(log, "MessageBox: There was an error restoring your system: There is not enough "
                                  "space on the disk."))
            << log;
        EXPECT_TRUE(Contains(log, "The roll back needs ")) << log;
        EXPECT_TRUE(Contains(log, " free in " + Prefix().string())) << log;
        return log;
    }
};

// The disk fills between the scan and Fix All: room for the backups, not for
// a new machine hive beside the old one, nor for a restore point that would
// take the room the next write of the registry needs. The clean makes no
// point and says why; the items of the machine hive fail with the disk's own
// words, and the user's hive, which fits, takes its fix.
TEST_F(FullMachineRoadTest, AHiveWriteOnAFullDiskSaysTheDiskIsFull)
{
    SmallDisk disk(Prefix(), "16m");
    if (!disk.Why().empty())
        GTEST_SKIP() << disk.Why();
    const std::uint64_t machineHive = fs::file_size(Prefix() / "system.reg");
    const fs::path scanned = temp_ / "scanned", full = temp_ / "full";
    std::thread filler([&] {
        if (WaitForFile(scanned)) {
            EXPECT_TRUE(disk.LeaveRoom(machineHive / 2));
        }
        std::ofstream(full).put('\n');
    });
    const std::string log = ScanAndFixAll({"touch " + scanned.string(), "waitfile " + full.string()});
    std::ofstream(scanned).put('\n'); // a program that ended early lets the filler go
    filler.join();
    EXPECT_TRUE(Contains(log, "Clean: no restore point was made before the clean: There is not enough space "
                              "on the disk."))
        << log;
    const std::string account = ReadText(temp_ / "account.txt");
    EXPECT_TRUE(Contains(account, "system.reg could not be written (There is not enough space on the disk)"))
        << account;
    EXPECT_TRUE(Contains(account, "No restore point was made before the clean, and the clean went ahead "
                                  "without one. The reason: There is not enough space on the disk."))
        << account;
    EXPECT_FALSE(Contains(account, "read-only")) << account;
    EXPECT_TRUE(Contains(ReadText(Prefix() / "system.reg"), "tavlosample.exe"));
    EXPECT_FALSE(Contains(ReadText(Prefix() / "user.reg"), "\"Tavlo Sample\"="));
    EXPECT_EQ(LeftBeside(Prefix() / "system.reg"), std::vector<std::string>{});
}

// Room for the Undo point a roll back makes first, not for the point's files
// beside the hives: the roll back fails, says the disk is full and how much
// room it needs, leaves no Undo point and changes no hive; the next start
// works.
TEST_F(FullMachineRoadTest, ARollBackOnAFullDiskTakesBackItsUndoPointAndTheNextStartWorks)
{
    SmallDisk disk(Prefix(), "16m");
    if (!disk.Why().empty())
        GTEST_SKIP() << disk.Why();
    ASSERT_EQ(
        RunTavlo("point", {"wait 1001", "open Restore Point Manager", "wait dlg331", "click 1144", "exit 0"}),
        0);
    ASSERT_TRUE(Contains(Index(), "description Halvex Restore Point\n")) << Index();
    // A change after the point, so that the roll back has something to do.
    SetProfileDword(L"HiveWriteRoadMark", 1);
    const std::string system = ReadText(Prefix() / "system.reg");
    const std::string user = ReadText(Prefix() / "user.reg");
    const std::string indexBefore = Index();
    ASSERT_TRUE(disk.LeaveRoom(HiveBytes() + fs::file_size(Prefix() / "system.reg") / 2));

    const std::string log = RefusedRollBack("Halvex Restore Point");
    EXPECT_EQ(Index(), indexBefore);
    std::size_t points = 0;
    for (const auto& entry : fs::directory_iterator(Prefix() / "restorepoints"))
        points += entry.path().filename().string().rfind("RP", 0) == 0 ? 1 : 0;
    EXPECT_EQ(points, 1u) << "only the point rolled back to";
    EXPECT_EQ(ReadText(Prefix() / "system.reg"), system);
    EXPECT_TRUE(Contains(ReadText(Prefix() / "user.reg"), "HiveWriteRoadMark"));
    EXPECT_EQ(LeftBeside(Prefix() / "system.reg"), std::vector<std::string>{});

    // The disk has the room it had before the roll back: the program starts.
    const int code = RunTavlo("next-start", {"wait 1001", "exit 0"});
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(Contains(ReadText(temp_ / "next-start.log"), "is full: Tavlo needs"));
}

// A clean roll back on a disk with room for the roll back itself, not for the
// next write of the machine hive it brings back: a machine hive made large
// by many broken entries is saved in the points, the clean makes it small,
// and a roll back to the point before the clean would leave a disk where
// Tavlo cannot start (and Wine cannot save the registry) to remove a point.
// It is refused before anything changes, with the room it needs and the
// other point, which the user can remove; the next start works, and after
// the removal the roll back goes through.
TEST_F(FullMachineRoadTest, ARollBackThatWouldLeaveNoRoomForTheNextStartIsRefused)
{
    const int kGone = 16000;
    {
        // Appended as Wine writes keys: the store reads them as they come.
        std::ofstream system(Prefix() / "system.reg", std::ios::app);
        for (int i = 0; i < kGone; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "tavlogone%05d.exe", i);
            system << "\n[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\App Paths\\\\" << name
                   << "] 1700000000\n#time=1da1b7e5d2c0000\n@=\"C:\\\\Program Files\\\\Tavlo Gone\\\\" << name
                   << "\"\n";
        }
    }
    SmallDisk disk(Prefix(), "64m");
    if (!disk.Why().empty())
        GTEST_SKIP() << disk.Why();
    ASSERT_EQ(
        RunTavlo("point", {"wait 1001", "open Restore Point Manager", "wait dlg331", "click 1144", "exit 0"}),
        0);
    const std::string fixLog = ScanAndFixAll();
    ASSERT_TRUE(Contains(fixLog, "Clean: restore point \"Halvex Backup\" made")) << fixLog;
    const fs::path backup = PointFolder("Halvex Backup");
    ASSERT_FALSE(backup.empty()) << Index();
    const std::uint64_t saved = FolderBytes(backup), now = HiveBytes();
    const std::uint64_t largest = fs::file_size(backup / "system.reg");
    ASSERT_GT(largest, 2 * now) << "the clean made the machine hive small";
    // Room for the Undo point and the point's files beside the hives (all a
    // roll back takes while it runs), and half the room the next write of
    // the restored machine hive needs on top of what the roll back leaves.
    ASSERT_TRUE(disk.LeaveRoom(now + saved + (largest - now) / 2));
    const std::string system = ReadText(Prefix() / "system.reg");
    const std::string indexBefore = Index();

    const std::string log = RefusedRollBack("Halvex Backup");
    EXPECT_TRUE(Contains(log,
                         "Removing a restore point you no longer need (select it and click Remove) makes "
                         "room there:\n  \"Halvex Restore Point\", "))
        << log;
    EXPECT_FALSE(Contains(log, "\"Halvex Backup\", ")) << "the point rolled back to is no point to remove";
    EXPECT_TRUE(Contains(log, "The registry was not changed.")) << log;
    EXPECT_EQ(Index(), indexBefore) << "no Undo point";
    EXPECT_EQ(ReadText(Prefix() / "system.reg"), system);

    // The program starts; the user removes the other point, as told, and
    // the roll back goes through; the program started again works.
    const std::string next = RollBackInTheManager("next-start", "Halvex Backup",
                                                  {
                                                      "select 1000 Halvex Restore Point",
                                                      "click 1140", // Remove, answered Yes
                                                  });
    EXPECT_FALSE(Contains(next, "is full: Tavlo needs")) << next;
    EXPECT_TRUE(
        Contains(next, "MessageBox: The machine was rolled back to the restore point \"Halvex Backup\""))
        << next;
    EXPECT_TRUE(Contains(ReadText(Prefix() / "system.reg"), "tavlogone00000.exe"));
    EXPECT_FALSE(Contains(Index(), "description Halvex Restore Point\n")) << Index();
}

// The start asks for room where each registry file is written: hives linked
// from another disk need it there, not on the prefix's disk. A full prefix
// disk does not keep Tavlo from starting when its hives live elsewhere, and a
// full disk of the hives is named as such.
TEST_F(FullMachineRoadTest, TheStartAsksForRoomWhereTheLinkedHivesAre)
{
    const fs::path away = temp_ / "hives";
    fs::create_directories(away);
    for (const char* hive : {"system.reg", "user.reg", "userdef.reg"}) {
        fs::rename(Prefix() / hive, away / hive);
        fs::create_symlink(away / hive, Prefix() / hive);
    }
    struct Case {
        const char* name;
        fs::path small; // the folder put on a small disk
        int code;
        std::string said;
    };
    const Case cases[] = {
        {"the prefix's disk is full", Prefix(), 0, ""},
        {"the disk of the hives is full", away, 1,
         "The disk of " + away.string() + ", which holds a registry file of the machine in " +
             Prefix().string() + ", is full: Tavlo needs "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SmallDisk disk(c.small, "16m");
        if (!disk.Why().empty())
            GTEST_SKIP() << disk.Why();
        ASSERT_TRUE(disk.LeaveRoom(256 * 1024));
        EXPECT_EQ(RunTavlo(c.name, {"wait 1001", "exit 0"}, {}, c.code), c.code);
        const std::string log = ReadText(temp_ / (std::string(c.name) + ".log"));
        EXPECT_TRUE(c.said.empty() ? !Contains(log, "is full") : Contains(log, c.said)) << log;
    }
}

// Numbers another program left where the restore points are kept: a
// "sequence" at the last number a point can have or beyond it, a point
// folder beyond it. The next point the user makes takes a free number: point
// 1 keeps its files, and the Restore Point Manager lists both.
class RestorePointRoadTest : public HiveWriteRoad {
protected:
    bool SampleThroughWine() const override { return false; }
};

TEST_F(RestorePointRoadTest, ANewPointNeverTakesThePlaceOfAnother)
{
    const fs::path folder = Prefix() / "restorepoints";
    struct Case {
        const char* name;
        std::function<void()> plant;
    };
    const Case cases[] = {
        {"sequence at the last number", [&] { std::ofstream(folder / "sequence") << "4294967295\n"; }},
        {"sequence beyond the last number", [&] { std::ofstream(folder / "sequence") << "4294967296\n"; }},
        {"point folder beyond the last number", [&] { fs::create_directory(folder / "RP4294967296"); }},
    };
    const std::vector<std::string> make = {"wait 1001", "open Restore Point Manager", "wait dlg331",
                                           "click 1144"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder);
        std::vector<std::string> first = make;
        first.push_back("exit 0");
        ASSERT_EQ(RunTavlo("first", first), 0);
        ASSERT_TRUE(fs::exists(folder / "RP1" / "system.reg")) << ReadText(folder / "index");
        std::vector<std::string> kept;
        for (const char* hive : {"system.reg", "user.reg", "userdef.reg"})
            kept.push_back(ReadText(folder / "RP1" / hive));
        c.plant();

        std::vector<std::string> again = make;
        again.insert(again.end(), {"dump 1000 " + Path("points.txt"), "exit 0"});
        ASSERT_EQ(RunTavlo("again", again, {}, 0, {"TAVLO_TRACE=1"}), 0);
        const std::string log = ReadText(temp_ / "again.log");
        EXPECT_TRUE(Contains(log, "MessageBox: The restore point has been successfully created.")) << log;
        const std::string points = ReadText(temp_ / "points.txt");
        std::size_t listed = 0;
        for (std::size_t at = points.find("\tHalvex Restore Point\t"); at != std::string::npos;
             at = points.find("\tHalvex Restore Point\t", at + 1))
            ++listed;
        EXPECT_EQ(listed, 2u) << points;
        const std::string index = ReadText(folder / "index");
        EXPECT_TRUE(Contains(index, "point 1\n")) << index;
        EXPECT_TRUE(Contains(index, "point 2\n")) << index;
        std::size_t hive = 0;
        for (const char* name : {"system.reg", "user.reg", "userdef.reg"})
            EXPECT_TRUE(ReadText(folder / "RP1" / name) == kept[hive++])
                << name << " of point 1 was replaced";
    }
}

// user.reg cannot be read (a link that loops): the clean goes ahead without
// the restore point it was to make first, and its account says so and why.
TEST_F(RestorePointRoadTest, ACleanWithoutItsRestorePointSaysSoInItsAccount)
{
    fs::rename(Prefix() / "user.reg", temp_ / "user.reg");
    fs::create_symlink(Prefix() / "user-loop.reg", Prefix() / "user.reg");
    fs::create_symlink(Prefix() / "user.reg", Prefix() / "user-loop.reg");
    const std::string log = ScanAndFixAll();
    EXPECT_TRUE(Contains(log, "Clean: no restore point was made before the clean: a registry file of the "
                              "machine cannot be read"))
        << log;
    const std::string account = ReadText(temp_ / "account.txt");
    EXPECT_TRUE(Contains(account, "No restore point was made before the clean, and the clean went ahead "
                                  "without one. The reason: a registry file of the machine cannot be read."))
        << account;
    EXPECT_FALSE(fs::exists(Prefix() / "restorepoints" / "RP1"));
}

// A link where the restore points are kept, planted by someone other than
// Tavlo: to a folder outside the machine (with a file in it), or to a file
// there. Neither Fix All, which makes its restore point first, nor Create
// Restore Point in the manager makes a point through it; both name the link
// as the cause, and what it leads to keeps its mode and contents.
TEST_F(RestorePointRoadTest, ALinkWhereThePointsAreKeptIsRefusedAndWhatItLeadsToStays)
{
    const fs::path pristine = temp_ / "pristine";
    ASSERT_EQ(testsupport::RunTool({"cp", "-a", Prefix().string(), pristine.string()}).exitCode, 0);
    const fs::path link = Prefix() / "restorepoints";
    const std::string cause = link.string() + " is a symbolic link, which is not followed";
    struct Case {
        const char* name;
        bool toFolder; // else to the file in it
    };
    const Case cases[] = {{"a link to a folder of mode 0755", true},
                          {"a link to a file of mode 0644", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh machine with its broken entry for each case.
        fs::remove_all(Prefix());
        ASSERT_EQ(testsupport::RunTool({"cp", "-a", pristine.string(), Prefix().string()}).exitCode, 0);
        const fs::path outside = temp_ / "outside";
        fs::remove_all(outside);
        fs::create_directories(outside);
        const fs::path file = outside / "kept.txt";
        std::ofstream(file) << "the user's own\n";
        fs::permissions(outside, fs::perms(0755), fs::perm_options::replace);
        fs::permissions(file, fs::perms(0644), fs::perm_options::replace);
        fs::create_symlink(c.toFolder ? outside : file, link);
        const auto stays = [&] {
            EXPECT_TRUE(fs::is_symlink(link));
            EXPECT_EQ(fs::status(outside).permissions(), fs::perms(0755));
            EXPECT_EQ(fs::status(file).permissions(), fs::perms(0644));
            EXPECT_EQ(ReadText(file), "the user's own\n");
            std::vector<std::string> names;
            for (const auto& entry : fs::directory_iterator(outside))
                names.push_back(entry.path().filename().string());
            EXPECT_EQ(names, std::vector<std::string>{"kept.txt"});
        };

        const std::string fixLog = ScanAndFixAll();
        EXPECT_TRUE(Contains(fixLog, "Clean: no restore point was made before the clean: " + cause))
            << fixLog;
        const std::string account = ReadText(temp_ / "account.txt");
        EXPECT_TRUE(Contains(account, "No restore point was made before the clean, and the clean went ahead "
                                      "without one. The reason: " +
                                          cause + "."))
            << account;
        EXPECT_FALSE(Contains(ReadText(Prefix() / "system.reg"), "tavlosample.exe"))
            << "the clean went ahead";
        stays();

        ASSERT_EQ(RunTavlo("create",
                           {"wait 1001", "open Restore Point Manager", "wait dlg331", "click 1144", "exit 0"},
                           {}, 0, {"TAVLO_TRACE=1"}),
                  0);
        const std::string createLog = ReadText(temp_ / "create.log");
        EXPECT_TRUE(
            Contains(createLog, "MessageBox: Halvex could not set the system restore point: " + cause + "."))
            << createLog;
        EXPECT_FALSE(Contains(createLog, "turned off")) << createLog;
        stays();
    }
}

} // namespace
