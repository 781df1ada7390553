/*
 * Each test writes small frames to a temporary folder, runs one or more console commands on them
 * and compares the exit code, the printed text and the written pictures with values worked out in
 * the test itself. The fixture keeps the frames in memory beside their file names, so an expected
 * picture is computed from the same pixels the tool reads from disk. Frames must therefore be made
 * before the command line is put together. Several tests end with a faulty command line, for which
 * exit code 2 is expected, while runs that fail on their files are expected to give 1.
 */
#include "cli/cli_support.h"
#include "core/kernels.h"
#include "core/pair_table.h"
#include "core/picture_file.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

// End-to-end runs of the tools' console commands on lossless frames, checked against plain
// per-pixel references.

namespace {

// frames[k] holds the pixels of the file names[k], and code that adds to one must add to the other
// where the test computes from frames. The test framework builds a new fixture for each test, so
// no files or frames carry over between tests.
class ToolsCli : public testing::Test {
protected:
    QTemporaryDir dir;
    std::vector<ImageBuffer> frames;
    QStringList names;

    QString path(const QString& name) const { return dir.filePath(name); }

    // Fills frames with repeatable noise and saves them as PNG, which is lossless, so exact
    // comparison is possible. The ASSERTs leave only this function, not the calling test. Calls
    // append to frames and names, and a second call would write over the files of the first, as
    // numbering starts at f000.png again.
    void makeFrames(int count, int width, int height)
    {
        // The generator's state must not be zero, since shifts and exclusive-ors of zero stay
        // zero. It is set once outside the loop, so each frame continues the sequence and differs
        // from the one before.
        std::uint32_t s = 2463534242u;
        for (int k = 0; k < count; ++k) {
            ImageBuffer p;
            ASSERT_TRUE(p.resize(width, height));
            for (std::size_t i = 0; i < p.byteCount(); ++i) {
                s ^= s << 13;
                s ^= s >> 17;
                s ^= s << 5;
                // The fourth byte of a pixel is no colour channel and is set to 0; the reference
                // loops in the tests skip it in the same way.
                p.bits()[i] = (i % 4 == 3) ? 0 : std::uint8_t(s >> 24);
            }
            QString name = path(QStringLiteral("f%1.png").arg(k, 3, 10, QChar(u'0')));
            ASSERT_TRUE(SavePicture(p, name));
            frames.push_back(p);
            names << name;
        }
    }

