// group_list_test.cpp - the grouped list and its rows: check propagation,
// summaries, heights, click codes, sorting, scrolling, columns, what reaches
// the parent, and removals asked for from inside a click.
#include "ui/GroupList.h"
#include "ui/RLIGroup.h"
#include "ui/RLIRoot.h"
#include "ui/RLItem.h"
#include "ui/ThemeColors.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

namespace {

using namespace ui;

// A parent window that records the window messages posted to it.
class Recorder : public QWidget {
public:
    // Each message is kept in the order it arrives, so a test can clear the vector and then count
    // what one action caused.
    std::vector<UINT> messages;
    int Count(UINT message) const
    {
        // Gives 0 for a message never seen. The tests use it to count WM_GROUPLIST_CHANGED posts.
        return static_cast<int>(std::count(messages.begin(), messages.end(), message));
    }

protected:
    bool event(QEvent* e) override
    {
        // A window message posted by the list arrives here as a Qt event. It is recorded, marked
        // handled, and accepted by returning true, so QWidget::event never sees it. Every other
        // event goes through to the base class unchanged.
        if (auto* m = platform::ui::WindowMessageEvent::From(e)) {
            messages.push_back(m->message);
            m->handled = true;
            return true;
        }
        return QWidget::event(e);
    }
};

// Builds a bare item on the heap with a caption, a data value and optional column texts. Each test
// hands it straight to AddItem, and the removal tests show that the list then deletes such items
// itself.
CRLItem* Item(const std::wstring& caption, UINT_PTR data = 0, std::vector<std::wstring> columns = {})
{
    auto* item = new CRLItem;
    item->caption = caption;
    item->data = data;
    item->columns = std::move(columns);
    return item;
}

// Each test gets a fresh list on a shown parent. The theme is loaded first because the painting
// test compares pixels with its colours.
class GroupListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Theme().Load(std::filesystem::path(TAVLO_SOURCE_DIR "/resources").wstring());
        parent.resize(600, 600);
        // The list is made with new and can be replaced later: the column test deletes it and
        // creates a new one.
        list = new CGroupList;
        ASSERT_TRUE(list->Create(&parent));
        // Two pixels larger than the client area, because the border takes one pixel on each side.
        // The scrolling tests assert that the client height is 400 before they rely on it.
        list->setGeometry(0, 0, 402, 402); // a 400 x 400 client area inside the border
        parent.show();
        // Creating and showing the list may post messages. They are delivered here and then
        // cleared, so every test starts with an empty record.
        Pump();
        parent.messages.clear();
    }
    // Messages posted to the parent are queued. Only sendPostedEvents delivers them, so a count
    // read without a Pump would show 0 whatever the list posted.
    void Pump() { QCoreApplication::sendPostedEvents(); }

    // Client coordinates of the first group's first root box and of item i's box.
    static QPoint RootBox() { return {36, kGroupHeaderHeight + 13}; }
    // Item i sits below the group header and the root row, so its row starts i+1 rows under the
    // header. Adding 13 hits the middle of that row. For example, with a 36-pixel header and
    // 26-pixel rows, i = 1 gives 36 + 52 + 13 = 101. x = 50 lands on the item's box, which is
    // indented further right than the root's box at 36.
    static QPoint ItemBox(int i) { return {50, kGroupHeaderHeight + kRowHeight * (i + 1) + 13}; }

    Recorder parent;
    CGroupList* list = nullptr;
};

// ------------------------------------------------------------ check marks

TEST_F(GroupListTest, CheckMarksPropagateBetweenRootAndItems)
{
    // Three clicks aimed at different boxes, plus an add. The add shows that a new item takes its
    // state from its root.
    enum Action { ClickRootBox, ClickItem0, ClickItem1, AddItem };
    struct Case {
        const char* name;
        std::vector<int> before; // item states
        Action action;
        // In these tables 2 is the answer for a check-box change. Elsewhere 3 is a plain click, 1
        // a header that folds, and 0 a miss.
        int code; // what the click answers (unused for AddItem)
        std::vector<int> after;
        // 0 means clear, 1 checked, 2 partly checked. The same values are used for checkState on
        // items and roots.
        int rootState;
        int checked; // the group's checked count
    };
    const Case cases[] = {
        {"checking a root checks all its items", {0, 0, 0}, ClickRootBox, 2, {1, 1, 1}, 1, 3},
        {"clicking a checked root clears all", {1, 1, 1}, ClickRootBox, 2, {0, 0, 0}, 0, 0},
        {"clicking a partly checked root clears all", {1, 0, 1}, ClickRootBox, 2, {0, 0, 0}, 0, 0},
        {"checking some but not all: partly checked", {0, 0, 0}, ClickItem1, 2, {0, 1, 0}, 2, 1},
        {"checking the last clear item: checked", {0, 1, 1}, ClickItem0, 2, {1, 1, 1}, 1, 3},
        {"unchecking the last checked item: clear", {0, 1, 0}, ClickItem1, 2, {0, 0, 0}, 0, 0},
        {"an item added to a checked root arrives checked", {1, 1, 1}, AddItem, 0, {1, 1, 1, 1}, 1, 4},
        {"an item added to a partly checked root arrives checked", {1, 0, 0}, AddItem, 0, {1, 0, 0, 1}, 2, 2},
        {"an item added to a clear root arrives clear", {0, 0, 0}, AddItem, 0, {0, 0, 0, 0}, 0, 0},
    };
    // Each case starts over from an empty list. AddRoot comes before AddGroup, so the new group
    // holds that root at index 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        list->RemoveAll(true);
        list->AddRoot(L"root", false);
        CRLIGroup* group = list->AddGroup(L"Group", 1, nullptr, 0);
        for (std::size_t i = 0; i < c.before.size(); ++i)
            list->AddItem(Item(L"item " + std::to_wstring(i)), group, 0);
        CRLIRoot* root = group->roots[0];
        // The states are written directly, which bypasses propagation. RecountChecked then brings
        // the root's state and the group's count in line with them; without it both would keep
        // their stale values.
        for (std::size_t i = 0; i < c.before.size(); ++i)
            root->items[i]->checkState = c.before[i];
        group->RecountChecked();

        switch (c.action) {
        case ClickRootBox:
            EXPECT_EQ(list->ClickAt(RootBox()), c.code);
            break;
        case ClickItem0:
            EXPECT_EQ(list->ClickAt(ItemBox(0)), c.code);
            break;
        case ClickItem1:
            EXPECT_EQ(list->ClickAt(ItemBox(1)), c.code);
            break;
        case AddItem:
            // No click here, so c.code is not checked. A partly checked root (state 2) still makes
            // the new item checked, as the eighth case shows.
            list->AddItem(Item(L"new"), group, 0);
            break;
        }
        std::vector<int> states;
        for (CRLItem* item : root->items)
            states.push_back(item->checkState);
        EXPECT_EQ(states, c.after);
        EXPECT_EQ(root->checkState, c.rootState);
        EXPECT_EQ(group->checkedCount, c.checked);

        // GetCheckedData gives one value per checked item, so its length must match the group's
        // count in every case.
        std::vector<UINT_PTR> data;
        list->GetCheckedData(data);
        EXPECT_EQ(static_cast<int>(data.size()), c.checked);
    }
}

