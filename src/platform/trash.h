#pragma once
// The desktop's trash by the freedesktop.org Trash standard: which trash takes a file (the
// home trash for files on its file system, else the file system's own under its top folder),
// the .trashinfo written exclusively before the move, the move itself. A file that has no
// usable trash is never deleted instead: the caller is told there is none.

#include "platform/ownedfd.h"

#include <QByteArray>
#include <QDateTime>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace sifterra {

// One trash folder: its "files" and "info" folders, open.
struct TTrashDir {
    TOwnedFd Files, Info;
    // Empty for the home trash, whose .trashinfo paths are absolute; else the file system's top
    // folder, which a .trashinfo path is relative to.
    QByteArray TopDir;
};

enum class TTrashOutcome {
    Moved,
    NoTrash,      // no usable trash on the file's file system
    CheckFailed,  // the last check said no: nothing moved, no .trashinfo left
    Failed,       // the system refused; the error tells why, nothing moved, no .trashinfo left
};

class TTrash {
public:
    // With `create` false (a dry run) nothing is made: a trash that does not exist yet counts
    // as usable when it could be made.
    explicit TTrash(bool create = true) : FCreate(create) {}

    // Moves the entry `name` of the open folder `dirFd` (on `device`) into its trash: the
    // .trashinfo is created exclusively first, then `lastCheck` runs, then the rename (never
    // over another name). A failed check or rename removes the .trashinfo again.
    TTrashOutcome Move(int dirFd, const char* name, uint64_t device,
                       const std::function<bool()>& lastCheck, int* error);
    // Whether Move would find a trash for a file of that folder (nothing is made).
    bool HasTrash(int dirFd, uint64_t device);

    // The home trash: $XDG_DATA_HOME/Trash, by default ~/.local/share/Trash.
    static QByteArray HomeTrashPath();
    // The text of a .trashinfo for `path` (absolute, or relative to the top folder) deleted at
    // `when`: the path percent-encoded as RFC 2396 says, the date as local time.
    static QByteArray InfoText(const QByteArray& path, const QDateTime& when);
    // The mount point that holds the absolute, resolved path (/proc/self/mountinfo).
    static QByteArray MountPointOf(const QByteArray& realPath);

private:
    // The trash for files on `device` in the resolved folder `realFolder`; null when none.
    const TTrashDir* Find(uint64_t device, const QByteArray& realFolder);
    std::unique_ptr<TTrashDir> OpenHome(uint64_t device);
    std::unique_ptr<TTrashDir> OpenTop(uint64_t device, const QByteArray& realFolder);
    std::unique_ptr<TTrashDir> OpenTrashDir(int parentFd, const char* name, bool mayCreate);

    bool FCreate;
    std::map<uint64_t, std::unique_ptr<TTrashDir>> FByDevice;  // null: none
};

// The absolute, resolved path of an open folder (/proc/self/fd), empty when it has none.
QByteArray RealPathOfFd(int fd);

}  // namespace sifterra
