#include "engine/keyword.h"

#include "engine/filereader.h"

#include <cstring>
#include <memory>

// The vector steps are built for x86-64 (baseline and AVX2); elsewhere the library's search.
#if defined(__x86_64__)
#define SIFTERRA_FIND_BYTES_X86 1
#include "engine/findbytes_kernel.h"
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

#ifdef SIFTERRA_FIND_BYTES_X86
namespace findbytes {

namespace {

struct TSse2 {
    using V = __m128i;
    static V Load(const char* p) { return _mm_loadu_si128(reinterpret_cast<const V*>(p)); }
    static V Splat(char c) { return _mm_set1_epi8(c); }
    static uint32_t Both(V a, V first, V b, V last)
    {
        return uint32_t(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
    }
};

using TSteps = const char* (*)(const char*, size_t, const char*, size_t, size_t&);
// Chosen while statics are made: the processor's features are read first.
const TSteps gSteps = (__builtin_cpu_init(), __builtin_cpu_supports("avx2")) ? StepsAvx2
                                                                            : StepsSse2;

}  // namespace

const char* StepsSse2(const char* data, size_t count, const char* key, size_t keyLength,
                      size_t& at)
{
    return FirstAndLast<TSse2>(data, count, key, keyLength, at);
}

}  // namespace findbytes
#endif

const char* FindBytes(const char* data, size_t count, const char* key, size_t keyLength)
{
    if (keyLength == 0 || count < keyLength)
        return keyLength == 0 ? data : nullptr;
    size_t at = 0;
#ifdef SIFTERRA_FIND_BYTES_X86
    if (keyLength >= 2) {
        if (const char* found = findbytes::gSteps(data, count, key, keyLength, at))
            return found;
    }
#endif
    // The last positions, too few for a whole step (or no vector unit).
    return static_cast<const char*>(::memmem(data + at, count - at, key, keyLength));
}

TWordFinder::TWordFinder(const QByteArray& word, bool caseSensitive)
    : FKey(word), FCaseSensitive(caseSensitive)
{
    if (!caseSensitive)
        FoldAsciiCase(FKey.data(), size_t(FKey.size()));
    if (!FKey.isEmpty())
        FBuffer.reset(new char[size_t(FKey.size()) - 1 + KeywordChunkSize]);
}

TFileResult TWordFinder::Find(const TFileRef& file, TJobControl& control)
{
    TFileReader reader;
    FLastSize = -1;
    const size_t len = size_t(FKey.size());
    if (len == 0)
        return OpenFailure(reader.OpenExisting(file)).value_or(TFileResult::Done);

    // The last len - 1 bytes of a chunk stay in front of the next one, so a keyword that
    // straddles two reads is still seen whole, and a keyword of any length fits.
    const size_t keep = len - 1;
    char* const buf = FBuffer.get();
    int32_t n = 0;
    if (const std::optional<TFileResult> failure =
            reader.OpenAndRead(file, buf, KeywordChunkSize, n))
        return *failure;
    const int64_t size = reader.SizeAtOpen();
    FLastSize = size;
    if (size < int64_t(len))
        return TFileResult::Nothing;
    size_t carried = 0;
    int64_t consumed = 0;
    for (;;) {
        if (n == 0)  // the file shrank, or the device failed; or a kernel file's size lied
            return file.SizeSaysNothing ? TFileResult::Nothing : TFileResult::CannotRead;
        if (!FCaseSensitive)
            FoldAsciiCase(buf + carried, size_t(n));
        const size_t total = carried + size_t(n);
        if (FindBytes(buf, total, FKey.constData(), len))
            return TFileResult::Done;
        consumed += n;
        control.Progress(2);
        if (consumed >= size || control.Terminated())
            return TFileResult::Nothing;
        carried = std::min(keep, total);
        std::memmove(buf, buf + total - carried, carried);
        n = reader.Read(buf + carried, KeywordChunkSize);
    }
}

TFileResult TWordFinder::FindInWhole(char* data, size_t count) const
{
    const size_t len = size_t(FKey.size());
    if (count < len)
        return TFileResult::Nothing;
    if (!FCaseSensitive)
        FoldAsciiCase(data, count);
    return FindBytes(data, count, FKey.constData(), len) ? TFileResult::Done : TFileResult::Nothing;
}

TFileResult FindWordInFile(const QString& path, const QByteArray& word, bool caseSensitive,
                           TJobControl& control)
{
    return TWordFinder(word, caseSensitive).Find(TFileRef{path}, control);
}

TFileResult FindWordInFile(const TFileRef& file, const QByteArray& word, bool caseSensitive,
                           TJobControl& control)
{
    return TWordFinder(word, caseSensitive).Find(file, control);
}

}  // namespace sifterra
