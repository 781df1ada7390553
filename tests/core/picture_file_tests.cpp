/*
 * Checks the rules for picture names, save kinds and depth codes, then saving and loading against
 * real files. The early tests are plain tables; the later ones share a fixture that gives each
 * test a temporary folder of its own. Most of them write a file, through SavePicture, QImage or
 * raw bytes, and hand it to LoadPicture, then compare pixels or expect a refusal. SavePicture
 * takes the name by reference and may complete it, so the tests pass a variable and look at that
 * variable afterwards. The refusal tests also check what is left behind: the old file on disk, or
 * a small buffer in memory.
 */
#include "core/picture_depth.h"
#include "core/picture_file.h"
#include "core/picture_read.h"
#include "test_support.h"

#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A part of a known extension is enough to pass, so "h." and ".t" are picture names, while one
// character too many, as in ".jpgx", is not. Case does not matter.
TEST(PictureNames, SubstringTestOfTheExtension)
{
    // In "dir.d/x.t" the extension comes from the last path component; the dot in the folder name
    // plays no part.
    for (const char* yes : { "a.tiff", "A.JPG", "b.jpeg", "c.jps", "d.ico", "e.emf", "h.", "x.JPE",
             "dir.d/x.t", "/p/q.Png" })
        EXPECT_TRUE(IsPictureName(QString::fromUtf8(yes))) << yes;
    // "dir.jpg/file" has its only dot in the folder, so it counts as having no extension at all,
    // like "f".
    for (const char* no : { "f", "g.raw", "", "dir.jpg/file", ".jpgx", "x.jpeg2" })
        EXPECT_FALSE(IsPictureName(QString::fromUtf8(no))) << no;
}

// ".jpeg" is cut to ".jpe" and ".tiff" to ".tif" before the choice. Shorter forms go by what they
// begin, so ".J" gives Jpeg and ".P" gives Png. Bmp is the answer for a lone dot, an empty text
// and an unknown ".xyz"; that this function answers Bmp does not mean SavePicture accepts the
// name, as UnknownExtensionsAreRefused shows.
TEST(SaveKinds, FirstFourCharactersPickTheEncoder)
{
    const struct {
        const char* ext;
        SaveKind kind;
    } cases[] = { { ".tiff", SaveKind::Tiff }, { ".jpeg", SaveKind::Jpeg },
        { ".jps", SaveKind::Jpeg }, { ".JPE", SaveKind::Jpeg }, { ".xyz", SaveKind::Bmp },
        { ".J", SaveKind::Jpeg }, { ".P", SaveKind::Png }, { ".", SaveKind::Bmp },
        { ".gif", SaveKind::Gif }, { ".bmp", SaveKind::Bmp }, { "", SaveKind::Bmp },
        { ".png", SaveKind::Png }, { ".tif", SaveKind::Tiff } };
    for (const auto& c : cases)
        EXPECT_EQ(SaveKindForExtension(QString::fromUtf8(c.ext)), c.kind) << c.ext;
}

// The index counts from 1, as file dialogs do, so 2 is BMP and 6 is GIF. Index 0 falls back to
// ".JPG", and the wildcard entry 7 gives ".*" as it stands. ChoiceExtension differs on
// purpose-made cases such as 1 and 7, so the two cannot be swapped.
TEST(ExtensionForFilter, PicksTheFirstExtensionOfThePattern)
{
    const QString filter = QLatin1String(PictureSaveFilter);
    const char* want[] = { ".JPG", ".JPG", ".BMP", ".JPG", ".PNG", ".TIF", ".GIF", ".*" };
    for (int i = 0; i <= 7; ++i)
        EXPECT_EQ(ExtensionForFilter(filter, i), QString::fromUtf8(want[i])) << i;
    // With no filter text the index is ignored and the JPEG default is returned.
    EXPECT_EQ(ExtensionForFilter(QString(), 4), QStringLiteral(".JPG"));
}

