// Rules for entry names: which names stay inside the destination folder and which are layouts.
#include "pack/EntryName.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <array>
#include <string>

#include "common/Text.h"

namespace {
bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Windows opens a device for these base names whatever the extension, and ignores blanks and dots
// at the end of the base name ("nul .kbl" is NUL too).
bool IsDeviceName(std::string_view component)
{
    std::string_view base = component.substr(0, component.find('.'));
    while (!base.empty() && (base.back() == ' ' || base.back() == '.')) base.remove_suffix(1);
    static constexpr std::array<std::string_view, 4> kPlain = {"CON", "PRN", "AUX", "NUL"};
    for (std::string_view device : kPlain)
        if (EqualsIgnoringAsciiCase(base, device)) return true;
    if (base.size() == 4 && base[3] >= '1' && base[3] <= '9')
        return EqualsIgnoringAsciiCase(base.substr(0, 3), "COM") || EqualsIgnoringAsciiCase(base.substr(0, 3), "LPT");
    return false;
}

bool IsUnsafeComponent(std::string_view component)
{
    return component == ".." || IsDeviceName(component);
}
}  // namespace

bool IsLeadByte(unsigned char c)
{
#ifdef _WIN32
    return ::IsDBCSLeadByte(c) != FALSE;
#else
    (void)c;
    return false;
#endif
}

bool IsNameInsideFolder(std::string_view name, LeadBytePredicate isLead)
{
    if (!name.empty() && IsSeparator(name[0])) return false;
    size_t start = 0;
    for (size_t i = 0; i <= name.size(); ++i) {
        if (i < name.size() && isLead(static_cast<unsigned char>(name[i])) && i + 1 < name.size()) {
            ++i;  // the trail byte may look like a separator, dot or colon: it is none of them
            continue;
        }
        if (i < name.size() && name[i] == ':') return false;
        if (i == name.size() || IsSeparator(name[i])) {
            if (IsUnsafeComponent(name.substr(start, i - start))) return false;
            start = i + 1;
        }
    }
    return true;
}

bool IsLayoutName(std::string_view name, LeadBytePredicate isLead)
{
    // Walk forward so that trail bytes are known; remember where the extension starts.
    size_t extension = std::string_view::npos;
    for (size_t i = 0; i < name.size(); ++i) {
        if (isLead(static_cast<unsigned char>(name[i])) && i + 1 < name.size()) {
            ++i;
            continue;
        }
        if (name[i] == '.') extension = i;
        else if (name[i] == '\\' || name[i] == ':') extension = std::string_view::npos;
    }
    return extension != std::string_view::npos && EqualsIgnoringAsciiCase(name.substr(extension), ".kbl");
}

bool IsNameInsideFolder(std::string_view name) { return IsNameInsideFolder(name, IsLeadByte); }

bool IsLayoutName(std::string_view name) { return IsLayoutName(name, IsLeadByte); }
