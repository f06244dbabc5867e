#include "search/checkeddelete.h"

#include "platform/fdbudget.h"
#include "platform/longpath.h"
#include "platform/ownedfd.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace sifterra {

namespace {

// The folder that holds `path`, opened for *at calls (O_PATH serves unlinkat and fstatat), and
// the file's name in it. The removal and every look-up go through this one handle, so the
// folder cannot be swapped between the checks and the removal.
struct TPlace {
    TOwnedFd Dir;
    QByteArray Name;
    int Error = 0;

    explicit TPlace(const QByteArray& path)
    {
        const qsizetype slash = path.lastIndexOf('/');
        const QByteArray folder =
            slash < 0 ? QByteArray(".") : (slash == 0 ? QByteArray("/") : path.left(slash));
        Name = slash < 0 ? path : path.mid(slash + 1);
        Dir.Reset(OpenLong(folder, O_PATH | O_DIRECTORY));
        if (Dir.Get() < 0)
            Error = errno;
    }
};

// Opens the name for reading, never through a link and never blocking.
int OpenNoFollow(const TPlace& place)
{
    return RetryWhileShort([&] {
        return ::openat(place.Dir.Get(), place.Name.constData(),
                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    });
}

// Reads up to `count` bytes at `offset`; fewer only at the end of the file, -1 on an error.
int64_t ReadAt(int fd, char* buffer, int64_t count, int64_t offset)
{
    int64_t got = 0;
    while (got < count) {
        const ssize_t n = ::pread(fd, buffer + got, size_t(count - got), off_t(offset + got));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0)
            break;
        got += n;
    }
    return got;
}

TDeleteOutcome OutcomeOfLookupError(int error)
{
    // A name that no longer exists (or whose folder went) leaves nothing to delete.
    return error == ENOENT || error == ENOTDIR ? TDeleteOutcome::Gone : TDeleteOutcome::Failed;
}

}  // namespace

TCheckedDeletion::TCheckedDeletion(std::vector<TDeleteMember> members)
    : FMembers(std::move(members))
{
    for (const TDeleteMember& m : FMembers)
        FTotal += m.Selected ? 1 : 0;
}

TCheckedDeletion::~TCheckedDeletion()
{
    Stop();
    Join();
}

void TCheckedDeletion::Start()
{
    FThread = std::thread([this] { Run(); });
}

void TCheckedDeletion::Join()
{
    if (FThread.joinable())
        FThread.join();
}

void TCheckedDeletion::Run()
{
    FResults.reserve(size_t(FTotal));
    for (int i = 0; i < int(FMembers.size()); ++i) {
        if (!FMembers[size_t(i)].Selected)
            continue;
        if (FStop.load(std::memory_order_relaxed))
            FResults.push_back({i, TDeleteOutcome::Stopped, 0});
        else
            FResults.push_back(DeleteOne(i));
        FDone.fetch_add(1, std::memory_order_relaxed);
    }
    FBufferA = {};
    FBufferB = {};
    FFinished.store(true, std::memory_order_release);
}

TDeleteResult TCheckedDeletion::DeleteOne(int member)
{
    const TDeleteMember& m = FMembers[size_t(member)];
    TDeleteResult result{member, TDeleteOutcome::Deleted, 0};
    const auto fail = [&](TDeleteOutcome outcome, int error = 0) {
        result.Outcome = outcome;
        result.Error = error;
        return result;
    };
    const TPlace place(m.Path);
    if (place.Dir.Get() < 0)
        return fail(OutcomeOfLookupError(place.Error), place.Error);

    // Still the file that was read: not a link, same inode, size and times.
    int error = 0;
    TFileStamp now = StampAt(place.Dir.Get(), place.Name.constData(), &error);
    if (error != 0)
        return fail(OutcomeOfLookupError(error), error);
    if (!m.Stamp.Regular() || !now.SameFileAndTimes(m.Stamp))
        return fail(TDeleteOutcome::Changed);

    if (!m.Waived) {
        const TOwnedFd fd(OpenNoFollow(place));
        if (fd.Get() < 0) {
            const int err = errno;
            if (err == ELOOP)
                return fail(TDeleteOutcome::Changed);
            return fail(OutcomeOfLookupError(err), err);
        }
        if (!StampOfFd(fd.Get()).SameFileAndTimes(m.Stamp))
            return fail(TDeleteOutcome::Changed);
        bool kept = false;
        for (const TDeleteMember& other : FMembers) {
            if (other.Set != m.Set || other.Selected)
                continue;
            if (FStop.load(std::memory_order_relaxed))
                return fail(TDeleteOutcome::Stopped);
            if (IsEqualCopy(other, fd.Get(), m.Stamp)) {
                kept = true;
                break;
            }
        }
        if (FStop.load(std::memory_order_relaxed))
            return fail(TDeleteOutcome::Stopped);
        if (!kept)
            return fail(TDeleteOutcome::NoCopyLeft);
    }

    // The name must still lead to that inode at the moment it goes.
    now = StampAt(place.Dir.Get(), place.Name.constData(), &error);
    if (error != 0)
        return fail(OutcomeOfLookupError(error), error);
    if (!now.SameFileAndTimes(m.Stamp))
        return fail(TDeleteOutcome::Changed);
    if (::unlinkat(place.Dir.Get(), place.Name.constData(), 0) != 0) {
        const int err = errno;
        return fail(OutcomeOfLookupError(err), err);
    }
    return result;
}

bool TCheckedDeletion::IsEqualCopy(const TDeleteMember& keep, int fd, const TFileStamp& stamp)
{
    if (!keep.Stamp.Regular() || keep.Stamp.Size != stamp.Size)
        return false;
    // Another name of the very file being deleted is no copy of it.
    if (keep.Stamp.Device == stamp.Device && keep.Stamp.Inode == stamp.Inode)
        return false;
    const TPlace place(keep.Path);
    if (place.Dir.Get() < 0)
        return false;
    const TOwnedFd other(OpenNoFollow(place));  // a link put in its place does not open
    if (other.Get() < 0 || !StampOfFd(other.Get()).SameFileAndTimes(keep.Stamp))
        return false;

    if (FBufferA.empty()) {
        FBufferA.resize(kChunk);
        FBufferB.resize(kChunk);
    }
    for (int64_t at = 0; at < stamp.Size; at += kChunk) {
        if (FStop.load(std::memory_order_relaxed))
            return false;
        const int64_t want = std::min<int64_t>(kChunk, stamp.Size - at);
        if (ReadAt(fd, FBufferA.data(), want, at) != want ||
            ReadAt(other.Get(), FBufferB.data(), want, at) != want ||
            std::memcmp(FBufferA.data(), FBufferB.data(), size_t(want)) != 0)
            return false;  // the first difference ends the comparison
    }
    // Written to while it was read: what was compared may not be what stays.
    return StampOfFd(other.Get()).SameFileAndTimes(keep.Stamp) &&
           StampOfFd(fd).SameFileAndTimes(stamp);
}

}  // namespace sifterra
