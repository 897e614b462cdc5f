// TestScript.cpp - the scripted user.
#include "app/TestScript.h"

#include "app/HomePageManager.h"
#include "app/MainFrame.h"

#include "platform/ui/messages.h"
#include "platform/ui/services.h"
#include "ui/GroupList.h"
#include "ui/RLIGroup.h"
#include "ui/RLIRoot.h"
#include "ui/RLItem.h"

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QMouseEvent>
#include <QPixmap>
#include <QTableWidget>
#include <QTextStream>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>

namespace app {

namespace {

constexpr int kStepMs = 50;
constexpr qint64 kDefaultWaitMs = 120000;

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
    int y = list.ScrollOffsetRect().top;
    for (ui::CRLIGroup* group : list.Groups()) {
        const int height = group->GetHeight();
        if (height == 0)
            continue;
        int rootTop = y + ui::kGroupHeaderHeight;
        for (ui::CRLIRoot* r : group->roots) {
            if (r->GetCount() == 0)
                continue;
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

void SendClick(QWidget* target, QPoint at)
{
    const QPointF local(at);
    const QPointF global(target->mapToGlobal(at));
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(target, &release);
}

// The words of a command: the first `count` words, then the rest of the line
// as one more.
QStringList Split(const QString& line, int count)
{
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

} // namespace

void CTestScript::StartFromEnvironment()
{
    const char* path = std::getenv("TAVLO_TEST_SCRIPT");
    if (path == nullptr || *path == '\0')
        return;
    // Lives as long as the application.
    auto* script = new CTestScript;
    script->setParent(QCoreApplication::instance());
    if (!script->Start(QString::fromLocal8Bit(path)))
        script->Fail(QStringLiteral("cannot read %1").arg(QString::fromLocal8Bit(path)));
}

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
    timer_ = new QTimer(this);
    timer_->setInterval(kStepMs);
    connect(timer_, &QTimer::timeout, this, &CTestScript::Step);
    timer_->start();
    return true;
}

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

void CTestScript::Fail(const QString& why)
{
    std::fprintf(stderr, "test script: %s\n", why.toLocal8Bit().constData());
    std::fflush(stderr);
    if (timer_ != nullptr)
        timer_->stop();
    QCoreApplication::exit(3);
}

void CTestScript::Step()
{
    // One command at a time; a message box's own loop may call in again.
    timer_->stop();
    while (next_ < lines_.size()) {
        bool done = true;
        const QString line = lines_[next_];
        if (!Run(line, done)) {
            Fail(QStringLiteral("line \"%1\" failed").arg(line));
            return;
        }
        if (!done) {
            timer_->start();
            return;
        }
        ++next_;
        waitStarted_ = -1;
        std::fprintf(stderr, "test script: done: %s\n", line.toLocal8Bit().constData());
        std::fflush(stderr);
        if (line.startsWith(QLatin1String("exit")))
            return;
        // Let the program take what the command started before the next one.
        timer_->start();
        return;
    }
}

bool CTestScript::Run(const QString& line, bool& done)
{
    const QStringList words = Split(line, 1);
    const QString command = words.value(0);

    if (command == QLatin1String("wait")) {
        const QStringList args = Split(line, 2);
        const qint64 limit = args.size() > 2 ? args[2].toLongLong() : kDefaultWaitMs;
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        if (waitStarted_ < 0)
            waitStarted_ = now;
        QWidget* w = FindWindow(args.value(1));
        if (w != nullptr && w->isVisible())
            return true;
        if (now - waitStarted_ > limit)
            return false;
        done = false;
        return true;
    }
    if (command == QLatin1String("click")) {
        QWidget* w = FindWindow(words.value(1));
        if (w == nullptr || !w->isVisible() || !w->isEnabled())
            return false;
        SendClick(w, w->rect().center());
        return true;
    }
    if (command == QLatin1String("send")) {
        const QStringList args = Split(line, 4);
        QWidget* w = FindWindow(args.value(1));
        if (w == nullptr || args.size() < 4)
            return false;
        platform::ui::SendMessage(w, args[2].toUInt(), static_cast<WPARAM>(args[3].toULongLong()),
                                  static_cast<LPARAM>(args.value(4).toLongLong()));
        return true;
    }
    if (command == QLatin1String("unfold")) {
        ui::CGroupList* list = ListOf(FindWindow(words.value(1)));
        if (list == nullptr)
            return false;
        for (ui::CRLIGroup* group : list->Groups()) {
            group->unfolded = 1;
            for (ui::CRLIRoot* root : group->roots)
                root->unfolded = 1;
        }
        list->Redraw();
        return true;
    }
    if (command == QLatin1String("ignore")) {
        const QStringList args = Split(line, 2);
        ui::CGroupList* list = ListOf(FindWindow(args.value(1)));
        const QString text = args.value(2);
        if (list == nullptr || text.isEmpty())
            return false;
        for (ui::CRLItem* item : list->Items()) {
            if (!QString::fromStdWString(item->caption).contains(text))
                continue;
            int top = 0;
            if (!RowTop(*list, item, top))
                return false;
            const int d = item->RootCheckable() ? 45 : 30;
            const QPoint at(list->ScrollOffsetRect().right - d + 15, top + ui::kRowHeight / 2);
            if (list->ClientRect().contains(at))
                SendClick(list->viewport(), at);
            else
                list->ClickAt(at);
            return true;
        }
        return false;
    }
    if (command == QLatin1String("select")) {
        const QStringList args = Split(line, 2);
        auto* table = qobject_cast<QTableWidget*>(FindWindow(args.value(1)));
        const QString text = args.value(2);
        if (table == nullptr || text.isEmpty())
            return false;
        for (int row = 0; row < table->rowCount(); ++row)
            for (int col = 0; col < table->columnCount(); ++col)
                if (table->item(row, col) != nullptr && table->item(row, col)->text().contains(text)) {
                    table->selectRow(row);
                    return true;
                }
        return false;
    }
    if (command == QLatin1String("open")) {
        const QString title = Split(line, 1).value(1);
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
    if (command == QLatin1String("dump")) {
        const QStringList args = Split(line, 2);
        if (auto* table = qobject_cast<QTableWidget*>(FindWindow(args.value(1)))) {
            QFile out(args.value(2));
            if (args.size() < 3 || !out.open(QIODevice::WriteOnly | QIODevice::Truncate))
                return false;
            QByteArray text;
            for (int row = 0; row < table->rowCount(); ++row) {
                QStringList cells;
                for (int col = 0; col < table->columnCount(); ++col)
                    cells << (table->item(row, col) != nullptr ? table->item(row, col)->text() : QString());
                text += cells.join(QLatin1Char('\t')).toUtf8() + '\n';
            }
            return out.write(text) == text.size();
        }
        ui::CGroupList* list = ListOf(FindWindow(args.value(1)));
        if (list == nullptr || args.size() < 3)
            return false;
        QFile out(args[2]);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        QByteArray text;
        for (ui::CRLIGroup* group : list->Groups())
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
        return w->grab().save(args[2], "PNG");
    }
    if (command == QLatin1String("hub")) {
        CMainFrame* frame = GetMainFrame();
        if (frame == nullptr)
            return false;
        frame->ShowHub(words.value(1).toInt());
        return true;
    }
    if (command == QLatin1String("folder")) {
        // Answers the next folder pickers in order, as the user would.
        static platform::ui::ScriptedFolderPicker picker;
        static bool installed = false;
        if (!installed) {
            platform::ui::SetFolderPickerService(&picker);
            installed = true;
        }
        picker.Answer(Split(line, 1).value(1).toStdWString());
        return true;
    }
    if (command == QLatin1String("exit")) {
        QCoreApplication::exit(words.value(1).toInt());
        return true;
    }
    return false;
}

} // namespace app
