#include "core/jpeg_codec.h"
#include "core/picture_file.h"
#include "process/merge_rules.h"
#include "process/run_support.h"
#include "process/save_steps.h"
#include "process/stack_run.h"
#include "process/strip_merge.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QTemporaryDir>

#include <cstring>
#include <map>
#include <new>
#include <optional>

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
        QByteArray bytes = FileBytes(from);
        ASSERT_FALSE(bytes.isEmpty());
        bytes = bytes.left(bytes.size() * 2 / 3);
        if (endMarker) bytes += QByteArray("\xFF\xD9", 2);
        ASSERT_TRUE(WriteFileBytes(dir.filePath(name), bytes));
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
        const std::function<void(MainState&, ScriptedHost&)>& script = {},
        const QString& output = {}, bool steps = false, QStringList* questions = nullptr,
        QStringList* listed = nullptr)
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
        RunOptions options = OptionsFor(kernel);
        options.outputName = output;
        if (steps) {
            const std::optional<RunReport> report = SaveStepsRun(state, host, options);
            EXPECT_TRUE(report.has_value());
            o.report = report.value_or(RunReport {});
            if (questions) *questions = host.questions;
            if (listed)
                for (const ListEntry& e : state.right.entries())
                    *listed << e.fileName;
        } else {
            o.report = StackRun(state, host, options);
        }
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
        host.yesNoAnswers = { true };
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

// The console names its output before the run, so the band path encodes the result as the last
// frame leaves its bands: the file must hold the very bytes of the whole-picture encode, also
// when a frame fails alone, when the last frame fails, after a frame that breaks part-way (the
// result is rebuilt), and for an output that is not a JPEG.
TEST_F(MergeAheadTest, AnOutputNamedBeforeTheRunIsTheSameFile)
{
    for (int i = 0; i < 9; ++i)
        noiseFrame(QStringLiteral("f%1.jpg").arg(i), 41, 75, 500u + std::uint32_t(i), i % 4 == 1);
    const QStringList good = names;
    truncatedCopy(good[2], QStringLiteral("cut.jpg"));
    truncatedCopy(good[5], QStringLiteral("late.jpg"), true);
    const struct {
        const char* label;
        QStringList frames;
        const char* output;
    } cases[] = {
        { "all good", good, "out.jpg" },
        { "one cut", QStringList(good.mid(0, 4)) << names[9] << good.mid(4), "out.jpg" },
        { "last cut", QStringList(good) << names[9], "out" },
        { "part-way", QStringList(good.mid(0, 6)) << names[10] << good.mid(6), "out.jpeg" },
        { "png", good, "out.png" },
    };
    for (const auto& c : cases) {
        names = c.frames;
        const QString plainName = dir.filePath(QStringLiteral("plain-") + c.output);
        const QString aheadName = dir.filePath(QStringLiteral("ahead-") + c.output);
        const Outcome plain = run(&MergeMax, false, {}, plainName);
        const Outcome ahead = run(&MergeMax, true, {}, aheadName);
        expectSame(plain, ahead);
        const QString suffix = QString::fromLatin1(c.output).contains(u'.') ? "" : ".JPG";
        const QByteArray written = FileBytes(aheadName + suffix);
        EXPECT_FALSE(written.isEmpty()) << c.label;
        EXPECT_EQ(written, FileBytes(plainName + suffix)) << c.label;
    }
}

