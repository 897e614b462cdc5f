// main.cpp - Tavlo, the windowed program.
#include "app/AfterRollBack.h"
#include "app/AppSettings.h"
#include "app/CommandLine.h"
#include "app/HalvexApp.h"
#include "app/PreparingMachine.h"
#include "app/ScheduleRunner.h"
#include "app/StartupActions.h"
#include "platform/debug.h"
#include "platform/library.h"
#include "platform/prefix.h"
#include "platform/registry.h"
#include "platform/restore.h"
#include "platform/scheduler_host.h"
#include "platform/text.h"
#include "platform/ui/services.h"
#include "ui/ThemeColors.h"

#include <QApplication>
#include <QGuiApplication>
#include <QWidget>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#ifdef TAVLO_TEST_HOOKS
#include "MaintEngine/IMaintEngine.h"
#include "app/TestScript.h"
#include "platform/clock.h"
#include "platform/hostpaths.h"
#include "tests/support/UiDoubles.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string_view>

namespace {

// With TAVLO_TEST_CLOCK=quick the engine's pauses (the minimum time a scan
// stage is shown, the pauses between polls) take a moment of real time while
// the engine sees their whole length pass. Waits for an event stay real: they
// end when the event comes, as they would.
class QuickClock final : public IEngineClock {
public:
    DWORD GetTickCount() override { return platform::GetTickCount() + m_skipped.load(); }
    void Sleep(DWORD ms) override
    {
        const DWORD real = std::min<DWORD>(ms, kRealSliceMs);
        platform::Sleep(real);
        m_skipped += ms - real;
    }
    DWORD Wait(const platform::Event& event, DWORD timeoutMs) override { return event.Wait(timeoutMs); }

private:
    static constexpr DWORD kRealSliceMs = 20;
    std::atomic<DWORD> m_skipped{0};
};

// The time since this process began, from its start time in /proc (clock
// ticks since boot) and the clock since boot.
long long MillisecondsSinceProcessStart()
{
    std::ifstream in("/proc/self/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    // Field 22 (starttime) is the 20th after the command's name.
    for (int i = 0; i < 20 && fields >> field; ++i) {
    }
    timespec now{};
    if (field.empty() || ::clock_gettime(CLOCK_BOOTTIME, &now) != 0)
        return -1;
    const long long ticks = ::sysconf(_SC_CLK_TCK);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000 - std::stoll(field) * 1000 / ticks;
}

// A scripted run on a stand-in computer names the host places the program
// reads (its device tree, id lists, Wine folders) in its environment; the
// shipped program reads the system's own.
void UseStandInHostPaths()
{
    platform::hostpaths::HostPaths paths = platform::hostpaths::Current();
    const auto take = [](const char* name, std::string& place) {
        if (const char* value = std::getenv(name); value != nullptr && *value)
            place = value;
    };
    take("TAVLO_SYSFS_ROOT", paths.sysfsRoot);
    take("TAVLO_PCI_IDS", paths.pciIds);
    take("TAVLO_USB_IDS", paths.usbIds);
    take("TAVLO_WINE_SERVER_DIR", paths.wineServerDir);
    std::string wineData;
    take("TAVLO_WINE_DATA_DIR", wineData);
    if (!wineData.empty())
        paths.wineDataDirs = {wineData};
    platform::hostpaths::Use(paths);
}

bool QuickClockAsked()
{
    const char* asked = std::getenv("TAVLO_TEST_CLOCK");
    return asked != nullptr && std::string_view(asked) == "quick";
}

// With TAVLO_UI_AUTOANSWER set, message boxes are not shown: their text goes
// to standard error and the first button is taken. Scripted runs (tests,
// headless checks) use it; it changes nothing else.
class AutoAnswer : public platform::ui::ScriptedMessageBoxes {
public:
    int Show(QWidget* parent, const std::wstring& text, const std::wstring& caption, UINT type) override
    {
        std::fprintf(stderr, "MessageBox: %s\n", platform::text::ToUtf8(text).c_str());
        std::fflush(stderr);
        return ScriptedMessageBoxes::Show(parent, text, caption, type);
    }
};

} // namespace
#endif

namespace {

// The exit code of a first start the user stopped while the machine was
// being prepared.
constexpr int kExitPreparingCancelled = 2;

// The task a desktop entry started this run for (empty for any other start).
std::string ScheduledTaskOfThisStart()
{
    namespace host = platform::sched::host;
    const char* task = std::getenv(host::kTaskVariable);
    return task != nullptr ? task : "";
}

// The platform the environment asks the toolkit for (QT_QPA_PLATFORM), if any.
std::string AskedPlatforms()
{
    const char* chosen = std::getenv("QT_QPA_PLATFORM");
    return chosen != nullptr ? chosen : "";
}

// A start goes on whatever the desktop gives it: a display it can reach
// shows the window; without one (a user manager or cron often has none, a
// shell over ssh neither, or it names one that is gone) the toolkit takes
// the offscreen platform rather than ending the process. What a start
// without a window may do is decided once the toolkit has chosen.
void FallBackToNoWindow()
{
    std::string platforms = AskedPlatforms();
    if (platforms.empty()) {
        if (const char* wayland = std::getenv("WAYLAND_DISPLAY"); wayland != nullptr && *wayland != '\0')
            platforms = "wayland;xcb";
        else if (const char* x = std::getenv("DISPLAY"); x != nullptr && *x != '\0')
            platforms = "xcb";
    }
    if (platforms.find("offscreen") == std::string::npos)
        platforms += platforms.empty() ? "offscreen" : ";offscreen";
    ::setenv("QT_QPA_PLATFORM", platforms.c_str(), 1);
}

// A start whose only work is its window (a plain start, a file to look up)
// has nothing to do without a display; the switches that act without one
// (a scan or a defragmentation followed to its end, -shutdown and the
// installer's switches) go on with their messages on standard error.
bool NeedsAWindow(const app::CommandLine& parsed)
{
    return parsed.which == app::Switch::None || parsed.which == app::Switch::File;
}

int RunProgram(int argc, char** argv)
{
    // A scheduled start never makes a machine: the one it was written for is
    // gone, and a new one would be made for nobody.
    const std::string scheduledTask = ScheduledTaskOfThisStart();
    if (!scheduledTask.empty()) {
        const std::filesystem::path root = platform::prefix::Root();
        if (platform::prefix::NeedsCreating(root)) {
            std::fprintf(stderr,
                         "Tavlo: the scheduled task %s did not run: there is no machine in %s (the folder is "
                         "missing or empty). Nothing was made or changed; delete the task or restore its "
                         "machine.\n",
                         scheduledTask.c_str(), root.c_str());
            return app::kExitFailed;
        }
    }

    const std::wstring commandLine = app::CommandLineText(argc, argv);
    const app::CommandLine parsed =
        app::ParseCommandLine(commandLine, [](const std::wstring&) { return false; });
    const bool offscreenAsked = AskedPlatforms().find("offscreen") != std::string::npos;
    FallBackToNoWindow();
    QApplication qapp(argc, argv);
    const bool offscreen = QGuiApplication::platformName() == "offscreen";
    const bool withoutADisplay = offscreen && !offscreenAsked;
    if (withoutADisplay && scheduledTask.empty() && NeedsAWindow(parsed)) {
        std::fprintf(
            stderr, "Tavlo: Tavlo shows its window on a display, and this start has none it can reach "
                    "(DISPLAY and WAYLAND_DISPLAY are not set, or name no display that answers). Start it on "
                    "the desktop; -scan, -defrag and -shutdown also work without a display.\n");
        return app::kExitFailed;
    }
    QApplication::setApplicationDisplayName(QString::fromStdWString(app::LoadStringResource(57344)));

#ifdef TAVLO_TEST_HOOKS
    UseStandInHostPaths();
    AutoAnswer autoAnswer;
    if (std::getenv("TAVLO_UI_AUTOANSWER") != nullptr)
        platform::ui::SetMessageBoxService(&autoAnswer);
#endif
    // Nobody sees a start on the offscreen platform, by choice (the README's
    // start without a display) or because no display answered, unless a
    // scripted user drives it (the test build's script, or its answers to
    // every box): a box there would wait for ever, so none is shown.
    bool scriptedUser = false;
#ifdef TAVLO_TEST_HOOKS
    const auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value != nullptr && *value != '\0';
    };
    scriptedUser = set("TAVLO_TEST_SCRIPT") || set("TAVLO_UI_AUTOANSWER");
#endif
    const bool nobodySees = offscreen && !scriptedUser;
    // Nobody watches a scheduled run without a display, nor a start by hand
    // that found none, nor a -scan or -defrag that nobody sees: its questions
    // get the answer that acts least, what it says goes to standard error,
    // and it ends with its work.
    const bool unattended =
        (!scheduledTask.empty() && offscreen) || withoutADisplay ||
        (nobodySees && (parsed.which == app::Switch::Scan || parsed.which == app::Switch::Defrag));
    if (unattended)
        platform::ui::SetMessageBoxService(&app::UnattendedMessageBoxes());
    platform::ui::SetNobodySees(unattended || nobodySees);

