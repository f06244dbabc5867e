#pragma once
// What the listing learned of a kept file, so the duplicates digest can tell which files can
// be copies without opening any, and can tell a file that changed after it was listed.

#include <cstdint>

struct stat;

namespace sifterra {

struct TFileStamp {
    int64_t Size = -1;  // -1: not a regular file (a link, a FIFO, ...) or not looked up
    uint64_t Device = 0;
    uint64_t Inode = 0;
    int64_t MtimeNs = 0;  // modification time in nanoseconds since the epoch
    int64_t CtimeNs = 0;  // change time in nanoseconds since the epoch

    bool Regular() const { return Size >= 0; }
    // Same size and modification time: the file is taken to be unchanged.
    bool SameContentStamp(const TFileStamp& other) const
    {
        return Size == other.Size && MtimeNs == other.MtimeNs;
    }
    // The same file, unchanged as far as its size and modification time tell.
    bool SameFile(const TFileStamp& other) const
    {
        return Regular() && Device == other.Device && Inode == other.Inode &&
               SameContentStamp(other);
    }
    // The same file, not even its metadata changed: what a deletion requires.
    bool SameFileAndTimes(const TFileStamp& other) const
    {
        return SameFile(other) && CtimeNs == other.CtimeNs;
    }
};

// The stamp of an entry of an open folder, not following links: a link, or anything that is
// not a regular file, gives a stamp that is not Regular(). When `error` is given it receives
// errno of a failed look-up, or 0. Cost: one fstatat().
TFileStamp StampAt(int dirFd, const char* name, int* error = nullptr);
// The stamp that a stat() result gives.
TFileStamp StampOfStat(const struct stat& st);
// The stamp of an open file descriptor. Cost: one fstat().
TFileStamp StampOfFd(int fd);

}  // namespace sifterra
