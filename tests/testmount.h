#pragma once
// A file system of its own for a test: a small tmpfs mounted on a temporary folder for as long as
// the object lives. Mounting takes root (or a capability); where it is refused, Ok() is false and
// Why() says so, for GTEST_SKIP.

#include <QByteArray>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>

namespace sifterra::test {

class TScratchMount {
public:
    TScratchMount()
    {
        if (!FDir.isValid()) {
            FWhy = "no temporary folder";
            return;
        }
        FPath = FDir.path().toLocal8Bit() + '/';
        if (::mount("sifterra-test", FPath.constData(), "tmpfs", 0, "size=64m") != 0)
            FWhy = QByteArray("mounting a tmpfs was refused: ") + std::strerror(errno);
        else
            FMounted = true;
    }
    ~TScratchMount()
    {
        if (FMounted)
            ::umount2(FPath.constData(), MNT_DETACH);
    }
    TScratchMount(const TScratchMount&) = delete;
    TScratchMount& operator=(const TScratchMount&) = delete;

    bool Ok() const { return FMounted; }
    const char* Why() const { return FWhy.constData(); }
    // The mount point, with a trailing '/'.
    const QByteArray& Root() const { return FPath; }

private:
    QTemporaryDir FDir;
    QByteArray FPath;
    QByteArray FWhy;
    bool FMounted = false;
};

}  // namespace sifterra::test
