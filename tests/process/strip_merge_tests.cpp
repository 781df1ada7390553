#include "core/picture_file.h"
#include "process/merge_rules.h"
#include "process/run_support.h"
#include "process/stack_run.h"
#include "process/strip_merge.h"
#include "test_support.h"

#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QTemporaryDir>

#include <cstring>

#include <gtest/gtest.h>

namespace {

// Runs the same list twice, one frame after the other and merging ahead in bands, and expects
// every observable outcome to be the same.
class MergeAheadTest : public testing::Test {
protected:
    QTemporaryDir dir;
    QStringList names;

    void noiseFrame(
        const QString& name, int width, int height, std::uint32_t seed, bool qtJpeg = false)
    {
        ImageBuffer p;
        ASSERT_TRUE(p.resize(width, height));
        for (std::size_t i = 0; i < p.byteCount(); ++i) {
            seed ^= seed << 13;
            seed ^= seed >> 17;
            seed ^= seed << 5;
            p.bits()[i] = std::uint8_t(seed >> 24);
        }
        QString path = dir.filePath(name);
        if (qtJpeg) {
            // 4:2:0 subsampled as cameras write them, every other one progressive.
            QImage image(p.bits(), width, height, int(p.stride()), QImage::Format_RGB32);
            QImageWriter writer(path, "jpeg");
            writer.setQuality(90);
            writer.setProgressiveScanWrite(seed % 2 == 0);
            ASSERT_TRUE(writer.write(image));
        } else {
            ASSERT_TRUE(SavePicture(p, path));
        }
        names << path;
    }

    // A copy cut at two thirds; with endMarker the cut data still ends as a whole JPEG does,
    // so the decoder only finds out part-way through the rows.
    void truncatedCopy(const QString& from, const QString& name, bool endMarker = false)
    {
        QByteArray bytes = ReadBytes(from);
        ASSERT_FALSE(bytes.isEmpty());
        bytes = bytes.left(bytes.size() * 2 / 3);
        if (endMarker) bytes += QByteArray("\xFF\xD9", 2);
        ASSERT_TRUE(WriteBytes(dir.filePath(name), bytes));
        names << dir.filePath(name);
    }

    struct Outcome {
        RunReport report;
        ImageBuffer result;
        QStringList statuses;
        QStringList reasons;
        QStringList messages;
        std::vector<ListEntry> entries;
        int merged;
    };

    Outcome run(MergeKernel kernel, bool ahead,
        const std::function<void(MainState&, ScriptedHost&)>& script = {})
    {
        MainState state;
        state.threshold = 90;
        for (const QString& n : names)
            state.left.append(n);
        ScriptedHost host;
        host.mergeAhead = ahead;
        host.pauseFlag = &state.pauseRequested;
        host.abortFlag = &state.stopRequested;
        host.saveNames << dir.filePath(ahead ? "ahead.png" : "plain.png");
        if (script) script(state, host);
        Outcome o;
        o.report = StackRun(state, host, OptionsFor(kernel));
        o.result = state.result;
        o.statuses = host.statuses;
        o.reasons = host.panel3;
        o.messages = host.messages;
        o.entries = state.left.entries();
        o.merged = state.mergedCount;
        return o;
    }

