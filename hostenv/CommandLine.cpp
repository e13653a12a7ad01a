// Splitting the raw command line into parameters and finding switches and the destination in it.
#include "hostenv/CommandLine.h"

#include <windows.h>

#include "hostenv/Misc.h"

namespace {

constexpr std::string_view kPathKeyword = "path=";

// Bytes of the character at i: a lead byte and its trail byte stay together.
size_t CharLength(std::string_view s, size_t i, UINT codePage)
{
    // A lead byte that is the last byte of s counts as one, so stepping by this length never
    // passes the end.
    return ::IsDBCSLeadByteEx(codePage, static_cast<BYTE>(s[i])) && i + 1 < s.size() ? 2 : 1;
}

bool IsBlank(char c)  // codes 1 to 32; 0 ends the line
{
    // Where char is signed, bytes from 0x80 up are negative and would pass for blanks without the
    // cast.
    return static_cast<unsigned char>(c) <= 32;
}

}  // namespace

std::string WithTrailingBackslash(std::string path, unsigned codePage)
{
    // The scan runs from the front because the last byte alone does not tell whether it is a trail
    // byte. In code page 932 a path ending in 0x83 0x5C ends in one two-byte character, so it
    // still gets a backslash.
    bool endsWithBackslash = false;
    for (size_t i = 0; i < path.size();) {
        const size_t length = CharLength(path, i, codePage);
        endsWithBackslash = length == 1 && path[i] == '\\';
        i += length;
    }
    if (!endsWithBackslash) path += '\\';
    return path;
}

std::vector<std::string> SplitCommandLine(std::string_view line, UINT codePage)
{
    // Cut first, since IsBlank would take a NUL for a blank and the split would run on past it.
    line = line.substr(0, line.find('\0'));
    std::vector<std::string> params;
    size_t i = 0;
    for (bool programPath = true;; programPath = false) {
        while (i < line.size()) {
            if (IsBlank(line[i]))
                ++i;
            else if (line[i] == '"' && i + 1 < line.size() && line[i + 1] == '"')
                i += 2;
            else
                break;
        }
        std::string param;
        bool quoted = false;
        // Quotes may open and close inside a parameter: a"b c"d gives ab cd. One left open takes
        // the rest of the line, blanks included.
        while (i < line.size() && (quoted || !IsBlank(line[i]))) {
            if (line[i] == '"') {
                quoted = !quoted;
                ++i;
                continue;
            }
            size_t length = CharLength(line, i, codePage);
            param.append(line.substr(i, length));
            i += length;
        }
        if (param.empty()) break;  // only the end of the line gives an empty parameter
        if (!programPath) params.push_back(std::move(param));
    }
    return params;
}

std::vector<std::string> SplitCommandLine(std::string_view line)
{
    return SplitCommandLine(line, CP_ACP);
}

bool HasSwitch(const std::vector<std::string>& params, std::string_view name)
{
    for (const std::string& p : params) {
        if (!p.empty() && (p[0] == '/' || p[0] == '-') &&
            SameTextIgnoringCase(std::string_view(p).substr(1), name))
            return true;
    }
    return false;
}

std::optional<std::string> FindSwitchValue(const std::vector<std::string>& params, std::string_view name)
{
    for (const std::string& p : params) {
        // The size test comes first so that both indexes are valid. For "Log" it asks for 5
        // characters, which "/Log=" just meets, giving an empty string rather than nullopt.
        if (p.size() < name.size() + 2 || (p[0] != '/' && p[0] != '-') || p[1 + name.size()] != '=') continue;
        if (SameTextIgnoringCase(std::string_view(p).substr(1, name.size()), name)) return p.substr(name.size() + 2);
    }
    return std::nullopt;
}

std::optional<std::string> FindDestination(const std::vector<std::string>& params, UINT codePage)
{
    // Unlike the switches, the keyword is compared case-sensitively, and the first match wins.
    for (const std::string& p : params) {
        // The first character is not looked at: "/path=", "-path=" and "xpath=" all match.
        if (p.size() < 1 + kPathKeyword.size() || p.compare(1, kPathKeyword.size(), kPathKeyword) != 0)
            continue;
        return WithTrailingBackslash(p.substr(1 + kPathKeyword.size()), codePage);
    }
    return std::nullopt;
}

std::optional<std::string> FindDestination(const std::vector<std::string>& params)
{
    return FindDestination(params, CP_ACP);
}
