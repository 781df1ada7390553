/*
 * Reads whole files into a reusable buffer through plain descriptors. OpenedFile opens a file,
 * checks it and takes its size; ReadWholeFile() sizes the ByteBuffer to that and fills it with
 * ReadAt(), turning each failure into an IoStatus.
 */
#include "core/picture_read.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool ByteBuffer::resize(std::size_t size)
{
    if (size > m_capacity) {
        // The old block is freed before the new one is requested, so the two never take memory
        // together; the old content is lost. Zeroing the sizes first leaves a consistent empty
        // buffer if the allocation fails.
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

// Nothing is cut down to keep: the whole block goes, content included, and the next resize()
// allocates anew.
void ByteBuffer::shrink(std::size_t keep)
{
    if (m_capacity <= keep) return;
    m_data.reset();
    m_capacity = 0;
    m_size = 0;
}

std::int64_t ReadAt(int fd, std::uint64_t offset, std::uint8_t* out, std::size_t count)
{
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(fd, out + done, count - done, off_t(offset + done));
        if (n < 0 && errno == EINTR) continue;
        // An error after some bytes were read still gives -1; the partial count is dropped.
        if (n < 0) return -1;
        if (n == 0) break;
        done += std::size_t(n);
    }
    return std::int64_t(done);
}

OpenedFile::OpenedFile(const QString& name)
{
    const QByteArray path = QFile::encodeName(name);
    // Without O_NONBLOCK, opening a FIFO waits for a writer (forever, when none comes).
    do
        m_fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    while (m_fd < 0 && errno == EINTR);
    struct stat info;
    if (m_fd < 0 || ::fstat(m_fd, &info) != 0) {
        // errno is taken before the close() below, which could change it.
        m_status = SystemFailure(errno);
    } else if (!S_ISREG(info.st_mode)) {
        m_status = PictureFailure(PictureReason::NotRegularFile);
    } else {
        // Reads block as usual from here on.
        const int flags = ::fcntl(m_fd, F_GETFL);
        if (flags >= 0) ::fcntl(m_fd, F_SETFL, flags & ~O_NONBLOCK);
        m_size = std::int64_t(info.st_size);
        return;
    }
    // Only failures get here. Setting m_fd to -1 keeps the destructor from closing the descriptor
    // again.
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

OpenedFile::~OpenedFile()
{
    if (m_fd >= 0) ::close(m_fd);
}

IoStatus ReadWholeFile(const QString& name, ByteBuffer& bytes)
{
    const OpenedFile file(name);
    return ReadWholeFile(file, bytes);
}

IoStatus ReadWholeFile(const OpenedFile& file, ByteBuffer& bytes)
{
    if (file.fd() < 0) return file.status();
    if (file.size() <= 0) return PictureFailure(PictureReason::EmptyFile);
    // The size taken at opening fixes how much is read; bytes appended since are left out.
    const auto size = std::size_t(file.size());
    if (!bytes.resize(size)) return PictureFailure(PictureReason::OutOfMemory);
    const std::int64_t got = ReadAt(file.fd(), 0, bytes.data(), size);
    if (got < 0) return SystemFailure(errno);
    // The file shrank since it was opened (or was cut while read).
    if (std::size_t(got) != size) return PictureFailure(PictureReason::Truncated);
    return IoStatus::success();
}
