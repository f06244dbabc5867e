#include "platform/wholefile.h"

#include "platform/text8.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sifterra {

namespace {

constexpr int kMaxLinks = 40;  // as many as the kernel follows in one path

QString SystemReason(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

mode_t CurrentUmask()
{
    // Only the main thread creates files, so reading the mask by setting it back is safe here.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// The file that a path names, its symbolic links followed; for a link that points nowhere, the
// path it points to. Empty, with `err` set, for a loop of links.
QByteArray FollowLinks(QByteArray path, int& err)
{
    for (int hop = 0; hop < kMaxLinks; ++hop) {
        struct stat st {};
        if (::lstat(path.constData(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        QByteArray target(qsizetype(std::max<off_t>(st.st_size + 1, 256)), '\0');
        ssize_t n;
        while ((n = ::readlink(path.constData(), target.data(), size_t(target.size()))) >=
               target.size())
            target.resize(target.size() * 2);
        if (n < 0)
            return path;  // what opening it will report
        target.truncate(n);
        path = target.startsWith('/') ? target : path.left(path.lastIndexOf('/') + 1) + target;
    }
    err = ELOOP;
    return QByteArray();
}

// Writes all the bytes at `offset`, or at the file position when it is negative; 0 or errno.
// A write that a signal interrupts goes on unless `interrupted` says to stop.
int WriteFully(int fd, const char* data, qsizetype size, off_t offset,
               const std::function<bool()>& interrupted = {})
{
    while (size > 0) {
        // Checked before every write, not only after EINTR: a signal that lands in a write that
        // already moved some bytes makes it return that count instead.
        if (interrupted && interrupted())
            return EINTR;
        const ssize_t n =
            offset < 0 ? ::write(fd, data, size_t(size)) : ::pwrite(fd, data, size_t(size), offset);
        if (n < 0) {
            if (errno == EINTR && !(interrupted && interrupted()))
                continue;
            return errno;
        }
        if (n == 0)
            return EIO;
        data += n;
        size -= n;
        if (offset >= 0)
            offset += n;
    }
    return 0;
}

// The whole of a file through its descriptor; false when it cannot be read (opened write-only).
bool ReadFully(int fd, off_t size, QByteArray& bytes)
{
    bytes.resize(qsizetype(size));
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            ::pread(fd, bytes.data() + done, size_t(bytes.size() - done), off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

void SyncFolderOf(const QByteArray& path)
{
    // The rename itself reaches the disk; a file system that cannot say so is no failure.
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray folder = slash < 0 ? QByteArray(".") : path.left(slash + 1);
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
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
    if (FCreated)
        ::unlink(FTarget.constData());
    FCreated = false;
    FPending.clear();
    FMode = TMode::Closed;
}

bool TWholeFileWriter::Open(const QString& path, QString& reason)
{
    Abandon();
    const QByteArray named = ToNativePath(path);
    if (named.isEmpty()) {
        reason = SystemReason(ENOENT);
        return false;
    }
    int err = 0;
    FTarget = FollowLinks(named, err);
    if (FTarget.isEmpty()) {
        reason = SystemReason(err);
        return false;
    }
    struct stat st {};
    const bool exists = ::lstat(FTarget.constData(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
        reason = SystemReason(EISDIR);
        return false;
    }

    if (exists && !S_ISREG(st.st_mode)) {
        // A FIFO or a device: never wait for a reader that may never come.
        FFd = ::open(FTarget.constData(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (FFd < 0) {
            reason = errno == ENXIO && S_ISFIFO(st.st_mode)
                         ? QStringLiteral("No program is reading from this FIFO.")
                         : SystemReason(errno);
            return false;
        }
        // Someone reads. The descriptor stays non-blocking: Write waits for the reader itself,
        // so that it can give up on one that stops reading.
        FMode = TMode::Direct;
        return true;
    }

    FTemp = FTarget.left(FTarget.lastIndexOf('/') + 1) + ".sifterra-XXXXXX";
    FFd = ::mkostemp(FTemp.data(), O_CLOEXEC);
    if (FFd >= 0) {
        // The new file takes the old one's place only where it can take its owner and its
        // permission bits too, and where no other name shares the old file.
        bool same = !exists || st.st_nlink == 1;
        struct stat made {};
        if (same && exists && ::fstat(FFd, &made) == 0 &&
            (made.st_uid != st.st_uid || made.st_gid != st.st_gid))
            same = ::fchown(FFd, st.st_uid, st.st_gid) == 0;
        if (same)
            same = ::fchmod(FFd, exists ? (st.st_mode & 07777) : (0666 & ~CurrentUmask())) == 0;
        if (same) {
            FMode = TMode::Replace;
            return true;
        }
        Abandon();
    }
    FTemp.clear();

    // No temporary file beside it (a folder we may not write in, holding a file we may): the
    // file itself, written only at Commit. Read access lets Commit put the old bytes back.
    const int flags = O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | (exists ? 0 : O_CREAT | O_EXCL);
    FFd = ::open(FTarget.constData(), O_RDWR | flags, 0666);
    if (FFd < 0 && errno == EACCES)
        FFd = ::open(FTarget.constData(), O_WRONLY | flags, 0666);
    if (FFd < 0) {
        reason = SystemReason(errno);
        return false;
    }
    FCreated = !exists;
    if (::fstat(FFd, &st) != 0 || !S_ISREG(st.st_mode)) {
        reason = SystemReason(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);  // replaced meanwhile
        Abandon();
        return false;
    }
    FMode = TMode::InPlace;
    return true;
}

bool TWholeFileWriter::Write(const char* data, qsizetype size, QString& reason)
{
    switch (FMode) {
    case TMode::Closed:
        reason = SystemReason(EBADF);
        return false;
    case TMode::InPlace:
        FPending.append(data, size);
        return true;
    case TMode::Direct:
        if (WriteDirect(data, size, reason) == 0)
            return true;
        Abandon();
        return false;
    case TMode::Replace:
        break;
    }
    if (const int err = WriteFully(FFd, data, size, -1, Interrupted)) {
        reason = SystemReason(err);
        Abandon();
        return false;
    }
    return true;
}

int TWholeFileWriter::WriteDirect(const char* data, qsizetype size, QString& reason)
{
    QElapsedTimer sinceProgress;
    sinceProgress.start();
    while (size > 0) {
        if (Interrupted && Interrupted()) {
            reason = SystemReason(EINTR);
            return EINTR;
        }
        const ssize_t n = ::write(FFd, data, size_t(size));
        if (n > 0) {
            data += n;
            size -= n;
            sinceProgress.restart();
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (StallLimitMs >= 0 && sinceProgress.elapsed() >= StallLimitMs) {
                reason = QStringLiteral("Nothing was read from it for %1 seconds.")
                             .arg(StallLimitMs / 1000.0);
                return ETIMEDOUT;
            }
            // Short waits while someone must be kept informed or a limit runs out; otherwise
            // until the reader takes bytes or a signal comes.
            pollfd p{FFd, POLLOUT, 0};
            ::poll(&p, 1, Waiting || StallLimitMs >= 0 ? 20 : -1);
            if (Waiting)
                Waiting();
            continue;
        }
        const int err = n < 0 ? errno : EIO;
        reason = SystemReason(err);
        return err;
    }
    return 0;
}

bool TWholeFileWriter::Write(const QByteArray& bytes, QString& reason)
{
    if (FMode == TMode::InPlace && FPending.isEmpty()) {
        FPending = bytes;
        return true;
    }
    return Write(bytes.constData(), bytes.size(), reason);
}

bool TWholeFileWriter::Commit(QString& reason)
{
    switch (FMode) {
    case TMode::Closed:
        reason = SystemReason(EBADF);
        return false;
    case TMode::InPlace:
        return CommitInPlace(reason);
    case TMode::Direct:
    case TMode::Replace:
        break;
    }
    int err = 0;
    // On the disk before it takes the old file's place; a device or FIFO that cannot be synced
    // has nothing to lose.
    if (FMode == TMode::Replace && ::fsync(FFd) != 0)
        err = errno;
    const int fd = FFd;
    FFd = -1;
    if (::close(fd) != 0 && err == 0)
        err = errno;
    if (err == 0 && FMode == TMode::Replace) {
        if (::rename(FTemp.constData(), FTarget.constData()) != 0)
            err = errno;
        else
            FTemp.clear();
    }
    if (err != 0) {
        reason = SystemReason(err);
        Abandon();
        return false;
    }
    if (FMode == TMode::Replace)
        SyncFolderOf(FTarget);
    Abandon();
    return true;
}

bool TWholeFileWriter::CommitInPlace(QString& reason)
{
    auto fail = [&](int err) {
        reason = SystemReason(err);
        Abandon();
        return false;
    };
    struct stat st {};
    if (::fstat(FFd, &st) != 0)
        return fail(errno);
    const off_t oldSize = st.st_size;
    const off_t newSize = off_t(FPending.size());

    // The space first: once the blocks are reserved, overwriting them cannot run out of room.
    if (newSize > 0) {
        const int err = ::posix_fallocate(FFd, 0, newSize);
        if (err != 0 && err != EOPNOTSUPP && err != ENOSYS) {
            ::ftruncate(FFd, oldSize);  // whatever part it reserved past the old end
            return fail(err);
        }
    }
    // And the old bytes, to put back should the writing fail all the same (a file system that
    // writes every block anew). A file we may not read goes on the reservation alone.
    QByteArray old;
    const bool haveOld = ReadFully(FFd, oldSize, old);

    int err = WriteFully(FFd, FPending.constData(), FPending.size(), 0);
    if (err == 0 && newSize < oldSize && ::ftruncate(FFd, newSize) != 0)
        err = errno;
    if (err == 0 && ::fsync(FFd) != 0)
        err = errno;
    if (err != 0) {
        if (haveOld)
            WriteFully(FFd, old.constData(), old.size(), 0);
        ::ftruncate(FFd, oldSize);
        ::fsync(FFd);
        return fail(err);
    }
    const int fd = FFd;
    FFd = -1;
    FCreated = false;
    if (::close(fd) != 0)
        return fail(errno);
    Abandon();
    return true;
}

bool WriteWholeFile(const QString& path, const QByteArray& bytes, QString& reason)
{
    TWholeFileWriter writer;
    return writer.Open(path, reason) && writer.Write(bytes, reason) && writer.Commit(reason);
}

}  // namespace sifterra
