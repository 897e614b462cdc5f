// HalvexApp.cpp - start-up of Tavlo.
#include "app/HalvexApp.h"
#include "app/UpdaterBridge.h"

#include "app/AfterRollBack.h"
#include "app/AppMessages.h"
#include "app/AppSettings.h"
#include "app/MainFrame.h"
#include "platform/debug.h"
#include "platform/filetime.h"
#include "platform/fs.h"
#include "platform/library.h"
#include "platform/prefix.h"
#include "platform/registry.h"
#include "platform/regkey.h"
#include "platform/text.h"
#include "platform/ui/services.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QSessionManager>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>
#include <thread>
#include <unistd.h>

namespace app {

namespace reg = platform::reg;
using namespace platform::ui;

namespace {

std::uint64_t NowAsFileTime()
{
    return platform::filetime::Now();
}

std::wstring FormatTime(std::time_t t, bool utc, const char* format)
{
    std::tm tm{};
    if ((utc ? ::gmtime_r(&t, &tm) : ::localtime_r(&t, &tm)) == nullptr)
        return {};
    char buf[128];
    const std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
    return n == 0 ? std::wstring() : platform::text::FromUtf8(std::string(buf, n));
}

using platform::reg::Key;

// How long a second start waits for the window of the start that holds the
// machine.
constexpr std::chrono::seconds kHandOverWindowWait{10};

} // namespace

bool IsAcceptableExtensionPayload(const std::vector<std::uint8_t>& payload)
{
    if (payload.size() < 2 || payload.size() % 2 != 0 || payload.size() > (MAX_PATH + 1) * 2)
        return false;
    const std::size_t units = payload.size() / 2;
    auto unit = [&](std::size_t i) { return char16_t(payload[2 * i] | (payload[2 * i + 1] << 8)); };
    if (unit(units - 1) != 0)
        return false;
    for (std::size_t i = 0; i + 1 < units; ++i) {
        const char16_t c = unit(i);
        if (c < 0x20 || c == 0x7F || c == u'\\' || c == u'/')
            return false;
        if (i == 0 && c != u'.')
            return false;
    }
    return true;
}

CHalvexApp::CHalvexApp(IStartupActions& actions) : actions_(actions) {}

CHalvexApp::~CHalvexApp()
{
    QObject::disconnect(sessionConnection_);
    job_.reset();
    server_.reset();
    mainFrame_.reset();
    ui::SetStringTable({});
    if (profile_ && &ui::Profile() == profile_.get())
        ui::SetProfile(nullptr);
}

int CHalvexApp::ExitInstance()
{
    return exitCode_;
}

bool CHalvexApp::InitInstance(const std::wstring& commandLine)
{
    // Home: the program folder becomes the current directory.
    const std::filesystem::path host = platform::lib::ProgramFolder();
    programFolderHost_ = host.wstring();
    programFolder_ = platform::fs::ToWindowsPath(host);
    while (programFolder_.size() > 3 && programFolder_.back() == L'\\')
        programFolder_.pop_back();
    if (::chdir(host.c_str()) != 0)
        platform::debug::Output(L"start-up: cannot enter the program folder");
    if (!programFolder_.empty())
        platform::fs::SetCurrentDirectory(programFolder_);

    // Settings: settings.xml and the feature texts; the toolkit's captions
    // come from the same string table.
    std::wstring settingsProblem;
    if (!ReadAppSettings(programFolderHost_, &settingsProblem)) {
        // Started from a damaged installation: the process ends with a code
        // that says it failed.
        Tell(settingsProblem + L"\n\nPlease reinstall the application.", MB_OK | MB_ICONERROR);
        exitCode_ = kExitFailed;
        return false;
    }
    ui::SetStringTable([](UINT id) { return LoadAppString(id); });

    // Profile: the key Software\<COMPANYNAME>\<application title>.
    profile_ = std::make_unique<RegistryProfile>(GetCompanyName(), LoadStringResource(57344));
    ui::SetProfile(profile_.get());
    // The first start after a roll back says so until the next scan; the
    // mark goes into the registry the roll back restored.
    if (MachineRolledBack())
        MarkScanOutdatedByRollBack();

    // The desktop's entries for the scheduled tasks, and the check of a run
    // one of them started (also for a start that hands its switch over).
    if (const std::optional<int> end = actions_.StartScheduledRun(commandLine)) {
        exitCode_ = *end;
        return false;
    }

    // Links: the web addresses the pages open.
    BuildLinkUrls();

    // Single instance: the lock stands for the named mutex, the hand-over
    // socket for the running instance's main window.
    const std::wstring windowClass = GetWindowClassName();
    DWORD lockProblem = ERROR_SUCCESS;
    if (!TakeInstanceLock(windowClass, lockProblem))
        return false;

    // Window class: without a class name there is nothing to register.
    if (windowClass.empty()) {
        platform::debug::Output(L"start-up: no window class name (settings.xml UCN)");
        return false;
    }

    // Rights: the program runs only for a user who may change the machine,
    // and only while its disk lets it (a read-only or full machine is said
    // with its folder).
    const std::wstring writeProblem = actions_.MachineWriteProblem();
    if (!writeProblem.empty() || !actions_.IsUserAdmin()) {
        Tell(writeProblem.empty() ? std::wstring(kNeedAdministratorText) : writeProblem,
             writeProblem.empty() ? MB_OK : MB_OK | MB_ICONERROR);
        exitCode_ = kExitFailed;
        return false;
    }

    // Switch: the command line's; the immediate actions run in a second
    // process too and never reach the running instance.
    parsed_ = ParseCommandLine(commandLine, PathExistsAnywhere);
    platform::debug::OutputF(L"start-up: switch %S", SwitchName(parsed_.which));

    // Without the lock nothing may run: another Tavlo could be working on the
    // same machine. A machine that is not there has no Tavlo to close.
    if (lockProblem != ERROR_SUCCESS) {
        if (lockProblem == ERROR_PATH_NOT_FOUND && parsed_.which == Switch::Shutdown)
            return false;
        const std::wstring machine = platform::text::FromUtf8(platform::prefix::Root().string());
        std::wstring problem;
        if (lockProblem == ERROR_PATH_NOT_FOUND)
            problem =
                platform::text::Format(L"There is no machine in %ls: its folder is missing or empty, and "
                                       L"this start did not make one.",
                                       machine.c_str());
        else if (lockProblem == ERROR_OPEN_FAILED)
            problem = platform::text::Format(
                L"Tavlo cannot make sure that it alone works on the machine in %ls: its lock file %ls is not "
                L"a "
                L"file (a FIFO, a socket, a device or a folder stands in its place). Remove it and start "
                L"again. Nothing was changed.",
                machine.c_str(), InstanceLockFile(LoadStringResource(128)).c_str());
        else
            problem =
                platform::text::Format(L"Tavlo cannot make sure that it alone works on the machine in %ls: "
                                       L"%ls must be a folder of this user that nobody else may enter, "
                                       L"and a lock file in it must be possible. Nothing was changed.",
                                       machine.c_str(), InstanceFolder().c_str());
        Tell(problem, MB_OK | MB_ICONERROR);
        exitCode_ = kExitFailed;
        return false;
    }

    bool endNow = false;
    ActOnSwitchAtOnce(endNow);
    if (endNow)
        return false;

    // Hand-over: another instance runs, and exactly one command goes to it.
    if (otherInstance_) {
        HandOver();
        if (!handedOver_) {
            Tell(
                platform::text::Format(L"Tavlo already runs for the machine in %ls, but it did not take this "
                                       L"start's command.",
                                       platform::text::FromUtf8(platform::prefix::Root().string()).c_str()),
                MB_OK | MB_ICONEXCLAMATION);
            exitCode_ = kExitMachineInUse;
        }
        return false;
    }

    // Switches without a window: nothing runs, and these only make sense
    // for a running instance.
    switch (parsed_.which) {
    case Switch::Shutdown:
        return false;
    case Switch::Report:
        RunSurvey(0);
        return false;
    case Switch::Uninstall:
        RunSurvey(1);
        return false;
    default:
        break;
    }

    // A start at log-on shows the window; without a display there is none
    // to show.
    const std::wstring task = actions_.ScheduledTask();
    if (!task.empty() && unattended_ && parsed_.which != Switch::Scan && parsed_.which != Switch::Defrag) {
        Tell(platform::text::Format(L"The scheduled task %ls started Tavlo without a display: there is no "
                                    L"window to show, so nothing was done.",
                                    task.c_str()),
             MB_OK);
        exitCode_ = kExitFailed;
        return false;
    }

    // Main window, listening for hand-overs, and the schedule runner.
    mainFrame_ = std::make_unique<CMainFrame>(engineFactory_);
    if (!mainFrame_->Create()) {
        mainFrame_.reset();
        return false;
    }
    mainFrame_->SetCommandTarget([this](UINT id) { return OnCommand(id); });
    // A forced close ends the program, not only its window: every loop a
    // question or a dialog still runs ends with the program's.
    mainFrame_->SetForcedEnd([] { QCoreApplication::exit(0); });
    // The end of the desktop session: the main window may refuse it while a
    // scan runs, and shuts down when it goes ahead.
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        sessionConnection_ =
            QObject::connect(gui, &QGuiApplication::commitDataRequest, [this](QSessionManager& m) {
                if (!mainFrame_)
                    return;
                if (SendMessage(mainFrame_.get(), WM_QUERYENDSESSION, 0, 0) == FALSE)
                    m.cancel();
                else
                    SendMessage(mainFrame_.get(), WM_ENDSESSION, TRUE, 0);
            });
    }
    StartListening();
    // The scheduled scans and defragmentations run while the program runs.
    scheduleRunner_ = std::make_unique<CScheduleRunner>();
    scheduleRunner_->Start();
    mainFrame_->show();
    mainFrame_->update();

