// Writes the seed corpus of every fuzz target: small pictures of each format in the variants
// their readers handle differently (grey, palette, alpha, 16 bits, progressive, CMYK,
// interlaced, run-length, animated, tiled), a cut copy of some, and small key, list and
// language files. Usage: velunar_fuzz_seeds FOLDER (one sub-folder per target is made).
#include "core/image_buffer.h"
#include "core/picture_file.h"
#include "lang/key_file.h"
#include "lists/list_file.h"
#include "lists/list_pane.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QTemporaryDir>

#include <cgif.h>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <vector>

namespace {

// Sixteen suits the generators at once: gradient's steps of 16 end at 15 * 16 = 240 and fit a
// byte, TIFF accepts tile sides that are multiples of 16, and an icon entry stores its side in a
// single byte. Check each of these before changing it.
constexpr int kSide = 16;
// The corpus folder. main sets it before the first put, and noteUnexpectedDecodes lists it
// afterwards.
QDir g_root;
// Raised by put for each seed not written; main turns a count above zero into exit status 1.
int g_failures = 0;

// Writes one seed to the target's sub-folder. The generators return an empty array when they fail,
// so their errors are reported and counted here rather than at each call.
void put(const char* target, const QString& name, const QByteArray& bytes)
{
    g_root.mkpath(QString::fromLatin1(target));
    QFile file(g_root.filePath(QString::fromLatin1(target) + u'/' + name));
    // Emptiness is tested before the open, so a failed generator neither creates an empty file nor
    // truncates one left by an earlier run.
    if (bytes.isEmpty() || !file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "seed %s/%s not written\n", target, qPrintable(name));
        ++g_failures;
    }
}

// A picture and a cut copy (the reader's "truncated" paths).
void putWithCut(const char* target, const QString& name, const QByteArray& bytes)
{
    put(target, name, bytes);
    // Keeps the first two thirds: 300 bytes give a cut of 200. The "cut-" prefix is a contract
    // with noteUnexpectedDecodes, which expects files so named to fail.
    put(target, QStringLiteral("cut-") + name, bytes.left(bytes.size() * 2 / 3));
}

// The picture shared by the Qt and engine seeds, converted last to the format asked for.
QImage gradient(QImage::Format format)
{
    // Drawn in ARGB32 because setPixel then stores the colour and its alpha as given, whatever
    // format is wanted in the end.
    QImage image(kSide, kSide, QImage::Format_ARGB32);
    // The left half is opaque and the right half's alpha grows with the row, from 0 at the top to
    // 240. At x = 10, y = 3 the pixel has red 160, green 48, blue (10 ^ 3) * 16 = 144 and alpha
    // 48.
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            image.setPixel(x, y, qRgba(x * 16, y * 16, (x ^ y) * 16, x < 8 ? 255 : y * 16));
    return image.convertToFormat(format);
}

// Encodes through Qt's writer for the named format; a quality of -1 leaves the writer's default.
QByteArray qtBytes(
    const QImage& image, const char* format, int quality = -1, bool progressive = false)
{
    QByteArray out;
    QBuffer device(&out);
    device.open(QIODevice::WriteOnly);
    QImageWriter writer(&device, format);
    writer.setQuality(quality);
    writer.setProgressiveScanWrite(progressive);
    // Whatever a failed write left behind is dropped, so put sees an empty array and counts the
    // failure.
    if (!writer.write(image)) out.clear();
    return out;
}

// Encodes the gradient with the program's own EncodePicture, so the corpus also holds files as the
// engine saves them. A failed resize or encode gives an empty array.
QByteArray engineBytes(SaveKind kind)
{
    ImageBuffer buffer;
    const QImage image = gradient(QImage::Format_RGB32);
    if (!buffer.resize(kSide, kSide)) return {};
    // Copied row by row, 16 * 4 = 64 bytes each, so the two buffers need not have the same
    // distance between rows.
    for (int y = 0; y < kSide; ++y)
        std::memcpy(buffer.row(y), image.constScanLine(y), std::size_t(kSide) * 4);
    QByteArray out;
    return EncodePicture(buffer, kind, out) ? out : QByteArray();
}

