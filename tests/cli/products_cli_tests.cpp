/*
 * Runs the keogram and video commands on generated pictures mixed with files they have to skip,
 * then reads the products back. Pixel values encode the frame and the position, so a wrong order,
 * a wrong column or a gap left by a skipped file shows up in the output. The tests expect status 1
 * when some input was in error, even though the product is written from the good pictures, and 2
 * for a bad option value. Videos are decoded again and compared by PSNR, since their encoding is
 * lossy.
 */
#include "core/picture_file.h"
#include "tests/cli/cli_support.h"
#include "tests/process/video_decode.h"
#include "tests/test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Frames whose every column is told apart: frame n has blue n * 20, green the row and red the
// column, so a keogram's column says which frame and which column it came from.
QStringList WriteNumberedFrames(const QTemporaryDir& dir, int count, int width, int height)
{
    QStringList names;
    for (int n = 0; n < count; ++n) {
        ImageBuffer frame;
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot be
        // used in a function that returns the list.
        EXPECT_TRUE(frame.resize(width, height));
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                std::uint8_t* px = frame.row(y) + 4 * x;
                // Each value has to fit in a byte to stay distinct: blue holds up to 13 frames (12
                // * 20 = 240), green and red up to 256 rows and columns. PNG is lossless, so the
                // tests can compare exact values.
                px[0] = static_cast<std::uint8_t>(n * 20);
                px[1] = static_cast<std::uint8_t>(y);
                px[2] = static_cast<std::uint8_t>(x);
                px[3] = 0;
            }
        // The number is padded to two digits, so frame 1 is frame01.png and the names sort in
        // frame order up to 99.
        QString name = dir.filePath(QStringLiteral("frame%1.png").arg(n + 1, 2, 10, QChar(u'0')));
        EXPECT_TRUE(SavePicture(frame, name).ok);
        names << name;
    }
    return names;
}

} // namespace

TEST(KeogramCommand, TakesTheColumnOfEveryFrameInOrderAndSkipsBadFrames)
{
    QTemporaryDir dir;
    QStringList frames = WriteNumberedFrames(dir, 5, 16, 9);
    // A cut file and a frame of another size are counted and left out.
    const QString cut = dir.filePath(QStringLiteral("cut.png"));
    // The first 33 bytes of a PNG are its signature and header chunk, so 60 bytes still show the
    // format and the size, and the file counts as truncated rather than as an unknown format.
    ASSERT_TRUE(WriteFileBytes(cut, FileBytes(frames[1]).left(60)));
    const QString other = dir.filePath(QStringLiteral("other.png"));
    // The height matches the good frames and only the width differs, so the width alone must be
    // enough to refuse it.
    ImageBuffer small = UniformPicture(8, 9, { 1, 2, 3 });
    QString otherName = other;
    ASSERT_TRUE(SavePicture(small, otherName).ok);
    // The order becomes frame 1, frame 2, cut, frame 3, other, frame 4, frame 5. A good frame
    // stays first, so the size the others are held to is 16 x 9.
    frames.insert(2, cut);
    frames.insert(4, other);

    struct Case {
        QStringList extra;
        int column;
    };
    // Without the option the middle column is taken: 16 / 2 = 8.
    const Case cases[] = { { {}, 8 }, { { QStringLiteral("--column"), QStringLiteral("3") }, 3 } };
    for (const Case& c : cases) {
        const QString out = dir.filePath(QStringLiteral("keogram%1.png").arg(c.column));
        const CliResult run = runCli(QStringList { QStringLiteral("keogram") } + c.extra
            + QStringList { QStringLiteral("-o"), out } + frames);
        // The two bad files make the status 1, although the keogram is written and checked below.
        EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
        EXPECT_TRUE(
            run.out.contains(QStringLiteral("5 picture(s) in the keogram, 2 file(s) in error")))
            << run.out.toStdString();
        EXPECT_TRUE(run.err.contains(QStringLiteral("cut.png: truncated")))
            << run.err.toStdString();
        ImageBuffer keogram;
        ASSERT_TRUE(LoadPicture(keogram, out).ok);
        ASSERT_EQ(keogram.width(), 5);
        ASSERT_EQ(keogram.height(), 9);
        // Skipped files leave no empty column: column 2 must have blue 2 * 20 = 40, from the third
        // good frame, although the cut file stands before it in the arguments.
        for (int n = 0; n < 5; ++n)
            for (int y = 0; y < 9; ++y) {
                const Rgb px = PixelAt(keogram, n, y);
                EXPECT_EQ(px.b, n * 20) << "column " << n;
                EXPECT_EQ(px.g, y);
                EXPECT_EQ(px.r, c.column);
            }
    }
    // Columns count from 0, so 16 is the first one outside a frame 16 wide.
    const CliResult outside
        = runCli({ QStringLiteral("keogram"), QStringLiteral("--column"), QStringLiteral("16"),
            QStringLiteral("-o"), dir.filePath(QStringLiteral("k.png")), frames[0] });
    EXPECT_EQ(outside.exitCode, 1);
    EXPECT_TRUE(outside.err.contains(QStringLiteral("column 16 is outside the frames (16 x 9)")))
        << outside.err.toStdString();
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("k.png"))));
}

