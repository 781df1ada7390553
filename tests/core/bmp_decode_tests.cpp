/*
 * Checks the BMP reader and the picture loading around it, mainly byte for byte against Qt's own
 * decoder. Builders make the input in memory: Qt's writer, a hand-laid header with noise behind
 * it, a run-length stream or a tiny GIF. Where Qt is the measure, DecodeWithQt or a plain
 * QImageReader gives the expected bytes, and the entry points under test must match them. Other
 * tests name the expected pixels themselves, feed cut files that must fail as truncated, or step
 * in between the reading of the header and of the pixels. Files go into a temporary directory that
 * belongs to the running test.
 */
#include "core/bmp_codec.h"
#include "core/picture_file.h"
#include "core/qt_codec.h"
#include "test_support.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Hashes index and seed to one byte in unsigned arithmetic, which wraps by definition, so a
// picture that fails is the same on the next run.
std::uint8_t noiseByte(std::uint32_t i, std::uint32_t seed)
{
    std::uint32_t h = i * 2654435761u ^ (seed + 1) * 40503u;
    h ^= h >> 15;
    h *= 0x2c1b3c6du;
    h ^= h >> 12;
    // Zero and 255 come often: a zero fourth byte is the case a 32-bit reader gets wrong.
    switch (h % 8) {
    case 0:
        return 0;
    case 1:
        return 255;
    default:
        // Takes bits 8 to 15, because the low three have just chosen the case and can no longer be
        // 0 or 1 here.
        return std::uint8_t(h >> 8);
    }
}

// Overwrites bytes in place, lowest first, so b must already reach at + bytes. A negative height
// arrives as its two's complement: -3 is 0xFFFFFFFD, stored as FD FF FF FF, or as FD FF when two
// bytes are asked for.
void putLittle(QByteArray& b, qsizetype at, quint32 v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        b[at + i] = char((v >> (8 * i)) & 0xFF);
}

// Describes one file for handMade. The tests fill it by position, so the order of the fields
// matters: { 40, 8, 9, 4, 5, 5 } is a 40-byte header, 8 bits, 9 x 4 pixels, 5 table entries and 5
// in the header's field.
struct HandMade {
    int header; // 12, 40, 64, 108 or 124 bytes
    int bits;
    int width;
    int height; // negative: top-down
    int colours = -1; // table entries; -1: 2^bits for palette kinds, none otherwise
    // Separate from colours, which sizes the table that is really written; this is just the number
    // the header states. In a BMP, 0 stands for a full table of 2^bits entries.
    quint32 coloursUsed = 0; // the header's field
    quint32 alphaMask = 0; // 108 and 124-byte headers
    int gap = 0; // bytes between the table and the rows
    // Triples are copied in stored order, blue first. Entries past the end of this list, and the
    // fourth byte of an entry that has one, stay noise.
    std::vector<std::array<std::uint8_t, 3>> table = {}; // empty: noise
};

