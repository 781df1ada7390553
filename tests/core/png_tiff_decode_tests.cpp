/*
 * Builds small PNG and TIFF files with libpng and libtiff, decodes them and compares the pixels
 * with what Qt's reader gives for the same bytes. A row of a case table describes one file;
 * writePng or writeTiff turns it into bytes, and expectSameAsQt sends those through both readers.
 * Samples are hashed from their position, so a test can compute them again. Other tests cut or
 * patch valid files and compare the failure message word for word, some starting from a 2 x 2
 * buffer to see that a refusal left it alone. The last one checks that bad data prints nothing.
 */
#include "core/picture_file.h"
#include "core/png_codec.h"
#include "core/qt_codec.h"
#include "core/tiff_codec.h"
#include "test_support.h"

#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <png.h>
#include <tiffio.h>
#include <unistd.h>

namespace {

// A sample of channel c at (x, y) in 0..maxValue, spread over the whole range.
unsigned noise(int x, int y, int c, unsigned maxValue)
{
    // The hash depends only on position and channel, with no seed or stored state, so a writer and
    // a checker get the same sample in whatever order they ask. Adding 1 to c keeps channel 0 from
    // dropping out of the mix.
    std::uint32_t h = std::uint32_t(x) * 73856093u ^ std::uint32_t(y) * 19349663u
        ^ std::uint32_t(c + 1) * 83492791u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    // The ends of the range, where rounding differs most, come often.
    switch (h % 16) {
    case 0:
        return 0;
    case 1:
        return maxValue;
    case 2:
        // The test on maxValue keeps one-bit samples in range: with maxValue 1 this case and the
        // next both give 0.
        return maxValue > 1 ? maxValue - 1 : 0;
    case 3:
        return maxValue > 1 ? 1 : 0;
    default:
        // The low four bits already chose this branch, so the value is taken from the bits above
        // them. With maxValue 3 the modulus is 4 and the result lies in 0..3.
        return (h >> 4) % (maxValue + 1);
    }
}

// Every value against every alpha (8 bits): x is the value, y the alpha.
unsigned sweep(int x, int y, int c, int alphaChannel)
{
    // Channel 1 runs backwards so that swapped colours show: in RGBA at x = 10, red and blue are
    // 10 and green is 245. In grey with alpha, channel 1 is the alpha itself; that test comes
    // first, so it gets y.
    return c == alphaChannel ? unsigned(y) : unsigned(c == 1 ? 255 - x : x);
}

// The tables fill these fields by position, so a new field belongs at the end. A swept case needs
// 8 bits, an alpha channel and exactly 256 x 256 pixels: a smaller picture misses pairs of value
// and alpha, and a larger one leaves the range of a byte.
struct PngCase {
    const char* name;
    int colour;
    int depth;
    int width;
    int height;
    bool interlaced = false;
    bool transparency = false; // tRNS: palette alphas, or the colour of (0, 0) as the key
    bool swept = false;
};

// Counts the samples stored for a pixel, not the colours it shows: a palette picture stores one
// index, so it counts as 1 here although it is drawn in RGB.
int channelsOf(int colour)
{
    switch (colour) {
    case PNG_COLOR_TYPE_GRAY:
    case PNG_COLOR_TYPE_PALETTE:
        return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        return 2;
    case PNG_COLOR_TYPE_RGB:
        return 3;
    default:
        return 4;
    }
}

// libpng calls this for each piece of output it has ready. The target is the QByteArray given to
// png_set_write_fn, which must outlive the writing.
void appendTo(png_structp png, png_bytep data, png_size_t length)
{
    static_cast<QByteArray*>(png_get_io_ptr(png))
        ->append(reinterpret_cast<const char*>(data), qsizetype(length));
}

// The samples of a case, channel by channel, row by row.
std::vector<unsigned> samplesOf(const PngCase& c)
{
    const int channels = channelsOf(c.colour);
    // The largest sample of the depth: 1 for one bit, 15 for four, 65535 for sixteen.
    const unsigned maxValue = (1u << c.depth) - 1;
    std::vector<unsigned> samples;
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x)
            for (int k = 0; k < channels; ++k) {
                // Every fifth pixel takes the colour of (0, 0), the transparent key.
                const bool keyed = c.transparency && (x + y) % 5 == 0;
                // Pixels are interleaved: sample k of (x, y) ends up at (y * width + x) * channels
                // + k, which writePng and the test of the 16-bit colour key both rely on.
                samples.push_back(c.swept ? sweep(x, y, k, channels == 4 ? 3 : 1)
                                          : noise(keyed ? 0 : x, keyed ? 0 : y, k, maxValue));
            }
    return samples;
}

