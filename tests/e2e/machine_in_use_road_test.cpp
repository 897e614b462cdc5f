// machine_in_use_road_test.cpp - the tools that write the machine, each tried on
// the real program while Debian's "wineserver -p" holds the sample machine:
// every one says that Wine is using the machine, no registry file changes by
// a byte and no backup of a change is written. A machine on a read-only
// disk, or on a full one, is said as such with its folder, and the start
// fails. A server that died holds nothing: Fix All works beside its folder.
#include "tests/e2e/ProgramFixture.h"
#include "tests/support/WineMachine.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <csignal>
#include <map>

namespace {

using namespace e2e;

struct ToolCase {
    const char* name;
    std::vector<std::string> commands;
};

const std::vector<ToolCase> kTools = {
    {"startup-untick", {"open Startup Manager", "wait dlg322", "toggle dlg322 tools\\updater.exe"}},
    {"browser-object", {"open Browser Object Manager", "wait dlg324", "toggle dlg324 toolbar.dll"}},
    {"optimize-windows", {"open Optimize Windows", "wait dlg314", "click 1019"}},
    {"make-restore-point", {"open Restore Point Manager", "wait dlg331", "click 1144"}},
    {"roll-back",
     {"open Restore Point Manager", "wait dlg331", "select 1000 Halvex Restore Point", "click 1143"}},
    {"clear-temporary-files", {"hub 2", "wait dlg295", "click 1150"}},
    {"clear-recent-history", {"hub 2", "wait dlg295", "click 1334"}},
};

class MachineInUseRoadTest : public ProgramFixture {
protected:
    // The server needs no booted machine to hold it.
    bool SampleThroughWine() const override { return false; }
    // Every file below the machine's data folder's backups, and the hives.
    std::map<std::string, std::string> Snapshot()
    {
        std::map<std::string, std::string> files;
        for (const char* hive : {"system.reg", "user.reg", "userdef.reg"})
            files[hive] = ReadText(Prefix() / hive);
        const fs::path backups = Data() / "Backup";
        if (fs::exists(backups))
            for (const auto& entry : fs::recursive_directory_iterator(backups))
                if (entry.is_regular_file())
                    files[entry.path().string()] = ReadText(entry.path());
        return files;
    }
};

TEST_F(MachineInUseRoadTest, EveryToolThatWritesTheMachineRefusesWhileWineRuns)
{
    TAVLO_REQUIRE_WINE();
    const std::string refusal =
        "MessageBox: Nothing was changed: Wine is using this machine. Close its programs";
    // A point to roll back to, made while the machine is free.
    ASSERT_EQ(
        RunTavlo("point", {"wait 1001", "open Restore Point Manager", "wait dlg331", "click 1144", "exit 0"}),
        0);
    testsupport::RunningWineServer server(Prefix());
    ASSERT_TRUE(server.Up());
    const std::map<std::string, std::string> before = Snapshot();
    // One start of the program tries every tool in turn; the log between
    // the end of one tool's commands and the end of the next's is the
    // next tool's.
    std::vector<std::string> script = {"wait 1001"};
    for (const ToolCase& tool : kTools)
        script.insert(script.end(), tool.commands.begin(), tool.commands.end());
    script.push_back("exit 0");
    ASSERT_EQ(RunTavlo("tools", script), 0);
    const std::string log = ReadText(temp_ / "tools.log");
    std::size_t from = 0;
    for (const ToolCase& tool : kTools) {
        SCOPED_TRACE(tool.name);
        const std::string end = "test script: done: " + tool.commands.back() + "\n";
        const std::size_t to = log.find(end, from);
        ASSERT_NE(to, std::string::npos) << log;
        const std::string part = log.substr(from, to - from);
        EXPECT_TRUE(Contains(part, refusal)) << part;
        // Nothing was asked or reported as done before the refusal.
        EXPECT_FALSE(Contains(part, "successfully")) << part;
        EXPECT_FALSE(Contains(part, "Please confirm")) << part;
        EXPECT_FALSE(Contains(part, "Are you sure")) << part;
        from = to + end.size();
    }
    // Read while the server still runs: its own copy is written when it ends.
    EXPECT_TRUE(Snapshot() == before) << "the machine changed";
}

TEST_F(MachineInUseRoadTest, AReadOnlyOrFullMachineIsSaidWithItsFolderAndTheStartFails)
{
    // Root writes past every mode bit: a read-only mount and a small full
    // disk of the program's own (a mount namespace, gone with it) stand in.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root for a read-only mount and a tmpfs in a mount namespace of its own";
    const std::string prefix = Prefix().string();
    const std::string disk = Path("disk");
    fs::create_directories(disk);
    struct Case {
        const char* name;
        std::string mount; // sh commands, then the program is started
        std::string machine;
        std::string said;
    };
    const Case cases[] = {
        {"read-only", "mount --bind \"$P\" \"$P\" && mount -o remount,bind,ro \"$P\"", prefix,
         "MessageBox: The machine in " + prefix + " cannot be changed: " + prefix + " is read-only."},
        {"full",
         "mount -t tmpfs -o size=16m tmpfs \"$D\" && cp -a \"$P\" \"$D/prefix\" && "
         "{ dd if=/dev/zero of=\"$D/fill\" bs=64k 2>/dev/null || true; }",
         disk + "/prefix",
         "MessageBox: The disk of the machine in " + disk + "/prefix is full: Tavlo needs "},
    };
    const std::string before = ReadText(Prefix() / "system.reg");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> env = ProgramEnvironment();
        env.push_back("WINEPREFIX=" + c.machine);
        env.push_back("QT_QPA_PLATFORM=offscreen");
        env.push_back("TAVLO_UI_AUTOANSWER=1");
        env.push_back("P=" + prefix);
        env.push_back("D=" + disk);
        const fs::path log = temp_ / (std::string(c.name) + ".log");
        const int code = Run({"unshare", "--mount", "--propagation", "private", "sh", "-c",
                              "set -e; " + c.mount + "; exec \"$0\"", (program_ / "Tavlo-test").string()},
                             env, log);
        EXPECT_EQ(code, 1) << ReadText(log);
        EXPECT_TRUE(Contains(ReadText(log), c.said)) << ReadText(log);
        EXPECT_FALSE(Contains(ReadText(log), "administrator")) << ReadText(log);
    }
    EXPECT_EQ(ReadText(Prefix() / "system.reg"), before);
}

