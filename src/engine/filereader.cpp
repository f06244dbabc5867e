#include "engine/filereader.h"

#include "platform/fdbudget.h"
#include "platform/longpath.h"
#include "platform/text8.h"

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace sifterra {

namespace {

// The type first, through links: only a regular file is ever opened. Opening a FIFO would
// release a writer waiting on it (and closing it kill that writer), and opening a device can
// have effects of its own. A listed file is taken as it was listed: a link put in its place is
// not followed. On success `fd` is open.
std::optional<TOpenResult> LookAndOpen(int dirFd, const char* name, const TFileStamp* listed,
                                       int& fd)
{
    const int noFollow = listed ? AT_SYMLINK_NOFOLLOW : 0;
    struct stat st {};
    if (::fstatat(dirFd, name, &st, noFollow) != 0) {
        return NameFailure(errno);
    }
    if (S_ISDIR(st.st_mode))
        return TOpenResult::NotFound;
    if (!S_ISREG(st.st_mode))
        return listed ? TOpenResult::Changed : TOpenResult::CannotOpen;
    if (listed && !StampOfStat(st).SameFile(*listed))
        return TOpenResult::Changed;
    // O_NONBLOCK: should the entry have been replaced by a FIFO since, the open does not wait.
    const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (listed ? O_NOFOLLOW : 0);
    fd = RetryWhileShort([&] { return ::openat(dirFd, name, flags); });
    if (fd < 0) {
        if (errno == ELOOP && listed)
            return TOpenResult::Changed;  // a link has taken the name since the look above
        return NameFailure(errno);
    }
    return std::nullopt;
}

}  // namespace

bool TFileReader::OpenFile(const QString& fileName)
{
    return OpenExisting(fileName) == TOpenResult::Opened;
}

TFileReader::TOpenResult TFileReader::OpenExisting(const QString& fileName)
{
    return OpenExisting(TFileRef{fileName});
}

TFileReader::TOpenResult TFileReader::OpenExisting(const TFileRef& file)
{
    return Open(file, nullptr);
}

TFileReader::TOpenResult TFileReader::OpenListed(const TFileRef& file, const TFileStamp& listed)
{
    return Open(file, &listed);
}

TFileReader::TOpenResult TFileReader::Open(const TFileRef& file, const TFileStamp* listed)
{
    CloseFile();
    FSizeAtOpen = -1;
    std::optional<TParentDir> parent;
    int dirFd = file.DirFd;
    const char* name;
    if (dirFd >= 0 && file.Name) {
        name = file.Name->constData();
    } else {
        if (file.Path.isEmpty())
            return TOpenResult::NotFound;
        // A path too long for the system is reached from its folder, opened in pieces.
        parent.emplace(ToNativePath(file.Path));
        if (!parent->Ok())
            return NameFailure(errno);
        dirFd = parent->Fd();
        name = parent->Name();
    }
    struct stat st {};
    int fd = -1;
    // A name the folder's listing has just seen as a regular file is opened at once, never
    // through a link: should a link have taken it since, the open refuses and the look below
    // decides; anything else is refused by the look after the open. This spares the word search
    // one system call per file.
    if (file.ListedRegular && !listed && file.DirFd >= 0) {
        fd = RetryWhileShort([&] {
            return ::openat(dirFd, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
        });
        if (fd < 0 && errno != ELOOP)
            return NameFailure(errno);
    }
    if (fd < 0) {
        const std::optional<TOpenResult> failure = LookAndOpen(dirFd, name, listed, fd);
        if (failure)
            return *failure;
    }
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return TOpenResult::CannotOpen;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        if (listed)
            return TOpenResult::Changed;
        return S_ISDIR(st.st_mode) ? TOpenResult::NotFound : TOpenResult::CannotOpen;
    }
    FStamp = StampOfStat(st);
    // The descriptor itself must be the listed file: the name may have changed hands between
    // the look and the open.
    if (listed && !FStamp.SameFile(*listed)) {
        ::close(fd);
        return TOpenResult::Changed;
    }
    // Read-ahead advice pays only for files that take more than a few reads.
    if (st.st_size > (int64_t(1) << 20))
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    HFileRes = fd;
    FSizeAtOpen = int64_t(st.st_size);
    FPosition = 0;
    return TOpenResult::Opened;
}

void TFileReader::CloseFile()
{
    if (HFileRes != kInvalidHandle) {
        ::close(int(HFileRes));
        HFileRes = kInvalidHandle;
    }
}

int32_t TFileReader::Read(void* buffer, int32_t count)
{
    if (HFileRes == kInvalidHandle || count <= 0)
        return 0;
    auto* out = static_cast<char*>(buffer);
    int32_t done = 0;
    // A regular file fills the whole request up to its end. A short read before the end the
    // open saw (a signal, some network file systems) is continued; one that reaches that end
    // is not, which would only cost a read that returns nothing.
    while (done < count) {
        const ssize_t n = ::read(int(HFileRes), out + done, size_t(count - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (n == 0)
            break;
        done += int32_t(n);
        FPosition += n;
        if (FPosition >= FSizeAtOpen)
            break;
    }
    return done;
}

int64_t TFileReader::Seek(int64_t offset, int origin)
{
    if (HFileRes == kInvalidHandle)
        return -1;
    static constexpr int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (origin < 0 || origin > 2)
        return -1;
    const off_t pos = ::lseek(int(HFileRes), off_t(offset), kWhence[origin]);
    if (pos < 0)
        return -1;
    FPosition = int64_t(pos);
    return FPosition;
}

int64_t TFileReader::Size()
{
    const int64_t here = Seek(0, 1);
    const int64_t size = Seek(0, 2);
    if (here >= 0)
        Seek(here, 0);
    return size;
}

}  // namespace sifterra
