#include "core/picture_read.h"

#include "core/bmp_codec.h"
#include "core/jpeg_codec.h"
#include "core/png_codec.h"
#include "core/qt_codec.h"
#include "core/tiff_codec.h"

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImageReader>

#include <cerrno>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool ByteBuffer::resize(std::size_t size)
{
    if (size > m_capacity) {
        m_data.reset();
        m_capacity = 0;
        m_size = 0;
        m_data.reset(new (std::nothrow) std::uint8_t[size]);
        if (!m_data) return false;
        m_capacity = size;
    }
    m_size = size;
    return true;
}

void ByteBuffer::shrink(std::size_t keep)
{
    if (m_capacity <= keep) return;
    m_data.reset();
    m_capacity = 0;
    m_size = 0;
}

namespace {

// Walks a JPEG's markers up to its frame header (SOF0 to SOF15 but DHT, JPG and DAC).
bool jpegFrameSize(const std::uint8_t* d, std::size_t n, int& width, int& height)
{
    std::size_t i = 2;
    while (i + 4 <= n) {
        if (d[i] != 0xFF) return false;
        const std::uint8_t marker = d[i + 1];
        if (marker == 0xFF) { // fill byte
            ++i;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) { // no length
            i += 2;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) return false; // scan or end before any frame
        const std::size_t length = std::size_t(d[i + 2]) << 8 | d[i + 3];
        if (length < 2) return false;
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8
            && marker != 0xCC) {
            if (i + 9 > n || length < 7) return false;
            height = int(d[i + 5]) << 8 | d[i + 6];
            width = int(d[i + 7]) << 8 | d[i + 8];
            return width > 0 && height > 0;
        }
        i += 2 + length;
    }
    return false;
}

} // namespace

std::int64_t ReadAt(int fd, std::uint64_t offset, std::uint8_t* out, std::size_t count)
{
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(fd, out + done, count - done, off_t(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += std::size_t(n);
    }
    return std::int64_t(done);
}

OpenedFile::OpenedFile(const QString& name)
{
    const QByteArray path = QFile::encodeName(name);
    do
        m_fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    while (m_fd < 0 && errno == EINTR);
    struct stat info;
    if (m_fd >= 0 && ::fstat(m_fd, &info) == 0) {
        m_size = std::int64_t(info.st_size);
        return;
    }
    m_status = SystemFailure(errno);
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

OpenedFile::~OpenedFile()
{
    if (m_fd >= 0) ::close(m_fd);
}

PictureStatus ReadWholeFile(const QString& name, ByteBuffer& bytes)
{
    const OpenedFile file(name);
    return ReadWholeFile(file, bytes);
}

PictureStatus ReadWholeFile(const OpenedFile& file, ByteBuffer& bytes)
{
    if (file.fd() < 0) return file.status();
    if (file.size() <= 0) return PictureFailure(PictureReason::EmptyFile);
    const auto size = std::size_t(file.size());
    if (!bytes.resize(size)) return PictureFailure(PictureReason::OutOfMemory);
    const std::int64_t got = ReadAt(file.fd(), 0, bytes.data(), size);
    if (got < 0) return SystemFailure(errno);
    // The file shrank since it was opened (or was cut while read).
    if (std::size_t(got) != size) return PictureFailure(PictureReason::Truncated);
    return PictureStatus::success();
}

bool DeclaredPictureSize(const std::uint8_t* data, std::size_t size, int& width, int& height)
{
    if (!data || size == 0) return false;
    if (IsJpegData(data, size)) return jpegFrameSize(data, size, width, height);
    if (GifPictureSize(data, size, width, height)) return true;
    // Other kinds only where the header is the picture's own: an icon's directory may say
    // another size than the image it holds, which is then judged once decoded.
    const bool bmp = size >= 2 && data[0] == 'B' && data[1] == 'M';
    if (!bmp && !IsPngData(data, size) && !IsTiffData(data, size)) return false;
    if (BmpLayout layout; bmp && ReadBmpLayout(data, size, layout)) {
        width = layout.width;
        height = layout.height;
        return width > 0 && height > 0;
    }
    const QtReaderMessagesMuted muted;
    QBuffer device;
    device.setData(QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (!device.open(QIODevice::ReadOnly)) return false;
    QImageReader reader(&device);
    reader.setDecideFormatFromContent(true);
    QSize declared = reader.size();
    // A top-down BMP's header holds its height negated; the picture has as many rows.
    if (bmp && declared.height() < 0) declared.setHeight(-declared.height());
    if (!declared.isValid() || declared.isEmpty()) return false;
    width = declared.width();
    height = declared.height();
    return true;
}
