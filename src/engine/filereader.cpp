#include "engine/filereader.h"

#include "platform/fdbudget.h"
#include "platform/longpath.h"
#include "platform/text8.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <limits>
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
        return listed ? TOpenResult::Changed : TOpenResult::NotRegular;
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

// A name the folder's listing has just seen as a regular file, opened at once and never
// through a link: -1 with errno ELOOP when a link has taken the name since.
int OpenListedName(int dirFd, const char* name)
{
    return RetryWhileShort(
        [&] { return ::openat(dirFd, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW); });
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

std::optional<TOpenResult> TFileReader::Place(const TFileRef& file, TNamePlace& at)
{
    CloseFile();
    FSizeAtOpen = -1;
    at.DirFd = file.DirFd;
    if (at.DirFd >= 0 && file.Name) {
        at.Name = file.Name->constData();
        return std::nullopt;
    }
    if (file.Path.isEmpty())
        return TOpenResult::NotFound;
    // A path too long for the system is reached from its folder, opened in pieces.
    at.Parent.emplace(ToNativePath(file.Path));
    if (!at.Parent->Ok())
        return NameFailure(errno);
    at.DirFd = at.Parent->Fd();
    at.Name = at.Parent->Name();
    return std::nullopt;
}

TFileReader::TOpenResult TFileReader::Open(const TFileRef& file, const TFileStamp* listed)
{
    TNamePlace at;
    if (const std::optional<TOpenResult> failure = Place(file, at))
        return *failure;
    int fd = -1;
    // A name the folder's listing has just seen as a regular file is opened at once, never
    // through a link: should a link have taken it since, the open refuses and the look below
    // decides; anything else is refused by the look after the open. This spares the word search
    // one system call per file.
    if (file.ListedRegular && !listed && file.DirFd >= 0) {
        fd = OpenListedName(at.DirFd, at.Name);
        if (fd < 0 && errno != ELOOP)
            return NameFailure(errno);
    }
    if (fd < 0) {
        const std::optional<TOpenResult> failure = LookAndOpen(at.DirFd, at.Name, listed, fd);
        if (failure)
            return *failure;
    }
    return Adopt(fd, listed);
}

TFileReader::TOpenResult TFileReader::Adopt(int fd, const TFileStamp* listed)
{
    struct stat st {};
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

std::optional<TFileResult> TFileReader::OpenAndRead(const TFileRef& file, void* buffer,
                                                    int32_t count, int32_t& got)
{
    got = 0;
    if (!file.ListedRegular || !file.ShortReadIsEnd || file.DirFd < 0 || !file.Name) {
        if (const std::optional<TFileResult> failure = OpenFailure(OpenExisting(file)))
            return failure;
        // Never past the size the open saw: a file of a kernel file system that says it is
        // empty may still give bytes, and a read may take them from someone else.
        got = Read(buffer, int32_t(std::min<int64_t>(count, FSizeAtOpen)));
        return std::nullopt;
    }
    CloseFile();
    FSizeAtOpen = -1;
    const int fd = OpenListedName(file.DirFd, file.Name->constData());
    if (fd < 0) {
        if (errno != ELOOP)
            return OpenFailure(NameFailure(errno));
        // A link has taken the name since the listing: it is looked at, as any link is.
        TFileRef looked = file;
        looked.ListedRegular = false;
        return OpenAndRead(looked, buffer, count, got);
    }
    ssize_t n;
    do {
        n = ::pread(fd, buffer, size_t(count), 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        const int error = errno;
        ::close(fd);
        // A folder put in the file's place is no file; a FIFO, socket or terminal cannot be
        // read at a position, and gave up nothing.
        if (error == EISDIR)
            return TFileResult::NotFound;
        return error == ESPIPE ? TFileResult::CannotOpen : TFileResult::CannotRead;
    }
    got = int32_t(n);
    if (got < count) {
        // The whole file: on this file system only the end cuts a read short.
        HFileRes = fd;
        FSizeAtOpen = got;
        FPosition = got;
        return std::nullopt;
    }
    // More may follow: from here on only what the look says is a regular file is read.
    if (const std::optional<TFileResult> failure = OpenFailure(Adopt(fd, nullptr))) {
        got = 0;
        return failure;
    }
    FPosition = got;
    return std::nullopt;
}

TOpenResult TFileReader::OpenListedAndRead(const TFileRef& file, const TFileStamp& listed,
                                           void* buffer, int32_t count, bool& readFailed)
{
    readFailed = false;
    TNamePlace at;
    if (const std::optional<TOpenResult> failure = Place(file, at))
        return *failure;
    const int fd = OpenListedName(at.DirFd, at.Name);
    if (fd < 0)
        return errno == ELOOP ? TOpenResult::Changed : NameFailure(errno);
    HFileRes = fd;
    FSizeAtOpen = listed.Size;
    FPosition = 0;
    const int32_t want = int32_t(std::min<int64_t>(count, listed.Size));
    const int32_t got = Read(buffer, want);
    // The look after the read: only the listed file, unchanged, counts, whatever was read.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        !(FStamp = StampOfStat(st)).SameFile(listed)) {
        CloseFile();
        return TOpenResult::Changed;
    }
    CloseFile();
    if (got < want) {
        // A folder or FIFO in its place was refused above; here the file itself failed.
        readFailed = true;
        return TOpenResult::CannotOpen;
    }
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
        const ssize_t n = ::pread(int(HFileRes), out + done, size_t(count - done), FPosition);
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
    if (HFileRes == kInvalidHandle || origin < 0 || origin > 2)
        return -1;
    int64_t base = origin == 0 ? 0 : FPosition;
    if (origin == 2) {
        const off_t end = ::lseek(int(HFileRes), 0, SEEK_END);
        if (end < 0)
            return -1;
        base = int64_t(end);
    }
    if (offset > 0 ? base > std::numeric_limits<int64_t>::max() - offset : base + offset < 0)
        return -1;
    FPosition = base + offset;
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