    // A failed load marks the test as failed but does not stop it, so the caller still gets a
    // picture object to compare.
    ImageBuffer load(const QString& name) const
    {
        ImageBuffer p;
        EXPECT_TRUE(LoadPicture(p, name)) << name.toStdString();
        return p;
    }
};

TEST_F(ToolsCli, MovingMaxMatchesTheWindowReference)
{
    makeFrames(6, 9, 5);
    // Must agree with the "3" given to --window below. With 6 frames the plain order gives 4
    // windows and the progressive order 2 + 4 + 2 = 8.
    const int n = 3;
    for (const bool progressive : { false, true }) {
        const QString folder = path(progressive ? "p" : "r");
        ASSERT_TRUE(QDir().mkpath(folder));
        // The number in the given name is not a starting number: the outputs are looked up below
        // as mm0001.png, mm0002.png and so on, with the four-digit width kept.
        QStringList args { "movingmax", "--window", "3", "-o", folder + "/mm0042.png" };
        if (progressive) args << "--progressive";
        const CliResult r = runCli(args + names);
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        // Windows [first, last) of the copy, with the place of each frame counted in a window
        // of N (the short windows of the progressive order start at place 0 or end early).
        std::vector<std::pair<int, int>> windows;
        const int m = int(frames.size());
        if (progressive)
            for (int k = 1; k < n; ++k)
                windows.push_back({ 0, k });
        for (int s = 0; s + n <= m; ++s)
            windows.push_back({ s, s + n });
        // The closing windows shrink towards the last frame: with m = 6 and n = 3 they are {4, 6}
        // and {5, 6}.
        if (progressive)
            for (int k = 1; k < n; ++k)
                windows.push_back({ m - n + k, m });
        EXPECT_EQ(r.out, QStringLiteral("%1 picture(s) written\n").arg(windows.size()));
        for (std::size_t w = 0; w < windows.size(); ++w) {
            ImageBuffer want = UniformPicture(9, 5, { 0, 0, 0 });
            for (int f = windows[w].first; f < windows[w].second; ++f) {
                // The fade depends on the frame's place in its own window, not on its number in
                // the sequence. It is taken off each channel and held at 0 before the maximum, so
                // a faded frame cannot wrap round to a bright value.
                const int d = FadeAmount(f - windows[w].first, n);
                for (std::size_t i = 0; i < want.byteCount(); ++i)
                    if (i % 4 != 3)
                        want.bits()[i] = std::max<int>(
                            want.bits()[i], std::max(0, frames[std::size_t(f)].bits()[i] - d));
            }
            const QString name
                = folder + QStringLiteral("/mm%1.png").arg(w + 1, 4, 10, QChar(u'0'));
            EXPECT_TRUE(SamePixels(load(name), want)) << name.toStdString();
        }
    }
    // The folder "none" is never made, so all 5 windows of 2 over the 6 frames fail to be written.
    const CliResult lost
        = runCli(QStringList { "movingmax", "--window", "2", "-o", path("none/x.png") } + names);
    EXPECT_EQ(lost.exitCode, 1);
    EXPECT_TRUE(lost.out.contains("5 picture(s) could not be written")) << lost.out.toStdString();
    EXPECT_EQ(runCli({ "movingmax", "-o", "x.png", "a.png" }).exitCode, 2); // no --window
}

TEST_F(ToolsCli, MovingMaxLeavesOutABadFrameAndExitsOne)
{
    makeFrames(4, 9, 5);
    struct Case {
        const char* what;
        QByteArray bytes; // the bad frame's file, put in place of frame 1
    };
    QString jpeg = path("whole.jpg");
    ASSERT_TRUE(SavePicture(UniformPicture(9, 5, { 80, 80, 80 }), jpeg));
    const QByteArray whole = FileBytes(jpeg);
    QString other = path("other.png");
    ASSERT_TRUE(SavePicture(UniformPicture(4, 4, { 80, 80, 80 }), other));
    const std::vector<Case> cases {
        { "cut JPEG", whole.left(whole.size() / 2) },
        { "another size", FileBytes(other) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A copy is changed, so that names still lists the good frames for the next case.
        QStringList night = names;
        night[1] = path("bad.jpg");
        ASSERT_TRUE(WriteFileBytes(night[1], c.bytes));
        // Each case writes to its own folder; otherwise pictures left by the first could satisfy
        // the checks of the second.
        const QString folder = path(QString::fromLatin1(c.what).replace(u' ', u'_'));
        ASSERT_TRUE(QDir().mkpath(folder));
        const CliResult r = runCli(
            QStringList { "movingmax", "--window", "2", "-o", folder + "/mm.png" } + night);
        EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains("bad.jpg: ")) << r.err.toStdString();
        // Windows {0, bad} and {bad, 2} hold one frame each, {2, 3} two: none is black.
        EXPECT_TRUE(r.out.endsWith(QStringLiteral("\n3 picture(s) written\n")))
            << r.out.toStdString();
        for (int w = 1; w <= 3; ++w) {
            const ImageBuffer written
                = load(folder + QStringLiteral("/mm%1.png").arg(w, 4, 10, QChar(u'0')));
            // The pictures keep the 9 x 5 size of the good frames, even when the bad one is a
            // readable 4 x 4 picture.
            EXPECT_EQ(written.width(), 9);
            EXPECT_EQ(written.height(), 5);
        }
        EXPECT_FALSE(QFile::exists(folder + "/mm0004.png"));
    }
}

TEST_F(ToolsCli, BatchOperationsMatchThePairRules)
{
    makeFrames(3, 7, 4);
    ImageBuffer reference = frames[2];
    QString refName = path("ref.png");
    ASSERT_TRUE(SavePicture(reference, refName));
    // extra is what the command line gets, while factor and offset are what the reference table is
    // built with. Where extra leaves one out, the row states the default expected of the command,
    // such as factor 128 for square.
    const struct {
        const char* op;
        PairFunction function;
        QStringList extra;
        int factor, offset;
    } cases[] = {
        { "subtract", &PairSubtract, { "--offset=-20" }, 1, -20 },
        { "add", &PairAdd, { "--factor", "2" }, 2, 0 },
        { "divide", &PairDivide, { "--factor", "300" }, 255, 0 }, // held at the bound
        { "multiply", &PairMultiply, { "--factor", "128", "--offset", "9" }, 128, 9 },
        { "square", &PairSquare, {}, 128, 0 },
        { "cube", &PairCube, {}, 16384, 0 },
        { "power", &PairPower, { "--power", "3" }, 16384, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.op);
        const QString op = QString::fromLatin1(c.op);
        // Square and cube work on the frame alone: they get no --ref, and their table is read at
        // reference value 0. Power is not among them and does get the reference.
        const bool square = op == u"square" || op == u"cube";
        QStringList args { "batch", "--op", op, "-o", path(op + "1.png") };
        if (!square) args << "--ref" << refName;
        const CliResult r = runCli(args + c.extra + names.mid(0, 2));
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_EQ(r.out, QStringLiteral("Processed pictures\n0 file(s) in error\n"));
        PairTable table;
        BuildPairTable(table, c.function, c.factor, c.offset);
        for (int k = 0; k < 2; ++k) {
            // The table is indexed by frame value * 256 + reference value: a frame byte of 10 and
            // a reference byte of 3 read entry 2563. Starting from a copy of the frame keeps the
            // fourth bytes as they were.
            ImageBuffer want = frames[std::size_t(k)];
            for (std::size_t i = 0; i < want.byteCount(); ++i)
                if (i % 4 != 3)
                    want.bits()[i] = table[std::size_t(frames[std::size_t(k)].bits()[i]) * 256
                        + (square ? 0 : reference.bits()[i])];
            EXPECT_TRUE(SamePixels(
                load(path(op + QStringLiteral("%1.png").arg(k + 1, 4, 10, QChar(u'0')))), want))
                << k;
        }
    }
    // A reference of another size: the box once, every entry in error.
    ImageBuffer small = UniformPicture(3, 3, { 1, 1, 1 });
    QString smallName = path("small.png");
    ASSERT_TRUE(SavePicture(small, smallName));
    const CliResult wrong = runCli(
        QStringList { "batch", "--op", "subtract", "--ref", smallName, "-o", path("w.png") }
        + names);
    EXPECT_EQ(wrong.out,
        QStringLiteral("Process stopped\nFlatFile must have same Size as Image\n"
                       "Processed pictures\n3 file(s) in error\n"));
    EXPECT_EQ(runCli({ "batch", "--op", "divide", "-o", "x.png", "a.png" }).exitCode, 2);
}

TEST_F(ToolsCli, AlignShiftsThePlanes)
{
    makeFrames(2, 8, 6);
    const CliResult r = runCli(
        QStringList { "align", "--red=-2,1", "--blue=3,-1", "-o", path("al.png") } + names);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    for (int k = 0; k < 2; ++k) {
        const ImageBuffer& f = frames[std::size_t(k)];
        // Pixels whose source lies outside the frame stay black in that plane: red in columns 6
        // and 7 and row 5, blue in columns 0 to 2 and row 0.
        ImageBuffer want = UniformPicture(8, 6, { 0, 0, 0 });
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 8; ++x) {
                std::uint8_t* w = want.row(y) + 4 * x;
                // Bytes 0, 1 and 2 of a pixel are blue, green and red. Green has no shift and is
                // copied in place.
                w[1] = f.row(y)[4 * x + 1];
                // Red X -2 (left), Y +1 (up): result (x, y) takes frame (x + 2, y + 1).
                if (x + 2 < 8 && y + 1 < 6) w[2] = f.row(y + 1)[4 * (x + 2) + 2];
                // Blue X 3 (right), Y -1 (down): result (x, y) takes frame (x - 3, y - 1).
                if (x - 3 >= 0 && y - 1 >= 0) w[0] = f.row(y - 1)[4 * (x - 3)];
            }
        EXPECT_TRUE(SamePixels(
            load(path(QStringLiteral("al%1.png").arg(k + 1, 4, 10, QChar(u'0')))), want));
    }
    EXPECT_EQ(runCli({ "align", "--red", "1", "-o", "x.png", "a.png" }).exitCode, 2);
}

