#include "core/picture_file.h"

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QSaveFile>

#include <cgif.h>
#include <libimagequant.h>
#include <turbojpeg.h>

#include <cstring>
#include <new>
#include <vector>

namespace {

thread_local QString t_lastSaveError;

// One TurboJPEG handle of each kind per thread: frames are decoded on worker threads.
struct TurboHandles {
    tjhandle decoder = nullptr;
    tjhandle encoder = nullptr;
    ~TurboHandles()
    {
        if (decoder) tjDestroy(decoder);
        if (encoder) tjDestroy(encoder);
    }
};

TurboHandles& turbo()
{
    thread_local TurboHandles handles;
    return handles;
}

bool fitsInMemory(long long width, long long height)
{
    if (width <= 0 || height <= 0 || width > 0x7fffffff || height > 0x7fffffff) return false;
    const long long bytes = width * height * 4;
    return bytes / 4 / height == width && std::size_t(bytes) <= MaxPictureBytes();
}

bool isJpegData(const uchar* data, qint64 size)
{
    return size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}

bool decodeJpeg(ImageBuffer& buffer, const uchar* data, qint64 size)
{
    TurboHandles& h = turbo();
    if (!h.decoder) h.decoder = tjInitDecompress();
    if (!h.decoder || size > 0xffffffffLL) return false;
    int width = 0, height = 0, subsamp = 0, colourspace = 0;
    if (tjDecompressHeader3(h.decoder, data, static_cast<unsigned long>(size), &width, &height,
            &subsamp, &colourspace)
        != 0)
        return false;
    if (!fitsInMemory(width, height) || !buffer.resize(width, height)) return false;
    const bool cmyk = colourspace == TJCS_CMYK || colourspace == TJCS_YCCK;
    // Any warning counts as a failure: libjpeg-turbo reports a premature end of data only as a
    // warning and hands back the rows it got, and half a frame must never pass for a whole one.
    if (tjDecompress2(h.decoder, data, static_cast<unsigned long>(size), buffer.bits(), width, 0,
            height, cmyk ? TJPF_CMYK : TJPF_BGRA, 0)
        != 0)
        return false;
    if (cmyk) {
        // Stored inverted, as photo editors write CMYK JPEGs: each plane times K.
        std::uint8_t* p = buffer.bits();
        const std::size_t n = std::size_t(width) * std::size_t(height);
        for (std::size_t i = 0; i < n; ++i, p += 4) {
            const int c = p[0], m = p[1], y = p[2], k = p[3];
            p[0] = std::uint8_t(y * k / 255);
            p[1] = std::uint8_t(m * k / 255);
            p[2] = std::uint8_t(c * k / 255);
            p[3] = 255;
        }
    }
    return true;
}

bool decodeWithQt(ImageBuffer& buffer, const QByteArray& bytes)
{
    QBuffer device;
    device.setData(bytes);
    if (!device.open(QIODevice::ReadOnly)) return false;
    QImageReader reader(&device);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(false);
    const QSize declared = reader.size();
    if (declared.isValid() && !fitsInMemory(declared.width(), declared.height())) return false;
    // Our own size check above is the real guard; Qt's default limit (128 MiB) would refuse
    // ordinary camera frames. Set once: the limit is process-wide.
    static const bool limitSet = [] {
        QImageReader::setAllocationLimit(
            int(std::min<std::size_t>(MaxPictureBytes() >> 20, 1 << 30)));
        return true;
    }();
    (void)limitSet;
    QImage image;
    if (!reader.read(&image) || image.isNull()) return false;
    if (!fitsInMemory(image.width(), image.height())) return false;
    // Transparent pixels are drawn over black: premultiplying is exactly that composition.
    image = image.convertToFormat(
        image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    if (image.isNull() || !buffer.resize(image.width(), image.height())) return false;
    for (int y = 0; y < image.height(); ++y) {
        const auto* src = reinterpret_cast<const std::uint32_t*>(image.constScanLine(y));
        auto* dst = reinterpret_cast<std::uint32_t*>(buffer.row(y));
        for (int x = 0; x < image.width(); ++x)
            dst[x] = src[x] | 0xFF000000u;
    }
    return true;
}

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

// Trailing garbage or a cut file: Qt's readers return what they decoded for some formats, so
// the formats whose readers do that are checked for a complete stream here.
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

bool loadInto(ImageBuffer& buffer, const QString& name)
{
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly)) return false;
    const qint64 size = file.size();
    if (size <= 0) return false;
    const QString ext = ExtensionOf(name).toUpper();
    if (ext == QLatin1String(".WMF") || ext == QLatin1String(".EMF"))
        return false; // no metafile renderer on this platform
    if (uchar* mapped = file.map(0, size)) {
        const bool ok = isJpegData(mapped, size) ? decodeJpeg(buffer, mapped, size) : [&] {
            const QByteArray bytes
                = QByteArray::fromRawData(reinterpret_cast<const char*>(mapped), qsizetype(size));
            return looksComplete(bytes) && decodeWithQt(buffer, bytes);
        }();
        file.unmap(mapped);
        return ok;
    }
    const QByteArray bytes = file.readAll();
    if (bytes.size() != size) return false;
    const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
    if (isJpegData(data, size)) return decodeJpeg(buffer, data, size);
    return looksComplete(bytes) && decodeWithQt(buffer, bytes);
}

