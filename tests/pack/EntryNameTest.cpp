// Entry-name rules: names that stay inside the destination folder, and layout names.
#include <string>

#include <gtest/gtest.h>

#include "pack/EntryName.h"

namespace {
// Shift-JIS lead bytes: a trail byte can be 0x5C, the backslash.
bool ShiftJisLead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }
bool NoLead(unsigned char) { return false; }

struct NameCase {
    std::string name;
    bool inside;
};

TEST(IsNameInsideFolder, RefusesNamesThatLeaveTheFolderOrOpenDevices)
{
    const NameCase cases[] = {
        {"a.kbl", true},
        {"sub\\a.kbl", true},
        {"sub/a.kbl", true},
        {"..a.kbl", true},
        {"a..kbl", true},
        {"sub\\..a\\b", true},
        {".\\a.kbl", true},
        {"console.kbl", true},
        {"COM0.png", true},
        {"COM10", true},
        {"nullify.kbl", true},
        {"\\a.kbl", false},
        {"/a.kbl", false},
        {"C:a.kbl", false},
        {"a.kbl:stream", false},
        {"..", false},
        {"..\\a.kbl", false},
        {"../a.kbl", false},
        {"sub\\..\\..\\a.kbl", false},
        {"sub/..", false},
        {"sub\\..\\a.kbl", false},
        {"NUL", false},
        {"nul.kbl", false},
        {"Con.txt", false},
        {"prn", false},
        {"aux.bmp", false},
        {"COM1", false},
        {"com9.kbl", false},
        {"LPT1.png", false},
        {"lpt5", false},
        {"nul .kbl", false},
        {"nul. .kbl", false},
        {"sub\\con\\a.kbl", false},
        {"sub/AUX", false},
    };
    for (const NameCase& c : cases) EXPECT_EQ(IsNameInsideFolder(c.name), c.inside) << c.name;
}

TEST(IsNameInsideFolder, TrailBytesAreNeitherSeparatorsNorColons)
{
    // "\x95\x5C" is one Shift-JIS character whose second byte is the backslash.
    EXPECT_TRUE(IsNameInsideFolder("\x95\\..", ShiftJisLead));  // one component, not ".."
    EXPECT_FALSE(IsNameInsideFolder("\x95\\..", NoLead));
    EXPECT_TRUE(IsNameInsideFolder("\x95\\..\\a.kbl", ShiftJisLead));
    EXPECT_FALSE(IsNameInsideFolder("\x95\\\\..\\a.kbl", ShiftJisLead));  // a real backslash follows
    EXPECT_TRUE(IsNameInsideFolder("a\x81:b.kbl", ShiftJisLead));  // this colon is a trail byte
    EXPECT_FALSE(IsNameInsideFolder("a\x81:b.kbl", NoLead));
    EXPECT_TRUE(IsNameInsideFolder("\x95\\nul", ShiftJisLead));  // a character then "nul": no device
    EXPECT_FALSE(IsNameInsideFolder("\x95\\nul", NoLead));
}

TEST(IsLayoutName, LooksAtTheExtensionAfterTheLastDot)
{
    const NameCase cases[] = {
        {"a.kbl", true},
        {"A.KBL", true},
        {"a.Kbl", true},
        {".kbl", true},
        {"sub\\a.kbl", true},
        {"x.png\\a.kbl", true},
        {"a.kbl.bak", false},
        {"a.kb", false},
        {"a.kbll", false},
        {"akbl", false},
        {"a.png", false},
        {"a.kbl\\b", false},
        {"a.kbl:s", false},
        {"", false},
    };
    for (const NameCase& c : cases) EXPECT_EQ(IsLayoutName(c.name), c.inside) << c.name;
}

TEST(IsLayoutName, TrailBytesAreNeitherDotsNorSeparators)
{
    EXPECT_FALSE(IsLayoutName("a\x81.kbl", ShiftJisLead));  // the dot is a trail byte: no extension
    EXPECT_TRUE(IsLayoutName("a\x81.kbl", NoLead));
    EXPECT_TRUE(IsLayoutName("\x95\\a.kbl", ShiftJisLead));
}
}  // namespace