// A file that cannot be opened gives the same empty array as an empty one, and put reports both.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// libjpeg straight: CMYK (stored inverted, as photo editors write it) or grey, with restart
// markers every row of blocks.
QByteArray libjpegBytes(int components, bool restarts)
{
    jpeg_compress_struct info {};
    jpeg_error_mgr errors {};
    // The error handler must be in place before jpeg_create_compress, which may already report
    // through it. The standard one ends the process on a fatal error, so no result is checked
    // below.
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // Given a null pointer and a zero size, the library allocates the output itself and enlarges
    // it as needed; freeing it is left to this function.
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = kSide;
    info.image_height = kSide;
    info.input_components = components;
    // Must be set before jpeg_set_defaults, which chooses the file's colour space from it.
    info.in_color_space = components == 4 ? JCS_CMYK : (components == 1 ? JCS_GRAYSCALE : JCS_RGB);
    jpeg_set_defaults(&info);
    // Comes after the defaults, which would otherwise overwrite the choice: CMYK input is stored
    // as YCCK.
    if (components == 4) jpeg_set_colorspace(&info, JCS_YCCK);
    if (restarts) info.restart_in_rows = 1;
    jpeg_start_compress(&info, TRUE);
    std::vector<unsigned char> row(std::size_t(kSide) * std::size_t(components));
    while (info.next_scanline < info.image_height) {
        for (std::size_t i = 0; i < row.size(); ++i)
            row[i] = static_cast<unsigned char>(255 - (i * 7 + info.next_scanline * 13) % 256);
        JSAMPROW rows[] = { row.data() };
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // The pointer and size are final only after jpeg_finish_compress. The bytes are copied here
    // because destroying the compressor does not release the output, which is freed next.
    QByteArray bytes(reinterpret_cast<const char*>(out), qsizetype(size));
    std::free(out);
    return bytes;
}

// The write callback of libpngBytes. The library delivers the file in pieces, each appended to the
// array registered with png_set_write_fn.
void appendPng(png_structp png, png_bytep data, png_size_t length)
{
    static_cast<QByteArray*>(png_get_io_ptr(png))
        ->append(reinterpret_cast<const char*>(data), qsizetype(length));
}

// libpng straight: interlaced (Adam7) and/or 16 bits a sample.
QByteArray libpngBytes(int depth, int colourType, bool interlaced)
{
    QByteArray out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // With no error function given, libpng reports a fatal error by jumping back here, so a fault
    // in the calls below ends in an empty array.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, appendPng, nullptr);
    png_set_IHDR(png, info, kSide, kSide, depth, colourType,
        interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
        PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const int channels = colourType == PNG_COLOR_TYPE_RGB_ALPHA ? 4
        : colourType == PNG_COLOR_TYPE_RGB                      ? 3
        : colourType == PNG_COLOR_TYPE_GRAY_ALPHA               ? 2
                                                                : 1;
    // Holds for depths of 8 and 16, where a sample is whole bytes: RGB at 16 bits takes 16 * 3 * 2
    // = 96 bytes a row. A smaller depth would give zero.
    const std::size_t rowBytes
        = std::size_t(kSide) * std::size_t(channels) * std::size_t(depth / 8);
    std::vector<png_byte> pixels(rowBytes * kSide);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = png_byte(i * 31);
    // png_write_image takes the whole picture as row pointers, since Adam7 goes over the rows in
    // several passes.
    std::vector<png_bytep> rows(kSide);
    for (int y = 0; y < kSide; ++y)
        rows[std::size_t(y)] = pixels.data() + rowBytes * std::size_t(y);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// libtiff straight, through a file: bits a sample, samples a pixel, tiles or strips.
QByteArray libtiffBytes(
    const QTemporaryDir& dir, int bits, int samples, bool tiled, int compression, int photometric)
{
    const QString path = dir.filePath(QStringLiteral("seed.tif"));
    // Every call reuses the one name, so the previous seed is removed first.
    QFile::remove(path);
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!tif) return {};
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kSide);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kSide);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
    // RGB accounts for three samples, so the fourth must be declared, here as alpha not multiplied
    // into the colours. In a separated (CMYK) picture the fourth sample is an ink, hence the test
    // on photometric.
    if (samples == 4 && photometric == PHOTOMETRIC_RGB) {
        const uint16_t extra[] = { EXTRASAMPLE_UNASSALPHA };
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    if (photometric == PHOTOMETRIC_PALETTE) {
        // A colour map needs one entry for each value a sample can take, 16 for 4 bits. Its values
        // are 16 bits wide: the last of those 16 is 15 * 4099 = 61485. The same map serves red,
        // green and blue, so the colours are greys.
        std::vector<uint16_t> map(std::size_t(1) << bits);
        for (std::size_t i = 0; i < map.size(); ++i)
            map[i] = uint16_t(i * 4099);
        TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data(), map.data());
    }
    // Multiplied before dividing, so samples smaller than a byte count correctly: 16 pixels of 4
    // bits take 8 bytes.
    const std::size_t rowBytes = std::size_t(kSide) * std::size_t(samples) * std::size_t(bits) / 8;
    std::vector<uint8_t> pixels(rowBytes * kSide);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = uint8_t(i * 37);
    bool ok = true;
    if (tiled) {
        // One tile covers the whole picture, so the pixel array is already laid out as tile 0.
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, kSide);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, kSide);
        ok = TIFFWriteEncodedTile(tif, 0, pixels.data(), tmsize_t(pixels.size())) >= 0;
    } else {
        // Four rows a strip make four strips of the 16 rows, so a reader has to cross strip
        // boundaries.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 4);
        for (int y = 0; y < kSide && ok; ++y)
            ok = TIFFWriteScanline(tif, pixels.data() + rowBytes * std::size_t(y), uint32_t(y))
                >= 0;
    }
    // Closing writes what is still pending, the directory included, so the file is read back only
    // afterwards.
    TIFFClose(tif);
    return ok ? fileBytes(path) : QByteArray();
}

