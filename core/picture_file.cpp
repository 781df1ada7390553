#include "core/picture_file.h"

#include "core/gif_writer.h"
#include "core/jpeg_codec.h"
#include "core/qt_codec.h"

#include <QFile>
#include <QFileInfo>

#include <exception>
#include <new>

namespace {

PictureStatus decode(ImageBuffer& buffer, const uchar* data, qint64 size)
{
    if (IsJpegData(data, std::size_t(size))) return DecodeJpeg(buffer, data, std::size_t(size));
    return DecodeWithQt(
        buffer, QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size)));
}

PictureStatus loadInto(ImageBuffer& buffer, const QString& name)
{
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly)) return PictureStatus::failure(file.errorString());
    const qint64 size = file.size();
    if (size <= 0) return PictureFailure(PictureReason::EmptyFile);
    if (IsMetafileName(name)) return PictureFailure(PictureReason::Unsupported);
    if (uchar* mapped = file.map(0, size)) {
        const PictureStatus status = decode(buffer, mapped, size);
        file.unmap(mapped);
        return status;
    }
    const QByteArray bytes = file.readAll();
    if (bytes.size() != size) return PictureStatus::failure(file.errorString());
    return decode(buffer, reinterpret_cast<const uchar*>(bytes.constData()), size);
}

} // namespace

PictureStatus EncodePicture(const ImageBuffer& buffer, SaveKind kind, QByteArray& out)
{
    switch (kind) {
    case SaveKind::Jpeg:
        return EncodeJpeg(buffer, out);
    case SaveKind::Gif:
        return EncodeGif(buffer, out);
    case SaveKind::Png:
    case SaveKind::Tiff:
    case SaveKind::Bmp:
        break;
    }
    return EncodeWithQt(buffer, kind, out);
}

bool FitsInMemory(long long width, long long height)
{
    if (width <= 0 || height <= 0 || width > 0x7fffffff || height > 0x7fffffff) return false;
    const long long bytes = width * height * 4;
    return bytes / 4 / height == width && std::size_t(bytes) <= MaxPictureBytes();
}

PictureStatus CatchingThrows(const std::function<PictureStatus()>& step)
{
    try {
        return step();
    } catch (const std::bad_alloc&) {
        return PictureFailure(PictureReason::OutOfMemory);
    } catch (const std::exception& error) {
        return PictureStatus::failure(QString::fromLocal8Bit(error.what()));
    } catch (...) {
        return PictureStatus::failure(QStringLiteral("internal error"));
    }
}

PictureStatus DecodePictureData(ImageBuffer& buffer, const std::uint8_t* data, std::size_t size)
{
    if (!data || size == 0) return PictureFailure(PictureReason::EmptyFile);
    return CatchingThrows([&] { return decode(buffer, data, qint64(size)); });
}

PictureStatus LoadPicture(ImageBuffer& buffer, const QString& name, int* depthCode)
{
    if (!IsPictureName(name)) {
        ResetPicture(buffer);
        return PictureFailure(PictureReason::NotPictureName);
    }
    if (!QFileInfo(name).isFile()) {
        ResetPicture(buffer);
        return PictureFailure(PictureReason::NoSuchFile);
    }
    const PictureStatus status = CatchingThrows([&] { return loadInto(buffer, name); });
    buffer.setDepthCode(7);
    if (status && depthCode) *depthCode = 7;
    return status;
}

PictureStatus SavePicture(const ImageBuffer& buffer, QString& name, const QString& defaultName,
    const QString& defaultExtension)
{
    const SaveTarget target = SaveTargetFor(name, defaultName, defaultExtension);
    name = target.name;
    if (buffer.isEmpty()) return PictureStatus::failure(QStringLiteral("empty picture"));
    return CatchingThrows([&] {
        QByteArray bytes;
        const PictureStatus encoded = EncodePicture(buffer, target.kind, bytes);
        return encoded ? WriteReplacing(target.name, bytes, SyncToDisk::Yes) : encoded;
    });
}
