#include "core/gif_codec.h"
#include "core/picture_file.h"
#include "core/picture_read.h"
#include "core/qt_codec.h"
#include "test_support.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::uint8_t noiseByte(std::uint32_t i, std::uint32_t seed)
{
    std::uint32_t h = i * 2654435761u ^ (seed + 1) * 40503u;
    h ^= h >> 15;
    h *= 0x2c1b3c6du;
    h ^= h >> 12;
    return std::uint8_t(h >> 8);
}

struct Image {
    int left, top, width, height;
    int localBits = 0; // 0: no local table
    bool interlaced = false;
    int transparent = -1; // graphic control extension before the image
};

struct Written {
    int width, height;
    int globalBits; // 0: no global table
    std::vector<Image> images;
    int background = 0; // the screen's background index
};

int appendOutput(GifFileType* gif, const GifByteType* data, int count)
{
    static_cast<QByteArray*>(gif->UserData)->append(reinterpret_cast<const char*>(data), count);
    return count;
}

ColorMapObject* noiseMap(int bits, std::uint32_t seed)
{
    std::vector<GifColorType> colours(std::size_t(1) << bits);
    for (std::size_t i = 0; i < colours.size(); ++i)
        colours[i] = { noiseByte(std::uint32_t(3 * i), seed),
            noiseByte(std::uint32_t(3 * i + 1), seed), noiseByte(std::uint32_t(3 * i + 2), seed) };
    return GifMakeMapObject(int(colours.size()), colours.data());
}

// A GIF written by giflib's encoder; each image's pixels are noise over its colour table,
// rows handed over in the order the encoder wants them (interlace order when interlaced).
QByteArray written(const Written& shape)
{
    QByteArray out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, &appendOutput, &error);
    EXPECT_NE(gif, nullptr);
    EGifSetGifVersion(gif, true);
    ColorMapObject* global = shape.globalBits ? noiseMap(shape.globalBits, 1) : nullptr;
    EXPECT_EQ(
        EGifPutScreenDesc(gif, shape.width, shape.height, 8, shape.background, global), GIF_OK);
    GifFreeMapObject(global);
    const char comment[] = "night sky";
    EXPECT_EQ(EGifPutComment(gif, comment), GIF_OK);
    std::uint32_t seed = 7;
    for (const Image& image : shape.images) {
        if (image.transparent >= 0) {
            GraphicsControlBlock control { DISPOSAL_UNSPECIFIED, false, 0, image.transparent };
            GifByteType extension[4];
            EGifGCBToExtension(&control, extension);
            EXPECT_EQ(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, extension), GIF_OK);
        }
        ColorMapObject* local = image.localBits ? noiseMap(image.localBits, ++seed) : nullptr;
        // The encoder keeps a copy of the last image's local table and loses it when the next
        // image brings its own: freed here first.
        if (gif->Image.ColorMap) {
            GifFreeMapObject(gif->Image.ColorMap);
            gif->Image.ColorMap = nullptr;
        }
        EXPECT_EQ(EGifPutImageDesc(gif, image.left, image.top, image.width, image.height,
                      image.interlaced, local),
            GIF_OK);
        GifFreeMapObject(local);
        const int colours = 1 << (image.localBits ? image.localBits : shape.globalBits);
        std::vector<int> order;
        if (image.interlaced) {
            for (const auto& [start, step] : { std::pair { 0, 8 }, { 4, 8 }, { 2, 4 }, { 1, 2 } })
                for (int y = start; y < image.height; y += step)
                    order.push_back(y);
        } else {
            for (int y = 0; y < image.height; ++y)
                order.push_back(y);
        }
        std::vector<GifPixelType> row(std::size_t(image.width));
        for (const int y : order) {
            for (int x = 0; x < image.width; ++x)
                row[std::size_t(x)]
                    = GifPixelType(noiseByte(std::uint32_t(y * image.width + x), seed) % colours);
            EXPECT_EQ(EGifPutLine(gif, row.data(), image.width), GIF_OK);
        }
    }
    EXPECT_EQ(EGifCloseFile(gif, &error), GIF_OK);
    return out;
}

