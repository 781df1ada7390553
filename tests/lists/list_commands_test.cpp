/*
 * Runs the list commands against a scripted host and checks the panes, the current side, the
 * captions and what the host was asked or shown. Every fixture test starts with fresh lists and a
 * fresh host, queues its answers in yesNoAnswers, runs commands and then reads the host's records.
 * Those records pile up within a test, so a later expectation also counts the questions and shows
 * of earlier steps. Entries are written and compared as "name:flags", where c is ticked, h
 * highlighted and d disabled.
 */
#include "lists/list_commands.h"

#include "lang/string_table.h"
#include "list_fixtures.h"
#include "lists/twin_lists.h"

#include <gtest/gtest.h>

namespace {

class TwinListsTest : public testing::Test {
protected:
    TwinLists lists;
    ScriptedHost host = ListTestHost();

    // Assigns a whole new pane, so sorting and the caret have to be set after fill, not before it.
    void fill(ListSide side, std::initializer_list<const char*> descriptions)
    {
        lists.pane(side) = MakePane(descriptions);
    }
};

TEST_F(TwinListsTest, MakingCurrentSetsCaptionsFromTheTable)
{
    EXPECT_EQ(lists.currentCaption, "Left list");
    EXPECT_EQ(lists.loadCaption, "Load LEFT current list");
    lists.makeCurrent(ListSide::Right, host);
    EXPECT_EQ(&lists.currentList(), &lists.right);
    EXPECT_EQ(lists.currentCaption, "Right list");
    EXPECT_EQ(lists.loadCaption, "Load RIGHT current list");
    EXPECT_EQ(lists.saveCaption, "Save RIGHT current list");
    EXPECT_EQ(host.currentChanges, 1);

    // The string table outlives this test, so the old word goes back right after the one call that
    // reads the changed one. The caption still says DROITE after that, which shows it was built
    // during makeCurrent and stored.
    const QString saved = Str(StringKey::kstright);
    SetStr(StringKey::kstright, "DROITE");
    lists.makeCurrent(ListSide::Right, host);
    SetStr(StringKey::kstright, saved);
    EXPECT_EQ(lists.saveCaption, "Save DROITE current list");
}

TEST_F(TwinListsTest, ClearAllAsksUnderTheCurrentCaption)
{
    fill(ListSide::Right, { "a", "b" });
    lists.makeCurrent(ListSide::Right, host);
    // Answers are used up in order: No leaves both entries and shows nothing, Yes clears the pane
    // and shows index -1, as no entry is left.
    host.yesNoAnswers = { false, true };
    EXPECT_FALSE(ClearAll(lists, host));
    EXPECT_EQ(lists.right.count(), 2);
    EXPECT_TRUE(host.shown.empty());
    EXPECT_TRUE(ClearAll(lists, host));
    EXPECT_TRUE(lists.right.isEmpty());
    ASSERT_EQ(host.questions.size(), 2u);
    EXPECT_EQ(host.questions[1], QString("Right list|Clear list?"));
    EXPECT_EQ(host.resets, 1);
    ASSERT_EQ(host.shown.size(), 1u);
    EXPECT_EQ(host.shown[0], std::make_pair((const ListPane*)&lists.right, -1));
}

TEST_F(TwinListsTest, ClearAllOnEmptyPaneAsksNothingAndDoesNothingWhenInactive)
{
    EXPECT_TRUE(ClearAll(lists, host)); // empty: reset without a question
    EXPECT_TRUE(host.questions.empty());
    EXPECT_EQ(host.resets, 1);

    fill(ListSide::Left, { "a" });
    // An inactive host stops both commands before they ask: the pane has an entry, yet no question
    // is recorded.
    host.active = false;
    EXPECT_FALSE(ClearAll(lists, host));
    ClearSelection(lists, host);
    EXPECT_TRUE(host.questions.empty());
    EXPECT_EQ(lists.left.count(), 1);
}

TEST_F(TwinListsTest, ClearRightListIgnoresTheCurrentListAndActiveWindow)
{
    fill(ListSide::Right, { "a" });
    // The left list is current and the host inactive, which would misdirect or stop ClearAll. The
    // right list is cleared all the same, and the question carries its caption.
    host.active = false;
    host.yesNoAnswers = { true };
    ClearRightList(lists, host);
    EXPECT_TRUE(lists.right.isEmpty());
    EXPECT_EQ(host.questions.at(0).section(u'|', 0, 0), "Right list");
}

TEST_F(TwinListsTest, ClearSelectionAsksEvenWithoutHighlightAndSwitchesSortingOff)
{
    // Nothing is highlighted, so Yes removes no entry, but the pane comes out unsorted.
    fill(ListSide::Left, { "a", "b" });
    lists.left.setSorted(true);
    host.yesNoAnswers = { true };
    ClearSelection(lists, host);
    EXPECT_EQ(host.questions.at(0), QString("Left list|Clear selection"));
    EXPECT_EQ(lists.left.count(), 2);
    EXPECT_FALSE(lists.left.isSorted());

    fill(ListSide::Right, { "a:h", "b", "c:h" });
    // The caret is on "c", which is removed together with "a". Only "b" remains, so index 0 is
    // shown.
    lists.right.setCurrent(2);
    host.yesNoAnswers = { true };
    ClearSelectedHighlighted(lists, ListSide::Right, host);
    EXPECT_TRUE(lists.isCurrent(ListSide::Right));
    EXPECT_EQ(Describe(lists.right), Names({ "b" }));
    EXPECT_EQ(host.shown.back(), std::make_pair((const ListPane*)&lists.right, 0));

    host.yesNoAnswers = { false };
    lists.right.entry(0).highlighted = true;
    ClearSelection(lists, host);
    EXPECT_EQ(lists.right.count(), 1);

    lists.right.clear();
    ClearSelection(lists, host); // empty: no question
    EXPECT_EQ(host.questions.size(), 3u);
}

TEST_F(TwinListsTest, ShowAndRestoreShowsTheFormerCaretIndex)
{
    fill(ListSide::Left, { "a:c", "b", "c:c" });
    // The caret sits on the unticked middle entry, so showing 1 proves that the former index is
    // used and not that of a ticked entry.
    lists.left.setCurrent(1);
    RunSelectCommand(lists, SelectCommand::SelectOnlyChecked, host);
    EXPECT_EQ(host.shown.back(), std::make_pair((const ListPane*)&lists.left, 1));
    EXPECT_EQ(lists.left.current(), 1);
    const std::size_t before = host.shown.size();
    RunSelectCommand(lists, SelectCommand::SelectAll, host);
    RunTickCommand(lists, TickCommand::InvertCheckAll, host);
    EXPECT_EQ(host.shown.size(), before); // neither shows the picture
}

TEST_F(TwinListsTest, UpAndDownMakeTheirPaneCurrent)
{
    fill(ListSide::Right, { "a", "b" });
    // The caret is on the first entry, yet Up does not stop there: "a" and "b" trade places.
    Up(lists, ListSide::Right, host);
    EXPECT_TRUE(lists.isCurrent(ListSide::Right));
    EXPECT_EQ(Describe(lists.right), Names({ "b", "a" }));
    // The left pane is empty, so there is nothing to move, but it still becomes current.
    Down(lists, ListSide::Left, host);
    EXPECT_TRUE(lists.isCurrent(ListSide::Left));
    EXPECT_TRUE(host.shown.empty());
}

TEST_F(TwinListsTest, CopyTakesHighlightedEntriesWithTheirStates)
{
    fill(ListSide::Left, { "x:c" });
    // "b" is not highlighted and stays behind. The copies keep tick and disabled state but lose
    // the highlight, so "c:dh" arrives as "c:d", while the source keeps its own flags.
    fill(ListSide::Right, { "a:ch", "b", "c:dh", "d:ch" });
    CopyList2IntoList1(lists, host);
    EXPECT_TRUE(lists.isCurrent(ListSide::Left));
    EXPECT_EQ(Describe(lists.left), Names({ "x:c", "a:c", "c:d", "d:c" }));
    EXPECT_EQ(Describe(lists.right), Names({ "a:ch", "b", "c:dh", "d:ch" }));

    lists.right.apply(SelectCommand::UnselectAll);
    CopyList2IntoList1(lists, host);
    EXPECT_EQ(lists.left.count(), 4);
}

TEST_F(TwinListsTest, CopyIntoSortedPaneGivesEachCopyItsOwnStates)
{
    // The destination already holds an entry of the same name with other states: the copy,
    // not that entry, gets the source's states.
    fill(ListSide::Right, { "m:c", "B" });
    lists.right.setSorted(true);
    fill(ListSide::Left, { "z:ch", "b:dh", "a:h" });
    // The source order z, b, a does not matter: the sorted pane puts "b:d" behind "B", and both
    // stay although they differ only in case.
    CopyList1IntoList2(lists, host);
    EXPECT_EQ(Describe(lists.right), Names({ "a", "B", "b:d", "m:c", "z:c" }));
}

TEST_F(TwinListsTest, SwapWithAnEmptyPane)
{
    // The highlight does not travel with the swap: "a:ch" arrives as "a:c". The emptied pane has
    // caret -1, the filled one 0.
    fill(ListSide::Left, { "a:ch", "b:d", "c" });
    Swap(lists, host);
    EXPECT_TRUE(lists.left.isEmpty());
    EXPECT_EQ(lists.left.current(), -1);
    EXPECT_EQ(Describe(lists.right), Names({ "a:c", "b:d", "c" }));
    EXPECT_EQ(lists.right.current(), 0);
    EXPECT_TRUE(lists.isCurrent(ListSide::Right));
    EXPECT_EQ(lists.currentCaption, "Right list");
}

TEST_F(TwinListsTest, SwapSortsOnlyIntoAKeptSortedPane)
{
    fill(ListSide::Left, { "c:c", "a:h" });
    fill(ListSide::Right, { "z:d", "y" });
    lists.right.setSorted(true); // sorts its own entries: y, z
    lists.makeCurrent(ListSide::Right, host);
    // Sorting stays with the side and not with the entries: c, a from the left comes out as a, c
    // in the sorted right pane.
    Swap(lists, host);
    EXPECT_EQ(Describe(lists.left), Names({ "y", "z:d" }));
    EXPECT_EQ(Describe(lists.right), Names({ "a", "c:c" }));
    EXPECT_TRUE(lists.isCurrent(ListSide::Left));
}

TEST_F(TwinListsTest, MarksLetInputRun)
{
    fill(ListSide::Left, { "a:c", "b:d" });
    // Each mark sets tick and enabled state together, so "a:c" turns into "a:d" and "b:d" into
    // "b:c", and each lets input run once.
    MarkFailed(0, lists.left, host);
    MarkValid(1, lists.left, host);
    EXPECT_EQ(Describe(lists.left), Names({ "a:d", "b:c" }));
    EXPECT_EQ(host.inputs, 2);
}

TEST(CaretFixUp, HighlightsTheFirstEntryWhenItIsCurrent)
{
    ListPane pane = MakePane({ "a", "b" });
    CaretFixUp(pane);
    EXPECT_EQ(Describe(pane), Names({ "a:h", "b" }));
    pane.entry(0).highlighted = false;
    pane.setCurrent(1);
    CaretFixUp(pane);
    EXPECT_EQ(Describe(pane), Names({ "a", "b" }));
}

} // namespace
