// Fuzz target: the entry-name rules, checked against their invariants in a single-byte code page.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "pack/EntryName.h"

namespace {
bool NoLeadBytes(unsigned char) { return false; }
bool ShiftJisLead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

bool HasDotDotComponent(std::string_view name)
{
    size_t start = 0;
    for (size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || name[i] == '\\' || name[i] == '/') {
            if (name.substr(start, i - start) == "..") return true;
            start = i + 1;
        }
    }
    return false;
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view name(reinterpret_cast<const char*>(data), size);
    if (IsNameInsideFolder(name, NoLeadBytes)) {
        if (!name.empty() && (name[0] == '\\' || name[0] == '/')) std::abort();
        if (name.find(':') != std::string_view::npos) std::abort();
        if (HasDotDotComponent(name)) std::abort();
    }
    if (IsLayoutName(name, NoLeadBytes)) {
        if (size < 4) std::abort();
        std::string_view ext = name.substr(size - 4);
        if (ext[0] != '.' || Lower(ext[1]) != 'k' || Lower(ext[2]) != 'b' || Lower(ext[3]) != 'l') std::abort();
    }
    // In a double-byte code page a trail byte may equal a separator or colon: only a name that
    // starts with one is always refused.
    if (IsNameInsideFolder(name, ShiftJisLead) && !name.empty() && (name[0] == '\\' || name[0] == '/'))
        std::abort();
    IsLayoutName(name, ShiftJisLead);
    return 0;
}