QImage wrap(const ImageBuffer& buffer)
{
    return { buffer.bits(), buffer.width(), buffer.height(), qsizetype(buffer.stride()),
        QImage::Format_RGB32 };
}

bool encodeJpeg(const ImageBuffer& buffer, QByteArray& out)
{
    TurboHandles& h = turbo();
    if (!h.encoder) h.encoder = tjInitCompress();
    if (!h.encoder) return false;
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    const int rc = tjCompress2(h.encoder, buffer.bits(), buffer.width(), 0, buffer.height(),
        TJPF_BGRX, &jpeg, &size, TJSAMP_444, 100, 0);
    if (rc == 0)
        out = QByteArray(reinterpret_cast<const char*>(jpeg), qsizetype(size));
    else
        t_lastSaveError = QString::fromUtf8(tjGetErrorStr2(h.encoder));
    tjFree(jpeg);
    return rc == 0;
}

bool encodeWithQt(const ImageBuffer& buffer, const char* format, int compression, QByteArray& out)
{
    QBuffer device(&out);
    if (!device.open(QIODevice::WriteOnly)) return false;
    QImageWriter writer(&device, format);
    if (compression >= 0) writer.setCompression(compression);
    if (!writer.write(wrap(buffer))) {
        t_lastSaveError = writer.errorString();
        return false;
    }
    return true;
}

int appendToByteArray(void* context, const uint8_t* data, const size_t count)
{
    static_cast<QByteArray*>(context)->append(
        reinterpret_cast<const char*>(data), qsizetype(count));
    return 0; // CGIF_OK
}

bool encodeGif(const ImageBuffer& buffer, QByteArray& out)
{
    if (buffer.width() > 65535 || buffer.height() > 65535) {
        t_lastSaveError = QStringLiteral("picture too large for GIF");
        return false;
    }
    const std::size_t n = std::size_t(buffer.width()) * std::size_t(buffer.height());
    std::vector<std::uint8_t> rgba(n * 4);
    const std::uint8_t* s = buffer.bits();
    for (std::size_t i = 0; i < n; ++i) {
        rgba[4 * i] = s[4 * i + 2];
        rgba[4 * i + 1] = s[4 * i + 1];
        rgba[4 * i + 2] = s[4 * i];
        rgba[4 * i + 3] = 255;
    }
    liq_attr* attr = liq_attr_create();
    liq_image* image = liq_image_create_rgba(attr, rgba.data(), buffer.width(), buffer.height(), 0);
    liq_result* quantised = nullptr;
    bool ok = image && liq_image_quantize(image, attr, &quantised) == LIQ_OK;
    std::vector<std::uint8_t> indices(n);
    std::uint8_t palette[256 * 3] = {};
    int colours = 0;
    if (ok) {
        liq_set_dithering_level(quantised, 1.0f);
        ok = liq_write_remapped_image(quantised, image, indices.data(), indices.size()) == LIQ_OK;
        const liq_palette* pal = liq_get_palette(quantised);
        colours = int(pal->count);
        for (int i = 0; i < colours; ++i) {
            palette[3 * i] = pal->entries[i].r;
            palette[3 * i + 1] = pal->entries[i].g;
            palette[3 * i + 2] = pal->entries[i].b;
        }
    }
    if (quantised) liq_result_destroy(quantised);
    if (image) liq_image_destroy(image);
    liq_attr_destroy(attr);
    if (!ok) {
        t_lastSaveError = QStringLiteral("colour quantisation failed");
        return false;
    }
    if (colours < 2) colours = 2; // GIF colour tables hold at least two entries
    CGIF_Config config {};
    config.pGlobalPalette = palette;
    config.numGlobalPaletteEntries = uint16_t(colours);
    config.width = uint16_t(buffer.width());
    config.height = uint16_t(buffer.height());
    config.pWriteFn = &appendToByteArray;
    config.pContext = &out;
    CGIF* gif = cgif_newgif(&config);
    if (!gif) {
        t_lastSaveError = QStringLiteral("GIF encoder failed");
        return false;
    }
    CGIF_FrameConfig frame {};
    frame.pImageData = indices.data();
    ok = cgif_addframe(gif, &frame) == 0;
    ok = (cgif_close(gif) == 0) && ok;
    if (!ok) t_lastSaveError = QStringLiteral("GIF encoder failed");
    return ok;
}

