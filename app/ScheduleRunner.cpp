// ScheduleRunner.cpp - the minute check of the work items, and the runs the
// desktop starts for them.
#include "app/ScheduleRunner.h"

#include "app/AppMessages.h"
#include "app/AppSettings.h"
#include "app/MainFrame.h"
#include "app/ProfileDefaults.h"
#include "app/StartupActions.h"
#include "app/TaskScheduler.h"
#include "app/pages/DefragPage.h"
#include "app/pages/ScanPage.h"
#include "platform/counttext.h"
#include "platform/debug.h"
#include "platform/library.h"
#include "platform/scheduler_host.h"
#include "platform/text.h"
#include "platform/ui/messages.h"
#include "ui/UiContext.h"

#include <cstdio>
#include <ctime>

namespace app {

CScheduleRunner::CScheduleRunner()
{
    Reset([] { return std::int64_t(std::time(nullptr)); }, ProgramExecutable());
    timer_.setInterval(60 * 1000);
    connect(&timer_, &QTimer::timeout, this, [this] { Check(); });
}

void CScheduleRunner::Reset(Clock clock, const std::filesystem::path& executable)
{
    clock_ = std::move(clock);
    platform::sched::ServiceConfig config = ProgramItems(executable);
    // Times the desktop starts while the program is closed are its to
    // start; starting them here too would run them twice.
    if (auto mirror = platform::sched::host::Installed())
        config.runsElsewhere = [mirror](const platform::sched::WorkItem& item,
                                        const platform::sched::Trigger& t) {
            return mirror->RunsElsewhere(item, t);
        };
    service_ = std::make_unique<platform::sched::Service>(std::move(config), clock_());
}

void CScheduleRunner::Start()
{
    timer_.start();
}

std::vector<std::wstring> CScheduleRunner::Check()
{
    return service_->Tick(clock_());
}

// ------------------------------------------------------ scheduled runs

namespace {

// The scan page's end code of a clean (WM_CLEAN_FINISHED) that ended as it
// should. Of its scan's codes, one whose online service did not answer (the
// malware look-up, the driver service) still ran to its end; any other end
// is a stop.
constexpr WPARAM kCleanEndedNormally = 0;

constexpr const wchar_t* kNotesValue = L"ScheduledRunNotes";
// The notes kept while nobody opens the program.
constexpr std::size_t kNotesKept = 10;

std::wstring LocalTimeText()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    char text[32] = {};
    if (localtime_r(&now, &local) == nullptr ||
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local) == 0)
        return {};
    return platform::text::FromUtf8(text);
}

DWORD Total(const ResultCounts& c)
{
    return c.registry + c.privacy + c.malware + c.startup + c.processes + c.drivers;
}

std::wstring Problems(DWORD n)
{
    return platform::text::CountText(n, L"problem", L"problems");
}

} // namespace

CScheduledJob::CScheduledJob(CMainFrame& frame, bool scan, std::wstring task, Done done)
    : frame_(frame), scan_(scan), task_(std::move(task)), done_(std::move(done))
{
    // The defragmenter reports its passes on the page alone, and an
    // automatic clean may find nothing to clean: their state is looked at
    // until the run is over.
    poll_.setInterval(250);
    connect(&poll_, &QTimer::timeout, this, &CScheduledJob::Poll);
    if (scan_)
        // The scan page hears of the scan's and the clean's end first.
        frame_.ScanPage().installEventFilter(this);
    else
        poll_.start();
}

CScheduledJob::~CScheduledJob()
{
    frame_.ScanPage().removeEventFilter(this);
}

bool CScheduledJob::eventFilter(QObject* watched, QEvent* event)
{
    const auto* m = platform::ui::WindowMessageEvent::From(event);
    if (m == nullptr || finished_ || (m->message != WM_SCAN_FINISHED && m->message != WM_CLEAN_FINISHED))
        return QObject::eventFilter(watched, event);
    // The page takes the message after this look: the end is looked at once
    // it has, when its counts are the ones the screen shows. Queued now, the
    // look still comes before whatever the page's handling queues (the close
    // of a -shutdown).
    const WPARAM code = m->wParam;
    if (m->message == WM_SCAN_FINISHED && !scanEnded_) {
        scanEnded_ = true;
        QTimer::singleShot(0, this, [this, code] { ScanEnded(code); });
    } else if (m->message == WM_CLEAN_FINISHED && scanEnded_) {
        QTimer::singleShot(0, this, [this, code] { CleanEnded(code); });
    }
    return QObject::eventFilter(watched, event);
}

