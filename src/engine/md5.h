#pragma once
// MD5 message digest as RFC 1321 defines it. No state outside the contexts passed in,
// so any number of threads may digest at once.

#include <QString>
#include <cstddef>
#include <cstdint>

namespace sifterra {

struct TDigestContext {
    uint32_t State[4];     // chaining words A, B, C, D
    uint32_t BitCount[2];  // message length in bits modulo 2^64, low word first
    uint8_t Block[64];     // the partly filled input block
};

// Bytes read from a file per digest step.
inline constexpr int32_t DigestReadSize = 31744;

void DigestInit(TDigestContext& context);
// Adds `count` bytes to the message.
void DigestUpdate(TDigestContext& context, const void* data, size_t count);
// The form callers use; the same result as one DigestUpdate of all the bytes, fed in
// pieces of at most 16,384 bytes.
void DigestUpdateChunked(TDigestContext& context, const void* data, size_t count);
// Pads, writes the 16 digest bytes and wipes the context.
void DigestFinal(TDigestContext& context, uint8_t digest[16]);
// Compression of one 64-byte block (sixteen little-endian words).
void DigestTransform(uint32_t state[4], const uint8_t block[64]);

// 32 hexadecimal digits in capitals, the digest bytes in order.
QString DigestToText(const uint8_t digest[16]);

}  // namespace sifterra