// A Wine server of the machine as Wine leaves it: live, or killed with
// SIGKILL (as a crash or the OOM killer ends it), its socket and lock left in
// its folder. A dead server holds nothing, wherever its folder is; a live one
// holds the machine as before.
enum class ServerState { Live, Killed, KilledElsewhere };

struct ServerCase {
    const char* name;
    ServerState state;
};

class WineServerStateRoadTest : public MachineInUseRoadTest,
                                public ::testing::WithParamInterface<ServerCase> {
protected:
    // The server folder Debian's Wine keeps for the machine: the /tmp folder
    // the prefix's "wineserver" file names, then server-<dev>-<ino>.
    fs::path ServerFolder()
    {
        std::string parent = ReadText(Prefix() / "wineserver");
        parent = parent.substr(0, parent.find('\n'));
        struct stat st {};
        if (parent.empty() || ::stat(Prefix().c_str(), &st) != 0)
            return {};
        char name[64];
        std::snprintf(name, sizeof name, "server-%llx-%llx", (unsigned long long)st.st_dev,
                      (unsigned long long)st.st_ino);
        return fs::path("/tmp") / parent / name;
    }
    // The process holding the folder's lock, as F_GETLK names it; 0 for none.
    static pid_t LockOwner(const fs::path& folder)
    {
        const int fd = ::open((folder / "lock").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return 0;
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        const bool asked = ::fcntl(fd, F_GETLK, &lock) == 0;
        ::close(fd);
        return asked && lock.l_type != F_UNLCK ? lock.l_pid : 0;
    }
};

TEST_P(WineServerStateRoadTest, FixAllWorksBesideADeadServerAndIsRefusedByALiveOne)
{
    TAVLO_REQUIRE_WINE();
    const ServerCase& c = GetParam();
    const std::wstring appPath = L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\tavlosample.exe";
    ASSERT_TRUE(KeyExists(reg::HKEY_LOCAL_MACHINE, appPath));
    testsupport::RunningWineServer server(Prefix());
    ASSERT_TRUE(server.Up());
    const fs::path folder = ServerFolder();
    const pid_t pid = LockOwner(folder);
    ASSERT_GT(pid, 0) << "no live server holds the lock in " << folder;
    if (c.state != ServerState::Live) {
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        // The kernel drops the lock with the process; its folder stays.
        ASSERT_TRUE(testsupport::WaitUntil([&] { return LockOwner(folder) == 0; }));
        ASSERT_TRUE(fs::exists(fs::symlink_status(folder / "socket"))) << "the dead server's socket is gone";
    }
    if (c.state == ServerState::KilledElsewhere)
        // A new machine in the old one's place (the same inode) would not
        // name the dead folder: only the look through /tmp/wine-* finds it.
        testsupport::ForgetServerFolder(Prefix());
    const std::map<std::string, std::string> before = Snapshot();

    ASSERT_EQ(RunTavlo("fix", ScanAndFixAllScript()), 0);
    const std::string account = ReadText(temp_ / "account.txt");
    const std::string log = ReadText(temp_ / "fix.log");
    if (c.state == ServerState::Live) {
        EXPECT_TRUE(Contains(account, "Nothing was changed: Wine is using this machine")) << account;
        // Read while the server still runs: its own copy is written when it ends.
        EXPECT_TRUE(Snapshot() == before) << "the machine changed";
        EXPECT_TRUE(KeyExists(reg::HKEY_LOCAL_MACHINE, appPath));
    } else {
        EXPECT_FALSE(Contains(account + log, "Wine is using this machine")) << account << log;
        EXPECT_FALSE(KeyExists(reg::HKEY_LOCAL_MACHINE, appPath)) << account;
        // Wine's folder is Wine's: left as the server left it.
        EXPECT_TRUE(fs::exists(fs::symlink_status(folder / "socket")));
        EXPECT_TRUE(fs::exists(folder / "lock"));
    }
    if (c.state != ServerState::Live) {
        std::error_code ec;
        fs::remove_all(folder, ec); // what the test's own killed server left
        fs::remove(folder.parent_path(), ec);
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, WineServerStateRoadTest,
                         ::testing::Values(ServerCase{"Killed", ServerState::Killed},
                                           ServerCase{"KilledElsewhere", ServerState::KilledElsewhere},
                                           ServerCase{"Live", ServerState::Live}),
                         [](const ::testing::TestParamInfo<ServerCase>& info) { return info.param.name; });

// The same rule on a machine Wine made ("wineboot -i"), with the tools that
// worked on it before they wait: the privacy clean of its temporary folders
// refuses as a whole, and a Registry Settings choice made while the server
// runs is the machine's choice once the server has gone.
class MachineInUseWineRoadTest : public ProgramFixture {};

TEST_F(MachineInUseWineRoadTest, ThePrivacyCleanRefusesAndARegistrySettingsChoiceOutlivesTheServer)
{
    TAVLO_REQUIRE_WINE();
    fs::path user;
    for (const auto& entry : fs::directory_iterator(Prefix() / "drive_c" / "users"))
        if (entry.path().filename() != "Public")
            user = entry.path();
    ASSERT_FALSE(user.empty());
    const std::vector<fs::path> traces = {user / "Temp" / "held.tmp",
                                          Prefix() / "drive_c" / "windows" / "temp" / "held.tmp"};
    for (const fs::path& trace : traces) {
        fs::create_directories(trace.parent_path());
        std::ofstream(trace) << "a Windows program may hold this";
    }
    {
        testsupport::RunningWineServer server(Prefix());
        ASSERT_TRUE(server.Up());
        ASSERT_EQ(RunTavlo("held",
                           {
                               "wait 1001",
                               "click 1001",  // scan
                               "wait dlg315", // the overall results
                               "click 1012",  // Fix All
                               "wait 1050",   // what the clean did
                               "dump 1049 " + Path("outcome.txt"),
                               "click 1050",
                               "wait dlg130",
                               "open Registry Settings",
                               "wait dlg325",
                               "click 1046", // "Uninstall Entries" off
                               "exit 0",
                           }),
                  0);
        const std::string outcome = ReadText(temp_ / "outcome.txt");
        EXPECT_TRUE(Contains(outcome, "Nothing was changed: Wine is using this machine")) << outcome;
        EXPECT_TRUE(Contains(outcome, "User Temp Folder: not changed, Wine is using this machine"))
            << outcome;
        EXPECT_TRUE(Contains(outcome, "Windows Temp Folder: not changed, Wine is using this machine"))
            << outcome;
        EXPECT_TRUE(Contains(outcome, "Fixed: 0 items.")) << outcome;
        for (const fs::path& trace : traces)
            EXPECT_TRUE(fs::exists(trace)) << trace;
        EXPECT_TRUE(fs::exists(Prefix() / "tavlo-pending-settings"));
    } // "wineserver -k": the server writes its own copy of the hives

    // The next start writes what waited.
    ASSERT_EQ(RunTavlo("after", {"wait 1001", "exit 0"}), 0);
    ::setenv("WINEPREFIX", Prefix().c_str(), 1);
    testsupport::ResetRegistry();
    reg::Key key;
    ASSERT_EQ(key.Open(reg::HKEY_CURRENT_USER, L"Software\\Tavlo\\Halvex\\ScanSettings", KEY_READ),
              ERROR_SUCCESS);
    std::vector<std::uint8_t> switches;
    DWORD type = 0;
    ASSERT_EQ(reg::QueryValue(key.get(), L"RegistrySetting", &type, &switches), ERROR_SUCCESS);
    ASSERT_EQ(switches.size(), 11u);
    EXPECT_EQ(switches[1], 0) << "the choice made while Wine ran was lost";
    EXPECT_EQ(switches[0], 1);
    EXPECT_FALSE(fs::exists(Prefix() / "tavlo-pending-settings"));
}

} // namespace
