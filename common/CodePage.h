// The package's texts are 8-bit, in a Windows ANSI code page; names on disk are UTF-16 (Windows)
// or UTF-8 (elsewhere). Conversions between them, by the system's own tables: Windows' conversion
// calls, iconv elsewhere.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The code page of names and texts in a package: the installing machine's ANSI code page. 0 means
// that code page on Windows, and 1252 (Western European) elsewhere.
constexpr unsigned kAnsiCodePage = 0;
constexpr unsigned kDefaultPackageCodePage = 1252;
constexpr unsigned kUtf8CodePage = 65001;

// The text as UTF-16; nullopt when the bytes are not valid text in that code page.
std::optional<std::u16string> DecodeCodePage(std::string_view text, unsigned codePage);
// The text in the code page; nullopt when a character has no form there.
std::optional<std::string> EncodeCodePage(std::u16string_view text, unsigned codePage);
// The first character of the text (one UTF-16 unit, or two for a surrogate pair) that has no form
// in the code page; empty when every character has one.
std::u16string_view FirstCharacterNotIn(std::u16string_view text, unsigned codePage);
// True when the code page can be converted here.
bool CodePageAvailable(unsigned codePage);

// UTF-8 is code page 65001; a lone surrogate has no UTF-8 form (the result is then empty).
std::string Utf8FromUtf16(std::u16string_view text);
std::optional<std::u16string> Utf16FromUtf8(std::string_view text);  // nullopt for invalid UTF-8
