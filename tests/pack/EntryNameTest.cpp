// Entry-name rules: names the installer writes and registers, and layout names, judged as the
// system sees them (decoded from the package's code page).
#include <string>

#include <gtest/gtest.h>

#include "pack/EntryName.h"

namespace {
constexpr unsigned kShiftJis = 932;  // a double-byte code page: a trail byte can be 0x5C, the backslash
constexpr unsigned kWestern = 1252;

// A name, what is wrong with it, and the file the installer writes for it (backslashes between
// parts, UTF-8; empty when refused).
struct NameCase {
    std::string name;
    NameProblem problem;
    std::string written;
};

std::string Written(const std::string& name, unsigned codePage) { return Utf8FromUtf16(NormalisedName(name, codePage)); }

TEST(CheckEntryName, RefusesNamesThatLeaveTheFolderOpenDevicesOrCannotBeFiles)
{
    const std::string longPart(kMaxEntryPartLength, 'n');
    const NameCase cases[] = {
        {"a.kbl", NameProblem::None, "a.kbl"},
        {"sub\\a.kbl", NameProblem::None, "sub\\a.kbl"},
        {"sub/a.kbl", NameProblem::None, "sub\\a.kbl"},
        {"..a.kbl", NameProblem::None, "..a.kbl"},
        {"a..kbl", NameProblem::None, "a..kbl"},
        {"sub\\..a\\b", NameProblem::None, "sub\\..a\\b"},
        {".kbl", NameProblem::None, ".kbl"},
        {" a.kbl", NameProblem::None, " a.kbl"},
        {"a .kbl", NameProblem::None, "a .kbl"},
        {"console.kbl", NameProblem::None, "console.kbl"},
        {"COM0.png", NameProblem::None, "COM0.png"},
        {"COM10", NameProblem::None, "COM10"},
        {"nullify.kbl", NameProblem::None, "nullify.kbl"},
        {"Fran\xE7" "ais.kbl", NameProblem::None, "Fran\xC3\xA7" "ais.kbl"},
        {"T\xFCrk\xE7" "e Q.kbl", NameProblem::None, "T\xC3\xBCrk\xC3\xA7" "e Q.kbl"},
        {longPart, NameProblem::None, longPart},
        {longPart + "\\abc", NameProblem::None, longPart + "\\abc"},  // 259 characters
        {"\\a.kbl", NameProblem::LeavesFolder, ""},
        {"/a.kbl", NameProblem::LeavesFolder, ""},
        {"C:a.kbl", NameProblem::LeavesFolder, ""},
        {"a.kbl:stream", NameProblem::LeavesFolder, ""},
        {"..", NameProblem::LeavesFolder, ""},
        {"..\\a.kbl", NameProblem::LeavesFolder, ""},
        {"../a.kbl", NameProblem::LeavesFolder, ""},
        {"sub\\..\\..\\a.kbl", NameProblem::LeavesFolder, ""},
        {"sub/..", NameProblem::LeavesFolder, ""},
        {"sub\\..\\a.kbl", NameProblem::LeavesFolder, ""},
        {"con\\..\\a.kbl", NameProblem::LeavesFolder, ""},  // leaving the folder is named first
        {"NUL", NameProblem::Device, ""},
        {"nul.kbl", NameProblem::Device, ""},
        {"Con.txt", NameProblem::Device, ""},
        {"prn", NameProblem::Device, ""},
        {"aux.bmp", NameProblem::Device, ""},
        {"COM1", NameProblem::Device, ""},
        {"com9.kbl", NameProblem::Device, ""},
        {"LPT1.png", NameProblem::Device, ""},
        {"lpt5", NameProblem::Device, ""},
        {"nul .kbl", NameProblem::Device, ""},
        {"nul. .kbl", NameProblem::Device, ""},
        {"nul.", NameProblem::Device, ""},
        {"nul ", NameProblem::Device, ""},
        {"sub\\con\\a.kbl", NameProblem::Device, ""},
        {"sub/AUX", NameProblem::Device, ""},
        {"CONIN$", NameProblem::Device, ""},
        {"conout$.kbl", NameProblem::Device, ""},
        // Superscript digits are COM and LPT digits to Windows (code page 1252: B9, B2, B3).
        {"COM\xB9", NameProblem::Device, ""},
        {"com\xB2.kbl", NameProblem::Device, ""},
        {"LPT\xB3", NameProblem::Device, ""},
        {"COM\xB9" "0.kbl", NameProblem::None, "COM\xC2\xB9" "0.kbl"},
        // A NUL byte ends the name for the system: the name checked would not be the name written.
        {std::string("nul\0.kbl", 8), NameProblem::NotText, ""},
        {std::string("evil.exe\0.kbl", 13), NameProblem::NotText, ""},
        {"a\x01.kbl", NameProblem::BadCharacter, ""},
        {"a?.kbl", NameProblem::BadCharacter, ""},
        {"a*b|c.kbl", NameProblem::BadCharacter, ""},
        {"\"a\".kbl", NameProblem::BadCharacter, ""},
        {"<a>.kbl", NameProblem::BadCharacter, ""},
        {std::string(kMaxEntryNameLength + 1, 'n'), NameProblem::TooLong, ""},
        {std::string(kMaxEntryPartLength + 1, 'n'), NameProblem::PartTooLong, ""},
        {"s\\" + std::string(kMaxEntryPartLength + 1, 'n'), NameProblem::PartTooLong, ""},
        // The part's length as written: the dots Windows drops take no room.
        {longPart + "..", NameProblem::None, longPart},
        // Empty and "." parts add nothing, as in any Win32 path; a name of nothing else is empty.
        {"", NameProblem::Empty, ""},
        {".", NameProblem::Empty, ""},
        {"./\\.", NameProblem::Empty, ""},
        {"sub\\\\a.kbl", NameProblem::None, "sub\\a.kbl"},
        {"sub//a.kbl", NameProblem::None, "sub\\a.kbl"},
        {"sub\\", NameProblem::Empty, ""},  // a folder, to Win32
        {".\\a.kbl", NameProblem::None, "a.kbl"},
        {"sub\\.\\a.kbl", NameProblem::None, "sub\\a.kbl"},
        {"a.kbl\\.", NameProblem::None, "a.kbl"},
        // The file's name loses every dot and blank at its end; a folder's name one dot.
        {"a.kbl.", NameProblem::None, "a.kbl"},
        {"a.kbl ", NameProblem::None, "a.kbl"},
        {"a.kbl. .", NameProblem::None, "a.kbl"},
        {"k.kbl...  ", NameProblem::None, "k.kbl"},
        {"Sub.\\a.kbl", NameProblem::None, "Sub\\a.kbl"},
        {"Sub..\\a.kbl", NameProblem::None, "Sub.\\a.kbl"},
        {"Sub /a.kbl", NameProblem::None, "Sub \\a.kbl"},
        {"Sub. \\a.kbl", NameProblem::None, "Sub. \\a.kbl"},
        {"Sub.\\a.kbl.\\.", NameProblem::None, "Sub\\a.kbl"},
        // A part of dots and blanks only names its folder (a file "..." is the folder itself) or a
        // folder Windows cannot make.
        {"...", NameProblem::DotsAndBlanks, ""},
        {" ", NameProblem::DotsAndBlanks, ""},
        {"sub\\. .", NameProblem::DotsAndBlanks, ""},
        {"sub\\...\\a.kbl", NameProblem::DotsAndBlanks, ""},
        {"sub\\.. \\a.kbl", NameProblem::DotsAndBlanks, ""},
        {" \\a.kbl", NameProblem::DotsAndBlanks, ""},
        // Bytes code page 1252 defines no character for: Windows makes them C1 controls, others refuse
        // them; no text on either.
        {"a\x81.kbl", NameProblem::NotText, ""},
        {"\x8D\x8F\x90\x9D", NameProblem::NotText, ""},
    };
    for (const NameCase& c : cases) {
        EXPECT_EQ(CheckEntryName(c.name, kWestern), c.problem) << c.name;
        EXPECT_EQ(IsNameInsideFolder(c.name, kWestern), c.problem == NameProblem::None) << c.name;
        EXPECT_EQ(Written(c.name, kWestern), c.written) << c.name;
    }
}

TEST(EntryPath, IsTheWrittenNameWithThePlatformsSeparators)
{
    const NativePath separator(1, kNativeSeparator);
    EXPECT_EQ(EntryPath("d.\\\\e.kbl.", kWestern), NativeFromAscii("d") + separator + NativeFromAscii("e.kbl"));
    EXPECT_EQ(EntryPath("d/e", kWestern), NativeFromAscii("d") + separator + NativeFromAscii("e"));
    EXPECT_EQ(EntryPath("..\\e.kbl", kWestern), NativePath());
}

TEST(CheckEntryName, TrailBytesAreNeitherSeparatorsNorColons)
{
    // "\x95\x5C" is one Shift-JIS character whose second byte is the backslash.
    // One part that ends in dots, not a ".." part: written without them.
    EXPECT_EQ(CheckEntryName("\x95\\..", kShiftJis), NameProblem::None);
    EXPECT_EQ(Written("\x95\\..", kShiftJis), "\xE8\xA1\xA8");
    EXPECT_EQ(CheckEntryName("\x95\\..", kWestern), NameProblem::LeavesFolder);
    EXPECT_EQ(Written("\x95\\..\\a.kbl", kShiftJis), "\xE8\xA1\xA8.\\a.kbl");  // a folder loses one dot
    EXPECT_EQ(CheckEntryName("\x95\\..x\\a.kbl", kShiftJis), NameProblem::None);
    EXPECT_EQ(CheckEntryName("\x95\\\\..\\a.kbl", kShiftJis), NameProblem::LeavesFolder);  // a real backslash follows
    EXPECT_EQ(CheckEntryName("\x95\\nul", kShiftJis), NameProblem::None);  // a character then "nul": no device
    EXPECT_EQ(CheckEntryName("\x95\\nul", kWestern), NameProblem::Device);
    // Bytes that are no character of the code page: 0x3A is never a Shift-JIS trail byte, 0xFF
    // never a lead byte.
    EXPECT_EQ(CheckEntryName("a\x81:b.kbl", kShiftJis), NameProblem::NotText);
    EXPECT_EQ(CheckEntryName("a\xFF.kbl", kShiftJis), NameProblem::NotText);
    // The end-user-defined characters (lead bytes F0 to F9) are private-use characters: names.
    EXPECT_EQ(Written("\xF0\x40.kbl", kShiftJis), "\xEE\x80\x80.kbl");  // U+E000
    EXPECT_EQ(Written("d\\\xF9\xFC.kbl", kShiftJis), "d\\\xEE\x9D\x97.kbl");  // U+E757
    // In Shift-JIS B9, B2 and B3 are katakana, not superscripts.
    EXPECT_EQ(CheckEntryName("COM\xB9", kShiftJis), NameProblem::None);
    // Lengths count characters as the system does: 255 double-byte characters fit in a part, 259
    // in a name.
    std::string part;
    for (size_t i = 0; i < kMaxEntryPartLength; ++i) part += "\x95\\";
    EXPECT_EQ(CheckEntryName(part, kShiftJis), NameProblem::None);
    EXPECT_EQ(CheckEntryName(part + "a", kShiftJis), NameProblem::PartTooLong);
    EXPECT_EQ(CheckEntryName(part + "\\abc", kShiftJis), NameProblem::None);
    EXPECT_EQ(CheckEntryName(part + "\\abcd", kShiftJis), NameProblem::TooLong);
}

// The extension of the name as written: Windows writes "a.kbl" for "a.kbl.", and the host finds
// the layout by either name.
TEST(IsLayoutName, LooksAtTheExtensionOfTheNameAsWritten)
{
    const std::pair<std::string, bool> cases[] = {
        {"a.kbl", true},       {"A.KBL", true},      {"a.Kbl", true},      {".kbl", true},
        {"sub\\a.kbl", true},  {"x.png\\a.kbl", true}, {"a.kbl.bak", false}, {"a.kb", false},
        {"a.kbll", false},     {"akbl", false},      {"a.png", false},     {"a.kbl\\b", false},
        {"a.kbl:s", false},    {"", false},          {"a.kbl.", true},     {"a.kbl . ", true},
        {"a.kbl\\.", true},    {"a.kbl.\\b", false}, {"a.kbl\\", false},  {"..\\a.kbl", false},
    };
    for (const auto& [name, layout] : cases) EXPECT_EQ(IsLayoutName(name, kWestern), layout) << name;
}

TEST(IsLayoutName, TrailBytesAreNeitherDotsNorSeparators)
{
    EXPECT_FALSE(IsLayoutName("a\x82.kbl", kShiftJis));  // no character of the code page: no name at all
    EXPECT_TRUE(IsLayoutName("a\x82.kbl", kWestern));
    EXPECT_TRUE(IsLayoutName("\x95\\a.kbl", kShiftJis));
}
}  // namespace
