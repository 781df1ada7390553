#include "core/qt_codec.h"

#include <QBuffer>
#include <QDebug>
#include <QImageReader>
#include <QImageWriter>

#include <algorithm>
#include <cstring>

namespace {

quint32 little32(const uchar* d)
{
    return quint32(d[0]) | quint32(d[1]) << 8 | quint32(d[2]) << 16 | quint32(d[3]) << 24;
}

int little16(const uchar* d)
{
    return int(d[0]) | int(d[1]) << 8;
}

// Counts the pixels an image's LZW codes stand for, reading only the lengths of the strings
// (nothing is decoded into pixels), and stops once area pixels are reached. i is at the code
// size byte; data sub-blocks follow. Returns the pixels counted.
qint64 gifPixelsInData(const uchar* d, qsizetype n, qsizetype i, qint64 area)
{
    const int minSize = i < n ? d[i++] : 0;
    if (minSize < 1 || minSize > 11) return 0;
    const int clear = 1 << minSize;
    const int end = clear + 1;
    int codeSize = minSize + 1;
    int next = clear + 2;
    int previous = -1;
    int lengths[4096];
    for (int c = 0; c < clear; ++c)
        lengths[c] = 1;
    qsizetype blockLeft = 0;
    quint32 bits = 0;
    int bitCount = 0;
    qint64 pixels = 0;
    while (pixels < area) {
        while (bitCount < codeSize) {
            if (blockLeft == 0) {
                if (i >= n || d[i] == 0) return pixels; // the data ends here
                blockLeft = d[i++];
            }
            if (i >= n) return pixels;
            bits |= quint32(d[i++]) << bitCount;
            bitCount += 8;
            --blockLeft;
        }
        const int code = int(bits & ((1u << codeSize) - 1));
        bits >>= codeSize;
        bitCount -= codeSize;
        if (code == clear) {
            codeSize = minSize + 1;
            next = clear + 2;
            previous = -1;
            continue;
        }
        if (code == end) return pixels;
        int length;
        if (previous < 0) {
            if (code >= clear) return pixels; // damaged: Qt's reader says so
            length = 1;
        } else if (code < next && code != clear && code != end) {
            length = lengths[code];
            if (next < 4096) lengths[next++] = lengths[previous] + 1;
        } else if (code == next && next < 4096) {
            length = lengths[previous] + 1;
            lengths[next++] = length;
        } else {
            return pixels;
        }
        pixels += length;
        previous = code;
        if (next == (1 << codeSize) && codeSize < 12) ++codeSize;
    }
    return pixels;
}

bool isGif(const uchar* d, qsizetype n)
{
    return n >= 6 && (std::memcmp(d, "GIF87a", 6) == 0 || std::memcmp(d, "GIF89a", 6) == 0);
}

// Walks the block structure of a GIF up to its first image descriptor; the descriptor's
// position, or -1 when the data ends or holds junk before any image.
qsizetype gifFirstImage(const uchar* d, qsizetype n)
{
    qsizetype i = 13;
    if (n < i) return -1;
    if (d[10] & 0x80) i += 3 * (qsizetype(1) << ((d[10] & 7) + 1));
    const auto skipSubBlocks = [&]() {
        while (i < n) {
            const int length = d[i++];
            if (length == 0) return true;
            i += length;
        }
        return false;
    };
    while (i < n) {
        const uchar block = d[i++];
        if (block == 0x21) { // extension: label, then sub-blocks
            if (i >= n) return -1;
            const uchar label = d[i++];
            // Qt's reader takes the first sub-block of a graphic control or application
            // extension whatever its length: an empty one does not end the extension, and the
            // next byte is the length of another sub-block.
            if (label == 0xF9 || label == 0xFF) {
                if (i >= n) return -1;
                i += 1 + qsizetype(d[i]);
            }
            if (!skipSubBlocks()) return -1;
        } else if (block == 0x2C) { // image: descriptor, colour table, code size, data
            return i + 9 <= n ? i : -1;
        } else {
            return -1; // the trailer or junk before any image
        }
    }
    return -1;
}

} // namespace

