// The host's installed version: one string value of a file's version resource, and the byte-wise
// rule that compares it with the version a package requires.
#pragma once

#include <string>
#include <string_view>

// The value of the file's version resource in its first translation; a "FileVersion" (any case)
// loses its trailing zeros and dots (4.1.0.0 reads 4.1). Empty when anything is missing.
std::string GetFileVersionString(const std::string& fileName, const std::string& valueName);

// True when installed is lower than required, the strings compared as unsigned bytes: a prefix is
// lower, an empty string is lower than any other.
bool IsVersionLower(std::string_view installed, std::string_view required);
