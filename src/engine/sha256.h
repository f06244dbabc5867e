#pragma once
// SHA-256 of a content, from the system's libcrypto (which uses the processor's SHA
// instructions): what says two files whose digests were kept are one content, where an MD5
// alone could be a collision.

#include <cstddef>
#include <cstdint>
#include <utility>

struct evp_md_ctx_st;

namespace sifterra {

class TSha256 {
public:
    TSha256();
    ~TSha256();
    // A copy of the state, to carry on from the bytes digested so far.
    TSha256(const TSha256& other);
    TSha256& operator=(const TSha256& other);
    TSha256(TSha256&& other) noexcept : FContext(other.FContext) { other.FContext = nullptr; }
    TSha256& operator=(TSha256&& other) noexcept
    {
        std::swap(FContext, other.FContext);
        return *this;
    }

    void Update(const void* data, size_t count);
    // Writes the 32 digest bytes; the object starts afresh.
    void Final(uint8_t digest[32]);

private:
    evp_md_ctx_st* FContext;
};

}  // namespace sifterra