TEST(DepthCodes, Conversions)
{
    // Entry code - 1 holds the bit count of a code: code 4 is bits[3], 15 bits, and code 7 is 32
    // bits. 15 and 16 bits keep separate codes, so the mapping can be reversed without loss.
    const int bits[] = { 1, 4, 8, 15, 16, 24, 32 };
    for (int code = 1; code <= 7; ++code) {
        EXPECT_EQ(DepthCodeToBits(code), bits[code - 1]);
        EXPECT_EQ(BitsToDepthCode(bits[code - 1]), code);
    }
    // The two directions report failure differently: a code outside 1 to 7 gives -1 bits, while an
    // unknown bit count gives code 8, one past the last valid code. Feeding that 8 back in gives
    // -1 again.
    EXPECT_EQ(DepthCodeToBits(0), -1);
    EXPECT_EQ(DepthCodeToBits(8), -1);
    EXPECT_EQ(BitsToDepthCode(12), 8);
}

class PictureFiles : public testing::Test {
protected:
    // Removed with its contents when the fixture is destroyed, so a test must leave the folder
    // writable and must not stay inside it.
    QTemporaryDir dir;
    QString path(const char* name) const { return dir.filePath(QString::fromUtf8(name)); }
    // Gives up to four leading bytes, enough to tell the file formats apart. A file that cannot be
    // opened gives an empty array, which fails the startsWith check against a non-empty head.
    static QByteArray magic(const QString& file)
    {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.read(4) : QByteArray();
    }
};

TEST_F(PictureFiles, SaveNamesAndKinds)
{
    // Four different colours in a 2 x 2 square make a swapped channel, a flipped row or a mirrored
    // column show up in the comparison.
    const ImageBuffer picture
        = MakePicture(2, 2, { { 255, 0, 0 }, { 0, 255, 0 }, { 0, 0, 255 }, { 10, 20, 30 } });
    const struct {
        const char* name;
        const char* written;
        // The expected leading bytes. The TIFF head ends in a zero byte, so it needs its explicit
        // length of 4; built from the bare literal it would stop after "II*".
        QByteArray head;
    } cases[] = {
        { "x.tiff", "x.tiff", QByteArray("II*\0", 4) },
        { "x.jpeg", "x.jpeg", QByteArray("\xFF\xD8\xFF", 3) },
        { "x.jps", "x.jps", QByteArray("\xFF\xD8\xFF", 3) },
        { "x.", "x.", QByteArray("BM") },
        { "x", "x.JPG", QByteArray("\xFF\xD8\xFF", 3) },
        { "y.png", "y.png", QByteArray("\x89PNG") },
        { "y.gif", "y.gif", QByteArray("GIF8") },
        { "y.bmp", "y.bmp", QByteArray("BM") },
    };
    for (const auto& c : cases) {
        QString name = path(c.name);
        // Only "x" uses the default extension and becomes "x.JPG". "x." already has an extension,
        // the lone dot, so its name stays and the file is a BMP.
        ASSERT_TRUE(
            SavePicture(picture, name, QStringLiteral("process.jpg"), QStringLiteral(".JPG")))
            << c.name;
        // The name was changed in place, and the read of the leading bytes below depends on that:
        // it opens the completed name, not the one asked for.
        EXPECT_EQ(name, path(c.written));
        EXPECT_TRUE(magic(name).startsWith(c.head)) << c.name;
    }
    // Lossless kinds read back exactly.
    for (const char* lossless : { "x.tiff", "x.", "y.png", "y.bmp", "y.gif" }) {
        // JPEG files are left out because their compression changes pixel values. GIF can be
        // included since four colours fit its palette exactly.
        ImageBuffer back;
        int depth = 0;
        ASSERT_TRUE(LoadPicture(back, path(lossless), &depth)) << lossless;
        // Depth code 7 is 32 bits, reported even for the GIF with its palette.
        EXPECT_EQ(depth, 7);
        EXPECT_TRUE(SamePixels(back, picture)) << lossless;
    }
}

