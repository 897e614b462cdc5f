// ScheduleRunner.h - the scheduler service as the program plays it: a
// prefix has none, so while Tavlo runs (also hidden in the tray) it checks
// each minute which work items are due and starts them as the service would
// (platform/scheduler.h): this program with "-scan" or "-defrag", whose
// second start hands the command to the running one. Missed times are not
// caught up. Where the desktop starts the items itself (a user systemd or a
// crontab, platform/scheduler_host.h) their times are left to it, so that
// they run while Tavlo is closed and never twice.
//
// A run the desktop started for a scheduled task is followed by
// CScheduledJob: it ends the program when its work ends, so the desktop's
// entry (a oneshot unit, say) ends with it, and leaves its account for the
// user's next open.
//
// Window thread only.
#pragma once

#include "platform/scheduler.h"
#include "platform/ui/services.h"

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace app {

class CScheduleRunner : public QObject {
    Q_OBJECT
public:
    // Unix seconds now.
    using Clock = std::function<std::int64_t()>;

    // The system clock, and this program's executable in the program folder.
    CScheduleRunner();

    // Counts from now by `clock` again (tests put their own in place); the
    // program started for a due item is `executable`. Items running under
    // the old service are no longer followed.
    void Reset(Clock clock, const std::filesystem::path& executable);

    // Checks each minute from now on.
    void Start();
    // One check at the clock's time; the names of the items started.
    std::vector<std::wstring> Check();

    platform::sched::Service& Service() { return *service_; }

private:
    Clock clock_;
    std::unique_ptr<platform::sched::Service> service_;
    QTimer timer_;
};

class CMainFrame;

// The work a scheduled run started in the main window (a scan, with the
// automatic clean the settings may ask for after it; or a defragmentation),
// followed to its end. Then `done` gets the run's exit code (0 when the
// work ended as it should, kExitFailed when it was stopped or failed, or
// when the scan's online service did not answer), and
// the account of the run has gone to standard error (the journal of a
// timer, the mail of a crontab line) and to the notes of the next open.
// A start by hand without a display (no task) is followed the same way; its
// account goes to standard error alone.
class CScheduledJob : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(int exitCode)>;
    // `scan`: the run's switch is "-scan", else "-defrag"; `task` empty for a
    // start by hand. The work must have been started.
    CScheduledJob(CMainFrame& frame, bool scan, std::wstring task, Done done);
    ~CScheduledJob() override;

    bool Finished() const { return finished_; }
    // The exit code the run ended with (once Finished).
    int ExitCode() const { return exitCode_; }
    // What the run did, in a sentence.
    const std::wstring& Account() const { return account_; }

private:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // The scan's and the automatic clean's ends, once the page has taken
    // them; the page's end codes.
    void ScanEnded(WPARAM code);
    void CleanEnded(WPARAM code);
    // What the scan found, in words.
    std::wstring ScanAccount() const;
    void Poll();
    void Finish(int code, const std::wstring& what);

    CMainFrame& frame_;
    bool scan_;
    std::wstring task_;
    Done done_;
    QTimer poll_;
    bool scanEnded_ = false;
    // Problems the scan found, before an automatic clean.
    DWORD found_ = 0;
    // The scan ran to its end, but an online service it asks did not answer.
    bool incomplete_ = false;
    bool finished_ = false;
    int exitCode_ = 0;
    std::wstring account_;
};

// The notes of scheduled runs the user has not seen yet (kept in the
// profile): one is added per run that ended or was refused; the next open
// takes them all (and they go).
void AddScheduledRunNote(const std::wstring& text);
std::wstring TakeScheduledRunNotes();

// The message boxes of a run nobody watches (no display): each text goes to
// standard error and the box is answered with the choice that acts least
// (OK, No, Cancel or Abort), so the run neither waits for a person nor does
// what nobody agreed to.
platform::ui::MessageBoxService& UnattendedMessageBoxes();

} // namespace app
