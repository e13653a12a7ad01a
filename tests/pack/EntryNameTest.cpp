// Entry-name rules: names the installer writes and registers, and layout names, judged as the
// system sees them (decoded from the package's code page).
#include <string>

#include <gtest/gtest.h>

#include "pack/EntryName.h"

namespace {
constexpr unsigned kShiftJis = 932;  // a double-byte code page: a trail byte can be 0x5C, the backslash
constexpr unsigned kWestern = 1252;

struct NameCase {
    std::string name;
    NameProblem problem;
};

TEST(CheckEntryName, RefusesNamesThatLeaveTheFolderOpenDevicesOrCannotBeFiles)
{
    const NameCase cases[] = {
        {"a.kbl", NameProblem::None},
        {"sub\\a.kbl", NameProblem::None},
        {"sub/a.kbl", NameProblem::None},
        {"..a.kbl", NameProblem::None},
        {"a..kbl", NameProblem::None},
        {"sub\\..a\\b", NameProblem::None},
        {".kbl", NameProblem::None},
        {" a.kbl", NameProblem::None},
        {"a .kbl", NameProblem::None},
        {"console.kbl", NameProblem::None},
        {"COM0.png", NameProblem::None},
        {"COM10", NameProblem::None},
        {"nullify.kbl", NameProblem::None},
        {"Fran\xE7" "ais.kbl", NameProblem::None},
        {"T\xFCrk\xE7" "e Q.kbl", NameProblem::None},
        {std::string(kMaxEntryPartLength, 'n'), NameProblem::None},
        {std::string(kMaxEntryPartLength, 'n') + "\\abc", NameProblem::None},  // 259 characters
        {"\\a.kbl", NameProblem::LeavesFolder},
        {"/a.kbl", NameProblem::LeavesFolder},
        {"C:a.kbl", NameProblem::LeavesFolder},
        {"a.kbl:stream", NameProblem::LeavesFolder},
        {"..", NameProblem::LeavesFolder},
        {"..\\a.kbl", NameProblem::LeavesFolder},
        {"../a.kbl", NameProblem::LeavesFolder},
        {"sub\\..\\..\\a.kbl", NameProblem::LeavesFolder},
        {"sub/..", NameProblem::LeavesFolder},
        {"sub\\..\\a.kbl", NameProblem::LeavesFolder},
        {"con\\..\\a.kbl", NameProblem::LeavesFolder},  // leaving the folder is named first
        {"NUL", NameProblem::Device},
        {"nul.kbl", NameProblem::Device},
        {"Con.txt", NameProblem::Device},
        {"prn", NameProblem::Device},
        {"aux.bmp", NameProblem::Device},
        {"COM1", NameProblem::Device},
        {"com9.kbl", NameProblem::Device},
        {"LPT1.png", NameProblem::Device},
        {"lpt5", NameProblem::Device},
        {"nul .kbl", NameProblem::Device},
        {"nul. .kbl", NameProblem::Device},
        {"sub\\con\\a.kbl", NameProblem::Device},
        {"sub/AUX", NameProblem::Device},
        {"CONIN$", NameProblem::Device},
        {"conout$.kbl", NameProblem::Device},
        // Superscript digits are COM and LPT digits to Windows (code page 1252: B9, B2, B3).
        {"COM\xB9", NameProblem::Device},
        {"com\xB2.kbl", NameProblem::Device},
        {"LPT\xB3", NameProblem::Device},
        {"COM\xB9" "0.kbl", NameProblem::None},
        // A NUL byte ends the name for the system: the name checked would not be the name written.
        {std::string("nul\0.kbl", 8), NameProblem::NotText},
        {std::string("evil.exe\0.kbl", 13), NameProblem::NotText},
        {"", NameProblem::Empty},
        {"sub\\", NameProblem::Empty},
        {"sub\\\\a.kbl", NameProblem::Empty},
        {"a\x01.kbl", NameProblem::BadCharacter},
        {"a?.kbl", NameProblem::BadCharacter},
        {"a*b|c.kbl", NameProblem::BadCharacter},
        {"\"a\".kbl", NameProblem::BadCharacter},
        {"<a>.kbl", NameProblem::BadCharacter},
        {std::string(kMaxEntryNameLength + 1, 'n'), NameProblem::TooLong},
        {std::string(kMaxEntryPartLength + 1, 'n'), NameProblem::PartTooLong},
        {"s\\" + std::string(kMaxEntryPartLength + 1, 'n'), NameProblem::PartTooLong},
        // Windows drops dots and blanks at the end of a part: the file written would not be the
        // file anyone else opens.
        {"a.kbl.", NameProblem::EndsInDotOrBlank},
        {"a.kbl ", NameProblem::EndsInDotOrBlank},
        {"a.kbl. .", NameProblem::EndsInDotOrBlank},
        {"Sub.\\a.kbl", NameProblem::EndsInDotOrBlank},
        {"Sub /a.kbl", NameProblem::EndsInDotOrBlank},
        {".\\a.kbl", NameProblem::EndsInDotOrBlank},
        {"...", NameProblem::EndsInDotOrBlank},
        {"nul.", NameProblem::Device},
        // Bytes code page 1252 defines no character for: Windows makes them C1 controls, others refuse
        // them; no text on either.
        {"a\x81.kbl", NameProblem::NotText},
        {"\x8D\x8F\x90\x9D", NameProblem::NotText},
    };
    for (const NameCase& c : cases) {
        EXPECT_EQ(CheckEntryName(c.name, kWestern), c.problem) << c.name;
        EXPECT_EQ(IsNameInsideFolder(c.name, kWestern), c.problem == NameProblem::None) << c.name;
    }
}

TEST(CheckEntryName, TrailBytesAreNeitherSeparatorsNorColons)
{
    // "\x95\x5C" is one Shift-JIS character whose second byte is the backslash.
    // One part that ends in dots, not a ".." part.
    EXPECT_EQ(CheckEntryName("\x95\\..", kShiftJis), NameProblem::EndsInDotOrBlank);
    EXPECT_EQ(CheckEntryName("\x95\\..", kWestern), NameProblem::LeavesFolder);
    EXPECT_EQ(CheckEntryName("\x95\\..\\a.kbl", kShiftJis), NameProblem::EndsInDotOrBlank);
    EXPECT_EQ(CheckEntryName("\x95\\..x\\a.kbl", kShiftJis), NameProblem::None);
    EXPECT_EQ(CheckEntryName("\x95\\\\..\\a.kbl", kShiftJis), NameProblem::LeavesFolder);  // a real backslash follows
    EXPECT_EQ(CheckEntryName("\x95\\nul", kShiftJis), NameProblem::None);  // a character then "nul": no device
    EXPECT_EQ(CheckEntryName("\x95\\nul", kWestern), NameProblem::Device);
    // Bytes that are no character of the code page: 0x3A is never a Shift-JIS trail byte.
    EXPECT_EQ(CheckEntryName("a\x81:b.kbl", kShiftJis), NameProblem::NotText);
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

TEST(IsLayoutName, LooksAtTheExtensionAfterTheLastDot)
{
    const std::pair<std::string, bool> cases[] = {
        {"a.kbl", true},       {"A.KBL", true},      {"a.Kbl", true},      {".kbl", true},
        {"sub\\a.kbl", true},  {"x.png\\a.kbl", true}, {"a.kbl.bak", false}, {"a.kb", false},
        {"a.kbll", false},     {"akbl", false},      {"a.png", false},     {"a.kbl\\b", false},
        {"a.kbl:s", false},    {"", false},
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