const char* GifFirstImageFault(const std::uint8_t* d, std::size_t size)
{
    const auto n = qsizetype(size);
    qsizetype i = gifFirstImage(d, n);
    if (i < 0) return PictureReason::Truncated;
    const qint64 area = qint64(little16(d + i + 4)) * little16(d + i + 6);
    if (area == 0) return PictureReason::Damaged;
    const uchar flags = d[i + 8];
    i += 9;
    if (flags & 0x80) i += 3 * (qsizetype(1) << ((flags & 7) + 1));
    if (i >= n) return PictureReason::Truncated;
    return gifPixelsInData(d, n, i, area) >= area ? nullptr : PictureReason::Truncated;
}

namespace {

// Whether an uncompressed BMP's rows (as its header declares them) lie inside the file; for
// compressed ones, that some pixel data does.
bool bmpPixelsInFile(const uchar* d, qsizetype n)
{
    const quint64 offset = little32(d + 10);
    if (offset >= quint64(n)) return false;
    if (n < 18) return true;
    const quint32 header = little32(d + 14);
    qint64 width, height;
    int bitsPerPixel;
    quint32 compression = 0;
    // Qt's reader takes the header sizes of the Windows forms (40, 64, 108, 124 bytes) with
    // 32-bit sizes and a compression field, and any other as the old core header: 16-bit
    // sizes, uncompressed.
    if (header == 40 || header == 64 || header == 108 || header == 124) {
        if (n < 34) return false;
        width = qint32(little32(d + 18));
        height = qint32(little32(d + 22));
        bitsPerPixel = little16(d + 28);
        compression = little32(d + 30);
    } else {
        if (n < 26) return false;
        width = qint16(little16(d + 18));
        height = qint16(little16(d + 20));
        bitsPerPixel = little16(d + 24);
    }
    // Uncompressed rows (BI_RGB, BI_BITFIELDS, BI_ALPHABITFIELDS) are padded to 4 bytes.
    if (compression != 0 && compression != 3 && compression != 6) return true;
    width = width < 0 ? -width : width;
    height = height < 0 ? -height : height;
    const quint64 stride = (quint64(width) * quint64(bitsPerPixel) + 31) / 32 * 4;
    const quint64 rows = quint64(height);
    // Rows never begin inside the headers and colour table, whatever the offset field says
    // (a reader then takes them from after the table).
    const bool core = !(header == 40 || header == 64 || header == 108 || header == 124);
    quint64 colours = 0;
    if (bitsPerPixel <= 8) {
        const quint32 used = core || n < 50 ? 0 : little32(d + 46);
        colours = used ? used : quint64(1) << bitsPerPixel;
    }
    const quint64 masks = header != 40 ? 0 : compression == 3 ? 12 : compression == 6 ? 16 : 0;
    const quint64 start = std::max<quint64>(
        offset, 14 + quint64(core ? 12 : header) + colours * (core ? 3 : 4) + masks);
    if (start >= quint64(n)) return false;
    if (stride != 0 && rows > (quint64(n) - start) / stride) return false;
    return start + stride * rows <= quint64(n);
}

// Qt's readers return what they decoded of a cut PNG, GIF or BMP, so those are checked for a
// complete stream here: why the data cannot be read whole, or null.
const char* incompleteBecause(const QByteArray& bytes)
{
    const auto* d = reinterpret_cast<const uchar*>(bytes.constData());
    const qsizetype n = bytes.size();
    if (n >= 8 && std::memcmp(d, "\x89PNG\r\n\x1a\n", 8) == 0)
        return bytes.indexOf(QByteArrayLiteral("IEND")) >= 0 ? nullptr : PictureReason::Truncated;
    if (isGif(d, n)) return GifFirstImageFault(d, std::size_t(n));
    if (n >= 14 && d[0] == 'B' && d[1] == 'M') {
        const quint32 declared = little32(d + 2);
        const bool whole = (declared == 0 || quint64(n) >= declared) && bmpPixelsInFile(d, n);
        return whole ? nullptr : PictureReason::Truncated;
    }
    return nullptr;
}

const char* reasonFor(QImageReader::ImageReaderError error)
{
    return error == QImageReader::UnsupportedFormatError ? PictureReason::Unsupported
                                                         : PictureReason::Damaged;
}

thread_local int t_muted = 0;
QtMessageHandler g_previousHandler = nullptr;

void mutingHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (t_muted > 0 && type != QtFatalMsg) return;
    if (g_previousHandler) g_previousHandler(type, context, message);
}

} // namespace

