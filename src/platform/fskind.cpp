/*
 * Maps the type number that fstatfs() reports to what may be assumed when reading. A type not
 * listed gets neither trait, so callers stay careful with it.
 */
#include "platform/fskind.h"

#include <linux/magic.h>
#include <sys/vfs.h>

namespace sifterra {

TFsTraits FileSystemTraits(int fd)
{
    struct statfs fs {};
    if (fd < 0 || ::fstatfs(fd, &fs) != 0)
        return {};
    // Some magic numbers, Btrfs's among them, have bit 31 set and would be negative in a signed
    // 32-bit f_type.
    switch (static_cast<unsigned long>(fs.f_type)) {
    case EXT4_SUPER_MAGIC:  // also ext2 and ext3
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case OVERLAYFS_SUPER_MAGIC:
        return {true, false};
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case BPF_FS_MAGIC:
    case PSTOREFS_MAGIC:
    case EFIVARFS_MAGIC:
    case SELINUX_MAGIC:
    case SMACK_MAGIC:
    case 0x62656570:  // configfs
    case 0x65735543:  // fusectl
        return {false, true};
    default:
        return {};
    }
}

}  // namespace sifterra
