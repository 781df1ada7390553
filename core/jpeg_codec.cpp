#include "core/jpeg_codec.h"

#include "core/jpeg_strips.h"

#include <turbojpeg.h>

#include <memory>

bool IsJpegData(const std::uint8_t* data, std::size_t size)
{
    return data && size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}

PictureStatus DecodeJpeg(ImageBuffer& buffer, const std::uint8_t* data, std::size_t size)
{
    JpegStripReader reader;
    if (!reader.start(data, size)) return PictureStatus::failure(reader.failure());
    if (!buffer.resize(reader.width(), reader.height()))
        return PictureFailure(PictureReason::OutOfMemory);
    if (!reader.readRows(buffer.bits(), reader.height()) || !reader.finish())
        return PictureStatus::failure(reader.failure());
    return PictureStatus::success();
}

PictureStatus EncodeJpeg(const ImageBuffer& buffer, QByteArray& out)
{
    // One encoder per thread: steps may be saved while frames are decoded elsewhere.
    struct Encoder {
        tjhandle handle = tjInitCompress();
        ~Encoder()
        {
            if (handle) tjDestroy(handle);
        }
    };
    thread_local Encoder encoder;
    if (!encoder.handle) return PictureStatus::failure(QString::fromUtf8(tjGetErrorStr2(nullptr)));
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    const int rc = tjCompress2(encoder.handle, buffer.bits(), buffer.width(), 0, buffer.height(),
        TJPF_BGRX, &jpeg, &size, TJSAMP_444, 100, 0);
    const std::unique_ptr<unsigned char, decltype(&tjFree)> owned(jpeg, &tjFree);
    if (rc != 0) return PictureStatus::failure(QString::fromUtf8(tjGetErrorStr2(encoder.handle)));
    out = QByteArray(reinterpret_cast<const char*>(jpeg), qsizetype(size));
    return PictureStatus::success();
}
