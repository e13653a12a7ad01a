// Small text helpers shared by every part: formatting with "%s"/"%d" and ASCII-only case rules.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

// Replaces each "%s" or "%d" of the format, in order, with the next argument; a placeholder
// without an argument left stays as it is.
std::string FormatText(std::string_view format, std::initializer_list<std::string_view> args);

// The number in the base (10 or 16, upper-case digits), padded on the left with zeros to width
// digits. (The installer formats no other way: the C library's printf would add its own code.)
std::string PaddedNumber(unsigned long long value, int width, unsigned base = 10);

// Upper case for the ASCII letters a to z only, whatever the locale.
constexpr char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
std::string UpperAscii(std::string text);
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);
