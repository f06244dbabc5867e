#pragma once
// The checks before anything is done to a member of a duplicate set, written once for the
// deletion and the actions: the member is still the file that was read (not a link; device,
// inode, size, mtime, ctime), and a member that stays is unchanged and equal byte for byte now.

#include "engine/filestamp.h"
#include "platform/ownedfd.h"

#include <QByteArray>
#include <atomic>
#include <vector>

namespace sifterra {

// The folder that holds a path, opened for *at calls (O_PATH serves fstatat, unlinkat,
// renameat, linkat), and the name in it. Every look-up and the change itself go through this
// one handle, so the folder cannot be swapped between the checks and the change.
struct TPlace {
    TOwnedFd Dir;
    QByteArray Name;
    int Error = 0;  // errno when the folder could not be opened

    explicit TPlace(const QByteArray& path);
};

enum class TCheck {
    Same,     // still the file that was read
    Gone,     // the name (or its folder) no longer exists
    Changed,  // not the file that was read: other bytes, times, a link, another inode
    Failed,   // the system refused the look-up; Error tells why
};

struct TCheckResult {
    TCheck Check = TCheck::Same;
    int Error = 0;
    bool Ok() const { return Check == TCheck::Same; }
};

// Whether the name still leads to the file that was read, not through a link. One fstatat().
TCheckResult CheckStillRead(const TPlace& place, const TFileStamp& read);
// Opens the member for reading (never through a link, never blocking) and checks that what
// opened is the file that was read. `fd` holds it on success.
TCheckResult OpenStillRead(const TPlace& place, const TFileStamp& read, TOwnedFd& fd);

// The comparison of a member with a copy that is to stay. Reads in chunks; the stop flag is
// looked at between them.
class TCopyCheck {
public:
    explicit TCopyCheck(const std::atomic<bool>& stop) : FStop(stop) {}

    // Whether the copy at `keepPath`, opened now, is the file that was read (`keepStamp`) and
    // holds the same bytes as the open file `fd` (stamped `stamp`), both unchanged while read.
    // Another name of the very same file is no copy. When `keepFd` is given it receives the
    // copy, open.
    bool IsEqualCopy(const QByteArray& keepPath, const TFileStamp& keepStamp, int fd,
                     const TFileStamp& stamp, TOwnedFd* keepFd = nullptr);
    // Gives back the buffers.
    void Release();

    // The size of one comparison read.
    static constexpr int kChunk = 1 << 20;

private:
    const std::atomic<bool>& FStop;
    std::vector<char> FBufferA, FBufferB;
};

}  // namespace sifterra
