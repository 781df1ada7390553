#include "core/jpeg_codec.h"
#include "core/jpeg_strips.h"
#include "core/parallel.h"
#include "core/picture_file.h"
#include "core/picture_read.h"
#include "test_support.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

#include <turbojpeg.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace {

ImageBuffer noisePicture(int width, int height)
{
    ImageBuffer picture;
    EXPECT_TRUE(picture.resize(width, height));
    for (std::size_t i = 0; i < picture.byteCount(); ++i)
        picture.bits()[i] = std::uint8_t((i * 7919 + i / 97) % 251);
    return picture;
}

void putBigEndian(QByteArray& b, qsizetype at, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = char((v >> (24 - 8 * i)) & 0xFF);
}

void putLittle(QByteArray& b, qsizetype at, quint32 v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        b[at + i] = char((v >> (8 * i)) & 0xFF);
}

// A 126-byte 24-bit BMP whose header declares width x height.
QByteArray bmpDeclaring(qint32 width, qint32 height)
{
    QByteArray bmp(126, '\0');
    bmp[0] = 'B';
    bmp[1] = 'M';
    putLittle(bmp, 2, 126, 4);
    putLittle(bmp, 10, 54, 4);
    putLittle(bmp, 14, 40, 4);
    putLittle(bmp, 18, quint32(width), 4);
    putLittle(bmp, 22, quint32(height), 4);
    putLittle(bmp, 26, 1, 2);
    putLittle(bmp, 28, 24, 2);
    return bmp;
}

// A GIF of width x height with a two-colour table whose image data is the given LZW bytes.
QByteArray gifDeclaring(int width, int height, const QByteArray& data)
{
    QByteArray gif("GIF89a");
    gif.append(QByteArray(7, '\0'));
    putLittle(gif, 6, quint32(width), 2);
    putLittle(gif, 8, quint32(height), 2);
    gif[10] = char(0x80);
    gif.append(QByteArray("\0\0\0\xff\xff\xff", 6));
    QByteArray descriptor(10, '\0');
    descriptor[0] = ',';
    putLittle(descriptor, 5, quint32(width), 2);
    putLittle(descriptor, 7, quint32(height), 2);
    gif += descriptor;
    gif += char(2); // code size
    for (qsizetype at = 0; at < data.size(); at += 255) {
        const QByteArray block = data.mid(at, 255);
        gif += char(block.size());
        gif += block;
    }
    gif += QByteArray("\0;", 2);
    return gif;
}

// A BMP whose info header has a length Qt's reader does not know, which it then reads as the
// old core header (16-bit sizes): 16896 x 11083 one-bit pixels from 89 bytes, offset 0.
QByteArray oddHeaderBmp()
{
    QByteArray bmp(89, '\0');
    bmp[0] = 'B';
    bmp[1] = 'M';
    putLittle(bmp, 2, 25, 4);
    putLittle(bmp, 14, 0x9A02F600u, 4);
    putLittle(bmp, 18, 16896, 2);
    putLittle(bmp, 20, 11083, 2);
    putLittle(bmp, 22, 1, 2);
    putLittle(bmp, 24, 1, 2);
    return bmp;
}

// A little-endian TIFF of 16-bit grey, PackBits, whose one strip of 400 bytes is to hold
// width x height pixels.
QByteArray packBitsTiffDeclaring(quint32 width, quint32 height)
{
    const struct {
        quint16 tag, type;
        quint32 value;
    } entries[]
        = { { 256, 4, width }, { 257, 4, height }, { 258, 3, 16 }, { 259, 3, 32773 }, { 262, 3, 1 },
              { 273, 4, 8 + 2 + 9 * 12 + 4 }, { 277, 3, 1 }, { 278, 4, height }, { 279, 4, 400 } };
    QByteArray tiff("II*\0", 4);
    tiff.append(QByteArray(4, '\0'));
    putLittle(tiff, 4, 8, 4);
    QByteArray ifd(2 + 9 * 12 + 4, '\0');
    putLittle(ifd, 0, 9, 2);
    int at = 2;
    for (const auto& e : entries) {
        putLittle(ifd, at, e.tag, 2);
        putLittle(ifd, at + 2, e.type, 2);
        putLittle(ifd, at + 4, 1, 4);
        putLittle(ifd, at + 8, e.value, e.type == 3 ? 2 : 4);
        at += 12;
    }
    tiff += ifd;
    for (int i = 0; i < 200; ++i)
        tiff += QByteArray("\x81\x07", 2); // runs of 128 bytes of 7
    return tiff;
}