// Runs the library's steps; false when it reports an error (it leaves them by longjmp).
bool guarded(png_structp png, const std::function<void()>& steps)
{
    // setjmp returns 0 at first and nonzero when libpng jumps back. The steps run inside this
    // function because the jump may only land in a frame that is still active. It also skips
    // destructors, so whatever owns memory belongs outside the steps, as in writePng.
    if (setjmp(png_jmpbuf(png))) return false;
    steps();
    return true;
}

// Encodes a case with libpng straight into memory. An error from the library fails the test and
// yields an empty array, which expectSameAsQt then rejects, so a half-written file never reaches a
// decoder.
QByteArray writePng(const PngCase& c)
{
    QByteArray out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    const std::vector<unsigned> samples = samplesOf(c);
    const std::size_t rowSamples = std::size_t(c.width) * std::size_t(channelsOf(c.colour));
    // Two bytes a sample cover the deepest kind; at 8 bits and below only the first half of the
    // row is used.
    std::vector<png_byte> row(rowSamples * 2);
    std::vector<png_color> palette(std::size_t(1) << c.depth);
    // Deliberately fewer alphas than colours: 129 for 256 entries, 3 for 4. PNG treats the palette
    // entries past the end of tRNS as opaque, so a decoder has to fill in the rest by itself.
    std::vector<png_byte> alphas(palette.size() / 2 + 1);
    for (std::size_t i = 0; i < palette.size(); ++i)
        palette[i] = { png_byte(noise(int(i), 1, 0, 255)), png_byte(noise(int(i), 1, 1, 255)),
            png_byte(noise(int(i), 1, 2, 255)) };
    // Entry 0 is fully transparent, so the table holds that extreme whatever the hash gives.
    for (std::size_t i = 0; i < alphas.size(); ++i)
        alphas[i] = png_byte(i == 0 ? 0 : noise(int(i), 2, 3, 255));
    png_color_16 key {};
    key.gray = key.red = png_uint_16(samples[0]);
    // A grey row may hold a single sample, so the index falls back to 0 instead of running past
    // the end. For grey pictures libpng uses only key.gray.
    key.green = png_uint_16(samples[rowSamples > 1 ? 1 : 0]);
    key.blue = png_uint_16(samples[rowSamples > 2 ? 2 : 0]);
    const bool written = guarded(png, [&] {
        png_set_write_fn(png, &out, appendTo, nullptr);
        png_set_IHDR(png, info, png_uint_32(c.width), png_uint_32(c.height), c.depth, c.colour,
            c.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
            PNG_FILTER_TYPE_DEFAULT);
        if (c.colour == PNG_COLOR_TYPE_PALETTE) {
            png_set_PLTE(png, info, palette.data(), int(palette.size()));
            if (c.transparency) png_set_tRNS(png, info, alphas.data(), int(alphas.size()), nullptr);
        } else if (c.transparency) {
            png_set_tRNS(png, info, nullptr, 0, &key);
        }
        png_write_info(png, info);
        // The rows below hold one sample to a byte; with packing on, libpng squeezes them to 1, 2
        // or 4 bits itself.
        if (c.depth < 8) png_set_packing(png);
        // Adam7 takes seven passes. The full picture is handed over in each of them, and libpng
        // picks out the pixels that belong to the current pass.
        const int passes = c.interlaced ? png_set_interlace_handling(png) : 1;
        for (int pass = 0; pass < passes; ++pass)
            for (int y = 0; y < c.height; ++y) {
                for (std::size_t i = 0; i < rowSamples; ++i) {
                    const unsigned v = samples[std::size_t(y) * rowSamples + i];
                    if (c.depth == 16) {
                        // PNG stores 16-bit samples with the high byte first: 0x1234 becomes 0x12,
                        // 0x34 on a machine of either byte order.
                        row[2 * i] = png_byte(v >> 8);
                        row[2 * i + 1] = png_byte(v);
                    } else {
                        row[i] = png_byte(v);
                    }
                }
                png_write_row(png, row.data());
            }
        png_write_end(png, info);
    });
    // Reached after success and after an error alike. It frees the info structure together with
    // the write structure.
    png_destroy_write_struct(&png, &info);
    EXPECT_TRUE(written) << c.name;
    return written ? out : QByteArray();
}

const std::uint8_t* bytesOf(const QByteArray& bytes)
{
    return reinterpret_cast<const std::uint8_t*>(bytes.constData());
}

