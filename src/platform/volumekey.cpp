#include "platform/volumekey.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>

namespace sifterra {

namespace {

// Local file systems with inode numbers of their own and times in nanoseconds (or whole
// seconds, which the cache treats as coarse).
constexpr uint64_t kTrusted[] = {
    EXT4_SUPER_MAGIC,  XFS_SUPER_MAGIC,       BTRFS_SUPER_MAGIC, TMPFS_MAGIC,
    F2FS_SUPER_MAGIC,  OVERLAYFS_SUPER_MAGIC, RAMFS_MAGIC,       SQUASHFS_MAGIC,
    ISOFS_SUPER_MAGIC, REISERFS_SUPER_MAGIC,
    0x2fc12fc1,  // zfs
    0xca451a4e,  // bcachefs
    0x3153464a,  // jfs
    0x7366746e,  // ntfs3
};

uint64_t KeyOf(const QByteArray& text)
{
    const QByteArray digest = QCryptographicHash::hash(text, QCryptographicHash::Md5);
    uint64_t key = 0;
    std::memcpy(&key, digest.constData(), sizeof key);
    return key;
}

// The UUID /dev/disk/by-uuid gives the block device `device`, or nothing (no udev, a file
// system without a block device of its own, such as btrfs subvolumes or tmpfs).
QByteArray UuidOf(uint64_t device)
{
    const QDir byUuid(QStringLiteral("/dev/disk/by-uuid"));
    for (const QString& name : byUuid.entryList(QDir::System | QDir::NoDotAndDotDot)) {
        struct stat st {};
        if (::stat(QFile::encodeName(byUuid.filePath(name)).constData(), &st) == 0 &&
            S_ISBLK(st.st_mode) && uint64_t(st.st_rdev) == device)
            return name.toUtf8();
    }
    return {};
}

}  // namespace

TVolumeKey VolumeKeyOf(uint64_t device, const char* path)
{
    TVolumeKey key;
    struct statfs fs {};
    if (::statfs(path, &fs) != 0)
        return key;
    const uint64_t type = uint64_t(fs.f_type);
    key.Trusted = std::find(std::begin(kTrusted), std::end(kTrusted), type) != std::end(kTrusted);
    const QByteArray uuid = UuidOf(device);
    int fsid[2];
    std::memcpy(fsid, &fs.f_fsid, sizeof fsid);
    if (!uuid.isEmpty())
        key.Key = KeyOf("uuid:" + uuid);
    else if (fsid[0] != 0 || fsid[1] != 0)
        key.Key = KeyOf("fsid:" + QByteArray::number(type, 16) + ':' +
                        QByteArray::number(uint32_t(fsid[0]), 16) + ':' +
                        QByteArray::number(uint32_t(fsid[1]), 16));
    else
        key.Key = KeyOf("dev:" + QByteArray::number(device, 16));
    return key;
}

}  // namespace sifterra
