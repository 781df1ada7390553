/*
 * Checks the reading of camera RAW files on small DNG files that each test writes into its own
 * temporary directory. Developed pictures are compared byte for byte with the output of LibRaw's
 * command-line tool, which must be installed, and rows read in bands with the picture loaded
 * whole. Other tests cover failure reasons, the size check before loading, memory estimates, file
 * names and previews. The half-size setting is shared by the whole process, so tests that turn it
 * on must turn it off again.
 */
#include "core/picture_file.h"
#include "core/picture_names.h"
#include "core/raw_codec.h"
#include "dng_writer.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// LibRaw's own tool develops the file with the reference settings and writes name.ppm; the
// picture comes back in the 32-bit form (empty when the tool failed).
ImageBuffer referenceDevelopment(const QString& dng, const QStringList& extra = {})
{
    ImageBuffer picture;
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("dcraw_emu"));
    EXPECT_FALSE(tool.isEmpty()) << "dcraw_emu (libraw-bin) is needed";
    if (tool.isEmpty()) return picture;
    QProcess run;
    run.start(tool,
        QStringList { QStringLiteral("-w"), QStringLiteral("-o"), QStringLiteral("1"),
            QStringLiteral("-W"), QStringLiteral("-q"), QStringLiteral("3") }
            + extra + QStringList { dng });
    // A minute at most for the tool. Failures are recorded with EXPECT, so the function goes on
    // and returns an empty picture when there is no usable output.
    EXPECT_TRUE(run.waitForFinished(60000));
    EXPECT_EQ(run.exitCode(), 0) << run.readAllStandardError().toStdString();
    const QByteArray ppm = FileBytes(dng + QStringLiteral(".ppm"));
    // P6, width, height, 255, one white-space byte, then R, G, B rows.
    const QList<QByteArray> head = ppm.left(64).split('\n');
    if (head.size() < 4 || head[0] != "P6") {
        ADD_FAILURE() << "no PPM from dcraw_emu";
        return picture;
    }
    const QList<QByteArray> size = head[1].split(' ');
    const int width = size.value(0).toInt();
    const int height = size.value(1).toInt();
    // The 3 stands for the line feeds that split removed. For 96 x 64 the header is 2 + 5 + 3 + 3
    // = 13 bytes, and the file must have 13 + 18432 = 18445.
    const qsizetype start = head[0].size() + head[1].size() + head[2].size() + 3;
    if (!picture.resize(width, height) || ppm.size() != start + qsizetype(width) * height * 3) {
        ADD_FAILURE() << "PPM of unexpected size";
        picture.clear();
        return picture;
    }
    const auto* in = reinterpret_cast<const std::uint8_t*>(ppm.constData() + start);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x, in += 3) {
            std::uint8_t* out = picture.row(y) + 4 * x;
            // PPM has red first, the 32-bit form blue first; PPM has no alpha, so it is set to
            // opaque.
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
            out[3] = 255;
        }
    return picture;
}

// orientation is the value of the TIFF tag: 1 is upright, 3 is turned by half, 6 needs a quarter
// turn clockwise. what becomes part of the test's name.
struct DevelopCase {
    const char* what;
    int width, height;
    int orientation;
    bool half;
};

// Shares its name with the codec's class, which is why tests further down write ::RawDevelopment
// for that one. TearDown also runs when an ASSERT has ended the test early, so a half-size case
// can't affect the tests after it.
class RawDevelopment : public testing::TestWithParam<DevelopCase> {
protected:
    void TearDown() override { SetRawHalfSize(false); }
};

TEST_P(RawDevelopment, IsLibRawsReferenceByteForByte)
{
    const DevelopCase& c = GetParam();
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("frame.dng"));
    DngTags tags;
    tags.orientation = c.orientation;
    ASSERT_TRUE(WriteDng(name, DngTestScene(c.width, c.height), tags));
    SetRawHalfSize(c.half);
    ImageBuffer loaded;
    const IoStatus status = LoadPicture(loaded, name);
    ASSERT_TRUE(status.ok) << status.message.toStdString();
    // The tool's -h is the counterpart of SetRawHalfSize; both sides have to use the same size.
    const ImageBuffer reference = referenceDevelopment(
        name, c.half ? QStringList { QStringLiteral("-h") } : QStringList {});
    ASSERT_FALSE(reference.isEmpty());
    EXPECT_EQ(loaded.width(), reference.width());
    EXPECT_EQ(loaded.height(), reference.height());
    EXPECT_TRUE(SamePixels(loaded, reference));
}