// The write callback of animatedGif; context is the output array, and returning 0 tells cgif the
// write succeeded.
int appendGif(void* context, const uint8_t* data, const size_t length)
{
    static_cast<QByteArray*>(context)->append(
        reinterpret_cast<const char*>(data), qsizetype(length));
    return 0;
}

// Three frames of a 16-colour palette, the last with a transparent colour.
QByteArray animatedGif()
{
    QByteArray out;
    uint8_t palette[16 * 3];
    for (int i = 0; i < 16 * 3; ++i)
        palette[i] = uint8_t(i * 5);
    CGIF_Config config {};
    config.pGlobalPalette = palette;
    config.attrFlags = CGIF_ATTR_IS_ANIMATED;
    config.width = kSide;
    config.height = kSide;
    config.numGlobalPaletteEntries = 16;
    config.pWriteFn = appendGif;
    config.pContext = &out;
    CGIF* gif = cgif_newgif(&config);
    if (!gif) return {};
    std::vector<uint8_t> indexes(std::size_t(kSide) * kSide);
    for (int frame = 0; frame < 3; ++frame) {
        // Indexes stay below the 16 palette entries, and since the width is also 16, each frame is
        // a set of vertical stripes shifted by 5 from the one before.
        for (std::size_t i = 0; i < indexes.size(); ++i)
            indexes[i] = uint8_t((i + std::size_t(frame) * 5) % 16);
        CGIF_FrameConfig fc {};
        fc.pImageData = indexes.data();
        fc.delay = 10;
        // Index 3 becomes transparent in the last frame, where column 9 holds it: (9 + 2 * 5) % 16
        // = 3.
        if (frame == 2) {
            fc.attrFlags = CGIF_FRAME_ATTR_HAS_SET_TRANS;
            fc.transIndex = 3;
        }
        cgif_addframe(gif, &fc);
    }
    // The array holds a complete file only once cgif_close has succeeded; any other result
    // discards it.
    return cgif_close(gif) == 0 ? out : QByteArray();
}

