// startup_test.cpp - start-up of Tavlo: the switches' immediate actions, the
// administrator check, the run counters, and a second start handing its
// command to the first (in this process and between two real processes).
#include "FakeMaintEngine.h"
#include "app/AppSettings.h"
#include "app/HalvexApp.h"
#include "app/MainFrame.h"
#include "platform/library.h"
#include "platform/registry.h"
#include "platform/regkey.h"
#include "platform/ui/services.h"
#include "platform/ui/timers.h"
#include "tests/support/RegistryReset.h"
#include "tests/support/TestDeadline.h"
#include "tests/support/UiDoubles.h"
#include "ui/UiContext.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

using namespace app;
namespace reg = platform::reg;
namespace fs = std::filesystem;

namespace {

// Test double for the start-up actions: each action appends its own name to calls, so a test can
// compare the whole ordered sequence at once. IsUserAdmin answers from admin.
class Recorder : public IStartupActions {
public:
    // Starts true so the app passes its administrator check unless a test clears it first.
    bool admin = true;
    std::vector<std::string> calls;
    // survey and surveyAction keep the last arguments given to ReportSurvey; surveyAction stays -1
    // when ReportSurvey was never called.
    SurveyArgs survey;
    int surveyAction = -1;

    bool IsUserAdmin() override { return admin; }
    void InstallOpenWithHook() override { calls.push_back("InstallOpenWithHook"); }
    void RemoveOpenWithHook() override { calls.push_back("RemoveOpenWithHook"); }
    void CreateStandardTasks() override { calls.push_back("CreateStandardTasks"); }
    void DeleteUserSchedules() override { calls.push_back("DeleteUserSchedules"); }
    void DeleteStandardTasks() override { calls.push_back("DeleteStandardTasks"); }
    // The on/off state goes into the recorded name, so an uninstall's "LaunchOnStartup(off)"
    // cannot be mistaken for the -launchonlogon call.
    void SetLaunchOnStartup(bool on) override
    {
        calls.push_back(on ? "LaunchOnStartup(on)" : "LaunchOnStartup(off)");
    }
    // Keeps a copy of the arguments as well as the call name, so tests can check the install time
    // and the action code (1 after -uninstall, 0 after -report).
    void ReportSurvey(const SurveyArgs& args, int action) override
    {
        calls.push_back("ReportSurvey");
        survey = args;
        surveyAction = action;
    }
};

// A temporary machine prefix and the program folder of the build.
class Startup : public ::testing::Test {
protected:
    // A fresh folder for each test that holds the prefix; TearDown removes it whole.
    fs::path temp;
    platform::ui::ScriptedMessageBoxes boxes;
    // The service that was in place before SetUp, put back in TearDown so the scripted boxes do
    // not outlive the test.
    platform::ui::MessageBoxService* oldBoxes = nullptr;

    // WINEPREFIX is pointed into the new folder before the registry and the app settings are reset
    // and before the scripted message boxes are installed.
    void SetUp() override
    {
        // mkdtemp overwrites the trailing XXXXXX in place with unique characters and creates the
        // folder, which is why the template is a writable char array and not a string literal.
        char tmpl[] = "/tmp/tavlo-startup-XXXXXX";
        temp = ::mkdtemp(tmpl);
        ::setenv("WINEPREFIX", (temp / "prefix").c_str(), 1);
        testsupport::ResetRegistry();
        platform::lib::SetProgramFolder(TAVLO_PROGRAM_DIR);
        // A machine (the program runs on none that is not there): its
        // registry is made as the program writes it.
        fs::create_directories(temp / "prefix");
        // A registry file with only its header line, so the machine registry starts empty.
        std::ofstream(temp / "prefix" / "system.reg") << "WINE REGISTRY Version 2\n";
        ResetAppSettings();
        // SetMessageBoxService returns the service it replaces; from here on each message box is
        // recorded in boxes instead of being shown.
        oldBoxes = platform::ui::SetMessageBoxService(&boxes);
    }
    // Undoes SetUp: restores the boxes, drops the profile, resets the registry and deletes the
    // temporary folder.
    void TearDown() override
    {
        platform::ui::SetMessageBoxService(oldBoxes);
        ui::SetProfile(nullptr);
        testsupport::ResetRegistry();
        fs::remove_all(temp);
    }