// A name whose extension no encoder writes is refused with the extensions that are, and
// nothing is written under it (a file of that name stays as it was).
TEST_F(PictureFiles, UnknownExtensionsAreRefused)
{
    // The picture is reused with both depth codes and leaves the loop with code 3, so the accepted
    // saves at the end of the test start from 8 bits.
    ImageBuffer picture = UniformPicture(3, 2, { 1, 2, 3 });
    ASSERT_TRUE(WriteFileBytes(path("kept.webp"), "old"));
    for (const char* name : { "x.webp", "x.xyz", "kept.webp", "x.WEBP" }) {
        // Code 7 goes through SavePicture and code 3 through SavePictureAtDepth, so both ways of
        // saving have to refuse the name.
        for (const int depthCode : { 7, 3 }) {
            picture.setDepthCode(depthCode);
            QString written = path(name);
            const IoStatus status = depthCode == 7
                ? SavePicture(picture, written)
                : SavePictureAtDepth(
                    picture, written, QStringLiteral("process.jpg"), QStringLiteral(".JPG"));
            EXPECT_FALSE(status.ok) << name;
            const std::string message = status.message.toStdString();
            // The extension is taken from a fresh path, not from the variable handed to the save,
            // which the call is free to change.
            EXPECT_NE(message.find(ExtensionOf(path(name)).toStdString()), std::string::npos)
                << message;
            for (const char* listed : { ".BMP", ".PNG", ".GIF", ".TIF", ".JPG" })
                EXPECT_NE(message.find(listed), std::string::npos) << message;
        }
    }
    EXPECT_FALSE(QFile::exists(path("x.webp")));
    EXPECT_FALSE(QFile::exists(path("x.xyz")));
    EXPECT_EQ(FileBytes(path("kept.webp")), QByteArray("old"));
    // The first four characters decide: ".jpeg" and ".tiff" are written, ".J" too.
    for (const char* name : { "a.jpeg", "a.tiff", "a.J" }) {
        QString written = path(name);
        EXPECT_TRUE(SavePicture(picture, written)) << name;
    }
}

TEST_F(PictureFiles, EmptyNameTakesTheDefaultName)
{
    // The default name is relative, so it lands in the working directory. That directory belongs
    // to the whole process: it is moved into the temporary folder for the save and must be put
    // back before the folder is removed and other tests run.
    const QString cwd = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    QString name;
    // EXPECT rather than ASSERT from here on, since an early return would skip the restore of the
    // working directory.
    EXPECT_TRUE(SavePicture(UniformPicture(1, 1, { 1, 2, 3 }), name));
    EXPECT_EQ(name, QStringLiteral("process.jpg"));
    EXPECT_TRUE(QFile::exists(path("process.jpg")));
    QDir::setCurrent(cwd);
}

TEST_F(PictureFiles, TiffIsLzwCompressed)
{
    QString name = path("c.tif");
    ASSERT_TRUE(SavePicture(UniformPicture(64, 64, { 9, 9, 9 }), name));
    QImageReader reader(name);
    EXPECT_EQ(reader.format(), QByteArray("tiff"));
    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Raw pixels would take 64 * 64 * 3 = 12288 bytes; the bound is a quarter of that, 3072, which
    // a single flat colour meets easily once compressed.
    EXPECT_LT(f.size(), 64 * 64 * 3 / 4); // far below raw size
}

TEST_F(PictureFiles, JpegIsWrittenAtFullQuality)
{
    // A flat colour has no detail to lose, so only rounding in the colour conversion and the
    // coefficients remains. That is why a difference of 1 per channel is tolerated and no more.
    ImageBuffer picture = UniformPicture(16, 16, { 200, 100, 50 });
    QString name = path("q.jpg");
    ASSERT_TRUE(SavePicture(picture, name));
    ImageBuffer back;
    ASSERT_TRUE(LoadPicture(back, name));
    const Rgb p = PixelAt(back, 5, 5);
    EXPECT_NEAR(p.r, 200, 1);
    EXPECT_NEAR(p.g, 100, 1);
    EXPECT_NEAR(p.b, 50, 1);
}

TEST_F(PictureFiles, FailedSaveKeepsTheExistingFile)
{
    QString name = path("keep.png");
    ASSERT_TRUE(SavePicture(UniformPicture(3, 3, { 1, 2, 3 }), name));
    QFile before(name);
    ASSERT_TRUE(before.open(QIODevice::ReadOnly));
    const QByteArray old = before.readAll();
    before.close();
    // A buffer that was never given a size is refused, and the refusal must come before the
    // existing file is touched.
    ImageBuffer empty;
    EXPECT_FALSE(SavePicture(empty, name));
    // A folder that cannot be written to: the old file stays.
    if (geteuid() != 0) {
        // Mode 0555 forbids new entries in the folder but not writing into a file already there,
        // so a failure here means the save does not overwrite in place. Root ignores these
        // permission bits, hence the check of the user id.
        ASSERT_EQ(chmod(dir.path().toLocal8Bit().constData(), 0555), 0);
        EXPECT_FALSE(SavePicture(UniformPicture(3, 3, { 9, 9, 9 }), name));
        // Write permission has to return, or the temporary folder could not be emptied at the end.
        chmod(dir.path().toLocal8Bit().constData(), 0755);
    }
    QFile after(name);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), old);
    // Saving does not create absent folders; the failure comes with a message that can be shown.
    QString missing = path("no/such/folder/x.png");
    const IoStatus status = SavePicture(UniformPicture(3, 3, { 9, 9, 9 }), missing);
    EXPECT_FALSE(status.ok);
    EXPECT_FALSE(status.message.isEmpty());
}

