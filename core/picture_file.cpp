#include "core/picture_file.h"

#include "core/bmp_codec.h"
#include "core/gif_codec.h"
#include "core/gif_writer.h"
#include "core/jpeg_codec.h"
#include "core/kernels.h"
#include "core/picture_read.h"
#include "core/png_codec.h"
#include "core/qt_codec.h"
#include "core/raw_codec.h"
#include "core/tiff_codec.h"

#include <QFile>
#include <QFileInfo>

#include <exception>
#include <new>

namespace {

PictureStatus decode(ImageBuffer& buffer, const uchar* data, qint64 size)
{
    if (IsJpegData(data, std::size_t(size))) return DecodeJpeg(buffer, data, std::size_t(size));
    if (IsPngData(data, std::size_t(size))) return DecodePng(buffer, data, std::size_t(size));
    if (IsTiffData(data, std::size_t(size))) return DecodeTiff(buffer, data, std::size_t(size));
    if (BmpLayout layout; ReadBmpLayout(data, std::size_t(size), layout))
        return DecodeBmp(buffer, layout, data, std::size_t(size));
    if (PictureStatus status; DecodeGif(buffer, data, std::size_t(size), status)) return status;
    return DecodeWithQt(
        buffer, QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size)));
}

PictureStatus loadInto(ImageBuffer& buffer, const QString& name, const DeclaredSizeCheck& check)
{
    if (IsMetafileName(name)) {
        if (QFileInfo(name).size() <= 0) return PictureFailure(PictureReason::EmptyFile);
        return PictureFailure(PictureReason::Unsupported);
    }
    // The common BMPs and GIFs are read row by row from the file; other files are read whole.
    PictureStatus status;
    if (IsRawName(name) && LoadRawFile(buffer, name, check, status)) return status;
    if (LoadBmpFile(buffer, name, check, status)) return status;
    if (LoadGifFile(buffer, name, check, status)) return status;
    // One buffer per thread for the file's bytes: frames are read one after another.
    thread_local ByteBuffer bytes;
    status = ReadWholeFile(name, bytes);
    if (status && check) {
        int width = 0, height = 0;
        if (!DeclaredPictureSize(bytes.data(), bytes.size(), width, height)) width = height = 0;
        status = check(width, height);
    }
    if (status) status = decode(buffer, bytes.data(), qint64(bytes.size()));
    bytes.shrink(std::size_t(64) << 20);
    return status;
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
    // Both sides are below 2^31: their product cannot overflow, the product times 4 could.
    return std::size_t(width * height) <= MaxPictureBytes() / 4;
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

PictureStatus LoadPictureChecked(
    ImageBuffer& buffer, const QString& name, const DeclaredSizeCheck& check, int* depthCode)
{
    if (!IsPictureName(name)) {
        ResetPicture(buffer);
        return PictureFailure(PictureReason::NotPictureName);
    }
    if (!QFileInfo(name).isFile()) {
        ResetPicture(buffer);
        return PictureFailure(PictureReason::NoSuchFile);
    }
    const PictureStatus status = CatchingThrows([&] { return loadInto(buffer, name, check); });
    buffer.setDepthCode(7);
    if (status && depthCode) *depthCode = 7;
    return status;
}

PictureStatus LoadPicture(ImageBuffer& buffer, const QString& name, int* depthCode)
{
    return LoadPictureChecked(buffer, name, {}, depthCode);
}

DeclaredSizeCheck RefusingOtherSizes(int width, int height)
{
    return [width, height](int declaredWidth, int declaredHeight) {
        if (declaredWidth <= 0 || (declaredWidth == width && declaredHeight == height))
            return PictureStatus::success();
        const KernelStatus mismatch { KernelFailure::SizeMismatch, declaredWidth, declaredHeight,
            width, height };
        return PictureStatus::failure(mismatch.reason());
    };
}

PictureStatus SavePicture(const ImageBuffer& buffer, QString& name, const QString& defaultName,
    const QString& defaultExtension, const MergedFrames& frames)
{
    const SaveTarget target = SaveTargetFor(name, defaultName, defaultExtension);
    name = target.name;
    if (buffer.isEmpty()) return PictureStatus::failure(QStringLiteral("empty picture"));
    return CatchingThrows([&] {
        QByteArray bytes;
        const PictureStatus encoded = EncodePicture(buffer, target.kind, bytes);
        if (encoded) EmbedMergeTags(bytes, target.kind, frames);
        return encoded ? WriteReplacing(target.name, bytes, SyncToDisk::Yes) : encoded;
    });
}
