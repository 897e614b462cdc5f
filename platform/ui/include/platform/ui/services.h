// services.h - the user-interface services the program asks the system for:
// message boxes, the folder picker, opening things with the desktop's
// handler, and the restart request. Each is a small interface with one
// process-wide current instance, the real one unless another is installed,
// so a caller can answer the questions itself (the checks script them with
// tests/support/UiDoubles.h) and nothing has to wait for a person or start a
// browser.
#pragma once

#include "platform/wintypes.h"

#include <string>

class QWidget;

namespace platform::ui {

// ---------------------------------------------------------------- message box

// MessageBox type bits.
constexpr UINT MB_OK = 0x0;
constexpr UINT MB_OKCANCEL = 0x1;
constexpr UINT MB_ABORTRETRYIGNORE = 0x2;
constexpr UINT MB_YESNOCANCEL = 0x3;
constexpr UINT MB_YESNO = 0x4;
constexpr UINT MB_RETRYCANCEL = 0x5;
constexpr UINT MB_TYPEMASK = 0xF;
constexpr UINT MB_ICONHAND = 0x10;
constexpr UINT MB_ICONERROR = MB_ICONHAND;
constexpr UINT MB_ICONQUESTION = 0x20;
constexpr UINT MB_ICONEXCLAMATION = 0x30;
constexpr UINT MB_ICONWARNING = MB_ICONEXCLAMATION;
constexpr UINT MB_ICONASTERISK = 0x40;
constexpr UINT MB_ICONINFORMATION = MB_ICONASTERISK;
constexpr UINT MB_ICONMASK = 0xF0;
constexpr UINT MB_DEFBUTTON2 = 0x100;

// Results.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

class MessageBoxService {
public:
    virtual ~MessageBoxService() = default;
    // An empty caption means the program's own name.
    virtual int Show(QWidget* parent, const std::wstring& text, const std::wstring& caption, UINT type) = 0;
};

// The current service shows the question; the default one is a real dialog.
int MessageBox(QWidget* parent, const std::wstring& text, const std::wstring& caption, UINT type);
// Installs a service (null restores the real dialogs); returns the previous one.
// The caller keeps ownership.
MessageBoxService* SetMessageBoxService(MessageBoxService* service);

// The answer of a box of this type that acts least: OK, No, Cancel or Abort
// (what a box nobody may answer gives).
int LeastActingAnswer(UINT type);

// Whether nobody sees the program's windows: a run on the offscreen platform
// that no scripted user drives. Nobody can answer a question there, and a
// box's own loop would hold the program for ever, so the real services show
// nothing: a message box writes its text to standard error and gives at once
// the answer that acts least, the folder picker gives "cancelled". False
// (somebody sees) until the program says otherwise at its start.
void SetNobodySees(bool nobodySees);
bool NobodySees();
// What a box nobody sees says instead: "<program>: <text>" on standard
// error, the program named as its process is.
void SayUnseen(const std::wstring& text);

// Closes every question still open (message boxes, dialogs, popup menus) as
// its close button or Escape would: when the program is told to end, nobody
// is left to answer them, and each one's caller goes on with that answer.
void DismissOpenQuestions();

// --------------------------------------------------------------- folder picker

class FolderPickerService {
public:
    virtual ~FolderPickerService() = default;
    // Lets the user choose a folder. True with the chosen folder as a Windows
    // path; false when the user cancelled.
    virtual bool BrowseForFolder(QWidget* parent, const std::wstring& title,
                                 const std::wstring& initialFolder, std::wstring& chosen) = 0;
};

bool BrowseForFolder(QWidget* parent, const std::wstring& title, const std::wstring& initialFolder,
                     std::wstring& chosen);
FolderPickerService* SetFolderPickerService(FolderPickerService* service);

// --------------------------------------------------------------------- shell

class ShellService {
public:
    virtual ~ShellService() = default;
    // Opens a web address (http, https or mailto) or an existing file or folder
    // (a Windows path) with the desktop's handler. ERROR_SUCCESS when the
    // handler was started; ERROR_INVALID_PARAMETER for anything else.
    virtual DWORD Open(const std::wstring& target) = 0;
    // Opens an existing folder (a Windows path) and nothing else:
    // ERROR_DIRECTORY when the path is not a folder.
    virtual DWORD OpenFolder(const std::wstring& folder) = 0;
};

DWORD ShellOpen(const std::wstring& target);
DWORD ShellOpenFolder(const std::wstring& folder);
ShellService* SetShellService(ShellService* service);

// ---------------------------------------------------------------- restart

// "Restart Windows" never restarts this computer: the request is recorded and
// the prefix's pending file operations are carried out, as a restart would.
class RebootService {
public:
    virtual ~RebootService() = default;
    // TRUE when the request was taken.
    virtual BOOL RequestReboot() = 0;
    virtual bool RebootRequested() const = 0;
    // What the last restart left undone, in sentences for the user (the
    // files that stayed and why); empty when it did all it was asked.
    virtual std::wstring Outcome() const { return {}; }
};

BOOL RequestReboot();
bool RebootRequested();
std::wstring RebootOutcome();
RebootService* SetRebootService(RebootService* service);

// ------------------------------------------------------------- shell checks

// What the shell service accepts to open: an http, https or mailto address.
bool IsOpenableUrl(const std::wstring& target);

} // namespace platform::ui