// A BMP whose table, rows and row padding are noise (palette indexes past the table included).
QByteArray handMade(const HandMade& layout)
{
    // Without an explicit count, 8 bits give 256 entries, 1 bit gives 2, and 16 bits or more give
    // none.
    const int colours = layout.colours >= 0 ? layout.colours
        : layout.bits <= 8                  ? 1 << layout.bits
                                            : 0;
    const int entry = layout.header == 12 ? 3 : 4;
    const int tableEnd = 14 + layout.header + colours * entry;
    const int offset = tableEnd + layout.gap;
    // Rows are padded to whole 32-bit words. Five pixels of 24 bits are 120 bits: (120 + 31) / 32
    // = 4 words, so 16 bytes, of which 15 are pixels.
    const int stride = (layout.width * layout.bits + 31) / 32 * 4;
    // The sign tells just the direction of the rows, so space is reserved for the absolute value
    // while the signed height goes into the header.
    const int rows = layout.height < 0 ? -layout.height : layout.height;
    // Starts as zeros, so header fields that are not written below stay 0. The compression field
    // at 30 is one of them, and 0 there means uncompressed rows.
    QByteArray bmp(offset + stride * rows, '\0');
    bmp[0] = 'B';
    bmp[1] = 'M';
    putLittle(bmp, 2, quint32(bmp.size()), 4);
    putLittle(bmp, 10, quint32(offset), 4);
    putLittle(bmp, 14, quint32(layout.header), 4);
    // The 12-byte header has 16-bit sizes, which moves planes and bits to 22 and 24. It has no
    // field for the colours used, so coloursUsed has no effect on this kind.
    if (layout.header == 12) {
        putLittle(bmp, 18, quint32(layout.width), 2);
        putLittle(bmp, 20, quint32(layout.height), 2);
        putLittle(bmp, 22, 1, 2);
        putLittle(bmp, 24, quint32(layout.bits), 2);
    } else {
        putLittle(bmp, 18, quint32(layout.width), 4);
        putLittle(bmp, 22, quint32(layout.height), 4);
        putLittle(bmp, 26, 1, 2);
        putLittle(bmp, 28, quint32(layout.bits), 2);
        putLittle(bmp, 34, quint32(stride * rows), 4);
        putLittle(bmp, 46, layout.coloursUsed, 4);
        // From 108 bytes on, the header itself holds the red, green, blue and alpha masks. Of
        // these just the alpha mask varies, and in fixtures() it decides for 32 bits whose reader
        // takes the file: 0 is ours, 0xFF000000 is Qt's.
        if (layout.header >= 108) {
            putLittle(bmp, 54, 0x00FF0000u, 4);
            putLittle(bmp, 58, 0x0000FF00u, 4);
            putLittle(bmp, 62, 0x000000FFu, 4);
            putLittle(bmp, 66, layout.alphaMask, 4);
        }
    }
    // Depth, width and header size go into the seed so that different layouts tend to get
    // different noise; the rows use seed + 1 so as not to repeat the table's sequence.
    const std::uint32_t seed = std::uint32_t(layout.bits * 131 + layout.width * 7 + layout.header);
    for (int i = 0; i < colours; ++i)
        for (int c = 0; c < entry; ++c) {
            const bool given = c < 3 && std::size_t(i) < layout.table.size();
            bmp[14 + layout.header + i * entry + c] = char(
                given ? layout.table[std::size_t(i)][std::size_t(c)] : noiseByte(i * 4 + c, seed));
        }
    // Begins at the table's end and not at offset, so the gap is noise too: a reader that expects
    // the rows right behind the table gets wrong pixels.
    for (int i = tableEnd; i < bmp.size(); ++i)
        bmp[i] = char(noiseByte(std::uint32_t(i), seed + 1));
    return bmp;
}

// The EXPECTs mark the test as failed but do not leave the function, so after a failure the bytes
// gathered so far, perhaps none, are returned.
QByteArray written(const QImage& image)
{
    QByteArray out;
    QBuffer device(&out);
    EXPECT_TRUE(device.open(QIODevice::WriteOnly));
    EXPECT_TRUE(QImageWriter(&device, "bmp").write(image));
    return out;
}

// With colours above 0 the format must be a palette one: the table is set first, then pixels are
// written as indexes, which the remainder keeps inside the table. With 0 the scan lines are filled
// raw, so the unused fourth byte of RGB32 is noise as well.
QImage noiseImage(int width, int height, QImage::Format format, int colours = 0)
{
    QImage image(width, height, format);
    if (colours > 0) {
        for (int i = 0; i < colours; ++i)
            image.setColor(
                i, qRgb(noiseByte(3 * i, 5), noiseByte(3 * i + 1, 5), noiseByte(3 * i + 2, 5)));
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                image.setPixel(x, y, noiseByte(std::uint32_t(y * width + x), 6) % colours);
        return image;
    }
    for (int y = 0; y < height; ++y)
        for (qsizetype i = 0; i < image.bytesPerLine(); ++i)
            image.scanLine(y)[i] = noiseByte(std::uint32_t(y * image.bytesPerLine() + i), 7);
    return image;
}

