#pragma once
// A file system of the test's own, mounted for as long as the object lives: a tmpfs (a second
// file system, one that cannot share storage) or an XFS image made with reflink=1 and mounted
// through a loop device. Mounting needs root; Reason() says why there is none otherwise, for
// GTEST_SKIP.

#include <QByteArray>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace sifterra::test {

class TMount {
public:
    enum class TKind { Tmpfs, XfsReflink };

    explicit TMount(TKind kind)
    {
        if (!FDir.isValid()) {
            FReason = QStringLiteral("no temporary folder");
            return;
        }
        if (::geteuid() != 0) {
            FReason = QStringLiteral("mounting needs root");
            return;
        }
        FPoint = FDir.path().toLocal8Bit() + "/mnt";
        QDir().mkpath(QString::fromLocal8Bit(FPoint));
        if (kind == TKind::Tmpfs) {
            if (::mount("tmpfs", FPoint.constData(), "tmpfs", 0, "size=64m,mode=0755") != 0) {
                FReason = QStringLiteral("cannot mount a tmpfs: ") +
                          QString::fromLocal8Bit(strerror(errno));
                return;
            }
            FMounted = true;
            return;
        }
        const QString mkfs = QStandardPaths::findExecutable(QStringLiteral("mkfs.xfs"),
                                                            {"/usr/sbin", "/sbin", "/usr/bin"});
        if (mkfs.isEmpty()) {
            FReason = QStringLiteral("mkfs.xfs is not installed (xfsprogs)");
            return;
        }
        // The smallest XFS that mkfs.xfs accepts; sparse, so it costs little.
        const QString image = FDir.path() + QStringLiteral("/xfs.img");
        const int fd =
            ::open(image.toLocal8Bit().constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        const bool sized = fd >= 0 && ::ftruncate(fd, int64_t(320) << 20) == 0;
        if (fd >= 0)
            ::close(fd);
        if (!sized || !Run(mkfs, {"-q", "-f", "-m", "reflink=1", image})) {
            FReason = QStringLiteral("cannot make an XFS image: ") + FOutput;
            return;
        }
        if (!Run(QStringLiteral("mount"), {"-o", "loop", image, QString::fromLocal8Bit(FPoint)})) {
            FReason = QStringLiteral("cannot mount an XFS image: ") + FOutput;
            return;
        }
        FMounted = true;
    }
    ~TMount()
    {
        // Lazily: a descriptor a failed test left open must not keep the mount.
        if (FMounted)
            ::umount2(FPoint.constData(), MNT_DETACH);
    }
    TMount(const TMount&) = delete;
    TMount& operator=(const TMount&) = delete;

    bool Mounted() const { return FMounted; }
    const QString& Reason() const { return FReason; }
    // The mount point, with a trailing '/'.
    QByteArray Root() const { return FPoint + '/'; }

private:
    bool Run(const QString& program, const QStringList& args)
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(program, args);
        const bool ok =
            p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
        FOutput = QString::fromLocal8Bit(p.readAll()).trimmed();
        return ok;
    }

    QTemporaryDir FDir;
    QByteArray FPoint;
    QString FReason, FOutput;
    bool FMounted = false;
};

}  // namespace sifterra::test