TEST_F(PictureFiles, LoadsPaletteOneBitAndTransparentPictures)
{
    // A mono pixel is an index into a two-entry colour table, so the table is set explicitly; here
    // 1 is white and 0 is black.
    QImage mono(3, 1, QImage::Format_Mono);
    mono.setColor(0, qRgb(0, 0, 0));
    mono.setColor(1, qRgb(255, 255, 255));
    mono.setPixel(0, 0, 1);
    mono.setPixel(1, 0, 0);
    mono.setPixel(2, 0, 1);
    ASSERT_TRUE(mono.save(path("mono.bmp")));

    // The pixels use the table in reverse, index 1 then 0, so a loader that ignored the indices
    // and took table order would give the wrong result.
    QImage indexed(2, 1, QImage::Format_Indexed8);
    indexed.setColorTable({ qRgb(12, 34, 56), qRgb(200, 100, 0) });
    indexed.setPixel(0, 0, 1);
    indexed.setPixel(1, 0, 0);
    ASSERT_TRUE(indexed.save(path("pal.png")));
    // This file goes through SavePicture because Qt reads GIF but has no writer for it.
    ImageBuffer palette = MakePicture(2, 1, { { 200, 100, 0 }, { 12, 34, 56 } });
    QString gif = path("pal.gif");
    ASSERT_TRUE(SavePicture(palette, gif));

    QImage rgb(2, 1, QImage::Format_RGB888);
    rgb.setPixel(0, 0, qRgb(1, 2, 3));
    rgb.setPixel(1, 0, qRgb(250, 251, 252));
    ASSERT_TRUE(rgb.save(path("rgb.bmp")));
    ASSERT_TRUE(rgb.save(path("rgb.tif")));

    // Both pixels have the same colour and differ only in alpha. The opaque one keeps its colour
    // and the fully transparent one must load as black, not as the colour hidden beneath it.
    QImage alpha(2, 1, QImage::Format_ARGB32);
    alpha.setPixel(0, 0, qRgba(200, 100, 50, 255));
    alpha.setPixel(1, 0, qRgba(200, 100, 50, 0));
    ASSERT_TRUE(alpha.save(path("alpha.png")));
    ASSERT_TRUE(alpha.save(path("alpha.ico")));

    const struct {
        const char* name;
        std::vector<Rgb> want;
    } cases[] = {
        { "mono.bmp", { { 255, 255, 255 }, { 0, 0, 0 }, { 255, 255, 255 } } },
        { "pal.png", { { 200, 100, 0 }, { 12, 34, 56 } } },
        { "pal.gif", { { 200, 100, 0 }, { 12, 34, 56 } } },
        { "rgb.bmp", { { 1, 2, 3 }, { 250, 251, 252 } } },
        { "rgb.tif", { { 1, 2, 3 }, { 250, 251, 252 } } },
        { "alpha.png", { { 200, 100, 50 }, { 0, 0, 0 } } },
        { "alpha.ico", { { 200, 100, 50 }, { 0, 0, 0 } } },
    };
    for (const auto& c : cases) {
        ImageBuffer back;
        int depth = 0;
        ASSERT_TRUE(LoadPicture(back, path(c.name), &depth)) << c.name;
        EXPECT_EQ(depth, 7);
        // Checked with ASSERT because the loop below uses x as an index into want.
        ASSERT_EQ(back.width(), int(c.want.size())) << c.name;
        for (int x = 0; x < back.width(); ++x) {
            const Rgb p = PixelAt(back, x, 0);
            EXPECT_EQ(p.r, c.want[std::size_t(x)].r) << c.name << " x=" << x;
            EXPECT_EQ(p.g, c.want[std::size_t(x)].g) << c.name << " x=" << x;
            EXPECT_EQ(p.b, c.want[std::size_t(x)].b) << c.name << " x=" << x;
        }
    }
}

