/*
 * Makes small raw camera files for tests, using libtiff. DngTestScene paints a picture of four
 * bytes per pixel, and WriteDng keeps one colour byte of each pixel as a 16-bit sample. The tags
 * go in before the first scanline, as libtiff needs the layout to place the rows; the directory is
 * written after the last one.
 */
#include "dng_writer.h"

#include <QFile>

#include <tiffio.h>

#include <cstdint>
#include <vector>

bool WriteDng(const QString& path, const ImageBuffer& scene, const DngTags& tags)
{
    const int width = scene.width();
    const int height = scene.height();
    // Checked before opening, so a refused size neither creates nor truncates a file. Odd sizes
    // would cut the 2 x 2 colour cell.
    if (width <= 0 || height <= 0 || width % 2 || height % 2) return false;
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!tif) return false;
    static const std::uint8_t kVersion[4] = { 1, 4, 0, 0 };
    static const std::uint16_t kRepeat[2] = { 2, 2 };
    static const std::uint8_t kPattern[4] = { 0, 1, 1, 2 }; // R G / G B
    static const std::uint32_t kWhite[1] = { 4095 };
    static const float kMatrix[9] = { 1, 0, 0, 0, 1, 0, 0, 0, 1 };
    static const float kNeutral[3] = { 1, 1, 1 };
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, 0);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, std::uint32_t(width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, std::uint32_t(height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, 32803); // CFA
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, std::uint16_t(tags.orientation));
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, std::uint32_t(height)); // one strip
    TIFFSetField(tif, TIFFTAG_MAKE, tags.make);
    TIFFSetField(tif, TIFFTAG_MODEL, tags.model);
    if (tags.dateTime) TIFFSetField(tif, TIFFTAG_DATETIME, tags.dateTime);
    // libtiff takes this tag's fixed-length array alone, while variable-length ones such as the
    // pattern below need their count first.
    TIFFSetField(tif, TIFFTAG_CFAREPEATPATTERNDIM, kRepeat);
    TIFFSetField(tif, TIFFTAG_CFAPATTERN, 4, kPattern);
    TIFFSetField(tif, TIFFTAG_DNGVERSION, kVersion);
    TIFFSetField(tif, TIFFTAG_DNGBACKWARDVERSION, kVersion);
    const QByteArray unique = QByteArray(tags.make) + ' ' + tags.model;
    TIFFSetField(tif, TIFFTAG_UNIQUECAMERAMODEL, unique.constData());
    TIFFSetField(tif, TIFFTAG_WHITELEVEL, 1, kWhite);
    TIFFSetField(tif, TIFFTAG_COLORMATRIX1, 9, kMatrix);
    TIFFSetField(tif, TIFFTAG_CALIBRATIONILLUMINANT1, std::uint16_t(21)); // D65
    TIFFSetField(tif, TIFFTAG_ASSHOTNEUTRAL, 3, kNeutral);
    std::vector<std::uint16_t> line(static_cast<std::size_t>(width));
    bool ok = true;
    for (int y = 0; y < height && ok; ++y) {
        const std::uint8_t* in = scene.row(y);
        for (int x = 0; x < width; ++x) {
            // B, G, R bytes; the photosite's colour is R on even-even, B on odd-odd, else G.
            const int channel = (y % 2 == 0) ? (x % 2 == 0 ? 2 : 1) : (x % 2 == 0 ? 1 : 0);
            // Integer arithmetic rounds down: 128 becomes 2055, and 255 becomes exactly 4095, the
            // declared white level.
            line[std::size_t(x)] = std::uint16_t(in[4 * x + channel] * 4095 / 255);
        }
        ok = TIFFWriteScanline(tif, line.data(), std::uint32_t(y), 0) == 1;
    }
    // The call stands left of && so that the directory is attempted even after a failed row, whose
    // failure still reaches the result.
    ok = TIFFWriteDirectory(tif) == 1 && ok;
    TIFFClose(tif);
    return ok;
}

ImageBuffer DngTestScene(int width, int height, int seed)
{
    static const std::uint8_t kBars[8][3] = { { 255, 255, 255 }, { 0, 0, 255 }, { 0, 255, 0 },
        { 255, 0, 0 }, { 0, 255, 255 }, { 255, 0, 255 }, { 255, 255, 0 }, { 128, 128, 128 } };
    ImageBuffer scene;
    if (!scene.resize(width, height)) return scene;
    for (int y = 0; y < height; ++y) {
        std::uint8_t* out = scene.row(y);
        // Falls from 255 at the top but stays above 55: with 100 rows, the last has 255 - 198 =
        // 57.
        const int shade = 255 - (y * 200) / (height > 1 ? height : 1);
        for (int x = 0; x < width; ++x) {
            // seed rotates the bars and must not be negative. At width 80 and seed 1, x = 79 gives
            // (7 + 1) % 8, the white bar.
            const std::uint8_t* bar = kBars[(x * 8 / width + seed) % 8];
            // At 80 x 40 this covers columns 10 to 19 and rows 5 to 9; a side under 4 leaves no
            // spot.
            const bool spot = x >= width / 8 && x < width / 4 && y >= height / 8 && y < height / 4;
            for (int c = 0; c < 3; ++c)
                out[4 * x + c] = spot ? 255 : std::uint8_t(bar[c] * shade / 255);
            out[4 * x + 3] = 255;
        }
    }
    return scene;
}