// An arithmetic-coded JPEG of a small uniform picture whose frame header is then made to claim
// width x height: a few hundred bytes that the coder could stretch over gigapixels.
QByteArray arithmeticJpegDeclaring(quint16 width, quint16 height)
{
    jpeg_compress_struct info {};
    jpeg_error_mgr errors {};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = 16;
    info.image_height = 16;
    info.input_components = 1;
    info.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&info);
    info.arith_code = TRUE;
    jpeg_start_compress(&info, TRUE);
    std::uint8_t row[16];
    std::memset(row, 40, sizeof row);
    JSAMPROW rows[1] = { row };
    while (info.next_scanline < info.image_height)
        jpeg_write_scanlines(&info, rows, 1);
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    QByteArray jpeg(reinterpret_cast<const char*>(out), qsizetype(size));
    std::free(out);
    const qsizetype sof = jpeg.indexOf(QByteArray("\xFF\xC9", 2));
    if (sof < 0) return {};
    putBigEndian(jpeg, sof + 5, quint32(height) << 16 | width);
    return jpeg;
}

// A JPEG of a few hundred bytes whose frame header claims 40000 x 40000, with junk for data.
QByteArray jpegBomb(const QByteArray& small)
{
    QByteArray jpeg = small;
    const qsizetype sof = jpeg.indexOf(QByteArray("\xFF\xC0", 2));
    const qsizetype sos = jpeg.indexOf(QByteArray("\xFF\xDA", 2));
    if (sof < 0 || sos < 0) return {};
    putBigEndian(jpeg, sof + 5, 0x9C409C40u); // height and width 40000
    jpeg.truncate(sos + 2 + (quint8(jpeg[sos + 2]) << 8 | quint8(jpeg[sos + 3])));
    for (int i = 0; jpeg.size() < 632; ++i)
        jpeg += char((i * 73 + 11) % 254);
    return jpeg + QByteArray("\xFF\xD9", 2);
}

class LoadReasons : public testing::Test {
protected:
    QTemporaryDir dir;
    QString path(const char* name) const { return dir.filePath(QString::fromUtf8(name)); }
    QByteArray saved(const ImageBuffer& picture, const char* name)
    {
        QString file = path(name);
        EXPECT_TRUE(SavePicture(picture, file)) << name;
        return FileBytes(file);
    }
};

