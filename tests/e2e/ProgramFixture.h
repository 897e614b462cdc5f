// ProgramFixture.h - the real program on a sample machine: a private copy
// of the program folder (the ignore list, the backups and the
// repeat-detection file live there), a machine made by
// scripts/make-sample-prefix.sh, and a home and runtime folder of its own.
// The test build of the program (Tavlo-test) is driven by its scripted user
// (TAVLO_TEST_SCRIPT, app/TestScript.h).
#pragma once

#include "platform/registry.h"
#include "platform/regkey.h"
#include "platform/text.h"
#include "tests/drivers/driver_service.h"
#include "tests/support/RegistryReset.h"
#include "tests/support/RunTool.h"
#include "tests/support/TestCache.h"
#include "tests/support/TestDeadline.h"
#include "tests/support/WineMachine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace e2e {

namespace fs = std::filesystem;
namespace reg = platform::reg;

inline std::string ReadText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A .reg backup's text (UTF-16LE on disk) as UTF-8.
inline std::string ReadRegFile(const fs::path& path)
{
    const std::string bytes = ReadText(path);
    std::u16string units;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        units.push_back(
            char16_t(static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1]) << 8));
    return platform::text::ToUtf8(platform::text::FromUtf16(units));
}

inline bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Starts a program with the arguments and the environment with `extraEnv`
// over it; its standard output and error go to `log`. The child's id, or -1.
inline pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
                   const fs::path& log)
{
    // The given variables replace the inherited ones of the same name (the
    // first of two would win), so the program never sees the real home or
    // prefix.
    auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        bool replaced = false;
        for (const std::string& add : extraEnv)
            replaced = replaced || nameOf(add) == nameOf(entry);
        if (!replaced)
            env.push_back(entry);
    }
    for (const std::string& add : extraEnv)
        env.push_back(add);
    std::vector<char*> args, envp;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
}

// How a child we started ended, and what it cost.
struct ChildEnd {
    int code = -1;         // its exit code; -1 when it did not end in time
    double cpuSeconds = 0; // user and system
    long peakKiB = 0;      // the most memory it held at once
};

// Waits for the end of a child we started (at most `limit`; then it is
// stopped), with what it cost.
inline ChildEnd WaitChildMeasured(pid_t pid, std::chrono::milliseconds limit = testsupport::TimeLeftInTest())
{
    ChildEnd end;
    if (pid <= 0)
        return end;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    struct rusage usage {};
    while (::wait4(pid, &status, WNOHANG, &usage) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL); // the child we started, and only it
            ::wait4(pid, &status, 0, &usage);
            end.peakKiB = usage.ru_maxrss;
            return end;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    end.code = WIFEXITED(status) ? WEXITSTATUS(status) : -3;
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    end.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    end.peakKiB = usage.ru_maxrss;
    return end;
}

// Waits for the end of a child we started (at most `limit`; then it is
// stopped). Its exit code, or -1 when it did not end in time.
inline int WaitChild(pid_t pid, std::chrono::milliseconds limit = testsupport::TimeLeftInTest())
{
    return WaitChildMeasured(pid, limit).code;
}

// A real X display for the program: Xvfb on display :N with openbox as its
// window manager, both children of the test, ended by Stop (or the
// destructor).
class XDisplay {
public:
    ~XDisplay() { Stop(); }

    // Why display :N cannot serve (a tool missing, the display taken), or
    // empty when it can.
    static std::string Unavailable(int number, const std::vector<std::string>& tools)
    {
        for (const std::string& tool : tools)
            if (testsupport::FindTool(tool).empty())
                return tool + " is not installed";
        if (fs::exists(Socket(number)) || fs::exists("/tmp/.X" + std::to_string(number) + "-lock"))
            return "display :" + std::to_string(number) + " is in use";
        return {};
    }

