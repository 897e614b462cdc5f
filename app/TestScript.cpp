// TestScript.cpp - the scripted user.
#include "app/TestScript.h"

#include "app/HomePageManager.h"
#include "app/MainFrame.h"

#include "platform/fs.h"
#include "platform/ui/messages.h"
#include "platform/ui/services.h"
#include "tests/support/UiDoubles.h"
#include "tests/support/WriteFaults.h"
#include "ui/BaseFrameWnd.h"
#include "ui/GroupList.h"
#include "ui/RLIGroup.h"
#include "ui/RLIRoot.h"
#include "ui/RLItem.h"
#include "ui/ThemeLabel.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QListView>
#include <QMouseEvent>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProcess>
#include <QScreen>
#include <QTableWidget>
#include <QTextStream>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <QWidget>

#include <cstdio>
#include <cstdlib>

namespace app {

namespace {

// Pause between script steps. Each tick runs at most one command and then restarts the timer, so
// commands are at least this far apart and the program's events run in between.
constexpr int kStepMs = 50;
// Two minutes, the limit for the waiting commands. It applies unless a command gives its own limit
// or TAVLO_TEST_WAIT_MS overrides it through WaitLimit.
constexpr qint64 kDefaultWaitMs = 120000;

// Returns the page itself when it is a CGroupList, otherwise the first CGroupList among its
// descendants. A null page, or one with no such list, gives null.
ui::CGroupList* ListOf(QWidget* page)
{
    if (page == nullptr)
        return nullptr;
    if (auto* list = qobject_cast<ui::CGroupList*>(page))
        return list;
    return page->findChild<ui::CGroupList*>();
}

// Where an item's row starts (client coordinates of the list), when every
// group and root above it is laid out as the list draws them.
bool RowTop(ui::CGroupList& list, const ui::CRLItem* item, int& top);

// Where the first shown root of that caption starts (client coordinates),
// in an unfolded group.
bool RootTop(ui::CGroupList& list, const QString& caption, const ui::CRLIRoot*& found, int& top)
{
    // Starts at the list's scroll offset, so the result follows scrolling. Groups of height 0 are
    // not drawn and take no space; each drawn group takes its height plus a one-pixel gap.
    // Example: offset -40 and a first group of height 100 put the second group at 61.
    int y = list.ScrollOffsetRect().top;
    for (ui::CRLIGroup* group : list.Groups()) {
        const int height = group->GetHeight();
        if (height == 0)
            continue;
        // The group's first root starts below the group header, and each non-empty root after it
        // is one root height plus one pixel lower.
        int rootTop = y + ui::kGroupHeaderHeight;
        for (ui::CRLIRoot* r : group->roots) {
            if (r->GetCount() == 0)
                continue;
            // The caption must match the whole text. Roots in a folded group are stepped over, so
            // the search goes on into later groups.
            if (group->unfolded && QString::fromStdWString(r->rootCaption) == caption) {
                found = r;
                top = rootTop;
                return true;
            }
            rootTop += r->GetHeight() + 1;
        }
        y += height + 1;
    }
    return false;
}

// Walks the layout the same way as RootTop, but only into the group that owns the item's root.
// False when that group or that root is folded (the row is not drawn) or when the item is not
// found there.
bool RowTop(ui::CGroupList& list, const ui::CRLItem* item, int& top)
{
    const ui::CRLIRoot* root = item->Root();
    const ui::CRLIGroup* owner = root != nullptr ? root->Group() : nullptr;
    int y = list.ScrollOffsetRect().top;
    for (ui::CRLIGroup* group : list.Groups()) {
        const int height = group->GetHeight();
        if (height == 0)
            continue;
        if (group == owner) {
            if (!group->unfolded)
                return false;
            int rootTop = y + ui::kGroupHeaderHeight;
            for (ui::CRLIRoot* r : group->roots) {
                if (r->GetCount() == 0)
                    continue;
                if (r == root) {
                    if (!r->unfolded)
                        return false;
                    // The root's own caption takes the first row, then one row per item before
                    // this one. If kRowHeight were 20, the item at index 2 of a root at 50 would
                    // start at 50 + 20 + 40 = 110.
                    top = rootTop + ui::kRowHeight + ui::kRowHeight * r->IndexOf(item);
                    return true;
                }
                rootTop += r->GetHeight() + 1;
            }
            return false;
        }
        y += height + 1;
    }
    return false;
}

// Both events are delivered synchronously to the widget with sendEvent, not through the window
// system. Local and global positions come from the same point.
void SendClick(QWidget* target, QPoint at)
{
    const QPointF local(at);
    const QPointF global(target->mapToGlobal(at));
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    // The release reports no buttons held, as after a real release.
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(target, &release);
}

// A real click of the display's pointer (xdotool on an X display): the
// event travels through the X server and the window manager as a person's
// click does.
bool RealClick(QWidget* target, QPoint at)
{
    // xdotool works in screen coordinates. "--sync" makes it wait for the pointer to arrive before
    // clicking. True only when xdotool exits with 0.
    const QPoint global = target->mapToGlobal(at);
    return QProcess::execute(QStringLiteral("xdotool"),
                             {QStringLiteral("mousemove"), QStringLiteral("--sync"),
                              QString::number(global.x()), QString::number(global.y()),
                              QStringLiteral("click"), QStringLiteral("1")}) == 0;
}

// Real keys of the display's keyboard, as xdotool names them ("Tab", "Return").
bool RealKeys(const QStringList& keys)
{
    // Each list element becomes one argument after "key", so each names one key press.
    return QProcess::execute(QStringLiteral("xdotool"), QStringList{QStringLiteral("key")} + keys) == 0;
}

// Chooses the real or the synthetic click. The result of a real click is dropped here.
void Click(QWidget* target, QPoint at, bool real)
{
    if (real)
        RealClick(target, at);
    else
        SendClick(target, at);
}

// The visible button of the active dialog (or of any window) whose caption
// reads `text`, mnemonics aside.
QAbstractButton* ButtonByText(const QString& text)
{
    // The active modal window is searched first, so its buttons win over buttons with the same
    // caption elsewhere. The modal window may be searched again among the top-level widgets, which
    // finds nothing new.
    QList<QWidget*> tops;
    if (QWidget* modal = QApplication::activeModalWidget())
        tops << modal;
    tops << QApplication::topLevelWidgets();
    for (QWidget* top : tops)
        for (QAbstractButton* b : top->findChildren<QAbstractButton*>())
            if (b->isVisible() && b->text().remove(QLatin1Char('&')) == text)
                return b;
    return nullptr;
}

// The row of the list whose caption (for a row without one, its first
// column: a startup item's name) holds `text`, and the top of its row.
ui::CRLItem* RowOf(ui::CGroupList& list, const QString& text, int& top)
{
    // Takes the first item whose name contains the text. If that row is not laid out (a folded
    // group or root), the result is null even when a later item also matches.
    for (ui::CRLItem* item : list.Items()) {
        const std::wstring& name =
            item->caption.empty() && !item->columns.empty() ? item->columns.front() : item->caption;
        if (QString::fromStdWString(name).contains(text))
            return RowTop(list, item, top) ? item : nullptr;
    }
    return nullptr;
}

// The words of a command: the first `count` words, then the rest of the line
// as one more.
QStringList Split(const QString& line, int count)
{
    // Example: Split("wait  MainFrame 500", 2) gives "wait", then "MainFrame" (repeated spaces are
    // trimmed away), then "500" as the rest. Only the last part can hold inner spaces.
    QStringList parts;
    QString rest = line.trimmed();
    for (int i = 0; i < count && !rest.isEmpty(); ++i) {
        const int space = rest.indexOf(QLatin1Char(' '));
        if (space < 0) {
            parts << rest;
            rest.clear();
            break;
        }
        parts << rest.left(space);
        rest = rest.mid(space + 1).trimmed();
    }
    if (!rest.isEmpty())
        parts << rest;
    return parts;
}

// Opens nothing: each target goes to a file, one a line.
class ShellLog : public platform::ui::ShellService {
public:
    // The path comes from the "shelllog" command. Open and OpenFolder both just record their
    // target.
    explicit ShellLog(QString path) : path_(std::move(path)) {}
    DWORD Open(const std::wstring& target) override { return Write(target); }
    DWORD OpenFolder(const std::wstring& folder) override { return Write(folder); }

private:
    DWORD Write(const std::wstring& target)
    {
        // Opens in append mode on every call, so the file is created when missing and grows across
        // calls. Any failure to open is reported as ERROR_ACCESS_DENIED.
        QFile out(path_);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Append))
            return ERROR_ACCESS_DENIED;
        out.write(QString::fromStdWString(target).toUtf8() + '\n');
        return ERROR_SUCCESS;
    }
    QString path_;
};

} // namespace

