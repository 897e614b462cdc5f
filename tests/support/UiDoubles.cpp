// UiDoubles.cpp - the scripted and recording user-interface services.
#include "tests/support/UiDoubles.h"

namespace platform::ui {

namespace {

// Maps the button set in the type's low bits to its first button. For example, MB_YESNOCANCEL
// gives IDYES, and MB_OKCANCEL, which is not listed, falls to IDOK.
int FirstButton(UINT type)
{
    switch (type & MB_TYPEMASK) {
    case MB_YESNO:
    case MB_YESNOCANCEL:
        return IDYES;
    case MB_ABORTRETRYIGNORE:
        return IDABORT;
    case MB_RETRYCANCEL:
        return IDRETRY;
    default:
        return IDOK;
    }
}

// The timer source used while timers are held: Start ignores the timer and interval and returns -1
// for every request.
class HeldTimerSource : public TimerSource {
public:
    int Start(WindowTimers&, int) override { return -1; }
};

HeldTimerSource g_heldTimers;

} // namespace

// Releasing sets null rather than restoring an earlier source, so holds do not nest: one
// HoldTimers(false) ends them all.
void HoldTimers(bool held)
{
    SetTimerSource(held ? &g_heldTimers : nullptr);
}

void ScriptedMessageBoxes::Answer(int result)
{
    std::lock_guard lock(mutex_);
    answers_.push_back(result);
}

// The call is recorded before answering, so Calls also lists questions that got the default.
// Answers are used first in, first out: after Answer(IDNO), two calls give IDNO and then the
// type's first button.
int ScriptedMessageBoxes::Show(QWidget*, const std::wstring& text, const std::wstring& caption, UINT type)
{
    std::lock_guard lock(mutex_);
    calls_.push_back(Call{text, caption, type});
    if (answers_.empty())
        return FirstButton(type);
    const int r = answers_.front();
    answers_.pop_front();
    return r;
}

// Returns a copy taken under the lock, so a test can read it while another thread shows boxes.
std::vector<ScriptedMessageBoxes::Call> ScriptedMessageBoxes::Calls() const
{
    std::lock_guard lock(mutex_);
    return calls_;
}

void ScriptedFolderPicker::Answer(const std::wstring& folder)
{
    std::lock_guard lock(mutex_);
    answers_.push_back(folder);
}

// The title is recorded even with no answer queued. An empty queue or an empty queued answer
// returns false and leaves `chosen` as it was.
bool ScriptedFolderPicker::BrowseForFolder(QWidget*, const std::wstring& title, const std::wstring&,
                                           std::wstring& chosen)
{
    std::lock_guard lock(mutex_);
    titles_.push_back(title);
    if (answers_.empty())
        return false;
    std::wstring a = answers_.front();
    answers_.pop_front();
    if (a.empty())
        return false;
    chosen = a;
    return true;
}

std::vector<std::wstring> ScriptedFolderPicker::Titles() const
{
    std::lock_guard lock(mutex_);
    return titles_;
}

// Open and OpenFolder append to one list, so Opened does not tell them apart; both always report
// success.
DWORD RecordingShell::Open(const std::wstring& target)
{
    std::lock_guard lock(mutex_);
    opened_.push_back(target);
    return ERROR_SUCCESS;
}

DWORD RecordingShell::OpenFolder(const std::wstring& folder)
{
    std::lock_guard lock(mutex_);
    opened_.push_back(folder);
    return ERROR_SUCCESS;
}

std::vector<std::wstring> RecordingShell::Opened() const
{
    std::lock_guard lock(mutex_);
    return opened_;
}

BOOL RecordingReboot::RequestReboot()
{
    std::lock_guard lock(mutex_);
    ++count_;
    return TRUE;
}

bool RecordingReboot::RebootRequested() const
{
    std::lock_guard lock(mutex_);
    return count_ > 0;
}

int RecordingReboot::Count() const
{
    std::lock_guard lock(mutex_);
    return count_;
}

} // namespace platform::ui
