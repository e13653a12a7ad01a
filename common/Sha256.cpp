// SHA-256 through the system's own implementation.
#include "common/Sha256.h"

#include <algorithm>

#include "common/Error.h"

#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>

#include "common/SystemLibrary.h"

namespace {
using OpenAlgorithmFn = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE*, LPCWSTR, LPCWSTR, ULONG);
using CloseAlgorithmFn = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE, ULONG);
using GetPropertyFn = NTSTATUS(WINAPI*)(BCRYPT_HANDLE, LPCWSTR, PUCHAR, ULONG, ULONG*, ULONG);
using CreateHashFn = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE, BCRYPT_HASH_HANDLE*, PUCHAR, ULONG, PUCHAR, ULONG, ULONG);
using HashDataFn = NTSTATUS(WINAPI*)(BCRYPT_HASH_HANDLE, PUCHAR, ULONG, ULONG);
using FinishHashFn = NTSTATUS(WINAPI*)(BCRYPT_HASH_HANDLE, PUCHAR, ULONG, ULONG);
using DestroyHashFn = NTSTATUS(WINAPI*)(BCRYPT_HASH_HANDLE);

[[noreturn]] void Fail(const char* what, unsigned long code)
{
    throw Error(std::string("SHA-256 of the system (bcrypt.dll): ") + what + " failed", code);
}

// bcrypt.dll and its SHA-256 provider, opened once for the whole process.
class Bcrypt {
public:
    Bcrypt() : dll_(LoadSystemLibrary("bcrypt.dll"))
    {
        if (!dll_) {
            const DWORD code = ::GetLastError();
            Fail("loading", code);
        }
        const auto open = BindProc<OpenAlgorithmFn>(dll_.get(), "BCryptOpenAlgorithmProvider");
        const auto getProperty = BindProc<GetPropertyFn>(dll_.get(), "BCryptGetProperty");
        close_ = BindProc<CloseAlgorithmFn>(dll_.get(), "BCryptCloseAlgorithmProvider");
        createHash = BindProc<CreateHashFn>(dll_.get(), "BCryptCreateHash");
        hashData = BindProc<HashDataFn>(dll_.get(), "BCryptHashData");
        finishHash = BindProc<FinishHashFn>(dll_.get(), "BCryptFinishHash");
        destroyHash = BindProc<DestroyHashFn>(dll_.get(), "BCryptDestroyHash");
        if (!open || !getProperty || !close_ || !createHash || !hashData || !finishHash || !destroyHash)
            Fail("finding its functions", ERROR_PROC_NOT_FOUND);
        if (const NTSTATUS status = open(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0); !BCRYPT_SUCCESS(status))
            Fail("opening the algorithm", static_cast<unsigned long>(status));
        // Windows Vista takes the hash object's memory from the caller only.
        ULONG got = 0;
        const NTSTATUS status = getProperty(algorithm, BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&objectLength),
                                            sizeof objectLength, &got, 0);
        if (!BCRYPT_SUCCESS(status)) {
            close_(algorithm, 0);
            Fail("asking its object size", static_cast<unsigned long>(status));
        }
    }
    ~Bcrypt() { close_(algorithm, 0); }
    Bcrypt(const Bcrypt&) = delete;
    Bcrypt& operator=(const Bcrypt&) = delete;

    BCRYPT_ALG_HANDLE algorithm = nullptr;
    ULONG objectLength = 0;
    CreateHashFn createHash;
    HashDataFn hashData;
    FinishHashFn finishHash;
    DestroyHashFn destroyHash;

private:
    UniqueLibrary dll_;
    CloseAlgorithmFn close_;
};

const Bcrypt& System()
{
    static const Bcrypt bcrypt;  // a failure throws, and the next hash tries again
    return bcrypt;
}
}  // namespace

struct Sha256::State {
    const Bcrypt& bcrypt = System();
    std::unique_ptr<UCHAR[]> object{new UCHAR[bcrypt.objectLength]};
    BCRYPT_HASH_HANDLE hash = nullptr;
    ~State()
    {
        if (hash) bcrypt.destroyHash(hash);
    }
};

Sha256::Sha256() : state_(std::make_unique<State>())
{
    State& s = *state_;
    const NTSTATUS status = s.bcrypt.createHash(s.bcrypt.algorithm, &s.hash, s.object.get(), s.bcrypt.objectLength,
                                                nullptr, 0, 0);
    if (!BCRYPT_SUCCESS(status)) {
        s.hash = nullptr;
        Fail("creating a hash", static_cast<unsigned long>(status));
    }
}

void Sha256::Update(const void* data, size_t n)
{
    auto* p = static_cast<PUCHAR>(const_cast<void*>(data));  // bcrypt only reads it
    while (n > 0) {
        const ULONG piece = static_cast<ULONG>(std::min<size_t>(n, 1u << 30));
        const NTSTATUS status = state_->bcrypt.hashData(state_->hash, p, piece, 0);
        if (!BCRYPT_SUCCESS(status)) Fail("hashing", static_cast<unsigned long>(status));
        p += piece;
        n -= piece;
    }
}

Sha256Digest Sha256::Finish()
{
    Sha256Digest digest{};
    const NTSTATUS status = state_->bcrypt.finishHash(state_->hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
    if (!BCRYPT_SUCCESS(status)) Fail("finishing a hash", static_cast<unsigned long>(status));
    return digest;
}

#else
#include <openssl/err.h>
#include <openssl/evp.h>

namespace {
[[noreturn]] void Fail(const char* what)
{
    const unsigned long code = ::ERR_get_error();
    throw Error(std::string("SHA-256 of the system (libcrypto): ") + what + " failed", code);
}
}  // namespace

struct Sha256::State {
    struct Free {
        void operator()(EVP_MD_CTX* context) const { ::EVP_MD_CTX_free(context); }
    };
    std::unique_ptr<EVP_MD_CTX, Free> context{::EVP_MD_CTX_new()};
};

Sha256::Sha256() : state_(std::make_unique<State>())
{
    if (!state_->context) Fail("making a context");
    if (::EVP_DigestInit_ex(state_->context.get(), ::EVP_sha256(), nullptr) != 1) Fail("starting a hash");
}

void Sha256::Update(const void* data, size_t n)
{
    if (n > 0 && ::EVP_DigestUpdate(state_->context.get(), data, n) != 1) Fail("hashing");
}

Sha256Digest Sha256::Finish()
{
    Sha256Digest digest{};
    unsigned int length = 0;
    if (::EVP_DigestFinal_ex(state_->context.get(), digest.data(), &length) != 1 || length != digest.size())
        Fail("finishing a hash");
    return digest;
}
#endif

Sha256::~Sha256() = default;

std::string HexDigest(const Sha256Digest& digest)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * digest.size());
    for (const unsigned char byte : digest) {
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0x0F];
    }
    return hex;
}