// Saved steps on the band path: every step's file byte for byte the one-by-one run's, with
// the same questions, marks, list of written steps and result; with files to replace (Yes, Yes
// to all, No), frames that fail alone or part-way, a stop, a re-tick and steps of another kind
// (written from the result as before).
TEST_F(MergeAheadTest, SavedStepsAreTheFilesOfTheOneByOneRun)
{
    // Enough frames that the band merge keeps pictures of the result along the way, so a
    // return to an earlier point starts from one of them.
    for (int i = 0; i < 24; ++i)
        noiseFrame(QStringLiteral("f%1.jpg").arg(i), 43, 70, 700u + std::uint32_t(i), i % 4 == 2);
    const QStringList good = names;
    truncatedCopy(good[3], QStringLiteral("cut.jpg"));
    truncatedCopy(good[6], QStringLiteral("late.jpg"), true);
    using Script = std::function<void(MainState&, ScriptedHost&)>;
    const Script none;
    const auto answers = [](std::vector<OverwriteAnswer> a) {
        return Script([a](MainState&, ScriptedHost& host) { host.overwriteAnswers = a; });
    };
    const struct {
        const char* label;
        QStringList frames;
        std::vector<int> existing; // step numbers there before the run
        Script script;
        const char* extension;
    } cases[] = {
        { "all good", good, {}, none, ".jpg" },
        { "cut and part-way",
            QStringList(good.mid(0, 4)) << names[24] << good.mid(4, 3) << names[25] << good.mid(7),
            {}, none, ".jpg" },
        { "part-way late", QStringList(good.mid(0, 19)) << names[25] << good.mid(19), {}, none,
            ".jpg" },
        { "yes, then yes to all", good, { 2, 4, 5 },
            answers({ OverwriteAnswer::Yes, OverwriteAnswer::YesToAll }), ".jpg" },
        { "no stops", good, { 1, 6 }, answers({ OverwriteAnswer::Yes, OverwriteAnswer::No }),
            ".jpg" },
        { "pause and stop", good, {},
            [](MainState&, ScriptedHost& host) {
                host.pauseAfterInputs = 5;
                host.yesNoAnswers = { true };
            },
            ".jpg" },
        { "stop late", good, {},
            [](MainState&, ScriptedHost& host) {
                host.pauseAfterInputs = 19;
                host.yesNoAnswers = { true };
            },
            ".jpg" },
        { "re-tick", good, {},
            [](MainState& state, ScriptedHost& host) {
                state.left.entry(2).checked = false;
                host.onInput = [&state](int inputs) {
                    if (inputs == 4) {
                        state.left.entry(8).checked = false;
                        state.left.entry(2).checked = true;
                    }
                    if (inputs == 17) state.left.entry(20).checked = false;
                };
            },
            ".jpg" },
        { "png steps", good, {}, none, ".png" },
    };
    for (const auto& c : cases) {
        names = c.frames;
        struct Steps {
            Outcome outcome;
            QStringList questions;
            QStringList listed;
            std::map<QString, QByteArray> files;
        };
        const auto runSteps = [&](bool ahead) {
            const QString folder = dir.filePath(QStringLiteral("%1-%2").arg(c.label).arg(ahead));
            EXPECT_TRUE(QDir().mkpath(folder));
            for (const int n : c.existing)
                EXPECT_TRUE(WriteFileBytes(QStringLiteral("%1/s%2%3")
                                               .arg(folder)
                                               .arg(n, 4, 10, QLatin1Char('0'))
                                               .arg(c.extension),
                    "old"));
            Steps steps;
            const Script script = [&](MainState& state, ScriptedHost& host) {
                if (c.script) c.script(state, host);
                host.saveNames = { folder + "/s0001" + c.extension };
            };
            steps.outcome
                = run(&MergeMax, ahead, script, {}, true, &steps.questions, &steps.listed);
            steps.questions.replaceInStrings(folder, QString());
            steps.listed.replaceInStrings(folder, QString());
            for (const QFileInfo& f : QDir(folder).entryInfoList(QDir::Files))
                steps.files[f.fileName()] = FileBytes(f.filePath());
            return steps;
        };
        const Steps plain = runSteps(false);
        const Steps ahead = runSteps(true);
        SCOPED_TRACE(c.label);
        expectSame(plain.outcome, ahead.outcome);
        EXPECT_EQ(plain.questions, ahead.questions);
        EXPECT_EQ(plain.listed, ahead.listed);
        EXPECT_EQ(plain.files, ahead.files);
        EXPECT_GE(plain.files.size(), 3u);
    }
}

} // namespace

// Where the order of frames does not matter, later frames take free bands as soon as the seed has
// passed them: a slow seed (progressive, read whole) must still reach every band first, or the
// minimum would be overwritten by its copy.
TEST_F(MergeAheadTest, BandsInAnyOrderStillStartFromTheSeed)
{
    noiseFrame(QStringLiteral("seed.jpg"), 64, 200, 11u, true);
    for (int i = 0; i < 11; ++i)
        noiseFrame(QStringLiteral("f%1.jpg").arg(i), 64, 200, 40u + std::uint32_t(i));
    MainState scratch;
    RunKernelContext context(scratch);
    ImageBuffer expected;
    RebuildResult(expected, names, &MergeMin, &context);
    std::vector<StripMerge::Frame> frames;
    for (int i = 0; i < names.size(); ++i)
        frames.push_back({ i, names[i] });
    for (int attempt = 0; attempt < 10; ++attempt) {
        ImageBuffer result;
        ASSERT_TRUE(result.resize(64, 200));
        StripMerge strips(
            result, *MergeRuleNamed(u"min"), 0, frames, { .seedFirst = true, .threads = 8 });
        for (int i = 0; i < names.size(); ++i)
            ASSERT_EQ(strips.wait(i, names[i]), StripMerge::Outcome::Merged);
        strips.stop();
        EXPECT_TRUE(SamePixels(result, expected)) << "attempt " << attempt;
    }
}

