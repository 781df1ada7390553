#include "core/file_write.h"

#include <QFile>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Writes every byte; returns 0 or the errno of the write that failed. A write that takes
// nothing without an error leaves no other reason than a full device.
int writeAll(int fd, const char* data, qsizetype size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, std::size_t(size));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return ENOSPC;
        data += n;
        size -= n;
    }
    return 0;
}

} // namespace

PictureStatus WriteReplacing(const QString& name, const QByteArray& bytes, SyncToDisk sync)
{
    const QByteArray target = QFile::encodeName(name);
    // A fresh name beside the target, created with the umask's permissions (no process-wide
    // umask change, which other threads would see).
    static std::atomic<unsigned> serial { 0 };
    QByteArray temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = target + ".part-" + QByteArray::number(qint64(::getpid())) + '-'
            + QByteArray::number(serial.fetch_add(1));
        fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return SystemFailure(errno);
    const auto discard = [&](int error) {
        ::unlink(temporary.constData());
        return SystemFailure(error);
    };
    const auto fail = [&](int error) {
        ::close(fd);
        return discard(error);
    };
    struct stat existing;
    if (::stat(target.constData(), &existing) == 0 && S_ISREG(existing.st_mode)
        && ::fchmod(fd, existing.st_mode & 07777) != 0)
        return fail(errno);
    if (const int error = writeAll(fd, bytes.constData(), bytes.size())) return fail(error);
    if (sync == SyncToDisk::Yes && ::fsync(fd) != 0 && errno != EINVAL && errno != ENOTSUP)
        return fail(errno);
    // close() reports what a file system defers (quota, network storage): checked as well.
    if (::close(fd) != 0 && errno != EINTR) return discard(errno);
    if (::rename(temporary.constData(), target.constData()) != 0) return discard(errno);
    return PictureStatus::success();
}
