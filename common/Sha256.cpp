// SHA-256: our own on Windows, libcrypto's elsewhere.
#include "common/Sha256.h"

#ifdef _WIN32

// Hashes bytes handed over in pieces: construction makes the state ready, each Update folds in
// more, and Finish pads the message and returns the digest, after which the object is spent. On
// Windows engine_ does the work; elsewhere a libcrypto context does, and a failing call there ends
// the process, so callers have no error to check.
Sha256::Sha256() = default;

void Sha256::Update(const void* data, size_t n) { engine_.Update(data, n); }

Sha256Digest Sha256::Finish()
{
    Sha256Digest digest{};
    engine_.Finish(digest.data());
    return digest;
}

#else
#include <cstdio>
#include <cstdlib>

#include <openssl/evp.h>

namespace {
// libcrypto's SHA-256 fails only when memory runs out: there is no digest to go on with.
[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "SHA-256 of libcrypto: %s failed\n", what);
    std::abort();
}
}  // namespace

void Sha256::FreeContext::operator()(evp_md_ctx_st* context) const { ::EVP_MD_CTX_free(context); }

Sha256::Sha256() : context_(::EVP_MD_CTX_new())
{
    if (!context_) Fail("making a context");
    if (::EVP_DigestInit_ex(context_.get(), ::EVP_sha256(), nullptr) != 1) Fail("starting a hash");
}

void Sha256::Update(const void* data, size_t n)
{
    // An empty piece never reaches libcrypto, so data may be null when n is 0.
    if (n > 0 && ::EVP_DigestUpdate(context_.get(), data, n) != 1) Fail("hashing");
}

Sha256Digest Sha256::Finish()
{
    Sha256Digest digest{};
    unsigned int length = 0;
    if (::EVP_DigestFinal_ex(context_.get(), digest.data(), &length) != 1 || length != digest.size())
        Fail("finishing a hash");
    return digest;
}
#endif

std::string HexDigest(const Sha256Digest& digest)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * digest.size());
    for (const unsigned char byte : digest) {
        // High half first: 0xA7 gives 'a', then '7'.
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0x0F];
    }
    return hex;
}
