// TestScriptTray.cpp - the scripted user's commands for the notification
// area (test build only, see TestScript.h):
//
//   waittray                  until the main window's icon sits in a tray
//   trayinfo <file>           writes "docked=", "tip=", "icon=" and
//                             "balloon=" lines (the file is the rest of the
//                             line), once the scan page has handed the
//                             tray its latest counts
//   xtray right|double        the pointer clicks the icon: the right button,
//                             or a double click of the left one
//   menuinfo <file>           once the icon's menu is open, writes its items,
//                             one a line: text, enabled (0/1), default (0/1),
//                             separated by tabs
//   xmenu <text>              the pointer clicks the open menu's item
//   balloon malware|defrag    the main window's warning of that kind
//   xballoon                  the pointer clicks the balloon (or the notice
//                             that stands in for it)
//   waitpage <name>           until the page viewer (CHtmlCtrl) of that name
//                             shows a fetched page and fetches no more
//   touch <file>, waitfile <file>
//                             make a file / wait until one exists: a test
//                             outside the program steps in between
#include "app/MainFrame.h"
#include "app/TestScript.h"
#include "app/TrayIcon.h"
#include "app/pages/ScanPage.h"
#include "platform/ui/tray.h"
#include "ui/HtmlCtrl.h"

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QMenu>
#include <QProcess>
#include <QRect>
#include <QTextStream>

namespace app {

namespace {

bool XClickAt(QPoint global, const QStringList& click)
{
    return QProcess::execute(QStringLiteral("xdotool"),
                             QStringList{QStringLiteral("mousemove"), QStringLiteral("--sync"),
                                         QString::number(global.x()), QString::number(global.y())} +
                                 click) == 0;
}

bool WriteText(const QString& path, const QString& text)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    f.write(text.toUtf8());
    return true;
}

QRect IconRect(CMainFrame* frame)
{
    return platform::ui::TrayIconGeometry(frame, 0);
}

} // namespace

bool KeepWaiting(qint64& started, qint64 limit, bool& done)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (started < 0)
        started = now;
    if (now - started > WaitLimit(limit))
        return false;
    done = false;
    return true;
}

// Handles the tray commands; false in `handled` for any other command.
bool RunTrayCommand(const QString& command, const QString& rest, bool& done, qint64& waitStarted,
                    bool& handled)
{
    handled = true;
    auto* frame = GetMainFrame();
    constexpr qint64 kWaitMs = 60000;
    if (command == QLatin1String("waittray")) {
        if (frame != nullptr && platform::ui::TrayIconShown(frame, 0) && !IconRect(frame).isEmpty())
            return true;
        return KeepWaiting(waitStarted, kWaitMs, done);
    }
    if (command == QLatin1String("trayinfo")) {
        if (frame == nullptr)
            return false;
        // The scan page hands its counts to the tray a moment after they
        // change: the tray is read once that is done.
        if (auto* scan = qobject_cast<CScanPage*>(CTestScript::FindWindow(QStringLiteral("dlg311")));
            scan != nullptr && scan->Timers().IsActive(CScanPage::kTrayTimer))
            return KeepWaiting(waitStarted, kWaitMs, done);
        const bool docked = platform::ui::TrayIconShown(frame, 0) && !IconRect(frame).isEmpty();
        return WriteText(rest, QStringLiteral("docked=%1\ntip=%2\nicon=%3\nballoon=%4\n")
                                   .arg(docked ? 1 : 0)
                                   .arg(QString::fromWCharArray(frame->TrayIcon().Record().szTip))
                                   .arg(frame->TrayIconId())
                                   .arg(frame->BalloonKind()));
    }
    if (command == QLatin1String("xtray")) {
        if (frame == nullptr || IconRect(frame).isEmpty())
            return false;
        const QPoint centre = IconRect(frame).center();
        if (rest == QLatin1String("right"))
            return XClickAt(centre, {QStringLiteral("click"), QStringLiteral("3")});
        return XClickAt(centre, {QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"),
                                 QStringLiteral("--delay"), QStringLiteral("80"), QStringLiteral("1")});
    }
    if (command == QLatin1String("menuinfo") || command == QLatin1String("xmenu")) {
        QMenu* menu = CTrayIcon::OpenMenu();
        if (menu == nullptr || !menu->isVisible())
            return KeepWaiting(waitStarted, kWaitMs, done);
        if (command == QLatin1String("xmenu")) {
            for (QAction* a : menu->actions())
                if (a->text() == rest)
                    return XClickAt(menu->mapToGlobal(menu->actionGeometry(a).center()),
                                    {QStringLiteral("click"), QStringLiteral("1")});
            return false;
        }
        QString text;
        for (QAction* a : menu->actions())
            text += QStringLiteral("%1\t%2\t%3\n")
                        .arg(a->text())
                        .arg(a->isEnabled() ? 1 : 0)
                        .arg(menu->defaultAction() == a ? 1 : 0);
        return WriteText(rest, text);
    }
    if (command == QLatin1String("balloon")) {
        if (frame == nullptr)
            return false;
        if (rest == QLatin1String("defrag"))
            frame->ShowDefragWarning();
        else
            frame->ShowMalwareWarning();
        return true;
    }
    if (command == QLatin1String("xballoon")) {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() &&
                (w->objectName() == QLatin1String("TrayNotice") ||
                 QLatin1String(w->metaObject()->className()) == QLatin1String("QBalloonTip")))
                return XClickAt(w->mapToGlobal(w->rect().center()),
                                {QStringLiteral("click"), QStringLiteral("1")});
        return KeepWaiting(waitStarted, kWaitMs, done);
    }
    if (command == QLatin1String("waitpage")) {
        auto* html = qobject_cast<ui::CHtmlCtrl*>(CTestScript::FindWindow(rest));
        if (html != nullptr && !html->IsBusy() && html->LocationUrl() != L"about:blank")
            return true;
        return KeepWaiting(waitStarted, kWaitMs, done);
    }
    if (command == QLatin1String("touch"))
        return WriteText(rest, QString());
    if (command == QLatin1String("waitfile")) {
        if (QFile::exists(rest))
            return true;
        return KeepWaiting(waitStarted, kWaitMs * 2, done);
    }
    handled = false;
    return false;
}

} // namespace app
