// link_field_test.cpp - the link field: markup parsing, line layout, and the
// click or key that reaches the parent window.
#include "ui/LinkField.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using ui::CLinkField;

// A parent window that records the window messages posted to it.
class Recorder : public QWidget {
public:
    struct Message {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
    };
    std::vector<Message> messages;

protected:
    bool event(QEvent* e) override
    {
        if (auto* m = platform::ui::WindowMessageEvent::From(e)) {
            messages.push_back({m->message, m->wParam, m->lParam});
            m->handled = true;
            return true;
        }
        return QWidget::event(e);
    }
};

struct ParseCase {
    const wchar_t* text;
    std::vector<std::wstring> runs;
    std::vector<std::pair<std::wstring, int>> links;
};

TEST(LinkFieldTest, ParsesRunsAndLinks)
{
    const ParseCase cases[] = {
        // normal
        {L"<A id=100>Register</A>", {L"<A id=100>Register</A>"}, {{L"Register", 100}}},
        {L"Please <A id=105>Edit</A> them", {L"Please", L"<A id=105>Edit</A>", L"them"}, {{L"Edit", 105}}},
        // a link whose visible text holds spaces stays one run
        {L"<A id=7>Edit all items</A> now",
         {L"<A id=7>Edit all items</A>", L"now"},
         {{L"Edit all items", 7}}},
        // spaces beyond the first stay with the word before them
        {L"a   b", {L"a  ", L"b"}, {}},
        {L"  lead", {L"lead"}, {}},
        // markup without id= is drawn as a link but has no entry
        {L"<A href=x>Plain</A>", {L"<A href=x>Plain</A>"}, {}},
        // an id that is no number reads 0; leading digits count
        {L"<A id=x1>Zero</A> <A id=42abc>Digits</A>",
         {L"<A id=x1>Zero</A>", L"<A id=42abc>Digits</A>"},
         {{L"Digits", 42}, {L"Zero", 0}}},
        // the same visible text twice: the first id wins
        {L"<A id=1>Same</A> <A id=2>Same</A>", {L"<A id=1>Same</A>", L"<A id=2>Same</A>"}, {{L"Same", 1}}},
        // an unclosed link takes the rest of the text
        {L"x <A id=3>open end", {L"x", L"<A id=3>open end"}, {{L"open end", 3}}},
        {L"", {}, {}},
    };
    for (const ParseCase& c : cases) {
        CLinkField field;
        field.SetText(c.text);
        EXPECT_EQ(field.Runs(), c.runs) << "text: " << QString::fromWCharArray(c.text).toStdString();
        std::vector<std::pair<std::wstring, int>> links;
        for (const auto& [text, link] : field.Links())
            links.emplace_back(text, link.id);
        std::sort(links.begin(), links.end());
        std::vector<std::pair<std::wstring, int>> expected = c.links;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(links, expected) << "text: " << QString::fromWCharArray(c.text).toStdString();
    }
}

TEST(LinkFieldTest, LaysOutLinesByWidth)
{
    Recorder parent;
    parent.resize(400, 200);
    CLinkField field;
    ASSERT_TRUE(field.Create(&parent));
    EXPECT_GE(field.ControlId(), ui::kFirstLinkFieldId);
    EXPECT_EQ(field.objectName(), QString::number(field.ControlId()));
    const int line = static_cast<int>(QFontMetricsF(field.Font()).lineSpacing() + 1);

    // An empty text still measures one line.
    field.setGeometry(0, 0, 300, 100);
    field.SetText(L"");
    EXPECT_EQ(field.Relayout(), line);

    field.SetText(L"one two three");
    EXPECT_EQ(field.Relayout(), line);

    // Too narrow for two words side by side: every word gets its own line.
    const int wordWidth =
        static_cast<int>(QFontMetricsF(field.Font()).horizontalAdvance(QStringLiteral("three")));
    field.setGeometry(0, 0, wordWidth + 2, 100);
    EXPECT_EQ(field.Relayout(), static_cast<int>(3 * (QFontMetricsF(field.Font()).lineSpacing() + 1)));

    // A word wider than the control starts a new line (and overflows it).
    field.setGeometry(0, 0, 5, 100);
    field.SetText(L"wide");
    EXPECT_EQ(field.Relayout(), static_cast<int>(2 * (QFontMetricsF(field.Font()).lineSpacing() + 1)));
}