// A GIF made by hand: a global table of 4 colours, one image of codes of minBits + 1 bits
// (a clear code before every second pixel, so the codes stay that wide), then the end code,
// the terminator and the trailer as asked.
QByteArray handMade(int width, int height, int minBits, const std::vector<int>& indexes,
    bool endCode = true, bool terminator = true, int transparent = -1)
{
    QByteArray gif("GIF89a", 6);
    const auto put16 = [&](int v) {
        gif += char(v & 0xFF);
        gif += char(v >> 8);
    };
    put16(width);
    put16(height);
    gif += char(0xF1);
    gif += QByteArray(2, '\0');
    for (int i = 0; i < 12; ++i)
        gif += char(noiseByte(std::uint32_t(i), 3));
    if (transparent >= 0) gif += QByteArray("\x21\xF9\x04\x01\0\0", 6) + char(transparent) + '\0';
    gif += char(0x2C);
    put16(0);
    put16(0);
    put16(width);
    put16(height);
    gif += '\0';
    gif += char(minBits);
    QByteArray data;
    std::uint32_t bits = 0;
    int count = 0;
    const auto code = [&](int c) {
        bits |= std::uint32_t(c) << count;
        for (count += minBits + 1; count >= 8; count -= 8, bits >>= 8)
            data += char(bits & 0xFF);
    };
    for (std::size_t i = 0; i < indexes.size(); ++i) {
        if (i % 2 == 0) code(1 << minBits);
        code(indexes[i]);
    }
    if (endCode) code((1 << minBits) + 1);
    if (count > 0) data += char(bits & 0xFF);
    for (qsizetype i = 0; i < data.size(); i += 255) {
        const QByteArray block = data.mid(i, 255);
        gif += char(block.size());
        gif += block;
    }
    if (terminator) gif += QByteArrayLiteral("\0;");
    return gif;
}

::testing::AssertionResult sameBytes(const ImageBuffer& a, const ImageBuffer& b)
{
    if (a.width() != b.width() || a.height() != b.height())
        return ::testing::AssertionFailure()
            << a.width() << " x " << a.height() << " against " << b.width() << " x " << b.height();
    for (int y = 0; y < a.height(); ++y) {
        const auto* p = reinterpret_cast<const std::uint32_t*>(a.row(y));
        const auto* q = reinterpret_cast<const std::uint32_t*>(b.row(y));
        for (int x = 0; x < a.width(); ++x)
            if (p[x] != q[x])
                return ::testing::AssertionFailure()
                    << "at " << x << ", " << y << ": " << std::hex << p[x] << " against " << q[x];
    }
    return ::testing::AssertionSuccess();
}

const std::uint8_t* bytesOf(const QByteArray& bytes)
{
    return reinterpret_cast<const std::uint8_t*>(bytes.constData());
}

struct Fixture {
    std::string name;
    QByteArray bytes;
    bool ours; // decoded here rather than by Qt's reader
};