    void expectSame(const Outcome& a, const Outcome& b)
    {
        EXPECT_TRUE(SamePixels(a.result, b.result));
        EXPECT_EQ(a.report.errors, b.report.errors);
        EXPECT_EQ(a.report.stopped, b.report.stopped);
        EXPECT_EQ(a.statuses, b.statuses);
        EXPECT_EQ(a.reasons, b.reasons);
        EXPECT_EQ(WithoutRunTime(a.messages.first()), WithoutRunTime(b.messages.first()));
        EXPECT_EQ(a.entries, b.entries);
        EXPECT_EQ(a.merged, b.merged);
    }
};

TEST_F(MergeAheadTest, EveryKernelGivesTheSameResult)
{
    for (int i = 0; i < 9; ++i)
        noiseFrame(QStringLiteral("f%1.jpg").arg(i), 45, 70, 77u + std::uint32_t(i), i % 3 == 1);
    noiseFrame(QStringLiteral("g.png"), 45, 70, 5u);
    noiseFrame(QStringLiteral("h.jpg"), 45, 70, 6u, true);
    noiseFrame(QStringLiteral("i.bmp"), 45, 70, 8u);
    for (MergeKernel kernel :
        { &MergeMax, &MergeMin, &MergeAdd, &MergeMaxLum, &MergeMinLum, &MergeMaxThreshold })
        expectSame(run(kernel, false), run(kernel, true));
}

TEST_F(MergeAheadTest, FailuresAndAnotherSizeMatchTheOrdinaryRun)
{
    names << dir.filePath("missing.jpg"); // the seed fails
    noiseFrame("a.jpg", 40, 66, 1u);
    noiseFrame("b.jpg", 40, 66, 2u);
    noiseFrame("c.jpg", 40, 66, 3u);
    truncatedCopy(names.last(), "cut.jpg"); // fails alone: the frames after it are merged
    noiseFrame("d.jpg", 40, 66, 4u);
    Outcome plain = run(&MergeMax, false);
    expectSame(plain, run(&MergeMax, true));
    EXPECT_EQ(plain.report.errors, 2);
    EXPECT_EQ(plain.merged, 4);

    names.removeAt(4); // without the cut file, a frame of another size instead
    noiseFrame("small.jpg", 39, 66, 9u);
    names.move(names.size() - 1, 2);
    expectSame(run(&MergeMaxLum, false), run(&MergeMaxLum, true));
}

// One bad frame must not cost the night: a cut file at position 4 of 10 is counted and named,
// and the result is exactly the nine good frames, in every mode and on both paths; a frame
// that breaks only part-way through its rows leaves nothing of itself in the result either.
TEST_F(MergeAheadTest, ACutFrameCostsOnlyItself)
{
    for (bool partWay : { false, true }) {
        names.clear();
        for (int i = 0; i < 10; ++i)
            noiseFrame(QStringLiteral("f%1.jpg").arg(i), 37, 100, 300u + std::uint32_t(i));
        const QStringList good = names;
        truncatedCopy(names[3], QStringLiteral("cut.jpg"), partWay);
        names[3] = names.takeLast();
        for (MergeKernel kernel :
            { &MergeMax, &MergeMin, &MergeAdd, &MergeMaxLum, &MergeMinLum, &MergeMaxThreshold }) {
            const Outcome plain = run(kernel, false);
            expectSame(plain, run(kernel, true));
            EXPECT_EQ(plain.report.errors, 1);
            EXPECT_EQ(plain.merged, 9);
            EXPECT_TRUE(plain.reasons.value(0).startsWith(QStringLiteral("cut.jpg: ")));
            EXPECT_FALSE(plain.entries[3].enabled);
            QStringList kept = good;
            kept.removeAt(3);
            ImageBuffer want;
            MainState threshold;
            threshold.threshold = 90;
            RunKernelContext context(threshold);
            RebuildResult(want, kept, kernel, &context);
            EXPECT_TRUE(SamePixels(plain.result, want)) << partWay;
        }
    }
}

TEST_F(MergeAheadTest, StoppingOrChangingTheListRebuildsTheExactResult)
{
    for (int i = 0; i < 12; ++i)
        noiseFrame(QStringLiteral("f%1.jpg").arg(i), 33, 80, 900u + std::uint32_t(i));
    // Pause after the fourth frame and stop.
    const auto pauseAndStop = [](MainState&, ScriptedHost& host) {
        host.pauseAfterInputs = 4;
        host.pauseAnswers = { true };
    };
    Outcome plain = run(&MergeMax, false, pauseAndStop);
    EXPECT_TRUE(plain.report.stopped);
    expectSame(plain, run(&MergeMax, true, pauseAndStop));

    // Untick a later frame and tick an earlier-skipped one while the run goes on.
    const auto retick = [](MainState& state, ScriptedHost& host) {
        state.left.entry(2).checked = false;
        host.onInput = [&state](int inputs) {
            if (inputs == 3) {
                state.left.entry(8).checked = false;
                state.left.entry(2).checked = true;
            }
        };
    };
    expectSame(run(&MergeMinLum, false, retick), run(&MergeMinLum, true, retick));
}

} // namespace

// The scaled picture of a chosen frame shows the result right after that frame, however far
// the other workers have merged ahead: nearest samples at the centres of its pixels.
TEST_F(MergeAheadTest, PreviewsShowTheChosenFramesState)
{
    for (int i = 0; i < 14; ++i)
        noiseFrame(QStringLiteral("p%1.%2").arg(i).arg(i % 5 == 3 ? "png" : "jpg"), 45, 70,
            300u + std::uint32_t(i), i % 4 == 2);
    const auto sampled = [](const ImageBuffer& full, int w, int h) {
        ImageBuffer small;
        EXPECT_TRUE(small.resize(w, h));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                std::memcpy(small.row(y) + 4 * x,
                    full.row((2 * y + 1) * full.height() / (2 * h))
                        + 4 * ((2 * x + 1) * full.width() / (2 * w)),
                    4);
        return small;
    };
    std::vector<StripMerge::Frame> frames;
    for (int i = 0; i < names.size(); ++i)
        frames.push_back({ i, names[i] });
    ImageBuffer result;
    ASSERT_TRUE(result.resize(45, 70));
    StripMerge strips(result, MergeRuleNamed(u"max")->rows, 0, frames, true, 4, 9, 13);
    ASSERT_TRUE(strips.keepsPreview());
    MainState scratch;
    RunKernelContext context(scratch);
    int previews = 0;
    for (int i = 0; i < names.size(); ++i) {
        ASSERT_EQ(strips.wait(i, names[i]), StripMerge::Outcome::Merged);
        ImageBuffer preview;
        if (strips.takePreview(preview)) {
            ++previews;
            ImageBuffer expected;
            RebuildResult(expected, names.mid(0, i + 1), &MergeMax, &context);
            EXPECT_TRUE(SamePixels(preview, sampled(expected, 9, 13))) << "after frame " << i;
        }
        strips.choosePreview();
    }
    EXPECT_GE(previews, 1); // the seed's at least
}
