#include "engine/keyword.h"

#include "engine/filereader.h"

#include <cstring>
#include <memory>

namespace sifterra {

void FoldAsciiCase(char* data, size_t count)
{
    auto* p = reinterpret_cast<unsigned char*>(data);
    // Branch-free so the compiler vectorises it: the fold must keep up with the disk cache.
    for (size_t i = 0; i < count; ++i)
        p[i] = uint8_t(p[i] + ((uint8_t(p[i] - 'A') < 26) << 5));
}

TFileResult FindWordInFile(const QString& path, const QByteArray& word, bool caseSensitive,
                           TJobControl& control)
{
    return FindWordInFile(TFileRef{path}, word, caseSensitive, control);
}

TFileResult FindWordInFile(const TFileRef& file, const QByteArray& word, bool caseSensitive,
                           TJobControl& control)
{
    TFileReader reader;
    if (const std::optional<TFileResult> failure = OpenFailure(reader.OpenExisting(file)))
        return *failure;

    QByteArray key = word;
    if (!caseSensitive)
        FoldAsciiCase(key.data(), size_t(key.size()));
    const size_t len = size_t(key.size());
    const int64_t size = reader.SizeAtOpen();
    if (len == 0)
        return TFileResult::Done;
    if (size < int64_t(len))
        return TFileResult::Nothing;  // such a file is never read

    // The last len - 1 bytes of a chunk stay in front of the next one, so a keyword that
    // straddles two reads is still seen whole, and a keyword of any length fits.
    const size_t keep = len - 1;
    std::unique_ptr<char[]> buffer(new char[keep + KeywordChunkSize]);
    char* const buf = buffer.get();
    size_t carried = 0;
    int64_t consumed = 0;
    TFileResult result = TFileResult::Nothing;
    for (;;) {
        const int32_t n = reader.Read(buf + carried, KeywordChunkSize);
        if (n == 0) {
            result = TFileResult::CannotRead;  // the file shrank, or the device failed
            break;
        }
        if (!caseSensitive)
            FoldAsciiCase(buf + carried, size_t(n));
        const size_t total = carried + size_t(n);
        if (total >= len && ::memmem(buf, total, key.constData(), len)) {
            result = TFileResult::Done;
            break;
        }
        consumed += n;
        control.Progress(2);
        if (consumed >= size || control.Terminated())
            break;
        carried = std::min(keep, total);
        std::memmove(buf, buf + total - carried, carried);
    }
    reader.CloseFile();
    return result;
}

}  // namespace sifterra