TEST_F(PictureFiles, ContentDecidesNotTheExtension)
{
    // A ".jps" name is saved as JPEG, yet this file holds PNG bytes. The extension only decides
    // whether a name is accepted; the decoder is picked from the content.
    QString name = path("png_inside.jps");
    const ImageBuffer picture = UniformPicture(2, 2, { 5, 6, 7 });
    QString png = path("real.png");
    ASSERT_TRUE(SavePicture(picture, png));
    ASSERT_TRUE(QFile::copy(png, name));
    ImageBuffer back;
    ASSERT_TRUE(LoadPicture(back, name));
    EXPECT_TRUE(SamePixels(back, picture));
}

TEST_F(PictureFiles, RefusedNamesAndMissingFilesResetTheBuffer)
{
    // Starts at 5 x 5 and non-black, so the reset to a single black pixel is visible.
    ImageBuffer buffer = UniformPicture(5, 5, { 1, 1, 1 });
    // This file exists, so its refusal comes from the extension. "missing.jpg" is the opposite
    // case, a good name without a file.
    QFile raw(path("g.raw"));
    ASSERT_TRUE(raw.open(QIODevice::WriteOnly));
    raw.write("xx");
    raw.close();
    for (const QString& name : { path("g.raw"), path("missing.jpg"), QString() }) {
        EXPECT_FALSE(LoadPicture(buffer, name));
        EXPECT_EQ(buffer.width(), 1);
        EXPECT_EQ(buffer.height(), 1);
        EXPECT_EQ(PixelAt(buffer, 0, 0).r, 0);
    }
}