// A GIF of one image on a screen of its size, its LZW data made of literal codes only (a clear
// code before the table would grow); transparent: the GCE's transparent index, or -1.
QByteArray gifOf(int width, int height, const std::vector<QRgb>& colours,
    const std::vector<int>& indexes, int transparent)
{
    QByteArray gif("GIF89a", 6);
    const auto put16 = [&](int v) {
        gif += char(v & 0xFF);
        gif += char(v >> 8);
    };
    put16(width);
    put16(height);
    gif += char(0xF1); // a global table of 4 entries
    gif += '\0';
    gif += '\0';
    for (int i = 0; i < 4; ++i) {
        const QRgb c = i < int(colours.size()) ? colours[std::size_t(i)] : 0;
        gif += char(qRed(c));
        gif += char(qGreen(c));
        gif += char(qBlue(c));
    }
    // The length 6 is given because the two zero bytes of the delay would end a C string. The 01
    // flags that the index which follows is transparent.
    if (transparent >= 0) gif += QByteArray("\x21\xF9\x04\x01\0\0", 6) + char(transparent) + '\0';
    gif += char(0x2C);
    put16(0);
    put16(0);
    put16(width);
    put16(height);
    gif += '\0';
    gif += char(2); // codes of 3 bits: 0..3 pixels, 4 clear, 5 end
    QByteArray data;
    quint32 bits = 0;
    int count = 0;
    // Packs codes from the lowest bit up, as GIF does. Codes 4, 1, 2 give 4 + (1 << 3) + (2 << 6)
    // = 140: the byte 0x8C goes out and one bit waits for the next code.
    const auto code = [&](int c) {
        bits |= quint32(c) << count;
        for (count += 3; count >= 8; count -= 8, bits >>= 8)
            data += char(bits & 0xFF);
    };
    for (std::size_t i = 0; i < indexes.size(); ++i) {
        // After a clear the first literal adds no table entry and the second adds entry 6, so two
        // literals per clear keep the codes at 3 bits.
        if (i % 2 == 0) code(4);
        code(indexes[i]);
    }
    code(5);
    if (count > 0) data += char(bits & 0xFF);
    // A sub-block holds at most 255 bytes after its length byte, and an empty one ends the data. A
    // 31 x 7 picture takes 217 pixels, 109 clears and the end code: 981 bits, 123 bytes, one
    // block.
    for (qsizetype i = 0; i < data.size(); i += 255) {
        const QByteArray block = data.mid(i, 255);
        gif += char(block.size());
        gif += block;
    }
    gif += '\0';
    gif += ';';
    return gif;
}

// What Qt's reader gives, converted as a whole: premultiplied where it has alpha, byte 3 255.
ImageBuffer convertedWhole(const QByteArray& bytes)
{
    QBuffer device;
    device.setData(bytes);
    EXPECT_TRUE(device.open(QIODevice::ReadOnly));
    QImageReader reader(&device);
    QImage image = reader.read();
    image = image.convertToFormat(
        image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    ImageBuffer out;
    EXPECT_TRUE(out.resize(image.width(), image.height()));
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            // Once premultiplied, a colour already is its blend over black, so setting byte 3 to
            // 255 completes the picture: red 200 at alpha 128 has become 100 and stays 100.
            const QRgb p = reinterpret_cast<const QRgb*>(image.constScanLine(y))[x] | 0xFF000000u;
            std::memcpy(out.row(y) + 4 * x, &p, 4);
        }
    return out;
}

// The sizes are compared first, so that memcmp runs over two buffers of equal size. The fourth
// byte of a pixel counts too.
bool sameBytes(const ImageBuffer& a, const ImageBuffer& b)
{
    return a.width() == b.width() && a.height() == b.height()
        && std::memcmp(a.bits(), b.bits(), a.byteCount()) == 0;
}

struct Fixture {
    std::string name;
    QByteArray bytes;
    bool ours; // read by our reader, not Qt's
};

