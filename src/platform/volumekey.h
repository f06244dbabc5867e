#pragma once
// What names a file system across mounts, so that digests kept for its files are found again
// when the disk comes back under another device number, and whether its inode numbers and
// change times can be trusted to name one unchanged file.

#include <cstdint>

namespace sifterra {

struct TVolumeKey {
    uint64_t Key = 0;  // from the file system's UUID where it has one, else its statfs id
    // Inode numbers stay with a file across mounts and change times are kept by the kernel:
    // false for file systems that make inode numbers up at each mount (FAT, FUSE) and for
    // network ones, whose times come from another clock.
    bool Trusted = false;
};

// The key of the file system on `device` (st_dev) that holds the file `path` (native bytes).
// Cost: a statfs(), and a look at /dev/disk/by-uuid the first time a device is met.
TVolumeKey VolumeKeyOf(uint64_t device, const char* path);

}  // namespace sifterra
