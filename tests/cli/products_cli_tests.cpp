#include "core/picture_file.h"
#include "tests/cli/cli_support.h"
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
        EXPECT_TRUE(frame.resize(width, height));
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                std::uint8_t* px = frame.row(y) + 4 * x;
                px[0] = static_cast<std::uint8_t>(n * 20);
                px[1] = static_cast<std::uint8_t>(y);
                px[2] = static_cast<std::uint8_t>(x);
                px[3] = 0;
            }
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
    ASSERT_TRUE(WriteFileBytes(cut, FileBytes(frames[1]).left(60)));
    const QString other = dir.filePath(QStringLiteral("other.png"));
    ImageBuffer small = UniformPicture(8, 9, { 1, 2, 3 });
    QString otherName = other;
    ASSERT_TRUE(SavePicture(small, otherName).ok);
    frames.insert(2, cut);
    frames.insert(4, other);

    struct Case {
        QStringList extra;
        int column;
    };
    const Case cases[] = { { {}, 8 }, { { QStringLiteral("--column"), QStringLiteral("3") }, 3 } };
    for (const Case& c : cases) {
        const QString out = dir.filePath(QStringLiteral("keogram%1.png").arg(c.column));
        const CliResult run = runCli(QStringList { QStringLiteral("keogram") } + c.extra
            + QStringList { QStringLiteral("-o"), out } + frames);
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
        for (int n = 0; n < 5; ++n)
            for (int y = 0; y < 9; ++y) {
                const Rgb px = PixelAt(keogram, n, y);
                EXPECT_EQ(px.b, n * 20) << "column " << n;
                EXPECT_EQ(px.g, y);
                EXPECT_EQ(px.r, c.column);
            }
    }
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
    EXPECT_TRUE(FileBytes(out).contains("avc1"));

    const QByteArray older = FileBytes(out);
    const CliResult none = runCli({ QStringLiteral("video"), QStringLiteral("-o"), out, cut });
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_TRUE(none.err.contains(QStringLiteral("no picture could be read")))
        << none.err.toStdString();
    EXPECT_EQ(FileBytes(out), older);

    struct Usage {
        QString option, value;
    };
    const Usage usages[] = { { QStringLiteral("--fps"), QStringLiteral("0") },
        { QStringLiteral("--crf"), QStringLiteral("60") },
        { QStringLiteral("--preset"), QStringLiteral("quick") },
        { QStringLiteral("--width"), QStringLiteral("1") } };
    for (const Usage& u : usages) {
        const CliResult bad = runCli(
            { QStringLiteral("video"), u.option, u.value, QStringLiteral("-o"), out, frames[0] });
        EXPECT_EQ(bad.exitCode, 2) << u.option.toStdString();
    }
    EXPECT_EQ(QDir(dir.path())
                  .entryList(QDir::Hidden | QDir::Files)
                  .filter(QStringLiteral(".vln"))
                  .size(),
        0);
}