std::vector<Fixture> fixtures()
{
    std::vector<Fixture> all;
    const auto add = [&](std::string name, const Written& shape, bool ours = true) {
        all.push_back({ std::move(name), written(shape), ours });
    };
    add("global_table", { 61, 37, 8, { { 0, 0, 61, 37 } } });
    add("local_over_global", { 40, 9, 2, { { 0, 0, 40, 9, 5 } } });
    add("local_only", { 17, 12, 0, { { 0, 0, 17, 12, 3 } } });
    add("one_pixel", { 1, 1, 1, { { 0, 0, 1, 1 } } });
    add("transparent", { 33, 20, 4, { { 0, 0, 33, 20, 0, false, 5 } } });
    add("offset_in_screen", { 50, 40, 6, { { 7, 11, 30, 21 } } });
    add("offset_transparent", { 50, 40, 6, { { 20, 3, 30, 37, 0, false, 0 } } });
    add("interlaced", { 45, 23, 8, { { 0, 0, 45, 23, 0, true } } });
    add("interlaced_offset_local", { 64, 70, 2, { { 3, 5, 51, 61, 7, true, 2 } } });
    // Qt's reader misplaces the rows of 3 and 4-row interlaced images: those are compared with
    // the same images written row by row (InterlacedRowsInPlaceAndBlackAroundALocalTable).
    for (int rows = 1; rows <= 9; ++rows)
        if (rows != 3 && rows != 4)
            add("interlaced_rows_" + std::to_string(rows),
                { 9, rows, 3, { { 0, 0, 9, rows, 0, true } } });
    // The screen around the image: the global background, or black.
    add("background_in_table", { 20, 10, 2, { { 2, 2, 5, 5 } }, 3 });
    add("background_past_table", { 20, 10, 2, { { 2, 2, 5, 5 } }, 9 });
    add("local_with_offset", { 20, 10, 0, { { 2, 2, 5, 5, 4 } } });
    add("several_images",
        { 30, 30, 5, { { 2, 2, 20, 20, 0, false, 1 }, { 0, 0, 30, 30, 8 }, { 5, 5, 3, 3 } } });
    // Left to Qt's reader: no colour table, an image past the screen's edge.
    // Files large enough to be read a chunk at a time.
    add("large", { 700, 500, 8, { { 0, 0, 700, 500 } } });
    add("large_interlaced_transparent_offset",
        { 900, 700, 8, { { 10, 20, 880, 650, 0, true, 3 } } });
    add("large_background", { 900, 700, 8, { { 10, 20, 880, 650 } }, 17 });
    QByteArray noTable = written({ 12, 8, 1, { { 0, 0, 12, 8 } } });
    noTable.remove(13, 6);
    noTable[10] = char(noTable[10] & 0x7F);
    all.push_back({ "no_colour_table", noTable, false });
    add("image_past_screen", { 20, 20, 4, { { 10, 10, 15, 5 } } }, false);
    add("screen_width_zero", { 0, 20, 4, { { 0, 0, 15, 20 } } }, false);
    // Qt's reader takes the first sub-block of a graphic control or application extension
    // whatever its length, so an empty one does not end the extension: left to it, also for
    // the size a screen of no height declares.
    for (const char label : { '\xF9', '\xFF' }) {
        const std::string hex = label == '\xF9' ? "f9" : "ff";
        for (const QByteArray& after : { QByteArray("\x02"
                                                    "AB\x00",
                                             4),
                 QByteArray("\x00", 1),
                 QByteArray("\x21\xFE\x01"
                            "A\x00",
                     5) }) {
            QByteArray bytes = written({ 12, 8, 1, { { 0, 0, 12, 8 } } });
            bytes.insert(13 + 6, QByteArray("\x21", 1) + label + QByteArray("\x00", 1) + after);
            all.push_back(
                { "empty_first_block_" + hex + "_" + std::to_string(after.size()), bytes, false });
            bytes[8] = 0; // a screen of no height: the image's
            bytes[9] = 0;
            all.push_back(
                { "empty_first_block_no_height_" + hex + "_" + std::to_string(after.size()), bytes,
                    false });
        }
    }

    // Indexes past the 4-entry table, and data that ends with the pixels (no end code, no
    // terminator, no trailer).
    std::vector<int> indexes(23 * 5);
    for (std::size_t i = 0; i < indexes.size(); ++i)
        indexes[i] = noiseByte(std::uint32_t(i), 5) % 8;
    all.push_back({ "indexes_past_table", handMade(23, 5, 3, indexes), true });
    all.push_back(
        { "indexes_past_table_transparent", handMade(23, 5, 3, indexes, true, true, 2), true });
    for (int& index : indexes)
        index %= 4;
    all.push_back({ "ends_with_pixels", handMade(23, 5, 2, indexes, false, false), true });
    std::vector<int> large(1000 * 500);
    for (std::size_t i = 0; i < large.size(); ++i)
        large[i] = noiseByte(std::uint32_t(i), 6) % 4;
    all.push_back({ "large_ends_with_pixels", handMade(1000, 500, 2, large, false, false), true });

    ImageBuffer picture;
    EXPECT_TRUE(picture.resize(97, 31));
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width() * 4; ++x)
            picture.row(y)[x] = noiseByte(std::uint32_t(y * 1000 + x), 11);
    QByteArray ownWriter;
    EXPECT_TRUE(EncodePicture(picture, SaveKind::Gif, ownWriter));
    all.push_back({ "own_writer", ownWriter, true });
    return all;
}

class GifDecode : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path(const std::string& name) const
    {
        return dir.filePath(QString::fromStdString(name) + QStringLiteral(".gif"));
    }
};