    // Run counters.
    WriteRunCounters();

    // Pending work the switch asked for.
    bool started = true;
    if (parsed_.which == Switch::Scan)
        started = mainFrame_->StartScan();
    else if (parsed_.which == Switch::Defrag)
        started = mainFrame_->StartScheduledDefrag();
    else if (parsed_.which == Switch::File)
        mainFrame_->OpenFileExtensionPage(parsed_.extension);

    // A scheduled run ends with its work, so the desktop's entry that started
    // it ends then too; so does a run nobody watches (no display), which has
    // no window to close.
    if ((!task.empty() || unattended_) &&
        (parsed_.which == Switch::Scan || parsed_.which == Switch::Defrag)) {
        const bool scan = parsed_.which == Switch::Scan;
        if (!started) {
            const wchar_t* work = scan ? L"scan" : L"defragmentation";
            Tell(task.empty() ? platform::text::Format(L"The %ls could not start.", work)
                              : platform::text::Format(L"The scheduled %ls of task %ls could not start.",
                                                       work, task.c_str()),
                 MB_OK | MB_ICONEXCLAMATION);
            exitCode_ = kExitFailed;
            return false;
        }
        job_ = std::make_unique<CScheduledJob>(*mainFrame_, scan, task,
                                               [](int code) { QCoreApplication::exit(code); });
    }
    return true;
}