// Appends the low bytes of v, lowest first, as BMP and ICO store numbers: 118 in 4 bytes becomes
// 76 00 00 00 in hexadecimal. At most 4 bytes may be asked for, as a shift by 32 is undefined.
void putLe(QByteArray& b, quint32 v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        b.append(char((v >> (8 * i)) & 0xFF));
}

// A BMP of 8 or 4 bits a pixel; compression 0 (rows), 1 (RLE8) or 2 (RLE4); topDown stores a
// negative height.
QByteArray handBmp(int bits, int compression, bool topDown)
{
    QByteArray data;
    if (compression == 0) {
        // BMP rows are padded to a multiple of 4 bytes: 16 bytes at 8 bits a pixel, 8 bytes at 4
        // bits.
        const int rowBytes = ((kSide * bits + 31) / 32) * 4;
        // The palette has 16 colours. At 8 bits a byte is one index and is masked to 0 to 15; at 4
        // bits it holds two indexes, and every value is valid.
        for (int y = 0; y < kSide; ++y)
            for (int i = 0; i < rowBytes; ++i)
                data.append(char((y * 3 + i) & (bits == 8 ? 0x0F : 0xFF)));
    } else {
        // At 8 bits a row is a run of 12 pixels and 4 literal ones, 16 in all. Row 5 reads 0C 05,
        // 00 04 01 02 03 04, 00 00 in hexadecimal.
        for (int y = 0; y < kSide; ++y) {
            // One run of the row's colour, then an absolute stretch of four pixels.
            data.append(char(kSide - 4)).append(char(bits == 8 ? y % 16 : 0x12));
            // A zero byte followed by 3 or more announces that many literal pixels; 0, 1 and 2 in
            // that place are control codes, so a stretch cannot be shorter than three.
            data.append('\0').append('\4');
            if (bits == 8)
                data.append("\1\2\3\4", 4);
            else
                data.append("\x12\x34", 2).append("\0\0", 2);
            // The length is passed because the text form of append would stop at the first zero
            // byte.
            data.append("\0\0", 2); // end of line
        }
        data.append("\0\1", 2); // end of picture
    }
    const int colours = 16;
    QByteArray b("BM");
    // The pixels start after the 14-byte file header, the 40-byte information header and 16
    // palette entries of 4 bytes: 14 + 40 + 64 = 118.
    const quint32 offset = 14 + 40 + colours * 4;
    putLe(b, offset + quint32(data.size()), 4);
    putLe(b, 0, 4);
    putLe(b, offset, 4);
    putLe(b, 40, 4);
    putLe(b, kSide, 4);
    // A negative height is stored in two's complement: -16 becomes F0 FF FF FF.
    putLe(b, topDown ? quint32(-kSide) : quint32(kSide), 4);
    putLe(b, 1, 2);
    putLe(b, quint32(bits), 2);
    putLe(b, quint32(compression), 4);
    putLe(b, quint32(data.size()), 4);
    putLe(b, 2835, 4);
    putLe(b, 2835, 4);
    putLe(b, colours, 4);
    putLe(b, 0, 4);
    // Each component grows without carrying into the next. Entry 15 is 0xF0E1C3, written as blue
    // C3, green E1, red F0 and a zero byte.
    for (int i = 0; i < colours; ++i)
        putLe(b, quint32(i * 0x100F0D), 4);
    return b + data;
}

// An icon file holding a PNG picture (as large icons are stored).
QByteArray pngIcon(const QByteArray& png)
{
    QByteArray b;
    putLe(b, 0, 2);
    putLe(b, 1, 2);
    putLe(b, 1, 2);
    b.append(char(kSide)).append(char(kSide)).append('\0').append('\0');
    putLe(b, 1, 2);
    putLe(b, 32, 2);
    putLe(b, quint32(png.size()), 4);
    // The picture follows the 6-byte header and one 16-byte entry, at offset 22.
    putLe(b, 22, 4);
    return b + png;
}

