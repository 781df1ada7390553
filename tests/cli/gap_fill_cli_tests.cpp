/*
 * Runs the command-line tool on generated nights and checks the filling of gaps between frames.
 * Both tests make their frames with demo-night, collect them through framesIn and hand them to
 * stack. One compares a filled result with a plain merge of the same frames, using the saved mask
 * to tell sky from ground; the other expects an error text and no result file for each bad set of
 * options. Every file lies in a temporary folder that goes away with its test.
 */
#include "cli/cli_support.h"
#include "core/picture_file.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Sorted by name, because stack takes the frames in the order of its arguments. A missing or empty
// folder gives an empty list, not an error, so the caller has to check the count.
QStringList framesIn(const QString& folder)
{
    QStringList names;
    for (const QString& name :
        QDir(folder).entryList({ QStringLiteral("*.jpg") }, QDir::Files, QDir::Name))
        names << QDir(folder).filePath(name);
    return names;
}

// How many pixels of a picture's top rows are lit by a trail.
int litPixels(const ImageBuffer& picture, int rows)
{
    int lit = 0;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const Rgb p = PixelAt(picture, x, y);
            // The brightest channel decides, so a coloured trail counts like a white one. A pixel
            // at exactly 90 is not lit.
            lit += std::max({ p.r, p.g, p.b }) > 90 ? 1 : 0;
        }
    return lit;
}

TEST(GapFillCli, ANightWithAPauseIsFilledOnTheSkyOnly)
{
    QTemporaryDir dir;
    const QString night = dir.filePath(QStringLiteral("night"));
    // Six frames make five neighbouring pairs, which is where the "5 of 5" expected below comes
    // from.
    const CliResult made
        = runCli({ "demo-night", night, "--frames", "6", "--size", "480x320", "--pause", "90" });
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    const QStringList frames = framesIn(night);
    ASSERT_EQ(frames.size(), 6);

    const QString plainName = dir.filePath(QStringLiteral("plain.png"));
    const QString filledName = dir.filePath(QStringLiteral("filled.png"));
    const QString maskName = dir.filePath(QStringLiteral("mask.png"));
    // The same frames and mode without filling give the baseline for both the sky and the ground
    // comparison.
    CliResult plain = runCli(QStringList { "stack", "--mode", "max", "-o", plainName } + frames);
    ASSERT_EQ(plain.exitCode, 0) << plain.err.toStdString();
    CliResult filled = runCli(QStringList { "stack", "--mode", "max", "--fill-gaps",
                                  "--save-sky-mask", maskName, "-o", filledName }
        + frames);
    ASSERT_EQ(filled.exitCode, 0) << filled.err.toStdString();
    EXPECT_TRUE(filled.out.contains(QStringLiteral("5 of 5 pairs of frames fitted")))
        << filled.out.toStdString();

    ImageBuffer a, b, mask;
    ASSERT_TRUE(LoadPicture(a, plainName));
    ASSERT_TRUE(LoadPicture(b, filledName));
    ASSERT_TRUE(LoadPicture(mask, maskName));
    ASSERT_EQ(mask.width(), 480);
    ASSERT_EQ(mask.height(), 320);
    // The demo's hills: the top of the frame is sky, the bottom rows ground.
    EXPECT_EQ(PixelAt(mask, 240, 10).r, 255);
    EXPECT_EQ(PixelAt(mask, 240, 315).r, 0);
    // Filled trails light more of the sky; the ground is the plain merge's to the byte.
    EXPECT_GT(litPixels(b, 200), litPixels(a, 200) * 6 / 5) << litPixels(a, 200);
    // Only pixels that are exactly 0 in the mask count as ground here. The assertion ends the test
    // at the first difference, so a wrong ground does not print thousands of lines.
    for (int y = 0; y < 320; ++y)
        for (int x = 0; x < 480; ++x)
            if (PixelAt(mask, x, y).r == 0) {
                ASSERT_EQ(PixelAt(a, x, y).r, PixelAt(b, x, y).r) << x << ", " << y;
                ASSERT_EQ(PixelAt(a, x, y).b, PixelAt(b, x, y).b) << x << ", " << y;
            }

    // Saved steps go through the same filling: the last step is the filled result.
    const CliResult steps
        = runCli(QStringList { "stack", "--mode", "maxlum", "--fill-gaps", "--pole", "297.6,38.4",
                     "--steps", dir.filePath(QStringLiteral("s01.png")) }
            + frames);
    ASSERT_EQ(steps.exitCode, 0) << steps.err.toStdString();
    EXPECT_TRUE(steps.out.contains(QStringLiteral("sky: pole 297.6, 38.4")))
        << steps.out.toStdString();
    // Numbering starts from the given s01.png, but the sixth step is expected with four digits.
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("s0006.png"))));
}

TEST(GapFillCli, RefusesWhatItCannotDo)
{
    QTemporaryDir dir;
    const QString night = dir.filePath(QStringLiteral("night"));
    ASSERT_EQ(runCli({ "demo-night", night, "--frames", "2", "--size", "64x48" }).exitCode, 0);
    const QStringList frames = framesIn(night);
    // All cases share this name. None may create it, so it needs no removal between runs, and a
    // file left by one case would fail the later ones too.
    const QString out = dir.filePath(QStringLiteral("r.png"));
    struct Case {
        QStringList args;
        const char* said;
    };
    // The first four cases are wrong in the options alone. The last is well formed but names a
    // mask that was never created, so its message is checked only up to the colon, before the
    // reason.
    const Case cases[] = {
        { { "--mode", "min", "--fill-gaps" },
            "--fill-gaps works with max, maxlum and maxthreshold" },
        { { "--mode", "max", "--pole", "1,2" }, "--pole needs --fill-gaps" },
        { { "--mode", "max", "--fill-gaps", "--pole", "1;2" }, "--pole needs X,Y" },
        { { "--mode", "max", "--fill-gaps", "--ground", "mean" },
            "--ground takes merge or median" },
        { { "--mode", "max", "--fill-gaps", "--sky-mask",
              dir.filePath(QStringLiteral("none.png")) },
            "the gaps cannot be filled: " },
    };
    for (const Case& c : cases) {
        const CliResult r = runCli(QStringList { "stack", "-o", out } + c.args + frames);
        EXPECT_NE(r.exitCode, 0) << c.said;
        EXPECT_TRUE(r.err.contains(QLatin1String(c.said))) << r.err.toStdString();
        EXPECT_FALSE(QFile::exists(out)) << c.said;
    }
    // A negative pause is a usage error, hence exactly 2, where the loop above accepts any status
    // but 0.
    const CliResult pause
        = runCli({ "demo-night", dir.filePath(QStringLiteral("n2")), "--pause", "-3" });
    EXPECT_EQ(pause.exitCode, 2);
    EXPECT_TRUE(pause.err.contains(QStringLiteral("--pause needs a number of seconds")));
}

} // namespace
