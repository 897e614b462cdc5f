// UiDoubles.h - stand-ins for the user-interface services of
// platform/ui/services.h: message boxes and a folder picker that answer from
// a script, and a shell and a restart request that only record; and window
// timers that never elapse by themselves (platform/ui/timers.h). The checks
// and the test build of the program install them; the shipped program has
// none of them.
#pragma once

#include "platform/ui/services.h"
#include "platform/ui/timers.h"

#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace platform::ui {

// Answers from a queue and records every question. An empty queue answers
// the type's first button (IDOK, IDYES, IDABORT, IDRETRY).
class ScriptedMessageBoxes : public MessageBoxService {
public:
    struct Call {
        std::wstring text;
        std::wstring caption;
        UINT type;
    };
    void Answer(int result);
    int Show(QWidget* parent, const std::wstring& text, const std::wstring& caption, UINT type) override;
    std::vector<Call> Calls() const;

private:
    mutable std::mutex mutex_;
    std::deque<int> answers_;
    std::vector<Call> calls_;
};

class ScriptedFolderPicker : public FolderPickerService {
public:
    // An empty answer is a cancel.
    void Answer(const std::wstring& folder);
    bool BrowseForFolder(QWidget* parent, const std::wstring& title, const std::wstring& initialFolder,
                         std::wstring& chosen) override;
    std::vector<std::wstring> Titles() const;

private:
    mutable std::mutex mutex_;
    std::deque<std::wstring> answers_;
    std::vector<std::wstring> titles_;
};

// Records what would have been opened; starts nothing.
class RecordingShell : public ShellService {
public:
    DWORD Open(const std::wstring& target) override;
    DWORD OpenFolder(const std::wstring& folder) override;
    std::vector<std::wstring> Opened() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::wstring> opened_;
};

class RecordingReboot : public RebootService {
public:
    BOOL RequestReboot() override;
    bool RebootRequested() const override;
    int Count() const;

private:
    mutable std::mutex mutex_;
    int count_ = 0;
};

// Checks of real-time periods: while held, timers set anywhere in the
// process are kept (IsActive, Interval) but never elapse by themselves;
// WindowTimers::Fire delivers them.
void HoldTimers(bool held);

// HoldTimers for the life of a scope.
struct TimersHeldForTests {
    TimersHeldForTests() { HoldTimers(true); }
    ~TimersHeldForTests() { HoldTimers(false); }
    TimersHeldForTests(const TimersHeldForTests&) = delete;
    TimersHeldForTests& operator=(const TimersHeldForTests&) = delete;
};

} // namespace platform::ui
