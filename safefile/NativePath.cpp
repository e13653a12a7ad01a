// Native path text.
#include "safefile/NativePath.h"

#include <algorithm>

#ifdef _WIN32
#include <windows.h>

#include "common/CodePage.h"
#endif

// Builds and takes apart path text without opening what the path names. SplitAbsolute cuts the
// root off a full path and hands the rest to RelativeParts, so both apply the same rules to the
// parts, and both refuse with nullopt rather than repair a path. On Windows, the functions that
// ask the system answer with an empty string when it fails.
NativePath WithNumber(NativePath name, unsigned long long number)
{
    const std::string digits = std::to_string(number);
    return name + NativeFromAscii(digits);
}

// Each char becomes one native character with no decoding, which is right for ASCII only.
NativePath NativeFromAscii(const std::string& text) { return NativePath(text.begin(), text.end()); }

std::string Utf8FromNative(const NativePath& path)
{
#ifdef _WIN32
    // The first call only measures; an empty path or a failure gives an empty text.
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) ::WideCharToMultiByte(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), out.data(), n, nullptr, nullptr);
    return out;
#else
    return path;
#endif
}

std::optional<std::vector<NativePath>> RelativeParts(const NativePath& relative)
{
    std::vector<NativePath> parts;
    // The <= gives a trailing separator its own turn: "a/" has size 2, and start 2 yields an empty
    // part, which is refused. An empty path is refused the same way.
    for (size_t start = 0, end; start <= relative.size(); start = end + 1) {
        end = std::min(relative.find(kNativeSeparator, start), relative.size());
        NativePath part = relative.substr(start, end - start);
        if (part == NativeFromAscii(".")) continue;
        if (part.empty() || part == NativeFromAscii("..")) return std::nullopt;
#ifdef _WIN32
        if (part.find_first_of(L":/") != NativePath::npos) return std::nullopt;
#endif
        parts.push_back(std::move(part));
    }
    if (parts.empty()) return std::nullopt;
    return parts;
}

std::optional<std::pair<NativePath, std::vector<NativePath>>> SplitAbsolute(const NativePath& full)
{
    size_t rootLength = 0;
#ifdef _WIN32
    // "C:\", "\\?\C:\", "\\server\share\", "\\?\UNC\server\share\"
    auto afterParts = [&](size_t from, int count) -> size_t {
        size_t at = from;
        for (int i = 0; i < count; ++i) {
            at = full.find(L'\\', at);
            if (at == NativePath::npos) return NativePath::npos;
            ++at;
        }
        return at;
    };
    const bool longPrefix = full.rfind(L"\\\\?\\", 0) == 0;
    const size_t start = longPrefix ? 4 : 0;
    // In "\\server\share\dir" the search starts at 2 and passes two separators, so the root has 15
    // characters; in "\\?\C:\dir" it has 4 + 3 = 7.
    if (longPrefix && full.compare(4, 4, L"UNC\\") == 0)
        rootLength = afterParts(8, 2);
    else if (!longPrefix && full.rfind(L"\\\\", 0) == 0)
        rootLength = afterParts(2, 2);
    else if (full.size() >= start + 3 && full[start + 1] == L':' && full[start + 2] == L'\\')
        rootLength = start + 3;
    else
        return std::nullopt;
    if (rootLength == NativePath::npos) return std::nullopt;
#else
    if (full.empty() || full[0] != '/') return std::nullopt;
    rootLength = 1;
#endif
    // A root with nothing below it leaves an empty rest, which RelativeParts refuses.
    const std::optional<std::vector<NativePath>> parts = RelativeParts(full.substr(rootLength));
    if (!parts) return std::nullopt;
    return std::make_pair(full.substr(0, rootLength), *parts);
}

#ifdef _WIN32
std::wstring FullPath(const std::wstring& path)
{
    std::wstring full(MAX_PATH, L'\0');
    DWORD n = ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    // A buffer that is too small makes the call return the needed size, terminating null included;
    // success returns the length without it, and failure 0.
    if (n >= full.size()) {
        full.resize(n);
        n = ::GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
    }
    full.resize(n < full.size() ? n : 0);
    return full;
}

std::wstring WidePath(const std::string& path)
{
    const std::u16string wide = DecodeCodePage(path, kAnsiCodePage).value_or(u"");
    return std::wstring(wide.begin(), wide.end());
}
#endif