std::vector<Fixture> fixtures()
{
    std::vector<Fixture> all;
    // Qt's writer: 24 bits for colour pictures, at widths that need every row padding; 4 bits
    // for 16 colours, 8 for more, 1 for two. 1000 x 800 takes several chunks of rows, and a
    // 400 000-pixel row is longer than a chunk: it is converted where it was read.
    for (const auto& [w, h] : std::vector<std::pair<int, int>> {
             { 1, 1 }, { 2, 3 }, { 3, 2 }, { 5, 4 }, { 7, 3 }, { 1000, 800 }, { 400000, 2 } })
        all.push_back({ "written_rgb_" + std::to_string(w) + "x" + std::to_string(h),
            written(noiseImage(w, h, QImage::Format_RGB32)), true });
    all.push_back(
        { "written_4bit", written(noiseImage(13, 5, QImage::Format_Indexed8, 16)), true });
    all.push_back(
        { "written_8bit", written(noiseImage(13, 5, QImage::Format_Indexed8, 200)), true });
    all.push_back({ "written_1bit", written(noiseImage(37, 5, QImage::Format_Mono, 2)), true });

    // Stored order again: { 10, 20, 30 } is blue 10, green 20, red 30. Both orders are tried, so a
    // 1-bit reader that takes index 0 for the dark colour without looking at the table fails on
    // one of them.
    const std::vector<std::array<std::uint8_t, 3>> darkFirst
        = { { 10, 20, 30 }, { 240, 230, 220 } };
    const std::vector<std::array<std::uint8_t, 3>> lightFirst
        = { { 240, 230, 220 }, { 10, 20, 30 } };
    // Each layout is filled in the order of HandMade's fields. In 24_gap_before_rows the last
    // number puts 37 bytes before the rows, which then begin at 54 + 37 = 91, not a multiple of
    // four.
    const struct {
        const char* name;
        HandMade layout;
        bool ours;
    } made[] = {
        { "24_top_down", { 40, 24, 5, -3 }, true },
        { "32_zero_alpha_bytes", { 40, 32, 6, 4 }, true },
        { "32_top_down", { 40, 32, 3, -4 }, true },
        { "32_v4_no_alpha_mask", { 108, 32, 5, 3 }, true },
        { "32_v5_no_alpha_mask", { 124, 32, 5, -3 }, true },
        { "24_v5", { 124, 24, 7, 2 }, true },
        { "24_os2_header", { 64, 24, 7, 2 }, true },
        { "24_core", { 12, 24, 5, 3 }, true },
        { "8_core_top_down", { 12, 8, 5, -3 }, true },
        { "4_core", { 12, 4, 9, 2 }, true },
        { "8_palette", { 40, 8, 9, 4 }, true },
        { "8_short_table", { 40, 8, 9, 4, 5, 5 }, true }, // indexes past the table
        { "4_top_down_odd", { 40, 4, 11, -3 }, true },
        { "4_short_table", { 40, 4, 11, 3, 3, 3 }, true },
        { "1_dark_first", { 40, 1, 21, 3, -1, 0, 0, 0, darkFirst }, true },
        { "1_light_first", { 40, 1, 21, -3, -1, 0, 0, 0, lightFirst }, true },
        { "24_gap_before_rows", { 40, 24, 5, 3, -1, 0, 0, 37 }, true },
        { "8_gap_before_rows", { 40, 8, 5, 3, -1, 0, 0, 5 }, true },
        // Left to Qt's reader.
        { "32_v5_alpha_mask", { 124, 32, 5, 3, -1, 0, 0xFF000000u }, false },
        { "32_v4_alpha_mask_top_down", { 108, 32, 5, -3, -1, 0, 0xFF000000u }, false },
        { "16_bits", { 40, 16, 5, 3 }, false },
    };
    for (const auto& m : made)
        all.push_back({ m.name, handMade(m.layout), m.ours });

    // Rows that begin inside the table: Qt's reader reads them from the table's end.
    QByteArray early = handMade({ 40, 8, 5, 3, -1, 0, 0, 8 });
    // The full table ends at 14 + 40 + 1024 = 1078, so an offset of 1054 points 24 bytes before
    // its end.
    putLittle(early, 10, 14 + 40 + 1000, 4);
    all.push_back({ "8_offset_inside_table", early, false });
    return all;
}

// GoogleTest builds a new object for each test, so tests do not see each other's files, and the
// directory goes when the object does.
class BmpDecode : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path(const std::string& name) const
    {
        return dir.filePath(QString::fromStdString(name) + QStringLiteral(".bmp"));
    }
};

