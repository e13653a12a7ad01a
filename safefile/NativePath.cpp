// Native path text.
#include "safefile/NativePath.h"

#ifdef _WIN32
#include <windows.h>
#endif

NativePath WithNumber(NativePath name, unsigned long long number)
{
    const std::string digits = std::to_string(number);
    return name + NativeFromAscii(digits);
}

NativePath NativeFromAscii(const std::string& text) { return NativePath(text.begin(), text.end()); }

std::string Utf8FromNative(const NativePath& path)
{
#ifdef _WIN32
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) ::WideCharToMultiByte(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), out.data(), n, nullptr, nullptr);
    return out;
#else
    return path;
#endif
}
