// Conversions between code pages, UTF-16 and UTF-8.
#include "common/CodePage.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <iconv.h>

#include <map>
#endif

namespace {
#ifdef _WIN32
// Converts text between 8-bit code pages, UTF-8 and UTF-16, with one implementation on Windows and
// another over iconv. DecodeCodePage and EncodeCodePage do the work, and the UTF-8 helpers and the
// character search go through them. Off Windows, both pass through Iconv, which handles UTF-16 as
// little-endian bytes and takes its descriptor from a per-thread cache. A conversion succeeds
// whole or gives nullopt, so partial text never reaches the caller.
UINT Native(unsigned codePage) { return codePage == kAnsiCodePage ? CP_ACP : codePage; }
#else
// Opening a conversion loads the system's converter module, and closing the last one unloads it
// again (costly in a process with threads): each thread keeps the conversions it has used open.
iconv_t Converter(const char* to, const char* from)
{
    // The cache owns its descriptors and closes them when the thread ends, so callers of Converter
    // must not close what they get.
    struct Cache {
        std::map<std::string, iconv_t> open;
        ~Cache()
        {
            for (const auto& [names, cd] : open) ::iconv_close(cd);
        }
    };
    thread_local Cache cache;
    // The zero byte keeps the two names apart in the key, so different pairs cannot run together
    // into the same string.
    const std::string names = std::string(to) + '\0' + from;
    auto it = cache.open.find(names);
    if (it == cache.open.end()) {
        const iconv_t cd = ::iconv_open(to, from);
        // A failed open is not cached, so the next call tries again.
        if (cd == reinterpret_cast<iconv_t>(-1)) return cd;
        it = cache.open.emplace(names, cd).first;
    }
    ::iconv(it->second, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
    return it->second;
}

// One conversion with iconv; nullopt when the input does not convert whole.
std::optional<std::string> Iconv(const char* to, const char* from, std::string_view input)
{
    iconv_t cd = Converter(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    // Sized so that one call is enough: a 1252 byte becomes 2 bytes of UTF-16, and a 2-byte UTF-16
    // unit at most 3 of UTF-8. The 8 extra bytes leave room for what the final flush writes.
    std::string out(input.size() * 4 + 8, '\0');
    char* in = const_cast<char*>(input.data());
    size_t inLeft = input.size();
    char* dst = out.data();
    size_t outLeft = out.size();
    const size_t rc = ::iconv(cd, &in, &inLeft, &dst, &outLeft);
    // The order matters: the second call, with no input, writes any closing sequence of a stateful
    // encoding after the text, and runs only once all input is consumed.
    const bool whole = rc != static_cast<size_t>(-1) && inLeft == 0 &&
                       ::iconv(cd, nullptr, nullptr, &dst, &outLeft) != static_cast<size_t>(-1);
    if (!whole) return std::nullopt;
    // Cuts the unused tail: 3 bytes of 1252 get a 20-byte buffer, fill 6 and leave 14, so 6
    // remain.
    out.resize(out.size() - outLeft);
    return out;
}

std::string IconvName(unsigned codePage)
{
    if (codePage == kUtf8CodePage) return "UTF-8";
    return "CP" + std::to_string(codePage == kAnsiCodePage ? kDefaultPackageCodePage : codePage);
}

std::u16string FromUtf16Bytes(const std::string& bytes)
{
    std::u16string out(bytes.size() / 2, u'\0');
    // Low byte first, whatever the machine's own order: E9 00 gives 0x00E9. Without the unsigned
    // casts a byte such as E9 could be sign-extended and spoil the high half.
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                       (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    return out;
}

std::string ToUtf16Bytes(std::u16string_view text)
{
    std::string out;
    for (char16_t c : text) {
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>(c >> 8));
    }
    return out;
}
#endif
}  // namespace

std::optional<std::u16string> DecodeCodePage(std::string_view text, unsigned codePage)
{
    // Empty text is answered here because the Windows call returns 0 for it, which would look like
    // a failure below.
    if (text.empty()) return std::u16string();
#ifdef _WIN32
    // With no output buffer this call only validates and counts the units; the second one fills a
    // string of exactly that size.
    const int n = ::MultiByteToWideChar(Native(codePage), MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                                        nullptr, 0);
    if (n <= 0) return std::nullopt;
    std::u16string out(static_cast<size_t>(n), u'\0');
    ::MultiByteToWideChar(Native(codePage), MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                          reinterpret_cast<wchar_t*>(out.data()), n);
    return out;
#else
    // Naming the byte order keeps iconv from putting a byte order mark before the text.
    const std::optional<std::string> bytes = Iconv("UTF-16LE", IconvName(codePage).c_str(), text);
    if (!bytes) return std::nullopt;
    return FromUtf16Bytes(*bytes);
#endif
}

std::optional<std::string> EncodeCodePage(std::u16string_view text, unsigned codePage)
{
    if (text.empty()) return std::string();
#ifdef _WIN32
    const auto* wide = reinterpret_cast<const wchar_t*>(text.data());
    const int length = static_cast<int>(text.size());
    BOOL defaulted = FALSE;
    const UINT cp = Native(codePage);
    // Code pages 65000 and 65001 take no "default character used" flag.
    BOOL* lossy = (cp == CP_UTF7 || cp == CP_UTF8) ? nullptr : &defaulted;
    // Without this flag Windows would swap a missing character for a similar one and not report
    // the loss through the defaulted flag.
    const DWORD flags = (cp == CP_UTF7 || cp == CP_UTF8) ? 0 : WC_NO_BEST_FIT_CHARS;
    const int n = ::WideCharToMultiByte(cp, flags, wide, length, nullptr, 0, nullptr, lossy);
    if (n <= 0 || defaulted) return std::nullopt;
    std::string out(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(cp, flags, wide, length, out.data(), n, nullptr, nullptr);
    return out;
#else
    return Iconv(IconvName(codePage).c_str(), "UTF-16LE", ToUtf16Bytes(text));
#endif
}

std::u16string_view FirstCharacterNotIn(std::u16string_view text, unsigned codePage)
{
    for (size_t i = 0; i < text.size();) {
        const bool pair = text[i] >= 0xD800 && text[i] < 0xDC00 && i + 1 < text.size();
        const std::u16string_view c = text.substr(i, pair ? 2 : 1);
        // Encoding one character at a time locates the failure. The result is a view into the
        // caller's text and lives no longer than it.
        if (!EncodeCodePage(c, codePage)) return c;
        i += c.size();
    }
    return {};
}

bool CodePageAvailable(unsigned codePage)
{
#ifdef _WIN32
    CPINFO info;
    return ::GetCPInfo(Native(codePage), &info) != FALSE;
#else
    iconv_t cd = ::iconv_open("UTF-16LE", IconvName(codePage).c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    ::iconv_close(cd);
    return true;
#endif
}

std::string Utf8FromUtf16(std::u16string_view text)
{
    // A failure and an empty input both give an empty string here.
    return EncodeCodePage(text, kUtf8CodePage).value_or(std::string());
}

std::optional<std::u16string> Utf16FromUtf8(std::string_view text)
{
    return DecodeCodePage(text, kUtf8CodePage);
}
