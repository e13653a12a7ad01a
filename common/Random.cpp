// Random bytes: RtlGenRandom on Windows, from advapi32, which the installer imports anyway (a
// silent run loads no crypto DLL for it); getrandom elsewhere.
#include "common/Random.h"

#include <algorithm>
#include <vector>

#ifdef _WIN32
#include <windows.h>

// RtlGenRandom, exported by advapi32 under this name only.
extern "C" BOOLEAN WINAPI SystemFunction036(PVOID buffer, ULONG length);
#else
#include <cerrno>
#include <sys/random.h>
#endif

namespace {
Status Unreachable(unsigned long code) { return Status(Fault::System, code, "the system's random number generator"); }
}  // namespace

#ifdef _WIN32
Status FillRandom(void* dst, size_t n)
{
    auto* p = static_cast<unsigned char*>(dst);
    while (n > 0) {
        const ULONG piece = static_cast<ULONG>(std::min<size_t>(n, 1u << 30));
        // It tells only whether it worked, with no code of its own.
        if (!::SystemFunction036(p, piece)) return Unreachable(ERROR_NOT_SUPPORTED);
        p += piece;
        n -= piece;
    }
    return {};
}
#else
Status FillRandom(void* dst, size_t n)
{
    auto* p = static_cast<unsigned char*>(dst);
    while (n > 0) {
        const ssize_t got = ::getrandom(p, n, 0);
        if (got < 0) {
            const int code = errno;
            if (code == EINTR) continue;
            return Unreachable(static_cast<unsigned long>(code));
        }
        p += got;
        n -= static_cast<size_t>(got);
    }
    return {};
}
#endif

Result<std::string> RandomHex(size_t bytes)
{
    std::vector<unsigned char> raw(bytes);
    if (Status filled = FillRandom(raw.data(), raw.size()); !filled) return filled;
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * bytes);
    for (const unsigned char b : raw) {
        text += kDigits[b >> 4];
        text += kDigits[b & 15];
    }
    return text;
}