// Every kind gives the bytes Qt's reader gives, from memory and from a file; the kinds our reader
// takes are the ones it claims.
TEST_F(BmpDecode, SameBytesAsQtsReader)
{
    for (const Fixture& f : fixtures()) {
        SCOPED_TRACE(f.name);
        ImageBuffer expected;
        // Qt's result is the measure for all the paths below. An ASSERT ends the whole test at the
        // first picture that fails, and the trace tells which one it was.
        ASSERT_TRUE(DecodeWithQt(expected, f.bytes));
        const auto* data = reinterpret_cast<const std::uint8_t*>(f.bytes.constData());
        const auto size = std::size_t(f.bytes.size());
        BmpLayout layout;
        // Must come before DecodeBmp, which works from the layout filled here. An unexpected
        // answer ends the test before that layout is used.
        ASSERT_EQ(ReadBmpLayout(data, size, layout), f.ours);
        if (f.ours) {
            ImageBuffer ours;
            ASSERT_TRUE(DecodeBmp(ours, layout, data, size));
            EXPECT_TRUE(sameBytes(ours, expected));
        }
        // DecodePictureData and LoadPicture choose the reader themselves, so they are checked for
        // the kinds left to Qt as well.
        ImageBuffer fromData, fromFile;
        ASSERT_TRUE(DecodePictureData(fromData, data, size));
        EXPECT_TRUE(sameBytes(fromData, expected));
        ASSERT_TRUE(WriteFileBytes(path(f.name), f.bytes));
        ASSERT_TRUE(LoadPicture(fromFile, path(f.name)));
        EXPECT_TRUE(sameBytes(fromFile, expected));
    }
}

// Pictures Qt decodes (into the frame's storage where its handler allows, band by band
// converted) keep the bytes of a whole-picture conversion: alpha premultiplied, over black.
TEST_F(BmpDecode, QtDecodesKeepTheirBytes)
{
    std::vector<int> indexes(31 * 7);
    for (std::size_t i = 0; i < indexes.size(); ++i)
        indexes[i] = noiseByte(std::uint32_t(i), 9) % 4;
    const std::vector<QRgb> colours
        = { qRgb(200, 100, 50), qRgb(1, 2, 3), qRgb(255, 0, 128), qRgb(9, 250, 70) };
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        { "gif", gifOf(31, 7, colours, indexes, -1) },
        { "gif_transparent", gifOf(31, 7, colours, indexes, 1) },
        { "bmp_24_bits_bands", handMade({ 40, 24, 700, 900 }) },
        { "bmp_16_bits", handMade({ 40, 16, 700, 900 }) },
        { "bmp_v5_alpha", handMade({ 124, 32, 600, -800, -1, 0, 0xFF000000u }) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ImageBuffer decoded;
        // Called directly, so even the 24-bit BMP, a kind our reader would take, goes through Qt
        // here.
        ASSERT_TRUE(DecodeWithQt(decoded, c.bytes));
        EXPECT_TRUE(sameBytes(decoded, convertedWhole(c.bytes)));
    }
    // The transparent index comes out black, the others as they are.
    ImageBuffer gif;
    // Picks the transparent GIF by its position in cases, so that entry has to stay second.
    ASSERT_TRUE(DecodeWithQt(gif, cases[1].bytes));
    for (int x = 0; x < 31; ++x) {
        const int index = indexes[std::size_t(x)];
        // Index 1 is (1, 2, 3) in the table, almost black but not quite, so the exact comparison
        // tells a transparent pixel from one drawn in its table colour.
        const Rgb want = index == 1
            ? Rgb { 0, 0, 0 }
            : Rgb { qRed(colours[std::size_t(index)]), qGreen(colours[std::size_t(index)]),
                  qBlue(colours[std::size_t(index)]) };
        const Rgb got = PixelAt(gif, x, 0);
        EXPECT_EQ(got.r, want.r) << x;
        EXPECT_EQ(got.g, want.g) << x;
        EXPECT_EQ(got.b, want.b) << x;
    }
}

