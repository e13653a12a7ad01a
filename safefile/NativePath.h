// A path as the platform's file calls take it: UTF-16 with backslashes on Windows, UTF-8 with
// slashes elsewhere. (std::filesystem::path would do, but it brings the locale machinery into the
// installer, which is shipped in every package.)
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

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

// The parts of a path relative to a folder; "." parts add nothing. nullopt when a part is empty (a
// leading separator, a doubled one) or "..", or, on Windows, holds a colon (a drive or a stream)
// or a slash.
std::optional<std::vector<NativePath>> RelativeParts(const NativePath& relative);

// A full path as the root a walk starts from (a drive, a share, "/") and the parts below it;
// nullopt when the path is not absolute.
std::optional<std::pair<NativePath, std::vector<NativePath>>> SplitAbsolute(const NativePath& full);

#ifdef _WIN32
// The path made full against the current folder and drive (GetFullPathNameW); empty when the
// system cannot.
std::wstring FullPath(const std::wstring& path);
// A path of the installer's own 8-bit (ANSI code page) strings, as the system's wide path.
std::wstring WidePath(const std::string& path);
#endif