    // The colour theme comes first: without colors.xml the program cannot start,
    // and a broken installation says so before any machine is made.
    ui::LoadThemeOrExit(platform::lib::ProgramFolder().wstring());

    // The machine the program maintains: a machine without a prefix gets one
    // (Wine's own when Wine is installed). A start that only asks a running
    // instance to end, or that names neither a switch nor a file (a typing
    // slip), makes none.
    const bool wantsMachine =
        parsed.which != app::Switch::Shutdown && (commandLine.empty() || parsed.which != app::Switch::None);
    // A roll back cut short by a crash is finished (or undone) before any
    // hive is read, and the user is told once the window is up.
    std::wstring rollBackReport;
    bool rolledBack = false;
    if (wantsMachine)
        platform::restore::FinishRollBack(&rollBackReport, &rolledBack);
    app::SetMachineRolledBack(rolledBack);
    if (wantsMachine) {
        const std::filesystem::path root = platform::prefix::Root();
        const platform::prefix::Maker maker = platform::prefix::Maker::WinebootFirst;
        // A first start says at once what it is doing, and may be stopped.
        std::function<void(QWidget&)> onShown;
#ifdef TAVLO_TEST_HOOKS
        // For the checks of the first start: how long after the process
        // began the window showed, and a picture of the display once it is
        // painted.
        const char* shot = std::getenv("TAVLO_TEST_PREPARING_SHOT");
        const QString file = shot != nullptr && *shot == '/' ? QString::fromLocal8Bit(shot) : QString();
        onShown = [file](QWidget& window) {
            std::fprintf(stderr, "test: the preparing window was shown %lld ms after the process began\n",
                         MillisecondsSinceProcessStart());
            if (!file.isEmpty())
                QTimer::singleShot(700, &window, [file] {
                    if (QScreen* screen = QGuiApplication::primaryScreen())
                        screen->grabWindow(0).save(file, "PNG");
                });
        };
#endif
        const platform::prefix::Making made = platform::prefix::NeedsCreating(root)
                                                  ? app::PrepareMachine(root, maker, onShown)
                                                  : platform::prefix::EnsureCreatedWatched(root, maker, {});
        if (made == platform::prefix::Making::Cancelled) {
            std::fprintf(stderr, "%s\n", platform::text::ToUtf8(app::kPreparingCancelledText).c_str());
            std::fflush(stderr);
            return kExitPreparingCancelled;
        }
        if (made == platform::prefix::Making::Failed) {
            const std::string why = platform::prefix::WhyUnusable(root);
            // A run nobody watches (and a scheduled one) has nothing to work
            // on: it says so once and fails, rather than going on to report
            // a scan of a machine it could not read.
            const bool ends = unattended || !scheduledTask.empty();
            if (why.empty())
                std::fprintf(stderr,
                             "Tavlo: there is no usable machine in %s, and none could be made there.%s\n",
                             root.c_str(), ends ? " Nothing was done." : "");
            else
                std::fprintf(stderr, "Tavlo: there is no usable machine in %s: %s.%s\n", root.c_str(),
                             why.c_str(), ends ? " Nothing was done." : "");
            if (ends) {
                std::fflush(stderr);
                return app::kExitFailed;
            }
        }
    }