TEST_F(BmpDecode, CutFilesAreTruncated)
{
    const QByteArray whole = handMade({ 40, 24, 7, 5 });
    // A row is 21 pixel bytes and 3 of padding, and the file is 54 + 5 * 24 = 174 bytes. The byte
    // removed is padding, and still the file has to count as cut.
    QByteArray rowsCut = whole.left(whole.size() - 1);
    putLittle(rowsCut, 2, 0, 4); // no file size to give it away
    // All rows are there, but the header claims 175 bytes for a file of 174.
    QByteArray sizeField = whole;
    putLittle(sizeField, 2, quint32(whole.size() + 1), 4);
    // The rows are said to begin at byte 174, exactly the end of the file, which leaves nothing to
    // read.
    QByteArray offsetPast = whole;
    putLittle(offsetPast, 10, quint32(whole.size()), 4);
    // Rows of 8 bytes, so the last one keeps 4. Top-down, that is the bottom row of the picture,
    // whereas the cut above falls in the top row.
    QByteArray topDownCut = handMade({ 40, 8, 7, -5 });
    topDownCut.chop(4);
    putLittle(topDownCut, 2, 0, 4);
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = { { "rows_cut", rowsCut }, { "size_field", sizeField },
        { "offset_past_end", offsetPast }, { "top_down_cut", topDownCut } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ImageBuffer buffer;
        const IoStatus fromData
            = DecodePictureData(buffer, reinterpret_cast<const std::uint8_t*>(c.bytes.constData()),
                std::size_t(c.bytes.size()));
        EXPECT_EQ(fromData.message.toStdString(), "truncated");
        ASSERT_TRUE(WriteFileBytes(path(c.name), c.bytes));
        EXPECT_EQ(LoadPicture(buffer, path(c.name)).message.toStdString(), "truncated");
    }
}

// A run-length BMP (8 or 4 bits a pixel) of width x height (negative: top-down) with a
// two-colour table, whose pixel data is the given stream.
QByteArray runLengthBmp(int bits, int width, int height, const QByteArray& stream)
{
    // File header, 40-byte header and two table entries: the stream begins at 62, the size that
    // the offset field takes below before the stream is appended.
    QByteArray bmp(14 + 40 + 8, '\0');
    bmp[0] = 'B';
    bmp[1] = 'M';
    putLittle(bmp, 2, quint32(bmp.size() + stream.size()), 4);
    putLittle(bmp, 10, quint32(bmp.size()), 4);
    putLittle(bmp, 14, 40, 4);
    putLittle(bmp, 18, quint32(width), 4);
    putLittle(bmp, 22, quint32(height), 4);
    putLittle(bmp, 26, 1, 2);
    putLittle(bmp, 28, quint32(bits), 2);
    putLittle(bmp, 30, bits == 8 ? 1 : 2, 4); // BI_RLE8, BI_RLE4
    putLittle(bmp, 34, quint32(stream.size()), 4);
    // States the two entries that exist; 0 would announce a full table of 256 or 16, and the
    // stream would then lie inside it.
    putLittle(bmp, 46, 2, 4);
    const std::uint8_t table[8]
        = { 30, 20, 10, 0, 50, 100, 200, 0 }; // (10, 20, 30), (200, 100, 50)
    for (int i = 0; i < 8; ++i)
        bmp[54 + i] = char(table[i]);
    return bmp + stream;
}

