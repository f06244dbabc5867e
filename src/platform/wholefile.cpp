#include "platform/wholefile.h"

#include "platform/text8.h"

#include <QByteArrayList>
#include <QElapsedTimer>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <sys/stat.h>
#include <sys/xattr.h>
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

// The descriptor a name stands for, when it names one of this program's own open descriptors;
// such a name is written to through the descriptor, never replaced by a new file.
std::optional<int> NamedDescriptor(const QByteArray& path)
{
    if (path == "/dev/stdout")
        return STDOUT_FILENO;
    if (path == "/dev/stderr")
        return STDERR_FILENO;
    const QByteArray own = "/proc/" + QByteArray::number(qint64(::getpid())) + "/fd/";
    for (const QByteArray& folder : {QByteArray("/dev/fd/"), QByteArray("/proc/self/fd/"), own}) {
        if (!path.startsWith(folder))
            continue;
        bool ok = false;
        const int fd = path.mid(folder.size()).toInt(&ok, 10);
        if (ok && fd >= 0 && path.size() > folder.size() &&
            std::all_of(path.begin() + folder.size(), path.end(),
                        [](char c) { return c >= '0' && c <= '9'; }))
            return fd;
    }
    return std::nullopt;
}

// The old file's extended attributes (its ACL among them) onto the new one. False when one could
// not be carried over: the file is then written in place, and keeps them all.
bool CopyExtendedAttributes(const QByteArray& from, int to)
{
    ssize_t n = ::llistxattr(from.constData(), nullptr, 0);
    if (n <= 0)
        return n == 0 || errno == ENOTSUP;  // a file system without them has none to lose
    QByteArray names(qsizetype(n), '\0');
    n = ::llistxattr(from.constData(), names.data(), size_t(names.size()));
    if (n < 0)
        return false;
    names.truncate(qsizetype(n));
    for (const QByteArray& name : names.split('\0')) {
        if (name.isEmpty())
            continue;
        ssize_t size = ::lgetxattr(from.constData(), name.constData(), nullptr, 0);
        if (size < 0)
            return false;
        QByteArray value(qsizetype(size), '\0');
        size = ::lgetxattr(from.constData(), name.constData(), value.data(), size_t(value.size()));
        if (size < 0 ||
            ::fsetxattr(to, name.constData(), value.constData(), size_t(size), 0) != 0)
            return false;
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

bool TWholeFileWriter::Fail(int err, QString& reason)
{
    FError = err;
    reason = SystemReason(err);
    Abandon();
    return false;
}

bool TWholeFileWriter::OpenDescriptor(int fd, QString& reason)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return Fail(errno, reason);
    if (S_ISFIFO(st.st_mode)) {
        // A pipe gets a description of its own that does not block, so that a wait for its
        // reader can be given up; the one this program was handed stays as it was.
        FFd = ::open(("/proc/self/fd/" + QByteArray::number(fd)).constData(),
                     O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (FFd < 0 && errno == ENXIO)
            return Fail(EPIPE, reason);  // nobody reads any more
    }
    // Anything else, or a pipe that cannot be opened anew: the descriptor itself, where it stands.
    if (FFd < 0)
        FFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (FFd < 0)
        return Fail(errno, reason);
    FMode = TMode::Direct;
    return true;
}

bool TWholeFileWriter::NamesDescriptor(const QString& path)
{
    return NamedDescriptor(ToNativePath(path)).has_value();
}

bool TWholeFileWriter::CanOpen(const QString& path, QString& reason)
{
    const QByteArray named = ToNativePath(path);
    auto fail = [&](int err) {
        reason = SystemReason(err);
        return false;
    };
    if (named.isEmpty())
        return fail(ENOENT);
    if (const std::optional<int> fd = NamedDescriptor(named))
        return ::fcntl(*fd, F_GETFD) != -1 || fail(errno);
    int err = 0;
    const QByteArray target = FollowLinks(named, err);
    if (target.isEmpty())
        return fail(err);
    struct stat st {};
    const bool exists = ::lstat(target.constData(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode))
        return fail(EISDIR);
    if (exists && !S_ISREG(st.st_mode))
        return true;  // a FIFO or device: whether someone reads is known only when it is opened
    const qsizetype slash = target.lastIndexOf('/');
    const QByteArray folder =
        slash < 0 ? QByteArray(".") : (slash == 0 ? QByteArray("/") : target.left(slash));
    struct stat fs {};
    if (::stat(folder.constData(), &fs) != 0)
        return fail(errno);
    if (!S_ISDIR(fs.st_mode))
        return fail(ENOTDIR);
    if (::faccessat(AT_FDCWD, folder.constData(), W_OK | X_OK, AT_EACCESS) == 0)
        return true;
    err = errno;
    // A folder we may not write in still lets a file we may write be written in place.
    return (exists && ::faccessat(AT_FDCWD, target.constData(), W_OK, AT_EACCESS) == 0) ||
           fail(err);
}

bool TWholeFileWriter::Open(const QString& path, QString& reason)
{
    Abandon();
    FError = 0;
    const QByteArray named = ToNativePath(path);
    if (named.isEmpty()) {
        reason = SystemReason(ENOENT);
        return false;
    }
    if (const std::optional<int> fd = NamedDescriptor(named))
        return OpenDescriptor(*fd, reason);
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
        if (same && exists)
            same = CopyExtendedAttributes(FTarget, FFd);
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
        if (const int err = WriteDirect(data, size, reason)) {
            FError = err;  // the reason WriteDirect gave stays
            Abandon();
            return false;
        }
        return true;
    case TMode::Replace:
        break;
    }
    if (const int err = WriteFully(FFd, data, size, -1, Interrupted))
        return Fail(err, reason);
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
            // until the reader takes bytes or the wake descriptor says a signal came.
            pollfd p[2] = {{FFd, POLLOUT, 0}, {WakeFd, POLLIN, 0}};
            ::poll(p, WakeFd >= 0 ? 2 : 1, Waiting || StallLimitMs >= 0 ? 20 : -1);
            if (WakeFd >= 0 && p[1].revents != 0) {
                char drained[64];
                while (::read(WakeFd, drained, sizeof drained) > 0) {
                }
            }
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
    if (err != 0)
        return Fail(err, reason);
    if (FMode == TMode::Replace)
        SyncFolderOf(FTarget);
    Abandon();
    return true;
}

bool TWholeFileWriter::CommitInPlace(QString& reason)
{
    auto fail = [&](int err) { return Fail(err, reason); };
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
