#include "platform/wholefile.h"

#include "platform/text8.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sifterra {

namespace {

bool WriteAll(int fd, const QByteArray& bytes)
{
    const char* p = bytes.constData();
    size_t left = size_t(bytes.size());
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= size_t(n);
    }
    return true;
}

QString SystemReason(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

bool WriteInPlace(const QByteArray& native, const QByteArray& bytes, QString& reason)
{
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        reason = SystemReason(errno);
        return false;
    }
    const bool ok = WriteAll(fd, bytes);
    const int err = errno;
    if (::close(fd) != 0 && ok) {
        reason = SystemReason(errno);
        return false;
    }
    if (!ok)
        reason = SystemReason(err);
    return ok;
}

}  // namespace

bool WriteWholeFile(const QString& path, const QByteArray& bytes, QString& reason)
{
    const QByteArray native = ToNativePath(path);
    if (native.isEmpty()) {
        reason = SystemReason(ENOENT);
        return false;
    }
    struct stat st {};
    const bool exists = ::lstat(native.constData(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode))
        return WriteInPlace(native, bytes, reason);

    const qsizetype slash = native.lastIndexOf('/');
    QByteArray temp = native.left(slash + 1) + ".sifterra-XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        // No room for a temporary file beside it (a folder we may not write in, holding a file
        // we may): write the file itself.
        return WriteInPlace(native, bytes, reason);
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, exists ? (st.st_mode & 07777) : (0666 & ~mask));
    bool ok = WriteAll(fd, bytes);
    int err = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && ::rename(temp.constData(), native.constData()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlink(temp.constData());
        reason = SystemReason(err);
    }
    return ok;
}

}  // namespace sifterra
