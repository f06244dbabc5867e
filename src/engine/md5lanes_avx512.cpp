// The 16-lane kernel, on AVX-512F: lanes 0-3, 4-7, 8-11, 12-15 in the four 128-bit slots; the
// round functions are one ternary-logic instruction each and the rotations one vprold.
#include "engine/md5lanes_kernels.h"

#ifdef SIFTERRA_LANES_X86

#include <immintrin.h>

// GCC 12 takes the deliberately undefined vectors inside its own AVX-512 intrinsics for
// uninitialised ones once they are inlined at -O3.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// Expresses the shared MD5 block loop in 512-bit operations and instantiates it as RunAvx512. The
// rounds header needs the target attribute defined first and applies it to the loop, its helpers
// and the operations below. For each block LoadPieces gathers the message bytes, the unpacks sort
// them into one vector per word, and the steps then work on all sixteen lanes.
#define SIFTERRA_LANE_TARGET __attribute__((target("avx512f")))
#include "engine/md5lanes_rounds.h"

namespace sifterra::lanes {
namespace {

struct TAvx512 {
    using V = __m512i;
    static constexpr bool kTernary = true;

    SIFTERRA_LANE_INLINE static V Splat(uint32_t k) { return _mm512_set1_epi32(int(k)); }
    SIFTERRA_LANE_INLINE static V Add(V a, V b) { return _mm512_add_epi32(a, b); }
    SIFTERRA_LANE_INLINE static V And(V a, V b) { return _mm512_and_si512(a, b); }
    SIFTERRA_LANE_INLINE static V AndNot(V a, V b) { return _mm512_andnot_si512(a, b); }
    SIFTERRA_LANE_INLINE static V Or(V a, V b) { return _mm512_or_si512(a, b); }
    SIFTERRA_LANE_INLINE static V Xor(V a, V b) { return _mm512_xor_si512(a, b); }
    template <int Table>
    SIFTERRA_LANE_INLINE static V Ternary(V b, V c, V d)
    {
        // The bits of b, c and d form an index into Table, b highest: b = 0, c = 0, d = 1 picks
        // bit 1, which is set in 0xCA, so F yields d. The instruction encodes the table as an
        // immediate, hence the template parameter.
        return _mm512_ternarylogic_epi32(b, c, d, Table);
    }
    template <int S>
    SIFTERRA_LANE_INLINE static V Rotl(V a)
    {
        return _mm512_rol_epi32(a, S);
    }
    SIFTERRA_LANE_INLINE static V UnpackLo32(V a, V b) { return _mm512_unpacklo_epi32(a, b); }
    SIFTERRA_LANE_INLINE static V UnpackHi32(V a, V b) { return _mm512_unpackhi_epi32(a, b); }
    SIFTERRA_LANE_INLINE static V UnpackLo64(V a, V b) { return _mm512_unpacklo_epi64(a, b); }
    SIFTERRA_LANE_INLINE static V UnpackHi64(V a, V b) { return _mm512_unpackhi_epi64(a, b); }
    SIFTERRA_LANE_INLINE static V Load(const uint32_t* p) { return _mm512_loadu_si512(p); }
    SIFTERRA_LANE_INLINE static void Store(uint32_t* p, V a) { _mm512_storeu_si512(p, a); }
    SIFTERRA_LANE_INLINE static __m128i Piece(const uint8_t* p)
    {
        // Fed data may start at any byte address, so the load must not assume alignment.
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    }
    SIFTERRA_LANE_INLINE static V LoadPieces(const uint8_t* const* lanes, size_t at)
    {
        V v = _mm512_castsi128_si512(Piece(lanes[0] + at));
        // For row r the pieces come from lanes r, r + 4, r + 8 and r + 12; r = 3 reaches data[15],
        // so all sixteen pointers must be readable, even for idle lanes.
        v = _mm512_inserti32x4(v, Piece(lanes[4] + at), 1);
        v = _mm512_inserti32x4(v, Piece(lanes[8] + at), 2);
        return _mm512_inserti32x4(v, Piece(lanes[12] + at), 3);
    }
};

}  // namespace

SIFTERRA_LANE_TARGET void RunAvx512(uint32_t state[4][16], const uint8_t* const data[16],
                                    size_t blocks)
{
    RunLaneBlocks<TAvx512>(state, data, blocks);
}

}  // namespace sifterra::lanes

#endif