// Pixels a run-length stream leaves out (after an early end of picture, past a jump) are black
// whichever way the rows run; a stream that stops before its end of picture is cut, and is
// refused before a picture of its declared size is allocated.
TEST_F(BmpDecode, RunLengthPicturesLeaveNoPixelUnwritten)
{
    // The lengths are explicit because the escape codes contain zero bytes. A run is a count and
    // an index; a zero count opens an escape: 0 ends the line, 1 the picture, 2 jumps.
    const QByteArray twoOfColour1("\x02\x01", 2);
    const QByteArray endOfPicture("\x00\x01", 2);
    const QByteArray endOfLine("\x00\x00", 2);
    const Rgb black { 0, 0, 0 }, colour { 200, 100, 50 };
    // In rle8_jump two pixels bring the position to (2, 0), and the jump by (1, 1) to (3, 1),
    // index 7. The second pixel of the next run lies past the row's end and must not appear at
    // index 8. Bottom-up, the stream's first row is the lowest, hence index 8 for its first pixel
    // in a 4 x 3 picture.
    const struct {
        const char* name;
        int bits, width, height;
        QByteArray stream;
        std::vector<std::pair<int, Rgb>> pixels; // (index in top-down order, colour)
    } drawn[] = {
        { "rle8_top_down_early_end", 8, 4, -3, twoOfColour1 + endOfPicture,
            { { 0, colour }, { 1, colour }, { 2, black }, { 5, black }, { 11, black } } },
        { "rle4_top_down_early_end", 4, 4, -3, QByteArray("\x02\x11", 2) + endOfPicture,
            { { 0, colour }, { 1, colour }, { 2, black }, { 7, black }, { 11, black } } },
        { "rle8_bottom_up_early_end", 8, 4, 3, twoOfColour1 + endOfPicture,
            { { 8, colour }, { 9, colour }, { 10, black }, { 0, black }, { 7, black } } },
        { "rle8_jump", 8, 4, -3,
            twoOfColour1 + QByteArray("\x00\x02\x01\x01", 4) + twoOfColour1 + endOfPicture,
            { { 0, colour }, { 2, black }, { 4, black }, { 7, colour }, { 8, black } } },
        // Every row there: the picture is whole without an end of picture.
        { "rle8_rows_without_end", 8, 2, 2, twoOfColour1 + endOfLine + twoOfColour1,
            { { 0, colour }, { 3, colour } } },
    };
    for (const auto& c : drawn) {
        SCOPED_TRACE(c.name);
        const QByteArray bytes = runLengthBmp(c.bits, c.width, c.height, c.stream);
        ASSERT_TRUE(WriteFileBytes(path(c.name), bytes));
        // The buffer already has the final size and a known colour, so a pixel that the loader
        // leaves unwritten in reused storage shows up as 0x77 or 0xFF and not as black.
        for (const std::uint8_t fill : { 0x00, 0x77, 0xFF }) {
            ImageBuffer buffer = UniformPicture(c.width, std::abs(c.height), { fill, fill, fill });
            const IoStatus status = LoadPicture(buffer, path(c.name));
            ASSERT_TRUE(status) << status.message.toStdString();
            ASSERT_EQ(buffer.width(), c.width);
            for (const auto& [index, want] : c.pixels) {
                const Rgb got = PixelAt(buffer, index % c.width, index / c.width);
                EXPECT_EQ(got.r, want.r) << index << " fill " << int(fill);
                EXPECT_EQ(got.g, want.g) << index << " fill " << int(fill);
                EXPECT_EQ(got.b, want.b) << index << " fill " << int(fill);
            }
        }
    }
    // Whole streams of runs and literal indexes (padded to a 16-bit word) give Qt's bytes.
    for (const int bits : { 8, 4 }) {
        // Both directions get a stream built the same way; just the sign of the height in the
        // header differs.
        for (const int height : { 9, -9 }) {
            SCOPED_TRACE(std::to_string(bits) + " bits, height " + std::to_string(height));
            QByteArray stream;
            std::uint32_t noise = 0;
            const int width = 23;
            for (int y = 0; y < 9; ++y) {
                for (int x = 0; x < width;) {
                    // Between 1 and 7 pixels, cut to what is left of the row, so that x ends
                    // exactly at width.
                    const int count = std::min(width - x, 1 + noiseByte(++noise, 4) % 7);
                    // A literal needs at least three pixels, since 0, 1 and 2 after a zero byte
                    // are the escapes for end of line, end of picture and jump.
                    const bool literal = count >= 3 && noiseByte(++noise, 4) % 2;
                    const auto index = [&] { return char(noiseByte(++noise, 4) % 2); };
                    if (!literal) {
                        stream += char(count);
                        stream += bits == 8 ? index() : char(index() << 4 | index());
                    } else {
                        stream += '\0';
                        stream += char(count);
                        QByteArray indexes;
                        // At 4 bits a byte holds two indexes, the first in the high half. Five
                        // pixels take three bytes, and the last low half goes unused.
                        for (int k = 0; k < count; k += bits == 8 ? 1 : 2)
                            indexes += bits == 8 ? index() : char(index() << 4 | index());
                        if (indexes.size() % 2) indexes += '\0';
                        stream += indexes;
                    }
                    x += count;
                }
                stream += endOfLine;
            }
            stream += endOfPicture;
            const QByteArray bytes = runLengthBmp(bits, width, height, stream);
            ImageBuffer expected, ours;
            ASSERT_TRUE(DecodeWithQt(expected, bytes));
            ASSERT_TRUE(
                DecodePictureData(ours, reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                    std::size_t(bytes.size())));
            EXPECT_TRUE(sameBytes(ours, expected));
        }
    }

    // rle8_no_end draws two of three rows and has no end of picture, unlike rle8_rows_without_end
    // above, where two rows were all. The literal promises six indexes and has two; the jump lacks
    // its second distance.
    const struct {
        const char* name;
        int bits, width, height;
        QByteArray stream;
    } cut[] = {
        { "rle8_no_end", 8, 4, 3, twoOfColour1 + endOfLine + twoOfColour1 },
        { "rle4_no_end_top_down", 4, 4, -3, QByteArray("\x02\x11", 2) },
        { "rle8_cut_in_literal", 8, 8, 2, QByteArray("\x00\x06\x01\x01", 4) },
        { "rle8_cut_in_jump", 8, 8, 2, QByteArray("\x00\x02\x01", 3) },
        { "rle8_vast", 8, 16384, 16384, QByteArray("\xFF\x01\xFF\x01\xFF\x01", 6) },
        { "rle8_vast_top_down", 8, 16384, -16384, QByteArray("\xFF\x01\xFF\x01\xFF\x01", 6) },
    };
    for (const auto& c : cut) {
        SCOPED_TRACE(c.name);
        const QByteArray bytes = runLengthBmp(c.bits, c.width, c.height, c.stream);
        ImageBuffer buffer = UniformPicture(2, 2, { 9, 9, 9 });
        const IoStatus fromData = DecodePictureData(buffer,
            reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size()));
        EXPECT_EQ(fromData.message.toStdString(), "truncated");
        // 16384 x 16384 pixels of four bytes would be 1 GiB, while the six-byte stream describes
        // just 765 pixels. Staying below 1 MiB shows that the declared size was not allocated.
        EXPECT_LT(buffer.byteCount(), std::size_t(1) << 20);
        ASSERT_TRUE(WriteFileBytes(path(c.name), bytes));
        EXPECT_EQ(LoadPicture(buffer, path(c.name)).message.toStdString(), "truncated");
        EXPECT_LT(buffer.byteCount(), std::size_t(1) << 20);
    }
}