TEST_F(LoadReasons, EveryFailureSaysWhy)
{
    const ImageBuffer picture = noisePicture(64, 48);
    const QByteArray jpeg = saved(picture, "good.jpg");
    const QByteArray png = saved(picture, "good.png");
    const QByteArray gif = saved(picture, "good.gif");
    const QByteArray bmp = saved(picture, "good.bmp");
    ASSERT_FALSE(jpeg.isEmpty());

    // A Huffman table whose code counts add up to far more than 256 codes.
    QByteArray badTable = jpeg;
    const qsizetype dht = badTable.indexOf(QByteArray("\xFF\xC4", 2));
    ASSERT_GT(dht, 0);
    for (int i = 5; i < 21; ++i)
        badTable[dht + i] = char(0xFF);

    // A JPEG frame header claiming 65000 x 65000 pixels in a file of a few hundred bytes.
    QByteArray hugeJpeg = saved(UniformPicture(8, 8, { 1, 2, 3 }), "small.jpg");
    const qsizetype sof = hugeJpeg.indexOf(QByteArray("\xFF\xC0", 2));
    ASSERT_GT(sof, 0);
    for (int i : { 5, 7 }) {
        hugeJpeg[sof + i] = char(0xFD);
        hugeJpeg[sof + i + 1] = char(0xE8);
    }
    // JPEG sizes stop at 65535: on a machine whose cap holds that, the header tells no lie.
    const bool jpegCanLie = !FitsInMemory(65000, 65000);

    // A BMP cut in half whose size field says nothing (0); a GIF whose data ends rows early.
    QByteArray cutBmp = bmp.left(bmp.size() / 2);
    putLittle(cutBmp, 2, 0, 4);
    const QByteArray lzw("\x8C\x2D\x99\x87\x2A\x1C\xDC\x33\xA0\x02\x75\xEC\x95\xFA", 14);
    QByteArray junk;
    for (int i = 0; i < 180; ++i)
        junk += char((i * 151 + 7) % 256);

    // Rows that would fit the file from an offset of 0, which the reader takes from after the
    // header instead, where they do not.
    QByteArray offsetInHeader = bmpDeclaring(30, 1);
    putLittle(offsetInHeader, 10, 0, 4);

    // A GIF whose first image has no width: Qt's reader makes the whole screen of it.
    QByteArray noPixelsGif = gifDeclaring(10, 2, lzw);
    putLittle(noPixelsGif, 6, 6000, 2);
    putLittle(noPixelsGif, 8, 6000, 2);
    putLittle(noPixelsGif, 19 + 5, 0, 2);

    const QByteArray words("this is not a picture at all, only some words");
    const struct {
        const char* name;
        QByteArray content; // null: no file is made
        const char* reason;
    } cases[] = {
        { "cut.jpg", jpeg.left(jpeg.size() / 2), "truncated" },
        { "header_cut.jpg", jpeg.left(40), "truncated" },
        { "cut.png", png.left(png.size() * 9 / 10), "truncated" },
        { "cut.gif", gif.left(gif.size() / 2), "truncated" },
        { "cut.bmp", bmp.left(bmp.size() - 10), "truncated" },
        { "bad_table.jpg", badTable, "damaged data" },
        { "words.png", words, "unsupported format" },
        { "words.jpg", words, "unsupported format" },
        { "drawing.wmf", words, "unsupported format" },
        { "huge.png", PngDeclaring(60000, 60000 * 2), "declared size too large" },
        { "huge.jpg", jpegCanLie ? hugeJpeg : QByteArray(),
            jpegCanLie ? "declared size too large" : "no such file" },
        { "bomb.bmp", bmpDeclaring(16000, 16000), "truncated" },
        { "bomb_top_down.bmp", bmpDeclaring(16000, -16000), "truncated" },
        { "cut_no_size.bmp", cutBmp, "truncated" },
        { "bomb.gif", gifDeclaring(63233, 2051, junk), "truncated" },
        { "short_rows.gif", gifDeclaring(10, 20, lzw), "truncated" },
        { "no_pixels.gif", noPixelsGif, "damaged data" },
        { "odd_header.bmp", oddHeaderBmp(), "truncated" },
        { "offset_in_header.bmp", offsetInHeader, "truncated" },
        { "bomb.tif", packBitsTiffDeclaring(8000, 8000), "truncated" },
        { "bomb_arithmetic.jpg", arithmeticJpegDeclaring(16000, 16000), "truncated" },
        { "bomb.jpg", jpegBomb(saved(UniformPicture(8, 8, { 1, 2, 3 }), "tiny.jpg")), "truncated" },
        { "empty.jpg", QByteArray(""), "empty file" },
        { "missing.png", QByteArray(), "no such file" },
        { "notes.txt", words, "not a picture name" },
    };
    for (const auto& c : cases) {
        if (!c.content.isNull()) {
            ASSERT_TRUE(WriteFileBytes(path(c.name), c.content)) << c.name;
        }
        ImageBuffer buffer = UniformPicture(2, 2, { 9, 9, 9 });
        const IoStatus status = LoadPicture(buffer, path(c.name));
        EXPECT_FALSE(status.ok) << c.name;
        EXPECT_EQ(status.message.toStdString(), c.reason) << c.name;
        EXPECT_LT(buffer.byteCount(), std::size_t(1) << 20) << c.name;
    }
    ImageBuffer back;
    const IoStatus good = LoadPicture(back, path("good.png"));
    EXPECT_TRUE(good.ok);
    EXPECT_TRUE(good.message.isEmpty());
    // The checks of BMP rows and GIF data pass whole files, and the GIF fixture itself is
    // sound: the same codes for a picture they cover load.
    for (const char* name : { "good.bmp", "good.gif" }) {
        EXPECT_TRUE(LoadPicture(back, path(name))) << name;
        EXPECT_TRUE(SamePixels(back, picture) || std::string(name) == "good.gif") << name;
    }
    ASSERT_TRUE(WriteFileBytes(path("whole.gif"), gifDeclaring(10, 2, lzw)));
    EXPECT_TRUE(LoadPicture(back, path("whole.gif")));
}