// The environment value overrides the usual limit only when it is a positive number. Text that is
// not a number converts to 0, so the usual limit stays.
qint64 WaitLimit(qint64 usual)
{
    const char* text = std::getenv("TAVLO_TEST_WAIT_MS");
    const qint64 given = text != nullptr ? QByteArray(text).toLongLong() : 0;
    return given > 0 ? given : usual;
}

// Without the variable, or with it empty, no script runs, and this counts as success.
bool CTestScript::StartFromEnvironment()
{
    const char* path = std::getenv("TAVLO_TEST_SCRIPT");
    if (path == nullptr || *path == '\0')
        return true;
    // Lives as long as the application.
    auto* script = new CTestScript;
    // With the application object as its parent, the script is deleted when the application is.
    script->setParent(QCoreApplication::instance());
    if (script->Start(QString::fromLocal8Bit(path)))
        return true;
    // The event loop has not started: an exit asked for now would be lost
    // and the program would wait for a user who never comes.
    std::fprintf(stderr, "test script: cannot read %s\n", path);
    std::fflush(stderr);
    return false;
}

// Reads the whole script at once. After trimming, blank lines and lines beginning with '#' are
// dropped. False only when the file cannot be opened; the timer is then never started.
bool CTestScript::Start(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    QTextStream in(&file);
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (!line.isEmpty() && !line.startsWith(QLatin1Char('#')))
            lines_ << line;
    }
    // The timer is a child of the script, so it is deleted with it.
    timer_ = new QTimer(this);
    timer_->setInterval(kStepMs);
    connect(timer_, &QTimer::timeout, this, &CTestScript::Step);
    timer_->start();
    return true;
}