// Every fixture gives the bytes of Qt's path, from memory and from a file; the reader here
// claims the kinds it is sure of.
TEST_F(GifDecode, SameBytesAsQtsReader)
{
    for (const Fixture& f : fixtures()) {
        SCOPED_TRACE(f.name);
        ImageBuffer expected;
        const IoStatus qt = DecodeWithQt(expected, f.bytes);
        ASSERT_TRUE(qt || !f.ours);
        ImageBuffer ours;
        IoStatus status;
        ASSERT_EQ(DecodeGif(ours, bytesOf(f.bytes), std::size_t(f.bytes.size()), status), f.ours);
        if (f.ours) {
            ASSERT_TRUE(status) << status.message.toStdString();
            EXPECT_TRUE(sameBytes(ours, expected));
        }
        ImageBuffer fromData, fromFile;
        const IoStatus data
            = DecodePictureData(fromData, bytesOf(f.bytes), std::size_t(f.bytes.size()));
        ASSERT_TRUE(WriteFileBytes(path(f.name), f.bytes));
        const IoStatus file = LoadPicture(fromFile, path(f.name));
        EXPECT_EQ(data.message, qt.message);
        EXPECT_EQ(file.message, qt.message);
        if (qt) {
            EXPECT_TRUE(sameBytes(fromData, expected));
            EXPECT_TRUE(sameBytes(fromFile, expected));
            // Frames are refused or admitted by this size before they are decoded.
            int width = 0, height = 0;
            EXPECT_TRUE(
                DeclaredPictureSize(bytesOf(f.bytes), std::size_t(f.bytes.size()), width, height));
            EXPECT_EQ(width, expected.width());
            EXPECT_EQ(height, expected.height());
        }
    }
    // Qt's reader fills around this image with a colour it has not read yet (no fixed bytes to
    // compare): it is taken here, black around (InterlacedRowsInPlaceAndBlackAroundALocalTable).
    const QByteArray unsure = written({ 20, 10, 3, { { 2, 2, 5, 5, 4 } } });
    ImageBuffer buffer;
    IoStatus status;
    EXPECT_TRUE(DecodeGif(buffer, bytesOf(unsure), std::size_t(unsure.size()), status));
    EXPECT_TRUE(status);
}

