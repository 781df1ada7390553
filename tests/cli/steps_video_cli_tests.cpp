/*
 * Runs the console tool's stack command on six flat-coloured frames and judges the files it leaves
 * by decoding them again. The first run asks for step pictures, a step video and a result
 * together. The second asks for the video alone, and the third gives a frame rate that must be
 * refused. The runs share one temporary folder and the same input frames, so each output has its
 * own name or subfolder to keep the file checks apart.
 */
#include "core/picture_file.h"
#include "tests/cli/cli_support.h"
#include "tests/process/video_decode.h"
#include "tests/test_support.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Frame n has red 30n, green 250 - 20n and blue 7n, so a count up to 9 keeps every channel within
// 0..255; a tenth frame would ask for red 270. Saving is checked with EXPECT because ASSERT cannot
// be used in a function that returns a value.
QStringList writeFrames(const QTemporaryDir& dir, int count)
{
    QStringList names;
    for (int n = 0; n < count; ++n) {
        ImageBuffer frame = UniformPicture(64, 48, { 30 * n, 250 - 20 * n, 7 * n });
        QString name = dir.filePath(QStringLiteral("f%1.png").arg(n));
        EXPECT_TRUE(SavePicture(frame, name));
        names << name;
    }
    return names;
}

} // namespace

// The console's average with its steps as pictures and as a video at once, then the video
// alone: one video frame per step, the result the exact mean.
TEST(StepsVideoCommand, WritesEveryStepAsAFrameBesideOrInsteadOfThePictures)
{
    QTemporaryDir dir;
    const QStringList frames = writeFrames(dir, 6);
    const QString video = dir.filePath(QStringLiteral("steps.mp4"));
    const QString out = dir.filePath(QStringLiteral("mean.png"));
    // The step pictures get a folder of their own, so that counting its files gives the number of
    // steps without the inputs, the video or the result.
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("s"))));
    const CliResult both = runCli(
        QStringList { QStringLiteral("stack"), QStringLiteral("--mode"), QStringLiteral("average"),
            QStringLiteral("--steps"), dir.filePath(QStringLiteral("s/step_0001.png")),
            QStringLiteral("--steps-video"), video, QStringLiteral("--fps"), QStringLiteral("12"),
            QStringLiteral("-o"), out }
        + frames);
    ASSERT_EQ(both.exitCode, 0) << both.err.toStdString();
    EXPECT_EQ(QDir(dir.filePath(QStringLiteral("s"))).entryList(QDir::Files).size(), 6);
    ImageBuffer mean;
    ASSERT_TRUE(LoadPicture(mean, out));
    // Red 0 30 .. 150: (450 + 3) / 6 = 75; green 250 .. 150: (1200 + 3) / 6 = 200; blue
    // 0 7 .. 35: (105 + 3) / 6 = 18.
    EXPECT_EQ(PixelAt(mean, 3, 3).r, 75);
    EXPECT_EQ(PixelAt(mean, 3, 3).g, 200);
    EXPECT_EQ(PixelAt(mean, 3, 3).b, 18);
    DecodedVideo decoded = DecodeVideo(video);
    ASSERT_TRUE(decoded.opened);
    EXPECT_EQ(decoded.frames.size(), 6u);
    EXPECT_EQ(decoded.rate.num, 12);
    ASSERT_FALSE(decoded.frames.empty());
    // The last step of an average is the average of all six frames, so the last video frame is
    // compared with the result picture. The comparison is a PSNR limit, not equality, to leave
    // room for loss in the video encoding.
    EXPECT_GT(Psnr(mean, decoded.frames.back()), 35.0);

    const QString alone = dir.filePath(QStringLiteral("alone.mp4"));
    // Neither -o nor --steps is given here: the video is the only output asked for, and the run
    // must still succeed.
    const CliResult videoOnly
        = runCli(QStringList { QStringLiteral("stack"), QStringLiteral("--mode"),
                     QStringLiteral("max"), QStringLiteral("--steps-video"), alone }
            + frames);
    ASSERT_EQ(videoOnly.exitCode, 0) << videoOnly.err.toStdString();
    EXPECT_EQ(DecodeVideo(alone).frames.size(), 6u);
    // No step picture beside the video.
    EXPECT_EQ(QDir(dir.path()).entryList({ QStringLiteral("alone*") }, QDir::Files),
        QStringList { QStringLiteral("alone.mp4") });

    const CliResult badRate = runCli(
        QStringList { QStringLiteral("stack"), QStringLiteral("--mode"), QStringLiteral("max"),
            QStringLiteral("--steps-video"), alone, QStringLiteral("--fps"), QStringLiteral("0") }
        + frames);
    EXPECT_NE(badRate.exitCode, 0);
}
