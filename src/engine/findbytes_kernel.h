#pragma once
// The vector step of the byte search, one per instruction set. Each set's step is built in a
// file compiled for that set, so the template here has internal linkage: no copy built for a
// wider set can stand in for another file's.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace sifterra::findbytes {

// The step on 16 bytes (baseline x86-64) and on 32 (AVX2). Each returns the first match at or
// after `at`, or nullptr with `at` moved to where too few bytes are left for a whole step.
const char* StepsSse2(const char* data, size_t count, const char* key, size_t keyLength,
                      size_t& at);
const char* StepsAvx2(const char* data, size_t count, const char* key, size_t keyLength,
                      size_t& at);

namespace {

// Text rarely has the key's first byte and, keyLength - 1 further, its last byte: a whole
// vector of positions is ruled out per step, where a byte-wise search looks at each one.
// TOps gives the vector type V, Load, Splat and Both (the mask of positions where both match).
template <class TOps>
const char* FirstAndLast(const char* data, size_t count, const char* key, size_t keyLength,
                         size_t& at)
{
    using V = typename TOps::V;
    constexpr size_t step = sizeof(V);
    const V first = TOps::Splat(key[0]);
    const V last = TOps::Splat(key[keyLength - 1]);
    for (; at + keyLength - 1 + step <= count; at += step) {
        uint32_t mask =
            TOps::Both(TOps::Load(data + at), first, TOps::Load(data + at + keyLength - 1), last);
        while (mask) {
            const size_t k = at + size_t(__builtin_ctz(mask));
            if (std::memcmp(data + k + 1, key + 1, keyLength - 2) == 0)
                return data + k;
            mask &= mask - 1;
        }
    }
    return nullptr;
}

}  // namespace

}  // namespace sifterra::findbytes