    // Starts Xvfb (1280 x 1024) and, once the display is its own, openbox
    // with `env` and DISPLAY; logs go to `logs`. False when Xvfb did not come
    // up, or another server had the display first (a test that started at the
    // same moment, past Unavailable's look).
    bool Start(int number, const fs::path& logs, std::vector<std::string> env)
    {
        name_ = ":" + std::to_string(number);
        taken_ = false;
        xvfb_ =
            Spawn({"Xvfb", name_, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"}, {}, logs / "xvfb.log");
        if (xvfb_ <= 0)
            return false;
        // The socket alone may be another server's: the display is ours once
        // its lock file names our server, and lost when our server ends.
        bool ours = false;
        while (!ours && std::chrono::steady_clock::now() < testsupport::TestDeadline()) {
            int status = 0;
            if (::waitpid(xvfb_, &status, WNOHANG) != 0) {
                xvfb_ = -1;
                taken_ = fs::exists(Socket(number));
                return false;
            }
            ours = LockOwner(number) == xvfb_ && fs::exists(Socket(number));
            if (!ours)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!ours)
            return false;
        env.push_back("DISPLAY=" + name_);
        openbox_ = Spawn({"openbox"}, env, logs / "openbox.log");
        return openbox_ > 0;
    }
    // Start, for a test's SetUp: the test skips when another server had the
    // display first and fails when Xvfb did not come up.
    void StartForTest(int number, const fs::path& logs, const std::vector<std::string>& env)
    {
        if (Start(number, logs, env))
            return;
        if (taken_)
            GTEST_SKIP() << "display :" << number << " is in use";
        FAIL() << ReadText(logs / "xvfb.log");
    }

    // Only the children this display started.
    void Stop()
    {
        for (pid_t* pid : {&openbox_, &xvfb_})
            if (*pid > 0) {
                ::kill(*pid, SIGTERM);
                WaitChild(*pid, std::chrono::seconds(10));
                *pid = -1;
            }
    }

    const std::string& Name() const { return name_; }

private:
    static std::string Socket(int number) { return "/tmp/.X11-unix/X" + std::to_string(number); }
    // The process id an X server writes into the display's lock file; 0 when
    // there is none yet.
    static pid_t LockOwner(int number)
    {
        std::ifstream lock("/tmp/.X" + std::to_string(number) + "-lock");
        long pid = 0;
        return lock >> pid ? pid_t(pid) : 0;
    }

    std::string name_;
    bool taken_ = false;
    pid_t xvfb_ = -1;
    pid_t openbox_ = -1;
};

class ProgramFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/tavlo-e2e-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        temp_ = tmpl;
        artifacts_ = TAVLO_ARTIFACTS_DIR;
        fs::create_directories(artifacts_);
        fs::create_directories(temp_ / "home");
        fs::create_directories(temp_ / "run");
        fs::permissions(temp_ / "run", fs::perms::owner_all, fs::perm_options::replace);

        // A private program folder, without what an earlier run kept there.
        program_ = temp_ / "program";
        fs::copy(TAVLO_PROGRAM_DIR, program_, fs::copy_options::recursive);
        for (const char* kept : {"ignorelist.db", "ignorelist.db.damaged", "multipledetction.dat", "Backup"})
            fs::remove_all(program_ / kept);
        // The driver kind of a scan asks a loopback driver service that
        // knows none of the machine's (two fixture) devices.
        driverService_ = std::make_unique<drvtest::QuietDriverService>(temp_ / "driver-reply.bin");
        ASSERT_TRUE(driverService_->Running());
        driverService_->Configure(program_ / "settings.xml");
        sysRoot_ = temp_ / "sys";
        drvtest::WritePciDevices(sysRoot_, 2);

        prefix_ = temp_ / "prefix";
        MakeSample(prefix_);
    }

    // A value of the program's profile on the sample machine, written
    // before the program starts.
    void SetProfileDword(const std::wstring& name, DWORD value) { SetProfileDword(Prefix(), name, value); }
    static void SetProfileDword(const fs::path& prefix, const std::wstring& name, DWORD value)
    {
        ::setenv("WINEPREFIX", prefix.c_str(), 1);
        testsupport::ResetRegistry();
        reg::HKEY key = nullptr;
        ASSERT_EQ(reg::CreateKey(reg::HKEY_CURRENT_USER, L"Software\\Tavlo\\Halvex", KEY_ALL_ACCESS, &key),
                  ERROR_SUCCESS);
        reg::SetDword(key, name, value);
        reg::CloseKey(key);
        reg::Flush();
        testsupport::ResetRegistry();
    }

