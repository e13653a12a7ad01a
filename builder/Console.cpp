// Arguments, output, error texts and paths of the builder in UTF-8.
#include "Console.h"

#include <cstdio>
#include <cstring>

#include "common/Status.h"
#include "common/CodePage.h"

#ifdef _WIN32
#include <windows.h>

#include <shellapi.h>

#include <memory>
#else
#include <unistd.h>
#endif

namespace {
#ifdef _WIN32
// Both types hold 16-bit units on Windows, so this and AsWide copy unit by unit and surrogate
// pairs stay whole.
std::u16string AsU16(std::wstring_view text) { return std::u16string(text.begin(), text.end()); }

std::wstring AsWide(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }

// A console shows what WriteConsoleW is given; a pipe or a file takes the UTF-8 bytes.
bool WriteToConsole(DWORD which, std::string_view text)
{
    HANDLE h = ::GetStdHandle(which);
    DWORD mode = 0;
    // GetConsoleMode fails for anything but a console, which is how a pipe or file is recognised;
    // false sends the caller on to fwrite.
    if (h == INVALID_HANDLE_VALUE || h == nullptr || !::GetConsoleMode(h, &mode)) return false;
    // Text that does not decode is shown as a single question mark in place of the whole string.
    const std::wstring wide = AsWide(Utf16FromUtf8(text).value_or(u"?"));
    DWORD written = 0;
    ::WriteConsoleW(h, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return true;
}
#endif
}  // namespace

std::vector<std::string> Arguments(int argc, char** argv)
{
#ifdef _WIN32
    (void)argc;
    (void)argv;
    int count = 0;
    // CommandLineToArgvW returns one block holding the array and its strings, so a single
    // LocalFree releases everything. When it fails the pointer is null and the loop below yields
    // no arguments.
    std::unique_ptr<LPWSTR, decltype(&::LocalFree)> wide(::CommandLineToArgvW(::GetCommandLineW(), &count), &::LocalFree);
    std::vector<std::string> args;
    for (int i = 1; wide && i < count; ++i) args.push_back(Utf8FromUtf16(AsU16(wide.get()[i])));
    return args;
#else
    // With argc of 0 there is no program name to skip, and the range is empty instead of starting
    // past its end.
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
#endif
}

void PrintOut(std::string_view text)
{
#ifdef _WIN32
    if (WriteToConsole(STD_OUTPUT_HANDLE, text)) return;
#endif
    // A failed write is not reported here; stdout's error flag keeps it until FlushOut looks.
    std::fwrite(text.data(), 1, text.size(), stdout);
}

void PrintErr(std::string_view text)
{
    FlushOut();  // what was printed before a failure comes before it
#ifdef _WIN32
    if (WriteToConsole(STD_ERROR_HANDLE, text)) return;
#endif
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

// fflush tells only about this flush, while ferror also remembers a write that failed earlier.
bool FlushOut() { return std::fflush(stdout) == 0 && !std::ferror(stdout); }

bool ErrIsTerminal()
{
#ifdef _WIN32
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != FALSE;
#else
    return ::isatty(2) != 0;
#endif
}

std::string SystemText(unsigned long code)
{
    std::string text;
#ifdef _WIN32
    wchar_t buffer[512];
    // Inserts are ignored because no arguments are passed for placeholders such as %1. On failure
    // the length is 0, which leaves the text empty and leads to the "error CODE" form below.
    const DWORD length = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                          static_cast<DWORD>(code), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), buffer,
                                          sizeof buffer / sizeof buffer[0], nullptr);
    text = Utf8FromUtf16(AsU16(std::wstring_view(buffer, length)));
#else
    text = std::strerror(static_cast<int>(code));
#endif
    text = TrimErrorText(text);
    return text.empty() ? "error " + std::to_string(code) : text;
}

std::filesystem::path PathFromUtf8(const std::string& text)
{
#ifdef _WIN32
    // Text that is not valid UTF-8 becomes an empty path.
    return std::filesystem::path(AsWide(Utf16FromUtf8(text).value_or(u"")));
#else
    return std::filesystem::path(text);
#endif
}

std::string Utf8FromPath(const std::filesystem::path& path)
{
#ifdef _WIN32
    return Utf8FromUtf16(AsU16(path.native()));
#else
    return path.native();
#endif
}