    // Reads a REG_QWORD value. It returns false when the key cannot be opened, the value is
    // missing, its type is not REG_QWORD or it is not exactly 8 bytes; value is then left at 0.
    static bool ReadQword(reg::HKEY root, const std::wstring& path, const std::wstring& name,
                          std::uint64_t& value)
    {
        reg::Key key;
        if (key.Open(root, path, KEY_READ) != ERROR_SUCCESS)
            return false;
        std::vector<std::uint8_t> data;
        DWORD type = 0;
        const bool ok = reg::QueryValue(key.get(), name, &type, &data) == ERROR_SUCCESS &&
                        type == REG_QWORD && data.size() == 8;
        key.Close();
        value = 0;
        // Assembles the bytes little-endian: bytes 01 02 00 00 00 00 00 00 give 0x0201 = 513. The
        // ok test stops the loop from reading data after a failed query.
        for (std::size_t i = 0; ok && i < 8; ++i)
            value |= std::uint64_t(data[i]) << (8 * i);
        return ok;
    }
};

} // namespace

// -install returns false (no message loop), creates no main frame and calls only
// InstallOpenWithHook, but it also stores InstallTime as a QWORD under the machine key.
TEST_F(Startup, InstallWritesTheInstallTimeAndTheHookWithoutAWindow)
{
    Recorder actions;
    CHalvexApp app(actions);
    EXPECT_FALSE(app.InitInstance(L"-install"));
    EXPECT_EQ(app.MainFrame(), nullptr);
    EXPECT_EQ(actions.calls, (std::vector<std::string>{"InstallOpenWithHook"}));
    std::uint64_t ft = 0;
    ASSERT_TRUE(ReadQword(reg::HKEY_LOCAL_MACHINE, L"Software\\Tavlo\\Halvex", L"InstallTime", ft));
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // Divides the stored 100-nanosecond count by 10^7 to get seconds, then subtracts
    // kFileTimeUnixEpochSeconds so it can be compared with system_clock's count; a 5-second margin
    // allows for a slow run.
    const std::int64_t written = std::int64_t(ft / 10000000ull) - std::int64_t(kFileTimeUnixEpochSeconds);
    EXPECT_LE(std::llabs(written - now), 5);
}

// The install runs in an inner scope so that app is destroyed before the uninstalling one starts.
// Its upper-case switch is still taken as the install.
TEST_F(Startup, UninstallRemovesEverythingAndReportsWithTheInstallTime)
{
    {
        Recorder first;
        CHalvexApp install(first);
        install.InitInstance(L"-INSTALL");
    }
    Recorder actions;
    CHalvexApp app(actions);
    EXPECT_FALSE(app.InitInstance(L"-uninstall"));
    EXPECT_EQ(actions.calls,
              (std::vector<std::string>{"DeleteUserSchedules", "LaunchOnStartup(off)", "DeleteStandardTasks",
                                        "RemoveOpenWithHook", "ReportSurvey"}));
    // The uninstall must report with action 1, after every clean-up call and in exactly this
    // order.
    EXPECT_EQ(actions.surveyAction, 1);
    EXPECT_EQ(actions.survey.appName, L"Halvex");
    EXPECT_EQ(actions.survey.pidNumber, GetPidNumber());
    // The install time written by the earlier -INSTALL comes back formatted as 19 characters.
    EXPECT_EQ(actions.survey.installTime.size(), 19u) << "YYYY-MM-DD HH:MM:SS";
}

// With no InstallTime stored, -report still reports (action 0) but sends an empty text, and it
// opens no window.
TEST_F(Startup, ReportWithoutInstallTimeSendsAnEmptyText)
{
    Recorder actions;
    CHalvexApp app(actions);
    EXPECT_FALSE(app.InitInstance(L"-report"));
    EXPECT_EQ(actions.surveyAction, 0);
    EXPECT_EQ(actions.survey.installTime, L"");
    EXPECT_EQ(app.MainFrame(), nullptr);
}