// A FIFO, a folder or a device given as a picture is refused with that reason, and opening one
// never waits for a writer.
TEST_F(PictureFiles, OnlyRegularFilesAreRead)
{
    const QByteArray pipe = QFile::encodeName(path("pipe.jpg"));
    ASSERT_EQ(mkfifo(pipe.constData(), 0600), 0);
    // Held open for writing, so that an open that would wait for a writer does not hang here.
    const int writer = ::open(pipe.constData(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.jpg")));
    // A link to a device stands in for a device node, which would need privileges to create. It
    // also shows that the type of the link's target is what counts.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/null"), path("device.png")));
    for (const char* name : { "pipe.jpg", "folder.jpg", "device.png" }) {
        ImageBuffer buffer = UniformPicture(2, 2, { 9, 9, 9 });
        EXPECT_EQ(LoadPicture(buffer, path(name)).message.toStdString(), "not a regular file")
            << name;
        EXPECT_LT(buffer.byteCount(), std::size_t(64)) << name;
        // A refused file leaves a negative descriptor, and the reason is kept in the status.
        // ReadWholeFile and LoadPicture have to give the same reason.
        const OpenedFile opened(path(name));
        EXPECT_LT(opened.fd(), 0) << name;
        EXPECT_EQ(opened.status().message.toStdString(), "not a regular file") << name;
        ByteBuffer bytes;
        EXPECT_EQ(ReadWholeFile(path(name), bytes).message.toStdString(), "not a regular file")
            << name;
    }
    ::close(writer);

    // Without a writer: the open comes back at once (waited for on a thread of its own, which a
    // blocking open would leave stuck rather than the test).
    const QString lonely = path("lonely.jpg");
    ASSERT_EQ(mkfifo(QFile::encodeName(lonely).constData(), 0600), 0);
    // The promise moves into the thread while the future stays here, so the result can be awaited
    // with a time limit.
    std::promise<std::string> opened;
    std::future<std::string> reason = opened.get_future();
    // Detached because joining a stuck thread would hang the test, and destroying a joinable one
    // ends the process. The name is captured by value since the thread may outlive this function.
    std::thread([lonely, promise = std::move(opened)]() mutable {
        const OpenedFile file(lonely);
        promise.set_value(file.status().message.toStdString());
    }).detach();
    // ASSERT matters: get() on a future that is not ready would block without limit.
    ASSERT_EQ(reason.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(reason.get(), "not a regular file");
}

// Cuts a good file at a fraction of its length, or damages it, and expects a failed load.
TEST_F(PictureFiles, TruncatedAndDamagedFilesFail)
{
    ImageBuffer picture;
    ASSERT_TRUE(picture.resize(64, 48));
    // Steps through varied values, 0, 138, 25, 163 and so on, so the compressed files stay long
    // and a cut removes real picture data.
    for (std::size_t i = 0; i < picture.byteCount(); ++i)
        picture.bits()[i] = std::uint8_t((i * 7919) % 251);
    for (const char* ext : { "jpg", "png", "bmp", "gif", "tif" }) {
        QString good = path("good.") + QString::fromUtf8(ext);
        ASSERT_TRUE(SavePicture(picture, good)) << ext;
        QFile f(good);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        // The length is rounded down: a file of 1001 bytes is cut to 500 and to 900. The later cut
        // leaves the header and most of the data intact, so a decoder that returned a partial
        // picture would be caught.
        for (double fraction : { 0.5, 0.9 }) {
            const QString cut = path("cut.") + QString::fromUtf8(ext);
            QFile out(cut);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            out.write(bytes.left(qsizetype(bytes.size() * fraction)));
            out.close();
            ImageBuffer back;
            EXPECT_FALSE(LoadPicture(back, cut)) << ext << " cut at " << fraction;
        }
        const QString text = path("text.") + QString::fromUtf8(ext);
        QFile junk(text);
        ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
        junk.write("this is not a picture at all, only some words");
        junk.close();
        ImageBuffer back = UniformPicture(2, 2, { 9, 9, 9 });
        EXPECT_FALSE(LoadPicture(back, text)) << ext;
    }
}

TEST_F(PictureFiles, LyingHeadersAreRefusedWithoutAllocating)
{
    // A BMP header claiming 100000 x 100000 pixels in a file of a few bytes.
    QByteArray bmp("BM", 2);
    // Appends the low byte first, whatever the machine's own byte order: 100000 is 0x000186A0 and
    // becomes A0 86 01 00.
    auto le32 = [](QByteArray& b, quint32 v) {
        for (int i = 0; i < 4; ++i)
            b.append(char((v >> (8 * i)) & 0xFF));
    };
    auto le16 = [](QByteArray& b, quint16 v) {
        b.append(char(v & 0xFF));
        b.append(char(v >> 8));
    };
    le32(bmp, 0);
    le32(bmp, 0);
    // Pixel data starts at 54, the 14-byte file header plus the 40-byte info header that follows.
    le32(bmp, 54);
    le32(bmp, 40);
    // At 24 bits a pixel this size would need about 30 billion bytes, while the file has 70: the
    // 54 of its headers and 16 of data.
    le32(bmp, 100000);
    le32(bmp, 100000);
    le16(bmp, 1);
    le16(bmp, 24);
    le32(bmp, 0);
    le32(bmp, 0);
    le32(bmp, 2835);
    le32(bmp, 2835);
    le32(bmp, 0);
    le32(bmp, 0);
    bmp.append(QByteArray(16, '\0'));
    QFile f(path("huge.bmp"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bmp);
    f.close();
    ImageBuffer buffer;
    EXPECT_FALSE(LoadPicture(buffer, path("huge.bmp")));
    // Staying under 1 MiB shows that no buffer of the claimed size is left after the refusal.
    EXPECT_LT(buffer.byteCount(), std::size_t(1) << 20);

    // A JPEG whose frame header claims 65000 x 65000 pixels.
    QString small = path("small.jpg");
    ASSERT_TRUE(SavePicture(UniformPicture(8, 8, { 1, 2, 3 }), small));
    QFile jf(small);
    ASSERT_TRUE(jf.open(QIODevice::ReadOnly));
    QByteArray jpeg = jf.readAll();
    // FF C0 opens the baseline frame header. Two marker bytes, two length bytes and one precision
    // byte come first, so the height is at offset 5 and the width at 7, high byte first; FD E8 is
    // 65000.
    const qsizetype sof = jpeg.indexOf(QByteArray("\xFF\xC0", 2));
    ASSERT_GT(sof, 0);
    jpeg[sof + 5] = char(0xFD);
    jpeg[sof + 6] = char(0xE8);
    jpeg[sof + 7] = char(0xFD);
    jpeg[sof + 8] = char(0xE8);
    QFile big(path("huge.jpg"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    big.write(jpeg);
    big.close();
    EXPECT_FALSE(LoadPicture(buffer, path("huge.jpg")));
    EXPECT_LT(buffer.byteCount(), std::size_t(1) << 20);
}

} // namespace