    // The many profile values written while the program starts (and any
    // other burst of changes) reach each hive's file in one write.
    platform::reg::SetWriteDelay(std::chrono::milliseconds(250));

    app::DefaultStartupActions actions;
    // The desktop starts the scheduled tasks while the program is closed;
    // each start brings its entries in line with the tasks.
    std::vector<std::string> crontab = {"crontab"};
#ifdef TAVLO_TEST_HOOKS
    // A test run never reaches the user's own table, only a stand-in named
    // for it.
    crontab.clear();
    if (const char* standIn = std::getenv("TAVLO_CRONTAB"); standIn != nullptr && *standIn == '/')
        crontab = {standIn};
#endif
    if (wantsMachine)
        actions.UseDesktopScheduler(crontab);
    app::CHalvexApp application(actions);
    application.SetUnattended(unattended);
#ifdef TAVLO_TEST_HOOKS
    static QuickClock quickClock;
    if (QuickClockAsked())
        application.SetEngineFactory(
            [](const EngineConfig& config) { return CreateMaintEngine(config, &quickClock); });
#endif
    if (!application.InitInstance(commandLine)) {
        const int code = application.ExitInstance();
        actions.EndScheduledRun(code);
        platform::reg::Flush();
        return code;
    }
    // A roll back's report, and what scheduled runs did while nobody looked,
    // told at the user's next open (a run nobody sees leaves them for that
    // one).
    const bool unseen = platform::ui::NobodySees();
    if (!rollBackReport.empty() && unseen) {
        platform::ui::SayUnseen(rollBackReport);
        app::AddScheduledRunNote(rollBackReport);
    }
    application.ShowStartNotices(unseen ? std::wstring() : rollBackReport, scheduledTask.empty() && !unseen);
    int code = 0;
#ifdef TAVLO_TEST_HOOKS
    // With TAVLO_TEST_SCRIPT set, a scripted user drives the window (checks
    // without a person at the screen); without it nothing of the kind runs.
    if (!app::CTestScript::StartFromEnvironment())
        code = app::CTestScript::kExitScriptFailed;
    else
#endif
        code = QApplication::exec();
    application.ExitInstance();
    // A scheduled run (or one without a display) whose window was closed
    // before its work ended failed; so did one whose work ended stopped or
    // incomplete, whatever code the close (a -shutdown's) gave the loop
    // after it.
    const app::CScheduledJob* job = application.ScheduledJob();
    if (job != nullptr && job->Finished() && job->ExitCode() != 0)
        code = job->ExitCode();
    if (job != nullptr && !job->Finished()) {
        const std::wstring said =
            scheduledTask.empty()
                ? std::wstring(L"The run ended before its work: Tavlo was closed.")
                : platform::text::Format(L"The scheduled task %ls ended before its work: Tavlo was closed.",
                                         platform::text::FromUtf8(scheduledTask).c_str());
        std::fprintf(stderr, "Tavlo: %s\n", platform::text::ToUtf8(said).c_str());
        if (!scheduledTask.empty())
            app::AddScheduledRunNote(said);
        if (code == 0)
            code = app::kExitFailed;
    }
    actions.EndScheduledRun(code);
    platform::reg::Flush();
    return code;
}

} // namespace

int main(int argc, char** argv)
{
    const int code = RunProgram(argc, argv);
    // After a roll back the program starts again on the restored registry,
    // once everything of this run is closed and written; in the same process,
    // so whoever started it keeps waiting for it. A plain start: the switch
    // of this one was carried out.
    if (app::RestartAfterExitRequested()) {
#ifdef TAVLO_TEST_HOOKS
        // A scripted run gives the started-again program a script of its
        // own; without one nobody drives it but a person.
        if (const char* after = std::getenv("TAVLO_TEST_SCRIPT_AFTER_RESTART"); after != nullptr && *after) {
            ::setenv("TAVLO_TEST_SCRIPT", after, 1);
            ::unsetenv("TAVLO_TEST_SCRIPT_AFTER_RESTART");
        } else {
            ::unsetenv("TAVLO_TEST_SCRIPT");
        }
#endif
        std::fflush(nullptr);
        char* const again[] = {argv[0], nullptr};
        ::execv("/proc/self/exe", again);
        std::fprintf(stderr, "Tavlo could not start again after the roll back: %s\n", std::strerror(errno));
        return 1;
    }
    return code;
}