// Writes the seeds of the picture targets. The folder is scratch space for the libtiff ones, which
// are written to a file and read back.
void pictureSeeds(const QTemporaryDir& dir)
{
    const QImage rgb = gradient(QImage::Format_RGB32);
    const QImage grey = gradient(QImage::Format_Grayscale8);
    const QImage alpha = gradient(QImage::Format_ARGB32);
    // Converted by way of RGB32, so the palette is built from colours without the gradient's
    // alpha.
    const QImage palette = gradient(QImage::Format_RGB32).convertToFormat(QImage::Format_Indexed8);
    const QImage mono = gradient(QImage::Format_RGB32).convertToFormat(QImage::Format_Mono);
    const QImage deep = gradient(QImage::Format_RGBA64);
    const QImage deepGrey = gradient(QImage::Format_Grayscale16);

    // Both JPEG targets get the same files, as one decodes them whole and the other in bands.
    for (const char* target : { "fuzz_jpeg", "fuzz_jpeg_bands" }) {
        putWithCut(target, QStringLiteral("engine.jpg"), engineBytes(SaveKind::Jpeg));
        put(target, QStringLiteral("q75-420.jpg"), qtBytes(rgb, "jpeg", 75));
        putWithCut(target, QStringLiteral("progressive.jpg"), qtBytes(rgb, "jpeg", 90, true));
        put(target, QStringLiteral("grey.jpg"), libjpegBytes(1, false));
        putWithCut(target, QStringLiteral("cmyk.jpg"), libjpegBytes(4, false));
        put(target, QStringLiteral("restarts.jpg"), libjpegBytes(3, true));
    }

    putWithCut("fuzz_png", QStringLiteral("engine.png"), engineBytes(SaveKind::Png));
    put("fuzz_png", QStringLiteral("grey.png"), qtBytes(grey, "png"));
    put("fuzz_png", QStringLiteral("palette.png"), qtBytes(palette, "png"));
    put("fuzz_png", QStringLiteral("mono.png"), qtBytes(mono, "png"));
    put("fuzz_png", QStringLiteral("alpha.png"), qtBytes(alpha, "png"));
    put("fuzz_png", QStringLiteral("rgba16.png"), qtBytes(deep, "png"));
    put("fuzz_png", QStringLiteral("grey16.png"), qtBytes(deepGrey, "png"));
    putWithCut(
        "fuzz_png", QStringLiteral("interlaced.png"), libpngBytes(8, PNG_COLOR_TYPE_RGB, true));
    put("fuzz_png", QStringLiteral("interlaced-rgb16.png"),
        libpngBytes(16, PNG_COLOR_TYPE_RGB, true));
    put("fuzz_png", QStringLiteral("grey-alpha.png"),
        libpngBytes(8, PNG_COLOR_TYPE_GRAY_ALPHA, false));

    putWithCut("fuzz_gif", QStringLiteral("engine.gif"), engineBytes(SaveKind::Gif));
    putWithCut("fuzz_gif", QStringLiteral("animated.gif"), animatedGif());

    putWithCut("fuzz_bmp", QStringLiteral("engine.bmp"), engineBytes(SaveKind::Bmp));
    put("fuzz_bmp", QStringLiteral("palette.bmp"), qtBytes(palette, "bmp"));
    put("fuzz_bmp", QStringLiteral("mono.bmp"), qtBytes(mono, "bmp"));
    put("fuzz_bmp", QStringLiteral("alpha.bmp"), qtBytes(alpha, "bmp"));
    put("fuzz_bmp", QStringLiteral("indexed4.bmp"), handBmp(4, 0, false));
    putWithCut("fuzz_bmp", QStringLiteral("rle8.bmp"), handBmp(8, 1, false));
    put("fuzz_bmp", QStringLiteral("rle4.bmp"), handBmp(4, 2, false));
    put("fuzz_bmp", QStringLiteral("top-down.bmp"), handBmp(8, 0, true));

    putWithCut("fuzz_tiff", QStringLiteral("engine-lzw.tif"), engineBytes(SaveKind::Tiff));
    put("fuzz_tiff", QStringLiteral("grey.tif"), qtBytes(grey, "tiff"));
    put("fuzz_tiff", QStringLiteral("palette.tif"), qtBytes(palette, "tiff"));
    put("fuzz_tiff", QStringLiteral("rgba16.tif"), qtBytes(deep, "tiff"));
    put("fuzz_tiff", QStringLiteral("tiled-rgb16.tif"),
        libtiffBytes(dir, 16, 3, true, COMPRESSION_NONE, PHOTOMETRIC_RGB));
    put("fuzz_tiff", QStringLiteral("tiled-rgba-deflate.tif"),
        libtiffBytes(dir, 8, 4, true, COMPRESSION_ADOBE_DEFLATE, PHOTOMETRIC_RGB));
    put("fuzz_tiff", QStringLiteral("packbits-grey.tif"),
        libtiffBytes(dir, 8, 1, false, COMPRESSION_PACKBITS, PHOTOMETRIC_MINISBLACK));
    // DecodeTiff's row-by-row path is declared for 8-bit palettes, so this 4-bit one and the CMYK
    // file below reach its other routes.
    put("fuzz_tiff", QStringLiteral("palette4.tif"),
        libtiffBytes(dir, 4, 1, false, COMPRESSION_NONE, PHOTOMETRIC_PALETTE));
    put("fuzz_tiff", QStringLiteral("cmyk.tif"),
        libtiffBytes(dir, 8, 4, false, COMPRESSION_LZW, PHOTOMETRIC_SEPARATED));

    putWithCut("fuzz_ico", QStringLiteral("alpha.ico"), qtBytes(alpha, "ico"));
    put("fuzz_ico", QStringLiteral("palette.ico"), qtBytes(palette, "ico"));
    put("fuzz_ico", QStringLiteral("png-inside.ico"), pngIcon(qtBytes(alpha, "png")));
}