// Frames of another size are refused from what their header declares: that must be the size the
// decode gives, also for a GIF whose screen is not its first image's size.
TEST_F(LoadReasons, DeclaredSizeIsTheDecodedSize)
{
    const ImageBuffer picture = noisePicture(24, 16);
    const QByteArray lzw("\x8C\x2D\x99\x87\x2A\x1C\xDC\x33\xA0\x02\x75\xEC\x95\xFA", 14);
    QByteArray wideScreen = gifDeclaring(10, 2, lzw);
    putLittle(wideScreen, 6, 30, 2);
    putLittle(wideScreen, 8, 7, 2);
    QByteArray noScreenHeight = gifDeclaring(10, 2, lzw);
    putLittle(noScreenHeight, 8, 0, 2);
    putLittle(noScreenHeight, 19 + 3, 5, 2); // the image starts at row 5
    // The same BMP stored from the top row down: its header holds the height negated.
    QByteArray topDown = saved(picture, "b.bmp");
    {
        const qsizetype offset
            = qsizetype(quint8(topDown[10])) | qsizetype(quint8(topDown[11])) << 8;
        const qsizetype stride = (24 * 3 + 3) / 4 * 4;
        QByteArray rows = topDown.mid(offset);
        for (int y = 0; y < 16; ++y)
            topDown.replace(offset + y * stride, stride, rows.mid((15 - y) * stride, stride));
        putLittle(topDown, 22, quint32(-16), 4);
    }
    const struct {
        const char* name;
        QByteArray content;
        int width, height;
    } cases[] = {
        { "a.jpg", saved(picture, "a.jpg"), 24, 16 },
        { "a.png", saved(picture, "a.png"), 24, 16 },
        { "a.tif", saved(picture, "a.tif"), 24, 16 },
        { "a.bmp", saved(picture, "a.bmp"), 24, 16 },
        { "a.gif", saved(picture, "a.gif"), 24, 16 },
        { "top_down.bmp", topDown, 24, 16 },
        { "wide_screen.gif", wideScreen, 30, 7 },
        { "no_screen_height.gif", noScreenHeight, 10, 7 },
    };
    for (const auto& c : cases) {
        const auto* data = reinterpret_cast<const std::uint8_t*>(c.content.constData());
        int width = 0, height = 0;
        ASSERT_TRUE(DeclaredPictureSize(data, std::size_t(c.content.size()), width, height))
            << c.name;
        EXPECT_EQ(width, c.width) << c.name;
        EXPECT_EQ(height, c.height) << c.name;
        ImageBuffer back;
        ASSERT_TRUE(DecodePictureData(back, data, std::size_t(c.content.size()))) << c.name;
        EXPECT_EQ(back.width(), width) << c.name;
        EXPECT_EQ(back.height(), height) << c.name;
    }
}