TEST_F(ToolsCli, SearchPrintsWhatTheRightListReceives)
{
    // Two frames with a bright 2 x 2 spot (centre (4, 3)), one without.
    for (int k = 0; k < 3; ++k) {
        ImageBuffer p = UniformPicture(10, 8, { 3, 3, 3 });
        if (k != 1)
            for (int y = 3; y < 5; ++y)
                for (int x = 4; x < 6; ++x)
                    std::memset(p.row(y) + 4 * x, 200, 3);
        QString name = path(QStringLiteral("s%1.png").arg(k));
        ASSERT_TRUE(SavePicture(p, name));
        frames.push_back(p);
        names << name;
    }
    const CliResult found = runCli(QStringList { "search", "--min-pixels", "3" } + names);
    ASSERT_EQ(found.exitCode, 0) << found.err.toStdString();
    EXPECT_EQ(found.out, names[0] + "\n" + names[2] + "\n");
    // The spot has 4 bright pixels, which pass a limit of 3 but not one of 4: the count must be
    // above the limit, not equal to it.
    EXPECT_EQ(runCli(QStringList { "search", "--min-pixels", "4" } + names).out, QString());

    ASSERT_TRUE(QDir().mkpath(path("crops")));
    // Only the folder of the --save name is used; the crops keep the names of their source frames,
    // so any9.png does not appear in the output.
    const CliResult cropped
        = runCli(QStringList { "search", "--min-pixels=3", "--crop", "--crop-size", "4x4",
                     "--margins", "0,0,0,0", "--save", path("crops/any9.png") }
            + names);
    ASSERT_EQ(cropped.exitCode, 0) << cropped.err.toStdString();
    EXPECT_EQ(cropped.out, path("crops/s0.png") + "\n" + path("crops/s2.png") + "\n");
    // Centre (4, 3): columns 2..5, rows 0..3 of the frame.
    ImageBuffer want;
    ASSERT_TRUE(want.resize(4, 4));
    // Skips 2 pixels of 4 bytes and copies 16 bytes, which is one crop row of 4 pixels.
    for (int y = 0; y < 4; ++y)
        std::memcpy(want.row(y), frames[0].row(y) + 4 * 2, 16);
    EXPECT_TRUE(SamePixels(load(path("crops/s0.png")), want));
    EXPECT_EQ(runCli({ "search", "--mark", "--crop", "a.png" }).exitCode, 2);
}

