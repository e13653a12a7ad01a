// What kvpak build says about a welcome text: the lines it takes on its page and the "&" the
// installer's window takes as an accelerator prefix. The window tests hold the line count to the
// real window; these hold the rules and the warnings.
#include <string>

#include <gtest/gtest.h>

#include "builder/WelcomeFit.h"

namespace {

TEST(WelcomePrefix, FirstSingleAmpersandIsFoundOnItsLine)
{
    const struct {
        std::u16string text;
        int line;
    } cases[] = {
        {u"", 0},
        {u"No ampersand here", 0},
        {u"Smith && Jones", 0},
        {u"&&&&", 0},
        {u"Ends with &", 0},         // drawn as it is
        {u"&&&", 0},                 // "&&", then an "&" that ends the text
        {u"Smith & Jones", 1},
        {u"&Layouts", 1},
        {u"&&&x", 1},                // "&&", then "&x"
        {u"a&\rb", 1},               // before a line break: not shown either
        {u"one\rtwo\r&three", 3},
        {u"one\r\ntwo && x\r\n&three & four", 3},  // CR LF is one line break
        {u"one\n\nx&y", 3},
        {u"one\r\rx&y", 3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FirstPrefixLine(c.text), c.line) << std::string(c.text.begin(), c.text.end());
}

// The line count measures the text as drawn: a prefix "&" takes no room, "&&" the room of one "&"
// ("#" is as wide as "&" in the window's font).
TEST(WelcomeFit, PrefixesTakeTheRoomOfWhatIsDrawn)
{
    auto times = [](int n, const std::u16string& part) {
        std::u16string text;
        for (int i = 0; i < n; ++i) text += part;
        return text;
    };
    const struct {
        std::u16string text, drawn;
        int lines;
    } cases[] = {
        // Counted with its "&"s, each word would be 80 pixels wide and the line would wrap.
        {times(8, u"&a&a&a&a&a "), times(8, u"aaaaa "), 1},
        {times(60, u"Smith & Jones "), times(60, u"Smith  Jones "), 14},
        {times(60, u"Smith && Jones "), times(60, u"Smith # Jones "), 15},
        {u"A&\rB&", u"A\rB&", 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MeasureWelcome(c.text).lines, c.lines) << std::string(c.text.begin(), c.text.end());
        EXPECT_EQ(MeasureWelcome(c.drawn).lines, c.lines) << std::string(c.drawn.begin(), c.drawn.end());
    }
}

TEST(WelcomeWarnings, OneLineForEachThingTheInstallerShowsOtherwise)
{
    const std::string eight = "Line 1\rLine 2\rLine 3\rLine 4\rLine 5\rLine 6\rLine 7\rLine 8";
    const std::string fitTooLong = "kvpak: warning: the welcome text takes about 9 lines on its page, which shows 8 at "
                                   "96 DPI; the installer cuts it off at the page's lower edge\n";
    auto prefix = [](int line) {
        return "kvpak: warning: line " + std::to_string(line) +
               " of the welcome text has a single \"&\": the installer does not show it but underlines the character "
               "after it (write \"&&\" for an \"&\")\n";
    };
    const struct {
        std::string stored;
        std::string warnings;
    } cases[] = {
        {eight, ""},
        {eight + "\rLine 9", fitTooLong},
        {"Keys && pictures", ""},
        {"Keys\r& pictures", prefix(2)},
        {eight + "\rLine 9 & more", fitTooLong + prefix(9)},
        {"Caf\xE9 &\xE9t\xE9", prefix(1)},  // code page 1252
    };
    for (const auto& c : cases) EXPECT_EQ(WelcomeWarnings(c.stored, 1252), c.warnings) << c.stored;
}

}  // namespace