// Each row uses a new app and recorder, so every switch is seen to trigger exactly one action and
// no window.
TEST_F(Startup, ImmediateSwitchesEndTheProcess)
{
    const std::pair<const wchar_t*, const char*> rows[] = {
        {L"-addtask", "CreateStandardTasks"},
        {L"-launchonlogon", "LaunchOnStartup(on)"},
    };
    for (const auto& [line, call] : rows) {
        Recorder actions;
        CHalvexApp app(actions);
        EXPECT_FALSE(app.InitInstance(line));
        EXPECT_EQ(actions.calls, (std::vector<std::string>{call}));
        EXPECT_EQ(app.MainFrame(), nullptr);
    }
    Recorder actions;
    CHalvexApp app(actions);
    // With no first instance running, -shutdown has nothing to hand over to and calls no action.
    EXPECT_FALSE(app.InitInstance(L"-shutdown")) << "nothing runs, so there is nothing to close";
    EXPECT_TRUE(actions.calls.empty());
}

// The administrator check runs before any switch: no action is called, one OK box with the fixed
// text is shown, and ExitInstance gives a non-zero code.
TEST_F(Startup, WithoutAdministratorRightsNothingRuns)
{
    Recorder actions;
    actions.admin = false;
    CHalvexApp app(actions);
    EXPECT_FALSE(app.InitInstance(L"-install"));
    EXPECT_NE(app.ExitInstance(), 0);
    EXPECT_TRUE(actions.calls.empty());
    ASSERT_EQ(boxes.Calls().size(), 1u);
    EXPECT_EQ(boxes.Calls()[0].text, L"You need to be an administrator to run this application.");
    EXPECT_EQ(boxes.Calls()[0].type, platform::ui::MB_OK);
}

// A program folder with no settings.xml makes start-up fail without showing any message box.
TEST_F(Startup, WithoutSettingsStartUpStopsSilently)
{
    platform::lib::SetProgramFolder(temp);
    Recorder actions;
    CHalvexApp app(actions);
    EXPECT_FALSE(app.InitInstance(L""));
    EXPECT_TRUE(boxes.Calls().empty());
}

