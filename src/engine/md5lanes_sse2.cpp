// The 4-lane kernel, on SSE2.
#include "engine/md5lanes_kernels.h"

#ifdef SIFTERRA_LANES_X86

#include <immintrin.h>

#define SIFTERRA_LANE_TARGET __attribute__((target("sse2")))
#include "engine/md5lanes_rounds.h"

namespace sifterra::lanes {
namespace {

// Stateless four-lane operations, handed to the shared round code as a template argument; each V
// holds four 32-bit words.
struct TSse2 {
    using V = __m128i;
    static constexpr bool kTernary = false;

    SIFTERRA_LANE_INLINE static V Splat(uint32_t k) { return _mm_set1_epi32(int(k)); }
    SIFTERRA_LANE_INLINE static V Add(V a, V b) { return _mm_add_epi32(a, b); }
    SIFTERRA_LANE_INLINE static V And(V a, V b) { return _mm_and_si128(a, b); }
    // The complement falls on the first operand, (~a) & b, so the arguments cannot be swapped.
    SIFTERRA_LANE_INLINE static V AndNot(V a, V b) { return _mm_andnot_si128(a, b); }
    SIFTERRA_LANE_INLINE static V Or(V a, V b) { return _mm_or_si128(a, b); }
    SIFTERRA_LANE_INLINE static V Xor(V a, V b) { return _mm_xor_si128(a, b); }
    // SSE2 has no vector rotate, so two opposite shifts are joined; S must stay within 1 to 31.
    // With S = 7, 0x80000001 gives 0x80 | 0x40 = 0xC0.
    template <int S>
    SIFTERRA_LANE_INLINE static V Rotl(V a)
    {
        return _mm_or_si128(_mm_slli_epi32(a, S), _mm_srli_epi32(a, 32 - S));
    }
    // Interleaves the low words to a0 b0 a1 b1; UnpackHi32 gives a2 b2 a3 b3.
    SIFTERRA_LANE_INLINE static V UnpackLo32(V a, V b) { return _mm_unpacklo_epi32(a, b); }
    SIFTERRA_LANE_INLINE static V UnpackHi32(V a, V b) { return _mm_unpackhi_epi32(a, b); }
    SIFTERRA_LANE_INLINE static V UnpackLo64(V a, V b) { return _mm_unpacklo_epi64(a, b); }
    SIFTERRA_LANE_INLINE static V UnpackHi64(V a, V b) { return _mm_unpackhi_epi64(a, b); }
    SIFTERRA_LANE_INLINE static V Load(const uint32_t* p)
    {
        return _mm_loadu_si128(reinterpret_cast<const V*>(p));
    }
    SIFTERRA_LANE_INLINE static void Store(uint32_t* p, V a)
    {
        _mm_storeu_si128(reinterpret_cast<V*>(p), a);
    }
    // One register takes 16 bytes of a single lane, so only lanes[0] is read; all 16 bytes from
    // `at` on must be readable.
    SIFTERRA_LANE_INLINE static V LoadPieces(const uint8_t* const* lanes, size_t at)
    {
        return _mm_loadu_si128(reinterpret_cast<const V*>(lanes[0] + at));
    }
};

}  // namespace

SIFTERRA_LANE_TARGET void RunSse2(uint32_t state[4][16], const uint8_t* const data[16],
                                  size_t blocks)
{
    RunLaneBlocks<TSse2>(state, data, blocks);
}

}  // namespace sifterra::lanes

#endif
