#include "engine/filedigest.h"

#include "engine/filereader.h"
#include "engine/md5.h"

#include <memory>

namespace sifterra {

namespace {

// Digests `size` bytes from the reader's position in DigestReadSize steps. Returns kFileDone
// with the digest written, kFileNothing when stopped, or kFileCannotRead.
int DigestOpenFile(TFileReader& reader, int64_t size, uint8_t digest[16], TJobControl& control,
                   std::atomic<int64_t>* bytesDone)
{
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[DigestReadSize]);
    TDigestContext context;
    DigestInit(context);

    const int64_t blocks = size / DigestReadSize;
    const int32_t tail = int32_t(size % DigestReadSize);
    for (int64_t i = 0; i < blocks; ++i) {
        const int32_t n = reader.Read(buffer.get(), DigestReadSize);
        // A short read means the file shrank while it was read: a digest of part of the
        // file would be a wrong digest, so it counts as a read failure.
        if (n != DigestReadSize)
            return kFileCannotRead;
        DigestUpdateChunked(context, buffer.get(), size_t(n));
        if (bytesDone)
            bytesDone->fetch_add(n, std::memory_order_relaxed);
        control.Progress(3);
        if (control.Terminated())
            return kFileNothing;
    }
    if (tail != 0) {
        const int32_t n = reader.Read(buffer.get(), tail);
        if (n != tail)
            return kFileCannotRead;
        DigestUpdateChunked(context, buffer.get(), size_t(n));
        if (bytesDone)
            bytesDone->fetch_add(n, std::memory_order_relaxed);
    }
    DigestFinal(context, digest);
    return kFileDone;
}

// Opens a stamped file and checks that it is still the file the listing saw.
int OpenStamped(TFileReader& reader, const QString& path, const TFileStamp& listed)
{
    if (const int failure = OpenFailure(reader.OpenExisting(path)))
        return failure;
    if (!StampOfFd(int(reader.HFileRes)).SameContentStamp(listed))
        return kFileCannotRead;
    return kFileDone;
}

// After the last read: a file that grew or was written meanwhile gives no digest.
int CheckUnchanged(const TFileReader& reader, const TFileStamp& listed, int result)
{
    if (result == kFileDone && !StampOfFd(int(reader.HFileRes)).SameContentStamp(listed))
        return kFileCannotRead;
    return result;
}

}  // namespace

int CalcFileMd5(const QString& path, QString& text, TJobControl& control)
{
    return CalcFileMd5(TFileRef{path}, text, control);
}

int CalcFileMd5(const TFileRef& file, QString& text, TJobControl& control)
{
    text.clear();
    TFileReader reader;
    if (const int failure = OpenFailure(reader.OpenExisting(file)))
        return failure;
    uint8_t digest[16];
    // A fresh open reads from position 0.
    const int result = DigestOpenFile(reader, reader.SizeAtOpen(), digest, control, nullptr);
    if (result == kFileDone)
        text = DigestToText(digest);
    return result;
}

int CalcStampedFileMd5(const QString& path, const TFileStamp& listed, uint8_t digest[16],
                       TJobControl& control, std::atomic<int64_t>* bytesDone)
{
    TFileReader reader;
    const int opened = OpenStamped(reader, path, listed);
    if (opened != kFileDone)
        return opened;
    return CheckUnchanged(reader, listed, DigestOpenFile(reader, listed.Size, digest, control, bytesDone));
}

int CalcStampedFirstBlockMd5(const QString& path, const TFileStamp& listed, uint8_t digest[16],
                             TJobControl& control)
{
    TFileReader reader;
    const int opened = OpenStamped(reader, path, listed);
    if (opened != kFileDone)
        return opened;
    const int64_t length = std::min<int64_t>(listed.Size, FirstBlockSize);
    return CheckUnchanged(reader, listed, DigestOpenFile(reader, length, digest, control, nullptr));
}

}  // namespace sifterra
