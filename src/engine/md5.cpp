/*
 * Computes MD5 digests piece by piece and writes a digest as hexadecimal text. A context goes
 * through DigestInit, then the updates, then DigestFinal, which clears it, so it needs DigestInit
 * again before reuse. Between calls the context carries the four state words, the number of bits
 * so far and the bytes of an unfinished block. Both the updates and the final padding end up in
 * TransformBlocks, which does the rounds.
 */
#include "engine/md5.h"

#include <algorithm>
#include <cstring>

namespace sifterra {

namespace {

// `s` must be 1 to 31, since a shift by 32 is undefined; the steps pass 4 to 23.
inline uint32_t Rotl(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

// Built byte by byte, so `p` needs no alignment and the host's byte order doesn't matter: 01 02 00
// 00 gives 0x0201.
inline uint32_t LoadLe32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void StoreLe32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// The round functions in forms that need fewer dependent operations than the textbook ones:
// F = (b & c) | (~b & d) and G = (b & d) | (c & ~d); G's two terms never share a bit, so they
// may be added, which lets the compiler fold them into the sum without waiting for b.
#define MD5_STEP_F(a, b, c, d, x, k, s) \
    a += (d ^ (b & (c ^ d))) + (x) + (k); \
    a = Rotl(a, s) + b;
// Each step macro expands to several statements with their own semicolons, so it can't be the body
// of an unbraced `if`. Its arguments are used more than once and must be plain variables or array
// elements.
#define MD5_STEP_G(a, b, c, d, x, k, s) \
    a += (x) + (k) + (c & ~d); \
    a += (b & d); \
    a = Rotl(a, s) + b;
#define MD5_STEP_H(a, b, c, d, x, k, s) \
    a += (b ^ c ^ d) + (x) + (k); \
    a = Rotl(a, s) + b;
#define MD5_STEP_I(a, b, c, d, x, k, s) \
    a += (c ^ (b | ~d)) + (x) + (k); \
    a = Rotl(a, s) + b;

// Runs `blocks` consecutive 64-byte blocks, keeping the state in registers between them.
void TransformBlocks(uint32_t state[4], const uint8_t* p, size_t blocks)
{
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (; blocks; --blocks, p += 64) {
        uint32_t x[16];
        for (int i = 0; i < 16; ++i)
            x[i] = LoadLe32(p + 4 * i);
        // The state before the block is added back after its 64 steps; without that sum the steps
        // could be run backwards.
        const uint32_t aa = a, bb = b, cc = c, dd = d;

        // The register names shift by one place per step instead of the values being moved, so
        // after four steps they are back in their places. The words are taken in order in the
        // first round; later rounds start at 1, 5 and 0 and advance by 5, 3 and 7 modulo 16.
        MD5_STEP_F(a, b, c, d, x[0], 0xd76aa478, 7)
        MD5_STEP_F(d, a, b, c, x[1], 0xe8c7b756, 12)
        MD5_STEP_F(c, d, a, b, x[2], 0x242070db, 17)
        MD5_STEP_F(b, c, d, a, x[3], 0xc1bdceee, 22)
        MD5_STEP_F(a, b, c, d, x[4], 0xf57c0faf, 7)
        MD5_STEP_F(d, a, b, c, x[5], 0x4787c62a, 12)
        MD5_STEP_F(c, d, a, b, x[6], 0xa8304613, 17)
        MD5_STEP_F(b, c, d, a, x[7], 0xfd469501, 22)
        MD5_STEP_F(a, b, c, d, x[8], 0x698098d8, 7)
        MD5_STEP_F(d, a, b, c, x[9], 0x8b44f7af, 12)
        MD5_STEP_F(c, d, a, b, x[10], 0xffff5bb1, 17)
        MD5_STEP_F(b, c, d, a, x[11], 0x895cd7be, 22)
        MD5_STEP_F(a, b, c, d, x[12], 0x6b901122, 7)
        MD5_STEP_F(d, a, b, c, x[13], 0xfd987193, 12)
        MD5_STEP_F(c, d, a, b, x[14], 0xa679438e, 17)
        MD5_STEP_F(b, c, d, a, x[15], 0x49b40821, 22)

        MD5_STEP_G(a, b, c, d, x[1], 0xf61e2562, 5)
        MD5_STEP_G(d, a, b, c, x[6], 0xc040b340, 9)
        MD5_STEP_G(c, d, a, b, x[11], 0x265e5a51, 14)
        MD5_STEP_G(b, c, d, a, x[0], 0xe9b6c7aa, 20)
        MD5_STEP_G(a, b, c, d, x[5], 0xd62f105d, 5)
        MD5_STEP_G(d, a, b, c, x[10], 0x02441453, 9)
        MD5_STEP_G(c, d, a, b, x[15], 0xd8a1e681, 14)
        MD5_STEP_G(b, c, d, a, x[4], 0xe7d3fbc8, 20)
        MD5_STEP_G(a, b, c, d, x[9], 0x21e1cde6, 5)
        MD5_STEP_G(d, a, b, c, x[14], 0xc33707d6, 9)
        MD5_STEP_G(c, d, a, b, x[3], 0xf4d50d87, 14)
        MD5_STEP_G(b, c, d, a, x[8], 0x455a14ed, 20)
        MD5_STEP_G(a, b, c, d, x[13], 0xa9e3e905, 5)
        MD5_STEP_G(d, a, b, c, x[2], 0xfcefa3f8, 9)
        MD5_STEP_G(c, d, a, b, x[7], 0x676f02d9, 14)
        MD5_STEP_G(b, c, d, a, x[12], 0x8d2a4c8a, 20)

        MD5_STEP_H(a, b, c, d, x[5], 0xfffa3942, 4)
        MD5_STEP_H(d, a, b, c, x[8], 0x8771f681, 11)
        MD5_STEP_H(c, d, a, b, x[11], 0x6d9d6122, 16)
        MD5_STEP_H(b, c, d, a, x[14], 0xfde5380c, 23)
        MD5_STEP_H(a, b, c, d, x[1], 0xa4beea44, 4)
        MD5_STEP_H(d, a, b, c, x[4], 0x4bdecfa9, 11)
        MD5_STEP_H(c, d, a, b, x[7], 0xf6bb4b60, 16)
        MD5_STEP_H(b, c, d, a, x[10], 0xbebfbc70, 23)
        MD5_STEP_H(a, b, c, d, x[13], 0x289b7ec6, 4)
        MD5_STEP_H(d, a, b, c, x[0], 0xeaa127fa, 11)
        MD5_STEP_H(c, d, a, b, x[3], 0xd4ef3085, 16)
        MD5_STEP_H(b, c, d, a, x[6], 0x04881d05, 23)
        MD5_STEP_H(a, b, c, d, x[9], 0xd9d4d039, 4)
        MD5_STEP_H(d, a, b, c, x[12], 0xe6db99e5, 11)
        MD5_STEP_H(c, d, a, b, x[15], 0x1fa27cf8, 16)
        MD5_STEP_H(b, c, d, a, x[2], 0xc4ac5665, 23)

        MD5_STEP_I(a, b, c, d, x[0], 0xf4292244, 6)
        MD5_STEP_I(d, a, b, c, x[7], 0x432aff97, 10)
        MD5_STEP_I(c, d, a, b, x[14], 0xab9423a7, 15)
        MD5_STEP_I(b, c, d, a, x[5], 0xfc93a039, 21)
        MD5_STEP_I(a, b, c, d, x[12], 0x655b59c3, 6)
        MD5_STEP_I(d, a, b, c, x[3], 0x8f0ccc92, 10)
        MD5_STEP_I(c, d, a, b, x[10], 0xffeff47d, 15)
        MD5_STEP_I(b, c, d, a, x[1], 0x85845dd1, 21)
        MD5_STEP_I(a, b, c, d, x[8], 0x6fa87e4f, 6)
        MD5_STEP_I(d, a, b, c, x[15], 0xfe2ce6e0, 10)
        MD5_STEP_I(c, d, a, b, x[6], 0xa3014314, 15)
        MD5_STEP_I(b, c, d, a, x[13], 0x4e0811a1, 21)
        MD5_STEP_I(a, b, c, d, x[4], 0xf7537e82, 6)
        MD5_STEP_I(d, a, b, c, x[11], 0xbd3af235, 10)
        MD5_STEP_I(c, d, a, b, x[2], 0x2ad7d2bb, 15)
        MD5_STEP_I(b, c, d, a, x[9], 0xeb86d391, 21)

        a += aa;
        b += bb;
        c += cc;
        d += dd;
    }
    // Written back only after the last block; with `blocks` zero the state stays as it was, which
    // DigestUpdate relies on for short input.
    state[0] = a;
    state[1] = b;
    state[2] = c;
    state[3] = d;
}

#undef MD5_STEP_F
#undef MD5_STEP_G
#undef MD5_STEP_H
#undef MD5_STEP_I

}  // namespace

// One block on a bare state: nothing is counted or padded, and `block` must hold 64 bytes.
void DigestTransform(uint32_t state[4], const uint8_t block[64])
{
    TransformBlocks(state, block, 1);
}

void DigestInit(TDigestContext& context)
{
    std::memset(&context, 0, sizeof context);
    context.State[0] = 0x67452301;
    context.State[1] = 0xefcdab89;
    context.State[2] = 0x98badcfe;
    context.State[3] = 0x10325476;
}

void DigestUpdate(TDigestContext& context, const void* data, size_t count)
{
    if (count == 0)
        return;  // nothing to add; `data` may then be null, which memcpy must never see
    const auto* in = static_cast<const uint8_t*>(data);
    // Bytes waiting in Block, taken before the count is raised. After 100 bytes the count is 800
    // bits, and 100 & 63 gives 36. The low word is enough, as 2^32 bits are a whole number of
    // blocks.
    const size_t used = (context.BitCount[0] >> 3) & 63;

    // Summed in 64 bits so a carry out of the low word reaches the high one.
    const uint64_t bits =
        (uint64_t(context.BitCount[1]) << 32 | context.BitCount[0]) + (uint64_t(count) << 3);
    context.BitCount[0] = uint32_t(bits);
    context.BitCount[1] = uint32_t(bits >> 32);

    size_t pos = 0;
    if (used) {
        // Fills up the waiting block first. With 60 bytes waiting and 100 coming, 4 complete it,
        // 64 run straight from the input and 32 are left in Block.
        const size_t take = std::min(count, 64 - used);
        std::memcpy(context.Block + used, in, take);
        pos = take;
        if (used + take < 64)
            return;
        TransformBlocks(context.State, context.Block, 1);
    }
    // Whole blocks straight from the caller's memory: no copy into Block.
    const size_t blocks = (count - pos) / 64;
    TransformBlocks(context.State, in + pos, blocks);
    pos += blocks * 64;
    // Fewer than 64 bytes remain, and they go to the front of Block, where the next call's `used`
    // expects them.
    std::memcpy(context.Block, in + pos, count - pos);
}

void DigestUpdateChunked(TDigestContext& context, const void* data, size_t count)
{
    // 256 whole blocks, so from a block boundary a full piece leaves nothing to be copied through
    // Block. The digest is the same as from one DigestUpdate call; 40000 bytes go as 16384, 16384
    // and 7232.
    constexpr size_t kPiece = 16384;
    const auto* in = static_cast<const uint8_t*>(data);
    while (count) {
        const size_t piece = std::min(count, kPiece);
        DigestUpdate(context, in, piece);
        in += piece;
        count -= piece;
    }
}

void DigestFinal(TDigestContext& context, uint8_t digest[16])
{
    uint8_t length[8];
    StoreLe32(length, context.BitCount[0]);
    StoreLe32(length + 4, context.BitCount[1]);

    const size_t used = (context.BitCount[0] >> 3) & 63;
    // A single 1 bit, then zeros. The longest padding, at 56 bytes used, takes all 64 bytes.
    static const uint8_t kPadding[64] = {0x80};
    // Pad to 56 bytes modulo 64, then the length; DigestUpdate counts the padding too, which
    // is why the length was taken first.
    const size_t padLen = used < 56 ? 56 - used : 120 - used;
    // For a 3-byte message this adds 53 bytes, reaching 56; the 8 length bytes then complete the
    // block, so nothing is left waiting when the state is read. With 60 used it adds 60, spilling
    // into a second block.
    DigestUpdate(context, kPadding, padLen);
    DigestUpdate(context, length, 8);

    for (int i = 0; i < 4; ++i)
        StoreLe32(digest + 4 * i, context.State[i]);
    // Clears the message bytes and state left in the context; an update after this would start
    // from a zero state, not MD5's initial one.
    std::memset(&context, 0, sizeof context);
}

// Gives 32 upper-case digits, the high half of each byte first: 0x3F becomes "3F".
QString DigestToText(const uint8_t digest[16])
{
    static constexpr char16_t kHex[] = u"0123456789ABCDEF";
    // The characters start out unset; the loop writes two for each of the 16 bytes and so fills
    // all 32.
    QString text(32, Qt::Uninitialized);
    auto* out = reinterpret_cast<char16_t*>(text.data());
    for (int i = 0; i < 16; ++i) {
        out[2 * i] = kHex[digest[i] >> 4];
        out[2 * i + 1] = kHex[digest[i] & 15];
    }
    return text;
}

}  // namespace sifterra