    void TearDown() override
    {
        testsupport::ResetRegistry();
        if (!HasFailure()) {
            std::error_code ec;
            fs::remove_all(temp_, ec);
        } else {
            std::fprintf(stderr, "e2e: kept %s for a look\n", temp_.c_str());
        }
    }

    // Whether the sample machine is booted by Debian's Wine (where installed)
    // or made from the program's template alone, which is quicker; the road
    // through Wine is tried by the registry module's Wine tests.
    virtual bool SampleThroughWine() const { return true; }
    // The script's options before the folder ("--all": the full machine).
    virtual std::vector<std::string> SampleOptions() const { return {}; }

    // Makes the sample machine of the README at `where`.
    void MakeSample(const fs::path& where)
    {
        if (SampleThroughWine() && SampleOptions().empty() && testsupport::WineMissing().empty()) {
            CopyWineSample(where);
        } else {
            std::vector<std::string> argv = {"/bin/sh", SampleScript()};
            for (const std::string& option : SampleOptions())
                argv.push_back(option);
            argv.push_back(where.string());
            std::vector<std::string> env = {"HOME=" + (temp_ / "home").string(),
                                            "TAVLO_BUILD=" +
                                                fs::path(TAVLO_PROGRAM_DIR).parent_path().string()};
            if (!SampleThroughWine())
                env.push_back("TAVLO_SAMPLE_NO_WINE=1");
            ASSERT_EQ(Run(argv, env, temp_ / "make-prefix.log"), 0) << ReadText(temp_ / "make-prefix.log");
        }
        // The modal e-mail form of a first start is not what these roads
        // are about; a test that wants it sets the value again.
        SetProfileDword(where, L"PromptForEmail", 0);
    }

    // The sample machine booted by Wine is the same for every road: the
    // script makes it once per build tree (and script and Wine version), and
    // each road gets a copy whose profile folders link to its own home, as
    // the script run with that home would have made them.
    void CopyWineSample(const fs::path& where)
    {
        const std::string name =
            "sample-wine-" + testsupport::CacheKey(ReadText(SampleScript()) +
                                                   testsupport::RunTool({"wine", "--version"}).output);
        std::string log;
        const fs::path cached = testsupport::CachedFolder(name, [&](const fs::path& work) {
            fs::create_directories(work / "home");
            const int code = Run({"/bin/sh", SampleScript(), (work / "prefix").string()},
                                 {"HOME=" + (work / "home").string()}, work / "make-prefix.log");
            log = ReadText(work / "make-prefix.log");
            return code == 0;
        });
        ASSERT_FALSE(cached.empty()) << log;
        std::error_code ec;
        fs::remove(where, ec); // an empty folder, as the script allows
        ASSERT_EQ(testsupport::RunTool({"cp", "-a", (cached / "prefix").string(), where.string()}).exitCode,
                  0);
        testsupport::ForgetServerFolder(where);
        testsupport::RepointLinks(where / "drive_c" / "users", testsupport::CacheWorkFolder(name) / "home",
                                  temp_ / "home");
    }

    static std::string SampleScript()
    {
        return std::string(TAVLO_SOURCE_DIR) + "/scripts/make-sample-prefix.sh";
    }

    fs::path Prefix() const { return prefix_; }
    // The machine's data folder: ProgramData\<company>\<product>.
    fs::path Data() const { return prefix_ / "drive_c" / "ProgramData" / "Tavlo" / "Halvex"; }

    // Runs a program to its end (at most `limit`: what the test has left).
    // The exit code, or -1 when it did not end in time (it is then stopped).
    static int Run(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
                   const fs::path& log, std::chrono::milliseconds limit = testsupport::TimeLeftInTest())
    {
        const pid_t pid = Spawn(argv, extraEnv, log);
        return pid < 0 ? -2 : WaitChild(pid, limit);
    }