// Our decoder against Qt's reader on the same bytes, pixel by pixel.
void expectSameAsQt(const char* name, const QByteArray& bytes,
    IoStatus (*decode)(ImageBuffer&, const std::uint8_t*, std::size_t))
{
    // A failed ASSERT leaves only this helper, so the caller's loop goes on to its next case. The
    // name in each message tells which case it was.
    ASSERT_FALSE(bytes.isEmpty()) << name;
    ImageBuffer reference;
    ASSERT_TRUE(DecodeWithQt(reference, bytes)) << name;
    ImageBuffer ours;
    const IoStatus status = decode(ours, bytesOf(bytes), std::size_t(bytes.size()));
    ASSERT_TRUE(status) << name << ": " << status.message.toStdString();
    ASSERT_EQ(ours.width(), reference.width()) << name;
    ASSERT_EQ(ours.height(), reference.height()) << name;
    for (int y = 0; y < ours.height(); ++y)
        for (int x = 0; x < ours.width(); ++x) {
            const std::uint8_t* a = ours.row(y) + 4 * x;
            const std::uint8_t* b = reference.row(y) + 4 * x;
            // All four bytes must match, the colour of fully transparent pixels included. The
            // bytes lie as blue, green, red, alpha, so the message prints index 2 first to read as
            // RGBA.
            if (std::memcmp(a, b, 4) != 0) {
                ADD_FAILURE() << name << " differs at (" << x << ", " << y << "): ours "
                              << int(a[2]) << "," << int(a[1]) << "," << int(a[0]) << ","
                              << int(a[3]) << ", Qt " << int(b[2]) << "," << int(b[1]) << ","
                              << int(b[0]) << "," << int(b[3]);
                // One pixel per case is enough; a wrong conversion would otherwise report
                // thousands.
                return;
            }
        }
}

TEST(PngDecoder, GivesQtsBytesForEveryKind)
{
    constexpr int kGrey = PNG_COLOR_TYPE_GRAY;
    constexpr int kGreyAlpha = PNG_COLOR_TYPE_GRAY_ALPHA;
    constexpr int kRgb = PNG_COLOR_TYPE_RGB;
    constexpr int kRgba = PNG_COLOR_TYPE_RGB_ALPHA;
    constexpr int kPalette = PNG_COLOR_TYPE_PALETTE;
    // The odd sizes are part of the test. 13 pixels at 2 bits fill 26 bits, so each row ends in
    // unused bits. Interlaced pictures narrower than 5 pixels have no pixels in Adam7's second
    // pass, which starts at column 4, and 1 x 1 has pixels in the first pass only.
    const PngCase cases[] = {
        { "rgb8", kRgb, 8, 97, 61 },
        { "rgba8 sweep", kRgba, 8, 256, 256, false, false, true },
        { "grey8", kGrey, 8, 33, 20 },
        { "grey alpha8 sweep", kGreyAlpha, 8, 256, 256, false, false, true },
        { "palette8 tRNS", kPalette, 8, 64, 40, false, true },
        { "palette4", kPalette, 4, 13, 9 },
        { "palette2 tRNS", kPalette, 2, 13, 9, false, true },
        { "palette1", kPalette, 1, 13, 9 },
        { "grey1", kGrey, 1, 19, 7 },
        { "grey2", kGrey, 2, 19, 7 },
        { "grey4 tRNS", kGrey, 4, 19, 7, false, true },
        { "rgb8 tRNS", kRgb, 8, 40, 30, false, true },
        { "grey8 tRNS", kGrey, 8, 40, 30, false, true },
        { "rgb16", kRgb, 16, 300, 200 },
        { "rgba16", kRgba, 16, 512, 300 },
        { "grey16", kGrey, 16, 300, 200 },
        { "grey alpha16", kGreyAlpha, 16, 300, 200 },
        { "grey16 tRNS", kGrey, 16, 50, 30, false, true },
        { "interlaced rgba16", kRgba, 16, 37, 29, true },
        { "interlaced palette4 tRNS", kPalette, 4, 9, 7, true, true },
        { "interlaced rgb8 1x1", kRgb, 8, 1, 1, true },
        { "interlaced grey alpha8 3x5", kGreyAlpha, 8, 3, 5, true },
        { "interlaced rgba8 sweep", kRgba, 8, 256, 256, true, false, true },
        { "interlaced grey16 2x9", kGrey, 16, 2, 9, true },
    };
    for (const PngCase& c : cases)
        expectSameAsQt(c.name, writePng(c), DecodePng);
}

// Qt reads a 16-bit RGB picture with a transparent colour into shifted garbage; the key colour
// is drawn black and every other pixel is opaque.
TEST(PngDecoder, SixteenBitColourKeyIsBlackAndTheRestOpaque)
{
    const PngCase c { "rgb16 tRNS", PNG_COLOR_TYPE_RGB, 16, 50, 30, false, true };
    const QByteArray png = writePng(c);
    // Computing the samples again gives exactly what writePng stored, since they depend on nothing
    // but the case.
    const std::vector<unsigned> samples = samplesOf(c);
    ImageBuffer picture;
    ASSERT_TRUE(DecodePng(picture, bytesOf(png), std::size_t(png.size())));
    int keyed = 0;
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x) {
            const unsigned* s
                = &samples[3 * (std::size_t(y) * std::size_t(c.width) + std::size_t(x))];
            // Key pixels are found by their colour, as a decoder has to find them, and not by the
            // (x + y) % 5 pattern: a pixel outside the pattern that happens to have the key's
            // colour counts too.
            const bool isKey = s[0] == samples[0] && s[1] == samples[1] && s[2] == samples[2];
            keyed += isKey;
            // Reduction to 8 bits is a rounded division by 257, not a dropped low byte: 255 gives
            // 0.99 and so 1, where a shift by 8 would give 0.
            const auto reduced
                = [&](int k) { return isKey ? 0 : int(std::lround(s[k] * 255.0 / 65535)); };
            const Rgb p = PixelAt(picture, x, y);
            ASSERT_EQ(p.r, reduced(0)) << x << "," << y;
            ASSERT_EQ(p.g, reduced(1)) << x << "," << y;
            ASSERT_EQ(p.b, reduced(2)) << x << "," << y;
            // The alpha is 255 for the key pixels as well: the key turns black, not transparent.
            ASSERT_EQ(picture.row(y)[4 * x + 3], 255);
        }
    // Guards against a test that checks nothing: the pattern alone gives 300 key pixels of 1500,
    // and the bound is 250.
    EXPECT_GT(keyed, c.width * c.height / 6);
}

