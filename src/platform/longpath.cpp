#include "platform/longpath.h"

#include "platform/fdbudget.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <unistd.h>

namespace sifterra {

namespace {

// Opens the folder `path[0, length)` as an O_PATH handle, walking from the root or the current
// folder in pieces shorter than PATH_MAX. -1 with errno on failure.
int OpenFolderInPieces(const char* path, qsizetype length)
{
    int fd = AT_FDCWD;
    qsizetype at = 0;
    if (length > 0 && path[0] == '/') {
        fd = RetryWhileShort([] { return ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC); });
        if (fd < 0)
            return -1;
        at = 1;
    }
    while (at < length) {
        // The longest piece that ends at a '/' and fits; a single name never exceeds NAME_MAX.
        qsizetype end = length;
        if (end - at >= PATH_MAX - 1) {
            end = at + PATH_MAX - 2;
            while (end > at && path[end] != '/')
                --end;
            if (end == at) {
                if (fd != AT_FDCWD)
                    ::close(fd);
                errno = ENAMETOOLONG;
                return -1;
            }
        }
        const QByteArray piece(path + at, end - at);
        const int next = RetryWhileShort(
            [&] { return ::openat(fd, piece.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC); });
        const int err = errno;
        if (fd != AT_FDCWD)
            ::close(fd);
        if (next < 0) {
            errno = err;
            return -1;
        }
        fd = next;
        at = end;
        while (at < length && path[at] == '/')
            ++at;
    }
    return fd == AT_FDCWD
               ? RetryWhileShort([] { return ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC); })
               : fd;
}

}  // namespace

TParentDir::TParentDir(const QByteArray& native)
    : FPath(native), FFd(AT_FDCWD), FName(FPath.constData())
{
    if (FPath.size() < PATH_MAX)
        return;
    qsizetype slash = FPath.size() - 1;
    while (slash > 0 && FPath[slash] == '/')
        --slash;  // "folder/" names the folder itself
    while (slash >= 0 && FPath[slash] != '/')
        --slash;
    FFd = OpenFolderInPieces(FPath.constData(), slash < 0 ? 0 : (slash == 0 ? 1 : slash));
    FOk = FFd >= 0;
    FOwned = FOk;
    FName = FPath.constData() + slash + 1;
}

TParentDir::~TParentDir()
{
    if (FOwned)
        ::close(FFd);
}

int OpenLong(const QByteArray& native, int flags, unsigned mode)
{
    const TParentDir parent(native);
    if (!parent.Ok())
        return -1;
    // A shortage of descriptors is waited out: it says nothing about the file.
    return RetryWhileShort(
        [&] { return ::openat(parent.Fd(), parent.Name(), flags | O_CLOEXEC, mode); });
}

}  // namespace sifterra
