#include "engine/filestamp.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace sifterra {

namespace {

TFileStamp FromStat(const struct stat& st)
{
    TFileStamp stamp;
    if (!S_ISREG(st.st_mode))
        return stamp;
    stamp.Size = int64_t(st.st_size);
    stamp.Device = uint64_t(st.st_dev);
    stamp.Inode = uint64_t(st.st_ino);
    stamp.MtimeNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + int64_t(st.st_mtim.tv_nsec);
    return stamp;
}

}  // namespace

TFileStamp StampAt(int dirFd, const char* name)
{
    struct stat st {};
    if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return {};
    return FromStat(st);
}

TFileStamp StampOfFd(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return {};
    return FromStat(st);
}

}  // namespace sifterra
