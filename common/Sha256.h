// SHA-256, fed piece by piece, so that a payload is hashed while it is read. On Windows our own
// (Sha256Compress.h, with the processor's SHA instructions where it has them): it loads no system
// DLL and cannot fail. Elsewhere libcrypto, which the package builder keeps.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>

#ifdef _WIN32
#include "common/Sha256Compress.h"
#else
struct evp_md_ctx_st;  // libcrypto's EVP_MD_CTX
#endif

constexpr size_t kSha256Size = 32;
using Sha256Digest = std::array<unsigned char, kSha256Size>;

class Sha256 {
public:
    Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void Update(const void* data, size_t n);
    // The digest of every byte given so far. Called once; the object takes nothing afterwards.
    Sha256Digest Finish();

private:
#ifdef _WIN32
    Sha256Engine engine_;
#else
    struct FreeContext {
        void operator()(evp_md_ctx_st* context) const;
    };
    std::unique_ptr<evp_md_ctx_st, FreeContext> context_;
#endif
};

// The digest as 64 lower-case hexadecimal digits (a package's id).
std::string HexDigest(const Sha256Digest& digest);
