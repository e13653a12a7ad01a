// A path as the platform's file calls take it: UTF-16 with backslashes on Windows, UTF-8 with
// slashes elsewhere. (std::filesystem::path would do, but it brings the locale machinery into the
// installer, which is shipped in every package.)
#pragma once

#include <string>

#ifdef _WIN32
using NativePath = std::wstring;
constexpr wchar_t kNativeSeparator = L'\\';
#else
using NativePath = std::string;
constexpr char kNativeSeparator = '/';
#endif

// The name and a number in decimal, as native text: "name" + "17".
NativePath WithNumber(NativePath name, unsigned long long number);
// A native name from ASCII text (the layer's own names: "~kvpak-...").
NativePath NativeFromAscii(const std::string& text);
// A native path as UTF-8 text, for messages.
std::string Utf8FromNative(const NativePath& path);
