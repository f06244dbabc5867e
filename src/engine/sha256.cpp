/*
 * Wraps a libcrypto digest context that is ready for input once constructed: Update takes the
 * content in pieces, and Final writes the digest and sets up the same context again. Copies
 * duplicate the running state.
 */
#include "engine/sha256.h"

#include <openssl/evp.h>

#include <new>

namespace sifterra {

TSha256::TSha256() : FContext(EVP_MD_CTX_new())
{
    if (!FContext || EVP_DigestInit_ex(FContext, EVP_sha256(), nullptr) != 1)
        throw std::bad_alloc();
}

TSha256::~TSha256() { EVP_MD_CTX_free(FContext); }

TSha256::TSha256(const TSha256& other) : FContext(EVP_MD_CTX_new())
{
    if (!FContext || EVP_MD_CTX_copy_ex(FContext, other.FContext) != 1)
        throw std::bad_alloc();
}

TSha256& TSha256::operator=(const TSha256& other)
{
    if (this != &other && EVP_MD_CTX_copy_ex(FContext, other.FContext) != 1)
        throw std::bad_alloc();
    return *this;
}

void TSha256::Update(const void* data, size_t count) { EVP_DigestUpdate(FContext, data, count); }

void TSha256::Final(uint8_t digest[32])
{
    unsigned int n = 0;
    EVP_DigestFinal_ex(FContext, digest, &n);
    // A finalised context takes no more data until it is initialised again.
    EVP_DigestInit_ex(FContext, EVP_sha256(), nullptr);
}

}  // namespace sifterra
