/*
 * Checks the search for the frame with the highest value at a picked point, by running it over
 * small uniform PNG frames. A run compares each frame's colour sum with a running value that
 * starts at the picked level, rewrites the ticks in state.left, returns the last frame that
 * reached the value and leaves a picture in state.result. The scripted host shares its pause and
 * stop flags with the state, so a pause can be played in mid-run.
 */
#include "process/max_search.h"
#include "test_support.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class MaxSearchTest : public testing::Test {
protected:
    QTemporaryDir dir;
    MainState state;
    ScriptedHost host;

    MaxSearchTest()
    {
        // The host keeps pointers into state, which is declared before it and so outlives it.
        host.pauseFlag = &state.pauseRequested;
        host.abortFlag = &state.stopRequested;
    }

    // Frames whose pixel sums are the given values everywhere.
    void addFrames(std::initializer_list<int> sums)
    {
        // Numbering restarts at m0.png on each call, so a second call in one test reuses the first
        // call's names.
        int k = 0;
        for (const int v : sums) {
            // The sum fills red, then green, then blue: 450 becomes 255, 195, 0. Values above 765
            // do not fit.
            const int r = std::min(v, 255);
            const int g = std::min(v - r, 255);
            state.left.append(WritePng(dir, QStringLiteral("m%1.png").arg(k++),
                UniformPicture(3, 2, { r, g, v - r - g })));
        }
    }
    std::vector<bool> ticks() const
    {
        std::vector<bool> t;
        for (const ListEntry& e : state.left.entries())
            t.push_back(e.checked);
        return t;
    }
};

// Reaching the value is enough, and each frame that does raises it. From level 100, 300 is ticked,
// 200 is not, 450 is, the equal 450 is too, and 100 is not; the last ticked frame is reported.
TEST_F(MaxSearchTest, TicksTheFramesThatReachTheRunningValue)
{
    const struct {
        int x, y, level;
        std::vector<bool> ticked;
        int reported; // -1: none
    } cases[] = {
        { 1, 1, 100, { true, false, true, true, false }, 3 },
        { 1, 1, 500, { false, false, false, false, false }, -1 },
        { -1, -1, -1, { true, true, true, true, true }, 4 }, // nothing picked: every point is 765
        { 7, 0, 766, { false, false, false, false, false }, -1 }, // outside, above 765
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        // Fresh entries start ticked, so ticks cleared by the previous case do not carry over.
        state.left.clear();
        addFrames({ 300, 200, 450, 450, 100 });
        state.pickedX = c.x;
        state.pickedY = c.y;
        state.pickedLevel = c.level;
        host.messages.clear();
        const QString found = MaxSearchRun(state, host);
        EXPECT_EQ(ticks(), c.ticked);
        const QString want = c.reported < 0 ? QString() : state.left.entry(c.reported).fileName;
        EXPECT_EQ(found, want);
        EXPECT_EQ(host.messages, QStringList({ "Image with Maximum|" + want }));
        // With no frame ticked, the result is a picture one pixel wide instead of a 3 x 2 frame.
        EXPECT_EQ(state.result.width(), c.reported < 0 ? 1 : 3);
        EXPECT_EQ(state.pickedX, c.x); // the picked point stays
    }
}

// The sum 3 x 40 = 120 reaches 100, which the mean of 40 would not. The disabled frame's 100 is
// below 120, so it would lose its tick if it took part.
TEST_F(MaxSearchTest, SumNotMeanAndDisabledEntriesKeepTheirTicks)
{
    state.left.append(WritePng(dir, "a.png", UniformPicture(2, 2, { 40, 40, 40 })));
    addFrames({ 100 });
    state.left.entry(1).enabled = false;
    state.pickedX = 0;
    state.pickedY = 0;
    state.pickedLevel = 100;
    EXPECT_EQ(MaxSearchRun(state, host), state.left.entry(0).fileName); // 120 >= 100
    EXPECT_TRUE(state.left.entry(1).checked);
    EXPECT_FALSE(state.left.entry(1).enabled);
}

// Answering No must resume the run without losing frames: the last and brightest one is still
// reported and present in the result.
TEST_F(MaxSearchTest, PauseInTheSecondPassAsksAndNoGoesOn)
{
    addFrames({ 10, 20, 30, 40 });
    state.pickedLevel = 0;
    host.pauseAfterInputs = 4; // during the second pass
    host.yesNoAnswers = { false };
    EXPECT_EQ(MaxSearchRun(state, host), state.left.entry(3).fileName);
    EXPECT_EQ(host.questions,
        QStringList({ "STOP by user|Program in pause... Do you want to Stop process" }));
    EXPECT_EQ(PixelAt(state.result, 0, 0).r, 40);
}

} // namespace
