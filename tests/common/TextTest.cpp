// The shared text helpers: the "%s"/"%d" formatter the messages are built with, and ASCII case.
#include <gtest/gtest.h>

#include <string>

#include "common/Text.h"

namespace {

TEST(FormatText, PlaceholdersTakeTheArgumentsInOrder)
{
    const struct {
        const char* format;
        std::initializer_list<std::string_view> args;
        std::string want;
    } cases[] = {
        {"The folder %s does not exists.", {"C:\\a b\\"}, "The folder C:\\a b\\ does not exists."},
        {"Error %d : %s", {"-5", "Access is denied"}, "Error -5 : Access is denied"},
        // An argument is inserted as it is: a placeholder inside it is not formatted again.
        {"%s and %s", {"%s", "x"}, "%s and x"},
        // Placeholders left without an argument stay; arguments left without one are dropped.
        {"%s, %s", {"one"}, "one, %s"},
        {"none", {"extra"}, "none"},
        // Only %s and %d are placeholders; a lone % at the end stays.
        {"100% %x %", {"unused"}, "100% %x %"},
        {"%%s", {"x"}, "%x"},
        {"", {}, ""},
        // Bytes of every value pass through, NUL and code page 1252 letters included.
        {"a%sb", {std::string_view("\0\xE9", 2)}, std::string("a\0\xE9" "b", 4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(FormatText(c.format, c.args), c.want);
    }
}

TEST(AsciiCase, OnlyTheLettersAToZChange)
{
    EXPECT_EQ(UpperAscii("abc xyz AZ 09 _-.\xE9\xFF"), "ABC XYZ AZ 09 _-.\xE9\xFF");
    const struct {
        const char* a;
        const char* b;
        bool equal;
    } cases[] = {
        {".kbl", ".KBL", true}, {".Kbl", ".kBL", true}, {".kbl", ".kbl ", false},
        {"\xE9", "\xC9", false},  // é and É in code page 1252: not ASCII, so not the same
        {"", "", true},          {"a", "", false},
    };
    for (const auto& c : cases) EXPECT_EQ(EqualsIgnoringAsciiCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

}  // namespace
