// The system's error texts.
#include "common/Error.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cstring>
#endif

// Fetches the system's text for an error code and strips its trailing punctuation and blanks, so
// that it can be placed inside a longer message.
std::string TrimErrorText(std::string text)
{
    while (!text.empty() && (static_cast<unsigned char>(text.back()) <= 32 || text.back() == '.')) text.pop_back();
    return text;
}

std::string SystemErrorText(unsigned long code)
{
#ifdef _WIN32
    char text[256];  // a longer text is no text at all
    const DWORD length = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                                          MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text, sizeof text, nullptr);
    // FormatMessageA returns 0 when it fails, which makes this an empty string.
    return TrimErrorText(std::string(text, length));
#else
    return TrimErrorText(std::strerror(static_cast<int>(code)));
#endif
}
