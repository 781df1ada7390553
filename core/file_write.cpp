#include "core/file_write.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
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

// Creates a new file of a fresh name ".vlnXXXXXX" in target's folder, as mkstemp does but with
// the umask's permissions (no process-wide umask change, which other threads would see). The
// name is short, so it fits a folder whatever the length of target's own name. Returns the
// descriptor (the name in temporary), or -1 with errno set.
int createTemporary(const QByteArray& target, QByteArray& temporary)
{
    static constexpr char kLetters[]
        = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    const QByteArray folder = target.left(target.lastIndexOf('/') + 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = folder + ".vln";
        for (int i = 0; i < 6; ++i)
            temporary += kLetters[::arc4random_uniform(sizeof kLetters - 1)];
        const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

// Gives the complete file from the name to, only when no file has that name; returns 0 or an
// errno (EEXIST when a file has the name). A file system that refuses renameat2's flag takes a
// hard link, which fails in the same way on an existing name.
int renameKeeping(const char* from, const char* to)
{
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    if (::link(from, to) == 0) {
        ::unlink(from);
        return 0;
    }
    if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP) return errno;
    // Neither (a file system without hard links): the best left is to look just before.
    struct stat existing;
    if (::lstat(to, &existing) == 0) return EEXIST;
    return ::rename(from, to) == 0 ? 0 : errno;
}

} // namespace

IoStatus WriteReplacing(
    const QString& name, const QByteArray& bytes, SyncToDisk sync, ExistingFile existing)
{
    const QByteArray target = QFile::encodeName(name);
    QByteArray temporary;
    const int fd = createTemporary(target, temporary);
    if (fd < 0) return SystemFailure(errno);
    const auto discard = [&](int error) {
        ::unlink(temporary.constData());
        return SystemFailure(error);
    };
    const auto fail = [&](int error) {
        ::close(fd);
        return discard(error);
    };
    struct stat old;
    if (::stat(target.constData(), &old) == 0) {
        if (existing == ExistingFile::Keep) return fail(EEXIST);
        if (S_ISREG(old.st_mode) && ::fchmod(fd, old.st_mode & 07777) != 0) return fail(errno);
    }
    if (const int error = writeAll(fd, bytes.constData(), bytes.size())) return fail(error);
    if (sync == SyncToDisk::Yes && ::fsync(fd) != 0 && errno != EINVAL && errno != ENOTSUP)
        return fail(errno);
    // close() reports what a file system defers (quota, network storage): checked as well.
    if (::close(fd) != 0 && errno != EINTR) return discard(errno);
    if (existing == ExistingFile::Keep) {
        if (const int error = renameKeeping(temporary.constData(), target.constData()))
            return discard(error);
    } else if (::rename(temporary.constData(), target.constData()) != 0) {
        return discard(errno);
    }
    return IoStatus::success();
}

bool IsExistingFileFailure(const IoStatus& status)
{
    return !status.ok && status.message == SystemFailure(EEXIST).message;
}