TEST(VideoCommand, EncodesTheGoodPicturesAndLeavesAnOlderVideoWholeWhenNoneCanBeRead)
{
    QTemporaryDir dir;
    QStringList frames = WriteNumberedFrames(dir, 4, 32, 18);
    const QString cut = dir.filePath(QStringLiteral("cut.png"));
    ASSERT_TRUE(WriteFileBytes(cut, FileBytes(frames[0]).left(50)));
    const QString out = dir.filePath(QStringLiteral("night.mp4"));
    const CliResult run = runCli(QStringList { QStringLiteral("video"), QStringLiteral("--preset"),
                                     QStringLiteral("ultrafast"), QStringLiteral("-o"), out }
        + frames + QStringList { cut });
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.out.contains(QStringLiteral("4 picture(s) in the video, 1 file(s) in error")))
        << run.out.toStdString();
    // avc1 is the MP4 code for an H.264 track, so finding it shows that a video track was written
    // without decoding the file.
    EXPECT_TRUE(FileBytes(out).contains("avc1"));

    // Taken before the next run, which has the same output name and only the cut file as input.
    // The bytes must be the same afterwards, so the old video may not be opened for writing before
    // a picture has been read.
    const QByteArray older = FileBytes(out);
    const CliResult none = runCli({ QStringLiteral("video"), QStringLiteral("-o"), out, cut });
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_TRUE(none.err.contains(QStringLiteral("no picture could be read")))
        << none.err.toStdString();
    EXPECT_EQ(FileBytes(out), older);

    struct Usage {
        QString option, value;
    };
    // One bad value for each option. The rest of the command line is usable, so status 2 can only
    // come from that value.
    const Usage usages[] = { { QStringLiteral("--fps"), QStringLiteral("0") },
        { QStringLiteral("--crf"), QStringLiteral("60") },
        { QStringLiteral("--preset"), QStringLiteral("quick") },
        { QStringLiteral("--width"), QStringLiteral("1") } };
    for (const Usage& u : usages) {
        const CliResult bad = runCli(
            { QStringLiteral("video"), u.option, u.value, QStringLiteral("-o"), out, frames[0] });
        EXPECT_EQ(bad.exitCode, 2) << u.option.toStdString();
    }
    // Looks through hidden files too: no name containing .vln may remain after the successful, the
    // failed and the refused runs.
    EXPECT_EQ(QDir(dir.path())
                  .entryList(QDir::Hidden | QDir::Files)
                  .filter(QStringLiteral(".vln"))
                  .size(),
        0);
}