void CHalvexApp::ShowStartNotices(const std::wstring& rollBackReport, bool scheduledRunNotes)
{
    if (!mainFrame_)
        return;
    // Shown from the message loop: a box opened before it runs would keep
    // its own loop, which a second start's -shutdown could not end.
    CMainFrame* frame = mainFrame_.get();
    QTimer::singleShot(0, frame, [frame, rollBackReport, scheduledRunNotes] {
        if (!rollBackReport.empty() && !frame->ClosingByForce())
            MessageBox(nullptr, rollBackReport, L"", MB_OK | MB_ICONINFORMATION);
        // The notes go from the profile only when they are shown.
        if (!scheduledRunNotes || frame->ClosingByForce())
            return;
        if (const std::wstring notes = TakeScheduledRunNotes(); !notes.empty())
            MessageBox(nullptr, L"While Tavlo was closed:\n\n" + notes, L"", MB_OK | MB_ICONINFORMATION);
    });
}

bool CHalvexApp::TakeInstanceLock(const std::wstring& windowClass, DWORD& lockProblem)
{
    lock_ = std::make_unique<InstanceLock>(LoadStringResource(128));
    DWORD result = lock_->Acquire();
    if (result == ERROR_ALREADY_EXISTS && !windowClass.empty()) {
        // Another start has the machine. Its window takes the command once it
        // is open (that start may still be opening it); when that start ends
        // meanwhile, this one takes the machine.
        const auto until = std::chrono::steady_clock::now() + kHandOverWindowWait;
        for (;;) {
            if (HandOverClient::Find(windowClass, std::chrono::milliseconds(2000))) {
                lock_.reset();
                otherInstance_ = true;
                return true;
            }
            result = lock_->Acquire();
            if (result != ERROR_ALREADY_EXISTS || std::chrono::steady_clock::now() >= until)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    if (result == ERROR_SUCCESS)
        return true;
    lock_.reset();
    if (result != ERROR_ALREADY_EXISTS) {
        // Said once the rights are known: a read-only or full machine is
        // said as such.
        lockProblem = result;
        return true;
    }
    Tell(platform::text::Format(L"Tavlo already runs for the machine in %ls, but its window does not answer. "
                                L"This start ends; try again once that window is open.",
                                platform::text::FromUtf8(platform::prefix::Root().string()).c_str()),
         MB_OK | MB_ICONEXCLAMATION);
    exitCode_ = kExitMachineInUse;
    return false;
}

void CHalvexApp::Tell(const std::wstring& text, UINT type)
{
    // Standard error is what a start without a screen, a timer's journal and
    // a crontab's mail keep.
    std::fprintf(stderr, "Tavlo: %s\n", platform::text::ToUtf8(text).c_str());
    std::fflush(stderr);
    if (!unattended_ && !platform::ui::NobodySees())
        MessageBox(nullptr, text, L"", type);
}

bool CHalvexApp::OnCommand(UINT id)
{
    if (id == ID_APP_ABOUT && mainFrame_) {
        mainFrame_->ShowAboutPage();
        return true;
    }
    // The tray's Update (the main window asks only while not busy).
    if (id == ID_TRAY_UPDATE) {
        CheckForUpdates();
        return true;
    }
    return false;
}

void CHalvexApp::ActOnSwitchAtOnce(bool& endNow)
{
    switch (parsed_.which) {
    case Switch::Install:
        WriteInstallTime();
        actions_.InstallOpenWithHook();
        endNow = true;
        break;
    case Switch::AddTask:
        actions_.CreateStandardTasks();
        endNow = true;
        break;
    case Switch::LaunchOnLogon:
        actions_.SetLaunchOnStartup(true);
        endNow = true;
        break;
    case Switch::Uninstall:
        // Both standard tasks go, the defragmentation one too, so no task of
        // the program is left to run it after it has been removed.
        actions_.DeleteUserSchedules();
        actions_.SetLaunchOnStartup(false);
        actions_.DeleteStandardTasks();
        actions_.RemoveDesktopEntries();
        actions_.RemoveOpenWithHook();
        break;
    default:
        break;
    }
}

void CHalvexApp::HandOver()
{
    auto client = HandOverClient::Find(GetWindowClassName(), std::chrono::milliseconds(2000));
    if (!client) {
        platform::debug::Output(L"start-up: the running instance's window is gone");
        return;
    }
    client->SetReplyTimeout(handOverTimeout_);
    DWORD result = ERROR_SUCCESS;
    switch (parsed_.which) {
    case Switch::Scan:
        result = client->Send(WM_APP_START_SCAN);
        break;
    case Switch::Defrag:
        result = client->Send(WM_APP_START_DEFRAG);
        break;
    case Switch::Shutdown:
        result = client->Post(WM_APP_FORCE_CLOSE);
        break;
    case Switch::File: {
        const std::vector<std::uint8_t> data = platform::text::ToUtf16LE(parsed_.extension, true);
        result = client->CopyData(0, data);
        break;
    }
    default:
        result = client->Restore();
        break;
    }
    handedOver_ = result == ERROR_SUCCESS;
    platform::debug::OutputF(L"start-up: command handed to the running instance (%u)", result);
}

void CHalvexApp::StartListening()
{
    if (!lock_)
        return; // without the lock another instance may own the name
    server_ = std::make_unique<HandOverServer>(GetWindowClassName(), mainFrame_.get());
    server_->AllowSend(WM_APP_START_SCAN);
    server_->AllowSend(WM_APP_START_DEFRAG);
    server_->AllowPost(WM_APP_FORCE_CLOSE);
    server_->AllowCopyData(0, (MAX_PATH + 1) * 2, IsAcceptableExtensionPayload);
    server_->AllowRestore();
    if (!server_->Listen())
        platform::debug::Output(L"start-up: a second start cannot reach this instance");
}

void CHalvexApp::WriteInstallTime()
{
    Key key;
    const std::wstring path = ProfileKeyPath(GetCompanyName(), GetAppName());
    if (reg::CreateKey(reg::HKEY_LOCAL_MACHINE, path, KEY_ALL_ACCESS, key.Put()) != ERROR_SUCCESS) {
        platform::debug::Output(L"-install: the machine key cannot be written");
        return;
    }
    const std::uint64_t now = NowAsFileTime();
    std::uint8_t bytes[8];
    for (int i = 0; i < 8; ++i)
        bytes[i] = std::uint8_t(now >> (8 * i));
    reg::SetValue(key.get(), L"InstallTime", REG_QWORD, bytes, sizeof bytes);
}

std::wstring CHalvexApp::ReadInstallTimeText()
{
    Key key;
    const std::wstring path = ProfileKeyPath(GetCompanyName(), GetAppName());
    if (reg::OpenKey(reg::HKEY_LOCAL_MACHINE, path, KEY_READ, key.Put()) != ERROR_SUCCESS)
        return {};
    std::uint8_t bytes[8] = {};
    DWORD size = sizeof bytes;
    DWORD type = 0;
    // A value that cannot be read gives an empty text, not an unset buffer.
    if (reg::QueryValue(key.get(), L"InstallTime", &type, bytes, &size) != ERROR_SUCCESS || size != 8)
        return {};
    std::uint64_t ft = 0;
    for (int i = 0; i < 8; ++i)
        ft |= std::uint64_t(bytes[i]) << (8 * i);
    return FormatTime(static_cast<std::time_t>(platform::filetime::ToUnixSeconds(ft)), false,
                      "%Y-%m-%d %H:%M:%S");
}

void CHalvexApp::RunSurvey(int action)
{
    SurveyArgs args;
    args.companyName = GetCompanyName();
    args.appName = GetAppName();
    args.pidNumber = GetPidNumber();
    args.vendorId = GetVendorId();
    args.cpid = GetCpid();
    args.languageId = GetLanguageId();
    args.appVersion = GetAppVersion();
    args.installTime = ReadInstallTimeText();
    actions_.ReportSurvey(args, action);
}

void CHalvexApp::WriteRunCounters()
{
    ui::IProfile& profile = ui::Profile();
    runCount_ = profile.GetInt(L"", L"RunCount", 0) + 1;
    if (runCount_ <= 1) {
        const std::time_t now = std::time(nullptr);
        profile.WriteString(L"", L"INSTALLDATE", FormatTime(now, true, "%H:%M:%S %d-%m-%Y"));
        profile.WriteString(L"", L"INSTALLDATELOCAL", FormatTime(now, false, "%H:%M:%S %d-%m-%Y"));
    }
    profile.WriteInt(L"", L"RunCount", static_cast<int>(runCount_));
    profile.WriteInt(L"", L"FROMSCHEDULE", parsed_.which == Switch::Scan ? 1 : 0);
}

namespace {

// A click on an update command always answers: when the updater could not
// be reached, the user learns why instead of seeing nothing happen.
void SayUpdaterMissing(const CUpdaterBridge& bridge)
{
    if (bridge.Ran())
        return;
    std::wstring text = GetAppName() + L" cannot look for updates here: ";
    text += GetUpdaterPath().empty() ? L"no updater is set up for this installation."
                                     : L"the updater this installation names is missing or cannot be used (" +
                                           GetUpdaterPath() + L").";
    text += L" Nothing was changed.";
    platform::debug::Output(L"Updater: " + text);
    MessageBox(nullptr, text, L"", MB_OK | MB_ICONINFORMATION);
}

} // namespace

int CHalvexApp::CheckForUpdates()
{
    CUpdaterBridge bridge;
    const int result = bridge.CheckForUpdates(GetUpdaterPath());
    SayUpdaterMissing(bridge);
    return result;
}

int CHalvexApp::ShowUpdaterSettings(void* owner)
{
    CUpdaterBridge bridge;
    const int result = bridge.ShowUpdateSettings(GetUpdaterPath(), owner);
    SayUpdaterMissing(bridge);
    return result;
}

} // namespace app
