#include "core/picture_file.h"
#include "process/main_state.h"
#include "process/run_progress.h"
#include "process/stack_run.h"
#include "test_support.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A clock the test moves by hand.
struct FakeTime {
    qint64 ms = 1000;
    RunClock clock()
    {
        return RunClock([this] { return ms; });
    }
};

TEST(RunClock, StandsStillWhilePaused)
{
    FakeTime t;
    RunClock clock = t.clock();
    const qint64 start = clock.elapsed();
    t.ms += 300;
    EXPECT_EQ(clock.elapsed() - start, 300);
    clock.pause();
    t.ms += 5000;
    EXPECT_EQ(clock.elapsed() - start, 300); // read during the pause
    {
        // A pause inside a pause counts once.
        const RunClockPause inner(clock);
        t.ms += 1000;
    }
    EXPECT_TRUE(clock.isPaused());
    clock.resume();
    EXPECT_FALSE(clock.isPaused());
    t.ms += 200;
    EXPECT_EQ(clock.elapsed() - start, 500);
    clock.resume(); // one resume too many changes nothing
    EXPECT_EQ(clock.elapsed() - start, 500);
}

struct LineCase {
    const char* name;
    std::vector<std::array<int, 3>> reports; // position, count, ms
    const char* line;
};

void PrintTo(const LineCase& c, std::ostream* os)
{
    *os << c.name;
}

class ConsoleLine : public testing::TestWithParam<LineCase> { };

// The console's bar shows a rate and the time left only once entries were done over some
// time: a run that does no work (nothing ticked) has no rate to show, and a position past the
// count (the end of a run) is held at the count.
TEST_P(ConsoleLine, ShowsARateOnlyForWorkDone)
{
    ProgressMeter meter;
    for (const auto& [position, count, ms] : GetParam().reports)
        meter.update(position, count, ms);
    EXPECT_EQ(meter.consoleLine(10).toStdString(), GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(Reports, ConsoleLine,
    testing::Values(LineCase { "Working", { { 0, 10, 0 }, { 4, 10, 2000 } },
                        "[====      ] 4/10  2.0 frames/s  0:03 left" },
        LineCase { "NothingDone", { { 5, 5, 0 }, { 6, 5, 40 } }, "[==========] 5/5" },
        LineCase { "FirstReportOnly", { { 1, 4, 70 } }, "[==        ] 1/4" },
        LineCase { "NoTimePassed", { { 1, 4, 70 }, { 3, 4, 70 } }, "[=======   ] 3/4" },
        LineCase { "Finished", { { 0, 2, 0 }, { 2, 2, 1000 } },
            "[==========] 2/2  2.0 frames/s  0:00 left" }),
    [](const testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

// A host whose answer to a pause question takes a minute; it counts the progress reports.
struct SlowAnswerHost : ScriptedHost {
    FakeTime* time = nullptr;
    int progressReports = 0;
    void runProgress(int, int) override { ++progressReports; }
    bool askYesNo(const QString& caption, const QString& text) override
    {
        time->ms += 60000;
        return ScriptedHost::askYesNo(caption, text);
    }
};

class RunTime : public testing::Test {
protected:
    QTemporaryDir dir;
    MainState state;
    SlowAnswerHost host;
    FakeTime time;

    void SetUp() override
    {
        state.runClock = time.clock();
        host.time = &time;
        host.pauseFlag = &state.pauseRequested;
        host.abortFlag = &state.stopRequested;
        for (int i = 0; i < 4; ++i) {
            QString name = dir.filePath(QStringLiteral("f%1.png").arg(i));
            ASSERT_TRUE(SavePicture(UniformPicture(3, 2, { 10 * i, 0, 0 }), name));
            state.left.append(name);
        }
        host.saveNames << dir.filePath("r.png");
    }
};

// The time a pause question stays open is not the run's: the report counts only the time
// the run ran.
TEST_F(RunTime, LeavesOutThePause)
{
    host.onInput = [&](int) { time.ms += 100; }; // each step of the run takes 100 ms
    host.pauseAfterInputs = 2;
    host.yesNoAnswers = { false }; // go on
    const RunReport report = StackRun(state, host, OptionsFor(&MergeMax));
    EXPECT_EQ(report.merged, 4);
    ASSERT_EQ(host.questions.filter("in pause").size(), 1)
        << host.questions.join('\n').toStdString();
    EXPECT_NEAR(report.seconds, 0.1 * host.inputs, 1e-9);
}

// A list with nothing ticked: the report says so and how to tick the entries, instead of only
// that no picture was merged; the run reports no progress.
TEST_F(RunTime, NothingTickedSaysHowToTick)
{
    for (int i = 0; i < state.left.count(); ++i)
        state.left.entry(i).checked = false;
    const RunReport report = StackRun(state, host, OptionsFor(&MergeMax));
    EXPECT_TRUE(report.nothingTicked);
    EXPECT_EQ(report.merged, 0);
    ASSERT_EQ(host.messages.size(), 1);
    EXPECT_TRUE(host.messages[0].contains(NothingTickedText())) << host.messages[0].toStdString();
    EXPECT_TRUE(NothingTickedText().contains("Tick the frames"));
    EXPECT_FALSE(host.messages[0].contains(NothingToSaveText()));
    EXPECT_EQ(host.progressReports, 0); // no progress bar, so no rate, for no work
}

} // namespace
