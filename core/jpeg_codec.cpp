#include "core/jpeg_codec.h"

#include "core/jpeg_strips.h"

#include <turbojpeg.h>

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
    // The encoder writes straight into the result's storage, sized for the worst case: only
    // the pages it fills are ever touched, and no second copy of the file is made.
    const unsigned long capacity = tjBufSize(buffer.width(), buffer.height(), TJSAMP_444);
    if (capacity == static_cast<unsigned long>(-1))
        return PictureStatus::failure(QString::fromUtf8(tjGetErrorStr2(nullptr)));
    out = QByteArray();
    out.resize(qsizetype(capacity));
    auto* jpeg = reinterpret_cast<unsigned char*>(out.data());
    unsigned long size = capacity;
    const int rc = tjCompress2(encoder.handle, buffer.bits(), buffer.width(), 0, buffer.height(),
        TJPF_BGRX, &jpeg, &size, TJSAMP_444, 100, TJFLAG_NOREALLOC);
    if (rc != 0) {
        out = QByteArray();
        return PictureStatus::failure(QString::fromUtf8(tjGetErrorStr2(encoder.handle)));
    }
    out.truncate(qsizetype(size));
    return PictureStatus::success();
}