// What a worker's merge throws fails that frame with its reason instead of ending the program:
// the frames before it are merged, the ones after it are stopped for the caller to rebuild.
TEST_F(MergeAheadTest, AThrowOnAWorkerFailsTheFrameWithItsReason)
{
    const std::uint8_t levels[] = { 10, 20, 77, 30, 40 };
    std::vector<StripMerge::Frame> frames;
    for (int i = 0; i < 5; ++i) {
        const std::uint8_t v = levels[i];
        names << WritePng(
            dir, QStringLiteral("f%1.png").arg(i), UniformPicture(8, 300, { v, v, v }));
        frames.push_back({ i, names[i] });
    }
    MergeRule rule = *MergeRuleNamed(u"max");
    rule.rows = [](const std::uint8_t* frame, std::uint8_t* result, int width, int rows, int t) {
        if (frame[0] == 77) throw std::bad_alloc();
        MaxRows(frame, result, width, rows, t);
    };
    ImageBuffer result;
    ASSERT_TRUE(result.resize(8, 300));
    StripMerge strips(result, rule, 0, frames, { .seedFirst = true, .threads = 4 });
    EXPECT_EQ(strips.wait(0, names[0]), StripMerge::Outcome::Merged);
    EXPECT_EQ(strips.wait(1, names[1]), StripMerge::Outcome::Merged);
    QString reason;
    EXPECT_EQ(strips.wait(2, names[2], &reason), StripMerge::Outcome::FailedPartly);
    EXPECT_EQ(reason, QLatin1String(PictureReason::OutOfMemory));
    strips.stop();
}

namespace {

// A picture of noise in every byte, the same for the same size.
ImageBuffer NoisePicture(int width, int height)
{
    ImageBuffer p;
    EXPECT_TRUE(p.resize(width, height));
    std::uint32_t seed = std::uint32_t(width * 131 + height);
    for (std::size_t i = 0; i < p.byteCount(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        p.bits()[i] = std::uint8_t(seed >> 24);
    }
    return p;
}

} // namespace

// Encoding band by band gives the bytes of the whole-picture encode, whatever the bands.
TEST(JpegRowEncoderTest, GivesTheWholePictureBytes)
{
    const struct {
        int width, height, band;
    } cases[] = { { 1, 1, 1 }, { 45, 70, 32 }, { 33, 80, 1 }, { 17, 9, 9 }, { 64, 100, 7 } };
    for (const auto& c : cases) {
        const ImageBuffer p = NoisePicture(c.width, c.height);
        QByteArray whole;
        ASSERT_TRUE(EncodeJpeg(p, whole));
        JpegRowEncoder encoder;
        ASSERT_TRUE(encoder.start(c.width, c.height));
        for (int y = 0; y < c.height; y += c.band)
            ASSERT_TRUE(encoder.writeRows(p.row(y), std::min(c.band, c.height - y)));
        QByteArray bands;
        ASSERT_TRUE(encoder.finish(bands));
        EXPECT_EQ(bands, whole) << c.width << " x " << c.height << " in bands of " << c.band;
    }
}

// Encoded in strips of block rows on several threads, the file decodes to the pixels of the
// whole-picture encode, whatever the size and the number of strips (more than the block rows
// included); a picture of 9 strips or more numbers its restart markers round from 0 again.
TEST(JpegRowEncoderTest, StripsDecodeAsTheWholePicture)
{
    const struct {
        int width, height, strips;
    } cases[] = { { 1, 1, 4 }, { 45, 70, 1 }, { 45, 70, 3 }, { 33, 80, 10 }, { 17, 9, 2 },
        { 64, 100, 0 }, { 40, 200, 25 } };
    for (const auto& c : cases) {
        const ImageBuffer p = NoisePicture(c.width, c.height);
        QByteArray whole, strips;
        ASSERT_TRUE(EncodeJpeg(p, whole));
        ASSERT_TRUE(EncodeJpegInStrips(p, strips, c.strips));
        ImageBuffer fromWhole, fromStrips;
        ASSERT_TRUE(DecodePictureData(fromWhole,
            reinterpret_cast<const std::uint8_t*>(whole.constData()), std::size_t(whole.size())));
        ASSERT_TRUE(DecodePictureData(fromStrips,
            reinterpret_cast<const std::uint8_t*>(strips.constData()), std::size_t(strips.size())))
            << c.width << " x " << c.height << " in " << c.strips;
        EXPECT_TRUE(SamePixels(fromWhole, fromStrips))
            << c.width << " x " << c.height << " in " << c.strips;
    }
}

// Rows beyond the declared height, or missing at the end, fail the encode instead of giving a
// file that is not the picture.
TEST(JpegRowEncoderTest, RefusesTheWrongNumberOfRows)
{
    ImageBuffer p;
    ASSERT_TRUE(p.resize(8, 4));
    QByteArray out;
    JpegRowEncoder tooMany;
    ASSERT_TRUE(tooMany.start(8, 3));
    EXPECT_FALSE(tooMany.writeRows(p.bits(), 4));
    EXPECT_FALSE(tooMany.finish(out));
    JpegRowEncoder tooFew;
    ASSERT_TRUE(tooFew.start(8, 4));
    ASSERT_TRUE(tooFew.writeRows(p.bits(), 3));
    EXPECT_FALSE(tooFew.finish(out));
    EXPECT_TRUE(out.isEmpty());
    JpegRowEncoder empty;
    EXPECT_FALSE(empty.start(0, 4));
}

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
    StripMerge strips(result, *MergeRuleNamed(u"max"), 0, frames,
        { .seedFirst = true, .threads = 4, .previewWidth = 9, .previewHeight = 13 });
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
