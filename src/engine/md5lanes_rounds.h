#pragma once
// The block loop shared by the vector kernels, compiled once per instruction set: the file that
// includes it first defines SIFTERRA_LANE_TARGET (the function attribute naming the set), then
// calls RunLaneBlocks with an operations class giving, on its vector type V of 32-bit lanes:
//   Splat, Add, And, AndNot (~a & b), Or, Xor, Rotl<s>, UnpackLo32/Hi32/Lo64/Hi64 (within each
//   128-bit slot), Load/Store (one word per lane), LoadPieces (16 bytes of lanes 0, 4, 8, 12 of
//   `lanes`, one per 128-bit slot), and kTernary with Ternary<imm> where one instruction
//   evaluates any three-input bit function.

#include <cstddef>
#include <cstdint>

#ifndef SIFTERRA_LANE_TARGET
#error "define SIFTERRA_LANE_TARGET before including md5lanes_rounds.h"
#endif

#define SIFTERRA_LANE_INLINE SIFTERRA_LANE_TARGET inline __attribute__((always_inline))

namespace sifterra::lanes {
namespace {

// Truth tables of the round functions for Ternary: b, c, d stand for 0xF0, 0xCC, 0xAA.
constexpr int kTableF = 0xCA, kTableG = 0xE4, kTableH = 0x96, kTableI = 0x39;
static_assert(uint8_t((0xF0 & 0xCC) | (~0xF0 & 0xAA)) == kTableF);
static_assert(uint8_t((0xF0 & 0xAA) | (0xCC & ~0xAA)) == kTableG);
static_assert(uint8_t(0xF0 ^ 0xCC ^ 0xAA) == kTableH);
static_assert(uint8_t(0xCC ^ (0xF0 | ~0xAA)) == kTableI);

// The additive constants of the 64 steps, each repeated for 16 lanes so that any width loads
// its vector of them in one piece.
struct TSineTable {
    alignas(64) uint32_t Words[64][16];
};

constexpr TSineTable MakeSineTable()
{
    constexpr uint32_t kSine[64] = {
        0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
        0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
        0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
        0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
        0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
        0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
        0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
        0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
        0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
        0xeb86d391,
    };
    TSineTable t{};
    for (int n = 0; n < 64; ++n)
        for (int i = 0; i < 16; ++i)
            t.Words[n][i] = kSine[n];
    return t;
}

constexpr TSineTable kSineTable = MakeSineTable();

// Without Ternary, the forms with the fewest operations after b, the newest input, is known.
template <class Ops>
SIFTERRA_LANE_INLINE typename Ops::V RoundF(typename Ops::V b, typename Ops::V c, typename Ops::V d)
{
    if constexpr (Ops::kTernary)
        return Ops::template Ternary<kTableF>(b, c, d);
    else
        return Ops::Xor(d, Ops::And(b, Ops::Xor(c, d)));
}

template <class Ops>
SIFTERRA_LANE_INLINE typename Ops::V RoundH(typename Ops::V b, typename Ops::V c, typename Ops::V d)
{
    if constexpr (Ops::kTernary)
        return Ops::template Ternary<kTableH>(b, c, d);
    else
        return Ops::Xor(b, Ops::Xor(c, d));
}

template <class Ops>
SIFTERRA_LANE_INLINE typename Ops::V RoundI(typename Ops::V b, typename Ops::V c, typename Ops::V d)
{
    if constexpr (Ops::kTernary)
        return Ops::template Ternary<kTableI>(b, c, d);
    else
        return Ops::Xor(c, Ops::Or(b, Ops::Xor(d, Ops::Splat(0xffffffff))));
}

// a = b + ((a + f + x + k) <<< s), k in every lane. What does not wait for b, the newest input,
// is summed first; the empty asm keeps the compiler from folding f in earlier, which would
// lengthen the chain of dependent operations.
template <class Ops, int S>
SIFTERRA_LANE_INLINE typename Ops::V Step(typename Ops::V a, typename Ops::V b, typename Ops::V f,
                                          typename Ops::V x, const uint32_t* k)
{
    typename Ops::V early = Ops::Add(a, Ops::Add(x, Ops::Load(k)));
    __asm__("" : "+v"(early));
    return Ops::Add(Ops::template Rotl<S>(Ops::Add(early, f)), b);
}

// G's two terms, (b & d) and (c & ~d), never share a bit, so they may be added: the one without
// b is summed early and only b & d waits for b.
template <class Ops, int S>
SIFTERRA_LANE_INLINE typename Ops::V StepG(typename Ops::V a, typename Ops::V b, typename Ops::V c,
                                           typename Ops::V d, typename Ops::V x, const uint32_t* k)
{
    if constexpr (Ops::kTernary)
        return Step<Ops, S>(a, b, Ops::template Ternary<kTableG>(b, c, d), x, k);
    else
        return Step<Ops, S>(Ops::Add(a, Ops::AndNot(d, c)), b, Ops::And(b, d), x, k);
}

// Words 4q..4q+3 of every lane's block, one vector per word: four rows of 16-byte pieces,
// transposed four by four within each 128-bit slot.
template <class Ops>
SIFTERRA_LANE_INLINE void LoadWords(typename Ops::V* x, const uint8_t* const data[16], size_t at)
{
    using V = typename Ops::V;
    const V r0 = Ops::LoadPieces(data + 0, at), r1 = Ops::LoadPieces(data + 1, at);
    const V r2 = Ops::LoadPieces(data + 2, at), r3 = Ops::LoadPieces(data + 3, at);
    const V t0 = Ops::UnpackLo32(r0, r1), t1 = Ops::UnpackLo32(r2, r3);
    const V t2 = Ops::UnpackHi32(r0, r1), t3 = Ops::UnpackHi32(r2, r3);
    x[0] = Ops::UnpackLo64(t0, t1);
    x[1] = Ops::UnpackHi64(t0, t1);
    x[2] = Ops::UnpackLo64(t2, t3);
    x[3] = Ops::UnpackHi64(t2, t3);
}

// Step n of the 64, on message word i, rotating by s.
#define SIFTERRA_LANE_F(a, b, c, d, i, n, s) \
    a = Step<Ops, s>(a, b, RoundF<Ops>(b, c, d), x[i], sine[n]);
#define SIFTERRA_LANE_G(a, b, c, d, i, n, s) a = StepG<Ops, s>(a, b, c, d, x[i], sine[n]);
#define SIFTERRA_LANE_H(a, b, c, d, i, n, s) \
    a = Step<Ops, s>(a, b, RoundH<Ops>(b, c, d), x[i], sine[n]);
#define SIFTERRA_LANE_I(a, b, c, d, i, n, s) \
    a = Step<Ops, s>(a, b, RoundI<Ops>(b, c, d), x[i], sine[n]);

template <class Ops>
SIFTERRA_LANE_INLINE void RunLaneBlocks(uint32_t state[4][16], const uint8_t* const data[16],
                                        size_t blocks)
{
    using V = typename Ops::V;
    // Hidden from the optimiser, so that the constants stay in memory as operands of the adds
    // instead of being rebuilt in registers at every step.
    const uint32_t(*sine)[16] = kSineTable.Words;
    __asm__("" : "+r"(sine));
    V a = Ops::Load(state[0]), b = Ops::Load(state[1]), c = Ops::Load(state[2]),
      d = Ops::Load(state[3]);
    for (size_t offset = 0; blocks; --blocks, offset += 64) {
        V x[16];
        for (int q = 0; q < 4; ++q)
            LoadWords<Ops>(x + 4 * q, data, offset + 16 * q);
        const V aa = a, bb = b, cc = c, dd = d;

        SIFTERRA_LANE_F(a, b, c, d, 0, 0, 7)
        SIFTERRA_LANE_F(d, a, b, c, 1, 1, 12)
        SIFTERRA_LANE_F(c, d, a, b, 2, 2, 17)
        SIFTERRA_LANE_F(b, c, d, a, 3, 3, 22)
        SIFTERRA_LANE_F(a, b, c, d, 4, 4, 7)
        SIFTERRA_LANE_F(d, a, b, c, 5, 5, 12)
        SIFTERRA_LANE_F(c, d, a, b, 6, 6, 17)
        SIFTERRA_LANE_F(b, c, d, a, 7, 7, 22)
        SIFTERRA_LANE_F(a, b, c, d, 8, 8, 7)
        SIFTERRA_LANE_F(d, a, b, c, 9, 9, 12)
        SIFTERRA_LANE_F(c, d, a, b, 10, 10, 17)
        SIFTERRA_LANE_F(b, c, d, a, 11, 11, 22)
        SIFTERRA_LANE_F(a, b, c, d, 12, 12, 7)
        SIFTERRA_LANE_F(d, a, b, c, 13, 13, 12)
        SIFTERRA_LANE_F(c, d, a, b, 14, 14, 17)
        SIFTERRA_LANE_F(b, c, d, a, 15, 15, 22)

        SIFTERRA_LANE_G(a, b, c, d, 1, 16, 5)
        SIFTERRA_LANE_G(d, a, b, c, 6, 17, 9)
        SIFTERRA_LANE_G(c, d, a, b, 11, 18, 14)
        SIFTERRA_LANE_G(b, c, d, a, 0, 19, 20)
        SIFTERRA_LANE_G(a, b, c, d, 5, 20, 5)
        SIFTERRA_LANE_G(d, a, b, c, 10, 21, 9)
        SIFTERRA_LANE_G(c, d, a, b, 15, 22, 14)
        SIFTERRA_LANE_G(b, c, d, a, 4, 23, 20)
        SIFTERRA_LANE_G(a, b, c, d, 9, 24, 5)
        SIFTERRA_LANE_G(d, a, b, c, 14, 25, 9)
        SIFTERRA_LANE_G(c, d, a, b, 3, 26, 14)
        SIFTERRA_LANE_G(b, c, d, a, 8, 27, 20)
        SIFTERRA_LANE_G(a, b, c, d, 13, 28, 5)
        SIFTERRA_LANE_G(d, a, b, c, 2, 29, 9)
        SIFTERRA_LANE_G(c, d, a, b, 7, 30, 14)
        SIFTERRA_LANE_G(b, c, d, a, 12, 31, 20)

        SIFTERRA_LANE_H(a, b, c, d, 5, 32, 4)
        SIFTERRA_LANE_H(d, a, b, c, 8, 33, 11)
        SIFTERRA_LANE_H(c, d, a, b, 11, 34, 16)
        SIFTERRA_LANE_H(b, c, d, a, 14, 35, 23)
        SIFTERRA_LANE_H(a, b, c, d, 1, 36, 4)
        SIFTERRA_LANE_H(d, a, b, c, 4, 37, 11)
        SIFTERRA_LANE_H(c, d, a, b, 7, 38, 16)
        SIFTERRA_LANE_H(b, c, d, a, 10, 39, 23)
        SIFTERRA_LANE_H(a, b, c, d, 13, 40, 4)
        SIFTERRA_LANE_H(d, a, b, c, 0, 41, 11)
        SIFTERRA_LANE_H(c, d, a, b, 3, 42, 16)
        SIFTERRA_LANE_H(b, c, d, a, 6, 43, 23)
        SIFTERRA_LANE_H(a, b, c, d, 9, 44, 4)
        SIFTERRA_LANE_H(d, a, b, c, 12, 45, 11)
        SIFTERRA_LANE_H(c, d, a, b, 15, 46, 16)
        SIFTERRA_LANE_H(b, c, d, a, 2, 47, 23)

        SIFTERRA_LANE_I(a, b, c, d, 0, 48, 6)
        SIFTERRA_LANE_I(d, a, b, c, 7, 49, 10)
        SIFTERRA_LANE_I(c, d, a, b, 14, 50, 15)
        SIFTERRA_LANE_I(b, c, d, a, 5, 51, 21)
        SIFTERRA_LANE_I(a, b, c, d, 12, 52, 6)
        SIFTERRA_LANE_I(d, a, b, c, 3, 53, 10)
        SIFTERRA_LANE_I(c, d, a, b, 10, 54, 15)
        SIFTERRA_LANE_I(b, c, d, a, 1, 55, 21)
        SIFTERRA_LANE_I(a, b, c, d, 8, 56, 6)
        SIFTERRA_LANE_I(d, a, b, c, 15, 57, 10)
        SIFTERRA_LANE_I(c, d, a, b, 6, 58, 15)
        SIFTERRA_LANE_I(b, c, d, a, 13, 59, 21)
        SIFTERRA_LANE_I(a, b, c, d, 4, 60, 6)
        SIFTERRA_LANE_I(d, a, b, c, 11, 61, 10)
        SIFTERRA_LANE_I(c, d, a, b, 2, 62, 15)
        SIFTERRA_LANE_I(b, c, d, a, 9, 63, 21)

        a = Ops::Add(a, aa);
        b = Ops::Add(b, bb);
        c = Ops::Add(c, cc);
        d = Ops::Add(d, dd);
    }
    Ops::Store(state[0], a);
    Ops::Store(state[1], b);
    Ops::Store(state[2], c);
    Ops::Store(state[3], d);
}

#undef SIFTERRA_LANE_F
#undef SIFTERRA_LANE_G
#undef SIFTERRA_LANE_H
#undef SIFTERRA_LANE_I

}  // namespace
}  // namespace sifterra::lanes
