#include "search/membercheck.h"

#include "platform/fdbudget.h"
#include "platform/longpath.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace sifterra {

namespace {

// Reads up to `count` bytes at `offset`; fewer only at the end of the file, -1 on an error.
int64_t ReadAt(int fd, char* buffer, int64_t count, int64_t offset)
{
    int64_t got = 0;
    while (got < count) {
        const ssize_t n = ::pread(fd, buffer + got, size_t(count - got), off_t(offset + got));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0)
            break;
        got += n;
    }
    return got;
}

TCheckResult OfLookupError(int error)
{
    // A name that no longer exists (or whose folder went) leaves nothing to act on.
    return {error == ENOENT || error == ENOTDIR ? TCheck::Gone : TCheck::Failed, error};
}

// Opens the name for reading, never through a link and never blocking.
int OpenNoFollow(const TPlace& place)
{
    return RetryWhileShort([&] {
        return ::openat(place.Dir.Get(), place.Name.constData(),
                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    });
}

}  // namespace

TPlace::TPlace(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray folder =
        slash < 0 ? QByteArray(".") : (slash == 0 ? QByteArray("/") : path.left(slash));
    Name = slash < 0 ? path : path.mid(slash + 1);
    Dir.Reset(OpenLong(folder, O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (Dir.Get() < 0)
        Error = errno;
}

TCheckResult CheckStillRead(const TPlace& place, const TFileStamp& read)
{
    if (place.Dir.Get() < 0)
        return OfLookupError(place.Error);
    int error = 0;
    const TFileStamp now = StampAt(place.Dir.Get(), place.Name.constData(), &error);
    if (error != 0)
        return OfLookupError(error);
    if (!read.Regular() || !now.SameFileAndTimes(read))
        return {TCheck::Changed, 0};
    return {};
}

TCheckResult OpenStillRead(const TPlace& place, const TFileStamp& read, TOwnedFd& fd)
{
    fd.Reset(OpenNoFollow(place));
    if (fd.Get() < 0) {
        const int error = errno;
        if (error == ELOOP)
            return {TCheck::Changed, 0};  // a link put in its place
        return OfLookupError(error);
    }
    if (!StampOfFd(fd.Get()).SameFileAndTimes(read)) {
        fd.Reset();
        return {TCheck::Changed, 0};
    }
    return {};
}

bool TCopyCheck::IsEqualCopy(const QByteArray& keepPath, const TFileStamp& keepStamp, int fd,
                             const TFileStamp& stamp, TOwnedFd* keepFd)
{
    if (!keepStamp.Regular() || keepStamp.Size != stamp.Size)
        return false;
    // Another name of the very file acted on is no copy of it.
    if (keepStamp.Device == stamp.Device && keepStamp.Inode == stamp.Inode)
        return false;
    const TPlace place(keepPath);
    if (place.Dir.Get() < 0)
        return false;
    TOwnedFd other;
    if (!OpenStillRead(place, keepStamp, other).Ok())  // a link put in its place does not open
        return false;

    if (FBufferA.empty()) {
        FBufferA.resize(kChunk);
        FBufferB.resize(kChunk);
    }
    for (int64_t at = 0; at < stamp.Size; at += kChunk) {
        if (FStop.load(std::memory_order_relaxed))
            return false;
        const int64_t want = std::min<int64_t>(kChunk, stamp.Size - at);
        if (ReadAt(fd, FBufferA.data(), want, at) != want ||
            ReadAt(other.Get(), FBufferB.data(), want, at) != want ||
            std::memcmp(FBufferA.data(), FBufferB.data(), size_t(want)) != 0)
            return false;  // the first difference ends the comparison
    }
    // Written to while it was read: what was compared may not be what stays.
    if (!StampOfFd(other.Get()).SameFileAndTimes(keepStamp) ||
        !StampOfFd(fd).SameFileAndTimes(stamp))
        return false;
    if (keepFd)
        keepFd->Reset(other.Release());
    return true;
}

void TCopyCheck::Release()
{
    FBufferA = {};
    FBufferB = {};
}

}  // namespace sifterra