void CScheduledJob::ScanEnded(WPARAM code)
{
    found_ = Total(frame_.ScanPage().GetResultCounts());
    if (code != CScanPage::kScanEndedNormally && code != CScanPage::kScanServerError) {
        Finish(kExitFailed,
               L"the scan was stopped before its end (" + Problems(found_) + L" found until then)");
        return;
    }
    incomplete_ = code == CScanPage::kScanServerError;
    if (ui::Profile().GetInt(L"", L"AutoClean", kAutoCleanDefault) != 0) {
        // The page's automatic clean follows; when it finds nothing to
        // clean, the page ends the scan's flow without one.
        poll_.start();
        return;
    }
    Finish(incomplete_ ? kExitFailed : 0, ScanAccount());
}

void CScheduledJob::CleanEnded(WPARAM code)
{
    const DWORD left = Total(frame_.ScanPage().GetRemainingCounts());
    const std::wstring what = ScanAccount() + L"; after the automatic clean " + Problems(left) +
                              (left == 1 ? L" is" : L" are") + L" left";
    if (code != kCleanEndedNormally)
        Finish(kExitFailed, what + L" (the clean did not end as it should)");
    else
        Finish(incomplete_ ? kExitFailed : 0, what);
}

std::wstring CScheduledJob::ScanAccount() const
{
    if (!incomplete_)
        return L"the scan found " + Problems(found_);
    // Exit code and words say alike that the results may lack what the
    // service would have told.
    return L"the scan ran to its end and found " + Problems(found_) +
           L", but an online service it asks (the malware look-up or the driver service) did not answer, "
           L"so the results may be incomplete";
}

void CScheduledJob::Poll()
{
    if (finished_)
        return;
    if (scan_) {
        const CScanPage& page = frame_.ScanPage();
        if (frame_.IsBusy() || page.IsScanning() || page.IsCleaning())
            return;
        Finish(incomplete_ ? kExitFailed : 0,
               ScanAccount() + L"; the automatic clean found nothing to clean");
        return;
    }
    CDefragPage& page = frame_.DefragPage();
    if (page.IsRunning())
        return;
    if (page.IsCancelled())
        Finish(kExitFailed, L"the defragmentation was stopped before its end");
    else
        Finish(0, L"the defragmentation ended");
}

void CScheduledJob::Finish(int code, const std::wstring& what)
{
    if (finished_)
        return;
    finished_ = true;
    exitCode_ = code;
    poll_.stop();
    const wchar_t* work = scan_ ? L"scan" : L"defragmentation";
    account_ = task_.empty() ? platform::text::Format(L"The %ls started without a display at %ls: %ls.", work,
                                                      LocalTimeText().c_str(), what.c_str())
                             : platform::text::Format(L"The scheduled %ls of task %ls at %ls: %ls.", work,
                                                      task_.c_str(), LocalTimeText().c_str(), what.c_str());
    // Nobody sees this run's results: its account says, as they would,
    // below which keys the scan did not look.
    if (scan_)
        if (const std::wstring stopped = frame_.ScanPage().WalksStoppedNote(); !stopped.empty())
            account_ += L" " + stopped;
    std::fprintf(stderr, "Tavlo: %s\n", platform::text::ToUtf8(account_).c_str());
    std::fflush(stderr);
    platform::debug::Output(L"scheduled run: " + account_);
    // A start by hand is told where it was started; a scheduled one also at
    // the next open.
    if (!task_.empty())
        AddScheduledRunNote(account_);
    if (done_)
        done_(code);
}

void AddScheduledRunNote(const std::wstring& text)
{
    std::wstring notes = ui::Profile().GetString(L"", kNotesValue, L"");
    std::vector<std::wstring> lines;
    for (std::size_t from = 0; from < notes.size();) {
        const std::size_t end = std::min(notes.find(L'\n', from), notes.size());
        if (end > from)
            lines.push_back(notes.substr(from, end - from));
        from = end + 1;
    }
    lines.push_back(text);
    if (lines.size() > kNotesKept)
        lines.erase(lines.begin(), lines.end() - kNotesKept);
    notes.clear();
    for (const std::wstring& line : lines)
        notes += (notes.empty() ? L"" : L"\n") + line;
    ui::Profile().WriteString(L"", kNotesValue, notes);
}

std::wstring TakeScheduledRunNotes()
{
    const std::wstring notes = ui::Profile().GetString(L"", kNotesValue, L"");
    if (!notes.empty())
        ui::Profile().DeleteValue(L"", kNotesValue);
    return notes;
}

namespace {

class Unattended final : public platform::ui::MessageBoxService {
public:
    int Show(QWidget*, const std::wstring& text, const std::wstring&, UINT type) override
    {
        std::fprintf(stderr, "Tavlo: %s\n", platform::text::ToUtf8(text).c_str());
        std::fflush(stderr);
        return platform::ui::LeastActingAnswer(type);
    }
};

} // namespace

platform::ui::MessageBoxService& UnattendedMessageBoxes()
{
    static Unattended boxes;
    return boxes;
}

} // namespace app
