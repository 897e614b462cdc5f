// TestScriptResults.cpp - the scripted user's commands that read the results
// pages as a user reads them (test build only, see TestScript.h):
//
//   summary <file>            writes the overall results' rows, one a line:
//                             kind, scanned (0/1), detected, selected, the
//                             row's title, its subtitle and the colour of
//                             its image (red, green, grey), separated by
//                             tabs; then
//                             each of the scan's warnings as "warning", a
//                             tab, its text, a tab and 1 when it shows whole
//                             without scrolling (else 0); each of its notes
//                             as "note", a tab and its text; last "box", a
//                             tab and the number the Detected Items box shows
//   rows <page> <file>        writes the rows of the page's grouped list,
//                             one a line: group, root, row caption and the
//                             row's column texts, separated by tabs
//   barlog <file>             from now on every position the scan page's
//                             progress bar takes is added to the file, one a
//                             line: the position, a tab and the scan kind
//                             running then (0 between kinds)
#include "app/TestScript.h"
#include "app/pages/ResultsPage.h"
#include "app/pages/ScanPage.h"
#include "ui/GroupList.h"
#include "ui/RLIGroup.h"
#include "ui/RLIRoot.h"
#include "ui/RLItem.h"

#include <QFile>
#include <QProgressBar>
#include <QRegion>

#include <memory>

namespace app {

namespace {

bool WriteUtf8(const QString& path, const QString& text)
{
    QFile f(path);
    if (path.isEmpty() || !f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray bytes = text.toUtf8();
    return f.write(bytes) == bytes.size();
}

} // namespace

// Handles the results commands; false in `handled` for any other command.
bool RunResultsCommand(const QString& command, const QString& rest, bool& handled)
{
    handled = true;
    if (command == QLatin1String("summary")) {
        auto* panel = qobject_cast<CResultsList*>(CTestScript::FindWindow(QStringLiteral("dlg419")));
        if (panel == nullptr)
            return false;
        QString text;
        for (const CResultItem* row : panel->Rows())
            text += QStringLiteral("%1\t%2\t%3\t%4\t%5\t%6\t%7\n")
                        .arg(row->kind)
                        .arg(row->scanned ? 1 : 0)
                        .arg(row->detected)
                        .arg(row->selected)
                        .arg(QString::fromStdWString(row->Title()))
                        .arg(QString::fromStdWString(row->Subtitle()))
                        .arg(row->Image() == row->greyImage.get()  ? QStringLiteral("grey")
                             : row->Image() == row->redImage.get() ? QStringLiteral("red")
                                                                   : QStringLiteral("green"));
        // Shown whole: inside the panel's part of the window that is on
        // show (its scroll area, and the page and window around it).
        const QRegion onShow = panel->visibleRegion() & panel->ClientArea();
        for (std::size_t i = 0; i < panel->Warnings().size(); ++i) {
            const QRect at = panel->WarningRect(i);
            const bool whole = !at.isEmpty() && (QRegion(at) - onShow).isEmpty();
            text += QStringLiteral("warning\t%1\t%2\n")
                        .arg(QString::fromStdWString(panel->Warnings()[i]))
                        .arg(whole ? 1 : 0);
        }
        for (const std::wstring& note : panel->Notes())
            text += QStringLiteral("note\t%1\n").arg(QString::fromStdWString(note));
        if (auto* scan = qobject_cast<CScanPage*>(CTestScript::FindWindow(QStringLiteral("dlg311"))))
            text += QStringLiteral("box\t%1\n").arg(QString::fromStdWString(scan->DetectedText()));
        return WriteUtf8(rest, text);
    }
    if (command == QLatin1String("rows")) {
        const int space = rest.indexOf(QLatin1Char(' '));
        ui::CGroupList* list = GroupListOf(CTestScript::FindWindow(rest.left(space)));
        if (list == nullptr || space < 0)
            return false;
        QString text;
        for (ui::CRLIGroup* group : list->Groups())
            for (ui::CRLIRoot* root : group->roots)
                for (ui::CRLItem* item : root->items) {
                    QStringList cells{QString::fromStdWString(group->caption),
                                      QString::fromStdWString(root->caption),
                                      QString::fromStdWString(item->caption)};
                    for (const std::wstring& column : item->columns)
                        cells << QString::fromStdWString(column);
                    text += cells.join(QLatin1Char('\t')) + QLatin1Char('\n');
                }
        return WriteUtf8(rest.mid(space + 1), text);
    }
    if (command == QLatin1String("barlog")) {
        auto* scan = qobject_cast<CScanPage*>(CTestScript::FindWindow(QStringLiteral("dlg311")));
        auto file = std::make_shared<QFile>(rest);
        if (scan == nullptr || rest.isEmpty() || !file->open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        QObject::connect(&scan->ProgressBar(), &QProgressBar::valueChanged, scan, [scan, file](int value) {
            file->write(QStringLiteral("%1\t%2\n").arg(value).arg(scan->ActiveKind()).toUtf8());
            file->flush();
        });
        return true;
    }
    handled = false;
    return false;
}

} // namespace app