// Compares every top-level widget and each of its descendants by object name, checking the
// top-level widget before its children. Returns the first visible match. When none is visible, it
// returns the first hidden match, and null when nothing has the name.
QWidget* CTestScript::FindWindow(const QString& name)
{
    QWidget* any = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        QList<QWidget*> candidates = top->findChildren<QWidget*>(name);
        if (top->objectName() == name)
            candidates.prepend(top);
        for (QWidget* w : candidates) {
            if (w->isVisible())
                return w;
            if (any == nullptr)
                any = w;
        }
    }
    return any;
}

// Stopping the timer prevents further steps. The failure code goes to the event loop, so the
// program ends once control returns there.
void CTestScript::Fail(const QString& why)
{
    std::fprintf(stderr, "test script: %s\n", why.toLocal8Bit().constData());
    std::fflush(stderr);
    if (timer_ != nullptr)
        timer_->stop();
    QCoreApplication::exit(kExitScriptFailed);
}

// Each path through the loop returns after at most one command. When no lines remain, the timer
// stays stopped and the program runs on without the script.
void CTestScript::Step()
{
    // One command at a time; a message box's own loop may call in again.
    timer_->stop();
    while (next_ < lines_.size()) {
        bool done = true;
        const QString line = lines_[next_];
        // A command that returns false ends the script with the failing line reported.
        if (!Run(line, done)) {
            Fail(QStringLiteral("line \"%1\" failed").arg(line));
            return;
        }
        // A command that is not done is tried again on the next tick. waitStarted_ is kept, so its
        // time limit counts from the first attempt.
        if (!done) {
            timer_->start();
            return;
        }
        ++next_;
        // Reset so the next waiting command starts its own clock.
        waitStarted_ = -1;
        std::fprintf(stderr, "test script: done: %s\n", line.toLocal8Bit().constData());
        std::fflush(stderr);
        // Any line beginning with "exit" leaves the timer stopped, since the application is
        // already leaving its loop.
        if (line.startsWith(QLatin1String("exit")))
            return;
        // Let the program take what the command started before the next one.
        timer_->start();
        return;
    }
}

// Gives code outside the unnamed namespace access to ListOf.
ui::CGroupList* GroupListOf(QWidget* page)
{
    return ListOf(page);
}

// Gives code outside the unnamed namespace access to RowTop.
bool ItemRowTop(ui::CGroupList& list, const ui::CRLItem* item, int& top)
{
    return RowTop(list, item, top);
}

// Each handler sets `handled` when it knows the command and then returns its own success. Run
// stops at the first handler that claims the command.
bool RunTrayCommand(const QString& command, const QString& rest, bool& done, qint64& waitStarted,
                    bool& handled);
bool RunResultsCommand(const QString& command, const QString& rest, bool& handled);
bool RunProcessCommand(const QString& command, const QStringList& args, bool& done, qint64& waitStarted,
                       bool& handled);
bool RunToolsCommand(const QString& command, const QString& rest, bool& done, qint64& waitStarted,
                     bool& handled);
bool RunLayoutCommand(const QString& command, const QString& rest, bool& handled);

