/*
 * Runs whole stacks over generated DNG frames and demands a result equal, pixel for pixel, to a
 * reference stacked without bands. One helper builds a fresh state and a scripted host for each
 * run and hands back what the run left, so the tests vary only the frames, the kernel and the band
 * mode. The reference comes from the same frames saved as BMP in one test, and from the undamaged
 * frames alone in the other.
 */
#include "core/picture_file.h"
#include "dng_writer.h"
#include "process/merge_rules.h"
#include "process/stack_run.h"
#include "test_support.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Copies of what a run leaves behind, because the state and the host end with stack().
struct Stacked {
    RunReport report;
    ImageBuffer result;
    QStringList reasons;
    int merged = 0;
};

Stacked stack(const QStringList& names, MergeKernel kernel, bool bands, const QTemporaryDir& dir)
{
    MainState state;
    state.threshold = 90;
    for (const QString& n : names)
        state.left.append(n);
    ScriptedHost host;
    host.mergeAhead = bands;
    // The host keeps addresses of flags inside state, so state must be declared first and outlive
    // it.
    host.pauseFlag = &state.pauseRequested;
    host.abortFlag = &state.stopRequested;
    host.saveNames << dir.filePath(bands ? "bands.png" : "plain.png");
    Stacked s;
    s.report = StackRun(state, host, OptionsFor(kernel));
    s.result = state.result;
    s.reasons = host.panel3;
    s.merged = state.mergedCount;
    return s;
}

// A night of DNG frames and the same night developed beforehand into BMPs: stacking either,
// one frame after another or merging ahead in bands, gives the same picture.
TEST(RawStack, IsTheStackOfTheDevelopedPictures)
{
    QTemporaryDir dir;
    QStringList raws, developed;
    for (int i = 0; i < 6; ++i) {
        const QString name = dir.filePath(QStringLiteral("IMG_%1.CR2").arg(i));
        // A DNG under another RAW name: the content decides the development.
        ASSERT_TRUE(WriteDng(name, DngTestScene(80, 56, i)));
        raws << name;
        ImageBuffer picture;
        ASSERT_TRUE(LoadPicture(picture, name).ok);
        QString bmp = dir.filePath(QStringLiteral("dev_%1.bmp").arg(i));
        ASSERT_TRUE(SavePicture(picture, bmp).ok);
        developed << bmp;
    }
    for (MergeKernel kernel : { &MergeMax, &MergeMin, &MergeAdd }) {
        const Stacked reference = stack(developed, kernel, false, dir);
        // A reference that had itself lost frames would make the comparisons below meaningless, so
        // the test stops here.
        ASSERT_EQ(reference.merged, 6);
        for (const bool bands : { false, true }) {
            const Stacked s = stack(raws, kernel, bands, dir);
            EXPECT_EQ(s.merged, 6) << bands;
            EXPECT_EQ(s.report.errors, 0) << bands;
            EXPECT_TRUE(SamePixels(s.result, reference.result)) << bands;
        }
    }
}

TEST(RawStack, ACutRawFrameCostsOnlyItselfOnBothPaths)
{
    QTemporaryDir dir;
    QStringList names;
    for (int i = 0; i < 5; ++i) {
        const QString name = dir.filePath(QStringLiteral("f%1.dng").arg(i));
        ASSERT_TRUE(WriteDng(name, DngTestScene(64, 40, i)));
        names << name;
    }
    const QByteArray whole = FileBytes(names[2]);
    // The first half of the file stays, so the frame can still be opened but its data ends early.
    ASSERT_TRUE(WriteFileBytes(names[2], whole.left(whole.size() / 2)));
    QStringList good = names;
    good.removeAt(2);
    const Stacked reference = stack(good, &MergeMax, false, dir);
    for (const bool bands : { false, true }) {
        const Stacked s = stack(names, &MergeMax, bands, dir);
        EXPECT_EQ(s.report.errors, 1) << bands;
        EXPECT_EQ(s.merged, 4) << bands;
        // An assertion, because first() below needs a list that is not empty.
        ASSERT_EQ(s.reasons.size(), 1) << bands;
        EXPECT_TRUE(s.reasons.first().endsWith(QLatin1String("truncated")))
            << s.reasons.first().toStdString();
        EXPECT_TRUE(SamePixels(s.result, reference.result)) << bands;
    }
}

} // namespace
