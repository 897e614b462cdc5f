// TestScriptLayout.cpp - the scripted user's look at a window's layout
// (test build only, see TestScript.h):
//
//   layout <name> [centred]   checks the visible window of that name (the
//                             main window: "MainFrame") as a user would
//                             see it, and fails with what is wrong:
//                             - its page area shows at least one control;
//                             - every control lies wholly inside the window
//                               and inside the control that holds it
//                               (rows scrolled out of a list aside);
//                             - no two controls of one holder overlap
//                               (an overlay the pointer passes through,
//                               a group box or a tab control round what
//                               lies wholly inside it aside);
//                             - a list with more rows than it shows reaches
//                               the bottom of its page, or the control
//                               under it, instead of scrolling above an
//                               empty strip; its scroll bar reaches every
//                               row; the scan's live list shows its newest
//                               row on its bottom edge.
//                             With "centred": the page's controls, taken
//                             together, stand about the middle of the page
//                             area (not in a corner with the rest blank);
//                             for a window larger than its default size.
#include "app/TestScript.h"

#include "ui/BaseDlg.h"
#include "ui/BaseFrameWnd.h"
#include "ui/ScanOutput.h"
#include "ui/TabCtrl.h"
#include "ui/ThemeGroup.h"

#include <QAbstractScrollArea>
#include <QGroupBox>
#include <QScreen>
#include <QScrollBar>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace app {

namespace {

QString Describe(const QWidget* w)
{
    QString name = w->objectName();
    if (name.isEmpty())
        name = QString::fromLatin1(w->metaObject()->className());
    const QWidget* page = w->parentWidget();
    while (page != nullptr && qobject_cast<const ui::CBaseDlg*>(page) == nullptr)
        page = page->parentWidget();
    const QRect r(w->mapToGlobal(QPoint(0, 0)), w->size());
    return QStringLiteral("%1 (%2 at %3,%4 %5x%6 on screen)")
        .arg(name, page != nullptr ? page->objectName() : QStringLiteral("the window"))
        .arg(r.x())
        .arg(r.y())
        .arg(r.width())
        .arg(r.height());
}

// The parts of a scroll area (its viewport, bars and their holders), which
// belong to the area rather than to the page.
bool IsScrollAreaPart(const QWidget* w)
{
    const QWidget* parent = w->parentWidget();
    return parent != nullptr && qobject_cast<const QAbstractScrollArea*>(parent) != nullptr;
}

// The vertical scroll bar of a list: a scroll area's, or one a widget holds
// of its own; null for none.
QScrollBar* VerticalBarOf(QWidget* w)
{
    if (auto* area = qobject_cast<QAbstractScrollArea*>(w))
        return area->verticalScrollBar();
    for (QScrollBar* bar : w->findChildren<QScrollBar*>(QString(), Qt::FindDirectChildrenOnly))
        if (bar->orientation() == Qt::Vertical)
            return bar;
    return nullptr;
}

bool Overflows(QScrollBar* bar)
{
    return bar != nullptr && bar->isVisible() && bar->maximum() > bar->minimum();
}

// A holder whose children move with a scroll position: rows scrolled out
// of it lie outside it by design.
bool ScrollsItsChildren(QWidget* holder)
{
    return IsScrollAreaPart(holder) || Overflows(VerticalBarOf(holder));
}

// A control lying wholly within a frame drawn around it: a tab control's
// page in its display area, the controls of a group box.
bool FrameHolds(const QWidget* frame, const QWidget* inner)
{
    const bool tabPage = qobject_cast<const ui::CBaseTabCtrl*>(frame) != nullptr &&
                         qobject_cast<const ui::CBaseDlg*>(inner) != nullptr;
    const bool group = qobject_cast<const QGroupBox*>(frame) != nullptr ||
                       qobject_cast<const ui::CThemeGroup*>(frame) != nullptr;
    return (tabPage || group) && frame->geometry().contains(inner->geometry());
}

class LayoutCheck {
public:
    explicit LayoutCheck(QWidget* window) : window_(window) {}

    void Run(bool centred)
    {
        QRect pageArea = window_->rect();
        if (auto* frame = qobject_cast<ui::CBaseFrameWnd*>(window_))
            pageArea = frame->PageRect();
        Walk(window_);
        bool shown = false;
        QRect spread;
        for (QWidget* w : controls_) {
            const QRect r(w->mapTo(window_, QPoint(0, 0)), w->size());
            if (!r.intersects(pageArea))
                continue;
            shown = true;
            spread |= r;
        }
        if (!shown)
            Problem(QStringLiteral("the page area shows no control"));
        if (centred && shown) {
            // The middle of the controls within the middle third of the page
            // area, both ways: the room left free on one side is never
            // much more than on the other.
            const QPoint mid = spread.center(), at = pageArea.center();
            if (std::abs(mid.x() - at.x()) > pageArea.width() / 6 ||
                std::abs(mid.y() - at.y()) > pageArea.height() / 6)
                Problem(QStringLiteral("the controls (%1,%2 %3x%4) stand off the middle of the page area "
                                       "(%5,%6 %7x%8)")
                            .arg(spread.x())
                            .arg(spread.y())
                            .arg(spread.width())
                            .arg(spread.height())
                            .arg(pageArea.x())
                            .arg(pageArea.y())
                            .arg(pageArea.width())
                            .arg(pageArea.height()));
        }
    }

    const QStringList& Problems() const { return problems_; }

private:
    void Problem(const QString& text) { problems_ << text; }