    // The environment of the program: the sample machine and private folders.
    std::vector<std::string> ProgramEnvironment() const
    {
        return {"WINEPREFIX=" + Prefix().string(),
                "HOME=" + (temp_ / "home").string(),
                "XDG_RUNTIME_DIR=" + (temp_ / "run").string(),
                "XDG_DATA_HOME=" + (temp_ / "home" / "data").string(),
                "XDG_CONFIG_HOME=" + (temp_ / "home" / "config").string(),
                "TAVLO_SYSFS_ROOT=" + sysRoot_.string()};
    }

    std::vector<std::string> ProgramWith(const std::vector<std::string>& arguments) const
    {
        std::vector<std::string> argv = launcher_;
        argv.push_back((program_ / "Tavlo-test").string());
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return argv;
    }

    // Runs the test build of the program of the private folder with the
    // script's commands, the arguments and the extra environment; an exit
    // code other than `expected` fails the test. Without a platform of its
    // own in `moreEnv` the program runs offscreen and its questions are
    // answered with their first button; on a real display the script answers
    // them as a user would. A run still going after `limit` (what the test
    // has left) is stopped (-1).
    int RunTavlo(const std::string& name, const std::vector<std::string>& commands,
                 const std::vector<std::string>& arguments = {}, int expected = 0,
                 const std::vector<std::string>& moreEnv = {},
                 std::chrono::milliseconds limit = testsupport::TimeLeftInTest())
    {
        const pid_t pid = StartTavlo(name, commands, arguments, moreEnv);
        const int code = pid < 0 ? -2 : WaitChild(pid, limit);
        if (code != expected)
            ADD_FAILURE() << name << " ended with " << code << ":\n" << ReadText(temp_ / (name + ".log"));
        return code;
    }

    // Starts the program as RunTavlo does and leaves it running; its process
    // id, or -1. Its output goes to `name`.log in the test's folder.
    pid_t StartTavlo(const std::string& name, const std::vector<std::string>& commands,
                     const std::vector<std::string>& arguments = {},
                     const std::vector<std::string>& moreEnv = {})
    {
        const fs::path script = temp_ / (name + ".txt");
        {
            std::ofstream out(script);
            for (const std::string& c : commands)
                out << c << '\n';
        }
        const fs::path log = temp_ / (name + ".log");
        std::vector<std::string> env = ProgramEnvironment();
        env.insert(env.end(), moreEnv.begin(), moreEnv.end());
        bool ownPlatform = false;
        for (const std::string& e : moreEnv)
            ownPlatform = ownPlatform || e.rfind("QT_QPA_PLATFORM=", 0) == 0;
        if (!ownPlatform) {
            env.push_back("QT_QPA_PLATFORM=offscreen");
            env.push_back("TAVLO_UI_AUTOANSWER=1");
        }
        env.push_back("TAVLO_TEST_SCRIPT=" + script.string());
        // The script's waits last as long as the test may.
        env.push_back("TAVLO_TEST_WAIT_MS=" + std::to_string(testsupport::TimeLeftInTest().count()));
        // The scan's stages go by without their real minimum time, unless
        // the test asks for a clock of its own.
        bool ownClock = false;
        for (const std::string& e : moreEnv)
            ownClock = ownClock || e.rfind("TAVLO_TEST_CLOCK=", 0) == 0;
        if (!ownClock)
            env.push_back("TAVLO_TEST_CLOCK=quick");
        return Spawn(ProgramWith(arguments), env, log);
    }

    std::string Path(const std::string& name) const { return (temp_ / name).string(); }

    // The script of a scan and Fix All from the home page, `between` run on
    // the overall results before Fix All: the clean's account goes to
    // account.txt and the program ends back on the home page.
    std::vector<std::string> ScanAndFixAllScript(const std::vector<std::string>& between = {}) const
    {
        std::vector<std::string> commands = {"wait 1001", "click 1001", "wait dlg315"};
        commands.insert(commands.end(), between.begin(), between.end());
        commands.insert(commands.end(), {"click 1012", "wait 1050", "dump 1049 " + Path("account.txt"),
                                         "click 1050", "wait dlg130", "exit 0"});
        return commands;
    }