INSTANTIATE_TEST_SUITE_P(Cases, RawDevelopment,
    testing::Values(DevelopCase { "plain", 96, 64, 1, false },
        DevelopCase { "turned upright", 96, 64, 6, false },
        DevelopCase { "upside down", 64, 48, 3, false },
        DevelopCase { "half size", 96, 64, 1, true }),
    [](const testing::TestParamInfo<DevelopCase>& info) {
        std::string n = info.param.what;
        // GoogleTest allows only letters, digits and underscores in these names, so "half size"
        // becomes half_size.
        for (char& ch : n)
            if (ch == ' ') ch = '_';
        return n;
    });

TEST(RawDevelopment, KeepsTheSceneColours)
{
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("bars.DNG"));
    // Bars: white, red, green, blue, ... in eighths of the width.
    ASSERT_TRUE(WriteDng(name, DngTestScene(128, 64)));
    ImageBuffer loaded;
    ASSERT_TRUE(LoadPicture(loaded, name).ok);
    ASSERT_EQ(loaded.width(), 128);
    ASSERT_EQ(loaded.height(), 64);
    const int y = 40; // below the bright square
    // With 128 pixels in eight bars each bar is 16 wide, so x = 8, 24, 40 and 56 are the middles
    // of the first four, well away from edges where interpolation mixes colours.
    const Rgb white = PixelAt(loaded, 8, y);
    const Rgb red = PixelAt(loaded, 24, y);
    const Rgb green = PixelAt(loaded, 40, y);
    const Rgb blue = PixelAt(loaded, 56, y);
    EXPECT_GT(white.r, 100);
    // The bounds are loose on purpose: this test asks only that the colours are the right ones,
    // while the comparison with the tool covers exact values.
    EXPECT_NEAR(white.r, white.g, 12);
    EXPECT_NEAR(white.b, white.g, 12);
    EXPECT_GT(red.r, red.g + 60);
    EXPECT_GT(red.r, red.b + 60);
    EXPECT_GT(green.g, green.r + 60);
    EXPECT_GT(blue.b, blue.r + 60);
    EXPECT_EQ(loaded.row(y)[4 * 8 + 3], 255);
}

// content receives the bytes of a valid DNG and returns those to be stored under name, whose
// extension is what marks the file as RAW. reason is the exact message expected.
struct FailureCase {
    const char* what;
    const char* name;
    std::function<QByteArray(const QByteArray& dng)> content;
    const char* reason;
};

class RawFailure : public testing::TestWithParam<FailureCase> { };

TEST_P(RawFailure, IsAFailedLoadWithItsReason)
{
    const FailureCase& c = GetParam();
    QTemporaryDir dir;
    const QString good = dir.filePath(QStringLiteral("good.dng"));
    ASSERT_TRUE(WriteDng(good, DngTestScene(64, 48)));
    const QString name = dir.filePath(QString::fromLatin1(c.name));
    ASSERT_TRUE(WriteFileBytes(name, c.content(FileBytes(good))));
    ImageBuffer loaded;
    const IoStatus status = LoadPicture(loaded, name);
    EXPECT_FALSE(status.ok);
    EXPECT_EQ(status.message.toStdString(), c.reason);
}

// The fixture's one strip of rows and where its offset is written (the StripOffsets entry of
// the first directory, little-endian).
quint32 littleAt(const QByteArray& b, qsizetype at)
{
    quint32 v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | quint8(b[at + i]);
    return v;
}

// Returns a copy whose rows are said to start 100 bytes before the end. The directory stays
// intact, so the file opens normally, but 100 bytes can't hold 64 x 48 = 3072 photosites even at
// one bit each.
QByteArray rowsRunningPastTheEnd(const QByteArray& dng)
{
    QByteArray patched = dng;
    const qsizetype ifd = qsizetype(littleAt(dng, 4));
    const int entries = quint8(dng[ifd]) | quint8(dng[ifd + 1]) << 8;
    for (int e = 0; e < entries; ++e) {
        const qsizetype at = ifd + 2 + 12 * e;
        if ((quint8(dng[at]) | quint8(dng[at + 1]) << 8) != 273) continue;
        const quint32 offset = quint32(dng.size() - 100); // the rows begin 100 bytes before the end
        for (int i = 0; i < 4; ++i)
            patched[at + 8 + i] = char((offset >> (8 * i)) & 0xFF);
    }
    return patched;
}

