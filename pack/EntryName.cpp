// Rules for entry names: which names the installer writes or registers and which are layouts.
#include "pack/EntryName.h"

#include <array>

namespace {
bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

char16_t UpperAscii(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c; }

bool EqualsAscii(std::u16string_view text, std::string_view ascii)
{
    if (text.size() != ascii.size()) return false;
    for (size_t i = 0; i < text.size(); ++i)
        if (UpperAscii(text[i]) != UpperAscii(static_cast<char16_t>(ascii[i]))) return false;
    return true;
}

// Windows opens a device for these base names whatever the extension, and ignores blanks and dots
// at the end of the base name ("nul .kbl" is NUL too). COM and LPT take the digits 1 to 9 and the
// superscripts 1, 2 and 3.
bool IsDeviceName(std::u16string_view part)
{
    std::u16string_view base = part.substr(0, part.find(u'.'));
    while (!base.empty() && (base.back() == u' ' || base.back() == u'.')) base.remove_suffix(1);
    static constexpr std::array<std::string_view, 6> kPlain = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (std::string_view device : kPlain)
        if (EqualsAscii(base, device)) return true;
    if (base.size() != 4) return false;
    const char16_t digit = base[3];
    const bool numbered = (digit >= u'1' && digit <= u'9') || digit == u'\u00B9' || digit == u'\u00B2' || digit == u'\u00B3';
    return numbered && (EqualsAscii(base.substr(0, 3), "COM") || EqualsAscii(base.substr(0, 3), "LPT"));
}

bool IsBadCharacter(char16_t c)
{
    return c < 32 || c == u'<' || c == u'>' || c == u'"' || c == u'|' || c == u'?' || c == u'*';
}

// What a code page's bytes stand for where it defines no character: Windows gives the C1 control of
// the same number (code page 1252's 0x81 is U+0081) or a private-use character, where other systems
// refuse the byte. Taken as no text everywhere, so that every platform judges a name alike.
bool IsStandIn(char16_t c) { return (c >= 0x80 && c <= 0x9F) || (c >= 0xE000 && c <= 0xF8FF); }

NameProblem CheckPart(std::u16string_view part)
{
    if (part.empty()) return NameProblem::Empty;
    if (part == u"..") return NameProblem::LeavesFolder;
    if (part.size() > kMaxEntryPartLength) return NameProblem::PartTooLong;
    for (char16_t c : part)
        if (IsBadCharacter(c)) return NameProblem::BadCharacter;
    if (IsDeviceName(part)) return NameProblem::Device;
    // Windows takes "a.kbl." for "a.kbl"; only a "\\?\" path reaches the name as written.
    return (part.back() == u'.' || part.back() == u' ') ? NameProblem::EndsInDotOrBlank : NameProblem::None;
}
}  // namespace

std::u16string DecodedName(std::string_view name, unsigned codePage)
{
    // A NUL byte ends the name for every system call: the name the checks see would not be the
    // name written.
    if (name.find('\0') != std::string_view::npos) return {};
    std::u16string wide = DecodeCodePage(name, codePage).value_or(std::u16string());
    for (char16_t c : wide)
        if (IsStandIn(c)) return {};
    return wide;
}

NativePath EntryPath(std::string_view name, unsigned codePage)
{
    std::u16string path = DecodedName(name, codePage);
    for (char16_t& c : path)
        if (IsSeparator(c)) c = static_cast<char16_t>(kNativeSeparator);
#ifdef _WIN32
    return NativePath(path.begin(), path.end());
#else
    return Utf8FromUtf16(path);
#endif
}

NameProblem CheckEntryName(std::string_view name, unsigned codePage)
{
    if (name.empty()) return NameProblem::Empty;
    const std::u16string wide = DecodedName(name, codePage);
    if (wide.empty()) return NameProblem::NotText;
    if (wide.size() > kMaxEntryNameLength) return NameProblem::TooLong;
    if (IsSeparator(wide[0])) return NameProblem::LeavesFolder;
    if (wide.find(u':') != std::u16string::npos) return NameProblem::LeavesFolder;
    NameProblem found = NameProblem::None;
    size_t start = 0;
    for (size_t i = 0; i <= wide.size(); ++i) {
        if (i < wide.size() && !IsSeparator(wide[i])) continue;
        const NameProblem problem = CheckPart(std::u16string_view(wide).substr(start, i - start));
        // Leaving the folder is the problem to name first, wherever it stands.
        if (problem == NameProblem::LeavesFolder) return problem;
        if (found == NameProblem::None) found = problem;
        start = i + 1;
    }
    return found;
}

const char* Describe(NameProblem problem)
{
    switch (problem) {
    case NameProblem::None: return "a valid name";
    case NameProblem::Empty: return "an empty name or an empty part between separators";
    case NameProblem::TooLong: return "longer than 259 characters";
    case NameProblem::PartTooLong: return "a part longer than 255 characters, more than a file system holds";
    case NameProblem::NotText:
        return "not text in the package's code page (a byte it defines no character for, or a NUL byte)";
    case NameProblem::LeavesFolder: return "leaves the destination folder (a leading slash or backslash, a colon or a '..' part)";
    case NameProblem::BadCharacter: return "a control character or one of < > \" | ? *";
    case NameProblem::Device: return "names a device (CON, PRN, AUX, NUL, COM1-9, LPT1-9 and the like)";
    case NameProblem::EndsInDotOrBlank:
        return "a part ends in a dot or a blank, which Windows drops: the file could not be opened or deleted";
    }
    return "an invalid name";
}

bool IsNameInsideFolder(std::string_view name, unsigned codePage)
{
    return CheckEntryName(name, codePage) == NameProblem::None;
}

bool IsLayoutName(std::string_view name, unsigned codePage)
{
    const std::u16string wide = DecodedName(name, codePage);
    size_t extension = std::u16string::npos;
    for (size_t i = 0; i < wide.size(); ++i) {
        if (wide[i] == u'.') extension = i;
        else if (wide[i] == u'\\' || wide[i] == u':') extension = std::u16string::npos;
    }
    return extension != std::u16string::npos && EqualsAscii(std::u16string_view(wide).substr(extension), ".kbl");
}
