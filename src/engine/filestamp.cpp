/*
 * Turns stat results into file stamps; the look-ups by name and by descriptor both end in
 * StampOfStat, so they agree on what is regular.
 */
#include "engine/filestamp.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace sifterra {

namespace {

// Widened before multiplying, so a 32-bit tv_sec cannot overflow: 2 s and 5 ns give 2000000005.
int64_t Nanoseconds(const struct timespec& t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }

}  // namespace

TFileStamp StampOfStat(const struct stat& st)
{
    TFileStamp stamp;
    if (!S_ISREG(st.st_mode))
        return stamp;
    stamp.Size = int64_t(st.st_size);
    stamp.Device = uint64_t(st.st_dev);
    stamp.Inode = uint64_t(st.st_ino);
    stamp.MtimeNs = Nanoseconds(st.st_mtim);
    stamp.CtimeNs = Nanoseconds(st.st_ctim);
    return stamp;
}

TFileStamp StampAt(int dirFd, const char* name, int* error)
{
    struct stat st {};
    if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (error)
            *error = errno;
        return {};
    }
    // Also 0 for a link or folder: the look-up worked, though the stamp is not Regular().
    if (error)
        *error = 0;
    return StampOfStat(st);
}

TFileStamp StampOfFd(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return {};
    return StampOfStat(st);
}

}  // namespace sifterra
