// The 8-lane kernel, on AVX2: lanes 0-3 in the low 128-bit slot, 4-7 in the high one.
#include "engine/md5lanes_kernels.h"

#ifdef SIFTERRA_LANES_X86

#include <immintrin.h>

// Expresses the shared MD5 block loop in 256-bit integer operations and instantiates it as
// RunAvx2. The target attribute must be defined before the rounds header, which puts it on its
// inlined functions so that they can merge with these. Chaining words enter and leave through Load
// and Store, message bytes through LoadPieces.
#define SIFTERRA_LANE_TARGET __attribute__((target("avx2")))
#include "engine/md5lanes_rounds.h"

namespace sifterra::lanes {
namespace {

struct TAvx2 {
    using V = __m256i;
    // Sends the round functions down their and/or/xor branches, so this class needs no Ternary
    // member.
    static constexpr bool kTernary = false;

    SIFTERRA_LANE_INLINE static V Splat(uint32_t k) { return _mm256_set1_epi32(int(k)); }
    SIFTERRA_LANE_INLINE static V Add(V a, V b) { return _mm256_add_epi32(a, b); }
    SIFTERRA_LANE_INLINE static V And(V a, V b) { return _mm256_and_si256(a, b); }
    // The first operand is the complemented one: StepG passes (d, c) to get c & ~d.
    SIFTERRA_LANE_INLINE static V AndNot(V a, V b) { return _mm256_andnot_si256(a, b); }
    SIFTERRA_LANE_INLINE static V Or(V a, V b) { return _mm256_or_si256(a, b); }
    SIFTERRA_LANE_INLINE static V Xor(V a, V b) { return _mm256_xor_si256(a, b); }
    template <int S>
    SIFTERRA_LANE_INLINE static V Rotl(V a)
    {
        // AVX2 has no 32-bit rotate, so two shifts are joined.
        return _mm256_or_si256(_mm256_slli_epi32(a, S), _mm256_srli_epi32(a, 32 - S));
    }
    SIFTERRA_LANE_INLINE static V UnpackLo32(V a, V b) { return _mm256_unpacklo_epi32(a, b); }
    SIFTERRA_LANE_INLINE static V UnpackHi32(V a, V b) { return _mm256_unpackhi_epi32(a, b); }
    SIFTERRA_LANE_INLINE static V UnpackLo64(V a, V b) { return _mm256_unpacklo_epi64(a, b); }
    SIFTERRA_LANE_INLINE static V UnpackHi64(V a, V b) { return _mm256_unpackhi_epi64(a, b); }
    SIFTERRA_LANE_INLINE static V Load(const uint32_t* p)
    {
        return _mm256_loadu_si256(reinterpret_cast<const V*>(p));
    }
    SIFTERRA_LANE_INLINE static void Store(uint32_t* p, V a)
    {
        // Writes eight words; entries 8 to 15 of a state row stay untouched.
        _mm256_storeu_si256(reinterpret_cast<V*>(p), a);
    }
    SIFTERRA_LANE_INLINE static V LoadPieces(const uint8_t* const* lanes, size_t at)
    {
        // LoadWords passes data + r, so for r = 1 these are lanes 1 and 5.
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes[0] + at));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes[4] + at));
        return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
    }
};

}  // namespace

SIFTERRA_LANE_TARGET void RunAvx2(uint32_t state[4][16], const uint8_t* const data[16],
                                  size_t blocks)
{
    RunLaneBlocks<TAvx2>(state, data, blocks);
}

}  // namespace sifterra::lanes

#endif