// The size check sees the header's size before a pixel is allocated, and a file that shrinks
// once its header has been read fails as cut.
TEST_F(BmpDecode, FileReadAfterTheSizeCheck)
{
    const QString name = path("frame");
    ASSERT_TRUE(WriteFileBytes(name, handMade({ 40, 24, 700, 300 })));
    ImageBuffer buffer = UniformPicture(2, 2, { 9, 9, 9 });
    int seenWidth = 0, seenHeight = 0;
    const IoStatus refused = LoadPictureChecked(buffer, name, [&](int width, int height) {
        seenWidth = width;
        seenHeight = height;
        return IoStatus::failure(QStringLiteral("other size"));
    });
    EXPECT_EQ(refused.message.toStdString(), "other size");
    EXPECT_EQ(seenWidth, 700);
    EXPECT_EQ(seenHeight, 300);
    // The refusal must leave the caller's picture as it was, still 2 x 2.
    EXPECT_EQ(buffer.width(), 2);

    // Runs last because it spoils the file. The cut falls between two rows of 2100 bytes, so 150
    // of the 300 rows are whole and the loss shows only when the next row is read or the length is
    // checked.
    const IoStatus shrunk = LoadPictureChecked(buffer, name, [&](int, int) {
        EXPECT_TRUE(QFile::resize(name, 54 + 2100 * 150));
        return IoStatus::success();
    });
    EXPECT_EQ(shrunk.message.toStdString(), "truncated");
}

} // namespace
