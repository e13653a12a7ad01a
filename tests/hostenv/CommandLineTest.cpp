// The command-line splitter, the switch test and the "path=" parameter over raw command lines.
#include "hostenv/CommandLine.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

using namespace std::literals;

namespace {

constexpr unsigned kWesternCodePage = 1252;
constexpr unsigned kJapaneseCodePage = 932;  // Shift-JIS: 0x95 0x5C is one character

struct SplitCase {
    std::string_view line;
    std::vector<std::string> want;
};

const SplitCase kSplitCases[] = {
    {"", {}},
    {"a.exe", {}},
    {"  a.exe   /Silent\t-Register  ", {"/Silent", "-Register"}},
    {R"("C:\Program Files\KV Pak.exe" /Silent)", {"/Silent"}},                 // quoted program path
    {R"(a.exe "-path=C:\T S\")", {R"(-path=C:\T S\)"}},                         // no escape before the quote
    {R"(a.exe ""/Register)", {"/Register"}},                                      // leading pair skipped
    {R"(a.exe """" "" ""/x)", {"/x"}},                                            // pairs and blanks in any mix
    {R"(a.exe ab"c d"ef g)", {"abc def", "g"}},                                   // stretches join
    {R"(a.exe a""b)", {"ab"}},                                                    // a pair inside a parameter
    {R"(a.exe "open  to the end)", {"open  to the end"}},                         // unterminated quote
    {R"(a.exe /a """ /b")", {"/a", " /b"}},                                       // pair skipped, then a quote
    {"a.exe /a \"", {"/a"}},                                                      // a lone quote is empty: the end
    {"a.exe\r\n/a\x01/b\x1F/c", {"/a", "/b", "/c"}},                              // codes 1 to 32 separate
    {"a.exe /a\0/b"sv, {"/a"}},                                                   // code 0 ends the line
    {R"("" /a /b)", {"/b"}},                                                      // "/a" is parameter 0
    {"a.exe \xE9t\xE9 /\xC9", {"\xE9t\xE9", "/\xC9"}},                            // 8-bit characters
};

TEST(SplitCommandLine, FollowsTheQuotingAndSeparatorRules)
{
    for (const SplitCase& c : kSplitCases) {
        EXPECT_EQ(SplitCommandLine(c.line, kWesternCodePage), c.want) << "line: " << c.line;
    }
}

TEST(SplitCommandLine, KeepsDoubleByteCharactersWhole)
{
    // A lead byte at the very end stands alone.
    EXPECT_EQ(SplitCommandLine("a.exe \x95\\ x\x95", kJapaneseCodePage),
              (std::vector<std::string>{"\x95\\", "x\x95"}));
}

struct SwitchCase {
    const char* line;
    bool want;
};

const SwitchCase kSilentCases[] = {
    {"a.exe /Silent", true},
    {"a.exe -silent", true},
    {"a.exe /SILENT", true},
    {"a.exe /x -path=C:\\ /Register /silent", true},  // anywhere among the parameters
    {"a.exe /Silent /Silent", true},
    {"a.exe \"/Sil\"ent", true},                     // joined stretches
    {"a.exe /Silent=1", false},                      // anything after the name
    {"a.exe //Silent", false},                       // doubled switch character
    {"a.exe --Silent", false},
    {"a.exe Silent", false},                         // no switch character
    {"a.exe \\Silent", false},
    {"a.exe /Silen", false},
    {"a.exe / Silent", false},
    {"a.exe /", false},
    {"/Silent", false},                              // parameter 0 is never a switch
    {"a.exe", false},
};

TEST(HasSwitch, NeedsASwitchCharacterAndTheWholeNameIgnoringCase)
{
    for (const SwitchCase& c : kSilentCases) {
        EXPECT_EQ(HasSwitch(SplitCommandLine(c.line), "Silent"), c.want) << "line: " << c.line;
    }
}

TEST(HasSwitch, TellsTheFourSwitchesApart)
{
    auto params = SplitCommandLine("a.exe -prepareonly /WINLOGON");
    EXPECT_TRUE(HasSwitch(params, "PrepareOnly"));
    EXPECT_TRUE(HasSwitch(params, "Winlogon"));
    EXPECT_FALSE(HasSwitch(params, "Silent"));
    EXPECT_FALSE(HasSwitch(params, "Register"));
}

struct DestinationCase {
    const char* line;
    std::optional<std::string> want;
};

const DestinationCase kDestinationCases[] = {
    {R"(a.exe /path=C:\T)", R"(C:\T\)"},
    {R"(a.exe -path=C:\T\)", R"(C:\T\)"},                                 // one trailing backslash kept
    {R"(a.exe xpath=D:\)", R"(D:\)"},                                     // any first character
    {R"(a.exe "/path=C:\Program Files\Kv\")", R"(C:\Program Files\Kv\)"}, // quoted with spaces
    {R"(a.exe /path=C:\T\\)", R"(C:\T\\)"},                               // not normalised
    {R"(a.exe /path= C:\T )", R"(\)"},                                    // the space ends it: empty value
    {R"(a.exe /path=)", R"(\)"},                                          // the current drive's root
    {R"(a.exe /path=C:\A /path=C:\B)", R"(C:\A\)"},                       // the first one wins
    {R"(a.exe /Path=C:\A -path=C:\B)", R"(C:\B\)"},                       // case-sensitive keyword
    {R"(a.exe /PATH=C:\A)", std::nullopt},
    {R"(a.exe path=C:\A)", std::nullopt},                                 // "path=" must start at char 2
    {R"(a.exe /path)", std::nullopt},
    {R"(a.exe /path:C:\A)", std::nullopt},
    {R"(a.exe /Silent)", std::nullopt},
    {R"(/path=C:\A)", std::nullopt},                                      // parameter 0 is skipped
};

TEST(FindDestination, TakesTheFirstPathParameterWithATrailingBackslash)
{
    for (const DestinationCase& c : kDestinationCases) {
        EXPECT_EQ(FindDestination(SplitCommandLine(c.line, kWesternCodePage), kWesternCodePage), c.want)
            << "line: " << c.line;
    }
}

TEST(FindDestination, ATrailByteBackslashIsNoFolderSeparator)
{
    const char* line = "a.exe /path=C:\\\x95\\";
    // In Shift-JIS the last two bytes are one character: a backslash is still needed.
    EXPECT_EQ(FindDestination(SplitCommandLine(line, kJapaneseCodePage), kJapaneseCodePage), "C:\\\x95\\\\");
    // In a single-byte code page the same bytes already end with a backslash.
    EXPECT_EQ(FindDestination(SplitCommandLine(line, kWesternCodePage), kWesternCodePage), "C:\\\x95\\");
}

}  // namespace