QtReaderMessagesMuted::QtReaderMessagesMuted()
{
    static const bool installed = [] {
        g_previousHandler = qInstallMessageHandler(&mutingHandler);
        return true;
    }();
    (void)installed;
    ++t_muted;
}

QtReaderMessagesMuted::~QtReaderMessagesMuted()
{
    --t_muted;
}

bool GifPictureSize(const std::uint8_t* data, std::size_t size, int& width, int& height)
{
    const qsizetype n = qsizetype(size);
    if (!data || !isGif(data, n) || n < 10) return false;
    width = little16(data + 6);
    height = little16(data + 8);
    if (width == 0 || height == 0) {
        const qsizetype i = gifFirstImage(data, n);
        if (i < 0) return false;
        if (width == 0) width = little16(data + i) + little16(data + i + 4);
        if (height == 0) height = little16(data + i + 2) + little16(data + i + 6);
    }
    return width > 0 && height > 0;
}

IoStatus DecodeWithQt(ImageBuffer& buffer, const QByteArray& bytes)
{
    const QtReaderMessagesMuted muted;
    QBuffer device;
    device.setData(bytes);
    if (!device.open(QIODevice::ReadOnly)) return PictureFailure(PictureReason::Damaged);
    QImageReader reader(&device);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(false);
    QSize declared = reader.size();
    if (int w = 0, h = 0;
        GifPictureSize(reinterpret_cast<const uchar*>(bytes.constData()), bytes.size(), w, h))
        declared = QSize(w, h);
    if (declared.isValid() && !FitsInMemory(declared.width(), declared.height()))
        return PictureFailure(PictureReason::TooLarge);
    if (const char* fault = incompleteBecause(bytes)) return PictureFailure(fault);
    // Our own size check above is the real guard; Qt's default limit (128 MiB) would refuse
    // ordinary camera frames. Set once: the limit is process-wide.
    static const bool limitSet = [] {
        QImageReader::setAllocationLimit(
            int(std::min<std::size_t>(MaxPictureBytes() >> 20, 1 << 30)));
        return true;
    }();
    (void)limitSet;
    // Where Qt's handler allocates the picture through QImageIOHandler::allocateImage (BMP does,
    // GIF keeps its own), an image of the declared size and format already in place is
    // reused: it decodes straight into the frame's storage. Only 32-bit formats, whose rows
    // are the frame's: handlers read whole image rows of bytesPerLine() from the file.
    const QImage::Format format = reader.imageFormat();
    const bool wrappable = format == QImage::Format_RGB32 || format == QImage::Format_ARGB32
        || format == QImage::Format_ARGB32_Premultiplied;
    const bool wrapped = wrappable && declared.isValid() && !declared.isEmpty()
        && buffer.resize(declared.width(), declared.height());
    QImage image;
    if (wrapped) {
        // Qt's readers leave the pixels a run-length picture skips (and those past data that
        // ends early) as they found them: black, as in a fresh picture, not the frame's old
        // content.
        std::memset(buffer.bits(), 0, buffer.byteCount());
        image = QImage(
            buffer.bits(), buffer.width(), buffer.height(), qsizetype(buffer.stride()), format);
    } else if (format != QImage::Format_Invalid && declared.isValid() && !declared.isEmpty()) {
        // The same for Qt's own picture in the handler's format (8-bit and less: a quarter of
        // the frame or less), which the handler then reuses.
        image = QImage(declared, format);
        if (!image.isNull()) image.fill(0);
    }
    if (!reader.read(&image) || image.isNull()) return PictureFailure(reasonFor(reader.error()));
    if (!FitsInMemory(image.width(), image.height()))
        return PictureFailure(PictureReason::TooLarge);
    const bool inFrame = wrapped && image.constBits() == buffer.bits()
        && image.size() == QSize(buffer.width(), buffer.height())
        && image.bytesPerLine() == qsizetype(buffer.stride());
    if (!inFrame && !buffer.resize(image.width(), image.height()))
        return PictureFailure(PictureReason::OutOfMemory);
    // Transparent pixels are drawn over black: premultiplying is exactly that composition.
    const QImage::Format target
        = image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    // Converted a band of rows at a time (into the rows it came from, when Qt decoded into the
    // frame), so no second whole picture is made.
    const int bandRows = std::max(1, int((std::size_t(1) << 20) / buffer.stride()));
    for (int first = 0; first < image.height(); first += bandRows) {
        const int rows = std::min(bandRows, image.height() - first);
        QImage band(
            image.constScanLine(first), image.width(), rows, image.bytesPerLine(), image.format());
        if (!image.colorTable().isEmpty()) band.setColorTable(image.colorTable());
        band = band.convertToFormat(target);
        if (band.isNull()) return PictureFailure(PictureReason::OutOfMemory);
        for (int y = 0; y < rows; ++y) {
            const auto* src = reinterpret_cast<const std::uint32_t*>(band.constScanLine(y));
            auto* dst = reinterpret_cast<std::uint32_t*>(buffer.row(first + y));
            for (int x = 0; x < image.width(); ++x)
                dst[x] = src[x] | 0xFF000000u;
        }
    }
    return IoStatus::success();
}

