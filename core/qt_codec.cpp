#include "core/qt_codec.h"

#include "core/picture_file.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>

#include <algorithm>
#include <cstring>

namespace {

// Walks the block structure of a GIF up to the end of its first image's data.
bool gifFirstImageComplete(const uchar* d, qsizetype n)
{
    qsizetype i = 13;
    if (n < i) return false;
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
            if (++i > n || !skipSubBlocks()) return false;
        } else if (block == 0x2C) { // image: descriptor, colour table, code size, data
            if (i + 9 > n) return false;
            const uchar flags = d[i + 8];
            i += 9;
            if (flags & 0x80) i += 3 * (qsizetype(1) << ((flags & 7) + 1));
            return ++i <= n && skipSubBlocks();
        } else {
            return false; // the trailer or junk before any image
        }
    }
    return false;
}

// Qt's readers return what they decoded of a cut PNG, GIF or BMP, so those are checked for a
// complete stream here.
bool looksComplete(const QByteArray& bytes)
{
    const auto* d = reinterpret_cast<const uchar*>(bytes.constData());
    const qsizetype n = bytes.size();
    if (n >= 8 && std::memcmp(d, "\x89PNG\r\n\x1a\n", 8) == 0)
        return bytes.indexOf(QByteArrayLiteral("IEND")) >= 0;
    if (n >= 6 && (std::memcmp(d, "GIF87a", 6) == 0 || std::memcmp(d, "GIF89a", 6) == 0))
        return gifFirstImageComplete(d, n);
    if (n >= 14 && d[0] == 'B' && d[1] == 'M') {
        const quint32 declared
            = quint32(d[2]) | quint32(d[3]) << 8 | quint32(d[4]) << 16 | quint32(d[5]) << 24;
        const quint32 offset
            = quint32(d[10]) | quint32(d[11]) << 8 | quint32(d[12]) << 16 | quint32(d[13]) << 24;
        return offset < quint64(n) && (declared == 0 || quint64(n) >= declared);
    }
    return true;
}

const char* reasonFor(QImageReader::ImageReaderError error)
{
    return error == QImageReader::UnsupportedFormatError ? PictureReason::Unsupported
                                                         : PictureReason::Damaged;
}

} // namespace

PictureStatus DecodeWithQt(ImageBuffer& buffer, const QByteArray& bytes)
{
    QBuffer device;
    device.setData(bytes);
    if (!device.open(QIODevice::ReadOnly)) return PictureFailure(PictureReason::Damaged);
    QImageReader reader(&device);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(false);
    const QSize declared = reader.size();
    if (declared.isValid() && !FitsInMemory(declared.width(), declared.height()))
        return PictureFailure(PictureReason::TooLarge);
    if (!looksComplete(bytes)) return PictureFailure(PictureReason::Truncated);
    // Our own size check above is the real guard; Qt's default limit (128 MiB) would refuse
    // ordinary camera frames. Set once: the limit is process-wide.
    static const bool limitSet = [] {
        QImageReader::setAllocationLimit(
            int(std::min<std::size_t>(MaxPictureBytes() >> 20, 1 << 30)));
        return true;
    }();
    (void)limitSet;
    QImage image;
    if (!reader.read(&image) || image.isNull()) return PictureFailure(reasonFor(reader.error()));
    if (!FitsInMemory(image.width(), image.height()))
        return PictureFailure(PictureReason::TooLarge);
    // Transparent pixels are drawn over black: premultiplying is exactly that composition.
    image = image.convertToFormat(
        image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    if (image.isNull() || !buffer.resize(image.width(), image.height()))
        return PictureFailure(PictureReason::OutOfMemory);
    for (int y = 0; y < image.height(); ++y) {
        const auto* src = reinterpret_cast<const std::uint32_t*>(image.constScanLine(y));
        auto* dst = reinterpret_cast<std::uint32_t*>(buffer.row(y));
        for (int x = 0; x < image.width(); ++x)
            dst[x] = src[x] | 0xFF000000u;
    }
    return PictureStatus::success();
}

PictureStatus EncodeWithQt(const QImage& image, SaveKind kind, QByteArray& out)
{
    QBuffer device(&out);
    if (!device.open(QIODevice::WriteOnly)) return PictureFailure(PictureReason::OutOfMemory);
    const char* format = kind == SaveKind::Png ? "png" : (kind == SaveKind::Tiff ? "tiff" : "bmp");
    QImageWriter writer(&device, format);
    if (kind == SaveKind::Tiff) writer.setCompression(1); // LZW
    // errorString() reads "Unknown error" even after a good write: only write()'s result counts.
    if (!writer.write(image)) return PictureStatus::failure(writer.errorString());
    return PictureStatus::success();
}

PictureStatus EncodeWithQt(const ImageBuffer& buffer, SaveKind kind, QByteArray& out)
{
    const QImage image(buffer.bits(), buffer.width(), buffer.height(), qsizetype(buffer.stride()),
        QImage::Format_RGB32);
    return EncodeWithQt(image, kind, out);
}