    // In the Restore Point Manager, the commands `before` and then a roll
    // back to the point named `point` (Restore, answered Yes): the program
    // starts again on the restored registry and ends. Its log (`name`.log).
    std::string RollBackInTheManager(const std::string& name, const std::string& point,
                                     const std::vector<std::string>& before = {})
    {
        {
            std::ofstream after(Path(name + "-after-restart.txt"));
            after << "wait dlg130\nexit 0\n";
        }
        std::vector<std::string> commands = {"wait 1001", "open Restore Point Manager", "wait dlg331"};
        commands.insert(commands.end(), before.begin(), before.end());
        commands.insert(commands.end(), {"select 1000 " + point, "click 1143", "wait never 30000"});
        EXPECT_EQ(RunTavlo(name, commands, {}, 0,
                           {"TAVLO_TRACE=1",
                            "TAVLO_TEST_SCRIPT_AFTER_RESTART=" + Path(name + "-after-restart.txt")}),
                  0);
        return ReadText(temp_ / (name + ".log"));
    }

    // Reads the prefix's registry as it is on disk now, in the 64-bit view
    // the sample's entries were written to.
    bool KeyExists(reg::HKEY root, const std::wstring& path)
    {
        ::setenv("WINEPREFIX", Prefix().c_str(), 1);
        testsupport::ResetRegistry();
        reg::Key key;
        return key.Open(root, path, KEY_READ | KEY_WOW64_64KEY) == ERROR_SUCCESS;
    }
    bool ValueExists(reg::HKEY root, const std::wstring& path, const std::wstring& name)
    {
        ::setenv("WINEPREFIX", Prefix().c_str(), 1);
        testsupport::ResetRegistry();
        reg::Key key;
        if (key.Open(root, path, KEY_READ | KEY_WOW64_64KEY) != ERROR_SUCCESS)
            return false;
        std::wstring value;
        return reg::QueryString(key.get(), name, &value) == ERROR_SUCCESS;
    }

    // A REG_DWORD as it is on disk now (64-bit view); -1 when missing.
    long DwordValue(reg::HKEY root, const std::wstring& path, const wchar_t* name)
    {
        ::setenv("WINEPREFIX", Prefix().c_str(), 1);
        testsupport::ResetRegistry();
        reg::Key key;
        DWORD value = 0;
        if (key.Open(root, path, KEY_READ | KEY_WOW64_64KEY) != ERROR_SUCCESS ||
            reg::QueryDword(key.get(), name, &value) != ERROR_SUCCESS)
            return -1;
        return long(value);
    }
    // The program's profile value as it left it on disk; -1 when missing.
    long ProfileValue(const wchar_t* name)
    {
        return DwordValue(reg::HKEY_CURRENT_USER, L"Software\\Tavlo\\Halvex", name);
    }

    fs::path temp_;
    fs::path prefix_;
    fs::path program_;
    fs::path sysRoot_; // the device list the program reads (TAVLO_SYSFS_ROOT)
    // A command the program is started through (its words before the
    // program's path: "setpriv ..."); none by default.
    std::vector<std::string> launcher_;
    std::unique_ptr<drvtest::QuietDriverService> driverService_;
    fs::path artifacts_;
};

// The planted entries of the sample machine as the registry results list
// shows them.
inline const char kComRow[] = "CLSID\\{5A3B7C10-7A1B-4C2D-9E3F-0123456789AB}\\InprocServer32";
inline const char kUninstallRow[] = "Uninstall\\Tavlo Sample Gone";
inline const char kAppPathRow[] = "App Paths\\tavlosample.exe";
inline const char kRunRow[] = "CurrentVersion\\Run\\Tavlo Sample";
inline const char kAssociationRow[] = "HKEY_CLASSES_ROOT\\.tavlosample";

} // namespace e2e
