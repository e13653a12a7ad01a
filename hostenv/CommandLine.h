// The command line as the installer reads it: split into parameters (quotes toggle and are
// dropped, no escape character), switches and the "path=" destination parameter.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The path with a backslash at its end, added unless it ends with one already. In a double-byte
// code page the second byte of a character is never taken for a backslash (codePage 0: the
// system's ANSI code page).
std::string WithTrailingBackslash(std::string path, unsigned codePage = 0);

// Parameters 1 to the count (parameter 0, the program's path, is skipped).
std::vector<std::string> SplitCommandLine(std::string_view line);

// True when a parameter is "/" or "-" followed by exactly the switch name, ignoring case.
bool HasSwitch(const std::vector<std::string>& params, std::string_view name);
// The value of the first parameter that is "/" or "-", the switch name (ignoring case), "=" and a
// value ("/Log=C:\kv.log"); nullopt when there is none.
std::optional<std::string> FindSwitchValue(const std::vector<std::string>& params, std::string_view name);

// The first "path=" parameter's value with a trailing backslash ensured; nullopt when absent.
std::optional<std::string> FindDestination(const std::vector<std::string>& params);

// The same rules for a given ANSI code page (the ones above use the system's), so that the
// double-byte stepping can be exercised whatever code page the machine runs with.
std::vector<std::string> SplitCommandLine(std::string_view line, unsigned codePage);
std::optional<std::string> FindDestination(const std::vector<std::string>& params, unsigned codePage);