// Writes the first half of the shipped settings.xml into an empty program folder; the size check
// makes sure that half really is a cut-off file.
TEST_F(Startup, ADamagedSettingsFileIsReportedAndEndsWithAFailure)
{
    std::ifstream in(fs::path(TAVLO_PROGRAM_DIR) / "settings.xml", std::ios::binary);
    const std::string shipped((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(shipped.size(), 40u);
    std::ofstream(temp / "settings.xml", std::ios::binary) << shipped.substr(0, shipped.size() / 2);
    platform::lib::SetProgramFolder(temp);
    Recorder actions;
    CHalvexApp app(actions);
    EXPECT_FALSE(app.InitInstance(L""));
    EXPECT_NE(app.ExitInstance(), 0);
    ASSERT_EQ(boxes.Calls().size(), 1u);
    // Matched as a substring, since the message may carry more than this phrase.
    EXPECT_NE(boxes.Calls()[0].text.find(L"settings.xml is damaged"), std::wstring::npos)
        << boxes.Calls()[0].text;
    EXPECT_TRUE(actions.calls.empty());
}

// The first start uses -scan: the count becomes 1, FROMSCHEDULE 1, and INSTALLDATE is written. The
// second start has no switch: the count becomes 2, FROMSCHEDULE 0, and the overwritten INSTALLDATE
// is left alone.
TEST_F(Startup, RunCountersAndTheScanSwitch)
{
    {
        Recorder actions;
        CHalvexApp app(actions);
        app.SetEngineFactory(fake::Factory(nullptr, true));
        ASSERT_TRUE(app.InitInstance(L"-scan"));
        EXPECT_EQ(app.RunCount(), 1u);
        EXPECT_EQ(app.MainFrame()->Status(), L"scan started");
        EXPECT_EQ(ui::Profile().GetInt(L"", L"FROMSCHEDULE", -1), 1u);
        EXPECT_EQ(ui::Profile().GetString(L"", L"INSTALLDATE", L"").size(), 19u) << "HH:MM:SS DD-MM-YYYY";
        EXPECT_FALSE(ui::Profile().GetString(L"", L"INSTALLDATELOCAL", L"").empty());
        // Mark the first start's date so a later start can be seen to keep it.
        ui::Profile().WriteString(L"", L"INSTALLDATE", L"first");
    }
    Recorder actions;
    CHalvexApp app(actions);
    app.SetEngineFactory(fake::Factory(nullptr, true));
    ASSERT_TRUE(app.InitInstance(L""));
    EXPECT_EQ(app.RunCount(), 2u);
    EXPECT_EQ(app.MainFrame()->Status(), L"");
    EXPECT_EQ(ui::Profile().GetInt(L"", L"FROMSCHEDULE", -1), 0u);
    EXPECT_EQ(ui::Profile().GetString(L"", L"INSTALLDATE", L""), L"first");
}

// A RunCount of -1 left by an earlier start makes the next start report 0 and write a new
// INSTALLDATE, as on a first start.
TEST_F(Startup, AStoredMinusOneCountsAsAFirstStart)
{
    {
        Recorder actions;
        CHalvexApp app(actions);
        app.SetEngineFactory(fake::Factory(nullptr, true));
        ASSERT_TRUE(app.InitInstance(L""));
        ui::Profile().WriteInt(L"", L"RunCount", -1);
        ui::Profile().WriteString(L"", L"INSTALLDATE", L"old");
    }
    Recorder actions;
    CHalvexApp app(actions);
    app.SetEngineFactory(fake::Factory(nullptr, true));
    ASSERT_TRUE(app.InitInstance(L""));
    EXPECT_EQ(app.RunCount(), 0u);
    EXPECT_NE(ui::Profile().GetString(L"", L"INSTALLDATE", L""), L"old");
}

// The Release object re-enables timers in its destructor, so they are released even when an ASSERT
// leaves the test early.
TEST_F(Startup, ASecondStartHandsItsCommandToTheFirst)
{
    // The first window's start-up notices would otherwise set its status
    // whenever their timers elapse during the hand-overs.
    platform::ui::HoldTimers(true);
    struct Release {
        ~Release() { platform::ui::HoldTimers(false); }
    } release;
    Recorder firstActions;
    CHalvexApp first(firstActions);
    // Its scans end at once (on the engine's thread).
    first.SetEngineFactory(fake::Factory(nullptr, true));
    ASSERT_TRUE(first.InitInstance(L""));
    // The first instance must already be listening, or a second start would find nobody to hand
    // its command to.
    ASSERT_TRUE(first.Server() && first.Server()->IsListening());

    struct Row {
        const wchar_t* line;
        std::wstring status;
    };
    // Each command line with the status it must leave on the first window. The quoted path with a
    // space keeps the extension's case, giving ".JPEG".
    const Row rows[] = {
        {L"-scan", L"scan started"},
        {L"-defrag", L"scheduled defragmentation started"},
        {L"C:\\docs\\report.pdf", L"file extension page for \".pdf\""},
        {L"\"C:\\My Docs\\Photo.JPEG\"", L"file extension page for \".JPEG\""},
    };
    for (const Row& r : rows) {
        Recorder secondActions;
        // The second start runs on another thread because handing over is answered by the first
        // instance's server on this thread. That only happens while the loop below pumps Qt
        // events; without it the hand-over would wait until its 10-second timeout.
        auto second = std::async(std::launch::async, [&] {
            CHalvexApp app(secondActions);
            app.SetHandOverTimeout(std::chrono::seconds(10));
            const bool loop = app.InitInstance(r.line);
            return std::make_pair(loop, app.HandedOver());
        });
        // wait_for(0) polls without blocking, and each round processes events for at most 5 ms.
        while (second.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const auto [loop, handed] = second.get();
        EXPECT_FALSE(loop);
        EXPECT_TRUE(handed);
        EXPECT_EQ(first.MainFrame()->Status(), r.status);
        // The user leaves the scan's results, which ends the scan flow.
        QCoreApplication::sendPostedEvents();
        first.MainFrame()->ShowHomePage();
    }

    // "-install" runs in the second process and never reaches the first.
    first.MainFrame()->OpenFileExtensionPage(L"marker");
    Recorder installer;
    auto second = std::async(std::launch::async, [&] {
        CHalvexApp app(installer);
        return app.InitInstance(L"-install");
    });
    while (second.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_FALSE(second.get());
    EXPECT_EQ(installer.calls, (std::vector<std::string>{"InstallOpenWithHook"}));
    EXPECT_EQ(first.MainFrame()->Status(), L"file extension page for \"marker\"");
    ui::SetProfile(nullptr);
}

// Payloads are UTF-16LE bytes. The accepted cases begin with a dot or are a lone terminator, and
// end in exactly one zero character. Rejected cases lack the terminator or the dot, have a zero
// inside, contain '/' or a newline, are a single byte, or have 300 characters after the dot.
TEST(ExtensionPayload, OnlyAnExtensionWithItsTerminatorPasses)
{
    // Writes each char16_t low byte first, so u".pdf\0" becomes 10 bytes.
    auto utf16 = [](const std::u16string& s) {
        std::vector<std::uint8_t> out;
        for (char16_t c : s) {
            out.push_back(std::uint8_t(c));
            out.push_back(std::uint8_t(c >> 8));
        }
        return out;
    };
    using namespace std::string_literals;
    EXPECT_TRUE(IsAcceptableExtensionPayload(utf16(u".pdf\0"s)));
    EXPECT_TRUE(IsAcceptableExtensionPayload(utf16(u"\0"s))) << "an existing path without extension";
    EXPECT_TRUE(IsAcceptableExtensionPayload(utf16(u".t\u00e9st\0"s)));
    EXPECT_FALSE(IsAcceptableExtensionPayload(utf16(u".pdf"s))) << "no terminator";
    EXPECT_FALSE(IsAcceptableExtensionPayload(utf16(u"pdf\0"s))) << "no dot";
    EXPECT_FALSE(IsAcceptableExtensionPayload(utf16(u".a\0b\0"s))) << "zero inside";
    EXPECT_FALSE(IsAcceptableExtensionPayload(utf16(u"./x\0"s)));
    EXPECT_FALSE(IsAcceptableExtensionPayload(utf16(u".a\nb\0"s)));
    EXPECT_FALSE(IsAcceptableExtensionPayload({0x2e}));
    EXPECT_FALSE(IsAcceptableExtensionPayload(utf16(u"." + std::u16string(300, u'x') + u"\0"s)));
}

// ---------------------------------------------------------------- processes

namespace {

// Starts the real executable. The environment puts its prefix, home and config folders inside the
// temporary folder and runs Qt offscreen, so no display is needed.
class TwoProcesses : public ::testing::Test {
protected:
    fs::path temp;
    QProcessEnvironment env;

    void SetUp() override
    {
        char tmpl[] = "/tmp/tavlo-process-XXXXXX";
        temp = ::mkdtemp(tmpl);
        fs::create_directories(temp / "prefix");
        env = QProcessEnvironment::systemEnvironment();
        env.insert("WINEPREFIX", QString::fromStdString((temp / "prefix").string()));
        env.insert("HOME", QString::fromStdString(temp.string()));
        // Desktop entries for scheduled tasks go here, never into the user's.
        env.insert("XDG_CONFIG_HOME", QString::fromStdString((temp / "config").string()));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        // The tests below look for the program's trace lines ("main frame: ...", "start-up:") in
        // its standard error.
        env.insert("TAVLO_TRACE", "1");
        env.insert("TAVLO_UI_AUTOANSWER", "1");
        // XDG_RUNTIME_DIR is this test process's private folder (QtTestMain).
    }
    void TearDown() override { fs::remove_all(temp); }

    // Runs a second start to its end; its exit code.
    int RunToEnd(const QString& program, const QStringList& args, QString* err = nullptr)
    {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(program, args);
        if (!p.waitForFinished(int(testsupport::MillisecondsLeftInTest()))) {
            p.kill();
            p.waitForFinished();
            return -1;
        }
        if (err != nullptr)
            *err = QString::fromUtf8(p.readAllStandardError());
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    // Polls ready until the test deadline, pumping events each round (which also delivers the
    // stderr signal that fills log) and sleeping 10 ms between tries.
    static bool WaitFor(const std::function<bool()>& ready)
    {
        while (!ready()) {
            if (std::chrono::steady_clock::now() > testsupport::TestDeadline())
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
};

} // namespace

TEST_F(TwoProcesses, CommandsOfASecondStartReachTheFirst)
{
    const QString exe = QStringLiteral(TAVLO_EXE);
    QProcess first;
    first.setProcessEnvironment(env);
    QString log;
    // Appends the first process's stderr as it arrives. The signal is delivered only while events
    // are processed, which WaitFor does.
    QObject::connect(&first, &QProcess::readyReadStandardError, [&] { log += first.readAllStandardError(); });
    first.start(exe, {});
    ASSERT_TRUE(first.waitForStarted(int(testsupport::MillisecondsLeftInTest())));
    // The socket is the machine's, named by the window; the first start may
    // make the machine (with wineboot when Wine is installed) first.
    const fs::path socket = temp / "prefix" / ".tavlo" / "HalvexMainFrame.sock";
    // The socket file only appears once the first instance is listening, so the second starts wait
    // for it.
    ASSERT_TRUE(WaitFor([&] { return fs::exists(socket); })) << log.toStdString();

    struct Row {
        const char* arg;
        const char* seen;
        // The second start's runtime folder: this test's, another one, or
        // none (a crontab line): the machine's Tavlo takes it all the same.
        const char* runtime;
    };
    fs::create_directories(temp / "other-run");
    // Owner-only access, replacing any other bits, for a runtime folder owned by nobody else.
    fs::permissions(temp / "other-run", fs::perms::owner_all, fs::perm_options::replace);
    const std::string other = (temp / "other-run").string();
    const std::string own = env.value("XDG_RUNTIME_DIR").toStdString();
    // Each command is seen arriving; what follows depends on the engine
    // (a scan that still runs makes the defragmentation wait).
    const Row rows[] = {
        {"-scan", "main frame: a second start asks for a scan", other.c_str()},
        {"-defrag", "main frame: a second start asks for a defragmentation", nullptr},
        {"C:\\docs\\report.pdf", "main frame: file extension page for \".pdf\"", own.c_str()},
    };
    // env is a member, so changing XDG_RUNTIME_DIR here carries over to later runs; it is put back
    // after the loop.
    for (const Row& r : rows) {
        if (r.runtime != nullptr)
            env.insert("XDG_RUNTIME_DIR", QString::fromUtf8(r.runtime));
        else
            env.remove("XDG_RUNTIME_DIR");
        // A second start that ran beside the first would not end.
        EXPECT_EQ(RunToEnd(exe, {QString::fromUtf8(r.arg)}), 0) << r.arg;
        EXPECT_TRUE(WaitFor([&] { return log.contains(QString::fromUtf8(r.seen)); })) << r.arg << "\n"
                                                                                      << log.toStdString();
    }
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(own));
    // After second starts that used it as their runtime folder, the other folder must still be
    // empty.
    EXPECT_TRUE(fs::is_empty(other)) << "nothing of the machine's is left in a runtime folder";
    // A second start without arguments only brings the window forward.
    EXPECT_EQ(RunToEnd(exe, {}), 0);
    // A start without arguments ends with 0 while the first keeps running.
    EXPECT_EQ(first.state(), QProcess::Running);

    EXPECT_EQ(RunToEnd(exe, {"-shutdown"}), 0);
    EXPECT_TRUE(first.waitForFinished(int(testsupport::MillisecondsLeftInTest())))
        << "the first instance closes on -shutdown";
    // Picks up stderr written after the last signal was handled, which may include the closing
    // line.
    log += first.readAllStandardError();
    EXPECT_TRUE(log.contains("main frame: closing")) << log.toStdString();
    EXPECT_EQ(first.exitCode(), 0);
}

// A copy of the executable with settings.xml but no colors.xml still exits with 0. The
// installation message shows up in stderr, and the absence of "start-up:" shows nothing further
// ran.
TEST_F(TwoProcesses, AMissingColourFileEndsWithTheInstallationMessage)
{
    // A program folder of its own: the program and settings.xml, no colors.xml.
    const fs::path folder = temp / "program";
    fs::create_directories(folder);
    fs::copy_file(TAVLO_EXE, folder / "Tavlo");
    fs::copy_file(fs::path(TAVLO_PROGRAM_DIR) / "settings.xml", folder / "settings.xml");
    QString err;
    EXPECT_EQ(RunToEnd(QString::fromStdString((folder / "Tavlo").string()), {}, &err), 0);
    EXPECT_TRUE(
        err.contains("MessageBox: There appears to be an error with your installation.  Please reinstall "
                     "the application\n"))
        << err.toStdString();
    EXPECT_FALSE(err.contains("start-up:")) << "nothing else ran";
}