bool encode(const ImageBuffer& buffer, SaveKind kind, QByteArray& out)
{
    switch (kind) {
    case SaveKind::Jpeg:
        return encodeJpeg(buffer, out);
    case SaveKind::Png:
        return encodeWithQt(buffer, "png", -1, out);
    case SaveKind::Tiff:
        return encodeWithQt(buffer, "tiff", 1, out); // 1 = LZW
    case SaveKind::Gif:
        return encodeGif(buffer, out);
    case SaveKind::Bmp:
        return encodeWithQt(buffer, "bmp", -1, out);
    }
    return false;
}

} // namespace

QString ExtensionOf(const QString& name)
{
    const qsizetype slash = name.lastIndexOf(u'/');
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot > slash ? name.mid(dot) : QString();
}

QString WithoutExtension(const QString& name)
{
    return name.left(name.size() - ExtensionOf(name).size());
}

bool IsPictureName(const QString& name)
{
    if (name.isEmpty()) return false;
    const QString ext = ExtensionOf(name).toUpper();
    return !ext.isEmpty() && QLatin1String(ReadableExtensions).contains(ext);
}

SaveKind SaveKindForExtension(const QString& extension)
{
    const QString ext = extension.left(4).toUpper();
    const qsizetype found = ext.isEmpty() ? -1 : QLatin1String(WritableExtensions).indexOf(ext);
    switch ((found + 1) / 4) {
    case 1:
        return SaveKind::Png;
    case 2:
        return SaveKind::Gif;
    case 3:
        return SaveKind::Tiff;
    case 4:
    case 5:
    case 6:
        return SaveKind::Jpeg;
    default:
        return SaveKind::Bmp;
    }
}

PictureStatus LoadPicture(ImageBuffer& buffer, const QString& name, int* depthCode)
{
    if (!IsPictureName(name)) {
        ResetPicture(buffer);
        return PictureStatus::failure(QStringLiteral("not a picture name"));
    }
    if (!QFileInfo(name).isFile()) {
        ResetPicture(buffer);
        return PictureStatus::failure(QStringLiteral("no such file"));
    }
    bool ok = false;
    try {
        ok = loadInto(buffer, name);
    } catch (const std::exception&) {
        ok = false;
    }
    buffer.setDepthCode(7);
    if (ok && depthCode) *depthCode = 7;
    return ok ? PictureStatus::success() : PictureStatus::failure(QStringLiteral("unreadable"));
}

PictureStatus SavePicture(const ImageBuffer& buffer, QString& name, const QString& defaultName,
    const QString& defaultExtension)
{
    t_lastSaveError = QStringLiteral("encoder failed");
    if (name.isEmpty()) name = defaultName;
    QString ext = ExtensionOf(name).left(4);
    if (ext.isEmpty()) {
        name += defaultExtension;
        ext = defaultExtension;
    }
    if (buffer.isEmpty()) return PictureStatus::failure(QStringLiteral("empty picture"));
    try {
        QByteArray bytes;
        if (!encode(buffer, SaveKindForExtension(ext), bytes))
            return PictureStatus::failure(t_lastSaveError);
        QSaveFile file(name);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
            return PictureStatus::failure(file.errorString());
        return PictureStatus::success();
    } catch (const std::exception&) {
        return PictureStatus::failure(QStringLiteral("out of memory"));
    }
}

QString ExtensionForFilter(const QString& filter, int index)
{
    if (filter.isEmpty() || index <= 1) return QStringLiteral(".JPG");
    qsizetype pos = 0;
    for (int move = 0; move < 2 * index - 1; ++move) {
        const qsizetype bar = filter.indexOf(u'|', pos);
        if (bar < 0) return {};
        pos = bar + 1;
    }
    return filter.mid(pos + 1, 4);
}

int DepthCodeToBits(int code)
{
    static constexpr int kBits[] = { 1, 4, 8, 15, 16, 24, 32 };
    return code >= 1 && code <= 7 ? kBits[code - 1] : -1;
}

int BitsToDepthCode(int bits)
{
    for (int code = 1; code <= 7; ++code)
        if (DepthCodeToBits(code) == bits) return code;
    return 8;
}
