#include "engine/filedigest.h"

#include "engine/filereader.h"
#include "engine/md5.h"

#include <memory>

namespace sifterra {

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

    std::unique_ptr<uint8_t[]> buffer(new uint8_t[DigestReadSize]);
    TDigestContext context;
    DigestInit(context);

    const int64_t size = reader.SizeAtOpen();  // a fresh open reads from position 0
    const int64_t blocks = size / DigestReadSize;
    const int32_t tail = int32_t(size % DigestReadSize);

    int result = kFileNothing;
    for (int64_t i = 0; i < blocks; ++i) {
        const int32_t n = reader.Read(buffer.get(), DigestReadSize);
        if (n == 0) {
            result = kFileCannotRead;
            break;
        }
        // A short read means the file shrank while it was read: a digest of part of the
        // file would be a wrong digest, so it counts as a read failure.
        if (n != DigestReadSize) {
            result = kFileCannotRead;
            break;
        }
        DigestUpdateChunked(context, buffer.get(), size_t(n));
        control.Progress(3);
        if (control.Terminated())
            break;
    }
    if (!control.Terminated() && result == kFileNothing && tail != 0) {
        const int32_t n = reader.Read(buffer.get(), tail);
        if (n != tail)
            result = kFileCannotRead;
        else
            DigestUpdateChunked(context, buffer.get(), size_t(n));
    }
    if (!control.Terminated() && result == kFileNothing) {
        uint8_t digest[16];
        DigestFinal(context, digest);
        text = DigestToText(digest);
        result = kFileDone;
    }
    reader.CloseFile();
    return result;
}

}  // namespace sifterra
