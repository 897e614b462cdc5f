// HalvexApp.h - the application object: decides at start-up what this
// process does. It prepares the process (program folder, settings.xml,
// profile key, single instance, window class, administrator check), acts on
// the command-line switch, hands the command to an instance that is already
// running and ends, or creates the main window and starts what the command
// line asked for.
#pragma once

#include "app/CommandLine.h"
#include "app/MainFrame.h"
#include "app/RegistryProfile.h"
#include "app/ScheduleRunner.h"
#include "app/StartupActions.h"
#include "platform/ui/instance.h"

#include <QMetaObject>

#include <chrono>
#include <memory>
#include <string>

namespace app {

// The administrator message of start-up.
inline constexpr const wchar_t* kNeedAdministratorText =
    L"You need to be an administrator to run this application.";

class CHalvexApp {
public:
    // `actions` stays the caller's and must outlive the application object.
    explicit CHalvexApp(IStartupActions& actions);
    ~CHalvexApp();

    // True to enter the message loop, false to end the process.
    bool InitInstance(const std::wstring& commandLine);
    int ExitInstance();

    // The program's folder as a Windows path, without a trailing backslash.
    std::wstring GetProgramFolder() const { return programFolder_; }
    // Host form of the same folder (where settings.xml and the skin are read).
    std::wstring GetProgramFolderHost() const { return programFolderHost_; }
    CMainFrame* MainFrame() const { return mainFrame_.get(); }
    DWORD RunCount() const { return runCount_; }
    // What the last InitInstance made of its command line.
    const CommandLine& Parsed() const { return parsed_; }
    // True when the command went to a running instance.
    bool HandedOver() const { return handedOver_; }
    const platform::ui::HandOverServer* Server() const { return server_.get(); }
    // What starts the scheduled tasks while the program runs (null before
    // the main window exists).
    CScheduleRunner* ScheduleRunner() const { return scheduleRunner_.get(); }

    // The outside updater (the settings' UUSPATH): every update with its
    // window, or its settings over `owner` (a native window handle). Both
    // answer 0; without an updater nothing is shown.
    static int CheckForUpdates();
    static int ShowUpdaterSettings(void* owner);

    // How the main window makes its maintenance engine (the program's own
    // unless set before InitInstance).
    void SetEngineFactory(CMainFrame::EngineFactory factory) { engineFactory_ = std::move(factory); }

    // How long a second start waits for the running instance to answer.
    void SetHandOverTimeout(std::chrono::milliseconds timeout) { handOverTimeout_ = timeout; }

    // Nobody watches this run (a scheduled run without a display): what the
    // user would be told in a box goes to standard error alone.
    void SetUnattended(bool unattended) { unattended_ = unattended; }
    // The work of a scheduled run, or of a -scan or -defrag nobody watches,
    // once InitInstance started it (null for any other start).
    const CScheduledJob* ScheduledJob() const { return job_.get(); }
    // The notices of a start (a roll back's report; with `scheduledRunNotes`
    // what scheduled runs did while the program was closed), each in a box
    // once the message loop runs; none once a forced close was asked.
    void ShowStartNotices(const std::wstring& rollBackReport, bool scheduledRunNotes);

private:
    void ActOnSwitchAtOnce(bool& endNow);
    void HandOver();
    void WriteInstallTime();
    std::wstring ReadInstallTimeText();
    void RunSurvey(int action);
    void WriteRunCounters();
    void StartListening();
    bool OnCommand(UINT id);
    bool TakeInstanceLock(const std::wstring& windowClass, DWORD& lockProblem);
    bool StartScheduledWork();
    void Tell(const std::wstring& text, UINT type);

    IStartupActions& actions_;
    std::wstring programFolder_;
    std::wstring programFolderHost_;
    std::unique_ptr<RegistryProfile> profile_;
    std::unique_ptr<platform::ui::InstanceLock> lock_;
    std::unique_ptr<platform::ui::HandOverServer> server_;
    std::unique_ptr<CMainFrame> mainFrame_;
    std::unique_ptr<CScheduleRunner> scheduleRunner_;
    std::unique_ptr<CScheduledJob> job_;
    CommandLine parsed_;
    bool otherInstance_ = false;
    // What ExitInstance returns: 0, or why start-up ended the process
    // (kExitFailed and the other codes of StartupActions.h).
    int exitCode_ = 0;
    bool unattended_ = false;
    bool handedOver_ = false;
    DWORD runCount_ = 0;
    std::chrono::milliseconds handOverTimeout_{std::chrono::seconds(30)};
    CMainFrame::EngineFactory engineFactory_ = CMainFrame::DefaultEngineFactory();
    QMetaObject::Connection sessionConnection_;
};

// Checks the text a second start sends with the copy-data form: UTF-16LE
// with one terminating zero, at most MAX_PATH characters, empty or a dot
// followed by characters that are neither control characters nor path
// separators.
bool IsAcceptableExtensionPayload(const std::vector<std::uint8_t>& payload);

} // namespace app