// Every row of a JPEG read band by band, against the whole-picture decode.
ImageBuffer readInBands(const QByteArray& jpeg, int bandRows, QString* failure = nullptr)
{
    const auto* data = reinterpret_cast<const std::uint8_t*>(jpeg.constData());
    JpegStripReader reader;
    ImageBuffer out;
    bool ok = reader.start(data, std::size_t(jpeg.size()))
        && out.resize(reader.width(), reader.height());
    for (int y = 0; ok && y < out.height(); y += bandRows)
        ok = reader.readRows(out.row(y), std::min(bandRows, out.height() - y));
    ok = ok && reader.finish();
    if (failure) *failure = ok ? QString() : reader.failure();
    if (!ok) out.clear();
    return out;
}

QByteArray qtJpeg(const QImage& image, bool progressive)
{
    QByteArray bytes;
    QBuffer device(&bytes);
    EXPECT_TRUE(device.open(QIODevice::WriteOnly));
    QImageWriter writer(&device, "jpeg");
    writer.setQuality(90);
    writer.setProgressiveScanWrite(progressive);
    EXPECT_TRUE(writer.write(image));
    return bytes;
}

// A CMYK JPEG of uniform ink, as the encoder writes it (it stores YCCK).
QByteArray cmykJpeg(
    int width, int height, std::uint8_t c, std::uint8_t m, std::uint8_t y, std::uint8_t k)
{
    std::vector<std::uint8_t> ink(std::size_t(width) * std::size_t(height) * 4);
    for (std::size_t i = 0; i < ink.size(); i += 4) {
        ink[i] = c;
        ink[i + 1] = m;
        ink[i + 2] = y;
        ink[i + 3] = k;
    }
    tjhandle encoder = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    EXPECT_EQ(tjCompress2(encoder, ink.data(), width, 0, height, TJPF_CMYK, &out, &size, TJSAMP_444,
                  100, 0),
        0);
    QByteArray bytes(reinterpret_cast<const char*>(out), qsizetype(size));
    tjFree(out);
    tjDestroy(encoder);
    return bytes;
}

TEST(JpegDecoding, BandsAndWholeGiveTheSameBytes)
{
    const ImageBuffer picture = noisePicture(77, 53);
    QByteArray colour;
    ASSERT_TRUE(EncodeJpeg(picture, colour));
    const QImage rgb(picture.bits(), picture.width(), picture.height(), qsizetype(picture.stride()),
        QImage::Format_RGB32);
    const struct {
        const char* kind;
        QByteArray jpeg;
    } cases[] = {
        { "colour", colour },
        { "grey", qtJpeg(rgb.convertToFormat(QImage::Format_Grayscale8), false) },
        { "progressive", qtJpeg(rgb, true) },
        { "cmyk", cmykJpeg(40, 30, 200, 100, 50, 128) },
    };
    for (const auto& c : cases) {
        ImageBuffer whole;
        const IoStatus status = DecodeJpeg(whole,
            reinterpret_cast<const std::uint8_t*>(c.jpeg.constData()), std::size_t(c.jpeg.size()));
        ASSERT_TRUE(status) << c.kind << ": " << status.message.toStdString();
        const ImageBuffer bands = readInBands(c.jpeg, 16);
        ASSERT_EQ(bands.byteCount(), whole.byteCount()) << c.kind;
        EXPECT_EQ(std::memcmp(bands.bits(), whole.bits(), whole.byteCount()), 0) << c.kind;
        EXPECT_EQ(whole.bits()[3], 255) << c.kind;
    }
    // Inverted CMYK: each plane times K (c 200, m 100, y 50 at k 128).
    ImageBuffer cmyk;
    const QByteArray ink = cmykJpeg(40, 30, 200, 100, 50, 128);
    ASSERT_TRUE(DecodeJpeg(
        cmyk, reinterpret_cast<const std::uint8_t*>(ink.constData()), std::size_t(ink.size())));
    const Rgb p = PixelAt(cmyk, 20, 15);
    EXPECT_NEAR(p.r, 200 * 128 / 255, 3);
    EXPECT_NEAR(p.g, 100 * 128 / 255, 3);
    EXPECT_NEAR(p.b, 50 * 128 / 255, 3);

    // A cut file fails band by band as it does whole.
    QString why;
    EXPECT_TRUE(readInBands(colour.left(colour.size() / 2), 16, &why).isEmpty());
    EXPECT_EQ(why.toStdString(), "truncated");
}

