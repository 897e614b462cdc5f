// TestScript.h - a scripted user for checks of the whole program without a
// person at the screen (the end-to-end tests, headless demonstrations).
//
// Active only when the environment variable TAVLO_TEST_SCRIPT names a text
// file; otherwise nothing here runs. The file holds one command a line,
// carried out in order on the window thread once the main window is up;
// blank lines and lines starting with '#' are skipped. Windows are named by
// their object names: a control by its control id ("1001"), a page by its
// dialog template ("dlg315"); when several windows share a name, the first
// visible one is taken.
//
//   wait <name> [ms]          until a visible window of that name exists
//                             (default: TAVLO_TEST_WAIT_MS, else 120000 ms)
//   gone <name> [ms]          until no visible window of that name is left
//                             (default as for wait)
//   click <name>              a left-button press and release in the middle
//                             of the window
//   send <name> <msg> <wParam> [lParam]
//                             sends a window message (numbers in decimal)
//   post <name> <msg> <wParam> [lParam]
//                             posts it: the next command runs while the
//                             window works on it (a question it asks)
//   press <caption>           clicks the visible button with that caption,
//                             in the open question first (a program click,
//                             no pointer)
//   unfold <page>             unfolds every group and root of the page's
//                             grouped list
//   ignore <page> <text>      clicks the "Ignore" column of the first row of
//                             the page's grouped list whose caption holds
//                             the text (the rest of the line)
//   open <title>              opens the feature of that home-screen title
//                             (the rest of the line), as its button would
//   action <page> <column> <text>
//                             clicks the middle of list column <column> (1
//                             the first column after the caption) in the
//                             first row of the page's grouped list whose
//                             caption holds the text (the rest of the line)
//   shelllog <file>           from now on nothing is opened with the
//                             desktop's handler: each target is written to
//                             the file instead, one a line, UTF-8
//   pause <ms>                lets the program run that long
//   failcreate <name>         from now on every file made whose name starts
//                             with <name> fails as on a full disk
//                             (tests/support/WriteFaults.h)
//   killatrename <before|after> <file>
//                             the program ends with SIGKILL at the rename
//                             that gives <file> its name, just before or
//                             just after it (tests/support/WriteFaults.h)
//   tickroot <page> <caption> clicks the check box of the first root of the
//                             page's grouped list with that caption (the
//                             rest of the line)
//   dump <page> <file>        writes the captions of the page's list rows,
//                             one a line, UTF-8 (the file name is the rest
//                             of the line); for a table control (by its
//                             control id), its rows, cells separated by tabs;
//                             for a tree or list view, its top-level rows
//                             with their columns separated by tabs; for a
//                             text box or a shown label, its text; for a button (a check
//                             box), its caption, ticked (1 or 0), enabled
//                             (1 or 0) and tool tip, separated by tabs
//   select <table> <text>     selects the first row of the table control
//                             with a cell holding the text
//   expand <view> <text>      expands the first item of the tree view whose
//                             text holds the text (the rest of the line)
//   pick <view> <text>        makes that item the current one
//   grab <name> <file>        saves a PNG picture of the window
//
// On a real X display (xdotool on PATH), as a person would:
//   xclick <name>             the pointer clicks the middle of the window
//   xbutton <caption>         the pointer clicks the visible button with that
//                             caption (a question's "Yes", "Minimize")
//   xcheck <page> <text>      the pointer clicks the check box of the first
//                             row whose caption holds the text, once there
//                             is one (a tool's loader fills its list late)
//   xignore <page> <text>     as ignore, with the pointer
//   xtab <index>              the pointer clicks the main window's tab
//   xkey <key>...             keys of the keyboard ("Tab", "Return", "Escape")
//   maximize <name>, normal <name>
//                             asks the window manager for that size and waits
//                             until the window has it
//   waitmodal                 until a question (a modal window) shows
//   modalinside               the open question lies wholly on the main
//                             window
//   minimized <name>          until the window is minimised (and not hidden)
//   shot <file>               saves a PNG picture of the whole display
//   hub <tab>                 shows the hub page of a tab (0 home, 1
//                             optimise, 2 disk, 3 settings)
//   folder <path>             the answer of the next folder picker (the
//                             rest of the line; empty: the user cancels);
//                             from then on no real picker opens
//   pickerinfo <file>         once the real folder picker is open, writes
//                             "shown=" (the folder it shows), "first=" (the
//                             first place it offers) as Windows paths,
//                             "places=" (how many), "firstname=" (the name
//                             the first place shows), "hostpath=" (1
//                             while a host path is on show), "cutplaces="
//                             (the places whose name the side bar cuts)
//                             and "cutdates=" (the modified dates the
//                             detail view cuts), each list "|"-separated
//   geometry <name> <file>    appends "<name> <width> <height>" of the
//                             window to the file
//   exit [code]               ends the program with the code (default 0)
//
// The notification area's commands (waittray, trayinfo, xtray, menuinfo,
// xmenu, balloon, xballoon, touch, waitfile) are listed in TestScriptTray.cpp,
// the results pages' (summary, rows) in TestScriptResults.cpp, the system
// tools' lists' (toggle, marks) in TestScriptTools.cpp, the process
// manager's (waitrow, norow, clicktab) in TestScriptProcesses.cpp, the look
// at a window's layout (layout) in TestScriptLayout.cpp.
//
// A command that fails (a window that never shows, a row that is not there,
// a file that cannot be written) writes "test script: ..." to standard error
// and ends the program with exit code 3; so does a script that cannot be
// read, before the program waits for anyone. Message boxes are not answered
// here: run with TAVLO_UI_AUTOANSWER set for that.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QTimer;
class QWidget;
namespace ui {
class CGroupList;
class CRLItem;
} // namespace ui

namespace app {

class CTestScript : public QObject {
    Q_OBJECT
public:
    // The exit code of a run whose script failed: a command that failed, or
    // a script that cannot be read.
    static constexpr int kExitScriptFailed = 3;

    // Reads TAVLO_TEST_SCRIPT; does nothing when it is not set. False (the
    // reason on the standard error) when it names a file that cannot be
    // read: the caller then ends the program with kExitScriptFailed instead
    // of running it with nobody to drive it.
    static bool StartFromEnvironment();

    // Runs the commands of the file; false (and nothing runs) when it cannot
    // be read.
    bool Start(const QString& path);

    // The first visible top-level or child window of that object name (any
    // one when none is visible), or null.
    static QWidget* FindWindow(const QString& name);

private:
    void Step();
    // Carries out one command; false when it failed. `done` false means
    // "not yet" (a wait that goes on).
    bool Run(const QString& line, bool& done);
    void Fail(const QString& why);

    QStringList lines_;
    int next_ = 0;
    qint64 waitStarted_ = -1;
    QTimer* timer_ = nullptr;
};

// The grouped list a page holds (or that is the window), or null.
ui::CGroupList* GroupListOf(QWidget* page);
// Where the item's row starts (client coordinates of the list); false while
// its group or root is folded.
bool ItemRowTop(ui::CGroupList& list, const ui::CRLItem* item, int& top);
// How long a wait of the script lasts when its line names no limit: what the
// test that runs the program has left of its own time (TAVLO_TEST_WAIT_MS),
// so a slow machine makes the run slow, never failed; else `usual`.
qint64 WaitLimit(qint64 usual);
// A wait: true while within the limit (done false), false once it passed.
bool KeepWaiting(qint64& started, qint64 limit, bool& done);

} // namespace app