TEST(PngDecoder, CutOrDamagedFilesSayWhy)
{
    const QByteArray png = writePng({ "rgb8", PNG_COLOR_TYPE_RGB, 8, 97, 61 });
    const QByteArray laced = writePng({ "laced", PNG_COLOR_TYPE_RGB, 16, 37, 29, true });
    // Finds the chunk's type field. The data begins 4 bytes later, so the byte changed at idat +
    // 20 lies 16 bytes into the compressed pixels, and the chunk's checksum no longer fits.
    const qsizetype idat = png.indexOf("IDAT");
    ASSERT_GT(idat, 0);
    QByteArray badCrc = png;
    badCrc[idat + 20] = char(badCrc[idat + 20] ^ 0x55);
    QByteArray noWidth = png;
    // The width is the four bytes at 16, after the 8-byte signature and the header chunk's length
    // and type. The type itself is at 12, where noHeader changes it.
    noWidth.replace(16, 4, QByteArray(4, '\0'));
    QByteArray noHeader = png;
    noHeader.replace(12, 4, "IHDX");
    const struct {
        const char* name;
        QByteArray bytes;
        const char* reason;
    } cases[] = {
        { "signature only", png.left(8), "truncated" },
        { "header only", png.left(33), "truncated" },
        { "half the pixels", png.left(png.size() / 2), "truncated" },
        { "no end chunk", png.left(png.size() - 12), "truncated" },
        { "interlaced, cut", laced.left(laced.size() * 2 / 3), "truncated" },
        { "pixel data altered", badCrc, "damaged data" },
        { "no header chunk", noHeader, "damaged data" },
        { "zero width", noWidth, "damaged data" },
    };
    for (const auto& c : cases) {
        ImageBuffer buffer;
        const IoStatus status = DecodePng(buffer, bytesOf(c.bytes), std::size_t(c.bytes.size()));
        EXPECT_FALSE(status.ok) << c.name;
        EXPECT_EQ(status.message.toStdString(), c.reason) << c.name;
    }
}

TEST(PngDecoder, RefusesADeclaredSizeBeyondTheCapBeforeAllocating)
{
    QByteArray png = writePng({ "small", PNG_COLOR_TYPE_RGB, 8, 4, 4 });
    // 65535 x 2^31-1: far beyond any cap, in a file of a hundred bytes.
    for (int i = 0; i < 4; ++i) {
        // PNG numbers have the high byte first, so the width becomes 00 00 FF FF and the height 7F
        // FF FF FF. The header's checksum is not brought up to date, so the expected message also
        // requires the size to be judged before a checksum error ends the decoding.
        png[16 + i] = char(i < 2 ? 0 : 0xFF);
        png[20 + i] = char(i == 0 ? 0x7F : 0xFF);
    }
    ImageBuffer buffer = UniformPicture(2, 2, { 1, 2, 3 });
    const IoStatus status = DecodePng(buffer, bytesOf(png), std::size_t(png.size()));
    EXPECT_EQ(status.message.toStdString(), "declared size too large");
    EXPECT_EQ(buffer.width(), 2); // untouched: nothing was allocated
}

// Deflate expands its data at most about 1032 times: a header declaring more pixels than the
// file could hold that way is refused before anything of their size is allocated.
TEST(PngDecoder, RefusesPixelsItsDataCannotHoldBeforeAllocating)
{
    const struct {
        // A single endless row, a square and a single endless column. At one byte a pixel, 4000 x
        // 4000 would need about 15,500 bytes of compressed data.
        quint32 width, height;
    } cases[] = { { 2147483647u, 1 }, { 4000, 4000 }, { 1, 30000000 } };
    for (const auto& c : cases) {
        const QByteArray png = PngDeclaring(c.width, c.height);
        ImageBuffer buffer = UniformPicture(2, 2, { 1, 2, 3 });
        const IoStatus status = DecodePng(buffer, bytesOf(png), std::size_t(png.size()));
        // The size cap comes first: a case that FitsInMemory rejects must get the cap's message,
        // and only one within the cap gets as far as the comparison with the file's length.
        const char* reason
            = FitsInMemory(c.width, c.height) ? "truncated" : "declared size too large";
        EXPECT_EQ(status.message.toStdString(), reason) << c.width << " x " << c.height;
        EXPECT_EQ(buffer.width(), 2) << c.width << " x " << c.height; // nothing was allocated
    }
}

