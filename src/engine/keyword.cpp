#include "engine/keyword.h"

#include "engine/filereader.h"

#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sifterra {

void FoldAsciiCase(char* data, size_t count)
{
    auto* p = reinterpret_cast<unsigned char*>(data);
    // Branch-free so the compiler vectorises it: the fold must keep up with the disk cache.
    for (size_t i = 0; i < count; ++i)
        p[i] = uint8_t(p[i] + ((uint8_t(p[i] - 'A') < 26) << 5));
}

const char* FindBytes(const char* data, size_t count, const char* key, size_t keyLength)
{
    if (keyLength == 0 || count < keyLength)
        return keyLength == 0 ? data : nullptr;
    size_t at = 0;
#if defined(__SSE2__)
    // Text rarely has the key's first byte and, keyLength - 1 further, its last byte: sixteen
    // positions are ruled out per step, where a byte-wise search looks at each one.
    if (keyLength >= 2) {
        const __m128i first = _mm_set1_epi8(key[0]);
        const __m128i last = _mm_set1_epi8(key[keyLength - 1]);
        for (; at + keyLength - 1 + 16 <= count; at += 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
            const __m128i b =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + keyLength - 1));
            unsigned mask = unsigned(
                _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
            while (mask) {
                const size_t k = at + size_t(__builtin_ctz(mask));
                if (std::memcmp(data + k + 1, key + 1, keyLength - 2) == 0)
                    return data + k;
                mask &= mask - 1;
            }
        }
    }
#endif
    // The last positions, too few for a whole step (or no vector unit).
    return static_cast<const char*>(::memmem(data + at, count - at, key, keyLength));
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
        if (FindBytes(buf, total, key.constData(), len)) {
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