QMouseEvent MouseEvent(QEvent::Type type, QPointF at)
{
    return QMouseEvent(type, at, at, Qt::LeftButton,
                       type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
}

TEST(LinkFieldTest, ClickPostsTheLinkIdToTheParent)
{
    Recorder parent;
    parent.resize(400, 200);
    CLinkField field;
    ASSERT_TRUE(field.Create(&parent));
    field.setGeometry(10, 10, 300, 40);
    field.SetText(L"Go <A id=100>Register</A> or <A>Nothing</A>");
    // Drawing places the links.
    QImage image(field.size(), QImage::Format_ARGB32_Premultiplied);
    {
        QPainter p(&image);
        field.Draw(p);
    }
    const QRectF link = field.Links().at(L"Register").rect;
    ASSERT_FALSE(link.isEmpty());
    EXPECT_EQ(image.pixel(0, 0), QColor(0xF5, 0xF5, 0xF5).rgb());

    // Pressed and released on the link: one message with its id.
    auto press = MouseEvent(QEvent::MouseButtonPress, link.center());
    QApplication::sendEvent(&field, &press);
    EXPECT_EQ(field.PressedLink(), L"Register");
    auto release = MouseEvent(QEvent::MouseButtonRelease, link.center());
    QApplication::sendEvent(&field, &release);
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(parent.messages.size(), 1u);
    EXPECT_EQ(parent.messages[0].message, ui::WM_LINKFIELD_CLICK);
    EXPECT_EQ(parent.messages[0].message, 2064u);
    EXPECT_EQ(parent.messages[0].wParam, 100u);
    EXPECT_EQ(parent.messages[0].lParam, 0);

    // Pressed on the link and released outside it: nothing.
    parent.messages.clear();
    QApplication::sendEvent(&field, &press);
    auto away = MouseEvent(QEvent::MouseButtonRelease, QPointF(link.right() + 50, link.center().y()));
    QApplication::sendEvent(&field, &away);
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(parent.messages.empty());

    // Pressed outside every link: nothing is pressed, nothing is posted.
    auto plain = MouseEvent(QEvent::MouseButtonPress, QPointF(2, link.center().y()));
    QApplication::sendEvent(&field, &plain);
    EXPECT_TRUE(field.PressedLink().empty());
    QApplication::sendEvent(&field, &release);
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(parent.messages.empty());

    // The pointer over the link makes it hot.
    auto move = QMouseEvent(QEvent::MouseMove, link.center(), link.center(), Qt::NoButton, Qt::NoButton,
                            Qt::NoModifier);
    QApplication::sendEvent(&field, &move);
    EXPECT_TRUE(field.Links().at(L"Register").hot);
}

// A field of several links between two buttons, as a keyboard user meets
// it: Tab stops on each clickable link once, in reading order, before it
// leaves the field; Shift+Tab walks back; Enter or Space presses the link
// the dotted frame is on.
TEST(LinkFieldTest, TabWalksEveryLinkAndEnterOrSpacePressesTheFocusedOne)
{
    Recorder window;
    window.resize(420, 120);
    QPushButton before(QStringLiteral("Before"), &window);
    before.setGeometry(10, 10, 80, 24);
    CLinkField field;
    ASSERT_TRUE(field.Create(&window));
    field.setGeometry(10, 40, 400, 40);
    // "Edit" twice is one link; a link without an id is not one to press.
    field.SetText(L"<A id=100>Register</A> or <A>Nothing</A> then <A id=105>Edit</A> the "
                  L"<A id=105>Edit</A> list, <A id=107>Get help</A>");
    QPushButton after(QStringLiteral("After"), &window);
    after.setGeometry(10, 85, 80, 24);
    window.show();
    QApplication::setActiveWindow(&window);
    before.setFocus(Qt::TabFocusReason);

    // Where the focus is after each key: the control, and inside the field
    // the link.
    auto walk = [&](Qt::KeyboardModifiers modifiers, int steps) {
        std::vector<std::wstring> stops;
        for (int i = 0; i < steps; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, modifiers);
            QWidget* now = QApplication::focusWidget();
            stops.push_back(now == &field ? field.FocusedLink()
                            : now->objectName().isEmpty()
                                ? static_cast<QPushButton*>(now)->text().toStdWString()
                                : now->objectName().toStdWString());
        }
        return stops;
    };
    EXPECT_EQ(walk(Qt::NoModifier, 4),
              (std::vector<std::wstring>{L"Register", L"Edit", L"Get help", L"After"}));
    EXPECT_EQ(walk(Qt::ShiftModifier, 4),
              (std::vector<std::wstring>{L"Get help", L"Edit", L"Register", L"Before"}));

    // Each link shows the frame in turn, and the key presses that one.
    struct Press {
        int tabs; // from Before
        Qt::Key key;
        WPARAM id;
    };
    const Press presses[] = {{1, Qt::Key_Return, 100}, {2, Qt::Key_Space, 105}, {3, Qt::Key_Enter, 107}};
    std::vector<QImage> looks;
    for (const Press& p : presses) {
        SCOPED_TRACE(p.id);
        before.setFocus(Qt::TabFocusReason);
        for (int i = 0; i < p.tabs; ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), &field);
        looks.push_back(field.grab().toImage());
        window.messages.clear();
        QTest::keyClick(&field, p.key);
        QCoreApplication::sendPostedEvents();
        ASSERT_EQ(window.messages.size(), 1u);
        EXPECT_EQ(window.messages[0].message, ui::WM_LINKFIELD_CLICK);
        EXPECT_EQ(window.messages[0].wParam, p.id);
    }
    EXPECT_NE(looks[0], looks[1]);
    EXPECT_NE(looks[1], looks[2]);

    // A field without a link to press is no stop at all.
    field.SetText(L"Nothing <A>here</A> to press");
    before.setFocus(Qt::TabFocusReason);
    QTest::keyClick(&before, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), &after);
}

} // namespace
