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

// Where a code page defines no character for a byte, Windows gives the C1 control of the same
// number (code page 1252's 0x81 is U+0081), where other systems refuse the byte: no text on either.
// Private-use characters are names like any other: the CJK code pages give them for their
// end-user-defined characters (code page 932's F040 is U+E000), on every system.
bool IsC1Control(char16_t c) { return c >= 0x80 && c <= 0x9F; }

bool IsDotsAndBlanks(std::u16string_view part)
{
    return part.find_first_not_of(u". ") == std::u16string_view::npos;
}

// A part as Win32 writes it: a folder's name loses one dot at its end (a folder "d.." is "d."), the
// file's name every dot and blank at its end.
std::u16string_view Written(std::u16string_view part, bool last)
{
    if (!last) return part.back() == u'.' ? part.substr(0, part.size() - 1) : part;
    while (!part.empty() && (part.back() == u'.' || part.back() == u' ')) part.remove_suffix(1);
    return part;
}

NameProblem CheckPart(std::u16string_view part, std::u16string_view written)
{
    if (IsDotsAndBlanks(part)) return NameProblem::DotsAndBlanks;
    if (written.size() > kMaxEntryPartLength) return NameProblem::PartTooLong;
    for (char16_t c : part)
        if (IsBadCharacter(c)) return NameProblem::BadCharacter;
    if (IsDeviceName(written)) return NameProblem::Device;
    return NameProblem::None;
}

struct Judged {
    NameProblem problem = NameProblem::None;
    std::u16string written;  // parts separated by backslashes; empty with a problem
};

Judged Refused(NameProblem problem) { return {problem, {}}; }

// The part that starts at an index of the name: up to the next separator or the end.
std::u16string_view PartAt(std::u16string_view name, size_t at)
{
    size_t end = at;
    while (end < name.size() && !IsSeparator(name[end])) ++end;
    return name.substr(at, end - at);
}

bool NamesSomething(std::u16string_view part) { return !part.empty() && part != u"."; }

Judged Judge(std::string_view name, unsigned codePage)
{
    if (name.empty()) return Refused(NameProblem::Empty);
    const std::u16string wide = DecodedName(name, codePage);
    if (wide.empty()) return Refused(NameProblem::NotText);
    if (wide.size() > kMaxEntryNameLength) return Refused(NameProblem::TooLong);
    if (IsSeparator(wide[0]) || wide.find(u':') != std::u16string::npos) return Refused(NameProblem::LeavesFolder);
    // A separator at the end asks for a folder: Win32 refuses the name for a file.
    const bool endsInSeparator = IsSeparator(wide.back());
    // Leaving the folder is the problem to name first, wherever it stands. Empty and "." parts add
    // nothing to a Win32 path: the file's name is the last part that names something.
    size_t last = std::u16string::npos;
    for (size_t at = 0; at <= wide.size();) {
        const std::u16string_view part = PartAt(wide, at);
        if (part == u"..") return Refused(NameProblem::LeavesFolder);
        if (NamesSomething(part)) last = at;
        at += part.size() + 1;
    }
    if (last == std::u16string::npos || endsInSeparator) return Refused(NameProblem::Empty);
    Judged judged;
    for (size_t at = 0; at <= last;) {
        const std::u16string_view part = PartAt(wide, at);
        const bool file = at == last;
        at += part.size() + 1;
        if (!NamesSomething(part)) continue;
        const std::u16string_view written = Written(part, file);
        if (judged.problem == NameProblem::None) judged.problem = CheckPart(part, written);
        if (!judged.written.empty()) judged.written += u'\\';
        judged.written += written;
    }
    if (judged.problem != NameProblem::None) judged.written.clear();
    return judged;
}
}  // namespace

std::u16string DecodedName(std::string_view name, unsigned codePage)
{
    // A NUL byte ends the name for every system call: the name the checks see would not be the
    // name written.
    if (name.find('\0') != std::string_view::npos) return {};
    std::u16string wide = DecodeCodePage(name, codePage).value_or(std::u16string());
    for (char16_t c : wide)
        if (IsC1Control(c)) return {};
    return wide;
}

std::u16string NormalisedName(std::string_view name, unsigned codePage) { return Judge(name, codePage).written; }

NativePath EntryPath(std::string_view name, unsigned codePage)
{
    std::u16string path = NormalisedName(name, codePage);
    for (char16_t& c : path)
        if (c == u'\\') c = static_cast<char16_t>(kNativeSeparator);
#ifdef _WIN32
    return NativePath(path.begin(), path.end());
#else
    return Utf8FromUtf16(path);
#endif
}

NameProblem CheckEntryName(std::string_view name, unsigned codePage) { return Judge(name, codePage).problem; }

const char* Describe(NameProblem problem)
{
    switch (problem) {
    case NameProblem::None: return "a valid name";
    case NameProblem::Empty: return "an empty name, one that ends in a separator, or one of \".\" parts only";
    case NameProblem::TooLong: return "longer than 259 characters";
    case NameProblem::PartTooLong: return "a part longer than 255 characters, more than a file system holds";
    case NameProblem::NotText:
        return "not text in the package's code page (a byte it defines no character for, or a NUL byte)";
    case NameProblem::LeavesFolder: return "leaves the destination folder (a leading slash or backslash, a colon or a '..' part)";
    case NameProblem::BadCharacter: return "a control character or one of < > \" | ? *";
    case NameProblem::Device: return "names a device (CON, PRN, AUX, NUL, COM1-9, LPT1-9 and the like)";
    case NameProblem::DotsAndBlanks:
        return "a part of dots and blanks only, which names its own folder or one Windows cannot make";
    }
    return "an invalid name";
}

bool IsNameInsideFolder(std::string_view name, unsigned codePage)
{
    return CheckEntryName(name, codePage) == NameProblem::None;
}

bool IsLayoutName(std::string_view name, unsigned codePage)
{
    const std::u16string written = NormalisedName(name, codePage);
    const size_t dot = written.find_last_of(u'.');
    return dot != std::u16string::npos && written.find(u'\\', dot) == std::u16string::npos &&
           EqualsAscii(std::u16string_view(written).substr(dot), ".kbl");
}