INSTANTIATE_TEST_SUITE_P(Cases, RawFailure,
    testing::Values(
        // libtiff writes the rows first and the directory last: a cut file has lost it.
        FailureCase { "cut", "cut.dng",
            [](const QByteArray& dng) { return dng.left(dng.size() * 2 / 3); },
            PictureReason::Truncated },
        FailureCase {
            "rows_past_the_end", "short.dng", &rowsRunningPastTheEnd, PictureReason::Truncated },
        FailureCase { "not_a_camera_file", "noise.NEF",
            [](const QByteArray&) { return QByteArray(4096, 'x'); },
            PictureReason::UnsupportedCamera },
        FailureCase { "empty", "empty.cr2", [](const QByteArray&) { return QByteArray(); },
            PictureReason::EmptyFile }),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.what); });

TEST(RawFailure, DeclaredSizeIsCheckedBeforeTheRowsAreRead)
{
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("frame.ARW"));
    ASSERT_TRUE(WriteDng(name, DngTestScene(64, 48)));
    ImageBuffer loaded;
    int asked = 0;
    // The check is given the size and its failure comes back unchanged as the result of the load.
    // Counting the calls shows that it is asked exactly once.
    const IoStatus refused = LoadPictureChecked(loaded, name, [&](int width, int height) {
        ++asked;
        EXPECT_EQ(width, 64);
        EXPECT_EQ(height, 48);
        return IoStatus::failure(QStringLiteral("refused"));
    });
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(refused.message, QStringLiteral("refused"));
    // The same file is refused when 32 x 24 is expected and loads when 64 x 48 is, so the earlier
    // refusal came from the check and not from the file.
    const IoStatus other = LoadPictureChecked(loaded, name, RefusingOtherSizes(32, 24));
    EXPECT_FALSE(other.ok);
    EXPECT_TRUE(LoadPictureChecked(loaded, name, RefusingOtherSizes(64, 48)).ok);
}

// A development read in rows holds the raw data beside the working image (10 bytes a photosite
// at full size, no copy of the file and no picture), plus the demosaic's work space (a few MiB);
// the developments that run at once fit in their budget (a quarter of the picture cap), one always
// going ahead. At half size a pixel stands for 2 x 2 photosites.
TEST(RawDevelopmentMemory, BoundsTheDevelopmentsAtOnce)
{
    const std::size_t pixels = std::size_t(6000) * 4000;
    const std::size_t full = RawDevelopmentBytes(6000, 4000);
    // 24,000,000 photosites at 10 bytes are 240,000,000; the upper bound leaves 16 MiB for the
    // work space.
    EXPECT_GE(full, pixels * 10);
    EXPECT_LT(full, pixels * 10 + (std::size_t(16) << 20));
    const int atOnce = RawDevelopmentsAtOnce(6000, 4000);
    ASSERT_GE(atOnce, 1);
    // The budget binds only from the second development on, since a single one may go ahead even
    // if it exceeds the budget alone.
    if (atOnce > 1) {
        EXPECT_LE(std::size_t(atOnce) * full, MaxPictureBytes() / 4);
    }
    // About 10^12 photosites would exceed the budget many times over, yet the answer must be 1 and
    // not 0, or such a picture could never start.
    EXPECT_EQ(RawDevelopmentsAtOnce(1 << 20, 1 << 20), 1);
    SetRawHalfSize(true);
    // The arguments are the size of the finished picture, so 3000 x 2000 at half size stands for
    // the same 24,000,000 photosites. The expected 16 bytes for each of its 6,000,000 pixels make
    // 96,000,000.
    const std::size_t half = RawDevelopmentBytes(3000, 2000);
    SetRawHalfSize(false);
    EXPECT_GE(half, pixels / 4 * 16);
    EXPECT_LT(half, pixels / 4 * 16 + (std::size_t(16) << 20));
}