// samples counts everything stored for a pixel, an extra sample included, so RGBA is 4. The tables
// fill the fields by position. When tile is set, rowsPerStrip has no effect.
struct TiffCase {
    const char* name;
    int photometric;
    int samples;
    int bits;
    int compression = COMPRESSION_NONE;
    int extra = -1; // the extra sample's kind (EXTRASAMPLE_...), -1 for none
    int rowsPerStrip = 0; // 0: the whole picture in one strip
    int tile = 0; // tile side, 0 for strips
    int planar = PLANARCONFIG_CONTIG;
    int width = 45;
    int height = 31;
    int orientation = ORIENTATION_TOPLEFT;
};

// Sample k of a row, packed as the file holds it (several to a byte below 8 bits).
void putSample(std::vector<std::uint8_t>& row, std::size_t index, unsigned v, int bits)
{
    if (bits == 16) {
        const std::uint16_t wide = std::uint16_t(v);
        std::memcpy(&row[2 * index], &wide, 2);
    } else if (bits == 8) {
        row[index] = std::uint8_t(v);
    } else {
        const std::size_t bit = index * std::size_t(bits);
        row[bit / 8] |= std::uint8_t(v << (8 - bits - int(bit % 8)));
    }
}

// Writes a case through libtiff to a file named after it and returns the file's bytes. Cases
// sharing a directory need different names to keep their files apart. If the file can't be opened
// the result is empty.
QByteArray writeTiff(const QTemporaryDir& dir, const TiffCase& c)
{
    const QString path = dir.filePath(QString::fromUtf8(c.name) + QStringLiteral(".tif"));
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!tif) return {};
    const bool separate = c.planar == PLANARCONFIG_SEPARATE;
    const unsigned maxValue = (1u << c.bits) - 1;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, std::uint32_t(c.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, std::uint32_t(c.height));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, std::uint16_t(c.samples));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, std::uint16_t(c.bits));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, std::uint16_t(c.photometric));
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, std::uint16_t(c.planar));
    TIFFSetField(tif, TIFFTAG_COMPRESSION, std::uint16_t(c.compression));
    TIFFSetField(tif, TIFFTAG_ORIENTATION, std::uint16_t(c.orientation));
    if (c.extra >= 0) {
        const std::uint16_t kind = std::uint16_t(c.extra);
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, std::uint16_t(1), &kind);
    }
    std::vector<std::uint16_t> map[3];
    // Must follow the setting of BITSPERSAMPLE: libtiff works out from it how many entries to read
    // from each of the three arrays, 256 at 8 bits and 16 at 4.
    if (c.photometric == PHOTOMETRIC_PALETTE) {
        for (int k = 0; k < 3; ++k)
            for (unsigned i = 0; i < (1u << c.bits); ++i)
                map[k].push_back(std::uint16_t(noise(int(i), 7, k, 65535)));
        TIFFSetField(tif, TIFFTAG_COLORMAP, map[0].data(), map[1].data(), map[2].data());
    }
    // With separate planes each row carries one channel and the picture is written once per
    // channel; otherwise a row carries the channels side by side and there is one plane.
    const int perRow = separate ? 1 : c.samples; // samples in one row of one plane
    const int planes = separate ? c.samples : 1;
    // A block of rows (a strip's row, or a tile) of plane p starting at (x0, y0), w x h.
    const auto block = [&](int x0, int y0, int w, int h, int p, std::vector<std::uint8_t>& out) {
        // Rounded up to whole bytes: 45 pixels of one bit make (45 + 7) / 8 = 6 bytes.
        const std::size_t rowBytes = (std::size_t(w) * std::size_t(perRow * c.bits) + 7) / 8;
        out.assign(rowBytes * std::size_t(h), 0);
        for (int y = 0; y < h; ++y) {
            std::vector<std::uint8_t> row(rowBytes, 0);
            for (int x = 0; x < w; ++x)
                for (int k = 0; k < perRow; ++k) {
                    // Tiles have their full size even where they stick out over the right or lower
                    // edge. The part outside the picture is filled with zeros.
                    const bool inside = x0 + x < c.width && y0 + y < c.height;
                    putSample(row, std::size_t(x * perRow + k),
                        inside ? noise(x0 + x, y0 + y, separate ? p : k, maxValue) : 0, c.bits);
                }
            std::memcpy(&out[std::size_t(y) * rowBytes], row.data(), rowBytes);
        }
    };
    std::vector<std::uint8_t> bytes;
    bool ok = true;
    if (c.tile > 0) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, std::uint32_t(c.tile));
        TIFFSetField(tif, TIFFTAG_TILELENGTH, std::uint32_t(c.tile));
        // A 45 x 31 picture in tiles of 16 takes three across and two down, six for each plane.
        for (int p = 0; p < planes; ++p)
            for (int y = 0; y < c.height; y += c.tile)
                for (int x = 0; x < c.width; x += c.tile) {
                    block(x, y, c.tile, c.tile, p, bytes);
                    // Once a write has failed, ok short-circuits the rest; the file is still
                    // closed and the failure reported below.
                    ok = ok
                        && TIFFWriteTile(tif, bytes.data(), std::uint32_t(x), std::uint32_t(y), 0,
                               std::uint16_t(p))
                            >= 0;
                }
    } else {
        // Has to be set before the first scanline, as libtiff lays out its strips from it. With 7
        // rows a strip, 31 rows make five strips, the last of 3 rows.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP,
            std::uint32_t(c.rowsPerStrip > 0 ? c.rowsPerStrip : c.height));
        for (int p = 0; p < planes; ++p)
            for (int y = 0; y < c.height; ++y) {
                block(0, y, c.width, 1, p, bytes);
                ok = ok
                    && TIFFWriteScanline(tif, bytes.data(), std::uint32_t(y), std::uint16_t(p))
                        >= 0;
            }
    }
    // Closing writes the directory, so the file is complete only after this and may be read back
    // only then.
    TIFFClose(tif);
    EXPECT_TRUE(ok) << c.name;
    return FileBytes(path);
}