// Items are added out of order across groups and roots. The result still runs First, then Second.
// Within First, z (root a) comes before y (root b), so 10 precedes 11. The group with checkable 0
// is left out even though its root was ticked.
TEST_F(GroupListTest, CheckedDataComesGroupByGroupInRowOrderAndOnlyFromCheckableGroups)
{
    list->AddRoot(L"a", false);
    list->AddRoot(L"b", false);
    CRLIGroup* first = list->AddGroup(L"First", 1, nullptr, 0);
    CRLIGroup* plain = list->AddGroup(L"Plain", 0, nullptr, 0);
    CRLIGroup* second = list->AddGroup(L"Second", 1, nullptr, 0);
    list->AddItem(Item(L"x", 12), second, 0);
    list->AddItem(Item(L"y", 11), first, 1);
    list->AddItem(Item(L"z", 10), first, 0);
    list->AddItem(Item(L"p", 99), plain, 0);
    // SetCheck is applied to the roots of all three groups, including the one that is not
    // checkable. So 99 is missing because of the group, not because it was unchecked.
    for (CRLIGroup* g : {first, plain, second})
        for (CRLIRoot* r : g->roots)
            r->SetCheck(1);
    std::vector<UINT_PTR> data;
    list->GetCheckedData(data);
    EXPECT_EQ(data, (std::vector<UINT_PTR>{10, 11, 12}));
}

// ---------------------------------------------------------------- summaries

TEST_F(GroupListTest, SummaryTextsFollowTheCountAndTheCheckBoxes)
{
    struct Case {
        int checkable, items, checked;
        const wchar_t* text;
    };
    // "item" is singular only at a count of 1. Groups with check boxes say "k of n", and plain
    // groups give just the count.
    const Case cases[] = {
        {1, 1, 0, L"0 of 1 item selected"},
        {1, 1, 1, L"1 of 1 item selected"},
        {1, 2, 1, L"1 of 2 items selected"},
        {1, 5, 5, L"5 of 5 items selected"},
        {0, 1, 0, L"1 item"},
        {0, 3, 0, L"3 items"},
    };
    for (const Case& c : cases) {
        list->RemoveAll(true);
        list->AddRoot(L"r", false);
        CRLIGroup* group = list->AddGroup(L"G", c.checkable, nullptr, 0);
        for (int i = 0; i < c.items; ++i)
            list->AddItem(Item(L"i"), group, 0);
        for (int i = 0; i < c.items; ++i)
            group->roots[0]->items[i]->checkState = i < c.checked ? 1 : 0;
        group->RecountChecked();
        EXPECT_EQ(group->GetSummaryText(), c.text);
    }
}

// ------------------------------------------------------------------ heights

TEST_F(GroupListTest, HeightsComeFromTheCounts)
{
    list->AddRoot(L"one", false);
    list->AddRoot(L"two", false);
    list->AddRoot(L"empty", false);
    // The last argument is 1, so this group can fold. The test later folds both the group and a
    // root.
    CRLIGroup* group = list->AddGroup(L"G", 1, nullptr, 1);
    EXPECT_EQ(group->GetHeight(), 0) << "a group without items takes no space";
    list->AddItem(Item(L"a"), group, 0);
    list->AddItem(Item(L"b"), group, 1);
    list->AddItem(Item(L"c"), group, 1);
    CRLIRoot* one = group->roots[0];
    CRLIRoot* two = group->roots[1];
    CRLIRoot* empty = group->roots[2];
    // A root is its own 26-pixel row plus 26 per item. "one" holds a, so 52; "two" holds b and c,
    // so 78.
    EXPECT_EQ(one->GetHeight(), 26 + 26);
    EXPECT_EQ(two->GetHeight(), 26 + 52);
    // The 36-pixel header plus each non-empty root's height plus a 1-pixel line: 36 + 53 + 79 =
    // 168. The empty root adds nothing.
    EXPECT_EQ(group->GetHeight(), 36 + (52 + 1) + (78 + 1)) << "the empty root is hidden";
    (void)empty;
    // Folding a root leaves only its own row. Folding the group then leaves only its header,
    // whatever the roots hold.
    two->unfolded = 0;
    EXPECT_EQ(two->GetHeight(), 26) << "a folded root";
    group->unfolded = 0;
    EXPECT_EQ(group->GetHeight(), 36) << "a folded group";
}

