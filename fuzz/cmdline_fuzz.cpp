// Fuzz target: the command-line splitter, the switch test and the "path=" destination, natively
// through the small <windows.h> stand-in in shim/.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hostenv/CommandLine.h"
#include "hostenv/Misc.h"

#include <windows.h>

namespace {
constexpr unsigned kSingleByte = 1252;  // no lead bytes in the stand-in
constexpr unsigned kDoubleByte = 932;

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool IsLead(unsigned codePage, char c) { return IsDBCSLeadByteEx(codePage, static_cast<BYTE>(c)) != 0; }

// No parameter holds a double quote as a character of its own. In a double-byte code page a quote
// right after a lead byte is that character's trail byte and stays (the system steps the same way).
void CheckParams(const std::vector<std::string>& params, unsigned codePage)
{
    for (const std::string& p : params) {
        if (p.empty() || p.find('\0') != std::string::npos) std::abort();
        for (size_t i = 0; i < p.size(); i += IsLead(codePage, p[i]) && i + 1 < p.size() ? 2 : 1)
            if (p[i] == '"') std::abort();
    }
    std::optional<std::string> dest = FindDestination(params, kSingleByte);
    if (dest && (dest->empty() || dest->back() != '\\')) std::abort();
    dest = FindDestination(params, kDoubleByte);
    if (dest && (dest->empty() || dest->back() != '\\')) std::abort();
    HasSwitch(params, "Silent");
}
}  // namespace

// The stand-in for the system's comparison: ASCII letters ignoring case.
bool SameTextIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Upper(a[i]) != Upper(b[i])) return false;
    return true;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view line(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> single = SplitCommandLine(line, kSingleByte);
    CheckParams(single, kSingleByte);
    CheckParams(SplitCommandLine(line, kDoubleByte), kDoubleByte);

    // Quoting each parameter again gives the same parameters back (single-byte: a lead byte
    // could take the closing quote as its trail byte).
    std::string again = "prog.exe";
    for (const std::string& p : single) again += " \"" + p + "\"";
    if (SplitCommandLine(again, kSingleByte) != single) std::abort();
    return 0;
}
