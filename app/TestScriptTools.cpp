// TestScriptTools.cpp - the scripted user's commands for the system tools'
// lists, whose rows are switched by their check box (test build only, see
// TestScript.h):
//
//   toggle <page> <text>      once the page's list shows a row whose caption
//                             or a column holds the text (letter case aside),
//                             unfolds its root and clicks the row's check box
//                             (waits up to 120000 ms)
//   marks <page> <file>       writes the rows of the page's grouped list, one
//                             a line: the check mark (0/1), the root, the
//                             caption and the column texts, separated by tabs
#include "app/TestScript.h"
#include "ui/GroupList.h"
#include "ui/RLIGroup.h"
#include "ui/RLIRoot.h"
#include "ui/RLItem.h"

#include <QFile>

namespace app {

namespace {

constexpr qint64 kWaitMs = 120000;

bool Holds(const ui::CRLItem& item, const QString& text)
{
    if (QString::fromStdWString(item.caption).contains(text, Qt::CaseInsensitive))
        return true;
    for (const std::wstring& column : item.columns)
        if (QString::fromStdWString(column).contains(text, Qt::CaseInsensitive))
            return true;
    return false;
}

} // namespace

// Handles the system tools' commands; false in `handled` for any other.
bool RunToolsCommand(const QString& command, const QString& rest, bool& done, qint64& waitStarted,
                     bool& handled)
{
    handled = command == QLatin1String("toggle") || command == QLatin1String("marks");
    if (!handled)
        return false;
    const int space = rest.indexOf(QLatin1Char(' '));
    if (space < 0)
        return false;
    ui::CGroupList* list = GroupListOf(CTestScript::FindWindow(rest.left(space)));
    const QString argument = rest.mid(space + 1).trimmed();
    if (command == QLatin1String("toggle")) {
        if (list != nullptr && list->isVisible())
            for (ui::CRLItem* item : list->Items()) {
                if (!Holds(*item, argument) || !item->checkable)
                    continue;
                // A folded root or group is opened first, as a user would.
                if (ui::CRLIRoot* root = item->Root()) {
                    root->unfolded = 1;
                    if (ui::CRLIGroup* group = root->Group())
                        group->unfolded = 1;
                    list->Redraw();
                }
                int top = 0;
                if (!ItemRowTop(*list, item, top))
                    continue;
                list->ClickAt(
                    QPoint(item->ContentX(list->ScrollOffsetRect().left) + 5, top + ui::kRowHeight / 2));
                return true;
            }
        return KeepWaiting(waitStarted, kWaitMs, done);
    }
    if (command == QLatin1String("marks")) {
        QFile out(argument);
        if (list == nullptr || !out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        QByteArray text;
        for (ui::CRLIGroup* group : list->Groups())
            for (ui::CRLIRoot* root : group->roots)
                for (ui::CRLItem* item : root->items) {
                    QStringList cells{QString::number(item->checkState),
                                      QString::fromStdWString(root->rootCaption),
                                      QString::fromStdWString(item->caption)};
                    for (const std::wstring& column : item->columns)
                        cells << QString::fromStdWString(column);
                    text += cells.join(QLatin1Char('\t')).toUtf8() + '\n';
                }
        return out.write(text) == text.size();
    }
    return false;
}

} // namespace app