// A progressive grey JPEG whose every AC coefficient is sent in scans of its own, each refined
// bit by bit from bit 9: 1 + 63 x 10 scans, all valid.
QByteArray manyScansJpeg()
{
    std::vector<jpeg_scan_info> script;
    script.push_back({ 1, { 0 }, 0, 0, 0, 0 });
    for (int k = 1; k < 64; ++k) {
        script.push_back({ 1, { 0 }, k, k, 0, 9 });
        for (int bit = 9; bit > 0; --bit)
            script.push_back({ 1, { 0 }, k, k, bit, bit - 1 });
    }
    jpeg_compress_struct info {};
    jpeg_error_mgr errors {};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = 16;
    info.image_height = 16;
    info.input_components = 1;
    info.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 100, TRUE);
    info.scan_info = script.data();
    info.num_scans = int(script.size());
    jpeg_start_compress(&info, TRUE);
    std::uint8_t row[16];
    JSAMPROW rows[1] = { row };
    while (info.next_scanline < info.image_height) {
        for (int x = 0; x < 16; ++x)
            row[x] = std::uint8_t((x * 37 + int(info.next_scanline) * 91) % 256);
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    QByteArray jpeg(reinterpret_cast<const char*>(out), qsizetype(size));
    std::free(out);
    return jpeg;
}

// Each scan of a progressive JPEG costs a pass over the whole picture's coefficients: past the
// cap the decode fails with its reason, whole, band by band and from a file.
TEST(JpegDecoding, ScansPastTheCapAreRefused)
{
    const QByteArray jpeg = manyScansJpeg();
    ASSERT_EQ(jpeg.count(QByteArray("\xFF\xDA", 2)), 631);
    ImageBuffer whole;
    const IoStatus status = DecodeJpeg(
        whole, reinterpret_cast<const std::uint8_t*>(jpeg.constData()), std::size_t(jpeg.size()));
    EXPECT_EQ(status.message.toStdString(), "too many scans");
    QString why;
    EXPECT_TRUE(readInBands(jpeg, 4, &why).isEmpty());
    EXPECT_EQ(why.toStdString(), "too many scans");
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("scans.jpg"));
    ASSERT_TRUE(WriteFileBytes(name, jpeg));
    ImageBuffer loaded;
    EXPECT_EQ(LoadPicture(loaded, name).message.toStdString(), "too many scans");
}

TEST(RowBands, EveryRowOnceInAtMostMaxBands)
{
    EXPECT_GE(UsableCores(), 1);
    const struct {
        int rows, maxBands;
    } cases[] = { { 0, 8 }, { 1, 8 }, { 63, 8 }, { 128, 8 }, { 1000, 1 }, { 1000, 4 }, { 4000, 8 },
        { 4000, 0 } };
    for (const auto& c : cases) {
        std::vector<std::atomic<int>> visits(std::size_t(c.rows));
        std::mutex mutex;
        std::vector<std::pair<int, int>> bands;
        ForRowBands(c.rows, c.maxBands, [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y)
                ++visits[std::size_t(y)];
            std::lock_guard lock(mutex);
            bands.emplace_back(y0, y1);
        });
        for (int y = 0; y < c.rows; ++y) {
            EXPECT_EQ(visits[std::size_t(y)], 1) << c.rows << " rows, row " << y;
        }
        EXPECT_LE(int(bands.size()), std::max(1, c.maxBands)) << c.rows;
        if (bands.size() > 1) {
            for (const auto& [y0, y1] : bands) {
                EXPECT_GE(y1 - y0, 64) << c.rows;
            }
        }
    }
}

} // namespace