TEST_F(ToolsCli, MaxSearchAndMasks)
{
    // The highest level occurs in frames 1 and 2, and the expected answer is names[2], so of equal
    // maxima the later one is reported.
    const int levels[] = { 30, 90, 90, 60 };
    for (int k = 0; k < 4; ++k) {
        QString name = path(QStringLiteral("m%1.png").arg(k));
        ASSERT_TRUE(SavePicture(UniformPicture(4, 4, { levels[k], levels[k], 0 }), name));
        names << name;
    }
    const CliResult r
        = runCli(QStringList { "maxsearch", "--point", "1,2", "--level", "10" } + names);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "Image with Maximum\n" + names[2] + "\n");

    // The expected colours fix how the values are read: gray:300 wraps to 300 - 256 = 44, a single
    // rgb:ff is hexadecimal and sets red alone, and three numbers with commas are decimal. The
    // output file is named after the depth, so each row needs a different one.
    const struct {
        const char* colour;
        const char* depth;
        Rgb expected;
    } masks[] = {
        { "gray:300", "32", { 44, 44, 44 } },
        { "power:2.5", "8", { 25, 25, 25 } },
        { "rgb:ff", "24", { 255, 0, 0 } },
        { "rgb:10,20,30", "4", { 10, 20, 30 } },
    };
    for (const auto& m : masks) {
        const QString out = path(QStringLiteral("mask_%1.bmp").arg(m.depth));
        const CliResult made = runCli(
            { "mask", "--size", "6x5", "--color", m.colour, "--depth", m.depth, "-o", out });
        ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
        EXPECT_EQ(made.out, out + "\n");
        EXPECT_TRUE(SamePixels(load(out), UniformPicture(6, 5, m.expected))) << m.colour;
    }
    EXPECT_EQ(
        runCli({ "mask", "--size", "6x5", "--color", "rgb:zz", "-o", path("z.bmp") }).exitCode, 2);
    EXPECT_EQ(runCli({ "mask", "--size", "6x5", "--color", "gray:1", "--depth", "12", "-o",
                         path("z.bmp") })
                  .exitCode,
        2);
}

} // namespace