TEST(TiffDecoder, GivesQtsBytesForEveryKind)
{
    constexpr int kGrey = PHOTOMETRIC_MINISBLACK;
    constexpr int kRgb = PHOTOMETRIC_RGB;
    constexpr int kPalette = PHOTOMETRIC_PALETTE;
    constexpr int kLzw = COMPRESSION_LZW;
    constexpr int kDeflate = COMPRESSION_ADOBE_DEFLATE;
    constexpr int kNone = COMPRESSION_NONE;
    constexpr int kUnassociated = EXTRASAMPLE_UNASSALPHA;
    constexpr int kAssociated = EXTRASAMPLE_ASSOCALPHA;
    // 45 x 31 is a multiple of neither the tile sides nor the strip heights above 1, so the last
    // strip or tile is a partial one wherever there are several. "rgba8 no extra tag" has a fourth
    // sample that nothing in the file explains; there too the result must equal Qt's.
    const TiffCase cases[] = {
        { "grey8", kGrey, 1, 8 },
        { "grey16 lzw strips", kGrey, 1, 16, kLzw, -1, 7 },
        { "rgb8 lzw strips", kRgb, 3, 8, kLzw, -1, 4 },
        { "rgb16 deflate", kRgb, 3, 16, kDeflate },
        { "rgba8 lzw", kRgb, 4, 8, kLzw, kUnassociated, 1 },
        { "rgba8 premultiplied", kRgb, 4, 8, kNone, kAssociated },
        { "rgba16 deflate", kRgb, 4, 16, kDeflate, kUnassociated, 5 },
        { "rgba16 premultiplied", kRgb, 4, 16, kNone, kAssociated },
        { "palette8 lzw", kPalette, 1, 8, kLzw, -1, 8 },
        { "tiled rgb8 deflate", kRgb, 3, 8, kDeflate, -1, 0, 16 },
        { "tiled rgba16 lzw", kRgb, 4, 16, kLzw, kUnassociated, 0, 16 },
        { "tiled grey16", kGrey, 1, 16, kNone, -1, 0, 32 },
        { "tiled palette8", kPalette, 1, 8, kDeflate, -1, 0, 16 },
        { "grey alpha8", kGrey, 2, 8, kLzw, kUnassociated },
        { "grey alpha16", kGrey, 2, 16, kNone, kUnassociated },
        { "palette4", kPalette, 1, 4, kLzw },
        { "grey4", kGrey, 1, 4 },
        { "bilevel", kGrey, 1, 1, kNone, -1, 3 },
        { "white is zero", PHOTOMETRIC_MINISWHITE, 1, 8 },
        { "rgb8 planes", kRgb, 3, 8, kLzw, -1, 0, 0, PLANARCONFIG_SEPARATE },
        { "rgb8 extra sample", kRgb, 4, 8, kNone, EXTRASAMPLE_UNSPECIFIED },
        { "rgb16 extra sample", kRgb, 4, 16, kLzw, EXTRASAMPLE_UNSPECIFIED },
        { "rgba8 no extra tag", kRgb, 4, 8, kNone },
        { "rgb8 bottom up", kRgb, 3, 8, kNone, -1, 0, 0, PLANARCONFIG_CONTIG, 45, 31,
            ORIENTATION_BOTLEFT },
        { "grey alpha8 bottom up", kGrey, 2, 8, kNone, kUnassociated, 0, 0, PLANARCONFIG_CONTIG, 45,
            31, ORIENTATION_BOTLEFT },
    };
    QTemporaryDir dir;
    for (const TiffCase& c : cases)
        expectSameAsQt(c.name, writeTiff(dir, c), DecodeTiff);

    // The kinds our own saved TIFF files take, written by Qt's writer with LZW.
    QImage image(23, 17, QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y,
                qRgba(int(noise(x, y, 0, 255)), int(noise(x, y, 1, 255)), int(noise(x, y, 2, 255)),
                    int(noise(x, y, 3, 255))));
    for (const QImage::Format format : { QImage::Format_ARGB32, QImage::Format_RGB32,
             QImage::Format_Grayscale8, QImage::Format_Indexed8 }) {
        QByteArray bytes;
        ASSERT_TRUE(EncodeWithQt(image.convertToFormat(format), SaveKind::Tiff, bytes));
        // The temporary string lives until the end of this statement, so the pointer stays valid
        // throughout the call.
        expectSameAsQt(
            ("Qt-written format " + std::to_string(int(format))).c_str(), bytes, DecodeTiff);
    }
}

