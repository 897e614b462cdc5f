// TestScriptProcesses.cpp - the scripted user's commands of the process
// manager's list and tabs (test build only, see TestScript.h):
//
//   waitrow <view> <text> [ms]   until a row of the item view (a list or
//                                table by its control id) has a cell holding
//                                the text (one word), then selects that row
//                                (default 120000 ms)
//   norow <view> <text> [ms]     until no row of the item view holds it
//   clicktab <tabs> <index>      a left-button click on a tab of a tab
//                                control
//   table <view> <file>          writes the item view's rows, one a line:
//                                1 when the row is selected (else 0), then
//                                its cells, separated by tabs, UTF-8
#include "app/TestScript.h"
#include "ui/TabCtrl.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QMouseEvent>

namespace app {

namespace {

constexpr qint64 kDefaultWaitMs = 120000;

// The first row of the view with a cell that holds the text, or -1.
int RowWith(QAbstractItemView& view, const QString& text)
{
    QAbstractItemModel* model = view.model();
    if (model == nullptr)
        return -1;
    for (int row = 0; row < model->rowCount(); ++row)
        for (int column = 0; column < model->columnCount(); ++column)
            if (model->index(row, column).data().toString().contains(text))
                return row;
    return -1;
}

} // namespace

// Handles the process manager's commands; false in `handled` for any other.
bool RunProcessCommand(const QString& command, const QStringList& args, bool& done, qint64& waitStarted,
                       bool& handled)
{
    handled = true;
    if (command == QLatin1String("waitrow") || command == QLatin1String("norow")) {
        auto* view = qobject_cast<QAbstractItemView*>(CTestScript::FindWindow(args.value(0)));
        const QString text = args.value(1);
        if (view == nullptr || text.isEmpty())
            return false;
        const qint64 limit = args.size() > 2 ? args[2].toLongLong() : WaitLimit(kDefaultWaitMs);
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        if (waitStarted < 0)
            waitStarted = now;
        const int row = RowWith(*view, text);
        if (command == QLatin1String("waitrow") && row >= 0) {
            view->setCurrentIndex(view->model()->index(row, 0));
            view->selectionModel()->select(view->model()->index(row, 0),
                                           QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            return true;
        }
        if (command == QLatin1String("norow") && row < 0)
            return true;
        if (now - waitStarted > limit)
            return false;
        done = false;
        return true;
    }
    if (command == QLatin1String("clicktab")) {
        auto* tabs = qobject_cast<ui::CBaseTabCtrl*>(CTestScript::FindWindow(args.value(0)));
        const int index = args.value(1).toInt();
        if (tabs == nullptr || !tabs->isVisible() || index < 0 || index >= tabs->GetItemCount())
            return false;
        const QPointF at(tabs->GetItemRect(index).ToQRect().center());
        QMouseEvent press(QEvent::MouseButtonPress, at, tabs->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(tabs, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, tabs->mapToGlobal(at), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(tabs, &release);
        return tabs->GetCurSel() == index;
    }
    if (command == QLatin1String("table")) {
        auto* view = qobject_cast<QAbstractItemView*>(CTestScript::FindWindow(args.value(0)));
        QFile out(args.mid(1).join(QLatin1Char(' ')));
        if (view == nullptr || view->model() == nullptr || args.size() < 2 ||
            !out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        QAbstractItemModel* model = view->model();
        QByteArray text;
        for (int row = 0; row < model->rowCount(); ++row) {
            const bool selected = view->selectionModel() != nullptr &&
                                  view->selectionModel()->isRowSelected(row, QModelIndex());
            QStringList cells{QString::number(selected ? 1 : 0)};
            for (int column = 0; column < model->columnCount(); ++column)
                cells << model->index(row, column).data().toString();
            text += cells.join(QLatin1Char('\t')).toUtf8() + '\n';
        }
        return out.write(text) == text.size();
    }
    handled = false;
    return false;
}

} // namespace app