// Writes the seeds of the key, list and language targets. The folder must end with a slash,
// because file names are appended to it directly.
void textSeeds(const QString& languageFolder)
{
    const QByteArray bom8("\xEF\xBB\xBF");
    // Gathers the awkward cases of the syntax: a key before any section, names that differ in case
    // alone, a line without "=", an empty name, hexadecimal and negative numbers, lone CR and LF
    // line ends, and bytes that are not valid UTF-8.
    const QByteArray plain = "; comment\r\nbefore=dropped\r\n[Section]\r\nkey = value \r\n"
                             "Key=second of the same name\r\nnoequals\r\n=empty name\r\n"
                             "hex=0x1F\r\ndollar=$ff\r\nneg=-12\r\n[section]\r\nmore=1\r\n\r\n"
                             "[Other]\rcr=only\rlf=only\n\xE9t\xE9=\x80\x81\r\n";
    put("fuzz_key_file", QStringLiteral("ansi.ini"), plain);
    put("fuzz_key_file", QStringLiteral("utf8.ini"),
        bom8 + QByteArray("[Sect\xC3\xA9]\r\nk=\xE2\x82\xAC \xF0\x9F\x8C\x8C\r\n"));
    // Includes a character of four UTF-8 bytes, which takes a surrogate pair in both UTF-16 files.
    const QString unicode = QString::fromUtf8("[Été]\r\nclé=ciel \xF0\x9F\x8C\x8C\r\n");
    put("fuzz_key_file", QStringLiteral("utf16le.ini"),
        EncodeKeyFileText(unicode, TextEncoding::Utf16LE));
    put("fuzz_key_file", QStringLiteral("utf16be.ini"),
        EncodeKeyFileText(unicode, TextEncoding::Utf16BE));

    // Built through ListPane and WriteListDocument, the calls the list target itself uses, so this
    // seed follows the program's own layout.
    ListPane pane;
    pane.append(QStringLiteral("/data/night/IMG_0001.JPG"));
    pane.append(QStringLiteral("/data/night/IMG_0002.JPG"), false);
    pane.append(QString::fromUtf8("/data/nuit étoilée/€ 3.png"));
    pane.entry(1).highlighted = true;
    KeyFile list;
    WriteListDocument(pane, list);
    put("fuzz_list_file", QStringLiteral("three.lst"), list.serialized());
    // The count is written in the "$" form, and the second entry has a name and no other key.
    put("fuzz_list_file", QStringLiteral("hex-count.lst"),
        "[List]\r\ncount=$2\r\n[L0000]\r\nname=a.jpg\r\nslct=1\r\nchck=0\r\n[L0001]\r\n"
        "name=b.jpg\r\n");
    // The count says 5 while a single entry, numbered 3, is present.
    put("fuzz_list_file", QStringLiteral("count-beyond.lst"),
        "[Application]\r\nname=Velunar\r\n[List]\r\ncount=5\r\n[L0003]\r\nname=d.jpg\r\n");
    // A list file is a key-file document, so its bytes serve that target too.
    put("fuzz_key_file", QStringLiteral("three.lst"), list.serialized());

    const QByteArray controls
        = "[File]\r\nLanguage=Test\r\n[Strings]\r\n"
          "[LngForm]\r\nCaption=T\r\n[LngForm.ComboBoxTest]\r\nItemsCount=3\r\n"
          "Items0=a\r\nItems1=b\r\nItems2=c\r\nItemIndex=2\r\n"
          "[FormAbout]\r\nCaption=About\r\n[FormAbout.Memo1]\r\n"
          "ItemsCount=2\r\nLines0=one\r\nLines1=two\r\n";
    put("fuzz_language_file", QStringLiteral("controls.lng"), controls);
    put("fuzz_key_file", QStringLiteral("controls.lng"), controls);
    // The shipped language files are seeds for both targets. One that cannot be read comes back
    // empty and counts as two failures.
    for (const char* name : { "en.lng", "fr.lng" }) {
        const QByteArray shipped = fileBytes(languageFolder + QLatin1String(name));
        put("fuzz_language_file", QString::fromLatin1(name), shipped);
        put("fuzz_key_file", QString::fromLatin1(name), shipped);
    }
}