// Tries the handler groups in order, then the commands below. A command nobody knows returns
// false, which Step turns into a script failure.
bool CTestScript::Run(const QString& line, bool& done)
{
    const QStringList words = Split(line, 1);
    const QString command = words.value(0);

    // The notification area's commands (TestScriptTray.cpp).
    bool handled = false;
    const bool ok = RunTrayCommand(command, words.value(1), done, waitStarted_, handled);
    if (handled)
        return ok;
    // The results pages read as a user reads them (TestScriptResults.cpp).
    const bool read = RunResultsCommand(command, words.value(1), handled);
    if (handled)
        return read;
    // The process manager's list and tabs (TestScriptProcesses.cpp).
    const bool processes = RunProcessCommand(command, Split(line, 3).mid(1), done, waitStarted_, handled);
    if (handled)
        return processes;
    // The system tools' lists, switched row by row (TestScriptTools.cpp).
    const bool switched = RunToolsCommand(command, words.value(1), done, waitStarted_, handled);
    if (handled)
        return switched;
    // A window's layout as a user sees it (TestScriptLayout.cpp).
    const bool laidOut = RunLayoutCommand(command, words.value(1), handled);
    if (handled)
        return laidOut;

    if (command == QLatin1String("wait") || command == QLatin1String("gone")) {
        const QStringList args = Split(line, 2);
        // An optional third word gives the limit in milliseconds; without it the default limit,
        // possibly overridden from the environment, applies.
        const qint64 limit = args.size() > 2 ? args[2].toLongLong() : WaitLimit(kDefaultWaitMs);
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        if (waitStarted_ < 0)
            waitStarted_ = now;
        // "wait": until the window shows; "gone": until none of that name does.
        QWidget* w = FindWindow(args.value(1));
        // FindWindow prefers a visible match, so a hidden or null result means no window of that
        // name is showing. "wait" succeeds when one shows, "gone" when none does.
        if ((w != nullptr && w->isVisible()) == (command == QLatin1String("wait")))
            return true;
        // Past the limit the command fails, and Step ends the script.
        if (now - waitStarted_ > limit)
            return false;
        done = false;
        return true;
    }
    // Commands with an "x" in front use the display's real pointer and keys.
    const bool real = command.startsWith(QLatin1Char('x'));
    if (command == QLatin1String("click") || command == QLatin1String("xclick")) {
        QWidget* w = FindWindow(words.value(1));
        // A hidden or disabled widget fails the command instead of receiving a click.
        if (w == nullptr || !w->isVisible() || !w->isEnabled())
            return false;
        Click(w, w->rect().center(), real);
        return true;
    }
    if (command == QLatin1String("xbutton") || command == QLatin1String("press")) {
        // The caption is the rest of the line, so it may contain spaces.
        QAbstractButton* b = ButtonByText(Split(line, 1).value(1));
        if (b == nullptr || !b->isEnabled())
            return false;
        if (!real) {
            // A programmatic click emits the button's signals without any mouse event.
            b->click();
            return true;
        }
        return RealClick(b, b->rect().center());
    }
    if (command == QLatin1String("waitmodal") || command == QLatin1String("minimized")) {
        // Until a question (any modal window) shows, or the window is
        // minimised.
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        // Both commands share the timing scheme of "wait", but always use the default limit.
        if (waitStarted_ < 0)
            waitStarted_ = now;
        bool there = false;
        if (command == QLatin1String("waitmodal")) {
            QWidget* modal = QApplication::activeModalWidget();
            there = modal != nullptr && modal->isVisible();
        } else {
            QWidget* w = FindWindow(words.value(1));
            // A minimised window counts only while it still reports itself visible.
            there = w != nullptr && w->isMinimized() && w->isVisible();
        }
        if (there)
            return true;
        if (now - waitStarted_ > WaitLimit(kDefaultWaitMs))
            return false;
        done = false;
        return true;
    }
    if (command == QLatin1String("modalinside")) {
        // The question on screen lies wholly on the main window.
        QWidget* modal = QApplication::activeModalWidget();
        QWidget* frame = FindWindow(QStringLiteral("MainFrame"));
        if (modal == nullptr || frame == nullptr)
            return false;
        // frameGeometry includes the window frame, and contains() requires the whole question to
        // lie inside the main window.
        const QRect inside = frame->frameGeometry(), box = modal->frameGeometry();
        if (inside.contains(box))
            return true;
        std::fprintf(stderr, "test script: the question %d,%d %dx%d is not inside the window %d,%d %dx%d\n",
                     box.x(), box.y(), box.width(), box.height(), inside.x(), inside.y(), inside.width(),
                     inside.height());
        return false;
    }
    if (command == QLatin1String("pickerinfo")) {
        // The open folder picker as the user reads it: the folder it shows,
        // the first of the places it offers and that place's name, and
        // whether a host path is on show.
        auto* picker = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        QFile out(Split(line, 1).value(1));
        if (picker == nullptr || !out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        // Host paths are reported in the program's Windows form.
        auto windows = [](const QString& host) {
            return QString::fromStdWString(
                platform::fs::ToWindowsPath(std::filesystem::path(host.toStdString())));
        };
        const QList<QUrl> places = picker->sidebarUrls();
        // Children are found by object name; a missing child leaves its values empty, zero or
        // blank lists.
        auto* sidebar = picker->findChild<QListView*>(QStringLiteral("sidebar"));
        // The display text of the side bar's first row, or empty when there is no side bar or
        // model.
        const QString firstName = sidebar != nullptr && sidebar->model() != nullptr
                                      ? sidebar->model()->index(0, 0).data().toString()
                                      : QString();
        auto* lookIn = picker->findChild<QComboBox*>(QStringLiteral("lookInCombo"));
        // Cut names: the places whose name and icon need more than the side
        // bar's width, and the rows of the detail view whose modified date
        // needs more than its column.
        QStringList cutPlaces;
        if (sidebar != nullptr && sidebar->model() != nullptr)
            for (int row = 0; row < sidebar->model()->rowCount(); ++row) {
                const QModelIndex index = sidebar->model()->index(row, 0);
                // A place counts as cut when its size hint is wider than the side bar's viewport.
                if (sidebar->sizeHintForIndex(index).width() > sidebar->viewport()->width())
                    cutPlaces << index.data().toString();
            }
        QStringList cutDates;
        auto* details = picker->findChild<QTreeView*>(QStringLiteral("treeView"));
        if (details != nullptr && details->model() != nullptr) {
            const QModelIndex root = details->rootIndex();
            for (int row = 0; row < details->model()->rowCount(root); ++row) {
                // Column 3 of the detail view is the one read as the modified date. It counts as
                // cut when its size hint exceeds the column width.
                const QModelIndex date = details->model()->index(row, 3, root);
                if (details->sizeHintForIndex(date).width() > details->columnWidth(3))
                    cutDates << date.data().toString();
            }
        }
        // The two-argument arg() fills %1 and %2; each later arg() fills the lowest placeholder
        // left. hostpath is 1 only while the look-in combo box is visible.
        const QString text =
            QStringLiteral(
                "shown=%1\nfirst=%2\nplaces=%3\nfirstname=%4\nhostpath=%5\ncutplaces=%6\ncutdates=%7\n")
                .arg(windows(picker->directory().absolutePath()),
                     places.isEmpty() ? QString() : windows(places.first().toLocalFile()))
                .arg(places.size())
                .arg(firstName)
                .arg(lookIn != nullptr && lookIn->isVisible() ? 1 : 0)
                .arg(cutPlaces.join(QLatin1Char('|')), cutDates.join(QLatin1Char('|')));
        // Any non-negative byte count counts as written; a short write is not detected.
        return out.write(text.toUtf8()) >= 0;
    }
    if (command == QLatin1String("geometry")) {
        // Appends "<name> <width> <height>" of the window to the file.
        const QStringList args = Split(line, 2);
        QWidget* w = FindWindow(args.value(1));
        QFile out(args.value(2));
        if (w == nullptr || !out.open(QIODevice::WriteOnly | QIODevice::Append))
            return false;
        // Appending lets several geometry lines collect in one file.
        return out.write(QStringLiteral("%1 %2 %3\n")
                             .arg(args.value(1))
                             .arg(w->width())
                             .arg(w->height())
                             .toUtf8()) >= 0;
    }
    if (command == QLatin1String("xtab")) {
        // The tab index is checked against TabCount, and the tab is clicked at its centre with the
        // real pointer only.
        auto* frame = qobject_cast<ui::CBaseFrameWnd*>(FindWindow(QStringLiteral("MainFrame")));
        const int index = words.value(1).toInt();
        if (frame == nullptr || index < 0 || index >= frame->TabCount())
            return false;
        return RealClick(frame, frame->TabRect(index).center());
    }
    if (command == QLatin1String("xkey"))
        return RealKeys(Split(line, 1).value(1).split(QLatin1Char(' '), Qt::SkipEmptyParts));
    if (command == QLatin1String("xcheck")) {
        const QStringList args = Split(line, 2);
        ui::CGroupList* list = ListOf(FindWindow(args.value(1)));
        if (list == nullptr)
            return false;
        int top = 0;
        ui::CRLItem* item = RowOf(*list, args.value(2), top);
        // A tool's list is filled by its loader after the page shows: its
        // row is waited for, as "toggle" waits.
        if (item == nullptr)
            return KeepWaiting(waitStarted_, kDefaultWaitMs, done);
        // A row without a check box fails instead of being clicked.
        if (!item->checkable)
            return false;
        const QPoint at(item->ContentX(list->ScrollOffsetRect().left) + 7, top + 12);
        // The point is not scrolled into view: a row outside the visible client area fails.
        if (!list->ClientRect().contains(at))
            return false;
        return RealClick(list->viewport(), at);
    }
    if (command == QLatin1String("maximize") || command == QLatin1String("normal")) {
        // Done once the window manager has given the window its new size.
        QWidget* w = FindWindow(words.value(1));
        QScreen* screen = w != nullptr ? w->screen() : nullptr;
        if (screen == nullptr)
            return false;
        const bool maximize = command == QLatin1String("maximize");
        // A width within 16 pixels of the screen's available width counts as maximised. For
        // example, on an available width of 1920, any width from 1904 up counts.
        const bool wide = w->width() >= screen->availableGeometry().width() - 16;
        if (wide == maximize)
            return true;
        // The show call is issued only on the first attempt; later ticks just poll until the size
        // changes or the limit passes.
        if (waitStarted_ < 0) {
            waitStarted_ = QDateTime::currentMSecsSinceEpoch();
            if (maximize)
                w->showMaximized();
            else
                w->showNormal();
        }
        if (QDateTime::currentMSecsSinceEpoch() - waitStarted_ > WaitLimit(kDefaultWaitMs))
            return false;
        done = false;
        return true;
    }
    if (command == QLatin1String("shot")) {
        // The whole display as the user sees it, window manager included.
        QScreen* screen = QGuiApplication::primaryScreen();
        const QString file = Split(line, 1).value(1);
        // grabWindow(0) captures the whole screen. An empty file name fails.
        return screen != nullptr && !file.isEmpty() && screen->grabWindow(0).save(file, "PNG");
    }
    if (command == QLatin1String("send") || command == QLatin1String("post")) {
        // The arguments are the window name, the message number, wParam and an optional lParam. A
        // missing lParam converts to 0, and numbers are read as decimal.
        const QStringList args = Split(line, 4);
        QWidget* w = FindWindow(args.value(1));
        // Fewer than four parts means wParam is missing.
        if (w == nullptr || args.size() < 4)
            return false;
        const UINT message = args[2].toUInt();
        const auto wParam = static_cast<WPARAM>(args[3].toULongLong());
        const auto lParam = static_cast<LPARAM>(args.value(4).toLongLong());
        // "post" returns at once: what the message starts (a question with
        // its own loop) lets the next commands run.
        if (command == QLatin1String("post"))
            platform::ui::PostMessage(w, message, wParam, lParam);
        else
            platform::ui::SendMessage(w, message, wParam, lParam);
        return true;
    }
    if (command == QLatin1String("unfold")) {
        ui::CGroupList* list = ListOf(FindWindow(words.value(1)));
        if (list == nullptr)
            return false;
        for (ui::CRLIGroup* group : list->Groups()) {
            // Opens every group and root directly on the fields, then redraws so the layout and
            // later row lookups see the unfolded state.
            group->unfolded = 1;
            for (ui::CRLIRoot* root : group->roots)
                root->unfolded = 1;
        }
        list->Redraw();
        return true;
    }
    if (command == QLatin1String("ignore") || command == QLatin1String("xignore")) {
        const QStringList args = Split(line, 2);
        ui::CGroupList* list = ListOf(FindWindow(args.value(1)));
        const QString text = args.value(2);
        if (list == nullptr || text.isEmpty())
            return false;
        int top = 0;
        ui::CRLItem* item = RowOf(*list, text, top);
        if (item == nullptr)
            return false;
        // The ignore button's position is counted from the right edge, 45 pixels in when the root
        // is checkable and 30 otherwise. With a right edge of 600, the click lands at x = 570 or
        // 585, mid-row.
        const int d = item->RootCheckable() ? 45 : 30;
        const QPoint at(list->ScrollOffsetRect().right - d + 15, top + ui::kRowHeight / 2);
        // A visible point gets a real or synthetic click. A point outside the client area can only
        // be reached through ClickAt, which bypasses the viewport's events, so the real variant
        // fails there.
        if (list->ClientRect().contains(at))
            Click(list->viewport(), at, real);
        else if (!real)
            list->ClickAt(at);
        else
            return false;
        return true;
    }
    if (command == QLatin1String("select")) {
        const QStringList args = Split(line, 2);
        auto* table = qobject_cast<QTableWidget*>(FindWindow(args.value(1)));
        const QString text = args.value(2);
        if (table == nullptr || text.isEmpty())
            return false;
        // Scans row by row and selects the whole row of the first cell that contains the text.
        for (int row = 0; row < table->rowCount(); ++row)
            for (int col = 0; col < table->columnCount(); ++col)
                if (table->item(row, col) != nullptr && table->item(row, col)->text().contains(text)) {
                    table->selectRow(row);
                    return true;
                }
        return false;
    }
    if (command == QLatin1String("expand") || command == QLatin1String("pick")) {
        const QStringList args = Split(line, 2);
        auto* tree = qobject_cast<QTreeWidget*>(FindWindow(args.value(1)));
        if (tree == nullptr || args.size() < 3)
            return false;
        const QList<QTreeWidgetItem*> found =
            tree->findItems(args[2], Qt::MatchContains | Qt::MatchRecursive | Qt::MatchCaseSensitive);
        if (found.isEmpty())
            return false;
        if (command == QLatin1String("expand"))
            found.first()->setExpanded(true);
        else
            tree->setCurrentItem(found.first());
        return true;
    }
    if (command == QLatin1String("open")) {
        const QString title = Split(line, 1).value(1);
        // Compares feature titles exactly and opens the first match.
        CMainFrame* frame = GetMainFrame();
        if (frame == nullptr || frame->HomePageManager() == nullptr)
            return false;
        for (IHomePageButton* feature : frame->HomePageManager()->GetFeatures()) {
            if (QString::fromStdWString(feature->GetTitle()) == title) {
                feature->Open();
                return true;
            }
        }
        return false;
    }
    if (command == QLatin1String("action")) {
        // The arguments are the list, the column and the row text. Column 0 and columns past the
        // last are refused.
        const QStringList args = Split(line, 3);
        ui::CGroupList* list = ListOf(FindWindow(args.value(1)));
        const int column = args.value(2).toInt();
        int top = 0;
        ui::CRLItem* item = list != nullptr && args.size() > 3 ? RowOf(*list, args[3], top) : nullptr;
        if (item == nullptr || column < 1 || column >= list->GetColumnCount())
            return false;
        // The x position is the scroll offset plus the widths of the earlier columns, plus half
        // this column's width. With widths 200, 80 and 80, column 2 is clicked at left + 280 + 40.
        int left = list->ScrollOffsetRect().left;
        for (int c = 0; c < column; ++c)
            left += list->GetColumnWidth(c);
        list->ClickAt(QPoint(left + list->GetColumnWidth(column) / 2, top + ui::kRowHeight / 2));
        return true;
    }
    if (command == QLatin1String("shelllog")) {
        // One log per run: a second "shelllog" fails, and the installed service is never removed
        // or deleted.
        static ShellLog* log = nullptr;
        if (log != nullptr || words.value(1).isEmpty())
            return false;
        log = new ShellLog(words.value(1));
        platform::ui::SetShellService(log);
        return true;
    }
    if (command == QLatin1String("failcreate")) {
        if (words.value(1).isEmpty())
            return false;
        // The whole rest of the line is the name, as 8-bit text.
        testsupport::FailCreatesNamed(words.value(1).toStdString());
        return true;
    }
    if (command == QLatin1String("killatrename")) {
        const QStringList args = Split(line, 2);
        // The first word must be "before" or "after"; only "after" passes true.
        if (args.size() < 3 || (args[1] != QLatin1String("before") && args[1] != QLatin1String("after")))
            return false;
        testsupport::KillAtRename(args[2].toStdString(), args[1] == QLatin1String("after"));
        return true;
    }
    if (command == QLatin1String("pause")) {
        // Done once the given number of milliseconds has passed since the first attempt. A missing
        // or non-numeric value is 0, so the pause ends at once. This command never fails.
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        if (waitStarted_ < 0)
            waitStarted_ = now;
        done = now - waitStarted_ >= words.value(1).toLongLong();
        return true;
    }
    if (command == QLatin1String("tickroot")) {
        const QStringList args = Split(line, 2);
        ui::CGroupList* list = ListOf(FindWindow(args.value(1)));
        if (list == nullptr || args.size() < 3)
            return false;
        int top = 0;
        const ui::CRLIRoot* root = nullptr;
        if (!RootTop(*list, args[2], root, top))
            return false;
        // The root's check box spans left + 31 to left + 45.
        list->ClickAt(QPoint(list->ScrollOffsetRect().left + 38, top + ui::kRowHeight / 2));
        return true;
    }
    // Kinds are tried in order: a plain text box, or a visible theme label; then a button; then a
    // table; then a group list or tree.
    if (command == QLatin1String("dump")) {
        const QStringList args = Split(line, 2);
        QWidget* named = FindWindow(args.value(1));
        auto* box = qobject_cast<QPlainTextEdit*>(named);
        auto* label = qobject_cast<ui::CThemeLabel*>(named);
        if (box != nullptr || (label != nullptr && label->isVisible())) {
            QFile out(args.value(2));
            const QByteArray text = box != nullptr ? box->toPlainText().toUtf8()
                                                   : QString::fromStdWString(label->Text()).toUtf8();
            // The file name is checked before opening, and the write must store every byte.
            return args.size() >= 3 && out.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                   out.write(text) == text.size();
        }
        if (auto* box = qobject_cast<QAbstractButton*>(FindWindow(args.value(1)))) {
            QFile out(args.value(2));
            // One line for the button: its caption, checked and enabled as 1 or 0, and its
            // tooltip, separated by tabs.
            const QByteArray text =
                QStringList{box->text(), box->isChecked() ? QStringLiteral("1") : QStringLiteral("0"),
                            box->isEnabled() ? QStringLiteral("1") : QStringLiteral("0"), box->toolTip()}
                    .join(QLatin1Char('\t'))
                    .toUtf8() +
                '\n';
            return args.size() >= 3 && out.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                   out.write(text) == text.size();
        }
        if (auto* table = qobject_cast<QTableWidget*>(FindWindow(args.value(1)))) {
            QFile out(args.value(2));
            if (args.size() < 3 || !out.open(QIODevice::WriteOnly | QIODevice::Truncate))
                return false;
            QByteArray text;
            // One line per table row with the cells separated by tabs; an empty cell becomes an
            // empty field.
            for (int row = 0; row < table->rowCount(); ++row) {
                QStringList cells;
                for (int col = 0; col < table->columnCount(); ++col)
                    cells << (table->item(row, col) != nullptr ? table->item(row, col)->text() : QString());
                text += cells.join(QLatin1Char('\t')).toUtf8() + '\n';
            }
            return out.write(text) == text.size();
        }
        QWidget* window = FindWindow(args.value(1));
        ui::CGroupList* list = ListOf(window);
        auto* tree = qobject_cast<QTreeWidget*>(window);
        if ((list == nullptr && tree == nullptr) || args.size() < 3)
            return false;
        QFile out(args[2]);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        QByteArray text;
        // A tree writes only its top-level items, every column separated by tabs. The list part
        // then adds each item caption, whatever the fold state.
        for (int i = 0; tree != nullptr && i < tree->topLevelItemCount(); ++i) {
            QStringList cells;
            for (int c = 0; c < tree->columnCount(); ++c)
                cells << tree->topLevelItem(i)->text(c);
            text += cells.join(QLatin1Char('\t')).toUtf8() + '\n';
        }
        for (ui::CRLIGroup* group : list != nullptr ? list->Groups() : std::vector<ui::CRLIGroup*>{})
            for (ui::CRLIRoot* root : group->roots)
                for (ui::CRLItem* item : root->items)
                    text += QString::fromStdWString(item->caption).toUtf8() + '\n';
        return out.write(text) == text.size();
    }
    if (command == QLatin1String("grab")) {
        const QStringList args = Split(line, 2);
        QWidget* w = FindWindow(args.value(1));
        if (w == nullptr || args.size() < 3)
            return false;
        // grab() renders only the widget itself, without the window manager's frame.
        return w->grab().save(args[2], "PNG");
    }
    if (command == QLatin1String("hub")) {
        CMainFrame* frame = GetMainFrame();
        if (frame == nullptr)
            return false;
        // A missing or non-numeric argument passes 0.
        frame->ShowHub(words.value(1).toInt());
        return true;
    }
    if (command == QLatin1String("folder")) {
        // Answers the next folder pickers in order, as the user would.
        static platform::ui::ScriptedFolderPicker picker;
        // The scripted picker is installed on first use and stays for the rest of the run. Each
        // later "folder" only adds an answer.
        static bool installed = false;
        if (!installed) {
            platform::ui::SetFolderPickerService(&picker);
            installed = true;
        }
        picker.Answer(Split(line, 1).value(1).toStdWString());
        return true;
    }
    if (command == QLatin1String("exit")) {
        // The exit code is the argument, 0 when it is missing. Step then leaves the timer stopped.
        QCoreApplication::exit(words.value(1).toInt());
        return true;
    }
    // An unknown command fails the script.
    return false;
}

} // namespace app