    // Every visible child of `holder`: inside it, clear of its siblings,
    // and, for a list, filling its room; then the child's own children.
    void Walk(QWidget* holder)
    {
        QList<QWidget*> children;
        for (QWidget* child : holder->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            if (child->isVisible() && !child->isWindow() && !child->size().isEmpty())
                children << child;
        const bool scrolled = ScrollsItsChildren(holder);
        for (QWidget* child : children) {
            if (IsScrollAreaPart(child))
                continue;
            if (qobject_cast<ui::CBaseDlg*>(child) == nullptr)
                controls_ << child;
            if (!scrolled && !holder->rect().contains(child->geometry()))
                Problem(QStringLiteral("%1 lies outside what holds it (%2x%3)")
                            .arg(Describe(child))
                            .arg(holder->width())
                            .arg(holder->height()));
            CheckList(child);
        }
        for (int i = 0; i < children.size(); ++i)
            for (int j = i + 1; j < children.size(); ++j) {
                QWidget* a = children[i];
                QWidget* b = children[j];
                if (IsScrollAreaPart(a) || IsScrollAreaPart(b) ||
                    a->testAttribute(Qt::WA_TransparentForMouseEvents) ||
                    b->testAttribute(Qt::WA_TransparentForMouseEvents))
                    continue;
                if (scrolled &&
                    (!holder->rect().intersects(a->geometry()) || !holder->rect().intersects(b->geometry())))
                    continue;
                // A scroll bar of the holder's own lies over its rows.
                if (qobject_cast<QScrollBar*>(a) != nullptr || qobject_cast<QScrollBar*>(b) != nullptr)
                    continue;
                // A tab control's page, a group's controls, inside it.
                if (FrameHolds(a, b) || FrameHolds(b, a))
                    continue;
                if (a->geometry().intersects(b->geometry()))
                    Problem(QStringLiteral("%1 overlaps %2").arg(Describe(a), Describe(b)));
            }
        for (QWidget* child : children)
            if (!IsScrollAreaPart(child))
                Walk(child);
    }

    // A list that scrolls reaches what is under it; the live scan list
    // shows its newest row on its bottom edge.
    void CheckList(QWidget* list)
    {
        if (auto* output = qobject_cast<ui::CScanOutput*>(list)) {
            const int h = output->ClientRect().height();
            if (output->LinesHeight() > h && output->Bar().isHidden())
                Problem(QStringLiteral("%1 holds more lines than it shows and no scroll bar reaches them")
                            .arg(Describe(list)));
            if (output->LinesHeight() > h && output->ScrollPosition() + h != output->LinesHeight())
                Problem(QStringLiteral("%1 leaves an empty strip under its newest line").arg(Describe(list)));
        }
        if (!Overflows(VerticalBarOf(list)))
            return;
        // The page the list lies on, and the room under the list on it: up
        // to the page's bottom or the nearest control below the list.
        QWidget* page = list->parentWidget();
        while (page != nullptr && qobject_cast<ui::CBaseDlg*>(page) == nullptr)
            page = page->parentWidget();
        if (page == nullptr)
            return;
        const QRect r(list->mapTo(page, QPoint(0, 0)), list->size());
        int below = page->height();
        for (QWidget* other : page->findChildren<QWidget*>()) {
            if (other == list || !other->isVisible() || list->isAncestorOf(other) ||
                other->isAncestorOf(list) || qobject_cast<ui::CBaseDlg*>(other) != nullptr ||
                IsScrollAreaPart(other))
                continue;
            const QRect o(other->mapTo(page, QPoint(0, 0)), other->size());
            if (o.top() > r.bottom() && o.left() <= r.right() && o.right() >= r.left())
                below = std::min(below, o.top());
        }
        // A glass panel's margin and border lie between a list and the
        // next thing; a row's height more is an empty strip.
        constexpr int kMargin = 32;
        if (below - (r.bottom() + 1) > kMargin)
            Problem(QStringLiteral("%1 scrolls while %2 pixels under it stay empty")
                        .arg(Describe(list))
                        .arg(below - (r.bottom() + 1)));
    }

    QWidget* window_;
    QList<QWidget*> controls_;
    QStringList problems_;
};

} // namespace

// Handles the layout command; false in `handled` for any other command.
bool RunLayoutCommand(const QString& command, const QString& rest, bool& handled)
{
    handled = command == QLatin1String("layout");
    if (!handled)
        return false;
    const QStringList words = rest.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QWidget* window = CTestScript::FindWindow(words.value(0));
    if (window == nullptr || !window->isVisible())
        return false;
    LayoutCheck check(window);
    check.Run(words.value(1) == QLatin1String("centred"));
    QStringList problems = check.Problems();
    // The window's client area on the screen's usable part (the window
    // manager may put a maximised window's border past the edge).
    if (QScreen* screen = window->screen();
        screen != nullptr && window->isWindow() && !screen->availableGeometry().contains(window->geometry()))
        problems << QStringLiteral("the window (%1,%2 %3x%4) reaches past the screen's usable part (%5x%6)")
                        .arg(window->geometry().x())
                        .arg(window->geometry().y())
                        .arg(window->geometry().width())
                        .arg(window->geometry().height())
                        .arg(screen->availableGeometry().width())
                        .arg(screen->availableGeometry().height());
    for (const QString& problem : problems)
        std::fprintf(stderr, "test script: layout of %s: %s\n", words.value(0).toLocal8Bit().constData(),
                     problem.toLocal8Bit().constData());
    std::fflush(stderr);
    return problems.isEmpty();
}

} // namespace app
