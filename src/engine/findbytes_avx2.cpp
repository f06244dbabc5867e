// The byte search's step on 32 bytes; this file alone is compiled for AVX2.
#include "engine/findbytes_kernel.h"

#ifdef __AVX2__

#include <immintrin.h>

namespace sifterra::findbytes {

namespace {

struct TAvx2 {
    using V = __m256i;
    static V Load(const char* p) { return _mm256_loadu_si256(reinterpret_cast<const V*>(p)); }
    static V Splat(char c) { return _mm256_set1_epi8(c); }
    static uint32_t Both(V a, V first, V b, V last)
    {
        return uint32_t(_mm256_movemask_epi8(
            _mm256_and_si256(_mm256_cmpeq_epi8(a, first), _mm256_cmpeq_epi8(b, last))));
    }
};

}  // namespace

const char* StepsAvx2(const char* data, size_t count, const char* key, size_t keyLength,
                      size_t& at)
{
    return FirstAndLast<TAvx2>(data, count, key, keyLength, at);
}

}  // namespace sifterra::findbytes

#endif
