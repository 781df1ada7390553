/*
 * Checks the behaviour of a list pane through its printed form. A test builds a pane from short
 * strings with MakePane, runs one command or move on it, and compares what Describe writes back,
 * so names, order, ticks, disabling and highlights are checked in one comparison. The caret is not
 * part of that text and is checked separately through current(). The tick and select rules run as
 * parameter tables over one shared starting pane, while moving, sorting, removing and redirecting
 * have tests of their own.
 */
#include "lists/list_pane.h"

#include "list_fixtures.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

namespace {

// Every combination of ticked, disabled and highlighted.
ListPane allStates()
{
    // The digit in each name is the sum of its flags: 1 ticked, 2 disabled, 4 highlighted. So "5"
    // is 1 + 4, ticked and highlighted, and a failing comparison shows from the name alone which
    // starting state went wrong.
    return MakePane({ "0", "1:c", "2:d", "3:cd", "4:h", "5:ch", "6:dh", "7:cdh" });
}

// Expected lists keep the order of allStates(), since a command changes flags and neither names
// nor places.
struct TickCase {
    TickCommand command;
    Names expected;
};

class ListPaneTick : public testing::TestWithParam<TickCase> { };

TEST_P(ListPaneTick, FollowsItsRuleAndLeavesTheCaret)
{
    ListPane pane = allStates();
    // Entry 5 is neither the first nor the last, so a command that reset the caret to either end
    // would show.
    pane.setCurrent(5);
    pane.apply(GetParam().command);
    EXPECT_EQ(Describe(pane), GetParam().expected);
    EXPECT_EQ(pane.current(), 5);
}

// Disabled entries are not simply skipped. CheckAll leaves exactly the enabled ones ticked, so
// "3:cd" loses its tick, and both uncheck commands clear ticks on disabled entries too. The
// inverting commands and CheckSelection leave disabled entries as they were: "7:cdh" keeps its
// tick and "6:dh" gains none.
INSTANTIATE_TEST_SUITE_P(Commands, ListPaneTick,
    testing::Values(TickCase { TickCommand::CheckAll,
                        { "0:c", "1:c", "2:d", "3:d", "4:ch", "5:ch", "6:dh", "7:dh" } },
        TickCase {
            TickCommand::UncheckAll, { "0", "1", "2:d", "3:d", "4:h", "5:h", "6:dh", "7:dh" } },
        TickCase { TickCommand::InvertCheckAll,
            { "0:c", "1", "2:d", "3:cd", "4:ch", "5:h", "6:dh", "7:cdh" } },
        TickCase { TickCommand::CheckSelection,
            { "0", "1:c", "2:d", "3:cd", "4:ch", "5:ch", "6:dh", "7:cdh" } },
        TickCase { TickCommand::UncheckSelection,
            { "0", "1:c", "2:d", "3:cd", "4:h", "5:h", "6:dh", "7:dh" } },
        TickCase { TickCommand::InvertCheckSelection,
            { "0", "1:c", "2:d", "3:cd", "4:ch", "5:h", "6:dh", "7:cdh" } }));

struct SelectCase {
    SelectCommand command;
    Names expected;
};

class ListPaneSelect : public testing::TestWithParam<SelectCase> { };

TEST_P(ListPaneSelect, FollowsItsRuleWhateverTheEnabledFlag)
{
    ListPane pane = allStates();
    pane.apply(GetParam().command);
    EXPECT_EQ(Describe(pane), GetParam().expected);
}

// AddCheckedToSelection keeps highlights already there, as on "4:h", whereas SelectOnlyChecked
// drops them. UnselectOnlyChecked takes the highlight off ticked entries and leaves unticked ones
// such as "4:h" and "6:dh" highlighted.
INSTANTIATE_TEST_SUITE_P(Commands, ListPaneSelect,
    testing::Values(SelectCase { SelectCommand::SelectAll,
                        { "0:h", "1:ch", "2:dh", "3:cdh", "4:h", "5:ch", "6:dh", "7:cdh" } },
        SelectCase {
            SelectCommand::UnselectAll, { "0", "1:c", "2:d", "3:cd", "4", "5:c", "6:d", "7:cd" } },
        SelectCase { SelectCommand::InvertSelectAll,
            { "0:h", "1:ch", "2:dh", "3:cdh", "4", "5:c", "6:d", "7:cd" } },
        SelectCase { SelectCommand::AddCheckedToSelection,
            { "0", "1:ch", "2:d", "3:cdh", "4:h", "5:ch", "6:dh", "7:cdh" } },
        SelectCase { SelectCommand::SelectOnlyChecked,
            { "0", "1:ch", "2:d", "3:cdh", "4", "5:ch", "6:d", "7:cdh" } },
        SelectCase { SelectCommand::UnselectOnlyChecked,
            { "0", "1:c", "2:d", "3:cd", "4:h", "5:c", "6:dh", "7:cd" } }));

TEST(ListPane, UpAndDownWrapRoundAndCarryStatesButNotTheHighlight)
{
    ListPane pane = MakePane({ "a:ch", "b:d", "c:h", "d", "e:c" });
    // The names are already in order, so switching sorting on moves nothing and the first move
    // starts from the pane as written.
    pane.setSorted(true);
    pane.moveUp(); // caret on the first entry: it goes to the bottom
    EXPECT_FALSE(pane.isSorted());
    EXPECT_EQ(Describe(pane), Names({ "b:d", "c:h", "d", "e:c", "a:c" }));
    EXPECT_EQ(pane.current(), 4);

    pane.moveDown(); // last entry: to the top
    EXPECT_EQ(Describe(pane), Names({ "a:c", "b:d", "c:h", "d", "e:c" }));
    EXPECT_EQ(pane.current(), 0);

    // The caret goes to the highlighted "c", which then changes places with "b:d". Its highlight
    // survived the two wraps above because only the entry that wrapped lost its own.
    pane.setCurrent(2);
    pane.moveUp(); // exchange: neither of the two keeps a highlight
    EXPECT_EQ(Describe(pane), Names({ "a:c", "c", "b:d", "d", "e:c" }));
    EXPECT_EQ(pane.current(), 1);
    pane.moveDown();
    pane.moveDown();
    EXPECT_EQ(Describe(pane), Names({ "a:c", "b:d", "d", "c", "e:c" }));
    EXPECT_EQ(pane.current(), 3);
}

TEST(ListPane, UpAndDownOnShortPanesOnlySwitchSortingOff)
{
    for (const bool up : { true, false }) {
        ListPane one = MakePane({ "a:ch" });
        one.setSorted(true);
        up ? one.moveUp() : one.moveDown();
        EXPECT_FALSE(one.isSorted());
        // With a single entry nothing moves, so even the highlight stays.
        EXPECT_EQ(Describe(one), Names({ "a:ch" }));
        EXPECT_EQ(one.current(), 0);

        ListPane empty;
        up ? empty.moveUp() : empty.moveDown();
        EXPECT_EQ(empty.current(), -1);
    }
}

TEST(ListPane, SendToEndAndHeadMoveTheCaretAndKeepSortedMode)
{
    ListPane pane = MakePane({ "a", "b:cdh", "c" });
    pane.setSorted(true);
    pane.setCurrent(1);
    // Unlike moving up or down, this leaves sorted mode on although "b" now stands after "c", so a
    // pane in sorted mode need not be in sorted order.
    pane.sendToEnd();
    EXPECT_EQ(Describe(pane), Names({ "a", "c", "b:cd" }));
    EXPECT_EQ(pane.current(), 2);
    EXPECT_TRUE(pane.isSorted());
    pane.setCurrent(1);
    pane.sendToHead();
    EXPECT_EQ(Describe(pane), Names({ "c", "a", "b:cd" }));
    EXPECT_EQ(pane.current(), 0);

    // An entry already at the end is not moved and therefore keeps its highlight.
    ListPane one = MakePane({ "x:h" });
    one.sendToEnd();
    EXPECT_EQ(Describe(one), Names({ "x:h" }));
}

TEST(ListPane, SortedModeOrdersWithoutRegardToCaseAndCaretFollows)
{
    ListPane pane = MakePane({ "b", "C", "a2", "A1", "B" });
    pane.setCurrent(1); // "C"
    pane.setSorted(true);
    EXPECT_EQ(Describe(pane), Names({ "A1", "a2", "b", "B", "C" })); // equal names keep order
    EXPECT_EQ(pane.current(), 4);
    // The pane holds A1, a2, b, B, C; the new "b" goes behind both equal names, at 4, and pushes
    // "C" to 5. Adding "0" then pushes it to 6, and the caret must follow both times.
    EXPECT_EQ(pane.add("b"), 4); // after the equal ones
    EXPECT_EQ(pane.add("0"), 0);
    EXPECT_EQ(pane.entry(pane.current()).fileName, "C");
    EXPECT_EQ(pane.append("aaa"), 7); // append stays at the end

    // Case folding has to cover accented letters as well as ASCII. The last pair differs only in
    // its tenth character, so a comparison that stopped early would call the names equal.
    EXPECT_EQ(CompareNames(u"/N/\u00C9T\u00C9_1.JPG", u"/n/\u00E9t\u00E9_1.jpg"), 0);
    EXPECT_LT(CompareNames(u"img_0009.jpg", u"IMG_0010.JPG"), 0);
    EXPECT_LT(CompareNames(u"abc", u"ABCD"), 0);
    EXPECT_GT(CompareNames(u"abcdefghij", u"ABCDEFGHIi"), 0);
}

TEST(ListPane, AddingManyPlacesEntriesAsAddingOneByOne)
{
    // The fixed seed makes each run draw the same names, so a failing round can be repeated.
    QRandomGenerator rng(7);
    const auto randomName = [&] {
        // Names of one to three of these letters collide often once case is ignored. Their
        // spelling still differs, so a wrong order among equal names shows in the comparison.
        const char* parts[] = { "a", "B", "b", "c", "A" };
        QString s;
        for (int i = 0, n = rng.bounded(1, 4); i < n; ++i)
            s += QString::fromLatin1(parts[rng.bounded(5)]);
        return s;
    };
    for (int round = 0; round < 20; ++round) {
        ListPane one;
        one.setSorted(true);
        for (int i = 0; i < 10; ++i)
            one.add(randomName(), i % 2 == 0);
        // Copied after the first ten entries, so both panes start alike and differ only in how the
        // next fifteen arrive.
        ListPane many = one;
        std::vector<ListEntry> added;
        std::vector<int> expected;
        for (int i = 0; i < 15; ++i) {
            const QString name = randomName();
            const bool ticked = rng.bounded(2) == 1;
            added.push_back(ListEntry { name, ticked, true, true });
            one.add(name, ticked);
        }
        const std::vector<int> at = many.addEntries(added);
        ASSERT_EQ(Describe(many), Describe(one)) << "round " << round;
        // The positions returned are those in the finished pane, in the order of the input, and
        // not the places at the moment of each insertion.
        for (std::size_t k = 0; k < at.size(); ++k)
            EXPECT_EQ(many.entry(at[k]).fileName, added[k].fileName);
    }
}

TEST(ListPane, RemovingHighlightedKeepsTheCaretOnASurvivor)
{
    struct Case {
        int caret;
        int expected;
    };
    // The survivors are "a" and "c". A caret on "b" passes to "c", the next survivor, which is now
    // at 1. A caret on "d" or "e" has no survivor after it and falls back to the last one, also 1.
    for (const Case c : { Case { 3, 1 }, Case { 1, 1 }, Case { 4, 1 }, Case { 0, 0 } }) {
        ListPane pane = MakePane({ "a", "b:h", "c", "d:h", "e:h" });
        pane.setCurrent(c.caret);
        pane.removeHighlighted();
        EXPECT_EQ(Describe(pane), Names({ "a", "c" }));
        EXPECT_EQ(pane.current(), c.expected) << "caret " << c.caret;
    }
    ListPane all = MakePane({ "a:h" });
    all.removeHighlighted();
    EXPECT_EQ(all.current(), -1);
}

TEST(ListPane, RedirectKeepsPlacesAndStatesAndClearsHighlights)
{
    // The three names cover a full path, a bare name without a folder, and a folder with no file
    // part, which becomes just the new folder.
    ListPane pane = MakePane({ "/c/a/b/IMG_1.JPG:ch", "plain.png:d", "/x/" });
    pane.redirect("/d/night");
    EXPECT_EQ(
        Describe(pane), Names({ "/d/night/IMG_1.JPG:c", "/d/night/plain.png:d", "/d/night/" }));
    // A folder already ending in a slash must not get a second one.
    pane.redirect("/e/");
    EXPECT_EQ(pane.entry(0).fileName, "/e/IMG_1.JPG");
}

} // namespace