// Says which picture seeds do not behave as made: a whole one that fails, a cut one that loads.
// Either is still a seed; the note tells what the reader made of it.
void noteUnexpectedDecodes()
{
    for (const QString& target : g_root.entryList({ QStringLiteral("fuzz_*") }, QDir::Dirs)) {
        // The text targets' names end in "_file"; their seeds are not pictures and are skipped.
        if (target.endsWith(QLatin1String("_file"))) continue;
        const QDir folder(g_root.filePath(target));
        for (const QString& name : folder.entryList(QDir::Files)) {
            const QByteArray bytes = fileBytes(folder.filePath(name));
            ImageBuffer picture;
            const IoStatus status = DecodePictureData(picture,
                reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                std::size_t(bytes.size()));
            // Equal values are the unexpected cases: a cut file that loads (true and true) or a
            // whole one that fails (false and false). The note leaves g_failures alone, so it does
            // not change the exit status.
            if (bool(status) == name.startsWith(QLatin1String("cut-")))
                std::printf("note: %s/%s %s\n", qPrintable(target), qPrintable(name),
                    status ? "loads" : qPrintable(QStringLiteral("fails: ") + status.message));
        }
    }
}

} // namespace

// Exits with 2 on wrong usage, 1 when a seed could not be written and 0 otherwise.
int main(int argc, char** argv)
{
    // Created first because Qt needs the application object to find its image format plugins.
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: velunar_fuzz_seeds FOLDER\n");
        return 2;
    }
    // Must precede the seed functions, since put builds its paths from it.
    g_root = QDir(QString::fromLocal8Bit(argv[1]));
    g_root.mkpath(QStringLiteral("."));
    QTemporaryDir dir;
    pictureSeeds(dir);
    textSeeds(QStringLiteral(VELUNAR_LNG_DIR "/"));
    // Runs last because it reads the seeds back from the folder, which may also hold files of an
    // earlier run.
    noteUnexpectedDecodes();
    return g_failures == 0 ? 0 : 1;
}