// Rows read out of a development, in bands of any height, are the rows of the whole picture, the
// picture turned as the file says.
TEST(RawDevelopmentRows, AreThoseOfTheWholePicture)
{
    QTemporaryDir dir;
    // Orientations 5 and 6 exchange width and height, so the 72 x 40 frame comes out as 40 x 72
    // and its rows run across the sensor's columns. 5 is also mirrored.
    for (const int orientation : { 1, 6, 3, 5 }) {
        const QString name = dir.filePath(QStringLiteral("frame%1.dng").arg(orientation));
        DngTags tags;
        tags.orientation = orientation;
        ASSERT_TRUE(WriteDng(name, DngTestScene(72, 40), tags));
        ImageBuffer whole;
        ASSERT_TRUE(LoadPicture(whole, name).ok);
        ::RawDevelopment development;
        IoStatus status;
        ASSERT_TRUE(development.develop(name, {}, status));
        ASSERT_TRUE(status.ok) << status.message.toStdString();
        ASSERT_EQ(development.width(), whole.width()) << orientation;
        ASSERT_EQ(development.height(), whole.height()) << orientation;
        ImageBuffer banded;
        ASSERT_TRUE(banded.resize(whole.width(), whole.height()));
        for (int y = 0; y < whole.height(); y += 7) {
            // The last band is usually shorter: 72 rows give ten bands of 7 and one of 2, 40 rows
            // give five of 7 and one of 5.
            const int rows = std::min(7, whole.height() - y);
            // Each band is written in one go from its first row on, so the rows of the target must
            // follow each other without gaps.
            development.readRows(y, rows, banded.row(y));
        }
        EXPECT_TRUE(SamePixels(banded, whole)) << orientation;
        development.clear();
        EXPECT_EQ(development.width(), 0);
    }
    // A picture of another kind under a RAW name is left to the ordinary readers.
    QString png = dir.filePath(QStringLiteral("a.png"));
    ASSERT_TRUE(SavePicture(UniformPicture(6, 4, Rgb { 10, 200, 30 }), png).ok);
    const QString disguised = dir.filePath(QStringLiteral("a.cr2"));
    ASSERT_TRUE(QFile::rename(png, disguised));
    ::RawDevelopment development;
    IoStatus status;
    // Here the return value alone tells the caller to try another reader; the development must
    // stay empty.
    EXPECT_FALSE(development.develop(disguised, {}, status));
    EXPECT_EQ(development.width(), 0);
}

TEST(RawNames, ThePictureOfAnotherKindUnderARawNameIsReadByItsContent)
{
    QTemporaryDir dir;
    const ImageBuffer picture = UniformPicture(6, 4, Rgb { 10, 200, 30 });
    QString written = dir.filePath(QStringLiteral("a.png"));
    ASSERT_TRUE(SavePicture(picture, written).ok);
    const QString name = dir.filePath(QStringLiteral("a.nef"));
    ASSERT_TRUE(QFile::rename(written, name));
    ImageBuffer loaded;
    ASSERT_TRUE(LoadPicture(loaded, name).ok);
    // PNG keeps pixels exactly, so the picture must come back unchanged, not merely similar.
    EXPECT_TRUE(SamePixels(loaded, picture));
}

TEST(RawNames, AreTheirOwnListOfExtensions)
{
    for (const char* name : { "a.CR2", "a.cr3", "b/c.Nef", "x.dng", "x.3fr", "x.X3F", "x.dcr" }) {
        EXPECT_TRUE(IsRawName(QString::fromLatin1(name))) << name;
        EXPECT_TRUE(IsPictureName(QString::fromLatin1(name))) << name;
    }
    // The extension must match as a whole and be the last one in the name: a shortened or
    // lengthened one, one followed by .txt, and a bare "dng" without a dot are not RAW names.
    for (const char* name : { "a.CR", "a.NE", "a.DNGX", "a.dng.txt", "dng", "a.R2" })
        EXPECT_FALSE(IsRawName(QString::fromLatin1(name))) << name;
    EXPECT_FALSE(IsPictureName(QStringLiteral("a.CR")));
    // Never a save format: no RAW kind among the written ones or in the save filter.
    EXPECT_FALSE(QLatin1String(PictureSaveFilter).contains(QLatin1String("DNG")));
    // The 17 characters are "Camera RAW|" (11) and "*.CR2;" (6), so this fixes the label and the
    // first pattern; the next line fixes the last one.
    EXPECT_EQ(RawOpenFilter().left(17), QStringLiteral("Camera RAW|*.CR2;"));
    EXPECT_TRUE(RawOpenFilter().endsWith(QLatin1String(";*.DCR")));
}

TEST(RawPreview, IsTheEmbeddedPictureOrAFailure)
{
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("frame.dng"));
    ASSERT_TRUE(WriteDng(name, DngTestScene(64, 48)));
    ImageBuffer preview;
    // The fixture carries no preview.
    EXPECT_FALSE(LoadRawPreview(preview, name).ok);
}

} // namespace