// The entry of a tag in the first directory of a little-endian TIFF, or -1.
qsizetype tagEntry(const QByteArray& tiff, quint16 tag)
{
    const auto* d = bytesOf(tiff);
    const auto u16 = [d](qsizetype at) { return unsigned(d[at]) | unsigned(d[at + 1]) << 8; };
    const qsizetype directory = qsizetype(u16(4) | u16(6) << 16);
    for (unsigned i = 0; i < u16(directory); ++i) {
        const qsizetype entry = directory + 2 + 12 * qsizetype(i);
        if (u16(entry) == tag) return entry;
    }
    return -1;
}

// Overwrites four bytes in place, low byte first: 0x7FFFFFF0 is stored as F0 FF FF 7F. The array
// must already reach to at + 4.
void putLittle32(QByteArray& bytes, qsizetype at, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = char(v >> (8 * i));
}

TEST(TiffDecoder, CutOrDamagedFilesSayWhy)
{
    QTemporaryDir dir;
    const QByteArray tiff = writeTiff(dir, { "lzw", PHOTOMETRIC_RGB, 3, 8, COMPRESSION_LZW });
    const QByteArray tiled
        = writeTiff(dir, { "tiled", PHOTOMETRIC_RGB, 3, 8, COMPRESSION_NONE, -1, 0, 16 });
    ASSERT_FALSE(tiff.isEmpty());
    // The library writes pixels first and the directory last.
    const qsizetype count = tagEntry(tiff, TIFFTAG_STRIPBYTECOUNTS);
    const qsizetype offset = tagEntry(tiff, TIFFTAG_STRIPOFFSETS);
    const qsizetype tileCounts = tagEntry(tiled, TIFFTAG_TILEBYTECOUNTS);
    ASSERT_GT(count, 0);
    ASSERT_GT(offset, 0);
    ASSERT_GT(tileCounts, 0);
    QByteArray longStrip = tiff;
    // The one strip now claims as many bytes as the whole file has. As it starts after the header,
    // its end lies past the end of the file.
    putLittle32(longStrip, count + 8, quint32(tiff.size()));
    QByteArray garbled = tiff;
    // Starts at 8 to leave the header whole, so the directory is still found and the fault shows
    // only when the pixels are unpacked.
    for (qsizetype i = 8; i < 200; ++i)
        garbled[i] = char(0xFF);
    QByteArray noEntries = tiff;
    const qsizetype directory = qsizetype(bytesOf(tiff)[4]) | qsizetype(bytesOf(tiff)[5]) << 8
        | qsizetype(bytesOf(tiff)[6]) << 16;
    // The directory begins with its number of entries in two bytes; clearing both leaves a
    // directory that can be found but describes nothing.
    noEntries[directory] = noEntries[directory + 1] = 0;
    // The tiles' byte counts are an array elsewhere; its first entry runs past the end.
    QByteArray longTile = tiled;
    // Two bytes of the offset are enough here: six tiles of 16 x 16 x 3 bytes make 4608, so the
    // array lies far below 65536.
    const qsizetype countsAt = qsizetype(bytesOf(tiled)[tileCounts + 8])
        | qsizetype(bytesOf(tiled)[tileCounts + 9]) << 8;
    putLittle32(longTile, countsAt, quint32(tiled.size()));
    // Tiles of 65520 x 36112 for a small picture: gigabytes for one tile buffer.
    QByteArray hugeTile = tiled;
    for (const auto& [tag, side] :
        { std::pair { TIFFTAG_TILEWIDTH, 65520u }, std::pair { TIFFTAG_TILELENGTH, 36112u } }) {
        const qsizetype at = tagEntry(hugeTile, tag);
        ASSERT_GT(at, 0);
        // libtiff may have stored the side as a 16-bit or a 32-bit value, so the patch follows the
        // type found in the entry.
        if (bytesOf(hugeTile)[at + 2] == TIFF_SHORT) {
            hugeTile[at + 8] = char(side & 0xFF);
            hugeTile[at + 9] = char(side >> 8);
        } else {
            putLittle32(hugeTile, at + 8, side);
        }
    }
    const struct {
        const char* name;
        QByteArray bytes;
        const char* reason;
    } cases[] = {
        { "header only", tiff.left(8), "truncated" },
        { "directory missing", tiff.left(tiff.size() / 2), "truncated" },
        { "directory cut", tiff.left(tiff.size() - 20), "truncated" },
        { "strip past the end", longStrip, "truncated" },
        { "tile past the end", longTile, "truncated" },
        { "pixel data garbled", garbled, "damaged data" },
        { "directory without entries", noEntries, "damaged data" },
        { "tile far larger than the picture", hugeTile, "damaged data" },
    };
    for (const auto& c : cases) {
        ImageBuffer buffer;
        const IoStatus status = DecodeTiff(buffer, bytesOf(c.bytes), std::size_t(c.bytes.size()));
        EXPECT_FALSE(status.ok) << c.name;
        EXPECT_EQ(status.message.toStdString(), c.reason) << c.name;
    }
}

