#include "platform/wholefile.h"

#include "platform/text8.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sifterra {

namespace {

QString SystemReason(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

mode_t CurrentUmask()
{
    // Only the main thread creates files, so reading the mask by setting it back is safe here.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

}  // namespace

TWholeFileWriter::~TWholeFileWriter() { Abandon(); }

void TWholeFileWriter::Abandon()
{
    if (FFd >= 0)
        ::close(FFd);
    FFd = -1;
    if (!FTemp.isEmpty())
        ::unlink(FTemp.constData());
    FTemp.clear();
}

bool TWholeFileWriter::Open(const QString& path, QString& reason)
{
    Abandon();
    FTarget = ToNativePath(path);
    if (FTarget.isEmpty()) {
        reason = SystemReason(ENOENT);
        return false;
    }
    struct stat st {};
    const bool exists = ::lstat(FTarget.constData(), &st) == 0;
    if (!exists || S_ISREG(st.st_mode)) {
        FTemp = FTarget.left(FTarget.lastIndexOf('/') + 1) + ".sifterra-XXXXXX";
        FFd = ::mkostemp(FTemp.data(), O_CLOEXEC);
        if (FFd >= 0) {
            ::fchmod(FFd, exists ? (st.st_mode & 07777) : (0666 & ~CurrentUmask()));
            return true;
        }
        // No room for a temporary file beside it (a folder we may not write in, holding a file
        // we may): write the file itself.
        FTemp.clear();
    }
    FFd = ::open(FTarget.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (FFd < 0) {
        reason = SystemReason(errno);
        return false;
    }
    return true;
}

bool TWholeFileWriter::Write(const char* data, qsizetype size, QString& reason)
{
    while (size > 0) {
        const ssize_t n = ::write(FFd, data, size_t(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            reason = SystemReason(errno);
            Abandon();
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

bool TWholeFileWriter::Commit(QString& reason)
{
    if (FFd < 0) {
        reason = SystemReason(EBADF);
        return false;
    }
    const int fd = FFd;
    FFd = -1;
    if (::close(fd) != 0 || (!FTemp.isEmpty() && ::rename(FTemp.constData(), FTarget.constData()) != 0)) {
        reason = SystemReason(errno);
        Abandon();
        return false;
    }
    FTemp.clear();
    return true;
}

bool WriteWholeFile(const QString& path, const QByteArray& bytes, QString& reason)
{
    TWholeFileWriter writer;
    return writer.Open(path, reason) && writer.Write(bytes.constData(), bytes.size(), reason) &&
           writer.Commit(reason);
}

}  // namespace sifterra
