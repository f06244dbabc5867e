#pragma once
// What the file system under an open file or folder promises about reading its files.

namespace sifterra {

// True when `fd` is on a local disk or memory file system (ext2/3/4, XFS, Btrfs, F2FS, tmpfs,
// or an overlay of those). There a read of a regular file comes back short only at the file's
// end, and a regular file holds as many bytes as its size says. Network, FUSE and kernel file
// systems (/proc, /sys) promise neither: their files are read only as far as a look at them
// says. False when the file system cannot be told. Cost: one fstatfs().
bool ShortReadIsEnd(int fd);

}  // namespace sifterra