// -------------------------------------------------------------- click codes

TEST_F(GroupListTest, ClickCodesAndWhatReachesTheParent)
{
    struct Case {
        const char* name;
        int checkable, collapsible;
        QPoint point;
        int code;
        int changedPosts;
    };
    // Rows in one case: header 0..36, root 36..62, item 62..88 (36 + 26 + 26 + the lines). A click
    // at y 390 is below them all and answers 0. As the table shows, the parent hears of codes 2
    // and 3 but not of a fold (1) or a miss.
    const Case cases[] = {
        {"header of a group that does not fold", 1, 0, {100, 10}, 3, 1},
        {"header of a group that folds", 1, 1, {100, 10}, 1, 0},
        {"root header, neither checkable nor collapsible", 0, 0, {200, 36 + 10}, 3, 1},
        {"root header of a collapsible root, outside the box", 1, 1, {200, 36 + 10}, 1, 0},
        {"root box", 1, 0, {40, 36 + 10}, 2, 1},
        {"item box", 1, 0, {52, 36 + 26 + 10}, 2, 1},
        {"item text", 1, 0, {200, 36 + 26 + 10}, 3, 1},
        {"item of a list without check boxes", 0, 0, {52, 36 + 26 + 10}, 3, 1},
        {"below every row", 1, 0, {200, 390}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        list->RemoveAll(true);
        list->AddRoot(L"r", false);
        CRLIGroup* group = list->AddGroup(L"G", c.checkable, nullptr, c.collapsible);
        list->AddItem(Item(L"a"), group, 0);
        // The add itself posts a change. Pumping and clearing here makes the count below cover
        // only the click.
        Pump();
        parent.messages.clear();
        EXPECT_EQ(list->ClickAt(c.point), c.code);
        Pump();
        EXPECT_EQ(parent.Count(WM_GROUPLIST_CHANGED), c.changedPosts);
    }
}

// Each AddItem posts once, so two adds give 2. RemoveByData answers whether the data was found:
// true for 1, false for the unknown 77.
TEST_F(GroupListTest, PostsChangedOnAddAndRemoveAllButNotOnRemoveByDataOrClearRoot)
{
    list->AddRoot(L"r", false);
    CRLIGroup* group = list->AddGroup(L"G", 1, nullptr, 0);
    list->AddItem(Item(L"a", 1), group, 0);
    list->AddItem(Item(L"b", 2), group, 0);
    Pump();
    EXPECT_EQ(parent.Count(WM_GROUPLIST_CHANGED), 2);

    parent.messages.clear();
    EXPECT_TRUE(list->RemoveByData(1));
    EXPECT_FALSE(list->RemoveByData(77));
    // Takes out "b", the last item, without posting. The emptied root then makes the group's
    // height 0.
    list->ClearRoot(group->roots[0]);
    Pump();
    EXPECT_EQ(parent.Count(WM_GROUPLIST_CHANGED), 0);
    EXPECT_EQ(list->GetItemCount(), 0);
    EXPECT_EQ(group->GetHeight(), 0) << "an emptied root hides its group";

    // With false as its argument RemoveAll still posts one change.
    list->RemoveAll(false);
    Pump();
    EXPECT_EQ(parent.Count(WM_GROUPLIST_CHANGED), 1) << "posted even without a redraw";
}

// Evens go to root a (clear) and odds to root b (ticked), so 20 of the 40 arrive checked.
TEST_F(GroupListTest, ABatchLaysOutAndPostsOnceAtItsEndWithTheCountsRightAtEveryStep)
{
    list->AddRoot(L"a", false);
    list->AddRoot(L"b", false);
    CRLIGroup* group = list->AddGroup(L"G", 1, nullptr, 0);
    group->roots[1]->checkState = 1; // what arrives there arrives checked
    Pump();
    parent.messages.clear();
    {
        // The Batch holds back layout and change posts while it lives and releases both once when
        // it is destroyed at the closing brace. The item and check counts are still updated on
        // every call inside it.
        CGroupList::Batch batch(*list);
        for (int i = 0; i < 40; ++i)
            list->AddItem(Item(L"row " + std::to_wstring(i), UINT_PTR(i + 1)), group, i % 2);
        EXPECT_EQ(list->GetItemCount(), 40);
        EXPECT_EQ(group->itemCount, 40);
        EXPECT_EQ(group->checkedCount, 20);
        EXPECT_EQ(group->roots[0]->checkState, 0);
        EXPECT_EQ(group->roots[1]->checkState, 1);
        // 40 rows would overflow a 400-pixel client, so a range of 0 shows that no layout ran yet.
        EXPECT_EQ(list->VerticalRange(), 0) << "no layout inside the batch";
        // Taking rows away and changing marks inside the batch keeps the counts.
        EXPECT_TRUE(list->RemoveByData(1)); // clear, in root a
        // Data 1 is row 0 (root a, clear) and data 2 is row 1 (root b, checked). After both
        // removals 19 are checked. Ticking root a's new first item brings it back to 20 and leaves
        // root a partly checked (2).
        EXPECT_TRUE(list->RemoveByData(2)); // checked, in root b
        group->roots[0]->SetItemCheck(group->roots[0]->items[0], 1);
        EXPECT_EQ(group->roots[0]->checkState, 2);
        EXPECT_EQ(group->checkedCount, 20);
        // Even delivered, nothing has been posted while the batch is open.
        Pump();
        EXPECT_EQ(parent.Count(WM_GROUPLIST_CHANGED), 0);
    }
    Pump();
    EXPECT_EQ(parent.Count(WM_GROUPLIST_CHANGED), 1) << "one change message for the whole batch";
    EXPECT_GT(list->VerticalRange(), 0) << "laid out when the batch ended";
    // The per-row counts kept during the batch must equal what a full recount finds.
    const int kept = group->checkedCount;
    group->RecountChecked();
    EXPECT_EQ(group->checkedCount, kept) << "the counts kept per row are those of a full recount";
    EXPECT_EQ(kept, 20);
}

// A caption already present returns the existing group. Its checkable, collapsible and image
// values stay as they were at first creation.
TEST_F(GroupListTest, AnExistingGroupIsReturnedUnchanged)
{
    CRLIGroup* g = list->AddGroup(L"Name", 1, nullptr, 0);
    auto image = std::make_unique<QImage>(32, 32, QImage::Format_ARGB32);
    EXPECT_EQ(list->AddGroup(L"Name", 0, std::move(image), 1), g);
    EXPECT_EQ(g->checkable, 1);
    EXPECT_EQ(g->collapsible, 0);
    EXPECT_EQ(g->image, nullptr);
    EXPECT_NE(list->AddGroup(L"name", 1, nullptr, 0), g) << "group captions are compared with case";
    EXPECT_EQ(list->Groups().size(), 2u);
}

// FindOrAddRoot returns the root's index. A caption equal without regard to case finds index 0
// again. A new caption is appended at 1 and given to every group, including B, which was added
// after the first root existed.
TEST_F(GroupListTest, FindOrAddRootComparesWithoutCaseAndGivesEveryGroupTheRoot)
{
    CRLIGroup* a = list->AddGroup(L"A", 1, nullptr, 0);
    EXPECT_EQ(list->FindOrAddRoot(L"Startup Items"), 0);
    CRLIGroup* b = list->AddGroup(L"B", 1, nullptr, 0);
    EXPECT_EQ(list->FindOrAddRoot(L"STARTUP items"), 0);
    EXPECT_EQ(list->FindOrAddRoot(L"Processes"), 1);
    EXPECT_EQ(a->roots.size(), 2u);
    EXPECT_EQ(b->roots.size(), 2u);
    EXPECT_EQ(b->roots[1]->rootCaption, L"Processes");
}

// ------------------------------------------------------------------ sorting

TEST_F(GroupListTest, SortsByCaptionThenColumnsWithoutRegardToCase)
{
    struct Row {
        std::wstring caption;
        std::vector<std::wstring> columns;
        UINT_PTR data;
    };
    struct Case {
        const char* name;
        std::vector<Row> rows;
        std::vector<UINT_PTR> order;
    };
    // Case-insensitive equal keys keep the order they were added in: A (2) before a (3). "a" sorts
    // before "a0" as a shorter prefix. x{b,z} and x{B} compare equal on the one column both have,
    // so 1 stays first.
    const Case cases[] = {
        {"captions", {{L"beta", {}, 1}, {L"Alpha", {}, 2}, {L"gamma", {}, 3}}, {2, 1, 3}},
        {"case does not count", {{L"b", {}, 1}, {L"A", {}, 2}, {L"a", {}, 3}}, {2, 3, 1}},
        {"equal captions by the columns in order",
         {{L"x", {L"2", L"a"}, 1}, {L"X", {L"1", L"z"}, 2}, {L"x", {L"2", L"A0"}, 3}},
         {2, 1, 3}},
        {"only as far as both have columns", {{L"x", {L"b", L"z"}, 1}, {L"x", {L"B"}, 2}}, {1, 2}},
        {"one row stays", {{L"only", {}, 1}}, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        list->RemoveAll(true);
        list->AddRoot(L"r", false);
        CRLIGroup* group = list->AddGroup(L"G", 1, nullptr, 0);
        for (const Row& r : c.rows)
            list->AddItem(Item(r.caption, r.data, r.columns), group, 0);
        // Sorting reorders the items inside each root. The order is read back from roots[0].
        list->SortItems();
        std::vector<UINT_PTR> order;
        for (CRLItem* item : group->roots[0]->items)
            order.push_back(item->data);
        EXPECT_EQ(order, c.order);
    }
}

// ---------------------------------------------------------------- scrolling

// Fills the list with one group of `items` rows in one root: 36 + 1 + 26 +
// 26 x items + 1 pixels of content.
void Fill(CGroupList* list, int items)
{
    list->RemoveAll(true);
    list->AddRoot(L"r", false);
    CRLIGroup* group = list->AddGroup(L"G", 1, nullptr, 0);
    for (int i = 0; i < items; ++i)
        list->AddItem(Item(L"row " + std::to_wstring(i)), group, 0);
}

TEST_F(GroupListTest, TheVerticalRangeFollowsTheContent)
{
    const int client = list->ClientRect().height();
    ASSERT_EQ(client, 400);
    // Content = 36 + (26 + 26 n + 1) + 1 = 64 + 26 n.
    struct Case {
        int items;
        int range;
    };
    // The range is the overflow in 30-pixel units, rounded up. Content is 64 + 26n: 15 items give
    // 454, and 54 pixels over means 2 units.
    const Case cases[] = {
        {12, 0},  // 376: fits
        {13, 1},  // 402: two pixels too tall, one unit
        {14, 1},  // 428
        {15, 2},  // 454
        {40, 24}, // 1104: ceil(704 / 30)
    };
    for (const Case& c : cases) {
        Fill(list, c.items);
        EXPECT_EQ(list->VerticalRange(), c.range) << c.items << " items";
        // The vertical bar is shown exactly when there is something to scroll.
        EXPECT_EQ(list->VerticalBarShown(), c.range > 0) << c.items << " items";
    }
    Fill(list, 40);
    // Emptying the list brings the range back to 0 and hides the bar.
    list->RemoveAll(true);
    EXPECT_EQ(list->VerticalRange(), 0);
    EXPECT_FALSE(list->VerticalBarShown());
}

TEST_F(GroupListTest, ScrollMessagesMoveThePositionWithinTheRange)
{
    Fill(list, 40); // range 24
    ASSERT_EQ(list->VerticalRange(), 24);
    // A page is the client height less 5, in 30-pixel units: (400 - 5) / 30 = 13. So PAGEDOWN from
    // 1 goes to 14.
    const int page = (list->ClientRect().height() - 5) / 30;
    auto vscroll = [&](int code, int thumb = 0) {
        // WM_VSCROLL carries the scroll code in the low word and the thumb position in the high
        // word.
        list->WindowProc(WM_VSCROLL, WPARAM(code) | (WPARAM(thumb) << 16), 0);
        return list->VerticalPos();
    };
    auto wheel = [&](int delta) {
        list->WindowProc(WM_MOUSEWHEEL,
                         WPARAM(static_cast<std::uint16_t>(static_cast<std::int16_t>(delta))) << 16, 0);
        return list->VerticalPos();
    };
    EXPECT_EQ(vscroll(SB_LINEUP), 0) << "clamped at 0";
    EXPECT_EQ(vscroll(SB_LINEDOWN), 1);
    EXPECT_EQ(vscroll(SB_PAGEDOWN), 1 + page);
    EXPECT_EQ(vscroll(SB_PAGEUP), 1);
    EXPECT_EQ(vscroll(SB_THUMBTRACK, 20), 20);
    EXPECT_EQ(vscroll(SB_THUMBPOSITION, 500), 24) << "thumb values are clamped to the range";
    EXPECT_EQ(vscroll(SB_TOP), 24) << "top does nothing";
    EXPECT_EQ(vscroll(SB_BOTTOM), 24);
    EXPECT_EQ(vscroll(SB_ENDSCROLL), 24);
    // A notch is 120: 240 scrolls up 2, 60 still scrolls 1, and -360 scrolls down 3 from 21,
    // clamped to 24.
    EXPECT_EQ(wheel(240), 22) << "two notches up";
    EXPECT_EQ(wheel(60), 21) << "less than a notch still moves one unit";
    EXPECT_EQ(wheel(-360), 24) << "down, clamped";
    EXPECT_EQ(list->verticalScrollBar()->value(), 24) << "the bar follows";

    // The list coordinate space moves with the position.
    EXPECT_EQ(list->ScrollOffsetRect().top, -24 * 30);
    // Growing the client area shrinks the range and clamps the position.
    list->setGeometry(0, 0, 402, 1002);
    // A 1000-pixel client leaves 1104 - 1000 = 104 pixels over, which rounds up to 4 units, so
    // position 24 is clamped to 4.
    EXPECT_EQ(list->VerticalRange(), 4);
    EXPECT_EQ(list->VerticalPos(), 4);
}

TEST_F(GroupListTest, AClickFollowsTheScrollPosition)
{
    Fill(list, 40);
    list->WindowProc(WM_VSCROLL, SB_THUMBTRACK | (WPARAM(2) << 16), 0); // 60 pixels down
    CRLIRoot* root = list->Groups()[0]->roots[0];
    // Item 3 starts at 36 + 26 + 78 = 140 in list coordinates, 80 on screen.
    EXPECT_EQ(list->ClickAt({52, 80 + 10}), 2);
    EXPECT_EQ(root->items[3]->checkState, 1);
}

TEST_F(GroupListTest, ColumnsShareTheFreeWidth)
{
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> columns; // kind, width
        std::vector<int> widths;
        int hRange;
    };
    // The client is 400 wide.
    const Case cases[] = {
        {"one sharing column takes the free width", {{kColumnShared, 0}, {kColumnFixed, 40}}, {360, 40}, 0},
        {"two share it", {{kColumnShared, 0}, {kColumnFixed, 100}, {kColumnShared, 0}}, {150, 100, 150}, 0},
        {"never below 100", {{kColumnShared, 0}, {kColumnFixed, 350}}, {100, 350}, 2},
        {"fixed columns fill the width", {{kColumnFixed, 420}, {kColumnShared, 0}}, {420, 100}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new list for each case, because AddColumn appends to whatever columns are already
        // there.
        delete list;
        list = new CGroupList;
        list->Create(&parent);
        list->setGeometry(0, 0, 402, 402);
        for (auto [kind, width] : c.columns)
            list->AddColumn(kind, width);
        list->SizeColumns(false);
        std::vector<int> widths;
        for (int i = 0; i < list->GetColumnCount(); ++i)
            widths.push_back(list->GetColumnWidth(i));
        EXPECT_EQ(widths, c.widths);
        EXPECT_EQ(list->HorizontalRange(), c.hRange);
    }
    // The last case's list has two columns. Index 2 is out of range and gives -1, and the
    // out-of-range SetColumnWidth leaves the count at 2.
    EXPECT_EQ(list->GetColumnWidth(2), -1);
    list->SetColumnWidth(5, 77); // ignored
    EXPECT_EQ(list->GetColumnCount(), 2);
}

TEST_F(GroupListTest, ShowingTheVerticalBarRedividesTheSharingColumns)
{
    list->AddColumn(kColumnShared, 0);
    list->AddColumn(kColumnFixed, 40);
    list->ResizeColumns();
    EXPECT_EQ(list->GetColumnWidth(0), 360);
    Fill(list, 40);
    ASSERT_TRUE(list->VerticalBarShown());
    const int narrower = list->ClientRect().width();
    EXPECT_LT(narrower, 400);
    // The bar takes width from the client, and the sharing column is sized again from what is left
    // after the fixed 40.
    EXPECT_EQ(list->GetColumnWidth(0), narrower - 40);
    list->RemoveAll(true);
    EXPECT_EQ(list->GetColumnWidth(0), 360) << "and again when it goes";
}

// ------------------------------------------------------- removal from a click

// An item that removes itself through the list, as a result row's ignore
// link does, and one that asks its root to take it out (code 5).
int g_deleted = 0;
// The hook answers kRowMiss outside the row's last 40 pixels. Inside that zone it either removes
// itself through the list and answers kRowHandled, or answers kRowRemoveItem so its root takes it
// out. The destructor counts how many such rows are deleted.
class SelfRemovingItem : public CRLItem {
public:
    explicit SelfRemovingItem(int answer) : answer_(answer) {}
    ~SelfRemovingItem() override { ++g_deleted; }
    int HitTestHook(int, int, int right, int, int x, int) override
    {
        if (x < right - 40)
            return kRowMiss;
        // This removal runs while the list is still handling the click that reached this hook.
        if (answer_ == kRowHandled)
            list->RemoveByData(data);
        return answer_;
    }

private:
    int answer_;
};

TEST_F(GroupListTest, RowsRemovedFromTheirOwnClickGoOnlyAfterTheClick)
{
    for (int answer : {kRowHandled, kRowRemoveItem}) {
        SCOPED_TRACE(answer);
        g_deleted = 0;
        list->RemoveAll(true);
        list->AddRoot(L"r", false);
        CRLIGroup* group = list->AddGroup(L"G", 1, nullptr, 0);
        list->AddItem(Item(L"keep", 1), group, 0);
        auto* self = new SelfRemovingItem(answer);
        self->caption = L"go";
        self->data = 2;
        list->AddItem(self, group, 0);
        list->AddItem(Item(L"keep too", 3), group, 0);
        group->roots[0]->SetCheck(1);
        group->RecountChecked();

        // x 390 lies in the last 40 of a 400-wide row, and y 98 is in the second item's row
        // (88..114). In both modes exactly one row is deleted. The two kept rows stay checked, so
        // the group's checked count drops from 3 to 2.
        EXPECT_EQ(list->ClickAt({390, 36 + 26 + 26 + 10}), answer);
        EXPECT_EQ(g_deleted, 1);
        EXPECT_EQ(list->GetItemCount(), 2);
        std::vector<UINT_PTR> data;
        list->GetCheckedData(data);
        EXPECT_EQ(data, (std::vector<UINT_PTR>{1, 3}));
        EXPECT_EQ(group->GetCount(), 2);
        EXPECT_EQ(group->checkedCount, 2);
    }
}

// ------------------------------------------------------------------ keyboard

// The captions (or group/root names) of the rows the list shows.
std::vector<std::wstring> Shown(CGroupList* list)
{
    std::vector<std::wstring> out;
    for (const CGroupList::ShownRow& r : list->ShownRows()) {
        // Root rows are named "root " plus their caption so they cannot be mistaken for an item of
        // the same name.
        if (auto* root = dynamic_cast<CRLIRoot*>(r.row))
            out.push_back(L"root " + root->rootCaption);
        else
            out.push_back(r.row->caption);
    }
    return out;
}

TEST_F(GroupListTest, ArrowsWalkTheShownRowsAndSpaceClicksTheCurrentZone)
{
    list->AddRoot(L"r", false);
    CRLIGroup* folding = list->AddGroup(L"G1", 1, nullptr, 1);
    for (const wchar_t* c : {L"a", L"b", L"c"})
        list->AddItem(Item(c), folding, 0);
    CRLIGroup* fixed = list->AddGroup(L"G2", 1, nullptr, 0);
    for (const wchar_t* c : {L"d", L"e"})
        list->AddItem(Item(c), fixed, 0);
    ASSERT_EQ(Shown(list),
              (std::vector<std::wstring>{L"G1", L"root r", L"a", L"b", L"c", L"G2", L"root r", L"d", L"e"}));
    // The window is made active so the focus is real. A focused list paints differently from the
    // unfocused shot.
    parent.activateWindow();
    QApplication::setActiveWindow(&parent);
    list->clearFocus();
    const QImage unfocused = list->grab().toImage();
    list->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(list->hasFocus());
    EXPECT_EQ(list->CurrentRow(), 0) << "the focus comes in on the first row";
    const QImage onFirst = list->grab().toImage();
    EXPECT_NE(onFirst, unfocused) << "the focus shows";

    auto key = [&](Qt::Key k) {
        QTest::keyClick(list, k);
        Pump();
    };
    struct Step {
        const char* what;
        Qt::Key key;
        int row;
        int checkedA, checkedRoot2; // -1: not checked here
    };
    CRLIRoot* root1 = folding->roots[0];
    CRLIRoot* root2 = fixed->roots[0];
    // Rows 0..8 are G1, root, a, b, c, G2, root, d, e. Space on row 6 (G2's root) ticks d and e,
    // so the second group ends with 2 checked.
    const Step steps[] = {
        {"down to the root", Qt::Key_Down, 1, -1, -1},
        {"down to the first item", Qt::Key_Down, 2, 0, -1},
        {"space ticks it", Qt::Key_Space, 2, 1, -1},
        {"enter unticks it", Qt::Key_Return, 2, 0, -1},
        {"end: the last row", Qt::Key_End, 8, -1, -1},
        {"up to d", Qt::Key_Up, 7, -1, -1},
        {"up to the second root", Qt::Key_Up, 6, -1, 0},
        {"space on the root ticks its rows", Qt::Key_Space, 6, -1, 1},
        {"end", Qt::Key_End, 8, -1, -1},
        {"down past the end stays on the last", Qt::Key_Down, 8, -1, -1},
        {"home", Qt::Key_Home, 0, -1, -1},
        {"up past the top stays", Qt::Key_Up, 0, -1, -1},
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(st.what);
        parent.messages.clear();
        key(st.key);
        EXPECT_EQ(list->CurrentRow(), st.row);
        if (st.checkedA >= 0) {
            EXPECT_EQ(root1->items[0]->checkState, st.checkedA);
        }
        // A key that presses a zone must post one change, just as a click does.
        if (st.key == Qt::Key_Space || st.key == Qt::Key_Return) {
            EXPECT_EQ(parent.Count(WM_GROUPLIST_CHANGED), 1) << "the parent hears of it as of a click";
        }
        if (st.checkedRoot2 >= 0) {
            EXPECT_EQ(root2->items[1]->checkState, st.checkedRoot2);
        }
    }
    EXPECT_EQ(fixed->checkedCount, 2);

    // A root that folds offers its box and its caption: Right goes to the
    // caption, whose Space folds the root; Space on a folding group folds it.
    key(Qt::Key_Down);
    ASSERT_EQ(list->CurrentRow(), 1);
    const QImage onBox = list->grab().toImage();
    // The root of a folding group offers two zones. Right moves to zone 1, the caption, so the
    // Space that follows folds the root instead of ticking it.
    key(Qt::Key_Right);
    EXPECT_EQ(list->CurrentTarget(), 1);
    EXPECT_NE(list->grab().toImage(), onBox) << "the zone Space presses shows";
    key(Qt::Key_Space);
    EXPECT_EQ(root1->checkState, 0) << "the caption is no box";
    EXPECT_EQ(Shown(list), (std::vector<std::wstring>{L"G1", L"root r", L"G2", L"root r", L"d", L"e"}));
    key(Qt::Key_Home);
    // Home goes to G1's header. Space there folds the whole group, so its root row disappears too,
    // and the current row stays 0.
    key(Qt::Key_Space);
    EXPECT_EQ(Shown(list), (std::vector<std::wstring>{L"G1", L"G2", L"root r", L"d", L"e"}));
    EXPECT_EQ(list->CurrentRow(), 0);
}

TEST_F(GroupListTest, TheCurrentRowIsScrolledIntoView)
{
    Fill(list, 40); // range 24
    list->setFocus(Qt::TabFocusReason);
    QTest::keyClick(list, Qt::Key_End);
    // A header, a root and 40 items make 42 rows, so End goes to row 41 and scrolls to the end of
    // the range.
    EXPECT_EQ(list->CurrentRow(), 41);
    EXPECT_EQ(list->VerticalPos(), 24);
    QTest::keyClick(list, Qt::Key_Home);
    EXPECT_EQ(list->VerticalPos(), 0);
    // A page is one row less than fits in 400 pixels: 400 / 26 - 1 = 14, so two PageDowns reach
    // row 28.
    const int page = 400 / kRowHeight - 1;
    QTest::keyClick(list, Qt::Key_PageDown);
    QTest::keyClick(list, Qt::Key_PageDown);
    EXPECT_EQ(list->CurrentRow(), 2 * page);
    // The row lies wholly inside the client area.
    const CGroupList::ShownRow row = list->ShownRows()[std::size_t(2 * page)];
    // The row's list top moved by the scroll offset gives its place on screen.
    const int top = row.top - list->VerticalPos() * kScrollUnit;
    EXPECT_GE(top, 0);
    EXPECT_LE(top + row.height, 400);
}

// A row with an action of its own beside its box: Right reaches it and
// Space runs the row's hook as a click would, removal included.
class ActionItem : public SelfRemovingItem {
public:
    ActionItem() : SelfRemovingItem(kRowHandled) {}
    std::vector<QRect> KeyTargets(const RECT& row) override
    {
        // Two zones: the check box, then a 20-wide action zone 30 pixels from the right edge. That
        // zone falls inside the hook's last-40-pixel zone, so pressing it removes the row.
        return {CheckBoxTarget(row), QRect(row.right - 30, row.top, 20, kRowHeight)};
    }
};

TEST_F(GroupListTest, SpaceRunsARowsOwnActionAsAClickDoes)
{
    g_deleted = 0;
    list->AddRoot(L"r", false);
    CRLIGroup* group = list->AddGroup(L"G", 1, nullptr, 0);
    list->AddItem(Item(L"keep", 1), group, 0);
    auto* action = new ActionItem;
    action->caption = L"go";
    action->data = 2;
    list->AddItem(action, group, 0);
    list->setFocus(Qt::TabFocusReason);
    // The rows are header, root, keep and go, so End lands on go (row 3). The second Right has no
    // third zone to reach.
    for (Qt::Key k : {Qt::Key_End, Qt::Key_Right, Qt::Key_Right})
        QTest::keyClick(list, k);
    EXPECT_EQ(list->CurrentTarget(), 1) << "no zone beyond the last";
    QTest::keyClick(list, Qt::Key_Left);
    QTest::keyClick(list, Qt::Key_Space);
    EXPECT_EQ(action->checkState, 1) << "Left went back to the box";
    QTest::keyClick(list, Qt::Key_Right);
    QTest::keyClick(list, Qt::Key_Space);
    EXPECT_EQ(g_deleted, 1);
    EXPECT_EQ(list->GetItemCount(), 1);
    // After go is removed the current row moves to keep, row 2, and the next Space ticks keep.
    EXPECT_EQ(list->CurrentRow(), 2) << "the current row stays among the rows left";
    QTest::keyClick(list, Qt::Key_Space);
    EXPECT_EQ(list->Items()[0]->checkState, 1);
}

// ------------------------------------------------------------------ tool tips

TEST_F(GroupListTest, ToolTipsNameTheItemUnderTheCaptionButNotOnItsBox)
{
    list->AddColumn(kColumnShared, 0);
    list->AddColumn(kColumnFixed, 40);
    list->ResizeColumns();
    list->AddRoot(L"r", false);
    CRLIGroup* group = list->AddGroup(L"G", 1, nullptr, 0);
    list->AddItem(Item(L"a long caption that may be cut"), group, 0);
    const int y = 36 + 26 + 10;
    // Column 0 is 360 wide. x 120 is on the caption; x 50 is the box, x 380 lies past column 0,
    // and y 10 is the group header, none of which name an item.
    EXPECT_EQ(list->ToolHitTest({120, y}), group->roots[0]->items[0]);
    EXPECT_EQ(list->ToolHitTest({50, y}), nullptr) << "the check box";
    EXPECT_EQ(list->ToolHitTest({380, y}), nullptr) << "past column 0";
    EXPECT_EQ(list->ToolHitTest({120, 10}), nullptr) << "a group header";
    // The root's box answers the zone a click on it uses.
    CRLItem* none = nullptr;
    // At x 35, the place RootBox aims near, the root answers the check-box code. At x 20, left of
    // the box, it answers a plain click.
    EXPECT_EQ(group->roots[0]->ToolHitTest(0, 36, 400, 36 + 52, 35, 40, none), kRowCheckChanged);
    EXPECT_EQ(group->roots[0]->ToolHitTest(0, 36, 400, 36 + 52, 20, 40, none), kRowClicked);
}

// ------------------------------------------------------------------ painting

TEST_F(GroupListTest, EmptyTextAndPainting)
{
    EXPECT_EQ(list->EmptyText(), L"There are no items to display.");
    list->SetEmptyText(L"Not Scanned");
    EXPECT_EQ(list->EmptyText(), L"Not Scanned");
    list->SetEmptyText(L"");

    // Draws straight into an image of the client's size through Draw, apart from the window's own
    // painting.
    auto render = [&] {
        QImage image(list->ClientRect().size(), QImage::Format_ARGB32_Premultiplied);
        QPainter p(&image);
        list->Draw(p);
        p.end();
        return image;
    };
    // An empty list is the background with the text from 50 pixels down.
    const QImage empty = render();
    const QRgb bg = ArgbColor(Theme().list.bg).rgb();
    bool inkAbove50 = false, inkBelow50 = false;
    // The top 50 rows must be pure background, and something must be drawn below them.
    for (int y = 0; y < empty.height(); ++y)
        for (int x = 0; x < empty.width(); ++x)
            if (empty.pixel(x, y) != bg)
                (y < 50 ? inkAbove50 : inkBelow50) = true;
    EXPECT_FALSE(inkAbove50);
    EXPECT_TRUE(inkBelow50);

    list->AddColumn(kColumnShared, 0);
    list->AddColumn(kColumnFixed, 60);
    list->ResizeColumns();
    list->AddRoot(L"Check to select all items. Click to expand or collapse.", false);
    CRLIGroup* group = list->AddGroup(L"COM/ActiveX Entries", 1, nullptr, 1);
    CRLIGroup* other = list->AddGroup(L"Font Entries", 0, nullptr, 1);
    for (int i = 0; i < 5; ++i)
        list->AddItem(Item(L"HKEY_CLASSES_ROOT\\CLSID\\{0000000" + std::to_wstring(i) + L"}\\InprocServer32",
                           i, {L"Ignore"}),
                      group, 0);
    list->AddItem(Item(L"HKEY_LOCAL_MACHINE\\Software\\Fonts\\Gone.ttf", 9, {L"Ignore"}), other, 0);
    // The root is ticked and then item 1 is cleared directly, leaving the first group partly
    // checked before the recount.
    group->roots[0]->SetCheck(1);
    group->roots[0]->items[1]->checkState = 0;
    group->RecountChecked();
    const QImage full = render();
    // Group header, then the root's line in the line colour at y = 36.
    EXPECT_EQ(full.pixel(5, 5), ArgbColor(Theme().list.group_bg).rgb());
    EXPECT_EQ(full.pixel(300, 36), ArgbColor(Theme().list.line).rgb());
    // An item row: first strip, then the row background.
    EXPECT_EQ(full.pixel(10, 36 + 26 + 3), ArgbColor(Theme().list.item_first_col).rgb());
    EXPECT_EQ(full.pixel(300, 36 + 26 + 1), ArgbColor(Theme().list.item_bg).rgb());

    // The environment variable overrides the built-in folder. The image is only saved for
    // inspection and is not compared.
    const char* dir = std::getenv("TAVLO_ARTIFACTS_DIR");
    const std::filesystem::path out = dir ? dir : TAVLO_ARTIFACTS_DIR;
    std::filesystem::create_directories(out);
    full.save(QString::fromStdString((out / "ui-group-list.png").string()));
}

} // namespace
