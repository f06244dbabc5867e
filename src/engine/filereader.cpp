#include "engine/filereader.h"

#include "platform/text8.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sifterra {

bool TFileReader::OpenFile(const QString& fileName)
{
    CloseFile();
    HFileRes = kInvalidHandle;
    if (fileName.isEmpty())
        return false;
    const QByteArray native = ToNativePath(fileName);
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    // Regular files ignore O_NONBLOCK; clear it anyway so reads behave the ordinary way.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    HFileRes = fd;
    return true;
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
    // A regular file normally fills the whole request; keep reading after a signal or a
    // short read so callers see exactly what the file holds up to `count`.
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
    return pos < 0 ? -1 : int64_t(pos);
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