// An interlaced image gives the picture the same image written row by row gives, whatever its
// number of rows; and the screen around an image with a local table is black, as where there is
// no global table (Qt's reader fills it from a table it has not read yet).
TEST_F(GifDecode, InterlacedRowsInPlaceAndBlackAroundALocalTable)
{
    const auto decoded = [](const QByteArray& bytes) {
        ImageBuffer picture;
        EXPECT_TRUE(DecodePictureData(picture, bytesOf(bytes), std::size_t(bytes.size())));
        return picture;
    };
    for (int rows = 1; rows <= 17; ++rows) {
        SCOPED_TRACE(rows);
        const QByteArray interlaced = written({ 9, rows, 3, { { 0, 0, 9, rows, 0, true } } });
        const QByteArray plain = written({ 9, rows, 3, { { 0, 0, 9, rows, 0, false } } });
        ImageBuffer reference;
        ASSERT_TRUE(DecodeWithQt(reference, plain));
        EXPECT_TRUE(sameBytes(decoded(interlaced), reference));
        ImageBuffer fromFile = UniformPicture(9, rows, { 7, 7, 7 });
        ASSERT_TRUE(WriteFileBytes(path("interlaced"), interlaced));
        ASSERT_TRUE(LoadPicture(fromFile, path("interlaced")));
        EXPECT_TRUE(sameBytes(fromFile, reference));
    }
    const struct {
        const char* name;
        Written local, noGlobal; // the same image and local table, with and without a global one
    } cases[] = {
        { "offset", { 20, 10, 3, { { 2, 2, 5, 5, 4 } } }, { 20, 10, 0, { { 2, 2, 5, 5, 4 } } } },
        { "background_index", { 20, 10, 3, { { 2, 2, 5, 5, 4 } }, 5 },
            { 20, 10, 0, { { 2, 2, 5, 5, 4 } } } },
        { "interlaced_corner", { 30, 40, 8, { { 0, 0, 29, 3, 2, true } } },
            { 30, 40, 0, { { 0, 0, 29, 3, 2, true } } } },
        { "large", { 900, 700, 2, { { 10, 20, 880, 650, 8 } } },
            { 900, 700, 0, { { 10, 20, 880, 650, 8 } } } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray local = written(c.local);
        // Without a global table the screen around is black, as Qt's reader makes it too.
        const ImageBuffer reference = decoded(written(c.noGlobal));
        // Twice, into storage filled differently: no pixel is left as it was.
        for (const std::uint8_t fill : { 0x00, 0xFF }) {
            ImageBuffer fromFile
                = UniformPicture(c.local.width, c.local.height, { fill, fill, fill });
            ASSERT_TRUE(WriteFileBytes(path(c.name), local));
            ASSERT_TRUE(LoadPicture(fromFile, path(c.name)));
            EXPECT_TRUE(sameBytes(fromFile, reference));
        }
        EXPECT_TRUE(sameBytes(decoded(local), reference));
    }
}

// Data that ends before every pixel is there is cut; a code the table cannot hold is damage
// where the file is decoded as it is read, and judged as cut beforehand (Qt's path) where the
// data is held whole.
TEST_F(GifDecode, FaultyDataFails)
{
    const QByteArray whole = written({ 700, 500, 8, { { 0, 0, 700, 500 } } });
    ASSERT_GT(std::size_t(whole.size()), kGifStreamedFileBytes);
    // Table, comment, descriptor and code size: the first data sub-block's length is at 805.
    ASSERT_EQ(whole[13 + 768 + 13], char(0x2C));
    ASSERT_EQ(std::uint8_t(whole[805]), 255);
    std::vector<int> indexes(1000 * 500, 1);
    indexes[400000] = 7; // a string code just after a clear code
    const QByteArray badCode = handMade(1000, 500, 2, indexes);
    ASSERT_GT(std::size_t(badCode.size()), kGifStreamedFileBytes);
    const struct {
        const char* name;
        QByteArray bytes;
        const char* fromData;
        const char* fromFile;
    } cases[] = {
        { "cut_in_data", whole.left(whole.size() / 2), "truncated", "truncated" },
        { "cut_near_end", whole.left(whole.size() - 12), "truncated", "truncated" },
        { "cut_at_block_end", whole.left(805 + 1100 * 256), "truncated", "truncated" },
        { "end_code_early", handMade(1000, 500, 2, std::vector<int>(1000 * 499, 1)), "truncated",
            "truncated" },
        { "bad_code", badCode, "truncated", "damaged data" },
        { "small_bad_code", handMade(8, 5, 2, std::vector<int> { 7 }), "truncated", "truncated" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ImageBuffer buffer;
        const IoStatus fromData
            = DecodePictureData(buffer, bytesOf(c.bytes), std::size_t(c.bytes.size()));
        EXPECT_EQ(fromData.message.toStdString(), c.fromData);
        ASSERT_TRUE(WriteFileBytes(path(c.name), c.bytes));
        EXPECT_EQ(LoadPicture(buffer, path(c.name)).message.toStdString(), c.fromFile);
    }
}

// The size check sees the screen before a pixel is allocated; a file that shrinks once the
// check has passed fails as cut.
TEST_F(GifDecode, FileReadAfterTheSizeCheck)
{
    const QString name = path("frame");
    const QByteArray bytes = written({ 900, 400, 8, { { 0, 0, 900, 400 } } });
    ASSERT_GT(std::size_t(bytes.size()), kGifStreamedFileBytes);
    ASSERT_TRUE(WriteFileBytes(name, bytes));
    ImageBuffer buffer = UniformPicture(2, 2, { 9, 9, 9 });
    int seenWidth = 0, seenHeight = 0;
    const IoStatus refused = LoadPictureChecked(buffer, name, [&](int width, int height) {
        seenWidth = width;
        seenHeight = height;
        return IoStatus::failure(QStringLiteral("other size"));
    });
    EXPECT_EQ(refused.message.toStdString(), "other size");
    EXPECT_EQ(seenWidth, 900);
    EXPECT_EQ(seenHeight, 400);
    EXPECT_EQ(buffer.width(), 2);

    const IoStatus shrunk = LoadPictureChecked(buffer, name, [&](int, int) {
        EXPECT_TRUE(QFile::resize(name, 20000));
        return IoStatus::success();
    });
    EXPECT_EQ(shrunk.message.toStdString(), "truncated");
}

} // namespace
