// Random bytes: BCryptGenRandom on Windows (bcrypt.dll from the system folder), getrandom elsewhere.
#include "common/Random.h"

#include <vector>


#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>

#include "common/SystemLibrary.h"
#else
#include <cerrno>
#include <sys/random.h>
#endif

Status FillRandom(void* dst, size_t n)
{
#ifdef _WIN32
    using OpenFn = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE*, LPCWSTR, LPCWSTR, ULONG);
    using GenFn = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE, PUCHAR, ULONG, ULONG);
    using CloseFn = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE, ULONG);
    static const UniqueLibrary bcrypt = LoadSystemLibrary("bcrypt.dll");
    static const auto open = BindProc<OpenFn>(bcrypt.get(), "BCryptOpenAlgorithmProvider");
    static const auto generate = BindProc<GenFn>(bcrypt.get(), "BCryptGenRandom");
    static const auto close = BindProc<CloseFn>(bcrypt.get(), "BCryptCloseAlgorithmProvider");
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    // The algorithm by name: Vista has no system-preferred generator flag.
    if (!open || !generate || !close || open(&algorithm, BCRYPT_RNG_ALGORITHM, nullptr, 0) < 0)
        return Status(Fault::System, ERROR_NOT_SUPPORTED, "the system's random number generator");
    const NTSTATUS status = generate(algorithm, static_cast<PUCHAR>(dst), static_cast<ULONG>(n), 0);
    close(algorithm, 0);
    if (status < 0) return Status(Fault::System, ERROR_NOT_SUPPORTED, "the system's random number generator");
    return {};
#else
    auto* p = static_cast<unsigned char*>(dst);
    while (n > 0) {
        const ssize_t got = ::getrandom(p, n, 0);
        if (got < 0) {
            const int code = errno;
            if (code == EINTR) continue;
            return Status(Fault::System, static_cast<unsigned long>(code), "the system's random number generator");
        }
        p += got;
        n -= static_cast<size_t>(got);
    }
    return {};
#endif
}

Result<std::string> RandomHex(size_t bytes)
{
    std::vector<unsigned char> raw(bytes);
    if (Status filled = FillRandom(raw.data(), raw.size()); !filled) return filled;
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char b : raw) {
        text += kDigits[b >> 4];
        text += kDigits[b & 15];
    }
    return text;
}
