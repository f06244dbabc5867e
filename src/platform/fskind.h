#pragma once
// What the file system under an open file or folder promises about reading its files.

namespace sifterra {

struct TFsTraits {
    // On a local disk or memory file system (ext2/3/4, XFS, Btrfs, F2FS, tmpfs, or an overlay of
    // those) a read of a regular file comes back short only at the file's end, and a regular
    // file holds as many bytes as its size says. Network, FUSE and kernel file systems promise
    // neither: their files are read only as far as a look at them says.
    bool ShortReadIsEnd = false;
    // A kernel file system (proc, sysfs and their kind) whose sizes say nothing about the bytes:
    // a file that says it is empty may give pages, one of 4096 bytes may give five. Its files
    // never form duplicate sets, and a short read there is the end, not a failure.
    bool SizeSaysNothing = false;
};

// The traits of the file system under `fd`; all false when it cannot be told. Cost: one
// fstatfs().
TFsTraits FileSystemTraits(int fd);

inline bool ShortReadIsEnd(int fd) { return FileSystemTraits(fd).ShortReadIsEnd; }

}  // namespace sifterra