IoStatus EncodeWithQt(const QImage& image, SaveKind kind, QByteArray& out)
{
    QBuffer device(&out);
    if (!device.open(QIODevice::WriteOnly)) return PictureFailure(PictureReason::OutOfMemory);
    const char* format = kind == SaveKind::Png ? "png" : (kind == SaveKind::Tiff ? "tiff" : "bmp");
    QImageWriter writer(&device, format);
    if (kind == SaveKind::Tiff) writer.setCompression(1); // LZW
    // errorString() reads "Unknown error" even after a good write: only write()'s result counts.
    if (!writer.write(image)) return IoStatus::failure(writer.errorString());
    return IoStatus::success();
}

IoStatus EncodeWithQt(const ImageBuffer& buffer, SaveKind kind, QByteArray& out)
{
    const QImage image(buffer.bits(), buffer.width(), buffer.height(), qsizetype(buffer.stride()),
        QImage::Format_RGB32);
    return EncodeWithQt(image, kind, out);
}

IoStatus ReadWithQt(ImageBuffer& buffer, PictureInput& input)
{
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    const IoStatus read = input.whole(data, size);
    if (!read) return read;
    return DecodeWithQt(
        buffer, QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size)));
}

QSize QtReaderSize(const std::uint8_t* data, std::size_t size)
{
    if (!data || size == 0) return {};
    const QtReaderMessagesMuted muted;
    QBuffer device;
    device.setData(QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (!device.open(QIODevice::ReadOnly)) return {};
    QImageReader reader(&device);
    reader.setDecideFormatFromContent(true);
    return reader.size();
}

bool QtDeclaredSize(const std::uint8_t* data, std::size_t size, int& width, int& height)
{
    const QSize declared = QtReaderSize(data, size);
    if (!declared.isValid() || declared.isEmpty()) return false;
    width = declared.width();
    height = declared.height();
    return true;
}
