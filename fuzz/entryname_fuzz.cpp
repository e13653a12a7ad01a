// Fuzz target: the entry-name rules, checked against their invariants in a single-byte and a
// double-byte code page.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "pack/EntryName.h"

namespace {
bool HasDotDotPart(std::u16string_view name)
{
    size_t start = 0;
    for (size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || name[i] == u'\\' || name[i] == u'/') {
            if (name.substr(start, i - start) == u"..") return true;
            start = i + 1;
        }
    }
    return false;
}

char16_t Lower(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c; }

void Check(std::string_view name, unsigned codePage)
{
    const std::u16string wide = DecodedName(name, codePage);
    const std::u16string written = NormalisedName(name, codePage);
    if (IsNameInsideFolder(name, codePage) != !written.empty()) std::abort();
    if (IsNameInsideFolder(name, codePage)) {
        // What the system would see: text, no NUL, nothing that leaves the folder.
        if (wide.empty() || name.find('\0') != std::string_view::npos) std::abort();
        if (wide[0] == u'\\' || wide[0] == u'/') std::abort();
        if (wide.find(u':') != std::u16string::npos) std::abort();
        if (HasDotDotPart(wide)) std::abort();
        if (wide.size() > kMaxEntryNameLength) std::abort();
        // What is written: one backslash between parts that are neither empty nor ".", nor end a
        // file's name in a dot or a blank.
        if (written.size() > wide.size() || written.find(u'/') != std::u16string::npos) std::abort();
        if (written.front() == u'\\' || written.back() == u'\\' || written.find(u"\\\\") != std::u16string::npos) std::abort();
        if (written.back() == u'.' || written.back() == u' ' || HasDotDotPart(written)) std::abort();
    }
    if (IsLayoutName(name, codePage)) {
        if (written.size() < 4) std::abort();
        std::u16string_view ext = std::u16string_view(written).substr(written.size() - 4);
        if (ext[0] != u'.' || Lower(ext[1]) != u'k' || Lower(ext[2]) != u'b' || Lower(ext[3]) != u'l') std::abort();
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view name(reinterpret_cast<const char*>(data), size);
    Check(name, 1252);
    Check(name, 932);
    return 0;
}