TEST(TiffDecoder, RefusesADeclaredSizeBeyondTheCapBeforeAllocating)
{
    QTemporaryDir dir;
    QByteArray tiff = writeTiff(dir, { "small", PHOTOMETRIC_RGB, 3, 8 });
    const qsizetype width = tagEntry(tiff, TIFFTAG_IMAGEWIDTH);
    const qsizetype height = tagEntry(tiff, TIFFTAG_IMAGELENGTH);
    ASSERT_GT(width, 0);
    ASSERT_GT(height, 0);
    for (const qsizetype entry : { width, height }) {
        // A 16-bit entry could not hold the new size, so the type is widened first; putLittle32
        // then fills the whole value field.
        tiff[entry + 2] = 4; // LONG
        putLittle32(tiff, entry + 8, 0x7FFFFFF0u);
    }
    ImageBuffer buffer = UniformPicture(2, 2, { 1, 2, 3 });
    const IoStatus status = DecodeTiff(buffer, bytesOf(tiff), std::size_t(tiff.size()));
    EXPECT_EQ(status.message.toStdString(), "declared size too large");
    EXPECT_EQ(buffer.width(), 2);
}

// What a step writes to standard error, read back from a file put in its place.
std::string standardErrorOf(const std::function<void()>& step)
{
    // Text still buffered from before must go out to the real standard error, or it would be
    // counted as the step's.
    std::fflush(stderr);
    FILE* capture = std::tmpfile();
    // The exchange is made on descriptor 2 itself, so output from C libraries is caught as well as
    // our own. The duplicate keeps the old target open until it is put back.
    const int saved = ::dup(2);
    ::dup2(::fileno(capture), 2);
    step();
    // Has to come before descriptor 2 is restored; otherwise buffered text would go to the
    // terminal and be missing from the result.
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    std::string text(4096, '\0');
    // The copied descriptor shares its file position with capture, so after the step that position
    // is at the end of the text. Reading stops at 4096 bytes, which is plenty to tell silence from
    // output.
    std::rewind(capture);
    text.resize(std::fread(text.data(), 1, text.size(), capture));
    std::fclose(capture);
    return text;
}

// Both libraries report faults through our own handlers, Qt's TIFF plugin too.
TEST(PngTiffDecoders, PrintNothingOnBadData)
{
    QTemporaryDir dir;
    QByteArray tiff = writeTiff(dir, { "lzw", PHOTOMETRIC_RGB, 3, 8, COMPRESSION_LZW, -1, 4 });
    // The first half after the header is overwritten; the directory at the end survives, so the
    // decoders get as far as the pixel data.
    for (qsizetype i = 8; i < tiff.size() / 2; ++i)
        tiff[i] = char(i * 37);
    QByteArray png = writePng({ "rgb8", PNG_COLOR_TYPE_RGB, 8, 97, 61 });
    png[png.indexOf("IDAT") + 30] = 'x';
    png.append("junk after the end");
    const std::string printed = standardErrorOf([&] {
        ImageBuffer buffer;
        EXPECT_FALSE(DecodeTiff(buffer, bytesOf(tiff), std::size_t(tiff.size())));
        EXPECT_FALSE(DecodeWithQt(buffer, tiff));
        EXPECT_FALSE(DecodePng(buffer, bytesOf(png), std::size_t(png.size())));
    });
    EXPECT_EQ(printed, "");
}

} // namespace