// Camera JPEGs for a narrower video are decoded reduced; a picture of another size is still
// refused although it reduces to the same size, and a cut one is counted and skipped.
TEST(VideoCommand, ReducedJpegsMakeTheFramesOfTheirPictures)
{
    QTemporaryDir dir;
    // For 64 x 48 pictures and n up to 3 no channel wraps: x * 4 reaches 252, y * 5 reaches 235
    // and n * 40 reaches 120. Without jumps the pictures lose little in JPEG and in the video.
    const auto gradient = [](int width, int height, int n) {
        ImageBuffer frame;
        EXPECT_TRUE(frame.resize(width, height));
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                std::uint8_t* px = frame.row(y) + 4 * x;
                px[0] = static_cast<std::uint8_t>(n * 40);
                px[1] = static_cast<std::uint8_t>(y * 5);
                px[2] = static_cast<std::uint8_t>(x * 4);
                px[3] = 255;
            }
        return frame;
    };
    // The reference frame: each 4 x 4 block of the picture averaged.
    const auto quarter = [](const ImageBuffer& picture) {
        ImageBuffer small;
        EXPECT_TRUE(small.resize(picture.width() / 4, picture.height() / 4));
        for (int y = 0; y < small.height(); ++y)
            for (int x = 0; x < small.width(); ++x)
                for (int c = 0; c < 4; ++c) {
                    int sum = 0;
                    for (int dy = 0; dy < 4; ++dy)
                        for (int dx = 0; dx < 4; ++dx)
                            sum += picture.row(4 * y + dy)[4 * (4 * x + dx) + c];
                    // Adding 8, half of 16, rounds to the nearest value: a sum of 100 gives 6 and
                    // a sum of 104 gives 7. The largest sum, 16 * 255, gives 255 and still fits
                    // the byte.
                    small.row(y)[4 * x + c] = static_cast<std::uint8_t>((sum + 8) / 16);
                }
        return small;
    };
    QStringList frames;
    for (int n = 0; n < 4; ++n) {
        QString name = dir.filePath(QStringLiteral("frame%1.jpg").arg(n + 1));
        ASSERT_TRUE(SavePicture(gradient(64, 48, n), name).ok);
        frames << name;
    }
    QString other = dir.filePath(QStringLiteral("other.jpg"));
    // A quarter of 63 is 15.75, which a reduced JPEG decode rounds up to 16, the same as for 64.
    // Only a check of the full size can tell this picture apart.
    ASSERT_TRUE(SavePicture(gradient(63, 48, 0), other).ok);
    const QString cut = dir.filePath(QStringLiteral("cut.jpg"));
    ASSERT_TRUE(WriteFileBytes(cut, FileBytes(frames[0]).left(FileBytes(frames[0]).size() / 2)));
    const QString out = dir.filePath(QStringLiteral("night.mp4"));
    // Width 16 is a quarter of 64, and the height follows as 12. The two bad files stand between
    // good ones, so the video's four frames must still be pictures 0 to 3 in order.
    const CliResult run = runCli(QStringList { QStringLiteral("video"), QStringLiteral("--preset"),
        QStringLiteral("ultrafast"), QStringLiteral("--width"), QStringLiteral("16"),
        QStringLiteral("-o"), out, frames[0], other, frames[1], cut, frames[2], frames[3] });
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.out.contains(QStringLiteral("4 picture(s) in the video, 2 file(s) in error")))
        << run.out.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("other.jpg: 63 x 48, the result is 64 x 48")))
        << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("cut.jpg: truncated"))) << run.err.toStdString();
    const DecodedVideo video = DecodeVideo(out);
    // Fatal, because the frames are indexed further down.
    ASSERT_EQ(video.frames.size(), 4u);
    EXPECT_EQ(video.width, 16);
    EXPECT_EQ(video.height, 12);
    // The same pictures as PNGs are read whole and scaled: the frames nearly match. (At 16 x 12
    // the reduced decode is about 2 dB further from the block means than bicubic scaling.)
    QStringList pngs;
    for (int n = 0; n < 4; ++n) {
        QString name = dir.filePath(QStringLiteral("frame%1.png").arg(n + 1));
        ASSERT_TRUE(SavePicture(gradient(64, 48, n), name).ok);
        pngs << name;
    }
    const QString whole = dir.filePath(QStringLiteral("whole.mp4"));
    // Same preset and width as the JPEG run, so the two videos differ only in how their pictures
    // were read. No file is bad here, hence status 0.
    ASSERT_EQ(runCli(QStringList { QStringLiteral("video"), QStringLiteral("--preset"),
                         QStringLiteral("ultrafast"), QStringLiteral("--width"),
                         QStringLiteral("16"), QStringLiteral("-o"), whole }
                  + pngs)
                  .exitCode,
        0);
    const DecodedVideo wholeVideo = DecodeVideo(whole);
    ASSERT_EQ(wholeVideo.frames.size(), 4u);
    // The first and the last frame: their blue is 0 and 120, so a shifted or repeated frame would
    // fall far below the limits.
    for (const int n : { 0, 3 }) {
        const std::size_t i = std::size_t(n);
        // The block means never went through an encoder, so this limit is lower than the one
        // between the two videos.
        EXPECT_GT(Psnr(quarter(gradient(64, 48, n)), video.frames[i]), 27.0) << "frame " << n;
        EXPECT_GT(Psnr(wholeVideo.frames[i], video.frames[i]), 30.0) << "frame " << n;
    }
}
